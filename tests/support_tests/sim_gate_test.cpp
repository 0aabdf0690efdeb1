// The simulated exchange's Gate dialect, asked with the descriptors the Gate
// request clients send, as the host receives them: spot orders with Gate's
// meaning of an amount, contract orders in signed whole contracts on one-way
// and dual accounts with the host's mode marker, the mode's own position and
// leverage paths, and the account's balances, fees, funding, fills cursor and
// transfers.
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "exchange_v2/gate/v1/gate_v1_base.h"
#include "lib/json.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/sim_gate.h"

namespace {

namespace gate = exchange_v2::gate::v1::gate_v1_base;
using lib::Json;
using support::SimExchange;

constexpr const char* KEY = "gate-1";
constexpr const char* SPOT = "btc_usdt:gate";
constexpr const char* SWAP = "btc_usdt_swap:gate";
constexpr const char* FUTURE = "btc_usdt_future:gate";
constexpr const char* FUTURE_SYMBOL = "BTC_USDT_20270326";
constexpr const char* SWAP_ROOT = "/api/v4/futures/usdt";

// A request as a Gate client's send_request completes it.
Json descriptor(const std::string& url, const std::string& trade_type, const std::string& method,
                const std::string& path, const char* part, Json values, Json send_data = Json::object(),
                bool is_sign = true) {
  Json sign = Json{{"is_sign", is_sign}, {"request_method", method}, {"request_url", path}};
  if (part) sign[part] = std::move(values);
  Json payload = Json{{"method", "forward"}, {"url", url}, {"sign_data", std::move(sign)}};
  if (!send_data.empty()) payload["send_data"] = std::move(send_data);
  payload["api_key_id"] = KEY;
  payload["market"] = "gate";
  payload["trade_type"] = trade_type;
  payload["version"] = "v2";
  return payload;
}

class SimGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.add_pair(support::gate_pair("btc"));
    sim.add_pair(support::gate_pair("btc", "swap", 0.0001));
    sim.add_pair(support::gate_pair("btc", "future", 0.0001));
    for (const char* pair : {SPOT, SWAP, FUTURE}) sim.set_price(pair, 20000);
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("BTC", 0.5, KEY);
    sim.set_futures_balance("USDT", 1000, KEY);
    sim.set_leverage(SWAP, 10, KEY);
  }

  // The relay code the request ends with: 200 for an answer (kept in `last`), else the refusal's.
  int code_of(const Json& payload) {
    const std::optional<support::Reply> reply = sim.answer(support::Request{std::to_string(++asked), "data", payload, 1});
    if (!reply) return 0;
    last = reply->success ? reply->data : Json(reply->message.value_or(""));
    return reply->success ? 200 : reply->status.get<int>();
  }
  Json ask(const Json& payload) {
    const int code = code_of(payload);
    EXPECT_EQ(code, 200) << last.dump();
    return last;
  }

  Json spot_order(Json body) {
    Json params = Json{{"currency_pair", "BTC_USDT"}};
    params.update(body);
    return descriptor("/gate/v6/createOrder", "spot", "POST", "/api/v4/spot/orders", "body", params,
                      Json{{"orders", {{"dbkey", SPOT}}}});
  }
  Json contract_order(Json body, const char* is_dual, bool swap = true) {
    Json params = Json{{"contract", swap ? "BTC_USDT" : FUTURE_SYMBOL}};
    params.update(body);
    Json orders = Json{{"dbkey", swap ? SWAP : FUTURE}};
    if (is_dual) orders["isDual"] = is_dual;
    return descriptor(swap ? "/gate/swap/v6/createOrder" : "/gate/future/v6/createOrder", swap ? "swap" : "future",
                      "POST", swap ? "/api/v4/futures/usdt/orders" : "/api/v4/delivery/usdt/orders", "body", params,
                      Json{{"orders", orders}, {"forward", {{"accountType", "classic"}, {"settle", "usdt"}}}});
  }
  Json swap_position(bool dual) {
    const std::string path = std::string(SWAP_ROOT) + (dual ? "/dual_comp/positions/" : "/positions/") + "BTC_USDT";
    return descriptor("/gate/swap/v6/position", "swap", "GET", path, nullptr, nullptr,
                      Json{{"forward", {{"dualMode", dual ? "double" : "both"}, {"symbol", "BTC_USDT"}, {"settle", "usdt"}}}});
  }
  Json swap_leverage(bool dual, Json params) {
    const std::string path =
        std::string(SWAP_ROOT) + (dual ? "/dual_comp/positions/" : "/positions/") + "BTC_USDT/leverage";
    return descriptor("/gate/swap/v6/adjustLeverage", "swap", "POST", path, "params", std::move(params),
                      Json{{"forward", {{"symbol", "BTC_USDT"}, {"settle", "usdt"}, {"dualMode", dual ? "double" : "both"}}}});
  }
  Json order_lookup(const std::string& root, const std::string& url, const std::string& trade_type, const Json& id,
                    const char* forward_key, const char* method = "GET") {
    Json forward = Json::object();
    if (trade_type != "spot") forward["settle"] = "usdt";
    forward[forward_key] = id;
    Json send_data = Json{{"forward", forward}};
    if (std::string(method) == "DELETE") send_data = Json{{"orders", {{"orderid", Json::array({id})}}}, {"forward", forward}};
    return descriptor(url, trade_type, method, root + "/orders/" + lib::Json(id).get<std::string>(),
                      trade_type == "spot" ? "params" : nullptr, Json{{"currency_pair", "BTC_USDT"}}, send_data);
  }
  std::vector<Json> positions(bool dual) { return ask(swap_position(dual))["positions"].get<std::vector<Json>>(); }

  SimExchange sim;
  Json last;
  int asked = 0;
};

