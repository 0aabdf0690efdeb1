// The host's parameters of a spot DCA: what each key sets, what it refuses,
// the round's investment, the initial status, and the resume from the last
// status record.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "exceptions/common_exception.h"
#include "lib/value_text.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::spot_dca_fixture::fresh_params;

// Turns a case's JSON into the text shown beside a failed check, so a failing row can be told
// apart in loops that have no case name.
std::string text(const Json& value) { return value.dump(); }

// fresh_params with `change` laid over it; a null value removes the key.
Json with(const Json& change, Json params = fresh_params()) {
  // `params` is taken by value and its default is built anew on each call, so one case's changes
  // don't reach the next. Only top-level keys are merged: a nested object such as `orders` is
  // replaced whole. Erasing a key that isn't there does nothing, and a null can't be sent to the
  // strategy through this helper, since it always means "leave the key out".
  for (const auto& [key, value] : change.items()) {
    if (value.is_null()) {
      params.erase(key);
    } else {
      params[key] = value;
    }
  }
  return params;
}

// Gives the suite its name; the helpers and the strategy under test, `dca`, come from the base
// fixture. `ready_dca` puts a new strategy into `dca`, so a reference taken from `*dca` belongs to
// the earlier object once it is called again.
class DcaParamsTest : public support::spot_dca_fixture::SpotDcaFixture {};

// Each refused value names its key; the first refused key in reading order wins.
TEST_F(DcaParamsTest, RefusedValuesNameTheirKey) {
  struct Case {
    Json change;
    // The key the refusal must name, which need not be a key in `change`: a `lossRatio` of 0.1
    // sent alone is refused as `lossExit`, because a stop-loss needs its exit flag.
    const char* key;
  };
  // Rows with two bad values pin the reading order: with `priceRatio` and `profitRatio` both 0,
  // `priceRatio` is named. Other rows pin types and limits: `lossExit` as the number 1 is refused
  // where the text "1" is accepted, and `dcaNumber` "0.9" is refused although it is above 0. A
  // trigger price of 0 is refused, while a signal price of 0 is accepted further down. "price" is
  // a valid `signalType` but no valid `addSignalType`, and `triggerType` has to be sent even when
  // there is no trigger.
  const std::vector<Case> cases = {
      {Json{{"identifier", nullptr}}, "identifier"},
      {Json{{"api_key_id", nullptr}}, "api_key_id"},
      {Json{{"priceRatio", nullptr}}, "priceRatio"},
      {Json{{"priceRatio", 0}}, "priceRatio"},
      {Json{{"priceRatio", "x"}}, "priceRatio"},
      // Not-a-number passes every "0 or less" check; it is no ratio.
      {Json{{"priceRatio", "nan"}}, "priceRatio"},
      {Json{{"priceRatio", 0}, {"profitRatio", 0}}, "priceRatio"},
      {Json{{"profitRatio", -0.01}}, "profitRatio"},
      {Json{{"reinvestRatio", 1.01}}, "reinvestRatio"},
      {Json{{"reinvestRatio", -0.1}}, "reinvestRatio"},
      {Json{{"lossRatio", 0.1}}, "lossExit"},
      {Json{{"lossRatio", 0.1}, {"lossExit", "2"}}, "lossExit"},
      {Json{{"lossRatio", "0.1"}, {"lossExit", 1}}, "lossExit"},
      {Json{{"firstTrade", 0}}, "firstTrade"},
      {Json{{"dcaTrade", nullptr}}, "dcaTrade"},
      {Json{{"dcaTradeMul", 0}}, "dcaTradeMul"},
      {Json{{"dcaNumber", 0}}, "dcaNumber"},
      {Json{{"dcaNumber", "0.9"}}, "dcaNumber"},
      {Json{{"signalType", "bogus"}}, "signalType"},
      {Json{{"signalType", 1}}, "signalType"},
      {Json{{"signalType", "price"}}, "signalOrderType"},
      {Json{{"signalType", "price"}, {"signalOrderType", "eq"}, {"signalPrice", 5}}, "signalOrderType"},
      {Json{{"signalType", "price"}, {"signalOrderType", "lt"}}, "signalPrice"},
      {Json{{"signalType", "price"}, {"signalOrderType", "gt"}, {"signalPrice", -0.5}}, "signalPrice"},
      {Json{{"addSignalType", "price"}}, "addSignalType"},
      {Json{{"addSignalType", "RSI"}}, "addSignalType"},
      {Json{{"triggerType", nullptr}}, "triggerType"},
      {Json{{"triggerType", "eq"}}, "triggerType"},
      {Json{{"triggerType", "lt"}}, "triggerPrice"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 0}}, "triggerPrice"},
      {Json{{"minDailyVolumeBtc", -1}}, "minDailyVolumeBtc"},
      {Json{{"minDailyVolumeUsdt", "-0.5"}}, "minDailyVolumeUsdt"},
      {Json{{"terminateConditionType", "price"}}, "terminateConditionType"},
      {Json{{"terminateTriggerPrice", -1}}, "terminateTriggerPrice"},
  };
  for (const Case& c : cases) {
    const CommonException e = init_refusal(with(c.change));
    EXPECT_EQ(e.get_code(), 10016) << text(c.change);
    // The refused key is reported twice, inside the message and as `param` in the parameters
    // below, and both must carry the spelling the host sent, not the field's name.
    EXPECT_EQ(e.get_message(), std::string("参数") + c.key + "有误") << text(c.change);
    EXPECT_EQ(e.get_log_key(), std::optional<std::string>("params_error")) << text(c.change);
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}})) << text(c.change);
    EXPECT_EQ(e.get_strategy_status(), "initFailed") << text(c.change);
    // The keys are read before the order object is built.
    EXPECT_EQ(dca->one_order, nullptr) << text(c.change);
  }
}

