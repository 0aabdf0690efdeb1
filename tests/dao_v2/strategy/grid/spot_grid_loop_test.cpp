// The spot grid's two loops, its wait, reference prices, result codes,
// failure stops and trade cache. Its run and the lifecycle commands are the
// grids' shared contract, run for both grids in one typed suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/exchange/market_cache.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "support/grid_harness.h"
#include "support/spot_grid_fixture.h"

namespace {

namespace status = conf::strategy_status_constant;
using lib::Json;
using model::market_data::TradeList;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::SpotGrid;
using support::spot_grid_fixture::START;

// The fake data-access object with the relay's candles scripted.
class CandleDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  // The reply body of the next candle request. A test sets it after ready_grid and before the call
  // that fetches.
  Json candles = Json::array();
  // Counts the calls that reach the data server, so a test can tell a fetched price from one that
  // was already held.
  int candle_fetches = 0;
  asio::awaitable<Json> _get_server_kline_details(Json) override {
    ++candle_fetches;
    co_return Json{{"body", candles}};
  }
};

// Builds one candle. A null close leaves the key out altogether, which is how a test scripts a
// candle that has a range but no price.
Json candle(std::int64_t time, Json high, Json low, Json close) {
  Json item{{"time", time}, {"high", std::move(high)}, {"low", std::move(low)}};
  if (!close.is_null()) item["close"] = std::move(close);
  return item;
}

// Builds a push from pairs of price and date. Each field value is raw JSON text, so the date "1"
// is written as the number 1, and an empty date leaves the field out. The price goes in twice, as
// the typed member and as a field, so both readings of a trade agree.
TradeList trade_list(const std::vector<std::pair<double, std::string>>& trades) {
  TradeList list;
  for (const auto& [price, date] : trades) {
    auto& trade = list.add();
    trade.price = price;
    // The fields in the data server's order.
    if (!date.empty()) trade.fields.add("date", date);
    trade.fields.add("trade_type", "\"buy\"");
    trade.fields.add("price", lib::json_util::encode(Json(price), std::string("0")));
    trade.fields.add("amount", "\"0.5\"");
    trade.fields.add("tid", "12345");
  }
  return list;
}

class SpotGridLoopTest : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  // The candle object and the recording client are put in place before the base SetUp runs, so the
  // base starts from this dao rather than one without scripted candles.
  void SetUp() override {
    candle_dao = std::make_shared<CandleDao>(channel, IDENTIFIER, support::spot_grid_fixture::API_KEY);
    dao = candle_dao;
    dao->exchange = client;
    SpotGridFixture::SetUp();
  }

  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }

  // A ticker whose "ts" is `age` seconds old, in milliseconds.
  void ticker_aged(double last, double age) { push_ticker(last, (time.now() - age) * 1000); }

  std::shared_ptr<support::grid_harness::RecordingClient> client =
      std::make_shared<support::grid_harness::RecordingClient>(IDENTIFIER);
  std::shared_ptr<CandleDao> candle_dao;
};

// ---- reference prices ----

TEST_F(SpotGridLoopTest, TickerPriceAndTimeAreTakenInSeconds) {
  ready_grid();
  struct Case {
    std::string ts;
    std::int64_t expected_time;
  };
  // Five seconds ago in milliseconds. With now() at 1700000000 this is 1699999995000, and the
  // expected time is 1699999995.
  const std::int64_t ms = now() * 1000 - 5000;
  // The same kind of moment in five spellings: milliseconds, seconds, seconds as a quoted string,
  // seconds with a fraction that is cut and not rounded, and milliseconds with an exponent. The
  // raw text goes into "ts" directly because push_ticker takes a number and could not express
  // these forms.
  for (const Case& c : std::vector<Case>{{std::to_string(ms), ms / 1000},
                                         {std::to_string(now() - 3), now() - 3},
                                         {"\"" + std::to_string(now() - 4) + "\"", now() - 4},
                                         {std::to_string(now() - 5) + ".9", now() - 5},
                                         {std::to_string(ms) + "e0", ms / 1000}}) {
    model::market_data::TickerSnapshot ticker;
    ticker.last = 150.5;
    ticker.fields.add("last", "150.5");
    ticker.fields.add("ts", c.ts);
    dao->_handler_ticker(IDENTIFIER, ticker);
    const auto price = run(grid->get_cache_price());
    EXPECT_EQ(price.price, 150.5) << c.ts;
    EXPECT_EQ(price.time, c.expected_time) << c.ts;
    EXPECT_FALSE(price.highest);
    EXPECT_FALSE(price.lowest);
    EXPECT_EQ(grid->last_price, 150.5);
  }
  // No ticker here is older than five seconds, so none of the calls had a reason to ask for
  // candles.
  EXPECT_EQ(candle_dao->candle_fetches, 0);
}

