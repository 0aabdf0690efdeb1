// The close-out of a futures grid that leaves for good: the size of each
// side, capped by the exchange; one closing attempt (price, size, the
// reduce-only flag, the withdrawal); the price of each cycle; the orders
// whose end is not known at once; and the sharing of the fills among the
// levels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "support/future_grid_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::grid::future_usd_grid::CloseFills;
using support::future_grid_fixture::FutureDao;
using support::future_grid_fixture::IDENTIFIER;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::Order;
using lib::Json;

double number(const Json& value) { return value.is_null() ? NAN : value.get<double>(); }

// An exchange that fills closing orders: every order it accepts fills the
// sheets the test scripted for it (the whole size when none) at its price,
// with a fee of 0.1 % charged in the quote currency, and becomes "canceled"
// at its first cancel unless it is held open for some cancels more.
class CloseDao : public FutureDao {
 public:
  using FutureDao::FutureDao;

  std::deque<double> fills;           // sheets each accepted order fills, in order
  std::map<std::string, Order> book;  // by exchange id
  std::map<std::string, int> open_for;  // id -> cancels it survives; -1: every one
  // When set, the placement answers the order with its client id only.
  bool answer_without_id = false;
  int client_lookups_failing = 0;  // lookups by client id that fail before the book answers
  std::function<void(const OrderIntent&)> after_place;
  std::optional<int> refuse_code;  // every placement refused with this relay code
  int cancels = 0;

  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override {
    placed.push_back(intent);
    if (refuse_code) throw exceptions::common_exception::CommonException("refused", *refuse_code);
    const std::string id = "c" + std::to_string(placed.size());
    const double size = intent.amount.get<double>();
    double filled = size;
    if (!fills.empty()) {
      filled = fills.front();
      fills.pop_front();
    }
    const double price = intent.price.get<double>();
    Order order = support::future_grid_fixture::order_record(id, "open", filled, price);
    order.client_id = "client-" + id;
    order.side = intent.side == Side::sell ? "sell" : "buy";
    order.fee_type = 1;
    order.fee = -std::round(filled * price * 0.001 * 1e8) / 1e8;
    book[id] = order;
    if (after_place) after_place(intent);
    if (answer_without_id) {
      Order bare;
      bare.client_id = order.client_id;
      co_return bare;
    }
    co_return order;
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    const auto found = book.find(order_id.get<std::string>());
    if (found == book.end()) co_return std::nullopt;
    co_return found->second;
  }
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    if (client_lookups_failing > 0) {
      --client_lookups_failing;
      co_return std::nullopt;
    }
    for (const auto& [id, order] : book) {
      if (order.client_id == client_id) co_return order;
    }
    Order unknown;
    unknown.client_id = client_id;
    unknown.is_empty = true;
    co_return unknown;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    ++cancels;
    const std::string id = order_id.get<std::string>();
    int& left = open_for[id];
    if (left == 0) {
      book[id].state = "canceled";
    } else if (left > 0) {
      --left;
    }
    co_return support::fake_order_dao::order_with(order_id);
  }
};

class FutureGridClose : public support::future_grid_fixture::FutureGridFixture {
 protected:
  FutureGridClose() {
    exchange = std::make_shared<CloseDao>(channel);
    dao = exchange;
  }
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid("neutral");
    // As after the stop command: leaving for good, close-out asked for.
    grid->sell_when_stopped = "1";
    grid->is_exit = true;
    grid->core.run_state = false;
    order->is_stopping = true;
    exchange->position_mode = "dual";
  }

  using OrderListRef = dao_v2::strategy::grid::future_usd_grid::OrderList*;

  // A long level that bought `bought` sheets at `price` and now works its closing sell.
  LevelPtr long_holding(const std::string& id, double price, double bought, OrderListRef table = nullptr) {
    LevelPtr level = add_level(table ? *table : grid->order_list, id, price, price + 10, bought, "l");
    level->bid_finish_amount = bought;
    level->bid_cache_amount = bought;
    level->bid_finish_trade = price * bought;
    level->ask_amount = bought;
    level->state = "1";
    level->order_side = "1";
    return level;
  }
  // A short level that sold `sold` sheets at `price` and now works its closing buy.
  LevelPtr short_holding(const std::string& id, double price, double sold) {
    LevelPtr level = add_level(id, price - 10, price, sold, "s");
    level->ask_finish_amount = sold;
    level->ask_cache_amount = sold;
    level->ask_finish_trade = price * sold;
    level->bid_amount = sold;
    level->state = "1";
    level->order_side = "0";
    return level;
  }
  static model::market_data::MarketTrade trade(double price, std::optional<double> date) {
    model::market_data::MarketTrade one;
    one.price = price;
    one.fields.add("price", lib::json_util::encode(Json(price), std::string("0")));
    if (date) one.fields.add("date", lib::json_util::encode(Json(*date), std::string("0")));
    return one;
  }

  double placed_price(std::size_t index) const { return number(exchange->placed.at(index).price); }
  double placed_sheet(std::size_t index) const { return number(exchange->placed.at(index).amount); }
  static bool no_reduce_only(const OrderIntent& intent) {
    return intent.extra.contains("must_reduce_only") && intent.extra["must_reduce_only"] == false;
  }

  std::shared_ptr<CloseDao> exchange;
};

