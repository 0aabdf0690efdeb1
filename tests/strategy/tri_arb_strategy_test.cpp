/*
 * Checks the runner that hedges one spot pair with two contracts whose coins close a triangle,
 * such as ETH/BTC against contracts on ETH and BTC. Bare pair records test types_supported,
 * coins_form_triangle and choose_class; the fixture then drives init, which checks the legs,
 * fetches the three pairs, tests types and coins, and builds SpotFutureTriArb. Refusals raised as
 * CommonException also move the runner's status, and those with a log key are reported on the
 * channel. Later commands rely on check_strategy, which shares one init between concurrent callers
 * and does not build again once an implementation is attached.
 */
#include "strategy/tri_arb_strategy.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>
#include <stdexcept>
#include <string>
#include <vector>

#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::pair;
using strategy::tri_arb_strategy::choose_class;
using strategy::tri_arb_strategy::coins_form_triangle;
using strategy::tri_arb_strategy::TriArbStrategy;
using strategy::tri_arb_strategy::types_supported;

// Pair types are compared without regard to letter case, while coins are not. A change that
// normalises one of them must not carry over to the other.
TEST(TriArbChoice, OneSpotTwoContractsAndATriangleOfCoins) {
  const Json spot = pair("SPOT", "ETH", "BTC", "ETH");
  EXPECT_TRUE(types_supported(spot, pair("Swap", "ETH", "USDT", "ETH"), pair("FUTURE", "BTC", "USDT", "BTC")));
  // The rows break the type rule one leg at a time: a second spot, a margin pair, an option, and
  // finally a swap where the primary has to be spot.
  for (const auto& [p, s, t] : std::vector<std::tuple<Json, Json, Json>>{
           {spot, pair("spot", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
           {spot, pair("margin", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
           {spot, pair("swap", "ETH", "USDT", "ETH"), pair("option", "BTC", "USDT", "BTC")},
           {pair("swap", "ETH", "BTC", "ETH"), pair("swap", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")},
       }) {
    EXPECT_FALSE(types_supported(p, s, t)) << p << s << t;
  }
  EXPECT_TRUE(coins_form_triangle(spot, pair("swap", "ETH", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")));
  // The contracts may come in either order: one has to be on the spot's coin, ETH, and the other
  // on its currency, BTC.
  EXPECT_TRUE(coins_form_triangle(spot, pair("swap", "BTC", "USDT", "BTC"), pair("swap", "ETH", "USDT", "ETH")));
  // Coins are compared as stored.
  EXPECT_FALSE(coins_form_triangle(spot, pair("swap", "eth", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC")));
  // A primary record without a currency is an exception and not a plain false, so callers cannot
  // mistake a broken record for coins that do not match.
  EXPECT_THROW(coins_form_triangle(Json{{"coin", "ETH"}}, spot, spot), std::invalid_argument);
}

// Stores one spot pair and three swaps before each test. Three of the pairs form the triangle that
// legs() describes; the LTC swap is there to break it.
class TriArbStrategyTest : public runner_fakes::RunnerTest {
 protected:
  TriArbStrategyTest() : RunnerTest({"SpotFutureTriArb"}) {}
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("eth_btc:binance", pair("spot", "ETH", "BTC", "ETH"));
    store_pair("eth_usdt_swap:binance", pair("swap", "ETH", "USDT", "ETH"));
    store_pair("btc_usdt_swap:binance", pair("swap", "BTC", "USDT", "BTC"));
    store_pair("ltc_usdt_swap:binance", pair("swap", "LTC", "USDT", "LTC"));
  }
  // The defaults give a configuration that passes init. Both arguments are Json and not strings,
  // so a test can also pass null or a number to reach the parameter checks.
  static Json legs(Json third = "btc_usdt_swap:binance", Json primary_side = "bid") {
    return Json{{"primary", Json{{"identifier", "eth_btc:binance"}, {"side", std::move(primary_side)}}},
                {"secondary", Json{{"identifier", "eth_usdt_swap:binance"}, {"side", "ask"}}},
                {"tertiary", Json{{"identifier", std::move(third)}, {"side", "ask"}}}};
  }
  std::shared_ptr<TriArbStrategy> make_runner(Json params) {
    return build_runner<TriArbStrategy>(71, "triArb", std::move(params));
  }
};

// Shows which error wins when several are present: a missing leg first, then an identifier, then a
// side. With a null tertiary identifier and a primary side of BID, the identifier is the one
// named.
TEST_F(TriArbStrategyTest, LegErrorsInTheirOrder) {
  Json no_legs = legs();
  no_legs.erase("primary");
  no_legs.erase("secondary");
  Json identifier_and_side = legs(nullptr, "BID");
  struct Case {
    Json params;
    std::string param;
  };
  const std::vector<Case> cases = {
      {no_legs, "primary"},
      {identifier_and_side, "tertiary.identifier"},
      {legs("btc_usdt_swap:binance", "BID"), "primary.side"},
  };
  for (const auto& c : cases) {
    // The channel is shared by the rows, so its log is emptied to let the count below cover one
    // runner only.
    channel->logs.clear();
    auto runner = make_runner(c.params);
    try {
      run(runner->init());
      ADD_FAILURE() << c.param;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_params(), (Json{{"param", c.param}}));
    }
    EXPECT_EQ(runner->process_status, "processError");
    // A parameter error is reported to the host exactly once, in addition to being thrown.
    EXPECT_EQ(channel->status_reports().size(), 1u);
  }
  EXPECT_TRUE(channel->calls.empty());
}

// The primary and secondary pairs are stored and only the tertiary is missing, so the failure
// comes from the last of the three lookups.
TEST_F(TriArbStrategyTest, AllThreePairsAreReadBeforeTheirTest) {
  auto runner = make_runner(legs("nope:binance"));
  try {
    run(runner->init());
    // Leaves the test at once, so the checks below the handler never run on an init that was
    // accepted by mistake.
    FAIL();
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10013);
    EXPECT_EQ(e.get_params(), (Json{{"trading", "nope:binance"}}));
  }
  // A pair that cannot be fetched pauses the process, whereas faulty params and unsupported types
  // put it in processError.
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope:binance"));
}

// The contracts are on ETH and LTC, so nothing covers the spot's currency BTC. The types are fine,
// which leaves the coin test as the one that refuses.
TEST_F(TriArbStrategyTest, LegsWithoutATriangleAreRefusedAtInit) {
  auto runner = make_runner(legs("ltc_usdt_swap:binance"));
  try {
    run(runner->init());
    FAIL() << "legs without a triangle were accepted";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_log_key(), Json("params_error"));
    // The parameter is named without a leg prefix, since the fault lies in how the three pairs fit
    // together.
    EXPECT_EQ(e.get_params(), (Json{{"param", "identifier"}}));
  }
  EXPECT_EQ(runner->strategy, nullptr);
  EXPECT_TRUE(script->built.empty());
  EXPECT_EQ(runner->process_status, "processError");
}

// The runner is taken by value so that the coroutine holds its own share while suspended. The
// answers stay with the test, which must drive the coroutine to its end before the vector goes
// away.
asio::awaitable<void> check_into(std::shared_ptr<TriArbStrategy> runner, std::vector<bool>* answers) {
  answers->push_back(co_await runner->check_strategy());
}

// Two checks side by side on the one loop, each to its end.
asio::awaitable<void> two_checks(std::shared_ptr<TriArbStrategy> runner, std::vector<bool>* answers) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator starts both checks and resumes when both have finished. If one throws, the other
  // is cancelled and no full pair of answers is collected.
  co_await (check_into(runner, answers) && check_into(runner, answers));
}

// The 500 ms answer keeps the first check waiting inside init, which gives the second one time to
// arrive while nothing is built yet.
TEST_F(TriArbStrategyTest, CommandsArrivingTogetherShareOneInit) {
  // The tertiary pair is not cached yet: its request answers slowly.
  channel->reply(Json{{"slow_swap:binance",
                       Json{{"trade_type", "swap"}, {"base_id", "BTC"}, {"quote_id", "USDT"}, {"unit", "BTC"}}}},
                 std::chrono::milliseconds(500));
  auto runner = make_runner(legs("slow_swap:binance"));
  std::vector<bool> answers;
  clock.drive(loop, two_checks(runner, &answers));
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  // One request and one build for two callers: the second has to wait for the init already running
  // and not start its own.
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>{"slow_swap:binance"});
  EXPECT_EQ(script->built.size(), 1u);
}


// Runs choose_class on the records alone; an absent value means that the coins do not form a
// triangle.
TEST(TriArbChoice, EitherArrangementOfTheCoinsPicksTheOneClass) {
  const Json spot = pair("spot", "ETH", "BTC", "ETH");
  struct Case {
    std::string name;
    Json secondary, tertiary;
    std::optional<std::string> class_name;
  };
  // With an ETH/BTC spot, contracts on ETH and BTC match in either order. Two contracts on ETH
  // fail although the coin is covered twice, because neither one is on BTC.
  const std::vector<Case> cases = {
      {"coin settled by the secondary", pair("swap", "ETH", "USDT", "ETH"), pair("future", "BTC", "USD", "BTC"),
       "SpotFutureTriArb"},
      {"coin settled by the tertiary", pair("swap", "BTC", "USDT", "BTC"), pair("future", "ETH", "USD", "ETH"),
       "SpotFutureTriArb"},
      {"letter case differs", pair("swap", "eth", "USDT", "ETH"), pair("swap", "BTC", "USDT", "BTC"), std::nullopt},
      {"both contracts on the coin", pair("swap", "ETH", "USDT", "ETH"), pair("swap", "ETH", "USD", "ETH"),
       std::nullopt},
      {"no leg on the currency", pair("swap", "ETH", "USDT", "ETH"), pair("swap", "LTC", "USDT", "LTC"),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_class(spot, c.secondary, c.tertiary), c.class_name) << c.name;
  // The primary's currency is read; the contracts' currencies are not.
  EXPECT_THROW(choose_class(Json{{"coin", "ETH"}}, pair("swap", "ETH", "USDT", "ETH"), spot), std::invalid_argument);
  // Contracts that hold nothing but a coin are enough here, so the types have to be tested
  // elsewhere before this choice is relied on.
  EXPECT_EQ(choose_class(spot, Json{{"coin", "ETH"}}, Json{{"coin", "BTC"}}), "SpotFutureTriArb");
}

// The stored trade types are in mixed letter case, and the two rows swap the contracts, so the
// type test and both arrangements are exercised through a real init.
TEST_F(TriArbStrategyTest, ATriangleBuildsTheImplementationWithTheRunnersValues) {
  store_pair("eth_btc_mixed:binance", pair("SPOT", "ETH", "BTC", "ETH"));
  store_pair("eth_usd_mixed:binance", pair("Swap", "ETH", "USD", "ETH"));
  store_pair("btc_usd_mixed:binance", pair("FUTURE", "BTC", "USD", "BTC"));
  // Adds openRatio, a key that describes none of the legs, so the comparison of params below shows
  // that the whole object is passed on.
  auto mixed = [](const char* secondary, const char* tertiary) {
    return Json{{"primary", Json{{"identifier", "eth_btc_mixed:binance"}, {"side", "bid"}}},
                {"secondary", Json{{"identifier", secondary}, {"side", "ask"}}},
                {"tertiary", Json{{"identifier", tertiary}, {"side", "bid"}}},
                {"openRatio", "0.1"}};
  };
  const std::vector<std::pair<Json, bool>> cases = {
      {mixed("eth_usd_mixed:binance", "btc_usd_mixed:binance"), false},
      {mixed("btc_usd_mixed:binance", "eth_usd_mixed:binance"), true},
  };
  for (const auto& [params, is_continue] : cases) {
    auto runner = make_runner(params);
    run(runner->init(is_continue));
    ASSERT_NE(runner->strategy, nullptr);
    const auto& made = *script->built.back();
    EXPECT_EQ(runner->strategy, script->built.back());
    EXPECT_EQ(made.class_name, "SpotFutureTriArb");
    EXPECT_EQ(made.params, params);
    // This runner hands its own id, 71, to the implementation.
    EXPECT_EQ(made.strategy_id, Json(71));
    EXPECT_EQ(made.conn_dao.lock(), runner);
    EXPECT_EQ(made.init_calls, 1);
    // A successful init does not move the status on; it still reads starting afterwards.
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(channel->calls.empty());
}

// The same type rule as on bare records, now through the runner, where a failed type test has to
// end in a thrown error, a status change and a single report.
TEST_F(TriArbStrategyTest, PairTypesOtherThanOneSpotAndTwoContractsAreNotSupported) {
  store_pair("eth_usdt:binance", pair("spot", "ETH", "USDT", "ETH"));
  store_pair("eth_usdt_margin:binance", pair("margin", "ETH", "USDT", "ETH"));
  store_pair("btc_usdt_option:binance", pair("option", "BTC", "USDT", "BTC"));
  store_pair("eth_btc_swap:binance", pair("swap", "ETH", "BTC", "ETH"));
  auto with = [](const char* primary, const char* secondary, const char* tertiary) {
    return Json{{"primary", Json{{"identifier", primary}, {"side", "bid"}}},
                {"secondary", Json{{"identifier", secondary}, {"side", "ask"}}},
                {"tertiary", Json{{"identifier", tertiary}, {"side", "ask"}}}};
  };
  // The coins in these rows would form a triangle, so the refusal can only come from the pair
  // types.
  const std::vector<Json> cases = {
      with("eth_btc:binance", "eth_usdt:binance", "btc_usdt_swap:binance"),
      with("eth_btc:binance", "eth_usdt_margin:binance", "btc_usdt_swap:binance"),
      with("eth_btc:binance", "eth_usdt_swap:binance", "btc_usdt_option:binance"),
      with("eth_btc_swap:binance", "eth_usdt_swap:binance", "btc_usdt_swap:binance"),
  };
  for (const Json& params : cases) {
    channel->logs.clear();
    auto runner = make_runner(params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), 10015) << params;
    EXPECT_EQ(e.get_message(), "暂不支持该类型套利策略");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("strategy_not_support"));
    EXPECT_EQ(e.get_params(), Json::object());
    EXPECT_EQ(runner->process_status, "processError");
    // Comparing the whole list checks the content of the report and also that there is exactly
    // one.
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(71, "triArb", "processError", "strategy_not_support",
                                                            Json::object())});
    EXPECT_EQ(runner->strategy, nullptr);
  }
  EXPECT_TRUE(script->built.empty());
}

// Adds legs that are null, missing keys and sides of the wrong case or kind, and compares the full
// report sent to the host for each.
TEST_F(TriArbStrategyTest, MoreLegErrorsAndTheirReport) {
  Json no_tertiary = legs();
  no_tertiary.erase("tertiary");
  Json null_secondary = legs();
  null_secondary["secondary"] = nullptr;
  Json side_missing = legs();
  side_missing["secondary"].erase("side");
  Json identifier_missing = legs();
  identifier_missing["secondary"].erase("identifier");
  struct Case {
    Json params;
    std::string param;
  };
  const std::vector<Case> cases = {
      {no_tertiary, "tertiary"},
      {null_secondary, "secondary"},
      {side_missing, "secondary.side"},
      {legs("btc_usdt_swap:binance", "Ask"), "primary.side"},
      {legs("btc_usdt_swap:binance", 1), "primary.side"},
      // An identifier error comes before any side error.
      {[&] {
         // Builds the row from a copy, leaving identifier_missing as it was. It carries two faults
         // at once, a missing secondary identifier and a primary side of BID, and only the
         // identifier may be named.
         Json both = identifier_missing;
         both["primary"]["side"] = "BID";
         return both;
       }(),
       "secondary.identifier"},
  };
  for (const auto& c : cases) {
    channel->logs.clear();
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_code(), 10016) << c.param;
    EXPECT_EQ(e.get_message(), "参数" + c.param + "有误");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("params_error"));
    EXPECT_EQ(e.get_params(), (Json{{"param", c.param}}));
    EXPECT_EQ(channel->status_reports(),
              std::vector<Json>{runner_fakes::status_report(71, "triArb", "processError", "params_error",
                                                            Json{{"param", c.param}})});
  }
  // None of these configurations reached the host connection, so the legs are checked before any
  // pair is fetched.
  EXPECT_TRUE(channel->calls.empty());

  // A leg that is no map is no parameter error: nothing is reported.
  channel->logs.clear();
  Json text_leg = legs();
  text_leg["primary"] = "eth_btc:binance";
  auto runner = make_runner(text_leg);
  EXPECT_THROW(run(runner->init()), std::invalid_argument);
  // invalid_argument is outside the errors that init turns into a status, so the runner stays at
  // starting and the exception simply passes through.
  EXPECT_EQ(runner->process_status, "starting");
  EXPECT_TRUE(channel->logs.empty());
}

// Primary and secondary are both unknown. The error names the primary, yet the secondary is
// requested as well, so a failed lookup does not stop the ones after it.
TEST_F(TriArbStrategyTest, AMissingPrimaryConfigurationIsNamedAfterAllThreeAreFetched) {
  Json params = legs();
  params["primary"]["identifier"] = "gone:binance";
  params["secondary"]["identifier"] = "also_gone:binance";
  auto runner = make_runner(params);
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_code(), 10013);
  EXPECT_EQ(e.get_message(), "获取交易对gone:binance配置有误");
  EXPECT_EQ(e.get_log_key(), std::optional<std::string>("trading_conf_error"));
  EXPECT_EQ(e.get_params(), (Json{{"trading", "gone:binance"}}));
  EXPECT_EQ(runner->process_status, "processPaused");
  EXPECT_EQ(channel->status_reports(),
            std::vector<Json>{runner_fakes::status_report(71, "triArb", "processPaused", "trading_conf_error",
                                                          Json{{"trading", "gone:binance"}})});
  // Five requests for the primary are followed by five for the secondary: the lookups run one
  // after another, each using up its tries before the next begins. The tertiary is stored and adds
  // none.
  std::vector<std::string> expected(5, "gone:binance");
  expected.insert(expected.end(), 5, "also_gone:binance");
  EXPECT_EQ(channel->conf_requests(), expected);
  // The requests go out on the host connection itself, without the instance's id.
  for (const auto& call : channel->calls) EXPECT_FALSE(call.data.contains("strategy_id")) << call.data;
}

TEST_F(TriArbStrategyTest, AnEmptyIdentifierIsFetchedLikeAnyOther) {
  // The pair has to be stored before init, which looks it up under the identifier exactly as the
  // leg gives it.
  store_pair("", pair("spot", "ETH", "BTC", "ETH"));
  Json params = legs();
  params["primary"]["identifier"] = "";
  auto runner = make_runner(params);
  run(runner->init());
  EXPECT_NE(runner->strategy, nullptr);
}

// With an implementation attached, the runner still refuses each of these commands with 10030 and
// does not forward any of them.
TEST_F(TriArbStrategyTest, OnceBuiltNoCommandIsPassedOn) {
  auto runner = make_runner(legs());
  run(runner->init());
  // Cleared after init, so the empty check at the end speaks only for the commands sent from here
  // on.
  channel->calls.clear();
  EXPECT_TRUE(run(runner->check_strategy()));
  for (const Json& command : {Json{{"method", "close_position"}}, Json::object(), Json{{"method", nullptr}},
                              Json{{"method", "signal"}, {"sign", "buy"}}}) {
    const CommonException e = run_raising(runner->handler_other(command));
    EXPECT_EQ(e.get_code(), 10030) << command;
    EXPECT_EQ(e.get_message(), "不支持该操作");
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("notSupportMethod"));
  }
  // The fake records signals and closes, so these empty lists show that the refusals came before
  // any call to the implementation.
  EXPECT_TRUE(script->built.back()->signals.empty());
  EXPECT_TRUE(script->built.back()->close_positions.empty());
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_EQ(script->built.size(), 1u);
}

// An error raised by the implementation's own init changes the status but leaves the
// implementation attached to the runner.
TEST_F(TriArbStrategyTest, AFailingImplementationIsKeptAndNotRetried) {
  script->on_init = [](auto&) { throw CommonException({.message = "参数number有误", .code = 10016}); };
  auto runner = make_runner(legs());
  const CommonException e = init_error(runner);
  EXPECT_EQ(e.get_message(), "参数number有误");
  EXPECT_EQ(runner->process_status, "processError");
  // Without a log key nothing is reported.
  EXPECT_TRUE(channel->logs.empty());
  ASSERT_NE(runner->strategy, nullptr);
  // True here means that an implementation is attached, not that its init succeeded. The check
  // neither repeats the failed init nor builds a second object, as the count below confirms.
  EXPECT_TRUE(run(runner->check_strategy()));
  EXPECT_EQ(script->built.size(), 1u);
}

}  // namespace
