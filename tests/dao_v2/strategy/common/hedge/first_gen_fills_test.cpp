// The fee settlement of a first-generation hedge: the fills of a leg's orders
// read back through the first-generation data access from the simulated
// exchange (a Binance spot pair, an OKX swap), and the reading rules on
// scripted replies.
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/hedge/first_gen_fills.h"
#include "lib/value_text.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/strategy_e2e.h"
#include "support/virtual_loop_fixture.h"

namespace {

namespace fills = dao_v2::strategy::common::first_gen_fills;
using dao_v2::exchange::first_gen::FirstGenDao;
using dao_v2::exchange::first_gen::PlacementOutcome;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using lib::Json;

// Both data accesses are opened under this key, and the same key is given to the simulator when
// its two pairs are set up.
constexpr const char* KEY = "leg-1";
constexpr const char* SPOT = "btc_usdt:binance";
constexpr const char* SWAP = "btc_usdt_swap:okex";
// Fee sums are rounded to this many decimal places, so the smallest step a tally can show is
// 0.00000001.
constexpr int PLACES = 8;

// Counts the status records sent.
struct Sent {
  int records = 0;
  // The returned callable keeps a pointer to this object, so the Sent has to outlive the
  // settlement it is handed to.
  fills::StatusSend sender() {
    return [this]() -> asio::awaitable<void> {
      ++records;
      co_return;
    };
  }
};

Json listed(std::vector<Json> ids) { return Json{{"order_list", Json(std::move(ids))}}; }

// BTC at 20000 on a spot pair and a swap, traded through the data access of each.
class FirstGenFillsSimTest : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  // The channel is tied to the simulator, and the pairs and books exist, before the two data
  // accesses are created over that channel.
  void SetUp() override {
    support::answer_from(*channel, sim);
    support::strategy_e2e::btc_spot_and_swap(sim, KEY);
    for (const char* identifier : {SPOT, SWAP}) sim.set_book(identifier, 19999, 20000);
    spot = run(FirstGenDao::get_dao(engine, channel, SPOT, std::string(KEY)));
    swap = run(FirstGenDao::get_dao(engine, channel, SWAP, std::string(KEY)));
    // A fatal failure here makes gtest skip the test body, which is why the tests use both
    // pointers without checking them.
    ASSERT_TRUE(spot && swap);
  }
  // TearDown runs even when SetUp failed, so either pointer may still be null. The drain comes
  // last, to let work left over from closing finish while the channel and the simulator still
  // exist.
  void TearDown() override {
    if (spot) spot->close();
    if (swap) swap->close();
    drain();
  }

  // A taker buy that fills at once; its id as the leg result lists it.
  Json buy(const std::shared_ptr<FirstGenDao>& dao, double size) {
    // The price equals the best ask set in SetUp, so the order crosses the book and has its fills
    // before the settlement asks for them.
    const dao_v2::exchange::first_gen::Placement placed = run(dao->taker_open_long(Json(20000), Json(size)));
    EXPECT_EQ(placed.outcome, PlacementOutcome::placed) << placed.message;
    return placed.order ? placed.order->order_id : Json(nullptr);
  }
  // What the exchange charged the order, as its fill records state it (a cost, below 0).
  double charged(const Json& order_id) const {
    // The simulator states a fee as a positive charge while the legs book costs as negatives,
    // hence the subtraction: charges of 0.5 and 0.25 give -0.75.
    double total = 0;
    for (const support::SimFill& fill : sim.fills(order_id.get<std::int64_t>())) total -= fill.fee;
    return total;
  }
  // The order's fills kept out of its first `reads` reads.
  static support::SimFailure hiding(const Json& order_id, int reads) {
    // The fault is tied to one operation and one order id, given as text, so reads of other orders
    // still get their fills. It is used up after `reads` matching requests.
    support::SimFailure failure;
    failure.fault = support::SimFault::unlisted;
    failure.operation = "orderTrade";
    failure.times = reads;
    failure.signed_fields = {{"orderId", lib::value_text::str(order_id)}};
    return failure;
  }
  fills::FeeTally tally_of(const std::shared_ptr<FirstGenDao>& dao, Json response) {
    return run(fills::one_order_finish(fills::fill_source(dao), std::move(response), PLACES));
  }

  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  std::shared_ptr<dao_test_support::RecordingChannel> channel = std::make_shared<dao_test_support::RecordingChannel>();
  // The simulator's clock follows the fixture's virtual time, turned from seconds into whole
  // milliseconds: 1.5 becomes 1500. Rounding instead of truncating keeps a floating-point error
  // from losing a millisecond.
  support::SimExchange sim{support::SimExchange::Options{
      .clock = [this] { return static_cast<std::int64_t>(std::llround(time.now() * 1000)); }}};
  std::shared_ptr<FirstGenDao> spot;
  std::shared_ptr<FirstGenDao> swap;
};