TEST_F(SpotGridLoopTest, PushedTradesGiveTheLatestPriceAndTheirRangeOnce) {
  ready_grid();
  ticker_aged(150, 0);
  const std::string t = std::to_string(now());
  const std::string earlier = std::to_string(now() - 2);
  // Equal dates go to the later trade; a trade of price 0 and one without a date set no price.
  grid->trade_handler(IDENTIFIER, trade_list({{151, earlier}, {149, t}, {152, t}, {0, t}, {160, ""}}));
  // The grid keeps of each trade what it reads: the price and the time.
  ASSERT_EQ(grid->cache_trade.size(), 5u);
  // The date arrives as text and is kept as a number. The type, amount and id of the trade are
  // dropped.
  EXPECT_EQ(grid->cache_trade[0].fields.to_json(), (Json{{"date", std::stoll(earlier)}, {"price", 151.0}}));
  EXPECT_EQ(grid->cache_trade[4].fields.to_json(), (Json{{"price", 160.0}}));
  // The price is 152, the later of the two trades at time t. The range runs from 149 to 160: the
  // undated trade still widens it although it cannot be the latest, while the trade at 0 does not
  // pull the low down to 0.
  auto price = run(grid->get_cache_price());
  EXPECT_EQ(price.price, 152);
  EXPECT_EQ(price.highest, 160);
  EXPECT_EQ(price.lowest, 149);
  EXPECT_EQ(price.time, now());
  EXPECT_TRUE(grid->cache_trade.empty());
  // Folded once: the next call sees only the ticker.
  price = run(grid->get_cache_price());
  EXPECT_EQ(price.price, 150);
  EXPECT_FALSE(price.highest);
  EXPECT_FALSE(price.lowest);
}

// With no ticker and no candles the grid still tries the candles once before giving up. The price
// is then empty, so a caller has to check for it and cannot mistake it for a real price of 0.
TEST_F(SpotGridLoopTest, NoPriceAnywhereIsAbsentNotZero) {
  ready_grid();
  const auto price = run(grid->get_cache_price());
  EXPECT_FALSE(price.price);
  EXPECT_EQ(price.time, 0);
  EXPECT_EQ(candle_dao->candle_fetches, 1);
}

// The grid is made but not readied, so there is no data access to ask. Here the time is empty as
// well, unlike the case with data access and no data, where it is 0.
TEST_F(SpotGridLoopTest, WithoutDataAccessEverythingIsAbsent) {
  make_grid();
  const auto price = run(grid->get_cache_price());
  EXPECT_FALSE(price.price);
  EXPECT_FALSE(price.time);
  EXPECT_EQ(run(grid->get_last_kline()), Json::array());
  EXPECT_EQ(grid->last_price, 0);
}

TEST_F(SpotGridLoopTest, AStalePriceIsRefreshedFromTheCandles) {
  struct Case {
    double age;
    bool fetched;
    double price;
  };
  // The limit is 60 seconds inclusive: a ticker aged 60 is used as it is, one aged 61 leads to a
  // fetch. The candle is 30 seconds old and so newer than the stale ticker, which lets its close
  // of 155 replace 150.
  for (const Case& c : std::vector<Case>{{60, false, 150}, {61, true, 155}}) {
    // The candle cache is shared across the cases. Candles left from an earlier round could answer
    // the request and keep the fetch counter at 0.
    market().clear_kline_cache();
    candle_dao->candle_fetches = 0;
    ready_grid();
    candle_dao->candles = Json::array({candle(now() - 30, 156, 154, 155)});
    ticker_aged(150, c.age);
    const auto price = run(grid->get_cache_price());
    EXPECT_EQ(candle_dao->candle_fetches > 0, c.fetched) << c.age;
    EXPECT_EQ(price.price, c.price) << c.age;
  }
}