TEST_F(SimGateTest, SpotOrdersTakeGatesMeaningOfTheAmountAndItsClientIdRules) {
  // A market buy spends its amount of USDT: 100 at 20000 is 0.005 BTC.
  const Json bought = ask(spot_order({{"side", "buy"}, {"type", "market"}, {"time_in_force", "ioc"},
                                      {"amount", "100"}, {"text", "t-QANTs1767000000000101"}}));
  EXPECT_EQ(bought["quantStatus"], "closed");
  EXPECT_DOUBLE_EQ(bought["filled"].get<double>(), 0.005);
  // A market sell's amount is coins; a limit order rests at its price.
  EXPECT_DOUBLE_EQ(ask(spot_order({{"side", "sell"}, {"type", "market"}, {"time_in_force", "ioc"},
                                   {"amount", "0.1"}}))["filled"].get<double>(),
                   0.1);
  const Json rest = ask(spot_order({{"price", "19000.00"}, {"amount", "0.0100"}, {"side", "buy"}, {"type", "limit"},
                                    {"time_in_force", "poc"}, {"text", "t-s1767000000000102"}}));
  EXPECT_EQ(rest["quantStatus"], "open");

  const std::string id = std::to_string(rest["id"].get<std::int64_t>());
  EXPECT_EQ(ask(order_lookup("/api/v4/spot", "/gate/v6/orderDetails", "spot", id, "order_id"))["order"]["id"], rest["id"]);
  EXPECT_EQ(ask(order_lookup("/api/v4/spot", "/gate/v6/orderDetailsByClientId", "spot", "t-s1767000000000102",
                             "client_id"))["order"]["id"],
            rest["id"]);
  EXPECT_EQ(ask(order_lookup("/api/v4/spot", "/gate/v6/cancelOrder", "spot", id, "order_id", "DELETE"))["order"]["quantStatus"],
            "canceled");

  struct Case {
    const char* name;
    Json body;
    int code;
  };
  const std::vector<Case> refused = {
      {"a post-only order that would trade", {{"price", "21000"}, {"amount", "0.01"}, {"side", "buy"}, {"type", "limit"}, {"time_in_force", "poc"}}, 10024},
      {"an amount finer than the pair's places", {{"price", "19000"}, {"amount", "0.00005"}, {"side", "buy"}, {"type", "limit"}}, 10001},
      {"a price finer than the pair's places", {{"price", "19000.005"}, {"amount", "0.01"}, {"side", "buy"}, {"type", "limit"}}, 10001},
      {"a sell of more than the free coin", {{"price", "21000"}, {"amount", "0.41"}, {"side", "sell"}, {"type", "limit"}}, 10006},
      {"a market order that is not ioc", {{"amount", "10"}, {"side", "buy"}, {"type", "market"}, {"time_in_force", "gtc"}}, 10001},
      {"a client id without t-", {{"price", "19000"}, {"amount", "0.01"}, {"side", "buy"}, {"type", "limit"}, {"text", "QANTs1767000000000103"}}, 10001},
      {"a client id over t- and 28", {{"price", "19000"}, {"amount", "0.01"}, {"side", "buy"}, {"type", "limit"}, {"text", "t-QANTs176700000000010399999999"}}, 10001},
  };
  for (const Case& c : refused) EXPECT_EQ(code_of(spot_order(c.body)), c.code) << c.name << ": " << last.dump();
  EXPECT_EQ(code_of(spot_order({{"price", "19000"}, {"amount", "0.01"}, {"side", "buy"}, {"type", "limit"},
                                {"text", "t-QANTs17670000000001039999999"}})),
            200);
}

