#include "dao_v2/exchange/market_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/loop_config.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/common/server_base.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao_v2::exchange::market_cache::KlineList;
using dao_v2::exchange::market_cache::KlineRefresh;
using dao_v2::exchange::market_cache::MarketDataCache;
using dao_v2::exchange::market_cache::refresh_kline;
using dao_v2::exchange::market_cache::refresh_trade_fee;
using dao_v2::exchange::market_cache::ServerKlineCandle;
using dao_v2::exchange::market_cache::trade_fee_key;
using dao_v2::exchange::market_cache::TradeFeeRecord;
using exceptions::common_exception::CommonException;
using exchange_v2::common::server_base::ServerBase;
using lib::Json;
using support::FakeChannel;
using namespace std::chrono_literals;

constexpr const char* PAIR = "ethswapusdt:binance";
constexpr std::int64_t INTERVAL = 20;

ServerKlineCandle candle(std::int64_t time, std::optional<double> high, std::optional<double> low, double close) {
  return ServerKlineCandle{time, high, low, close};
}

class MarketCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<ServerBase>(channel, Json(PAIR), "key-7");
    client->market = "binance";
    client->trade_type = "swap";
  }
  void TearDown() override {
    lib::time_util::reset_for_tests();
  }

  // Both clocks at `seconds` of the test's time; a setting of the wall clock
  // alone (`clock.shift_wall`) stays as it was.
  void set_time(double seconds) {
    const double jump = clock.wall() - clock.steady();
    clock.set_steady(seconds);
    clock.set_wall(seconds + jump);
  }

  MarketDataCache& cache() { return engine->get<MarketDataCache>(); }
  // A context of its own, as a new process starts with.
  void renew_engine() { engine = std::make_shared<lib::engine_context::EngineContext>(); }

  dao_v2::exchange::market_cache::KlineFetch kline_fetch() {
    return [client = client](std::int64_t last_check_time) -> asio::awaitable<Json> {
      Json last(last_check_time);
      co_return co_await client->get_server_kline(std::move(last));
    };
  }
  // The relay's fee list answers through the channel; the record is the first item's.
  dao_v2::exchange::market_cache::TradeFeeFetch fee_fetch() {
    return [channel = channel]() -> asio::awaitable<std::optional<TradeFeeRecord>> {
      Json descriptor = {{"method", "tradeFee"}};
      const Json reply = co_await channel->send_request(std::move(descriptor));
      if (!reply.is_object() || !reply.contains("info")) co_return std::nullopt;
      co_return TradeFeeRecord::from_item(reply["info"][0]);
    };
  }

  KlineRefresh klines() { return clock.drive(loop, refresh_kline(engine, PAIR, INTERVAL, kline_fetch())); }
  std::optional<TradeFeeRecord> fee() {
    return clock.drive(loop, refresh_trade_fee(engine, FEE_KEY, fee_fetch()));
  }

  // Runs two coroutines side by side on the one loop until both are done,
  // their waits ending in the order of their deadlines.
  void run_together(conf::loop_config::Coroutine first, conf::loop_config::Coroutine second) {
    clock.drive(loop, both(std::move(first), std::move(second)));
  }
  static asio::awaitable<void> both(conf::loop_config::Coroutine first, conf::loop_config::Coroutine second) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (std::move(first) && std::move(second));
  }
  conf::loop_config::Coroutine kline_into(KlineRefresh& out) {
    return [](KlineRefresh& out, lib::engine_context::EngineContextPtr engine,
              dao_v2::exchange::market_cache::KlineFetch fetch) -> asio::awaitable<void> {
      out = co_await refresh_kline(std::move(engine), PAIR, INTERVAL, std::move(fetch));
    }(out, engine, kline_fetch());
  }
  conf::loop_config::Coroutine fee_into(std::optional<TradeFeeRecord>& out) {
    return [](std::optional<TradeFeeRecord>& out, lib::engine_context::EngineContextPtr engine,
              dao_v2::exchange::market_cache::TradeFeeFetch fetch) -> asio::awaitable<void> {
      out = co_await refresh_trade_fee(std::move(engine), FEE_KEY, std::move(fetch));
    }(out, engine, fee_fetch());
  }

  static Json body(Json items) { return Json{{"body", std::move(items)}}; }
  static Json fee_reply(double maker) {
    return Json{{"info", Json::array({Json{{"openMaker", maker}, {"openTaker", 0.0005}, {"closeMaker", maker},
                                           {"closeTaker", 0.0005}}})}};
  }
  bool kline_lock_exists(const std::string& key) {
    auto keys = cache().kline_lock_keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  inline static const std::string FEE_KEY = trade_fee_key("key-7", PAIR);
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // Both clocks read second 1000 at the start. Its context is its own, as a
  // test takes fresh engine contexts.
  support::ManualClock clock{1000.0, 1000.0};
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
  std::shared_ptr<ServerBase> client;
};