// A pair without configuration stops the start-up before the account is read.
TEST_F(DcaParamsTest, APairWithoutConfigurationIsItsOwnError) {
  // Both faults are sent at once to prove the order. A missing `api_key_id` alone is refused with
  // `param` set to that key, so getting the `trading` error here means the pair was looked up
  // first.
  const CommonException e = init_refusal(with(Json{{"identifier", "nope_usdt:binance"}, {"api_key_id", nullptr}}));
  EXPECT_EQ(e.get_params(), (Json{{"trading", "nope_usdt:binance"}}));
  EXPECT_EQ(e.get_log_key(), std::optional<std::string>("trading_conf_error"));
}

// A minimal new strategy: every key it does not send takes its default.
TEST_F(DcaParamsTest, AMinimalStrategyTakesTheDefaults) {
  // The nulls remove these three keys from the fresh parameters, so the checks below see the
  // strategy's own defaults and not values the fixture sends.
  Json params = with(Json{{"signalType", nullptr}, {"addSignalType", nullptr}, {"priceRatioMul", nullptr}});
  ready_dca(params);
  const SpotDCA& d = *dca;
  // Without a trigger the strategy counts as already triggered, which is why it ends up "running"
  // below and not "waitTrigger".
  EXPECT_EQ(d.is_triggered, "1");
  EXPECT_TRUE(d.loss_ratio.is_null());
  EXPECT_EQ(d.loss_exit, "0");
  EXPECT_EQ(d.max_price, std::nullopt);
  EXPECT_EQ(d.min_price, std::nullopt);
  // 0 stands for no window of its own; the upper and lower order numbers then both stay at 20.
  EXPECT_EQ(d.limit_order_number, 0);
  EXPECT_EQ(d.max_order_number, 20);
  EXPECT_EQ(d.min_order_number, 20);
  EXPECT_EQ(d.version, "v1");
  EXPECT_EQ(d.open_index, 1);
  EXPECT_EQ(d.finish_number, 0);
  EXPECT_TRUE(d.orders.empty());
  EXPECT_TRUE(d.finish_orders.empty());
  EXPECT_TRUE(d.open_order_id.is_null());
  EXPECT_TRUE(d.order_profit_id.is_null());
  EXPECT_EQ(d.price_ratio_mul, 1);
  EXPECT_EQ(d.signal_type, "");
  EXPECT_EQ(d.add_signal_type, "");
  // Unset is -1 and not 0, because 0 is an accepted signal price and the two must stay
  // distinguishable.
  EXPECT_EQ(d.signal_price, -1);
  EXPECT_EQ(d.create_profit, "0");
  EXPECT_EQ(d.sell_when_stopped, "0");
  EXPECT_EQ(d.win_percent_interval, 600);
  EXPECT_EQ(d.terminate_condition_type, std::nullopt);
  EXPECT_FALSE(d.terminate_triggered);
  EXPECT_FALSE(d.cycle_end_terminate);
  EXPECT_EQ(d.request_index, 0);
  EXPECT_EQ(d.start_time, std::nullopt);
  EXPECT_EQ(d.stop_time, std::nullopt);
  EXPECT_EQ(d.create_time, std::optional<std::int64_t>(static_cast<std::int64_t>(support::spot_dca_fixture::START)));
  // An assertion that ends the test, because the next lines dereference `one_order` and would
  // crash on null if the test went on.
  ASSERT_NE(d.one_order, nullptr);
  EXPECT_EQ(d.one_dao, d.one_order->dao);
  EXPECT_EQ(d.symbol, d.one_order->symbol);
  EXPECT_EQ(d.strategy_status, "running");
}

