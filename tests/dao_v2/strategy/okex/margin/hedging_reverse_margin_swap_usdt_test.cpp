// The OKX reverse margin-to-swap hedge on scripted legs: the spot pair's
// data-access object plays the OKX margin account (its account
// configuration, its short liability, its market close), the perpetual's the
// swap account. Init's refusals, the account-level check, the residual close
// and the run's ways out.
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/okex.h"
#include "support/hedging_fixture.h"

namespace {

using dao_v2::strategy::common::hedging_base::HedgeLeg;
using dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt::account_level;
using lib::Json;
using support::hedging_fixture::HedgingFixture;
using support::hedging_fixture::MarginLegDao;
using OkxHedge = dao_v2::strategy::okex::HedgingReverseMarginSwapUsdt;

// The OKX margin account: its configuration answers from the front (none
// once spent), its liability from the position record, its market closes counted.
class OkxMarginDao : public MarginLegDao {
 public:
  using MarginLegDao::MarginLegDao;
  std::deque<Json> conf_replies;
  int conf_reads = 0;
  int market_closes = 0;
  int liability_reads = 0;
  Json liability = 0.0;
  // The quantity the account may sell now; none: it cannot be read.
  Json sellable = 100.0;
  asio::awaitable<Json> max_sell(Json, bool, Json, bool) override { co_return sellable; }
  asio::awaitable<Json> get_account_conf_details() override {
    ++conf_reads;
    if (conf_replies.empty()) co_return nullptr;
    Json reply = std::move(conf_replies.front());
    conf_replies.pop_front();
    co_return reply;
  }
  asio::awaitable<bool> update_position(bool) override {
    ++liability_reads;
    cache_position_data = Json::object();
    cache_position_data["short"] = Json::object();
    cache_position_data["short"]["liab"] = liability;
    co_return true;
  }
  asio::awaitable<Json> position_close_detail() override {
    ++market_closes;
    co_return Json::object();
  }
};

// The hedge with no book subscriptions: the books are the test's.
// A subscription may be made to fail; the releases are noted.
class QuietOkxHedge : public OkxHedge {
 public:
  using OkxHedge::OkxHedge;
  bool subscription_fails = false;
  std::vector<std::string> released;
  asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg) override {
    if (subscription_fails) throw std::runtime_error("no book");
    leg.order->restart();
    co_return;
  }
  asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg) override {
    released.push_back(leg.role);
    co_return;
  }
};

// An opening hook that raises, counted.
class FailingHookHedge : public QuietOkxHedge {
 public:
  using QuietOkxHedge::QuietOkxHedge;
  int openings = 0;
  asio::awaitable<void> _open_high(double, double, std::optional<double>) override {
    ++openings;
    throw std::runtime_error("no order");
    co_return;
  }
};

// A margin sale that fills and then flags an order error, as a rejected
// cancel or a lost answer on the leg does.
class FlaggingSaleHedge : public QuietOkxHedge {
 public:
  using QuietOkxHedge::QuietOkxHedge;
  asio::awaitable<Json> margin_open(dao_v2::strategy::common::hedging_base::OrderPtr one_order, Json price,
                                    Json amount, std::optional<double> cancel_ratio, std::string price_type) override {
    Json out = co_await QuietOkxHedge::margin_open(std::move(one_order), std::move(price), std::move(amount),
                                                   cancel_ratio, std::move(price_type));
    process_error = true;
    co_return out;
  }
};