// ---- the store

TEST_F(MarketCacheTest, CandleFreshnessAndSweepSchedule) {
  cache().set_kline_cache(PAIR, {candle(7, 2, 1, 1.5)}, 1000, 7);
  set_time(1019.9);  // whole seconds: still 1019
  EXPECT_TRUE(cache().get_valid_kline_cache(PAIR, 20).has_value());
  EXPECT_TRUE(cache().is_kline_cache_valid(PAIR, 20));
  set_time(1020);
  EXPECT_FALSE(cache().get_valid_kline_cache(PAIR, 20).has_value());
  EXPECT_FALSE(cache().is_kline_cache_valid(PAIR, 20));
  EXPECT_TRUE(cache().get_kline_cache(PAIR).has_value());  // stale, still served
  ASSERT_EQ(cache().last_cleanup_time(), 1019);            // the first lookup swept

  // 1800 s old is kept, 1801 s old goes, and so does the lock of a key without an entry.
  cache().set_kline_cache("old", {}, 1079 - 1801, 0);
  cache().set_kline_cache("kept", {}, 1079 - 1800, 0);
  cache()._get_kline_lock("old");
  cache()._get_kline_lock("never");
  set_time(1019 + 59);
  cache().get_valid_kline_cache(PAIR, 20);
  EXPECT_TRUE(cache().get_kline_cache("old").has_value());  // 59 s after the last sweep: none
  set_time(1019 + 60);
  cache().get_valid_kline_cache(PAIR, 20);
  EXPECT_EQ(cache().last_cleanup_time(), 1079);
  EXPECT_FALSE(cache().get_kline_cache("old").has_value());
  EXPECT_TRUE(cache().get_kline_cache("kept").has_value());
  EXPECT_FALSE(kline_lock_exists("old"));
  EXPECT_FALSE(kline_lock_exists("never"));
}

TEST_F(MarketCacheTest, CandleSweepKeepsALockInUseAndSkipsAnEmptyCache) {
  auto held = cache()._get_kline_lock("first-refresh");
  ASSERT_TRUE(clock.drive(loop, held->acquire(0ms)));
  cache()._get_kline_lock("idle");
  // Empty cache: nothing swept, the time still moves on.
  cache().get_valid_kline_cache(PAIR, 20);
  EXPECT_EQ(cache().last_cleanup_time(), 1000);
  EXPECT_TRUE(kline_lock_exists("idle"));

  cache().set_kline_cache(PAIR, {}, 1000, 0);
  cache()._cleanup_expired_kline_cache();
  EXPECT_FALSE(kline_lock_exists("idle"));
  // A refresh still running keeps its lock, so a newcomer queues behind it
  // instead of starting a second refresh of the same pair.
  EXPECT_TRUE(kline_lock_exists("first-refresh"));
  EXPECT_EQ(cache()._get_kline_lock("first-refresh"), held);
  held->release();
  cache()._cleanup_expired_kline_cache();
  EXPECT_FALSE(kline_lock_exists("first-refresh"));
}