// ---- gate and sizing ----

TEST_F(FutureGridClose, OnlyAnExitThatAskedForItClosesOut) {
  struct Case {
    std::string sell_when_stopped;
    bool is_exit;
  };
  for (const Case& one : std::vector<Case>{{"0", true}, {"1", false}, {"", true}}) {
    SCOPED_TRACE(one.sell_when_stopped + (one.is_exit ? " exit" : " pause"));
    long_holding("1", 100, 1);
    grid->sell_when_stopped = one.sell_when_stopped;
    grid->is_exit = one.is_exit;
    run(grid->close_all());
    EXPECT_TRUE(exchange->placed.empty());
    EXPECT_EQ(exchange->position_mode_reads, 0);
    EXPECT_FALSE(grid->close_finish);
  }
}

TEST_F(FutureGridClose, EachSideClosesWhatTheLevelsHoldInTheAccountsPositionMode) {
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    double long_held;
    double short_held;
    // The exchange's closable sizes.
    double long_free;
    double short_free;
    // What the first cycle sends: (side, sheets), and whether reduce-only.
    std::vector<std::pair<Side, double>> sent;
    bool reduce_only;
  };
  const std::vector<Case> cases = {
      {"nothing held", "dual", 0, 0, 0, 0, {}, false},
      {"one-way, equal long and short", "both", 5, 5, 0, 0, {}, false},
      // One-way: the exchange holds the net only, and the close must not open the other way.
      {"one-way, long 5 short 2", "both", 5, 2, 3, 0, {{Side::sell, 3}}, true},
      {"one-way, short ahead", "both", 1, 4, 0, 3, {{Side::buy, 3}}, true},
      {"hedge, long 5 short 2", "dual", 5, 2, 5, 2, {{Side::sell, 5}, {Side::buy, 2}}, false},
      {"no mode reported", std::nullopt, 5, 2, 5, 2, {{Side::sell, 5}, {Side::buy, 2}}, false},
      // The exchange holds less than the levels: only what it can close.
      {"hedge, capped by the exchange", "dual", 5, 2, 4, 2, {{Side::sell, 4}, {Side::buy, 2}}, false},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    SetUp();
    exchange->placed.clear();
    exchange->position_mode = one.mode;
    exchange->set_position(one.long_free, one.long_free, one.short_free, one.short_free);
    if (one.long_held > 0) long_holding("1", 100, one.long_held);
    if (one.short_held > 0) short_holding("2", 120, one.short_held);
    run(grid->close_all());
    ASSERT_GE(exchange->placed.size(), one.sent.size());
    for (std::size_t i = 0; i < one.sent.size(); ++i) {
      EXPECT_EQ(exchange->placed[i].side, one.sent[i].first);
      EXPECT_DOUBLE_EQ(placed_sheet(i), one.sent[i].second);
      EXPECT_TRUE(exchange->placed[i].reduce_only);
      EXPECT_EQ(no_reduce_only(exchange->placed[i]), !one.reduce_only);
    }
    // Every order filled whole: one cycle was enough.
    EXPECT_EQ(exchange->placed.size(), one.sent.size());
    EXPECT_TRUE(grid->close_finish);
  }
}

