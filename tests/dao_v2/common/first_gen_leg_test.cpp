// The first-generation leg over today's order objects: its prices, spread
// check, placements (a lost answer is never placed again), fill records with
// their fee estimate, the fee measured from the balance change, the factory
// and the refreshes a restart resumes.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/first_gen.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/number_util.h"
#include "model/market_data.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::first_gen_leg::FirstGenFutureLeg;
using dao_v2::common::first_gen_leg::FirstGenSpotLeg;
using dao_v2::common::leg_policy::LegFill;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::exchange::market_cache::TradeFeeRecord;
using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::PositionSide;
using dao_v2::exchange::order_intent::Side;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with_client_id;

// Fixture for the spot leg. OrderFixture supplies the leg as `order`, the fake data access as
// `dao` and the recording `channel`; the helpers below feed the first a book and filter what the
// last received.
class SpotLegTest : public support::order_fixture::OrderFixture<FirstGenSpotLeg> {
 protected:
  // Hands the leg a book of at most one level a side through the data access's own book handler. A
  // side passed as nullopt stays empty, which is how a test makes the opposite best missing.
  void book(std::optional<double> bid, std::optional<double> ask) {
    model::market_data::BookSnapshot snapshot;
    if (bid) snapshot.bids = {{*bid, 1}};
    if (ask) snapshot.asks = {{*ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }
  // Collects the channel's logs with the given key in the order they came. A log without a log_key
  // yields null, which equals no string, so it is skipped instead of raising.
  std::vector<Json> logs_of(const std::string& key) const {
    std::vector<Json> out;
    for (const Json& log : channel->logs) {
      if (log.value("log_key", Json(nullptr)) == key) out.push_back(log);
    }
    return out;
  }
};

// Which bound holds a taker depends on the price level. At 0.4 with a lot of 0.0001 five steps
// would reach 0.4005, so the slip stops it at 0.4002; at 200 with a lot of 0.01 the five steps end
// at 200.05 and bind first.
TEST_F(SpotLegTest, PricesFromTheOppositeBestByMakerTakerAndMarket) {
  struct Case {
    double best;
    double lot;
    int places;
    bool is_bid;
    bool is_maker;
    bool is_market;
    double price;
  };
  // The maker rows stand one step off the best before snapping. With a best of 101.3 and a lot of
  // 0.5, the buy goes from 100.8 down to 100.5 and the sell from 101.8 up to 102.0.
  const std::vector<Case> cases = {
      // The taker goes no further than the slip, nor than five steps past the best.
      {0.4, 0.0001, 4, true, true, false, 0.3999},
      {0.4, 0.0001, 4, true, false, false, 0.4002},
      {0.4, 0.0001, 4, true, false, true, 0.4},
      {0.4, 0.0001, 4, false, true, false, 0.4001},
      {0.4, 0.0001, 4, false, false, false, 0.3998},
      {200, 0.01, 2, true, false, false, 200.05},
      {200, 0.01, 2, false, false, false, 199.95},
      // Off the grid: a maker buy snaps down and a maker sell up, the step cap
      // of a buy up and everything else down.
      {101.3, 0.5, 1, true, true, false, 100.5},
      {101.3, 0.5, 1, false, true, false, 102.0},
      {101.3, 0.5, 1, true, false, false, 101.0},
      {101.3, 0.5, 1, false, false, false, 101.0},
      // The maker wins over the market.
      {0.4, 0.0001, 4, true, true, true, 0.3999},
  };
  for (const Case& c : cases) {
    order->price_lot = c.lot;
    order->price_precision = c.places;
    // Both sides get the same best, so these rows check the arithmetic alone. Which side a buy or
    // a sell reads is settled by the next test, with a one-sided book.
    book(c.best, c.best);
    EXPECT_EQ(order->get_price(Json(1), c.is_bid, c.is_maker, c.is_market), Json(c.price))
        << c.best << " " << c.is_bid << " " << c.is_maker << " " << c.is_market;
  }
  // The loops' price types reach the same table.
  order->price_lot = 0.0001;
  order->price_precision = 4;
  book(0.4, 0.4);
  // The overload taking a price type is awaited and so goes through run, while the one taking
  // flags answers directly. "limit" lands on the taker price, 0.4002.
  EXPECT_EQ(run(order->get_price(Json(1), true, std::string("maker"))), Json(0.3999));
  EXPECT_EQ(run(order->get_price(Json(1), true, std::string("limit"))), Json(0.4002));
  EXPECT_EQ(run(order->get_price(Json(1), true, std::string("market"))), Json(0.4));
}

// A buy reads the asks and a sell the bids. With only a bid of 10 both buys return the price
// passed in, a null included, while the maker sell ignores its 7 and quotes one step above the
// bid.
TEST_F(SpotLegTest, WithoutTheOppositeSideTheOldPriceStays) {
  book(10, std::nullopt);
  EXPECT_EQ(order->get_price(Json(nullptr), true, true), Json(nullptr));
  EXPECT_EQ(order->get_price(Json(7), true, false), Json(7));
  EXPECT_EQ(order->get_price(Json(7), false, true), Json(10.01));
}

// The limit is an upper bound when is_bid equals is_primary and a lower bound otherwise. Breaking
// the upper bound raises "ratioLow" and breaking the lower one "ratioHigh", so the key names the
// wanted direction and not the field that was read. A ratio equal to the limit holds.
TEST_F(SpotLegTest, TheSpreadLimitOfTheRoleSideAndIntent) {
  struct Case {
    bool is_primary;
    bool is_bid;
    bool is_close;
    std::optional<double> ratio;  // the one field the case sets
    double cancel_ratio;
    const char* refusal;  // null: holds
  };
  const std::vector<Case> cases = {
      // The primary leg: buy-close high_close <=, buy-open low_open <=,
      // sell-close low_close >=, sell-open high_open >=.
      {true, true, true, 0.004, 0.005, nullptr},
      {true, true, true, 0.006, 0.005, "ratioLow"},
      {true, true, false, 0.005, 0.005, nullptr},
      {true, false, true, 0.004, 0.005, "ratioHigh"},
      {true, false, false, 0.004, 0.005, "ratioHigh"},
      {true, false, false, 0.006, 0.005, nullptr},
      // The other leg mirrors it.
      {false, true, true, 0.006, 0.005, nullptr},
      {false, true, false, 0.004, 0.005, "ratioHigh"},
      {false, false, true, 0.006, 0.005, "ratioLow"},
      {false, false, false, 0.004, 0.005, nullptr},
      // Not known yet: never holds.
      {true, true, true, std::nullopt, 0.005, "ratioLow"},
  };
  for (const Case& c : cases) {
    order->is_primary = c.is_primary;
    // Only the field the role, side and intent name carries the ratio.
    order->high_open_ratio = order->high_close_ratio = order->low_open_ratio = order->low_close_ratio = 1e9;
    // Picks the field the leg has to read: high for a primary buy-close or sell-open and for the
    // other leg's buy-open or sell-close, low for the remaining four. The other fields keep 1e9,
    // so a misread shows wherever an upper bound should hold or a lower bound should refuse.
    const bool is_high = c.is_bid ? (c.is_primary ? c.is_close : !c.is_close) : (c.is_primary ? !c.is_close : c.is_close);
    std::optional<double>& field = is_high ? (c.is_close ? order->high_close_ratio : order->high_open_ratio)
                                           : (c.is_close ? order->low_close_ratio : order->low_open_ratio);
    // A reference to the leg's own field, so this assignment sets it; nullopt makes the ratio
    // unknown, which must be refused and not read as 0.
    field = c.ratio;
    std::string refusal;
    // check_ratio returns nothing and reports through LogException, so an empty refusal means that
    // the spread held.
    try {
      order->check_ratio(c.cancel_ratio, c.is_bid, c.is_close);
    } catch (const LogException& e) {
      refusal = e.log_key;
    }
    EXPECT_EQ(refusal, c.refusal ? c.refusal : "") << c.is_primary << c.is_bid << c.is_close;
  }
  // The params carry percentages as text: a limit of 0.005 becomes "0.5" and the ratio of 0.004
  // becomes "0.4".
  order->is_primary = true;
  order->high_open_ratio = 0.004;
  try {
    order->check_ratio(0.005, false, false);
    ADD_FAILURE() << "the spread held";
  } catch (const LogException& e) {
    EXPECT_EQ(e.params, (Json{{"limit_ratio", "0.5"}, {"now_ratio", "0.4"}}));
  }
}

// The result is the larger of the minimum amount and the minimum value turned into a size. The
// added tenth matters in the first reading: 5 / 1990 would round up to 0.0026, whereas 5.5 / 1990
// gives 0.0028, which beats the minimum amount of 0.0025.
TEST_F(SpotLegTest, TheLeastClosingSizeCarriesATenthOverTheMinimumValue) {
  order->min_cost = 5;
  order->min_amount = 0.0025;
  book(1990, 2000);
  // 5.5 / 1990 rounded up at 4 places is 0.0028.
  EXPECT_EQ(dao_v2::common::base_conf::value_json(order->get_close_min_sheet(2000)), Json(0.0028));
  // Now the minimum amount exceeds the 0.0028 that the value asks for, so it decides. With
  // min_cost unset below, it is the only bound left.
  order->min_amount = 0.003;
  EXPECT_EQ(dao_v2::common::base_conf::value_json(order->get_close_min_sheet(2000)), Json(0.003));
  order->min_cost = std::nullopt;
  EXPECT_EQ(dao_v2::common::base_conf::value_json(order->get_close_min_sheet(2000)), Json(0.003));
}

// Letter case in the market name makes no difference, as "Binance" and "HUOBI" show. An unknown
// name, or a value that is no string, gives an empty version and no exception.
TEST_F(SpotLegTest, TheApiGenerationOfTheMarketComesWithEachParse) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {"okex", "v6"}, {"Binance", "v6"}, {"gate", "v6"}, {"HUOBI", "v2"}, {"bybit", "v7"},
      {"pionex", "v7"}, {"bitget", "v7"}, {"kraken", ""}, {7, ""}};
  for (const auto& [market, version] : cases) {
    EXPECT_EQ(dao_v2::common::leg_policy::api_version_of(market), version) << market;
  }
}

