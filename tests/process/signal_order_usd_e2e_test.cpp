// The signal-triggered orders on a Binance USD-M perpetual through the real
// engine binary on the simulated exchange: the host starts the
// "signal_order" runner on a futures key and forwards signals to it, the
// engine's own USD-M data-access object opens and closes the position there,
// and the prices reach its take-profit and stop-loss watch through the
// data-server double while the test moves them.
//
// The exchange answers a market order as Binance does: its own price "0" and
// the fills' average beside it. The levels of a watch come from that average,
// which the cases set apart from the last trade by the book's quotes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/signal_e2e.h"

using namespace support::signal_e2e;

namespace {

// The body of the account's `n`-th placement as the exchange received it.
Json placement_body(const SimExchange& exchange, const Market& m, std::size_t n) {
  std::size_t seen = 0;
  for (const Json& request : exchange.requests("createOrder")) {
    if (request.value("api_key_id", Json()) != m.key) continue;
    if (seen++ == n) return request["sign_data"]["body"];
  }
  return Json::object();
}

std::string member_text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return "";
  const Json& value = body[key];
  return value.is_string() ? value.get<std::string>() : text(value);
}

// What a market order of the account must look like, on the exchange and on the wire.
struct MarketOrder {
  const char* side;           // "buy" or "sell"
  double sheets;
  const char* position_side;  // "both", "long" or "short"
  bool reduce_only;
};

void expect_market_order(const SimExchange& exchange, const Market& m, std::size_t n, const MarketOrder& wanted) {
  const std::vector<SimOrder> all = orders_of(exchange, m);
  ASSERT_GT(all.size(), n) << describe(exchange, m);
  const SimOrder& order = all[n];
  EXPECT_EQ(order.side, wanted.side);
  EXPECT_EQ(order.type, "market");
  EXPECT_DOUBLE_EQ(order.amount, wanted.sheets);
  EXPECT_EQ(order.position_side, wanted.position_side);
  EXPECT_EQ(order.reduce_only, wanted.reduce_only);
  EXPECT_EQ(order.state, "closed");
  const Json body = placement_body(exchange, m, n);
  EXPECT_EQ(member_text(body, "type"), "MARKET") << text(body);
  EXPECT_EQ(member_text(body, "price"), "") << text(body);
  EXPECT_EQ(std::stod(member_text(body, "quantity").empty() ? "0" : member_text(body, "quantity")), wanted.sheets)
      << text(body);
  EXPECT_EQ(member_text(body, "reduceOnly"), wanted.reduce_only ? "true" : "") << text(body);
}

class SignalUsdEndToEnd : public SignalEndToEnd {
 protected:
  double net_position(const Market& m) {
    const auto side = [&](const char* name) { return exchange().position(m.identifier, name, m.key).size; };
    return side("both") + side("long") - std::abs(side("short"));
  }
};

// ---- a trigger from its signal to its close

