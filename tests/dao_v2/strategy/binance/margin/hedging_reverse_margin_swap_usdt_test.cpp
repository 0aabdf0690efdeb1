// The reverse margin-to-swap hedge on its scripted legs: the spot pair's
// data-access object plays the margin account (debt, borrowing limit,
// borrowable coin, borrow and repay), the perpetual's the swap account. The
// borrow flag of the margin sales, the borrowed coin leaving with each sale,
// the repayment at the end of a run, the opening round's borrowing and exact
// orders, and the round's stops.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/binance.h"
#include "support/hedging_fixture.h"

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::binance::HedgingReverseMarginSwapUsdt;
using dao_v2::strategy::common::hedging_base::OrderPtr;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::hedging_fixture::HedgingFixture;
using support::hedging_fixture::MarginLegDao;

double number(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

// The margin hedge with a leg run that raises as it starts: the margin
// pair's, the perpetual's, or neither.
class FailingLegHedge : public HedgingReverseMarginSwapUsdt {
 public:
  using HedgingReverseMarginSwapUsdt::HedgingReverseMarginSwapUsdt;
  bool margin_fails = false;
  bool swap_fails = false;

  asio::awaitable<Json> margin_open(OrderPtr one_order, Json price, Json amount, std::optional<double> cancel_ratio,
                                    std::string price_type) override {
    if (margin_fails) throw std::runtime_error("the margin leg failed");
    co_return co_await HedgingReverseMarginSwapUsdt::margin_open(std::move(one_order), std::move(price),
                                                                 std::move(amount), cancel_ratio,
                                                                 std::move(price_type));
  }
  asio::awaitable<Json> swap_open(OrderPtr one_order, Json price, Json amount, std::optional<double> cancel_ratio,
                                  std::string price_type) override {
    if (swap_fails) throw std::runtime_error("the swap leg failed");
    co_return co_await HedgingReverseMarginSwapUsdt::swap_open(std::move(one_order), std::move(price),
                                                               std::move(amount), cancel_ratio, std::move(price_type));
  }
};

class MarginHedgeTest : public HedgingFixture {
 protected:
  void SetUp() override {
    HedgingFixture::SetUp();
    margin_dao = install_margin_dao();
    future_dao->position_ok = true;
    set_free_balance(10000, 0);
    fill_each_order(*dao, "m", 1.0);
    fill_each_order(*future_dao, "s", 1.0);
  }
  // A running opening hedge (high: the margin pair sells as the primary;
  // low: the perpetual is the primary and the margin pair the secondary),
  // 100 USDT a round at 100 on both books.
  template <class Kind = HedgingReverseMarginSwapUsdt>
  std::shared_ptr<Kind> margin_hedge(bool high = true) {
    const auto hedge = margin_round_hedge<Kind>(high);
    hedge->high_open_ratio = 0.02;
    hedge->low_open_ratio = -0.02;
    return hedge;
  }
  // Borrowed coin lands in the margin account's free coin.
  void borrowing_lands() {
    margin_dao->on_borrow = [this](double amount) {
      Json& btc = margin_dao->cache_balance_data["btc"];
      btc["free"] = number(btc["free"]) + amount;
      btc["total"] = number(btc["total"]) + amount;
    };
  }
  std::vector<Json> host_logs(const std::string& key) const { return logs_of(key); }
  // The high direction closing: 1 BTC held on each leg, half of it a round,
  // the whole of it owed on the margin account.
  void closing_high(HedgingReverseMarginSwapUsdt& hedge) {
    hedge.open = false;
    hedge.close = true;
    hedge.primary.high.use_open_price = 100;
    hedge.secondary.high.use_open_price = 100;
    hedge.primary.high.sheet = 1.0;
    hedge.secondary.high.sheet = 1.0;
    hedge.secondary.high.close_one_sheet = 0.5;
    set_free_balance(10000, 0);
    margin_dao->need_repay = 1.0;
    future_dao->set_position(1.0, 1.0, 0, 0);
  }

  std::shared_ptr<MarginLegDao> margin_dao;
};

TEST_F(MarginHedgeTest, TheFirstSaleBorrowsOnlyWhenTheFreeCoinFallsShortOfIt) {
  struct Case {
    const char* name;
    Json free_btc;  // null: the account holds no record of the coin
    bool auto_borrow;
  };
  const std::vector<Case> cases{
      {"covered exactly", 1.0, false},
      {"a step short", 0.99, true},
      {"short by less than the pair's step", 0.999996, false},
      {"no balance record", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge();
    margin_dao->placed.clear();
    margin_dao->cache_balance_data.erase("btc");
    if (!c.free_btc.is_null()) margin_dao->cache_balance_data["btc"] = Json{{"total", c.free_btc}, {"free", c.free_btc}};
    const Json result = run(hedge->margin_open(order, Json(100.0), Json(1.0), std::nullopt, "limit"));
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_EQ(margin_dao->placed[0].auto_borrow, c.auto_borrow);
    EXPECT_EQ(margin_dao->placed[0].side, Side::sell);
    EXPECT_DOUBLE_EQ(number(result["amount"]), 1.0);
  }
}

TEST_F(MarginHedgeTest, EverySaleAfterTheFirstBorrowsWhateverTheFreeCoin) {
  const auto hedge = margin_hedge();
  set_free_balance(10000, 5);
  fill_each_order(*dao, "m", 0.5);
  const Json result = run(hedge->margin_open(order, Json(100.0), Json(1.0), std::nullopt, "over"));
  ASSERT_GE(margin_dao->placed.size(), 2u);
  EXPECT_FALSE(margin_dao->placed[0].auto_borrow);
  EXPECT_TRUE(margin_dao->placed[1].auto_borrow);
  EXPECT_DOUBLE_EQ(number(margin_dao->placed[1].amount), 0.5);
  EXPECT_GT(number(result["amount"]), 0.5);
}

// A stop while the first sale keeps failing to be placed: a "maker" sale,
// which the order object's stop does not end, gives up at its second attempt.
TEST_F(MarginHedgeTest, AStoppedMakerSaleGivesUpAtItsSecondAttempt) {
  const auto hedge = margin_hedge();
  margin_dao->placed.clear();
  margin_dao->cache_balance_data["btc"] = Json{{"total", 5}, {"free", 5}};
  margin_dao->on_place = [](const OrderIntent&) { return std::optional<Order>(); };
  hedge->is_stopping = true;
  order->is_stopping = true;
  const Json result = run(hedge->margin_open(order, Json(100.0), Json(1.0), std::nullopt, "maker"));
  EXPECT_EQ(margin_dao->placed.size(), 1u);
  EXPECT_TRUE(result["order_id"].is_null());
  EXPECT_DOUBLE_EQ(number(result["sheet"]), 0);
}

TEST_F(MarginHedgeTest, TheMarginLegsOpeningFillsTakeTheSoldCoinOffTheBorrowedCoin) {
  struct Case {
    const char* name;
    bool high;
    double before;
    Json response;
    double after;
  };
  const std::vector<Case> cases{
      {"a sale, exactly at 8 places", true, 0.3, Json{{"sheet", 0.1}, {"amount", 0.1}}, 0.2},
      {"no response", true, 0.3, nullptr, 0.3},
      {"nothing sold", true, 0.3, Json{{"sheet", 0}, {"amount", 0.4}}, 0.3},
      {"more sold than borrowed goes below 0", true, 1.0, Json{{"sheet", 1.5}, {"amount", 1.5}}, -0.5},
      {"low direction: the secondary is the margin leg", false, 0.3, Json{{"sheet", 0.1}, {"amount", 0.1}}, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge(c.high);
    hedge->margin_borrow = c.before;
    Json response = c.response;
    if (response.is_object()) {
      response["price"] = 100;
      response["use"] = number(response["amount"]) * 100;
      response["fee"] = 0;
      response["rebate"] = 0;
    }
    if (c.high) {
      run(hedge->primary_open_high_finish(response));
      // The swap leg's booking never touches it.
      run(hedge->secondary_open_high_finish(response));
    } else {
      run(hedge->secondary_open_low_finish(response));
      run(hedge->primary_open_low_finish(response));
    }
    EXPECT_DOUBLE_EQ(hedge->margin_borrow, c.after);
  }
}

TEST_F(MarginHedgeTest, TheEndOfARunRepaysTheBorrowedCoinCappedAtTheFreeCoin) {
  struct Case {
    const char* name;
    bool open;
    double borrowed;
    Json free_btc;
    bool repay_ok;
    std::vector<double> repaid;
    double after;
  };
  const std::vector<Case> cases{
      {"capped at the free coin", true, 0.5, 0.3, true, {0.3}, 0},
      {"free coin unknown: all of it", true, 0.5, nullptr, true, {0.5}, 0},
      {"short by less than half a unit at 8 places: all of it", true, 0.5, 0.499999996, true, {0.5}, 0},
      {"no free coin: nothing", true, 0.5, 0.0, true, {}, 0.5},
      {"refused: kept for later", true, 0.5, 1.0, false, {0.5}, 0.5},
      {"a closing run never repays here", false, 0.5, 1.0, true, {}, 0.5},
      {"nothing borrowed", true, 0, 1.0, true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge();
    hedge->open = c.open;
    hedge->close = !c.open;
    hedge->margin_borrow = c.borrowed;
    margin_dao->repays.clear();
    margin_dao->repay_ok = c.repay_ok;
    margin_dao->cache_balance_data.erase("btc");
    if (!c.free_btc.is_null()) margin_dao->cache_balance_data["btc"] = Json{{"total", c.free_btc}, {"free", c.free_btc}};
    const std::size_t repay_lines = host_logs("repayCoin").size();
    EXPECT_TRUE(run(hedge->repay()));
    EXPECT_EQ(margin_dao->repays, c.repaid);
    EXPECT_DOUBLE_EQ(hedge->margin_borrow, c.after);
    EXPECT_EQ(host_logs("repayCoin").size() - repay_lines, c.repaid.size());
  }
}

TEST_F(MarginHedgeTest, AnOpeningRoundBorrowsWhatItLacksThenSellsAndBuysTheSameCoin) {
  struct Case {
    const char* name;
    bool high;
    double borrowed_before;
    std::vector<double> borrows;
  };
  const std::vector<Case> cases{
      {"high, nothing borrowed yet", true, 0, {1.0}},
      {"high, part borrowed earlier", true, 0.2, {0.8}},
      {"high, all borrowed earlier", true, 1.5, {}},
      {"low, nothing borrowed yet", false, 0, {1.0}},
      {"low, part borrowed earlier", false, 0.2, {0.8}},
      {"low, all borrowed earlier", false, 1.5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge(c.high);
    margin_dao->borrows.clear();
    margin_dao->placed.clear();
    future_dao->placed.clear();
    margin_dao->cache_balance_data["btc"] = Json{{"total", c.borrowed_before}, {"free", c.borrowed_before}};
    borrowing_lands();
    hedge->margin_borrow = c.borrowed_before;
    const std::size_t borrow_lines = host_logs("borrowCoin").size();
    if (c.high) {
      run(hedge->_open_high(100, 100, std::nullopt));
    } else {
      run(hedge->_open_low(100, 100, std::nullopt));
    }
    EXPECT_EQ(margin_dao->borrows, c.borrows);
    EXPECT_EQ(host_logs("borrowCoin").size() - borrow_lines, c.borrows.size());
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_EQ(margin_dao->placed[0].side, Side::sell);
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[0].amount), 1.0);
    // The coin was borrowed before the sale, which needs no borrowing of its own.
    EXPECT_FALSE(margin_dao->placed[0].auto_borrow);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(future_dao->placed[0].side, Side::buy);
    EXPECT_FALSE(future_dao->placed[0].reduce_only);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[0].amount), 1.0);
    EXPECT_NEAR(hedge->margin_borrow, std::max(c.borrowed_before, 1.0) - 1.0, 1e-9);
    EXPECT_TRUE(hedge->run_state());
    EXPECT_FALSE(logs_of("openFinish").empty());
  }
}

TEST_F(MarginHedgeTest, AnOpeningRoundThatCannotBorrowPlacesNothing) {
  struct Case {
    const char* name;
    Json limit;
    Json borrowed;
    Json borrowable;
    bool borrow_ok;
    bool still_running;
    const char* host_key;  // the stop's line, or empty
    bool high = true;
  };
  const std::vector<Case> cases{
      {"limit unreadable: wait and give up", nullptr, 0.0, 100.0, true, true, ""},
      {"the exchange lacks the asset: wait and give up", -1, 0.0, 100.0, true, true, ""},
      {"headroom below two minimum orders: stop", 10.0, 9.99999, 100.0, true, false, "reachMaxBorrowable"},
      {"borrowable coin too small: stop", 100.0, 0.0, 0.00001, true, false, "borrowNotEnough"},
      {"borrow refused: wait and give up", 100.0, 0.0, 100.0, false, true, ""},
      // The low direction borrows on the secondary leg, the margin pair there.
      {"low: headroom below two minimum orders: stop", 10.0, 9.99999, 100.0, true, false, "reachMaxBorrowable", false},
      {"low: borrowable coin too small: stop", 100.0, 0.0, 0.00001, true, false, "borrowNotEnough", false},
      {"low: borrow refused: wait and give up", 100.0, 0.0, 100.0, false, true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge(c.high);
    margin_dao->placed.clear();
    future_dao->placed.clear();
    margin_dao->limit = c.limit;
    margin_dao->borrowed = c.borrowed;
    margin_dao->borrowable = c.borrowable;
    margin_dao->borrow_ok = c.borrow_ok;
    const std::size_t lines = std::string(c.host_key).empty() ? 0 : host_logs(c.host_key).size();
    if (c.high) {
      run(hedge->_open_high(100, 100, std::nullopt));
    } else {
      run(hedge->_open_low(100, 100, std::nullopt));
    }
    EXPECT_TRUE(margin_dao->placed.empty());
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_DOUBLE_EQ(hedge->margin_borrow, 0);
    EXPECT_EQ(hedge->run_state(), c.still_running);
    if (!std::string(c.host_key).empty()) {
      EXPECT_EQ(host_logs(c.host_key).size(), lines + 1);
    }
  }
}

TEST_F(MarginHedgeTest, InitUsesTheReverseOriginAndEqualCoinsAndRefusesAnEmptyBudget) {
  Json params = support::hedging_fixture::hedge_params();
  params["is_equal_amount"] = false;
  const auto hedge = make_hedge<HedgingReverseMarginSwapUsdt>(params);
  EXPECT_TRUE(hedge->is_transfer);
  EXPECT_DOUBLE_EQ(hedge->margin_borrow, 0);
  run(hedge->init(false));
  EXPECT_TRUE(hedge->is_equal_amount);
  ASSERT_FALSE(factory_args.empty());
  EXPECT_EQ(factory_args.back().request_origin, "quant:reverse");
  EXPECT_EQ(hedge->primary.currency_init, std::optional<double>(500));

  Json empty_budget = support::hedging_fixture::hedge_params();
  empty_budget["secondary"]["total_trade"] = 0;
  const auto refused = make_hedge<HedgingReverseMarginSwapUsdt>(empty_budget);
  const auto e = refusal_of(refused->init(false));
  EXPECT_EQ(e.code, 10024);
  EXPECT_EQ(e.log_key, "open_one_total_trade_error");
}

// Both legs trade at once; when one leg's run raises, the other leg has
// traded and is still booked before the failure leaves the round, without
// the round's end line; the order phase still ends.
TEST_F(MarginHedgeTest, ALegThatFailsStillLetsItsPartnerBeBooked) {
  struct Case {
    const char* name;
    bool high;
    bool margin_fails;  // else the perpetual's leg fails
  };
  const std::vector<Case> cases{
      {"high: the primary (margin) leg fails", true, true},
      {"high: the secondary (swap) leg fails", true, false},
      {"low: the secondary (margin) leg fails", false, true},
      {"low: the primary (swap) leg fails", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge<FailingLegHedge>(c.high);
    hedge->margin_fails = c.margin_fails;
    hedge->swap_fails = !c.margin_fails;
    margin_dao->placed.clear();
    future_dao->placed.clear();
    margin_dao->cache_balance_data["btc"] = Json{{"total", 0}, {"free", 0}};
    borrowing_lands();
    const std::size_t finish_lines = logs_of("openFinish").size();
    const std::size_t states_before = states().size();
    if (c.high) {
      EXPECT_THROW(run(hedge->_open_high(100, 100, std::nullopt)), std::runtime_error);
    } else {
      EXPECT_THROW(run(hedge->_open_low(100, 100, std::nullopt)), std::runtime_error);
    }
    auto& margin_leg = c.high ? hedge->primary : hedge->secondary;
    auto& swap_leg = c.high ? hedge->secondary : hedge->primary;
    const auto& margin_book = margin_leg.book(c.high);
    const auto& swap_book = swap_leg.book(c.high);
    if (c.margin_fails) {
      EXPECT_TRUE(margin_dao->placed.empty());
      ASSERT_EQ(future_dao->placed.size(), 1u);
      EXPECT_DOUBLE_EQ(swap_book.sheet, 1.0);
      EXPECT_DOUBLE_EQ(margin_book.sheet, 0);
      // Borrowed for the sale that never came.
      EXPECT_NEAR(hedge->margin_borrow, 1.0, 1e-9);
    } else {
      ASSERT_EQ(margin_dao->placed.size(), 1u);
      EXPECT_TRUE(future_dao->placed.empty());
      EXPECT_DOUBLE_EQ(margin_book.sheet, 1.0);
      EXPECT_DOUBLE_EQ(swap_book.sheet, 0);
      EXPECT_NEAR(hedge->margin_borrow, 0, 1e-9);
    }
    EXPECT_EQ(logs_of("openFinish").size(), finish_lines);
    advance(12);
    const std::vector<std::string> all = states();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(states_before), all.end()),
              (std::vector<std::string>{"start", "finish"}));
  }
}

// Closing in two rounds: half of the position, then the rest as the last
// round, whose buy-back covers the whole debt with the taker fee on top;
// the strategy then finishes itself. In both directions: in the low one the
// perpetual is the primary leg and the margin pair the secondary.
TEST_F(MarginHedgeTest, ClosingRoundsBuyBackTheDebtWithItsFeeAndFinishAtTheEnd) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    const auto hedge = margin_hedge(high);
    margin_dao->placed.clear();
    future_dao->placed.clear();
    const auto close_round = [&] {
      if (high) {
        run(hedge->_close_high(100, 100, std::nullopt));
      } else {
        run(hedge->_close_low(100, 100, std::nullopt));
      }
    };
    auto& margin_book = high ? hedge->primary.high : hedge->secondary.low;
    auto& swap_book = high ? hedge->secondary.high : hedge->primary.low;
    hedge->open = false;
    hedge->close = true;
    margin_book.use_open_price = 100;
    swap_book.use_open_price = 100;
    margin_book.sheet = 1.0;
    swap_book.sheet = 1.0;
    swap_book.close_one_sheet = 0.5;
    set_free_balance(10000, 0);
    margin_dao->need_repay = 1.0;
    future_dao->set_position(1.0, 1.0, 0, 0);
    const std::size_t finish_lines = logs_of("closeFinish").size();
    close_round();
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_EQ(margin_dao->placed[0].side, Side::buy);
    EXPECT_TRUE(margin_dao->placed[0].auto_repay);
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[0].amount), 0.5);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(future_dao->placed[0].side, Side::sell);
    EXPECT_TRUE(future_dao->placed[0].reduce_only);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[0].amount), 0.5);
    EXPECT_TRUE(hedge->run_state());
    EXPECT_EQ(logs_of("closeFinish").size(), finish_lines + 1);
    // The bookings of the direction's books.
    EXPECT_DOUBLE_EQ(margin_book.close_coin, 0.5);
    EXPECT_DOUBLE_EQ(swap_book.close_sheet, 0.5);

    margin_dao->need_repay = 0.5;
    future_dao->set_position(0.5, 0.5, 0, 0);
    close_round();
    ASSERT_EQ(margin_dao->placed.size(), 2u);
    // 0.5 owed, over one less the 0.1 % taker fee, up at the pair's 5 places.
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[1].amount), 0.50051);
    EXPECT_TRUE(margin_dao->placed[1].auto_repay);
    ASSERT_EQ(future_dao->placed.size(), 2u);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[1].amount), 0.5);
    EXPECT_FALSE(hedge->run_state());
    EXPECT_EQ(hedge->stop_by_self, std::optional<bool>(true));
    EXPECT_TRUE(hedge->is_finish);
  }
}

