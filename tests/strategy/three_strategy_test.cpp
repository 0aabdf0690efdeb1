/*
 * Checks how a two-leg hedge configuration becomes one implementation class, how its runner loads,
 * refuses and forwards, and what the engine's registry builds under the class names. The choice is
 * tested first on bare pair records through choose_class, then through a runner whose init reads
 * stored pairs by identifier and turns a missing match into code 10015. Runner tests share one
 * fixture: pairs are stored, init is driven on the loop, and the outcome is read from script (what
 * was built) and channel (requests and logs). The registry tests use no runner; they fill an
 * ImplRegistry with register_classes and inspect the policy of the constructed objects.
 */
#include "strategy/three_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/strategy/binance.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/okex.h"
#include "exceptions/common_exception.h"
#include "strategy/runner_fakes.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using runner_fakes::pair;
using strategy::strategy_base::StrategyBase;
using strategy::three_strategy::choose_class;
using strategy::three_strategy::ThreeStrategy;

// Identifiers p and s are the keys ThreeStrategyTest::SetUp stores, so the same params serve both
// choose_class and a runner. The trade type goes on the primary leg, which makes it a spot setting
// only while the spot pair is the primary.
Json legs(const std::string& primary_side, const std::string& secondary_side, Json spot_trade_type = nullptr) {
  Json params{{"primary", Json{{"identifier", "p"}, {"side", primary_side}}},
              {"secondary", Json{{"identifier", "s"}, {"side", secondary_side}}}};
  // A null trade type leaves the key out altogether, so the default describes a leg that was given
  // no trade type, not one that holds null.
  if (!spot_trade_type.is_null()) params["primary"]["trade_type"] = spot_trade_type;
  return params;
}
// The record is taken by value, so the shared const pairs of a table can be placed on several
// markets without changing the original.
Json on_market(Json record, const std::string& market) {
  record["market"] = market;
  return record;
}
// The sides are opposite here so that the side check passes and only the named pairs can make init
// fail.
Json legs_named(const std::string& primary_id, const std::string& secondary_id) {
  Json params = legs("bid", "ask");
  params["primary"]["identifier"] = primary_id;
  params["secondary"]["identifier"] = secondary_id;
  return params;
}

// Each row feeds the params and two pair records straight into choose_class, without a runner or
// stored pairs. A row that names no class expects the choice to come back without one instead of
// throwing.
TEST(ThreeChoice, SpotAgainstContract) {
  const Json spot = on_market(pair("spot", "BTC", "USDT", "BTC", "btc"), "binance");
  const Json usdc_spot = pair("spot", "BTC", "USDC", "BTC", "btc");
  const Json swap = on_market(pair("swap", "BTC", "USDT", "BTC", "btc"), "binance");
  // This swap's unit equals its currency (USD), which is what makes the choice coin-margined. The
  // USDT swap above has the coin itself (BTC) as its unit and ends in an Usdt class.
  const Json coin_swap = pair("swap", "BTC", "USD", "USD", "btc");
  const Json future = pair("future", "BTC", "USDT", "BTC", "btc");
  struct Case {
    std::string name;
    Json params;
    Json primary;
    Json secondary;
    std::string class_name;
    // Rows that leave this out expect an empty object. Only the two margin rows that find a class
    // expect the lower-cased spot currency.
    Json options = Json::object();
  };
  // The spot leg's side sets the direction: swap as primary on ask with spot as secondary on bid
  // is still a positive hedge. Differing USD quotes matter for one combination: USDC spot against
  // a USDT swap is refused in reverse, yet accepted when positive, and accepted in reverse against
  // a future. A margin leg that finds no matching market gets no class; it does not fall back to
  // the plain reverse hedge.
  const std::vector<Case> cases = {
      {"positive swap", legs("bid", "ask"), spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"reverse swap", legs("ask", "bid"), spot, swap, "HedgingReverseSpotSwapUsdt"},
      {"spot as secondary buys", legs("ask", "bid"), swap, spot, "HedgingPositiveSpotSwapUsdt"},
      {"both spot", legs("bid", "ask"), spot, spot, ""},
      {"reverse swap, usd quotes differ", legs("ask", "bid"), usdc_spot, swap, ""},
      {"positive swap, usd quotes differ", legs("bid", "ask"), usdc_spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"reverse future, usd quotes differ", legs("ask", "bid"), usdc_spot, future, "HedgingReverseSpotFutureUsdt"},
      {"margin on binance", legs("ask", "bid", "margin"), spot, swap,
       "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt", Json{{"spot_currency", "usdt"}}},
      {"margin on okex", legs("ask", "bid", "margin"), on_market(spot, "okex"), on_market(swap, "okex"),
       "dao_v2.strategy.okex.HedgingReverseMarginSwapUsdt", Json{{"spot_currency", "usdt"}}},
      {"margin across markets", legs("ask", "bid", "margin"), spot, on_market(swap, "okex"), ""},
      {"margin elsewhere", legs("ask", "bid", "margin"), on_market(spot, "gate"), on_market(swap, "gate"), ""},
      {"margin markets as stored", legs("ask", "bid", "margin"), on_market(spot, "OKEX"), on_market(swap, "OKEX"), ""},
      {"other case of margin", legs("ask", "bid", "Margin"), spot, swap, "HedgingReverseSpotSwapUsdt"},
      {"margin ignored when positive", legs("bid", "ask", "margin"), spot, swap, "HedgingPositiveSpotSwapUsdt"},
      {"no base type", legs("bid", "ask"), pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), ""},
      {"coin-margined swap", legs("bid", "ask"), pair("spot", "BTC", "EUR", "BTC", "btc"), coin_swap,
       "HedgingPositiveSpotSwapCoin"},
      {"coin-margined swap, reverse", legs("ask", "bid"), spot, coin_swap, "HedgingReverseSpotSwapCoin"},
      {"coin-margined future", legs("bid", "ask"), spot, pair("future", "BTC", "USD", "usd", "btc"),
       "HedgingPositiveSpotFutureCoin"},
      {"contract in neither", legs("bid", "ask"), spot, pair("swap", "BTC", "USDT", "CONT", "btc"), ""},
  };
  for (const auto& c : cases) {
    const auto choice = choose_class(c.params, c.primary, c.secondary);
    EXPECT_EQ(choice.class_name, c.class_name) << c.name;
    // Options are compared on refused rows too, so a margin currency left behind in a choice
    // without a class would be noticed.
    EXPECT_EQ(choice.options, c.options) << c.name;
  }
}

