// The timed close through the real engine binary on the simulated exchange, a
// Binance USD-M perpetual: at its time it places its one order and reports
// it; a placement whose answer is lost is found by its client id and never
// placed twice; a close with nothing to close finishes without an order; and
// without a last price nothing is placed.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class TimedCloseEndToEnd : public StrategyEndToEnd {
 protected:
  TimedCloseEndToEnd() : StrategyEndToEnd("timedClose", "tc-") {}

  // An ETH perpetual of its own (its own symbol) at `price` (none: never priced)
  // and a futures account of its own with 10000 USDT.
  Market contract(const std::string& name, std::optional<double> price) {
    Market m{name + "_usdt_swap:binance", "ETH", "key-tc-" + name, "tc-" + name};
    support::SimPair pair;
    pair.identifier = m.identifier;
    for (char c : name) pair.symbol += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    pair.symbol += "USDT";
    pair.coin = "ETH";
    pair.currency = "USDT";
    pair.trade_type = "swap";
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    pair.contract_value = 1;
    if (price) return support::future_grid_e2e::list_contract(exchange(), *publisher_, pair, m, *price, 10000, false);
    exchange().add_pair(pair);
    exchange().set_futures_balance("USDT", 10000, m.key);
    return m;
  }

  // A task due at once on the exchange's clock.
  Json task(const Market& m, const char* op, const char* side, const char* price_type = "market") {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key},  {"opTime", exchange().now_ms() / 1000 - 1},
                {"op", op},                   {"side", side},        {"priceType", price_type},
                {"opSheet", 0.5}};
  }

  std::vector<Json> warnings_of(const Market& m, const char* key, std::size_t from) {
    std::vector<Json> out;
    const auto frames = host().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (frames[i].type() == "warning" && of_strategy(frames[i], m.strategy_id) &&
          frames[i].payload.value("warningKey", Json()) == key) {
        out.push_back(frames[i].payload);
      }
    }
    return out;
  }
};

TEST_F(TimedCloseEndToEnd, ALostPlacementAnswerIsFoundByItsClientIdAndNeverPlacedTwice) {
  const Market m = contract("tclost", 2000);
  // The order is carried out, but its answer never reaches the engine: the
  // relay answers its re-ask with the host's time-out.
  exchange().inject(lost_placement_answer());
  const std::size_t from = host().frame_count();
  start(m, task(m, "open", "bid"));
  ASSERT_TRUE(eventually([&] { return !warnings_of(m, "timeOrderSuccess", from).empty(); }))
      << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_NEAR(exchange().position(m.identifier, "both", m.key).size, 0.5, 1e-9);
  EXPECT_TRUE(warnings_of(m, "timeOrderFail", from).empty());
  ended(m);
}

TEST_F(TimedCloseEndToEnd, ACloseWithNothingToCloseAndATaskWithoutAPricePlaceNothing) {
  struct Case {
    const char* name;
    std::optional<double> price;
    const char* fail_key;  // the failure reported, none for a finish
  };
  const std::vector<Case> cases = {{"tcnone", 2000.0, nullptr}, {"tcunpriced", std::nullopt, "priceError"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = contract(c.name, c.price);
    const std::size_t from = host().frame_count();
    start(m, task(m, "close", "ask"));
    if (c.fail_key) {
      ASSERT_TRUE(eventually([&] { return !warnings_of(m, "timeOrderFail", from).empty(); })) << describe(exchange(), m);
      const Json fail = warnings_of(m, "timeOrderFail", from).at(0);
      EXPECT_EQ(fail.value("params", Json::object()).value("log_key", Json()), c.fail_key) << text(fail);
    } else {
      ASSERT_TRUE(eventually([&] {
        for (const Json& record : records(host(), m.strategy_id, "timedCloseInfo", from)) {
          if (json_member(record, "data").value("strategyStatus", Json()) == "finished" ||
              record.value("strategyStatus", Json()) == "finished") {
            return true;
          }
        }
        return reported_status(host(), m.strategy_id, "processStop", from);
      })) << describe(exchange(), m);
      EXPECT_TRUE(warnings_of(m, "timeOrderFail", from).empty());
    }
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
    EXPECT_TRUE(warnings_of(m, "timeOrderSuccess", from).empty());
    ended(m);
  }
}

TEST_F(TimedCloseEndToEnd, ATaskPastItsExpiryIsReportedExpiredAndPlacesNothing) {
  const Market m = contract("tcexpired", 2000);
  Json params = task(m, "open", "bid");
  params["opTime"] = exchange().now_ms() / 1000 + 3600;
  params["expireTime"] = exchange().now_ms() / 1000 - 1;
  const std::size_t from = host().frame_count();
  start(m, params);
  ASSERT_TRUE(eventually([&] { return !warnings_of(m, "expired", from).empty(); })) << describe(exchange(), m);
  const Json expired = warnings_of(m, "expired", from).at(0);
  EXPECT_EQ(expired.value("warningStatus", Json()), "fail") << text(expired);
  EXPECT_EQ(expired.value("params", Json::object()).value("amount", Json()), 0.5) << text(expired);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  ended(m);
}

}  // namespace
