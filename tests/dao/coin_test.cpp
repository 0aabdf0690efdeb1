/*
 * Covers how trading-pair records from the host are normalised, cached per engine context, and
 * looked up by identifier, in batches or by symbol. FakeChannel plays the host: a test queues its
 * answers before a lookup and reads the requests from calls afterwards. The fixture's helpers put
 * a lookup coroutine on loop and let the manual clock drive it to its end, and the waits it asked
 * for can be read back as a list. Two clocks matter for expiry: end_time is a wall-clock second,
 * expires_at the steady-clock second by which an entry's age is judged.
 */
#include "dao/coin.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/engine_context.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"

namespace {

using dao::coin::Coin;
using dao::coin::PairConfig;
using lib::Json;
using support::FakeChannel;
using namespace std::chrono_literals;

// The fixture's clock starts 0.7 s after this, so an expected time such as NOW + 600 also shows
// that the fraction of a second is dropped.
constexpr std::int64_t NOW = 1700000000;
// What the steady clock reads at NOW: a machine that started a moment ago.
constexpr double STEADY_AT_NOW = 20;

// Encoded text tells 1000 from 1000.0 and shows the order of the keys; the tests that compare
// whole records rely on both.
std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

// Gives a record that normalises without error. Fields in extra replace those set here or are
// added, so {"sid", "BTCUSDT"} changes the symbol and leaves the rest.
Json record(const char* dbkey, Json extra = Json::object()) {
  Json made = {{"dbkey", dbkey}, {"sid", "ETHUSDT"}, {"trade_type", "swap"}, {"market", "binance"},
               {"amount_min", 0.001}, {"price_step", "0.01"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) made[it.key()] = it.value();
  return made;
}

class CoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
  }
  // One test leaves the try count at 0, with which a lookup sends no request; the reset keeps such
  // settings out of later tests.
  void TearDown() override {
    lib::time_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // Fetched on each call, because some tests replace engine and must then see the cache of the new
  // context.
  dao::coin::CoinContext& coins() { return engine->get<dao::coin::CoinContext>(); }

  // Runs the coroutine to its end and passes on its result or its exception; the checks for
  // logic_error depend on the latter.
  PairConfig lookup(const std::string& identifier, bool is_fresh = false) {
    return clock.drive(loop, Coin::get_conf_by_identifier(engine, channel, identifier, is_fresh));
  }
  std::map<std::string, PairConfig> batch(std::vector<std::string> identifiers) {
    return clock.drive(loop, Coin::get_conf_by_identifiers(engine, channel, std::move(identifiers)));
  }
  // The parts are Json, not strings, so that a test can leave one out with null.
  std::optional<std::string> by_symbol(Json symbol, Json market, Json trade_type) {
    return clock.drive(loop, Coin::get_identifier_by_symbol(engine, channel, symbol, market, trade_type));
  }
  // Two lookups of `identifier` that run side by side; their results in the order they started.
  std::pair<PairConfig, PairConfig> two_lookups(const std::string& identifier) {
    PairConfig first;
    PairConfig second;
    int ended = 0;
    // Both lookups are spawned before the loop turns, so the second starts while the first still
    // waits for its answer. A lookup that throws leaves a null result, which the callers'
    // ASSERT_TRUE catches.
    asio::co_spawn(*loop, Coin::get_conf_by_identifier(engine, channel, identifier),
                   [&](std::exception_ptr, PairConfig got) {
                     first = got;
                     ++ended;
                   });
    asio::co_spawn(*loop, Coin::get_conf_by_identifier(engine, channel, identifier),
                   [&](std::exception_ptr, PairConfig got) {
                     second = got;
                     ++ended;
                   });
    // The completion handlers write to locals of this function, so it must not return before both
    // have run.
    EXPECT_TRUE(clock.run_until(*loop, [&] { return ended == 2; }));
    return {first, second};
  }
  // Both clocks `seconds` on. No wait ends on the way.
  void later(double seconds) { clock.shift(seconds); }
  // The waits asked since the last forget_waits(), in order.
  std::vector<std::chrono::milliseconds> waits() const { return clock.waits(); }
  void forget_waits() { clock.forget_waits(); }
  // Caches `identifier` through a single-pair lookup answered with `fields`.
  PairConfig seed(const char* identifier, Json fields = Json::object()) {
    // Queued before the lookup that uses it. If the pair is already cached, its entry has to be
    // stale, or the lookup would not ask and the answer would be left for the next request.
    channel->reply(Json{{identifier, record(identifier, std::move(fields))}});
    return lookup(identifier);
  }

  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // The wall clock at NOW and a bit, the steady clock as a machine that just
  // started reads it then. Its context is its own, as a test takes others.
  support::ManualClock clock{static_cast<double>(NOW) + 0.7, STEADY_AT_NOW + 0.7};
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
};

// ---- normalisation ----------------------------------------------------------

TEST_F(CoinTest, NormalisesAFullRecordInKeyOrder) {
  // Empty instrument_id and market_type give way to sid and market. amount_precision 3 rounds the
  // step 0.0015 to 0.002, while amount_min keeps 8 places whatever the precision: 0.000123456789
  // becomes 0.00012346. trade_time "12.9" is cut to 12, funding_rate stays text, and a field the
  // code doesn't know is dropped.
  const Json relay = {
      {"dbkey", "ethswapusdt:binance"}, {"name", "ETH/USDT"}, {"instrument_id", ""}, {"sid", "ETHUSDT"},
      {"trade_type", "swap"}, {"base_id", "ETH"}, {"quote_id", "USDT"}, {"unit", "usdt"}, {"market_type", ""},
      {"market", "binance"}, {"base_coin_type", "usdt"}, {"settlement_currency", "USDT"},
      {"amount_precision", 3}, {"amount_min", "0.000123456789"}, {"amount_step", 0.0015},
      {"price_precision", "2"}, {"price_limits", {{"min", 0.125}, {"step", "0.01"}, {"max", 2.675}}},
      {"api_type", "usd"}, {"pos_currency_cont", "1"}, {"pos_currency", "ETH"}, {"contract_val", "0.00015"},
      {"order_num_limit", 200}, {"delivery", "0"}, {"amount_limits", {{"max", 1000}}}, {"cost_min", 5},
      {"cost_limits", {{"max", "99.995"}}}, {"leverage_max", "125"}, {"underlying", "ETH-USDT"},
      {"funding_rate", "0.0001"}, {"funding_time", 1700003600000}, {"listing", 1600000000},
      {"trade_time", "12.9"}, {"expiration", 30}, {"not_read", "dropped"}};
  auto processed = Coin::_process_conf_data(relay);
  ASSERT_TRUE(processed);
  EXPECT_EQ(processed->identifier, "ethswapusdt:binance");
  // The expiration of 30 sets the life; the listing at 1600000000 lies in the past and does not
  // shorten it.
  EXPECT_EQ(processed->end_time, NOW + 30);
  // Doubles are rounded on their exact value, ties to even: 0.125 -> 0.12,
  // 2.675 (stored below the tie) -> 2.67, 0.0015 (stored above) -> 0.002.
  EXPECT_EQ(text(*processed->cache_data),
            R"({"name": "ETH/USDT", "symbol": "ETHUSDT", "type": "swap", "coin": "ETH", "currency": "USDT", )"
            R"("unit": "usdt", "market": "binance", "base_coin_type": "usdt", "settlement_currency": "USDT", )"
            R"("amount_precision": 3, "amount_min": 0.00012346, "amount_step": 0.002, "price_precision": 2, )"
            R"("price_min": 0.12, "price_step": 0.01, "api_type": "usd", "pos_currency_cont": true, )"
            R"("pos_currency": "ETH", "contract_val": 0.00015, "order_number": 200, "delivery": 0, )"
            R"("amount_max": 1000.0, "price_max": 2.67, "cost_min": 5.0, "cost_max": 99.995, "leverage_max": 125, )"
            R"("underlying": "ETH-USDT", "funding_rate": "0.0001", "funding_time": 1700003600000, )"
            R"("listing": 1600000000, "trade_time": 12, "end_time": 1700000030})");
}

// Missing text fields are written as null, precisions as 8, and minima and steps as 0.0, while
// optional keys such as amount_max are absent. With neither expiration nor listing the life is 600
// s, hence 1700000000 + 600 = 1700000600.
TEST_F(CoinTest, AMinimalRecordGetsTheAlwaysPresentKeysOnly) {
  auto processed = Coin::_process_conf_data(Json{{"dbkey", "x:y"}});
  ASSERT_TRUE(processed);
  EXPECT_EQ(text(*processed->cache_data),
            R"({"name": null, "symbol": null, "type": null, "coin": null, "currency": null, "unit": null, )"
            R"("market": null, "base_coin_type": null, "settlement_currency": null, "amount_precision": 8, )"
            R"("amount_min": 0.0, "amount_step": 0.0, "price_precision": 8, "price_min": 0.0, "price_step": 0.0, )"
            R"("api_type": null, "pos_currency_cont": false, "end_time": 1700000600})");
  // A null part of the symbol key is written None; storing indexes it.
  EXPECT_EQ(processed->symbol_key, "None:None:None");
  // Normalising alone does not touch the cache; the symbol key is known after store().
  EXPECT_EQ(coins().identifier_of("None:None:None"), std::nullopt);
  coins().store(*processed);
  EXPECT_EQ(coins().identifier_of("None:None:None"), "x:y");
}

struct FieldCase {
  const char* name;
  Json fields;
  // The name in the normalised record, which can differ from the input's: order_num_limit is
  // stored as order_number.
  const char* key;
  Json expected;  // null: the key is left out
};

TEST_F(CoinTest, FallbacksConversionsAndConditions) {
  // A top-level field wins over its limit map, but the number 0 counts as not given:
  // amount_precision 0 with a map value of 4 gives 4, while the text "0" gives 0.
  // pos_currency_cont is true for the text "1" and false for the number 1. Values that can't be
  // used fall back to 8 for a precision and drop the key for optional fields.
  const std::vector<FieldCase> cases = {
      {"zero precision is not given: the limit map's wins", {{"amount_precision", 0}, {"amount_limits", {{"precision", 4}}}},
       "amount_precision", 4},
      {"the text 0 is given", {{"amount_precision", "0"}, {"amount_limits", {{"precision", 4}}}}, "amount_precision", 0},
      {"an unconvertible precision gives 8", {{"price_precision", "abc"}}, "price_precision", 8},
      {"amount_min rounds to 8 places whatever the precision", {{"amount_precision", 2}, {"amount_min", 0.123456789}},
       "amount_min", 0.12345679},
      {"amount_step rounds to the amount precision", {{"amount_precision", 2}, {"amount_step", 0.126}},
       "amount_step", 0.13},
      {"a zero top-level value falls back to the limit map", {{"price_min", 0}, {"price_limits", {{"min", "0.5"}}}},
       "price_min", 0.5},
      {"instrument_id wins when given", {{"instrument_id", "ETH-USDT-SWAP"}, {"sid", "x"}}, "symbol", "ETH-USDT-SWAP"},
      {"market_type wins when given", {{"market_type", "okex"}}, "market", "okex"},
      {"pos_currency_cont 1 as text", {{"pos_currency_cont", "1"}}, "pos_currency_cont", true},
      {"pos_currency_cont 0", {{"pos_currency_cont", "0"}}, "pos_currency_cont", false},
      {"pos_currency_cont the number 1", {{"pos_currency_cont", 1}}, "pos_currency_cont", false},
      {"order_num_limit 0 is left out", {{"order_num_limit", 0}}, "order_number", nullptr},
      {"negative leverage_max is left out", {{"leverage_max", -3}}, "leverage_max", nullptr},
      {"an unconvertible contract value is left out", {{"contract_val", "n/a"}}, "contract_val", nullptr},
      {"an infinite maximum is no maximum", {{"amount_max", "inf"}}, "amount_max", nullptr},
      {"a not-a-number maximum is no maximum", {{"price_max", "nan"}}, "price_max", nullptr},
      {"a null pos_currency is left out", {{"pos_currency", nullptr}}, "pos_currency", nullptr},
      {"delivery truncates", {{"delivery", 3.9}}, "delivery", 3},
      {"cost_min from its limit map", {{"cost_limits", {{"min", "10"}}}}, "cost_min", 10.0},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json relay = c.fields;
    // Each case needs an identifier, since a record without one yields no result at all and would
    // fail the assertion below.
    relay["dbkey"] = "p:q";
    auto processed = Coin::_process_conf_data(relay);
    ASSERT_TRUE(processed);
    const Json& conf = *processed->cache_data;
    // The key has to be absent altogether, unlike the always-present text fields, which are
    // written as null.
    if (c.expected.is_null()) {
      EXPECT_FALSE(conf.contains(c.key));
    } else {
      ASSERT_TRUE(conf.contains(c.key));
      // Compared as text so that the number type counts: cost_min "10" has to become 10.0, not 10.
      EXPECT_EQ(text(conf[c.key]), text(c.expected));
    }
  }
}

TEST_F(CoinTest, MalformedRecordsAreRefused) {
  // Minima and steps are required to be usable numbers: text that doesn't convert, inf, nan, a
  // boolean or a null in the limit map refuse the whole record. An infinite maximum, by contrast,
  // merely loses its key. A record or a limit map of the wrong shape is refused as well.
  const std::vector<Json> refused = {
      Json::array({1}),
      Json("ethswapusdt:binance"),
      Json{{"dbkey", "a"}, {"amount_min", "not a number"}},
      Json{{"dbkey", "a"}, {"price_min", "inf"}},
      Json{{"dbkey", "a"}, {"amount_step", "nan"}},
      Json{{"dbkey", "a"}, {"price_step", true}},
      Json{{"dbkey", "a"}, {"amount_limits", {{"min", nullptr}}}},
      Json{{"dbkey", "a"}, {"price_limits", "no map"}},
  };
  for (const Json& relay : refused) {
    EXPECT_THROW(Coin::_process_conf_data(relay), std::invalid_argument) << text(relay);
  }
  // The identifier is judged first, so the bad amount_min is never reached and the result is
  // nullopt, not an exception. The difference matters to a batch, which skips a record without an
  // identifier but ends at a malformed one.
  EXPECT_EQ(Coin::_process_conf_data(Json{{"name", "no dbkey"}, {"amount_min", "bad"}}), std::nullopt);
  EXPECT_EQ(Coin::_process_conf_data(Json{{"dbkey", nullptr}}), std::nullopt);
}

TEST_F(CoinTest, RecordLifeFollowsExpirationAndListing) {
  struct Life {
    Json expiration;
    std::optional<std::int64_t> listing_in;
    std::int64_t life;
  };
  // Without a listing the life is the expiration, or 600 s when that is missing or unreadable; a
  // past listing changes nothing. A listing now or ahead caps the life, with a floor of 5 s:
  // expiration 3 and a listing in 4 s give min(3, 4) = 3, raised to 5, while 1000 and 700 give
  // 700. The floor does not apply without a listing, so expiration 0 gives a life of 0, which
  // later tests use to seed a stale entry.
  const std::vector<Life> cases = {
      {nullptr, std::nullopt, 600}, {nullptr, 100, 100}, {nullptr, 3, 5},    {nullptr, 0, 5},
      {nullptr, -10, 600},          {30, 100, 30},       {3, 4, 5},          {0, std::nullopt, 0},
      {nullptr, 6, 6},              {"abc", std::nullopt, 600}, {1000, 700, 700}, {"45", 5, 5},
  };
  for (const Life& c : cases) {
    Json relay = {{"dbkey", "a"}};
    if (!c.expiration.is_null()) relay["expiration"] = c.expiration;
    // The clock reads NOW + 0.7, so listing_in = 0 is already a fraction of a second old. It still
    // counts as now and gives 5 s, not 600.
    if (c.listing_in) relay["listing"] = NOW + *c.listing_in;
    auto processed = Coin::_process_conf_data(relay);
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->end_time, NOW + c.life) << text(relay);
    EXPECT_EQ((*processed->cache_data)["end_time"], NOW + c.life);
  }
}

