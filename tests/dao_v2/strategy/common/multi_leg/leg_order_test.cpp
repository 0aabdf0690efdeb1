// The leg order loop on a real spot order object over a scripted exchange
// whose orders follow plans (tests/support/leg_order_fixture.h).
#include "dao_v2/strategy/common/multi_leg/leg_order.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "lib/time_util.h"
#include "support/fake_order_dao.h"
#include "support/leg_order_fixture.h"

namespace {

namespace leg = dao_v2::strategy::common::leg_order;
using dao_v2::exchange::order_intent::Kind;
using lib::Json;
using support::fake_order_dao::FakeOrderDao;
using support::leg_order_fixture::Plan;

class LegOrderTest : public support::leg_order_fixture::LegOrderFixture {
 protected:
  // A buy to open of `sheet` BTC.
  leg::LegRun buy(double sheet, const std::string& price_type) {
    leg::LegRun run;
    run.one_order = order;
    run.price = 100;
    run.is_bid = true;
    run.sheet = sheet;
    run.price_type = price_type;
    return run;
  }

  // The rules of a priority leg with a spread check that fails `gone_checks` more times.
  leg::LegRules priority() {
    return leg::priority_rules([this] {
      if (gone_checks <= 0) return;
      --gone_checks;
      leg::check_spread(leg::Compare::gt, 0.002, 0.001, 8);
    });
  }

  leg::LegOwner owner() {
    leg::LegOwner made;
    made.stopping = [this] { return stopping; };
    made.fail = [this] { ++failures; };
    return made;
  }

  // Placements through the rules' own hook: the codes first refuse in turn
  // (nothing placed), then each order goes out at the price sent as given.
  asio::awaitable<dao_v2::common::order_base::PlacementOutcome> hooked_place(Json price, Json sheet,
                                                                           std::string price_type) {
    if (!refusal_codes.empty()) {
      dao_v2::common::order_base::PlacementOutcome refused;
      refused.code = refusal_codes.front();
      refusal_codes.pop_front();
      co_return refused;
    }
    co_return co_await order->place_resting(std::move(price), std::move(sheet), price_type == "maker", true, false,
                                            dao_v2::common::order_base::ResolvePlan::recheck());
  }
  bool stopping = false;
  // Spread checks that still find the spread gone.
  int gone_checks = 0;
  int failures = 0;
  int unknowns = 0;
  std::deque<int> refusal_codes;
};

// How a leg's orders fill, and what the run makes of it.
struct FillCase {
  std::string name;
  std::string price_type;
  bool priority = false;
  std::vector<Plan> plans;
  // Book moves after this many reads of the exchange (0: never).
  std::size_t move_book_after = 0;
  std::size_t spread_gone_after = 0;
  int gone_checks = 0;
  std::vector<double> sizes;
  std::vector<Kind> kinds;
  double sheet;
  bool is_finish;
  std::string last_order_id;
};

class LegFills : public LegOrderTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(LegFills, PlacesTheRemainderUntilDone) {
  const FillCase& c = GetParam();
  planned->plans.assign(c.plans.begin(), c.plans.end());
  planned->on_call = [this, &c](const FakeOrderDao::Call& call) {
    if (call.what != "get_order") return;
    const std::size_t reads = planned->count("get_order");
    if (c.move_book_after && reads == c.move_book_after) book(100, 100.5);
    if (c.spread_gone_after && reads == c.spread_gone_after) gone_checks = c.gone_checks;
  };
  leg::LegRules rules = c.priority ? priority() : leg::LegRules();
  const leg::LegResult result = run(leg::run_leg(buy(0.5, c.price_type), rules, owner()));
  EXPECT_EQ(placed_sizes(), c.sizes);
  EXPECT_EQ(placed_kinds(), c.kinds);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), c.sheet);
  EXPECT_EQ(result.is_finish, c.is_finish);
  EXPECT_EQ(result.order_id, Json(c.last_order_id));
  EXPECT_EQ(failures, 0);
  expect_none_left_open();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegFills,
    ::testing::Values(
        FillCase{"limit_filled_at_once", "limit", false, {Plan{}}, 0, 0, 0, {0.5}, {Kind::limit}, 0.5, true, "1"},
        FillCase{"limit_unfilled_goes_market",
                 "limit",
                 false,
                 {Plan{0}, Plan{}},
                 0,
                 0,
                 0,
                 {0.5, 0.5},
                 {Kind::limit, Kind::limit},
                 0.5,
                 true,
                 "2"},
        FillCase{"limit_partial_stays_limit",
                 "limit",
                 false,
                 {Plan{0.2}, Plan{}},
                 0,
                 0,
                 0,
                 {0.5, 0.3},
                 {Kind::limit, Kind::limit},
                 0.5,
                 true,
                 "2"},
        FillCase{"maker_repriced_when_the_book_moves",
                 "maker",
                 true,
                 {Plan{0.1, true}, Plan{}},
                 2,
                 0,
                 0,
                 {0.5, 0.4},
                 {Kind::maker, Kind::maker},
                 0.5,
                 true,
                 "2"},
        // Gone for the poll and the next attempt, back for the one after.
        FillCase{"maker_spread_gone_after_a_fill_goes_limit",
                 "maker",
                 true,
                 {Plan{0.1, true}, Plan{}},
                 0,
                 2,
                 2,
                 {0.5, 0.4},
                 {Kind::maker, Kind::limit},
                 0.5,
                 true,
                 "2"},
        FillCase{"maker_spread_gone_without_a_fill_ends",
                 "maker",
                 true,
                 {Plan{0, true}},
                 0,
                 2,
                 100,
                 {0.5},
                 {Kind::maker},
                 0,
                 false,
                 "1"}),
    [](const auto& info) { return info.param.name; });