TEST_F(FutureGridClose, TheExchangesClosableSizeCapsASide) {
  struct Case {
    std::optional<double> free_position;  // none: the position cannot be read
    std::optional<double> min_sheet;
    double closes;
  };
  const std::vector<Case> cases = {
      {12, 1, 10}, {10.5, 1, 10.5}, {11, 1, 10}, {4, 1, 4}, {std::nullopt, 1, 10}, {10.5, std::nullopt, 10},
      {4, std::nullopt, 4},
  };
  for (const Case& one : cases) {
    for (const bool is_long : {true, false}) {
      SCOPED_TRACE(std::to_string(one.free_position.value_or(-1)) + (is_long ? " long" : " short"));
      exchange->position_ok = one.free_position.has_value();
      const double free = one.free_position.value_or(0);
      exchange->set_position(free, free, free, free);
      double closes = 0;
      if (is_long) {
        closes = run(grid->_check_long_position(10, one.min_sheet));
      } else {
        closes = run(grid->_check_short_position(10, one.min_sheet));
      }
      EXPECT_DOUBLE_EQ(closes, one.closes);
    }
  }
}

// ---- one attempt ----

TEST_F(FutureGridClose, AnAttemptPricesOneOrTwoPercentThroughTheMarket) {
  struct Case {
    std::string side;
    std::optional<double> last_ask_price;
    std::optional<double> last_bid_price;
    double price;
  };
  const std::vector<Case> cases = {
      {"long", std::nullopt, std::nullopt, 99.00},
      // 99.00 would not be strictly below the previous sell: one more percent.
      {"long", 99.00, std::nullopt, 98.01},
      {"long", 98.50, std::nullopt, 98.01},
      {"long", 99.50, std::nullopt, 99.00},
      {"short", std::nullopt, std::nullopt, 101.00},
      {"short", std::nullopt, 101.00, 102.01},
      {"short", std::nullopt, 101.50, 102.01},
      {"short", std::nullopt, 100.50, 101.00},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.side + " " + std::to_string(one.last_ask_price.value_or(one.last_bid_price.value_or(0))));
    exchange->placed.clear();
    const Json result = run(grid->_create_close_order(one.side, 1, 0, 100, one.last_ask_price, one.last_bid_price));
    ASSERT_EQ(exchange->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed_price(0), one.price);
    EXPECT_EQ(exchange->placed[0].side, one.side == "long" ? Side::sell : Side::buy);
    // The side's own price goes back for its next attempt; the other passes through.
    if (one.side == "long") {
      EXPECT_DOUBLE_EQ(number(result["ask_price"]), one.price);
      EXPECT_EQ(result["bid_price"], Json(nullptr));
    } else {
      EXPECT_DOUBLE_EQ(number(result["bid_price"]), one.price);
      EXPECT_EQ(result["ask_price"], Json(nullptr));
    }
    EXPECT_EQ(result["status"], "cal");
    EXPECT_DOUBLE_EQ(number(result["cal_data"]["sheet"]), 1);
  }
}

TEST_F(FutureGridClose, AnAttemptSendsTheRestWithinThePairsSizeLimits) {
  struct Case {
    std::string name;
    double total;
    double finish;
    std::optional<double> min_amount;
    std::optional<double> max_amount;
    std::string status;
    std::optional<double> sent;  // none: no order
  };
  const std::vector<Case> cases = {
      // 0.0004 rounds down to 0 at three places.
      {"rest rounds to nothing", 10, 9.9996, 0.001, std::nullopt, "finish", std::nullopt},
      {"rest below the minimum", 10, 9.995, 0.01, std::nullopt, "finish", std::nullopt},
      {"rest equal to the minimum", 1, 0.5, 0.5, std::nullopt, "cal", 0.5},
      {"rest above the maximum", 50, 0, 0.001, 20, "cal", 20},
      {"no limits", 50, 0, std::nullopt, std::nullopt, "cal", 50},
      {"no limits, nothing left", 10, 10, std::nullopt, std::nullopt, "finish", std::nullopt},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    exchange->placed.clear();
    order->min_amount = one.min_amount;
    order->min_cost = std::nullopt;
    order->max_amount = one.max_amount;
    const Json result = run(grid->_create_close_order("long", one.total, one.finish, 100, std::nullopt, std::nullopt));
    EXPECT_EQ(result["status"], one.status);
    ASSERT_EQ(exchange->placed.size(), one.sent ? 1u : 0u);
    if (one.sent) {
      EXPECT_DOUBLE_EQ(placed_sheet(0), *one.sent);
    }
    // Every result carries its four keys.
    EXPECT_EQ(result.size(), 4u);
  }
}