// The second leg is an option record holding nothing but its type. Getting 10014 for it shows that
// the sides are compared before the contract is judged.
TEST(ThreeChoice, SidesOfASpotLegMustBeOpposite) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  // The second entry looks opposite to a reader, but sides are compared as stored, so BID against
  // ask is refused just like two equal sides.
  for (const Json& params : {legs("bid", "bid"), legs("BID", "ask")}) {
    try {
      choose_class(params, spot, Json{{"type", "option"}});
      // Reached only when choose_class returns normally; without it a missing exception would let
      // the test pass unnoticed.
      ADD_FAILURE() << params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10014);
      EXPECT_EQ(e.get_log_key(), "the_same_order_side");
    }
  }
}

// With no spot leg the class depends on how each contract is margined, and a mixed pair gives
// HedgingUsdtCoin in either order.
TEST(ThreeChoice, ContractAgainstContract) {
  const Json in_coins = pair("swap", "BTC", "USDT", "BTC", "btc");
  const Json in_currency = pair("swap", "BTC", "USD", "USD", "btc");
  struct Case {
    Json primary;
    Json secondary;
    std::string class_name;
  };
  // The first row holds USD with unit usd, so the unit is compared without regard to letter case.
  // The last two rows cover base types: btc against eth is no match, and neither are two records
  // that both lack one.
  const std::vector<Case> cases = {
      {in_currency, pair("future", "BTC", "USD", "usd", "btc"), "HedgingFuturesCoin"},
      {in_coins, in_coins, "HedgingFuturesUsdt"},
      {in_coins, in_currency, "HedgingUsdtCoin"},
      {in_currency, in_coins, "HedgingUsdtCoin"},
      {in_coins, pair("swap", "BTC", "USDT", "BTC", "eth"), ""},
      {pair("swap", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), ""},
  };
  // Sides are the implementation's business here.
  for (const auto& c : cases) {
    // Two bids would raise 10014 if one leg were spot, so passing them here also shows that
    // contract pairs skip the side check.
    EXPECT_EQ(choose_class(legs("bid", "bid"), c.primary, c.secondary).class_name, c.class_name);
  }
}

// Holds each class name that the tables of this file expect from the choice, and is handed to
// RunnerTest by the fixture. The two margin hedges end in the same class name, so only the prefix
// tells them apart.
const std::vector<std::string> ALL_CLASSES = {
    "HedgingPositiveSpotSwapUsdt",
    "HedgingReverseSpotSwapUsdt",
    "HedgingPositiveSpotSwapCoin",
    "HedgingReverseSpotSwapCoin",
    "HedgingPositiveSpotFutureUsdt",
    "HedgingReverseSpotFutureUsdt",
    "HedgingPositiveSpotFutureCoin",
    "HedgingReverseSpotFutureCoin",
    "HedgingFuturesCoin",
    "HedgingFuturesUsdt",
    "HedgingUsdtCoin",
    "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt",
    "dao_v2.strategy.okex.HedgingReverseMarginSwapUsdt",
};

// Gives each runner test a spot pair under p and a USDT swap under s, the identifiers that legs()
// uses, so a test that only cares about params or commands needs no pairs of its own.
class ThreeStrategyTest : public runner_fakes::RunnerTest {
 protected:
  ThreeStrategyTest() : RunnerTest(ALL_CLASSES) {}
  // Overriding replaces the base set-up, so it has to be called explicitly, and it comes before
  // the fixture stores its pairs.
  void SetUp() override {
    RunnerTest::SetUp();
    store_pair("p", pair("spot", "BTC", "USDT", "BTC", "btc"));
    store_pair("s", pair("swap", "BTC", "USDT", "BTC", "btc"));
  }
  // Returns a runner whose init has not run yet. Each test drives init itself, so it can still
  // store pairs, set script hooks or choose the continuation flag beforehand.
  std::shared_ptr<ThreeStrategy> make_runner(Json params) {
    return build_runner<ThreeStrategy>(81, "3step", std::move(params));
  }
};