// One resting order for the whole size at the run's own price: the verb of
// its price type with no taker slip, never repriced for a moved book nor
// cancelled after a look; it gives way only to the rules' test, and the run
// ends once it finished, whatever it filled (no order for the remainder).
struct RestCase {
  std::string name;
  std::string price_type;
  Plan plan;
  // The rules' test raises from this read of the order on (0: never).
  std::size_t give_way_at = 0;
  Kind kind;
  double sheet;
  std::size_t cancels;
};

class LegRests : public LegOrderTest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(LegRests, RestsOneOrderAtItsOwnPriceUntilItGivesWayOrFinishes) {
  const RestCase& c = GetParam();
  planned->plans = {c.plan};
  bool give_way = false;
  planned->on_call = [this, &c, &give_way](const FakeOrderDao::Call& call) {
    if (call.what != "get_order") return;
    const std::size_t reads = planned->count("get_order");
    // A book that would reprice a worked order.
    if (reads == 2) book(99, 99.5);
    if (c.give_way_at && reads >= c.give_way_at) give_way = true;
  };
  leg::LegRules rules;
  rules.rest_once = true;
  rules.check_ratio = [&give_way] {
    if (give_way) throw exceptions::log_exception::LogException(std::string("cancelOrder"));
  };
  const leg::LegResult result = run(leg::run_leg(buy(0.5, c.price_type), rules, owner()));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(placed_kinds(), std::vector<Kind>{c.kind});
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), 100);
  EXPECT_EQ(placed_sizes(), std::vector<double>{0.5});
  EXPECT_EQ(planned->count("cancel"), c.cancels);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), c.sheet);
  EXPECT_FALSE(result.failed);
  expect_none_left_open();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegRests,
    ::testing::Values(RestCase{"maker_gives_way_after_part_filled", "maker", Plan{0.1, true}, 4, Kind::maker, 0.1, 1},
                      RestCase{"limit_rests_unfilled_until_it_gives_way", "limit", Plan{0, true}, 4, Kind::limit, 0, 1},
                      RestCase{"limit_finished_in_part_ends_the_run", "limit", Plan{0.2}, 0, Kind::limit, 0.2, 0}),
    [](const auto& info) { return info.param.name; });

// A limit order that filled nothing is followed by one at the market price factor.
TEST_F(LegOrderTest, UnfilledLimitIsFollowedByMarket) {
  planned->plans = {Plan{0}, Plan{}};
  run(leg::run_leg(buy(0.5, "limit"), leg::LegRules(), owner()));
  ASSERT_EQ(dao->placed.size(), 2u);
  // 101 x 1.0005 twice (rounded up) for "limit", 101 x 1.005 for "market".
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), 101.11);
  EXPECT_EQ(lib::number_util::get_number(dao->placed[1].price), 101.51);
}

