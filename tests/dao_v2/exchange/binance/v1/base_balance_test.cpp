// The balance caches: one request per API key and product, merged over the
// coins that the key's objects ask for, and one per isolated-margin symbol.
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/base_cache_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using base_cache_test_support::BaseCacheFixture;
using base_cache_test_support::BinanceV1BaseDao;
using base_cache_test_support::Product;
using base_cache_test_support::text;
using base_cache_test_support::together;
using base_cache_test_support::User;
using exceptions::common_exception::CommonException;
using lib::Json;
using namespace std::chrono_literals;

using Balance = std::function<asio::awaitable<Json>(const User&, std::string coins, bool is_update)>;

struct Member {
  const char* name;
  Product product;
  const char* url;
  // What the request tells the host about the coins it asks for.
  std::function<Json(const Json& request)> asked;
  Balance call;
};

Json forward_of(const Json& request) {
  return request.value("send_data", Json::object()).value("forward", Json::object());
}

// The forward entries of the request beyond the client's own ("symbol", "version").
Json coin_entries(const Json& request) {
  Json out = Json::object();
  for (const char* key : {"coin", "filterPosition", "rateCoin"}) {
    if (forward_of(request).contains(key)) out[key] = forward_of(request)[key];
  }
  return out;
}

std::vector<Member> members() {
  return {
      {"usd", Product::usd, "/binance/usd/v6/balance", coin_entries,
       [](const User& u, std::string c, bool f) { return BinanceV1BaseDao::get_usd_balance_info(*u, c, f); }},
      {"coin", Product::coin, "/binance/coin/v6/balance", coin_entries,
       [](const User& u, std::string c, bool f) { return BinanceV1BaseDao::get_coin_balance_info(*u, c, f); }},
      {"spot", Product::spot, "/binance/v6/balance", coin_entries,
       [](const User& u, std::string c, bool f) { return BinanceV1BaseDao::get_spot_balance_info(*u, c, f); }},
      {"cross", Product::cross, "/binance/margin/v6/balance", coin_entries,
       [](const User& u, std::string c, bool f) { return BinanceV1BaseDao::get_margin_cross_balance_info(*u, c, f); }},
      {"unified margin", Product::unified_margin, "/binance/unified/v6/balance", coin_entries,
       [](const User& u, std::string c, bool f) { return BinanceV1BaseDao::get_unified_margin_balance_info(*u, c, f); }},
      {"unified contract", Product::unified_usdt, "/binance/unified/v6/account", coin_entries,
       [](const User& u, std::string c, bool f) {
         return BinanceV1BaseDao::get_unified_contract_balance_info(*u, c, f);
       }},
  };
}

// What each product's request carries for the coins btc, usdt and eth.
std::string expected_entries(const std::string& name, const std::string& coins) {
  if (name == "usd" || name == "coin") return R"({"coin": ")" + coins + R"(", "filterPosition": "1"})";
  if (name == "unified contract") return R"({"rateCoin": ")" + coins + R"("})";
  return R"({"coin": ")" + coins + R"("})";
}

const Json BALANCE{{"balance", {{"USDT", {{"total", 1}, {"free", 1}}}}}};

class BalanceCachesTest : public BaseCacheFixture {
 protected:
  void each(const std::function<void(const Member&)>& body) {
    for (const Member& m : members()) {
      SCOPED_TRACE(m.name);
      start_over(m.url, BALANCE);
      body(m);
    }
  }
};

TEST_F(BalanceCachesTest, EveryProductAsksOnceForTheMergedCoinsOfTheKey) {
  each([this](const Member& m) {
    User eth = user(m.product, "key-1", "ETHUSDT");
    User btc = user(m.product, "key-1", "BTCUSDT");
    User other_key = user(m.product, "key-2");
    // Blanks, empty pieces and letter case do not matter.
    EXPECT_EQ(run(m.call(btc, " BTC ,, Usdt", false)), BALANCE);
    EXPECT_EQ(run(m.call(eth, "usdt", false)), BALANCE);
    ASSERT_EQ(calls_to(m.url).size(), 1u);
    EXPECT_EQ(text(m.asked(calls_to(m.url)[0])), expected_entries(m.name, "btc,usdt"));
    // A coin the reply does not cover: the union, in first-asked order.
    run(m.call(eth, "ETH,usdt", false));
    ASSERT_EQ(calls_to(m.url).size(), 2u);
    EXPECT_EQ(text(m.asked(calls_to(m.url)[1])), expected_entries(m.name, "btc,usdt,eth"));
    // Another key asks for itself; no coins asks for nothing more.
    run(m.call(other_key, "", false));
    ASSERT_EQ(calls_to(m.url).size(), 3u);
    EXPECT_EQ(text(m.asked(calls_to(m.url)[2])), expected_entries(m.name, ""));
    run(m.call(other_key, " , ", false));
    EXPECT_EQ(calls_to(m.url).size(), 3u);
  });
}

