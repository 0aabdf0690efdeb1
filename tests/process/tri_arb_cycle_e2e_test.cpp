// The cycles of the engine binary's triangular arbitrage against the
// simulated exchange: the spot pair ETH/BTC buying with BTC, the ETH
// perpetual selling and the BTC perpetual buying, at books set apart so the
// figures read exactly; the openings up to the budget, the records they
// leave and the closing slices down to nothing; and the cycle the other way
// round, selling the coin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/tri_arb_e2e.h"

namespace {

using namespace support::tri_arb_e2e;

class TriArbCycle : public TriArbEndToEnd {};

// Market legs go out together, each at its taker price: the spot pair buys
// 0.02 BTC's worth of ETH at its ask (0.4 ETH), the ETH perpetual sells
// those 0.4 ETH at its bid, the BTC perpetual buys 0.02 BTC at its ask. The
// budget of 0.05 BTC takes two such cycles and then the whole remainder of
// 0.01 BTC (less than a cycle and its minimum), and none after it. Closing
// then slices the holdings down to nothing.
TEST_F(TriArbCycle, MarketCyclesOpenAllThreeLegsUpToTheBudget) {
  const TriLegs l = legs("tricycle");
  set_books(l);
  const std::size_t from = host().frame_count();
  start(l, tri_params(l, Json{{"openRatio", -0.05}, {"totalTrade", 0.05}}));
  ASSERT_TRUE(eventually([&] { return logs(l, "openFinish", from).size() >= 3; })) << told(l, from);
  // The finish state comes after a quiet spell: once after the last cycle,
  // and between two cycles only where they were further apart than that.
  const auto reports_told = [&] { return records(host(), l.spot.strategy_id, "state", from); };
  const auto whole = [&](const std::vector<Json>& reports) {
    const std::vector<std::string> states = phase_states(reports);
    return std::count(states.begin(), states.end(), "start") == 3 && phases_told_whole(reports, engine_time(PHASE_QUIET));
  };
  ASSERT_TRUE(eventually([&] { return whole(reports_told()); })) << text(Json(reports_told())) << " " << told(l, from);

  struct Leg {
    const Market* market;
    const char* side;
    double price;  // the best price, 0.5 % through
    std::vector<double> amounts;
  };
  const std::vector<Leg> expected = {
      {&l.spot, "buy", 0.05 * 1.005, {0.4, 0.4, 0.2}},
      {&l.coin_swap, "sell", 2000 * 0.995, {4, 4, 2}},
      {&l.currency_swap, "buy", 40004 * 1.005, {20, 20, 10}},
  };
  for (const Leg& e : expected) {
    SCOPED_TRACE(e.market->identifier);
    const std::vector<SimOrder> placed = orders_of(exchange(), *e.market);
    ASSERT_EQ(placed.size(), e.amounts.size()) << orders(l);
    for (std::size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(placed[i].side, e.side);
      EXPECT_NEAR(placed[i].price, e.price, 1e-9) << orders(l);
      EXPECT_NEAR(placed[i].amount, e.amounts[i], 1e-9) << orders(l);
      EXPECT_EQ(placed[i].state, "closed") << orders(l);
    }
  }
  // Each cycle: its start line with the ratio of its prices (the perpetual's
  // bid over the spot's ask and the BTC ask, less 1, in percent), the state
  // "start", its end line.
  const std::vector<Json> starts = logs(l, "openStart", from);
  ASSERT_EQ(starts.size(), 3u) << told(l, from);
  for (const Json& s : starts) {
    EXPECT_EQ(s.value("params", Json::object()).value("ratio", Json()), "-0.009999") << text(s);
  }
  const std::vector<Json> reports = reports_told();
  EXPECT_TRUE(whole(reports)) << text(Json(reports));

  // The records: the spot leg's value, coins, average price and fees; the
  // perpetuals' sheets; the budget used.
  const Json info = wait_info(
      l, [](const Json& r) { return r.value("usedTrade", Json()) == "0.05"; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(l));
  struct Text {
    const char* role;
    const char* key;
    const char* value;
  };
  const std::vector<Text> texts = {
      {"primary", "trade", "0.05"},       {"primary", "amount", "1.0"},    {"primary", "sheet", "0.999"},
      {"primary", "price", "0.05"},       {"primary", "coinFee", "-0.001"}, {"primary", "currencyFee", "0.0"},
      {"primary", "showCost", "0.05"},    {"secondary", "trade", "2000.0"}, {"secondary", "amount", "1.0"},
      {"secondary", "sheet", "10.0"},     {"secondary", "price", "2000.0"}, {"secondary", "showCost", "2000.0"},
      {"tertiary", "trade", "2000.2"},    {"tertiary", "amount", "0.05"},  {"tertiary", "sheet", "50.0"},
      {"tertiary", "price", "40004.0"},   {"tertiary", "showCost", "2000.2"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(leg_of(info, t.role).value(t.key, Json()), t.value) << t.role << "." << t.key << " " << text(info);
  }
  EXPECT_NEAR(spot_coins(l), 0.999, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.coin_swap), -10, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.currency_swap), 50, 1e-9) << holdings(l);
  EXPECT_EQ(orders_of(exchange(), l.spot).size(), 3u) << "a cycle past the budget: " << orders(l);

  // Closing within reach: slices of 0.02 BTC, the last one whatever is left;
  // each slice its start and end lines, the last one leaves every leg at "0".
  const std::size_t closing = host().frame_count();
  ASSERT_EQ(reset(l, Json{{"closeRatio", -0.05}, {"openRatio", 0.5}}).value("success", Json()), true);
  const Json closed = wait_info(
      l, [](const Json& r) { return leg_of(r, "primary").value("amount", Json()) == "0"; }, closing);
  ASSERT_FALSE(closed.is_null()) << told(l, closing) << " " << text(last_info(l)) << " " << orders(l);
  for (const char* role : {"primary", "secondary", "tertiary"}) {
    for (const char* key : {"trade", "amount", "sheet", "price"}) {
      EXPECT_EQ(leg_of(closed, role).value(key, Json()), "0") << role << "." << key << " " << text(closed);
    }
  }
  // Two slices: 0.02 BTC's worth (0.4 ETH, 4 and 20 sheets), then all that is left.
  const std::vector<Json> close_starts = logs(l, "closeStart", closing);
  ASSERT_EQ(close_starts.size(), 2u) << told(l, closing);
  for (const Json& s : close_starts) {
    // The spot bid times the BTC bid over the ETH ask, less 1, in percent.
    EXPECT_EQ(s.value("params", Json::object()).value("ratio", Json()), "-0.209979") << text(s);
  }
  EXPECT_TRUE(eventually([&] { return logs(l, "closeFinish", closing).size() == 2u; })) << told(l, closing);
  const std::vector<Leg> closes = {
      // 0.5 % through the best price, to the pair's tick away from the book.
      {&l.spot, "sell", 0.04965, {0.4, 0.599}},
      {&l.coin_swap, "buy", 2010.21, {4, 6}},
      {&l.currency_swap, "sell", 40000 * 0.995, {20, 30}},
  };
  for (const Leg& e : closes) {
    SCOPED_TRACE(e.market->identifier);
    const std::vector<SimOrder> placed = orders_of(exchange(), *e.market);
    ASSERT_EQ(placed.size(), 3 + e.amounts.size()) << orders(l);
    for (std::size_t i = 0; i < e.amounts.size(); ++i) {
      EXPECT_EQ(placed[3 + i].side, e.side);
      EXPECT_NEAR(placed[3 + i].price, e.price, 1e-9) << orders(l);
      EXPECT_NEAR(placed[3 + i].amount, e.amounts[i], 1e-9) << orders(l);
    }
  }
  EXPECT_EQ(closed.value("usedTrade", Json()), "0.0") << text(closed);
  EXPECT_NEAR(spot_coins(l), 0, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.coin_swap), 0, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.currency_swap), 0, 1e-9) << holdings(l);
  stop(l);
  clear_books(l);
}