// ---- placements ------------------------------------------------------------

TEST_F(SpotLegTest, EachIntentPlacesItsOwnVerbAtThePriceAsGiven) {
  // The maker flag is looked at first and overrides the price type. Without it only the exact text
  // "market" gives a market order; "Market" and "queue" both fall back to limit.
  struct Case {
    bool is_bid;
    bool is_close;
    bool is_maker;
    const char* price_type;
    Kind kind;
    Side side;
    PositionSide position_side;
  };
  // The position side follows from the two flags: buy-open and sell-close act on the long side,
  // buy-close and sell-open on the short one. In other words it is long when is_bid and is_close
  // differ.
  const std::vector<Case> cases = {
      {true, false, true, "market", Kind::maker, Side::buy, PositionSide::long_side},
      {true, false, false, "market", Kind::market, Side::buy, PositionSide::long_side},
      {true, false, false, "Market", Kind::limit, Side::buy, PositionSide::long_side},
      {true, true, false, "queue", Kind::limit, Side::buy, PositionSide::short_side},
      {false, true, true, "limit", Kind::maker, Side::sell, PositionSide::long_side},
      {false, false, false, "limit", Kind::limit, Side::sell, PositionSide::short_side},
      {false, true, false, "market", Kind::market, Side::sell, PositionSide::long_side},
      {true, true, true, "limit", Kind::maker, Side::buy, PositionSide::short_side},
  };
  for (const Case& c : cases) {
    const auto answer = run(order->place_intent(Json(100.137), Json(2), c.is_bid, c.is_close, c.is_maker, c.price_type));
    EXPECT_EQ(answer.code, 200);
    // The fake keeps adding to its list of placements, so the last entry belongs to this case.
    const auto& placed = dao->placed.back();
    // 100.137 is compared exactly: place_intent must pass the price on without rounding it to the
    // leg's lot, so any snapping has to happen before the call.
    EXPECT_EQ(placed.price, 100.137) << c.price_type;
    EXPECT_EQ(placed.amount, 2);
    EXPECT_EQ(placed.kind, c.kind) << c.price_type << c.is_maker;
    EXPECT_EQ(placed.side, c.side);
    EXPECT_EQ(placed.position_side, c.position_side);
  }
}

