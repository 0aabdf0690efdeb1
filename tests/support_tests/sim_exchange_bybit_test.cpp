// The simulated exchange's Bybit unified-account dialect, asked by the real
// v5 linear client through a channel that hands each descriptor to the
// exchange as the host would: v5 order fields on one-way and hedge accounts,
// the pair's positions at size 0, the wallet, the account's margin mode,
// leverage and funding.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/bybit/v7/bybit_v7_base.h"
#include "lib/json_util.h"
#include "support/channel_fixture.h"
#include "support/sim_bybit.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"

namespace {

using exchange_v2::bybit::v7::bybit_v7_base::BYBIT_V7_USD;
using exchange_v2::bybit::v7::bybit_v7_base::BybitV7Base;
using lib::Json;
using support::SimExchange;
using support::SimPair;

constexpr const char* SWAP = "btc_usdt_swap:bybit";
constexpr const char* KEY = "key-1";

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

class SimBybitTest : public support::ChannelFixture {
 protected:
  void SetUp() override {
    SimPair pair;
    pair.identifier = SWAP;
    pair.symbol = "BTCUSDT";
    pair.coin = "BTC";
    pair.currency = "USDT";
    pair.market = "bybit";
    pair.trade_type = "swap";
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    pair.maker_fee = 0.0002;
    pair.taker_fee = 0.00055;
    sim.add_pair(pair);
    sim.add_routes(support::sim_bybit_routes());
    sim.set_futures_balance("USDT", 10000, KEY);
    sim.set_leverage(SWAP, 10, KEY);
    sim.set_price(SWAP, 30000);
    support::answer_from(*channel, sim);
  }

  // The relay code a request is refused with; 200 when it is answered.
  int code_of(std::function<asio::awaitable<Json>()> call) {
    try {
      run(call());
    } catch (const exceptions::common_exception::CommonException& e) {
      return e.code;
    }
    return 200;
  }
  Json order(const char* side, const char* type, const char* qty, int position_idx, bool reduce_only = false,
             const char* price = nullptr, const char* link_id = nullptr, const char* time_in_force = nullptr) {
    Json body = Json{{"side", side}, {"orderType", type}, {"qty", qty}};
    if (price) body["price"] = price;
    body["positionIdx"] = position_idx;
    if (reduce_only) body["reduceOnly"] = true;
    body["timeInForce"] = time_in_force ? time_in_force : std::string(type) == "Market" ? "IOC" : "GTC";
    if (link_id) body["orderLinkId"] = link_id;
    return body;
  }
  Json positions() { return run(client->get_position())["positions"]; }