// ---- single-pair lookup ----------------------------------------------------------

TEST_F(CoinTest, AValidEntryIsServedWithoutARequestAndShared) {
  PairConfig first = seed("ethswapusdt:binance");
  ASSERT_TRUE(first);
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].text, R"({"method": "conf", "db_key": "ethswapusdt:binance"})");
  EXPECT_EQ(channel->calls[0].timeout, 10.0);
  EXPECT_EQ((*first)["symbol"], "ETHUSDT");

  later(599);  // one second before the end of its life
  PairConfig again = lookup("ethswapusdt:binance");
  // The same pointer, so callers share the cached record and get no copy of their own.
  EXPECT_EQ(again.get(), first.get());
  EXPECT_EQ(channel->calls.size(), 1u);

  // The host's dbkey is overwritten by the asked identifier; the symbol index follows.
  EXPECT_EQ(by_symbol("ETHUSDT", "binance", "swap"), "ethswapusdt:binance");
  // Still the one request of the seed: caching the record also filled the symbol index.
  EXPECT_EQ(channel->calls.size(), 1u);
}

// The cache is the context's: another context asks for itself, and a lookup
// handed none is refused before it asks the host.
TEST_F(CoinTest, EachContextKeepsItsOwnRecordsAndNoneIsALogicError) {
  PairConfig first = seed("ethswapusdt:binance");
  ASSERT_TRUE(first);
  // Keeps the first context alive while engine points to another one.
  const lib::engine_context::EngineContextPtr mine = engine;
  engine = std::make_shared<lib::engine_context::EngineContext>();
  // The new context knows nothing of the symbol cached in the first one, so this lookup has to ask
  // and needs an answer of its own.
  channel->reply(Json{{"conf", Json::array()}});
  EXPECT_EQ(by_symbol("ETHUSDT", "binance", "swap"), std::nullopt);
  PairConfig other = seed("ethswapusdt:binance", {{"name", "other"}});
  EXPECT_NE(other.get(), first.get());
  // The first seed, the symbol request and the second seed.
  EXPECT_EQ(channel->calls.size(), 3u);
  engine = mine;
  EXPECT_EQ(lookup("ethswapusdt:binance").get(), first.get());

  engine = nullptr;
  EXPECT_THROW(lookup("ethswapusdt:binance"), std::logic_error);
  EXPECT_THROW(batch({"ethswapusdt:binance"}), std::logic_error);
  EXPECT_THROW(by_symbol("ETHUSDT", "binance", "swap"), std::logic_error);
  // Neither the return to the first context nor the three refused lookups sent a request.
  EXPECT_EQ(channel->calls.size(), 3u);
}