TEST_F(SpotLegTest, APlacementTellsTheHostItsPriceAndSizeFirst) {
  order->op_state = true;
  // The two flags after the price type are is_bid and is_close, which is why the log below says
  // "bid" and "open".
  const PlacementOutcome placed = run(order->place_leg_order(Json(100.5), Json(0.3), "maker", true, false, "p"));
  EXPECT_TRUE(placed.placed());
  EXPECT_EQ(placed.order_id, "1");
  // The whole list is compared, so exactly one such log may be sent. Price and size travel as
  // text, "100.5" and "0.3", and not as numbers.
  EXPECT_EQ(logs_of("createOrder"), (std::vector<Json>{Json{{"log_type", "bid"},
                                                            {"log_key", "createOrder"},
                                                            {"trading_name", "ETH/USDT"},
                                                            {"op", "open"},
                                                            {"params", {{"price", "100.5"}, {"amount", "0.3"}}}}}));
}

TEST_F(SpotLegTest, ALostAnswerIsNeverTakenForARefusal) {
  // The three states ask different things of a caller: refused means that no order exists, placed
  // gives an id to follow, and unknown means that an order may be live, so placing again could
  // double it.
  struct Case {
    int code;
    bool carries_client_id;
    std::vector<std::optional<Order>> lookups;
    PlacementOutcome::State state;
    std::size_t lookups_asked;
  };
  // The order that a successful lookup returns. Its id "7" differs from the client id "c1", so the
  // check on order_id proves that the id came from the lookup.
  Order found = support::fake_order_dao::order_with("7", "open");
  found.client_id = "c1";
  Order empty;  // the exchange's "not found" placeholder: no id
  empty.client_id = "c1";
  // Lookups continue only while they return nothing. An empty record is an answer and ends them
  // after one, whereas silence is asked six times before the leg settles for unknown.
  const std::vector<Case> cases = {
      // The channel failed and told nothing: unknown at once.
      {3001, false, {}, PlacementOutcome::State::unknown, 0},
      // Timed out with the client id: found by it, or still unknown when the
      // lookups find nothing or an empty record.
      {5001, true, {found}, PlacementOutcome::State::placed, 1},
      {20504, true, {empty}, PlacementOutcome::State::unknown, 1},
      {5001, true, {}, PlacementOutcome::State::unknown, 6},
      // A plain refusal stands, without a lookup.
      {429, true, {}, PlacementOutcome::State::refused, 0},
      {10024, false, {}, PlacementOutcome::State::refused, 0},
  };
  for (const Case& c : cases) {
    // Recorded calls would otherwise add up over the cases, and lookups_asked counts those of one
    // placement only.
    dao->calls.clear();
    dao->client_id_replies.assign(c.lookups.begin(), c.lookups.end());
    std::optional<Order> attached;
    // Left as nullopt when the failure names no client id; the leg then has nothing to look up by
    // and must decide from the code alone.
    if (c.carries_client_id) attached = order_with_client_id("c1");
    support::fake_order_dao::answer_placements(*dao, {{c.code, attached}});
    const PlacementOutcome placed = run(order->place_leg_order(Json(100), Json(1), "limit", true, false, "p"));
    EXPECT_EQ(placed.state, c.state) << c.code;
    // The exchange's code is passed on in each of the states, so a caller can still tell why a
    // placement ended as it did.
    EXPECT_EQ(placed.code, c.code);
    EXPECT_EQ(dao->count("by_client_id"), c.lookups_asked) << c.code;
    if (c.state == PlacementOutcome::State::placed) EXPECT_EQ(placed.order_id, "7");
  }
}

// The lookup returns a record without any id, which leaves an accepted order unidentified. Calling
// that refused would invite a second placement, so the outcome is unknown.
TEST_F(SpotLegTest, AnAcceptanceNamingOnlyTheClientIdIsLookedUpAndNeverRefused) {
  dao->on_place = [](const auto&) -> std::optional<Order> { return order_with_client_id("c9"); };
  Order empty;
  dao->client_id_replies = {empty};
  const PlacementOutcome placed = run(order->place_leg_order(Json(100), Json(1), "limit", true, false, "p"));
  EXPECT_TRUE(placed.unknown());
  // The looked-up record carries no client id, so "c9" can only come from the placement's answer.
  // It must survive in the outcome, being the one handle left for finding the order.
  EXPECT_EQ(placed.client_id, "c9");
}

// Each operation the leg needs can be replaced through `access`. All four hooks write into
// `asked`, so the final comparison checks both which hook ran and in what order.
TEST_F(SpotLegTest, ADataAccessWithOrderOperationsOfItsOwnServesTheLegsOrders) {
  std::vector<std::string> asked;
  Order finished = support::fake_order_dao::order_with("9", "closed");
  finished.filled = 1;
  // These lambdas are coroutines, and a coroutine reaches its captures through the lambda object.
  // Being stored in order->access keeps that object alive while the leg awaits it; a temporary
  // lambda would leave dangling captures.
  order->access.read = [&asked, finished](Json order_id, bool) -> asio::awaitable<std::optional<Order>> {
    asked.push_back("read " + order_id.get<std::string>());
    co_return finished;
  };
  order->access.read_by_client_id = [&asked, finished](std::string client_id,
                                                       bool) -> asio::awaitable<std::optional<Order>> {
    asked.push_back("client " + client_id);
    co_return finished;
  };
  order->access.cancel = [&asked](Json order_id, bool) -> asio::awaitable<void> {
    asked.push_back("cancel " + order_id.get<std::string>());
    co_return;
  };
  // Answers 200 with a client id and no order id, which forces the leg to find the id through
  // read_by_client_id. That is why "client c1" follows "place maker" and the outcome holds "9".
  order->access.place = [&asked](Json, Json, bool, bool, bool is_maker, std::string)
      -> asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>> {
    asked.push_back(is_maker ? "place maker" : "place");
    co_return dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult>{
        200, std::optional<Order>(order_with_client_id("c1"))};
  };
  const PlacementOutcome placed = run(order->place_leg_order(Json(100), Json(1), "maker", true, false, "p"));
  EXPECT_TRUE(placed.placed());
  EXPECT_EQ(placed.order_id, "9");
  EXPECT_EQ(run(order->get_order_details(Json("9")))->order_id, "9");
  // A cancel is followed by a read to see how the order ended. The record read is already closed,
  // so one round is enough and no second cancel is sent.
  EXPECT_EQ(run(order->cancel_one_order(Json("9")))->order_id, "9");
  EXPECT_EQ(asked, (std::vector<std::string>{"place maker", "client c1", "read 9", "cancel 9", "read 9"}));
  // Both of the fake's records must be empty: a hook that ran in addition to the generic call, and
  // not in its place, would show up here.
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(dao->calls.empty()) << "nothing through the generic interface";
}

