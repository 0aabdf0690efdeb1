// One order intent on a leg the factory builds with its own first-generation
// data access, trading on the simulated exchange as the host would relay it,
// in virtual time: a Binance spot pair and an OKX swap.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/strategy/common/hedge/single_leg.h"
#include "model/market_data.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/strategy_e2e.h"
#include "support/virtual_loop_fixture.h"

namespace {

namespace single = dao_v2::strategy::common::single_leg;
using dao_v2::common::order_base::OrderPtr;
using lib::Json;

constexpr const char* KEY = "leg-1";
constexpr const char* SPOT = "btc_usdt:binance";
constexpr const char* SWAP = "btc_usdt_swap:okex";

// An intent is sized in coins, while the exchange's orders and the summary's "sheet" are in the
// pair's own unit. On the swap 0.02 coins come out as 2 sheets, so a sheet is 0.01 of a coin; on
// the spot pair both figures are 0.01.
struct Venue {
  const char* identifier;
  double amount;  // in coins
  double size;    // what the exchange books: coins on the spot pair, sheets on the swap
  double maker_ratio;  // the exchange's
  double taker_ratio;
};
const std::vector<Venue> VENUES = {{SPOT, 0.01, 0.01, 0.001, 0.001}, {SWAP, 0.02, 2, 0.0002, 0.0005}};

// The exchange with BTC at 20000 on both pairs, and a leg the factory built.
class SingleLegSimTest : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  void SetUp() override {
    support::answer_from(*channel, sim);
    support::strategy_e2e::btc_spot_and_swap(sim, KEY, 1);
  }
  // The leg is closed before the loop is drained, so that work the close leaves on the loop can
  // still run while the channel and the simulator exist. The pointer is null if no leg was built.
  void TearDown() override {
    if (leg) leg->close();
    drain();
  }

  // The leg of `identifier`, its book at 19999 / 20000 on both sides of the wire.
  OrderPtr build(const char* identifier) {
    // A test that walks the venues builds again on the same channel and simulator, so the earlier
    // leg is closed first and two legs never trade side by side.
    if (leg) leg->close();
    leg = run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, identifier, std::string(KEY)));
    EXPECT_TRUE(leg);
    // Marks are counted here instead of stopping a strategy. The count is not reset by a new
    // build, so a test that expects a mark in each pass sets it back to 0 itself.
    dao_v2::common::leg_policy::of(*leg).error_mark = [this] { ++marks; };
    book(identifier, 19999, 20000);
    return leg;
  }
  // Two copies of the book have to move together: the simulator's, which orders are matched
  // against, and the leg's, which its prices come from. The snapshot goes straight into the leg's
  // data access, so no market-data message is needed. With only one copy moved, the leg would
  // price against a market the exchange does not have.
  void book(const char* identifier, double bid, double ask) {
    sim.set_book(identifier, bid, ask);
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    leg->dao->_handler_book(identifier, snapshot);
  }
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> found;
    for (const Json& log : channel->logs) {
      if (log.value("log_key", Json()) == key) found.push_back(log);
    }
    return found;
  }
  // These are copies, a picture of the moment of the call. A test that changes an order afterwards
  // has to ask again to see its new state.
  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }
  // A missing or null figure becomes -1, not 0, so it cannot pass for an empty fill in a
  // comparison.
  static double number(const Json& value) { return value.is_number() ? value.get<double>() : -1; }

  // This only describes a failure. It takes effect once the test hands it to the simulator, after
  // adding details such as whether the order was performed or how long the failure lasts.
  support::SimFailure on(const char* operation, support::SimFault fault, int code = 304) const {
    support::SimFailure failure;
    failure.fault = fault;
    failure.operation = operation;
    failure.refusal_code = code;
    return failure;
  }

  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  std::shared_ptr<dao_test_support::RecordingChannel> channel = std::make_shared<dao_test_support::RecordingChannel>();
  // The simulator lives in the same virtual time as the leg, turned from seconds into whole
  // milliseconds: 1.5 s gives 1500. Time comes from the base class, so it exists before this clock
  // can be read.
  support::SimExchange sim{support::SimExchange::Options{
      .clock = [this] { return static_cast<std::int64_t>(std::llround(time.now() * 1000)); }}};
  // Declared after the engine, the channel and the simulator, so it is destroyed before them.
  OrderPtr leg;
  int marks = 0;
};

