// Leg sizing within both pairs' limits, and the transfer line. The spot leg
// sizes to 0.00001 BTC (at least 0.00001 and 5 USDT), the perpetual to
// 0.001 contract of 1 BTC (at least 0.001 and 5 USDT).
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/arbitrage_fixture.h"

namespace {

using dao_v2::strategy::arbitrage::arbitrage_base::LegSizingRequest;
using support::arbitrage_fixture::ArbitrageFixture;
using lib::Json;

class ArbitrageSizeTest : public ArbitrageFixture {};

TEST_F(ArbitrageSizeTest, BothLegsTakeOneSizeWithinBothPairsLimits) {
  struct Case {
    const char* name;
    std::function<void(LegSizingRequest&)> request;
    std::optional<double> spot_max_amount;  // sheets of the spot pair
    bool strategy_equal_amount;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"nothing given", [](LegSizingRequest&) {}, std::nullopt, false,
       Json{{"primary_sheet", nullptr}, {"secondary_sheet", nullptr}, {"amount", nullptr}, {"trade", nullptr}}},
      {"equal value from the primary", [](LegSizingRequest& r) { r.primary_trade = 100.0; }, std::nullopt, false,
       Json{{"primary_sheet", 1.0}, {"secondary_sheet", 1.0}, {"amount", nullptr}, {"trade", 100.0}}},
      {"only the secondary given", [](LegSizingRequest& r) { r.secondary_sheet = 0.5; }, std::nullopt, false,
       Json{{"primary_sheet", 0.5}, {"secondary_sheet", 0.5}, {"amount", nullptr}, {"trade", 50.0}}},
      {"both given: the primary counts",
       [](LegSizingRequest& r) {
         r.primary_trade = 100.0;
         r.secondary_trade = 300.0;
       },
       std::nullopt, false, Json{{"primary_sheet", 1.0}, {"secondary_sheet", 1.0}, {"amount", nullptr}, {"trade", 100.0}}},
      {"equal amount raised to the larger minimum",
       [](LegSizingRequest& r) {
         r.is_equal_amount = true;
         r.primary_amount = 0.0001;
       },
       std::nullopt, false,
       Json{{"primary_sheet", 0.05}, {"secondary_sheet", 0.05}, {"amount", 0.05}, {"trade", nullptr}}},
      {"equal amount lowered to the smaller maximum",
       [](LegSizingRequest& r) {
         r.is_equal_amount = true;
         r.secondary_amount = 3.0;
       },
       0.5, false, Json{{"primary_sheet", 0.5}, {"secondary_sheet", 0.5}, {"amount", 0.5}, {"trade", nullptr}}},
      {"left to the strategy",
       [](LegSizingRequest& r) {
         r.is_equal_amount = std::nullopt;
         r.primary_amount = 0.2;
       },
       std::nullopt, true, Json{{"primary_sheet", 0.2}, {"secondary_sheet", 0.2}, {"amount", 0.2}, {"trade", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    figures.max_amount = c.spot_max_amount;
    bare_arb();
    arb->is_equal_amount = c.strategy_equal_amount;
    LegSizingRequest request;
    c.request(request);
    EXPECT_EQ(arb->get_equal_data(100, 100, request).to_json(), c.expected);
  }
}

TEST_F(ArbitrageSizeTest, APriceOfZeroIsRefused) {
  bare_arb();
  LegSizingRequest request;
  request.primary_trade = 100.0;
  EXPECT_THROW(arb->get_equal_data(100, 0, request), std::invalid_argument);
}

TEST_F(ArbitrageSizeTest, ATransferIsLoggedThroughTheSourceLeg) {
  bare_arb();
  arb->send_transfer(arb->primary_order, arb->secondary_order, Json(0.5), "BTC");
  drain();
  const auto sent = logs_of("transfer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["params"], (Json{{"from_name", arb->primary_order->name},
                                     {"number", 0.5},
                                     {"currency", "BTC"},
                                     {"to_name", arb->secondary_order->name}}));
  EXPECT_EQ(sent[0]["trading_name"], "");
}

}  // namespace
