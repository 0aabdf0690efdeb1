// Placing one order (working price, verb, host line, recovery by client id),
// following it to its fill, the stop test and the leverage change.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/order_intent.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::order_base::FilledOrder;
using dao_v2::common::order_base::OrderFill;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;

class PlacementTest : public support::order_fixture::OrderFixture<> {};

TEST_F(PlacementTest, WorkingPriceAndVerbByPriceTypeSideAndIntent) {
  struct Case {
    const char* price_type;
    Json order_price;
    bool is_bid;
    bool is_close;
    Json price;  // as placed
    Kind kind;
    Side side;
    PositionSide position_side;
  };
  const std::vector<Case> cases = {
      // Slipped prices round away from the book: up for a buy, down for a sell.
      {"market", 100.13, true, false, "100.64", Kind::limit, Side::buy, PositionSide::long_side},
      {"market", 100.13, false, false, "99.62", Kind::limit, Side::sell, PositionSide::short_side},
      {"limit", 100.13, true, true, "100.19", Kind::limit, Side::buy, PositionSide::short_side},
      {"limit", 100.13, false, true, "100.07", Kind::limit, Side::sell, PositionSide::long_side},
      // Every other type places the price as given.
      {"maker", 100.137, true, false, 100.137, Kind::maker, Side::buy, PositionSide::long_side},
      {"maker", 100.137, true, true, 100.137, Kind::maker, Side::buy, PositionSide::short_side},
      {"maker", 100.137, false, true, 100.137, Kind::maker, Side::sell, PositionSide::long_side},
      {"maker", 100.137, false, false, 100.137, Kind::maker, Side::sell, PositionSide::short_side},
      {"over", 100.137, true, false, 100.137, Kind::limit, Side::buy, PositionSide::long_side},
      {"queue", 100.137, false, false, 100.137, Kind::limit, Side::sell, PositionSide::short_side},
  };
  for (const Case& c : cases) {
    const Json id = run(order->create_order(c.order_price, 2, c.price_type, c.is_bid, c.is_close, "p", true, true));
    EXPECT_EQ(id, "1");
    const OrderIntent& placed = dao->placed.back();
    EXPECT_EQ(placed.price, c.price) << c.price_type << " " << c.is_bid << " " << c.is_close;
    EXPECT_EQ(placed.amount, 2);
    EXPECT_EQ(placed.kind, c.kind) << c.price_type;
    EXPECT_EQ(placed.side, c.side) << c.price_type;
    EXPECT_EQ(placed.position_side, c.position_side) << c.price_type;
    EXPECT_EQ(placed.reduce_only, c.is_close);
    EXPECT_TRUE(placed.auto_repay);
    EXPECT_TRUE(placed.auto_borrow);
  }
}

TEST_F(PlacementTest, TheHostLineGoesOutBeforePlacingOnlyWithACaption) {
  run(order->create_order(100.13, 2, "market", true, false, "开多"));
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], (Json{{"log_type", "bid"},
                                    {"log_key", "createOrder"},
                                    {"trading_name", "ETH/USDT"},
                                    {"params", {{"price", "100.64"}, {"amount", "2"}}}}));

  order->op_state = true;
  run(order->create_order(100.13, 2, "maker", false, true, "平多"));
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[1]["log_type"], "ask");
  EXPECT_EQ(channel->logs[1]["op"], "close");
  EXPECT_EQ(channel->logs[1]["params"], (Json{{"price", "100.13"}, {"amount", "2"}}));

  for (const std::optional<std::string>& caption : {std::optional<std::string>(""), std::optional<std::string>()}) {
    run(order->create_order(100.13, 2, "market", true, false, caption));
  }
  EXPECT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(dao->placed.size(), 4u);
}

TEST_F(PlacementTest, AFailedPlacementGivesNoneWithoutALookup) {
  dao->on_place = [](const OrderIntent&) -> std::optional<Order> { throw std::runtime_error("refused"); };
  EXPECT_TRUE(run(order->create_order(100, 1, "limit", true, false)).is_null());
  dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return std::nullopt; };
  EXPECT_TRUE(run(order->create_order(100, 1, "limit", true, false)).is_null());
  dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return Order(); };  // neither id
  EXPECT_TRUE(run(order->create_order(100, 1, "limit", true, false)).is_null());
  EXPECT_TRUE(dao->calls.empty());

  order->dao = nullptr;
  EXPECT_TRUE(run(order->create_order(100, 1, "limit", true, false, "p")).is_null());
  EXPECT_EQ(channel->logs.size(), 1u);  // the line still went out
}

