// The signal-triggered orders through the real engine binary on the
// simulated exchange: the host starts the "signal_order" runner on a spot
// key and forwards signals to it with "signal", the engine's own Binance spot
// data-access object places and checks the orders there, and the prices
// reach its take-profit and stop-loss watch through the data-server double
// while the test moves them. Here: a trigger to its take-profit or
// stop-loss, repeated triggers, the failures the strategy reports, and the
// expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/signal_e2e.h"

// The strategy's parameters, the signals, the engines and the readers of the records.
using namespace support::signal_e2e;

namespace {

// The quote-currency value a spot placement asked for ("quoteOrderQty"), or
// its quantity ("quantity"), as the exchange received them; "" when absent.
std::string body_of(const SimExchange& exchange, const Market& m, std::size_t n, const char* key) {
  std::size_t seen = 0;
  for (const Json& request : exchange.requests("createOrder")) {
    if (request.value("api_key_id", Json()) != m.key) continue;
    if (seen++ != n) continue;
    const Json body = request["sign_data"]["body"];
    const Json value = body.value(key, Json(""));
    return value.is_string() ? value.get<std::string>() : text(value);
  }
  return "?";
}

// ---- one trigger from its signal to its close

TEST_F(SignalEndToEnd, ASignalPlacesOneMarketBuyByValueWhoseFillArmsTheWatchThatClosesItOnce) {
  struct Case {
    const char* name;
    Json params;
    Json wrong;   // a signal the strategy refuses
    Json right;   // its signal
    double move;  // the price that reaches the level
    const char* warning;
    const char* status;  // the strategy's end
  };
  const Json levels{{"takeProfitPrice", 110}, {"stopLossPrice", 90}};
  const Json rsi{{"signalType", "rsi"}, {"takeProfitPrice", 110}, {"stopLossPrice", 90}};
  const std::vector<Case> cases = {
      {"tvprofit", levels, tv_signal("8"), tv_signal("7"), 111, "takeProfitSuccess", "profitSuccess"},
      // The id may come as a number; its text is what counts.
      {"tvloss", levels, tv_signal(8), tv_signal(7), 89, "stopLossSuccess", "lossSuccess"},
      // The host may forward a signal as its JSON text.
      {"rsiprofit", rsi, indicator_signal("rsi", "sell"), Json(indicator_signal("rsi", "buy").dump()), 111,
       "takeProfitSuccess", "profitSuccess"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("one") + c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back(), signal_params(markets.back(), c.params));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return !reports(m, froms[i]).empty(); }));
    EXPECT_EQ(reports(m, froms[i]).front().value("msg_key", Json()), "waitTrigger");
    // A signal not its own places nothing.
    signal(m, c.wrong);
    ASSERT_TRUE(passes_go_by(host(), m));
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
    EXPECT_TRUE(warnings(m, "signalOrderSuccess", froms[i]).empty());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    signal(m, cases[i].right);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json placed_warning = wait_warning(m, "signalOrderSuccess", froms[i]);
    ASSERT_FALSE(placed_warning.is_null()) << describe(exchange(), m);
    EXPECT_EQ(placed_warning.value("warningStatus", Json()), "success");
    const Json notice = warning_params(placed_warning);
    EXPECT_EQ(notice.value("identifier", Json()), m.identifier);
    EXPECT_EQ(notice.value("orderSide", Json()), "bid");
    EXPECT_EQ(notice.value("triggerType", Json()), signal_params(m, c.params)["signalType"]);
    EXPECT_EQ(figure(notice, "totalTrade"), 100);
    EXPECT_EQ(notice.value("tradeUnit", Json()), "USDT");
    // A second signal of a single-trigger strategy is refused.
    signal(m, c.right);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    // The order check books the fill and arms the watch at the fill's price
    // for the coins received after the fee (0.1% in the coin).
    const Json armed = wait_armed(m, "1", froms[i]);
    ASSERT_FALSE(armed.is_null()) << "no armed watch: " << text(last_info(m));
    const Json watch = stop_watches(armed)["1"];
    EXPECT_EQ(figure(watch, "profit"), 110) << text(watch);
    EXPECT_EQ(figure(watch, "loss"), 90) << text(watch);
    EXPECT_EQ(figure(watch, "price"), 100) << text(watch);
    EXPECT_DOUBLE_EQ(figure(watch, "sheet"), 0.999) << text(watch);
    EXPECT_EQ(watch.value("side", Json()), "bid");
    EXPECT_EQ(watch.value("status", Json()), "0");
    EXPECT_TRUE(trigger_records(armed).empty()) << text(armed);
    EXPECT_EQ(figure(armed, "totalFilledTrade"), 100) << text(armed);
    EXPECT_EQ(figure(armed, "totalFilledSheet"), 1) << text(armed);
    EXPECT_EQ(armed.value("finishTriggerNum", Json()), "1");
    EXPECT_EQ(armed.value("triggered", Json()), "1");
    EXPECT_EQ(status_of(armed), "running");

    // Exactly one market buy of 100 USDT went out for the two signals.
    ASSERT_TRUE(passes_go_by(host(), m));
    const std::vector<SimOrder> buys = placed(m, "buy");
    ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(buys[0].type, "market");
    EXPECT_EQ(buys[0].quote_amount, 100);
    EXPECT_EQ(buys[0].state, "closed");
    EXPECT_EQ(body_of(exchange(), m, 0, "quoteOrderQty"), "100");
    EXPECT_EQ(body_of(exchange(), m, 0, "quantity"), "");
    EXPECT_EQ(warnings(m, "signalOrderSuccess", froms[i]).size(), 1u);
    EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
  }

  for (std::size_t i = 0; i < cases.size(); ++i) move(markets[i], cases[i].move);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json closed = wait_warning(m, c.warning, froms[i]);
    ASSERT_FALSE(closed.is_null()) << describe(exchange(), m);
    EXPECT_EQ(closed.value("warningStatus", Json()), "success");
    EXPECT_EQ(warning_params(closed).value("stopType", Json()), std::string(c.warning).starts_with("take") ? "profit"
                                                                                                         : "loss");
    const Json end = wait_end_report(m, froms[i]);
    ASSERT_FALSE(end.is_null()) << "no end of the run";
    EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
    // One market sell of what the buy brought.
    const std::vector<SimOrder> sells = placed(m, "sell");
    ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(sells[0].type, "market");
    EXPECT_DOUBLE_EQ(sells[0].amount, 0.999);
    EXPECT_EQ(sells[0].state, "closed");
    EXPECT_EQ(body_of(exchange(), m, 1, "quantity"), "0.999");
    EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    EXPECT_NEAR(coins(m), 0, 1e-9);

    expect_closed_by_watch(host(), m, c.status, froms[i]);
  }
}