// Parameter errors (10016), a missing pair (10013) and equal sides (10014) must leave init as
// exceptions, without a status change or a log entry from the runner.
TEST_F(ThreeStrategyTest, NothingOfTheInitIsCaughtOrReported) {
  Json no_side = legs("bid", "ask");
  // Only the last value to be checked is removed, so the missing secondary side is what raises
  // 10016.
  no_side["secondary"].erase("side");
  struct Case {
    Json params;
    int code;
  };
  const std::vector<Case> cases = {
      {Json::object(), 10016},
      {no_side, 10016},
      {Json{{"primary", Json{{"identifier", "nope"}, {"side", "bid"}}},
            {"secondary", Json{{"identifier", "s"}, {"side", "ask"}}}},
       10013},
      {legs("bid", "bid"), 10014},
  };
  for (const auto& c : cases) {
    auto runner = make_runner(c.params);
    try {
      clock.drive(loop, runner->init());
      ADD_FAILURE() << c.params;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), c.code) << c.params;
    }
    // The runner keeps its initial status although init failed; whoever awaits init has to act on
    // the exception.
    EXPECT_EQ(runner->process_status, "starting");
  }
  EXPECT_TRUE(channel->logs.empty());
  // The secondary pair is not asked for once the primary one is missing.
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope"));
}

// The runner is created with id 81, but the implementation must receive no strategy id. The flag
// given to init has to arrive unchanged.
TEST_F(ThreeStrategyTest, BuildsWithoutIdAndPassesTheContinuation) {
  auto runner = make_runner(legs("bid", "ask"));
  clock.drive(loop, runner->init(true));
  auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "HedgingPositiveSpotSwapUsdt");
  EXPECT_EQ(made.strategy_id, std::nullopt);
  EXPECT_TRUE(made.init_continue);
  // conn_dao is a weak reference, so it has to be locked before it can be compared and does not
  // itself keep the runner alive.
  EXPECT_EQ(made.conn_dao.lock(), runner);

  auto margin = make_runner(legs("ask", "bid", "margin"));
  // Both legs are stored again with an explicit market before init, because the margin choice
  // needs the two markets to agree and to be one it knows.
  store_pair("p", on_market(pair("spot", "BTC", "USDT", "BTC", "btc"), "binance"));
  store_pair("s", on_market(pair("swap", "BTC", "USDT", "BTC", "btc"), "binance"));
  clock.drive(loop, margin->init());
  EXPECT_EQ(script->built.back()->options, (Json{{"spot_currency", "usdt"}}));

  // Once an implementation exists, a reset is handed to it. The count of one shows that it arrived
  // a single time.
  clock.drive(loop, margin->reset_strategy_conf(Json{{"open_ratio", 1}}));
  EXPECT_EQ(script->built.back()->resets.size(), 1u);
}

// Two legs on their own identifiers, each with its side and, when given, its trade type.
Json two_legs(const std::string& primary_id, const std::string& secondary_id, const std::string& primary_side,
              const std::string& secondary_side, Json primary_trade_type = nullptr,
              Json secondary_trade_type = nullptr) {
  Json params{{"primary", Json{{"identifier", primary_id}, {"side", primary_side}}},
              {"secondary", Json{{"identifier", secondary_id}, {"side", secondary_side}}}};
  // The key is written only for a given trade type. The two legs are independent here, so a row
  // can put margin on the contract leg and show that it is not read.
  if (!primary_trade_type.is_null()) params["primary"]["trade_type"] = std::move(primary_trade_type);
  if (!secondary_trade_type.is_null()) params["secondary"]["trade_type"] = std::move(secondary_trade_type);
  return params;
}
// Works on its own copy, so a row can drop one key while the neighbouring rows keep using the full
// record.
Json without(Json record, const std::string& key) {
  record.erase(key);
  return record;
}

