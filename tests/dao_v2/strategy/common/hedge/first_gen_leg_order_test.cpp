// The two leg presets and their verbs on a first-generation spot leg
// (BTC/USDT, a book of 100 / 101, over the planned exchange of
// tests/support/leg_order_fixture.h), in virtual time: what each verb fixes,
// the first leg's maker against a regressing spread, the following leg's
// slips, refusals, unknown outcomes, the stop lines and each style's result.
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "support/fake_order_dao.h"
#include "support/leg_order_fixture.h"

namespace {

namespace fg = dao_v2::strategy::common::first_gen_leg_order;
namespace fx = support::leg_order_fixture;
namespace intents = dao_v2::exchange::order_intent;
using intents::Kind;
using fg::Json;
using fg::OrderPtr;
using fx::Plan;
using Style = fg::LegOrderStyle;

// The planned exchange, whose placements may be refused with a code, in
// turn (nothing placed), or stand with their answer lost to a network failure.
// A refusal names the client id the placement went out under, as the relay's
// do, unless `bare_refusals`.
class RefusingDao : public fx::PlannedDao {
 public:
  using PlannedDao::PlannedDao;
  std::deque<int> refusals;
  bool bare_refusals = false;
  int lost_code = 0;
  // Placements answered as a success that names no order, placing nothing.
  int idless_answers = 0;
  // Every read of an order fails.
  bool reads_fail = false;
  asio::awaitable<std::optional<model::order_model::Order>> get_order_detail(Json order_id, bool is_filter,
                                                                             Json extra) override {
    if (reads_fail) throw std::runtime_error("the read failed");
    co_return co_await PlannedDao::get_order_detail(std::move(order_id), is_filter, std::move(extra));
  }
  asio::awaitable<std::optional<model::order_model::Order>> place_order_detail(intents::OrderIntent intent) override {
    using exceptions::common_exception::CommonException;
    if (!refusals.empty()) {
      const int code = refusals.front();
      refusals.pop_front();
      placed.push_back(intent);
      if (bare_refusals) throw CommonException("refused", code);
      model::order_model::Order named;
      named.code = code;
      named.client_id = "refused-" + std::to_string(placed.size());
      throw CommonException("refused", code, named);
    }
    if (idless_answers > 0) {
      --idless_answers;
      placed.push_back(intent);
      co_return model::order_model::Order{};
    }
    std::optional<model::order_model::Order> answer = co_await PlannedDao::place_order_detail(std::move(intent));
    if (lost_code) throw CommonException("lost", std::exchange(lost_code, 0));
    co_return answer;
  }
};

class FirstGenLegOrderTest : public fx::FirstGenLegFixture {
 protected:
  FirstGenLegOrderTest() {
    planned = refusing;
    dao = refusing;
  }

  // The engine's side of the verbs: its flags, its spread, its sizing.
  fg::LegOrderOwner owner() {
    fg::LegOrderOwner made;
    made.loop.stopping = [this] { return stopping; };
    made.loop.fail = [this] { process_error = true; };
    made.loop.unknown = [this] { unknown_flag = true; };
    made.check_ratio = [this](const OrderPtr& one_order, double cancel_ratio, bool is_close) {
      checks.push_back({cancel_ratio, is_close});
      fg::regress_check(spread, true, false, is_close, cancel_ratio,
                        dao_v2::common::leg_policy::of(*one_order).ratio_precision);
    };
    made.is_equal_amount = [] { return true; };
    return made;
  }
  fg::FirstGenLegOrders orders(Style style = Style::positive) { return fg::FirstGenLegOrders(style, owner()); }