// The first read after the cancel still finds the order open, so the leg cancels again and reads
// again until the state is final. The price is logged once, although two cancels go out.
TEST_F(SpotLegTest, ACancelTellsItsPriceAndFollowsTheOrderToItsEnd) {
  dao->order_replies = {support::fake_order_dao::order_with("9", "open"),
                        support::fake_order_dao::order_with("9", "canceled")};
  const std::optional<Order> found = run(order->cancel_print_order(Json("9"), Json(100.5)));
  // ASSERT and not EXPECT, because the next line dereferences the optional.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, "canceled");
  EXPECT_EQ(dao->count("cancel"), 2u);
  EXPECT_EQ(logs_of("cancelOrder"), (std::vector<Json>{Json{{"log_type", "log"},
                                                            {"log_key", "cancelOrder"},
                                                            {"trading_name", "ETH/USDT"},
                                                            {"params", {{"price", "100.5"}}}}}));
}

TEST_F(SpotLegTest, AnOrdersIdIsItsOwnElseWhatItsClientIdFinds) {
  // An order with an id of its own needs no lookup. The count of two further down covers this call
  // as well and confirms it.
  EXPECT_EQ(run(order->client_order_id(support::fake_order_dao::order_with("7"))), "7");
  // The first lookup is silent and the second finds the order. Silence is therefore repeated,
  // since an order may not be visible yet under its client id.
  dao->client_id_replies = {std::nullopt, support::fake_order_dao::order_with("8", "open")};
  EXPECT_EQ(run(order->client_order_id(order_with_client_id("c8"))), "8");
  EXPECT_EQ(dao->count("by_client_id"), 2u);
  // The exchange's empty record names no order; a lookup that stays silent gives up.
  dao->client_id_replies = {Order{}};
  EXPECT_EQ(run(order->client_order_id(order_with_client_id("c9"))), nullptr);
  // Cleared so that the count below covers the next call alone. The queue of replies is used up by
  // now, so each lookup in that call stays silent.
  dao->calls.clear();
  EXPECT_EQ(run(order->client_order_id(order_with_client_id("c9"))), nullptr);
  EXPECT_EQ(dao->count("by_client_id"), 6u) << "retry_max_number repeats, not until the stop";
  // Without an order there is neither an id nor a client id to start from, so the answer is null
  // at once.
  EXPECT_EQ(run(order->client_order_id(std::nullopt)), nullptr);
}

// ---- fills and fees --------------------------------------------------------

Order filled(Json filled_size, Json average, Json fee = nullptr, Json rebate = nullptr) {
  // Builds a closed order for fill_of. A null fee or rebate stands for one that was not reported,
  // which the contract test below tells apart from a reported 0.
  Order order = support::fake_order_dao::order_with("1", "closed");
  order.filled = std::move(filled_size);
  order.average_price = std::move(average);
  // Zero on purpose: when the average is 0 as well, fill_of has to go on to the price that its
  // caller supplies.
  order.price = 0;
  order.fee = std::move(fee);
  order.rebate = std::move(rebate);
  return order;
}