// The class the runner builds for the pairs the cache holds, or the code it refuses with.
TEST_F(ThreeStrategyTest, TheCachedPairsPickTheClass) {
  const Json spot = pair("spot", "BTC", "USDT", "BTC", "btc");
  const Json usdc_spot = pair("spot", "BTC", "USDC", "BTC", "btc");
  const Json eur_spot = pair("spot", "BTC", "EUR", "BTC", "btc");
  const Json swap = pair("swap", "BTC", "USDT", "BTC", "btc");
  const Json coin_swap = pair("swap", "BTC", "USD", "USD", "btc");
  const Json future = pair("future", "BTC", "USDT", "BTC", "btc");
  // The unit is written as usd against the currency USD, which keeps the letter-case rule of the
  // unit comparison covered on the runner's path as well.
  const Json coin_future = pair("future", "BTC", "USD", "usd", "btc");
  struct Case {
    std::string name;
    Json primary;
    Json secondary;
    std::string primary_side;
    std::string secondary_side;
    // The rows are filled by position, so a row without trade types still has to pass two nulls to
    // reach the expected result behind them.
    Json primary_trade_type = nullptr;
    Json secondary_trade_type = nullptr;
    std::string expected;  // a class name, or the code of the refusal
  };
  // Neighbouring rows differ in one input, so a failure points at one rule. For example, a EUR
  // spot on bid is refused with 10015 against the USDT swap, while the same spot against the
  // coin-margined swap gives HedgingPositiveSpotSwapCoin, because that branch compares no
  // currencies. Keep the spot cases in both leg positions when adding a rule, since the spot leg
  // is found by type and not by place.
  const std::vector<Case> cases = {
      // Spot as primary: its side buys in a positive hedge.
      {"spot primary, positive swap", spot, swap, "bid", "ask", nullptr, nullptr, "HedgingPositiveSpotSwapUsdt"},
      {"spot primary, reverse swap", spot, swap, "ask", "bid", nullptr, nullptr, "HedgingReverseSpotSwapUsdt"},
      {"spot primary, spot type in other case", pair("Spot", "BTC", "USDT", "BTC", "btc"),
       pair("SWAP", "BTC", "USDT", "btc", "btc"), "bid", "ask", nullptr, nullptr, "HedgingPositiveSpotSwapUsdt"},
      // Spot as secondary: still the spot leg's side decides.
      {"spot secondary, positive swap", swap, spot, "ask", "bid", nullptr, nullptr, "HedgingPositiveSpotSwapUsdt"},
      {"spot secondary, reverse swap", swap, spot, "bid", "ask", nullptr, nullptr, "HedgingReverseSpotSwapUsdt"},
      {"spot secondary, reverse future", future, spot, "bid", "ask", nullptr, nullptr, "HedgingReverseSpotFutureUsdt"},
      {"spot secondary, margin on the spot leg", swap, spot, "bid", "ask", nullptr, "margin",
       "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt"},
      {"spot secondary, margin on the contract leg is not read", swap, spot, "bid", "ask", "margin", nullptr,
       "HedgingReverseSpotSwapUsdt"},
      // Sides of a spot leg are compared as stored, before the contract is looked at.
      {"equal sides", spot, pair("option", "BTC", "USDT", "BTC", "btc"), "bid", "bid", nullptr, nullptr, "10014"},
      {"side in other case", spot, swap, "BID", "ask", nullptr, nullptr, "10014"},
      {"spot secondary, equal sides", swap, spot, "ask", "ask", nullptr, nullptr, "10014"},
      {"both spot", spot, spot, "bid", "ask", nullptr, nullptr, "10015"},
      {"spot against option", spot, pair("option", "BTC", "USDT", "BTC", "btc"), "bid", "ask", nullptr, nullptr,
       "10015"},
      // USD quotes.
      {"reverse swap, usd quotes differ", usdc_spot, swap, "ask", "bid", nullptr, nullptr, "10015"},
      {"positive swap, usd quotes differ", usdc_spot, swap, "bid", "ask", nullptr, nullptr,
       "HedgingPositiveSpotSwapUsdt"},
      {"positive swap, quote not usd", eur_spot, swap, "bid", "ask", nullptr, nullptr, "10015"},
      {"positive future", spot, future, "bid", "ask", nullptr, nullptr, "HedgingPositiveSpotFutureUsdt"},
      {"reverse future, usd quotes differ", usdc_spot, future, "ask", "bid", nullptr, nullptr,
       "HedgingReverseSpotFutureUsdt"},
      {"future, quote not usd", eur_spot, future, "ask", "bid", nullptr, nullptr, "10015"},
      // Margin spot legs.
      {"margin on binance", spot, swap, "ask", "bid", "margin", nullptr,
       "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt"},
      {"margin on okex", on_market(spot, "okex"), on_market(swap, "okex"), "ask", "bid", "margin", nullptr,
       "dao_v2.strategy.okex.HedgingReverseMarginSwapUsdt"},
      {"margin across markets", spot, on_market(swap, "okex"), "ask", "bid", "margin", nullptr, "10015"},
      {"margin on another exchange", on_market(spot, "gate"), on_market(swap, "gate"), "ask", "bid", "margin", nullptr,
       "10015"},
      {"margin market as stored", on_market(spot, "Binance"), on_market(swap, "Binance"), "ask", "bid", "margin",
       nullptr, "10015"},
      {"margin without markets", without(spot, "market"), without(swap, "market"), "ask", "bid", "margin", nullptr,
       "10015"},
      {"margin in other case", spot, swap, "ask", "bid", "Margin", nullptr, "HedgingReverseSpotSwapUsdt"},
      {"margin on a positive hedge", spot, swap, "bid", "ask", "margin", nullptr, "HedgingPositiveSpotSwapUsdt"},
      {"margin on a coin-margined swap", spot, coin_swap, "ask", "bid", "margin", nullptr,
       "HedgingReverseSpotSwapCoin"},
      {"margin on a future", spot, future, "ask", "bid", "margin", nullptr, "HedgingReverseSpotFutureUsdt"},
      {"margin with usd quotes differing", usdc_spot, swap, "ask", "bid", "margin", nullptr, "10015"},
      // Base types.
      {"no base type on either", pair("spot", "BTC", "USDT", "BTC"), pair("swap", "BTC", "USDT", "BTC"), "bid", "ask",
       nullptr, nullptr, "10015"},
      {"base types differ", spot, pair("swap", "BTC", "USDT", "BTC", "eth"), "bid", "ask", nullptr, nullptr, "10015"},
      // Coin-margined contracts: no currency test.
      {"coin-margined swap", eur_spot, coin_swap, "bid", "ask", nullptr, nullptr, "HedgingPositiveSpotSwapCoin"},
      {"coin-margined swap, reverse", eur_spot, coin_swap, "ask", "bid", nullptr, nullptr,
       "HedgingReverseSpotSwapCoin"},
      {"coin-margined future", eur_spot, coin_future, "bid", "ask", nullptr, nullptr, "HedgingPositiveSpotFutureCoin"},
      {"coin-margined future, reverse", spot, coin_future, "ask", "bid", nullptr, nullptr,
       "HedgingReverseSpotFutureCoin"},
      {"contract in neither", spot, pair("future", "BTC", "USDT", "CONT", "btc"), "bid", "ask", nullptr, nullptr,
       "10015"},
      // Contract against contract: sides are not the runner's business.
      {"two coin-margined", coin_swap, coin_future, "bid", "bid", nullptr, nullptr, "HedgingFuturesCoin"},
      {"two usdt-margined", swap, future, "ask", "bid", nullptr, nullptr, "HedgingFuturesUsdt"},
      {"usdt then coin", swap, coin_swap, "bid", "ask", nullptr, nullptr, "HedgingUsdtCoin"},
      {"coin then usdt", coin_future, swap, "bid", "ask", nullptr, nullptr, "HedgingUsdtCoin"},
      {"contracts, base types differ", swap, pair("swap", "BTC", "USDT", "BTC", "eth"), "bid", "ask", nullptr, nullptr,
       "10015"},
      {"contracts, no base type", without(swap, "base_coin_type"), without(swap, "base_coin_type"), "bid", "ask",
       nullptr, nullptr, "10015"},
      {"contracts in neither", pair("swap", "BTC", "USDT", "CONT", "btc"), swap, "bid", "ask", nullptr, nullptr,
       "10015"},
      {"option against swap", pair("option", "BTC", "USDT", "BTC", "btc"), swap, "bid", "ask", nullptr, nullptr,
       "10015"},
      {"margin pair against swap", pair("margin", "BTC", "USDT", "BTC", "btc"), swap, "bid", "ask", nullptr, nullptr,
       "10015"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter is raised here and only read on the next line, so the first row uses p1 and s1.
    // Fresh identifiers keep a row from picking up the pairs of an earlier one.
    const std::string primary_id = "p" + std::to_string(++n);
    const std::string secondary_id = "s" + std::to_string(n);
    store_pair(primary_id, c.primary);
    store_pair(secondary_id, c.secondary);
    auto runner = make_runner(two_legs(primary_id, secondary_id, c.primary_side, c.secondary_side, c.primary_trade_type,
                                       c.secondary_trade_type));
    // Taken before init, so that a refusal can be shown to add nothing and a success to add
    // exactly one implementation.
    const std::size_t built = script->built.size();
    // Tells a refusal from a class name by its text. A row expecting some other code would have to
    // be added to this test, or it would be treated as a class name.
    if (c.expected == "10014" || c.expected == "10015") {
      const CommonException e = init_error(runner);
      // Selects one of the two refusals as a set, so code, message and log key are checked to
      // belong together.
      const bool sides = c.expected == "10014";
      EXPECT_EQ(e.get_code(), std::stoi(c.expected)) << c.name;
      EXPECT_EQ(e.get_message(), sides ? "交易对买卖方向需要相反" : "暂不支持该类型套利策略") << c.name;
      EXPECT_EQ(e.get_log_key(), sides ? "the_same_order_side" : "strategy_not_support") << c.name;
      EXPECT_EQ(e.get_params(), Json::object()) << c.name;
      // The exception carries processError, but the runner's own status, checked next, stays at
      // starting: init does not apply what the exception suggests.
      EXPECT_EQ(e.get_process_status(), "processError") << c.name;
      EXPECT_EQ(runner->process_status, "starting") << c.name;
      EXPECT_EQ(script->built.size(), built) << c.name;
      // init_error has already run this runner's init, so the success path below must be skipped.
      continue;
    }
    clock.drive(loop, runner->init());
    // Has to stop the test on failure: with nothing built, back() on the next line would read the
    // implementation of an earlier row.
    ASSERT_EQ(script->built.size(), built + 1) << c.name;
    EXPECT_EQ(script->built.back()->class_name, c.expected) << c.name;
  }
  // The stored pairs were enough for accepted and refused rows alike; no configuration was
  // requested over the channel.
  EXPECT_TRUE(channel->conf_requests().empty());
  EXPECT_TRUE(channel->logs.empty());
}

// Pins the order in which a broken configuration is reported: both legs, then both identifiers,
// then both sides, with the primary first at each step. Changing that order would change which
// parameter the user is told about.
TEST_F(ThreeStrategyTest, LegParametersInTheirOrder) {
  struct Case {
    Json params;
    std::string param;
  };
  const std::vector<Case> cases = {
      {Json::object(), "primary"},
      {Json{{"primary", nullptr}, {"secondary", Json::object()}}, "primary"},
      // Both legs are tested before either identifier.
      {Json{{"primary", Json::object()}}, "secondary"},
      {Json{{"primary", Json::object()}, {"secondary", Json::object()}}, "primary.identifier"},
      // Identity tests against null: empty texts and zero pass.
      {Json{{"primary", Json{{"identifier", ""}}}, {"secondary", Json{{"identifier", nullptr}}}},
       "secondary.identifier"},
      {Json{{"primary", Json{{"identifier", ""}}}, {"secondary", Json{{"identifier", 0}}}}, "primary.side"},
      {Json{{"primary", Json{{"identifier", "p"}, {"side", ""}}}, {"secondary", Json{{"identifier", "s"}}}},
       "secondary.side"},
  };
  // A new runner per row keeps the rows independent. The name of the faulty parameter must appear
  // both in the message and in the exception's params.
  for (const auto& c : cases) {
    auto runner = make_runner(c.params);
    const CommonException e = init_error(runner);
    EXPECT_EQ(e.get_message(), "参数" + c.param + "有误") << c.params;
    EXPECT_EQ(e.get_code(), 10016) << c.params;
    EXPECT_EQ(e.get_log_key(), "params_error") << c.params;
    EXPECT_EQ(e.get_params(), (Json{{"param", c.param}})) << c.params;
    EXPECT_EQ(e.get_process_status(), "processError") << c.params;
    EXPECT_EQ(runner->process_status, "starting") << c.params;
  }
  // The params are checked before any pair is looked up, so a broken configuration costs no
  // request to the host.
  EXPECT_TRUE(channel->calls.empty());
  EXPECT_TRUE(channel->logs.empty());
  // A leg that is no map is no parameter error.
  EXPECT_THROW(clock.drive(loop, make_runner(Json{{"primary", "p"}, {"secondary", Json::object()}})->init()),
               std::invalid_argument);
}

// The primary is found in the store and only the secondary is missing. The error has to carry the
// identifier that failed, so the user can tell which pair is meant.
TEST_F(ThreeStrategyTest, MissingPairsNameTheirLeg) {
  const CommonException secondary = init_error(make_runner(legs_named("p", "nope_s")));
  EXPECT_EQ(secondary.get_message(), "获取交易对nope_s配置有误");
  EXPECT_EQ(secondary.get_log_key(), "trading_conf_error");
  EXPECT_EQ(secondary.get_params(), (Json{{"trading", "nope_s"}}));
  // The request is made five times before init gives up, and p does not appear because its pair
  // was already stored.
  EXPECT_EQ(channel->conf_requests(), std::vector<std::string>(5, "nope_s"));
  EXPECT_TRUE(channel->logs.empty());
}

// Follows the values from the runner's params and the stored pairs into the constructed
// implementation, then checks what remains when that implementation's own init fails.
TEST_F(ThreeStrategyTest, WhatReachesTheImplementation) {
  store_pair("p", pair("spot", "BTC", "USDT", "BTC", "btc"));
  store_pair("s", pair("swap", "BTC", "USDT", "BTC", "btc"));
  const Json params = legs("ask", "bid", "margin");
  auto runner = make_runner(params);
  clock.drive(loop, runner->init(false));
  auto& made = *script->built.back();
  EXPECT_EQ(made.class_name, "dao_v2.strategy.binance.HedgingReverseMarginSwapUsdt");
  // The spot leg's currency, lower-cased, is the margin hedge's third argument.
  EXPECT_EQ(made.options, (Json{{"spot_currency", "usdt"}}));
  // The implementation gets the runner's params whole, including the trade type that only the
  // choice needed.
  EXPECT_EQ(made.params, params);
  EXPECT_EQ(made.strategy_id, std::nullopt);
  EXPECT_EQ(made.master.lock(), runner);
  EXPECT_EQ(made.init_calls, 1);
  EXPECT_FALSE(made.init_continue);

  // The implementation's own refusal passes unchanged and is not reported.
  script->on_init = [](auto&) {
    // The hook is set after the first runner has finished init, so only the runner created next
    // fails.
    throw CommonException({.message = "开仓金额需要大于零", .code = 10024, .log_key = "open_one_total_trade_error"});
  };
  auto failing = make_runner(legs("bid", "ask"));
  const CommonException e = init_error(failing);
  EXPECT_EQ(e.get_code(), 10024);
  EXPECT_EQ(failing->process_status, "starting");
  // The implementation stays attached although its init threw, so the runner must store it before
  // awaiting that init. Code that finds strategy set cannot conclude that init succeeded.
  EXPECT_EQ(failing->strategy, script->built.back());
  EXPECT_TRUE(channel->logs.empty());
}

// Covers the commands before and after an implementation exists: a reset without one is logged, a
// reset with one is forwarded, and commands outside that set are refused by the runner.
TEST_F(ThreeStrategyTest, HostCommandsOfTheRunner) {
  // Without an implementation a reset only reports that there is none.
  auto empty = make_runner(legs("bid", "ask"));
  run(empty->reset_strategy_conf(Json{{"open_ratio", 1}}));
  EXPECT_EQ(channel->log_keys(), std::vector<std::string>{"processNotExist"});

  auto runner = make_runner(legs("bid", "ask"));
  run(runner->init());
  auto& made = *script->built.back();
  const Json reset{{"method", "reset"}, {"open_ratio", 2}};
  run(runner->reset_strategy_conf(reset));
  // The command arrives unaltered, with its method key still in it.
  EXPECT_EQ(made.resets, std::vector<Json>{reset});

  // The plain base refuses what the first-generation hedges do not serve.
  const Json command{{"method", "x"}};
  EXPECT_EQ(run_raising(runner->trigger(command)).get_code(), 10030);
  EXPECT_EQ(run_raising(runner->handler_other(command)).get_code(), 10030);
  EXPECT_EQ(run_raising(runner->stop_check(command)).get_code(), 10030);
  EXPECT_EQ(run_raising(runner->start(Json{{"method", "init_and_stop"}})).get_code(), 10030);
  // Shows that the start command was refused by the runner itself and never reached the
  // implementation.
  EXPECT_TRUE(made.starts.empty());

  // A pause asks the hedge to close.
  const Json pause{{"method", "pause"}};
  run(runner->pause(pause));
  // A pause arrives at the implementation as a close request that carries the whole pause command.
  EXPECT_EQ(made.close_processes, std::vector<Json>{pause});
}

}  // namespace