TEST_F(CoinTest, StaleOrFreshLookupsAskAgain) {
  PairConfig first = seed("a:b");
  later(600);  // end_time equals the current second: stale
  PairConfig second = seed("a:b", {{"name", "second"}});
  EXPECT_EQ(channel->calls.size(), 2u);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ((*second)["name"], "second");

  channel->reply(Json{{"a:b", record("a:b", {{"name", "third"}})}});
  // The second record is still valid here, so it is the fresh flag alone that makes this lookup
  // ask.
  PairConfig third = lookup("a:b", true);
  EXPECT_EQ(channel->calls.size(), 3u);
  EXPECT_EQ((*third)["name"], "third");
}

TEST_F(CoinTest, SettingTheWallClockNeitherAgesNorProlongsAnEntry) {
  // An entry of 600 s life; the wall clock is set while it lives. It is
  // served until 600 s have passed and no longer, whichever way the clock went;
  // the record made after the setting carries the wall clock's end_time.
  for (const double jump : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(jump);
    // An empty cache for each round. Both clocks go back to their start as well, because the round
    // before left them moved.
    engine = std::make_shared<lib::engine_context::EngineContext>();
    channel->calls.clear();
    clock.set_wall(static_cast<double>(NOW) + 0.7);
    clock.set_steady(STEADY_AT_NOW + 0.7);
    PairConfig first = seed("a:b");
    ASSERT_TRUE(first);

    // Moves the wall clock alone, while later() moves both. On the steady clock the entry is
    // therefore one second short of its end after 599 s, whatever the jump was.
    clock.shift_wall(jump);
    later(599);
    EXPECT_EQ(lookup("a:b").get(), first.get());
    EXPECT_EQ(channel->calls.size(), 1u);

    later(1);
    PairConfig second = seed("a:b", {{"name", "second"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(channel->calls.size(), 2u);
    // The second record is made 600 s after the start on a shifted wall clock and lives another
    // 600 s. For the jump of 3600 this is NOW + 600 + 3600 + 600 = NOW + 4800.
    EXPECT_EQ((*second)["end_time"], NOW + 600 + static_cast<std::int64_t>(jump) + 600);
  }
}

TEST_F(CoinTest, AListingIsJudgedOnTheWallClock) {
  // The listing is the exchange's time: a setting of the wall clock moves how
  // far away it is, and so the record's life (600 s without the setting).
  clock.shift_wall(-3600);
  // The listing is 100 s ahead of the shifted clock. Measured from NOW it would be 3500 s in the
  // past and would leave the life at 600.
  Json relay = {{"dbkey", "a"}, {"listing", NOW - 3600 + 100}};
  auto processed = Coin::_process_conf_data(relay);
  ASSERT_TRUE(processed);
  EXPECT_EQ(processed->end_time, NOW - 3600 + 100);
  // The life of 100 s is added to each clock's own present, which makes 20 + 100 = 120 on the
  // steady clock.
  EXPECT_EQ(processed->expires_at, static_cast<std::int64_t>(STEADY_AT_NOW) + 100);
}

TEST_F(CoinTest, AnEntryStoredUntilAUnixSecondLivesAsLongOnTheSteadyClock) {
  clock.shift_wall(3600);
  // The end is given as a wall-clock second. 100 s of it remain on the shifted clock, so the entry
  // has to expire at 20 + 100 = 120 on the steady clock; taking the difference from NOW would give
  // 3700 s.
  coins().store("a:b", std::make_shared<const Json>(record("a:b")), NOW + 3600 + 100);
  auto entry = coins().entry("a:b");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->end_time, NOW + 3600 + 100);
  EXPECT_EQ(entry->expires_at, static_cast<std::int64_t>(STEADY_AT_NOW) + 100);
  EXPECT_FALSE(entry->updating);
}

TEST_F(CoinTest, FailedTriesKeepTheOlderRecordAndAskAgainNextTime) {
  // A life of 0 makes the entry stale at once, so the next lookup asks although a record is
  // cached.
  PairConfig old = seed("a:b", {{"expiration", 0}});
  forget_waits();
  channel->fallback = [](const FakeChannel::Call&) { return FakeChannel::Step{}; };  // null every time
  PairConfig kept = lookup("a:b");
  EXPECT_EQ(kept.get(), old.get());
  // One request for the seed and five for the tries, the default of
  // get_coin_conf_retry_max_number.
  EXPECT_EQ(channel->calls.size(), 6u);
  // Five waits for five tries, so the pause follows the last failed try too.
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(5, 200ms));
  // The mark has to be cleared after failure as well; otherwise the next lookup would wait for a
  // refresh that nobody is doing.
  EXPECT_FALSE(coins().entry("a:b")->updating);

  // No entry at all: null; failures of every kind count as failed tries.
  channel->calls.clear();
  channel->fallback = nullptr;
  // As many failures as there are tries, with errors and null answers mixed.
  channel->raise(3001, nullptr, "请求超时 10").raise(10030).reply_null().raise(3001).reply_null();
  EXPECT_EQ(lookup("c:d"), nullptr);
  EXPECT_EQ(channel->calls.size(), 5u);
  // A failed first lookup leaves no empty entry behind.
  EXPECT_EQ(coins().entry("c:d"), std::nullopt);
}

TEST_F(CoinTest, TheTryCountIsReadBeforeEveryTry) {
  // The first request raises the limit from 2 to 3 while the lookup is under way. Three requests
  // show that the limit is not read once at the start.
  conf::process_config::get().get_coin_conf_retry_max_number = 2;
  channel->fallback = [](const FakeChannel::Call&) {
    conf::process_config::get().get_coin_conf_retry_max_number = 3;
    return FakeChannel::Step{};
  };
  EXPECT_EQ(lookup("a:b"), nullptr);
  EXPECT_EQ(channel->calls.size(), 3u);

  // With a limit of 0 no try is made and the result is null at once.
  conf::process_config::get().get_coin_conf_retry_max_number = 0;
  channel->calls.clear();
  EXPECT_EQ(lookup("a:b"), nullptr);
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(CoinTest, ARetryAfterAFailureSucceeds) {
  channel->raise(3001).reply(Json{{"a:b", record("a:b")}});
  PairConfig got = lookup("a:b");
  ASSERT_TRUE(got);
  EXPECT_EQ(channel->calls.size(), 2u);
  // The wait belongs to the failed try; the successful one returns without a pause.
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{200ms});
}

TEST_F(CoinTest, AnAnswerWithoutThePairIsOneRequestAndNoRecord) {
  PairConfig old = seed("a:b", {{"expiration", 0}});
  channel->reply(Json{{"other:pair", record("other:pair")}});
  // An answer that arrived but lacks the pair is final, not a failed try: there is no retry, and
  // the older record is returned if there is one.
  EXPECT_EQ(lookup("a:b").get(), old.get());
  // A null under the pair's own key counts like a missing pair.
  channel->reply(Json{{"x:y", nullptr}});
  EXPECT_EQ(lookup("x:y"), nullptr);
  EXPECT_EQ(channel->calls.size(), 3u);
  // The record of another pair in a single-pair answer is not cached.
  EXPECT_EQ(coins().entry("other:pair"), std::nullopt);
}

TEST_F(CoinTest, AMalformedAnswerGivesNullAndLeavesTheCache) {
  PairConfig old = seed("a:b", {{"expiration", 0}});
  // Two records with bad values, a record that is no map, and an answer that is no map at all.
  const std::vector<Json> answers = {
      Json{{"a:b", record("a:b", {{"amount_min", "bad"}})}},
      Json{{"a:b", record("a:b", {{"price_step", "inf"}})}},
      Json{{"a:b", Json::array({1})}},
      Json::array({1, 2}),
  };
  for (const Json& answer : answers) {
    channel->reply(answer);
    // Null although an older record exists. Failed tries and an answer without the pair give that
    // older record instead, but here it merely stays in the cache.
    EXPECT_EQ(lookup("a:b"), nullptr) << text(answer);
    auto entry = coins().entry("a:b");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->cache.get(), old.get());
    EXPECT_FALSE(entry->updating);
  }
  // A malformed record is refused once; no retry follows.
  EXPECT_EQ(channel->calls.size(), 1u + answers.size());
  // A batch does not judge the age of an entry, so it still hands out the old record.
  EXPECT_EQ(batch({"a:b"}).at("a:b").get(), old.get());
}

