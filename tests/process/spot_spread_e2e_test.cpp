// The spot spread through the engine binary on two simulated spot pairs:
// it buys the traded coin while the reference pair stands above it, sells
// it when the spread comes back, rests a take-profit sell after a buy, and
// sells what it holds on a stop that asks for it. The reference pair is
// never traded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/spot_spread_e2e.h"

namespace {

using namespace support::spot_spread_e2e;

class SpotSpreadRun : public SpotSpreadEndToEnd {};

using Orders = std::vector<std::string>;

// 101.99 / 99.99 - 1 = 2 % opens: 100 USDT buys 1 coin at 100, its fee of
// 0.001 coin taken from it. The reference back at 100 gives 99.99 / 100.01
// - 1 below 0.5 %: the 0.999 held are sold, 99.9 in less its fee of 0.0999.
TEST_F(SpotSpreadRun, OpensAboveTheOpeningRatioAndClosesBelowTheClosingOne) {
  const Pairs p = pairs("ssrun", 102, 100);
  const std::size_t from = host().frame_count();
  start(p, spread_params(p));
  const Json bought = wait_info(p, [](const Json& r) { return figure(r, "openSheet") > 0; }, from);
  ASSERT_FALSE(bought.is_null()) << holdings(p);
  EXPECT_EQ(placed(p.traded), Orders{"buy market 1.0"});
  EXPECT_TRUE(books(bought, "openTrade", 100) && books(bought, "openSheet", 0.999) && books(bought, "AllTrade", 100) &&
              books(bought, "win", 0))
      << text(bought);
  EXPECT_EQ(bought.value("strategyStatus", Json()), "running");
  EXPECT_EQ(bought.value("profitOrderId", Json(0)), Json(nullptr));
  move(p.primary, 100);
  const Json sold = wait_info(p, [](const Json& r) { return figure(r, "openSheet") == 0; }, from);
  ASSERT_FALSE(sold.is_null()) << holdings(p);
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell market 0.999"}));
  EXPECT_TRUE(books(sold, "openTrade", 0) && books(sold, "AllTrade", 199.9) && books(sold, "win", -0.1999))
      << text(sold);
  EXPECT_TRUE(orders_of(exchange(), p.primary).empty()) << describe(exchange(), p.primary);
  EXPECT_DOUBLE_EQ(coins(p.traded), 0);
  // The synchronisation record of a pass after the sale carries the
  // figures as text, the ratio of the profit to the budget among them; the
  // passes until then placed nothing more.
  std::vector<Json> sync;
  ASSERT_TRUE(eventually([&] { return !(sync = syncs(p, from)).empty(); }, 45000ms)) << holdings(p);
  EXPECT_EQ(sync.back().value("winRatio", Json()), "-0.001999") << text(sync.back());
  EXPECT_EQ(sync.back().value("win", Json()), "-0.1999") << text(sync.back());
  EXPECT_EQ(sync.back().value("allTrade", Json()), "199.9") << text(sync.back());
  EXPECT_EQ(sync.back().value("openSheet", Json()), "0.0") << text(sync.back());
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell market 0.999"}));
  stop(p.traded);
}

// With a take-profit margin of 2 % the buy at 100 rests a limit sell of
// the whole 0.999 at 102; the traded pair reaching 102 (while its book
// stands still, so that no spread is judged) fills it, and the watch books it.
TEST_F(SpotSpreadRun, ATakeProfitSellRestsAfterTheBuyAndIsBookedOnceFilled) {
  const Pairs p = pairs("sstake", 102, 100);
  const std::size_t from = host().frame_count();
  start(p, spread_params(p, Json{{"profitRatio", 0.02}}));
  ASSERT_TRUE(eventually([&] { return open_order_at(exchange(), p.traded, "sell", 102).id != 0; })) << holdings(p);
  const SimOrder take_profit = open_order_at(exchange(), p.traded, "sell", 102);
  EXPECT_EQ(take_profit.type, "limit");
  EXPECT_DOUBLE_EQ(take_profit.amount, 0.999);
  const Json resting = wait_info(p, [](const Json& r) { return !r.value("profitOrderId", Json()).is_null(); }, from);
  ASSERT_FALSE(resting.is_null()) << holdings(p);
  EXPECT_EQ(lib::value_text::str(resting["profitOrderId"]), std::to_string(take_profit.id));
  EXPECT_EQ(resting.value("profitRatio", Json()), 0.02);

  const Json booked = take_profit_filled(p, from);
  ASSERT_FALSE(booked.is_null()) << holdings(p);
  EXPECT_TRUE(books_take_profit(booked)) << text(booked);
  EXPECT_EQ(booked.value("profitOrderId", Json(0)), Json(nullptr));
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell limit 0.999"}));
  stop(p.traded);
}

// A stop asking to sell cancels the resting take-profit and sells the
// holding at market before the runner reports the stop.
TEST_F(SpotSpreadRun, AStopThatSellsCancelsTheTakeProfitAndSellsTheHolding) {
  const Pairs p = pairs("ssstop", 102, 100);
  start(p, spread_params(p, Json{{"profitRatio", 0.02}}));
  ASSERT_TRUE(eventually([&] { return open_order_at(exchange(), p.traded, "sell", 102).id != 0; })) << holdings(p);
  stop(p.traded, Json{{"sellWhenStopped", "1"}});
  const std::vector<SimOrder> orders = orders_of(exchange(), p.traded);
  EXPECT_EQ(placed(p.traded), (Orders{"buy market 1.0", "sell limit 0.999", "sell market 0.999"})) << holdings(p);
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1].state, "canceled");
  EXPECT_DOUBLE_EQ(coins(p.traded), 0);
  const Json last = last_info(p);
  EXPECT_TRUE(books(last, "openSheet", 0) && books(last, "openTrade", 0) && books(last, "win", -0.1999)) << text(last);
}

}  // namespace