TEST_F(MarketCacheTest, CandleEntryEditsAndMissingKeys) {
  EXPECT_TRUE(cache().get_kline_cache_data("none").empty());
  EXPECT_EQ(cache().get_kline_cache_last_check_time("none"), 0);
  cache().update_kline_cache_time("none", 5);
  EXPECT_FALSE(cache().get_kline_cache("none").has_value());  // no entry made

  cache().set_kline_cache(PAIR, {candle(9, 3, 1, 2)}, 900, 9);
  cache().update_kline_cache_time(PAIR, 985);
  auto entry = cache().get_kline_cache(PAIR);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->update_time, 985);
  EXPECT_EQ(entry->last_check_time, 9);
  EXPECT_EQ(entry->data, KlineList{candle(9, 3, 1, 2)});

  cache()._get_kline_lock(PAIR);
  cache().clear_kline_cache("other");
  EXPECT_TRUE(cache().get_kline_cache(PAIR));
  cache().clear_kline_cache();
  EXPECT_FALSE(cache().get_kline_cache(PAIR));
  EXPECT_TRUE(kline_lock_exists(PAIR));
}

TEST_F(MarketCacheTest, FeeFreshnessFailedStoreAndSweep) {
  const TradeFeeRecord record = TradeFeeRecord::from_item(fee_reply(0.0002)["info"][0]);
  cache().set_trade_fee_cache("a", record);
  set_time(1000 + 28799);
  EXPECT_EQ(cache().get_valid_trade_fee_cache("a"), record);
  set_time(1000 + 28800);
  EXPECT_FALSE(cache().get_valid_trade_fee_cache("a").has_value());
  ASSERT_TRUE(cache().get_trade_fee_cache_info("a"));
  EXPECT_EQ(cache().get_trade_fee_cache_info("a")->data, record);

  set_time(5000);
  cache().set_trade_fee_cache("failed", std::nullopt);
  EXPECT_EQ(cache().get_trade_fee_cache_info("failed")->update_time, 5000 - 28795);
  EXPECT_FALSE(cache().get_valid_trade_fee_cache("failed").has_value());

  // Sweeps: the first lookup swept at 1000 + 28799; the next is due 3600 s later.
  const std::int64_t swept = cache().trade_fee_last_cleanup();
  ASSERT_EQ(swept, 1000 + 28799);
  cache().set_trade_fee_cache("b", record);  // stored at 5000
  set_time(static_cast<double>(swept + 3599));
  cache().get_valid_trade_fee_cache("x");
  EXPECT_EQ(cache().trade_fee_last_cleanup(), swept);
  set_time(5000 + 86400);  // "b" exactly one day old is kept; "a" goes with its lock
  cache()._get_trade_fee_lock("a");
  cache().get_valid_trade_fee_cache("x");
  EXPECT_EQ(cache().trade_fee_last_cleanup(), 5000 + 86400);
  EXPECT_FALSE(cache().get_trade_fee_cache_info("a"));
  EXPECT_TRUE(cache().get_trade_fee_cache_info("b"));
  EXPECT_TRUE(cache().trade_fee_lock_keys().empty());
  set_time(5000 + 86401 + 3600);
  cache().get_valid_trade_fee_cache("x");
  EXPECT_FALSE(cache().get_trade_fee_cache_info("b"));
}

TEST_F(MarketCacheTest, DueFeeSweepOnAnEmptyCacheDropsEveryFreeLock) {
  cache()._get_trade_fee_lock("a");
  auto held = cache()._get_trade_fee_lock("held");
  ASSERT_TRUE(clock.drive(loop, held->acquire(0ms)));
  set_time(3600);  // due an hour after the (initial) last sweep
  cache()._cleanup_expired_trade_fee_cache();
  EXPECT_EQ(cache().trade_fee_lock_keys(), std::vector<std::string>{"held"});
  held->release();
}