namespace {

// The engine ships both margin hedges, each built with the spot leg's quote
// currency and no strategy id.
TEST(ThreeRegistry, TheEngineShipsBothMarginHedges) {
  // The expected type is not a field of the case; it is derived from the name further down.
  struct Case {
    std::string_view name;
  };
  using BinanceHedge = dao_v2::strategy::binance::HedgingReverseMarginSwapUsdt;
  using OkexHedge = dao_v2::strategy::okex::HedgingReverseMarginSwapUsdt;
  const std::vector<Case> cases{
      {strategy::three_strategy::BINANCE_REVERSE_MARGIN_SWAP_USDT},
      {strategy::three_strategy::OKEX_REVERSE_MARGIN_SWAP_USDT},
  };
  // Starts empty and is filled by register_classes, so the test sees the engine's real classes and
  // not the names given to the fixture.
  strategy::impl_registry::ImplRegistry classes;
  strategy::three_strategy::register_classes(classes);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(classes.contains(c.name));
    // No strategy id is set, in line with what the runner passes when it builds a hedge.
    strategy::impl_registry::ConstructionArgs args;
    args.params = legs("ask", "bid", "margin");
    args.options = Json{{"spot_currency", "usdt"}};
    const auto made = classes.construct(c.name, args);
    // This cast must succeed for both names, so the Okex hedge is also a Binance hedge. The cast
    // to OkexHedge below is what tells them apart, and it must fail for the Binance name.
    const auto hedge = std::dynamic_pointer_cast<BinanceHedge>(made);
    ASSERT_TRUE(hedge);
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<OkexHedge>(made)),
              c.name == strategy::three_strategy::OKEX_REVERSE_MARGIN_SWAP_USDT);
    EXPECT_EQ(hedge->spot_currency, "usdt");
    EXPECT_EQ(hedge->params, args.params);
  }
}

