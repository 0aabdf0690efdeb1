// The shared round of the two-leg hedges, placed by a first-generation hedge
// on the simulated exchange in virtual time: spot BTC sells to open (the
// primary, in direction high) and the BTC perpetual buys. The follower's
// gate and the step between legs in order, a maker-first close whose
// follower closes the share matching the maker's fill, and both legs at once
// when the booking of one raises.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_round.h"
#include "lib/number_util.h"
#include "support/first_gen_hedge_fixture.h"

namespace {

using namespace support::first_gen_hedge_fixture;
namespace pr = dao_v2::strategy::common::pair_round;
namespace fg = dao_v2::strategy::common::first_gen_leg_order;
using pr::Role;

double number(const Json& value) { return lib::number_util::get_number(value).value_or(0); }
// What a leg's result filled; 0 for a leg not placed.
double sheet_of(const Json& result) { return result.is_object() ? number(result.value("sheet", Json(0))) : 0; }

class PairRoundTest : public FirstGenHedgeFixture {
 protected:
  // A running hedge sized by coin, both books a tick wide.
  void running() {
    ready_hedge();
    ASSERT_TRUE(hedge->high);
    hedge->core.run_state = true;
    hedge->is_equal_amount = true;
    books(20050, 20051, 19999, 20000);
  }
  HedgeLeg& leg_of(Role role) const { return role == Role::seller ? hedge->primary : hedge->secondary; }
  // A leg of `role` at its book's side: a sale at the bid, a purchase at the ask.
  pr::LegPlan plan(Role role, bool is_close, std::string type, double size) const {
    HedgeLeg& leg = leg_of(role);
    const bool buys = (role == Role::buyer) != is_close;
    const double price = &leg == &hedge->primary ? (buys ? 20051 : 20050) : (buys ? 20000 : 19999);
    pr::LegPlan made{leg, role, is_close, std::move(type), price};
    if (is_close) {
      made.sheet = size;
    } else {
      made.amount = size;
    }
    made.follow = [](double coin) { return coin; };
    return made;
  }
  // What the round booked, by leg, in order.
  void record_bookings(pr::Round& round) {
    round.booked = [this](pr::LegPlan& leg, Json response, bool last) -> asio::awaitable<void> {
      booked.push_back({leg.role, response, last});
      if (on_booked) on_booked(leg);
      co_return;
    };
  }
  // The round placed by the hedge; a round that left the legs unequal is
  // reported with the imbalance line through the primary.
  pr::RoundEnd place(pr::Round& round, double limit = 1200) {
    const fg::FirstGenLegOrders orders = hedge->leg_orders(fg::LegOrderStyle::positive);
    const pr::RoundEnd end = run(pr::place_round(*hedge, orders, round), limit);
    if (end.one_legged()) {
      const double sold = sheet_of(end.seller);
      const double bought = sheet_of(end.buyer);
      pr::tell_imbalance(hedge->primary.order, {hedge->primary.order->name, sold, "BTC"},
                         {hedge->secondary.order->name, bought, "BTC"}, std::fabs(sold - bought));
      drain();
    }
    return end;
  }
  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found = sim.orders();
    std::erase_if(found, [identifier](const support::SimOrder& order) { return order.identifier != identifier; });
    return found;
  }
  struct Booked {
    Role role;
    Json response;
    bool last;
  };
  std::vector<Booked> booked;
  std::function<void(pr::LegPlan&)> on_booked;
};

// ---- legs in order: the follower's gate ----

// The spot sale leads at market, the perpetual's purchase follows for the
// coin sold. It follows only when the leader filled something and, with the
// gate on, no error mark or unknown outcome came up; the step between may
// keep it back too. A round that kept it back after a fill reports the
// legs unequal; one whose leader filled nothing has nothing to report.
struct GateCase {
  const char* name;
  // The leader's placements: what the exchange does to them, in turn.
  std::vector<support::SimFailure> faults;
  bool gate = true;
  bool between_refuses = false;
  pr::Stop stop;
  double sold;
  bool follower_placed;
};

