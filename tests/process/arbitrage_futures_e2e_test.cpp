// The futures spread of the engine binary against the simulated exchange:
// two USD-M perpetuals on accounts of their own, the dearer one sold to open
// and the cheaper bought. The runner builds the USDT futures class for them,
// sized to one coin amount when the pairs name the same coin type and to one
// value otherwise; one round opens the whole allotment and one closes it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;

class ArbFutures : public ArbEndToEnd {
 protected:
  // A USD-M perpetual of its own named `name`, on the account "key-" and the
  // name with 10000 USDT, its pair naming `coin_type` as its coin's type.
  Market contract(const std::string& name, double price, const std::string& coin_type) {
    return usdt_contract(name, price, coin_type, 10000);
  }
};

TEST_F(ArbFutures, OneRoundOpensTheAllotmentAndOneClosesIt) {
  // Each leg is allotted 500 USDT. The dearer leg carries the round: 500 at
  // 102 is 49 whole sheets of 0.1 coin; the other leg takes as many coins,
  // or as much value (50 sheets at 100).
  struct Case {
    const char* name;
    bool same_coin_type;
    double sold_sheets;
    double bought_sheets;
  };
  for (const Case& c : {Case{"equal coins", true, 49, 49}, Case{"equal value", false, 49, 50}}) {
    SCOPED_TRACE(c.name);
    const std::string tag = c.same_coin_type ? "fsa" : "fsb";
    const Market sold = contract(tag + "x", 102, c.same_coin_type ? "XBT" : "");
    const Market bought = contract(tag + "y", 100, c.same_coin_type ? "XBT" : "");
    const Legs l{bought, sold};
    const auto size_of = [&](const Market& m) { return exchange().position(m.identifier, "both", m.key).size; };
    const auto states_of = [&](std::size_t since) {
      std::vector<std::string> out;
      for (const Json& r : state_reports(l, since)) out.push_back(r.value("state", std::string("?")));
      return out;
    };
    // More than the legs take: the first round takes the whole allotment.
    const Json params = spread_params(sold, bought, 1000, 100000);
    const std::size_t from = host().frame_count();
    start(l, params);
    ASSERT_TRUE(eventually([&] { return size_of(sold) < 0 && size_of(bought) > 0; }, 60000ms))
        << "sold " << size_of(sold) << " bought " << size_of(bought) << " told " << told(l, from);
    ASSERT_TRUE(eventually([&] { return states_of(from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
        << text(Json(states_of(from)));
    EXPECT_EQ(-size_of(sold), c.sold_sheets);
    EXPECT_EQ(size_of(bought), c.bought_sheets);
    EXPECT_EQ(logs(l, "openStart", from).size(), 1u) << told(l, from);
    EXPECT_EQ(logs(l, "openFinish", from).size(), 1u) << told(l, from);

    // The spread returns: one round closes both legs.
    const std::size_t closing_from = host().frame_count();
    exchange().set_price(sold.identifier, 100);
    EXPECT_TRUE(eventually([&] { return size_of(sold) == 0 && size_of(bought) == 0; }, 60000ms))
        << "sold " << size_of(sold) << " bought " << size_of(bought) << " told " << told(l, closing_from);
    EXPECT_TRUE(
        eventually([&] { return states_of(closing_from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
        << text(Json(states_of(closing_from)));
    EXPECT_EQ(logs(l, "closeStart", closing_from).size(), 1u) << told(l, closing_from);
    EXPECT_EQ(logs(l, "closeFinish", closing_from).size(), 1u) << told(l, closing_from);
    stop(l);
  }
}

}  // namespace