TEST_F(SingleLegSimTest, AMakerOpeningRestsOnTheBookFillsAndIsBookedOnceWithItsFee) {
  for (const Venue& venue : VENUES) {
    SCOPED_TRACE(venue.identifier);
    build(venue.identifier);
    bool done = false;
    Json summary;
    // The intent ends only after the fill, which the test itself has to cause, so it runs in the
    // background. The lambda captures nothing and takes the leg and the size by value: a
    // coroutine's parameters live in its own frame, while captures would go with the temporary
    // closure.
    in_background(
        [](OrderPtr held, Json size, Json& out) -> asio::awaitable<void> {
          out = co_await single::maker_open_long(held, Json(20000), size);
        }(leg, Json(venue.amount), summary),
        done);
    advance(3);
    std::vector<support::SimOrder> placed = orders_of(venue.identifier);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].type, "limit_maker") << "post-only";
    EXPECT_EQ(placed[0].state, "open") << "resting";
    // The fill is given in the exchange's unit: 2 sheets on the swap, not 0.02 coins.
    sim.fill_order(placed[0].id, venue.size);
    // At most 120 virtual seconds are allowed, so an intent that never ends fails the next
    // assertion instead of looping for ever.
    for (int i = 0; i < 120 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
    placed = orders_of(venue.identifier);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(summary["sheet"], venue.size) << summary;
    EXPECT_EQ(summary["order_id"], Json(placed[0].id)) << summary;
    // The exchange's own maker ratio, read by the leg's fee refresh, and the fee it charged.
    EXPECT_EQ(summary["fee_ratio"], venue.maker_ratio) << summary;
    const std::vector<support::SimFill> fills = sim.fills(placed[0].id);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_TRUE(fills[0].maker);
    // The two records have opposite signs: a fee paid is negative in the summary and positive in
    // the exchange's fill.
    EXPECT_NEAR(number(summary["fee"]), -fills[0].fee, 1e-9) << summary;
    EXPECT_EQ(logs_of("orderDetails").size(), 1u) << "booked once";
    EXPECT_EQ(marks, 0);
    channel->logs.clear();
  }
}

TEST_F(SingleLegSimTest, AFreeTakerMakesAMakerIntentATaker) {
  for (const Venue& venue : VENUES) {
    for (const double ratio : {0.0, -0.0001}) {
      SCOPED_TRACE(std::string(venue.identifier) + " " + std::to_string(ratio));
      build(venue.identifier);
      // The ratio is set after the build because each build gives a new leg. Seeing this same
      // value in the summary shows that it was used, not the exchange's 0.001 or 0.0005.
      leg->open_taker_fee_ratio = ratio;
      const Json summary = run(single::maker_open_long(leg, Json(20000), Json(venue.amount)));
      const std::vector<support::SimOrder> placed = orders_of(venue.identifier);
      // Two ratios run on each venue against one simulator, so the list grows and the last order
      // is the one this pass placed.
      ASSERT_FALSE(placed.empty());
      EXPECT_EQ(placed.back().type, "limit") << "no post-only";
      EXPECT_EQ(placed.back().state, "closed");
      EXPECT_NEAR(number(summary["sheet"]), venue.size, 1e-9) << summary;
      EXPECT_EQ(summary["fee_ratio"], ratio) << summary;
    }
  }
}

TEST_F(SingleLegSimTest, ALostPlacementAnswerGivesOneOrderFoundByItsClientIdAndBookedOnce) {
  for (const Venue& venue : VENUES) {
    SCOPED_TRACE(venue.identifier);
    build(venue.identifier);
    support::SimFailure lost = on("createOrder", support::SimFault::no_answer);
    // The exchange books the order although the placement's answer is lost. Placing it again would
    // therefore show up as a second order below.
    lost.performed = true;
    lost.answer_at_ask = 1;
    lost.answer_code = 5001;
    sim.inject(lost);
    const Json summary = run(single::taker_open_long(leg, Json(20000), Json(venue.amount)));
    EXPECT_EQ(sim.pending_failures(), 0u) << "the answer was lost";
    const std::vector<support::SimOrder> placed = orders_of(venue.identifier);
    ASSERT_EQ(placed.size(), 1u) << "never placed again";
    EXPECT_EQ(placed[0].state, "closed");
    EXPECT_FALSE(sim.requests("getOrderByClientId").empty());
    EXPECT_EQ(summary["order_id"], Json(placed[0].id)) << summary;
    EXPECT_NEAR(number(summary["sheet"]), venue.size, 1e-9) << summary;
    EXPECT_EQ(logs_of("orderDetails").size(), 1u) << "booked once";
    EXPECT_EQ(marks, 0);
    channel->logs.clear();
  }
}