TEST_F(CoinTest, AConcurrentRefreshIsAwaitedNotRepeated) {
  PairConfig old = seed("a:b", {{"expiration", 0}});
  forget_waits();
  // The refresh takes longer than the other lookup's wait.
  channel->reply(Json{{"a:b", record("a:b", {{"name", "new"}})}}, 1000ms);
  // The first lookup marks the entry as updating and asks. The second finds the mark, waits 500 ms
  // and, with the refresh still running, takes the old record without asking.
  const auto [first, second] = two_lookups("a:b");
  EXPECT_EQ(channel->calls.size(), 2u);  // the seed and one refresh
  // The 1000 ms are the delay of the channel's answer, the 500 ms the pause of the second lookup.
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{1000ms, 500ms}));
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["name"], "new");
  EXPECT_EQ(second.get(), old.get());
  EXPECT_FALSE(coins().entry("a:b")->updating);
}

TEST_F(CoinTest, FirstLookupsOfANewPairEachAsk) {
  // There is no entry yet on which a running refresh could be marked, so both lookups ask. The
  // answers arrive after 300 ms and 100 ms: "two" is stored first, then "one" replaces it.
  channel->reply(Json{{"a:b", record("a:b", {{"name", "one"}})}}, 300ms);
  channel->reply(Json{{"a:b", record("a:b", {{"name", "two"}})}}, 100ms);
  const auto [first, second] = two_lookups("a:b");
  EXPECT_EQ(channel->calls.size(), 2u);
  ASSERT_TRUE(first && second);
  // The answer that came last is the one that stays.
  EXPECT_EQ((*second)["name"], "two");
  // Each caller gets the record of its own answer, whichever of them stays in the cache.
  EXPECT_EQ((*first)["name"], "one");
  EXPECT_EQ((*coins().entry("a:b")->cache)["name"], "one");
}

