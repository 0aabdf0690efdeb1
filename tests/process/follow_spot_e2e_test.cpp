// Copy trading on Binance spot through the real engine binary on the
// simulated exchange: the host starts the "follow" runner and forwards the
// signal source's trades to it; the engine's own spot data-access objects
// place and check the market orders. Here: openings
// by ratio and by a fixed value with their exact orders, and the capital cap.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 2
// coins holds 1.998.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

// What the account keeps of a buy of `coins` after the fee, in the pair's
// steps of 0.001, rounded down.
double net_sheet(double coins) { return std::floor(coins * 0.999 * 1000 + 1e-6) / 1000; }

class FollowSpotEndToEnd : public FollowEndToEnd {};

// ---- openings

// Each opening is one market buy of the size the sizing gives, on the pair
// the source traded; both pairs of one strategy trade on its one account.
TEST_F(FollowSpotEndToEnd, OpeningsByRatioAndByValueAreTheExactMarketBuysOnEachPair) {
  struct Case {
    const char* name;
    Json sizing;
    double source_amount;  // what the source bought, on each pair
    double first;          // the buy on the first pair (at 100)
    double second;         // the buy on the second pair (at 20)
  };
  const std::vector<Case> cases = {
      {"fwratio", by_ratio(0.5), 2, 1, 1},
      {"fwvalue", by_value(50), 3, 0.5, 2.5},
  };
  std::vector<std::pair<Market, Market>> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    const Market m = market(c.name, 100);
    markets.emplace_back(m, second_pair(m, std::string(c.name) + "b", 20));
    froms.push_back(host().frame_count());
    start_spot(m, 1000, c.sizing);
    source(m, "buy", c.source_amount, 100, "s1");
    source(markets.back().second, "buy", c.source_amount, 20, "s2");
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& [m, other] = markets[i];
    SCOPED_TRACE(c.name);
    const std::vector<SimOrder> first = wait_placed(m, "buy", 1);
    const std::vector<SimOrder> second = wait_placed(other, "buy", 1);
    ASSERT_EQ(first.size(), 1u) << describe(exchange(), m) << " " << told(host(), m.strategy_id, froms[i]);
    ASSERT_EQ(second.size(), 1u) << describe(exchange(), other);
    for (const auto& [order, amount] : {std::pair{first[0], c.first}, std::pair{second[0], c.second}}) {
      EXPECT_EQ(order.type, "market");
      EXPECT_EQ(order.account, m.key);
      EXPECT_NEAR(order.amount, amount, 1e-9);
      EXPECT_EQ(order.state, "closed");
    }
    // Each position holds what its buy brought in, after the fee in the coin.
    const std::string first_id = position_id(m.identifier, "s1");
    const std::string second_id = position_id(other.identifier, "s2");
    const Json info = wait_info(
        m,
        [&](const Json& r) {
          return figure(position_in(r, first_id), "sheet") > 0 && figure(position_in(r, second_id), "sheet") > 0;
        },
        froms[i]);
    ASSERT_FALSE(info.is_null()) << text(last_info(m));
    EXPECT_NEAR(figure(position_in(info, first_id), "sheet"), net_sheet(c.first), 1e-9);
    EXPECT_NEAR(figure(position_in(info, second_id), "sheet"), net_sheet(c.second), 1e-9);
    EXPECT_NEAR(figure(info, "totalMargin"), c.first * 100 + c.second * 20, 1e-6) << text(info);
    EXPECT_EQ(totals(info).size(), 2u) << text(info);
    // Each booking's notice is sent beside its status record and may come after it.
    EXPECT_TRUE(eventually([&] { return notices(markets[i].first, "createOrderSuccess", froms[i]).size() >= 2; }))
        << text(notices(m, "createOrderSuccess", froms[i]));
    EXPECT_EQ(notices(m, "createOrderSuccess", froms[i]).size(), 2u);
    EXPECT_TRUE(notices(m, "createOrderFail", froms[i]).empty());
  }
}

// The capital is the strategy's, over all its pairs: an opening worth more
// than what is left is refused with "followMaxBalance" and places nothing.
TEST_F(FollowSpotEndToEnd, AnOpeningBeyondTheCapitalLeftIsRefusedOnAnyPair) {
  const Market m = market("fwcap", 100);
  const Market other = second_pair(m, "fwcapb", 20);
  const std::size_t from = host().frame_count();
  start_spot(m, 150, by_value(100));
  source(m, "buy", 1, 100, "s1");
  ASSERT_EQ(wait_placed(m, "buy", 1).size(), 1u) << told(host(), m.strategy_id, from);
  source(other, "buy", 5, 20, "s2");
  const Json refused = wait_notice(m, "createOrderFail", from);
  ASSERT_FALSE(refused.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(fail_key(refused), "followMaxBalance") << text(refused);
  const Json params = refused.value("params", Json::object());
  EXPECT_EQ(params.value("dbKey", Json()), other.identifier);
  const Json amounts = params.value("log_params", Json::object());
  EXPECT_NEAR(figure(amounts, "free_balance"), 50, 1e-9) << text(amounts);
  EXPECT_NEAR(figure(amounts, "need_balance"), 100, 1e-9) << text(amounts);
  passes_go_by(4);
  EXPECT_TRUE(placed(other, "buy").empty()) << describe(exchange(), other);
  EXPECT_EQ(placed(m, "buy").size(), 1u);
}

}  // namespace
