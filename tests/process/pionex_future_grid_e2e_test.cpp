// The USDT futures grid through the real engine binary on a Pionex USDT
// perpetual of the simulated exchange: the factory gives the pair the Pionex
// perpetual data-access object, and the grid trades one long round, buy then
// sell one step up, on a one-way and on a hedge account, then closes its
// position on stop; every order goes out exactly as the venue's record of it
// says it was asked for, in coins, with the host's futures broker tag. A
// closing order whose answer is lost is found by its client id and placed once.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/future_grid_e2e.h"
#include "support/sim_pionex.h"

using namespace support::future_grid_e2e;

namespace {

constexpr const char* FUTURES_TAG = "SimFuturesBroker";

std::string fixed(double value, int places) {
  char out[64];
  std::snprintf(out, sizeof out, "%.*f", places, value);
  return out;
}

class PionexFutureGridEndToEnd : public FutureGridEndToEnd {
 protected:
  PionexFutureGridEndToEnd() { coins_per_sheet = 1; }

  // A Pionex USDT perpetual of its own at `price`, sized in coins to one
  // place, and a futures account of its own with 3000 USDT.
  Market pionex_contract(const std::string& name, double price, bool hedge) {
    SimPair pair = support::pionex_pair(name, "swap");
    pair.amount_precision = SHEET_PLACES;
    pair.amount_min = 0.1;
    pair.price_precision = 1;
    const Market m{pair.identifier, pair.coin, "key-" + name, "pxfgrid-" + name};
    return list_contract(exchange(), *publisher_, pair, m, price, 3000, hedge);
  }

  // The body Pionex takes for `order`: the limit price and the coins at the
  // pair's places, the side of the account's mode, "reduceOnly" only on a
  // one-way close, the host's futures tag.
  static Json expected_body(const SimOrder& order, const SimPair& pair, bool hedge) {
    Json body{{"symbol", pair.symbol}};
    if (order.type != "market") body["price"] = fixed(order.price, pair.price_precision);
    body["size"] = fixed(order.amount * pair.contract_value, pair.amount_precision);
    if (hedge) {
      body["positionSide"] = order.position_side == "long" ? "LONG" : "SHORT";
    } else {
      body["positionSide"] = "BOTH";
      if (order.reduce_only) body["reduceOnly"] = true;
    }
    body["side"] = order.side == "buy" ? "BUY" : "SELL";
    body["type"] = order.type == "market" ? "MARKET_QTY" : order.type == "limit_maker" ? "POSTONLY" : "LIMIT";
    body["clientOrderId"] = order.client_id;
    body["brokerId"] = FUTURES_TAG;
    return body;
  }

  // Every placement of the perpetual went out as the order it became, under
  // the futures tag, the grid's code, "s", 13 clock digits and the index,
  // with the account's mode beside it for the host.
  void expect_pionex_orders(const Market& m, bool hedge) {
    const SimPair pair = *exchange().pair(m.identifier);
    static const std::regex id_form(std::string(FUTURES_TAG) + "GRIDs[0-9]{16}");
    int seen = 0;
    for (const Json& sent : exchange().requests("createOrder")) {
      const Json& body = sent["sign_data"]["body"];
      if (body.value("symbol", "") != pair.symbol) continue;
      ++seen;
      EXPECT_EQ(sent.value("url", ""), "/pionex/swap/v7/createOrder");
      EXPECT_EQ(sent["sign_data"].value("request_url", ""), "/uapi/v1/trade/order");
      const std::string id = body.value("clientOrderId", "");
      EXPECT_TRUE(std::regex_match(id, id_form)) << text(body);
      const std::optional<SimOrder> order = exchange().order_by_client_id(id);
      ASSERT_TRUE(order) << "no order of " << text(body);
      EXPECT_EQ(text(body), text(expected_body(*order, pair, hedge)));
      EXPECT_EQ(sent["send_data"]["orders"].value("isDual", ""), hedge ? "true" : "false") << text(sent["send_data"]);
    }
    EXPECT_GT(seen, 0);
  }