// ---- batch lookup -------------------------------------------------------------

TEST_F(CoinTest, BatchServesCachedPairsAndAsksForTheRestInOneRequest) {
  EXPECT_TRUE(batch({}).empty());
  PairConfig cached = seed("a:b", {{"expiration", 0}});  // stale, still served
  channel->calls.clear();
  EXPECT_EQ(batch({"a:b"}).at("a:b").get(), cached.get());
  EXPECT_TRUE(channel->calls.empty());

  channel->reply(Json{{"conf", Json::array({record("c:d"), Json{{"name", "no dbkey"}}, record("e:f"),
                                            record("extra:pair")})}});
  // Of these, a:b is cached and g:h is missing from the answer. The answer also holds a record
  // without an identifier, which is skipped, and extra:pair, which was not asked for.
  auto got = batch({"c:d", "a:b", "e:f", "g:h"});
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].data["url"], "/v2/loadTradingConf");
  // The cached a:b is left out, and the others keep the order in which they were asked.
  EXPECT_EQ(channel->calls[0].data["send_data"]["tradings"], "c:d,e:f,g:h");
  EXPECT_EQ(channel->calls[0].timeout, std::nullopt);
  // The cached a:b, then c:d, e:f and extra:pair from the answer. An unanswered pair is absent
  // from the map, not present with null.
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got.at("a:b").get(), cached.get());
  EXPECT_FALSE(got.contains("g:h"));
  ASSERT_TRUE(got.contains("extra:pair"));
  // A batch caches records it did not ask for, unlike the single-pair lookup, which ignores them.
  EXPECT_EQ(coins().entry("extra:pair")->cache.get(), got.at("extra:pair").get());
  EXPECT_EQ(coins().entry("c:d")->end_time, NOW + 600);
  EXPECT_EQ(coins().entry("c:d")->expires_at, static_cast<std::int64_t>(STEADY_AT_NOW) + 600);
}