TEST_F(MarketCacheTest, SettingTheWallClockNeitherExpiresNorProlongsAnEntry) {
  // Candles (20 s window, 1800 s life) and a fee record (8 h window) stored at
  // second 1000, then the wall clock set: each lasts its own seconds.
  const TradeFeeRecord record = TradeFeeRecord::from_item(fee_reply(0.0002)["info"][0]);
  for (const double jump : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(jump);
    renew_engine();
    clock.set_steady(1000);
    clock.set_wall(1000);
    cache().set_trade_fee_cache("fee", record);
    cache().set_kline_cache(PAIR, {candle(7, 2, 1, 1.5)}, 1000, 7);
    cache().set_kline_cache("old", {}, 1000, 0);

    clock.shift_wall(jump);
    set_time(1019.9);
    EXPECT_TRUE(cache().get_valid_kline_cache(PAIR, 20).has_value());
    set_time(1020);
    EXPECT_FALSE(cache().get_valid_kline_cache(PAIR, 20).has_value());
    set_time(1000 + 1800);
    cache()._cleanup_expired_kline_cache();
    EXPECT_TRUE(cache().get_kline_cache("old").has_value());
    set_time(1000 + 1801);
    cache()._cleanup_expired_kline_cache();
    EXPECT_FALSE(cache().get_kline_cache("old").has_value());

    set_time(1000 + 28799);
    EXPECT_EQ(cache().get_valid_trade_fee_cache("fee"), record);
    set_time(1000 + 28800);
    EXPECT_FALSE(cache().get_valid_trade_fee_cache("fee").has_value());
  }
}

// ---- candle refresh through the request client

TEST_F(MarketCacheTest, CandleRefreshScheduleAndCheckTime) {
  channel->reply(body(Json::array({Json{{"time", 60}, {"high", 2.5}, {"low", 1}, {"close", "2"}},
                                   Json{{"time", 120}, {"high", "3"}, {"low", 2}, {"close", 2.75}}})))
      .reply(body(Json::array({Json{{"time", 180}, {"high", 4}, {"low", 3}}})))
      .reply(Json{{"body", nullptr}})
      .reply(body(Json::array()));

  KlineRefresh first = klines();
  EXPECT_TRUE(first.fetched);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.data, (KlineList{candle(60, 2.5, 1, 2), candle(120, 3, 2, 2.75)}));
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].text,
            R"({"method": "forward", "url": "/v3/minuteKline", "sign_data": {"is_sign": false}, )"
            R"("send_data": {"dbKey": "ethswapusdt:binance", "checkTime": "0", "origin": "quant"}, "api_key_id": "key-7", )"
            R"("market": "binance", "trade_type": "swap", "version": "v2"})");
  EXPECT_EQ(channel->calls[0].timeout, 10.0);

  set_time(1019);  // inside the window: from memory
  EXPECT_EQ(klines().data, first.data);
  EXPECT_EQ(channel->calls.size(), 1u);

  set_time(1020);  // the newest candle time goes out as the check time
  KlineRefresh second = klines();
  ASSERT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(channel->calls[1].data["send_data"]["checkTime"], "120");
  EXPECT_EQ(second.data, (KlineList{candle(180, 4, 3, 0)}));
  EXPECT_EQ(cache().get_kline_cache_last_check_time(PAIR), 180);

  set_time(1040);  // nothing usable: old candles, asked again 5 s later at the earliest
  EXPECT_EQ(klines().data, second.data);
  EXPECT_EQ(cache().get_kline_cache(PAIR)->update_time, 1040 - 15);
  set_time(1044);
  klines();
  EXPECT_EQ(channel->calls.size(), 3u);
  set_time(1045);
  EXPECT_TRUE(klines().data.empty());  // an empty list empties the candles, the check time stays
  EXPECT_EQ(channel->calls.size(), 4u);
  EXPECT_EQ(cache().get_kline_cache_last_check_time(PAIR), 180);
  EXPECT_EQ(cache().get_kline_cache(PAIR)->update_time, 1045);
}