// A stop or a pause of the runner that comes while a round trades ends the
// run with no verdict of the strategy's own, so the runner's command says
// which it was: a verdict of "not enough funds" would report a stop as a
// pause and leave the strategy open.
TEST_F(MarginHedgeTest, ARunnerStopDuringARoundLeavesTheVerdictToTheRunner) {
  for (const bool opening : {true, false}) {
    SCOPED_TRACE(opening ? "opening" : "closing");
    const auto hedge = margin_hedge();
    margin_dao->placed.clear();
    future_dao->placed.clear();
    HedgingReverseMarginSwapUsdt* h = hedge.get();
    const auto answer = future_dao->on_place;
    // The runner's stop lands while the perpetual's order is placed.
    future_dao->on_place = [h, answer](const OrderIntent& intent) {
      h->primary.order->is_stopping = true;
      h->secondary.order->is_stopping = true;
      h->is_stopping = true;
      h->core.run_state = false;
      return answer(intent);
    };
    if (opening) {
      margin_dao->cache_balance_data["btc"] = Json{{"total", 0}, {"free", 0}};
      borrowing_lands();
      run(hedge->_open_high(100, 100, std::nullopt));
    } else {
      closing_high(*hedge);
      run(hedge->_close_high(100, 100, std::nullopt));
    }
    future_dao->on_place = answer;
    EXPECT_EQ(future_dao->placed.size(), 1u);
    EXPECT_FALSE(hedge->run_state());
    EXPECT_EQ(hedge->stop_by_self, std::nullopt);
  }
}

