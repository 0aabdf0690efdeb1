// The single-class strategy's pass on the manual clock: the queued
// operations, the take-profit/stop-loss watch, the check of the open orders
// every 5 s and then one signal, in that order; nothing without the last
// price and both best prices; no status record from the pass; the ticker,
// the trades and the book followed in that order, a trade between two passes
// seen by the watch.
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/socket_dao.h"
#include "lib/number_util.h"
#include "model/market_data.h"
#include "support/fake_order_dao.h"
#include "support/single_customize_fixture.h"

namespace {

using lib::Json;
using support::single_customize_fixture::HASH;
using support::single_customize_fixture::SpotSingleFixture;

// A request client that keeps the order of the subscriptions and the trade subscribers.
class FeedLog : public exchange::socket_dao::SocketDao {
 public:
  FeedLog() : SocketDao(nullptr, Json(support::spot_grid_fixture::IDENTIFIER)) {}
  std::vector<std::string> calls;
  std::vector<exchange::socket_dao::TradeHandler> trades;

  asio::awaitable<void> subscribe_ticker(exchange::socket_dao::TickerHandler) override { return log("ticker"); }
  asio::awaitable<void> unsubscribe_ticker(exchange::socket_dao::TickerHandler) override { return log("no ticker"); }
  asio::awaitable<void> subscribe_book(exchange::socket_dao::BookHandler) override { return log("book"); }
  asio::awaitable<void> unsubscribe_book(exchange::socket_dao::BookHandler) override { return log("no book"); }
  asio::awaitable<void> subscribe_trade(exchange::socket_dao::TradeHandler handler) override {
    trades.push_back(std::move(handler));
    return log("trades");
  }
  asio::awaitable<void> unsubscribe_trade(exchange::socket_dao::TradeHandler handler) override {
    std::erase(trades, handler);
    return log("no trades");
  }

 private:
  asio::awaitable<void> log(std::string what) {
    calls.push_back(std::move(what));
    co_return;
  }
};

class CustomizeLoopTest : public SpotSingleFixture {
 protected:
  void SetUp() override {
    SpotSingleFixture::SetUp();
    auto s = bare();
    s->order_config["enter_long_"] = {"market", 1, "cont", false};
    s->long_open_sheet = 1;
    s->long_position = 1;
    dao->on_server_kline = [](const Json&) { return Json::array(); };
    // What the pass did, in order: each placement by its side and size, and
    // each look at the resting order "o1".
    dao->on_place = [this](const auto& intent) {
      if (intent.side == exchange_v2::common::order_intent::Side::buy) {
        events.push_back("buy");
      } else {
        std::ostringstream sold;
        sold << "sell " << lib::number_util::get_number(intent.amount).value_or(0);
        events.push_back(sold.str());
      }
      return support::fake_order_dao::order_with("p" + std::to_string(events.size()));
    };
    dao->on_call = [this](const auto& call) {
      if (call.what == "get_order" && call.arg == "o1") events.push_back("check o1");
    };
    timers.emplace(strategy->loop_timers());
  }
  void pass() { run(strategy->main_pass(*timers)); }
  void book(std::optional<double> bid, std::optional<double> ask) {
    model::market_data::BookSnapshot snapshot;
    if (bid) snapshot.bids.push_back({*bid, 1});
    if (ask) snapshot.asks.push_back({*ask, 1});
    dao->_handler_book(support::spot_grid_fixture::IDENTIFIER, snapshot);
  }
  // One of each kind of work queued: a manual close of 0.2, a record whose
  // take-profit the last price reached (it closes 0.1), a resting order
  // (the lowest-priced, so the check looks at it) and an opening signal.
  void queue_work() {
    strategy->op_list.push_back(Json{{"method", "close"},
                                     {"order_type", "market"},
                                     {"close_all", false},
                                     {"price", 0},
                                     {"sheet", 0.2},
                                     {"position_mode", "long"}});
    strategy->stop_order_list["5"] = Json{{"id", "5"},         {"signal_id", "tp-5"},     {"open_signal_id", "in-1"},
                                          {"amount", 0.1},     {"sheet", 0.1},            {"open_sheet", 0.1},
                                          {"side", "ask"},     {"stop_type", ""},         {"finish_sheet", 0},
                                          {"created_at", 0},   {"profit_price", 90},      {"profit_type", "gt"}};
    strategy->order_list["3"] = Json{{"id", "3"},         {"order_id", "o1"}, {"signal_id", "in-0"},
                                     {"order_price", 50}, {"sheet", 0.5},     {"side", "bid"},
                                     {"op", "open"}};
    strategy->signal_list.push_back(
        Json{{"method", "script_signal"}, {"action", "enter_long"}, {"hash", HASH}, {"id", "in-2"}});
  }
  std::vector<std::string> events;
  std::optional<dao_v2::strategy::customize::BaseCustomize::LoopTimers> timers;
};

TEST_F(CustomizeLoopTest, APassRunsTheOperationsTheWatchTheOrderCheckThenOneSignal) {
  queue_work();
  push_ticker(100);
  book(99.9, 100.1);
  advance(5);
  pass();
  ASSERT_GE(events.size(), 4u) << ::testing::PrintToString(events);
  // Each placement is checked at once; the resting order comes between the
  // watch's close and the signal's buy.
  std::vector<std::string> kinds;
  for (const std::string& e : events) {
    if (kinds.empty() || kinds.back() != e) kinds.push_back(e);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"sell 0.2", "sell 0.1", "check o1", "buy"}))
      << ::testing::PrintToString(events);
  EXPECT_TRUE(strategy->op_list.empty());
  EXPECT_TRUE(strategy->signal_list.empty());
}

