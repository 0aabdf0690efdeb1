// The follower base's common signal checks and its restore at start.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::SpotFollowFixture;

class BaseFollowTest : public SpotFollowFixture {};

TEST_F(BaseFollowTest, OnlyASignalWithPairSideAndPositiveAmountReachesTheMarket) {
  struct Case {
    std::string name;
    Json signal;
    bool passes;
  };
  const Json good{{"db_key", "btcusdt:binance"}, {"trade_side", "buy"}, {"amount", 1}, {"order_id", "s1"}};
  const auto with = [&good](const char* key, Json value) {
    Json signal = good;
    signal[key] = std::move(value);
    return signal;
  };
  const auto without = [&good](const char* key) {
    Json signal = good;
    signal.erase(key);
    return signal;
  };
  const std::vector<Case> cases = {
      {"valid", good, true},
      {"an empty pair text", with("db_key", ""), true},
      {"amount as text", with("amount", "0.5"), true},
      {"a sell", with("trade_side", "sell"), true},
      {"no pair", without("db_key"), false},
      {"null pair", with("db_key", nullptr), false},
      {"side in capitals", with("trade_side", "BUY"), false},
      {"side of a position", with("trade_side", "long"), false},
      {"no side", without("trade_side"), false},
      {"zero amount", with("amount", 0), false},
      {"negative amount", with("amount", -1), false},
      {"amount not a number", with("amount", "abc"), false},
      {"no amount", without("amount"), false},
      {"not a map", Json("text"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = hooked();
    run(base->handler_one_signal(c.signal));
    if (c.passes) {
      ASSERT_EQ(base->signals.size(), 1u);
      EXPECT_EQ(base->signals[0], c.signal);
    } else {
      EXPECT_TRUE(base->signals.empty());
    }
  }
}

TEST_F(BaseFollowTest, TheRestoreTakesBothTablesAndReadsAnythingElseAsEmpty) {
  struct Case {
    std::string name;
    Json info;
    Json positions;
    Json history;
  };
  const Json one{{"p1", {{"db_key", "btcusdt:binance"}}}};
  const std::vector<Case> cases = {
      {"both tables", Json{{"details", one.dump()}, {"history", one.dump()}, {"total", "[]"}}, one, one},
      {"empty details", Json{{"details", "{}"}}, Json::object(), Json::object()},
      {"details not JSON", Json{{"details", "{not json"}, {"history", one.dump()}}, Json::object(), one},
      {"details not a map", Json{{"details", "[1, 2]"}}, Json::object(), Json::object()},
      {"details not a text", Json{{"details", 5}}, Json::object(), Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = hooked({"old"});
    run(base->decode_info(c.info));
    EXPECT_EQ(base->position_list, c.positions);
    EXPECT_EQ(base->position_history, c.history);
  }
  // Nothing saved: the follower keeps what it holds.
  auto base = hooked({"old"});
  run(base->decode_info(nullptr));
  EXPECT_TRUE(base->position_list.contains("old"));
}

}  // namespace
