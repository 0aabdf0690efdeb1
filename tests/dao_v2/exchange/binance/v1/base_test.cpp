/*
 * Tests what Binance objects share through the engine: broker tags, spot balances per key and
 * isolated-margin balances per key and symbol, and then the choice of a transfer route between two
 * accounts. Objects are built on a fake channel that answers from a script first and from its
 * fallback afterwards, and the tests judge sharing by counting the requests that the channel
 * recorded. Time is the fixture's own clock, so expiry is reached by moving it. Concurrent callers
 * are started in a fixed order, so that the first one opens the request and the second finds it
 * under way.
 */
#include "dao_v2/exchange/binance/v1/base.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/margin.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace {

using binance_dao_test_support::BinanceDaoFixture;
using binance_dao_test_support::IDENTIFIER;
using binance_dao_test_support::pair_record;
using binance_dao_test_support::reply_file;
using binance_dao_test_support::START;
using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::base::BinanceV1BaseDao;
using dao_v2::exchange::binance::v1::margin::BinanceV1MarginDao;
using dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao;
using exceptions::common_exception::CommonException;
using lib::Json;
using namespace std::chrono_literals;

constexpr const char* BTC_IDENTIFIER = "btc_usdt:binance";

// Adds a second pair, BTC/USDT, to the fixture's store, so that objects of two pairs can meet on
// one API key.
class BinanceSharedCacheTest : public BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    // Starts from the shared pair record and replaces only the name, symbol and coin; the other
    // fields stay as they are there.
    Json btc = pair_record();
    btc["name"] = "BTC/USDT";
    btc["symbol"] = "BTCUSDT";
    btc["coin"] = "BTC";
    store_pair(BTC_IDENTIFIER, btc);
  }
  template <class Dao, class... Extra>
  std::shared_ptr<Dao> make(const char* identifier, const char* symbol, const char* key, Extra... extra) {
    // The extra arguments go to the constructor after the key; the margin tests pass the isolated
    // flag this way. The engine context is set before init runs.
    auto made = std::make_shared<Dao>(channel, identifier, symbol, key, extra...);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  // Runs two refreshes side by side on the test's loop.
  template <class A, class B>
  std::pair<Json, Json> side_by_side(asio::awaitable<A> first, asio::awaitable<B> second) {
    // The completion handlers write to these locals by reference, so the loop has to run until
    // both calls have ended before this function returns.
    std::pair<Json, Json> results;
    std::exception_ptr error;
    int ended = 0;
    // Counts a failed call as ended too, since the wait below would otherwise never reach 2. If
    // both calls fail, the later error is the one kept.
    auto keep = [&error, &ended](std::exception_ptr e, auto) {
      if (e) error = e;
      ++ended;
    };
    // Spawned first, so this call is the one that opens a request and the second finds it under
    // way. When a call throws, its handler receives a default value beside the exception.
    asio::co_spawn(*loop, std::move(first), [&](std::exception_ptr e, A value) {
      keep(e, 0);
      results.first = value;
    });
    asio::co_spawn(*loop, std::move(second), [&](std::exception_ptr e, B value) {
      keep(e, 0);
      results.second = value;
    });
    // Their waits end in the order of their deadlines, the clock moving to each.
    EXPECT_TRUE(clock.run_until(*loop, [&ended] { return ended == 2; }));
    // Rethrown only after both calls have ended, so no coroutine is left running with references
    // to the locals above.
    if (error) std::rethrow_exception(error);
    return results;
  }
};

