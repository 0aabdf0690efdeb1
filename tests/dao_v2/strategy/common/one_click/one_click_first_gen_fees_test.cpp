// The fee booking of a one-click hedge's first-generation legs: the fees of
// a leg action read back from scripted fill replies on real legs (ETH/USDT
// spot, a USDT-margined swap of 0.01 ETH contracts, a coin-margined one of
// 10 USDT contracts, one of another unit), the reads and waits in virtual
// time, the recorded fee where the fills never show, and the booking into
// the hedge's figures.
#include "dao_v2/strategy/common/one_click/one_click_first_gen_fees.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "support/contract_order_fixture.h"
#include "support/price_mode_fixture.h"

namespace {

namespace oc = dao_v2::strategy::common::one_click_first_gen;
using dao_v2::common::first_gen_leg::FirstGenSpotLeg;
using dao_v2::common::first_gen_leg::FirstGenSwapLeg;
using lib::Json;
using oc::FeeBooking;
using oc::OrderPtr;

// Used both as the source's pair and as the key under "info" in the relay's keyed reply, so the
// two must stay the same text.
constexpr const char* PAIR = "ethusdt:binance";
// The two ratios differ so that an estimate tells which one was applied: 0.5 ETH gives 0.0001 at
// the maker's and 0.0005 at the taker's.
constexpr double MAKER = 0.0002;
constexpr double TAKER = 0.001;

// One fill record; a fee type of null leaves it out.
Json fill(Json id, Json price, Json amount, Json fee, Json type) {
  Json record{{"orderId", std::move(id)}, {"price", std::move(price)}, {"amount", std::move(amount)},
              {"fee", std::move(fee)}};
  // Leaving the key out and holding a null are two different records; rows that want an explicit
  // null set it through `with`.
  if (!type.is_null()) record["feeType"] = std::move(type);
  return record;
}
// Takes the record by value, so a shared one such as `third` can be altered for a single row
// without changing the others.
Json with(Json record, const char* key, Json value) {
  record[key] = std::move(value);
  return record;
}
// A recorded entry carries no amount, which the missing-figure test relies on when it erases keys.
Json entry(Json fee, Json rebate, Json price) {
  return Json{{"id", 7}, {"fee", std::move(fee)}, {"rebate", std::move(rebate)}, {"price", std::move(price)}};
}
// A buy's result with one order, 7.
Json result_of(Json order_entry, bool is_bid = true) {
  // The order's key is the text "7" while the fills mostly carry the number 7, so nearly all rows
  // also depend on ids being compared as text.
  return Json{{"order_list", {{"7", std::move(order_entry)}}}, {"is_bid", is_bid}};
}
// An entry that would show if the fills were passed over.
const Json UNUSED_ENTRY = entry(-9, 9, 2000);

// A row's head: its name, its leg and whether the hedge takes that leg as its spot leg.
struct OnLeg {
  const char* name;
  OrderPtr leg;
  bool is_spot;
};

// The fill replies of each order in turn (the last one again once they
// run out), and each read's order and second.
struct Script {
  std::map<std::string, std::deque<Json>> replies;
  std::vector<std::string> asked;
  // Seconds since the fixture's START, not since the booking began; a test that runs several
  // bookings subtracts its own start.
  std::vector<double> at;
};

class OneClickFeesTest : public support::price_mode_fixture::PriceModeFixture<FirstGenSpotLeg> {
 protected:
  // The base SetUp comes first: `order`, `channel` and `engine`, used by the lines after it, are
  // the base fixture's.
  void SetUp() override {
    PriceModeFixture::SetUp();
    ratios(order);
    usdt_swap = contract_leg("ETH", 0.01);
    coin_swap = contract_leg("USDT", 10);
    other_swap = contract_leg("eth/usd", 1);
  }

  // Sets only the opening ratios, from which a fee paid in a third asset is estimated. Tests also
  // call it to put back a ratio they have reset.
  static void ratios(const std::shared_ptr<dao_v2::common::order_base::OrderBase>& leg) {
    leg->open_maker_fee_ratio = MAKER;
    leg->open_taker_fee_ratio = TAKER;
  }
  // The contract legs share one identifier and differ only in unit and face. Sizes in the fill
  // rows are chosen to match the spot's 0.5 ETH at 2000: 50 contracts of 0.01 ETH are 0.5 ETH, and
  // 100 contracts of 10 USDT are 1000 USDT, again 0.5 ETH.
  std::shared_ptr<FirstGenSwapLeg> contract_leg(const char* unit, double face) {
    auto leg = std::make_shared<FirstGenSwapLeg>(std::weak_ptr<void>(), channel, "ethusdt_swap:binance",
                                                 std::string("key-1"));
    leg->set_engine_context(engine);
    leg->coin_conf = std::make_shared<const Json>(support::contract_order_fixture::contract_record(unit, face));
    leg->parse_conf();
    ratios(leg);
    return leg;
  }