TEST_F(SpotLegTest, SpotFillsEstimateTheFeeByTheRatiosSignWhereNoneWasReported) {
  order->amount_precision = 4;
  // Fee and rebate are counted in opposite assets. A buy's fee is in coin, 2 x 0.001 = 0.002, and
  // its rebate in currency, 200 x 0.0002 = 0.04; for a sell it is the other way round, 0.2
  // currency and 0.0004 coin. Fees are negative, rebates positive.
  struct Case {
    bool is_bid;
    std::optional<double> ratio;
    Json fee_reported;
    Json fee;
    Json rebate;
    // True when the figures were estimated from the ratio. It stays false when a fee was reported
    // or when nothing could be worked out.
    bool is_fee_cal;
  };
  const std::vector<Case> cases = {
      // 2 coins at 100: a buy pays in coin, a sell in currency.
      {true, 0.001, nullptr, -0.002, 0, true},
      {false, 0.001, nullptr, -0.2, 0, true},
      {true, -0.0002, nullptr, 0, 0.04, true},
      {false, -0.0002, nullptr, 0, 0.0004, true},
      // A ratio of 0: nothing for a buy, a marked rebate of 0 for a sell.
      {true, 0.0, nullptr, 0, 0, false},
      {false, 0.0, nullptr, 0, 0.0, true},
      {true, std::nullopt, nullptr, 0, 0, false},
      // A reported fee stands.
      {true, 0.001, -0.1, -0.1, 0, false},
  };
  for (const Case& c : cases) {
    // The 99 is the caller's price and must lose to the order's average of 100; it counts only
    // when the order has no price at all.
    const LegFill fill = order->fill_of(filled(2, 100, c.fee_reported), c.ratio, Json(99), c.is_bid);
    // Amount and use are copied from the fill itself, so this comparison does not depend on how
    // they are represented. The value of use is checked separately below: 2 x 100 = 200.
    EXPECT_EQ(fill.to_json(), (Json{{"price", 100},
                                    {"sheet", 2},
                                    {"amount", fill.fill.amount},
                                    {"use", fill.fill.use},
                                    {"fee", c.fee},
                                    {"rebate", c.rebate},
                                    {"is_fee_cal", c.is_fee_cal}}))
        << c.is_bid << " " << (c.ratio ? *c.ratio : -1);
    EXPECT_EQ(lib::number_util::get_number(fill.fill.use), 200);
  }
  // Nothing filled: zeros whatever the price and ratio.
  const LegFill none = order->fill_of(filled(0, 100, -1), 0.001, Json(99), true);
  // The reported fee of -1 is dropped as well. Without a filled size the record is all zeros, so
  // an empty order adds nothing to a caller's sums.
  EXPECT_EQ(none.to_json(), (Json{{"price", 0}, {"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0},
                                  {"is_fee_cal", false}}));
  // No average nor order price: the caller's.
  EXPECT_EQ(order->fill_of(filled(1, 0), std::nullopt, Json(99), true).price, 99);
}

// The same fixture around the contract leg, whose sizes count contracts and which has to convert
// them through its unit and contract value.
class ContractLegTest : public support::order_fixture::OrderFixture<FirstGenFutureLeg> {};

TEST_F(ContractLegTest, ContractFillsEstimateByTheUnitAndKeepASellsReportedFee) {
  struct Case {
    std::string unit;
    double contract_value;
    Json filled_size;
    double price;
    bool is_bid;
    Json fee_reported;
    Json fee;
    bool is_fee_cal;
  };
  const std::vector<Case> cases = {
      // Coin unit: 10 contracts of 0.01 at 2000 are 0.1 coin for 200 usdt.
      {"eth", 0.01, 10, 2000, true, nullptr, -0.1, true},
      {"eth", 0.01, 10, 2000, false, nullptr, -0.1, true},
      // Currency unit: 5 contracts of 100 usdt at 25000 are 0.02 coin.
      {"usdt", 100, 5, 25000, true, nullptr, -0.00001, true},
      // A reported 0: the buy estimates, the sell keeps it.
      {"eth", 0.01, 10, 2000, true, 0, -0.1, true},
      {"eth", 0.01, 10, 2000, false, 0, 0, false},
      // Neither unit: no estimate.
      {"btc", 0.01, 10, 2000, true, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    // The unit is matched against the leg's coin and currency, eth and usdt here. "btc" matches
    // neither, so the contracts cannot be converted and the fee stays 0 without the estimate mark.
    order->unit = c.unit;
    order->contract_value = c.contract_value;
    // The order carries a rebate of -7 in each case, so the expected 0 below shows that the value
    // is ignored and not merely missing.
    const LegFill fill = order->fill_of(filled(c.filled_size, c.price, c.fee_reported, -7), 0.0005, Json(1), c.is_bid);
    EXPECT_EQ(fill.fill.fee, c.fee) << c.unit << c.is_bid;
    EXPECT_EQ(fill.fill.rebate, 0) << "a contract's rebate is never read";
    EXPECT_EQ(fill.is_fee_cal, c.is_fee_cal) << c.unit << c.is_bid;
  }
}

TEST_F(SpotLegTest, TheFeeOfAnOpeningIsMeasuredFromTheBalanceChange) {
  // The fee is the gap between what the fill promised and what arrived. A buy of 1 coin that lifts
  // the balance from 5 to 5.999 paid 0.001 coin; a sell worth 100 that brings in 99.9 paid 0.1
  // currency.
  struct Case {
    bool is_bid;
    bool is_close;
    double amount;
    double use;
    std::pair<double, double> coin;      // before, after
    std::pair<double, double> currency;  // before, after
    bool measured;
    Json fee;
    Json rebate;
  };
  // The limit on the ratio is exclusive. In the third case 0.998 of 1 coin arrived, a ratio of
  // 0.002, and the figure is thrown out: so large a gap may come from other movements on the
  // account.
  const std::vector<Case> cases = {
      {true, false, 1, 100, {5, 5.999}, {500, 400}, true, -0.001, 0.0},
      {false, false, 1, 100, {5, 4}, {500, 599.9}, true, -0.1, 0.0},
      // A fee of exactly the largest ratio is not believed.
      {true, false, 1, 100, {5, 5.998}, {500, 400}, false, "kept", "kept"},
      // A close, or nothing filled: no reading at all.
      {true, true, 1, 100, {5, 5.999}, {500, 400}, false, "kept", "kept"},
      {true, false, 0, 0, {5, 5.999}, {500, 400}, false, "kept", "kept"},
      // Coins filled for no value: nothing to divide by, nothing measured.
      {true, false, 1, 0, {5, 5.999}, {500, 500}, false, "kept", "kept"},
  };
  for (const Case& c : cases) {
    dao->cache_balance_data["eth"] = Json{{"total", c.coin.first}, {"free", c.coin.first}};
    dao->cache_balance_data["usdt"] = Json{{"total", c.currency.first}, {"free", c.currency.first}};
    // Takes the snapshot of the balances before the order. It must run while the cache still holds
    // the "before" figures, as cal_order compares against it.
    run(order->init_balance());
    EXPECT_EQ(order->coin_now, c.coin.first);
    // Stands in for the exchange settling the fill: the "after" figures appear only when the leg
    // reads its balance again. It is set after the snapshot, which would otherwise already hold
    // the end state and show no change.
    dao->on_balance_update = [this, c](bool) {
      dao->cache_balance_data["eth"] = Json{{"total", c.coin.second}, {"free", c.coin.second}};
      dao->cache_balance_data["usdt"] = Json{{"total", c.currency.second}, {"free", c.currency.second}};
    };
    const std::size_t reads = dao->balance_updates.size();
    // Text in place of numbers makes it plain whether cal_order left the fee and rebate alone: any
    // calculated value would replace "kept".
    Json summary{{"amount", c.amount}, {"use", c.use}, {"fee", "kept"}, {"rebate", "kept"}};
    const Json out = run(order->cal_order(summary, c.is_bid, c.is_close));
    EXPECT_EQ(out.at("is_fee_for_balance"), c.measured) << c.coin.second;
    EXPECT_EQ(out.at("fee"), c.fee) << c.coin.second;
    EXPECT_EQ(out.at("rebate"), c.rebate) << c.coin.second;
    // The snapshot is dropped after each calculation, measured or not. A stale one would charge
    // later balance changes to the next order.
    EXPECT_EQ(order->coin_now, nullptr);
    EXPECT_EQ(order->currency_now, nullptr);
    if (c.is_close || c.amount == 0) EXPECT_EQ(dao->balance_updates.size(), reads) << "no reading";
    // Removed before the next round, whose own snapshot would otherwise be overwritten with this
    // case's end figures.
    dao->on_balance_update = nullptr;
  }
}

// The contract leg takes no snapshot and reads no balance at either step, so the fee of -1 passes
// through unchanged and is_fee_for_balance is false.
TEST_F(ContractLegTest, AContractLegMeasuresNoFeeAndKeepsNoSnapshot) {
  run(order->init_balance());
  EXPECT_TRUE(dao->balance_updates.empty());
  const Json out = run(order->cal_order(Json{{"amount", 1}, {"use", 100}, {"fee", -1}, {"rebate", 0}}, true, false));
  EXPECT_EQ(out.at("is_fee_for_balance"), false);
  EXPECT_EQ(out.at("fee"), -1);
  EXPECT_TRUE(dao->balance_updates.empty());
}

TEST_F(SpotLegTest, TheFeeOfAFillRecordBySideAndFeeType) {
  // The fee type says which asset was charged. Type 1 is the fee of a buy but goes under rebate
  // for a sell, and type 2 the reverse, matching how fill_of splits the two assets. The amount
  // keeps its sign, the type may be text or a number, and an unknown side or type leaves both at
  // 0.
  const std::vector<std::tuple<Json, Json, Json>> cases = {
      {Json{{"side", "buy"}, {"fee_type", "1"}, {"fee", -2}}, -2, 0},
      {Json{{"side", "buy"}, {"fee_type", 2}, {"fee", -2}}, 0, -2},
      {Json{{"side", "sell"}, {"fee_type", "1"}, {"fee", -2}}, 0, -2},
      {Json{{"side", "sell"}, {"fee_type", "2"}, {"fee", -2}}, -2, 0},
      {Json{{"side", "sell"}, {"fee_type", "3"}, {"fee", -2}}, 0, 0},
      {Json{{"side", "x"}, {"fee_type", "1"}, {"fee", -2}}, 0, 0},
  };
  for (const auto& [trade, fee, rebate] : cases) {
    EXPECT_EQ(order->cal_fee_by_trade(trade), (Json{{"rebate", rebate}, {"fee", fee}})) << trade;
  }
}

// ---- the factory and the refreshes -------------------------------------------

class LegFactoryTest : public support::order_fixture::OrderFixture<FirstGenSpotLeg> {
 protected:
  // Puts a pair's configuration where the factory looks for it. The time given lies 86400 seconds
  // past START, well beyond the 7200 seconds by which a test below moves the clock.
  void store(const std::string& identifier, Json record) {
    coins().store(identifier, std::make_shared<const Json>(std::move(record)),
                  static_cast<std::int64_t>(support::order_fixture::START) + 86400);
  }
  // A complete record for a spot pair, without a "name"; the test that uses the default data
  // access adds one.
  Json spot_record() const {
    return Json{{"type", "spot"},          {"market", "okex"},       {"coin", "ETH"},      {"currency", "USDT"},
                {"price_precision", 2},    {"amount_precision", 4},  {"price_step", 0.01}, {"amount_min", 0.001},
                {"price_min", 0.01},       {"symbol", "ETH-USDT"}};
  }
  // Wraps a ready data access as the source the factory awaits. The lambda holds its own shared
  // pointer, and a null one plays a source that has nothing to offer.
  dao_v2::common::first_gen_leg::DaoSource source(std::shared_ptr<support::fake_order_dao::FakeOrderDao> given) {
    return [given](dao_v2::common::order_base::OrderBase&)
               -> asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> { co_return given; };
  }
  // Runs the factory and returns the message of its refusal, or "built" when a leg came out. Only
  // CommonException is caught, so an error of any other type fails the test and does not pass for
  // a refusal.
  std::string refusal(const std::string& identifier, std::shared_ptr<support::fake_order_dao::FakeOrderDao> given) {
    try {
      run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, identifier, "key-1", source(given)));
    } catch (const CommonException& e) {
      return e.get_message();
    }
    return "built";
  }
};

