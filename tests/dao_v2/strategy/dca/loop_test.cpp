#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "lib/exception_util.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::HookedDca;
using support::fake_order_dao::order_with;
using support::spot_dca_fixture::START;

class DcaLoop : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // Runs the loop for `seconds` of virtual time, then stops it and lets it end.
  void loop_for(const std::shared_ptr<HookedDca>& s, double seconds) {
    bool done = false;
    in_background(s->check_ratio(), done);
    advance(seconds);
    if (!done) {
      s->core.run_state = false;
      advance(4);
    }
    EXPECT_TRUE(done);
  }
  std::size_t infos(const std::string& type) const { return channel->of_type(type).size(); }
  std::size_t warnings(const std::string& key) const {
    std::size_t n = 0;
    for (const auto& w : channel->warnings) n += w.data.value("warningKey", "") == key;
    return n;
  }
};

// The start trigger over candles since creation and the last price; a
// trigger that fires warns and answers the runner, an absent one fires silently.
TEST_F(DcaLoop, TheStartTriggerFiresOnCandlesSinceCreationOrTheLastPrice) {
  const double created = START - 3600;
  struct Case {
    const char* name;
    std::string type;
    double trigger_price;
    Json candles;
    std::optional<double> last;
    bool fires;
    bool announced;
  };
  const std::vector<Case> cases{
      {"lt on a candle low since creation", "lt", 90, Json::array({{{"check_time", created + 60}, {"high", 120}, {"low", 89}}}),
       100, true, true},
      {"lt ignores a candle from before creation", "lt", 90,
       Json::array({{{"check_time", created - 60}, {"high", 120}, {"low", 80}}}), 100, false, false},
      {"lt on the last price", "lt", 90, Json::array(), 90, true, true},
      {"gt on a candle high", "gt", 110, Json::array({{{"check_time", created}, {"high", 110}, {"low", 90}}}), 100,
       true, true},
      {"gt below the price waits", "gt", 110, Json::array(), 109.9, false, false},
      {"a trigger price of 0 never fires", "lt", 0, Json::array(), 0.5, false, false},
      // A candle low or price of 0 is no trade: it must not fire an "lt" trigger.
      {"a candle low of 0 is no price", "lt", 90, Json::array({{{"check_time", created + 60}, {"high", 0}, {"low", 0}}}),
       100, false, false},
      {"a last price of 0 is no price", "lt", 90, Json::array(), 0, false, false},
      {"no trigger type fires silently", "", 0, Json::array(), std::nullopt, true, false},
      {"an unknown type fires silently", "xx", 5, Json::array(), std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->warnings.clear();
    runner->start_responses.clear();
    auto s = hooked_dca();
    s->trigger_type = c.type;
    s->trigger_price = c.trigger_price;
    s->script_prices = [c](HookedDca& d) {
      d.last_kline_data = c.candles;
      d.last_ticker_price = c.last;
    };
    loop_for(s, 3.5);
    EXPECT_EQ(s->is_triggered, c.fires ? "1" : "0");
    EXPECT_EQ(s->strategy_status, c.fires ? "running" : "waitTrigger");
    EXPECT_EQ(warnings("trigger"), c.announced ? 1u : 0u);
    EXPECT_EQ(runner->start_responses.size(), c.announced ? 1u : 0u);
    // A triggered pass goes on to the stop checks in the same pass.
    EXPECT_EQ(s->count("check_loss"), c.fires ? 1u : 0u);
    // An untriggered pass queries no order and places nothing.
    EXPECT_EQ(s->count("create_first_order"), c.fires ? 1u : 0u);
  }
}

// Which hooks a pass calls follows the round's ids: the first order's
// lookup every pass, the ladder check every 7th pass, a missing take-profit
// placed again, and a first order only when no round runs.
TEST_F(DcaLoop, APassDispatchesByTheRoundState) {
  {
    SCOPED_TRACE("first order out, then filled");
    dao->calls.clear();
    auto s = hooked_dca();
    s->open_order_id = "7";
    dao->order_replies = {order_with("7", "open"), order_with("7", "closed")};
    s->on_profit_order = [](HookedDca& d) { d.order_profit_id = "9"; };
    loop_for(s, 6.5);
    EXPECT_EQ(dao->count("get_order"), 2u);
    EXPECT_EQ(s->count("finish_order"), 1u);
    EXPECT_TRUE(s->open_order_id.is_null());
    EXPECT_EQ(s->count("profit_order"), 1u);
    EXPECT_EQ(s->count("dca_orders"), 1u);
    EXPECT_EQ(s->count("create_first_order"), 0u);
  }
  {
    SCOPED_TRACE("round running: ladder check every 7th pass");
    dao->calls.clear();
    auto s = hooked_dca();
    s->order_profit_id = "9";
    s->orders = Json{{"1", Json::object()}, {"2", Json::object()}};
    s->dca_index = 1;
    loop_for(s, 3 * 14 + 0.5);
    EXPECT_EQ(s->count("check_dca_orders"), 2u);
    EXPECT_EQ(s->count("dca_orders"), 0u);
    EXPECT_EQ(s->count("create_first_order"), 0u);
  }
  {
    SCOPED_TRACE("only the take-profit left: the ladder is rebuilt");
    auto s = hooked_dca();
    s->order_profit_id = "9";
    s->orders = Json{{"profit", {{"price", "0"}}}};
    loop_for(s, 3 * 7 + 0.5);
    EXPECT_EQ(s->count("dca_orders"), 1u);
    EXPECT_EQ(s->count("check_dca_orders"), 1u);
  }
  {
    SCOPED_TRACE("take-profit placed but none open");
    auto s = hooked_dca();
    s->create_profit = "1";
    s->on_profit_order = [](HookedDca& d) { d.order_profit_id = "9"; };
    loop_for(s, 3.5);
    EXPECT_EQ(s->count("profit_order"), 1u);
    EXPECT_EQ(s->count("dca_orders"), 1u);
    EXPECT_EQ(s->count("create_first_order"), 0u);
  }
  {
    SCOPED_TRACE("no round: a first order at the pass's 120-s mark");
    auto s = hooked_dca();
    loop_for(s, 3.5);
    ASSERT_EQ(s->first_order_times.size(), 1u);
    EXPECT_EQ(s->first_order_times[0] % 120, 0);
    EXPECT_LE(static_cast<double>(START) - s->first_order_times[0], 120);
  }
}

// The take-profit is queried on every ladder check unless fresh market data
// shows it unreached; then at most once per 120 s. A last price of 0 shows nothing.
TEST_F(DcaLoop, TheTakeProfitQueryIsThrottledOnlyByRealPrices) {
  struct Case {
    const char* name;
    std::optional<double> last;
    std::size_t queries;  // over 6 ladder checks (126 s)
  };
  const std::vector<Case> cases{
      {"price below the take-profit", 100, 2},
      {"price at the take-profit", 110, 6},
      {"no price", std::nullopt, 6},
      {"a price of 0", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->calls.clear();
    auto s = hooked_dca();
    s->order_profit_id = "9";
    s->dca_index = 1;
    s->orders = Json{{"1", Json::object()}, {"profit", {{"price", "110"}}}};
    s->script_prices = [c, this](HookedDca& d) {
      d.last_ticker_price = c.last;
      d.last_ticker_time = static_cast<std::int64_t>(time.now());
    };
    loop_for(s, 21 * 6 + 0.5);
    EXPECT_EQ(dao->count("get_order"), c.queries);
  }
}

// The first-order gate by signal_type and the price band.
TEST_F(DcaLoop, TheFirstOrderGateAndThePriceBand) {
  struct Case {
    const char* name;
    std::string signal_type;
    std::string order_type;
    double signal_price;
    std::optional<double> max_price;
    std::optional<double> min_price;
    std::optional<double> last;
    bool places;
  };
  const std::vector<Case> cases{
      {"no signal", "", "", -1, std::nullopt, std::nullopt, 100, true},
      {"price lt met", "price", "lt", 100, std::nullopt, std::nullopt, 100, true},
      {"price lt not met", "price", "lt", 99, std::nullopt, std::nullopt, 100, false},
      {"price gt met", "price", "gt", 100, std::nullopt, std::nullopt, 101, true},
      {"price signal of -1 never", "price", "lt", -1, std::nullopt, std::nullopt, 100, false},
      {"price signal, unknown order type", "price", "eq", 100, std::nullopt, std::nullopt, 100, false},
      // A price of 0 is no trade: a "lt" price signal must not open a round on it.
      {"price signal on a price of 0", "price", "lt", 100, std::nullopt, std::nullopt, 0, false},
      {"below the band's top", "", "", -1, 101, std::nullopt, 100, true},
      {"at the band's top", "", "", -1, 100, std::nullopt, 100, false},
      {"band top without a price", "", "", -1, 100, std::nullopt, std::nullopt, false},
      {"band top with a price of 0", "", "", -1, 100, std::nullopt, 0, false},
      {"at the band's bottom", "", "", -1, std::nullopt, 100, 100, false},
      {"above the band's bottom", "", "", -1, std::nullopt, 99, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = hooked_dca();
    s->signal_type = c.signal_type;
    s->signal_order_type = c.order_type;
    s->signal_price = c.signal_price;
    s->max_price = c.max_price;
    s->min_price = c.min_price;
    s->script_prices = [c](HookedDca& d) { d.last_ticker_price = c.last; };
    loop_for(s, 3.5);
    EXPECT_EQ(s->count("create_first_order"), c.places ? 1u : 0u);
  }
}

// The counters: profit report every 4th triggered pass, a status record when
// must_send_info is set and after win_percent_interval, the order window
// lowered to the pair's limit.
TEST_F(DcaLoop, TheReportCountersAndTheOrderWindow) {
  auto s = hooked_dca();
  s->open_order_id = "7";  // a round in progress keeps the pass from placing
  s->win_percent_interval = 30;
  s->limit_order_number = 10;
  order->total_order_number = 5;
  s->on_check_loss = [](HookedDca& d) { d.must_send_info = true; };
  loop_for(s, 3 * 12 + 0.5);
  // Passes 4, 8 and 12.
  EXPECT_EQ(s->count("get_profit_data"), 3u);
  EXPECT_EQ(channel->logs.size(), 3u);
  EXPECT_EQ(s->min_order_number, 5);
  EXPECT_EQ(s->max_order_number, 5);
  // The periodic record at passes 10 and the urgent ones set by each check.
  EXPECT_GE(s->info_calls, 2u);
}

// Passes made slow by the exchange (7 s each) still report the profit every
// 10 s and check the ladder every 20 s of steady time; counting passes as
// 3 s each would report once and check never in the same 45 s.
TEST_F(DcaLoop, SlowPassesKeepTheReportAndLadderPeriodsOfSteadyTime) {
  auto s = hooked_dca();
  s->order_profit_id = "9";  // a round waiting on its take-profit: the ladder is checked
  s->slow_check_ms = 7000;
  loop_for(s, 45.5);
  EXPECT_EQ(s->count("get_profit_data"), 4u);
  EXPECT_EQ(s->count("check_dca_orders"), 2u);
}

// An untriggered strategy's profit counter keeps running: the pass after the
// trigger reports at once, not four passes later.
TEST_F(DcaLoop, TheProfitCounterRunsWhileUntriggered) {
  auto s = hooked_dca();
  s->open_order_id = "7";
  s->trigger_type = "lt";
  s->trigger_price = 90;
  int pass = 0;
  s->script_prices = [&pass](HookedDca& d) {
    ++pass;
    d.last_ticker_price = pass >= 5 ? 80 : 100;
  };
  loop_for(s, 3 * 6 + 0.5);
  EXPECT_EQ(s->is_triggered, "1");
  EXPECT_EQ(s->count("get_profit_data"), 1u);
}

// A strategy created at most 60 s ago probes its key and sends a record
// before its first pass; one of 61 s does not.
TEST_F(DcaLoop, AFreshStrategyProbesItsKeyFirst) {
  for (const std::int64_t age : {60, 61}) {
    SCOPED_TRACE(age);
    auto s = hooked_dca();
    s->create_time = static_cast<std::int64_t>(START) - age;
    s->open_order_id = "7";
    loop_for(s, 1);
    EXPECT_EQ(s->info_calls, age <= 60 ? 1u : 0u);
  }
}

// A stop check that stops the strategy ends the pass before the round is
// touched, and the loop ends.
TEST_F(DcaLoop, AStopCheckEndsThePassAndTheLoop) {
  auto s = hooked_dca();
  s->on_check_loss = [](HookedDca& d) { d.core.run_state = false; };
  bool done = false;
  in_background(s->check_ratio(), done);
  advance(3.5);
  EXPECT_TRUE(done);
  EXPECT_EQ(s->count("check_max_hold_period"), 1u);
  EXPECT_EQ(s->count("create_first_order"), 0u);
  EXPECT_EQ(dao->count("get_order"), 0u);
}

// A hook that raises ends in the process-error warning and stop, with the
// user log line, and the loop ends without a further pass.
TEST_F(DcaLoop, AFailingHookEndsInSendFail) {
  auto s = hooked_dca();
  s->on_check_loss = [](HookedDca&) { throw std::runtime_error("boom"); };
  bool done = false;
  in_background(s->check_ratio(), done);
  advance(3.5);
  EXPECT_TRUE(done);
  EXPECT_FALSE(s->core.run_state);
  EXPECT_TRUE(s->is_exit);
  EXPECT_EQ(s->strategy_status, "processError");
  const std::string text = lib::exception_util::get_msg(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(s->fail_message, "程序内部错误 " + text);
  EXPECT_EQ(s->stop_msg_key, "processError");
  EXPECT_EQ(s->stop_params, Json({{"error", text}}));
  ASSERT_EQ(warnings("processError"), 1u);
  EXPECT_EQ(channel->warnings.back().data["params"]["error"], text);
  EXPECT_EQ(s->count("check_loss"), 1u);
  bool logged = false;
  for (const auto& l : channel->logs) logged |= l.data.dump().find("processError") != std::string::npos;
  EXPECT_TRUE(logged);
}

}  // namespace