// The result carries the totals, the average and the orders that filled.
TEST_F(LegOrderTest, ResultTotalsAndAverage) {
  planned->plans = {Plan{0.2}, Plan{}};
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "market"), leg::LegRules(), owner()));
  const Json out = result.to_json();
  EXPECT_EQ(out["sheet"], Json(0.5));
  EXPECT_EQ(out["amount"], Json(0.5));
  EXPECT_NEAR(out["use"].get<double>(), 50.755, 1e-9);
  EXPECT_EQ(out["price"], Json(101.51));
  EXPECT_EQ(out["is_finish"], Json(true));
  ASSERT_EQ(out["order_list"].size(), 2u);
  EXPECT_EQ(out["order_list"][0]["price"], Json(101.0));
}

// Mended faults and ends of a run, on a priority leg.
struct EndCase {
  std::string name;
  std::vector<Plan> plans;
  std::string lookups = "s";
  int raising_checks = 0;
  std::size_t placements;
  double sheet;
  std::string host_key;  // the log that must reach the host ("" none)
  int failures;
  // The owner hears an unknown outcome itself, and how often it did.
  bool owner_hears_unknown = false;
  int unknowns = 0;
};

class LegEnds : public LegOrderTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LegEnds, EndsWithoutDoublingOrLosingAnOrder) {
  const EndCase& c = GetParam();
  planned->plans.assign(c.plans.begin(), c.plans.end());
  planned->lookups = c.lookups;
  flaky->raising_checks = c.raising_checks;
  leg::LegOwner made = owner();
  if (c.owner_hears_unknown) made.unknown = [this] { ++unknowns; };
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), priority(), made));
  EXPECT_EQ(dao->placed.size(), c.placements);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), c.sheet);
  if (!c.host_key.empty()) {
    EXPECT_EQ(logs_of(c.host_key).size(), 1u);
  }
  EXPECT_EQ(failures, c.failures);
  EXPECT_EQ(unknowns, c.unknowns);
  if (c.owner_hears_unknown) {
    EXPECT_TRUE(logs_of("orderError").empty()) << "the owner tells the host itself";
    EXPECT_FALSE(result.failed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegEnds,
    ::testing::Values(
        // A lost answer whose order the look-up finds is adopted, not placed again.
        EndCase{"lost_answer_found_later", {Plan{.lost = true}}, "dsf", 0, 1, 0.5, "", 0},
        // One whose order stays unknown ends the leg without a second order.
        EndCase{"lost_answer_unknown", {Plan{.lost = true}}, "ds", 0, 1, 0, "orderError", 1},
        // ... or, with an owner that hears it, goes to the owner alone: no error, no second order.
        EndCase{"lost_answer_unknown_told_to_its_owner", {Plan{.lost = true}}, "ds", 0, 1, 0, "", 0, true, 1},
        // One the exchange denies holding is placed anew.
        EndCase{"lost_answer_denied", {Plan{.lost = true}, Plan{}}, "d", 0, 2, 0.5, "", 0},
        // Placements that keep failing end the leg after a bounded number.
        EndCase{"placements_keep_failing",
                std::vector<Plan>(20, Plan{.never_placed = true}),
                "s",
                0,
                static_cast<std::size_t>(leg::PLACE_FAILURE_LIMIT),
                0,
                "orderError",
                1},
        // A failed read ends the leg, but its order is cancelled and its fill booked.
        EndCase{"watch_error_books_the_fill", {Plan{0.3}}, "s", 1, 1, 0.3, "orderCheckError", 1},
        // A finished order read without its fill is an unknown outcome, not a fill of nothing to place again.
        EndCase{"fill_unread_unknown", {Plan{.fill_unread = true}, Plan{}}, "s", 0, 1, 0, "orderError", 1},
        EndCase{"fill_unread_told_to_its_owner", {Plan{.fill_unread = true}, Plan{}}, "s", 0, 1, 0, "", 0, true, 1},
        // ... and so when the read is the cancel after a failed one: the error and the unknown, nothing booked.
        EndCase{"watch_error_then_fill_unread",
                {Plan{.filled = 0.3, .fill_unread = true}, Plan{}},
                "s",
                1,
                1,
                0,
                "orderCheckError",
                2}),
    [](const auto& info) { return info.param.name; });

// The strategy stops while a maker order rests: the order is cancelled and
// booked, and the next pass ends the leg with the stop.
TEST_F(LegOrderTest, StopCancelsTheRestingOrderAndEndsTheLeg) {
  planned->plans = {Plan{0, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what == "get_order" && planned->count("get_order") == 2) stopping = true;
  };
  leg::LegRules rules;
  rules.cap_maker = false;
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "maker"), rules, owner()));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(planned->count("cancel"), 1u);
  EXPECT_EQ(logs_of("orderStop").size(), 1u);
  EXPECT_FALSE(result.is_finish);
}