// There are three kinds of refusal. A null or non-object record counts as a configuration that
// could not be fetched, an object without a type as a faulty one, and an unknown type or a missing
// data access as a failed initialisation.
TEST_F(LegFactoryTest, RefusesWithoutAUsableRecordOrDataAccess) {
  store("none:okex", nullptr);
  store("list:okex", Json::array({1}));
  store("untyped:okex", Json{{"market", "okex"}});
  store("margin:okex", Json{{"type", "margin"}, {"market", "okex"}});
  store("spot:okex", spot_record());
  EXPECT_EQ(refusal("none:okex", dao), "获取交易对none:okex配置失败");
  EXPECT_EQ(refusal("list:okex", dao), "获取交易对list:okex配置失败");
  EXPECT_EQ(refusal("untyped:okex", dao), "交易对untyped:okex配置有误");
  EXPECT_EQ(refusal("margin:okex", dao), "初始化失败");
  EXPECT_EQ(refusal("spot:okex", nullptr), "初始化失败");
}

// The leg exists before its data access does, so a failure in between must still close it.
// Otherwise its background refresh would go on for a leg that no caller holds.
TEST_F(LegFactoryTest, ALegWhoseStartRaisesIsClosedBeforeTheErrorLeaves) {
  store("spot:okex", spot_record());
  std::shared_ptr<dao_v2::common::order_base::OrderBase> seen;
  const dao_v2::common::first_gen_leg::DaoSource raising =
      [&seen](dao_v2::common::order_base::OrderBase& leg)
      -> asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> {
    // Keeps a second owner of the leg. The factory gives nothing back when it fails, so without
    // this the leg could not be inspected afterwards.
    seen = std::static_pointer_cast<dao_v2::common::order_base::OrderBase>(leg.shared_from_this());
    throw std::runtime_error("no data access");
    // Not reached, but its presence makes the lambda a coroutine. The throw therefore surfaces
    // when the factory awaits the source, and not at the call itself.
    co_return nullptr;
  };
  EXPECT_THROW(run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, "spot:okex", "key-1", raising)),
               std::runtime_error);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->run_state) << "closed: its configuration refresh ends";
  // Emptied so that the assertion after the second failure can be met only by the leg of that
  // attempt.
  seen.reset();
  const dao_v2::common::first_gen_leg::DaoSource none =
      [&seen](dao_v2::common::order_base::OrderBase& leg)
      -> asio::awaitable<std::shared_ptr<dao_v2::exchange::base::BaseDao>> {
    seen = std::static_pointer_cast<dao_v2::common::order_base::OrderBase>(leg.shared_from_this());
    co_return nullptr;
  };
  EXPECT_EQ(refusal("spot:okex", nullptr), "初始化失败");
  // Here the source returns null and does not throw. The factory raises the refusal itself and has
  // to close the leg on this path too.
  EXPECT_THROW(run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, "spot:okex", "key-1", none)),
               CommonException);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->run_state);
}

// The generation "v6" is derived from the record's market, "okex"; the record itself names no
// version. The leg must hold the very data access that the source returned.
TEST_F(LegFactoryTest, BuildsTheLegOfTheTypeWithItsApiGeneration) {
  store("spot:okex", spot_record());
  const auto leg = run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, "spot:okex", "key-1",
                                                                      source(dao)));
  ASSERT_TRUE(leg);
  EXPECT_EQ(leg->trade_type, "spot");
  EXPECT_EQ(dao_v2::common::leg_policy::of(*leg).api_version, "v6");
  EXPECT_EQ(leg->dao, dao);
  leg->close();
}