double number(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

Json conf_with_level(Json level) {
  Json entry = Json::object();
  entry["acctLv"] = std::move(level);
  Json out = Json::object();
  out["info"] = Json::array({entry});
  return out;
}

class OkxMarginHedgeTest : public HedgingFixture {
 protected:
  void SetUp() override {
    HedgingFixture::SetUp();
    margin_dao = install_margin_dao<OkxMarginDao>();
  }
  // A running opening hedge in the high direction.
  std::shared_ptr<QuietOkxHedge> okx_hedge() { return bare_hedge<QuietOkxHedge>(true); }
  // A running opening hedge ready to trade (high: the margin pair sells as
  // the primary; low: the perpetual is the primary), 100 USDT a round at 100
  // on both books, each order filled whole at once.
  template <class Kind = QuietOkxHedge>
  std::shared_ptr<Kind> trading_hedge(bool high = true) {
    const auto hedge = margin_round_hedge<Kind>(high);
    future_dao->position_ok = true;
    // The margin pair's own check counts the coin on hand here.
    set_free_balance(10000, 5);
    fill_each_order(*dao, "m");
    fill_each_order(*future_dao, "s");
    margin_dao->placed.clear();
    future_dao->placed.clear();
    return hedge;
  }
  template <class Kind>
  void open_once(Kind& hedge, bool high) {
    if (high) {
      run(hedge._open_high(100, 100, std::nullopt));
    } else {
      run(hedge._open_low(100, 100, std::nullopt));
    }
  }

  std::shared_ptr<OkxMarginDao> margin_dao;
};

TEST(OkxAccountLevel, OnlyTheFirstEntrysLevelTwoOrThreeCountsAsText) {
  struct Case {
    const char* name;
    Json data;
    std::optional<std::string> level;
  };
  Json later_level = conf_with_level(2);
  later_level["info"][0].erase("acctLv");
  later_level["info"].push_back(Json{{"acctLv", "2"}});
  const std::vector<Case> cases{
      {"number 2", conf_with_level(2), "2"},
      {"text 2", conf_with_level("2"), "2"},
      {"number 3", conf_with_level(3), "3"},
      {"text 3", conf_with_level("3"), "3"},
      {"level 1", conf_with_level(1), ""},
      {"level 4", conf_with_level(4), ""},
      {"text 4", conf_with_level("4"), ""},
      {"no record", nullptr, std::nullopt},
      {"no info", Json::object(), std::nullopt},
      {"info a map", Json{{"info", Json{{"acctLv", 2}}}}, std::nullopt},
      {"info empty", Json{{"info", Json::array()}}, std::nullopt},
      {"level null", conf_with_level(nullptr), std::nullopt},
      {"only a later entry has it", later_level, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(account_level(c.data), c.level) << c.name;
  }
}

TEST_F(OkxMarginHedgeTest, InitRefusesFiguresOfZeroOrLessByTheirKey) {
  struct Case {
    const char* name;
    const char* leg;  // nullptr: a top-level key
    const char* key;
    Json value;
    int code;
    const char* param;  // the key the refusal names; nullptr: not a parameter error
  };
  const std::vector<Case> cases{
      {"a trade of 0", nullptr, "trade", 0, 10016, "trade"},
      {"a negative trade", nullptr, "trade", -100, 10016, "trade"},
      {"a total of 0", nullptr, "total_trade", 0, 10016, "total_trade"},
      {"a hit count of 0", nullptr, "number", 0, 10016, "number"},
      {"a negative leg budget", "primary", "total_trade", -5, 10016, "primary.total_trade"},
      {"a leg budget of 0 keeps the opening's refusal", "secondary", "total_trade", 0, 10024, nullptr},
  };
  for (const Case& c : cases) {
    Json params = support::hedging_fixture::hedge_params();
    if (c.leg) {
      params[c.leg][c.key] = c.value;
    } else {
      params[c.key] = c.value;
    }
    const auto hedge = make_hedge<OkxHedge>(params);
    const auto e = refusal_of(hedge->init(false));
    EXPECT_EQ(e.code, Json(c.code)) << c.name;
    if (c.param) EXPECT_EQ(e.params.value("param", Json(nullptr)), Json(c.param)) << c.name;
  }
  const auto accepted = make_hedge<OkxHedge>(support::hedging_fixture::hedge_params());
  run(accepted->init(false));
  EXPECT_TRUE(accepted->is_equal_amount);
  EXPECT_EQ(accepted->primary.currency_init, std::optional<double>(500));
}

TEST_F(OkxMarginHedgeTest, TheAccountCheckReadsTheLevelUpToFiveTimesASecondApart) {
  struct Case {
    const char* name;
    std::vector<Json> replies;
    bool ready;
    int reads;
    const char* account_type;
    const char* log_key;  // the refusal's record, or nullptr
  };
  const std::vector<Case> cases{
      {"level 3 at once", {conf_with_level(3)}, true, 1, "3", nullptr},
      {"level 2 at the third read", {nullptr, nullptr, conf_with_level("2")}, true, 3, "2", nullptr},
      {"nothing in five reads", {}, false, 5, "2", "accountConfFormat"},
      {"no level", {Json{{"info", Json::array({Json::object()})}}}, false, 1, "2", "accountConfFormat"},
      {"the multi-currency level", {conf_with_level(4)}, false, 1, "2", "okReverseOrmeloSupportSingle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = okx_hedge();
    margin_dao->conf_reads = 0;
    margin_dao->conf_replies.assign(c.replies.begin(), c.replies.end());
    const std::size_t format_logs = logs_of("accountConfFormat").size();
    const std::size_t single_logs = logs_of("okReverseOrmeloSupportSingle").size();
    const double began = clock.steady();
    EXPECT_EQ(run(hedge->init_set_okex()), c.ready);
    EXPECT_EQ(margin_dao->conf_reads, c.reads);
    EXPECT_EQ(hedge->account_type, c.account_type);
    // The margin pair's order object sizes its closing buys by the level found.
    const Json told_level = order->master_account_type ? order->master_account_type() : Json(nullptr);
    EXPECT_EQ(told_level, c.ready ? Json(c.account_type) : Json(nullptr));
    // A pause of a second follows each read that brought nothing.
    const int empty_reads = c.replies.empty() ? c.reads : static_cast<int>(c.replies.size()) - 1;
    EXPECT_NEAR(clock.steady() - began, empty_reads, 0.01);
    const std::string key = c.log_key ? c.log_key : "";
    EXPECT_EQ(logs_of("accountConfFormat").size() - format_logs, key == "accountConfFormat" ? 1u : 0u);
    EXPECT_EQ(logs_of("okReverseOrmeloSupportSingle").size() - single_logs,
              key == "okReverseOrmeloSupportSingle" ? 1u : 0u);
  }
}

TEST_F(OkxMarginHedgeTest, AFailedLegSetUpReadsNoLevel) {
  const auto hedge = okx_hedge();
  swap_order->account_conf_fails = true;
  margin_dao->conf_replies.assign(1, conf_with_level(2));
  EXPECT_FALSE(run(hedge->init_set_okex()));
  EXPECT_EQ(margin_dao->conf_reads, 0);
  EXPECT_EQ(hedge->account_type, "2");
}

TEST_F(OkxMarginHedgeTest, TheResidualCloseActsOnlyForAFinishedClosingWithALiability) {
  struct Case {
    const char* name;
    bool close;
    bool is_finish;
    bool position_close;
    Json liability;
    int reads;
    int closes;
  };
  const std::vector<Case> cases{
      {"an opening", false, true, true, 0.5, 0, 0},
      {"a closing not finished", true, false, true, 0.5, 0, 0},
      {"no position close asked", true, true, false, 0.5, 0, 0},
      {"nothing owed", true, true, true, 0.0, 1, 0},
      {"owed", true, true, true, 0.5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = okx_hedge();
    hedge->open = !c.close;
    hedge->close = c.close;
    hedge->is_finish = c.is_finish;
    hedge->primary.position_close = c.position_close;
    margin_dao->liability = c.liability;
    margin_dao->liability_reads = 0;
    margin_dao->market_closes = 0;
    const std::size_t close_logs = logs_of("positionClose").size();
    EXPECT_TRUE(run(hedge->residual_close()));
    EXPECT_EQ(margin_dao->liability_reads, c.reads);
    EXPECT_EQ(margin_dao->market_closes, c.closes);
    EXPECT_EQ(logs_of("positionClose").size() - close_logs, static_cast<std::size_t>(c.closes));
  }
}

// A refused account check ends the run after the start's answer; the host's
// stop of a finished closing settles what the account still owes; both reach
// the runner with the close report.
TEST_F(OkxMarginHedgeTest, EveryWayOutEndsAtTheRunner) {
  {
    SCOPED_TRACE("refused level");
    const auto hedge = okx_hedge();
    hedge->core.run_state = false;
    margin_dao->conf_replies.assign(1, conf_with_level(4));
    runner->close_responses.clear();
    runner->start_responses.clear();
    bool done = false;
    in_background(hedge->start(nullptr), done);
    advance(30);
    ASSERT_TRUE(done);
    EXPECT_EQ(runner->start_responses.size(), 1u);
    EXPECT_EQ(runner->close_responses.size(), 1u);
    EXPECT_FALSE(hedge->is_running);
  }
  {
    SCOPED_TRACE("stopped by the host after a finished closing");
    const auto hedge = okx_hedge();
    hedge->core.run_state = false;
    hedge->close = true;
    hedge->open = false;
    hedge->is_finish = true;
    hedge->primary.position_close = true;
    margin_dao->liability = 0.25;
    margin_dao->market_closes = 0;
    margin_dao->conf_replies.assign(1, conf_with_level(2));
    runner->close_responses.clear();
    bool done = false;
    in_background(hedge->start(nullptr), done);
    advance(5);
    ASSERT_FALSE(done);
    run(hedge->close_process(nullptr));
    advance(30);
    ASSERT_TRUE(done);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_EQ(margin_dao->market_closes, 1) << "the residual close ran on the way out";
  }
}

// A start that fails still settles the margin leg, releases both legs and
// answers the runner with the error, once.
TEST_F(OkxMarginHedgeTest, AFailedStartStillSettlesReleasesAndAnswers) {
  const auto hedge = okx_hedge();
  hedge->core.run_state = false;
  hedge->subscription_fails = true;
  hedge->close = true;
  hedge->open = false;
  hedge->is_finish = true;
  hedge->primary.position_close = true;
  margin_dao->liability = 0.25;
  runner->close_responses.clear();
  const std::size_t errors = logs_of("processError").size();
  bool done = false;
  in_background(hedge->start(nullptr), done);
  advance(30);
  ASSERT_TRUE(done);
  EXPECT_FALSE(hedge->is_running);
  EXPECT_EQ(margin_dao->market_closes, 1);
  EXPECT_EQ(hedge->released, (std::vector<std::string>{"primary", "secondary"}));
  EXPECT_EQ(logs_of("processError").size() - errors, 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("log_key", Json(nullptr)), Json("processError"));
  const Json told = runner->close_responses[0].stop_params["params"].value("error", Json(""));
  EXPECT_NE(told.get<std::string>().find("no book"), std::string::npos);
}

// A hook that raised keeps the lock: nothing trades again, and the host's
// stop still ends the run at the runner.
TEST_F(OkxMarginHedgeTest, AFailedHookStopsTradingAndTheStopStillEnds) {
  const auto hedge = bare_hedge<FailingHookHedge>(true);
  hedge->core.run_state = false;
  hedge->max_number = 1;
  margin_dao->conf_replies.assign(1, conf_with_level(2));
  runner->close_responses.clear();
  const std::size_t errors = logs_of("openError").size();
  bool done = false;
  in_background(hedge->start(nullptr), done);
  advance(5);
  set_books(102, 102.1, 100, 100.5);
  advance(10);
  EXPECT_EQ(hedge->openings, 1);
  EXPECT_EQ(logs_of("openError").size() - errors, 1u);
  run(hedge->close_process(nullptr));
  advance(30);
  ASSERT_TRUE(done);
  EXPECT_EQ(hedge->openings, 1);
  EXPECT_EQ(runner->close_responses.size(), 1u);
}

}  // namespace

namespace {

using dao_v2::exchange::order_intent::Side;

// An opening sells on the margin pair, then buys the same coin on the swap;
// the first fills end each leg's first-open preparations.
TEST_F(OkxMarginHedgeTest, AnOpeningSellsOnMarginThenBuysTheSameCoinOnTheSwap) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    const auto hedge = trading_hedge(high);
    const std::size_t starts = logs_of("openStart").size();
    const std::size_t finishes = logs_of("openFinish").size();
    open_once(*hedge, high);
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_EQ(margin_dao->placed[0].side, Side::sell);
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[0].amount), 1.0);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(future_dao->placed[0].side, Side::buy);
    EXPECT_FALSE(future_dao->placed[0].reduce_only);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[0].amount), 1.0);
    EXPECT_FALSE(hedge->primary_is_first);
    EXPECT_FALSE(hedge->secondary_is_first);
    EXPECT_EQ(logs_of("openStart").size() - starts, 1u);
    EXPECT_EQ(logs_of("openFinish").size() - finishes, 1u);
    EXPECT_TRUE(hedge->run_state());
    EXPECT_TRUE(hedge->balance_enough);
  }
}