// Every reader of a fresh entry holds the one list the refresh stored, and a
// later refresh stores a list of its own: what a reader holds never changes.
TEST_F(MarketCacheTest, ReadersShareTheStoredCandlesWhichALaterRefreshLeavesAsTheyWere) {
  channel->reply(body(Json::array({Json{{"time", 60}, {"high", 2}, {"low", 1}, {"close", 1.5}}})))
      .reply(body(Json::array({Json{{"time", 120}, {"high", 3}, {"low", 2}, {"close", 2.5}}})));
  const KlineRefresh first = klines();
  const KlineRefresh again = klines();
  EXPECT_FALSE(again.fetched);
  EXPECT_TRUE(again.data.same_list(first.data));
  EXPECT_TRUE(cache().get_kline_cache_data(PAIR).same_list(first.data));

  set_time(1020);
  const KlineRefresh next = klines();
  EXPECT_TRUE(next.fetched);
  EXPECT_FALSE(next.data.same_list(first.data));
  EXPECT_EQ(next.data, (KlineList{candle(120, 3, 2, 2.5)}));
  EXPECT_EQ(first.data, (KlineList{candle(60, 2, 1, 1.5)}));
  EXPECT_EQ(again.data, first.data);
}

TEST_F(MarketCacheTest, UnusableFirstReplyStoresNothingSoTheNextCallAsksAgain) {
  channel->reply(Json{{"body", "none"}}).reply(Json{{"code", 1}});
  EXPECT_TRUE(klines().data.empty());
  EXPECT_FALSE(cache().get_kline_cache(PAIR));
  EXPECT_TRUE(klines().data.empty());
  EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(MarketCacheTest, TwoCallersInOneWindowShareOneRequest) {
  cache().set_kline_cache(PAIR, {candle(60, 2, 1, 1)}, 900, 60);
  // The fetch outlasts the second caller's lock wait: it serves what was stored.
  channel->reply(body(Json::array({Json{{"time", 120}, {"high", 3}, {"low", 2}}})), 300ms);
  KlineRefresh a, b;
  run_together(kline_into(a), kline_into(b));
  EXPECT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(a.data, (KlineList{candle(120, 3, 2, 0)}));
  EXPECT_FALSE(b.fetched);
  EXPECT_EQ(b.data, (KlineList{candle(60, 2, 1, 1)}));
  const std::vector<std::chrono::milliseconds> asked = clock.waits();
  EXPECT_NE(std::find(asked.begin(), asked.end(), 100ms), asked.end());

  // A fetch that ends within the wait hands over its result to the waiter.
  set_time(1100);
  channel->reply(body(Json::array({Json{{"time", 180}, {"high", 4}, {"low", 3}}})), 100ms);
  run_together(kline_into(a), kline_into(b));
  EXPECT_EQ(channel->calls.size(), 2u);
  EXPECT_TRUE(b.data == a.data && !b.fetched);
  EXPECT_EQ(b.data, (KlineList{candle(180, 4, 3, 0)}));
}

TEST_F(MarketCacheTest, FailedCandleFetchFreesTheLockAndLeavesTheEntry) {
  cache().set_kline_cache(PAIR, {candle(60, 2, 1, 1)}, 900, 60);
  channel->raise(3001, nullptr, "请求超时 10");
  KlineRefresh failed = klines();
  ASSERT_TRUE(failed.error);
  EXPECT_THROW(std::rethrow_exception(failed.error), CommonException);
  EXPECT_EQ(failed.data, (KlineList{candle(60, 2, 1, 1)}));
  EXPECT_EQ(cache().get_kline_cache(PAIR)->update_time, 900);
  EXPECT_FALSE(cache()._get_kline_lock(PAIR)->locked());

  // The next caller goes straight to the relay: no lock wait at all.
  channel->reply(body(Json::array({Json{{"time", 120}, {"high", 3}, {"low", 2}}})));
  KlineRefresh next = klines();
  EXPECT_TRUE(next.fetched);
  EXPECT_EQ(channel->calls.size(), 2u);
  EXPECT_TRUE(clock.waits().empty());
}

TEST_F(MarketCacheTest, MalformedRepliesNeverCrashAndNonFiniteValuesAreRefused) {
  const KlineList stored{candle(60, 2, 1, 1)};
  struct Case {
    const char* name;
    Json reply;
    bool error;
    KlineList expected;  // for replies that are read
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"reply null", nullptr, true, {}},
      {"reply a list", Json::array({1, 2}), true, {}},
      {"item not a map", body(Json::array({Json{{"time", 120}, {"high", 3}, {"low", 2}}, "x"})), true, {}},
      {"item without time", body(Json::array({Json{{"high", 3}, {"low", 2}}})), true, {}},
      {"item without high", body(Json::array({Json{{"time", 120}, {"low", 2}}})), true, {}},
      {"item without low", body(Json::array({Json{{"time", 120}, {"high", 2}}})), true, {}},
      {"times not positive or not numbers are left out",
       body(Json::array({Json{{"time", 0}}, Json{{"time", -5}, {"high", 1}, {"low", 1}}, Json{{"time", nullptr}},
                         Json{{"time", "abc"}}, Json{{"time", "nan"}}, Json{{"time", 1e300}},
                         Json{{"time", 90}, {"high", 1}, {"low", 1}}})),
       false,
       {candle(90, 1, 1, 0)}},
      {"non-finite or non-numeric bounds are absent, close 0",
       body(Json::array({Json{{"time", 120}, {"high", "inf"}, {"low", "nan"}, {"close", "-inf"}},
                         Json{{"time", 121}, {"high", inf}, {"low", "x"}, {"close", nullptr}},
                         Json{{"time", 122}, {"high", nullptr}, {"low", Json::object()}, {"close", "1e999"}}})),
       false,
       {candle(120, std::nullopt, std::nullopt, 0), candle(121, std::nullopt, std::nullopt, 0),
        candle(122, std::nullopt, std::nullopt, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renew_engine();
    cache().set_kline_cache(PAIR, stored, 900, 60);
    channel->reply(c.reply);
    KlineRefresh out = klines();
    EXPECT_EQ(static_cast<bool>(out.error), c.error);
    if (c.error) {
      EXPECT_EQ(out.data, stored);
      EXPECT_EQ(cache().get_kline_cache(PAIR)->update_time, 900);  // untouched: asked again next call
      EXPECT_EQ(cache().get_kline_cache_last_check_time(PAIR), 60);
    } else {
      EXPECT_EQ(out.data, c.expected);
      for (const auto& one : out.data) {
        EXPECT_TRUE(std::isfinite(one.close));
        EXPECT_TRUE(!one.high || std::isfinite(*one.high));
        EXPECT_TRUE(!one.low || std::isfinite(*one.low));
      }
    }
    EXPECT_FALSE(cache()._get_kline_lock(PAIR)->locked());
  }
  EXPECT_EQ(candle(5, std::nullopt, 1, 0).to_json().dump(), R"({"check_time":5,"high":null,"low":1.0,"close":0.0})");
}

// ---- fee refresh

TEST_F(MarketCacheTest, FeeCallersShareOneFetchAndFailuresAreFetchedAgain) {
  channel->reply(fee_reply(0.0002), 300ms);
  std::optional<TradeFeeRecord> a, b;
  run_together(fee_into(a), fee_into(b));
  EXPECT_EQ(channel->calls.size(), 1u);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->to_json().dump(),
            R"({"open_maker":0.0002,"open_taker":0.0005,"close_maker":0.0002,"close_taker":0.0005})");
  clock.advance(*loop, 28799s);
  EXPECT_EQ(fee(), a);
  EXPECT_EQ(channel->calls.size(), 1u);

  // A failing fetch: absent for both callers, the waiter gets the lock at
  // once and tries itself rather than sit out its 10 s.
  clock.advance(*loop, 1s);
  channel->raise(10001, nullptr, "refused", 300ms).raise(10001, nullptr, "refused", 300ms);
  run_together(fee_into(a), fee_into(b));
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_EQ(channel->calls.size(), 3u);
  ASSERT_TRUE(cache().get_trade_fee_cache_info(FEE_KEY));
  EXPECT_FALSE(cache().get_trade_fee_cache_info(FEE_KEY)->data);
  EXPECT_FALSE(cache()._get_trade_fee_lock(FEE_KEY)->locked());

  channel->reply(fee_reply(0.0001));
  EXPECT_TRUE(fee());
  EXPECT_EQ(channel->calls.size(), 4u);
}

TEST_F(MarketCacheTest, ACancelledFeeFetchPassesOnAndLeavesTheStoreAsItWas) {
  // Cancellation of the caller reaches the fetch as an aborted operation.
  auto cancelled = []() -> asio::awaitable<std::optional<TradeFeeRecord>> {
    throw boost::system::system_error(asio::error::operation_aborted);
    co_return std::nullopt;
  };
  EXPECT_THROW(clock.drive(loop, refresh_trade_fee(engine, FEE_KEY, cancelled)), boost::system::system_error);
  EXPECT_FALSE(cache().get_trade_fee_cache_info(FEE_KEY));
  EXPECT_FALSE(cache()._get_trade_fee_lock(FEE_KEY)->locked());

  // The next caller fetches, as if nothing had happened.
  channel->reply(fee_reply(0.0003));
  ASSERT_TRUE(fee());
  EXPECT_EQ(channel->calls.size(), 1u);
}

TEST_F(MarketCacheTest, FeeLockTimeOutServesTheStoredEntryWhateverItsAge) {
  const TradeFeeRecord old = TradeFeeRecord::from_item(fee_reply(0.0009)["info"][0]);
  cache().set_trade_fee_cache(FEE_KEY, old);
  clock.advance(*loop, 28800s);
  channel->reply(fee_reply(0.0002), 20s);
  std::optional<TradeFeeRecord> a, b;
  run_together(fee_into(a), fee_into(b));
  EXPECT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(b, old);
  EXPECT_EQ(a->open_maker, 0.0002);
  const std::vector<std::chrono::milliseconds> asked = clock.waits();
  EXPECT_NE(std::find(asked.begin(), asked.end(), 10000ms), asked.end());
}

TEST_F(MarketCacheTest, FeeRecordTakesRatesAsGivenAndRefusesNonFinite) {
  Json item = {{"openMaker", "0.001"}, {"openTaker", std::numeric_limits<double>::quiet_NaN()}, {"closeMaker", 2}};
  const TradeFeeRecord record = TradeFeeRecord::from_item(item);
  EXPECT_EQ(record.open_maker, "0.001");
  EXPECT_TRUE(record.open_taker.is_null());
  EXPECT_EQ(record.close_maker, 2);
  EXPECT_TRUE(record.close_taker.is_null());
  EXPECT_EQ(TradeFeeRecord::from_item(Json("x")), TradeFeeRecord{});
}

}  // namespace

namespace {

// A refresh handed no context was called past the chain that gives one: it
// says so and asks nothing, rather than serve from some other store.
TEST_F(MarketCacheTest, ARefreshWithoutAContextIsRefusedBeforeAnyRequest) {
  EXPECT_THROW(clock.drive(loop, refresh_kline(nullptr, PAIR, INTERVAL, kline_fetch())), std::logic_error);
  EXPECT_THROW(clock.drive(loop, refresh_trade_fee(nullptr, FEE_KEY, fee_fetch())), std::logic_error);
  EXPECT_TRUE(channel->calls.empty());
}

}  // namespace