// A stopping order object whose order cannot be read: the loop cancels and
// reads it once more before the next pass, and books what filled.
TEST_F(LegOrderTest, UnreadableWhileStoppingIsCancelledAndBooked) {
  planned->plans = {Plan{0.2, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what != "get_order" || planned->count("get_order") != 1) return;
    stopping = true;
    order->is_stopping = true;
    flaky->empty_checks = 1;
  };
  leg::LegRules rules;
  rules.cap_maker = false;
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "maker"), rules, owner()));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(planned->count("cancel"), 1u);
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), 0.2);
}

// Failed placements wait the order object's short pause five times, then
// the long one; every attempt after the first of a pass is cut to the free
// balance, and a cut keeps the leg from counting as finished.
TEST_F(LegOrderTest, RetriesWidenAndAreCutToTheFreeBalance) {
  planned->plans = std::deque<Plan>(7, Plan{.never_placed = true});
  set_free_balance(30, 0);
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), leg::LegRules(), owner()));
  std::vector<double> gaps;
  for (std::size_t i = 1; i < planned->place_times.size() && i <= 7; ++i) {
    gaps.push_back(planned->place_times[i] - planned->place_times[i - 1]);
  }
  EXPECT_EQ(gaps, (std::vector<double>{0.5, 0.5, 0.5, 0.5, 0.5, 2.5, 2.5}));
  ASSERT_GE(dao->placed.size(), 8u);
  EXPECT_EQ(placed_sizes()[0], 0.5);
  // 30 USDT at 101.05.
  EXPECT_EQ(placed_sizes()[1], 0.29688);
  EXPECT_FALSE(result.is_finish);
}

// A strategy already stopping still places the first attempt of a run; the
// watch cancels it at once and the next pass ends with the stop.
TEST_F(LegOrderTest, StoppingBeforeTheRunStillPlacesItsFirstOrder) {
  stopping = true;
  planned->plans = {Plan{0, true}};
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "maker"), priority(), owner()));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(planned->count("cancel"), 1u);
  EXPECT_EQ(logs_of("orderStop").size(), 1u);
  EXPECT_EQ(result.order_id, Json("1"));
}

// A target below the pair's minimum places nothing and tells the host nothing.
TEST_F(LegOrderTest, BelowMinimumPlacesNothing) {
  const leg::LegResult result = run(leg::run_leg(buy(0.000001, "limit"), priority(), owner()));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(result.is_finish);
  EXPECT_TRUE(result.order_id.is_null());
  EXPECT_EQ(result.price, Json(0));
  EXPECT_TRUE(channel->logs.empty());
}

// Without pair minimums a filled target is done: no order of size 0 goes out.
TEST_F(LegOrderTest, NothingLeftIsDoneWithoutMinimums) {
  order->min_amount = std::nullopt;
  order->min_cost = std::nullopt;
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), leg::LegRules(), owner()));
  EXPECT_EQ(placed_sizes(), std::vector<double>{0.5});
  EXPECT_TRUE(result.is_finish);
}

// A refused balance ends a priority leg with the refusal's log; an
// unreadable one lets the order go out.
TEST_F(LegOrderTest, BalanceRefusalEndsThePriorityLeg) {
  set_free_balance(10, 100);
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), priority(), owner()));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("balanceNotEnough").size(), 1u);
  EXPECT_FALSE(result.is_finish);
}

struct SpreadCase {
  leg::Compare compare;
  std::optional<double> now;
  bool reverted;
  std::string key;
  Json now_param;
};

