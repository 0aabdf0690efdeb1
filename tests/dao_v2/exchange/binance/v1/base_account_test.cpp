// The account facts every object of an API key shares: the account
// configurations, the position modes and the account type.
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
using exceptions::common_exception::CommonException;
using lib::Json;
using namespace std::chrono_literals;

using Details = std::function<asio::awaitable<Json>(const User&)>;

struct Member {
  const char* name;
  Product product;
  const char* url;
  Json good;  // a reply holding what the objects read
  Details call;
};

std::vector<Member> members() {
  const Json conf{{"multiAssetsMargin", false}, {"dualSidePosition", true}};
  const Json mode{{"dualSidePosition", true}};
  return {
      {"usd account", Product::usd, "/binance/usd/v6/account", conf,
       [](const User& u) { return BinanceV1BaseDao::get_usd_account_conf_details(*u); }},
      {"unified account", Product::unified_usdt, "/binance/unified/v6/accountConfig", conf,
       [](const User& u) { return BinanceV1BaseDao::get_unified_account_conf_details(*u); }},
      {"coin mode", Product::coin, "/binance/coin/v6/positionMode", mode,
       [](const User& u) { return BinanceV1BaseDao::get_coin_position_mode_details(*u); }},
      {"unified mode", Product::unified_coin, "/binance/unified/v6/positionMode", mode,
       [](const User& u) { return BinanceV1BaseDao::get_unified_position_mode_details(*u); }},
  };
}

class AccountCachesTest : public BaseCacheFixture {};

TEST_F(AccountCachesTest, OneReplyPerKeyUntilTheSweepAfterItsLife) {
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    start_over(m.url, m.good);
    const double c = std::floor(clock.steady());
    User first = user(m.product);
    User same_key = user(m.product, "key-1", "ETHUSDT");
    User other_key = user(m.product, "key-2");

    EXPECT_EQ(run(m.call(first)), m.good);
    EXPECT_EQ(run(m.call(same_key)), m.good);
    EXPECT_EQ(calls_to(m.url).size(), 1u);
    run(m.call(other_key));
    EXPECT_EQ(calls_to(m.url).size(), 2u);

    // Created at c: a sweep at c + 300 keeps it; the next sweep is due only
    // after more than 10 s, so c + 310 is still served; c + 311 sweeps it.
    struct Step {
      double at;
      std::size_t requests;
    };
    for (const Step& step : {Step{300, 2}, Step{310, 2}, Step{311, 3}, Step{312, 3}}) {
      set_time(c + step.at);
      EXPECT_EQ(run(m.call(first)), m.good);
      EXPECT_EQ(calls_to(m.url).size(), step.requests) << "at c+" << step.at;
    }
    EXPECT_EQ(polls(), 0u);
  }
}

TEST_F(AccountCachesTest, AReplyLackingTheFlagsOrAFailureIsHandedOnAndNotWaitedFor) {
  for (const Member& m : members()) {
    SCOPED_TRACE(m.name);
    start_over(m.url, m.good);
    User first = user(m.product);
    User second = user(m.product, "key-1", "ETHUSDT");
    // A failed request reaches its caller; the next caller asks at once.
    channel->raise(3001);
    EXPECT_THROW(run(m.call(first)), CommonException);
    // Replies that hold no flags are answered as they came and not kept.
    for (const Json& useless : {Json(nullptr), Json::array({1}), Json{{"dualSidePosition", nullptr}}, Json::object()}) {
      channel->reply(useless);
      EXPECT_EQ(run(m.call(second)), useless);
    }
    EXPECT_EQ(run(m.call(first)), m.good);
    EXPECT_EQ(run(m.call(second)), m.good);
    EXPECT_EQ(calls_to(m.url).size(), 6u);
    EXPECT_EQ(polls(), 0u);
  }
  // A configuration needs both flags.
  User usd = user(Product::usd, "key-3");
  channel->reply({{"multiAssetsMargin", false}}).reply({{"multiAssetsMargin", false}});
  run(BinanceV1BaseDao::get_usd_account_conf_details(*usd));
  run(BinanceV1BaseDao::get_usd_account_conf_details(*usd));
  EXPECT_EQ(calls_to("/binance/usd/v6/account").size(), 2u);
}

TEST_F(AccountCachesTest, ACallerAwaitsTheRequestUnderWayAndSharesItsOutcome) {
  const Member m = members()[0];
  User first = user(m.product);
  User second = user(m.product, "key-1", "ETHUSDT");

  channel->reply(m.good, 500ms);
  auto [one, two] = run(together(m.call(first), m.call(second)));
  EXPECT_EQ(one, m.good);
  EXPECT_EQ(two, m.good);
  EXPECT_EQ(calls_to(m.url).size(), 1u);

  // The request under way fails: the waiter is told the same failure.
  new_process(first, second);
  channel->raise(3001, nullptr, "timed out", 500ms);
  auto [refused, also_refused] = run(together(m.call(first), m.call(second)));
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(also_refused, "refused");
  EXPECT_EQ(calls_to(m.url).size(), 2u);

  // However slow the request, the waiter takes its reply rather than asking again.
  new_process(first, second);
  channel->reply(m.good, 10000ms);
  auto [slow, patient] = run(together(m.call(first), m.call(second)));
  EXPECT_EQ(slow, m.good);
  EXPECT_EQ(patient, m.good);
  EXPECT_EQ(calls_to(m.url).size(), 3u);

  // A reply without the flags: handed to its caller, and the waiter asks itself.
  new_process(first, second);
  channel->reply(Json::object(), 500ms).reply(m.good);
  auto [useless, asked] = run(together(m.call(first), m.call(second)));
  EXPECT_EQ(useless, Json::object());
  EXPECT_EQ(asked, m.good);
  EXPECT_EQ(calls_to(m.url).size(), 5u);
  EXPECT_EQ(polls(), 0u);
}

