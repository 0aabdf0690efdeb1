// The run loop's passes: the top level by type, the layout and its re-lay,
// the bookings, the ends of the run and what they leave on the book, and
// the cancels of tips off a layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/iceberg_fixture.h"

namespace {

using lib::Json;
using support::iceberg_fixture::fresh_params;
using support::iceberg_fixture::Iceberg;

class IcebergLoop : public support::iceberg_fixture::IcebergFixture {
 public:
  using IcebergFixture::book;
  void trades_at(std::vector<double> prices) {
    iceberg->on_trades(support::iceberg_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at(prices, 1700000000));
  }
  // The "lastPrice" reports the host has had.
  std::ptrdiff_t price_reports() const {
    return std::count_if(channel->logs.begin(), channel->logs.end(),
                         [](const auto& sent) { return sent.type == "lastPrice"; });
  }
};

TEST_F(IcebergLoop, TheTopLevelFollowsTheBookByType) {
  struct Case {
    const char* type;
    const char* side;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> first;
  };
  const std::vector<Case> cases{
      {"fast", "bid", 100.0, 100.5, 100.5},
      {"fast", "ask", 100.0, 100.5, 100.0},
      {"depth", "bid", 100.0, 100.5, 100.0},
      {"depth", "ask", 100.0, 100.5, 100.5},
      // The middle 100.25 on the tick of 0.5: down for a buy, up for a sell.
      {"balance", "bid", 100.0, 100.5, 100.0},
      {"balance", "ask", 100.0, 100.5, 100.5},
      {"balance", "bid", 100.0, 0, std::nullopt},
  };
  figures.price_lot = 0.5;
  figures.price_precision = 1;
  for (const Case& c : cases) {
    Json params = fresh_params();
    params["icebergType"] = c.type;
    params["orderSide"] = c.side;
    ready_iceberg(params);
    book(*c.bid, *c.ask);
    EXPECT_EQ(iceberg->first_price_of_book(), c.first) << c.type << " " << c.side;
  }
}

TEST_F(IcebergLoop, LaysBooksAndLaysAgainWhenTheBidPassesTheTopLevel) {
  running_iceberg();
  book(100.0, 100.02);
  run(iceberg->check_pass());
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.02", "100.03", "100.04"}));
  EXPECT_EQ(iceberg->order_max_price, 100.02);

  // The second tip filled, the first still rests: the scan stops at the first.
  tips->fill("t-2", 0.1, 100.03);
  run(iceberg->check_pass());
  EXPECT_EQ(iceberg->order_list.size(), 3u);
  EXPECT_EQ(iceberg->trade_order_count, 0);

  tips->fill("t-1", 0.1, 100.03);
  run(iceberg->check_pass());
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.04"}));
  EXPECT_EQ(iceberg->trade_order_count, 2);
  EXPECT_EQ(iceberg->open_sheet, 0.2);
  EXPECT_EQ(iceberg->open_trade, 20.006);
  EXPECT_EQ(iceberg->open_avg_price, 100.03);
  // A bid at the top level is no reason to move.
  book(100.02, 100.05);
  run(iceberg->check_pass());
  EXPECT_EQ(tips->placed.size(), 3u);

  // Above it: the tip on the new layout stays, the others are laid anew.
  book(100.03, 100.04);
  run(iceberg->check_pass());
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.04", "100.05", "100.06"}));
  EXPECT_EQ(tips->count("cancel"), 0u);
  EXPECT_EQ(iceberg->order_list["100.04"]["order_id"], "t-3");
}

TEST_F(IcebergLoop, ARestingTipIsLookedUpOnceATradeReachesItsPrice) {
  running_iceberg(support::iceberg_fixture::params_with(Json{{"orderNumber", 2}}));
  book(100.0, 100.02);
  run(iceberg->check_pass());
  ASSERT_EQ(tip_keys(), (std::vector<std::string>{"100.02", "100.03"}));
  auto trades = [this](std::vector<double> prices) {
    iceberg->on_trades(support::iceberg_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at(prices, 1700000000));
  };
  const std::size_t laid = tips->count("get_order");
  // The passes after the layout ask about each tip once: the first rests, so
  // the second waits for the next pass.
  run(iceberg->check_pass());
  EXPECT_EQ(tips->count("get_order"), laid + 1);
  trades({100.05});
  run(iceberg->check_pass());
  EXPECT_EQ(tips->count("get_order"), laid + 2);
  // A fill no trade shows yet: trades stay above both tips, nothing is asked.
  tips->fill("t-1", 0.1, 100.02);
  trades({100.05, 100.1});
  run(iceberg->check_pass());
  trades({100.04});
  run(iceberg->check_pass());
  EXPECT_EQ(tips->count("get_order"), laid + 2);
  EXPECT_EQ(iceberg->trade_order_count, 0);
  // A trade at the first tip's price reaches both: the first is booked, the
  // second asked about and left resting.
  trades({100.02});
  run(iceberg->check_pass());
  EXPECT_EQ(tips->count("get_order"), laid + 4);
  EXPECT_EQ(iceberg->trade_order_count, 1);
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.03"}));
}

// A pass is done without an await only when the full pass would ask about
// no tip, lay nothing and end nothing; one it leaves changes nothing.
TEST_F(IcebergLoop, AQuietPassStandsInOnlyForAPassThatAwaitsNothing) {
  struct Case {
    std::string what;
    std::function<void(IcebergLoop&, Iceberg&)> set;
    std::vector<double> trades;  // after every tip's first look
    bool quiet;
  };
  const std::vector<Case> cases{
      {"trades above every tip", [](IcebergLoop&, Iceberg&) {}, {100.05, 100.1}, true},
      {"no trade since the last looks", [](IcebergLoop&, Iceberg&) {}, {}, false},
      {"a trade at a tip's price", [](IcebergLoop&, Iceberg&) {}, {100.05, 100.03}, false},
      {"a bid past the top level", [](IcebergLoop& f, Iceberg&) { f.book(100.03, 100.05); }, {100.05}, false},
      {"the run's expiry passed", [](IcebergLoop&, Iceberg& i) { i.expire_timestamp = 1; }, {100.05}, false},
      {"a tip whose placement answer was lost",
       [](IcebergLoop&, Iceberg& i) {
         i.order_list["100.04"] = Json{{"price", 100.04}, {"client_id", "c-9"}, {"order_id", nullptr}};
       },
       {100.05},
       false},
      {"waiting for its trigger", [](IcebergLoop&, Iceberg& i) { i.is_trigger = "0"; }, {}, true},
      {"held by the stop check", [](IcebergLoop&, Iceberg& i) { i.is_check_state = false; }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    running_iceberg(support::iceberg_fixture::params_with(Json{{"orderNumber", 2}}));
    book(100.0, 100.02);
    // The layout, then each tip's first look: full passes.
    EXPECT_FALSE(iceberg->quiet_check());
    run(iceberg->check_pass());
    ASSERT_EQ(tip_keys(), (std::vector<std::string>{"100.02", "100.03"}));
    EXPECT_FALSE(iceberg->quiet_check());
    run(iceberg->check_pass());
    trades_at({100.05});
    run(iceberg->check_pass());
    const std::size_t asked = tips->count("get_order");
    const std::size_t cancelled = tips->count("cancel");
    if (!c.trades.empty()) trades_at(c.trades);
    c.set(*this, *iceberg);
    const Json before = iceberg->order_list;
    EXPECT_EQ(iceberg->quiet_check(), c.quiet);
    EXPECT_EQ(tips->count("get_order"), asked);
    EXPECT_EQ(tips->count("cancel"), cancelled);
    EXPECT_EQ(iceberg->order_list, before);
    // What a quiet pass stood in for, the full pass finds the same: nothing to do.
    if (c.quiet) {
      run(iceberg->check_pass());
      EXPECT_EQ(tips->count("get_order"), asked);
      EXPECT_EQ(iceberg->order_list, before);
    }
  }
}

// A feed pass is done without an await only while the candles are fresh in
// the store and no trigger waits; a pass it leaves changes nothing.
TEST_F(IcebergLoop, AQuietFeedPassStandsInOnlyForAPassThatAwaitsNothing) {
  struct Case {
    std::string what;
    const char* trigger;
    double after;  // seconds after the full pass that stored the candles
    bool quiet;
  };
  const std::vector<Case> cases{
      {"no trigger, candles fresh", "", 3, true},
      {"no trigger, candles past their refresh", "", 60, false},
      {"a trigger that waits", "gt", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    advance(60);
    Json params = fresh_params();
    params["triggerType"] = c.trigger;
    params["triggerPrice"] = 1000;
    running_iceberg(params);
    push_ticker(99);
    run(iceberg->send_price());
    // The price report is due by then: a pass done sends it, one left to the loop does not.
    advance(c.after);
    const auto before = price_reports();
    auto list = std::make_shared<model::market_data::TradeList>(support::spot_grid_fixture::trades_at({99.5}, time.now()));
    run(iceberg->trade_handler(support::iceberg_fixture::IDENTIFIER, list));
    ASSERT_FALSE(iceberg->cache_trade.empty());
    EXPECT_EQ(iceberg->quiet_price(), c.quiet);
    drain();
    EXPECT_EQ(price_reports(), before + (c.quiet ? 1 : 0));
    EXPECT_EQ(iceberg->last_price_report.due(), !c.quiet);
    EXPECT_EQ(iceberg->cache_trade.empty(), c.quiet);
  }
}

// The candles are asked for once a minute: passes within it read the stored ones.
TEST_F(IcebergLoop, TheFeedAsksForCandlesOnceAMinute) {
  advance(60);
  running_iceberg();
  push_ticker(99);
  const auto stamp = [this]() -> std::int64_t {
    const auto entry = market().get_kline_cache(support::iceberg_fixture::IDENTIFIER);
    return entry ? entry->update_time : -1;
  };
  run(iceberg->send_price());
  const std::int64_t first = stamp();
  ASSERT_GE(first, 0);
  advance(30);
  run(iceberg->send_price());
  EXPECT_EQ(stamp(), first);
  EXPECT_TRUE(iceberg->quiet_price());
  advance(30);
  EXPECT_FALSE(iceberg->quiet_price());
  run(iceberg->send_price());
  EXPECT_EQ(stamp(), first + 60);
}

TEST_F(IcebergLoop, TheRunEndsWhenWhatIsLeftCannotMakeAnOrder) {
  struct Case {
    const char* name;
    Json change;
    double open;
    std::optional<double> min_amount;
    std::optional<double> min_cost;
    const char* report;  // none: the pass places tips
    const char* message;
  };
  const std::vector<Case> cases{
      {"all done", Json::object(), 1, 0.00001, 5, "icebergSuccess", nullptr},
      {"rest below the minimum value", Json::object(), 0.97, 0.00001, 5, "icebergSuccess", nullptr},
      {"total below the minimum", Json{{"totalSheet", 0.5}}, 0, 1, std::nullopt, "icebergFail", "总量过少"},
      {"value below the minimum", Json{{"totalSheet", 0}, {"totalTrade", 3}, {"singleTrade", 1}}, 0, 0.00001, 5,
       "icebergFail", "总额过少"},
      // Nothing left is done on a pair without minimums as well.
      {"all done, no minimums", Json::object(), 1, std::nullopt, std::nullopt, "icebergSuccess", nullptr},
      {"more than the largest order", Json{{"totalSheet", 500}}, 0, 0.00001, 5, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    figures.min_amount = c.min_amount;
    figures.min_cost = c.min_cost;
    figures.max_amount = 100;
    channel->logs.clear();
    tips->placed.clear();
    running_iceberg(support::iceberg_fixture::params_with(c.change));
    iceberg->open_sheet = c.open;
    iceberg->open_trade = c.open * 100;
    book(100.0, 100.02);
    run(iceberg->check_pass());
    if (c.report == nullptr) {
      EXPECT_FALSE(tips->placed.empty()) << c.name;
      EXPECT_TRUE(static_cast<bool>(iceberg->core.run_state)) << c.name;
      continue;
    }
    EXPECT_TRUE(tips->placed.empty()) << c.name;
    EXPECT_FALSE(static_cast<bool>(iceberg->core.run_state)) << c.name;
    EXPECT_TRUE(iceberg->stop_by_self) << c.name;
    ASSERT_EQ(logs_of(c.report).size(), 1u) << c.name;
    if (c.message) EXPECT_EQ(logs_of(c.report)[0]["params"]["message"], c.message) << c.name;
  }
}

TEST_F(IcebergLoop, AnEndOfItsOwnCancelsAndBooksTheTipsStillResting) {
  running_iceberg();
  book(100.0, 100.02);
  run(iceberg->check_pass());
  ASSERT_EQ(tips->resting_prices().size(), 3u);
  tips->fill("t-2", 0.05, 100.03, false);
  // A failure report ends the run while three tips rest.
  iceberg->fail_message = "x";
  run(iceberg->send_fail());
  run(iceberg->check_ratio());
  EXPECT_TRUE(tips->resting_prices().empty());
  EXPECT_TRUE(iceberg->order_list.empty());
  EXPECT_EQ(iceberg->open_sheet, 0.05);
  EXPECT_EQ(iceberg->trade_order_count, 1);
}

TEST_F(IcebergLoop, ExpiryCancelsTheTipsAndReportsOnce) {
  running_iceberg();
  book(100.0, 100.02);
  run(iceberg->check_pass());
  const auto now = static_cast<std::int64_t>(time.now());
  iceberg->expire_timestamp = now;
  run(iceberg->check_pass());
  EXPECT_TRUE(static_cast<bool>(iceberg->core.run_state));
  iceberg->expire_timestamp = now - 1;
  run(iceberg->check_pass());
  EXPECT_FALSE(static_cast<bool>(iceberg->core.run_state));
  EXPECT_TRUE(tips->resting_prices().empty());
  ASSERT_EQ(logs_of("icebergExpire").size(), 1u);
  EXPECT_EQ(logs_of("icebergExpire")[0]["log_type"], "error");
  EXPECT_TRUE(logs_of("icebergFail").empty());
}

TEST_F(IcebergLoop, OutsideThePriceBandNothingMovesUntilThePriceIsBack) {
  Json params = fresh_params();
  params["maxPrice"] = 100.01;
  running_iceberg(params);
  book(100.0, 100.02);
  run(iceberg->check_pass());
  run(iceberg->check_pass());
  EXPECT_TRUE(iceberg->price_limit_status);
  EXPECT_TRUE(tips->placed.empty());
  book(99.99, 100.01);
  run(iceberg->check_pass());
  EXPECT_FALSE(iceberg->price_limit_status);
  // The levels above the band are left out.
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.01"}));
}

TEST_F(IcebergLoop, WaitingOrHeldItPlacesNothing) {
  Json params = fresh_params();
  params["triggerType"] = "gt";
  params["triggerPrice"] = 200;
  running_iceberg(params);
  book(100.0, 100.02);
  run(iceberg->check_pass());
  EXPECT_TRUE(tips->placed.empty());
  iceberg->is_trigger = "1";
  iceberg->is_check_state = false;
  run(iceberg->check_pass());
  EXPECT_TRUE(tips->placed.empty());
}

TEST_F(IcebergLoop, CancelsOnlyTipsOffTheNewLayoutAndBooksTheirFills) {
  running_iceberg();
  book(100.0, 100.02);
  run(iceberg->check_pass());
  tips->fill("t-1", 0.04, 0, false);
  tips->orders.at("t-1").price = nullptr;
  iceberg->order_list["99.0"] = Json{{"price", 99.0}, {"sheet", 0.1}, {"cost", 9.9}, {"order_id", ""}};
  // The layout from 100.03 keeps 100.03 and 100.04; 100.02 goes, partly filled.
  run(iceberg->cancel_orders(100.03));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.03", "100.04", "99.0"}));
  EXPECT_EQ(tips->count("cancel"), 1u);
  // No average price and no order price on record: booked at its level.
  EXPECT_EQ(iceberg->open_sheet, 0.04);
  EXPECT_EQ(iceberg->open_trade, 4.0008);
  EXPECT_EQ(iceberg->trade_order_count, 1);

  // Every tip with an id goes when there is no layout.
  run(iceberg->cancel_orders(std::nullopt));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"99.0"}));
}

TEST_F(IcebergLoop, TheEndsCancelsAskAgainForATipWhoseOrderIsUnknownUntilTheExchangeShowsIt) {
  running_iceberg();
  tips->lost_answers = 1;
  tips->silent_lookups = true;
  run(iceberg->create_orders(100.02));
  ASSERT_TRUE(iceberg->order_list["100.02"].contains("client_id"));

  // A re-lay's cancels ask and, the exchange silent, leave it for the next pass.
  run(iceberg->cancel_orders(std::nullopt));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.02"}));
  EXPECT_EQ(tips->orders.at("t-1").state, "open");

  // The end's cancels, under a time limit, ask until the exchange shows the
  // order, then cancel it with the rest: nothing rests after the run.
  tips->silent_lookups = false;
  tips->silent_client_lookups = 5;
  const std::size_t asked = tips->count("by_client_id");
  bool done = false;
  in_background(iceberg->cancel_orders(std::nullopt, 600.0), done);
  advance(30);
  EXPECT_TRUE(done);
  EXPECT_GT(tips->count("by_client_id"), asked + 5);
  EXPECT_TRUE(iceberg->order_list.empty()) << iceberg->order_list.dump();
  for (const char* id : {"t-1", "t-2", "t-3"}) EXPECT_EQ(tips->orders.at(id).state, "canceled") << id;
}

TEST_F(IcebergLoop, AStopEndsTheWaitForACancelThatDoesNotComeThrough) {
  running_iceberg();
  book(100.0, 100.02);
  run(iceberg->check_pass());
  tips->stuck.insert("t-1");
  book(100.05, 100.06);
  bool done = false;
  in_background(iceberg->check_pass(), done);
  advance(30);
  EXPECT_FALSE(done);
  run(iceberg->pause());
  advance(10);
  EXPECT_TRUE(done);
  // Not confirmed: it stays tracked for the exit work, and nothing new went out.
  EXPECT_TRUE(iceberg->order_list.contains("100.02"));
  EXPECT_EQ(tips->placed.size(), 3u);
}

TEST_F(IcebergLoop, ThePendingTipOfARestartIsSettledBeforeAnythingIsPlacedAgain) {
  running_iceberg();
  book(100.0, 100.02);
  tips->lost_answers = 1;
  tips->silent_lookups = true;
  run(iceberg->check_pass());
  ASSERT_EQ(iceberg->order_list["100.02"]["client_id"], "c-1");
  const Json record = run(iceberg->get_info());

  Json resumed = record;
  resumed["identifier"] = support::iceberg_fixture::IDENTIFIER;
  resumed["api_key_id"] = support::iceberg_fixture::API_KEY;
  running_iceberg(resumed);
  tips->silent_lookups = false;
  run(iceberg->check_pass());
  EXPECT_EQ(iceberg->order_list["100.02"]["order_id"], "t-1");
  EXPECT_EQ(tips->placed.size(), 3u);
}

TEST_F(IcebergLoop, TheEndReportsSumUpByTheRunsUnit) {
  struct Case {
    const char* name;
    Json change;
    Json open;  // {"sheet", "amount", "trade", "avg"}
    const char* report;
    Json expected;  // what follows the head of every report
  };
  const std::vector<Case> cases{
      {"sheets, expired", Json{{"totalSheet", 10}}, Json{{"sheet", 2.5}, {"amount", 2.5}, {"trade", 250}, {"avg", 100}},
       "expire",
       Json{{"average_price", 100.0},
            {"average_price_unit", "USDT"},
            {"trade_count", "0"},
            {"used_amount", 2.5},
            {"used_percent", 0.25},
            {"is_cont", false},
            {"unit", ""}}},
      {"coins, failed", Json{{"totalSheet", 0}, {"totalAmount", 2}, {"singleAmount", 0.5}},
       Json{{"sheet", 0}, {"amount", 1.1234567891}, {"trade", 100}, {"avg", 89}}, "fail",
       Json{{"message", "m"},
            {"used_amount", 1.1234567891},
            {"remaining_amount", 0.87654321},
            {"is_cont", false},
            {"unit", "BTC"}}},
      {"value, nothing filled", Json{{"totalSheet", 0}, {"totalTrade", 3.456}, {"singleTrade", 1}},
       Json{{"sheet", 0}, {"amount", 0}, {"trade", 0}, {"avg", 0}}, "fail",
       Json{{"message", "m"}, {"used_trade", 0}, {"is_cont", false}, {"unit", "USDT"}, {"remaining_trade", 3.45}}},
      {"value, almost all", Json{{"totalSheet", 0}, {"totalTrade", 100}, {"singleTrade", 10}},
       Json{{"sheet", 0}, {"amount", 1}, {"trade", 99.996}, {"avg", 99.996}}, "success",
       Json{{"average_price", 100.0},
            {"average_price_unit", "USDT"},
            {"trade_count", "0"},
            {"used_trade", 100.0},
            {"is_cont", false},
            {"unit", "USDT"},
            {"used_percent", 0.9999}}},
  };
  for (const Case& c : cases) {
    running_iceberg(support::iceberg_fixture::params_with(c.change));
    iceberg->open_sheet = c.open["sheet"];
    iceberg->open_amount = c.open["amount"];
    iceberg->open_trade = c.open["trade"];
    iceberg->open_avg_price = c.open["avg"];
    iceberg->fail_message = "m";
    Json expected{{"identifier", "btcusdt:binance"}, {"iceberg_type", "fast"}, {"order_side", "bid"}, {"op", "open"}};
    for (const auto& [key, value] : c.expected.items()) expected[key] = value;
    EXPECT_EQ(iceberg->result_params(c.report), expected) << c.name;
  }
}

TEST_F(IcebergLoop, ThePriceFeedReportsAndFiresItsTrigger) {
  struct Case {
    const char* name;
    const char* type;
    std::vector<double> trades;
    Json candle;  // {"time", "high", "low"} or null
    double last;
    bool fires;
  };
  const double created = support::virtual_loop_fixture::VIRTUAL_START;
  const std::vector<Case> cases{
      {"trade high", "gt", {100.2, 99.5}, nullptr, 99.5, true},
      {"last below", "gt", {}, nullptr, 99, false},
      {"candle high", "gt", {}, Json{{"time", created + 60}, {"high", 101}, {"low", 98}}, 99, true},
      {"candle before creation", "gt", {}, Json{{"time", created - 120}, {"high", 101}, {"low", 98}}, 99, false},
      {"equal, rising", "gt", {}, nullptr, 100, true},
      {"equal, falling", "lt", {}, nullptr, 100, true},
      {"trade low", "lt", {101, 99.9}, nullptr, 101, true},
  };
  for (const Case& c : cases) {
    // Past the candle store's refresh interval: each case reads its own candles.
    advance(60);
    Json params = fresh_params();
    params["triggerType"] = c.type;
    params["triggerPrice"] = 100;
    params["createTime"] = static_cast<std::int64_t>(created);
    running_iceberg(params);
    tips->candles = c.candle.is_null() ? Json::array() : Json::array({c.candle});
    push_ticker(c.last);
    if (!c.trades.empty()) {
      auto list =
          std::make_shared<model::market_data::TradeList>(support::spot_grid_fixture::trades_at(c.trades, time.now()));
      run(iceberg->trade_handler(support::iceberg_fixture::IDENTIFIER, list));
    }
    run(iceberg->send_price());
    EXPECT_EQ(iceberg->is_trigger, c.fires ? "1" : "0") << c.name;
    EXPECT_EQ(iceberg->strategy_status, c.fires ? "running" : "waitTrigger") << c.name;
  }

  // The last price goes out every three seconds of passes, held or not; the
  // trigger is not tested while held.
  Json params = fresh_params();
  params["triggerType"] = "gt";
  params["triggerPrice"] = 100;
  running_iceberg(params);
  channel->logs.clear();
  iceberg->is_check_state = false;
  push_ticker(150);
  for (int i = 0; i < 12; ++i) {
    advance(0.5);
    run(iceberg->send_price());
  }
  drain();
  std::vector<Json> reports;
  for (const auto& sent : channel->logs) {
    if (sent.type == "lastPrice") reports.push_back(sent.data);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["last"], "150.0");
  EXPECT_EQ(iceberg->is_trigger, "0");
}

}  // namespace
