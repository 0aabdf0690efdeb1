// The per-key caches and the size queries of the OKX objects.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/base_cache_test_support.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/okex/v1/okex_dao_test_support.h"
#include "lib/json.h"

namespace {

using base_cache_test_support::together;
using dao_v2::exchange::okex::v1::base::OkexV1BaseDao;
using lib::Json;
using okex_dao_test_support::OkexDaoFixture;
using okex_dao_test_support::raise_step;
using okex_dao_test_support::reply_file;
using okex_dao_test_support::reply_step;
using okex_dao_test_support::slow;
using okex_dao_test_support::Step;
using okex_dao_test_support::text;

// Takes the recorded reply and swaps only the level of its first row. The level is a Json so that
// a test can send it as a number or as text; account_type must come out as text either way, 3 as
// "3".
Json conf_with_level(Json level) {
  Json reply = reply_file("relay_account_conf.json");
  reply["info"][0]["acctLv"] = std::move(level);
  return reply;
}

class OkexCacheTest : public OkexDaoFixture {
 protected:
  // Counts only waits of exactly 200 ms, which the tests below take as the sign of a caller
  // polling for someone else's request. Waits of other lengths do not count, so a slow reply does
  // not disturb the result.
  std::size_t polls() const {
    std::size_t count = 0;
    for (auto wait : waits()) count += wait == std::chrono::milliseconds(200) ? 1 : 0;
    return count;
  }
  // The shared_ptr is passed by value so that the coroutine frame owns the object until the reply
  // is in. An awaitable starts only when it is awaited, so a reference could outlive what it
  // refers to. The two helpers below do the same, and also hold their coins and symbol arguments
  // in the frame.
  template <class Dao>
  asio::awaitable<Json> conf_of(std::shared_ptr<Dao> dao) {
    Json reply = co_await dao->get_account_conf_details();
    co_return reply;
  }
  template <class Dao>
  asio::awaitable<Json> balance_of(std::shared_ptr<Dao> dao, std::string coins, bool is_update = false) {
    Json reply = co_await OkexV1BaseDao::get_balance_info(*dao, coins, is_update);
    co_return reply;
  }
  template <class Dao>
  asio::awaitable<Json> positions_of(std::shared_ptr<Dao> dao, Json symbol, bool is_update = false) {
    Json reply = co_await OkexV1BaseDao::get_position_details(*dao, is_update, symbol);
    co_return reply;
  }
  // Lists, in the order sent, what each request of the operation carried under send_data.forward.
  // A request without the hint is listed as "-", so the length of the list is also the number of
  // requests.
  std::vector<std::string> forwarded(const std::string& operation, const char* hint) const {
    std::vector<std::string> found;
    for (const Json& call : calls_of(operation)) {
      const Json forward = call.value("send_data", Json::object()).value("forward", Json::object());
      found.push_back(forward.contains(hint) ? forward[hint].get<std::string>() : "-");
    }
    return found;
  }
};

// ---- account configuration ----

TEST_F(OkexCacheTest, OneConfigurationRequestServesEveryObjectOfTheKeyAndSetsEachLevel) {
  answer("account", reply_step(conf_with_level(3)));
  auto spot = this->spot();
  auto margin = this->margin(false);
  auto other_key = this->spot("key-2");
  run(conf_of(spot));
  run(conf_of(margin));
  // Two reads by objects of the same key cost one request, yet both objects hold the level
  // afterwards: the second takes it from the shared entry. Another key has an entry of its own and
  // asks again.
  EXPECT_EQ(calls_of("account").size(), 1u);
  EXPECT_EQ(spot->account_type, "3");
  EXPECT_EQ(margin->account_type, "3");
  EXPECT_EQ(calls_of("account")[0]["sign_data"]["request_url"], "/api/v5/account/config");
  run(conf_of(other_key));
  EXPECT_EQ(calls_of("account").size(), 2u);
}

TEST_F(OkexCacheTest, ConfigurationEntriesLiveThreeHundredSecondsAndTheObjectsCopyFive) {
  struct Row {
    std::int64_t later;  // seconds after the first read
    std::size_t requests;
  };
  // The copy ends at 5 s; the entry stands until a sweep finds it over 300 s old.
  const std::vector<Row> rows = {{4, 1}, {5, 1}, {300, 1}, {301, 2}};
  for (const Row& row : rows) {
    // Each row needs a start without the entry of the row before. Otherwise its first read could
    // be served from that entry and the count would come out one short.
    new_process();
    forget_calls();
    set_time(okex_dao_test_support::START);
    answer("account", reply_step(conf_with_level("2")));
    auto dao = spot();
    run(conf_of(dao));
    later(row.later);
    // At 4 s the object's own copy answers and at 5 s the shared entry does, both without a
    // request. At 300 s the entry's age equals the limit and it still serves; 301 s is the first
    // second over it, so the count becomes 2.
    run(conf_of(dao));
    EXPECT_EQ(calls_of("account").size(), row.requests) << row.later;
  }
}

TEST_F(OkexCacheTest, ACallerAwaitsTheRequestUnderWayWithoutPolling) {
  // The slow reply keeps the first request open while the second object asks, which is the only
  // way to reach the path that joins a running request.
  answer("account", slow(reply_step(conf_with_level("4"))));
  auto first = spot();
  auto second = margin(true);
  auto [a, b] = run(together(conf_of(first), conf_of(second)));
  EXPECT_EQ(calls_of("account").size(), 1u);
  EXPECT_EQ(a, b);
  // The joining caller must also store the level on its own object, not just receive the reply.
  EXPECT_EQ(second->account_type, "4");
  EXPECT_EQ(polls(), 0u);
}

TEST_F(OkexCacheTest, AFailedOrUnusableConfigurationLeavesNothingToWaitFor) {
  struct Row {
    const char* name;
    Step first;
  };
  const std::vector<Row> rows = {
      {"refused", raise_step(3001)},
      {"none", Step{}},
      {"an empty info list", reply_step(Json{{"info", Json::array()}})},
      {"a first row without a level", reply_step(Json{{"info", Json::array({Json{{"posMode", "net_mode"}}})}})},
  };
  for (const Row& row : rows) {
    new_process();
    forget_calls();
    forget_waits();
    // The steps are used up in order: the first caller gets the row's unusable answer, the second
    // a good one with level 1.
    answer("account", std::vector<Step>{row.first, reply_step(conf_with_level(1))});
    auto first = spot();
    auto second = spot();
    // The outcome of this call is not checked, as the rows may end differently. What counts is the
    // state it leaves behind for the next caller.
    run(base_cache_test_support::settled(conf_of(first)));
    // Nothing was learned, so the object stays at level "2"; none of the replies in the rows holds
    // that value.
    EXPECT_EQ(first->account_type, "2") << row.name;
    EXPECT_EQ(run(conf_of(second))["info"][0]["acctLv"], 1) << row.name;
    EXPECT_EQ(second->account_type, "1") << row.name;
    EXPECT_EQ(calls_of("account").size(), 2u) << row.name;
    // A mark left by the failed request would make the second caller wait for an answer that never
    // comes. No polls and a second request show that the mark was cleared.
    EXPECT_EQ(polls(), 0u) << row.name;
  }
}

// ---- balances ----

TEST_F(OkexCacheTest, BalanceRequestsAskForEveryCurrencyOfTheKeyInUpperCase) {
  answer("balance", reply_step(reply_file("relay_spot_balance.json")));
  auto first = spot();
  auto second = spot();
  // The list is normalised before it is compared or sent: blanks are cut, letters raised and the
  // empty piece after the last comma dropped, so " btc, USDT," is sent as "BTC,USDT".
  const Json reply = run(balance_of(first, " btc, USDT,"));
  EXPECT_EQ(reply, reply_file("relay_spot_balance.json"));
  run(balance_of(second, "BTC,usdt"));  // covered: no request
  run(balance_of(second, "ETH,USDT"));  // a new currency: the union is asked
  // Three calls give two requests. New currencies are appended to those already asked for, so ETH
  // comes last; asking for ETH and USDT alone would lose BTC from the shared reply.
  EXPECT_EQ(forwarded("balance", "coin"), (std::vector<std::string>{"BTC,USDT", "BTC,USDT,ETH"}));
  EXPECT_EQ(calls_of("balance")[0]["sign_data"]["request_url"], "/api/v5/account/balance");
}

TEST_F(OkexCacheTest, ABalanceReplyIsServedThirtySecondsAndAFailureLeavesNoMark) {
  struct Row {
    std::int64_t later;
    std::size_t requests;
  };
  // The limit is inclusive: a reply 30 s old is still served, one 31 s old is asked for again.
  for (const Row& row : std::vector<Row>{{30, 1}, {31, 2}}) {
    new_process();
    forget_calls();
    set_time(okex_dao_test_support::START);
    answer("balance", reply_step(reply_file("relay_spot_balance.json")));
    auto dao = spot();
    run(balance_of(dao, "BTC,USDT"));
    later(row.later);
    run(balance_of(dao, "BTC,USDT"));
    EXPECT_EQ(calls_of("balance").size(), row.requests) << row.later;
  }
  new_process();
  forget_calls();
  forget_waits();
  answer("balance", std::vector<Step>{raise_step(3001), reply_step(reply_file("relay_spot_balance.json"))});
  auto dao = spot();
  // Unlike a kept reply, a refusal goes to the caller as an exception. The next call must send its
  // own request at once, without polling for the failed one.
  EXPECT_THROW(run(balance_of(dao, "BTC,USDT")), exceptions::common_exception::CommonException);
  EXPECT_TRUE(run(balance_of(dao, "BTC,USDT")).contains("balance"));
  EXPECT_EQ(polls(), 0u);
}

TEST_F(OkexCacheTest, ACallerWhoseCurrencyTheRequestUnderWayLacksAsksItself) {
  answer("balance", slow(reply_step(reply_file("relay_spot_balance.json"))));
  auto first = spot();
  auto second = spot();
  // The request under way covers BTC and USDT only, so waiting for it could not answer ETH. The
  // second caller sends the union while the first request is still open, and the wider reply
  // covers both.
  run(together(balance_of(first, "BTC,USDT"), balance_of(second, "ETH")));
  EXPECT_EQ(forwarded("balance", "coin"), (std::vector<std::string>{"BTC,USDT", "BTC,USDT,ETH"}));
}

TEST_F(OkexCacheTest, ACurrencyLeavesTheRequestThreeHundredSecondsAfterItWasLastAskedAtTheNextSweep) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::int64_t, const char*>> calls;  // (seconds from the start, currency asked)
    std::string last_request;
  };
  // A sweep runs more than 60 s after the last one; it drops what was asked more than 300 s ago.
  const std::vector<Row> rows = {
      {"asked 300 s ago: kept", {{0, "BTC"}, {300, "ETH"}}, "BTC,ETH"},
      {"asked 301 s ago: dropped", {{0, "BTC"}, {301, "ETH"}}, "ETH"},
      {"no sweep 60 s after the last", {{0, "BTC"}, {250, "ETH"}, {310, "USDT"}}, "BTC,ETH,USDT"},
      {"a sweep 61 s after the last", {{0, "BTC"}, {250, "ETH"}, {311, "USDT"}}, "ETH,USDT"},
  };
  // The last two rows differ by one second. In both, the call at 250 s sweeps but BTC is only 250
  // s old. At 310 s just 60 s have passed since that sweep, so none runs and BTC stays although it
  // is over age. At 311 s the sweep runs and drops BTC, while ETH, 61 s old, stays.
  for (const Row& row : rows) {
    new_process();
    forget_calls();
    answer("balance", reply_step(reply_file("relay_spot_balance.json")));
    auto dao = spot();
    for (const auto& [offset, currency] : row.calls) {
      set_time(okex_dao_test_support::START + static_cast<double>(offset));
      run(balance_of(dao, currency));
    }
    EXPECT_EQ(forwarded("balance", "coin").back(), row.last_request) << row.name;
  }
}