TEST_F(CoinTest, BatchKeepsWhatItStoredBeforeAMalformedRecord) {
  // Records are taken in list order: c:d is stored, e:f is refused and ends the batch, so the
  // well-formed g:h is neither returned nor cached.
  channel->reply(Json{{"conf", Json::array({record("c:d"), record("e:f", {{"amount_min", "bad"}}), record("g:h")})}});
  auto got = batch({"c:d", "e:f", "g:h"});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.contains("c:d"));
  EXPECT_TRUE(coins().entry("c:d"));
  EXPECT_FALSE(coins().entry("g:h"));

  channel->fallback = [](const FakeChannel::Call&) { return FakeChannel::Step{}; };
  channel->calls.clear();
  EXPECT_TRUE(batch({"x:y"}).empty());
  // A batch spends the same five tries as a single lookup before it gives up with an empty map.
  EXPECT_EQ(channel->calls.size(), 5u);
}

// ---- symbol lookup -------------------------------------------------------------

TEST_F(CoinTest, SymbolLookupAsksOnceThenServesFromTheIndex) {
  // The first record has no identifier and is passed over. The search ends with the next one, so
  // later:pair is not cached.
  channel->reply(Json{{"conf", Json::array({Json{{"sid", "BTCUSDT"}}, record("btcswapusdt:binance", {{"sid", "BTCUSDT"}}),
                                            record("later:pair")})}});
  EXPECT_EQ(by_symbol("BTCUSDT", "binance", "swap"), "btcswapusdt:binance");
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].data["send_data"]["symbols"],
            (Json::array({Json{{"symbol", "BTCUSDT"}, {"market", "binance"}, {"trade_type", "swap"}}})));
  EXPECT_TRUE(coins().entry("btcswapusdt:binance"));
  EXPECT_FALSE(coins().entry("later:pair"));
  EXPECT_EQ(by_symbol("BTCUSDT", "binance", "swap"), "btcswapusdt:binance");
  EXPECT_EQ(channel->calls.size(), 1u);

  // Without a market the index is not consulted.
  channel->reply(Json{{"conf", Json::array({record("btcswapusdt:binance", {{"sid", "BTCUSDT"}})})}});
  EXPECT_EQ(by_symbol("BTCUSDT", nullptr, "swap"), "btcswapusdt:binance");
  EXPECT_EQ(channel->calls.size(), 2u);
}