// The swap buy follows a sale that already filled: a resting ("maker") swap
// order would leave the sale unhedged, so it crosses instead; the other
// price types go as they are.
TEST_F(OkxMarginHedgeTest, TheSwapBuyAfterTheSaleNeverRests) {
  using dao_v2::exchange::order_intent::Kind;
  std::vector<Kind> kinds;
  for (const char* price_type : {"maker", "over"}) {
    SCOPED_TRACE(price_type);
    const auto hedge = trading_hedge(true);
    hedge->secondary.price_type = price_type;
    open_once(*hedge, true);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_NE(future_dao->placed[0].kind, Kind::maker);
    kinds.push_back(future_dao->placed[0].kind);
    EXPECT_EQ(hedge->secondary.price_type, price_type) << "the leg keeps its own setting";
  }
  EXPECT_EQ(kinds[0], kinds[1]) << "a maker swap buy goes as a crossing one";
}

// The account's figures size the round down or hold it back: what the swap
// account has free, what the margin pair may sell, the legs' minimums.
TEST_F(OkxMarginHedgeTest, TheAccountsFiguresSizeOrHoldBackTheOpening) {
  struct Case {
    const char* name;
    Json free_balance;  // the swap account's free margin
    Json sellable;      // the margin pair's sellable quantity
    bool no_minimums;
    double amount;           // the coin traded on both legs; 0: no order
    bool still_running;
    const char* host_key;    // the line the round sends, or ""
  };
  const std::vector<Case> cases{
      {"all there", 100000, 100, false, 1.0, true, ""},
      // One account: T / 1 + T / 1 = 150 carries 75 USDT on each leg.
      {"free margin short: the round shrinks", 150, 100, false, 0.75, true, ""},
      {"free margin below one minimum round", 0.001, 100, false, 0, false, "balanceNotEnough"},
      {"free margin unreadable: wait, go on", nullptr, 100, false, 0, true, ""},
      {"sellable short: the round shrinks", 100000, 0.4, false, 0.4, true, ""},
      {"sellable below the minimum: wait, go on", 100000, 0.00001, false, 0, true, "sizeNotEnoughAndContinue"},
      {"sellable unreadable: wait, go on", 100000, nullptr, false, 0, true, ""},
      {"no leg minimum: no round this pass", 100000, 100, true, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = trading_hedge(true);
    future_dao->margin_free_balance = c.free_balance;
    // Without a margin figure the plain free balance counts: none either.
    if (c.free_balance.is_null()) future_dao->cache_balance_data.erase("usdt");
    margin_dao->sellable = c.sellable;
    if (c.no_minimums) {
      order->min_amount.reset();
      order->min_cost.reset();
      swap_order->min_amount.reset();
      swap_order->min_cost.reset();
    }
    const std::string key = c.host_key;
    const std::size_t lines = key.empty() ? 0 : logs_of(key).size();
    const double began = clock.steady();
    open_once(*hedge, true);
    if (c.amount > 0) {
      ASSERT_EQ(margin_dao->placed.size(), 1u);
      EXPECT_NEAR(number(margin_dao->placed[0].amount), c.amount, 1e-9);
      ASSERT_EQ(future_dao->placed.size(), 1u);
      EXPECT_NEAR(number(future_dao->placed[0].amount), c.amount, 1e-9);
    } else {
      EXPECT_TRUE(margin_dao->placed.empty());
      EXPECT_TRUE(future_dao->placed.empty());
    }
    EXPECT_EQ(hedge->run_state(), c.still_running);
    if (!key.empty()) {
      EXPECT_EQ(logs_of(key).size() - lines, 1u);
    }
    if (c.amount == 0 && c.still_running && !c.no_minimums) {
      EXPECT_GE(clock.steady() - began, hedge->sleep_interval_by_fail - 0.01) << "the failed read waits";
    }
  }
}

// The margin leg opens its funds at its full leverage; a budget below one
// minimum round finishes the strategy, before the round or after it.
TEST_F(OkxMarginHedgeTest, TheMarginLegsBudgetCountsItsFullLeverage) {
  struct Case {
    const char* name;
    double leverage;
    double opened;  // already opened on the margin leg, USDT
    double amount;  // the coin sold; 0: no order
    bool finished;
  };
  const std::vector<Case> cases{
      {"leverage 3, 100 of 300 opened: a whole round", 3, 100, 1.0, false},
      {"leverage 3, 250 of 300 opened: the last 50, then the end", 3, 250, 0.5, true},
      {"leverage 3, 295 of 300 opened: less than a minimum round", 3, 295, 0, true},
      {"leverage 1, 100 of 100 opened: nothing left", 1, 100, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = trading_hedge(true);
    hedge->primary.currency_init = 100;
    hedge->primary.leverage = c.leverage;
    hedge->primary.high.now_open_currency = c.opened;
    const std::size_t ends = logs_of("stopForNotEnough").size();
    open_once(*hedge, true);
    if (c.amount > 0) {
      ASSERT_EQ(margin_dao->placed.size(), 1u);
      EXPECT_NEAR(number(margin_dao->placed[0].amount), c.amount, 1e-9);
    } else {
      EXPECT_TRUE(margin_dao->placed.empty());
    }
    EXPECT_EQ(hedge->is_finish, c.finished);
    EXPECT_EQ(hedge->run_state(), !c.finished);
    EXPECT_EQ(logs_of("stopForNotEnough").size() - ends, c.finished ? 1u : 0u);
  }
}

// A sale that filled while the leg flagged an order error is not hedged:
// the imbalance is noted and the balance flag cleared, not passed over.
TEST_F(OkxMarginHedgeTest, AFilledSaleWithoutItsSwapLegClearsTheBalanceFlag) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    const auto hedge = trading_hedge<FlaggingSaleHedge>(high);
    open_once(*hedge, high);
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_FALSE(hedge->balance_enough);
    EXPECT_FALSE(high ? hedge->primary_is_first : hedge->secondary_is_first) << "the margin leg filled";
    EXPECT_TRUE(high ? hedge->secondary_is_first : hedge->primary_is_first);
  }
}

}  // namespace

