// The futures follower's order objects per pair and margin mode, its close
// commands and its part of the status record.
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;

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

}  // namespace