TEST_F(BinanceSharedCacheTest, BrokerTagsComeFromTheHostWithTheCommonTagAsFallback) {
  const std::string spot_default = "x-KV7SPT01";
  const std::string future_default = "x-KV7FUT01";
  const auto start = static_cast<std::int64_t>(START);
  struct Row {
    const char* name;
    std::function<void(support::FakeChannel&)> script;
    bool result;
    std::string spot;
    std::string future;
    std::int64_t expire;  // 0: left where it was
  };
  // Each row gives the reply, the result and the tags and expiry expected afterwards. A null tag
  // counts as missing, so "spot only" keeps the default futures tag, while empty text replaces it.
  // A map without tags still returns true but leaves the expiry at 0; a reply that is no map, or a
  // failure, returns false.
  const std::vector<Row> rows = {
      {"common tag for both", [](auto& c) { c.reply({{"brokerid", "B"}}); }, true, "B", "B", start + 300},
      {"own tags win", [](auto& c) { c.reply({{"spotBrokerid", "S"}, {"futuresBrokerid", "F"}, {"brokerid", "B"}}); },
       true, "S", "F", start + 300},
      {"spot only", [](auto& c) { c.reply({{"spotBrokerid", "S"}, {"futuresBrokerid", nullptr}}); }, true, "S",
       future_default, start + 300},
      {"empty text is a tag", [](auto& c) { c.reply({{"futuresBrokerid", ""}}); }, true, spot_default, "",
       start + 300},
      {"no tag", [](auto& c) { c.reply(Json::object()); }, true, spot_default, future_default, 0},
      {"no map", [](auto& c) { c.reply(Json::array()); }, false, spot_default, future_default, 0},
      {"failed", [](auto& c) { c.raise(3001); }, false, spot_default, future_default, 0},
  };
  auto client = std::make_shared<exchange_v2::binance::v1::binance_v1_base::BinanceBase>(channel, Json(IDENTIFIER),
                                                                                          std::nullopt, "key-1");
  for (const Row& row : rows) {
    // Drops the tags that the previous row brought, so each row starts from the defaults and an
    // expiry of 0. The client is kept, as it holds none of this state.
    new_process();
    row.script(*channel);
    EXPECT_EQ(run(BinanceV1BaseDao::init_broker_id(engine, client)), row.result) << row.name;
    EXPECT_EQ(BinanceV1BaseDao::spot_broker_id(engine), row.spot) << row.name;
    EXPECT_EQ(BinanceV1BaseDao::future_broker_id(engine), row.future) << row.name;
    EXPECT_EQ(BinanceV1BaseDao::broker_id_expire(engine), row.expire) << row.name;
  }
  // new_process does not clear the recorded calls, so this total covers the whole table, one
  // request per row.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), rows.size());
  // Later failures keep the last tags brought.
  channel->reply({{"brokerid", "B"}}).raise(3001);
  // Leaves the channel's script in place: the two answers queued just before are still used by the
  // two calls below.
  new_process();
  run(BinanceV1BaseDao::init_broker_id(engine, client));
  EXPECT_FALSE(run(BinanceV1BaseDao::init_broker_id(engine, client)));
  EXPECT_EQ(BinanceV1BaseDao::future_broker_id(engine), "B");
  EXPECT_NE(local_log("info.log").find("[BinanceV1BaseDao] init_broker_id spot=B, future=B"), std::string::npos);
}

TEST_F(BinanceSharedCacheTest, PairsOnOneKeyShareOneSpotRequest) {
  // The same file answers whatever coins are asked for, so sharing has to be read from the
  // requests and not from the replies.
  channel->fallback = [](const support::FakeChannel::Call&) {
    return reply_step(reply_file("relay_spot_balance.json"));
  };
  auto eth = make<BinanceV1SpotDao>(IDENTIFIER, "ETHUSDT", "key-1");
  auto btc = make<BinanceV1SpotDao>(BTC_IDENTIFIER, "BTCUSDT", "key-1");
  auto other_key = make<BinanceV1SpotDao>(IDENTIFIER, "ETHUSDT", "key-2");
  ASSERT_TRUE(run(eth->update_balance()));
  // btc was not asked for yet: one request for all three coins of the key.
  ASSERT_TRUE(run(btc->update_balance()));
  // At 29 s both objects are still served from the second request. Only the object on key-2 sends
  // one, which makes the third call.
  later(29);
  ASSERT_TRUE(run(eth->update_balance()));
  ASSERT_TRUE(run(btc->update_balance()));
  ASSERT_TRUE(run(other_key->update_balance()));
  std::vector<Json> calls = calls_of("balance");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["send_data"]["forward"]["coin"], "eth,usdt");
  EXPECT_EQ(calls[1]["send_data"]["forward"]["coin"], "eth,usdt,btc");
  EXPECT_EQ(calls[2]["send_data"]["forward"]["coin"], "eth,usdt");
  // The request carried eth as well, but the object keeps just the two coins of its own pair from
  // the shared reply.
  EXPECT_EQ(text(btc->cache_balance_data), R"({"usdt": {"total": 1200.5, "free": 1000.0}, "btc": {"total": 0.1, "free": 0.1}})");

  // Stale after 30 s; forced at once. Coins not asked for in 300 s are dropped.
  later(2);
  // 29 + 2 puts the second request 31 s back, so this call sends the fourth request and the forced
  // one after it the fifth.
  ASSERT_TRUE(run(eth->update_balance()));
  ASSERT_TRUE(run(eth->update_balance(true)));
  later(400);
  // The sixth request. btc was last asked for at 29 s and the clock now stands at 431 s, so it is
  // 402 s old and dropped. eth and usdt are old too, but this very call names them again.
  ASSERT_TRUE(run(eth->update_balance()));
  calls = calls_of("balance");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[5]["send_data"]["forward"]["coin"], "eth,usdt");
}