TEST_F(SpotGridLoopTest, CandlesFoldIntoThePriceAndTheRange) {
  ready_grid();
  grid->last_ticker_time = static_cast<double>(now() - 120);
  grid->last_price = 140;
  // The stored price is 120 seconds old. The first candle is 180 seconds old, so its close of 135
  // may not replace 140. The two at t are newer than the price, yet their close of 121 is ignored
  // too, because a candle with a broken bound is dropped as a whole and does not even move
  // last_kline_time.
  const std::int64_t t = now() - 60;
  candle_dao->candles = Json::array({
      candle(t - 120, 150, 130, 135),  // older than the stored price: range only
      candle(t, 0, 120, 121),          // a bound of 0: broken, moves nothing
      candle(t, 151, -1, 121),         // likewise a negative one
  });
  run(grid->get_last_kline());
  EXPECT_EQ(grid->last_price, 140);
  EXPECT_EQ(grid->last_kline_max_price, 150);
  EXPECT_EQ(grid->last_kline_min_price, 130);
  EXPECT_EQ(grid->last_kline_time, static_cast<double>(t - 120));

  // Without this the second call could be answered with the first set of candles.
  market().clear_kline_cache();
  // A candle as new as the stored price replaces it; one without a close does not.
  candle_dao->candles = Json::array({candle(now() - 120, 146, 144, 145), candle(now() - 60, 148, 147, nullptr)});
  run(grid->get_last_kline());
  EXPECT_EQ(grid->last_price, 145);
  EXPECT_EQ(grid->last_ticker_time, static_cast<double>(now() - 120));
  // The range is that of the newest candle, 148 to 147, and not a union: the low of 144 from the
  // candle before it and the earlier 150 and 130 are gone.
  EXPECT_EQ(grid->last_kline_max_price, 148);
  EXPECT_EQ(grid->last_kline_min_price, 147);
}

// ---- result codes ----

TEST_F(SpotGridLoopTest, ResultCodesAtOnce) {
  struct Case {
    Json code;
    bool healthy;
    std::string status;  // "" : unchanged
    bool paused;
    std::vector<std::string> warnings;
  };
  // The type of a code matters as well as its value. 10004 counts as a key error both as a number
  // and as text, and 10020.0 matches as a floating number, but 10000 and 10018 act as numbers
  // only: their text forms pass as healthy.
  const std::vector<Case> cases{
      {nullptr, true, "", false, {}},
      {200, true, "", false, {}},
      {10002, true, "", false, {}},
      {10004, false, "keyError", true, {"apiKeyError"}},
      {"10004", false, "keyError", true, {"apiKeyError"}},
      {10020.0, false, "keyError", true, {"apiKeyError"}},
      {"20004", false, "keyInvalid", true, {"apiKeyError"}},
      {10000, false, "needLogin", true, {}},
      {"10000", true, "", false, {}},
      {"10018", true, "", false, {}},
      {10018, false, "processError", true, {"symbolNotExist"}},
  };
  for (const Case& c : cases) {
    ready_grid();
    grid->core.run_state = true;
    grid->strategy_status = std::string(status::RUNNING);
    channel->warnings.clear();
    // The second argument asks for action at the first failure. Without it an account failure has
    // to last before the grid pauses.
    const bool healthy = run(grid->check_response_code(c.code, true));
    const std::string label = c.code.dump();
    EXPECT_EQ(healthy, c.healthy) << label;
    EXPECT_EQ(grid->strategy_status, c.status.empty() ? std::string(status::RUNNING) : c.status) << label;
    EXPECT_EQ(!grid->core.run_state, c.paused) << label;
    // An account failure also marks the order side as stopping. The process error pauses the grid
    // without setting that mark.
    EXPECT_EQ(order->is_stopping, c.paused && c.status != "processError") << label;
    std::vector<std::string> keys;
    for (const auto& sent : channel->warnings) keys.push_back(sent.data.value("warningKey", ""));
    EXPECT_EQ(keys, c.warnings) << label;
  }
  // These two checks read what the last case, the number 10018, left behind, so that row has to
  // stay at the end of the table.
  EXPECT_EQ(grid->stop_msg_key, "symbolNotExist");
  EXPECT_TRUE(grid->is_exit);
}

