// The USDT-margined futures grid through the real engine binary on a Huobi
// USDT perpetual of the simulated exchange: the host starts it with
// "gridOpen", the factory gives the pair the Huobi USDT-swap data-access
// object, which reads the account's modes first, and the grid trades one
// long round, buy then sell one step up, on a cross one-way, a cross hedge
// and a union (multi-asset) account, each order of whole contracts on the
// cross family's path with the mode's offset or in the unified account's
// body, with a digits-only client id and the partner code, then closes its
// position on stop; a close-out whose answer is lost is found by its client
// id and sent once.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/sim_huobi.h"

using namespace support::future_grid_e2e;

namespace {

class HuobiFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  static void SetUpTestSuite() {
    FutureGridEndToEnd::SetUpTestSuite();
    // The engine is up: the host learns the Huobi paths as the exchange does.
    support::add_huobipro_routes(*exchange_, host_.get());
  }

  // A Huobi USDT perpetual of its own at `price` in the sheets of the
  // suite's other contracts, and a futures account of its own with 3000 USDT,
  // in the union asset mode when `unified`.
  Market huobi_contract(const std::string& name, double price, bool hedge, bool unified = false) {
    SimPair pair = support::huobi_swap_pair(name, CONTRACT_VALUE);
    pair.amount_precision = SHEET_PLACES;
    const Market m{pair.identifier, pair.coin, "key-" + name, "hbfgrid-" + name};
    support::set_huobi_union_account(m.key, unified);
    return list_contract(exchange(), *publisher_, pair, m, price, 3000, hedge);
  }

  // Every placement of the contract went out as Huobi takes it: whole
  // contracts on the cross family's path (the classic body with the mode's
  // offset, reduce-only closes one-way; or the unified account's body), a
  // digits-only client id and the partner code.
  void expect_huobi_bodies(const std::string& symbol, bool hedge, bool unified = false) {
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("contract_code", "") != symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/huobipro/swap/usdt/v2/createOrder");
      EXPECT_EQ(sent["sign_data"].value("request_url", ""),
                unified ? "/v5/trade/order" : "/linear-swap-api/v1/swap_cross_order");
      EXPECT_TRUE(body["volume"].is_number_integer() && body["volume"].get<std::int64_t>() >= 1) << text(body);
      if (unified) {
        EXPECT_EQ(body.value("margin_mode", ""), "cross") << text(body);
        EXPECT_FALSE(body.contains("offset") || body.contains("lever_rate")) << text(body);
      } else if (hedge) {
        const std::string offset = body.value("offset", "");
        EXPECT_TRUE(offset == "open" || offset == "close") << text(body);
      } else {
        EXPECT_EQ(body.value("offset", ""), "both") << text(body);
      }
      if (hedge) EXPECT_FALSE(body.contains("reduce_only")) << text(body);
      EXPECT_TRUE(std::regex_match(body.value("client_order_id", ""), std::regex("([0-9]{4})?[0-9]{13}"))) << text(body);
      EXPECT_EQ(body.value("channel_code", ""), "HBF") << text(body);
      EXPECT_EQ(sent["send_data"]["orders"].value("isDual", ""), hedge ? "true" : "false") << text(sent["send_data"]);
    }
    EXPECT_GT(seen, 0);
  }

  // A long grid at 102: the layout, one round and the stop's close-out, every order as Huobi takes it.
  void long_grid(const Market& m, const std::string& symbol, bool hedge, bool unified = false) {
    const std::size_t refused_before = exchange().refusals().size();
    ASSERT_NO_FATAL_FAILURE(long_grid_round_and_close_out(m, hedge));
    expect_huobi_bodies(symbol, hedge, unified);
    EXPECT_EQ(exchange().refusals().size(), refused_before);
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(HuobiFutureGridEndToEnd, ALongRoundOnACrossOneWaySwap) {
  long_grid(huobi_contract("hbn", 102, false), "HBN-USDT", false);
}

TEST_F(HuobiFutureGridEndToEnd, ALongRoundOnACrossHedgeSwap) {
  long_grid(huobi_contract("hbh", 102, true), "HBH-USDT", true);
}

TEST_F(HuobiFutureGridEndToEnd, ALongRoundOnAUnionAccountsSwap) {
  long_grid(huobi_contract("hbu", 102, false, true), "HBU-USDT", false, true);
}

TEST_F(HuobiFutureGridEndToEnd, ACloseOutWhoseAnswerIsLostIsOneOrderFoundByItsClientId) {
  const Market m = huobi_contract("hbl", 102, false);
  start(m, future_params(m, "long", 102));
  ASSERT_TRUE(eventually([&] {
    return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
           net_position(m) > 0;
  })) << describe(exchange(), m);
  // The pass that placed the layout has ended once its record is out; the
  // only placement still to come, the close-out, meets the lost answer.
  ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                   .is_null());
  const double opened = net_position(m);
  SimFailure lost;
  lost.fault = SimFault::no_answer;
  lost.operation = "createOrder";
  lost.performed = true;
  exchange().inject(lost);
  const std::size_t orders_before = orders_of(exchange(), m).size();
  const std::size_t refused_before = exchange().refusals().size();
  const int lookups_before = exchange().asked("getOrderByClientId");
  stop(m, Json{{"sellWhenStopped", "1"}});
  EXPECT_GT(exchange().asked("getOrderByClientId"), lookups_before);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(exchange().refusals().size(), refused_before);
  // One closing order, filled once: the position is closed, not flipped.
  const auto all = orders_of(exchange(), m);
  ASSERT_EQ(all.size(), orders_before + 1) << describe(exchange(), m);
  EXPECT_EQ(all.back().side, "sell");
  EXPECT_TRUE(all.back().reduce_only);
  EXPECT_NEAR(all.back().filled, opened, 1e-9);
  EXPECT_NEAR(net_position(m), 0, 1e-9) << describe(exchange(), m);
  expect_huobi_bodies("HBL-USDT", false);
}

}  // namespace