class PairRoundGate : public PairRoundTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(PairRoundGate, TheFollowerGoesOnlyForAFillTheGateAndTheStepBetweenAllow) {
  const GateCase& c = GetParam();
  running();
  for (const support::SimFailure& fault : c.faults) sim.inject(fault);
  pr::Round round;
  round.placement = pr::Placement::in_order;
  round.first = Role::seller;
  round.seller.emplace(plan(Role::seller, false, "market", 0.004));
  round.buyer.emplace(plan(Role::buyer, false, "limit", 0.004));
  if (c.gate) round.may_follow = [this] { return !hedge->process_error && !hedge->order_trade_state; };
  bool between_ran = false;
  if (c.between_refuses) {
    round.between = [&between_ran](const Json&, pr::LegPlan&) -> asio::awaitable<bool> {
      between_ran = true;
      co_return false;
    };
  }
  record_bookings(round);
  const pr::RoundEnd end = place(round);

  EXPECT_EQ(end.stop, c.stop);
  EXPECT_NEAR(sheet_of(end.seller), c.sold, 1e-9) << end.seller;
  EXPECT_EQ(orders_of(SWAP).size(), c.follower_placed ? 1u : 0u);
  EXPECT_EQ(c.follower_placed, !end.buyer.is_null());
  ASSERT_EQ(booked.size(), c.follower_placed ? 2u : 1u);
  EXPECT_EQ(booked[0].role, Role::seller);
  EXPECT_FALSE(booked[0].last);
  if (c.follower_placed) {
    EXPECT_TRUE(booked[1].last);
    EXPECT_NEAR(orders_of(SWAP)[0].amount, c.sold, 1e-9) << "the follower buys the coin sold";
  }
  EXPECT_EQ(between_ran, c.between_refuses && c.sold > 0);
  const std::vector<Json> lines = logs_of("positionImbalance");
  if (!end.one_legged()) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  const std::string spot = hedge->primary.order->name;
  const std::string swap = hedge->secondary.order->name;
  EXPECT_EQ(lines[0]["log_type"], "error");
  Json params = lines[0]["params"];
  EXPECT_NEAR(number(params["primary_value"]), c.sold, 1e-9);
  EXPECT_NEAR(number(params["change"]), c.sold, 1e-9);
  EXPECT_EQ(params["secondary_value"], 0.0);
  for (const char* figure : {"primary_value", "change", "secondary_value"}) params.erase(figure);
  EXPECT_EQ(params, (Json{{"primary_name", spot},
                          {"primary_currency", "BTC"},
                          {"secondary_name", swap},
                          {"secondary_currency", "BTC"},
                          {"change_currency", "BTC"}}));
}

support::SimFailure fault(support::SimFault kind) {
  support::SimFailure made;
  made.fault = kind;
  made.operation = "createOrder";
  made.signed_fields = {{"db_key", SPOT}};
  return made;
}
// Half the sale fills at once, and the rest rests at its limit.
support::SimFailure half_filled() { return fault(support::SimFault::limit_partial); }
// Every later placement refused as too many requests: the leg's error mark.
support::SimFailure busy() {
  support::SimFailure made = fault(support::SimFault::too_many_requests);
  made.refusal_code = 429;
  made.lasting = std::chrono::hours(1);
  return made;
}
// A network code without an order id: the outcome is unknown.
support::SimFailure lost() {
  support::SimFailure made = fault(support::SimFault::refused);
  made.refusal_code = 5001;
  return made;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PairRoundGate,
    ::testing::Values(GateCase{"filled", {}, true, false, pr::Stop::none, 0.004, true},
                      GateCase{"nothing_filled", {busy()}, true, false, pr::Stop::nothing_filled, 0, false},
                      GateCase{"error_mark_after_a_part", {half_filled(), busy()}, true, false, pr::Stop::gated,
                               0.002, false},
                      GateCase{"unknown_outcome_after_a_part", {half_filled(), lost()}, true, false, pr::Stop::gated,
                               0.002, false},
                      // Without the gate the follower covers the part that filled.
                      GateCase{"error_mark_without_the_gate", {half_filled(), busy()}, false, false, pr::Stop::none,
                               0.002, true},
                      GateCase{"the_step_between_refuses", {}, true, true, pr::Stop::refused, 0.004, false}),
    [](const auto& info) { return info.param.name; });

// ---- a maker-first close ----