// No answer at all: the channel gives up with its own network error and the
// engine never learnt the client id the host gave the order. The order may
// stand on the exchange: the leg reports the outcome unknown and places
// nothing more.
TEST_F(SingleLegSimTest, APlacementNeverAnsweredIsUnknownAndNeverPlacedAgain) {
  for (const Venue& venue : VENUES) {
    SCOPED_TRACE(venue.identifier);
    build(venue.identifier);
    // The simulator's request log runs on across the venues, so the placements of this pass are
    // counted as a difference.
    const std::size_t asked = sim.requests("createOrder").size();
    support::SimFailure lost = on("createOrder", support::SimFault::no_answer);
    lost.performed = true;
    sim.inject(lost);
    marks = 0;
    const Json summary = run(single::taker_open_long(leg, Json(20000), Json(venue.amount)));
    EXPECT_EQ(sim.requests("createOrder").size() - asked, 1u) << "never placed again";
    EXPECT_EQ(orders_of(venue.identifier).size(), 1u) << "the exchange took it";
    ASSERT_EQ(logs_of("orderError").size(), 1u);
    EXPECT_EQ(logs_of("orderError")[0]["params"]["error"], "下单结果未知，客户端订单号 None");
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(summary["order_id"], nullptr) << summary;
    sim.clear_failures();
    channel->logs.clear();
  }
}

TEST_F(SingleLegSimTest, TooManyRequestsOnEveryPlacementEndsInBoundedRetriesAndTheErrorMark) {
  for (const Venue& venue : VENUES) {
    SCOPED_TRACE(venue.identifier);
    build(venue.identifier);
    const std::size_t asked = sim.requests("createOrder").size();
    support::SimFailure busy = on("createOrder", support::SimFault::too_many_requests, 429);
    // An hour is far longer than the retries take, so each of the ten attempts meets the refusal.
    busy.lasting = std::chrono::hours(1);
    sim.inject(busy);
    marks = 0;
    const Json summary = run(single::taker_open_long(leg, Json(20000), Json(venue.amount)));
    EXPECT_EQ(sim.requests("createOrder").size() - asked, 10u);
    EXPECT_TRUE(orders_of(venue.identifier).empty());
    ASSERT_EQ(logs_of("orderError").size(), 1u);
    EXPECT_EQ(logs_of("orderError")[0]["params"]["error"], "下单 10 次均未成功");
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(summary["sheet"], 0) << summary;
    EXPECT_EQ(summary["order_id"], nullptr) << summary;
    // The failure lasts longer than the pass, so it has to be lifted before the next venue's leg
    // is built.
    sim.clear_failures();
    channel->logs.clear();
  }
}

TEST_F(SingleLegSimTest, ANotFoundLookupRightAfterThePlacementBooksNoZeroFill) {
  for (const Venue& venue : VENUES) {
    SCOPED_TRACE(venue.identifier);
    build(venue.identifier);
    // One read is refused just after the placement. Taken as an order with no fill, it would make
    // the leg send the whole size again, and two orders would stand.
    sim.inject(on("getOrder", support::SimFault::refused, 10002));
    const Json summary = run(single::taker_open_long(leg, Json(20000), Json(venue.amount)));
    EXPECT_EQ(sim.pending_failures(), 0u) << "the lookup was refused";
    const std::vector<support::SimOrder> placed = orders_of(venue.identifier);
    ASSERT_EQ(placed.size(), 1u) << "no empty fill made a second order";
    EXPECT_EQ(placed[0].state, "closed");
    EXPECT_GE(sim.requests("getOrder").size(), 2u) << "asked again after the refusal";
    EXPECT_EQ(summary["order_id"], Json(placed[0].id)) << summary;
    EXPECT_NEAR(number(summary["sheet"]), venue.size, 1e-9) << summary;
    EXPECT_EQ(logs_of("orderDetails").size(), 1u);
    EXPECT_EQ(marks, 0);
    channel->logs.clear();
  }
}

}  // namespace