  // Makes the spread go back (an opening of the high side below its limit) at the `reads`-th read of an order.
  void regress_at_read(std::size_t reads) {
    planned->on_call = [this, reads](const support::fake_order_dao::FakeOrderDao::Call& call) {
      if (call.what == "get_order" && planned->count("get_order") == reads) spread.high_open = 0.0005;
    };
  }
  void reset_exchange() {
    dao->placed.clear();
    dao->balance_updates.clear();
    planned->book.clear();
    planned->calls.clear();
    planned->next_id = 0;
    channel->logs.clear();
    checks.clear();
    process_error = false;
    unknown_flag = false;
    refusing->refusals.clear();
    refusing->bare_refusals = false;
  }
  static double number(const Json& value) { return lib::number_util::get_number(value).value_or(-1); }
  static std::vector<std::string> keys_of(const Json& out) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.items()) keys.push_back(key);
    return keys;
  }

  std::shared_ptr<RefusingDao> refusing = std::make_shared<RefusingDao>(channel, fx::IDENTIFIER, fx::API_KEY);
  // A high hedge whose spreads hold for an opening and for a closing at 0.001.
  fg::SpreadFigures spread{0.01, -0.01, std::nullopt, std::nullopt};
  bool stopping = false;
  bool process_error = false;
  bool unknown_flag = false;
  struct Check {
    double cancel_ratio;
    bool is_close;
  };
  std::vector<Check> checks;
};

// Each verb fixes the side, the intent and the price type of its loop: the
// one_ verbs re-check the spread with their limit, the two_ verbs never; a
// taker or market verb goes out as a limit order at its slip, a maker one
// step inside the book.
TEST_F(FirstGenLegOrderTest, EachVerbFixesItsSideIntentAndPriceType) {
  using Verb = std::function<asio::awaitable<Json>(const fg::FirstGenLegOrders&, OrderPtr)>;
  struct Row {
    std::string name;
    Verb verb;
    bool first;
    bool buys;
    bool closes;
    bool short_side;
    Kind kind;
    double price;
  };
#define ONE(name) \
  #name, [](const fg::FirstGenLegOrders& o, OrderPtr l) { return o.name(std::move(l), 100, 0.5, nullptr, nullptr, 0.001); }, true
#define TWO(name) \
  #name, [](const fg::FirstGenLegOrders& o, OrderPtr l) { return o.name(std::move(l), 100, 0.5); }, false
  const std::vector<Row> rows = {
      {ONE(one_maker_open_long), true, false, false, Kind::maker, 100.99},
      {ONE(one_maker_close_long), false, true, false, Kind::maker, 100.01},
      {ONE(one_taker_open_long), true, false, false, Kind::limit, 101.11},
      {ONE(one_taker_close_long), false, true, false, Kind::limit, 99.9},
      {ONE(one_market_open_long), true, false, false, Kind::limit, 101.51},
      {ONE(one_market_close_long), false, true, false, Kind::limit, 99.5},
      {ONE(one_maker_open_short), false, false, true, Kind::maker, 100.01},
      {ONE(one_maker_close_short), true, true, true, Kind::maker, 100.99},
      {ONE(one_taker_open_short), false, false, true, Kind::limit, 99.9},
      {ONE(one_taker_close_short), true, true, true, Kind::limit, 101.11},
      {ONE(one_market_open_short), false, false, true, Kind::limit, 99.5},
      {ONE(one_market_close_short), true, true, true, Kind::limit, 101.51},
      {TWO(two_taker_open_long), true, false, false, Kind::limit, 101.11},
      {TWO(two_taker_close_long), false, true, false, Kind::limit, 99.9},
      {TWO(two_market_open_long), true, false, false, Kind::limit, 101.51},
      {TWO(two_market_close_long), false, true, false, Kind::limit, 99.5},
      {TWO(two_taker_open_short), false, false, true, Kind::limit, 99.9},
      {TWO(two_taker_close_short), true, true, true, Kind::limit, 101.11},
      {TWO(two_market_open_short), false, false, true, Kind::limit, 99.5},
      {TWO(two_market_close_short), true, true, true, Kind::limit, 101.51},
  };
#undef ONE
#undef TWO
  const fg::FirstGenLegOrders verbs = orders();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_exchange();
    planned->plans = {Plan{}};
    const Json out = run(row.verb(verbs, leg));
    ASSERT_EQ(dao->placed.size(), 1u);
    const intents::OrderIntent& intent = dao->placed[0];
    EXPECT_EQ(intent.side == intents::Side::buy, row.buys);
    EXPECT_EQ(intent.reduce_only, row.closes);
    EXPECT_EQ(intent.position_side == intents::PositionSide::short_side, row.short_side);
    EXPECT_EQ(intent.kind, row.kind);
    EXPECT_EQ(number(intent.price), row.price);
    EXPECT_EQ(number(intent.amount), 0.5);
    EXPECT_EQ(out["sheet"], 0.5);
    if (row.first) {
      ASSERT_FALSE(checks.empty());
      EXPECT_EQ(checks[0].cancel_ratio, 0.001);
      EXPECT_EQ(checks[0].is_close, row.closes);
    } else {
      EXPECT_TRUE(checks.empty());
    }
  }
}