TEST_F(SimGateTest, SpotBalanceFeesAndTheFillsCursor) {
  const Json balance = ask(descriptor("/gate/v6/balance", "spot", "GET", "/api/v4/spot/accounts", "params", Json::object(),
                                      Json{{"forward", {{"accountType", "classic"}, {"coin", "btc,usdt"}}}}));
  EXPECT_EQ(balance.dump(), R"({"balance":{"BTC":{"total":0.5,"free":0.5},"USDT":{"total":1000.0,"free":1000.0}}})");
  EXPECT_EQ(ask(descriptor("/gate/v6/getTradeFee", "spot", "GET", "/api/v4/wallet/fee", "params",
                           {{"currency_pair", "BTC_USDT"}}))["info"][0]["openMaker"],
            "0.002");

  auto cache = [&](Json params) {
    params["currency_pair"] = "BTC_USDT";
    return ask(descriptor("/gate/v6/cacheOrderTrade", "spot", "GET", "/api/v4/spot/my_trades", "params", params));
  };
  EXPECT_EQ(cache({{"limit", 100}}).dump(), R"({"count":0,"endTime":""})");
  ask(spot_order({{"side", "buy"}, {"type", "market"}, {"time_in_force", "ioc"}, {"amount", "100"}}));
  const Json first = cache({{"limit", 100}});
  EXPECT_EQ(first["count"], 1);
  const Json again = cache({{"limit", 100}, {"from", first["endTime"]}});
  EXPECT_EQ(again["endTime"], first["endTime"]);
  EXPECT_EQ(cache({{"limit", 100}, {"from", first["endTime"].get<std::int64_t>() + 1}})["count"], 0);
}