// Each spot hedge of the pair template is registered under its perpetual's
// name and its delivery twin's, both built as one policy: the funding and
// the direction tell the four policies apart.
TEST(ThreeRegistry, ThePairHedgesAreBuiltUnderBothTwinsNames) {
  namespace ph = dao_v2::strategy::common::pair_hedge;
  namespace ts = strategy::three_strategy;
  using ph::Funding;
  using dao_v2::strategy::common::spread_engine::Direction;
  using dao_v2::strategy::common::spread_engine::LegKind;
  // Both twin names share one row, so the same expected policy is applied to the perpetual and to
  // the delivery class.
  struct Case {
    std::string_view swap_name;
    std::string_view future_name;
    Funding funding;
    Direction direction;
    LegKind contract;
  };
  // Funding and direction together differ in each row. The contract kind alone would not do:
  // positive pre_funded and reverse flow_funded both use a usdt_contract.
  const std::vector<Case> cases{
      {ts::HEDGING_POSITIVE_SPOT_SWAP_USDT, ts::HEDGING_POSITIVE_SPOT_FUTURE_USDT, Funding::pre_funded,
       Direction::positive, LegKind::usdt_contract},
      {ts::HEDGING_REVERSE_SPOT_SWAP_COIN, ts::HEDGING_REVERSE_SPOT_FUTURE_COIN, Funding::pre_funded,
       Direction::reverse, LegKind::coin_contract},
      {ts::HEDGING_POSITIVE_SPOT_SWAP_COIN, ts::HEDGING_POSITIVE_SPOT_FUTURE_COIN, Funding::flow_funded,
       Direction::positive, LegKind::coin_contract},
      {ts::HEDGING_REVERSE_SPOT_SWAP_USDT, ts::HEDGING_REVERSE_SPOT_FUTURE_USDT, Funding::flow_funded,
       Direction::reverse, LegKind::usdt_contract},
  };
  strategy::impl_registry::ImplRegistry classes;
  ts::register_classes(classes);
  for (const Case& c : cases) {
    // Declared per row, so it is empty for the first twin, which sets it, and the second twin is
    // compared with that.
    std::string built_type;
    for (const std::string_view name : {c.swap_name, c.future_name}) {
      SCOPED_TRACE(std::string(name));
      ASSERT_TRUE(classes.contains(name));
      strategy::impl_registry::ConstructionArgs args;
      args.params = legs("bid", "ask");
      const auto made = classes.construct(name, args);
      const auto hedge = std::dynamic_pointer_cast<ph::PairHedge>(made);
      ASSERT_TRUE(hedge);
      EXPECT_EQ(hedge->policy.funding, c.funding);
      EXPECT_EQ(hedge->policy.legs.direction, c.direction);
      EXPECT_EQ(hedge->policy.legs.second, c.contract);
      EXPECT_EQ(hedge->params, args.params);
      // The pointer is dereferenced so that typeid gives the type of the object actually built. On
      // the pointed-to base type alone the comparison would hold for any two hedges.
      const std::string type = typeid(*hedge).name();
      if (built_type.empty()) built_type = type;
      EXPECT_EQ(type, built_type) << "the twins are one class";
    }
  }
}

}  // namespace