// The first leg as a maker: one lot inside the book; a spread that goes back
// cancels it silently while it rests, and the rest of a part fill goes out as
// a taker at the taker price (no slip); with nothing filled, the gate of the
// next order tells the host why it ends.
struct MakerCase {
  std::string name;
  std::vector<Plan> plans;
  std::size_t regress_at_read;  // 0: the spread has gone back before the first order
  std::vector<Kind> kinds;
  std::vector<double> prices;
  std::vector<double> sizes;
  double sheet;
  std::size_t ratio_lines;
  std::size_t cancels;
};

class FirstGenMaker : public FirstGenLegOrderTest, public ::testing::WithParamInterface<MakerCase> {};

TEST_P(FirstGenMaker, RestsInsideTheBookUntilTheSpreadGoesBack) {
  const MakerCase& c = GetParam();
  planned->plans.assign(c.plans.begin(), c.plans.end());
  if (c.regress_at_read) {
    regress_at_read(c.regress_at_read);
  } else {
    spread.high_open = 0.0005;
  }
  const Json out = run(orders().one_maker_open_long(leg, 100, 0.5, nullptr, nullptr, 0.001));
  EXPECT_EQ(placed_kinds(), c.kinds);
  EXPECT_EQ(placed_prices(), c.prices);
  EXPECT_EQ(placed_sizes(), c.sizes);
  EXPECT_EQ(number(out["sheet"]), c.sheet);
  ASSERT_EQ(logs_of("ratioHigh").size(), c.ratio_lines);
  if (c.ratio_lines) {
    EXPECT_EQ(logs_of("ratioHigh")[0]["params"], (Json{{"limit_ratio", "0.1"}, {"now_ratio", "0.05"}}));
  }
  EXPECT_EQ(logs_of("cancelOrder").size(), c.cancels);
  EXPECT_FALSE(process_error);
  expect_none_left_open();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstGenMaker,
    ::testing::Values(
        MakerCase{"gone_before_the_first_order", {}, 0, {}, {}, {}, 0, 1, 0},
        MakerCase{"gone_after_a_part_filled",
                  {Plan{0.2, true}, Plan{}},
                  2,
                  {Kind::maker, Kind::limit},
                  {100.99, 101.05},
                  {0.5, 0.3},
                  0.5,
                  0,
                  1},
        MakerCase{"gone_while_resting_unfilled", {Plan{0, true}}, 2, {Kind::maker}, {100.99}, {0.5}, 0, 1, 1},
        // The taker that follows a maker turns to the market factor for no zero fill of its own.
        MakerCase{"the_taker_after_it_fills_nothing",
                  {Plan{0.2, true}, Plan{0}, Plan{}},
                  2,
                  {Kind::maker, Kind::limit, Kind::limit},
                  {100.99, 101.05, 101.05},
                  {0.5, 0.3, 0.3},
                  0.5,
                  0,
                  2}),
    [](const auto& info) { return info.param.name; });

// The following leg: a limit at the taker reference times the taker slip,
// cancelled at its first look however it stands; after a zero fill the rest
// goes at the book times the market slip; after a refusal for a price out
// of the exchange's limits, at the plain book price.
struct FollowingCase {
  std::string name;
  std::deque<int> refusals;
  std::vector<Plan> plans;
  std::vector<double> prices;
  Json order_list;
};

class FirstGenFollowing : public FirstGenLegOrderTest, public ::testing::WithParamInterface<FollowingCase> {};

