// The futures grid's view of the market: the latest price from the ticker
// and the pushed trades, the trades' range, and the candles as the fallback
// for a stale price.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/exchange/market_cache.h"
#include "support/future_grid_fixture.h"

namespace {

using lib::Json;
using model::market_data::TradeList;
using support::future_grid_fixture::IDENTIFIER;

class FutureGridPriceTest : public support::future_grid_fixture::FutureGridFixture {
 protected:
  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }

  // A ticker with exactly these time keys (the cache merges keys, so it starts afresh).
  void ticker_with(double last, std::optional<std::string> timestamp, std::optional<std::string> ts) {
    dao->cache_ticker_data.clear();
    model::market_data::TickerSnapshot ticker;
    ticker.last = last;
    ticker.fields.add("last", lib::json_util::encode(Json(last), std::string("0")));
    if (timestamp) ticker.fields.add("timestamp", *timestamp);
    if (ts) ticker.fields.add("ts", *ts);
    dao->_handler_ticker(IDENTIFIER, ticker);
  }

  // Trades of (price, date text); an empty date leaves the key out.
  static TradeList trade_list(const std::vector<std::pair<double, std::string>>& trades) {
    TradeList list;
    for (const auto& [price, date] : trades) {
      auto& trade = list.add();
      trade.price = price;
      trade.fields.add("price", lib::json_util::encode(Json(price), std::string("0")));
      if (!date.empty()) trade.fields.add("date", date);
    }
    return list;
  }

  static Json candle(std::int64_t time, Json high, Json low, Json close = nullptr) {
    Json item{{"time", time}, {"high", std::move(high)}, {"low", std::move(low)}};
    if (!close.is_null()) item["close"] = std::move(close);
    return item;
  }

  // The kline store is shared per pair and serves a fresh reply for a while.
  void fresh_candles(Json candles) {
    market().clear_kline_cache();
    dao->candles = std::move(candles);
  }
};

TEST_F(FutureGridPriceTest, WithoutDataAccessNothingIsKnownAndNothingChanges) {
  make_grid();
  const auto price = run(grid->get_cache_price());
  EXPECT_FALSE(price.price);
  EXPECT_FALSE(price.highest);
  EXPECT_FALSE(price.lowest);
  EXPECT_FALSE(price.time);
  EXPECT_EQ(run(grid->get_last_kline()), Json::array());
  EXPECT_EQ(grid->last_price, 0);
  EXPECT_EQ(grid->last_ticker_time, 0);
  EXPECT_EQ(grid->last_kline_time, 0);
}

