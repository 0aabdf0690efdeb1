// The subscription buy's set-up from the host's parameters (the checked
// settings, the restored position record, the status at creation), the live
// change of its settings, and its take-profit and stop-loss prices.
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "support/spot_ieo_fixture.h"

using lib::Json;
using namespace support::spot_ieo_fixture;

namespace {

// Puts host parameters into the subscription buy through the shared fixture and reads the
// resulting fields back from ieo. Parameters pass through init, by ready() or by make() where a
// refusal is expected, and a running strategy then takes changes through reset_conf. No buy is
// placed here, so tests that need an average price set open_avg_price by hand after ready(). The
// fixture's ratios of 0.2 and 0.1 put the expected prices for an average of 100 at 120 and 90.
class SpotIeoConf : public SpotIeoFixture {};

}  // namespace

// Each case spoils one setting and leaves the others as the fixture gives them, so the refusal can
// name only that setting. Null stands for the missing value.
TEST_F(SpotIeoConf, TheThreeCheckedSettingsRefuseAMissingOrNonPositiveValue) {
  struct Case {
    Json change;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {Json{{"initCurrency", "0"}}, "initCurrency"},     {Json{{"initCurrency", "-5"}}, "initCurrency"},
      {Json{{"initCurrency", "abc"}}, "initCurrency"},   {Json{{"initCurrency", nullptr}}, "initCurrency"},
      {Json{{"profitRatio", nullptr}}, "profitRatio"},   {Json{{"profitRatio", "0"}}, "profitRatio"},
      {Json{{"profitRatio", "-0.1"}}, "profitRatio"},    {Json{{"lossRatio", "0"}}, "lossRatio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.dump());
    const exceptions::common_exception::CommonException e = refusal_of(make(with(c.change))->init());
    EXPECT_EQ(e.get_code(), 10016);
    // The setting's name sits inside the text: a bad initCurrency gives "参数initCurrency有误".
    EXPECT_EQ(e.get_message(), std::string("参数") + c.refused + "有误");
    EXPECT_EQ(e.params, (Json{{"param", c.refused}}));
    EXPECT_EQ(e.strategy_status, "initFailed");
    // Refused before the order object exists: nothing to close.
    EXPECT_FALSE(ieo->one_order);
  }
  ready(with(Json{{"initCurrency", "100"}, {"profitRatio", "0.2"}}));
  EXPECT_EQ(ieo->init_currency, 100.0);
  EXPECT_EQ(ieo->profit_ratio, 0.2);
  EXPECT_EQ(ieo->strategy_status, "running");
}

TEST_F(SpotIeoConf, TheRestoredPositionRecordIsTakenAsItWasSent) {
  ready(with(Json{{"openOrderId", 123},
                  {"closeOrderId", nullptr},
                  {"openSheet", "0.5"},
                  {"openAvgPrice", 1},
                  {"profitPrice", 1.5},
                  {"openTime", 2.9},
                  {"processExitType", "stop"},
                  {"sellWhenStopped", 1},
                  {"orders", R"({"open": {"price": 1, "amount": 0.5, "trade": 0.5}})"},
                  {"winPercentList", "[[1700000000, 1.5]]"},
                  {"winPercentInterval", "3600"}}));
  // Ids are kept as text: the number 123 becomes "123", and a null id becomes the empty string.
  EXPECT_EQ(ieo->open_order_id, "123");
  EXPECT_EQ(ieo->close_order_id, "");
  EXPECT_EQ(ieo->open_sheet, 0.5);
  // The restored prices stand; the ratios do not recompute them.
  EXPECT_EQ(ieo->profit_price, 1.5);
  // Deriving it from the average of 1 and the ratio of 0.1 would have given 0.9.
  EXPECT_EQ(ieo->loss_price, 0);
  // The fraction is cut off, not rounded: 2.9 becomes 2.
  EXPECT_EQ(ieo->open_time, 2);
  // "stop" is not kept as an exit type, while "exit" in the second set below is.
  EXPECT_EQ(ieo->process_exit_type, "");
  // Only the text "1" switches this on here; the number 1 falls back to "0".
  EXPECT_EQ(ieo->sell_when_stopped, "0");
  EXPECT_EQ(ieo->order_details.at("open").at("amount"), 0.5);
  EXPECT_EQ(ieo->win_percent_list, (Json::array({Json::array({1700000000, 1.5})})));
  EXPECT_EQ(ieo->win_percent_interval, 3600);
  EXPECT_EQ(ieo->symbol, "BTCUSDT");

  // "[1]" is valid JSON but not an object, so the order details start empty. The interval is left
  // out and reads 600.
  ready(with(Json{{"processExitType", "exit"}, {"sellWhenStopped", "1"}, {"orders", "[1]"}, {"checkSymbol", "X"}}));
  EXPECT_EQ(ieo->process_exit_type, "exit");
  EXPECT_EQ(ieo->sell_when_stopped, "1");
  EXPECT_EQ(ieo->order_details, Json::object());
  EXPECT_EQ(ieo->symbol, "X");
  EXPECT_EQ(ieo->win_percent_interval, 600);

  // Created to be stopped: the status stays the one init set.
  ready(with(Json{{"method", "init_and_stop"}}));
  EXPECT_EQ(ieo->strategy_status, "initFailed");
}

TEST_F(SpotIeoConf, ALiveChangeTakesEveryValueOrNone) {
  struct Case {
    Json change;
    const char* refused;  // none: taken
    double profit_ratio;
    std::string sell;
  };
  // A ratio that is not a number is passed over, not refused. The number 1 for sellWhenStopped is
  // refused here, although init turns it into "0".
  const std::vector<Case> cases = {
      {Json::object(), nullptr, 0.2, "0"},
      {Json{{"profitRatio", "abc"}}, nullptr, 0.2, "0"},
      {Json{{"profitRatio", 0.3}, {"sellWhenStopped", "1"}}, nullptr, 0.3, "1"},
      {Json{{"profitRatio", 0.3}, {"lossRatio", -1}}, "lossRatio", 0.2, "0"},
      {Json{{"initCurrency", 0}}, "initCurrency", 0.2, "0"},
      {Json{{"profitRatio", 0.3}, {"sellWhenStopped", 1}}, "sellWhenStopped", 0.2, "0"},
      {Json{{"sellWhenStopped", "yes"}}, "sellWhenStopped", 0.2, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.dump());
    ready();
    ieo->open_avg_price = 100.0;
    // No ratio in the cases gives 7 from an average of 100, so a 7 left after a refusal proves the
    // price was not recomputed.
    ieo->profit_price = 7.0;
    try {
      run(ieo->reset_conf(c.change));
      EXPECT_FALSE(c.refused) << "taken";
      // Both prices follow the ratios from the average price.
      EXPECT_DOUBLE_EQ(ieo->profit_price.get<double>(), 100 * (1 + c.profit_ratio));
      EXPECT_DOUBLE_EQ(ieo->loss_price.get<double>(), 90);
    } catch (const exceptions::common_exception::CommonException& e) {
      // The assertion must stop the test here, because the next line builds a JSON value from
      // c.refused, which must not be null.
      ASSERT_TRUE(c.refused) << "refused: " << e.get_message();
      EXPECT_EQ(e.params, (Json{{"param", c.refused}}));
      EXPECT_EQ(ieo->profit_price, 7.0);
    }
    // Checked after both outcomes: with 0.3 sent beside a lossRatio of -1, the old 0.2 must
    // remain.
    EXPECT_EQ(ieo->profit_ratio, c.profit_ratio);
    EXPECT_EQ(ieo->sell_when_stopped, c.sell);
  }
}

TEST_F(SpotIeoConf, TheTakeProfitRoundsUpAndTheStopLossDown) {
  struct Case {
    double average;
    int places;
    double profit, loss;
  };
  // At 5 places, 0.05234 * 1.2 = 0.062808 goes up to 0.06281, and 0.05234 * 0.9 = 0.047106 goes
  // down to 0.0471.
  const std::vector<Case> cases = {
      {0.05234, 5, 0.06281, 0.0471},
      {100, 2, 120, 90},
      // Before the buy there is no average: both prices are 0.
      {0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.average);
    figures.price_precision = c.places;
    ready();
    ieo->open_avg_price = c.average;
    ieo->update_profit_price();
    ieo->update_loss_price();
    EXPECT_DOUBLE_EQ(ieo->profit_price.get<double>(), c.profit);
    EXPECT_DOUBLE_EQ(ieo->loss_price.get<double>(), c.loss);
  }
}
