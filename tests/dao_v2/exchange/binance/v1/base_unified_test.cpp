// The portfolio-margin caches that every object of an API key shares.
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/binance/v1/unified_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using lib::Json;
using unified_test_support::BinanceV1BaseDao;
using unified_test_support::BinanceV1UnifiedDao;
using unified_test_support::text;
using unified_test_support::UnifiedDaoFixture;

// A reply, or "refused" when the call raised: both callers run to their end.
asio::awaitable<Json> settled(asio::awaitable<Json> call) {
  try {
    co_return co_await std::move(call);
  } catch (const exceptions::common_exception::CommonException&) {
    co_return "refused";
  }
}

asio::awaitable<std::tuple<Json, Json>> together(asio::awaitable<Json> first, asio::awaitable<Json> second) {
  co_return co_await (settled(std::move(first)) && settled(std::move(second)));
}

asio::awaitable<Json> account_conf(const std::shared_ptr<BinanceV1UnifiedDao>& dao) {
  return BinanceV1BaseDao::get_unified_account_conf_details(*dao);
}
asio::awaitable<Json> balance(const std::shared_ptr<BinanceV1UnifiedDao>& dao, std::string coins,
                              bool is_update = false) {
  return BinanceV1BaseDao::get_unified_contract_balance_info(*dao, std::move(coins), is_update);
}

class UnifiedCachesTest : public UnifiedDaoFixture {
 protected:
  std::size_t polls() const { return waits_of(200); }
};

TEST_F(UnifiedCachesTest, OneModeReplyPerKeyForItsWindow) {
  replies["accountConfig"] = reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", true}});
  auto first = make_dao("usdt");
  auto second = make_dao("usdt");
  auto other_key = make_dao("usdt", "key-2");
  EXPECT_EQ(text(run(account_conf(first))), R"({"multiAssetsMargin": false, "dualSidePosition": true})");
  EXPECT_EQ(text(run(account_conf(second))), R"({"multiAssetsMargin": false, "dualSidePosition": true})");
  EXPECT_EQ(calls_of("accountConfig").size(), 1u);
  run(account_conf(other_key));
  EXPECT_EQ(calls_of("accountConfig").size(), 2u);
  // The position mode is a cache of its own.
  replies["positionMode"] = reply_step({{"dualSidePosition", false}});
  EXPECT_EQ(text(run(BinanceV1BaseDao::get_unified_position_mode_details(*first))), R"({"dualSidePosition": false})");
  EXPECT_EQ(calls_of("positionMode").size(), 1u);

  later(300);
  run(account_conf(first));
  EXPECT_EQ(calls_of("accountConfig").size(), 2u);
  // Old entries go at the next sweep, at most every 10 s.
  later(10);
  run(account_conf(first));
  EXPECT_EQ(calls_of("accountConfig").size(), 2u);
  later(1);
  run(account_conf(first));
  EXPECT_EQ(calls_of("accountConfig").size(), 3u);
}

TEST_F(UnifiedCachesTest, ACallerAwaitsTheRequestUnderWayAndAFailedOneLeavesNothingToWaitFor) {
  auto first = make_dao("usdt");
  auto second = make_dao("usdt");
  channel->reply({{"multiAssetsMargin", true}, {"dualSidePosition", true}}, std::chrono::milliseconds(500));
  auto [one, two] = run(together(account_conf(first), account_conf(second)));
  EXPECT_EQ(one, two);
  EXPECT_EQ(calls_of("accountConfig").size(), 1u);

  // The request under way fails: the waiter is told the same failure.
  new_process(first, second);
  channel->raise(3001, nullptr, "timed out", std::chrono::milliseconds(500));
  auto [refused, also_refused] = run(together(account_conf(first), account_conf(second)));
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(also_refused, "refused");
  EXPECT_EQ(calls_of("accountConfig").size(), 2u);
  EXPECT_EQ(polls(), 0u);

  // A failure with nobody waiting: the next caller asks at once.
  new_process(first, second);
  forget_waits();
  channel->raise(3001);
  EXPECT_THROW(run(account_conf(first)), exceptions::common_exception::CommonException);
  channel->reply_null();
  EXPECT_TRUE(run(account_conf(second)).is_null());
  replies["accountConfig"] = reply_step({{"multiAssetsMargin", true}, {"dualSidePosition", true}});
  EXPECT_EQ(text(run(account_conf(first))), R"({"multiAssetsMargin": true, "dualSidePosition": true})");
  EXPECT_EQ(calls_of("accountConfig").size(), 5u);
  EXPECT_EQ(polls(), 0u);
}