TEST_F(FutureGridClose, AnAccountFailureEndsTheSideWithoutAnotherOrder) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  // The key was banned: every placement is refused.
  exchange->refuse_code = 10004;
  const double started = time.now();
  run(grid->close_all());
  EXPECT_EQ(exchange->placed.size(), 1u);
  EXPECT_TRUE(grid->close_finish);
  EXPECT_EQ(grid->finish_number, 0);
  EXPECT_LT(time.now() - started, 60);
}

TEST_F(FutureGridClose, AfterTheGridsHandOffsStoppedNoAttemptStarts) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  grid->core.tasks.request_stop();
  const double started = time.now();
  run(grid->close_all());
  EXPECT_TRUE(exchange->placed.empty());
  EXPECT_TRUE(grid->close_finish);
  EXPECT_EQ(grid->finish_number, 0);
  // The refused side is done at once, not retried until the budget runs out.
  EXPECT_LT(time.now() - started, 5);
}

TEST_F(FutureGridClose, AFailingAttemptStopsTheGridWithoutBooking) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  // The order object loses its data-access object under the attempt: the withdrawal raises.
  exchange->after_place = [this](const OrderIntent&) { order->dao = nullptr; };
  run(grid->close_all());
  EXPECT_FALSE(grid->close_finish);
  EXPECT_EQ(grid->finish_number, 0);
  EXPECT_EQ(grid->strategy_status, "processError");
  EXPECT_EQ(grid->stop_msg_key, std::optional<std::string>("processError"));
  EXPECT_TRUE(grid->stop_params.contains("error"));
  bool reported = false;
  for (const auto& sent : channel->logs) reported = reported || sent.data.value("log_key", Json()) == "processError";
  EXPECT_TRUE(reported);
}

// ---- orders whose end is not known at once ----

TEST_F(FutureGridClose, AStoppingOrderObjectStillWaitsForTheWithdrawnOrderToBeFinal) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  // The first order fills 2 sheets and stays open through three cancels.
  exchange->fills = {2};
  exchange->open_for["c1"] = 3;
  run(grid->close_all());
  ASSERT_EQ(exchange->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(placed_sheet(0), 5);
  // Its 2 sheets were booked: the next order sends only the rest.
  EXPECT_DOUBLE_EQ(placed_sheet(1), 3);
  EXPECT_TRUE(grid->close_finish);
}

TEST_F(FutureGridClose, AnOrderThatNeverBecomesFinalIsNotSentAgain) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  exchange->open_for["c1"] = -1;
  run(grid->close_all(), 7200);
  // Its fills are unknown: another order could close more than the grid holds.
  EXPECT_EQ(exchange->placed.size(), 1u);
  EXPECT_TRUE(grid->close_finish);
  EXPECT_EQ(grid->finish_number, 0);
}

TEST_F(FutureGridClose, AnOrderKnownOnlyByItsClientIdIsFoundBeforeAnotherIsSent) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  exchange->answer_without_id = true;
  // The attempt's own lookup finds nothing; the next cycle's does.
  exchange->client_lookups_failing = 1;
  run(grid->close_all());
  ASSERT_EQ(exchange->placed.size(), 1u);
  EXPECT_EQ(exchange->book["c1"].state, "canceled");
  EXPECT_TRUE(grid->close_finish);
  // The order's 5 sheets were booked on the level.
  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), 0);
}