TEST_F(SignalUsdEndToEnd, AFilledMarketOpeningArmsItsLevelsAtTheFillsAverageAndOneMarketCloseEndsIt) {
  struct Case {
    const char* name;
    bool hedge;
    Json params;
    Json signal;
    support::SimQuote book;  // the quotes the opening order meets; the last trade stays at 100
    MarketOrder open;
    double armed_price;  // the fill's average
    double profit;
    double loss;
    double move;  // the last trade that reaches the level
    MarketOrder close;
    const char* warning;
    const char* status;
  };
  // A stop-loss ratio of 0.1 at leverage 5 is a move of 2 %; a take-profit degree of 4 % is one of 4 %.
  const std::vector<Case> cases = {
      {"lossshort",
       false,
       Json{{"side", "ask"}, {"signalType", "rsi"}, {"totalSheet", 10}, {"totalTrade", 0}, {"leverage", 5},
            {"stopLossRatio", 0.1}},
       indicator_signal("rsi", "sell"),
       support::SimQuote{99.5, 100.5},
       {"sell", 10, "both", false},
       99.5,
       0,
       101.49,
       101.6,
       {"buy", 10, "both", true},
       "stopLossSuccess",
       "lossSuccess"},
      // Sized by value: 200 USDT at 100 are 20 sheets of 0.1 coin.
      {"profitlong",
       true,
       Json{{"takeProfitDegree", 0.04}, {"totalTrade", 200}},
       tv_signal("7"),
       support::SimQuote{99.6, 100.4},
       {"buy", 20, "long", false},
       100.4,
       104.42,
       0,
       104.5,
       {"sell", 20, "long", false},
       "takeProfitSuccess",
       "profitSuccess"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(contract(std::string("usd") + c.name, 100, 3000, c.hedge));
    exchange().set_book(markets.back().identifier, c.book.bid, c.book.ask);
    froms.push_back(host().frame_count());
    start(markets.back(), signal_params(markets.back(), c.params));
    signal(markets.back(), c.signal);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json placed_warning = wait_warning(m, "signalOrderSuccess", froms[i]);
    ASSERT_FALSE(placed_warning.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
    const Json notice = warning_params(placed_warning);
    EXPECT_EQ(notice.value("op", Json()), "open");
    // Binance counts a USD-M position in coins.
    EXPECT_EQ(notice.value("sheetUnit", Json()), m.coin) << text(notice);
    expect_market_order(exchange(), m, 0, c.open);

    // The order check books the fill and arms the watch at the fill's
    // average: the order's own price on the record is 0.
    const Json armed = wait_armed(m, "1", froms[i]);
    ASSERT_FALSE(armed.is_null()) << "no armed watch: " << text(last_info(m));
    const Json watch = stop_watches(armed)["1"];
    EXPECT_DOUBLE_EQ(figure(watch, "price"), c.armed_price) << text(watch);
    EXPECT_DOUBLE_EQ(figure(watch, "profit"), c.profit) << text(watch);
    EXPECT_DOUBLE_EQ(figure(watch, "loss"), c.loss) << text(watch);
    EXPECT_DOUBLE_EQ(figure(watch, "sheet"), c.open.sheets) << text(watch);
    EXPECT_EQ(watch.value("side", Json()), signal_params(m, c.params)["side"]);
    // The taker fee of 0.05 % of the opened value, in USDT.
    EXPECT_NEAR(figure(watch, "fee"), -c.open.sheets * 0.1 * c.armed_price * 0.0005, 1e-9) << text(watch);
    EXPECT_TRUE(trigger_records(armed).empty()) << text(armed);
    EXPECT_DOUBLE_EQ(figure(armed, "totalFilledSheet"), c.open.sheets) << text(armed);
    EXPECT_DOUBLE_EQ(figure(armed, "totalFilledTrade"), c.open.sheets * 0.1 * c.armed_price) << text(armed);
    EXPECT_EQ(status_of(armed), "running");
    EXPECT_DOUBLE_EQ(std::abs(net_position(m)), c.open.sheets);
    exchange().clear_book(m.identifier);
  }

  for (std::size_t i = 0; i < cases.size(); ++i) move(markets[i], cases[i].move);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json closed = wait_warning(m, c.warning, froms[i]);
    ASSERT_FALSE(closed.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
    EXPECT_EQ(closed.value("warningStatus", Json()), "success");
    ASSERT_TRUE(wait_end(m, froms[i]));
    ASSERT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
    expect_market_order(exchange(), m, 1, c.close);
    EXPECT_NEAR(net_position(m), 0, 1e-9);
    expect_closed_by_watch(host(), m, c.status, froms[i]);
  }
}

// ---- what the strategy reports when it cannot place

TEST_F(SignalUsdEndToEnd, AnOrderThePositionOrThePairCannotTakeIsReportedAndEndsTheStrategy) {
  struct Case {
    const char* name;
    Json params;
    double held_short;  // sheets the account holds short before the signal
    const char* log_key;
  };
  const std::vector<Case> cases = {
      // Buying back 5 sheets of a short of 2.
      {"closeshort", Json{{"op", "close"}, {"totalSheet", 5}, {"totalTrade", 0}}, 2, "positionNotEnough"},
      // 0.5 USDT at 100 are half a sheet; the pair's least order is one.
      {"tiny", Json{{"totalTrade", 0.5}}, 0, "createOrderError"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(contract(std::string("usdfail") + c.name, 100));
    const Market& m = markets.back();
    if (c.held_short > 0) {
      support::SimPlacement opening;
      opening.account = m.key;
      opening.identifier = m.identifier;
      opening.side = "sell";
      opening.type = "market";
      opening.amount = c.held_short;
      opening.position_side = "both";
      exchange().place(opening);
    }
    froms.push_back(host().frame_count());
    start(m, signal_params(m, c.params));
    signal(m, tv_signal("7"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const std::size_t placed_before = c.held_short > 0 ? 1 : 0;
    const Json failed = wait_warning(m, "signalOrderError", froms[i]);
    ASSERT_FALSE(failed.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
    EXPECT_EQ(failed.value("warningStatus", Json()), "fail");
    EXPECT_EQ(warning_params(failed).value("log_key", Json()), c.log_key) << text(failed);
    EXPECT_EQ(warning_params(failed).value("identifier", Json()), m.identifier);
    const Json end = wait_end_report(m, froms[i]);
    ASSERT_FALSE(end.is_null());
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), "createOrderError") << text(end);
    EXPECT_EQ(status_of(last_info(m)), "createOrderError") << text(last_info(m));
    EXPECT_TRUE(warnings(m, "signalOrderSuccess", froms[i]).empty());
    EXPECT_EQ(orders_of(exchange(), m).size(), placed_before) << describe(exchange(), m);
    EXPECT_NEAR(net_position(m), -c.held_short, 1e-9);
  }
}

// ---- a close the position no longer covers

TEST_F(SignalUsdEndToEnd, AStopLossThePositionHasShrunkUnderIsReportedAndEndsTheStrategy) {
  const Market m = contract("usdshrunk", 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"side", "ask"}, {"totalSheet", 10}, {"totalTrade", 0}, {"stopLossDegree", 0.02}}));
  signal(m, tv_signal("7"));
  ASSERT_FALSE(wait_armed(m, "1", from).is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
  // Something else buys back 4 of the 10 sheets.
  support::SimPlacement buy_back;
  buy_back.account = m.key;
  buy_back.identifier = m.identifier;
  buy_back.side = "buy";
  buy_back.type = "market";
  buy_back.amount = 4;
  buy_back.position_side = "both";
  buy_back.reduce_only = true;
  exchange().place(buy_back);
  ASSERT_DOUBLE_EQ(net_position(m), -6);

  move(m, 102.5);
  const Json failed = wait_warning(m, "stopLossFail", from);
  ASSERT_FALSE(failed.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
  EXPECT_EQ(failed.value("warningStatus", Json()), "fail");
  const Json notice = warning_params(failed);
  EXPECT_EQ(notice.value("log_key", Json()), "positionNotEnough") << text(notice);
  EXPECT_DOUBLE_EQ(figure(notice["log_params"], "now_balance"), 6) << text(notice);
  const Json end = wait_end_report(m, from);
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
  EXPECT_EQ(end.value("msg_key", Json()), "positionNotEnough") << text(end);
  EXPECT_EQ(status_of(last_info(m)), "createOrderError") << text(last_info(m));
  // Nothing was placed to close: the short of 6 stays.
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(net_position(m), -6);
  EXPECT_TRUE(warnings(m, "stopLossSuccess", from).empty());
}

// ---- a lost answer

// The opening's answer never reaches the relay and the USD-M lookup by
// client id is refused for a while: the outcome stays open until the exchange
// tells, and the order it holds is followed, never placed twice.
TEST_F(SignalUsdEndToEnd, ALostOpeningAnswerIsSettledByTheLookupsOnceTheyAreServedAgain) {
  const Market m = contract("usdlost", 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"side", "ask"}, {"totalSheet", 10}, {"totalTrade", 0}, {"stopLossDegree", 0.02}}));
  // While its lookup by client id is refused the engine asks nothing else of it.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId"});
  signal(m, tv_signal("7"));

  const Json placed_warning = wait_warning(m, "signalOrderSuccess", from);
  ASSERT_FALSE(placed_warning.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
  ASSERT_FALSE(wait_armed(m, "1", from).is_null()) << text(last_info(m));
  ASSERT_TRUE(passes_go_by(host(), m));
  ASSERT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  expect_market_order(exchange(), m, 0, {"sell", 10, "both", false});
  EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 1u);
  EXPECT_TRUE(warnings(m, "signalOrderError", from).empty());
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  EXPECT_TRUE(failures_spent(exchange()));
  stop(m);
}

}  // namespace
