// The leg-order handler on the planned-exchange leg (a real spot order object
// whose orders follow plans), serving a probe strategy whose running flag,
// direction and live ratios each test sets.
#include "dao_v2/strategy/common/multi_leg/positive_base.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "support/fake_order_dao.h"
#include "support/leg_order_fixture.h"
#include "support/leg_verb_cases.h"

namespace {

namespace leg = dao_v2::strategy::common::leg_order;
using dao_v2::exchange::order_intent::Kind;
using dao_v2::strategy::common::positive_base::LegOrderResult;
using dao_v2::strategy::common::positive_base::LegSize;
using dao_v2::strategy::common::positive_base::LegStrategy;
using dao_v2::strategy::common::positive_base::OrderPtr;
using dao_v2::strategy::common::positive_base::PositiveOrderHandler;
using lib::Json;
using support::fake_order_dao::FakeOrderDao;
using support::leg_order_fixture::Plan;
using support::leg_verb_cases::verb_placements;
using support::leg_verb_cases::VerbPlacement;

class ProbeStrategy : public LegStrategy, public std::enable_shared_from_this<ProbeStrategy> {
 public:
  bool running = true;
  bool high = true;
  std::optional<double> open_ratio;
  std::optional<double> close_ratio;
  int process_errors = 0;

  bool legs_running() const override { return running; }
  bool spread_is_high() const override { return high; }
  std::optional<double> live_ratio(bool is_close) const override { return is_close ? close_ratio : open_ratio; }
  int shown_ratio_precision() const override { return 8; }
  void mark_process_error() override { ++process_errors; }
  std::shared_ptr<void> keep_alive() override { return shared_from_this(); }
};

class PositiveHandlerTest : public support::leg_order_fixture::LegOrderFixture {
 protected:
  double sheet_of(const LegOrderResult& result) const {
    return lib::number_util::get_number(result.sheet).value_or(-1);
  }

  std::shared_ptr<ProbeStrategy> strategy = std::make_shared<ProbeStrategy>();
  PositiveOrderHandler handler{*strategy};
};

LegSize half() { return LegSize{.sheet = 0.5}; }

using Verb = std::function<asio::awaitable<LegOrderResult>(PositiveOrderHandler&, OrderPtr)>;

// Each verb places its side, opening or closing and price type; the
// handler's placements send no line of their own, and the result is the
// nine-key leg record.
TEST_F(PositiveHandlerTest, EachVerbPlacesItsSideActionAndPriceType) {
#define VERB_CALL(name, is_bid, is_close, type) \
  {#name, [](PositiveOrderHandler& h, OrderPtr o) { return h.name(std::move(o), Json(100), half()); }},
  const std::map<std::string, Verb> calls = {LEG_ORDER_PRIORITY_VERBS(VERB_CALL) LEG_ORDER_FOLLOWING_VERBS(VERB_CALL)};
#undef VERB_CALL
  ASSERT_EQ(calls.size(), verb_placements().size());
  const std::vector<std::string> keys = {"order_id", "sheet",  "amount",    "price",     "fee",
                                         "use",      "rebate", "is_finish", "order_list"};
  for (const VerbPlacement& c : verb_placements()) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    channel->logs.clear();
    const LegOrderResult result = run(calls.at(c.name)(handler, order));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].side, c.side);
    EXPECT_EQ(dao->placed[0].reduce_only, c.reduce_only);
    EXPECT_EQ(dao->placed[0].kind, c.kind);
    EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), c.price);
    EXPECT_TRUE(logs_of("createOrder").empty());
    EXPECT_EQ(sheet_of(result), 0.5);
    EXPECT_TRUE(result.is_finish);
    EXPECT_EQ(result.order_id, Json(std::to_string(planned->next_id)));
    const Json record = result.to_json();
    std::vector<std::string> got;
    for (const auto& [key, value] : record.items()) got.push_back(key);
    EXPECT_EQ(got, keys);
  }
  EXPECT_EQ(strategy->process_errors, 0);
}

// The spread test reads the operation's live ratio; the comparison is the
// direction's unless the caller names one. Equality holds, a ratio not
// computed yet has reverted, and an unknown comparison never reverts.
struct SpreadCase {
  bool high;
  bool is_close;
  std::optional<std::string> compare;
  std::optional<double> now;
  std::string reverted_key;  // "" holds
};