TEST_F(PlacementTest, AnOrderWithoutIdIsSoughtByItsClientId) {
  dao->on_place = [](const OrderIntent&) { return std::optional<Order>(order_with_client_id("c-1")); };
  dao->client_id_replies = {order_with("77")};
  EXPECT_EQ(run(order->create_order(100, 1, "limit", true, false)), "77");
  EXPECT_EQ(dao->count("open_orders"), 0u);

  Order listed = order_with_client_id("c-1");
  listed.order_id = "78";
  dao->client_id_replies = {Order()};
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{listed}};
  EXPECT_EQ(run(order->create_order(100, 1, "limit", true, false)), "78");

  dao->client_id_replies = {Order()};
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{}};
  EXPECT_TRUE(run(order->create_order(100, 1, "limit", true, false)).is_null());
  EXPECT_EQ(dao->count("by_client_id"), 3u);
  EXPECT_EQ(dao->count("orders"), 2u);
}

// place_order tells an order that may stand (only its client id is known)
// from a placement that placed nothing.
TEST_F(PlacementTest, PlacementKeepsTheClientIdOfAnUnknownOutcome) {
  dao->on_place = [](const OrderIntent&) { return std::optional<Order>(order_with_client_id("c-1")); };
  dao->client_id_replies = {Order()};
  dao->open_orders_replies = {std::vector<Order>{}};
  dao->orders_replies = {std::vector<Order>{}};
  const auto unknown = run(order->place_order(100, 1, "limit", true, false));
  EXPECT_TRUE(unknown.order_id.is_null());
  EXPECT_EQ(unknown.client_id, "c-1");

  dao->client_id_replies = {order_with("77")};
  const auto found = run(order->place_order(100, 1, "limit", true, false));
  EXPECT_EQ(found.order_id, "77");
  EXPECT_FALSE(found.client_id);

  dao->on_place = [](const OrderIntent&) -> std::optional<Order> { return std::nullopt; };
  const auto nothing = run(order->place_order(100, 1, "limit", true, false));
  EXPECT_TRUE(nothing.order_id.is_null());
  EXPECT_FALSE(nothing.client_id);
}

TEST_F(PlacementTest, CheckOrderStateReportsAFinishedOrderAndItsFill) {
  Order filled = order_with("9", "canceled");
  filled.filled = 2;
  filled.average_price = 10;
  filled.fee = 0.1;
  dao->order_replies = {filled};
  std::vector<FilledOrder> list;
  auto [came_back, fill] = run(order->check_order_state(true, "9", 11, true, "撤单", &list));
  EXPECT_TRUE(came_back);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->to_json(), (Json{{"sheet", 2}, {"amount", 2.0}, {"use", 20.0}, {"fee", 0.1}, {"rebate", 0}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].order.order_id, "9");
  EXPECT_EQ(list[0].price, 11);
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[0]["log_key"], "cancelOrder");
  EXPECT_EQ(channel->logs[1]["log_key"], "orderDetails");
  EXPECT_EQ(channel->logs[1]["params"], (Json{{"amount", 2}, {"price", 10}}));
  EXPECT_EQ(dao->count("cancel"), 1u);
}

TEST_F(PlacementTest, CheckOrderStateOutcomes) {
  // Finished without a fill: amount 0, the order price as its price, nothing
  // collected, and the fill marked unknown (not a fill of nothing).
  Order unfilled = order_with("9", "closed");
  unfilled.filled = nullptr;
  unfilled.average_price = nullptr;
  unfilled.price = 5;
  dao->order_replies = {unfilled};
  std::vector<FilledOrder> list;
  auto [came_back, fill] = run(order->check_order_state(false, "9", 6, true, "撤单", &list));
  EXPECT_TRUE(came_back);
  ASSERT_TRUE(fill);
  EXPECT_EQ(fill->to_json(), OrderFill().to_json());
  EXPECT_TRUE(fill->fill_unknown);
  EXPECT_TRUE(list.empty());
  // "closed" after a cancel: no cancel line.
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["params"], (Json{{"amount", 0}, {"price", 5}}));
  // The placeholder of an order the exchange no longer lists is a fill of nothing.
  Order gone;
  gone.order_id = "9";
  gone.state = "canceled";
  gone.is_empty = true;
  dao->order_replies = {gone};
  auto [gone_back, gone_fill] = run(order->check_order_state(false, "9", 6));
  EXPECT_TRUE(gone_back);
  EXPECT_EQ(gone_fill, OrderFill());
  // A record with its fill of 0 is known to have filled nothing.
  Order nothing = order_with("9", "canceled");
  nothing.filled = 0;
  dao->order_replies = {nothing};
  EXPECT_EQ(run(order->check_order_state(false, "9", 6)).second, OrderFill());
  channel->logs.clear();

  dao->order_replies = {order_with("9", "open")};
  auto open = run(order->check_order_state(true, "9", 6));
  EXPECT_TRUE(open.first);
  EXPECT_FALSE(open.second);

  order->is_stopping = true;
  auto none = run(order->check_order_state(true, "9", 6));
  EXPECT_FALSE(none.first);
  EXPECT_FALSE(none.second);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(PlacementTest, CheckEndLogsEveryCallWhileStopping) {
  EXPECT_FALSE(order->check_end());
  order->is_stopping = true;
  EXPECT_TRUE(order->check_end());
  EXPECT_TRUE(order->check_end());
  drain();
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[0]["log_key"], "orderStop");
}

