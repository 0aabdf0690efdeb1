// The USDT-margined futures grid through the real engine binary on a Gate
// USDT perpetual of the simulated exchange: the host starts it with
// "gridOpen", the factory gives the pair the Gate perpetual data-access
// object, and the grid trades one long round, buy then sell one step up, on
// a one-way and on a dual account, each order a signed whole number of
// contracts with the account's mode marker, then closes its position on stop.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/sim_gate.h"

using namespace support::future_grid_e2e;

namespace {

class GateFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  // A Gate USDT perpetual of its own at `price` in the sheets of the suite's
  // other contracts, and a futures account of its own with 3000 USDT.
  Market gate_contract(const std::string& name, double price, bool hedge) {
    SimPair pair = support::gate_pair(name, "swap", CONTRACT_VALUE);
    pair.amount_precision = SHEET_PLACES;
    const Market m{pair.identifier, pair.coin, "key-" + name, "gtfgrid-" + name};
    return list_contract(exchange(), *publisher_, pair, m, price, 3000, hedge);
  }

  // Every placement of the contract went out as Gate takes it: a signed
  // whole size, "ioc" with price "0" for a market order, the account's mode.
  void expect_gate_bodies(const std::string& symbol, bool dual) {
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("contract", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/gate/swap/v6/createOrder");
      EXPECT_EQ(sent["sign_data"].value("request_url", ""), "/api/v4/futures/usdt/orders");
      EXPECT_TRUE(std::regex_match(body.value("size", ""), std::regex("-?[1-9][0-9]*"))) << text(body);
      if (body.value("tif", "") == "ioc") EXPECT_EQ(body.value("price", ""), "0") << text(body);
      EXPECT_TRUE(std::regex_match(body.value("text", ""), std::regex("t-GRIDs[0-9]{16}"))) << text(body);
      EXPECT_EQ(sent["send_data"]["orders"].value("isDual", ""), dual ? "true" : "false") << text(sent["send_data"]);
    }
    EXPECT_GT(seen, 0);
  }

  // A long grid at 102: the layout, one round and the stop's close-out, every order as Gate takes it.
  void long_grid(const Market& m, const std::string& symbol, bool hedge) {
    const std::size_t refused_before = exchange().refusals().size();
    ASSERT_NO_FATAL_FAILURE(long_grid_round_and_close_out(m, hedge));
    expect_gate_bodies(symbol, hedge);
    EXPECT_EQ(exchange().refusals().size(), refused_before);
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(GateFutureGridEndToEnd, ALongRoundOnAOneWayPerpetual) {
  long_grid(gate_contract("gtn", 102, false), "GTN_USDT", false);
}

TEST_F(GateFutureGridEndToEnd, ALongRoundOnADualPerpetual) {
  long_grid(gate_contract("gth", 102, true), "GTH_USDT", true);
}

}  // namespace