namespace {

using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::common::hedging_base::OrderPtr;

// A closing whose margin buy-back raises once its order is out, or whose
// swap sale does.
class FailingCloseHedge : public QuietOkxHedge {
 public:
  using QuietOkxHedge::QuietOkxHedge;
  bool margin_fails = false;
  bool swap_fails = false;
  asio::awaitable<Json> margin_close(OrderPtr one_order, Json price, Json sheet, std::optional<double> cancel_ratio,
                                     std::string price_type) override {
    Json out = co_await QuietOkxHedge::margin_close(std::move(one_order), std::move(price), std::move(sheet),
                                                    cancel_ratio, std::move(price_type));
    if (margin_fails) throw std::runtime_error("the buy-back failed");
    co_return out;
  }
  asio::awaitable<Json> swap_close(OrderPtr one_order, Json price, Json sheet, std::optional<double> cancel_ratio,
                                   std::string price_type) override {
    if (swap_fails) throw std::runtime_error("the swap sale failed");
    co_return co_await QuietOkxHedge::swap_close(std::move(one_order), std::move(price), std::move(sheet),
                                                 cancel_ratio, std::move(price_type));
  }
};

// The closing of a direction: 1 BTC held on each leg, half of it a round;
// the short position owes `liability`, the account's coin debt the same.
// Each buy-back repays `repaid_share` of what it bought.
class OkxClosingTest : public OkxMarginHedgeTest {
 protected:
  template <class Kind = QuietOkxHedge>
  std::shared_ptr<Kind> closing_hedge(bool high, double liability, double repaid_share = 1.0) {
    const auto hedge = trading_hedge<Kind>(high);
    hedge->open = false;
    hedge->close = true;
    auto& margin_book = high ? hedge->primary.high : hedge->secondary.low;
    auto& swap_book = high ? hedge->secondary.high : hedge->primary.low;
    margin_book.use_open_price = 100;
    swap_book.use_open_price = 100;
    margin_book.sheet = 1.0;
    swap_book.sheet = 1.0;
    swap_book.close_one_sheet = 0.5;
    margin_dao->liability = liability;
    margin_dao->need_repay = liability;
    future_dao->set_position(1.0, 1.0, 0, 0);
    const auto filled = dao->on_place;
    dao->on_place = [this, filled, repaid_share](const OrderIntent& intent) {
      if (intent.side == Side::buy) {
        const double repaid = number(intent.amount) * repaid_share;
        margin_dao->liability = number(margin_dao->liability) - repaid;
        margin_dao->need_repay = number(margin_dao->need_repay) - repaid;
      }
      return filled(intent);
    };
    return hedge;
  }
  template <class Kind>
  void close_once(Kind& hedge, bool high) {
    if (high) {
      run(hedge.close_high(100, 100, std::nullopt));
    } else {
      run(hedge.close_low(100, 100, std::nullopt));
    }
  }
};

// A closing round buys back on margin (the order repays the debt) and sells
// the swap long; a last round takes the whole liability with the taker fee
// on top and finishes the strategy.
TEST_F(OkxClosingTest, ClosingRoundsBuyBackTheLiabilityAndSellTheSwapThenFinish) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high ? "high" : "low");
    const auto hedge = closing_hedge(high, 1.0);
    const std::size_t starts = logs_of("closeStart").size();
    const std::size_t finishes = logs_of("closeFinish").size();
    close_once(*hedge, high);
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_EQ(margin_dao->placed[0].side, Side::buy);
    EXPECT_TRUE(margin_dao->placed[0].auto_repay);
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[0].amount), 0.5);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_EQ(future_dao->placed[0].side, Side::sell);
    EXPECT_TRUE(future_dao->placed[0].reduce_only);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[0].amount), 0.5);
    EXPECT_EQ(logs_of("closeStart").size() - starts, 1u);
    EXPECT_EQ(logs_of("closeFinish").size() - finishes, 1u);
    EXPECT_TRUE(hedge->run_state());

    future_dao->set_position(0.5, 0.5, 0, 0);
    close_once(*hedge, high);
    ASSERT_EQ(margin_dao->placed.size(), 2u);
    // 0.5 owed, over one less the 0.1 % taker fee, rounded down as the
    // short position's liability is, then up at the pair's 5 places.
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[1].amount), 0.50051);
    ASSERT_EQ(future_dao->placed.size(), 2u);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[1].amount), 0.5);
    EXPECT_TRUE(hedge->is_finish);
    EXPECT_FALSE(hedge->run_state());
  }
}