// The perpetual's sale rests as a maker and fills a quarter before the
// spread goes back; its rest is below the pair's minimum, so it ends there.
// The spot buy-back then closes the matching quarter of its own sheets, and
// both legs' unclosed sheets come back to be carried.
TEST_F(PairRoundTest, AMakerFirstCloseFollowsTheMatchingShareAndReturnsTheRest) {
  support::SimPair swap = swap_pair();
  swap.amount_min = 0.004;
  sim.add_pair(swap);
  running();
  pr::Round opening;
  opening.seller.emplace(plan(Role::seller, false, "limit", 0.004));
  opening.buyer.emplace(plan(Role::buyer, false, "limit", 0.004));
  ASSERT_EQ(place(opening).stop, pr::Stop::none);
  ASSERT_EQ(orders_of(SWAP).size(), 1u);
  ASSERT_NEAR(orders_of(SWAP)[0].filled, 0.004, 1e-9) << "the perpetual bought to open";

  hedge->open = false;
  hedge->close = true;
  hedge->high_close_ratio = -0.01;  // the closing spread holds
  pr::Round closing;
  closing.close_by_share = true;
  closing.seller.emplace(plan(Role::seller, true, "limit", 0.004));
  closing.buyer.emplace(plan(Role::buyer, true, "maker", 0.004));
  closing.buyer->cancel_ratio = 0;
  record_bookings(closing);
  const fg::FirstGenLegOrders orders = hedge->leg_orders(fg::LegOrderStyle::positive);
  std::optional<pr::RoundEnd> end;
  bool done = false;
  in_background(
      [](std::shared_ptr<TestHedge> h, fg::FirstGenLegOrders o, pr::Round& r,
         std::optional<pr::RoundEnd>& out) -> asio::awaitable<void> {
        out = co_await pr::place_round(*h, o, r);
      }(hedge, orders, closing, end),
      done);
  advance(2);
  const std::vector<support::SimOrder> resting = sim.open_orders();
  ASSERT_EQ(resting.size(), 1u) << "the maker sale rests";
  EXPECT_EQ(resting[0].identifier, SWAP);
  ASSERT_TRUE(sim.fill_order(resting[0].id, 0.001));
  advance(2);
  hedge->high_close_ratio = 0.01;  // the spread goes back
  for (int i = 0; i < 600 && !done; ++i) advance(1);
  ASSERT_TRUE(done);
  ASSERT_TRUE(end);

  EXPECT_EQ(end->stop, pr::Stop::none);
  EXPECT_NEAR(sheet_of(end->buyer), 0.001, 1e-9) << end->buyer;
  const std::vector<support::SimOrder> spot = orders_of(SPOT);
  ASSERT_EQ(spot.size(), 2u) << "the opening's sale and the buy-back";
  EXPECT_EQ(spot[1].side, "buy");
  EXPECT_NEAR(spot[1].amount, 0.001, 1e-9) << "the share matching the maker's fill";
  EXPECT_NEAR(end->buyer_rest, 0.003, 1e-9);
  EXPECT_NEAR(end->seller_rest, 0.003, 1e-9);
  ASSERT_EQ(booked.size(), 2u);
  EXPECT_EQ(booked[0].role, Role::buyer) << "the maker leads";
  EXPECT_EQ(booked[1].role, Role::seller);
}

// ---- both legs at once ----

// Both legs go out together; when the booking of either raises, the other
// leg is still booked, the order phase still finishes, and then the error
// reaches the caller.
TEST_F(PairRoundTest, BothAtOnceBookTheOtherLegWhenOneRaisesThenRaise) {
  for (const Role raising : {Role::seller, Role::buyer}) {
    SCOPED_TRACE(raising == Role::seller ? "the primary raises" : "the secondary raises");
    running();
    channel->states.clear();
    booked.clear();
    const std::size_t from = sim.orders().size();
    pr::Round round;
    round.seller.emplace(plan(Role::seller, false, "limit", 0.002));
    round.buyer.emplace(plan(Role::buyer, false, "limit", 0.002));
    record_bookings(round);
    on_booked = [raising](pr::LegPlan& leg) {
      if (leg.role == raising) throw std::runtime_error("booking failed");
    };
    bool after_ran = false;
    round.after = [&after_ran] { after_ran = true; };
    try {
      place(round);
      ADD_FAILURE() << "the error did not reach the caller";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "booking failed");
    }
    ASSERT_EQ(booked.size(), 2u) << "both legs booked";
    EXPECT_EQ(booked[0].role, Role::seller) << "the primary first";
    EXPECT_EQ(booked[1].role, Role::buyer);
    EXPECT_TRUE(booked[1].last);
    EXPECT_NEAR(sheet_of(booked[1].response), 0.002, 1e-9);
    EXPECT_EQ(sim.orders().size() - from, 2u);
    EXPECT_FALSE(after_ran);
    advance(15);
    EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
    on_booked = nullptr;
    run(hedge->close_process(nullptr));
  }
}

}  // namespace
