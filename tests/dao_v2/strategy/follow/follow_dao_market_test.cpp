#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/market_data.h"
#include "support/follow_fixture.h"
#include "support/grid_harness.h"

namespace {

using dao_v2::strategy::follow::follow_dao::PriceRefresh;
using dao_v2::strategy::follow::follow_dao::PriceUse;
using lib::Json;
using support::spot_grid_fixture::IDENTIFIER;
using support::spot_grid_fixture::START;

const auto T = static_cast<std::int64_t>(START);

// Trades of (price, time in ms); a time of -1 leaves "date" out.
model::market_data::TradeList trades(const std::vector<std::pair<double, std::int64_t>>& list) {
  model::market_data::TradeList out;
  for (const auto& [price, date] : list) {
    model::market_data::MarketTrade& trade = out.add();
    trade.price = price;
    trade.fields.add("price", std::to_string(price));
    if (date >= 0) trade.fields.add("date", std::to_string(date));
  }
  return out;
}

class FollowDaoMarketTest : public support::follow_fixture::FollowFixture {
 protected:
  void SetUp() override {
    FollowFixture::SetUp();
    ready_strategy();
    set_up_order("quant:follow");
    // One candle of this minute at 77, which a stale price gives way to.
    dao->on_server_kline = [](const Json&) {
      return Json{{"body", Json::array({Json{{"time", T + 20}, {"high", 78}, {"low", 76}, {"close", 77}}})}};
    };
  }
  PriceRefresh refresh(PriceUse use = PriceUse::check) { return run(strategy->refresh_prices(order, use)); }
  void push(const model::market_data::TradeList& list) { strategy->on_trades(IDENTIFIER, list); }
};

TEST_F(FollowDaoMarketTest, TradesComeBeforeTheTickerAndACheckEmptiesTheWindow) {
  push_ticker(100, static_cast<double>(T) * 1000);
  push(trades({{10, T * 1000}, {12, (T + 1) * 1000}, {9, (T + 1) * 1000}}));
  // A look leaves the window for the next check.
  const PriceRefresh looked = refresh(PriceUse::look);
  EXPECT_EQ(looked.last_price, 9);
  const PriceRefresh checked = refresh();
  EXPECT_EQ(checked.last_price, 9);
  EXPECT_EQ(checked.min_price, 9);
  EXPECT_EQ(checked.max_price, 12);
  EXPECT_EQ(checked.last_time, T + 1);
  // Nothing since: the ticker again, and no range.
  const PriceRefresh next = refresh();
  EXPECT_EQ(next.last_price, 100);
  EXPECT_EQ(next.last_time, T);
  EXPECT_EQ(next.min_price, std::nullopt);
  EXPECT_EQ(next.max_price, std::nullopt);
}

TEST_F(FollowDaoMarketTest, ATradeWithoutATimeCountsOnlyForTheRange) {
  push_ticker(100, static_cast<double>(T) * 1000);
  push(trades({{101, T * 1000}, {150, -1}, {90, -1}}));
  const PriceRefresh prices = refresh();
  EXPECT_EQ(prices.last_price, 101);
  EXPECT_EQ(prices.min_price, 90);
  EXPECT_EQ(prices.max_price, 150);
  EXPECT_EQ(prices.last_time, T);
}

TEST_F(FollowDaoMarketTest, APairsPositionsShareOneWindowPerCheckPass) {
  push_ticker(100, static_cast<double>(T) * 1000);
  strategy->begin_check_pass();
  push(trades({{130, T * 1000}}));
  const PriceRefresh first = refresh();
  // The status report's totals between two positions' checks take nothing.
  push(trades({{80, T * 1000}}));
  refresh(PriceUse::look);
  const PriceRefresh second = refresh();
  EXPECT_EQ(first.max_price, 130);
  EXPECT_EQ(second.max_price, 130);
  EXPECT_EQ(second.min_price, 130);
  // The next pass sees what came since the first refresh of this one.
  strategy->begin_check_pass();
  const PriceRefresh later = refresh();
  EXPECT_EQ(later.min_price, 80);
}

TEST_F(FollowDaoMarketTest, AStalePriceGivesWayToTheNewestCandle) {
  // Fresh: the ticker, its time read from milliseconds.
  advance(30);
  push_ticker(100, static_cast<double>(T) * 1000);
  PriceRefresh prices = refresh();
  EXPECT_EQ(prices.last_price, 100);
  EXPECT_EQ(prices.last_time, T);
  // More than 60 s old: the candle.
  advance(31);
  prices = refresh();
  EXPECT_EQ(prices.last_price, 77);
  EXPECT_EQ(prices.last_time, T + 20);
  EXPECT_EQ(strategy->all_tickers[IDENTIFIER].last, 77);
}

TEST_F(FollowDaoMarketTest, TheMemoStandsInWithoutATickerAndUnsubscribingDropsIt) {
  strategy->all_tickers[IDENTIFIER].last = 50;
  strategy->all_tickers[IDENTIFIER].time = T;
  advance(10);
  const PriceRefresh prices = refresh();
  EXPECT_EQ(prices.last_price, 50);
  EXPECT_EQ(prices.last_time, T);
  auto client = std::make_shared<support::grid_harness::RecordingClient>(IDENTIFIER);
  dao->exchange = client;
  run(strategy->sub_data(order));
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(client->trade_subscribes, 1);
  push(trades({{10, T * 1000}}));
  run(strategy->unsub_data(order));
  EXPECT_EQ(client->ticker_releases, 1);
  EXPECT_EQ(client->trade_releases, 1);
  EXPECT_TRUE(client->trades.empty());
  EXPECT_EQ(strategy->all_cache_trade.count(IDENTIFIER), 0u);
  EXPECT_EQ(strategy->all_tickers.count(IDENTIFIER), 0u);
  EXPECT_EQ(order->closes, 1);
}

}  // namespace