TEST_F(BalanceCachesTest, TheReplyIsServedThirtySecondsFromTheStartOfItsRequest) {
  const Member m = members()[0];
  replies[m.url] = reply_step(BALANCE);
  User eth = user(m.product);
  const double c = std::floor(clock.steady());
  // The request takes 10 s: its reply is served until c + 30, not c + 40.
  on_call = [this](const auto&) { later(10); };
  run(m.call(eth, "usdt", false));
  on_call = nullptr;
  struct Step {
    double at;
    bool is_update;
    std::size_t requests;
  };
  for (const Step& step : {Step{30, false, 1}, Step{31, false, 2}, Step{61, false, 2}, Step{61, true, 3}}) {
    set_time(c + step.at);
    run(m.call(eth, "usdt", step.is_update));
    EXPECT_EQ(calls_to(m.url).size(), step.requests) << "at c+" << step.at;
  }
}

TEST_F(BalanceCachesTest, CoinsNotAskedForLeaveTheRequestAtTheNextSweep) {
  const Member m = members()[0];
  const double c = std::floor(clock.steady());
  auto coins_of_last = [&] { return forward_of(calls_to(m.url).back())["coin"]; };
  // btc is asked for at c only; the last refresh comes with a sweep at `last`.
  auto coins_after = [&](double last) {
    new_process();
    replies[m.url] = reply_step(BALANCE);
    User one = user(m.product);
    set_time(c);
    run(m.call(one, "btc", false));  // the first call sweeps: the clock starts at 0
    for (double at : {100.0, 200.0, last}) {
      set_time(c + at);
      run(m.call(one, "usdt", true));
    }
    return coins_of_last();
  };
  EXPECT_EQ(coins_after(300), "btc,usdt");
  EXPECT_EQ(coins_after(301), "usdt");
  // Sweeps come no oftener than every 60 s: after one at c + 290, btc stays
  // asked for at c + 340 although it expired.
  new_process();
  User one = user(m.product);
  for (double at : {0.0, 290.0, 340.0}) {
    set_time(c + at);
    run(m.call(one, at == 0 ? "btc" : "usdt", true));
  }
  EXPECT_EQ(coins_of_last(), "btc,usdt");

  // A key whose coins have all expired loses its reply with its entry.
  new_process();
  User other_key = user(m.product, "key-2");
  set_time(c);
  run(m.call(other_key, "eth", false));
  set_time(c + 20);
  run(m.call(other_key, "", false));
  const std::size_t before = calls_to(m.url).size();
  set_time(c + 400);
  run(m.call(other_key, "", false));
  EXPECT_EQ(calls_to(m.url).size(), before + 1);
  EXPECT_EQ(coins_of_last(), "");
}

TEST_F(BalanceCachesTest, CallersOfOneKeyShareTheRequestUnderWay) {
  each([this](const Member& m) {
    User a = user(m.product);
    User b = user(m.product, "key-1", "ETHUSDT");
    User c = user(m.product, "key-1", "XRPUSDT");
    channel->reply(BALANCE, 500ms);
    auto [one, two, three] = run(together(m.call(a, "usdt", false), m.call(b, "usdt", true), m.call(c, "usdt", false)));
    EXPECT_EQ(one, BALANCE);
    EXPECT_EQ(two, BALANCE);
    EXPECT_EQ(three, BALANCE);
    EXPECT_EQ(calls_to(m.url).size(), 1u);

    // A waiter whose coin the request under way does not carry asks once
    // more, with its coin, instead of reading a reply without it.
    channel->reply(BALANCE, 500ms);
    auto [first, late] = run(together(m.call(a, "usdt", true), m.call(b, "eth", false)));
    EXPECT_EQ(first, BALANCE);
    EXPECT_EQ(late, BALANCE);
    ASSERT_EQ(calls_to(m.url).size(), 3u);
    EXPECT_EQ(text(m.asked(calls_to(m.url)[2])), expected_entries(m.name, "usdt,eth"));
  });
}