// ---- positions ----

TEST_F(OkexCacheTest, PositionRequestsAreKeptPerKeyAndProductAndNameTheirInstruments) {
  answer("position", reply_step(reply_file("relay_margin_positions.json")));
  auto cross = margin(false);
  auto isolated = margin(true);
  auto spot_object = spot();
  run(positions_of(cross, "btc-usdt"));
  // Null and empty symbols are skipped, which leaves BTC-USDT, already covered by the first
  // request. The cross and isolated objects share one entry, so the margin mode is not part of
  // what separates entries.
  run(positions_of(isolated, Json::array({nullptr, "", "BTC-USDT"})));  // same key and product: covered
  run(positions_of(cross, Json::array({"ETH-USDT"})));
  run(positions_of(spot_object, nullptr));  // another product: its own entry, no filter
  EXPECT_EQ(forwarded("position", "symbolFilter"), (std::vector<std::string>{"BTC-USDT", "BTC-USDT,ETH-USDT", "-"}));
  // The instruments travel only in the forward hint. The signed parameters name just the product,
  // so the reply is not narrowed to one caller's symbols there.
  EXPECT_EQ(calls_of("position")[0]["sign_data"]["params"], (Json{{"instType", "MARGIN"}}));
  EXPECT_EQ(calls_of("position")[2]["sign_data"]["params"], (Json{{"instType", "SPOT"}}));
}

TEST_F(OkexCacheTest, APositionReplyWithoutAListIsHandedOnButNotKept) {
  answer("position", std::vector<Step>{reply_step(Json{{"positions", nullptr}}),
                                       reply_step(reply_file("relay_margin_positions.json"))});
  auto dao = margin(false);
  // The caller sees the reply unchanged, null list included. Keeping it would serve that null to
  // later callers, so the next call asks again and gets the real list.
  EXPECT_EQ(run(positions_of(dao, Json(okex_dao_test_support::SYMBOL))), (Json{{"positions", nullptr}}));
  EXPECT_TRUE(run(positions_of(dao, Json(okex_dao_test_support::SYMBOL)))["positions"].is_array());
  EXPECT_EQ(calls_of("position").size(), 2u);
}

}  // namespace
