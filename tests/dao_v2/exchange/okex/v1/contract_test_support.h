#pragma once

// What the OKX contract data-access tests share: the OKX fixture with three
// more pair records (the ETH-USDT perpetual, a coin-margined BTC-USD dated
// future, a BTC-USD option) and a maker of initialised objects of each.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/okex/v1/okex_dao_test_support.h"
#include "dao_v2/exchange/okex/v1/future.h"
#include "dao_v2/exchange/okex/v1/option.h"
#include "dao_v2/exchange/okex/v1/swap.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace contract_test_support {

using dao_v2::exchange::okex::v1::future::OKExV1FutureDao;
using dao_v2::exchange::okex::v1::option::OKExV1OptionDao;
using dao_v2::exchange::okex::v1::swap::OKExV1SwapDao;
using lib::Json;
using okex_dao_test_support::intent;
using okex_dao_test_support::raise_step;
using okex_dao_test_support::reply_file;
using okex_dao_test_support::reply_step;
using okex_dao_test_support::text;
using Step = support::FakeChannel::Step;

inline constexpr const char* SWAP_IDENTIFIER = "eth_usdt_swap:okex";
inline constexpr const char* FUTURE_IDENTIFIER = "btc_usd_future:okex";
inline constexpr const char* OPTION_IDENTIFIER = "btc_usd_option:okex";
inline constexpr const char* SWAP_SYMBOL = "ETH-USDT-SWAP";
inline constexpr const char* FUTURE_SYMBOL = "BTC-USD-251226";
inline constexpr const char* OPTION_SYMBOL = "BTC-USD-251226-100000-C";

inline Json swap_record() {
  return Json{{"name", "ETH/USDT永续"}, {"symbol", SWAP_SYMBOL}, {"type", "swap"}, {"coin", "ETH"},
              {"currency", "USDT"}, {"settlement_currency", "USDT"}, {"unit", "ETH"}, {"contract_val", 0.1},
              {"price_precision", 2}, {"amount_precision", 2}, {"underlying", "ETH-USDT"}, {"market", "okex"}};
}
// Valued in the quote asset, so margined in the coin.
inline Json future_record() {
  return Json{{"name", "BTC/USD交割"}, {"symbol", FUTURE_SYMBOL}, {"type", "future"}, {"coin", "BTC"},
              {"currency", "USD"}, {"unit", "USD"}, {"contract_val", 100}, {"price_precision", 1},
              {"amount_precision", 0}, {"underlying", "BTC-USD"}, {"market", "okex"}};
}
inline Json option_record() {
  return Json{{"name", "BTC/USD期权"}, {"symbol", OPTION_SYMBOL}, {"type", "option"}, {"coin", "BTC"},
              {"currency", "USD"}, {"settlement_currency", "BTC"}, {"unit", "BTC"}, {"contract_val", 0.01},
              {"price_precision", 4}, {"amount_precision", 0}, {"market", "okex"}};
}

// A one-row account configuration reply.
inline Json account_conf(Json level, Json mode) {
  Json row = Json::object();
  if (!level.is_null()) row["acctLv"] = std::move(level);
  if (!mode.is_null()) row["posMode"] = std::move(mode);
  return Json{{"info", Json::array({row})}};
}

class ContractDaoFixture : public okex_dao_test_support::OkexDaoFixture {
 protected:
  void SetUp() override {
    OkexDaoFixture::SetUp();
    store_pair(SWAP_IDENTIFIER, swap_record());
    store_pair(FUTURE_IDENTIFIER, future_record());
    store_pair(OPTION_IDENTIFIER, option_record());
    answer("getBrokerInfo", reply_step(Json{{"brokerid", "okxPartnerCode01"}}));
    answer("createOrder", reply_step(Json{{"id", "5512"}}));
  }

  void store_pair(const std::string& identifier, Json record) {
    coins().store(identifier, std::make_shared<const Json>(std::move(record)),
                  static_cast<std::int64_t>(okex_dao_test_support::START) + 100000);
  }

  // An initialised object of the product's pair on `key`.
  template <class Dao>
  std::shared_ptr<Dao> make(const std::string& key = "key-1", Json isolated = nullptr) {
    std::string identifier = SWAP_IDENTIFIER;
    std::string symbol = SWAP_SYMBOL;
    if constexpr (std::is_same_v<Dao, OKExV1FutureDao>) {
      identifier = FUTURE_IDENTIFIER;
      symbol = FUTURE_SYMBOL;
    } else if constexpr (std::is_same_v<Dao, OKExV1OptionDao>) {
      identifier = OPTION_IDENTIFIER;
      symbol = OPTION_SYMBOL;
    }
    auto made = std::make_shared<Dao>(channel, identifier, symbol, key, isolated);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  std::shared_ptr<OKExV1SwapDao> make_swap(const std::string& key = "key-1", Json isolated = nullptr) {
    return make<OKExV1SwapDao>(key, std::move(isolated));
  }
};

}  // namespace contract_test_support