TEST_F(FirstGenFillsSimTest, EachLegsFeesAreBookedOnceInTheirAssetAndDirection) {
  // Both passes share one simulator but use fresh legs, so request counts have to be taken as
  // differences while the booked figures start anew.
  for (const bool is_high : {true, false}) {
    SCOPED_TRACE(is_high ? "high" : "low");
    // Two spot buys (fees in the coin) on the primary, a swap opening (fees in the currency) on the secondary.
    const Json first = buy(spot, 0.01);
    const Json second = buy(spot, 0.02);
    const Json contract = buy(swap, 2);
    HedgeLeg primary("primary");
    HedgeLeg secondary("secondary");
    primary.book(is_high).now_open_coin_fee = -0.00000005;  // an earlier opening's
    const int asked = sim.asked("orderTrade");
    Sent sent;
    // The leg is updated in place: the checks below read the results from `primary` and
    // `secondary` themselves, not from these bundles.
    fills::LegFills primary_fills{primary, fills::fill_source(spot), listed({first, second})};
    fills::LegFills secondary_fills{secondary, fills::fill_source(swap), listed({contract})};
    if (is_high) {
      run(fills::high_finish(primary_fills, secondary_fills, PLACES, sent.sender()));
    } else {
      run(fills::low_finish(primary_fills, secondary_fills, PLACES, sent.sender()));
    }
    EXPECT_EQ(sim.asked("orderTrade") - asked, 3) << "one read an order";
    // The status record belongs to the settlement as a whole, so two legs with three orders still
    // send just one.
    EXPECT_EQ(sent.records, 1);
    const double coin_fees = charged(first) + charged(second);
    // Without a real charge on both sides, the comparisons below would also pass for a settlement
    // that booked nothing.
    ASSERT_LT(coin_fees, 0);
    ASSERT_LT(charged(contract), 0);
    // The new fees are added to what the leg already held, not written over it. The tolerance is
    // far below one unit of the eighth place, so a slip in the last place would show.
    EXPECT_NEAR(primary.book(is_high).now_open_coin_fee, -0.00000005 + coin_fees, 1e-12);
    EXPECT_EQ(primary.book(is_high).now_open_currency_fee, 0);
    EXPECT_EQ(secondary.book(is_high).now_open_coin_fee, 0);
    EXPECT_NEAR(secondary.book(is_high).now_open_currency_fee, charged(contract), 1e-12);
    // The opposite direction's book has to stay at zero, which catches a settlement that writes to
    // both or picks the wrong one.
    for (const HedgeLeg* leg : {&primary, &secondary}) {
      EXPECT_EQ(leg->book(!is_high).now_open_coin_fee, 0) << leg->role;
      EXPECT_EQ(leg->book(!is_high).now_open_currency_fee, 0) << leg->role;
    }
  }
}

TEST_F(FirstGenFillsSimTest, ALegWithoutAResultAsksNothing) {
  const Json placed = buy(spot, 0.01);
  HedgeLeg primary("primary");
  HedgeLeg secondary("secondary");
  const int asked = sim.asked("orderTrade");
  Sent sent;
  // The pairs are swapped against the test above: the spot source now sits on the secondary. Its
  // fee still lands in the coin figure, so the fill's own fee type decides the asset, not the
  // leg's role.
  run(fills::high_finish({primary, fills::fill_source(swap), nullptr},
                         {secondary, fills::fill_source(spot), listed({placed})}, PLACES, sent.sender()));
  EXPECT_EQ(sim.asked("orderTrade") - asked, 1);
  EXPECT_EQ(primary.high.now_open_coin_fee, 0);
  EXPECT_NEAR(secondary.high.now_open_coin_fee, charged(placed), 1e-12);
  EXPECT_EQ(sent.records, 1);
}

