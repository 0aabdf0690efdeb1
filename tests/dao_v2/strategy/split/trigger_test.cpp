// The split order's price feed, its triggers and the host's signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/split_fixture.h"

namespace {

using lib::Json;

class SplitTrigger : public support::split_fixture::SplitFixture {
 protected:
  // A running split waiting for its "tv" signal with id "42".
  std::shared_ptr<support::split_fixture::Split> waiting_tv(std::int64_t multi) {
    auto s = bare_split();
    s->finish_data = Json::object();
    s->expected_total_sheet = 0;
    s->now_run_num.clear();
    s->trigger_type = "tv";
    s->trigger_id = "42";
    s->multi_trigger = multi;
    s->is_trigger = "0";
    return s;
  }
  static Json start_signal() { return Json{{"method", "trading_view"}, {"id", 42}, {"op", "start"}}; }
  void signal(const Json& sign) { run(split->handler_signal(Json{{"method", "signal"}, {"sign", sign}})); }
};

TEST_F(SplitTrigger, EveryAcceptedSignalQueuesARunWhenRepeatsAreAllowed) {
  auto s = waiting_tv(1);
  push_ticker(100);
  for (int i = 0; i < 3; ++i) signal(start_signal().dump());
  for (int i = 0; i < 3; ++i) run(s->send_price());
  drain();
  EXPECT_EQ(s->run_list, Json::array({"1", "2", "3"}));
  EXPECT_EQ(s->is_trigger, "1");
  EXPECT_EQ(s->expected_total_sheet, 30);
  EXPECT_EQ(logs_of("splitStart").size(), 3u);
}

TEST_F(SplitTrigger, ASingleRunOrderIgnoresLaterSignals) {
  auto s = waiting_tv(0);
  push_ticker(100);
  signal(start_signal());
  signal(start_signal());
  run(s->send_price());  // one signal triggers, the next is refused in the same pass
  EXPECT_EQ(s->run_list, Json::array({"1"}));
  EXPECT_TRUE(s->signal_list.empty());
}

// Signals that came together are read two a pass: a start read second, behind
// a refused one, triggers the order as it would have read first.
TEST_F(SplitTrigger, AStartQueuedBehindARefusedSignalTriggersTheOrder) {
  auto s = waiting_tv(1);
  push_ticker(100);
  signal(Json{{"method", "trading_view"}, {"id", 42}, {"op", "stop"}});
  signal(start_signal());
  run(s->send_price());
  drain();
  EXPECT_EQ(s->is_trigger, "1");
  EXPECT_EQ(s->run_list, Json::array({"1"}));
  EXPECT_TRUE(s->signal_list.empty());
}

TEST_F(SplitTrigger, ASignalThatIsNotAStartOfThisOrderIsDropped) {
  const std::vector<Json> refused = {
      Json{{"method", "webhook"}, {"id", 42}, {"op", "start"}},
      Json{{"method", "trading_view"}, {"id", 41}, {"op", "start"}},
      Json{{"method", "trading_view"}, {"op", "start"}},
      Json{{"method", "trading_view"}, {"id", 42}, {"op", "stop"}},
      Json("not json"),
      Json("[1, 2]"),
      Json::array({1, 2}),
  };
  for (const Json& sign : refused) {
    SCOPED_TRACE(sign.dump());
    auto s = waiting_tv(1);
    push_ticker(100);
    signal(sign);
    run(s->send_price());
    EXPECT_EQ(s->is_trigger, "0");
    EXPECT_TRUE(s->signal_list.empty());
    EXPECT_TRUE(s->finish_data.empty());
  }
}

// Only a "tv" order reads signals; the queue of one that does is bounded.
TEST_F(SplitTrigger, SignalsNobodyReadsAreNotKept) {
  auto s = bare_split();
  s->trigger_type = "gt";
  signal(start_signal());
  EXPECT_TRUE(s->signal_list.empty());
  s->trigger_type = "tv";
  for (std::size_t i = 0; i < dao_v2::strategy::split::split::MAX_SIGNALS + 5; ++i) signal(Json(i));
  ASSERT_EQ(s->signal_list.size(), dao_v2::strategy::split::split::MAX_SIGNALS);
  EXPECT_EQ(s->signal_list.front(), 5);
}

TEST_F(SplitTrigger, ThePriceTriggerFiresAtItsLevel) {
  struct Case {
    const char* type;
    double last;
    bool fires;
  };
  for (const Case& c :
       std::vector<Case>{{"gt", 500, true}, {"gt", 499.99, false}, {"lt", 500, true}, {"lt", 500.01, false}}) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.last));
    channel->logs.clear();
    auto s = bare_split();
    s->finish_data = Json::object();
    s->trigger_type = c.type;
    s->trigger_price = 500;
    s->is_trigger = "0";
    push_ticker(c.last);
    run(s->send_price());
    drain();
    EXPECT_EQ(s->is_trigger == "1", c.fires);
    EXPECT_EQ(s->finish_data.contains("1"), c.fires);
    EXPECT_EQ(logs_of("splitStart").size(), c.fires ? 1u : 0u);
  }
}

