// The spot-contract triangle's bookings: each leg's opening fill added to
// its leg map, the first leg's fee settlement, and a closing slice's share
// taken out of each leg (the last one resetting it). The leg maps are
// compared whole, as text figures.
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tri_arb_fixture.h"

namespace {

using dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb::SpotFutureTriArb;
using lib::Json;
using support::tri_arb_fixture::TriArbFixture;

Json filled(double sheet, double amount, double use) {
  return Json{{"sheet", sheet}, {"amount", amount}, {"use", use}, {"order_list", Json::array()}};
}

class TriFillsTest : public TriArbFixture {
 protected:
  void fresh(const char* primary_side) {
    tri_arb = bare_tri_kind<SpotFutureTriArb>();
    tri_arb->primary_side = primary_side;
  }
  std::shared_ptr<void> kept_alive() const override { return tri_arb; }
  std::shared_ptr<SpotFutureTriArb> tri_arb;
};

TEST_F(TriFillsTest, AnOpeningAddsEachLegsFill) {
  struct Case {
    const char* name;
    const char* side;
    int leg;  // 0 primary, 1 secondary
    Json before;
    Json response;
    Json after;
  };
  const std::vector<Case> cases = {
      {"primary bought", "bid", 0, Json::object(), filled(0.5, 0.5, 500),
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"sheet", "0.5"}, {"showCost", "500.0"}, {"price", "1000.0"}}},
      // Rounded down: 0.29 at two places is 0.28.
      {"primary bought, sheet rounded down", "bid", 0, Json{{"coinFee", "0"}}, filled(0.29, 0.29, 290),
       Json{{"coinFee", "0"}, {"trade", "290.0"}, {"amount", "0.29"}, {"sheet", "0.28"}, {"showCost", "290.0"},
            {"price", "1000.0"}}},
      // The first cycle sold: no average yet, the sheet stays as it was.
      {"primary sold, first cycle", "ask", 0, Json::object(), filled(0.5, 0.5, 500),
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"showCost", "500.0"}, {"price", "1000.0"}}},
      // Later: the sheet at the average booked before this cycle.
      {"primary sold, later cycle", "ask", 0,
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"price", "1000.0"}, {"currencyFee", "-0.5"}},
       filled(0.5, 0.5, 600),
       Json{{"trade", "1100.0"}, {"amount", "1.0"}, {"price", "1100.0"}, {"currencyFee", "-0.5"}, {"sheet", "1.09"},
            {"showCost", "1100.0"}}},
      {"nothing filled", "bid", 0, Json{{"trade", "1"}}, filled(0, 0.5, 500), Json{{"trade", "1"}}},
      {"contract leg", "bid", 1, Json{{"trade", "100.0"}, {"amount", "0.1"}, {"sheet", "0.1"}},
       filled(0.1004, 0.1004, 100.4),
       Json{{"trade", "200.4"}, {"amount", "0.2004"}, {"sheet", "0.2"}, {"price", "1000.0"}, {"showCost", "200.4"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.side);
    order->amount_precision = 2;
    Json conf = c.before;
    if (c.leg == 0) {
      run(tri_arb->primary_open_finish(order, conf, c.response));
    } else {
      run(tri_arb->secondary_open_finish(swap_order, conf, c.response));
    }
    EXPECT_EQ(conf, c.after);
  }
}

TEST_F(TriFillsTest, TheFeeSettlementFixesTheClosableSheetAndUsedTrade) {
  struct Case {
    const char* name;
    const char* side;
    Json before;
    Json first_response;
    Json after;
    double used_trade;
  };
  const std::vector<Case> cases = {
      // No orders: missing fees become the whole zero, present ones are rewritten.
      {"bought, no orders", "bid", Json{{"trade", "500.0"}, {"amount", "0.5"}, {"currencyFee", "0"}},
       filled(0.5, 0.5, 500),
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"currencyFee", "0.0"}, {"coinFee", "0"}, {"sheet", "0.5"}}, 500},
      // A fee reported negative lowers the closable coin: it is added.
      {"bought, fee booked", "bid", Json{{"trade", "500.0"}, {"amount", "0.5"}, {"coinFee", "-0.0005"}}, nullptr,
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"coinFee", "-0.0005"}, {"sheet", "0.4995"}}, 500},
      {"sold", "ask",
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"price", "1000.0"}, {"currencyFee", "-0.5"}, {"coinFee", "0"}},
       filled(0.5, 0.5, 500),
       Json{{"trade", "500.0"}, {"amount", "0.5"}, {"price", "1000.0"}, {"currencyFee", "-0.5"}, {"coinFee", "0.0"},
            {"sheet", "0.4995"}},
       0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.side);
    Json conf = c.before;
    run(tri_arb->open_finish_with_fee(order, conf, swap_order, tri_arb->secondary_config, eth_order,
                                      tri_arb->tertiary_config, c.first_response));
    EXPECT_EQ(conf, c.after);
    EXPECT_EQ(tri_arb->used_trade, c.used_trade);
  }
}