TEST_F(UnifiedCachesTest, BalancesAreMergedOverTheAssetsOfTheKey) {
  replies["account"] = reply_step({{"balance", Json::object()}});
  auto usdt = make_dao("usdt");
  auto rate_coins = [this](std::size_t i) { return calls_of("account").at(i)["send_data"]["forward"]["rateCoin"]; };

  run(balance(usdt, "USDT"));
  EXPECT_EQ(rate_coins(0), "usdt");
  // Another asset of the key widens the request; a covered one is served.
  run(balance(usdt, " btc ,, usdt"));
  EXPECT_EQ(rate_coins(1), "usdt,btc");
  run(balance(usdt, "btc"));
  EXPECT_EQ(calls_of("account").size(), 2u);
  // Forced, or older than 30 s: asked again.
  run(balance(usdt, "usdt", true));
  later(31);
  run(balance(usdt, "usdt"));
  EXPECT_EQ(calls_of("account").size(), 4u);

  // btc unasked for 300 s leaves the request at the next sweep.
  later(290);
  run(balance(usdt, "usdt", true));
  EXPECT_EQ(rate_coins(4), "usdt");

  // The margin sub-type keeps its own reply and asks by "coin".
  replies["balance"] = reply_step({{"balance", Json::object()}});
  auto margin = make_dao("margin");
  run(BinanceV1BaseDao::get_unified_margin_balance_info(*margin, "eth,usdt"));
  EXPECT_EQ(calls_of("balance").at(0)["send_data"]["forward"]["coin"], "eth,usdt");
  EXPECT_EQ(calls_of("account").size(), 5u);
}

TEST_F(UnifiedCachesTest, AFailedOrUselessMergedFetchIsNotWaitedFor) {
  auto usdt = make_dao("usdt");
  channel->raise(3001);
  EXPECT_THROW(run(balance(usdt, "usdt")), exceptions::common_exception::CommonException);
  channel->reply(Json::array({1}));
  EXPECT_TRUE(run(balance(usdt, "usdt")).is_null());
  channel->reply({{"balance", Json::object()}});
  EXPECT_EQ(text(run(balance(usdt, "usdt"))), R"({"balance": {}})");
  EXPECT_EQ(calls_of("account").size(), 3u);
  EXPECT_EQ(polls(), 0u);

  // While a request is out, a second caller takes its reply.
  channel->reply({{"balance", {{"USDT", {{"total", 1}, {"free", 1}}}}}}, std::chrono::milliseconds(500));
  auto [one, two] = run(together(balance(usdt, "usdt", true), balance(usdt, "usdt", true)));
  EXPECT_EQ(one, two);
  EXPECT_EQ(calls_of("account").size(), 4u);
}

TEST_F(UnifiedCachesTest, PositionsAreMergedOverTheSymbolsOfTheKey) {
  replies["position"] = reply_step({{"positions", Json::array()}});
  auto usdt = make_dao("usdt");
  auto coin = make_dao("coin");
  auto symbols = [this](std::size_t i) { return calls_of("position").at(i)["send_data"]["forward"]["symbol"]; };
  run(BinanceV1BaseDao::get_unified_usdt_position_details(*usdt, "ETHUSDT"));
  run(BinanceV1BaseDao::get_unified_usdt_position_details(*usdt, "BTCUSDT"));
  run(BinanceV1BaseDao::get_unified_usdt_position_details(*usdt, "ETHUSDT"));
  EXPECT_EQ(symbols(0), "ethusdt");
  EXPECT_EQ(symbols(1), "ethusdt,btcusdt");
  EXPECT_EQ(calls_of("position").size(), 2u);
  // Coin-margined positions are another reply, on the coin path.
  run(BinanceV1BaseDao::get_unified_coin_position_details(*coin, "BTCUSD_PERP"));
  EXPECT_EQ(symbols(2), "btcusd_perp");
  EXPECT_EQ(calls_of("position").at(2)["sign_data"]["request_url"], "/papi/v1/cm/positionRisk");
}

}  // namespace
