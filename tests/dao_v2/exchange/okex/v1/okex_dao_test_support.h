#pragma once

// What the OKX data-access tests share: a BTC/USDT pair record in the pair
// cache, both clocks and every wait in the test's hands, the shared OKX
// state and the client-order index fresh for each test, replies scripted
// per relay operation, and helpers to read what went to the host.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/okex/v1/margin.h"
#include "dao_v2/exchange/okex/v1/spot.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "support/data_file.h"
#include "support/fake_channel.h"

namespace okex_dao_test_support {

using dao_v2::exchange::okex::v1::margin::OKExV1MarginDao;
using dao_v2::exchange::okex::v1::spot::OKExV1SpotDao;
using lib::Json;
using Step = support::FakeChannel::Step;

inline constexpr const char* IDENTIFIER = "btc_usdt:okex";
inline constexpr const char* SYMBOL = "BTC-USDT";
// An exact binary fraction, so its millisecond text ends in "00000125".
inline constexpr double START = 1700000000.125;

inline Json pair_record() {
  return Json{{"name", "BTC/USDT"}, {"symbol", SYMBOL}, {"type", "spot"},        {"coin", "BTC"},
              {"currency", "USDT"}, {"unit", nullptr},  {"price_precision", 2}, {"amount_precision", 4},
              {"market", "okex"}};
}

inline std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// A canonical relay reply of tests/data/okex/.
inline Json reply_file(const std::string& name) { return lib::json_util::decode(support::data_file("okex/" + name)); }

// The intent a verb of that name makes.
inline dao_v2::exchange::order_intent::OrderIntent intent(const char* verb, Json price, Json amount,
                                                          Json trade = nullptr, Json extra = Json::object()) {
  return dao_v2::exchange::order_intent::OrderIntent::of(dao_v2::exchange::order_intent::verb_shape(verb),
                                                         std::move(price), std::move(amount), std::move(trade),
                                                         false, false, std::move(extra));
}

inline Step reply_step(Json reply) {
  Step step;
  step.reply = std::move(reply);
  return step;
}
inline Step raise_step(Json code, std::string message = "down") {
  Step step;
  step.raise = true;
  step.code = std::move(code);
  step.message = std::move(message);
  return step;
}
// A reply that comes a turn of the loop later, so that other callers run meanwhile.
inline Step slow(Step step) {
  step.delay = std::chrono::milliseconds(1);
  return step;
}

// The BTC/USDT fixture of the OKX tests. Each relay operation (the last
// piece of its path) answers from `replies`: a list is played one step per
// request and its last step repeats; an operation without one answers null.
class OkexDaoFixture : public dao_test_support::DaoFixture<OKExV1SpotDao> {
 protected:
  OkexDaoFixture() : DaoFixture(IDENTIFIER, START) {}
  void SetUp() override {
    DaoFixture::SetUp();
    lib::number_util::reset_index_for_tests();
    store_pair();
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      auto found = replies.find(operation_of(call));
      if (found == replies.end() || found->second.empty()) return Step{};
      Step step = found->second.front();
      if (found->second.size() > 1) found->second.erase(found->second.begin());
      return step;
    };
  }
  void TearDown() override {
    lib::number_util::reset_index_for_tests();
    DaoFixture::TearDown();
  }
  std::shared_ptr<OKExV1SpotDao> fixture_dao() override { return nullptr; }
  void store_pair() {
    coins().store(IDENTIFIER, std::make_shared<const Json>(pair_record()), static_cast<std::int64_t>(START) + 100000);
  }
  // A new engine context, as a restarted process would start with: the
  // default partner codes, every shared store empty, the pair record in place.
  void new_process() {
    renew_engine();
    store_pair();
  }

  std::shared_ptr<OKExV1SpotDao> spot(const std::string& key = "key-1") {
    auto made = std::make_shared<OKExV1SpotDao>(channel, IDENTIFIER, SYMBOL, key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  std::shared_ptr<OKExV1MarginDao> margin(bool isolated, std::optional<std::string> ccy = "USDT",
                                          const std::string& key = "key-1") {
    auto made = std::make_shared<OKExV1MarginDao>(channel, IDENTIFIER, SYMBOL, key, isolated);
    made->ccy = std::move(ccy);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }

  void answer(const std::string& operation, Step step) { replies[operation] = {std::move(step)}; }
  void answer(const std::string& operation, std::vector<Step> steps) { replies[operation] = std::move(steps); }

  static std::string operation_of(const support::FakeChannel::Call& call) {
    const std::string url = call.data.value("url", std::string());
    return url.substr(url.rfind('/') + 1);
  }
  // The requests of one relay operation, in order.
  std::vector<Json> calls_of(const std::string& operation) const {
    std::vector<Json> found;
    for (const auto& call : channel->calls) {
      if (operation_of(call) == operation) found.push_back(call.data);
    }
    return found;
  }
  std::vector<Json> logs_of(const std::string& log_key) const {
    std::vector<Json> found;
    for (const Json& log : channel->logs) {
      if (log.value("log_key", std::string()) == log_key) found.push_back(log);
    }
    return found;
  }
  void forget_calls() {
    channel->calls.clear();
    channel->logs.clear();
  }

  std::map<std::string, std::vector<Step>> replies;
};

}  // namespace okex_dao_test_support