// A dip through the level between two passes fires it from the candles,
// counted only since the order was created; the start reports that low.
TEST_F(SplitTrigger, ACandleSinceTheCreationFiresThePriceTrigger) {
  struct Case {
    std::int64_t candle_time;
    bool fires;
  };
  const auto created = static_cast<std::int64_t>(support::spot_grid_fixture::START) - 600;
  for (const Case& c : std::vector<Case>{{created + 60, true}, {created - 60, false}}) {
    SCOPED_TRACE(c.candle_time);
    channel->logs.clear();
    auto s = bare_split();
    s->finish_data = Json::object();
    s->trigger_type = "lt";
    s->trigger_price = 100;
    s->is_trigger = "0";
    s->create_time = created;
    dao_v2::exchange::market_cache::ServerKlineCandle candle;
    candle.check_time = c.candle_time;
    candle.high = 102;
    candle.low = 99.5;
    candle.close = 101;
    market().set_kline_cache(support::spot_grid_fixture::IDENTIFIER, {candle},
                             static_cast<std::int64_t>(support::spot_grid_fixture::START), 0);
    push_ticker(101);
    run(s->send_price());
    drain();
    EXPECT_EQ(s->is_trigger == "1", c.fires);
    const auto starts = logs_of("splitStart");
    ASSERT_EQ(starts.size(), c.fires ? 1u : 0u);
    if (c.fires) EXPECT_EQ(starts[0]["params"]["price"], 99.5);
  }
}

TEST_F(SplitTrigger, PricesAreReportedEveryThreeSecondsAndTheLongWaitOnce) {
  auto s = bare_split();
  s->trigger_type = "gt";
  s->trigger_price = 500;
  s->is_trigger = "0";
  s->send_long_no_trigger_time = static_cast<std::int64_t>(support::spot_grid_fixture::START) + 2;
  push_ticker(101.5);
  // Twelve passes half a second apart: a report at the third second and the sixth.
  for (int i = 0; i < 12; ++i) {
    advance(0.5);
    run(s->send_price());
  }
  drain();
  std::vector<Json> prices;
  for (const auto& sent : channel->logs) {
    if (sent.type == "lastPrice") prices.push_back(sent.data);
  }
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(prices[0]["last"], "101.5");
  EXPECT_EQ(logs_of("splitLongNoTrigger").size(), 1u);
  EXPECT_EQ(s->send_long_no_trigger_time, -1);
}

// A feed pass is done without an await only while no trigger waits and no
// signal is queued; a pass it leaves changes nothing.
TEST_F(SplitTrigger, AQuietFeedPassStandsInOnlyWhileNothingWaitsForIt) {
  struct Case {
    std::string what;
    std::string type;
    std::string fired;
    bool checking;
    bool signal;
    bool quiet;
  };
  const std::vector<Case> cases{
      {"no trigger", "", "1", true, false, true},
      {"a fired trigger", "lt", "1", true, false, true},
      {"a trigger that waits", "lt", "0", true, false, false},
      {"a waiting trigger while the run is held", "gt", "0", false, false, true},
      {"a fired signal trigger with a signal queued", "tv", "1", true, true, false},
      {"a fired signal trigger with none", "tv", "1", true, false, true},
      {"a signal queued while the run is held", "tv", "1", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = bare_split();
    s->trigger_type = c.type;
    s->trigger_price = 100;
    s->is_trigger = c.fired;
    s->is_check_state = c.checking;
    if (c.signal) s->signal_list.push_back(Json{{"method", "trading_view"}, {"id", "x"}});
    s->last_trade_price.reset();
    // The price report is due: a pass done sends it, one left to the loop does not.
    advance(s->send_price_interval);
    const auto reports = [this] {
      return std::count_if(channel->logs.begin(), channel->logs.end(),
                           [](const auto& sent) { return sent.type == "lastPrice"; });
    };
    const auto before = reports();
    push_ticker(101.5);
    EXPECT_EQ(s->quiet_price(), c.quiet);
    drain();
    EXPECT_EQ(reports(), before + (c.quiet ? 1 : 0));
    EXPECT_EQ(s->last_price_report.due(), !c.quiet);
    EXPECT_EQ(s->last_trade_price.has_value(), c.quiet);
    EXPECT_EQ(s->signal_list.size(), c.signal ? 1u : 0u);
  }
}

TEST_F(SplitTrigger, QuietAndFullFeedPassesShareTheReportsCadence) {
  auto s = bare_split();
  s->trigger_type = "";
  s->is_trigger = "1";
  push_ticker(101.5);
  // Four quiet, four full, four quiet, half a second apart: a report at the
  // sixth and the twelfth.
  for (int i = 0; i < 12; ++i) {
    advance(0.5);
    if (i >= 4 && i < 8) {
      run(s->send_price());
    } else {
      ASSERT_TRUE(s->quiet_price());
    }
  }
  drain();
  std::vector<Json> prices;
  for (const auto& sent : channel->logs) {
    if (sent.type == "lastPrice") prices.push_back(sent.data);
  }
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(prices[0]["last"], "101.5");
  EXPECT_FALSE(s->last_price_report.due());
}

}  // namespace