// What each accepted value makes of its field.
TEST_F(DcaParamsTest, EachKeyIsReadIntoItsField) {
  struct Case {
    const char* name;
    Json change;
    // Each row brings its own checks, run on the strategy after its start-up. The const reference
    // lets a check read the fields but not change them.
    std::function<void(const SpotDCA&)> check;
  };
  const std::vector<Case> cases = {
      {"a ratio multiplier of 0 stays 0", Json{{"priceRatioMul", 0}},
       [](const SpotDCA& d) { EXPECT_EQ(d.price_ratio_mul, 0); }},
      {"a negative ratio multiplier is 1", Json{{"priceRatioMul", -0.5}},
       [](const SpotDCA& d) { EXPECT_EQ(d.price_ratio_mul, 1); }},
      {"a number as text reads as the number", Json{{"profitRatio", "0.02"}, {"priceRatio", " 0.5 "}},
       [](const SpotDCA& d) {
         // `profit_ratio` is compared as a JSON value, so this also proves the text "0.02" was
         // turned into a number: a stored string would not equal `Json(0.02)`. In `priceRatio` the
         // spaces around the digits are ignored.
         EXPECT_EQ(d.profit_ratio, Json(0.02));
         EXPECT_EQ(d.price_ratio, 0.5);
       }},
      {"the window is cut to a whole number", Json{{"limitOrderNumber", "5.9"}},
       [](const SpotDCA& d) {
         // "5.9" is cut to 5, not rounded to 6, and the one value sets both the upper and the
         // lower order number.
         EXPECT_EQ(d.limit_order_number, 5);
         EXPECT_EQ(d.max_order_number, 5);
         EXPECT_EQ(d.min_order_number, 5);
       }},
      {"a window of 0 keeps the defaults", Json{{"limitOrderNumber", 0}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.limit_order_number, 0);
         EXPECT_EQ(d.max_order_number, 20);
       }},
      {"an unreadable window keeps the defaults", Json{{"limitOrderNumber", "many"}},
       [](const SpotDCA& d) { EXPECT_EQ(d.min_order_number, 20); }},
      {"a whole reinvestment is allowed", Json{{"reinvestRatio", 1}},
       [](const SpotDCA& d) { EXPECT_EQ(d.reinvest_ratio, 1); }},
      {"no stop-loss reads no exit flag", Json{{"lossRatio", 0}, {"lossExit", "odd"}},
       [](const SpotDCA& d) {
         // A `lossRatio` of 0 means no stop-loss, so `lossExit` isn't looked at: "odd" is neither
         // refused nor stored. With a ratio of 0.1 a bad flag stops the start-up.
         EXPECT_TRUE(d.loss_ratio.is_null());
         EXPECT_EQ(d.loss_exit, "0");
       }},
      {"the record's None is no stop-loss", Json{{"lossRatio", "None"}},
       [](const SpotDCA& d) { EXPECT_TRUE(d.loss_ratio.is_null()); }},
      {"a stop-loss with its exit flag", Json{{"lossRatio", "0.1"}, {"lossExit", "1"}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.loss_ratio, Json(0.1));
         EXPECT_EQ(d.loss_exit, "1");
       }},
      {"price bounds of 0 or less are none", Json{{"maxPrice", 0}, {"minPrice", -3}},
       [](const SpotDCA& d) {
         // Unlike the ratios and order amounts, a bound of 0 or less is not refused; it simply
         // switches that bound off.
         EXPECT_EQ(d.max_price, std::nullopt);
         EXPECT_EQ(d.min_price, std::nullopt);
       }},
      {"price bounds", Json{{"maxPrice", "200"}, {"minPrice", 100}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.max_price, 200);
         EXPECT_EQ(d.min_price, 100);
       }},
      {"a price signal of 0", Json{{"signalType", "price"}, {"signalOrderType", "lt"}, {"signalPrice", 0}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.signal_type, "price");
         EXPECT_EQ(d.signal_order_type, "lt");
         // 0 is a real threshold here, distinct from the -1 that marks an unset price.
         EXPECT_EQ(d.signal_price, 0);
       }},
      {"the price settings are read only for a price signal",
       Json{{"signalType", "macd"}, {"signalOrderType", "eq"}, {"signalPrice", -5}},
       [](const SpotDCA& d) {
         // Both values would be refused for a price signal. For "macd" they are skipped, so the
         // fields keep their defaults: -1 here is the unset mark and not a reading of the -5 that
         // was sent.
         EXPECT_EQ(d.signal_order_type, "");
         EXPECT_EQ(d.signal_price, -1);
       }},
      {"a ladder signal", Json{{"addSignalType", "td_rsi_13"}},
       [](const SpotDCA& d) { EXPECT_EQ(d.add_signal_type, "td_rsi_13"); }},
      {"the ladder as JSON text", Json{{"orders", R"({"1": {"price": "99"}, "profit": {"id": "p"}})"}},
       [](const SpotDCA& d) { EXPECT_EQ(d.orders, Json::parse(R"({"1": {"price": "99"}, "profit": {"id": "p"}})")); }},
      {"the ladder as an object", Json{{"orders", Json::parse(R"({"1": {"price": "99"}})")}},
       [](const SpotDCA& d) { EXPECT_EQ(d.orders, Json::parse(R"({"1": {"price": "99"}})")); }},
      {"a ladder that is no map is empty", Json{{"orders", "[1, 2]"}, {"finishOrders", "{bad"}},
       [](const SpotDCA& d) {
         // Two kinds of bad input end the same way: "[1, 2]" is valid JSON but a list, and "{bad"
         // doesn't parse at all. Neither refuses the start-up, so a damaged ladder comes back as
         // an empty one.
         EXPECT_EQ(d.orders, Json::object());
         EXPECT_EQ(d.finish_orders, Json::object());
       }},
      {"a profit curve that is no list is empty", Json{{"winPercentList", "{}"}, {"winPercentInterval", 1800}},
       [](const SpotDCA& d) {
         // "{}" parses but is an object, so the curve falls back to an empty list. The interval is
         // read on its own and keeps the 1800 that was sent.
         EXPECT_EQ(d.win_percent_list, Json::array());
         EXPECT_EQ(d.win_percent_interval, 1800);
       }},
      {"empty order ids are none", Json{{"orderProfitId", ""}, {"openOrderId", ""}},
       [](const SpotDCA& d) {
         // Empty text must become null, since null is how these fields say that there is no order.
         EXPECT_TRUE(d.order_profit_id.is_null());
         EXPECT_TRUE(d.open_order_id.is_null());
       }},
      {"a creation time of 0 is the strategy clock", Json{{"createTime", 0}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.create_time, std::optional<std::int64_t>(static_cast<std::int64_t>(support::spot_dca_fixture::START)));
       }},
      {"a creation time is kept as a whole second", Json{{"createTime", "1690000000"}, {"startTime", -1}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.create_time, std::optional<std::int64_t>(1690000000));
         // A start time of -1 reads as not started, where a `createTime` of 0 falls back to the
         // clock instead.
         EXPECT_EQ(d.start_time, std::nullopt);
       }},
      {"a fired trigger stays fired", Json{{"triggerType", "lt"}, {"triggerPrice", 90}, {"isTriggered", "1"}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.is_triggered, "1");
         EXPECT_EQ(d.trigger_price, 90);
         EXPECT_EQ(d.strategy_status, "running");
       }},
      {"any other trigger mark is not fired", Json{{"triggerType", "gt"}, {"triggerPrice", 90}, {"isTriggered", 1}},
       [](const SpotDCA& d) {
         // Only the text "1" marks a trigger as fired. The number 1 does not count, so the
         // strategy waits for its trigger again.
         EXPECT_EQ(d.is_triggered, "0");
         EXPECT_EQ(d.strategy_status, "waitTrigger");
       }},
      {"no trigger is fired and reads no price", Json{{"isTriggered", "0"}, {"triggerPrice", 90}},
       [](const SpotDCA& d) {
         // With no trigger set, the "0" that was sent is overridden and the price of 90 is
         // ignored; otherwise the strategy would wait for a trigger that can't fire.
         EXPECT_EQ(d.is_triggered, "1");
         EXPECT_EQ(d.trigger_price, 0);
       }},
      {"an unknown version is v1", Json{{"version", "v3"}},
       [](const SpotDCA& d) { EXPECT_EQ(d.version, "v1"); }},
      {"version v2", Json{{"version", "v2"}}, [](const SpotDCA& d) { EXPECT_EQ(d.version, "v2"); }},
      {"odd flags are 0", Json{{"createProfit", "yes"}, {"sellWhenStopped", 1}},
       [](const SpotDCA& d) {
         // Any value but the expected text falls back to "0" without a refusal, and that includes
         // the number 1.
         EXPECT_EQ(d.create_profit, "0");
         EXPECT_EQ(d.sell_when_stopped, "0");
       }},
      {"the terminate flags as the record writes them",
       Json{{"terminateConditionType", ""}, {"terminateTriggered", "True"}, {"cycleEndTerminate", "False"}},
       [](const SpotDCA& d) {
         // Empty text is kept as a present but empty value, while a key that isn't sent gives
         // `nullopt`, as in the defaults test. Code that asks whether a condition is set has to
         // treat both as none.
         EXPECT_EQ(d.terminate_condition_type, std::optional<std::string>(""));
         EXPECT_TRUE(d.terminate_triggered);
         EXPECT_FALSE(d.cycle_end_terminate);
       }},
      {"a terminate rule", Json{{"terminateConditionType", "price_down"}, {"terminateTriggerPrice", "80"},
                                {"cycleEndTerminate", true}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.terminate_condition_type, std::optional<std::string>("price_down"));
         EXPECT_EQ(d.terminate_trigger_price, 80);
         // The flag is accepted as a JSON boolean here and as the text "True" or "False" in the
         // row above.
         EXPECT_TRUE(d.cycle_end_terminate);
       }},
      {"the shown symbol as sent", Json{{"checkSymbol", "BTC-USDT"}, {"coinType", "main"}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.symbol, "BTC-USDT");
         EXPECT_EQ(d.coin_type, "main");
       }},
      {"the account settings as sent", Json{{"isolated", "1"}, {"margin_coin", "usdt"}, {"account_type", 2},
                                            {"method", "init_and_stop"}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.isolated, "1");
         EXPECT_EQ(d.margin_coin, "usdt");
         EXPECT_EQ(d.account_type, 2);
         // The host's `method` key lands in `last_method`; the other settings in this row are
         // stored in the type they were sent in.
         EXPECT_EQ(d.last_method, "init_and_stop");
       }},
      {"no trade type: the pair's (none here)", Json{{"trade_type", ""}},
       [](const SpotDCA& d) { EXPECT_TRUE(d.trade_type.is_null()); }},
      {"the fees", Json{{"totalCoinFee", "-0.001"}, {"totalCurrencyFee", -0.5}},
       [](const SpotDCA& d) {
         EXPECT_EQ(d.total_coin_fee, -0.001);
         EXPECT_EQ(d.total_currency_fee, -0.5);
       }},
      {"unreadable fees are 0", Json{{"totalCoinFee", "abc"}},
       [](const SpotDCA& d) { EXPECT_EQ(d.total_coin_fee, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts a new strategy, so nothing carries over between rows. The check has to come
    // after this call, because it replaces the object `dca` points to.
    ready_dca(with(c.change));
    c.check(*dca);
  }
}

// The round's investment: each ladder level and each partial sum at the asset decimals.
TEST_F(DcaParamsTest, TheInvestmentRoundsEachLevel) {
  struct Case {
    double first_trade, dca_trade, dca_trade_mul;
    std::int64_t dca_number;
    int asset_precision;
    double investment;
    const char* shown;
  };
  // The investment is the first order plus each ladder level, every level being the one before
  // times the multiplier. Row one: 10 + 10 + 20 + 40 = 80. The tie row: 0.125 becomes 0.12 at two
  // decimals, so 1 + 0.12 + 0.12 = 1.24. The row after it: 0.005 becomes 0.01, giving 1.02. Last
  // row: 0.1 + 0.2 + 0.3 + 0.45 = 1.05.
  const std::vector<Case> cases = {
      {10, 10, 2, 3, 8, 80, "80.0"},
      // Each level rounds to 0.0: the sum is 1.0, not 1.01.
      {1, 0.004, 1, 2, 2, 1, "1.0"},
      {1, 0.125, 1, 2, 2, 1.24, "1.24"},  // an exact tie goes to the even digit
      {1, 0.005, 1, 2, 2, 1.02, "1.02"},  // the stored 0.005 lies above the tie
      {5, 3, 1, 4, 8, 17, "17.0"},      // a multiplier of 1: first + number × size
      {0.1, 0.2, 1.5, 3, 8, 1.05, "1.05"},
  };
  for (const Case& c : cases) {
    make_dca(with(Json{{"firstTrade", c.first_trade}, {"dcaTrade", c.dca_trade},
                       {"dcaTradeMul", c.dca_trade_mul}, {"dcaNumber", c.dca_number}}));
    // The decimals have to be set between building the strategy and `init`, because `init` works
    // out the investment with them. That is why this test uses `make_dca` and runs `init` itself.
    dca->asset_precision = c.asset_precision;
    run(dca->init());
    EXPECT_EQ(dca->init_currency, Json(c.investment)) << c.shown;
    // Exact equality is intended: rounding each partial sum removes the binary residue that sums
    // such as 0.1 + 0.2 leave behind.
    EXPECT_EQ(dca->init_total, c.investment) << c.shown;
    // The text form keeps ".0" on a whole amount, so 80 must read "80.0" and not "80".
    EXPECT_EQ(lib::value_text::str(dca->init_currency), c.shown);
  }
}

// The status a configured strategy starts with.
TEST_F(DcaParamsTest, TheInitialStatusFollowsTheTrigger) {
  struct Case {
    Json change;
    const char* status;
  };
  // A trigger with no `isTriggered` mark counts as not fired and waits, just as an explicit "0"
  // does. Only "1" lets a strategy with a trigger start out running.
  const std::vector<Case> cases = {
      {Json::object(), "running"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 100}, {"isTriggered", "0"}}, "waitTrigger"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 100}}, "waitTrigger"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 100}, {"isTriggered", "1"}}, "running"},
  };
  for (const Case& c : cases) {
    ready_dca(with(c.change));
    EXPECT_EQ(dca->strategy_status, c.status) << text(c.change);
  }
}