  // The reader shares ownership of the script, so the test can look at what was asked after the
  // booking has ended. An order without scripted replies makes `at` throw, after its id has been
  // noted.
  oc::FillSource source_of(const std::shared_ptr<Script>& script) {
    return {PAIR, [this, script](Json order_id) -> asio::awaitable<Json> {
              const std::string id = order_id.get<std::string>();
              script->asked.push_back(id);
              script->at.push_back(time.now() - support::order_fixture::START);
              std::deque<Json>& replies = script->replies.at(id);
              Json reply = replies.front();
              // The last reply is never popped, so a single scripted reply is enough for all the
              // repeated reads of an order.
              if (replies.size() > 1) replies.pop_front();
              co_return reply;
            }};
  }
  // Runs the whole booking to its end in virtual time. With no pause given, the waits are the
  // leg's own sleep.
  FeeBooking booked(OrderPtr leg, const std::shared_ptr<Script>& script, Json response, bool is_spot,
                    oc::Pause pause = {}) {
    return run(oc::one_order_finish(std::move(leg), source_of(script), std::move(response), is_spot,
                                    std::move(pause)));
  }
  static std::shared_ptr<Script> script_of(std::deque<Json> replies) {
    auto script = std::make_shared<Script>();
    script->replies["7"] = std::move(replies);
    return script;
  }
  // Counts over the whole log so far, so callers take the count before a booking and compare the
  // difference.
  std::size_t fallback_lines() {
    const std::vector<std::string> lines = info_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), std::string(oc::FEE_FALLBACK_LOG)));
  }
  double elapsed() const { return time.now() - support::order_fixture::START; }

  // `coin` and `currency` hold what was booked in each asset; the `cal_` pair holds the whole fee
  // expressed in either one. A coin fee of -0.0005 at 2000 gives -0.0005, 0, -0.0005, -1.
  static void expect(const FeeBooking& got, const FeeBooking& want) {
    EXPECT_DOUBLE_EQ(got.coin, want.coin);
    EXPECT_DOUBLE_EQ(got.currency, want.currency);
    EXPECT_DOUBLE_EQ(got.cal_coin, want.cal_coin);
    EXPECT_DOUBLE_EQ(got.cal_currency, want.cal_currency);
  }

  std::shared_ptr<FirstGenSwapLeg> usdt_swap;
  std::shared_ptr<FirstGenSwapLeg> coin_swap;
  std::shared_ptr<FirstGenSwapLeg> other_swap;
};

