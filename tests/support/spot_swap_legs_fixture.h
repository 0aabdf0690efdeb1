// Real first-generation legs for the spot-swap bookings and margins: the
// ETH/USDT spot leg of the order fixture (4 places of coin unless a case
// sets others) and contract legs of any contract value, counted in the coin
// (USDT-margined) or in the currency (coin-margined, whole contracts); and
// the legs' figures compared member by member.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "support/contract_order_fixture.h"
#include "support/order_fixture.h"

namespace support::spot_swap_legs_fixture {

using dao_v2::common::first_gen_leg::FirstGenSpotLeg;
using dao_v2::common::first_gen_leg::FirstGenSwapLeg;
using dao_v2::strategy::common::one_click_hedge::LegFigures;

class SpotSwapLegsFixture : public support::order_fixture::OrderFixture<FirstGenSpotLeg> {
 protected:
  // A contract leg of `face` a contract, "ETH" (USDT-margined) or "USDT" (coin-margined).
  const FirstGenSwapLeg& contract(const std::string& unit, double face) {
    auto& leg = contracts[{unit, face}];
    if (!leg) {
      leg = std::make_shared<FirstGenSwapLeg>(std::weak_ptr<void>(), channel, "ethusdt_swap:binance",
                                              std::string("key-1"));
      leg->set_engine_context(engine);
      leg->coin_conf = std::make_shared<const lib::Json>(support::contract_order_fixture::contract_record(unit, face));
      leg->parse_conf();
    }
    return *leg;
  }
  const FirstGenSwapLeg& usdt_contract(double face) { return contract("ETH", face); }
  const FirstGenSwapLeg& coin_contract(double face) { return contract("USDT", face); }
  // The spot leg with `places` places of coin.
  const FirstGenSpotLeg& spot_leg(int places) {
    order->amount_precision = places;
    return *order;
  }

 private:
  std::map<std::pair<std::string, double>, std::shared_ptr<FirstGenSwapLeg>> contracts;
};

// Every figure of `got` against `want`, each failure naming the figure.
inline void expect_figures(const LegFigures& got, const LegFigures& want, const std::string& leg) {
  static const std::pair<const char*, double LegFigures::*> members[] = {
      {"currency_init", &LegFigures::currency_init},   {"currency_now", &LegFigures::currency_now},
      {"coin_init", &LegFigures::coin_init},           {"coin_now", &LegFigures::coin_now},
      {"open_currency", &LegFigures::open_currency},   {"open_coin", &LegFigures::open_coin},
      {"open_sheet", &LegFigures::open_sheet},         {"open_price", &LegFigures::open_price},
      {"open_coin_fee", &LegFigures::open_coin_fee},   {"open_currency_fee", &LegFigures::open_currency_fee},
      {"close_currency", &LegFigures::close_currency}, {"close_coin", &LegFigures::close_coin},
      {"close_price", &LegFigures::close_price}};
  for (const auto& [name, member] : members) EXPECT_DOUBLE_EQ(got.*member, want.*member) << leg << "." << name;
}

}  // namespace support::spot_swap_legs_fixture