// After the buy-back a closing round pauses for the account to settle, then
// reads the debt, trying again a second apart while it cannot. A stop during
// the pause ends it at once, and a failed read is not tried again, so the
// round, and with it the run, ends at once.
TEST_F(MarginHedgeTest, AStopDuringTheSettlingPauseAfterTheBuyBackEndsTheRoundAtOnce) {
  const auto hedge = margin_hedge();
  closing_high(*hedge);
  const std::size_t infos = channel->of_type("info").size();
  bool done = false;
  in_background(hedge->_close_high(100, 100, std::nullopt), done);
  // The round's status record goes out as the pause begins.
  for (int step = 0; step < 200 && channel->of_type("info").size() == infos; ++step) advance(0.05);
  ASSERT_GT(channel->of_type("info").size(), infos);
  ASSERT_FALSE(done);
  EXPECT_EQ(margin_dao->placed.size(), 1u);
  // From here on the account cannot be read.
  margin_dao->need_repay = nullptr;
  const int reads = margin_dao->need_repay_reads;
  run(hedge->close_process(nullptr));
  advance(0.1);
  EXPECT_TRUE(done);
  EXPECT_EQ(margin_dao->need_repay_reads, reads + 1) << "one read after the pause, none again";
  EXPECT_FALSE(hedge->run_state());
  EXPECT_EQ(hedge->stop_by_self, std::nullopt);
}

}  // namespace