TEST_F(BinanceSharedCacheTest, ACallerWaitsForTheRequestUnderWayAndAsksAgainForACoinItLacks) {
  auto eth = make<BinanceV1SpotDao>(IDENTIFIER, "ETHUSDT", "key-1");
  auto eth_too = make<BinanceV1SpotDao>(IDENTIFIER, "ETHUSDT", "key-1");
  auto btc = make<BinanceV1SpotDao>(BTC_IDENTIFIER, "BTCUSDT", "key-1");
  channel->reply(reply_file("relay_spot_balance.json"), 1000ms);
  // The 1000 ms delay holds the first request open while the second object asks, and no other
  // reply is scripted for it.
  const auto [first, second] = side_by_side(eth->update_balance(), eth_too->update_balance());
  EXPECT_EQ(first, true);
  EXPECT_EQ(second, true);
  EXPECT_EQ(calls_of("balance").size(), 1u);
  // This object sent nothing itself, so its data can only come from the request that the other one
  // made.
  EXPECT_EQ(eth_too->cache_balance_data["usdt"]["free"], 1000.0);

  // btc was named after the request under way had taken its coins: rather
  // than read a reply without btc, its caller asks once more, with it.
  channel->reply(reply_file("relay_spot_balance.json"), 1000ms).reply(reply_file("relay_spot_balance.json"));
  // The first call must be forced, because the reply stored a moment ago would satisfy it without
  // a request. It takes the delayed reply, and the immediate one is left for the late caller.
  const auto [again, late] = side_by_side(eth->update_balance(true), btc->update_balance());
  EXPECT_EQ(again, true);
  EXPECT_EQ(late, true);
  const std::vector<Json> calls = calls_of("balance");
  // One request from the first pair of callers, the forced one, and the late caller's own.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2]["send_data"]["forward"]["coin"], "eth,usdt,btc");
  EXPECT_EQ(btc->cache_balance_data["btc"]["total"], 0.1);
}

TEST_F(BinanceSharedCacheTest, AFailedRequestFailsItsWaiterAndLeavesNothingUnderWay) {
  // Scripted before the objects are made, so the test relies on init sending no request that would
  // use up this failure.
  channel->raise(3001, nullptr, "down", 500ms);
  auto eth = make<BinanceV1SpotDao>(IDENTIFIER, "ETHUSDT", "key-1");
  auto btc = make<BinanceV1SpotDao>(BTC_IDENTIFIER, "BTCUSDT", "key-1");
  // Compared again after the failure, to show that a refused refresh leaves the object's own data
  // untouched.
  const Json before = btc->cache_balance_data;
  // side_by_side rethrows a single error and would lose the results, so a CommonException is
  // turned into a value here and both outcomes can be checked. Other exceptions still pass
  // through.
  auto settled = [](asio::awaitable<bool> call) -> asio::awaitable<Json> {
    try {
      co_return Json(co_await std::move(call));
    } catch (const CommonException&) {
      co_return Json("refused");
    }
  };
  const auto [asker, waiter] = side_by_side(settled(eth->update_balance()), settled(btc->update_balance()));
  EXPECT_EQ(asker, "refused");
  EXPECT_EQ(waiter, "refused");
  // One request, whose failure the waiter shares instead of asking again.
  EXPECT_EQ(calls_of("balance").size(), 1u);
  EXPECT_EQ(btc->cache_balance_data, before);

  // A reply that is no map is none, and leaves no request marked as under way either.
  channel->reply(Json::array());
  EXPECT_FALSE(run(eth->update_balance(true)));
  channel->reply(reply_file("relay_spot_balance.json"));
  // This call is not forced and still sends a request, which shows that the useless reply before
  // it was not stored. With the failed request and the array reply, that makes 3.
  EXPECT_TRUE(run(btc->update_balance()));
  EXPECT_EQ(btc->cache_balance_data["btc"]["total"], 0.1);
  EXPECT_EQ(calls_of("balance").size(), 3u);
  std::size_t polls = 0;
  // Counts the 200 ms pauses of a polling loop. None may occur, because a waiter resumes when the
  // request under way ends.
  for (auto wait : waits()) polls += wait == 200ms;
  EXPECT_EQ(polls, 0u);
}