TEST_F(PositiveHandlerTest, SpreadTestFollowsDirectionOperationAndComparison) {
  const std::vector<SpreadCase> cases = {
      {true, false, std::nullopt, 0.002, ""},          {true, false, std::nullopt, 0.0019, "ratioHigh"},
      {true, true, std::nullopt, 0.002, ""},           {true, true, std::nullopt, 0.0021, "ratioLow"},
      {false, false, std::nullopt, 0.0021, "ratioLow"}, {false, true, std::nullopt, 0.0019, "ratioHigh"},
      {true, false, "lt", 0.0021, "ratioLow"},         {true, false, "lt", 0.0019, ""},
      {true, true, "gt", 0.0019, "ratioHigh"},         {true, false, std::nullopt, std::nullopt, "ratioHigh"},
      {true, false, "lt", std::nullopt, "ratioLow"},   {true, false, "eq", std::nullopt, ""},
  };
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(std::string(c.high ? "high " : "low ") + (c.is_close ? "close " : "open ") +
                 c.compare.value_or("default"));
    strategy->high = c.high;
    // Only the operation's own ratio counts: the other one always holds.
    strategy->open_ratio = c.is_close ? std::optional<double>(0.5) : c.now;
    strategy->close_ratio = c.is_close ? c.now : std::optional<double>(-0.5);
    std::string key;
    try {
      handler.create_order_check_ratio(order, 0.002, c.is_close, c.compare);
    } catch (const exceptions::log_exception::LogException& e) {
      key = e.log_key;
      EXPECT_EQ(e.params["limit_ratio"], Json("0.2"));
    }
    EXPECT_EQ(key, c.reverted_key);
  }
}

// A guarded maker leg holds against the caller's comparison before it
// places and while it rests: "lt" on an opening of the high direction
// places below the limit, and a ratio that climbs past it withdraws the
// order; nothing filled, so the leg ends with the reversion.
TEST_F(PositiveHandlerTest, CallerComparisonGuardsPlacementAndRest) {
  strategy->open_ratio = 0.001;
  planned->plans = {Plan{0, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what == "get_order" && planned->count("get_order") == 2) strategy->open_ratio = 0.003;
  };
  const LegOrderResult result = run(handler.one_maker_open_long(order, Json(100), half(), 0.002, "lt"));
  EXPECT_EQ(placed_kinds(), std::vector<Kind>{Kind::maker});
  EXPECT_EQ(planned->count("cancel"), 1u);
  EXPECT_EQ(logs_of("ratioLow").size(), 1u);
  EXPECT_FALSE(result.is_finish);
  EXPECT_EQ(sheet_of(result), 0);
  EXPECT_EQ(strategy->process_errors, 0);
}

// A maker leg that filled in part when the spread reverts is withdrawn and
// booked, falls back to "limit" and, the spread still gone, ends with the
// reversion and the remainder unplaced.
TEST_F(PositiveHandlerTest, PartFilledMakerFallsBackAndEndsOnAStillRevertedSpread) {
  strategy->open_ratio = 0.003;
  planned->plans = {Plan{0.1, true}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what == "get_order" && planned->count("get_order") == 1) strategy->open_ratio = 0.001;
  };
  const LegOrderResult result = run(handler.one_maker_open_short(order, Json(100), half(), 0.002));
  EXPECT_EQ(placed_kinds(), std::vector<Kind>{Kind::maker});
  EXPECT_DOUBLE_EQ(sheet_of(result), 0.1);
  EXPECT_EQ(logs_of("ratioHigh").size(), 1u);
  EXPECT_FALSE(result.is_finish);
  expect_none_left_open();
}

// Only the leg ordered first checks the balance (and the spread) before it
// places; the leg ordered second has neither check.
TEST_F(PositiveHandlerTest, OnlyThePriorityLegChecksBeforePlacing) {
  set_free_balance(10, 0);
  const LegOrderResult refused = run(handler.one_taker_open_long(order, Json(100), half()));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(logs_of("balanceNotEnough").size(), 1u);
  EXPECT_FALSE(refused.is_finish);
  const LegOrderResult placed = run(handler.two_taker_open_long(order, Json(100), half()));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(sheet_of(placed), 0.5);

  set_free_balance(100000, 100);
  strategy->open_ratio = 0.001;
  run(handler.one_taker_open_long(order, Json(100), half(), 0.002));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(logs_of("ratioHigh").size(), 1u);
}

// Ends of a leg where the order loop of old doubled or lost an order, on
// either loop: a lost placement answer is looked up, never placed again
// while unknown; failing placements are bounded; an order whose check
// failed is cancelled and its fill booked; a filled target is done on a
// pair without minimums.
struct EndCase {
  std::string name;
  std::vector<Plan> plans;
  std::string lookups = "s";
  int raising_checks = 0;
  bool no_minimums = false;
  std::size_t placements = 1;
  double sheet = 0.5;
  std::string host_key;  // the one log that must reach the host ("" none)
  int process_errors = 0;
  bool is_finish = true;
};

