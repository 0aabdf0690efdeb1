// The position caches: the USD-M account's whole reply per API key, and the
// COIN-M and portfolio-margin books merged over the symbols of the key.
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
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
using lib::Json;
using namespace std::chrono_literals;

using Positions = std::function<asio::awaitable<Json>(const User&, std::optional<std::string> symbol, bool is_update)>;

// One row of the table that the merged books are tested over. The two unified rows share a url and
// differ in request_url, so a check on url alone could not tell them apart.
struct Member {
  const char* name;
  Product product;
  const char* url;
  const char* request_url;
  Positions call;
};

// The USD-M account is left out because its call takes no symbol, so it has a test of its own
// below.
std::vector<Member> merged_members() {
  return {
      {"coin", Product::coin, "/binance/coin/v6/position", "/dapi/v1/positionRisk",
       [](const User& u, std::optional<std::string> s, bool f) {
         return BinanceV1BaseDao::get_coin_position_details(*u, s, f);
       }},
      {"unified usdt", Product::unified_usdt, "/binance/unified/v6/position", "/papi/v1/um/positionRisk",
       [](const User& u, std::optional<std::string> s, bool f) {
         return BinanceV1BaseDao::get_unified_usdt_position_details(*u, s, f);
       }},
      {"unified coin", Product::unified_coin, "/binance/unified/v6/position", "/papi/v1/cm/positionRisk",
       [](const User& u, std::optional<std::string> s, bool f) {
         return BinanceV1BaseDao::get_unified_coin_position_details(*u, s, f);
       }},
  };
}

// Gives null when the request has no symbol entry, which keeps a missing filter distinct from the
// empty text that a key without symbols must send.
Json symbol_filter(const Json& request) {
  return request.value("send_data", Json::object()).value("forward", Json::object()).value("symbol", Json());
}

// Serves as the reply whatever symbols are asked for, so comparing a result with it shows that a
// reply arrived, not which symbols were requested. The tests read the filter off the request for
// that.
const Json POSITIONS{{"positions", Json::array({{{"symbol", "BTCUSD_PERP"}, {"side", "long"}, {"total", 1},
                                                 {"free", 1}, {"averagePrice", 100}}})}};

class PositionCachesTest : public BaseCacheFixture {
 protected:
  // Runs the body once per book. start_over empties the caches, the recorded calls and the clock
  // first, so the request counts in a body start at 0 even for the two books that share a url.
  void each(const std::function<void(const Member&)>& body) {
    for (const Member& m : merged_members()) {
      SCOPED_TRACE(m.name);
      start_over(m.url, POSITIONS);
      body(m);
    }
  }
};

TEST_F(PositionCachesTest, TheMergedBooksAskOnceForTheSymbolsOfTheKey) {
  each([this](const Member& m) {
    User btc = user(m.product, "key-1", "BTCUSD_PERP");
    User eth = user(m.product, "key-1", "ETHUSD_PERP");
    User other_key = user(m.product, "key-2");
    const double c = std::floor(clock.steady());
    EXPECT_EQ(run(m.call(btc, "BTCUSD_PERP", false)), POSITIONS);
    // Letter case makes no second symbol: this call is served from the first reply, and the filter
    // goes out in lower case.
    EXPECT_EQ(run(m.call(btc, "btcusd_perp", false)), POSITIONS);
    // No symbol names none: served, never a reason to ask.
    EXPECT_EQ(run(m.call(eth, std::nullopt, false)), POSITIONS);
    EXPECT_EQ(run(m.call(eth, "", false)), POSITIONS);
    ASSERT_EQ(calls_to(m.url).size(), 1u);
    EXPECT_EQ(calls_to(m.url)[0]["sign_data"]["request_url"], m.request_url);
    EXPECT_EQ(symbol_filter(calls_to(m.url)[0]), "btcusd_perp");
    // A second symbol within 30 s: one request naming both, first-named first.
    set_time(c + 29);
    // The first reply is 29 s old and still fresh, so the new symbol alone causes this request.
    run(m.call(eth, "ETHUSD_PERP", false));
    ASSERT_EQ(calls_to(m.url).size(), 2u);
    EXPECT_EQ(symbol_filter(calls_to(m.url)[1]), "btcusd_perp,ethusd_perp");
    // Served 30 s from the start of that request, then asked again.
    set_time(c + 59);
    // The second request started at c + 29, so at c + 59 its reply is exactly 30 s old and still
    // served. At c + 60 it is 31 s old and a third request goes out.
    run(m.call(btc, "BTCUSD_PERP", false));
    EXPECT_EQ(calls_to(m.url).size(), 2u);
    set_time(c + 60);
    run(m.call(btc, "BTCUSD_PERP", false));
    EXPECT_EQ(calls_to(m.url).size(), 3u);
    // The clock has not moved since the third request, so the fourth comes from is_update alone.
    run(m.call(btc, "BTCUSD_PERP", true));
    EXPECT_EQ(calls_to(m.url).size(), 4u);
    // Another key with no symbol sends an empty filter.
    run(m.call(other_key, std::nullopt, false));
    EXPECT_EQ(symbol_filter(calls_to(m.url).back()), "");
  });
}

TEST_F(PositionCachesTest, SymbolsUnnamedForFiveMinutesLeaveTheFilter) {
  each([this](const Member& m) {
    User one = user(m.product);
    const double c = std::floor(clock.steady());
    run(m.call(one, "ETHUSD_PERP", false));  // sweeps at c
    // ETHUSD_PERP is named at c and not again, so at c + 301 it is past the 300 s limit, while
    // BTCUSD_PERP is named anew at each step. Forcing each call makes the last step send a request
    // whose filter can be read.
    for (double at : {100.0, 200.0, 301.0}) {
      set_time(c + at);
      run(m.call(one, "BTCUSD_PERP", true));
    }
    EXPECT_EQ(symbol_filter(calls_to(m.url).back()), "btcusd_perp");
  });
}