TEST_P(FirstGenFollowing, TakesAtItsSlipAndNeverRests) {
  const FollowingCase& c = GetParam();
  refusing->refusals = c.refusals;
  planned->plans.assign(c.plans.begin(), c.plans.end());
  const Json out = run(orders().two_taker_open_long(leg, 100, 0.5));
  EXPECT_EQ(placed_prices(), c.prices);
  EXPECT_EQ(placed_kinds(), std::vector<Kind>(c.prices.size(), Kind::limit));
  EXPECT_EQ(dao->count("cancel"), c.plans.size()) << "each order cancelled at its first look";
  EXPECT_EQ(out["sheet"], 0.5);
  EXPECT_EQ(out["order_list"], c.order_list);
  EXPECT_FALSE(process_error);
  EXPECT_FALSE(unknown_flag);
  expect_none_left_open();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstGenFollowing,
    ::testing::Values(FollowingCase{"unfilled_goes_market", {}, {Plan{0, true}, Plan{}}, {101.11, 101.51}, {"2"}},
                      FollowingCase{"out_of_limit_goes_plain", {11001}, {Plan{}}, {101.11, 101}, {"1"}}),
    [](const auto& info) { return info.param.name; });

// The sale that must go out at market is a market order at the slipped price;
// without the demand the market verb sends a limit order at that price.
TEST_F(FirstGenLegOrderTest, TheMustMarketSaleGoesOutAsAMarketOrder) {
  for (const bool must : {true, false}) {
    SCOPED_TRACE(must);
    reset_exchange();
    planned->plans = {Plan{}};
    const Json out = run(orders(Style::one_click).two_market_close_long(leg, 100, nullptr, nullptr, 0.5, false, must));
    EXPECT_EQ(placed_kinds(), std::vector<Kind>{must ? Kind::market : Kind::limit});
    EXPECT_EQ(placed_prices(), std::vector<double>{99.5});
    EXPECT_EQ(out["sheet"], 0.5);
  }
}

// A placement whose answer is lost to a network failure, or refused with no
// word of the order (neither its id nor its client id), may stand: one
// placement, nothing more placed, the engine's unknown flag and not its
// error flag; the two-leg hedges tell the host "orderStateUnknown" under the
// leg's name, the one-click ones only flag it.
TEST_F(FirstGenLegOrderTest, ALostAnswerSetsTheUnknownFlagAndPlacesNothingMore) {
  struct Case {
    std::string name;
    Style style;
    bool first;
    std::size_t unknown_lines;
    bool bare_refusal;
  };
  const std::vector<Case> cases = {{"first leg", Style::positive, true, 1, false},
                                   {"following leg", Style::reverse, false, 1, false},
                                   {"one-click first leg", Style::one_click, true, 0, false},
                                   {"first leg refused bare", Style::positive, true, 1, true},
                                   {"following leg refused bare", Style::reverse, false, 1, true},
                                   {"one-click following leg refused bare", Style::one_click, false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_exchange();
    if (c.bare_refusal) {
      refusing->bare_refusals = true;
      refusing->refusals = std::deque<int>(3, 10005);
    } else {
      refusing->lost_code = 5001;
    }
    planned->plans = {Plan{}, Plan{}};
    const fg::FirstGenLegOrders verbs = orders(c.style);
    Json out;
    if (c.first) {
      out = run(verbs.one_taker_open_long(leg, 100, 0.5));
    } else {
      out = run(verbs.two_taker_open_long(leg, 100, 0.5));
    }
    EXPECT_EQ(dao->placed.size(), 1u);
    EXPECT_TRUE(unknown_flag);
    EXPECT_FALSE(process_error);
    ASSERT_EQ(logs_of("orderStateUnknown").size(), c.unknown_lines);
    for (const Json& line : logs_of("orderStateUnknown")) {
      EXPECT_EQ(line["log_type"], "error");
      EXPECT_EQ(line["params"]["trading_name"], leg->name);
    }
    EXPECT_TRUE(logs_of("orderError").empty());
    EXPECT_EQ(out["sheet"], 0);
  }
}

// A placement answered as a success without an order id or a client id, on
// either leg: told once as "createOrderResponseError" and nothing more placed;
// the one-click hedges make it an error of the strategy, the two-leg hedges
// tell its state unknown.
TEST_F(FirstGenLegOrderTest, AnAnswerWithoutIdsIsToldOnceAndPlacesNothingMore) {
  for (const Style style : {Style::one_click, Style::positive, Style::reverse}) {
    for (const bool first : {true, false}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(style) << " first " << first);
      reset_exchange();
      refusing->idless_answers = 5;
      const fg::FirstGenLegOrders verbs = orders(style);
      Json out;
      if (first) {
        out = run(verbs.one_taker_open_long(leg, 100, 0.5));
      } else {
        out = run(verbs.two_taker_open_long(leg, 100, 0.5));
      }
      refusing->idless_answers = 0;
      EXPECT_EQ(dao->placed.size(), 1u);
      const auto told = logs_of("createOrderResponseError");
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0]["log_type"], "error");
      EXPECT_TRUE(unknown_flag);
      const bool one_click = style == Style::one_click;
      EXPECT_EQ(process_error, one_click);
      EXPECT_EQ(logs_of("orderStateUnknown").size(), one_click ? 0u : 1u);
      EXPECT_TRUE(logs_of("orderError").empty());
      EXPECT_EQ(out["sheet"], 0);
      EXPECT_EQ(out["order_id"], nullptr);
    }
  }
}