TEST_F(CustomizeLoopTest, NoPassWithoutTheLastPriceAndBothBestPrices) {
  queue_work();
  struct Case {
    const char* name;
    std::optional<double> bid;
    std::optional<double> ask;
  };
  push_ticker(100);
  for (const Case& c : {Case{"no book", std::nullopt, std::nullopt}, Case{"no ask", 99.9, std::nullopt},
                        Case{"no bid", std::nullopt, 100.1}}) {
    SCOPED_TRACE(c.name);
    book(c.bid, c.ask);
    advance(6);
    pass();
    EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
    EXPECT_EQ(strategy->op_list.size(), 1u);
    EXPECT_EQ(strategy->signal_list.size(), 1u);
    EXPECT_EQ(strategy->stop_order_list.size(), 1u);
  }
  // The first pass with all three prices runs the check that fell due meanwhile.
  book(99.9, 100.1);
  pass();
  EXPECT_NE(std::find(events.begin(), events.end(), "check o1"), events.end()) << ::testing::PrintToString(events);
}

TEST_F(CustomizeLoopTest, TheOpenOrdersAreCheckedEveryFiveSecondsAndThePassSendsNoStatus) {
  strategy->order_list["3"] = Json{{"id", "3"},         {"order_id", "o1"}, {"signal_id", "in-0"},
                                   {"order_price", 50}, {"sheet", 0.5},     {"side", "bid"},
                                   {"op", "open"}};
  push_ticker(100);
  book(99.9, 100.1);
  const std::size_t infos = channel->infos.size();
  const auto checks = [this] { return std::count(events.begin(), events.end(), "check o1"); };
  pass();
  EXPECT_EQ(checks(), 0);
  // Nine passes of half a second: not yet; the tenth: the highest and the
  // lowest order, the one entry twice.
  for (int i = 0; i < 9; ++i) {
    advance(0.5);
    pass();
  }
  EXPECT_EQ(checks(), 0);
  advance(0.5);
  pass();
  EXPECT_EQ(checks(), 2);
  advance(4.5);
  pass();
  EXPECT_EQ(checks(), 2);
  advance(0.5);
  pass();
  EXPECT_EQ(checks(), 4);
  // A minute and more of passes: the order checks go on, no status record.
  for (int i = 0; i < 150; ++i) {
    advance(0.5);
    pass();
  }
  drain();
  EXPECT_EQ(checks(), 4 + 2 * 15);
  EXPECT_EQ(channel->infos.size(), infos) << "the pass sends no status record";
}

TEST_F(CustomizeLoopTest, TheTradesAreFollowedBetweenTickerAndBookAndATradeBetweenPassesReachesALevel) {
  const auto client = std::make_shared<FeedLog>();
  dao->exchange = client;
  run(strategy->sub_websocket_one_order_data());
  EXPECT_EQ(client->calls, (std::vector<std::string>{"ticker", "trades", "book"}));
  ASSERT_EQ(client->trades.size(), 1u);

  strategy->stop_order_list["5"] = Json{{"id", "5"},       {"signal_id", "tp-5"}, {"open_signal_id", "in-1"},
                                        {"amount", 0.1},   {"sheet", 0.1},        {"open_sheet", 0.1},
                                        {"side", "ask"},   {"stop_type", ""},     {"finish_sheet", 0},
                                        {"created_at", 0}, {"profit_price", 110}, {"profit_type", "gt"}};
  push_ticker(100);
  book(99.9, 100.1);
  pass();
  EXPECT_TRUE(events.empty()) << ::testing::PrintToString(events);
  // 111 and back to 100 between two passes: the ticker still says 100.
  model::market_data::TradeList prints;
  const std::string date = std::to_string(static_cast<std::int64_t>(time.now() * 1000));
  for (const char* price : {"111", "100"}) {
    model::market_data::MarketTrade& trade = prints.add();
    trade.price = std::stod(price);
    trade.fields.add("price", price);
    trade.fields.add("date", date);
  }
  run(client->trades[0](support::spot_grid_fixture::IDENTIFIER, prints));
  advance(0.5);
  pass();
  EXPECT_EQ(events, (std::vector<std::string>{"sell 0.1"})) << ::testing::PrintToString(events);

  run(strategy->unsub_websocket_one_order_data());
  EXPECT_EQ(client->calls,
            (std::vector<std::string>{"ticker", "trades", "book", "no ticker", "no trades", "no book"}));
  EXPECT_TRUE(client->trades.empty());
}

}  // namespace
