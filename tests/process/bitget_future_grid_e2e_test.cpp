// The USDT-margined futures grid through the real engine binary on a Bitget
// USDT-FUTURES pair of the simulated exchange: the host starts it with
// "gridOpen" and the USDT margin coin, the factory gives the pair the
// Bitget futures data-access object, prices come from the data server, and
// the grid trades one long round, buy then sell one step up, on a one-way
// and on a hedge account, each order in Bitget's body, then closes its
// position on stop. Placements answered without their id are found by their
// client id and never placed twice.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/future_grid_e2e.h"
#include "support/sim_bitget.h"

using namespace support::future_grid_e2e;

namespace {

class BitgetFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  static void SetUpTestSuite() {
    FutureGridEndToEnd::SetUpTestSuite();
    support::add_bitget_routes(*exchange_, host_.get(), options_);
  }

  BitgetFutureGridEndToEnd() {
    // Bitget sizes contracts in coins.
    coins_per_sheet = 1;
    grid_extra = Json{{"margin_coin", "USDT"}};
  }

  // A Bitget USDT-FUTURES pair of its own at `price` and a futures account of its own with 3000 USDT.
  Market bitget_contract(const std::string& name, double price, bool hedge) {
    SimPair pair = support::bitget_pair(name, "swap");
    pair.amount_precision = SHEET_PLACES;
    pair.amount_min = 0.1;
    const Market m{pair.identifier, pair.coin, "key-" + name, "bgfgrid-" + name};
    return list_contract(exchange(), *publisher_, pair, m, price, 3000, hedge);
  }

  // Every placement of the pair went out as Bitget takes it: the margin
  // coin and product type, the side of the mode, "velqorGRIDs" ids.
  void expect_bitget_bodies(const std::string& symbol, bool hedge) {
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("symbol", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/bitget/future/v7/createOrder");
      EXPECT_EQ(body.value("marginCoin", ""), "USDT") << text(body);
      EXPECT_EQ(body.value("productType", ""), "USDT-FUTURES") << text(body);
      EXPECT_EQ(body.value("marginMode", ""), "crossed") << text(body);
      EXPECT_EQ(body.contains("tradeSide"), hedge) << text(body);
      EXPECT_TRUE(std::regex_match(body.value("clientOid", ""), std::regex("velqorGRIDs[0-9]{11}"))) << text(body);
      if (body.value("orderType", "") == "market") EXPECT_FALSE(body.contains("price")) << text(body);
      EXPECT_EQ(sent["send_data"]["orders"].value("isDual", ""), hedge ? "true" : "false") << text(sent["send_data"]);
    }
    EXPECT_GT(seen, 0);
  }

  void long_grid(const Market& m, const std::string& symbol, bool hedge) {
    const std::size_t refused_before = exchange().refusals().size();
    ASSERT_NO_FATAL_FAILURE(long_grid_round_and_close_out(m, hedge));
    expect_bitget_bodies(symbol, hedge);
    EXPECT_EQ(exchange().refusals().size(), refused_before);
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }

  static inline support::SimBitgetOptions options_;
};

TEST_F(BitgetFutureGridEndToEnd, ALongRoundOnAOneWayAccount) { long_grid(bitget_contract("bgn", 102, false), "BGNUSDT", false); }

TEST_F(BitgetFutureGridEndToEnd, ALongRoundOnAHedgeAccount) { long_grid(bitget_contract("bgh", 102, true), "BGHUSDT", true); }

TEST_F(BitgetFutureGridEndToEnd, PlacementsAnsweredWithoutTheirIdAreFoundByClientIdAndPlacedOnce) {
  const Market m = bitget_contract("bgi", 102, false);
  const int looked_up = exchange().asked("getOrderByClientId");
  // The layout's first placements come back without an id.
  options_.answers_without_id->store(3);
  start(m, future_params(m, "long", 102, grid_extra));
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
           net_position(m) > 0;
  })) << describe(exchange(), m);
  EXPECT_EQ(options_.answers_without_id->load(), 0);
  EXPECT_GE(exchange().asked("getOrderByClientId") - looked_up, 3);
  // Each level once: an answer without an id never became a second order.
  for (double price : {90.0, 95.0, 100.0}) EXPECT_EQ(placed_at(exchange(), m, "buy", price), 1) << price;
  EXPECT_EQ(placed_at(exchange(), m, "sell", 110), 1);
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