// Traced in seconds: failures at 0 and 30 do nothing, the healthy answer at 30 clears the count,
// and the failure at 70 starts a new one. Had the first failure still counted, 70 seconds would
// have been enough to pause. At 131 the new count is 61 seconds old and the grid pauses. The
// number and the text form of the code share one count.
TEST_F(SpotGridLoopTest, AccountFailuresActOnlyAfterLastingAMinute) {
  ready_grid();
  grid->core.run_state = true;
  grid->strategy_status = std::string(status::RUNNING);
  EXPECT_FALSE(run(grid->check_response_code(10004)));
  advance(30);
  EXPECT_FALSE(run(grid->check_response_code(10004)));
  EXPECT_TRUE(grid->core.run_state);
  // A healthy answer re-arms the delay.
  EXPECT_TRUE(run(grid->check_response_code(10002)));
  advance(40);
  EXPECT_FALSE(run(grid->check_response_code(10004)));
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, status::RUNNING);
  advance(61);
  EXPECT_FALSE(run(grid->check_response_code("10004")));
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, status::KEY_ERROR);
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].data["warningStatus"], "fail");
  // Paused already: the status is restated, no second warning.
  EXPECT_FALSE(run(grid->check_response_code(10004)));
  EXPECT_EQ(channel->warnings.size(), 1u);
}

TEST_F(SpotGridLoopTest, FailureStopsAndTheParameterError) {
  ready_grid();
  grid->core.run_state = true;
  grid->report_process_error("boom");
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_TRUE(grid->is_exit);
  EXPECT_TRUE(grid->stop_by_self);
  EXPECT_EQ(grid->strategy_status, status::PROCESS_ERROR);
  EXPECT_EQ(grid->stop_msg_key, "processError");
  EXPECT_EQ(grid->fail_message, "程序内部错误 boom");
  EXPECT_EQ(grid->stop_params, (Json{{"error", "boom"}}));
  // report_process_error is a plain call that is not awaited, so its log record is looked for
  // after the pending work has run.
  drain();
  const bool logged = std::any_of(channel->logs.begin(), channel->logs.end(), [](const auto& sent) {
    return sent.data.value("log_key", "") == "processError" && sent.data["params"] == Json{{"error", "boom"}};
  });
  EXPECT_TRUE(logged);

  try {
    // param_error throws instead of stopping a grid. It is called without an instance, so it can
    // reject parameters where no grid is at hand.
    SpotGrid::param_error("gridNumber");
    FAIL() << "no error";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.get_message(), "参数gridNumber有误");
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_log_key(), "params_error");
    EXPECT_EQ(e.get_params(), (Json{{"param", "gridNumber"}}));
  }
}

TEST_F(SpotGridLoopTest, TheTradeCacheKeepsEachTradeInArrivalOrder) {
  ready_grid();
  // An empty push is legal and leaves the cache as it was.
  grid->trade_handler(IDENTIFIER, trade_list({}));
  EXPECT_TRUE(grid->cache_trade.empty());
  grid->trade_handler(IDENTIFIER, trade_list({{101, "1"}, {102, "2"}}));
  ASSERT_EQ(grid->cache_trade.size(), 2u);
  EXPECT_EQ(grid->cache_trade[1].price, 102);
}

// ---- the grid's wait and the order window ----