// ---- a single trigger's order to its end

// Where in the host's frames from `from` on the strategy's first status
// record satisfying `match` came, and its runner's end report; none for
// one that did not come.
struct Landmarks {
  std::optional<std::size_t> record;
  std::optional<std::size_t> end;
};
Landmarks landmarks(const support::TestHost& on, const Market& m, const std::function<bool(const Json&)>& match,
                    std::size_t from) {
  Landmarks out;
  const auto frames = on.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (!of_strategy(frames[i], m.strategy_id)) continue;
    const Json& p = frames[i].payload;
    if (!out.record && frames[i].type() == "info" && p.value("method", Json()) == "signalOrderInfo" && match(p)) {
      out.record = i;
    }
    const Json status = p.value("status", Json());
    if (!out.end && frames[i].type() == "log" && p.value("log_key", Json()) == "status" &&
        (status == "processStop" || status == "processError")) {
      out.end = i;
    }
  }
  return out;
}

// A strategy of one trigger and no watch follows its order to its end: the
// fill, at once or long after the placement, is booked once, and only then
// does the run end, the booking reported before the end; a stop while the
// order rests cancels it and books what filled.
TEST_F(SignalEndToEnd, ASingleTriggersOrderIsFollowedAndBookedBeforeItsRunEnds) {
  struct Case {
    const char* name;
    bool limit;     // a limit buy of 1 at 95, which rests; else a market buy of 100 USDT
    double filled;  // of the resting buy, after its placement
    bool stop;      // the host stops the run while the buy rests
    double sheet;   // booked
    double trade;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"market", false, 0, false, 1, 100, "finished"},
      {"limit", true, 1, false, 1, 95, "finished"},
      {"stopped", true, 0.4, true, 0.4, 38, "cancelSuccess"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("single") + c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back(), c.limit ? limit_params(markets.back()) : signal_params(markets.back()));
    signal(markets.back(), tv_signal("7"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(wait_warning(m, "signalOrderSuccess", froms[i]).is_null()) << describe(exchange(), m);
    ASSERT_TRUE(eventually([&] { return !placed(m, "buy").empty(); })) << describe(exchange(), m);
    if (!c.limit) continue;
    // The resting buy keeps the run going.
    ASSERT_TRUE(passes_go_by(host(), m)) << told(host(), m.strategy_id, froms[i]);
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[i]))
        << told(host(), m.strategy_id, froms[i]);
    const SimOrder buy = placed(m, "buy").front();
    EXPECT_TRUE(buy.is_open()) << describe(exchange(), m);
    ASSERT_TRUE(exchange().fill_order(buy.id, c.filled));
    if (c.stop) stop(m);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    if (!c.stop) ASSERT_FALSE(wait_end_report(m, froms[i]).is_null()) << told(host(), m.strategy_id, froms[i]);
    const auto booked = [&](const Json& r) { return figure(r, "totalFilledSheet") > 0; };
    const Landmarks seen = landmarks(host(), m, booked, froms[i]);
    ASSERT_TRUE(seen.record) << "the fill was never booked: " << text(last_info(m));
    ASSERT_TRUE(seen.end);
    EXPECT_LT(*seen.record, *seen.end) << "the run ended before its order was booked";
    const Json last = last_info(m);
    EXPECT_EQ(status_of(last), c.status) << text(last);
    EXPECT_DOUBLE_EQ(figure(last, "totalFilledSheet"), c.sheet) << text(last);
    EXPECT_DOUBLE_EQ(figure(last, "totalFilledTrade"), c.trade) << text(last);
    EXPECT_EQ(last.value("finishTriggerNum", Json()), "1") << text(last);
    EXPECT_TRUE(trigger_records(last).empty()) << text(last);
    const std::vector<SimOrder> buys = placed(m, "buy");
    ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
    EXPECT_FALSE(buys[0].is_open()) << describe(exchange(), m);
    if (c.stop) {
      EXPECT_GE(buys[0].cancel_requests, 1) << describe(exchange(), m);
    } else {
      EXPECT_EQ(buys[0].cancel_requests, 0) << describe(exchange(), m);
    }
  }
}

