// The live parameter change of a spot DCA: what each key changes, what it
// refuses (and that a refusal changes nothing), and the follow-ups it names:
// the terminate marks, the withdrawal of the ladder when signal gating is
// switched on, the status push.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "exceptions/common_exception.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::spot_dca_fixture::fresh_params;

std::string text(const Json& value) { return value.dump(); }

// fresh_params with `change` laid over it.
Json with(const Json& change) {
  Json params = fresh_params();
  params.update(change);
  return params;
}

// Counts the ladder's withdrawals and what they saw.
class CountingDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;
  asio::awaitable<void> cancel_dca_orders_without_clear(bool) override {
    ++withdrawals;
    seen_add_signal_type = add_signal_type;
    co_return;
  }
  int withdrawals = 0;
  std::string seen_add_signal_type;
};

class DcaResetTest : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // A configured strategy that counts its withdrawals.
  CountingDca& counting(Json params = fresh_params()) {
    auto made = std::make_shared<CountingDca>(std::move(params), runner, Json("dca-1"));
    made->conn_dao = channel;
    support::spot_grid_fixture::script_spot_factory(*made, figures, dao, order);
    dca = made;
    run(dca->init());
    return *made;
  }
  // The settings a reset may write, to compare before and after.
  Json settings() const {
    const SpotDCA& d = *dca;
    return Json{{"trigger", {d.trigger_type, d.trigger_price}},
                {"profitRatio", d.profit_ratio},
                {"priceRatio", d.price_ratio.value_or(-99)},
                {"priceRatioMul", d.price_ratio_mul},
                {"dcaTradeMul", d.dca_trade_mul},
                {"openInterval", d.open_interval},
                {"sellWhenStopped", d.sell_when_stopped},
                {"loss", {d.loss_ratio, d.loss_exit}},
                {"band", {d.max_price.value_or(-99), d.min_price.value_or(-99)}},
                {"volume", {d.min_daily_volume_btc, d.min_daily_volume_usdt}},
                {"window", {d.limit_order_number, d.max_order_number, d.min_order_number}},
                {"hold", {d.max_hold_period, d.max_hold_num, d.max_hold_unit}},
                {"reinvestRatio", d.reinvest_ratio},
                {"addSignalType", d.add_signal_type},
                {"terminate", {d.terminate_condition_type.value_or("<none>"), d.terminate_trigger_price}},
                {"marks", {d.terminate_triggered, d.cycle_end_terminate}},
                {"untouched", {d.first_trade.value_or(-99), d.dca_trade.value_or(-99), d.dca_number.value_or(-99),
                               d.is_triggered, d.strategy_status}}};
  }
  std::size_t pushes() const { return channel->of_type("dcaInfo").size(); }
};

// A refused change names the first bad key in the table's order, reports the
// status the strategy keeps, changes nothing and pushes nothing.
TEST_F(DcaResetTest, ARefusedChangeChangesNothing) {
  struct Case {
    Json change;
    const char* key;
  };
  const std::vector<Case> cases = {
      {Json{{"triggerType", "lt"}}, "triggerPrice"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", "0"}}, "triggerPrice"},
      {Json{{"triggerType", "up"}}, "triggerType"},
      {Json{{"triggerType", 1}}, "triggerType"},
      {Json{{"profitRatio", 0}}, "profitRatio"},
      {Json{{"profitRatio", 0.02}, {"priceRatio", 0}}, "priceRatio"},
      {Json{{"priceRatioMul", 0}}, "priceRatioMul"},
      {Json{{"dcaTradeMul", -1}}, "dcaTradeMul"},
      {Json{{"openInterval", -1}}, "openInterval"},
      {Json{{"sellWhenStopped", 1}}, "sellWhenStopped"},
      {Json{{"sellWhenStopped", "yes"}}, "sellWhenStopped"},
      {Json{{"lossRatio", 0}}, "lossRatio"},
      {Json{{"lossExit", 1}}, "lossExit"},
      {Json{{"maxPrice", 0}}, "maxPrice"},
      {Json{{"minPrice", "-1"}}, "minPrice"},
      {Json{{"minDailyVolumeBtc", -1}}, "minDailyVolumeBtc"},
      {Json{{"minDailyVolumeUsdt", -0.1}}, "minDailyVolumeUsdt"},
      {Json{{"limitOrderNumber", -1}}, "limitOrderNumber"},
      {Json{{"reinvestRatio", 1.5}}, "reinvestRatio"},
      {Json{{"reinvestRatio", -0.1}}, "reinvestRatio"},
      {Json{{"addSignalType", "RSI"}}, "addSignalType"},
      {Json{{"addSignalType", "price"}}, "addSignalType"},
      {Json{{"terminateConditionType", "price"}}, "terminateConditionType"},
      {Json{{"terminateTriggerPrice", -1}}, "terminateTriggerPrice"},
      // Checks run in table order: the later bad key is not reached.
      {Json{{"terminateTriggerPrice", -1}, {"profitRatio", -1}}, "profitRatio"},
  };
  for (const Case& c : cases) {
    ready_dca();
    dca->strategy_status = "waitTrigger";
    dca->terminate_triggered = true;
    const Json before = settings();
    const CommonException e = refusal_of(dca->reset_conf(c.change));
    drain();
    EXPECT_EQ(e.get_code(), 10016) << text(c.change);
    EXPECT_EQ(e.get_message(), std::string("参数") + c.key + "有误") << text(c.change);
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}})) << text(c.change);
    EXPECT_EQ(e.get_strategy_status(), "waitTrigger") << text(c.change);
    EXPECT_EQ(settings(), before) << text(c.change);
    EXPECT_EQ(pushes(), 0u) << text(c.change);
  }
}