TEST_F(SimGateTest, OneWayContractOrdersAreSignedWholeContractsWithTheModeMarker) {
  // Price "0" with "ioc" is a market order: 3 contracts bought, 2 sold reduce-only.
  const Json bought = ask(contract_order({{"size", "3"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", false},
                                          {"text", "t-QANTs1767000000000201"}},
                                         "false"));
  EXPECT_EQ(bought["quantStatus"], "closed");
  EXPECT_DOUBLE_EQ(bought["average"].get<double>(), 20000);  // per coin, 0.0001 of one a contract
  ask(contract_order({{"size", "-2"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", true}}, "false"));
  const std::vector<Json> held = positions(false);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["side"], "both");
  EXPECT_DOUBLE_EQ(held[0]["total"].get<double>(), 1);
  EXPECT_EQ(held[0]["marginType"], "cross");

  const Json balance = ask(descriptor("/gate/swap/v6/balance", "swap", "GET", "/api/v4/futures/usdt/accounts", nullptr,
                                      nullptr, Json{{"forward", {{"accountType", "classic"}, {"settle", "usdt"}, {"coin", "usdt"}}}}));
  EXPECT_EQ(balance["balance"]["USDT"]["positionType"], "both");
  EXPECT_LT(balance["balance"]["USDT"]["total"].get<double>(), 1000);  // the fees

  const Json rest = ask(contract_order({{"size", "-1"}, {"price", "21000.5"}, {"tif", "gtc"}, {"reduce_only", true}}, "false"));
  const Json id = std::to_string(rest["id"].get<std::int64_t>());
  EXPECT_EQ(ask(order_lookup(SWAP_ROOT, "/gate/swap/v6/orderDetails", "swap", id, "order_id"))["order"]["price"], 21000.5);
  EXPECT_EQ(ask(order_lookup(SWAP_ROOT, "/gate/swap/v6/cancelOrder", "swap", id, "order_id", "DELETE"))["order"]["quantStatus"],
            "canceled");
  // The spot path knows no contract order.
  EXPECT_EQ(code_of(order_lookup("/api/v4/spot", "/gate/v6/orderDetails", "spot", id, "order_id")), 10002);

  struct Case {
    const char* name;
    Json body;
    const char* is_dual;
    int code;
  };
  const std::vector<Case> refused = {
      {"size 0", {{"size", "0"}, {"price", "0"}, {"tif", "ioc"}}, "false", 10001},
      {"size -0", {{"size", "-0"}, {"price", "0"}, {"tif", "ioc"}}, "false", 10001},
      {"a fraction of a contract", {{"size", "1.5"}, {"price", "0"}, {"tif", "ioc"}}, "false", 10001},
      {"price 0 without ioc", {{"size", "1"}, {"price", "0"}, {"tif", "gtc"}}, "false", 10001},
      {"the dual marker on a one-way account", {{"size", "1"}, {"price", "0"}, {"tif", "ioc"}}, "true", 11002},
      {"no mode marker", {{"size", "1"}, {"price", "0"}, {"tif", "ioc"}}, nullptr, 11002},
      {"a reduce-only buy that would flip the position", {{"size", "2"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", true}}, "false", 10003},
  };
  for (const Case& c : refused) EXPECT_EQ(code_of(contract_order(c.body, c.is_dual)), c.code) << c.name << ": " << last.dump();
}

TEST_F(SimGateTest, DualContractsUseTheDualPathsAndCloseBySignAndReduceOnly) {
  sim.set_hedge_mode(true, KEY);
  const std::vector<Json> empty = positions(true);
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[0]["side"], "long");
  EXPECT_DOUBLE_EQ(empty[1]["total"].get<double>(), 0);
  // The one-way path or marker does not serve a dual account.
  EXPECT_EQ(code_of(swap_position(false)), 11002);
  EXPECT_EQ(code_of(contract_order({{"size", "1"}, {"price", "0"}, {"tif", "ioc"}}, "false")), 11002);

  ask(contract_order({{"size", "4"}, {"price", "0"}, {"tif", "ioc"}}, "true"));     // opens the long
  ask(contract_order({{"size", "-2"}, {"price", "0"}, {"tif", "ioc"}}, "true"));    // opens the short
  ask(contract_order({{"size", "-3"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", true}}, "true"));  // closes long
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "long", KEY).size, 1);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "short", KEY).size, 2);
  // Closing more of the short than is held.
  EXPECT_EQ(code_of(contract_order({{"size", "3"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", true}}, "true")), 10003);

  const Json balance = ask(descriptor("/gate/swap/v6/balance", "swap", "GET", "/api/v4/futures/usdt/accounts", nullptr,
                                      nullptr, Json{{"forward", {{"accountType", "classic"}, {"settle", "usdt"}}}}));
  EXPECT_EQ(balance["balance"]["USDT"]["positionType"], "double");
}

TEST_F(SimGateTest, LeverageZeroIsCrossAndAnotherLeverageIsolated) {
  ask(swap_leverage(false, {{"leverage", "0"}, {"cross_leverage_limit", 25}}));
  EXPECT_EQ(sim.leverage(SWAP, KEY), 25);
  EXPECT_FALSE(sim.isolated(SWAP, KEY));
  const Json isolated = ask(swap_leverage(false, {{"leverage", 7}, {"cross_leverage_limit", 0}}));
  EXPECT_EQ(isolated["positions"][0]["marginType"], "isolated");
  EXPECT_EQ(isolated["positions"][0]["leverage"], 7);
  EXPECT_EQ(code_of(swap_leverage(true, {{"leverage", 7}, {"cross_leverage_limit", 0}})), 11002);
  Json empty_path = swap_leverage(false, {{"leverage", 7}, {"cross_leverage_limit", 0}});
  empty_path["sign_data"]["request_url"] = "";
  EXPECT_EQ(code_of(empty_path), 304);

  // Delivery: "0" is cross and leaves the leverage as it was.
  sim.set_leverage(FUTURE, 12, KEY);
  sim.set_isolated(FUTURE, true, KEY);
  ask(descriptor("/gate/future/v6/adjustLeverage", "future", "POST",
                 std::string("/api/v4/delivery/usdt/positions/") + FUTURE_SYMBOL + "/leverage", "params",
                 {{"leverage", "0"}}, Json{{"forward", {{"symbol", FUTURE_SYMBOL}, {"settle", "usdt"}}}}));
  EXPECT_FALSE(sim.isolated(FUTURE, KEY));
  EXPECT_EQ(sim.leverage(FUTURE, KEY), 12);
}

TEST_F(SimGateTest, FundingFeesAndTransfersBetweenSpotAndFutures) {
  sim.set_funding(SWAP, -0.0003, 1767225600000);
  EXPECT_EQ(ask(descriptor("/gate/swap/v6/getFundRatio", "swap", "GET", "/api/v4/futures/usdt/tickers", nullptr, nullptr,
                           Json{{"forward", {{"settle", "usdt"}, {"params", "contract=BTC_USDT"}}}}, false))
                .dump(),
            R"({"BTC_USDT":{"fundRate":-0.0003,"fundTime":1767225600000}})");
  EXPECT_EQ(ask(descriptor("/gate/swap/v6/fundDetails", "swap", "GET", "/api/v4/futures/usdt/account_book", "params",
                           {{"type", "fund"}, {"contract", "BTC_USDT"}}, Json{{"forward", {{"settle", "usdt"}}}}))
                .dump(),
            R"({"lists":[]})");
  EXPECT_EQ(ask(descriptor("/gate/future/v6/getTradeFee", "future", "GET", "/api/v4/wallet/fee", "params",
                           {{"settle", "usdt"}}))["info"][0]["symbol"],
            FUTURE_SYMBOL);

  auto transfer = [&](Json amount, const char* from, const char* to, const char* settle) {
    Json body = Json{{"currency", "USDT"}, {"amount", std::move(amount)}, {"from", from}, {"to", to}};
    if (settle) body["settle"] = settle;
    return code_of(descriptor("/gate/v6/transfer", "spot", "POST", "/api/v4/wallet/transfers", "body", body));
  };
  EXPECT_EQ(transfer("250", "spot", "futures", "usdt"), 200);
  EXPECT_DOUBLE_EQ(sim.balance("USDT", KEY).total, 750);
  EXPECT_DOUBLE_EQ(sim.margin("USDT", KEY).wallet, 1250);
  EXPECT_EQ(transfer(50, "delivery", "spot", "usdt"), 200);
  EXPECT_DOUBLE_EQ(sim.balance("USDT", KEY).total, 800);
  EXPECT_EQ(transfer("801", "spot", "futures", "usdt"), 10006);
  EXPECT_EQ(transfer("10", "spot", "futures", nullptr), 10001);
  EXPECT_EQ(transfer("10", "futures", "delivery", "usdt"), 10001);
}

TEST_F(SimGateTest, EveryRequestMustNameGatesExchangeCall) {
  Json wrong_method = spot_order({{"side", "buy"}, {"type", "market"}, {"time_in_force", "ioc"}, {"amount", "100"}});
  wrong_method["sign_data"]["request_method"] = "GET";
  EXPECT_EQ(code_of(wrong_method), 304);
  Json wrong_settle = contract_order({{"size", "1"}, {"price", "0"}, {"tif", "ioc"}}, "false");
  wrong_settle["send_data"]["forward"]["settle"] = "btc";
  EXPECT_EQ(code_of(wrong_settle), 304);  // the path names usdt
  // A delivery contract on the perpetual path is not found.
  EXPECT_EQ(code_of(contract_order({{"contract", FUTURE_SYMBOL}, {"size", "1"}, {"price", "0"}, {"tif", "ioc"}}, "false")),
            10018);
  EXPECT_EQ(sim.asked("createOrder"), 3);
}

// The Gate request clients' own descriptors, through a channel the venue answers.
TEST_F(SimGateTest, TheGateRequestClientsAreServed) {
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  auto channel = std::make_shared<support::FakeChannel>();
  support::answer_from(*channel, sim);
  auto run = [&](asio::awaitable<Json> call) { return support::run_on(loop, std::move(call)); };
  auto spot = std::make_shared<gate::GateBase>(gate::GateV1Spot, channel, Json(SPOT), "BTC_USDT", KEY);
  auto swap = std::make_shared<gate::GateBase>(gate::GateV1Swap, channel, Json(SWAP), "BTC_USDT", KEY);

  const Json rest = run(spot->create_order(Json{{"price", "19000.00"}, {"amount", "0.0100"}, {"side", "buy"},
                                                {"type", "limit"}, {"time_in_force", "gtc"}, {"text", "t-s1"}}));
  EXPECT_EQ(run(spot->get_order(rest["id"]))["order"]["quantStatus"], "open");
  EXPECT_EQ(run(spot->get_order_by_client_id("t-s1"))["order"]["id"], rest["id"]);
  EXPECT_EQ(run(spot->get_open_orders())["orders"].size(), 1u);
  EXPECT_EQ(run(spot->cancel_order(rest["id"]))["order"]["quantStatus"], "canceled");
  EXPECT_EQ(run(spot->get_orders())["orders"].size(), 1u);
  EXPECT_TRUE(run(spot->get_balance(Json{{"forward", {{"coin", "btc,usdt"}}}}))["balance"].contains("BTC"));
  EXPECT_EQ(run(spot->cache_order_trade(100, nullptr))["count"], 0);
  run(spot->transfer("usdt", "100", "spot", "futures", "usdt"));
  EXPECT_DOUBLE_EQ(sim.margin("USDT", KEY).wallet, 1100);

  for (bool dual : {false, true}) {
    sim.set_hedge_mode(dual, KEY);
    const char* mode = dual ? "dual" : "both";
    run(swap->adjust_leverage(5, mode, "cross"));
    EXPECT_EQ(sim.leverage(SWAP, KEY), 5) << mode;
    const Json order = run(swap->create_order(Json{{"size", "2"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", false}},
                                              Json{{"orders", {{"isDual", dual ? "true" : "false"}}}}));
    EXPECT_EQ(run(swap->get_order(order["id"]))["order"]["quantStatus"], "closed") << mode;
    EXPECT_EQ(run(swap->get_order_trade(order["id"]))["info"][SWAP].size(), 1u) << mode;
    run(swap->create_order(Json{{"size", "-2"}, {"price", "0"}, {"tif", "ioc"}, {"reduce_only", true}},
                           Json{{"orders", {{"isDual", dual ? "true" : "false"}}}}));
    EXPECT_EQ(run(swap->get_position(mode))["positions"].size(), dual ? 2u : 1u) << mode;
    EXPECT_EQ(run(swap->get_balance())["balance"]["USDT"]["positionType"], dual ? "double" : "both") << mode;
  }
  EXPECT_TRUE(run(swap->get_fund_ratio()).contains("BTC_USDT"));
  EXPECT_EQ(run(swap->get_fund_history())["lists"].size(), 0u);
  EXPECT_EQ(run(swap->get_trade_fee())["info"].size(), 1u);
  EXPECT_EQ(sim.asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