// ---- repeated triggers

TEST_F(SignalEndToEnd, WithMultipleTriggersEachSignalGetsItsOwnOrderAndWatchAndTheStrategyRunsOn) {
  const Market m = market("multi", 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"multiTrigger", 1}, {"takeProfitPrice", 110}}));
  for (int n = 0; n < 3; ++n) signal(m, tv_signal("7"));

  const Json armed = wait_info(m, [](const Json& r) { return stop_watches(r).size() == 3; }, from);
  ASSERT_FALSE(armed.is_null()) << "not all three armed: " << text(last_info(m)) << " " << describe(exchange(), m);
  EXPECT_EQ(run_keys(stop_watches(armed)), (std::vector<std::string>{"1", "2", "3"}));
  const Json watches = stop_watches(armed);
  for (const auto& [key, watch] : watches.items()) {
    EXPECT_EQ(watch.value("run_key", Json()), key);
    EXPECT_DOUBLE_EQ(figure(watch, "sheet"), 0.999) << text(watch);
  }
  EXPECT_EQ(armed.value("triggerNum", Json()), "3");
  EXPECT_EQ(armed.value("orderNum", Json()), "3");
  EXPECT_EQ(figure(armed, "expectedTotalTrade"), 300);
  EXPECT_EQ(figure(armed, "totalFilledTrade"), 300);
  EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 3u);
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 3u) << describe(exchange(), m);
  for (const SimOrder& buy : buys) {
    EXPECT_EQ(buy.type, "market");
    EXPECT_EQ(buy.quote_amount, 100);
  }

  // Each watch closes its own trigger; the strategy serves further signals.
  move(m, 111);
  ASSERT_TRUE(eventually([&] { return warnings(m, "takeProfitSuccess", from).size() >= 3; }))
      << describe(exchange(), m);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() >= 3; }));
  for (const SimOrder& sell : placed(m, "sell")) EXPECT_DOUBLE_EQ(sell.amount, 0.999);
  const Json closed = wait_info(
      m, [](const Json& r) { return stop_watches(r).empty() && figure(r, "totalFilledTrade") == 300; }, from);
  ASSERT_FALSE(closed.is_null()) << text(last_info(m));
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_EQ(placed(m, "sell").size(), 3u) << describe(exchange(), m);
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", from));
  EXPECT_EQ(status_of(last_info(m)), "running");

  signal(m, tv_signal("7"));
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 4; })) << describe(exchange(), m);
  ASSERT_FALSE(wait_info(m, [](const Json& r) { return r.value("triggerNum", Json()) == "4"; }, from).is_null());
  stop(m);
}