namespace {

// Each hedge of two contracts is registered under its name and built as its
// own policy: nothing moves, the close reference goes by the sizes given,
// and the unit, the matching, the budgeted leg, the value leg and the
// balancing tell the three apart.
TEST(ThreeRegistry, TheContractHedgesAreBuiltAsTheirPolicies) {
  namespace ph = dao_v2::strategy::common::pair_hedge;
  namespace ts = strategy::three_strategy;
  using dao_v2::strategy::common::spread_engine::LegKind;
  // Holds only what differs between the three hedges. Values that must be the same for them, such
  // as no funding and by_sizes, are asserted directly in the loop.
  struct Case {
    std::string_view name;
    ph::Unit unit;
    bool equal_amount;
    std::optional<LegKind> budget_only_on;
    ph::ValueLeg value_leg;
    bool balances;
  };
  // No single column separates the three rows: the first and last share unit, value leg and
  // balancing, and differ in the matching and the budgeted leg.
  const std::vector<Case> cases{
      {ts::HEDGING_FUTURES_USDT, ph::Unit::quote, true, std::nullopt, ph::ValueLeg::higher_priced, false},
      {ts::HEDGING_FUTURES_COIN, ph::Unit::coin, false, std::nullopt, ph::ValueLeg::lower_priced, true},
      {ts::HEDGING_USDT_COIN, ph::Unit::quote, false, LegKind::usdt_contract, ph::ValueLeg::higher_priced, false},
  };
  strategy::impl_registry::ImplRegistry classes;
  ts::register_classes(classes);
  std::vector<std::string> types;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ASSERT_TRUE(classes.contains(c.name));
    strategy::impl_registry::ConstructionArgs args;
    args.params = legs("ask", "bid");
    const auto hedge = std::dynamic_pointer_cast<ph::PairHedge>(classes.construct(c.name, args));
    ASSERT_TRUE(hedge);
    const ph::PairPolicy& policy = hedge->policy;
    EXPECT_EQ(policy.funding, ph::Funding::none);
    EXPECT_TRUE(hedge->two_contracts());
    EXPECT_EQ(policy.close_reference, ph::CloseReference::by_sizes);
    // One expected unit covers the slice and the budgets of both seller and buyer, so a policy
    // that mixes quote and coin between them fails here.
    EXPECT_EQ(policy.slice, c.unit);
    EXPECT_EQ(policy.seller.budget, c.unit);
    EXPECT_EQ(policy.buyer.budget, c.unit);
    EXPECT_EQ(policy.equal_amount, c.equal_amount);
    // Expected to be set even on the two rows where equal_amount is false, so the two flags must
    // not be read as one.
    EXPECT_TRUE(policy.equal_amount_forced);
    EXPECT_EQ(policy.budget_only_on, c.budget_only_on);
    EXPECT_EQ(policy.value_leg, c.value_leg);
    EXPECT_EQ(policy.balances, c.balances);
    EXPECT_EQ(hedge->params, args.params);
    types.push_back(typeid(*hedge).name());
  }
  // An assertion that stops the loop also leaves the test, so three entries exist here. Inequality
  // does not carry over from pair to pair, hence the three comparisons.
  EXPECT_NE(types[0], types[1]);
  EXPECT_NE(types[1], types[2]);
  EXPECT_NE(types[0], types[2]);
}

}  // namespace