  SimExchange sim;
  std::shared_ptr<BybitV7Base> client = std::make_shared<BybitV7Base>(BYBIT_V7_USD, channel, Json(SWAP), "BTCUSDT", KEY);
};

TEST_F(SimBybitTest, OneWayOrdersInCoinsMoveTheSignedPositionAndTheWallet) {
  // Before any trade the pair's one entry is listed at size 0.
  EXPECT_EQ(text(positions()), R"([{"symbol": "BTCUSDT", "side": "both", "total": 0.0, "free": 0.0, )"
                               R"("averagePrice": 0.0, "leverage": 10}])");

  const Json rest = run(client->create_order(order("Buy", "Limit", "0.01", 0, false, "29000", "vq0000000000000000a1")));
  const std::string id = text(rest["id"]);
  EXPECT_EQ(rest["quantStatus"], "open");
  EXPECT_EQ(run(client->get_order_by_client_id("vq0000000000000000a1"))["order"]["id"], rest["id"]);
  EXPECT_EQ(run(client->get_open_orders(false))["orders"].size(), 1u);
  sim.set_price(SWAP, 28900);
  const Json filled = run(client->get_order(id))["order"];
  EXPECT_EQ(filled["quantStatus"], "closed");
  EXPECT_DOUBLE_EQ(filled["filled"].get<double>(), 0.01);
  EXPECT_EQ(run(client->get_order_trade(id))["info"][SWAP].size(), 1u);

  // A market sell of more than is held, reduce-only, would flip the position.
  EXPECT_EQ(code_of([&] { return client->create_order(order("Sell", "Market", "0.02", 0, true)); }), 10003);
  run(client->create_order(order("Sell", "Market", "0.03", 0)));
  const Json short_side = positions()[0];
  EXPECT_DOUBLE_EQ(short_side["total"].get<double>(), -0.02);
  EXPECT_EQ(short_side["side"], "both");

  const Json wallet = run(client->get_balance("usdt"));
  ASSERT_TRUE(wallet["balance"].contains("USDT"));
  EXPECT_EQ(wallet["balance"].size(), 1u);
  EXPECT_LT(wallet["total"]["walletBalance"].get<double>(), 10000);  // the fees
  EXPECT_EQ(run(client->get_orders())["orders"].size(), 2u);  // the refused one is no order
}

TEST_F(SimBybitTest, APositionIndexUnfitForTheModeOrAnOverlongLinkIdIsRefused) {
  struct Case {
    const char* name;
    bool hedge;
    Json body;
    int code;
  };
  const std::vector<Case> cases = {
      {"long side on one-way", false, order("Buy", "Limit", "0.01", 1, false, "29000"), 11002},
      {"short side on one-way", false, order("Sell", "Limit", "0.01", 2, false, "31000"), 11002},
      {"one-way index on hedge", true, order("Buy", "Limit", "0.01", 0, false, "29000"), 11002},
      {"unknown index", false, order("Buy", "Limit", "0.01", 3, false, "29000"), 10001},
      {"link id of 37", false, order("Buy", "Limit", "0.01", 0, false, "29000", std::string(37, 'a').c_str()), 10001},
      {"link id of 36", false, order("Buy", "Limit", "0.01", 0, false, "29000", std::string(36, 'a').c_str()), 200},
      {"a post-only that would take", false, order("Buy", "Limit", "0.01", 0, false, "31000", nullptr, "PostOnly"),
       10024},
  };
  for (const Case& k : cases) {
    sim.set_hedge_mode(k.hedge, KEY);
    EXPECT_EQ(code_of([&] { return client->create_order(k.body); }), k.code) << k.name;
    for (const support::SimOrder& left : sim.open_orders(SWAP)) run(client->cancel_order(std::to_string(left.id)));
  }
}

TEST_F(SimBybitTest, HedgeSidesAreListedApartAndClosedByTheirIndex) {
  sim.set_hedge_mode(true, KEY);
  EXPECT_EQ(positions().size(), 2u);
  EXPECT_EQ(positions()[0]["side"], "long");
  EXPECT_EQ(positions()[1]["side"], "short");

  run(client->create_order(order("Buy", "Market", "0.05", 1)));
  run(client->create_order(order("Sell", "Market", "0.02", 2)));
  // Closing the long side: a sell on index 1; cancelled by its link id while it rests.
  run(client->create_order(order("Sell", "Limit", "0.03", 1, false, "31000", "close-1")));
  Json listed = positions();
  EXPECT_DOUBLE_EQ(listed[0]["total"].get<double>(), 0.05);
  EXPECT_DOUBLE_EQ(listed[0]["free"].get<double>(), 0.02);
  EXPECT_DOUBLE_EQ(listed[1]["total"].get<double>(), 0.02);
  run(client->cancel_order_by_client_id("close-1"));
  EXPECT_TRUE(sim.open_orders(SWAP).empty());
  run(client->create_order(order("Sell", "Market", "0.05", 1)));
  EXPECT_DOUBLE_EQ(positions()[0]["total"].get<double>(), 0.0);
}

TEST_F(SimBybitTest, AccountModeLeverageAndFunding) {
  EXPECT_EQ(run(client->get_account())["marginMode"], "REGULAR_MARGIN");
  sim.set_isolated(SWAP, true, KEY);
  EXPECT_EQ(run(client->get_account())["marginMode"], "ISOLATED_MARGIN");
  sim.set_multi_assets(true, KEY);
  EXPECT_EQ(run(client->get_account())["marginMode"], "PORTFOLIO_MARGIN");

  struct Case {
    Json buy, sell;
    int code;
    int leverage_after;
  };
  const std::vector<Case> cases = {
      {5, 5, 200, 5},         // sent as "5"
      {5, 5, 200, 5},         // unchanged: answered as done
      {"8", 6, 10001, 5},     // both sides must ask the same here
      {2.5, 2.5, 304, 5},     // whole leverages only
      {0, 0, 10001, 5},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(code_of([&] { return client->adjust_leverage(k.buy, k.sell); }), k.code) << k.buy << " " << k.sell;
    EXPECT_EQ(sim.leverage(SWAP, KEY), k.leverage_after);
  }

  sim.set_funding(SWAP, -0.0003, 1700000000000);
  EXPECT_EQ(text(run(client->get_fund_ratio())), R"({"BTCUSDT": {"fundRate": -0.0003, "fundTime": 1700000000000}})");
  EXPECT_EQ(text(run(client->get_fund_history())), R"({"lists": []})");
  EXPECT_EQ(text(run(client->get_trade_fee())["info"][0]["openMaker"]), R"("0.0002")");
  // Another category than a perpetual's is refused.
  client->trade_type = "spot";
  EXPECT_EQ(code_of([&] { return client->get_position(); }), 10001);
}

}  // namespace
