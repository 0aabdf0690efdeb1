// The customized signal strategy on a Binance spot pair through the real
// engine binary on the simulated exchange: the host starts the "customize"
// runner with the script's configuration and forwards script signals to it;
// the engine's own spot data-access object places and checks the orders, and
// the prices reach the take-profit/stop-loss watch through the data-server
// double while the test moves them. Here: an entry by each price type to its
// first take-profit/stop-loss record and its completion notice, the watch
// closing at market on each kind of price evidence, and the loss exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "support/customize_e2e.h"

using namespace support::customize_e2e;

namespace {

// Up or down to the pair's two price decimals, as the records' levels are rounded.
double cents_up(double x) { return std::ceil(x * 100 - 1e-6) / 100; }
double cents_down(double x) { return std::floor(x * 100 + 1e-6) / 100; }
// What the exchange keeps of a buy of `coins` after its fee in the coin
// (0.1%), in the pair's steps of 0.001, rounded down.
double net_sheet(double coins) { return std::floor(coins * 0.999 * 1000 + 1e-6) / 1000; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class CustomizeSpotEndToEnd : public CustomizeEndToEnd {};

// ---- an entry by each price type

TEST_F(CustomizeSpotEndToEnd, AnEntryOfEachPriceTypeIsTheExactOrderWhoseFillIsBookedOnceAndProtectedByOneRecord) {
  struct Case {
    const char* name;
    const char* price_type;
    std::optional<double> limit_price;
    const char* type;  // the order the exchange receives
    double price;      // its limit; 0 for a market order
    bool rests;        // whether it rests on the book 99.5 / 100.5
  };
  // Book 99.5 / 100.5 around a last trade of 100, "over" 1%, "queue" one step.
  const std::vector<Case> cases = {
      {"czplast", "last", std::nullopt, "limit", 100, true},
      {"czpover", "over", std::nullopt, "limit", 101.51, false},   // above the ask by 1%
      {"czpqueue", "queue", std::nullopt, "limit", 99.49, true},   // a step behind the bid
      {"czpmarket", "market", std::nullopt, "market", 0, false},
      {"czplimit", "limit", 98.5, "limit", 98.5, true},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    exchange().set_book(markets.back().identifier, 99.5, 100.5);
    Json commands = Json::array();
    commands.push_back(order_command("enter_long", c.price_type, 0.5, "coin"));
    froms.push_back(host().frame_count());
    start(markets.back(), customize_params(markets.back(), order_config(Json{{"command", commands}})));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    signal(markets[i], script_signal(markets[i], "enter_long", std::string("open-") + cases[i].name, "",
                                     cases[i].limit_price));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return !placed(m, "buy").empty(); })) << "nothing placed: " << told(host(), m.strategy_id);
    const SimOrder buy = placed(m, "buy").front();
    if (std::string(c.type) == "market") {
      expect_market_buy(buy, 0.5, 50);
    } else {
      EXPECT_EQ(buy.type, "limit");
      EXPECT_DOUBLE_EQ(buy.price, c.price);
      EXPECT_DOUBLE_EQ(buy.amount, 0.5);
    }
    // Whether it rested: open still, or reached since as a maker (the data
    // server's feed trades at the last price, which reaches a buy there); an
    // order that crossed the book when it came took as a taker.
    const std::vector<support::SimFill> fills = exchange().fills(buy.id);
    const bool rested = std::all_of(fills.begin(), fills.end(), [](const support::SimFill& f) { return f.maker; });
    EXPECT_EQ(rested, c.rests) << describe(exchange(), m);
  }
  // The resting ones fill where the price comes down to them.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    exchange().clear_book(markets[i].identifier);
    if (cases[i].rests) move(markets[i], 98);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json made = wait_stop(m, "0", froms[i]);
    ASSERT_FALSE(made.is_null()) << "no record: " << describe(exchange(), m) << " " << told(host(), m.strategy_id);
    const SimOrder buy = placed(m, "buy").front();
    const SimOrder filled = *exchange().order(buy.id);
    ASSERT_EQ(filled.state, "closed") << describe(exchange(), m);
    const double fill_price = filled.cost / filled.filled;
    EXPECT_EQ(made.value("hash", Json()), hash_of(m));
    EXPECT_EQ(made.value("orderId", Json()), std::string("open-") + c.name) << text(made);
    EXPECT_EQ(made.value("side", Json()), "sell");
    EXPECT_EQ(made.value("type", Json()), "");
    EXPECT_EQ(made.value("dealAmount", Json()), "0");
    EXPECT_NEAR(figure(made, "amount"), net_sheet(filled.filled), 1e-9) << text(made);
    EXPECT_NEAR(figure(made, "tpPrice"), cents_up(fill_price * 1.1), 0.011) << text(made);
    EXPECT_EQ(made.value("tpType", Json()), "gt");
    EXPECT_NEAR(figure(made, "slPrice"), cents_down(fill_price * 0.9), 0.011) << text(made);
    EXPECT_EQ(made.value("slType", Json()), "lt");
    EXPECT_FALSE(made.contains("_send_type")) << text(made);
  }
  // Booked once: one record per entry and one buy, however many passes and sweeps go by.
  passes_go_by(10);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(stops(m, "0", froms[i]).size(), 1u) << text(stops(m, "", froms[i]));
    EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
    const SimOrder buy = placed(m, "buy").front();
    const Json info = wait_info(m, [&](const Json& r) { return figure(r, "longOpenSheet") > 0; }, froms[i]);
    ASSERT_FALSE(info.is_null()) << text(last_info(m));
    EXPECT_NEAR(figure(info, "longOpenSheet"), exchange().order(buy.id)->filled, 1e-9) << text(info);
    EXPECT_TRUE(order_list(info).empty()) << text(info);
    EXPECT_EQ(stop_order_list(info).size(), 1u) << text(info);
    // Placed, then announced once the order has ended: status "5" for a full fill.
    const Json done = wait_record(
        host(), m.strategy_id, "orderDone",
        [&](const Json& r) { return r.value("orderId", Json()) == std::to_string(buy.id); }, froms[i]);
    ASSERT_FALSE(done.is_null()) << "no completion notice for " << buy.id;
    EXPECT_EQ(done.value("status", Json()), "5") << text(done);
    EXPECT_EQ(done.value("hash", Json()), hash_of(m));
    EXPECT_EQ(done.value("version", Json()), "v3");
    // One notice of the placement, a success with the order's price and side ("op" empty on spot).
    const std::vector<Json> placed_notices = notices(m, "", froms[i]);
    ASSERT_EQ(placed_notices.size(), 1u) << text(order_notices(host(), m, froms[i]));
    EXPECT_EQ(placed_notices[0].value("warningStatus", Json()), "success");
    const Json notice = placed_notices[0].value("params", Json::object());
    EXPECT_EQ(notice.value("side", Json()), "bid") << text(notice);
    EXPECT_EQ(notice.value("op", Json()), "") << text(notice);
    EXPECT_EQ(lower(notice.value("priceUnit", std::string())), "usdt") << text(notice);
  }
}