TEST_F(BinanceSharedCacheTest, IsolatedBalancesAreSharedPerKeyAndSymbol) {
  channel->fallback = [](const support::FakeChannel::Call&) {
    return reply_step(reply_file("relay_margin_isolated_balance.json"));
  };
  // The trailing flag makes the object isolated. Both objects have the same key and symbol, so
  // they must meet on one cache entry.
  auto first = make<BinanceV1MarginDao>(IDENTIFIER, "ETHUSDT", "key-1", true);
  auto second = make<BinanceV1MarginDao>(IDENTIFIER, "ETHUSDT", "key-1", true);
  ASSERT_TRUE(run(first->update_balance()));
  ASSERT_TRUE(run(second->update_balance()));
  EXPECT_EQ(calls_of("balance").size(), 1u);
  ASSERT_TRUE(run(second->update_balance(true)));
  EXPECT_EQ(calls_of("balance").size(), 2u);
  // Isolated balances are asked for by symbol, not by a list of coins, so the request names just
  // this pair.
  EXPECT_EQ(text(calls_of("balance").back()["sign_data"]["params"]), R"({"symbols": "ETHUSDT"})");

  // A failed request drops its entry: the next caller asks without waiting.
  channel->raise(3001, nullptr, "down");
  EXPECT_THROW(run(first->update_balance(true)), CommonException);
  // Remembers how many waits have happened so far, so that the next call can be shown to add none.
  const std::size_t waited = waits().size();
  // Not forced, yet it has to ask: the failed refresh removed the entry along with the good reply
  // stored earlier, so nothing remains to serve. It is the fourth request after the first, the
  // forced one and the failed one.
  ASSERT_TRUE(run(second->update_balance()));
  EXPECT_EQ(waits().size(), waited);
  EXPECT_EQ(calls_of("balance").size(), 4u);
}