// No source is passed, so the factory has to choose. Besides creating the data access it must fill
// in the hooks that the checks and placements go through.
TEST_F(LegFactoryTest, ByDefaultTheLegTradesOnTheFirstGenerationDataAccessOfItsPair) {
  Json record = spot_record();
  record["name"] = "ETH/USDT";
  store("spot:okex", record);
  const auto leg = run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, "spot:okex", "key-1"));
  ASSERT_TRUE(leg);
  EXPECT_TRUE(std::dynamic_pointer_cast<dao_v2::exchange::first_gen::SpotDao>(leg->dao));
  const auto& policy = dao_v2::common::leg_policy::of(*leg);
  EXPECT_TRUE(policy.access.place && policy.access.read && policy.access.read_by_client_id && policy.access.cancel &&
              policy.access.figure);
  // Separate from the access hooks: max_free_size is what the opening checks in the balance tests
  // read.
  EXPECT_TRUE(policy.max_free_size && policy.max_withdraw);
  // Closed first and drained second, so that the work still pending on the loop finds the leg
  // closed when it runs.
  leg->close();
  drain();
}

TEST_F(LegFactoryTest, ARestartedLegResumesItsFeeRefresh) {
  store("spot:okex", spot_record());
  // The null figure has to reach the leg as an unset ratio and not as 0, which would read as
  // trading free of charge.
  dao->fee_replies = {[] { return std::optional<TradeFeeRecord>(TradeFeeRecord{0.0002, "0.0005", nullptr, 0.0005}); }};
  const auto leg = run(dao_v2::common::first_gen_leg::get_order_base(engine, {}, channel, "spot:okex", "key-1",
                                                                      source(dao)));
  drain();
  EXPECT_EQ(leg->open_taker_fee_ratio, 0.0005);
  EXPECT_EQ(leg->close_maker_fee_ratio, std::nullopt);
  leg->close();
  drain();
  // Wiped by hand so that a later value can only come from a new refresh. The check after the
  // clock moves shows that none runs while the leg is closed.
  leg->open_taker_fee_ratio = std::nullopt;
  clock.advance(*loop, std::chrono::seconds(7200));
  drain();
  EXPECT_EQ(leg->open_taker_fee_ratio, std::nullopt) << "closed: no refresh";
  // The clock does not move again after this, so the ratio returns because the restart itself
  // starts a refresh and does not wait for the next interval.
  leg->restart();
  drain();
  EXPECT_EQ(leg->open_taker_fee_ratio, 0.0005) << "the restart resumed the refresh";
  leg->close();
  drain();
}


// ---- balances --------------------------------------------------------------

// Binds the leg's largest free sizes to `record`, counting the reads.
void free_sizes(dao_v2::common::leg_policy::LegPolicy& leg, Json record, int* reads = nullptr) {
  // The hook copies the record and the pointer, so a counter passed in must outlive the leg's use
  // of the hook. A null record plays an exchange that gives no figures.
  leg.max_free_size = [record, reads](bool) -> asio::awaitable<Json> {
    if (reads) ++*reads;
    co_return record;
  };
}

// The refusal's log key and its params; "" when the check passed.
template <class Run>
std::pair<std::string, Json> refusal_of(Run&& check) {
  // Catches LogException alone. A RetryException goes through, which keeps "not enough balance"
  // apart from "could not be read, try again".
  try {
    check();
  } catch (const LogException& e) {
    return {e.log_key, e.params};
  }
  return {"", nullptr};
}

// Openings are checked against the borrowable sizes, availBuy in currency and availSell in coin,
// and closings against the holdings. The record's figures may be text or numbers.
TEST_F(SpotLegTest, OnOkxAnOpeningMayBorrowWhatTheFreeSizesAllowAndAClosingNot) {
  order->market_type = "okex";
  int reads = 0;
  free_sizes(*order, Json{{"availBuy", "12.5"}, {"availSell", 3}}, &reads);
  dao->cache_balance_data["usdt"] = Json{{"total", 5}, {"free", 5}};
  dao->cache_balance_data["eth"] = Json{{"total", 1}, {"free", 1}};
  // Takes a lambda that creates the awaitable, so that both building and running it happen inside
  // the try block of refusal_of.
  const auto check = [this](auto&& call) { return refusal_of([&] { run(call()); }); };
  // Buying 0.1 at 100 needs 10 of the 12.5 the account may borrow up to.
  EXPECT_EQ(check([&] { return order->check_open_long_balance(100, 0.1); }).first, "");
  // 0.2 at 100 needs 20, more than the 12.5 available. The balance reported is the borrowable
  // figure and not the 5 in the account.
  const auto [key, params] = check([&] { return order->check_open_long_balance(100, 0.2); });
  EXPECT_EQ(key, "balanceNotEnough");
  EXPECT_EQ(params["now_balance"], 12.5);
  // A closing buy reads the currency held: 5.
  EXPECT_EQ(check([&] { return order->check_close_short_balance(100, 0.1); }).second["now_balance"], 5);
  EXPECT_EQ(check([&] { return order->check_open_short_balance(100, 2.5); }).first, "");
  // The same 2.5 coins that passed as an opening against 3 are refused as a closing, since only 1
  // is held.
  EXPECT_EQ(check([&] { return order->check_close_long_balance(100, 2.5); }).second["now_balance"], 1);
  EXPECT_EQ(reads, 3) << "the three openings";
  // The largest order: an opening from the free sizes, a closing from what is held.
  EXPECT_EQ(dao_v2::common::base_conf::value_json(run(order->get_max_free_sheet(30, true))), Json(0.4166));
  // The third argument marks a closing, so the answer is the 1 coin held. The opening above it
  // divides 12.5 by 30 and cuts 0.41666 down to 0.4166, because rounding up would exceed the
  // balance.
  EXPECT_EQ(dao_v2::common::base_conf::value_json(run(order->get_max_free_sheet(30, false, true))), Json(1));
  // Elsewhere the account's own free figures.
  order->market_type = "binance";
  // On this market the opening needs 10 and is measured against the 5 in the account. The hook is
  // still installed but is not asked, so the count rises only by the read of the largest opening.
  EXPECT_EQ(check([&] { return order->check_open_long_balance(100, 0.1); }).second["now_balance"], 5);
  EXPECT_EQ(reads, 4) << "the opening's largest size only";
}