TEST_F(FirstGenFillsSimTest, FillsHiddenFromTheFirstReadsAreFoundOnTheThird) {
  const Json placed = buy(spot, 0.01);
  sim.inject(hiding(placed, 2));
  const int asked = sim.asked("orderTrade");
  const fills::FeeTally tally = tally_of(spot, listed({placed}));
  // Reads one and two come back without the fills and the third shows them, after which no further
  // read is made.
  EXPECT_EQ(sim.asked("orderTrade") - asked, 3);
  EXPECT_NEAR(tally.coin, charged(placed), 1e-12) << "counted once";
  EXPECT_EQ(tally.currency, 0);
}

TEST_F(FirstGenFillsSimTest, AnOrderWhoseFillsNeverShowIsGivenUpAfterFiveReadsAndTheNextIsStillBooked) {
  const Json hidden = buy(swap, 2);
  const Json shown = buy(swap, 3);
  // Five hidden reads are exactly the limit for one order. The first order uses them all and the
  // second needs one, which gives the six requests expected below.
  sim.inject(hiding(hidden, 5));
  const int asked = sim.asked("orderTrade");
  const fills::FeeTally tally = tally_of(swap, listed({hidden, shown}));
  EXPECT_EQ(sim.asked("orderTrade") - asked, 6);
  EXPECT_EQ(sim.pending_failures(), 0u);
  EXPECT_NEAR(tally.currency, charged(shown), 1e-12) << "the hidden order adds nothing";
  EXPECT_EQ(tally.coin, 0);
}

TEST_F(FirstGenFillsSimTest, AFailedRequestIsAFailedReadAndTheNextReadSettles) {
  // The data access answers none for a request the relay refused.
  const Json placed = buy(spot, 0.01);
  support::SimFailure refused;
  refused.fault = support::SimFault::refused;
  refused.operation = "orderTrade";
  sim.inject(refused);
  const int asked = sim.asked("orderTrade");
  const fills::FeeTally tally = tally_of(spot, listed({placed}));
  // The refused request is counted as well: one refused read and one that settles make two.
  EXPECT_EQ(sim.asked("orderTrade") - asked, 2);
  EXPECT_NEAR(tally.coin, charged(placed), 1e-12);
}

// ---- the reading rules, on scripted replies

// Answers the scripted replies in turn (the last one again once they run
// out) and keeps the ids asked for.
struct Script {
  // This must hold at least one reply, because `answer` takes the front without checking for an
  // empty queue.
  std::deque<Json> replies;
  std::vector<Json> asked;
};

asio::awaitable<Json> answer(std::shared_ptr<Script> script, Json order_id) {
  // The script comes in by shared pointer, so the coroutine keeps it alive by itself. With replies
  // A and B, successive calls get A, B, B and so on.
  script->asked.push_back(std::move(order_id));
  Json reply = script->replies.front();
  if (script->replies.size() > 1) script->replies.pop_front();
  co_return reply;
}

fills::FillSource scripted(const std::shared_ptr<Script>& script) {
  // The pair name given here is the key under which a reply's "info" map is searched, so keyed
  // replies in these tests must use SPOT to be found.
  return {SPOT, [script](Json order_id) { return answer(script, std::move(order_id)); }};
}

Json fill(Json id_entry, Json amount, Json fee, Json type) {
  Json record{{"orderId", std::move(id_entry)}, {"amount", std::move(amount)}, {"fee", std::move(fee)}};
  // A null type leaves the field out altogether, whereas a null amount or fee stays in the record
  // as an explicit null.
  if (!type.is_null()) record["feeType"] = std::move(type);
  return record;
}

class FirstGenFillsTest : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  fills::FeeTally tally_of(const std::shared_ptr<Script>& script, Json response) {
    return run(fills::one_order_finish(scripted(script), std::move(response), PLACES));
  }
};