// What each accepted key writes; every other setting stays.
TEST_F(DcaResetTest, AnAcceptedChangeWritesItsKeys) {
  struct Case {
    const char* name;
    Json change;
    // The settings after, as settings() shows them, from those before.
    std::function<void(Json&)> expect;
  };
  const std::vector<Case> cases = {
      {"nothing", Json::object(), [](Json&) {}},
      {"a trigger price alone is ignored", Json{{"triggerPrice", 250}}, [](Json&) {}},
      {"a trigger with its price", Json{{"triggerType", "lt"}, {"triggerPrice", "250"}},
       [](Json& s) { s["trigger"] = {"lt", 250.0}; }},
      {"no trigger stores the price 0", Json{{"triggerType", ""}, {"triggerPrice", "abc"}},
       [](Json& s) { s["trigger"] = {"", 0.0}; }},
      {"an unreadable number keeps the value", Json{{"profitRatio", "abc"}, {"maxPrice", "x"}}, [](Json&) {}},
      {"the ratios", Json{{"profitRatio", 0.02}, {"priceRatio", "0.03"}, {"priceRatioMul", 2}, {"dcaTradeMul", 3}},
       [](Json& s) {
         s["profitRatio"] = 0.02;
         s["priceRatio"] = 0.03;
         s["priceRatioMul"] = 2.0;
         s["dcaTradeMul"] = 3.0;
       }},
      {"a pause between rounds", Json{{"openInterval", "60"}}, [](Json& s) { s["openInterval"] = 60; }},
      {"sell when stopped", Json{{"sellWhenStopped", "1"}}, [](Json& s) { s["sellWhenStopped"] = "1"; }},
      {"a stop-loss", Json{{"lossRatio", 0.2}, {"lossExit", "1"}}, [](Json& s) { s["loss"] = {0.2, "1"}; }},
      {"a price band", Json{{"maxPrice", 300}, {"minPrice", "10"}}, [](Json& s) { s["band"] = {300.0, 10.0}; }},
      {"volume filters", Json{{"minDailyVolumeBtc", 5}, {"minDailyVolumeUsdt", 0}},
       [](Json& s) { s["volume"] = {5.0, 0.0}; }},
      {"a window of 0 changes nothing", Json{{"limitOrderNumber", 0}}, [](Json&) {}},
      {"a window of 5", Json{{"limitOrderNumber", 5.7}}, [](Json& s) { s["window"] = {5, 5, 5}; }},
      {"the holding period, unchecked", Json{{"maxHoldPeriod", -3}, {"maxHoldNum", "2"}, {"maxHoldUnit", "hour"}},
       [](Json& s) { s["hold"] = {-3.0, 2, "hour"}; }},
      {"a whole reinvestment", Json{{"reinvestRatio", 1}}, [](Json& s) { s["reinvestRatio"] = 1.0; }},
      {"a terminate rule", Json{{"terminateConditionType", "price_down"}, {"terminateTriggerPrice", 80}},
       [](Json& s) {
         s["terminate"] = {"price_down", 80.0};
         s["marks"] = {false, false};
       }},
      {"the keys a reset does not change", Json{{"firstTrade", 99}, {"dcaTrade", 99}, {"dcaNumber", 9},
                                               {"isTriggered", "0"}},
       [](Json&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready_dca();
    dca->terminate_triggered = true;
    dca->cycle_end_terminate = true;
    Json expected = settings();
    c.expect(expected);
    run(dca->reset_conf(c.change));
    EXPECT_EQ(settings(), expected);
    drain();
    // Every accepted change is pushed at once.
    EXPECT_EQ(pushes(), 1u);
    channel->infos.clear();
  }
}

// A strategy started without a pause between rounds (allowed at start) still
// takes later changes.
TEST_F(DcaResetTest, AStrategyWithoutAPauseTakesChanges) {
  ready_dca();
  ASSERT_EQ(dca->open_interval, 0);
  run(dca->reset_conf(Json{{"profitRatio", 0.02}}));
  EXPECT_EQ(dca->profit_ratio, Json(0.02));
  run(dca->reset_conf(Json{{"openInterval", 0}}));
  EXPECT_EQ(dca->open_interval, 0);
}

// No stop-loss and no price band stay allowed, but a reset cannot clear one that is set.
TEST_F(DcaResetTest, AnUnsetLimitStaysUnsetAndASetOneCannotBeCleared) {
  ready_dca();
  run(dca->reset_conf(Json{{"profitRatio", 0.03}}));
  EXPECT_TRUE(dca->loss_ratio.is_null());
  EXPECT_EQ(dca->max_price, std::nullopt);
  run(dca->reset_conf(Json{{"lossRatio", 0.1}, {"maxPrice", 200}}));
  run(dca->reset_conf(Json{{"lossRatio", nullptr}, {"maxPrice", "None"}}));
  EXPECT_EQ(dca->loss_ratio, Json(0.1));
  EXPECT_EQ(dca->max_price, 200);
}

// The terminate marks are cleared only when the condition changes.
TEST_F(DcaResetTest, TheTerminateMarksClearOnlyOnANewCondition) {
  struct Case {
    Json change;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {Json{{"terminateConditionType", "price_up"}, {"terminateTriggerPrice", 400}}, false},
      {Json{{"terminateConditionType", "price_up"}}, false},
      {Json{{"terminateConditionType", "price_down"}}, true},
      {Json{{"terminateTriggerPrice", "401"}}, true},
      {Json{{"terminateConditionType", ""}}, true},
      {Json{{"profitRatio", 0.05}}, false},
  };
  for (const Case& c : cases) {
    ready_dca(with(Json{{"terminateConditionType", "price_up"}, {"terminateTriggerPrice", 400}}));
    dca->terminate_triggered = true;
    dca->cycle_end_terminate = true;
    run(dca->reset_conf(c.change));
    EXPECT_EQ(dca->terminate_triggered, !c.cleared) << text(c.change);
    EXPECT_EQ(dca->cycle_end_terminate, !c.cleared) << text(c.change);
  }
}

// Switching signal gating on withdraws the resting ladder, once the new type
// is in place, and keeps its records; any other switch withdraws nothing.
TEST_F(DcaResetTest, GatingTheLadderWithdrawsItsOrders) {
  struct Case {
    const char* from;
    Json to;
    int withdrawals;
  };
  const std::vector<Case> cases = {
      {"", "macd", 1},
      {"", "td_rsi_13", 1},
      {"macd", "", 0},
      {"macd", "rsi", 0},
      {"", "", 0},
      {"macd", nullptr, 0},
  };
  for (const Case& c : cases) {
    CountingDca& d = counting(with(Json{{"addSignalType", c.from}}));
    d.orders = Json::parse(R"({"1": {"id": "o-1", "price": "99"}})");
    Json change = Json{{"profitRatio", 0.02}};
    if (!c.to.is_null()) change["addSignalType"] = c.to;
    run(d.reset_conf(change));
    drain();
    EXPECT_EQ(d.withdrawals, c.withdrawals) << c.from << " -> " << text(c.to);
    if (c.withdrawals > 0) EXPECT_EQ(d.seen_add_signal_type, c.to) << c.from;
    EXPECT_EQ(d.orders, Json::parse(R"({"1": {"id": "o-1", "price": "99"}})")) << c.from;
    // The push carries the new value.
    const std::vector<Json> sent = channel->of_type("dcaInfo");
    ASSERT_EQ(sent.size(), 1u) << c.from;
    EXPECT_EQ(sent[0]["addSignalType"], d.add_signal_type) << c.from;
    channel->infos.clear();
  }
}

// Parameters that are no map change and send nothing.
TEST_F(DcaResetTest, ParametersThatAreNoMapAreIgnored) {
  for (const Json& params : {Json(nullptr), Json::array({1, 2}), Json("profitRatio")}) {
    ready_dca();
    const Json before = settings();
    run(dca->reset_conf(params));
    drain();
    EXPECT_EQ(settings(), before) << text(params);
    EXPECT_EQ(pushes(), 0u) << text(params);
  }
}

}  // namespace