TEST(CheckSpread, RevertsPastTheLimitOnly) {
  const std::vector<SpreadCase> cases = {
      {leg::Compare::lt, 0.002, false, "", nullptr},         {leg::Compare::lt, 0.0021, true, "ratioLow", "0.21"},
      {leg::Compare::gt, 0.002, false, "", nullptr},         {leg::Compare::gt, 0.0019, true, "ratioHigh", "0.19"},
      {leg::Compare::gt, std::nullopt, true, "ratioHigh", nullptr}, {leg::Compare::never, std::nullopt, false, "", nullptr},
  };
  for (const SpreadCase& c : cases) {
    try {
      leg::check_spread(c.compare, 0.002, c.now, 8);
      EXPECT_FALSE(c.reverted) << c.key;
    } catch (const exceptions::log_exception::LogException& e) {
      EXPECT_TRUE(c.reverted);
      EXPECT_EQ(e.log_key, c.key);
      EXPECT_EQ(e.params["limit_ratio"], Json("0.2"));
      EXPECT_EQ(e.params["now_ratio"], c.now_param);
    }
  }
  EXPECT_EQ(leg::default_compare(true, true), leg::Compare::lt);
  EXPECT_EQ(leg::default_compare(true, false), leg::Compare::gt);
  EXPECT_EQ(leg::default_compare(false, true), leg::Compare::gt);
  EXPECT_EQ(leg::default_compare(false, false), leg::Compare::lt);
}

// Refused for a price outside the exchange's limits, a run tells both price
// hooks so for the rest of its passes, and the order goes out at the plain
// reference; another code, or rules without the code, change nothing.
struct OutOfLimitCase {
  std::string name;
  std::optional<std::int64_t> out_of_limit_code;
  int refusal;
  // What the reference hook was told, attempt by attempt (the last finds nothing left).
  std::vector<bool> heard;
  std::vector<double> prices;
};

class LegOutOfLimit : public LegOrderTest, public ::testing::WithParamInterface<OutOfLimitCase> {};

TEST_P(LegOutOfLimit, PricesTheRestOfTheRunAtThePlainReference) {
  const OutOfLimitCase& c = GetParam();
  refusal_codes = {c.refusal};
  planned->plans = {Plan{0.2}, Plan{}};
  std::vector<bool> heard;
  leg::LegRules rules;
  rules.out_of_limit_code = c.out_of_limit_code;
  rules.reference_price = [&heard](Json, const std::string&, bool out_of_limit) {
    heard.push_back(out_of_limit);
    return Json(100);
  };
  // A slip the hook leaves out once told.
  rules.order_price = [](Json reference, const std::string&, bool out_of_limit) {
    return out_of_limit ? reference : Json(lib::number_util::get_number(reference).value_or(0) + 0.5);
  };
  rules.place = [this](Json price, Json sheet, std::string price_type, std::string) {
    return hooked_place(std::move(price), std::move(sheet), std::move(price_type));
  };
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), rules, owner()));
  EXPECT_EQ(heard, c.heard);
  EXPECT_EQ(placed_prices(), c.prices);
  EXPECT_EQ(placed_sizes(), (std::vector<double>{0.5, 0.3}));
  EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegOutOfLimit,
    ::testing::Values(
        OutOfLimitCase{"out_of_limit_code", 11001, 11001, {false, true, true, true}, {100, 100}},
        OutOfLimitCase{"another_code", 11001, 429, {false, false, false, false}, {100.5, 100.5}},
        OutOfLimitCase{"rules_without_the_code", std::nullopt, 11001, {false, false, false, false}, {100.5, 100.5}}),
    [](const auto& info) { return info.param.name; });

// The stop test counted in passes: a first order whose placements fail while
// the strategy stops is still retried and placed (then cancelled at its look
// and booked); counted in attempts, the stop ends the run at the retry.
TEST_F(LegOrderTest, StopCountedInPassesStillRetriesTheFirstOrder) {
  for (const bool by_pass : {false, true}) {
    SCOPED_TRACE(by_pass);
    dao->placed.clear();
    channel->logs.clear();
    stopping = true;
    planned->plans = {Plan{.never_placed = true}, Plan{.never_placed = true}, Plan{}};
    leg::LegRules rules;
    rules.stop_by_pass = by_pass;
    const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), rules, owner()));
    EXPECT_EQ(dao->placed.size(), by_pass ? 3u : 1u);
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), by_pass ? 0.5 : 0);
    EXPECT_EQ(logs_of("orderStop").size(), by_pass ? 0u : 1u);
    EXPECT_EQ(failures, 0);
  }
}