TEST_F(FirstGenFillsTest, TheFillsOfTheOrderAreSummedByTheAssetTheirFeeWasPaidIn) {
  struct Case {
    const char* name;
    Json order_id;
    Json reply;
    double coin;
    double currency;
  };
  // The fill inside would match order 7 and book a coin fee, so only the pair's key keeps it out.
  const Json keyed_other = Json{{"info", {{"eth_usdt:binance", Json::array({fill(7, 1, -1, 1)})}}}};
  // Type 1 goes to the coin and 2 to the currency, whether written as number or text. In the
  // "order_id before orderId" case the first record's null order_id falls back to orderId 7 and
  // books -1 coin; the second's order_id 7 wins over orderId 8, and its null feeType falls back to
  // fee_type 2, booking -2 currency. An unreadable fee or amount counts as zero without dropping
  // the record's other figure. In the last case, rounding only the final sum of 0.000000008 would
  // give 0.00000001 instead of 0.
  const std::vector<Case> cases = {
      {"a plain list", 7, Json::array({fill(7, 1, -0.5, 1), fill(7, 1, -0.25, 2)}), -0.5, -0.25},
      {"the relay's keyed reply", 7, Json{{"info", {{SPOT, Json::array({fill(7, 1, -0.5, "2")})}}}}, 0, -0.5},
      {"a number asked, its text listed", 123, Json::array({fill("123", 1, -1, "1")}), -1, 0},
      {"a text asked, its number listed", "123", Json::array({fill(123, 1, -1, 2.0)}), 0, -1},
      {"another order's fills", 7, Json::array({fill(8, 1, -1, 1), fill(7, 1, -0.5, 1)}), -0.5, 0},
      {"order_id before orderId", 7,
       Json::array({Json{{"order_id", nullptr}, {"orderId", 7}, {"amount", 1}, {"fee", -1}, {"fee_type", "1"}},
                    Json{{"order_id", 7}, {"orderId", 8}, {"amount", 1}, {"fee", -2}, {"feeType", nullptr},
                         {"fee_type", 2}}}),
       -1, -2},
      {"another asset's fee; its amount still settles", 7, Json::array({fill(7, 1, -1, 3)}), 0, 0},
      {"no fee type; its amount still settles", 7, Json::array({fill(7, 1, -1, nullptr)}), 0, 0},
      {"a fee that is no number", 7, Json::array({fill(7, 1, "abc", 1), fill(7, "x", -1, 1)}), -1, 0},
      // Each addition is rounded by itself: two fees under half a unit of the last place add nothing.
      {"each addition rounded", 7, Json::array({fill(7, 1, 0.000000004, 1), fill(7, 1, 0.000000004, 1)}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>(Script{{c.reply}, {}});
    const fills::FeeTally tally = tally_of(script, listed({c.order_id}));
    EXPECT_EQ(script->asked.size(), 1u) << "settled on the first read";
    // Ids match across number and text when fills are compared, but the request keeps the type
    // found in the order list.
    EXPECT_EQ(script->asked.at(0), c.order_id) << "asked as listed";
    EXPECT_DOUBLE_EQ(tally.coin, c.coin);
    EXPECT_DOUBLE_EQ(tally.currency, c.currency);
  }
  // A keyed reply of another pair holds none of this pair's fills.
  auto script = std::make_shared<Script>(Script{{keyed_other}, {}});
  EXPECT_EQ(tally_of(script, listed({7})).coin, 0);
  EXPECT_EQ(script->asked.size(), static_cast<std::size_t>(fills::FILL_READS));
}

TEST_F(FirstGenFillsTest, AReadThatSettlesNothingIsReadAgainUpToFiveTimes) {
  struct Case {
    const char* name;
    Json reply;
  };
  // The filled amount decides whether a read settles, not the presence of records: amounts of 0
  // and null total nothing, so their fees of -1 are dropped. A text that looks like a list is not
  // parsed, and a record without an order id belongs to no order.
  const std::vector<Case> cases = {
      {"null", nullptr},
      {"a number", 5},
      {"a text", "[]"},
      {"a map without info", Json{{SPOT, Json::array({fill(7, 1, -1, 1)})}}},
      {"info a list", Json{{"info", Json::array({fill(7, 1, -1, 1)})}}},
      {"the pair's entry no list", Json{{"info", {{SPOT, fill(7, 1, -1, 1)}}}}},
      {"an empty list", Json::array()},
      {"fills of other orders", Json::array({fill(8, 1, -1, 1), Json{{"amount", 1}, {"fee", -1}}})},
      {"fills that total nothing", Json::array({fill(7, 0, -1, 1), fill(7, nullptr, -1, 2)})},
      {"no records", Json::array({7, "fill", nullptr})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>(Script{{c.reply}, {}});
    const fills::FeeTally tally = tally_of(script, listed({7, 9}));
    // Giving up on order 7 does not end the settlement, so order 9 gets its own five reads. This
    // is an ASSERT because `front` and `back` below need a list that is not empty.
    ASSERT_EQ(script->asked.size(), 2u * fills::FILL_READS) << "each order read five times";
    EXPECT_EQ(script->asked.front(), 7);
    EXPECT_EQ(script->asked.back(), 9);
    EXPECT_EQ(tally.coin, 0);
    EXPECT_EQ(tally.currency, 0);
  }
}

TEST_F(FirstGenFillsTest, OnlyTheReadThatSettlesTheOrderCounts) {
  // Two reads list the order's fee with nothing filled yet, the third its fill: the fee counts once.
  const Json early = Json::array({fill(7, 0, -1, 1)});
  // Every reply carries a fee of -1, so adding up across reads would give -3. A read's fees count
  // only once its amounts total more than nothing, here on the third.
  auto script = std::make_shared<Script>(Script{{early, early, Json::array({fill(7, 2, -1, 1)})}, {}});
  const fills::FeeTally tally = tally_of(script, listed({7}));
  EXPECT_EQ(script->asked.size(), 3u);
  EXPECT_EQ(tally.coin, -1);
}

TEST_F(FirstGenFillsTest, AResultWithoutAnOrderListAsksNothing) {
  // Only a list under "order_list" is followed: a text, a map, an empty list or a bare list of ids
  // all mean there are no orders to read.
  for (const Json& response : {Json(nullptr), Json::object(), Json{{"order_list", nullptr}},
                               Json{{"order_list", "7"}}, Json{{"order_list", Json::object()}}, listed({}),
                               Json::array({7})}) {
    SCOPED_TRACE(response.dump());
    // The scripted reply would book -1 if it were ever asked for, so the zero tally below is a
    // real check.
    auto script = std::make_shared<Script>(Script{{Json::array({fill(7, 1, -1, 1)})}, {}});
    const fills::FeeTally tally = tally_of(script, response);
    EXPECT_TRUE(script->asked.empty());
    EXPECT_EQ(tally.coin, 0);
    EXPECT_EQ(tally.currency, 0);
  }
}

TEST_F(FirstGenFillsTest, AFillOfTheOrderWithoutItsAmountOrFeeStopsTheSettlementAfterThePrimarysFigures) {
  for (const char* missing : {"amount", "fee"}) {
    SCOPED_TRACE(missing);
    // A field that is absent is treated differently from one that is null or unreadable: those
    // count as zero, while a missing one on the order's own fill raises an error.
    Json broken = fill(9, 1, -1, 2);
    broken.erase(missing);
    auto primary_script = std::make_shared<Script>(Script{{Json::array({fill(7, 1, -0.5, 1)})}, {}});
    // The complete fill of order 8 comes first and is passed over as another order's; the error
    // comes from the broken record of order 9.
    auto secondary_script = std::make_shared<Script>(Script{{Json::array({fill(8, 1, -1, 2), broken})}, {}});
    HedgeLeg primary("primary");
    HedgeLeg secondary("secondary");
    Sent sent;
    EXPECT_THROW(run(fills::low_finish({primary, scripted(primary_script), listed({7})},
                                       {secondary, scripted(secondary_script), listed({9})}, PLACES,
                                       sent.sender())),
                 std::runtime_error);
    // The legs are settled one after the other and a failure undoes nothing: the primary's fee is
    // already booked when the secondary's read throws.
    EXPECT_EQ(primary.low.now_open_coin_fee, -0.5) << "kept";
    EXPECT_EQ(secondary.low.now_open_currency_fee, 0);
    EXPECT_EQ(sent.records, 0) << "no record after a failure";
  }
}

}  // namespace