TEST_F(SpotGridLoopTest, TheGridsWaitEndsWithTheRun) {
  make_grid();
  struct Case {
    double total, slice;
    bool running;
    double clear_at;  // < 0: never
    double took;
  };
  // The wait is cut into slices and the run flag is looked at between them. A total of 2.5 takes
  // slices of 1, 1 and 0.5. A total of 0.1 is shorter than a slice and is not rounded up to 1.
  // With the flag already down, a total of 10 still waits its first slice of 1.
  const std::vector<Case> cases{
      {2.5, 1, true, -1, 2.5},
      {0.1, 1, false, -1, 0.1},
      {10, 1, true, 2.5, 2.5},  // a stop ends the slice at once
      {10, 1, false, -1, 1},    // one slice even when stopped before
  };
  for (const Case& c : cases) {
    grid->core.run_state = c.running;
    if (c.clear_at >= 0) {
      // The stop is scheduled before the wait begins, so it strikes in the middle of the third
      // slice, at 2.5 and not at 3. The lambda captures nothing and takes the grid and the time by
      // value: a coroutine keeps its parameters, but captures would be lost with the temporary
      // lambda.
      asio::co_spawn(
          *loop,
          [](std::shared_ptr<SpotGrid> g, double at) -> asio::awaitable<void> {
            co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<int>(at * 1000)));
            g->core.run_state = false;
          }(grid, c.clear_at),
          asio::detached);
    }
    const double began = time.now();
    run(grid->core.sleep(c.total, c.slice));
    EXPECT_NEAR(time.now() - began, c.took, 1e-3) << c.total << " " << c.running;
  }
}

TEST_F(SpotGridLoopTest, OrderWindowFollowsThePairsAllowance) {
  struct Case {
    std::int64_t limit;
    std::optional<std::int64_t> total;
    std::int64_t max, min;
  };
  // The reduced rows fit half the total, but at least 5, with four fifths of that as the minimum:
  // 30 gives 15 and 12, 49 gives 24 and 19, and 9 would give 4 and is raised to 5. An unknown
  // total or one of 50 leaves 20 and 16 alone, and so does a total of 40 when the limit is 100.
  const std::vector<Case> cases{
      {0, std::nullopt, 20, 16}, {0, 30, 15, 12}, {0, 9, 5, 4},     {0, 49, 24, 19},
      {0, 50, 20, 16},           {100, 40, 20, 16}, {100, 50, 20, 16}, {1, 0, 5, 4},
  };
  for (const Case& c : cases) {
    ready_grid();
    grid->limit_order_number = c.limit;
    // Both bounds are set anew for each case because fit_order_window overwrites them in place,
    // and a narrowed window would carry over into the next row.
    grid->max_order_number = 20;
    grid->min_order_number = 16;
    order->total_order_number = c.total;
    grid->fit_order_window();
    EXPECT_EQ(grid->max_order_number, c.max) << c.limit << " " << c.total.value_or(-1);
    EXPECT_EQ(grid->min_order_number, c.min) << c.limit << " " << c.total.value_or(-1);
  }
}

// ---- the loops ----

TEST_F(SpotGridLoopTest, OrderCheckLoopRunsOnceAndEndsWithTheRun) {
  ready_grid();
  grid->core.run_state = true;
  bool ended = false;
  in_background(grid->check_order_thread(), ended);
  advance(15);
  EXPECT_TRUE(grid->all_process.contains("check_order"));
  // Between two passes no check works the levels.
  EXPECT_FALSE(grid->check_order_state);
  // A second loop while one runs returns at once.
  run(grid->check_order_thread());
  EXPECT_TRUE(grid->all_process.contains("check_order"));

  // While everything is being cancelled the loop stays alive, and after 11 more seconds it still
  // holds no check on the levels.
  grid->is_cancel_all = true;
  advance(11);
  EXPECT_FALSE(grid->check_order_state);
  grid->is_cancel_all = false;
  grid->core.run_state = false;
  // The loop notices the cleared run flag within two seconds, without sitting out a whole pause
  // between passes, and takes its name out of all_process on the way out so that a later run can
  // start it again.
  advance(2);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(grid->check_order_state);
  EXPECT_FALSE(grid->all_process.contains("check_order"));
}