// ---- what the strategy reports when it cannot place

TEST_F(SignalEndToEnd, AnOrderTheBalanceCannotPayForIsReportedAndEndsOnlyASingleTriggerStrategy) {
  struct Case {
    const char* name;
    int multi_trigger;
  };
  const std::vector<Case> cases = {{"single", 0}, {"multi", 1}};
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    // 50 USDT do not pay for 100 USDT's worth.
    markets.push_back(market(std::string("short") + c.name, 100, 50));
    froms.push_back(host().frame_count());
    start(markets.back(), signal_params(markets.back(), Json{{"multiTrigger", c.multi_trigger}}));
    signal(markets.back(), tv_signal("7"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json failed = wait_warning(m, "signalOrderError", froms[i]);
    ASSERT_FALSE(failed.is_null()) << text(last_info(m));
    EXPECT_EQ(failed.value("warningStatus", Json()), "fail");
    EXPECT_EQ(warning_params(failed).value("log_key", Json()), "balanceNotEnough") << text(failed);
    EXPECT_EQ(warning_params(failed).value("identifier", Json()), m.identifier);
    EXPECT_TRUE(warnings(m, "signalOrderSuccess", froms[i]).empty());
    if (c.multi_trigger == 0) {
      const Json end = wait_end_report(m, froms[i]);
      ASSERT_FALSE(end.is_null()) << "no end of the run";
      EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
      EXPECT_EQ(end.value("msg_key", Json()), "createOrderError") << text(end);
      EXPECT_EQ(status_of(last_info(m)), "createOrderError") << text(last_info(m));
    } else {
      ASSERT_TRUE(passes_go_by(host(), m));
      EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[i]));
      const Json record = wait_info(m, [](const Json& r) { return r.value("triggerNum", Json()) == "1"; }, froms[i]);
      ASSERT_FALSE(record.is_null());
      EXPECT_TRUE(trigger_records(last_info(m)).empty()) << "the failed trigger is given up: " << text(last_info(m));
    }
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  }
  // The multi-trigger strategy places the next trigger the balance pays for.
  const Market& multi = markets[1];
  exchange().set_balance("USDT", 1000, multi.key);
  signal(multi, tv_signal("7"));
  ASSERT_FALSE(wait_warning(multi, "signalOrderSuccess", froms[1]).is_null()) << describe(exchange(), multi);
  const std::vector<SimOrder> buys = placed(multi, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), multi);
  EXPECT_EQ(buys[0].quote_amount, 100);
  stop(multi);
}