// A maker gone on as "limit" whose order then filled nothing: by default the
// rest goes at the market factor; when only a caller's "limit" turns to
// "market", it stays at the taker price.
TEST_F(LegOrderTest, AnUnfilledFallBackTurnsMarketOnlyByTheCallersType) {
  for (const bool by_first_type : {false, true}) {
    SCOPED_TRACE(by_first_type);
    dao->placed.clear();
    planned->book.clear();
    planned->calls.clear();
    planned->next_id = 0;
    gone_checks = 0;
    planned->plans = {Plan{0.1, true}, Plan{0}, Plan{}};
    planned->on_call = [this](const FakeOrderDao::Call& call) {
      if (call.what == "get_order" && planned->count("get_order") == 2) gone_checks = 2;
    };
    leg::LegRules rules = priority();
    rules.market_by_first_type = by_first_type;
    const leg::LegResult result = run(leg::run_leg(buy(0.5, "maker"), rules, owner()));
    EXPECT_EQ(placed_kinds(), (std::vector<Kind>{Kind::maker, Kind::limit, Kind::limit}));
    ASSERT_EQ(dao->placed.size(), 3u);
    // 101.05 x 1.0005 rounded up for "limit", 101 x 1.005 for "market".
    EXPECT_EQ(placed_prices()[2], by_first_type ? 101.11 : 101.51);
    EXPECT_DOUBLE_EQ(lib::number_util::get_number(result.sheet).value_or(-1), 0.5);
  }
}

// An error while an order is watched goes to the host under the rules' key and type.
TEST_F(LegOrderTest, WatchErrorsGoOutUnderTheRulesKeyAndType) {
  flaky->raising_checks = 1;
  planned->plans = {Plan{0.3}};
  leg::LegRules rules;
  rules.check_error_key = "processError";
  rules.check_error_type = "error";
  const leg::LegResult result = run(leg::run_leg(buy(0.5, "limit"), rules, owner()));
  ASSERT_EQ(logs_of("processError").size(), 1u);
  EXPECT_EQ(logs_of("processError")[0]["log_type"], "error");
  EXPECT_NE(logs_of("processError")[0]["params"]["error"].get<std::string>().find("the order check failed"),
            std::string::npos);
  EXPECT_TRUE(logs_of("orderCheckError").empty());
  EXPECT_EQ(result.error_key, Json("processError"));
  EXPECT_EQ(failures, 1);
}

// The size an intent runs for: a closing keeps every unit given, an opening
// its own unit alone, and a given sheet counts as the rule says.
TEST_F(LegOrderTest, SelectTargetKeepsTheUnitsThatCount) {
  using Sheet = leg::OpeningSheet;
  struct Case {
    std::string name;
    bool is_close;
    bool equal_amount;
    Sheet opening_sheet;
    leg::LegSize given;
    std::optional<std::vector<Json>> kept;  // amount, trade, sheet; none: nothing to run
  };
  order->amount_precision = 3;
  const std::vector<Case> cases = {
      {"a closing keeps all, the sheet cut down", true, true, Sheet::never, {Json(1), Json(50), Json(0.1239)},
       std::vector<Json>{Json(1), Json(50), Json(0.123)}},
      {"a closing with nothing", true, true, Sheet::first, {}, std::nullopt},
      {"an opening by amount drops the value", false, true, Sheet::never, {Json(1), Json(50), nullptr},
       std::vector<Json>{Json(1), nullptr, nullptr}},
      {"an opening by value drops the amount", false, false, Sheet::never, {Json(1), Json(50), nullptr},
       std::vector<Json>{nullptr, Json(50), nullptr}},
      {"an opening by amount without one", false, true, Sheet::first, {nullptr, Json(50), nullptr}, std::nullopt},
      {"a lone sheet that never counts", false, true, Sheet::never, {nullptr, nullptr, Json(2)}, std::nullopt},
      {"a lone sheet that counts alone", false, true, Sheet::when_alone, {nullptr, Json(50), Json(2)},
       std::vector<Json>{nullptr, nullptr, Json(2)}},
      {"a sheet beside the amount counting alone", false, true, Sheet::when_alone, {Json(1), nullptr, Json(2)},
       std::vector<Json>{Json(1), nullptr, nullptr}},
      {"a sheet that decides first", false, true, Sheet::first, {Json(1), nullptr, Json(2)},
       std::vector<Json>{nullptr, nullptr, Json(2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    leg::LegSize given = c.given;
    given.is_down = true;
    const std::optional<leg::LegSize> kept = leg::select_target(*order, c.is_close, c.equal_amount, given, c.opening_sheet);
    ASSERT_EQ(kept.has_value(), c.kept.has_value());
    if (!kept) continue;
    EXPECT_EQ((std::vector<Json>{kept->amount, kept->trade, kept->sheet}), *c.kept);
    EXPECT_TRUE(kept->is_down);
  }
}

}  // namespace