TEST_F(FutureGridClose, AClientIdTheExchangeDoesNotKnowIsSentAgain) {
  long_holding("1", 100, 5);
  exchange->set_position(5, 5, 0, 0);
  exchange->answer_without_id = true;
  exchange->client_lookups_failing = 1;
  // The first order never reached the exchange.
  exchange->after_place = [this](const OrderIntent&) {
    if (exchange->placed.size() == 1) {
      exchange->book.erase("c1");
    } else {
      exchange->answer_without_id = false;
    }
  };
  run(grid->close_all());
  ASSERT_EQ(exchange->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(placed_sheet(1), 5);
  EXPECT_EQ(grid->finish_number, 1);
}

// ---- the price of a cycle ----

TEST_F(FutureGridClose, TheNewestTradeGivesTheCyclesPrice) {
  struct Case {
    std::string name;
    std::vector<std::pair<double, std::optional<double>>> trades;  // (price, date)
    std::optional<double> ticker;
    double stored_price;
    double sells_at;  // 0.99 of the cycle's price
  };
  const std::vector<Case> cases = {
      {"newest by date", {{110, 5}, {120, 7}, {130, 6}}, std::nullopt, 150, 118.80},
      {"the later of the same date", {{110, 7}, {120, 7}}, std::nullopt, 150, 118.80},
      {"an undated trade counts", {{110, 7}, {140, std::nullopt}}, std::nullopt, 150, 138.60},
      {"neither trades nor ticker: the stored price", {}, std::nullopt, 150, 148.50},
      // A grid that never knew a price sells from its lower bound.
      {"no stored price: the lower bound", {{120, 7}}, std::nullopt, 0, 99.00},
      {"no trades: the ticker", {}, 125, 150, 123.75},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    SetUp();
    exchange->placed.clear();
    long_holding("1", 100, 1);
    exchange->set_position(1, 1, 0, 0);
    for (const auto& [price, date] : one.trades) grid->cache_trade.add() = trade(price, date);
    if (one.ticker) push_ticker(*one.ticker);
    grid->last_price = one.stored_price;
    run(grid->close_all());
    ASSERT_EQ(exchange->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(placed_price(0), one.sells_at);
    EXPECT_TRUE(grid->cache_trade.empty());
  }
}

TEST_F(FutureGridClose, ATradeOlderThanOneAlreadyTakenIsPassedOver) {
  long_holding("1", 100, 2);
  exchange->set_position(2, 2, 0, 0);
  grid->cache_trade.add() = trade(120, 9);
  // The first order fills nothing; the trade pushed meanwhile is older.
  exchange->fills = {0};
  exchange->after_place = [this](const OrderIntent&) {
    if (exchange->placed.size() == 1) grid->cache_trade.add() = trade(130, 8);
  };
  run(grid->close_all());
  ASSERT_EQ(exchange->placed.size(), 2u);
  EXPECT_DOUBLE_EQ(placed_price(0), 118.80);
  // Still 120: at 118.80 again it would not be below the last sell, so one more percent.
  EXPECT_DOUBLE_EQ(placed_price(1), 117.61);
}

// ---- sharing the fills among the levels ----

TEST_F(FutureGridClose, TheFillsAreSharedByEachLevelsHolding) {
  // Bought 2 at 100, sold 0.5 of them at 110; 1.5 closed out at 105.
  LevelPtr level = long_holding("1", 100, 2);
  level->ask_finish_amount = 0.5;
  level->ask_cache_amount = 0.5;
  level->ask_finish_trade = 55;
  // A level with nothing held is left alone.
  LevelPtr idle = add_level("2", 90, 100, 1, "l");
  run(grid->_order_list_finish(grid->order_list, CloseFills{1.5, 157.5, -0.3, -0.15, 0},
                               CloseFills{0, 0, 0, 0, 0}));
  // Rest 0: the level completed and was re-keyed.
  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_FALSE(grid->order_list.contains("1"));
  EXPECT_TRUE(grid->order_list.contains("2"));
  // 212.5 sold against 200 bought, less the reported fee.
  EXPECT_DOUBLE_EQ(grid->now_win, 12.35);
  EXPECT_DOUBLE_EQ(level->ask_left_amount, 0);
  EXPECT_EQ(level->state, "0");
  EXPECT_DOUBLE_EQ(idle->ask_finish_amount, 0);
  EXPECT_EQ(idle->id, std::optional<std::string>("2"));
  EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), 0);
}

