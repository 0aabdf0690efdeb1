// Copy trading of a USD-M source through the real engine binary on the
// simulated exchange (an account of its own per case, one-way unless a case
// says hedge; a sheet is 0.1 coin, sizes in steps of 0.1 sheet): the
// account's leverage and margin mode are brought to the target before an
// opening, openings are sized by the ratio of the source's amount or by
// margin times leverage and refused past the margin budget, the source's
// closes are followed by their share in reduce-only orders (on a hedge
// account, orders naming the position's side) until the position is gone and
// reported once, and the stop rules close at market once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowFuturesEndToEnd : public FollowEndToEnd {
 protected:
  // A case's follower: its contract and the first frame of its run.
  struct Followed {
    Market market;
    std::size_t from = 0;
  };
  // A contract of its own at 100 and its follower, started with `capital`
  // and `sizing` at `leverage` and `margin_mode` (0 and "": the source's).
  // One-way unless `hedge`.
  Followed follow(const char* name, double capital, const Json& sizing, bool hedge = false, double leverage = 0,
                  const char* margin_mode = "") {
    Followed made{contract(name, 100, 3000, hedge), host().frame_count()};
    start(made.market, futures_params(made.market, capital, sizing, leverage, margin_mode));
    return made;
  }
};

// The requests of an operation the exchange had for one pair.
int asked_for(const SimExchange& exchange, const char* operation, const Market& m) {
  const std::string symbol = "\"" + exchange.pair(m.identifier)->symbol + "\"";
  int count = 0;
  for (const Json& request : exchange.requests(operation)) {
    if (text(request).find(symbol) != std::string::npos) ++count;
  }
  return count;
}

// Side by side, each on a contract and an account of its own.
TEST_F(FollowFuturesEndToEnd, LeverageAndMarginModeAreBroughtToTheTargetBeforeTheOpening) {
  struct Case {
    const char* name;
    double leverage;          // the strategy's; 0: the source's
    const char* margin_mode;  // the strategy's; "": the source's
    bool isolated_before;     // the account's margin type before the signal
    int leverage_before;
    double signal_leverage;
    const char* signal_mode;
    int leverage_after;
    bool isolated_after;
  };
  const std::vector<Case> cases = {
      // The source's settings where the strategy has none.
      {"fflevsource", 0, "", false, 5, 7, "isolated", 7, true},
      // The strategy's own settings override the source's.
      {"fflevown", 3, "cross", true, 20, 10, "isolated", 3, false},
      // Already there: nothing is changed.
      {"fflevsame", 5, "", false, 5, 5, "cross", 5, false},
  };
  std::vector<Followed> followers;
  for (const Case& c : cases) {
    followers.push_back(follow(c.name, 1000, by_ratio(1), false, c.leverage, c.margin_mode));
    const Market& m = followers.back().market;
    exchange().set_leverage(m.identifier, c.leverage_before, m.key);
    exchange().set_isolated(m.identifier, c.isolated_before, m.key);
    signal(m, futures_trade(m.identifier, "buy", "open", 1, 100, "src-1", c.signal_mode, c.signal_leverage));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = followers[i].market;
    SCOPED_TRACE(c.name);
    const std::string id = position_id(m.identifier, "src-1");
    const Json booked = wait_position(m, id, followers[i].from, [](const Json& r) { return figure(r, "sheet") > 0; });
    ASSERT_FALSE(booked.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, followers[i].from);
    EXPECT_EQ(exchange().leverage(m.identifier, m.key), c.leverage_after);
    EXPECT_EQ(exchange().isolated(m.identifier, m.key), c.isolated_after);
    EXPECT_EQ(asked_for(exchange(), "adjustLeverage", m) > 0, c.leverage_before != c.leverage_after);
    EXPECT_EQ(asked_for(exchange(), "setMarginMode", m) > 0, c.isolated_before != c.isolated_after);
    // The record keeps the target: later closes use the same order object.
    const Json record = position_in(booked, id);
    EXPECT_DOUBLE_EQ(figure(record, "leverage"), c.leverage_after) << text(record);
    EXPECT_EQ(record.value("margin_mode", Json()), c.isolated_after ? "isolated" : "cross") << text(record);
    EXPECT_EQ(record.value("position_id", Json()), id) << text(record);
    ASSERT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
    EXPECT_EQ(placed(m, "buy")[0].type, "market");
    EXPECT_DOUBLE_EQ(placed(m, "buy")[0].amount, 10);
    EXPECT_DOUBLE_EQ(position_sheets(m), 10);
    // The margin held is the fill's value over the target leverage.
    EXPECT_NEAR(figure(booked, "totalMargin"), 100.0 / c.leverage_after, 1e-6) << text(booked);
  }
}