TEST_F(TriFillsTest, AClosingSliceTakesItsShareOut) {
  struct Case {
    const char* name;
    const char* side;
    int leg;
    Json before;
    Json response;
    bool is_last;
    Json after;
    double used_trade;  // -1: untouched
  };
  const Json contract{{"trade", "100"}, {"amount", "2"}, {"sheet", "2"}, {"price", "50"}};
  const Json bought{{"trade", "1000"}, {"amount", "0.5"}, {"coinFee", "0"}, {"currencyFee", "0"}, {"sheet", "0.5"},
                    {"price", "2000"}};
  const std::vector<Case> cases = {
      {"contract part", "bid", 1, contract, filled(0.5, 0.5, 25), false,
       Json{{"trade", "75.0"}, {"amount", "1.5"}, {"sheet", "1.5"}, {"price", "50"}, {"showCost", "75.0"}}, -1},
      {"contract all", "bid", 1, contract, filled(2, 2, 100), false,
       Json{{"trade", "0"}, {"amount", "0"}, {"sheet", "0"}, {"price", "0"}, {"showCost", "0.0"}}, -1},
      {"contract last, part", "bid", 1, contract, filled(0.5, 0.5, 25), true,
       Json{{"trade", "0"}, {"amount", "0"}, {"sheet", "0"}, {"price", "0"}, {"showCost", "75.0"}}, -1},
      {"contract last, nothing filled", "bid", 1, contract, filled(0, 0, 0), true, contract, -1},
      {"primary bought", "bid", 0, bought, filled(0.25, 0.25, 500), false,
       Json{{"trade", "500.0"}, {"amount", "0.25"}, {"coinFee", "0.0"}, {"currencyFee", "0.0"}, {"sheet", "0.25"},
            {"price", "2000"}, {"showCost", "500.0"}},
       500},
      {"primary sold", "ask", 0, bought, filled(0.25, 0.25, 500), false,
       Json{{"trade", "500.0"}, {"amount", "0.25"}, {"coinFee", "0.0"}, {"currencyFee", "0.0"}, {"sheet", "0.25"},
            {"price", "2000"}, {"showCost", "500.0"}},
       0.25},
      {"primary last", "bid", 0, bought, filled(0.25, 0.25, 500), true,
       Json{{"trade", "0"}, {"amount", "0"}, {"coinFee", "0.0"}, {"currencyFee", "0.0"}, {"sheet", "0"},
            {"price", "0"}, {"showCost", "500.0"}},
       500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh(c.side);
    order->amount_precision = 4;
    tri_arb->used_trade = -1;
    Json conf = c.before;
    if (c.leg == 0) {
      run(tri_arb->primary_close_finish(order, conf, c.response, c.is_last));
    } else {
      run(tri_arb->secondary_close_finish(swap_order, conf, c.response, c.is_last));
    }
    EXPECT_EQ(conf, c.after);
    EXPECT_EQ(tri_arb->used_trade, c.used_trade);
  }
}

TEST_F(TriFillsTest, AClosingFillWithNothingHeldIsAnErrorThatWritesNothing) {
  fresh("bid");
  Json conf{{"trade", "100"}, {"amount", "2"}, {"sheet", "0"}};
  const Json before = conf;
  EXPECT_THROW(run(tri_arb->tri_close_finish(eth_order, conf, filled(0.5, 0.5, 25))), std::domain_error);
  EXPECT_EQ(conf, before);
  Json primary{{"trade", "100"}, {"amount", "0"}, {"coinFee", "0"}};
  EXPECT_THROW(run(tri_arb->primary_close_finish(order, primary, filled(0.5, 0.5, 25))), std::domain_error);
  EXPECT_EQ(primary, (Json{{"trade", "100"}, {"amount", "0"}, {"coinFee", "0"}}));
}

}  // namespace