// The liability comes from the account, by its level: the short position's
// record on level 2 and on isolated margin of level 3, the coin's debt on
// cross margin of level 3. A debt smaller than the round caps it.
TEST_F(OkxClosingTest, TheLiabilityIsReadFromTheAccountByItsLevelAndCapsTheRound) {
  struct Case {
    const char* name;
    const char* level;
    bool isolated;
    bool from_position;
  };
  const std::vector<Case> cases{
      {"level 2", "2", false, true},
      {"level 3, isolated", "3", true, true},
      {"level 3, cross", "3", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = closing_hedge(true, 0.3);
    hedge->account_type = c.level;
    hedge->primary.isolated = c.isolated;
    margin_dao->liability_reads = 0;
    margin_dao->need_repay_reads = 0;
    // The other source says nothing is owed: a read of it would place nothing.
    if (c.from_position) {
      margin_dao->need_repay = 0.0;
    } else {
      margin_dao->liability = 0.0;
    }
    close_once(*hedge, true);
    EXPECT_GT(c.from_position ? margin_dao->liability_reads : margin_dao->need_repay_reads, 0);
    EXPECT_EQ(c.from_position ? margin_dao->need_repay_reads : margin_dao->liability_reads, 0);
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    // The whole 0.3 owed with the fee on top; the swap follows the debt.
    EXPECT_DOUBLE_EQ(number(margin_dao->placed[0].amount), 0.30031);
    ASSERT_EQ(future_dao->placed.size(), 1u);
    EXPECT_DOUBLE_EQ(number(future_dao->placed[0].amount), 0.3);
  }
}

// After the orders the liability is read again: a repayment short of the
// bought coin by less than the fee allowance stays with the margin leg's
// next round; an unreadable liability holds the round back.
TEST_F(OkxClosingTest, TheBuyBacksShortfallJoinsTheMarginRemainder) {
  struct Case {
    const char* name;
    double repaid_share;
    double left;  // the margin leg's remainder after the round
  };
  const std::vector<Case> cases{
      {"repaid in full", 1.0, 0},
      {"0.1 % short", 0.999, 0.0005},
      {"0.5 % short: only logged", 0.995, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hedge = closing_hedge(true, 1.0, c.repaid_share);
    close_once(*hedge, true);
    ASSERT_EQ(margin_dao->placed.size(), 1u);
    EXPECT_NEAR(hedge->primary_left, c.left, 1e-12);
  }
  {
    SCOPED_TRACE("liability unreadable");
    const auto hedge = closing_hedge(true, 1.0);
    margin_dao->liability = nullptr;
    const double began = clock.steady();
    close_once(*hedge, true);
    EXPECT_TRUE(margin_dao->placed.empty());
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_GE(clock.steady() - began, hedge->sleep_interval_by_fail - 0.01);
    EXPECT_TRUE(hedge->run_state());
  }
  {
    SCOPED_TRACE("no leg minimum");
    const auto hedge = closing_hedge(true, 1.0);
    order->min_amount.reset();
    order->min_cost.reset();
    swap_order->min_amount.reset();
    swap_order->min_cost.reset();
    close_once(*hedge, true);
    EXPECT_TRUE(margin_dao->placed.empty());
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_TRUE(hedge->run_state());
  }
}

// Both legs close at once. When one raises, the other is still awaited and
// booked, the liability is still read back, and then the error leaves the
// round: it is told once and the lock stays taken.
TEST_F(OkxClosingTest, AFailedLegStillLetsItsPartnerBeBookedAndTheLiabilityRead) {
  struct Case {
    const char* name;
    bool margin_fails;
  };
  for (const Case& c : std::vector<Case>{{"the buy-back raises", true}, {"the swap sale raises", false}}) {
    SCOPED_TRACE(c.name);
    const auto hedge = closing_hedge<FailingCloseHedge>(true, 1.0);
    hedge->margin_fails = c.margin_fails;
    hedge->swap_fails = !c.margin_fails;
    const std::size_t errors = logs_of("closeError").size();
    margin_dao->liability_reads = 0;
    close_once(*hedge, true);
    EXPECT_EQ(logs_of("closeError").size() - errors, 1u);
    EXPECT_TRUE(hedge->order_locked()) << "a failed round keeps the lock";
    if (c.margin_fails) {
      // The swap sale went out and was booked on the direction's book.
      ASSERT_EQ(future_dao->placed.size(), 1u);
      EXPECT_DOUBLE_EQ(hedge->secondary.high.close_sheet, 0.5);
      EXPECT_EQ(margin_dao->liability_reads, 1) << "no margin fill: nothing to read back";
    } else {
      // The buy-back filled and was booked; its repayment is read back.
      ASSERT_EQ(margin_dao->placed.size(), 1u);
      EXPECT_DOUBLE_EQ(hedge->primary.high.close_coin, 0.5);
      EXPECT_GT(margin_dao->liability_reads, 1);
    }
  }
}

}  // namespace