// The relay points an identifier at another instrument: once its record
// names the new symbol, the old symbol is asked of the relay again and found
// under the identifier that carries it now.
TEST_F(CoinTest, ARecordNamingAnotherSymbolTakesItsIdentifierOutOfTheOldSymbolsEntry) {
  seed("weekly:binance", {{"sid", "BTCUSD_0105"}});
  EXPECT_EQ(by_symbol("BTCUSD_0105", "binance", "swap"), "weekly:binance");
  // Longer than the life of 600 s, so the seed below really asks and takes in the new symbol.
  later(700);
  seed("weekly:binance", {{"sid", "BTCUSD_0112"}});
  EXPECT_EQ(by_symbol("BTCUSD_0112", "binance", "swap"), "weekly:binance");
  const std::size_t asked = channel->calls.size();
  channel->reply(Json{{"conf", Json::array({record("biweekly:binance", {{"sid", "BTCUSD_0105"}})})}});
  // An index entry left over from the first record would answer weekly:binance here, without a
  // request.
  EXPECT_EQ(by_symbol("BTCUSD_0105", "binance", "swap"), "biweekly:binance");
  EXPECT_EQ(channel->calls.size(), asked + 1);
  // A record naming the same symbol again leaves its entry in place.
  later(700);
  seed("biweekly:binance", {{"sid", "BTCUSD_0105"}});
  EXPECT_EQ(by_symbol("BTCUSD_0105", "binance", "swap"), "biweekly:binance");
  // Another identifier's entry is not touched by a record of this one.
  later(700);
  seed("weekly:binance", {{"sid", "BTCUSD_0119"}});
  // The record of biweekly:binance is 700 s old by now, yet the symbol is still served: the index
  // does not judge age.
  EXPECT_EQ(by_symbol("BTCUSD_0105", "binance", "swap"), "biweekly:binance");
  // The symbol request and the two seeds since the count was taken; the other symbol lookups came
  // from the index.
  EXPECT_EQ(channel->calls.size(), asked + 3);
}