TEST_F(PlacementTest, LeverageGoesToTheMaximumAtMostOncePerInterval) {
  order->leverage_max = 20;
  run(order->handle_reduce_leverage("long"));
  run(order->handle_reduce_leverage("short"));
  ASSERT_EQ(dao->leverage_changes.size(), 1u);
  EXPECT_EQ(dao->leverage_changes[0].first, 20);
  EXPECT_EQ(dao->leverage_changes[0].second, "long");
  clock.advance(*loop, std::chrono::seconds(60));
  dao->leverage_raises = true;
  EXPECT_NO_THROW(run(order->handle_reduce_leverage("short")));
  EXPECT_EQ(dao->leverage_changes.size(), 2u);

  // Without a maximum nothing changes, and the attempt still blocks the next interval.
  clock.advance(*loop, std::chrono::seconds(60));
  order->leverage_max = 0;
  run(order->handle_reduce_leverage("long"));
  clock.advance(*loop, std::chrono::seconds(30));
  order->leverage_max = 20;
  run(order->handle_reduce_leverage("long"));
  EXPECT_EQ(dao->leverage_changes.size(), 2u);
  EXPECT_TRUE(channel->logs.empty());
}


// An order listed under client id "c-1" with exchange id `order_id`.
Order listed_as(const char* order_id) {
  Order listed = order_with_client_id("c-1");
  listed.order_id = order_id;
  return listed;
}

ResolvePlan plan_of(bool search, bool confirm, bool rounds) {
  ResolvePlan plan;
  plan.search = search;
  plan.confirm = confirm;
  plan.rounds = rounds;
  return plan;
}

// Each source is asked in its turn and the first word that settles the
// outcome ends the lookups: a silence never passes for a refusal, and the
// rounds stop at the order object's own bound.
TEST_F(PlacementTest, AnAnswerWithoutIdIsResolvedByThePlansSourcesInTurn) {
  using State = PlacementOutcome::State;
  using Replies = std::deque<std::optional<Order>>;
  using Lists = std::deque<std::optional<std::vector<Order>>>;
  const std::vector<Order> none;
  struct Case {
    const char* name;
    ResolvePlan plan;
    Replies by_client;
    Lists open;
    Lists history;
    State state;
    Json order_id;
    std::vector<std::string> asked;
  };
  const std::vector<Case> cases = {
      {"search finds it in the history", plan_of(true, true, false), {Order()}, {none}, {std::vector{listed_as("78")}},
       State::placed, "78", {"by_client_id", "open_orders", "orders"}},
      {"the question after a miss hears of none", plan_of(true, true, false), {Order(), Order()}, {none}, {none},
       State::refused, nullptr, {"by_client_id", "open_orders", "orders", "by_client_id"}},
      {"the question after a miss stays silent", plan_of(true, true, false), {Order()}, {none}, {none},
       State::unknown, nullptr, {"by_client_id", "open_orders", "orders", "by_client_id", "by_client_id"}},
      {"the question alone finds it", ResolvePlan::recheck(), {order_with("5")}, {}, {}, State::placed, "5",
       {"by_client_id"}},
      {"a silent round, then the history has it", plan_of(false, false, true), {}, {none},
       {std::vector{listed_as("9")}}, State::placed, "9", {"by_client_id", "by_client_id", "open_orders", "orders"}},
      {"a round whose client-id lookup hears of none", plan_of(false, false, true), {Order()}, {none}, {},
       State::refused, nullptr, {"by_client_id", "open_orders"}},
      {"the open orders have it though the client-id lookup does not", plan_of(false, false, true), {Order()},
       {std::vector{listed_as("3")}}, {}, State::placed, "3", {"by_client_id", "open_orders"}},
  };
  for (const Case& c : cases) {
    dao->calls.clear();
    dao->client_id_replies = c.by_client;
    dao->open_orders_replies = c.open;
    dao->orders_replies = c.history;
    const PlacementOutcome outcome = run(order->resolve_answer(order_with_client_id("c-1"), 5001, "lost", c.plan));
    EXPECT_EQ(outcome.state, c.state) << c.name;
    EXPECT_EQ(outcome.order_id, c.order_id) << c.name;
    EXPECT_EQ(outcome.client_id, "c-1") << c.name;
    EXPECT_EQ(outcome.code, 5001) << c.name;
    EXPECT_EQ(outcome.text, "lost") << c.name;
    std::vector<std::string> asked;
    for (const auto& call : dao->calls) asked.push_back(call.what);
    EXPECT_EQ(asked, c.asked) << c.name;
  }

  // Silent rounds end at the order object's bound, its retry pause apart.
  dao->calls.clear();
  order->retry_max_number = 2;
  const PlacementOutcome silent = run(order->resolve_client_id("c-1", plan_of(false, false, true)));
  EXPECT_TRUE(silent.unknown());
  EXPECT_EQ(dao->count("by_client_id"), 4u);
  EXPECT_EQ(dao->count("orders"), 4u);
  const std::vector<double> rounds = dao->times("open_orders");
  ASSERT_EQ(rounds.size(), 4u);
  EXPECT_GE(rounds[2] - rounds[1], order->retry_sleep_time);
}