// ---- the watch

TEST_F(CustomizeSpotEndToEnd, AReachedLevelClosesAtMarketOnceOnEachKindOfPriceEvidence) {
  struct Case {
    const char* name;
    Evidence evidence;
    double level;  // a price that reaches the take-profit (110) or the stop-loss (90)
    const char* type;
  };
  const std::vector<Case> cases = {
      {"czwlasttp", Evidence::last, 111, "tp"},
      {"czwlastsl", Evidence::last, 89, "sl"},
      // A trade beyond the level between two tickers at 100.
      {"czwtradetp", Evidence::trade, 111, "tp"},
      // Only the exchange's candle of a later minute shows the trade.
      {"czwcandlesl", Evidence::candle, 89, "sl"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) signal(markets[i], script_signal(markets[i], "enter_long", "in-1"));
  std::vector<Json> made;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    made.push_back(wait_stop(markets[i], "0", froms[i]));
    ASSERT_FALSE(made.back().is_null()) << describe(exchange(), markets[i]) << " " << told(host(), markets[i].strategy_id);
    EXPECT_NEAR(figure(made.back(), "tpPrice"), 110, 0.011);
    EXPECT_NEAR(figure(made.back(), "slPrice"), 90, 0.011);
    expect_market_buy(placed(markets[i], "buy").front(), 1, 100);
  }
  // Past the minute the records were made in, for the candle case.
  into_next_minute(exchange());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    show_price(exchange(), m.identifier, c.evidence, c.level);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const std::string id = made[i].value("id", std::string());
    const auto fired_for = [&](const Json& r) { return r.value("id", Json()) == id; };
    const Json fired = wait_stop(m, "2", froms[i], fired_for);
    ASSERT_FALSE(fired.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id);
    EXPECT_EQ(fired.value("type", Json()), c.type) << text(fired);
    EXPECT_EQ(fired.value("dealAmount", Json()), "0") << text(fired);
    EXPECT_TRUE(fired.contains("triggerTime")) << text(fired);
    // Then once more when the close has filled, with what it dealt.
    const Json dealt = wait_stop(m, "2", froms[i], [&](const Json& r) { return fired_for(r) && figure(r, "dealAmount") > 0; });
    ASSERT_FALSE(dealt.is_null()) << text(stops(m, "", froms[i]));
    EXPECT_EQ(dealt.value("type", Json()), c.type);
    const std::vector<SimOrder> sells = placed(m, "sell");
    ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(sells[0].type, "market");
    EXPECT_DOUBLE_EQ(sells[0].amount, figure(made[i], "amount"));
    EXPECT_NEAR(figure(dealt, "dealAmount"), sells[0].filled, 1e-9) << text(dealt);
  }
  passes_go_by(6);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(stops(m, "2", froms[i]).size(), 2u) << text(stops(m, "", froms[i]));
    EXPECT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);
    const auto closed = [](const Json& r) {
      return figure(r, "orderIndex") > 0 && figure(r, "longOpenSheet") == 0 && stop_order_list(r).empty();
    };
    EXPECT_FALSE(wait_info(m, closed, froms[i]).is_null()) << text(last_info(m));
    EXPECT_NEAR(coins(m), 0, 1e-9);
    // A take-profit or stop-loss leaves the strategy running.
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[i]));
  }
}