// Placements refused without end are retried a bounded number of times, then
// "orderError" and the engine's error flag end the leg.
TEST_F(FirstGenLegOrderTest, RefusedPlacementsEndAfterBoundedRetriesWithTheErrorFlag) {
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    reset_exchange();
    refusing->refusals = std::deque<int>(20, 429);
    const fg::FirstGenLegOrders verbs = orders();
    Json out;
    if (first) {
      out = run(verbs.one_taker_open_long(leg, 100, 0.5));
    } else {
      out = run(verbs.two_taker_open_long(leg, 100, 0.5));
    }
    EXPECT_EQ(dao->placed.size(), static_cast<std::size_t>(dao_v2::strategy::common::leg_order::PLACE_FAILURE_LIMIT));
    ASSERT_EQ(logs_of("orderError").size(), 1u);
    EXPECT_EQ(logs_of("orderError")[0]["log_type"], "processError");
    EXPECT_TRUE(process_error);
    EXPECT_FALSE(unknown_flag);
    EXPECT_EQ(out["sheet"], 0);
    EXPECT_EQ(out["order_id"], nullptr);
  }
}

// An order that cannot be followed ends the leg with the engine's error flag,
// told under the leg's key: the one-click following leg's own.
TEST_F(FirstGenLegOrderTest, AnOrderThatCannotBeFollowedIsToldUnderTheLegsKey) {
  struct Case {
    std::string name;
    Style style;
    bool first;
    std::string key;
    std::string type;
  };
  const std::vector<Case> cases = {{"first leg", Style::positive, true, "orderCheckError", "processError"},
                                   {"one-click first leg", Style::one_click, true, "orderCheckError", "processError"},
                                   {"one-click following leg", Style::one_click, false, "processError", "error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_exchange();
    refusing->reads_fail = true;
    planned->plans = {Plan{}};
    const fg::FirstGenLegOrders verbs = orders(c.style);
    if (c.first) {
      run(verbs.one_taker_open_long(leg, 100, 0.5));
    } else {
      run(verbs.two_taker_open_long(leg, 100, 0.5));
    }
    EXPECT_EQ(dao->placed.size(), 1u);
    ASSERT_EQ(logs_of(c.key).size(), 1u);
    EXPECT_EQ(logs_of(c.key)[0]["log_type"], c.type);
    EXPECT_TRUE(process_error);
    EXPECT_FALSE(unknown_flag);
  }
}

// A stop heard from the second order on (a first order refused while
// stopping is still retried and placed): the following leg's stop line goes
// to the host under an empty key; a maker first leg with nothing filled ends
// with a local line only.
TEST_F(FirstGenLegOrderTest, TheStopLineOfEachLeg) {
  struct Case {
    std::string name;
    bool first;
    Plan plan;
    double sheet;
    std::size_t host_lines;
  };
  const std::vector<Case> cases = {{"following leg", false, Plan{0.2}, 0.2, 1},
                                   {"maker first leg", true, Plan{0, true}, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_exchange();
    stopping = true;
    refusing->refusals = {429};
    planned->plans = {c.plan};
    const fg::FirstGenLegOrders verbs = orders();
    Json out;
    if (c.first) {
      out = run(verbs.one_maker_open_long(leg, 100, 0.5));
    } else {
      out = run(verbs.two_taker_open_long(leg, 100, 0.5));
    }
    EXPECT_EQ(dao->placed.size(), 2u) << "the first order goes out while stopping";
    EXPECT_EQ(number(out["sheet"]), c.sheet);
    ASSERT_EQ(logs_of("").size(), c.host_lines);
    if (c.host_lines) {
      EXPECT_EQ(logs_of("")[0]["log_type"], "log");
      EXPECT_EQ(logs_of("")[0]["params"], Json::object());
    }
    EXPECT_TRUE(logs_of("orderStop").empty());
  }
}

// The result by style: the two-leg hedges snapshot the balances before an
// opening and settle through the leg ("is_finish", "is_fee_cal",
// "is_fee_for_balance"), the positive one listing the ids of the orders that
// filled; the one-click one neither snapshots nor settles, maps each filled
// order to its fee, rebate and price, and says the side.
TEST_F(FirstGenLegOrderTest, TheResultEachStyleReads) {
  struct Case {
    Style style;
    std::vector<std::string> keys;
    bool snapshots;
  };
  const std::vector<std::string> settled = {"order_id", "sheet", "amount", "price", "fee_ratio", "fee", "use",
                                            "rebate", "is_finish", "is_fee_cal"};
  std::vector<std::string> positive = settled;
  positive.insert(positive.end(), {"order_list", "is_fee_for_balance"});
  std::vector<std::string> reverse = settled;
  reverse.push_back("is_fee_for_balance");
  const std::vector<Case> cases = {
      {Style::positive, positive, true},
      {Style::reverse, reverse, true},
      {Style::one_click,
       {"order_id", "sheet", "amount", "price", "fee_ratio", "fee", "use", "rebate", "order_list", "is_bid"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    reset_exchange();
    // Nothing filled, then a part, then the rest (both at the market factor).
    planned->plans = {Plan{0}, Plan{0.2}, Plan{}};
    const Json out = run(orders(c.style).one_taker_open_long(leg, 100, 0.5));
    EXPECT_EQ(keys_of(out), c.keys);
    EXPECT_EQ(dao->balance_updates.empty(), !c.snapshots);
    EXPECT_EQ(out["order_id"], "3");
    EXPECT_EQ(out["sheet"], 0.5);
    EXPECT_EQ(out["price"], 101.51);
    EXPECT_EQ(out["fee_ratio"], 0.002);
    EXPECT_DOUBLE_EQ(number(out["fee"]), -0.001);
    if (c.style == Style::positive) {
      EXPECT_EQ(out["order_list"], (Json{"2", "3"}));
    }
    if (c.style != Style::one_click) {
      EXPECT_EQ(out["is_fee_cal"], true) << "the exchange reported no fee";
      EXPECT_EQ(out["is_finish"], true);
    } else {
      EXPECT_EQ(out["order_list"], (Json{{"2", {{"id", "2"}, {"fee", -0.0004}, {"rebate", 0}, {"price", 101.51}}},
                                         {"3", {{"id", "3"}, {"fee", -0.0006}, {"rebate", 0}, {"price", 101.51}}}}));
      EXPECT_EQ(out["is_bid"], true);
    }
  }
}

// A lone sheet sizes an opening of the following leg only: the first leg
// places nothing, takes no balance snapshot and settles a result of zeros.
TEST_F(FirstGenLegOrderTest, ALoneSheetSizesOnlyTheFollowingLegsOpening) {
  const fg::FirstGenLegOrders verbs = orders(Style::reverse);
  planned->plans = {Plan{}};
  const Json idle = run(verbs.one_taker_open_long(leg, 100, nullptr, nullptr, 0.5));
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(dao->balance_updates.empty());
  EXPECT_EQ(idle, (Json{{"order_id", nullptr}, {"sheet", 0}, {"amount", 0}, {"price", 0}, {"fee_ratio", nullptr},
                        {"fee", 0}, {"use", 0}, {"rebate", 0}, {"is_finish", false}, {"is_fee_cal", false},
                        {"is_fee_for_balance", false}}));
  const Json out = run(verbs.two_taker_open_long(leg, 100, nullptr, nullptr, 0.5));
  EXPECT_EQ(placed_sizes(), std::vector<double>{0.5});
  EXPECT_EQ(out["sheet"], 0.5);
}

// The price an order goes out at, by type and side, at two price places.
TEST_F(FirstGenLegOrderTest, TheSlipOfEachPriceType) {
  struct Case {
    std::string price_type;
    bool is_bid;
    bool out_of_limit;
    double price;
  };
  const std::vector<Case> cases = {{"limit", true, false, 100.19},  {"limit", false, false, 100.07},
                                   {"market", true, false, 100.64}, {"market", false, false, 99.62},
                                   {"maker", true, false, 100.13},  {"limit", true, true, 100.13},
                                   {"market", false, true, 100.13}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price_type + (c.is_bid ? " buy" : " sell") + (c.out_of_limit ? " out of limit" : ""));
    EXPECT_EQ(number(fg::slipped_price(*leg, Json(100.13), c.is_bid, c.price_type, c.out_of_limit)), c.price);
  }
}

// The first leg's spread re-check by direction and intent; the figures in
// its params keep the leg's eight places.
TEST(RegressCheck, FailsOnlyPastTheLimitOfTheDirectionAndIntent) {
  struct Case {
    std::string name;
    bool high;
    bool low;
    bool is_close;
    double limit;
    fg::SpreadFigures figures;
    std::string key;  // "" passes
    Json params;
  };
  const std::vector<Case> cases = {
      {"high opening below", true, false, false, 0.0015, {0.0012, {}, {}, {}}, "ratioHigh",
       Json{{"limit_ratio", "0.15"}, {"now_ratio", "0.12"}}},
      {"high opening at the limit", true, false, false, 0.0015, {0.0015, {}, {}, {}}, "", nullptr},
      {"high closing above", true, false, true, 0.0005, {{}, 0.0008, {}, {}}, "ratioLow",
       Json{{"limit_ratio", "0.05"}, {"now_ratio", "0.08"}}},
      {"high closing below", true, false, true, 0.0005, {{}, 0.0004, {}, {}}, "", nullptr},
      {"low opening above", false, true, false, -0.002, {{}, {}, -0.0015, {}}, "ratioLow",
       Json{{"limit_ratio", "-0.2"}, {"now_ratio", "-0.15"}}},
      {"low closing below", false, true, true, -0.001, {{}, {}, {}, -0.0013}, "ratioHigh",
       Json{{"limit_ratio", "-0.1"}, {"now_ratio", "-0.13"}}},
      {"figure not measured yet", true, false, false, 0.0015, {}, "ratioHigh",
       Json{{"limit_ratio", "0.15"}, {"now_ratio", nullptr}}},
      {"neither direction", false, false, false, 0.0015, {0.01, 0.01, 0.01, 0.01}, "ratioHigh",
       Json{{"limit_ratio", "0.15"}, {"now_ratio", nullptr}}},
      {"the leg's eight places", true, false, false, 0.00123456789, {0.001, {}, {}, {}}, "ratioHigh",
       Json{{"limit_ratio", "0.12345679"}, {"now_ratio", "0.1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      fg::regress_check(c.figures, c.high, c.low, c.is_close, c.limit, 8);
      EXPECT_EQ(c.key, "");
    } catch (const exceptions::log_exception::LogException& e) {
      EXPECT_EQ(e.log_key, c.key);
      EXPECT_EQ(e.params, c.params);
    }
  }
}

}  // namespace
