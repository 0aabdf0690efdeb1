// The maker-market pair through the real engine binary on the simulated
// Binance spot exchange: a buying leg and a selling leg on one pair and one
// account, both priced to fill; both close and the one outcome record is the
// success, carrying both legs' fills.
#include <gtest/gtest.h>

#include <string>

#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class MakerMarketEndToEnd : public StrategyEndToEnd {
 protected:
  MakerMarketEndToEnd() : StrategyEndToEnd("profession_maker_order", "mm-") {}

  static Json leg(const Market& m, const char* side, double price) {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key}, {"price_type", "limit"}, {"price", price},
                {"side", side},               {"op", "open"},        {"amount", 0.01}};
  }
};

TEST_F(MakerMarketEndToEnd, BothLegsFillingGiveOneSuccessWithBothFills) {
  const Market m = market("mmfill", 2000, 1000);
  exchange().set_balance(m.coin, 1, m.key);
  const std::size_t from = host().frame_count();
  start(m, Json{{"primary", leg(m, "bid", 2010)}, {"secondary", leg(m, "ask", 1990)}});
  std::vector<Json> success;
  ASSERT_TRUE(eventually([&] {
    success = keyed_logs(host(), m.strategy_id, "makerOrderSuccess", from);
    return !success.empty() || !keyed_logs(host(), m.strategy_id, "makerOrderFail", from).empty();
  })) << describe(exchange(), m);
  ASSERT_EQ(success.size(), 1u) << text(keyed_logs(host(), m.strategy_id, "makerOrderFail", from).at(0));
  const Json params = success[0].value("params", Json::object());
  for (const char* name : {"primary", "secondary"}) {
    EXPECT_EQ(params[name].value("log_key", Json()), "orderStateClose") << text(success[0]);
    EXPECT_EQ(params[name].value("filled", Json()), 0.01) << text(success[0]);
  }
  EXPECT_EQ(orders_of(exchange(), m).size(), 2u) << describe(exchange(), m);
  ended(m);
}

}  // namespace