TEST_F(CustomizeSpotEndToEnd, AStopLossWithTheLossExitClosesAndEndsTheStrategy) {
  const Market m = market("czlossexit", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"lossExit", "1"}})));
  ASSERT_FALSE(enter(m, "in-1", from).is_null());
  move(m, 89);
  const Json end = wait_end_report(m, from);
  ASSERT_FALSE(end.is_null()) << "no end of the run: " << told(host(), m.strategy_id, from);
  EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
  // The host learns why the run ended.
  EXPECT_EQ(end.value("msg_key", Json()), "lossSuccess") << text(end);
  // And when: the last status record before the end carries the finish, as a host stop's does.
  const Json last = last_info_before_end(host(), m, from);
  ASSERT_FALSE(last.is_null()) << "no status record before the end";
  ASSERT_TRUE(last.contains("finishTime")) << text(last);
  EXPECT_GE(figure(last, "finishTime"), figure(last, "createTime")) << text(last);
  const std::vector<SimOrder> sells = placed(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(sells[0].type, "market");
  EXPECT_EQ(sells[0].state, "closed");
  EXPECT_NEAR(coins(m), 0, 1e-9);
  EXPECT_FALSE(wait_stop(m, "2", from, [](const Json& r) { return r.value("type", Json()) == "sl"; }).is_null());
  // Signals after the end place nothing.
  host().send_command(signal_command(m.strategy_id, script_signal(m, "enter_long", "in-2")));
  passes_go_by(4);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
}

// The user's script asks the engine for its strategy's position by the
// script's hash ("script_request"); an unknown hash gets the error answer.
TEST_F(CustomizeSpotEndToEnd, TheScriptsDataRequestIsAnsweredWithThePositionByItsHash) {
  const Market m = market("czscript", 100);
  const std::size_t from = host().frame_count();
  start(m);
  ASSERT_FALSE(enter(m, "in-1", from).is_null());
  const auto answer_to = [&](const std::string& request_id) {
    const auto frame = host().wait_frame(
        [&](const support::ReceivedFrame& f) {
          return f.type() == "script_request" && f.payload.is_object() && f.payload.value("id", Json()) == request_id;
        },
        from);
    return frame ? frame->payload : Json(nullptr);
  };
  struct Case {
    std::string script_id;
    std::string request_id;
    int code;
  };
  for (const Case& c : std::vector<Case>{{hash_of(m), "ask-own", 200}, {"no-such-script", "ask-other", 20002}}) {
    SCOPED_TRACE(c.request_id);
    const Json asked = send(Json{{"method", "script_request"}, {"script_id", c.script_id}, {"id", c.request_id},
                                 {"extra", "e-1"}});
    EXPECT_EQ(asked.value("success", Json()), true) << text(asked);
    const Json answer = answer_to(c.request_id);
    ASSERT_FALSE(answer.is_null()) << "no answer to " << c.request_id;
    EXPECT_EQ(answer.value("method", Json()), "response") << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(answer.value("extra", Json()), "e-1") << text(answer);
    if (c.code != 200) {
      EXPECT_EQ(answer.value("data", Json()), Json::object()) << text(answer);
      continue;
    }
    const Json data = answer.value("data", Json::object());
    EXPECT_EQ(data.value("script_id", Json()), hash_of(m)) << text(answer);
    const Json position = data["positions"][m.identifier];
    EXPECT_NEAR(figure(position["long"], "pt"), 0.999, 1e-9) << text(answer);
    EXPECT_NEAR(figure(position["long"], "pa"), 100, 1e-9) << text(answer);
    EXPECT_NEAR(figure(position["long"], "et"), 0.999, 1e-9) << text(answer);
    EXPECT_EQ(position.value("short", Json()), Json::object()) << text(answer);
  }
}

}  // namespace