TEST_F(BalanceCachesTest, AFailedOrUselessReplyLeavesNothingToWaitFor) {
  each([this](const Member& m) {
    User a = user(m.product);
    User b = user(m.product, "key-1", "ETHUSDT");
    // The request under way fails: the waiter is told the same failure.
    const std::size_t start = calls_to(m.url).size();
    channel->raise(3001, nullptr, "down", 500ms);
    auto [refused, also_refused] = run(together(m.call(a, "usdt", false), m.call(b, "usdt", false)));
    EXPECT_EQ(refused, "refused");
    EXPECT_EQ(also_refused, "refused");
    EXPECT_EQ(calls_to(m.url).size(), start + 1);
    // It brings a reply without a "balance" map: handed to its caller, and
    // the waiter asks itself.
    channel->reply({{"balance", Json::array()}}, 500ms);
    auto [useless, asked] = run(together(m.call(a, "usdt", false), m.call(b, "usdt", false)));
    EXPECT_EQ(text(useless), R"({"balance": []})");
    EXPECT_EQ(asked, BALANCE);
    EXPECT_EQ(calls_to(m.url).size(), start + 3);
    EXPECT_EQ(polls(), 0u);

    // A reply that is no map is none; one without a "balance" map is handed
    // on for its caller to report. Neither is served to the next caller.
    new_process(a, b);
    forget_waits();
    const std::size_t before = calls_to(m.url).size();
    channel->reply(Json::array()).reply({{"balance", Json::array()}});
    EXPECT_TRUE(run(m.call(a, "usdt", false)).is_null());
    EXPECT_EQ(text(run(m.call(a, "usdt", false))), R"({"balance": []})");
    EXPECT_EQ(run(m.call(b, "usdt", false)), BALANCE);
    EXPECT_EQ(calls_to(m.url).size(), before + 3);
    EXPECT_EQ(polls(), 0u);
  });
}

TEST_F(BalanceCachesTest, IsolatedBalancesAreKeptPerKeyAndSymbolUntilTheSweep) {
  const std::string url = "/binance/margin/v6/balance";
  const Json reply{{"balance", {{"BTCUSDT", Json::object()}}}};
  replies[url] = reply_step(reply);
  User first = user(Product::isolated, "7", "BTCUSDT");
  User second = user(Product::isolated, "7", "BTCUSDT");
  User other_symbol = user(Product::isolated, "7", "ETHUSDT");
  const double c = std::floor(clock.steady());
  auto isolated = [](const User& u, bool is_update = false) {
    return BinanceV1BaseDao::get_margin_isolated_balance_info(*u, u->symbol, is_update);
  };
  run(isolated(first));  // stored at c, sweeps at c
  run(isolated(second));
  run(isolated(other_symbol));
  EXPECT_EQ(calls_to(url).size(), 2u);
  EXPECT_EQ(text(calls_to(url)[0]["sign_data"]["params"]), R"({"symbols": "BTCUSDT"})");
  // Age counts only in the sweep (at most every 60 s, entries past 30 s).
  set_time(c + 60);
  run(isolated(first));
  EXPECT_EQ(calls_to(url).size(), 2u);
  set_time(c + 61);
  run(isolated(first));
  EXPECT_EQ(calls_to(url).size(), 3u);  // swept at c + 61: both symbols are asked anew
  run(isolated(other_symbol));
  EXPECT_EQ(calls_to(url).size(), 4u);
  run(isolated(first, true));
  EXPECT_EQ(calls_to(url).size(), 5u);

  // None, or no map: answered as it came, not kept, nothing to wait for.
  channel->reply_null().reply(Json::array({1}));
  EXPECT_TRUE(run(isolated(first, true)).is_null());
  EXPECT_EQ(text(run(isolated(first))), "[1]");
  EXPECT_EQ(run(isolated(first)), reply);
  EXPECT_EQ(calls_to(url).size(), 8u);
  EXPECT_EQ(polls(), 0u);
  // A caller that comes while the first request of an entry is out waits for it.
  channel->reply(reply, 500ms);
  auto [one, two] = run(together(isolated(first, true), isolated(second)));
  EXPECT_EQ(one, two);
  EXPECT_EQ(calls_to(url).size(), 9u);
}

}  // namespace
