// The opening grab through the real engine binary on the simulated Binance
// spot exchange, on a pair that opens at a set time and refuses orders before
// it: nothing is placed before the opening, then each entry once with its
// state record after it; a stop cancels the resting limits; past the opening
// plus 120 s what is left expires; a reset before the opening replaces the
// list; a placement whose answer is lost is found by its client id.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;

namespace {

class GrabOpenEndToEnd : public StrategyEndToEnd {
 protected:
  GrabOpenEndToEnd() : StrategyEndToEnd("grab_open", "go-") {}

  // A spot pair of its own at 100 that opens at `opening` (wall seconds), and
  // an account of its own with 1000 USDT.
  Market opening_market(const std::string& name, std::int64_t opening) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    support::SimPair pair;
    pair.identifier = name + "_usdt:binance";
    pair.symbol = coin + "USDT";
    pair.coin = coin;
    pair.currency = "USDT";
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    pair.trade_time = opening;
    return list_market(exchange(), *publisher_, pair, name, 100, 1000, "go-");
  }
  std::int64_t now_seconds() { return exchange().now_ms() / 1000; }

  static Json limit(double price, double sheet) {
    return Json{{"price_type", "limit"}, {"price", price}, {"sheet", sheet}, {"order_side", "bid"}};
  }
  static Json at_market(double trade) { return Json{{"price_type", "market"}, {"trade", trade}, {"order_side", "bid"}}; }
  static Json params(const Market& m, Json list) {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key}, {"order_list", std::move(list)}};
  }

  std::vector<Json> logs_keyed(const Market& m, const char* key) {
    std::vector<Json> out;
    for (const Json& line : log_records(host(), m.strategy_id, "log")) {
      if (line.value("log_key", Json()) == key) out.push_back(line);
    }
    return out;
  }
  // The order ids the state records have named so far.
  std::set<std::string> reported_ids(const Market& m) {
    std::set<std::string> ids;
    for (const Json& record : records(host(), m.strategy_id, "grabOpenInfo")) {
      const Json list = record.value("order_list", Json::array());
      if (!list.is_array()) continue;
      for (const Json& entry : list) {
        const Json id = entry.value("id", Json());
        if (!id.is_null()) ids.insert(id.is_string() ? id.get<std::string>() : id.dump());
      }
    }
    return ids;
  }
  bool all_reported(const Market& m) {
    const std::vector<SimOrder> orders = orders_of(exchange(), m);
    const std::set<std::string> ids = reported_ids(m);
    for (const SimOrder& order : orders) {
      if (!ids.count(std::to_string(order.id))) return false;
    }
    return !orders.empty();
  }
  int refused_as_closed() {
    int n = 0;
    for (const auto& refusal : exchange().refusals()) n += refusal.message == "Market is closed.";
    return n;
  }
};

TEST_F(GrabOpenEndToEnd, NothingBeforeTheOpeningThenEachOrderOnceAndAStopCancelsTheRestingLimit) {
  const std::int64_t opening = now_seconds() + 7;
  const Market m = opening_market("goplain", opening);
  const int closed_before = refused_as_closed();
  start(m, params(m, Json::array({limit(90, 1), limit(101, 1), at_market(50)})));
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m).size() == 3u && all_reported(m); }))
      << describe(exchange(), m);
  for (const SimOrder& order : orders_of(exchange(), m)) EXPECT_GE(order.timestamp, opening * 1000) << order.id;
  EXPECT_GT(refused_as_closed(), closed_before) << "the grab tried before the opening";
  ASSERT_EQ(logs_keyed(m, "grabOpenStart").size(), 1u);
  EXPECT_EQ(json_member(logs_keyed(m, "grabOpenStart")[0], "params").value("trigger_time", Json()), opening - 5);
  // The marketable limit and the market order filled; the limit at 90 rests.
  ASSERT_EQ(orders_of(exchange(), m, true).size(), 1u) << describe(exchange(), m);
  const std::int64_t resting = orders_of(exchange(), m, true)[0].id;
  stop(m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  for (const SimOrder& order : orders_of(exchange(), m)) {
    if (order.id == resting) EXPECT_EQ(order.state, "canceled");
  }
}

TEST_F(GrabOpenEndToEnd, PastTheOpeningPlus120TheUnfilledEntriesExpireWithTheirReport) {
  // Opened almost two minutes ago: the grab places at once (a few seconds
  // before its entries would stop trying) and expires soon after.
  const std::int64_t opening = now_seconds() - 112;
  const Market m = opening_market("goexpire", opening);
  start(m, params(m, Json::array({limit(90, 1), limit(80, 1)})));
  ASSERT_TRUE(eventually([&] { return !logs_keyed(m, "grabOpenExpire").empty(); })) << describe(exchange(), m);
  const Json expired = logs_keyed(m, "grabOpenExpire")[0];
  EXPECT_EQ(expired.value("log_type", Json()), "error") << text(expired);
  EXPECT_EQ(json_member(expired, "params").value("price", Json()), 90) << text(expired);
  const std::vector<SimOrder> orders = orders_of(exchange(), m);
  ASSERT_EQ(orders.size(), 2u) << describe(exchange(), m);
  for (const SimOrder& order : orders) {
    EXPECT_EQ(order.state, "canceled") << order.id;
    EXPECT_GE(order.finish_time, (opening + 121) * 1000) << "cancelled before the expiry";
  }
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop"); }));
  EXPECT_TRUE(logs_keyed(m, "grabOpenSuccess").empty());
  ended(m);
}

TEST_F(GrabOpenEndToEnd, AResetBeforeTheOpeningReplacesTheList) {
  const std::int64_t opening = now_seconds() + 7;
  const Market m = opening_market("goreset", opening);
  start(m, params(m, Json::array({limit(90, 1)})));
  const Json answer = send(command("reset", m.strategy_id, Json{{"order_list", Json::array({limit(85, 1), at_market(20)})}}));
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m).size() == 2u && all_reported(m); }))
      << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 90), 0) << describe(exchange(), m);
  EXPECT_EQ(placed_at(exchange(), m, "buy", 85), 1) << describe(exchange(), m);
  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
}

TEST_F(GrabOpenEndToEnd, ALostPlacementAnswerIsFoundByItsClientIdAndNeverPlacedTwice) {
  const Market m = opening_market("golost", now_seconds() - 10);
  // The order is carried out, but its answer never reaches the engine, and
  // the first look for it by its client id is refused for a moment.
  lose_create_answer(exchange(), engine_time(std::chrono::milliseconds(500)), {"getOrderByClientId"});
  start(m, params(m, Json::array({limit(101, 1)})));
  ASSERT_TRUE(eventually([&] { return !logs_keyed(m, "grabOpenSuccess").empty(); })) << describe(exchange(), m);
  EXPECT_TRUE(failures_spent(exchange()));
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(all_reported(m));
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop"); }));
  ended(m);
}

}  // namespace