// The host restarts a strategy with its last status record: every field the
// record carries comes back; the rest starts from its default.
TEST_F(DcaParamsTest, TheStatusRecordResumesTheStrategy) {
  // The settings are given values that differ from the defaults, such as a window of 4 and version
  // "v2", so a key lost on the way through the record shows up as a wrong field.
  ready_dca(with(Json{{"signalType", "price"}, {"signalOrderType", "gt"}, {"signalPrice", 105},
                      {"addSignalType", "macd"}, {"lossRatio", 0.05}, {"lossExit", "1"}, {"maxPrice", 300},
                      {"minPrice", 50}, {"limitOrderNumber", 4}, {"reinvestRatio", 0.5}, {"maxHoldPeriod", 86400},
                      {"maxHoldNum", 1}, {"maxHoldUnit", "day"}, {"openInterval", 60}, {"sellWhenStopped", "1"},
                      {"triggerType", "lt"}, {"triggerPrice", 95}, {"isTriggered", "1"}, {"version", "v2"},
                      {"minDailyVolumeBtc", 10}, {"minDailyVolumeUsdt", 1e6}, {"coinType", "main"},
                      {"terminateConditionType", "price_up"}, {"terminateTriggerPrice", 400},
                      {"cycleEndTerminate", true}, {"totalCoinFee", -0.00002}, {"totalCurrencyFee", -0.3}}));
  // A reference into the object `dca` holds now; it stays usable after the restart only because
  // `first` below keeps that object alive.
  SpotDCA& a = *dca;
  // A round under way.
  a.orders = Json::parse(R"({"1": {"type": "dca", "key": "1", "id": "o-1", "price": "99", "sheet": "0.001"},
                            "profit": {"type": "profit", "id": "p-1", "price": "101.5"}})");
  a.finish_orders = Json::parse(R"({"3": {"first": {"price": "100"}, "dca": []}})");
  a.open_order_id = "o-0";
  a.open_order_time = 1700000010;
  a.order_profit_id = "p-1";
  a.order_profit_time = 1700000020;
  a.total_trade = 19.9;
  a.total_sheet = 0.0002;
  a.total_amount = 0.0002;
  a.open_price = 100;
  a.average_price = 99.5;
  a.profit_price = 101.5;
  a.loss_price = 94.5;
  a.dca_index = 1;
  a.finish_number = 2;
  a.open_index = 3;
  a.one_win = 0.25;
  a.win = 1.5;
  a.profit_time = 1699990000;
  a.create_profit = "1";
  a.start_time = 1700000001;
  a.win_percent_list = Json::parse("[[1700000000, 0.5]]");
  // `get_info` counts this up by one each time: the first record carries 41, which the resumed
  // strategy takes over, and its own next record carries 42.
  a.request_index = 40;
  // Not carried by the record: a new object starts without them.
  a.terminate_triggered = true;
  // Filled on purpose, so that finding it empty after the restart proves the queue is dropped and
  // not just that it was never used.
  a.signal_list.push_back("rsi");

  // Taken after all the assignments, since the record is a snapshot. The call also changes `a`
  // itself, so later comparisons with `a` see the state after it.
  const Json record = run(a.get_info());
  // A second owner for the old strategy. `ready_dca` replaces `dca`, and without this copy `a`
  // could be left dangling while the checks below still read from it.
  std::shared_ptr<SpotDCA> first = dca;
  // The record is passed unchanged as the start parameters, so each key `get_info` writes has to
  // be one, in a form, that the start-up reads.
  ready_dca(record);
  const SpotDCA& b = *dca;
  // If both pointers were the same object, every comparison below would compare a field with
  // itself and pass for nothing.
  ASSERT_NE(first, dca);

  EXPECT_EQ(b.identifier, a.identifier);
  EXPECT_EQ(b.api_key_id, a.api_key_id);
  EXPECT_EQ(b.symbol, a.symbol);
  EXPECT_EQ(b.coin_type, "main");
  EXPECT_EQ(b.price_ratio, a.price_ratio);
  EXPECT_EQ(b.price_ratio_mul, a.price_ratio_mul);
  EXPECT_EQ(b.profit_ratio, a.profit_ratio);
  EXPECT_EQ(b.reinvest_ratio, 0.5);
  EXPECT_EQ(b.loss_ratio, Json(0.05));
  EXPECT_EQ(b.loss_exit, "1");
  EXPECT_EQ(b.open_price, 100);
  EXPECT_EQ(b.limit_order_number, 4);
  EXPECT_EQ(b.max_order_number, 4);
  EXPECT_EQ(b.first_trade, a.first_trade);
  EXPECT_EQ(b.dca_trade, a.dca_trade);
  EXPECT_EQ(b.dca_trade_mul, a.dca_trade_mul);
  EXPECT_EQ(b.dca_number, a.dca_number);
  EXPECT_EQ(b.max_price, 300);
  EXPECT_EQ(b.min_price, 50);
  EXPECT_EQ(b.signal_type, "price");
  EXPECT_EQ(b.signal_order_type, "gt");
  EXPECT_EQ(b.signal_price, 105);
  EXPECT_EQ(b.add_signal_type, "macd");
  EXPECT_EQ(b.max_hold_period, 86400);
  EXPECT_EQ(b.max_hold_num, 1);
  EXPECT_EQ(b.max_hold_unit, "day");
  EXPECT_EQ(b.create_profit, "1");
  EXPECT_EQ(b.orders, a.orders);
  EXPECT_EQ(b.finish_orders, a.finish_orders);
  // get_info added the current point to the curve.
  EXPECT_EQ(b.win_percent_list, a.win_percent_list);
  EXPECT_EQ(b.win_percent_interval, a.win_percent_interval);
  EXPECT_EQ(b.order_profit_id, "p-1");
  EXPECT_EQ(b.order_profit_time, 1700000020);
  EXPECT_EQ(b.sell_when_stopped, "1");
  EXPECT_EQ(b.finish_number, 2);
  EXPECT_EQ(b.open_index, 3);
  EXPECT_EQ(b.total_trade, 19.9);
  EXPECT_EQ(b.total_amount, 0.0002);
  EXPECT_EQ(b.total_sheet, 0.0002);
  EXPECT_EQ(b.open_order_id, "o-0");
  EXPECT_EQ(b.open_order_time, 1700000010);
  EXPECT_EQ(b.win, Json(1.5));
  EXPECT_EQ(b.one_win, 0.25);
  EXPECT_EQ(b.profit_time, 1699990000);
  EXPECT_EQ(b.open_interval, 60);
  EXPECT_EQ(b.request_index, 41);
  EXPECT_EQ(b.create_time, a.create_time);
  EXPECT_EQ(b.start_time, a.start_time);
  EXPECT_EQ(b.stop_time, std::nullopt);
  EXPECT_EQ(b.dca_index, 1);
  EXPECT_EQ(b.profit_price, 101.5);
  EXPECT_EQ(b.loss_price, 94.5);
  EXPECT_EQ(b.average_price, 99.5);
  EXPECT_EQ(b.trigger_type, "lt");
  EXPECT_EQ(b.trigger_price, 95);
  EXPECT_EQ(b.is_triggered, "1");
  EXPECT_EQ(b.version, "v2");
  EXPECT_EQ(b.min_daily_volume_btc, 10);
  EXPECT_EQ(b.min_daily_volume_usdt, 1e6);
  EXPECT_EQ(b.terminate_condition_type, std::optional<std::string>("price_up"));
  EXPECT_EQ(b.terminate_trigger_price, 400);
  EXPECT_TRUE(b.cycle_end_terminate);
  EXPECT_EQ(b.total_coin_fee, -0.00002);
  EXPECT_EQ(b.total_currency_fee, -0.3);
  EXPECT_EQ(b.init_currency, a.init_currency);
  // Follows from the "1" in `isTriggered`: the trigger is still configured, but had its mark been
  // lost the strategy would be back at "waitTrigger".
  EXPECT_EQ(b.strategy_status, "running");
  // What the record does not carry.
  EXPECT_FALSE(b.terminate_triggered);
  EXPECT_TRUE(b.signal_list.empty());
  EXPECT_TRUE(b.last_method.is_null());

  // Resumed again, the record is the same but for its number and time.
  Json again = run(dca->get_info());
  Json expected = record;
  // The number goes out as text, so it is compared with "42" and not with a JSON number.
  expected["requestId"] = "42";
  // The time and the profit curve can differ between the two records for reasons unrelated to
  // resuming. They are removed from both sides because whole objects are compared, and a key left
  // in just one of them would fail the check.
  again.erase("updateTime");
  expected.erase("updateTime");
  again.erase("winPercentList");
  expected.erase("winPercentList");
  EXPECT_EQ(again, expected);
}

// Unset values go out in forms that read back as unset.
TEST_F(DcaParamsTest, UnsetValuesResumeUnset) {
  ready_dca();
  const Json record = run(dca->get_info());
  // That this start-up succeeds is a check in itself: none of the forms the record uses for an
  // unset value may be refused as a bad parameter.
  ready_dca(record);
  EXPECT_TRUE(dca->loss_ratio.is_null());
  EXPECT_EQ(dca->max_price, std::nullopt);
  EXPECT_EQ(dca->min_price, std::nullopt);
  EXPECT_TRUE(dca->open_order_id.is_null());
  EXPECT_TRUE(dca->order_profit_id.is_null());
  EXPECT_EQ(dca->signal_price, -1);
  EXPECT_EQ(dca->stop_time, std::nullopt);
  // The record's empty text for no terminate condition reads as "none".
  EXPECT_EQ(dca->terminate_condition_type.value_or(""), "");
}

}  // namespace
