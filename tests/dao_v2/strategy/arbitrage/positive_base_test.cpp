// The leg verbs and the manual position order of HedgingPositive, on the
// arbitrage's two scripted legs (spot primary, perpetual secondary).
#include "dao_v2/strategy/arbitrage/positive_base.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "support/arbitrage_fixture.h"
#include "support/fake_order_dao.h"
#include "support/leg_verb_cases.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::positive_base::HedgingPositive;
using dao_v2::strategy::arbitrage::positive_base::LegSize;
using lib::Json;
using support::arbitrage_fixture::OrderPtr;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

// A hook call: its name, the legs handed (identifiers) and which responses were set.
struct Booked {
  std::string hook;
  std::string first;
  std::string second;
  bool first_response;
  bool second_response;
};

class ProbePositive : public HedgingPositive {
 public:
  using HedgingPositive::HedgingPositive;
  std::vector<Booked> booked;
  void note(const char* hook, const OrderPtr& first, const OrderPtr& second, const Json& a, const Json& b) {
    booked.push_back({hook, first->identifier, second ? second->identifier : "", !a.is_null(), !b.is_null()});
  }
  asio::awaitable<void> primary_open_high_finish(OrderPtr o, Json&, Json r) override {
    note("primary_open", o, nullptr, r, nullptr);
    co_return;
  }
  asio::awaitable<void> secondary_open_high_finish(OrderPtr o, Json&, Json r) override {
    note("secondary_open", o, nullptr, r, nullptr);
    co_return;
  }
  asio::awaitable<void> high_open_finish(OrderPtr p, Json&, OrderPtr s, Json&, Json pr, Json sr) override {
    note("high_open", p, s, pr, sr);
    co_return;
  }
  asio::awaitable<void> primary_close_high_finish(OrderPtr o, Json&, Json r, double) override {
    note("primary_close", o, nullptr, r, nullptr);
    co_return;
  }
  asio::awaitable<void> secondary_close_high_finish(OrderPtr o, Json&, Json r, double) override {
    note("secondary_close", o, nullptr, r, nullptr);
    co_return;
  }
  asio::awaitable<void> high_close_finish(OrderPtr p, Json&, OrderPtr s, Json&, Json pr, Json sr, bool) override {
    note("high_close", p, s, pr, sr);
    co_return;
  }
};

class PositiveTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  // A running HedgingPositive on the fixture's two legs, every order filled
  // at once.
  std::shared_ptr<ProbePositive> bare_positive(bool high = true) {
    positive = bare_kind<ProbePositive>(high);
    order->retry_sleep_time = 0.5;
    set_free_balance(100000, 100);
    set_books(100, 101, 100, 101);
    dao->on_place = [](const dao_v2::exchange::order_intent::OrderIntent&) {
      return support::fake_order_dao::order_with(Json("7"));
    };
    // Every test places 0.5.
    filled_order.amount = 0.5;
    filled_order.filled = 0.5;
    filled_order.price = 100;
    filled_order.order_id = Json("7");
    filled_order.state = "closed";
    dao->order_replies.assign(8, filled_order);
    return positive;
  }
  std::shared_ptr<void> kept_alive() const override { return positive; }

  model::order_model::Order filled_order;
  std::shared_ptr<ProbePositive> positive;
};

using Verb = std::function<asio::awaitable<Json>(HedgingPositive&, OrderPtr, Json)>;

// Each verb places its side, opening or closing and price type.
TEST_F(PositiveTest, EachVerbPlacesItsSideActionAndPriceType) {
  // A verb called with its order object, a price and a size of 0.5.
#define VERB_CALL(name, is_bid, is_close, type) \
  {#name, [](HedgingPositive& s, OrderPtr o, Json p) { return s.name(std::move(o), std::move(p), LegSize{.sheet = 0.5}); }},
  const std::map<std::string, Verb> calls = {LEG_ORDER_PRIORITY_VERBS(VERB_CALL) LEG_ORDER_FOLLOWING_VERBS(VERB_CALL)};
#undef VERB_CALL
  ASSERT_EQ(calls.size(), support::leg_verb_cases::verb_placements().size());
  for (const support::leg_verb_cases::VerbPlacement& c : support::leg_verb_cases::verb_placements()) {
    SCOPED_TRACE(c.name);
    bare_positive();
    dao->placed.clear();
    const Json result = run(calls.at(c.name)(*positive, order, Json(100)));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].side, c.side);
    EXPECT_EQ(dao->placed[0].reduce_only, c.reduce_only);
    EXPECT_EQ(dao->placed[0].kind, c.kind);
    EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), c.price);
    EXPECT_EQ(result["sheet"], Json(0.5));
    EXPECT_EQ(result["is_finish"], Json(true));
    EXPECT_EQ(result["order_id"], Json("7"));
    EXPECT_EQ(result.size(), 9u);
  }
}

// The manual order trades the leg it names and books it in that leg's role.
struct RoleCase {
  bool high;
  const char* identifier;
  const char* side;
  const char* op;
  Side placed_side;
  std::vector<std::string> hooks;
  std::string pair_first;
  bool first_response;
};

