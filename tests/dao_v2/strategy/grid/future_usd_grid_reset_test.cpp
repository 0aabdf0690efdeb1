// The live change of a running futures grid's close and limit settings: what
// each key does, what is refused, and that a refused change leaves the grid
// as it was.
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "support/future_grid_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;

// A setting without a value becomes JSON null, so a cleared price can be compared with the nullptr
// entries of the case tables.
template <class T>
Json held(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The tests here follow one pattern: prepare() puts the grid into a known state, settings() takes
// a snapshot, reset_conf() is run, and a second snapshot is compared with what the case expects.
// reports() tells whether the change was also sent out.
class FutureGridResetTest : public support::future_grid_fixture::FutureGridFixture {
 protected:
  // A running grid with a take-profit at 250, a stop-loss at 90 and a count
  // of 5, waiting for no trigger, and the default order window.
  void prepare(const std::string& order_type) {
    bare_grid(order_type);
    grid->core.run_state = true;
    grid->trigger_type = "";
    grid->trigger_price = std::nullopt;
    grid->is_triggered = "1";
    grid->profit_price = 250;
    grid->loss_price = 90;
    grid->max_loss_price = std::nullopt;
    grid->min_loss_price = std::nullopt;
    grid->profit_number = 5;
    grid->sell_when_stopped = "0";
    // The limit starts at 0 while the window is 16 and 20, so a case that sets a limit shows up in
    // all three values.
    grid->limit_order_number = 0;
    grid->max_order_number = 20;
    grid->min_order_number = 16;
    // Messages recorded before the change are dropped, so reports() counts only what reset_conf()
    // sends. The loops call prepare() for each case and rely on this.
    channel->infos.clear();
  }

  // Everything a change may touch, and what it must not.
  Json settings() const {
    // Both kinds of test compare this whole object. A setting that reset_conf() may write has to
    // be listed here, or a wrong change to it passes unnoticed.
    return Json{{"trigger_type", grid->trigger_type},
                {"trigger_price", held(grid->trigger_price)},
                {"is_triggered", grid->is_triggered},
                {"profit_price", held(grid->profit_price)},
                {"loss_price", held(grid->loss_price)},
                {"max_loss_price", held(grid->max_loss_price)},
                {"min_loss_price", held(grid->min_loss_price)},
                {"profit_number", held(grid->profit_number)},
                {"sell_when_stopped", grid->sell_when_stopped},
                {"limit_order_number", grid->limit_order_number},
                {"min_order_number", grid->min_order_number},
                {"max_order_number", grid->max_order_number},
                {"strategy_status", grid->strategy_status}};
  }

  // Counts the recorded grid reports: an accepted change must give exactly one, a refused or
  // ignored one none.
  std::size_t reports() const { return channel->of_type("gridInfo").size(); }
};

TEST_F(FutureGridResetTest, NoMappingChangesNothingAndSendsNothing) {
  // Null, a list and a plain text are all valid JSON but no mapping. They differ from an empty
  // mapping, which is accepted and does send a report.
  for (const Json& params : {Json(nullptr), Json::array({1, 2}), Json("profitPrice")}) {
    prepare("long");
    const Json before = settings();
    run(grid->reset_conf(params));
    EXPECT_EQ(settings(), before) << params.dump();
    EXPECT_EQ(reports(), 0u) << params.dump();
  }
}

TEST_F(FutureGridResetTest, EachKeyChangesItsSetting) {
  // A case names only the differences from the prepared grid. The test builds the full expected
  // state from them, so a setting that moves without being listed fails the case.
  struct Case {
    const char* name;
    std::string order_type;
    Json params;
    Json changed;  // the settings that differ from the prepared grid
  };
  // Some values are derived. A limit of 7 gives 7 / 2 = 3 for both window bounds, "2.9" is first
  // cut to 2 and then gives 1, and a limit of 1 would give 0 but is held at 1. Clearing the
  // take-profit of a long grid passes although the stop-loss of 90 stays, because without a
  // take-profit there is no pair to compare.
  const std::vector<Case> cases{
      {"an empty mapping writes everything back", "long", Json::object(), Json::object()},
      {"a trigger above a price given as text", "long", {{"triggerType", "gt"}, {"triggerPrice", "25.5"}},
       {{"trigger_type", "gt"}, {"trigger_price", 25.5}}},
      {"no trigger: its price is 0", "long", {{"triggerType", ""}}, {{"trigger_price", 0.0}}},
      {"a trigger price alone is ignored", "long", {{"triggerPrice", 30}}, Json::object()},
      {"a null type is no type", "long", {{"triggerType", nullptr}, {"triggerPrice", 30}}, Json::object()},
      {"prices are kept at the pair's precision", "long", {{"profitPrice", 123.456}, {"lossPrice", "99.994"}},
       {{"profit_price", 123.46}, {"loss_price", 99.99}}},
      // 300.125 is stored exactly, so its tie goes to the even neighbour.
      {"the neutral stops", "neutral", {{"maxLossPrice", 300.125}, {"minLossPrice", 50}},
       {{"max_loss_price", 300.12}, {"min_loss_price", 50.0}}},
      {"an unreadable price is no change", "long", {{"profitPrice", "abc"}, {"lossPrice", Json::object()}},
       Json::object()},
      {"a take-profit of 0 clears it", "long", {{"profitPrice", 0}}, {{"profit_price", nullptr}}},
      {"a negative stop-loss clears it", "long", {{"lossPrice", -1}}, {{"loss_price", nullptr}}},
      {"the count keeps its whole part", "neutral", {{"profitNumber", 3.9}}, {{"profit_number", 3.0}}},
      {"a count of 0 clears it", "neutral", {{"profitNumber", 0}}, {{"profit_number", nullptr}}},
      {"a count under 1 clears it", "neutral", {{"profitNumber", "0.5"}}, {{"profit_number", nullptr}}},
      {"sell on stop as text", "long", {{"sellWhenStopped", "1"}}, {{"sell_when_stopped", "1"}}},
      {"an odd limit gives its whole half", "long", {{"limitOrderNumber", 7}},
       {{"limit_order_number", 7}, {"min_order_number", 3}, {"max_order_number", 3}}},
      {"a limit of 1 gives one order a side", "long", {{"limitOrderNumber", 1}},
       {{"limit_order_number", 1}, {"min_order_number", 1}, {"max_order_number", 1}}},
      {"a limit as text is cut to its whole part", "long", {{"limitOrderNumber", "2.9"}},
       {{"limit_order_number", 2}, {"min_order_number", 1}, {"max_order_number", 1}}},
      {"a limit of 0 leaves the window", "long", {{"limitOrderNumber", 0}}, Json::object()},
      {"an unreadable limit is no change", "long", {{"limitOrderNumber", "many"}}, Json::object()},
      {"long: a take-profit just above the stop-loss", "long", {{"profitPrice", 101}, {"lossPrice", 100}},
       {{"profit_price", 101.0}, {"loss_price", 100.0}}},
      {"short: a take-profit just below the stop-loss", "short", {{"profitPrice", 99}, {"lossPrice", 100}},
       {{"profit_price", 99.0}, {"loss_price", 100.0}}},
      {"neutral: any pair of prices", "neutral", {{"profitPrice", 100}, {"lossPrice", 100}},
       {{"profit_price", 100.0}, {"loss_price", 100.0}}},
  };
  for (const Case& c : cases) {
    prepare(c.order_type);
    // The expected state starts as the whole prepared state and the case's differences are laid
    // over it. A null in them stays as a value, so a cleared price is expected as null and not as
    // a missing key.
    Json expected = settings();
    expected.update(c.changed);
    run(grid->reset_conf(c.params));
    EXPECT_EQ(settings(), expected) << c.name;
    // One report goes out for each accepted mapping, even when no setting ended up different, as
    // with the empty mapping.
    EXPECT_EQ(reports(), 1u) << c.name;
  }
}

TEST_F(FutureGridResetTest, ALongGridWithoutAStopLossTakesAnyTakeProfit) {
  prepare("long");
  // With the prepared stop-loss of 90 a take-profit of 10 would be refused for a long grid.
  // Without one the comparison has no second price and is skipped.
  grid->loss_price = std::nullopt;
  run(grid->reset_conf(Json{{"profitPrice", 10}}));
  EXPECT_EQ(grid->profit_price, 10);
}

TEST_F(FutureGridResetTest, ARefusedChangeLeavesTheGridAsItWas) {
  // The fields from code on describe the whole exception. error_params names the offending key for
  // a bad parameter and is null for the two price order errors, which concern a pair of prices.
  struct Case {
    const char* name;
    std::string order_type;
    Json params;
    int code;
    std::string log_key;
    std::string message;
    Json error_params;
  };
  const auto param = [](const char* key) { return Json{{"param", key}}; };
  // Two cases add a valid profitPrice of 300 to the bad key, which shows that nothing is applied
  // until the whole mapping has been checked. The take-profit of 80 comes alone and is refused
  // against the stop-loss of 90 the grid already holds, so the check uses the merged prices and
  // not just the sent ones.
  const std::vector<Case> cases{
      {"an unknown trigger type", "long", {{"triggerType", "eq"}, {"profitPrice", 300}}, 10016, "params_error",
       "参数triggerType有误", param("triggerType")},
      {"a trigger type that is no text", "long", {{"triggerType", 1}}, 10016, "params_error", "参数triggerType有误",
       param("triggerType")},
      {"a trigger below 0", "long", {{"triggerType", "lt"}, {"triggerPrice", 0}}, 10016, "params_error",
       "参数triggerPrice有误", param("triggerPrice")},
      {"a trigger below the text 0", "long", {{"triggerType", "lt"}, {"triggerPrice", "0"}}, 10016, "params_error",
       "参数triggerPrice有误", param("triggerPrice")},
      {"a trigger without a price", "long", {{"triggerType", "gt"}}, 10016, "params_error", "参数triggerPrice有误",
       param("triggerPrice")},
      {"a trigger price that is no number", "long", {{"triggerType", "lt"}, {"triggerPrice", "low"}}, 10016,
       "params_error", "参数triggerPrice有误", param("triggerPrice")},
      {"long: take-profit at the stop-loss", "long", {{"profitPrice", 100}, {"lossPrice", 100}}, 10029,
       "gridProfitLessThanLossError", "止盈价格需要大于止损价格", nullptr},
      {"long: a take-profit under the kept stop-loss", "long", {{"profitPrice", 80}}, 10029,
       "gridProfitLessThanLossError", "止盈价格需要大于止损价格", nullptr},
      {"short: take-profit at the stop-loss", "short", {{"profitPrice", 100}, {"lossPrice", 100}}, 10032,
       "gridProfitGreaterThanLossError", "止盈价格需要小于止损价格", nullptr},
      {"sell on stop as a number", "long", {{"sellWhenStopped", 1}}, 10016, "params_error",
       "参数sellWhenStopped有误", param("sellWhenStopped")},
      {"sell on stop, an unknown text", "long", {{"sellWhenStopped", "2"}}, 10016, "params_error",
       "参数sellWhenStopped有误", param("sellWhenStopped")},
      {"a negative limit", "long", {{"limitOrderNumber", -1}, {"profitPrice", 300}}, 10016, "params_error",
       "参数limitOrderNumber有误", param("limitOrderNumber")},
  };
  for (const Case& c : cases) {
    prepare(c.order_type);
    // The trigger fields get values unlike the ones from prepare(), so a half-applied trigger
    // change is visible. For example, "gt" without a price must leave the type at "lt" and the
    // price at 120.
    grid->strategy_status = "waitTrigger";
    grid->is_triggered = "0";
    grid->trigger_type = "lt";
    grid->trigger_price = 120;
    const Json before = settings();
    // The exception is copied out of the handler so that it can be checked after the try block. If
    // nothing is thrown it stays empty and the failure is reported under the case's name.
    std::optional<CommonException> error;
    try {
      run(grid->reset_conf(c.params));
    } catch (const CommonException& e) {
      error = e;
    }
    // This has to be an ASSERT, since the lines after it read through the optional.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code, c.code) << c.name;
    EXPECT_EQ(error->log_key, c.log_key) << c.name;
    EXPECT_EQ(error->message, c.message) << c.name;
    EXPECT_EQ(error->params, c.error_params) << c.name;
    // The error carries the grid's status at the time of the refusal, which is the one set above
    // and not an error status.
    EXPECT_EQ(error->strategy_status, "waitTrigger") << c.name;
    // The snapshot covers the keys that were valid as well as the one that was refused.
    EXPECT_EQ(settings(), before) << c.name;
    EXPECT_EQ(reports(), 0u) << c.name;
  }
}

}  // namespace