  void long_grid(const Market& m, bool hedge) {
    const std::size_t refused_before = exchange().refusals().size();
    ASSERT_NO_FATAL_FAILURE(long_grid_round_and_close_out(m, hedge));
    expect_pionex_orders(m, hedge);
    EXPECT_EQ(exchange().refusals().size(), refused_before);
    EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
  }
};

TEST_F(PionexFutureGridEndToEnd, ALongRoundOnAOneWayPerpetual) { long_grid(pionex_contract("pxn", 102, false), false); }

TEST_F(PionexFutureGridEndToEnd, ALongRoundOnAHedgePerpetual) { long_grid(pionex_contract("pxh", 102, true), true); }

TEST_F(PionexFutureGridEndToEnd, AClosingOrderWhoseAnswerIsLostIsFoundByItsClientIdAndPlacedOnce) {
  struct Case {
    const char* name;
    bool hedge;
  };
  for (const Case& c : std::vector<Case>{{"pxlo", false}, {"pxlh", true}}) {
    const Market m = pionex_contract(c.name, 102, c.hedge);
    start(m, future_params(m, "long", 102));
    ASSERT_TRUE(eventually([&] {
      return open_prices(exchange(), m, "buy") == Prices{90, 95, 100} && open_prices(exchange(), m, "sell") == Prices{110} &&
             net_position(m) > 0;
    })) << c.name << ": " << describe(exchange(), m);
    // The pass that placed the layout has ended once its record is out; the
    // only placement still to come, the closing one, meets the lost answer.
    ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                     .is_null());
    const double opened = net_position(m);
    // The closing order is carried out; its answer never comes.
    exchange().inject(failure(SimFault::no_answer, "createOrder"));
    const std::size_t orders_before = orders_of(exchange(), m).size();
    const std::size_t placements_before = exchange().requests("createOrder").size();
    const std::size_t refused_before = exchange().refusals().size();
    const int lookups_before = exchange().asked("getOrderByClientId");
    stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_EQ(exchange().pending_failures(), 0u) << c.name;
    // Looked up by the client id it was sent with, and never sent again.
    const std::vector<Json> placements = exchange().requests("createOrder");
    ASSERT_EQ(placements.size(), placements_before + 1) << c.name;
    const std::string client_id = placements.back()["sign_data"]["body"].value("clientOrderId", "");
    const std::vector<Json> lookups = exchange().requests("getOrderByClientId");
    ASSERT_GT(lookups.size(), static_cast<std::size_t>(lookups_before)) << c.name;
    EXPECT_EQ(lookups.back()["sign_data"]["params"].value("clientOrderId", ""), client_id) << c.name;
    EXPECT_EQ(lookups.back()["sign_data"].value("request_url", ""), "/uapi/v1/trade/orderByClientOrderId");
    EXPECT_EQ(exchange().refusals().size(), refused_before) << c.name;
    // One closing order, filled once: the position is closed, not flipped.
    const std::vector<SimOrder> all = orders_of(exchange(), m);
    ASSERT_EQ(all.size(), orders_before + 1) << c.name << ": " << describe(exchange(), m);
    const SimOrder& closing = all.back();
    EXPECT_EQ(closing.client_id, client_id);
    EXPECT_EQ(closing.side, "sell") << c.name;
    EXPECT_NEAR(closing.filled, opened, 1e-9) << c.name;
    EXPECT_EQ(closing.reduce_only, !c.hedge) << c.name;
    EXPECT_EQ(closing.position_side, c.hedge ? "long" : "both") << c.name;
    EXPECT_NEAR(net_position(m), 0, 1e-9) << c.name << ": " << describe(exchange(), m);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << c.name << ": " << describe(exchange(), m);
    EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "cancelSuccess") << text(last_info(m));
    expect_pionex_orders(m, c.hedge);
  }
}

}  // namespace