TEST_F(FutureGridClose, ADirectionThatClosedNothingBorrowsTheOthersPriceButNotItsRebate) {
  // A neutral grid whose close-out closed only long sheets.
  long_holding("1", 100, 1);
  LevelPtr short_level = short_holding("2", 120, 2);
  run(grid->_order_list_finish(grid->order_list, CloseFills{1, 110, -0.2, -0.11, 0.05},
                               CloseFills{0, 0, 0, 0, 0}));
  // 2 sheets bought back at the long side's 110: sold 240, bought back 220.
  EXPECT_EQ(grid->finish_number, 2);
  // Long level: 110 - 100 - 0.11 + 0.05; short level: 240 - 220 - 0.22 (no rebate share).
  EXPECT_NEAR(grid->now_win, 29.72, 1e-9);
  EXPECT_DOUBLE_EQ(short_level->bid_left_amount, 0);
}

TEST_F(FutureGridClose, ARemainderLeftInTheClosingAmountIsTestedAgainstThePairsMinimum) {
  struct Case {
    std::string name;
    double remainder;  // carried in the closing amount from the last cycle
    bool completes;
  };
  const std::vector<Case> cases = {
      {"placeable remainder stays open", 0.5, false},
      {"remainder below the minimum completes", 0.0004, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    SetUp();
    order->min_cost = std::nullopt;
    LevelPtr level = long_holding("1", 100, 2);
    level->ask_amount = 2 + one.remainder;
    run(grid->_order_list_finish(grid->order_list, CloseFills{2, 220, 0, 0, 0}, CloseFills{0, 0, 0, 0, 0}));
    EXPECT_EQ(grid->finish_number, one.completes ? 1 : 0);
    EXPECT_NEAR(level->ask_left_amount, one.completes ? one.remainder : 0, 1e-12);
  }
}

TEST_F(FutureGridClose, APartlyOpenedLevelClosesItsFillAndItsCarriedRemainder) {
  // Still buying: 0.4 of its 1 sheet bought at 100 (40), 0.1 carried from
  // its last cycle (valued 10); its closing amount is that of the last cycle.
  LevelPtr level = add_level("1", 100, 110, 1, "l");
  level->bid_finish_amount = 0.4;
  level->bid_cache_amount = 0.4;
  level->bid_finish_trade = 40;
  level->ask_left_amount = 0.1;
  level->ask_left_trade = 10;
  level->ask_amount = 0;
  run(grid->_order_list_finish(grid->order_list, CloseFills{0.5, 52.5, 0, 0, 0}, CloseFills{0, 0, 0, 0, 0}));
  EXPECT_EQ(grid->finish_number, 1);
  // 52.5 for the 0.5 held, against 40 + 10: nothing is carried twice.
  EXPECT_DOUBLE_EQ(grid->now_win, 2.5);
  EXPECT_DOUBLE_EQ(level->ask_left_amount, 0);
  EXPECT_DOUBLE_EQ(level->ask_left_trade, 0);
  EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), 0);
}

TEST_F(FutureGridClose, AParkedLevelStaysParkedUnderItsNewKey) {
  LevelPtr parked = long_holding("7", 100, 1, &grid->cache_order_list);
  grid->order_index = 20;
  run(grid->_order_list_finish(grid->cache_order_list, CloseFills{1, 105, 0, 0, 0}, CloseFills{0, 0, 0, 0, 0}));
  EXPECT_EQ(grid->finish_number, 1);
  ASSERT_TRUE(parked->id);
  EXPECT_NE(*parked->id, "7");
  EXPECT_FALSE(grid->cache_order_list.contains("7"));
  EXPECT_EQ(grid->cache_order_list.find(*parked->id), parked);
  EXPECT_TRUE(grid->order_list.empty());
}

TEST_F(FutureGridClose, TheCloseOutBooksItsFillsAndTheFinalPositionIsFlat) {
  long_holding("1", 100, 1);
  long_holding("2", 110, 2, &grid->cache_order_list);
  exchange->set_position(3, 3, 0, 0);
  grid->last_price = 150;
  run(grid->close_all());
  ASSERT_EQ(exchange->placed.size(), 1u);
  EXPECT_DOUBLE_EQ(placed_sheet(0), 3);
  EXPECT_EQ(grid->finish_number, 2);
  EXPECT_DOUBLE_EQ(grid->now_position.value_or(-1), 0);
  EXPECT_EQ(grid->cache_order_list.size(), 1u);
  EXPECT_TRUE(grid->close_finish);
}

}  // namespace