TEST_F(SignalEndToEnd, ACloseTheCoinsCannotCoverIsReportedAsItsFailureAndEndsTheStrategy) {
  struct Case {
    const char* name;
    double move;
    double coins_left;  // of the 0.999 the buy brought
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"profit", 111, 0, "takeProfitFail"},
      {"loss", 89, 0.5, "stopLossFail"},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("close") + c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back(), signal_params(markets.back(), Json{{"takeProfitPrice", 110}, {"stopLossPrice", 90}}));
    signal(markets.back(), tv_signal("7"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(wait_armed(m, "1", froms[i]).is_null()) << text(last_info(m));
    exchange().set_balance(m.coin, c.coins_left, m.key);
    move(m, c.move);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json failed = wait_warning(m, c.warning, froms[i]);
    ASSERT_FALSE(failed.is_null()) << describe(exchange(), m);
    EXPECT_EQ(failed.value("warningStatus", Json()), "fail");
    const Json p = warning_params(failed);
    EXPECT_EQ(p.value("log_key", Json()), "balanceNotEnough") << text(failed);
    EXPECT_EQ(p["log_params"].value("limit_balance", Json()), "0.999") << text(failed);
    EXPECT_EQ(figure(p["log_params"], "now_balance"), c.coins_left) << text(failed);
    // The runner hears of an error stop under the failure's key.
    const Json end = wait_end_report(m, froms[i]);
    ASSERT_FALSE(end.is_null()) << "no end of the run";
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), "balanceNotEnough") << text(end);
    EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
    EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    const Json last = last_info(m);
    EXPECT_EQ(status_of(last), "createOrderError") << text(last);
    EXPECT_TRUE(stop_watches(last).empty()) << text(last);
    EXPECT_TRUE(warnings(m, "takeProfitSuccess", froms[i]).empty());
    EXPECT_TRUE(warnings(m, "stopLossSuccess", froms[i]).empty());
  }
}

// ---- the expiry

TEST_F(SignalEndToEnd, AnExpiredStrategyCancelsItsRestingOrderBooksItsFillAndStopsInError) {
  const Market m = market("expiry", 100);
  const std::size_t from = host().frame_count();
  // The deadline is the wall clock's, in whole seconds.
  const auto expire_at = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch() + std::chrono::seconds(5))
                             .count();
  start(m, limit_params(m, Json{{"multiTrigger", 1}, {"expireTime", expire_at}}));
  signal(m, tv_signal("7"));
  ASSERT_TRUE(eventually([&] { return !placed(m, "buy").empty(); })) << describe(exchange(), m);
  const SimOrder buy = placed(m, "buy").front();
  EXPECT_EQ(buy.type, "limit");
  EXPECT_EQ(buy.price, 95);
  EXPECT_DOUBLE_EQ(buy.amount, 1);
  ASSERT_TRUE(exchange().fill_order(buy.id, 0.4));

  const Json expired = wait_warning(m, "expired", from);
  ASSERT_FALSE(expired.is_null()) << "no expiry: " << describe(exchange(), m);
  EXPECT_EQ(expired.value("warningStatus", Json()), "fail");
  EXPECT_EQ(warning_params(expired).value("identifier", Json()), m.identifier);
  EXPECT_EQ(warning_params(expired).value("priceType", Json()), "limit");
  const Json end = wait_end_report(m, from);
  ASSERT_FALSE(end.is_null()) << "no end of the run";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_GT(now, expire_at);

  const SimOrder after = *exchange().order(buy.id);
  EXPECT_FALSE(after.is_open()) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(after.filled, 0.4);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  const Json last = last_info(m);
  EXPECT_EQ(status_of(last), "expired") << text(last);
  EXPECT_EQ(figure(last, "totalFilledSheet"), 0.4) << text(last);
  EXPECT_EQ(figure(last, "totalFilledTrade"), 38) << text(last);
  EXPECT_TRUE(trigger_records(last).empty()) << text(last);
  // The runner is told of a stop in error, with the strategy's status.
  EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
  EXPECT_EQ(end.value("msg_key", Json()), "expired") << text(end);
}

}  // namespace