TEST_F(FollowFuturesEndToEnd, OpeningsAreSizedByRatioOrByMarginTimesLeverageAndRefusedPastTheBudget) {
  struct Case {
    const char* name;
    Json sizing;
    std::vector<double> source_amounts;  // of the openings that pass, then the one refused
    std::vector<double> sheets;          // what the passing ones buy
    double refused_need;                 // the margin the refused one needs
  };
  // At 100 and leverage 5 with a budget of 100: the passing openings take it all.
  const std::vector<Case> cases = {
      // Half the source's coins: 2 and 3 coins hold 40 and 60.
      {"ffsizeratio", by_ratio(0.5), {4, 6, 0.2}, {20, 30}, 2},
      // 50 of margin at leverage 5 buys 250 worth, whatever the source's amount.
      {"ffsizevalue", by_value(50), {1, 7, 3}, {25, 25}, 50},
  };
  std::vector<Followed> followers;
  for (const Case& c : cases) {
    followers.push_back(follow(c.name, 100, c.sizing, false, 5));
    const Market& m = followers.back().market;
    for (std::size_t i = 0; i < c.source_amounts.size(); ++i) {
      const std::string order_id = "src-" + std::to_string(i);
      signal(m, futures_trade(m.identifier, "buy", "open", c.source_amounts[i], 100, order_id, "cross", 10));
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const Market& m = followers[k].market;
    const std::size_t from = followers[k].from;
    SCOPED_TRACE(c.name);
    const Json refused = wait_notice(m, "createOrderFail", from);
    ASSERT_FALSE(refused.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
    const Json params = refused.value("params", Json::object());
    EXPECT_EQ(params.value("dbKey", Json()), m.identifier) << text(refused);
    EXPECT_EQ(params.value("log_key", Json()), "followMaxBalance") << text(refused);
    const Json log_params = params.value("log_params", Json::object());
    EXPECT_NEAR(figure(log_params, "free_balance"), 0, 1e-9) << text(refused);
    EXPECT_NEAR(figure(log_params, "need_balance"), c.refused_need, 1e-9) << text(refused);
    EXPECT_EQ(log_params.value("balance_unit", Json()), "USDT") << text(refused);

    const Json all_booked = wait_info(
        m, [](const Json& r) { return details(r).size() == 2 && figure(r, "totalMargin") == 100; }, from);
    ASSERT_FALSE(all_booked.is_null()) << text(last_info(m));
    const std::vector<SimOrder> buys = placed(m, "buy");
    ASSERT_EQ(buys.size(), c.sheets.size()) << describe(exchange(), m);
    double total = 0;
    for (std::size_t i = 0; i < buys.size(); ++i) {
      EXPECT_EQ(buys[i].type, "market");
      EXPECT_DOUBLE_EQ(buys[i].amount, c.sheets[i]);
      total += c.sheets[i];
    }
    EXPECT_DOUBLE_EQ(position_sheets(m), total);
    EXPECT_EQ(notices(m, "createOrderFail", from).size(), 1u);
    EXPECT_TRUE(eventually([&] { return notices(m, "createOrderSuccess", from).size() == 2; }))
        << text(notices(m, "createOrderSuccess", from));
    for (const Json& w : notices(m, "createOrderSuccess", from)) {
      const Json p = w.value("params", Json::object());
      EXPECT_EQ(p.value("op", Json()), "open") << text(w);
      EXPECT_EQ(p.value("tradeType", Json()), "futures") << text(w);
      EXPECT_EQ(p.value("currency", Json()), "USDT") << text(w);
    }
  }
}

// Long and short side by side, and a short on a hedge-mode account: the
// source opens, closes a quarter, then the rest.
TEST_F(FollowFuturesEndToEnd, TheSourcesClosesAreFollowedByTheirShareReduceOnlyUntilThePositionIsReportedOnce) {
  struct Case {
    const char* name;
    const char* open_side;   // the source's trade that opens
    const char* close_side;  // and the one that closes
    bool hedge;              // a hedge-mode account: closes name the position's side
  };
  const std::vector<Case> cases = {{"ffcloselong", "buy", "sell", false},
                                   {"ffcloseshort", "sell", "buy", false},
                                   {"ffclosehedge", "sell", "buy", true}};
  std::vector<Followed> followers;
  for (const Case& c : cases) {
    followers.push_back(follow(c.name, 1000, by_ratio(1), c.hedge));
    const Market& m = followers.back().market;
    // One signal after the other: each is placed and its fill looked at before the next.
    signal(m, futures_trade(m.identifier, c.open_side, "open", 2, 100, "src-1"));
    signal(m, futures_trade(m.identifier, c.close_side, "close", 0.5, 100, "src-1"));
    signal(m, futures_trade(m.identifier, c.close_side, "close", 1.5, 100, "src-1"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Market& m = followers[i].market;
    ASSERT_TRUE(eventually([&] { return placed(m, c.close_side).size() == 2; }))
        << describe(exchange(), m) << " " << told(host(), m.strategy_id, followers[i].from);
    ASSERT_EQ(placed(m, c.open_side).size(), 1u) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(placed(m, c.open_side)[0].amount, 20);
    const std::vector<SimOrder> closes = placed(m, c.close_side);
    const std::string held_side = std::string(c.open_side) == "buy" ? "long" : "short";
    for (const SimOrder& close : closes) {
      EXPECT_EQ(close.type, "market");
      if (c.hedge) {
        EXPECT_EQ(close.position_side, held_side) << describe(exchange(), m);
      } else {
        EXPECT_TRUE(close.reduce_only) << describe(exchange(), m);
      }
    }
    EXPECT_DOUBLE_EQ(closes[0].amount, 5);
    EXPECT_DOUBLE_EQ(closes[1].amount, 15);
    const char* side = c.hedge ? held_side.c_str() : "both";
    EXPECT_TRUE(eventually([&] { return position_sheets(m, side) == 0; })) << describe(exchange(), m);
  }
  // The last close is booked at the next status pass of the closing orders,
  // some 20 s after the first; the status records between show the quarter.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Market& m = followers[i].market;
    const Json done = wait_finished(m, followers[i].from);
    ASSERT_FALSE(done.is_null()) << describe(exchange(), m) << " " << text(last_info(m));
    EXPECT_EQ(done.value("side", Json()), std::string(c.open_side) == "buy" ? "bid" : "ask") << text(done);
    EXPECT_NEAR(figure(done, "sheet"), 20, 1e-9) << text(done);
    EXPECT_NEAR(figure(done, "finishSheet"), 20, 1e-9) << text(done);
    EXPECT_EQ(done.value("closeType", Json()), "follow") << text(done);
    const std::string id = position_id(m.identifier, "src-1");
    const auto quarter = [&id](const Json& r) {
      const Json record = position_in(r, id);
      return figure(record, "finish_sheet") == 5 && record.value("close_id", Json::object()).size() == 1;
    };
    Json quarter_info;
    for (const Json& r : follow_infos(host(), m, followers[i].from)) {
      if (quarter_info.is_null() && quarter(r)) quarter_info = r;
    }
    ASSERT_FALSE(quarter_info.is_null()) << text(follow_infos(host(), m, followers[i].from));
    const Json record = position_in(quarter_info, id);
    EXPECT_DOUBLE_EQ(figure(record, "total_finish_sheet"), 20) << text(record);
    // The rest waits in its closing order; a quarter of the margin is given back.
    EXPECT_DOUBLE_EQ(figure(record, "order_sheet"), 15) << text(record);
    EXPECT_NEAR(figure(quarter_info, "totalMargin"), 30, 1e-6) << text(quarter_info);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(finished(followers[i].market, followers[i].from).size(), 1u);
    EXPECT_EQ(orders_of(exchange(), followers[i].market).size(), 3u) << describe(exchange(), followers[i].market);
  }
}

// The stop rules of a futures position are fractions of its margin: at
// leverage 5 a ratio of 0.5 lies 10% from the entry. A long's take-profit and
// a short's stop-loss both fire past 110, each closing at market once.
TEST_F(FollowFuturesEndToEnd, TheStopRulesCloseAtMarketOnceWithTheirNotice) {
  struct Case {
    const char* name;
    const char* open_side;
    Json ratios;
    const char* notice;
    const char* close_type;
  };
  const std::vector<Case> cases = {
      {"ffstoptp", "buy", Json{{"profitRatio", 0.5}}, "profitSuccess", "profit"},
      {"ffstopsl", "sell", Json{{"lossRatio", 0.5}}, "lossSuccess", "loss"},
  };
  std::vector<Followed> followers;
  for (const Case& c : cases) {
    Followed made{contract(c.name, 100), host().frame_count()};
    start(made.market, futures_params(made.market, 1000, by_ratio(1), 5, "", c.ratios));
    signal(made.market, futures_trade(made.market.identifier, c.open_side, "open", 1, 100, "src-1"));
    followers.push_back(made);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Market& m = followers[i].market;
    ASSERT_TRUE(eventually([&] { return !notices(m, "createOrderSuccess", followers[i].from).empty(); }))
        << describe(exchange(), m) << " " << told(host(), m.strategy_id, followers[i].from);
  }
  passes_go_by(2);
  for (const Followed& f : followers) move(f.market, 111);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Market& m = followers[i].market;
    const std::size_t from = followers[i].from;
    const Json done = wait_finished(m, from);
    ASSERT_FALSE(done.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
    EXPECT_EQ(done.value("closeType", Json()), c.close_type) << text(done);
    EXPECT_NEAR(figure(done, "finishSheet"), 10, 1e-9) << text(done);
    const Json notice = wait_notice(m, c.notice, from);
    ASSERT_FALSE(notice.is_null()) << told(host(), m.strategy_id, from);
    const Json params = notice.value("params", Json::object());
    EXPECT_EQ(params.value("dbKey", Json()), m.identifier) << text(notice);
    EXPECT_GT(figure(params, "price"), 110) << text(notice);
    EXPECT_EQ(params.value("currency", Json()), "USDT") << text(notice);
    const char* close_side = std::string(c.open_side) == "buy" ? "sell" : "buy";
    ASSERT_EQ(placed(m, close_side).size(), 1u) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(placed(m, close_side)[0].amount, 10);
    EXPECT_TRUE(placed(m, close_side)[0].reduce_only) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(position_sheets(m), 0);
  }
  passes_go_by(6);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(finished(followers[i].market, followers[i].from).size(), 1u);
    EXPECT_EQ(notices(followers[i].market, cases[i].notice, followers[i].from).size(), 1u);
    EXPECT_EQ(orders_of(exchange(), followers[i].market).size(), 2u) << describe(exchange(), followers[i].market);
  }
}

}  // namespace