TEST_F(PositionCachesTest, WaitersShareTheRequestUnderWayOrAskOnceMoreForTheirSymbol) {
  each([this](const Member& m) {
    User a = user(m.product);
    User b = user(m.product, "key-1", "ETHUSD_PERP");
    channel->reply(POSITIONS, 500ms);
    // The 500 ms delay keeps the first call's request open while the others arrive. Even the
    // caller with is_update set joins it instead of sending its own.
    auto [one, two, three] =
        run(together(m.call(a, "BTCUSD_PERP", false), m.call(a, "BTCUSD_PERP", true), m.call(b, std::nullopt, false)));
    EXPECT_EQ(one, POSITIONS);
    EXPECT_EQ(two, POSITIONS);
    EXPECT_EQ(three, POSITIONS);
    EXPECT_EQ(calls_to(m.url).size(), 1u);

    // Named after the request's filter was taken: one more request, with it.
    channel->reply(POSITIONS, 500ms);
    // The first caller has to force its request, since the reply just stored would otherwise be
    // served. That makes three requests so far: one from above, the forced one, and the late
    // caller's own, which the fallback answers.
    auto [first, late] = run(together(m.call(a, "BTCUSD_PERP", true), m.call(b, "ETHUSD_PERP", false)));
    EXPECT_EQ(first, POSITIONS);
    EXPECT_EQ(late, POSITIONS);
    ASSERT_EQ(calls_to(m.url).size(), 3u);
    EXPECT_EQ(symbol_filter(calls_to(m.url)[2]), "btcusd_perp,ethusd_perp");

    // A failure under way is the waiter's failure too; a reply without a
    // positions list is handed to its caller, and the waiter asks itself.
    new_process(a, b);
    // new_process empties the caches but keeps the recorded calls, so the counts below carry on
    // from 3.
    channel->raise(3001, nullptr, "down", 500ms);
    auto [refused, also_refused] = run(together(m.call(a, "BTCUSD_PERP", false), m.call(b, "BTCUSD_PERP", false)));
    EXPECT_EQ(refused, "refused");
    EXPECT_EQ(also_refused, "refused");
    EXPECT_EQ(calls_to(m.url).size(), 4u);
    channel->reply({{"positions", nullptr}}, 500ms);
    // The scripted reply goes to the first caller, and the waiter's own request falls through to
    // POSITIONS. Two requests on top of 4 make 6.
    auto [useless, asked] = run(together(m.call(a, "BTCUSD_PERP", false), m.call(b, "BTCUSD_PERP", false)));
    EXPECT_EQ(text(useless), R"({"positions": null})");
    EXPECT_EQ(asked, POSITIONS);
    EXPECT_EQ(calls_to(m.url).size(), 6u);
    // Neither is served to the next caller.
    new_process(a, b);
    channel->reply({{"positions", nullptr}}).reply(Json::array());
    // The two scripted replies are used up in order. The map without a list is handed on as it
    // came, the array becomes null, and the third call reaches the fallback, so 6 becomes 9.
    EXPECT_EQ(text(run(m.call(a, "BTCUSD_PERP", false))), R"({"positions": null})");
    EXPECT_TRUE(run(m.call(a, "BTCUSD_PERP", false)).is_null());
    EXPECT_EQ(run(m.call(a, "BTCUSD_PERP", false)), POSITIONS);
    EXPECT_EQ(calls_to(m.url).size(), 9u);
    EXPECT_EQ(polls(), 0u);
  });
}

TEST_F(PositionCachesTest, TheUsdAccountIsOneWholeReplyPerKey) {
  const std::string url = "/binance/usd/v6/position";
  replies[url] = reply_step(POSITIONS);
  User btc = user(Product::usd, "key-1", "BTCUSDT");
  User eth = user(Product::usd, "key-1", "ETHUSDT");
  User other_key = user(Product::usd, "key-2");
  // Takes no symbol: whichever pair the object trades, the key alone selects the reply.
  auto usd = [](const User& u, bool is_update = false) {
    return BinanceV1BaseDao::get_usd_position_details(*u, is_update);
  };
  const double c = std::floor(clock.steady());
  run(usd(btc));
  run(usd(eth));
  ASSERT_EQ(calls_to(url).size(), 1u);
  // The forward part holds no symbol entry, which is why the reply to the BTCUSDT object can also
  // serve the ETHUSDT one.
  EXPECT_EQ(text(calls_to(url)[0]["send_data"]["forward"]), R"({"version": "v2"})");
  EXPECT_EQ(calls_to(url)[0]["sign_data"]["request_url"], "/fapi/v3/positionRisk");
  run(usd(other_key));
  EXPECT_EQ(calls_to(url).size(), 2u);
  struct Step {
    double at;
    bool is_update;
    std::size_t requests;
  };
  // The counts are running totals that start from the 2 requests above, one per key. A reply aged
  // 30 s is served, one aged 31 s is replaced, and at c + 32 a reply only 1 s old is replaced
  // because the call is forced.
  for (const Step& step : {Step{30, false, 2}, Step{31, false, 3}, Step{32, true, 4}}) {
    set_time(c + step.at);
    run(usd(btc, step.is_update));
    EXPECT_EQ(calls_to(url).size(), step.requests) << "at c+" << step.at;
  }
  // Two callers at once share one request.
  channel->reply(POSITIONS, 500ms);
  // The forced call accounts for the single request added to the 4 before it.
  auto [one, two] = run(together(usd(btc, true), usd(eth)));
  EXPECT_EQ(one, two);
  EXPECT_EQ(calls_to(url).size(), 5u);
}

}  // namespace