TEST_F(FutureGridPriceTest, TickerTimeIsReadInWholeSeconds) {
  bare_grid();
  const std::string ms = std::to_string(now() * 1000 + 999);
  const std::string secs = std::to_string(now() - 3);
  struct Case {
    const char* name;
    std::optional<std::string> timestamp, ts;
    std::int64_t expected;
    int fetches;  // candle fetches the call makes
  };
  const std::vector<Case> cases{
      {"milliseconds are cut to seconds", ms, std::nullopt, now(), 0},
      {"seconds stay", std::nullopt, secs, now() - 3, 0},
      {"timestamp before ts", secs, ms, now() - 3, 0},
      {"the largest seconds value is not milliseconds", std::string("99999999999"), std::nullopt, 99999999999, 0},
      // No time at all is time 0, which is stale at once.
      {"no time", std::nullopt, std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    fresh_candles(Json::array());
    dao->candle_fetches = 0;
    ticker_with(150.5, c.timestamp, c.ts);
    const auto price = run(grid->get_cache_price());
    EXPECT_EQ(price.price, 150.5) << c.name;
    EXPECT_EQ(price.time, c.expected) << c.name;
    EXPECT_EQ(grid->last_price, 150.5) << c.name;
    EXPECT_EQ(grid->last_ticker_time, static_cast<double>(c.expected)) << c.name;
    EXPECT_EQ(dao->candle_fetches, c.fetches) << c.name;
  }
}

TEST_F(FutureGridPriceTest, PushedTradesGiveTheLatestPriceAndTheirRangeToOneCallOnly) {
  bare_grid();
  const std::string t = std::to_string(now());
  const std::string t_ms = std::to_string(now() * 1000);
  const std::string earlier = std::to_string(now() - 1);
  struct Case {
    const char* name;
    std::vector<std::pair<double, std::string>> trades;
    double price, highest, lowest;
    std::int64_t time;
  };
  // The ticker is at 150 with the time now - 2.
  const std::vector<Case> cases{
      {"equal times: the later trade wins", {{10, t}, {12, t}, {9, earlier}}, 12, 12, 9, now()},
      {"a time in milliseconds", {{10, t_ms}}, 10, 10, 10, now()},
      {"an earlier trade later in the list does not win", {{11, t}, {13, earlier}}, 11, 13, 11, now()},
      // A trade without a time is the latest by its place and keeps the
      // time of what it replaced: the earlier trade's, or the ticker's.
      {"no date after a dated trade", {{11, t}, {14, ""}}, 14, 14, 11, now()},
      {"no date at all", {{14, ""}}, 14, 14, 14, now() - 2},
  };
  for (const Case& c : cases) {
    ticker_with(150, std::nullopt, std::to_string(now() - 2));
    grid->trade_handler(IDENTIFIER, trade_list(c.trades));
    auto price = run(grid->get_cache_price());
    EXPECT_EQ(price.price, c.price) << c.name;
    EXPECT_EQ(price.highest, c.highest) << c.name;
    EXPECT_EQ(price.lowest, c.lowest) << c.name;
    EXPECT_EQ(price.time, c.time) << c.name;
    EXPECT_EQ(grid->last_price, c.price) << c.name;
    EXPECT_TRUE(grid->cache_trade.empty()) << c.name;
    // The trades were taken: the next call sees the ticker alone.
    price = run(grid->get_cache_price());
    EXPECT_EQ(price.price, 150) << c.name;
    EXPECT_FALSE(price.highest) << c.name;
    EXPECT_FALSE(price.lowest) << c.name;
  }
  EXPECT_EQ(dao->candle_fetches, 0);
}

TEST_F(FutureGridPriceTest, AStoredPriceIsRefreshedFromTheCandlesOnlyWhenStale) {
  struct Case {
    const char* name;
    double stored_price;
    double age;
    Json candles;
    int fetches;
    std::optional<double> price;
    std::int64_t time;
  };
  const std::int64_t t = now();
  const std::vector<Case> cases{
      {"25 s old: nothing fetched, nothing returned", 140, 25, Json::array(), 0, std::nullopt, 0},
      {"61 s old, no candle: the stored price", 140, 61, Json::array(), 1, 140, t - 61},
      {"61 s old, a newer candle: its close", 140, 61, Json::array({candle(t - 20, 146, 144, 145)}), 1, 145, t - 20},
      // Before the first price the stored 0 is no price.
      {"never a price", 0, static_cast<double>(t), Json::array(), 1, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    bare_grid();
    fresh_candles(c.candles);
    dao->candle_fetches = 0;
    grid->last_price = c.stored_price;
    grid->last_ticker_time = static_cast<double>(t) - c.age;
    const auto price = run(grid->get_cache_price());
    EXPECT_EQ(dao->candle_fetches, c.fetches) << c.name;
    EXPECT_EQ(price.price, c.price) << c.name;
    EXPECT_EQ(price.time, c.time) << c.name;
    EXPECT_FALSE(price.highest) << c.name;
  }
}

TEST_F(FutureGridPriceTest, CandlesMoveTheCandleRangeAndANotOlderCloseBecomesThePrice) {
  bare_grid();
  const std::int64_t t = now();
  grid->last_price = 150;
  grid->last_ticker_time = static_cast<double>(t - 90);
  // Older than the stored price: only its range counts. Newer: its close is
  // the price. No close: the range and time still move.
  fresh_candles(Json::array({candle(t - 120, 152, 148, 149), candle(t - 60, 155, 151, 153)}));
  Json result = run(grid->get_last_kline());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[1]["check_time"], t - 60);
  EXPECT_EQ(grid->last_kline_time, static_cast<double>(t - 60));
  EXPECT_EQ(grid->last_kline_max_price, 155);
  EXPECT_EQ(grid->last_kline_min_price, 151);
  EXPECT_EQ(grid->last_price, 153);
  EXPECT_EQ(grid->last_ticker_time, static_cast<double>(t - 60));

  // An older candle leaves the range alone; one of the same time replaces it.
  fresh_candles(Json::array({candle(t - 120, 170, 100, 160), candle(t - 60, 158, 152)}));
  run(grid->get_last_kline());
  EXPECT_EQ(grid->last_kline_time, static_cast<double>(t - 60));
  EXPECT_EQ(grid->last_kline_max_price, 158);
  EXPECT_EQ(grid->last_kline_min_price, 152);
  EXPECT_EQ(grid->last_price, 153) << "a candle without a close sets no price";

  fresh_candles(Json::array({candle(t, 161, 157)}));
  run(grid->get_last_kline());
  EXPECT_EQ(grid->last_kline_time, static_cast<double>(t));
  EXPECT_EQ(grid->last_kline_max_price, 161);
  EXPECT_EQ(grid->last_price, 153);
  EXPECT_EQ(grid->last_ticker_time, static_cast<double>(t - 60));
}

}  // namespace
