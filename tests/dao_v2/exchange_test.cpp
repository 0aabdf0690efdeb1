#include "dao_v2/exchange.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/future.h"
#include "dao_v2/exchange/huobipro/v1/coin_future.h"
#include "dao_v2/exchange/margin.h"
#include "dao_v2/exchange/spot.h"
#include "dao_v2/exchange/swap.h"

namespace {

using dao_v2::exchange::DAO_CLASSES;
using dao_v2::exchange::DaoArgs;
using exceptions::common_exception::CommonException;

TEST(DaoPackageTest, EveryNameOfThePackageResolvesInItsOrder) {
  const std::vector<std::string> names = {
      "FutureDao", "SpotDao", "SwapDao", "MarginDao", "BinanceV1BaseDao", "BinanceV1SpotDao", "BinanceV1UsdDao",
      "BinanceV1CoinDao", "BinanceV1MarginDao", "BinanceV1UnifiedDao", "OKExV1MarginDao", "OKExV1SwapDao",
      "OKExV1FutureDao", "OKExV1SpotDao", "OKExV1OptionDao", "BybitV1CoinDao", "BybitV1UsdDao", "BybitV7UsdDao",
      "BybitV7CoinDao", "HuobiproV1SpotDao", "HuobiproV1UsdSwapDao", "HuobiproV1CoinSwapDao",
      "HuobiproV1CoinFutureDao", "BitgetV1FutureDao", "BitgetV1SpotDao", "BitgetV2FutureDao", "BitgetV2SpotDao",
      "GateV1SpotDao", "GateV1SwapDao", "GateV1FutureDao", "PionexV1SpotDao", "PionexV1SwapDao"};
  ASSERT_EQ(DAO_CLASSES.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(DAO_CLASSES[i].class_name, names[i]);
    EXPECT_EQ(dao_v2::exchange::find_class(names[i]), &DAO_CLASSES[i]);
  }
  EXPECT_EQ(dao_v2::exchange::find_class("OKExV1OptionDao")->module, "dao_v2.exchange.okex.v1.option");
  EXPECT_EQ(dao_v2::exchange::find_class("OptionDao"), nullptr);
}

TEST(DaoPackageTest, TheProductLayersAreBuiltAndTheOthersRefused) {
  const DaoArgs args{nullptr, "btcswapusdt:binance", "BTCUSDT", "key-1"};
  auto spot = dao_v2::exchange::construct("SpotDao", args);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::spot::SpotDao>(spot), nullptr);
  EXPECT_EQ(spot->identifier, "btcswapusdt:binance");
  EXPECT_EQ(spot->symbol, "BTCUSDT");
  EXPECT_EQ(spot->api_key_id, "key-1");
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::margin::MarginDao>(dao_v2::exchange::construct("MarginDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::swap::SwapDao>(dao_v2::exchange::construct("SwapDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::future::FutureDao>(dao_v2::exchange::construct("FutureDao", args)), nullptr);

  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::swap::SwapDao>(dao_v2::exchange::construct("PionexV1SwapDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::spot::SpotDao>(dao_v2::exchange::construct("PionexV1SpotDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::spot::SpotDao>(dao_v2::exchange::construct("HuobiproV1SpotDao", args)), nullptr);

  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::swap::SwapDao>(dao_v2::exchange::construct("HuobiproV1CoinSwapDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::swap::SwapDao>(dao_v2::exchange::construct("HuobiproV1UsdSwapDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<dao_v2::exchange::huobipro::v1::coin_future::HuobiproV1CoinFutureDao>(dao_v2::exchange::construct("HuobiproV1CoinFutureDao", args)), nullptr);

  // A row the package lists without a maker, and names it does not hold.
  for (const char* name : {"BinanceV1BaseDao", "OptionDao", "NoSuchDao"}) {
    try {
      dao_v2::exchange::construct(name, args);
      ADD_FAILURE() << name;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10030) << name;
      EXPECT_EQ(e.get_message(), "不支持该操作") << name;
    }
  }
}

}  // namespace
