// The take-profit and stop-loss levels of a filled trigger in the linear form
// (spot, USDT-margined) and the inverse form (coin-margined), and the watch
// record the arming makes of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_order_coin_futures.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "support/signal_variant_fixture.h"

namespace {

using dao_v2::strategy::signal::signal_order_coin_futures::SignalOrderCoinFutures;
using dao_v2::strategy::signal::signal_order_spot::SignalOrderSpot;
using lib::Json;
using support::signal_variant_fixture::SignalOrderBase;
using support::signal_variant_fixture::SignalVariantFixture;
using support::spot_grid_fixture::START;

class SignalStopLevels : public SignalVariantFixture {};

struct Settings {
  double tp_price = 0, sl_price = 0, tp_ratio = 0, sl_ratio = 0, tp_degree = 0, sl_degree = 0, leverage = 1;
};

void apply(SignalOrderBase& s, const Settings& settings) {
  s.take_profit_price = settings.tp_price;
  s.stop_loss_price = settings.sl_price;
  s.take_profit_ratio = settings.tp_ratio;
  s.stop_loss_ratio = settings.sl_ratio;
  s.take_profit_degree = settings.tp_degree;
  s.stop_loss_degree = settings.sl_degree;
  s.leverage = settings.leverage;
}

TEST_F(SignalStopLevels, EachLevelComesFromTheFirstSettingThatGivesOneInItsForm) {
  struct Case {
    const char* name;
    bool inverse;
    std::string side;
    Settings settings;
    double open;
    double tp, sl;
  };
  const std::vector<Case> cases = {
      {"ratio over leverage, long", false, "bid", {0, 0, 0.2, 0.1, 0, 0, 10}, 100, 102.0, 99.0},
      {"ratio over leverage, short", false, "ask", {0, 0, 0.2, 0.1, 0, 0, 10}, 100, 98.0, 101.0},
      {"inverse ratio, long", true, "bid", {0, 0, 0.2, 0.1, 0, 0, 10}, 100, 102.04, 99.01},
      {"inverse ratio, short", true, "ask", {0, 0, 0.2, 0.1, 0, 0, 10}, 100, 98.04, 101.01},
      // A degree is a plain price move: no leverage, the same in both forms.
      {"degree, long", false, "bid", {0, 0, 0, 0, 0.05, 0.05, 10}, 100, 105.0, 95.0},
      {"degree, short, inverse", true, "ask", {0, 0, 0, 0, 0.05, 0.05, 10}, 100, 95.0, 105.0},
      {"a price wins over a ratio", false, "bid", {110, 0, 0.2, 0, 0, 0, 1}, 100, 110, 0},
      {"a price rounding to 0 is none", false, "bid", {0.001, 0, 0.2, 0, 0, 0, 1}, 100, 120.0, 0},
      {"price and degree mix", false, "bid", {110, 0, 0, 0, 0, 0.1, 1}, 100, 110, 90.0},
      // The inverse take-profit of a long has no level for a move of 1 or more: the degree stands in.
      {"inverse move beyond the price", true, "bid", {0, 0, 5, 0, 0.05, 0, 2}, 100, 105.0, 0},
      {"inverse move beyond the price, short", true, "ask", {0, 0, 0, 5, 0, 0.05, 2}, 100, 0, 105.0},
      // A linear level below 0 is a level (not 0): no degree stands in, and none is watched.
      {"linear level below 0", false, "ask", {0, 0, 30, 0, 0.05, 0, 10}, 100, -200.0, 0},
      {"linear level exactly 0", false, "ask", {0, 0, 10, 0, 0.05, 0, 10}, 100, 95.0, 0},
      {"ties go to the even digit", false, "bid", {0.125, 0.375, 0, 0, 0, 0, 1}, 100, 0.12, 0.38},
      {"no open price", false, "bid", {0, 0, 0.2, 0.1, 0.05, 0.05, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<SignalOrderBase> s;
    if (c.inverse) {
      s = bare_spot<SignalOrderCoinFutures>();
    } else {
      s = bare_spot<SignalOrderSpot>();
    }
    s->side = c.side;
    apply(*s, c.settings);
    const auto [tp, sl] = s->calculate_stop_loss_prices(c.open);
    EXPECT_DOUBLE_EQ(tp, c.tp);
    EXPECT_DOUBLE_EQ(sl, c.sl);
  }
}

TEST_F(SignalStopLevels, ArmingStoresTheRecordUnderItsRunKeyOnlyWhenALevelExists) {
  auto s = bare_spot<SignalOrderSpot>();
  s->take_profit_ratio = 0.2;
  s->stop_loss_degree = 0.1;
  const Json made = run(s->create_stop_loss_config("1", 100, 0.5, -0.1));
  const Json expected{{"loss", 90.0},   {"profit", 120.0},       {"price", 100.0},  {"sheet", 0.5},
                      {"fee", -0.1},    {"close_id", ""},        {"close_time", 0}, {"close_type", ""},
                      {"run_key", "1"}, {"side", "bid"},         {"create_time", static_cast<std::int64_t>(START)},
                      {"status", "0"}};
  EXPECT_EQ(made, expected);
  EXPECT_EQ(s->stop_loss_list, Json({{"1", expected}}));
  // A later side belongs to later records only.
  s->side = "ask";
  EXPECT_EQ(s->stop_loss_list["1"]["side"], "bid");

  // Without a level (here: no open price for the ratio and the degree) nothing is stored.
  EXPECT_TRUE(run(s->create_stop_loss_config("2", 0, 0.5, 0)).is_null());
  EXPECT_EQ(s->stop_loss_list.size(), 1u);
  // A new record under a key replaces the old one.
  run(s->create_stop_loss_config("1", 200, 1, 0));
  EXPECT_EQ(s->stop_loss_list.size(), 1u);
  EXPECT_EQ(s->stop_loss_list["1"]["price"], 200.0);
}

}  // namespace
