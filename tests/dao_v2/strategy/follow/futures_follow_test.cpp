// The futures follower's order objects per pair and margin mode, its close
// commands, its part of the status record, and the stop watch on its
// positions (the order object of their pair and mode).
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;

const std::string POSITION = std::string(IDENTIFIER) + "_s1";

class FuturesFollowTest : public FuturesFollowFixture {
 protected:
  using OrderPtr = dao_v2::common::order_base::OrderPtr;
  OrderPtr get(const std::string& margin_mode) { return run(follower->get_order(IDENTIFIER, margin_mode)); }
};

TEST_F(FuturesFollowTest, OneOrderObjectPerPairAndMarginMode) {
  const auto cross = get("cross");
  EXPECT_EQ(get("cross"), cross);
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(client->trade_subscribes, 1);
  const auto isolated = get("isolated");
  EXPECT_NE(isolated, cross);
  EXPECT_EQ(isolated->isolated, Json(true));
  EXPECT_EQ(cross->isolated, Json(false));
  EXPECT_EQ(orders_built, 2);
}

TEST_F(FuturesFollowTest, OrderObjectStaysWhilePositionsOfItsModeRemain) {
  const auto cross = get("cross");
  open_position("bid", "cross");
  run(follower->close_order(cross, IDENTIFIER, "cross"));
  EXPECT_EQ(follower->dao_list[IDENTIFIER].count("cross"), 1u);
  EXPECT_EQ(client->ticker_releases, 0);
  // Only a position of the other mode left: the object goes.
  held()["margin_mode"] = "isolated";
  run(follower->close_order(cross, IDENTIFIER, "cross"));
  EXPECT_EQ(follower->dao_list[IDENTIFIER].count("cross"), 0u);
  EXPECT_EQ(client->ticker_releases, 1);
  // A pair with no table at all still has its object released.
  follower->dao_list.clear();
  follower->position_list = Json::object();
  run(follower->close_order(cross, IDENTIFIER, "cross"));
  EXPECT_EQ(client->ticker_releases, 2);
}

TEST_F(FuturesFollowTest, CloseCommandsCloseTheMatchingPositions) {
  struct Case {
    const char* name;
    Json command;
    std::vector<std::string> closed;
  };
  const auto command = [](Json position_id, const char* side, const char* margin_mode) {
    return Json{{"method", "close"}, {"position_id", std::move(position_id)}, {"side", side},
                {"db_key", IDENTIFIER},  {"margin_mode", margin_mode}};
  };
  Json other_method = command("", "bid", "cross");
  other_method["method"] = "open";
  const Case cases[] = {
      {"all longs of the pair in cross", command("", "bid", "cross"), {"a", "b"}},
      {"one by id", command("c", "bid", "cross"), {"c"}},
      {"an id not held", command("z", "bid", "cross"), {}},
      {"another method", other_method, {}},
      {"no method", Json{{"position_id", "a"}}, {}},
  };
  for (const auto& c : cases) {
    follower->position_list = Json::object();
    for (const char* id : {"a", "b", "c", "d"}) {
      Json made = open_position(id[0] == 'c' ? "ask" : "bid", id[0] == 'd' ? "isolated" : "cross");
      follower->position_list.erase(std::string(IDENTIFIER) + "_s1");
      made["position_id"] = id;
      follower->position_list[id] = made;
    }
    run(follower->handler_op(c.command));
    std::vector<std::string> closed;
    for (const auto& [id, position] : follower->position_list.items()) {
      if (position["close_type"] == "manual") closed.push_back(id);
    }
    EXPECT_EQ(closed, c.closed) << c.name;
  }
}

TEST_F(FuturesFollowTest, StatusPartOfNothingHeld) {
  const Json info = run(follower->get_info());
  EXPECT_EQ(info, Json({{"details", "{}"}, {"total", "[]"}, {"history", "{}"}}));
}

using dao_v2::strategy::follow::follow_dao::PriceRefresh;

const auto CREATED = static_cast<std::int64_t>(START);

PriceRefresh prices(std::optional<double> last, std::int64_t time, std::optional<double> low = std::nullopt,
                    std::optional<double> high = std::nullopt) {
  PriceRefresh made;
  made.last_price = last;
  made.last_time = time;
  made.min_price = low;
  made.max_price = high;
  return made;
}

class FuturesFollowStopTest : public FuturesFollowFixture {
 protected:
  // A long at 100 with a take-profit above 110 and a stop-loss below 90.
  void guarded(bool with_rules = true) {
    Json& position = open_position();
    if (!with_rules) return;
    position["profit_type"] = "gt";
    position["profit_price"] = 110;
    position["loss_type"] = "lt";
    position["loss_price"] = 90;
  }
  // The close type the pass recorded; empty when it placed nothing.
  std::string watch(const PriceRefresh& seen) {
    dao->placed.clear();
    run(follower->check_stop_order(POSITION, seen));
    if (dao->placed.empty()) return "";
    return (*record())["close_type"].get<std::string>();
  }
};

TEST_F(FuturesFollowStopTest, RulesFireStrictlyBeyondTheirLevelAfterCreation) {
  struct Case {
    const char* name;
    PriceRefresh seen;
    std::string closed;
    double stop_price;
  };
  const Case cases[] = {
      {"at the take-profit level", prices(110, CREATED + 1), "", 0},
      {"beyond it", prices(110.1, CREATED + 1), "profit", 110.1},
      {"beyond it, seen at creation", prices(110.1, CREATED), "", 0},
      {"a trade below the stop-loss", prices(100, CREATED + 1, 89.5, 101), "loss", 89.5},
      {"both would fire", prices(100, CREATED + 1, 89, 111), "profit", 111},
  };
  for (const auto& c : cases) {
    guarded();
    EXPECT_EQ(watch(c.seen), c.closed) << c.name;
    if (!c.closed.empty()) EXPECT_DOUBLE_EQ((*record())["stop_price"].get<double>(), c.stop_price) << c.name;
  }
}

TEST_F(FuturesFollowStopTest, CandlesCountOnlyAfterCreation) {
  guarded();
  // The first candle, at the creation time, would fire both rules.
  dao->candles = Json::array({Json{{"time", CREATED}, {"high", 120}, {"low", 80}, {"close", 100}},
                              Json{{"time", CREATED + 60}, {"high", 101}, {"low", 89}, {"close", 95}}});
  EXPECT_EQ(watch(prices(100, CREATED + 1)), "loss");
  EXPECT_DOUBLE_EQ((*record())["stop_price"].get<double>(), 89);
}

TEST_F(FuturesFollowStopTest, PositionWithoutRulesCostsNoRequest) {
  guarded(false);
  EXPECT_EQ(watch(prices(1000, CREATED + 1, 1, 1000)), "");
  EXPECT_EQ(dao->candle_fetches, 0);
}

}  // namespace