TEST_F(AccountCachesTest, ThePortfolioMarginModeIsKeptPerBook) {
  replies["/binance/unified/v6/positionMode"] = reply_step({{"dualSidePosition", true}});
  User coin = user(Product::unified_coin);
  User usdt = user(Product::unified_usdt);
  User margin = user(Product::unified_margin);
  run(BinanceV1BaseDao::get_unified_position_mode_details(*coin));
  channel->reply({{"dualSidePosition", false}});
  EXPECT_EQ(text(run(BinanceV1BaseDao::get_unified_position_mode_details(*usdt))), R"({"dualSidePosition": false})");
  // The margin sub-type reads the USD-M book, as its client asks.
  EXPECT_EQ(text(run(BinanceV1BaseDao::get_unified_position_mode_details(*margin))), R"({"dualSidePosition": false})");
  EXPECT_EQ(text(run(BinanceV1BaseDao::get_unified_position_mode_details(*coin))), R"({"dualSidePosition": true})");
  const auto calls = calls_to("/binance/unified/v6/positionMode");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["sign_data"]["request_url"], "/papi/v1/cm/positionSide/dual");
  EXPECT_EQ(calls[1]["sign_data"]["request_url"], "/papi/v1/um/positionSide/dual");
}

class AccountTypeTest : public BaseCacheFixture {
 protected:
  std::optional<std::string> check(const std::string& key = "key-1") {
    return run(BinanceV1BaseDao::check_account_type(engine, channel, "btc_usdt:binance", key));
  }
  std::size_t asked() const { return calls_to("/binance/v6/account").size(); }
  std::size_t retry_waits() const {
    std::size_t count = 0;
    for (auto wait : waits()) count += wait == 1000ms ? 1 : 0;
    return count;
  }
};

TEST_F(AccountTypeTest, TheReplysTypeMapsToTheKeyType) {
  struct Row {
    Json reply;
    std::optional<std::string> type;
    bool kept;
  };
  const std::vector<Row> rows = {
      {{{"accountType", "classic"}}, "normal", true},
      {{{"accountType", "CLASSIC"}}, "normal", true},
      {{{"accountType", "PM_1"}}, "unified", true},
      {{{"accountType", "pm_2"}}, "unified", true},
      // Known to the exchange, not to the objects: kept, and answered none at once.
      {{{"accountType", "pm_3"}}, std::nullopt, true},
      {{{"accountType", 5}}, std::nullopt, true},
      // Nothing learned: the next caller asks again, without waiting.
      {{{"accountType", nullptr}}, std::nullopt, false},
      {{{"canTrade", true}}, std::nullopt, false},
  };
  int index = 0;
  for (const Row& row : rows) {
    const std::string key = "key-" + std::to_string(++index);
    SCOPED_TRACE(text(row.reply));
    replies["/binance/v6/account"] = reply_step(row.reply);
    const std::size_t before = asked();
    EXPECT_EQ(check(key), row.type);
    EXPECT_EQ(check(key), row.type);
    EXPECT_EQ(asked() - before, row.kept ? 1u : 2u);
  }
  EXPECT_EQ(polls(), 0u);
  EXPECT_EQ(retry_waits(), 0u);
  const Json request = channel->calls.front().data;
  EXPECT_EQ(request["sign_data"]["request_url"], "/sapi/v1/portfolio/account");
  EXPECT_EQ(request["sign_data"]["request_method"], "GET");
}

TEST_F(AccountTypeTest, AFailedRequestIsTriedAgainBeforeTheKeyIsTakenForClassic) {
  // Two failures, then the answer: a portfolio-margin key stays one.
  channel->raise(3001).reply_null().reply({{"accountType", "PM_1"}});
  EXPECT_EQ(check(), "unified");
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(retry_waits(), 2u);
  EXPECT_EQ(check(), "unified");
  EXPECT_EQ(asked(), 3u);

  // Three failures: none (the classic objects), a log line, nothing kept.
  forget_waits();
  channel->raise(3001).raise(3001).raise(3001);
  EXPECT_EQ(check("key-2"), std::nullopt);
  EXPECT_EQ(asked(), 6u);
  EXPECT_EQ(retry_waits(), 2u);
  EXPECT_NE(local_log("info.log").find("check_account_type key-2 failed 3 times"), std::string::npos);
  channel->reply({{"accountType", "PM_2"}});
  EXPECT_EQ(check("key-2"), "unified");
  EXPECT_EQ(polls(), 0u);
}

}  // namespace