TEST_F(OneClickFeesTest, EachFillIsBookedByTheAssetItsFeeWasPaidInOrEstimatedByItsRole) {
  struct Case : OnLeg {
    std::vector<Json> fills;
    FeeBooking want;
    bool without_ratios = false;
  };
  const Json coin_fee = fill(7, 2000, 0.5, -0.0005, 1);
  const Json third = fill(7, 2000, 0.5, -0.002, 3);
  // A negative fee is a cost and a positive one a rebate. The estimate is booked as a cost in both
  // cases: the rebate here still gives 0.5 * 0.0002 = -0.0001 in the coin and -0.2 in the
  // currency.
  const Json third_rebate = fill(7, 2000, 0.5, 0.002, 3);
  // The third-asset rows on contracts: 50 * 0.01 * 2000 * 0.001 is 1 USDT, and 100 * 10 / 2000 *
  // 0.001 is 0.0005 ETH, which needs a price, so price 0 books nothing. In the rounding row
  // -0.000000005 * 2000 is -0.00001; taken from the rounded coin fee it would be -0.00002, so the
  // conversion has to come before the rounding.
  const std::vector<Case> cases = {
      {{"coin fee, type 1", order, true}, {coin_fee}, {-0.0005, 0, -0.0005, -1}},
      {{"coin fee, type \"1\"", order, true}, {fill(7, 2000, 0.5, -0.0005, "1")}, {-0.0005, 0, -0.0005, -1}},
      {{"currency fee, type 2", order, true}, {fill(7, 2000, 0.5, -1, 2)}, {0, -1, -0.0005, -1}},
      {{"currency fee, type \"2\"", order, true}, {fill(7, 2000, 0.5, -1, "2")}, {0, -1, -0.0005, -1}},
      {{"no fee type: nothing, its amount still settles", order, true},
       {with(fill(7, 2000, 0.5, -1, nullptr), "feeType", nullptr)}, {0, 0, 0, 0}},
      {{"fee_type read when feeType is null", order, true},
       {with(with(fill(7, 2000, 0.5, -1, nullptr), "feeType", nullptr), "fee_type", 2)}, {0, -1, -0.0005, -1}},
      // A third asset: the opening taker ratio of a cost, the maker ratio of a rebate.
      {{"third asset, a cost is a taker's", order, true}, {third}, {0, 0, -0.0005, -1}},
      {{"third asset, a rebate is a maker's", order, true}, {third_rebate}, {0, 0, -0.0001, -0.2}},
      {{"type \"0\", a fee of 0 is a taker's", order, true}, {fill(7, 2000, 0.5, 0, "0")}, {0, 0, -0.0005, -1}},
      {{"maker mark \"1\" over a cost", order, true}, {with(third, "maker", "1")}, {0, 0, -0.0001, -0.2}},
      {{"maker mark \"0\" over a rebate", order, true}, {with(third_rebate, "maker", "0")}, {0, 0, -0.0005, -1}},
      {{"another mark leaves it to the sign", order, true}, {with(third_rebate, "maker", "yes")},
       {0, 0, -0.0001, -0.2}},
      {{"no ratio yet: nothing", order, true}, {third}, {0, 0, 0, 0}, true},
      {{"USDT-margined, third asset: only in currency", usdt_swap, false}, {fill(7, 2000, 50, -1, 3)},
       {0, 0, 0, -1}},
      {{"USDT-margined, currency fee", usdt_swap, false}, {fill(7, 2000, 50, -0.5, 2)}, {0, -0.5, -0.00025, -0.5}},
      {{"coin-margined, third asset: only in coin", coin_swap, false}, {fill(7, 2000, 100, -1, 3)},
       {0, 0, -0.0005, 0}},
      {{"coin-margined, third asset at price 0", coin_swap, false}, {fill(7, 0, 100, -1, 3)}, {0, 0, 0, 0}},
      {{"coin-margined, coin fee", coin_swap, false}, {fill(7, 2000, 100, -0.0005, 1)}, {-0.0005, 0, -0.0005, -1}},
      {{"another unit, third asset: nothing", other_swap, false}, {fill(7, 2000, 100, -1, 3)}, {0, 0, 0, 0}},
      // The order's key is text; the exchange's id is matched by its text, number or not.
      {{"id as text", order, true}, {fill("7", 2000, 0.5, -0.0005, 1)}, {-0.0005, 0, -0.0005, -1}},
      {{"other orders' fills pass", order, true}, {fill(8, 2000, 0.5, -1, 1), fill(70, 2000, 0.5, -1, 1), coin_fee},
       {-0.0005, 0, -0.0005, -1}},
      {{"order_id first, a null one gives way", order, true},
       {with(coin_fee, "order_id", nullptr), with(fill(7, 2000, 0.5, -1, 1), "order_id", 8)},
       {-0.0005, 0, -0.0005, -1}},
      {{"a fee that is no number counts 0", order, true}, {fill(7, 2000, 0.5, "abc", 1)}, {0, 0, 0, 0}},
      {{"two fills summed", order, true}, {coin_fee, fill(7, 2000, 0.5, -1, 2)}, {-0.0005, -1, -0.001, -2}},
      // Half a unit of the eighth place goes away from zero.
      {{"rounded half up at 8 places", order, true}, {fill(7, 2000, 1, -0.000000005, 1)},
       {-0.00000001, 0, -0.00000001, -0.00001}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dropping the taker ratio alone is enough, since the row's fill is a cost and so counts as a
    // taker's.
    if (c.without_ratios) c.leg->open_taker_fee_ratio.reset();
    const std::size_t lines = fallback_lines();
    // All fills of a row come in one reply, as a list.
    auto script = script_of({Json(c.fills)});
    expect(booked(c.leg, script, result_of(UNUSED_ENTRY), c.is_spot), c.want);
    // Holds for the rows that book zero too: what ends the reading is a filled amount of the
    // order, not a fee.
    EXPECT_EQ(script->asked.size(), 1u) << "its amount settles the order";
    EXPECT_EQ(fallback_lines(), lines);
    // The legs are shared between the rows, so a ratio reset above has to be restored before the
    // next one.
    ratios(c.leg);
  }
}

TEST_F(OneClickFeesTest, AFailedReadIsRepeatedAtOnceAnEmptyOneAfterASecondThenTheRecordedFeeIsBooked) {
  const Json found = Json::array({fill(7, 2000, 0.5, -0.0005, 1)});
  // The order's own fill with an amount of 0, which does not settle the order.
  const Json unfilled = Json::array({fill(7, 2000, 0, -0.0005, 1)});
  // A row: the replies in turn, the second of each read and then of the
  // booking's end, and whether the buy's recorded fee (its fee in the coin)
  // was booked, with its line, rather than the fill's.
  const auto row = [&](const char* name, std::deque<Json> replies, std::vector<double> seconds, bool from_entry) {
    SCOPED_TRACE(name);
    const std::size_t lines = fallback_lines();
    // Virtual time runs on from row to row, so the moments are taken relative to this one.
    const double start = elapsed();
    auto script = script_of(std::move(replies));
    const FeeBooking got = booked(order, script, result_of(entry(-0.0001, 0, 2000)), true);
    // The two outcomes differ in size so they cannot be confused: the recorded -0.0001 is worth
    // -0.2 at 2000, the fill's -0.0005 is worth -1.
    expect(got, from_entry ? FeeBooking{-0.0001, 0, -0.0001, -0.2} : FeeBooking{-0.0005, 0, -0.0005, -1});
    std::vector<double> moments;
    for (const double at : script->at) moments.push_back(at - start);
    // The end of the booking is added as the last moment, which makes a wait after the last read
    // visible.
    moments.push_back(elapsed() - start);
    EXPECT_EQ(moments, seconds);
    EXPECT_EQ(fallback_lines(), lines + (from_entry ? 1 : 0));
  };
  // A null reply and the text "[]" both count as failed reads: neither is a list, and neither
  // costs a second.
  row("two failed reads, then the fills", {nullptr, "[]", found}, {0, 0, 0, 0}, false);
  row("an empty list, then the fills", {Json::array(), found}, {0, 1, 1}, false);
  row("another order's fills, then the fills", {Json::array({fill(8, 2000, 1, -1, 1)}), found}, {0, 1, 1}, false);
  row("the relay's keyed reply", {Json{{"info", {{PAIR, found}}}}}, {0, 0}, false);
  // Five reads are the limit, and the fifth empty one is still followed by its wait: reads at 0 to
  // 4, the end at 5.
  row("five empty lists", {Json::array()}, {0, 1, 2, 3, 4, 5}, true);
  row("five failed reads", {nullptr}, {0, 0, 0, 0, 0, 0}, true);
  // The fee listed while nothing had filled is listed again with the fill.
  row("a fee before its fill counts once", {unfilled, found}, {0, 1, 1}, false);
  // The fee of -0.0005 seen in each of the five replies is dropped, and the recorded -0.0001 is
  // booked in its place.
  row("fills that never show an amount", {unfilled}, {0, 1, 2, 3, 4, 5}, true);
}

TEST_F(OneClickFeesTest, EachOrderIsReadOnItsOwnAndANullEntryBooksNothing) {
  auto script = std::make_shared<Script>();
  script->replies["1"] = {Json::array({fill(1, 2000, 0.5, -0.0005, 1)})};
  script->replies["2"] = {Json::array()};
  script->replies["3"] = {Json::array()};
  // Order 1 has fills, so its -9 entry must not show. Orders 2 and 3 never do; only 3 has a
  // recorded fee to fall back on.
  const Json response{{"order_list", {{"1", entry(-9, 9, 2000)}, {"2", nullptr}, {"3", entry(-0.0001, 0, 2000)}}},
                      {"is_bid", true}};
  const std::size_t lines = fallback_lines();
  const double start = elapsed();
  const FeeBooking got = booked(order, script, response, true);
  // The first order's amount does not settle the others.
  const std::vector<std::string> asked = {"1", "2", "2", "2", "2", "2", "3", "3", "3", "3", "3"};
  EXPECT_EQ(script->asked, asked);
  // The sum of order 1's fill and order 3's entry: -0.0005 - 0.0001 in the coin, -1 - 0.2 in the
  // currency.
  expect(got, {-0.0006, 0, -0.0006, -1.2});
  EXPECT_EQ(fallback_lines(), lines + 1) << "none for the null entry";
  // Orders are read one after another, so the waits add up: five seconds each for orders 2 and 3,
  // none for order 1.
  EXPECT_DOUBLE_EQ(elapsed() - start, 10);
}

TEST_F(OneClickFeesTest, TheRecordedFeeIsBookedByTheLegsKindAndSide) {
  struct Case : OnLeg {
    bool is_bid;
    Json order_entry;
    FeeBooking want;
  };
  // The sell, traced: the rebate of 0.0001 goes to the coin and the fee of -1 to the currency,
  // together 0.0001 - 1 / 2000 = -0.0004 in the coin and -1 + 0.2 = -0.8 in the currency. A
  // contract nets both in its one asset: -0.5 + 0.1 = -0.4, which is -0.0002 in the coin.
  const std::vector<Case> cases = {
      // A buy pays in the coin and earns in the currency; a sell the reverse.
      {{"spot buy", order, true}, true, entry(-0.0005, 0, 2000), {-0.0005, 0, -0.0005, -1}},
      {{"spot sell", order, true}, false, entry(-1, 0.0001, 2000), {0.0001, -1, -0.0004, -0.8}},
      {{"USDT-margined: net in currency", usdt_swap, false}, true, entry(-0.5, 0.1, 2000), {0, -0.4, -0.0002, -0.4}},
      {{"coin-margined: net in coin", coin_swap, false}, false, entry(-0.001, 0.0002, 2000),
       {-0.0008, 0, -0.0008, -1.6}},
      {{"another unit: the line only", other_swap, false}, true, entry(-1, 0, 2000), {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines = fallback_lines();
    // A null reply fails each read, which leads to the recorded fee without any wait.
    expect(booked(c.leg, script_of({nullptr}), result_of(c.order_entry, c.is_bid), c.is_spot), c.want);
    EXPECT_EQ(fallback_lines(), lines + 1);
  }
}

TEST_F(OneClickFeesTest, AResultWithoutAMapOfOrdersAsksNothing) {
  // The leg's own data access is no first-generation one: asking it would raise.
  for (const Json& response : {Json(nullptr), Json::array({7}), Json::object(), Json{{"order_list", nullptr}},
                               Json{{"order_list", Json::array({"7"})}}, Json{{"order_list", "7"}},
                               Json{{"order_list", Json::object()}}}) {
    SCOPED_TRACE(response.dump());
    // The script holds a fee that would be booked if it were asked for, so a zero booking shows
    // that it was not.
    auto script = script_of({Json::array({fill(7, 2000, 0.5, -1, 1)})});
    expect(booked(order, script, response, true), {});
    EXPECT_TRUE(script->asked.empty());
    expect(run(oc::one_order_finish(order, response, true)), {});
  }
  // The counterpart of the calls in the loop: with one real order in the map the leg's own data
  // access is reached and raises.
  EXPECT_THROW(run(oc::one_order_finish(order, result_of(UNUSED_ENTRY), true)), std::invalid_argument);
}

TEST_F(OneClickFeesTest, AMissingFigureOfTheOrderEndsTheBookingWithAnError) {
  struct Case {
    const char* name;
    Json reply;
    Json response;
  };
  Json no_bid = result_of(entry(-0.0001, 0, 2000));
  no_bid.erase("is_bid");
  std::vector<Case> cases;
  // Each key is taken from a fill and then from the recorded entry. A broken fill raises although
  // a complete entry is at hand: the recorded fee stands in for fills that do not show, not for
  // malformed ones.
  for (const char* key : {"price", "amount", "fee"}) {
    Json broken = fill(7, 2000, 0.5, -1, 1);
    broken.erase(key);
    cases.push_back({key, Json::array({broken}), result_of(UNUSED_ENTRY)});
    Json recorded = entry(-0.0001, 0, 2000);
    // `erase` returns 0 for "amount", which an entry does not have, so that key adds no second
    // case.
    if (recorded.erase(key) > 0) cases.push_back({key, nullptr, result_of(recorded)});
  }
  cases.push_back({"rebate", nullptr, result_of(Json{{"id", 7}, {"fee", -1}, {"price", 2000}})});
  // Without `is_bid` a spot leg's recorded fee cannot be assigned to the coin or the currency.
  cases.push_back({"a spot result without its side", nullptr, no_bid});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.response.dump());
    EXPECT_THROW(booked(order, script_of({c.reply}), c.response, true), std::runtime_error);
  }
  // Another order's fill is passed over before its figures are read.
  Json foreign = fill(8, 2000, 0.5, -1, 1);
  foreign.erase("price");
  expect(booked(order, script_of({Json::array({foreign, fill(7, 2000, 0.5, -0.0005, 1)})}),
                result_of(UNUSED_ENTRY), true),
         {-0.0005, 0, -0.0005, -1});
}

TEST_F(OneClickFeesTest, TheWaitsAreTheLegsStoppableSleepUnlessAnotherIsGiven) {
  const double start = elapsed();
  std::vector<double> pauses;
  // Notes the wait and returns without sleeping. It holds `pauses` by reference, which is fine as
  // `booked` finishes before the vector goes away.
  oc::Pause counted = [&pauses](double seconds) -> asio::awaitable<void> {
    pauses.push_back(seconds);
    co_return;
  };
  booked(order, script_of({Json::array()}), result_of(nullptr), true, counted);
  // One wait of a second after each of the five empty reads, the last included.
  EXPECT_EQ(pauses, std::vector<double>(5, 1.0));
  EXPECT_DOUBLE_EQ(elapsed() - start, 0);
  // A closed leg's sleep ends at once.
  order->close();
  auto script = script_of({Json::array()});
  booked(order, script, result_of(nullptr), true);
  // Closing the leg shortens the waits but does not cut the number of reads.
  EXPECT_EQ(script->asked.size(), 5u);
  EXPECT_DOUBLE_EQ(elapsed() - start, 0);
}

TEST_F(OneClickFeesTest, ABookingGoesIntoTheFiguresOfTheLegsKindAndPaidFeesIntoTheCost) {
  struct Case : OnLeg {
    FeeBooking booking;
    // The figures after it.
    double currency_now, open_coin_fee, fee_cost;
  };
  // Both assets are set, so each row shows which of them its leg kind takes up. The cost rises by
  // `cal_currency`, 3 + 2 = 5, whatever the kind.
  const FeeBooking paid{-0.0005, -1, -0.001, -2};
  const std::vector<Case> cases = {
      {{"spot: both assets", order, true}, paid, 99, -0.0006, 5},
      {{"USDT-margined: the currency", usdt_swap, false}, paid, 99, -0.0001, 5},
      {{"coin-margined: the coin", coin_swap, false}, paid, 100, -0.0006, 5},
      {{"another unit: the cost only", other_swap, false}, paid, 100, -0.0001, 5},
      {{"a spot leg taken as a contract", order, false}, paid, 100, -0.0001, 5},
      {{"a rebate leaves the cost", order, true}, {0, 0.5, 0.00025, 0.5}, 100.5, -0.0001, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double currency_now = 100;
    double open_coin_fee = -0.0001;
    double fee_cost = 3;
    // The figures are handed over by reference and changed in place, hence the fresh locals for
    // each row.
    oc::book_fees({currency_now, open_coin_fee, fee_cost}, c.booking, oc::leg_kind(*c.leg, c.is_spot));
    EXPECT_DOUBLE_EQ(currency_now, c.currency_now);
    EXPECT_DOUBLE_EQ(open_coin_fee, c.open_coin_fee);
    EXPECT_DOUBLE_EQ(fee_cost, c.fee_cost);
  }
  // Decimal sums: 0.1 and 0.2 make 0.3, not its neighbour.
  double currency_now = 0.1;
  double open_coin_fee = 0;
  double fee_cost = 0.1;
  oc::book_fees({currency_now, open_coin_fee, fee_cost}, {0, 0.2, 0, -0.2}, oc::LegKind::spot);
  // Compared exactly on purpose: plain double addition gives 0.30000000000000004, which
  // EXPECT_DOUBLE_EQ would let pass.
  EXPECT_EQ(currency_now, 0.3);
  EXPECT_EQ(fee_cost, 0.3);
  const std::vector<std::string> lines = info_lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("'cal_currency': -0.2") != std::string::npos; }),
            lines.end())
      << "the booking in the info log";
}

}  // namespace