// Selling the coin the cycle is counted in ETH: the spot pair sells 0.4 ETH
// at its bid, the ETH perpetual buys those 0.4 ETH at its ask, and the BTC
// perpetual sells the BTC they bring at the spot bid (0.4 x 0.0499 BTC) at
// its bid; the budget used counts the coins sold.
TEST_F(TriArbCycle, SellingTheCoinSizesTheCycleInCoins) {
  TriSetup setup;
  setup.spot_coin = 1;
  setup.spot_currency = 0;
  const TriLegs l = legs("tricoinside", setup);
  set_books(l);
  const std::size_t from = host().frame_count();
  start(l, tri_sell_params(l, Json{{"openRatio", -0.05}}));
  ASSERT_TRUE(eventually([&] { return logs(l, "openFinish", from).size() >= 1; })) << told(l, from);
  const Json info = wait_info(
      l, [](const Json& r) { return r.value("usedTrade", Json()) == "0.4"; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(l)) << orders(l);
  struct Placed {
    const Market* market;
    const char* side;
    double price;  // 0.5 % through the best price, to the pair's tick away from the book
    double amount;
  };
  // 0.01996 BTC is 19.96 sheets of 0.001 BTC, to the nearest sheet 20.
  const std::vector<Placed> expected = {
      {&l.spot, "sell", 0.04965, 0.4}, {&l.coin_swap, "buy", 2010.21, 4}, {&l.currency_swap, "sell", 39800, 20}};
  for (const Placed& e : expected) {
    SCOPED_TRACE(e.market->identifier);
    const std::vector<SimOrder> placed = orders_of(exchange(), *e.market);
    ASSERT_EQ(placed.size(), 1u) << orders(l);
    EXPECT_EQ(placed[0].side, e.side);
    EXPECT_NEAR(placed[0].price, e.price, 1e-9) << orders(l);
    EXPECT_NEAR(placed[0].amount, e.amount, 1e-9) << orders(l);
    EXPECT_EQ(placed[0].state, "closed") << orders(l);
  }
  struct Text {
    const char* role;
    const char* key;
    const char* value;
  };
  // The spot leg's value and fee are in BTC, its coins net of the fee.
  const std::vector<Text> texts = {
      {"primary", "trade", "0.01996"},   {"primary", "amount", "0.4"},        {"primary", "sheet", "0.3996"},
      {"primary", "price", "0.0499"},    {"primary", "currencyFee", "-1.996e-05"}, {"secondary", "amount", "0.4"},
      {"secondary", "sheet", "4.0"},     {"secondary", "price", "2000.2"},    {"tertiary", "amount", "0.02"},
      {"tertiary", "sheet", "20.0"},     {"tertiary", "price", "40000.0"},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(leg_of(info, t.role).value(t.key, Json()), t.value) << t.role << "." << t.key << " " << text(info);
  }
  EXPECT_NEAR(spot_coins(l), 0.6, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.coin_swap), 4, 1e-9) << holdings(l);
  EXPECT_NEAR(sheets(l.currency_swap), -20, 1e-9) << holdings(l);
  stop(l);
  clear_books(l);
}

}  // namespace