// No ticker is pushed and no candles are scripted, so the price stays absent for the whole two
// minutes. Read as 0 it would lie below the loss price of 90 and would close the grid.
TEST_F(SpotGridLoopTest, NoPriceNeverFiresTheStopLoss) {
  Json params = support::spot_grid_fixture::fresh_params();
  params["lossPrice"] = 90;
  ready_grid(params);
  grid->core.run_state = true;
  bool ended = false;
  in_background(grid->check_ratio(), ended);
  advance(120);
  EXPECT_NE(grid->strategy_status, status::LOSS_SUCCESS);
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_TRUE(grid->all_process.contains("check_ratio"));
  grid->core.run_state = false;
  advance(2);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(grid->all_process.contains("check_ratio"));
}

// ---- start and its wind-down ----

class SpotGridRunTest : public SpotGridLoopTest {
 protected:
  // Starts the grid in the background; `started` tells when start returned.
  void start(Json params = nullptr) { in_background(grid->start(std::move(params)), started); }
  // A grid that waits for a trigger far above the price, so it has no levels
  // and its wind-down cancels nothing.
  void waiting_grid() {
    // The trigger needs a price above 190 and the ticker stands at 150, so start stays in its wait
    // until a test stops the grid.
    Json params = support::spot_grid_fixture::fresh_params();
    params["triggerType"] = "gt";
    params["triggerPrice"] = 190;
    ready_grid(params);
    push_ticker(150);
  }
  bool started = false;
};

// A request still in flight when the grid stops (a stop does not end it);
// it notes how many close reports the runner had at its end.
asio::awaitable<void> in_flight(std::shared_ptr<support::spot_grid_fixture::RecordingRunner> runner,
                                std::optional<std::size_t>& reports_at_end) {
  co_await lib::time_util::wait_for(std::chrono::seconds(40));
  reports_at_end = runner->close_responses.size();
}

TEST_F(SpotGridRunTest, TheCloseReportAwaitsWhatTheGridHandedOffAndNothingStartsAfterTheStop) {
  waiting_grid();
  start();
  advance(5);
  std::optional<std::size_t> reports_at_end;
  // The request is handed off at about second 5 and ends at about second 45. The grid is stopped
  // right after the hand-off, so the request outlasts the stop by about 40 seconds.
  EXPECT_TRUE(dao_v2::strategy::runtime::run_steps::hand_off(grid->core.tasks, in_flight(runner, reports_at_end), "test"));

  run(grid->close_process(Json{{"method", "stop"}}));
  advance(30);
  // Thirty seconds after the stop the request is still open, so start has not returned and no
  // close report is out.
  EXPECT_FALSE(started);
  EXPECT_TRUE(runner->close_responses.empty());
  advance(20);
  EXPECT_TRUE(started);
  // A count of 0 at the end of the request shows the order: the report came after it. An empty
  // value would mean that the request never got to its end.
  EXPECT_EQ(reports_at_end, std::optional<std::size_t>(0));
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(grid->core.tasks.size(), 0u);

  // After the stop no hand-off starts: an urgent status record no longer goes out.
  const std::size_t infos = channel->of_type("gridInfo").size();
  grid->post_send_info(true);
  advance(5);
  EXPECT_EQ(channel->of_type("gridInfo").size(), infos);
  EXPECT_EQ(grid->core.tasks.size(), 0u);
}

TEST_F(SpotGridRunTest, TheNextRunHandsOffAgain) {
  waiting_grid();
  start();
  advance(5);
  // A pause winds the run down just as a stop does: start returns, one close report goes out and
  // the task set refuses new work.
  run(grid->pause(nullptr));
  advance(30);
  ASSERT_TRUE(started);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(grid->core.tasks.stop_requested());

  // The flag is still true from the first run and has to be lowered, or the last check would pass
  // without the second run ending.
  started = false;
  start();
  advance(5);
  // The refusal set by the wind-down lasts until the next start lifts it. Without that, the same
  // grid object would run again but drop its hand-offs.
  EXPECT_FALSE(grid->core.tasks.stop_requested());
  const std::size_t infos = channel->of_type("gridInfo").size();
  grid->post_send_info(true);
  advance(1);
  EXPECT_EQ(channel->of_type("gridInfo").size(), infos + 1);
  run(grid->close_process(Json{{"method", "stop"}}));
  advance(30);
  EXPECT_TRUE(started);
  // The total over both runs, so each run made one close report.
  EXPECT_EQ(runner->close_responses.size(), 2u);
}

}  // namespace