TEST_F(BinanceSharedCacheTest, TransferRoutesFollowBothAccounts) {
  // These objects skip init, since transfer_route only looks at the two accounts. The usd, coin
  // and unified ones are spot objects with api_type overwritten, so their routes have to follow
  // from api_type and not from the class.
  auto spot = std::make_shared<BinanceV1SpotDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  auto cross = std::make_shared<BinanceV1MarginDao>(channel, IDENTIFIER, "ETHUSDT", "key-1", false);
  auto isolated = std::make_shared<BinanceV1MarginDao>(channel, IDENTIFIER, "ETHUSDT", "key-1", true);
  // Uses another symbol, so that a route between two isolated accounts shows which symbol belongs
  // to which end.
  auto other_isolated = std::make_shared<BinanceV1MarginDao>(channel, BTC_IDENTIFIER, "BTCUSDT", "key-1", true);
  auto usd = std::make_shared<BinanceV1SpotDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  usd->api_type = "usd";
  auto coin = std::make_shared<BinanceV1SpotDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  coin->api_type = "coin";
  auto unified = std::make_shared<BinanceV1SpotDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  unified->api_type = "unified";
  struct Row {
    std::shared_ptr<dao_v2::exchange::base::BaseDao> from;
    std::shared_ptr<dao_v2::exchange::base::BaseDao> to;
    const char* type;  // null: no route
    std::optional<std::string> from_symbol;
    std::optional<std::string> to_symbol;
  };
  // A symbol is expected just at an isolated end, so a route between two isolated accounts carries
  // both. The type texts are not built from uniform parts: the isolated account is ISOLATED_MARGIN
  // towards spot but ISOLATEDMARGIN towards another margin account, so each route is spelled out.
  const std::vector<Row> rows = {
      {spot, usd, "MAIN_UMFUTURE", std::nullopt, std::nullopt},
      {spot, coin, "MAIN_CMFUTURE", std::nullopt, std::nullopt},
      {spot, isolated, "MAIN_ISOLATED_MARGIN", std::nullopt, "ETHUSDT"},
      {spot, cross, "MAIN_MARGIN", std::nullopt, std::nullopt},
      {spot, unified, "MAIN_PORTFOLIO_MARGIN", std::nullopt, std::nullopt},
      {usd, spot, "UMFUTURE_MAIN", std::nullopt, std::nullopt},
      {usd, cross, "UMFUTURE_MARGIN", std::nullopt, std::nullopt},
      {coin, spot, "CMFUTURE_MAIN", std::nullopt, std::nullopt},
      {coin, cross, "CMFUTURE_MARGIN", std::nullopt, std::nullopt},
      {isolated, spot, "ISOLATED_MARGIN_MAIN", "ETHUSDT", std::nullopt},
      {isolated, other_isolated, "ISOLATEDMARGIN_ISOLATEDMARGIN", "ETHUSDT", "BTCUSDT"},
      {isolated, cross, "ISOLATEDMARGIN_MARGIN", "ETHUSDT", std::nullopt},
      {cross, spot, "MARGIN_MAIN", std::nullopt, std::nullopt},
      {cross, usd, "MARGIN_UMFUTURE", std::nullopt, std::nullopt},
      {cross, coin, "MARGIN_CMFUTURE", std::nullopt, std::nullopt},
      {cross, isolated, "MARGIN_ISOLATEDMARGIN", std::nullopt, "ETHUSDT"},
      {unified, spot, "PORTFOLIO_MARGIN_MAIN", std::nullopt, std::nullopt},
      {spot, spot, nullptr, std::nullopt, std::nullopt},
      {usd, coin, nullptr, std::nullopt, std::nullopt},
      {unified, cross, nullptr, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const auto route = BinanceV1BaseDao::transfer_route(row.from.get(), row.to.get());
    const std::string name = *row.from->api_type + " -> " + *row.to->api_type;
    // A row without a type must yield no route, and the loop moves on because there is nothing to
    // dereference.
    if (!row.type) {
      EXPECT_FALSE(route.has_value()) << name;
      continue;
    }
    // Has to be an ASSERT, since the lines below dereference the route.
    ASSERT_TRUE(route.has_value()) << name;
    EXPECT_EQ(route->type, row.type) << name;
    EXPECT_EQ(route->from_symbol, row.from_symbol) << name;
    EXPECT_EQ(route->to_symbol, row.to_symbol) << name;
  }

  // Through the object's hook: one request, or none without a route.
  isolated->set_engine_context(engine);
  ASSERT_TRUE(run(isolated->init()));
  channel->reply(Json{{"tranId", 1}});
  // The hook takes the destination before the source: with spot first and isolated second, the
  // money leaves the isolated account, as the type and fromSymbol show. The asset is sent in upper
  // case, and no toSymbol is sent because spot has none.
  EXPECT_TRUE(run(isolated->transfer_detail("usdt", 10, spot, isolated)));
  EXPECT_EQ(text(calls_of("transfer").back()["sign_data"]["body"]),
            R"({"asset": "USDT", "amount": 10, "type": "ISOLATED_MARGIN_MAIN", "fromSymbol": "ETHUSDT"})");
  // Without a route the hook returns false before sending anything, so the count of transfers
  // stays at 1.
  EXPECT_FALSE(run(isolated->transfer_detail("usdt", 10, usd, coin)));
  EXPECT_EQ(calls_of("transfer").size(), 1u);
}

}  // namespace