class HandlerEnds : public PositiveHandlerTest,
                    public ::testing::WithParamInterface<std::pair<EndCase, bool>> {};

TEST_P(HandlerEnds, NeitherDoublesNorLosesAnOrder) {
  const auto& [c, priority] = GetParam();
  planned->plans.assign(c.plans.begin(), c.plans.end());
  planned->lookups = c.lookups;
  flaky->raising_checks = c.raising_checks;
  if (c.no_minimums) {
    order->min_amount = std::nullopt;
    order->min_cost = std::nullopt;
  }
  const LegOrderResult result = priority ? run(handler.one_taker_open_long(order, Json(100), half()))
                                         : run(handler.two_taker_open_long(order, Json(100), half()));
  EXPECT_EQ(dao->placed.size(), c.placements);
  EXPECT_DOUBLE_EQ(sheet_of(result), c.sheet);
  if (!c.host_key.empty()) {
    EXPECT_EQ(logs_of(c.host_key).size(), 1u);
  }
  EXPECT_EQ(strategy->process_errors, c.process_errors);
  EXPECT_EQ(result.failed, c.process_errors > 0);
  EXPECT_EQ(result.is_finish, c.is_finish);
  expect_none_left_open();
}

const std::vector<EndCase> END_CASES = {
    {.name = "lost_answer_found_later", .plans = {Plan{.lost = true}}, .lookups = "dsf"},
    {.name = "lost_answer_unknown",
     .plans = {Plan{.lost = true}},
     .lookups = "ds",
     .sheet = 0,
     .host_key = "orderError",
     .process_errors = 1,
     .is_finish = false},
    {.name = "placements_keep_failing",
     .plans = std::vector<Plan>(20, Plan{.never_placed = true}),
     .placements = static_cast<std::size_t>(leg::PLACE_FAILURE_LIMIT),
     .sheet = 0,
     .host_key = "orderError",
     .process_errors = 1,
     .is_finish = false},
    {.name = "check_error_books_the_fill",
     .plans = {Plan{0.3}},
     .raising_checks = 1,
     .sheet = 0.3,
     .host_key = "orderCheckError",
     .process_errors = 1,
     .is_finish = false},
    // The order chain refuses a size of 0 itself; the leg ends on it before asking.
    {.name = "done_without_minimums", .plans = {Plan{}}, .no_minimums = true},
};

std::vector<std::pair<EndCase, bool>> on_both_loops() {
  std::vector<std::pair<EndCase, bool>> out;
  for (const EndCase& c : END_CASES) {
    out.emplace_back(c, true);
    out.emplace_back(c, false);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, HandlerEnds, ::testing::ValuesIn(on_both_loops()), [](const auto& info) {
  return info.param.first.name + (info.param.second ? "_one" : "_two");
});

// The strategy stops while a part-filled maker order rests and the order
// cannot be read: it is cancelled and read again, its fill booked; the leg
// falls back to "limit" for one more order, withdrawn at once, and then ends
// with the stop.
TEST_F(PositiveHandlerTest, UnreadableWhileStoppingIsCancelledAndBooked) {
  planned->plans = {Plan{0.2, true}, Plan{0}};
  planned->on_call = [this](const FakeOrderDao::Call& call) {
    if (call.what != "get_order" || planned->count("get_order") != 1) return;
    strategy->running = false;
    flaky->empty_checks = 1;
  };
  const LegOrderResult result = run(handler.one_maker_open_long(order, Json(100), half()));
  EXPECT_EQ(placed_kinds(), (std::vector<Kind>{Kind::maker, Kind::limit}));
  EXPECT_DOUBLE_EQ(sheet_of(result), 0.2);
  EXPECT_EQ(planned->count("cancel"), 2u);
  EXPECT_EQ(logs_of("orderStop").size(), 1u);
  EXPECT_FALSE(result.is_finish);
  ASSERT_EQ(result.order_list.size(), 1u);
  expect_none_left_open();
}

// A leg holds its strategy while it runs and lets it go at its end.
TEST_F(PositiveHandlerTest, RunningLegHoldsItsStrategy) {
  long held = 0;
  planned->on_call = [this, &held](const FakeOrderDao::Call& call) {
    if (call.what == "get_order") held = strategy.use_count();
  };
  run(handler.two_market_close_short(order, Json(100), half()));
  EXPECT_GT(held, 1);
  EXPECT_EQ(strategy.use_count(), 1);
}

}  // namespace
