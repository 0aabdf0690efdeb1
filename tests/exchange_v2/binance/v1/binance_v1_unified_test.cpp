#include "exchange_v2/binance/v1/binance_v1_unified.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;
using lib::Json;

std::shared_ptr<BinanceUnified> unified(std::string api_type,
                                        std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr,
                                        std::optional<std::string> symbol = "ETHUSDT") {
  return std::make_shared<BinanceUnified>(std::move(channel), Json("ethswapusdt:binance"), std::move(symbol), "key-7",
                                          std::move(api_type));
}

TEST(BinanceUnifiedDescriptors, ConstructionKeepsTheSubTypeUnchecked) {
  auto made = unified("anything");
  EXPECT_EQ(made->sub_api_type, "anything");
  EXPECT_EQ(made->trade_type, "spot");
  EXPECT_EQ(made->market, "binance");
  EXPECT_FALSE(made->sub_market);
  EXPECT_EQ(made->symbol, "ETHUSDT");
}

// Valid leverages are descriptor cases; these fail before any descriptor exists.
TEST(BinanceUnifiedDescriptors, ALeverageThatHoldsNoWholeNumberIsRefused) {
  auto c = unified("usdt");
  for (const Json& bad : {Json("abc"), Json("12.5"), Json(nullptr), Json(1e300), Json(Json::array())}) {
    EXPECT_THROW(c->describe(exchange_v2::common::request_table::Op::adjust_leverage, {{"leverage", bad}}), std::invalid_argument) << bad;
  }
}

class BinanceUnifiedTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceUnifiedTest, FourAccountReadsAndTwoOrderRequestsGoInMultiAccountMode) {
  auto c = unified("coin", channel);
  channel->reply(Json{{"positions", Json::array()}});
  EXPECT_EQ(run(c->get_position()), (Json{{"positions", Json::array()}}));
  run(c->get_account_conf());
  run(c->get_position_mode());
  run(c->get_balance());
  run(c->get_position_and_balance());
  run(c->get_leverage());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->cache_order_trade());
  run(c->get_order_trade());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  run(c->get_fund_ratio());
  run(c->adjust_leverage(5));
  run(c->get_fund_history());
  ASSERT_EQ(channel->calls.size(), 18u);
  const std::vector<std::string> multi = {"position", "accountConfig", "positionMode", "account", "orderDetails",
                                          "cancelOrder"};
  for (const auto& call : channel->calls) {
    const std::string url = call.data["url"];
    const std::string last = url.substr(url.rfind('/') + 1);
    const bool want = std::find(multi.begin(), multi.end(), last) != multi.end();
    EXPECT_EQ(call.data.contains("accMultiMode"), want) << url;
    EXPECT_EQ(call.data["market"], "binance") << url;
    EXPECT_EQ(call.data["send_data"]["origin"], "quant") << url;
  }
  // A leverage that is no whole number fails before anything is sent.
  EXPECT_THROW(run(c->adjust_leverage("x")), std::invalid_argument);
  EXPECT_EQ(channel->calls.size(), 18u);
}

}  // namespace