namespace {

// A borrow whose answer says no is checked against the borrowed coin read
// again: a borrow that landed all the same lets the round go on, one that
// did not leaves the figures as they were.
TEST_F(MarginHedgeTest, ARefusedBorrowCountsOnlyWhenTheBorrowedCoinSaysItLanded) {
  struct Case {
    const char* name;
    bool landed;
  };
  const std::vector<Case> cases{{"the answer lost, the coin borrowed", true}, {"refused indeed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = margin_hedge(true);
    margin_dao->placed.clear();
    future_dao->placed.clear();
    margin_dao->borrowed = 0.0;
    margin_dao->borrow_ok = false;
    margin_dao->on_borrow = nullptr;
    if (c.landed) {
      // The exchange took the borrow: the coin and the debt are there.
      margin_dao->borrow_details_hook = [this](double amount) {
        margin_dao->borrowed = amount;
        Json& btc = margin_dao->cache_balance_data["btc"];
        btc["free"] = number(btc["free"]) + amount;
        btc["total"] = number(btc["total"]) + amount;
      };
    } else {
      margin_dao->borrow_details_hook = nullptr;
    }
    const std::size_t borrow_lines = host_logs("borrowCoin").size();
    run(hedge->_open_high(100, 100, std::nullopt));
    EXPECT_EQ(margin_dao->placed.size(), c.landed ? 1u : 0u);
    EXPECT_EQ(future_dao->placed.size(), c.landed ? 1u : 0u);
    EXPECT_EQ(host_logs("borrowCoin").size() - borrow_lines, c.landed ? 1u : 0u);
    EXPECT_NEAR(hedge->margin_borrow, 0, 1e-9) << "borrowed, then sold; or never borrowed";
    EXPECT_TRUE(hedge->run_state());
  }
}

}  // namespace

namespace {

// A margin sale that fills and then flags an order error.
class FlaggingSaleHedge : public HedgingReverseMarginSwapUsdt {
 public:
  using HedgingReverseMarginSwapUsdt::HedgingReverseMarginSwapUsdt;
  asio::awaitable<Json> margin_open(OrderPtr one_order, Json price, Json amount, std::optional<double> cancel_ratio,
                                    std::string price_type) override {
    Json out = co_await HedgingReverseMarginSwapUsdt::margin_open(std::move(one_order), std::move(price),
                                                                  std::move(amount), cancel_ratio,
                                                                  std::move(price_type));
    process_error = true;
    co_return out;
  }
};

// A round placed leg after leg (a leg rests as maker) whose first leg
// filled while its partner was held back by an order error: the legs differ
// and the balance flag says so.
TEST_F(MarginHedgeTest, AFilledFirstLegWithoutItsPartnerClearsTheBalanceFlag) {
  const auto hedge = margin_hedge<FlaggingSaleHedge>(true);
  margin_dao->placed.clear();
  future_dao->placed.clear();
  borrowing_lands();
  hedge->primary.price_type = "maker";
  hedge->high_open_check_ratio_state = true;
  run(hedge->_open_high(100, 100, std::nullopt));
  ASSERT_EQ(margin_dao->placed.size(), 1u);
  EXPECT_TRUE(future_dao->placed.empty());
  EXPECT_FALSE(hedge->balance_enough);
}

}  // namespace