TEST_F(PositiveTest, ManualOrderBooksTheTradedLegInItsRole) {
  const std::vector<RoleCase> cases = {
      {true, SPOT_ID, "bid", "close", Side::buy, {"primary_close", "high_close"}, SPOT_ID, true},
      {true, SWAP_ID, "ask", "close", Side::sell, {"secondary_close", "high_close"}, SPOT_ID, false},
      {false, SPOT_ID, "bid", "close", Side::buy, {"secondary_close", "high_close"}, SWAP_ID, false},
      {false, SWAP_ID, "ask", "close", Side::sell, {"primary_close", "high_close"}, SWAP_ID, true},
      {true, SPOT_ID, "bid", "open", Side::buy, {"primary_open", "high_open"}, SPOT_ID, true},
      {true, SPOT_ID, "other", "open", Side::sell, {"primary_open", "high_open"}, SPOT_ID, true},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(std::string(c.identifier) + " " + c.side + " " + c.op + (c.high ? " high" : " low"));
    bare_positive(c.high);
    future_dao->on_place = dao->on_place;
    future_dao->order_replies = dao->order_replies;
    dao->placed.clear();
    future_dao->placed.clear();
    run(positive->_handler_op_order(c.identifier, 0.5, c.side, c.op));
    const auto& placed = std::string(c.identifier) == SPOT_ID ? dao->placed : future_dao->placed;
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].side, c.placed_side);
    EXPECT_EQ(placed[0].kind, Kind::limit);
    std::vector<std::string> hooks;
    for (const Booked& b : positive->booked) hooks.push_back(b.hook);
    EXPECT_EQ(hooks, c.hooks);
    ASSERT_EQ(positive->booked.size(), 2u);
    EXPECT_EQ(positive->booked[0].first, c.identifier);
    EXPECT_EQ(positive->booked[1].first, c.pair_first);
    EXPECT_EQ(positive->booked[1].first_response, c.first_response);
    EXPECT_EQ(positive->booked[1].second_response, !c.first_response);
  }
}

TEST_F(PositiveTest, ManualOrderOnNeitherLegDoesNothing) {
  bare_positive();
  run(positive->_handler_op_order("ethusdt:binance", 0.5, "bid", "close"));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(positive->booked.empty());
}

// A manual order whose leg ends in an error is booked for what it did and
// then reported, not taken for a success.
TEST_F(PositiveTest, FailedManualOrderIsBookedAndRaised) {
  bare_positive();
  dao->on_place = [](const dao_v2::exchange::order_intent::OrderIntent&) {
    return support::fake_order_dao::order_with_client_id("c1");
  };
  // The exchange knows no order of that client id at first, then goes silent.
  dao->client_id_replies = {model::order_model::Order{}};
  EXPECT_THROW(run(positive->_handler_op_order(SPOT_ID, 0.5, "bid", "close")), std::runtime_error);
  EXPECT_EQ(dao->placed.size(), 1u);
  ASSERT_EQ(positive->booked.size(), 2u);
  EXPECT_TRUE(positive->process_error);
  EXPECT_EQ(logs_of("orderError").size(), 1u);
}

// The priority leg checks the balance and the spread before it places; the
// following leg has neither check.
TEST_F(PositiveTest, OnlyThePriorityLegChecksBalanceAndSpread) {
  bare_positive();
  set_free_balance(10, 0);
  const Json refused = run(positive->one_taker_open_long(order, Json(100), LegSize{.sheet = 0.5}));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("balanceNotEnough").size(), 1u);
  EXPECT_EQ(refused["is_finish"], Json(false));
  const Json placed = run(positive->two_taker_open_long(order, Json(100), LegSize{.sheet = 0.5}));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(placed["sheet"], Json(0.5));

  bare_positive();
  dao->placed.clear();
  positive->current_open_ratio = 0.001;
  run(positive->one_taker_open_long(order, Json(100), LegSize{.sheet = 0.5}, 0.002));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("ratioHigh").size(), 1u);
  run(positive->two_taker_open_long(order, Json(100), LegSize{.sheet = 0.5}));
  EXPECT_EQ(dao->placed.size(), 1u);
}

// The spread test reads the operation's ratio in the strategy's direction.
TEST_F(PositiveTest, SpreadTestFollowsDirectionAndOperation) {
  bare_positive(true);
  positive->current_close_ratio = 0.003;
  positive->current_open_ratio = 0.003;
  EXPECT_THROW(positive->create_order_check_ratio(order, 0.002, true), exceptions::log_exception::LogException);
  EXPECT_NO_THROW(positive->create_order_check_ratio(order, 0.002, false));
  positive->is_high = false;
  EXPECT_NO_THROW(positive->create_order_check_ratio(order, 0.002, true));
  EXPECT_THROW(positive->create_order_check_ratio(order, 0.002, false), exceptions::log_exception::LogException);
}

}  // namespace