TEST_F(ContractLegTest, ADataAccessWithFiguresOfItsOwnServesTheLegsChecks) {
  using dao_v2::common::leg_policy::Figure;
  order->unit = "eth";
  order->contract_value = 0.01;
  std::vector<Figure> asked;
  // One hook serves all the figures and tells them apart by its first argument: 50 of free margin,
  // 3 for any other figure, here the free contracts of either side.
  order->access.figure = [&asked](Figure figure, bool, std::optional<std::int64_t>) -> asio::awaitable<Json> {
    asked.push_back(figure);
    co_return figure == Figure::free ? Json(50) : Json(3);
  };
  // Three free long contracts: closing four is refused, three pass.
  EXPECT_THROW(run(order->check_close_long_balance(100, 4)), LogException);
  run(order->check_close_short_balance(100, 3));
  EXPECT_EQ(run(order->get_free_balance()), 50);
  // An opening of 40 USDT fits the 50 free.
  run(order->check_open_long_balance(100, nullptr, nullptr, 40));
  EXPECT_EQ(dao_v2::common::base_conf::value_json(run(order->get_max_free_sheet(100, false, true))), Json(3));
  // The order matters as much as the content: each closing asks for the position of its own side,
  // and the last entry shows that the largest closing size comes from the long position and not
  // from the margin.
  EXPECT_EQ(asked, (std::vector<Figure>{Figure::long_free_position, Figure::short_free_position, Figure::free,
                                        Figure::free, Figure::long_free_position}));
  EXPECT_TRUE(dao->balance_updates.empty()) << "nothing through the generic interface";
}

TEST_F(ContractLegTest, TheMarginOfAnOpeningByExchangeAndUnit) {
  order->coin_key = "eth";
  order->currency_key = "usdt";
  // A trade passes while it does not exceed the free size times the leverage, so exactly 9 fits 3
  // x 3. The refusal still reports the plain 3.0, without the leverage. A null now_balance marks a
  // case that has to pass.
  struct Case {
    std::string name;
    std::string market;
    std::string unit;
    Json record;
    double leverage;
    bool is_long;
    Json amount;
    Json trade;
    Json now_balance;  // null: passes
  };
  // The sizes are text here and plain numbers in the Binance rows, so both forms go through the
  // same check.
  const Json okx{{"availBuy", "12.5"}, {"availSell", "3"}};
  // The usable flag may be a boolean, text or a number: true, "true" and 1 switch the record on,
  // while false, "false" and a missing flag leave it unused. Text has to be read for its meaning,
  // since "false" is a non-empty string.
  const std::vector<Case> cases = {
      // OKX, leverage 3: a short of 10 exceeds 3 x 3, one of 9 does not; a long of 10 fits 12.5.
      {"okx short over", "okex", "eth", okx, 3, false, nullptr, Json(10), Json(3.0)},
      {"okx short within", "okex", "eth", okx, 3, false, nullptr, Json(9), nullptr},
      {"okx long within", "okex", "eth", okx, 3, true, nullptr, Json(10), nullptr},
      // Binance only when the record says it is usable; else the account's free 100.
      {"binance usable", "binance", "eth", Json{{"availSell", 1}, {"usable", true}}, 1, false, nullptr, Json(10),
       Json(1.0)},
      {"binance usable text", "binance", "eth", Json{{"availSell", 1}, {"usable", "true"}}, 1, false, nullptr,
       Json(10), Json(1.0)},
      {"binance not usable", "binance", "eth", Json{{"availSell", 1}, {"usable", false}}, 1, false, nullptr, Json(10),
       nullptr},
      {"binance not usable text", "binance", "eth", Json{{"availSell", 1}, {"usable", "false"}}, 1, false, nullptr,
       Json(10), nullptr},
      {"binance without a flag", "binance", "eth", Json{{"availSell", 1}}, 1, false, nullptr, Json(10), nullptr},
      // Coin-margined on Binance: 1000 USDT of room at 2000 is 0.5 ETH.
      {"binance coin margined", "binance", "usdt", Json{{"availBuy", 1000}, {"usable", 1}}, 1, true, Json(0.6),
       nullptr, Json(0.5)},
      {"another exchange", "gate", "eth", okx, 1, false, nullptr, Json(10), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    order->market_type = c.market;
    order->unit = c.unit;
    // The contract value changes with the unit: 0.01 coin a contract, or 100 units of currency.
    order->contract_value = c.unit == "eth" ? 0.01 : 100;
    // The margin lies in the asset the unit does not name: usdt for contracts counted in eth, eth
    // for contracts counted in usdt.
    order->balance_key = c.unit == "eth" ? "usdt" : "eth";
    order->leverage = c.leverage;
    dao->balance_key = *order->balance_key;
    // 100 free is ample for every trade in the table, so a refusal can only come from the record,
    // and a pass with a tight record shows that it was not consulted.
    dao->cache_balance_data[*order->balance_key] = Json{{"total", 100}, {"free", 100}};
    free_sizes(*order, c.record);
    const auto [key, params] = refusal_of([&] {
      if (c.is_long) {
        run(order->check_open_long_balance(2000, nullptr, c.amount, c.trade));
      } else {
        run(order->check_open_short_balance(2000, nullptr, c.amount, c.trade));
      }
    });
    if (c.now_balance.is_null()) {
      EXPECT_EQ(key, "");
    } else {
      EXPECT_EQ(key, "balanceNotEnough");
      EXPECT_EQ(params["now_balance"], c.now_balance);
      EXPECT_EQ(params["balance_name"], *order->balance_key) << "both sides name the margin asset";
    }
  }
  // No record at all: nothing to read, the check retries.
  order->market_type = "okex";
  free_sizes(*order, nullptr);
  // A record that is missing says nothing about the margin. Treating it as zero would refuse a
  // sound order and ignoring it would let one through unchecked, so the check asks to be repeated.
  EXPECT_THROW(run(order->check_open_long_balance(2000, nullptr, nullptr, 10)), exceptions::retry_exception::RetryException);
}

TEST_F(ContractLegTest, TheLargestOpeningIsTheFreeMarginTimesTheLeverageInContracts) {
  order->market_type = "okex";
  order->unit = "eth";
  order->contract_value = 0.01;
  order->leverage = 2;
  free_sizes(*order, Json{{"availBuy", 100}, {"availSell", 0.5}});
  // 200 USDT at 100 buys 2 ETH: 200 contracts of 0.01.
  EXPECT_EQ(dao_v2::common::base_conf::value_json(run(order->get_max_free_sheet(100, true))), Json(200));
  // The short side reads its own figure: 0.5 x 2 is 1 USDT, at 100 that is 0.01 ETH, and so one
  // contract.
  EXPECT_EQ(dao_v2::common::base_conf::value_json(run(order->get_max_free_sheet(100, false))), Json(1));
  free_sizes(*order, nullptr);
  // Absent and not 0: a caller can tell "size unknown" from "no room for an order".
  EXPECT_TRUE(run(order->get_max_free_sheet(100, true)).is_absent());
}

}  // namespace