TEST_F(CoinTest, SymbolLookupWithoutAUsableAnswerIsNull) {
  channel->reply(Json{{"conf", Json::array({record("a:b", {{"amount_min", "bad"}})})}});
  EXPECT_EQ(by_symbol("ETHUSDT", "binance", "swap"), std::nullopt);
  channel->reply(Json{{"conf", nullptr}});
  EXPECT_EQ(by_symbol("ETHUSDT", "binance", "swap"), std::nullopt);
  channel->reply(Json{{"conf", "no list"}});
  EXPECT_EQ(by_symbol("ETHUSDT", "binance", "swap"), std::nullopt);
  // One request for each lookup: an answer that arrived but can't be used is not asked for again,
  // whereas a null answer is.
  EXPECT_EQ(channel->calls.size(), 3u);
  EXPECT_EQ(coins().size(), 0u);
}

TEST_F(CoinTest, LookupsWithoutAChannelEndInNull) {
  std::shared_ptr<FakeChannel> none;
  EXPECT_EQ(clock.drive(loop, Coin::get_conf_by_identifier(engine, none, "a:b")), nullptr);
  EXPECT_TRUE(clock.drive(loop, Coin::get_conf_by_identifiers(engine, none, {"a:b"})).empty());
  EXPECT_EQ(clock.drive(loop, Coin::get_identifier_by_symbol(engine, none, "BTCUSDT", "binance", "swap")),
            std::nullopt);
  // Each lookup spent its tries.
  EXPECT_EQ(waits().size(), 15u);
}

}  // namespace
