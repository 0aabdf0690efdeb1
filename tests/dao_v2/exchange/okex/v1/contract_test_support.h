#pragma once

// What the OKX contract data-access tests share: three pair records (the
// ETH-USDT perpetual, a coin-margined BTC-USD dated future, a BTC-USD
// option) in the test's pair cache, relay replies scripted per operation,
// every wait a turn of the loop, both clocks in the test's hands, and
// readers of what went to the host.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/dao_test_support.h"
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
using Step = support::FakeChannel::Step;

inline constexpr const char* SWAP_IDENTIFIER = "eth_usdt_swap:okex";
inline constexpr const char* FUTURE_IDENTIFIER = "btc_usd_future:okex";
inline constexpr const char* OPTION_IDENTIFIER = "btc_usd_option:okex";
inline constexpr const char* SWAP_SYMBOL = "ETH-USDT-SWAP";
inline constexpr const char* FUTURE_SYMBOL = "BTC-USD-251226";
inline constexpr const char* OPTION_SYMBOL = "BTC-USD-251226-100000-C";
// An exact binary fraction, so its millisecond text ends in "00000125".
inline constexpr double START = 1700000000.125;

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

inline std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// A canonical relay reply of tests/data/okex/.
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("okex/" + name)); }

// The intent a verb of that name makes.
inline dao_v2::exchange::order_intent::OrderIntent intent(const char* verb, Json price, Json amount,
                                                          Json trade = nullptr, Json extra = Json::object()) {
  return dao_v2::exchange::order_intent::OrderIntent::of(dao_v2::exchange::order_intent::verb_shape(verb),
                                                         std::move(price), std::move(amount), std::move(trade), false,
                                                         false, std::move(extra));
}

// A one-row account configuration reply.
inline Json account_conf(Json level, Json mode) {
  Json row = Json::object();
  if (!level.is_null()) row["acctLv"] = std::move(level);
  if (!mode.is_null()) row["posMode"] = std::move(mode);
  return Json{{"info", Json::array({row})}};
}

class ContractDaoFixture : public dao_test_support::DaoFixture<OKExV1SwapDao> {
 protected:
  ContractDaoFixture() : DaoFixture(SWAP_IDENTIFIER, START) {}

  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    store_pair(SWAP_IDENTIFIER, swap_record());
    store_pair(FUTURE_IDENTIFIER, future_record());
    store_pair(OPTION_IDENTIFIER, option_record());
    replies["getBrokerInfo"] = reply_step(Json{{"brokerid", "okxPartnerCode01"}});
    replies["createOrder"] = reply_step(Json{{"id", "5512"}});
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      auto found = replies.find(operation_of(call));
      return found == replies.end() ? Step{} : found->second;
    };
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<OKExV1SwapDao> fixture_dao() override { return nullptr; }

  void store_pair(const std::string& identifier, Json record) {
    coins().store(identifier, std::make_shared<const Json>(std::move(record)), static_cast<std::int64_t>(START) + 100000);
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

  // The calls to one relay operation (the last piece of the relay path), in order.
  std::vector<Json> calls_of(const std::string& operation) const {
    std::vector<Json> found;
    for (const auto& call : channel->calls) {
      if (operation_of(call) == operation) found.push_back(call.data);
    }
    return found;
  }
  static std::string operation_of(const support::FakeChannel::Call& call) {
    const std::string url = call.data.value("url", std::string());
    return url.substr(url.rfind('/') + 1);
  }
  // The host logs sent under a key.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> found;
    for (const Json& log : channel->logs) {
      if (log.value("log_key", Json()) == key) found.push_back(log);
    }
    return found;
  }
  static Step reply_step(Json reply) {
    Step step;
    step.reply = std::move(reply);
    return step;
  }
  static Step raise_step(Json code, std::string message = "down") {
    Step step;
    step.raise = true;
    step.code = std::move(code);
    step.message = std::move(message);
    return step;
  }
  // Answers of one operation in turn, then `last` for good.
  void script(const std::string& operation, std::vector<Step> steps, Step last = Step{}) {
    auto shared = std::make_shared<std::vector<Step>>(std::move(steps));
    auto next = std::make_shared<std::size_t>(0);
    auto before = channel->fallback;
    channel->fallback = [operation, shared, next, last, before](const support::FakeChannel::Call& call) {
      if (operation_of(call) == operation) {
        if (*next < shared->size()) return (*shared)[(*next)++];
        return last;
      }
      return before(call);
    };
  }

  // The answer of each relay operation (the last piece of its path) once
  // the channel's script has run out.
  std::map<std::string, Step> replies;
  support::StepWait waits;
};

}  // namespace contract_test_support