// An answer that says enough needs no lookup: its id places it, and without a
// record or a client id nothing can stand.
TEST_F(PlacementTest, AnAnswerThatSaysEnoughIsNotLookedUp) {
  const std::vector<std::pair<std::optional<Order>, PlacementOutcome::State>> cases = {
      {order_with("7"), PlacementOutcome::State::placed},
      {Order(), PlacementOutcome::State::refused},
      {std::nullopt, PlacementOutcome::State::refused},
  };
  for (const auto& [answer, state] : cases) {
    const PlacementOutcome outcome = run(order->resolve_answer(answer, 10001, "busy", plan_of(true, true, true)));
    EXPECT_EQ(outcome.state, state);
    EXPECT_EQ(outcome.code, 10001);
  }
  EXPECT_TRUE(dao->calls.empty());
}

// The retried placement: a refusal that allows it is placed once more; a
// timed-out one is asked for first, found, refused or left unknown, and an
// unknown one is never placed again.
TEST_F(PlacementTest, ARetriedPlacementNeverRepeatsOneThatMayStand) {
  struct Case {
    const char* name;
    int code;
    std::deque<std::optional<Order>> by_client;
    int placements;
    PlacementOutcome::State state;
  };
  const std::vector<Case> cases = {
      {"busy: placed again", 10001, {Order()}, 2, PlacementOutcome::State::unknown},
      {"timed out, found", 5001, {Order(), order_with("8")}, 1, PlacementOutcome::State::placed},
      {"timed out, none there: placed again", 5001, {Order(), Order(), Order()}, 2, PlacementOutcome::State::unknown},
      {"timed out, silent: not placed again", 5001, {Order()}, 1, PlacementOutcome::State::unknown},
      {"refused for good", 10002, {Order()}, 1, PlacementOutcome::State::refused},
  };
  for (const Case& c : cases) {
    dao->client_id_replies = c.by_client;
    dao->open_orders_replies = {std::vector<Order>{}, std::vector<Order>{}};
    dao->orders_replies = {std::vector<Order>{}, std::vector<Order>{}};
    int placements = 0;
    const int code = c.code;
    const std::function<asio::awaitable<ReturnCodeResult<PlacementResult>>()> placing =
        [&placements, code]() -> asio::awaitable<ReturnCodeResult<PlacementResult>> {
      ++placements;
      co_return ReturnCodeResult<PlacementResult>{code, PlacementResult{std::optional<Order>(order_with_client_id("c-1"))}};
    };
    const PlacementOutcome outcome = run(order->place_retried(placing));
    EXPECT_EQ(placements, c.placements) << c.name;
    EXPECT_EQ(outcome.state, c.state) << c.name;
  }
}

}  // namespace
