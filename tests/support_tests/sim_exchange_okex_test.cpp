// The simulated exchange's OKX dialect under the real OKX request clients,
// whose requests reach it through a channel that hands each descriptor to
// the exchange as the host would: placements with OKX's meaning of a size,
// a trade mode, a position side and reduce-only, the lookups and fill pages,
// one-way and hedge contracts, margin loans, and the account-wide replies.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"
#include "lib/json.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"

namespace {

namespace okx = exchange_v2::okex::v1;
using lib::Json;
using okx::okex_v1_base::OkexBase;
using support::SimExchange;

constexpr const char* KEY = "okx-1";
constexpr const char* SPOT = "btc_usdt:okex";
constexpr const char* SWAP = "btc_usdt_swap:okex";

class SimExchangeOkex : public ::testing::Test {
 protected:
  void SetUp() override {
    support::answer_from(*channel, sim);
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    sim.set_price(SPOT, 20000);
    sim.set_price(SWAP, 20000);
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("BTC", 1, KEY);
    sim.set_futures_balance("USDT", 1000, KEY);
    sim.set_leverage(SWAP, 10, KEY);
  }

  std::shared_ptr<OkexBase> client(const exchange_v2::common::product::Product& product, const char* identifier,
                                   const char* symbol) {
    return std::make_shared<OkexBase>(product, channel, Json(identifier), symbol, KEY);
  }
  std::shared_ptr<OkexBase> spot() { return client(okx::okex_v1_base::OKEX_SPOT, SPOT, "BTC-USDT"); }
  std::shared_ptr<OkexBase> margin() { return client(okx::okex_v1_base::OKEX_MARGIN, SPOT, "BTC-USDT"); }
  std::shared_ptr<OkexBase> swap() { return client(okx::okex_v1_base::OKEX_SWAP, SWAP, "BTC-USDT-SWAP"); }

  Json run(asio::awaitable<Json> call) { return support::run_on(loop, std::move(call)); }
  // The relay code a request ends with: 200 for an answer, else the refusal's.
  int code_of(asio::awaitable<Json> call) {
    try {
      last = run(std::move(call));
      return 200;
    } catch (const exceptions::common_exception::CommonException& e) {
      last = Json(e.get_message());
      return e.get_code().get<int>();
    }
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
  SimExchange sim;
  Json last;
};

TEST_F(SimExchangeOkex, SpotPlacementsTakeOkxsMeaningOfTheirSizeAndRefuseWhatOkxRefuses) {
  struct Case {
    const char* name;
    Json body;
    int level = 2;
    int code = 200;
    double amount = 0;  // the coins the order is for
    const char* state = "closed";
  };
  const std::string id32(32, 'a');
  const std::vector<Case> cases = {
      {"a market buy spends sz of the quote currency",
       Json{{"px", nullptr}, {"tdMode", "cash"}, {"sz", "100"}, {"side", "buy"}, {"ordType", "market"}},
       2, 200, 0.005},
      {"told the base currency, it buys sz coins",
       Json{{"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "market"}, {"tgtCcy", "base_ccy"}},
       2, 200, 0.01},
      {"a market sell sells sz coins",
       Json{{"px", nullptr}, {"tdMode", "cash"}, {"sz", "0.002"}, {"side", "sell"}, {"ordType", "market"}}, 2, 200,
       0.002},
      {"a limit buy below the price rests",
       Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"},
            {"clOrdId", id32}, {"tag", "SIMOKXBROKER0016"}},
       2, 200, 0.01, "open"},
      {"a post-only order that would trade",
       Json{{"px", "21000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "post_only"}}, 2,
       10024},
      {"a client id of 33", Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"},
                                 {"ordType", "limit"}, {"clOrdId", id32 + "b"}},
       2, 304},
      {"a client id with a hyphen", Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"},
                                         {"ordType", "limit"}, {"clOrdId", "x-abc"}},
       2, 304},
      {"a tag of 17", Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"},
                           {"tag", "SIMOKXBROKER00017"}},
       2, 304},
      {"no size", Json{{"px", "19000"}, {"tdMode", "cash"}, {"side", "buy"}, {"ordType", "limit"}}, 2, 304},
      {"a size of 0", Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0"}, {"side", "buy"}, {"ordType", "limit"}},
       2, 304},
      {"a limit without a price", Json{{"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"}}, 2,
       304},
      {"an order type OKX has but the engine never sends",
       Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "fok"}}, 2, 304},
      {"spot in cross below multi-currency margin",
       Json{{"px", "19000"}, {"tdMode", "cross"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"}}, 2, 304},
      {"spot in cash at multi-currency margin",
       Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"}}, 3, 304},
      {"spot in cross at multi-currency margin",
       Json{{"px", "19000"}, {"tdMode", "cross"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"}}, 3, 200,
       0.01, "open"},
      {"spot in cash in spot mode",
       Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "sell"}, {"ordType", "limit"}}, 1, 200,
       0.01, "closed"},
  };
  for (const Case& k : cases) {
    sim.set_account_level(k.level, KEY);
    const std::size_t before = sim.orders().size();
    ASSERT_EQ(code_of(spot()->create_order(k.body)), k.code) << k.name << ": " << last.dump();
    if (k.code != 200) {
      EXPECT_EQ(sim.orders().size(), before) << k.name;
      continue;
    }
    ASSERT_EQ(sim.orders().size(), before + 1) << k.name;
    const support::SimOrder placed = sim.orders().back();
    EXPECT_EQ(last["id"], placed.id) << k.name;
    EXPECT_DOUBLE_EQ(placed.amount, k.amount) << k.name;
    EXPECT_EQ(placed.state, k.state) << k.name;
    EXPECT_EQ(placed.client_id, k.body.value("clOrdId", "")) << k.name;
  }
}

TEST_F(SimExchangeOkex, OrdersAreFoundByIdAndClientIdListedCancelledAndTheirFillsPaged) {
  auto client = spot();
  const Json resting = run(client->create_order(
      Json{{"px", "19000"}, {"tdMode", "cash"}, {"sz", "0.01"}, {"side", "buy"}, {"ordType", "limit"}, {"clOrdId", "abc1"}}));
  const Json id = resting["id"];
  EXPECT_EQ(run(client->get_order(lib::Json(std::to_string(id.get<std::int64_t>()))))["order"]["pid"], "abc1");
  EXPECT_EQ(run(client->get_order_by_client_id("abc1"))["order"]["id"], id);
  EXPECT_EQ(run(client->get_open_orders(Json::object()))["orders"].size(), 1u);
  EXPECT_EQ(code_of(client->get_order_by_client_id("nobody")), 10002);
  EXPECT_EQ(run(client->cancel_order(id))["order"]["quantStatus"], "canceled");
  EXPECT_EQ(run(client->get_open_orders(Json::object()))["orders"].size(), 0u);
  EXPECT_EQ(code_of(client->cancel_order(id)), 10002);

  // Two fills, paged one at a time after the previous page's last fill.
  const Json market = Json{{"tdMode", "cash"}, {"sz", "0.01"}, {"side", "sell"}, {"ordType", "market"}};
  const Json first = run(client->create_order(market));
  run(client->create_order(market));
  EXPECT_EQ(run(client->get_orders(Json::object()))["orders"].size(), 3u);
  EXPECT_EQ(run(client->get_order_trade(Json{{"ordId", first["id"]}}))["info"][SPOT].size(), 1u);
  const std::vector<support::SimFill> fills = sim.fills();
  ASSERT_EQ(fills.size(), 2u);
  Json page = run(client->cache_order_trade(1));
  EXPECT_EQ(page["count"], 1);
  EXPECT_EQ(page["endTradeId"], std::to_string(fills[0].id));
  page = run(client->cache_order_trade(1, page));
  EXPECT_EQ(page["endTradeId"], std::to_string(fills[1].id));
  EXPECT_EQ(page["endId"], std::to_string(fills[1].id));
  page = run(client->cache_order_trade(1, page));
  EXPECT_EQ(page["count"], 0);
  EXPECT_EQ(page["endId"], "");
}

TEST_F(SimExchangeOkex, AOneWayContractIsSizedInSheetsReducedOnlyWhereItClosesAndReadAsTheRelayNamesIt) {
  auto client = swap();
  const Json conf = run(client->get_account_conf());
  EXPECT_EQ(conf["info"][0]["acctLv"], "2");
  EXPECT_EQ(conf["info"][0]["posMode"], "net_mode");
  run(client->adjust_leverage("cross", 5));
  EXPECT_EQ(sim.leverage(SWAP, KEY), 5);
  EXPECT_EQ(code_of(client->adjust_leverage("cross", 500)), 304);

  auto order = [](const char* side, const char* sz, Json extra = Json::object()) {
    Json body = Json{{"side", side}, {"ordType", "market"}, {"sz", sz}, {"tdMode", "cross"}, {"posSide", "net"}};
    body.update(extra);
    return body;
  };
  EXPECT_EQ(code_of(client->create_order(order("buy", "3"))), 200);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "both", KEY).size, 3);
  EXPECT_EQ(code_of(client->create_order(order("buy", "1", Json{{"posSide", "long"}}))), 11002);
  EXPECT_EQ(code_of(client->create_order(order("sell", "5", Json{{"reduceOnly", true}}))), 10003);
  EXPECT_EQ(code_of(client->create_order(order("sell", "1", Json{{"reduceOnly", true}}))), 200);
  EXPECT_EQ(code_of(client->create_order(order("buy", "1", Json{{"tdMode", "cash"}}))), 304);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "both", KEY).size, 2);

  const Json positions = run(client->get_position(Json{{"forward", {{"symbolFilter", "BTC-USDT-SWAP"}}}}));
  ASSERT_EQ(positions["positions"].size(), 1u);
  const Json& row = positions["positions"][0];
  EXPECT_EQ(row["symbol"], "BTC-USDT-SWAP");
  EXPECT_EQ(row["side"], "both");
  EXPECT_EQ(row["marginType"], "cross");
  EXPECT_EQ(row["total"], 2.0);
  EXPECT_EQ(row["leverage"], 5);
  EXPECT_EQ(row["averagePrice"], 20000.0);
  EXPECT_TRUE(run(client->get_position(Json{{"forward", {{"symbolFilter", "ETH-USDT-SWAP"}}}}))["positions"].empty());
  const Json leverage = run(client->get_leverage("cross"));
  ASSERT_EQ(leverage["info"].size(), 1u);
  EXPECT_EQ(leverage["info"][0]["side"], "both");
  EXPECT_EQ(leverage["info"][0]["leverage"], 5);

  // What opens at the price, and on the sell side the long it closes first.
  const double available = sim.margin("USDT", KEY).available;
  const double opens = std::floor(available * 5 / (20000 * 0.01));
  const Json sizes = run(client->get_max_size(Json{{"tdMode", "cross"}, {"px", "20000"}}));
  EXPECT_EQ(sizes["info"][0]["symbol"], "BTC-USDT-SWAP");
  EXPECT_DOUBLE_EQ(sizes["info"][0]["maxBuy"].get<double>(), opens);
  EXPECT_DOUBLE_EQ(sizes["info"][0]["maxSell"].get<double>(), opens + 2);
  const Json free = run(client->get_max_free_size(Json{{"instId", "BTC-USDT-SWAP"}, {"tdMode", "cross"}}));
  EXPECT_DOUBLE_EQ(free["info"][0]["availBuy"].get<double>(), available);

  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "long"}, {"mgnMode", "cross"}})), 304);
  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "net"}, {"mgnMode", "cross"}})), 200);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "both", KEY).size, 0);
  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "net"}, {"mgnMode", "cross"}})), 304);

  // Spot mode trades no contracts.
  sim.set_account_level(1, KEY);
  EXPECT_EQ(code_of(client->create_order(order("buy", "1"))), 304);
  EXPECT_EQ(last, "You can't complete this request under your current account mode.");
}

TEST_F(SimExchangeOkex, AHedgeAccountOpensAndClosesEachSideByItsPositionSide) {
  sim.set_hedge_mode(true, KEY);
  auto client = swap();
  EXPECT_EQ(run(client->get_account_conf())["info"][0]["posMode"], "long_short_mode");
  auto order = [](const char* side, const char* pos_side, const char* sz) {
    return Json{{"side", side}, {"ordType", "market"}, {"sz", sz}, {"tdMode", "cross"}, {"posSide", pos_side}};
  };
  EXPECT_EQ(code_of(client->create_order(order("buy", "net", "1"))), 11002);
  EXPECT_EQ(code_of(client->create_order(Json{{"side", "buy"}, {"ordType", "market"}, {"sz", "1"}, {"tdMode", "cross"}})),
            11002);
  EXPECT_EQ(code_of(client->create_order(order("buy", "long", "2"))), 200);
  EXPECT_EQ(code_of(client->create_order(order("sell", "short", "1"))), 200);
  EXPECT_EQ(code_of(client->create_order(order("sell", "long", "3"))), 10003);
  EXPECT_EQ(code_of(client->create_order(order("sell", "long", "1"))), 200);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "long", KEY).size, 1);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "short", KEY).size, 1);

  const Json rows = run(client->get_position(Json::object()))["positions"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["side"], "long");
  EXPECT_EQ(rows[1]["side"], "short");
  EXPECT_EQ(run(client->get_leverage("cross"))["info"].size(), 2u);
  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "net"}, {"mgnMode", "cross"}})), 304);
  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "short"}, {"mgnMode", "cross"}})), 200);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "short", KEY).size, 0);
  EXPECT_DOUBLE_EQ(sim.position(SWAP, "long", KEY).size, 1);
}

TEST_F(SimExchangeOkex, MarginOrdersBorrowWhatTheyLackAndTheLoanShowsAsALiabilityAndAPosition) {
  sim.set_margin_balance("USDT", 1000, KEY);
  sim.set_borrow_limit("BTC", 1, KEY);
  auto client = margin();
  const Json open_short = Json{{"sz", "0.1"}, {"tdMode", "cross"}, {"ccy", "USDT"}, {"side", "sell"}, {"ordType", "market"}};
  EXPECT_EQ(code_of(client->create_order(open_short)), 200);
  EXPECT_NEAR(sim.margin_asset("BTC", KEY).borrowed, 0.1, 1e-12);
  EXPECT_EQ(code_of(client->create_order(Json{{"sz", "0.1"}, {"tdMode", "cash"}, {"side", "sell"}, {"ordType", "market"}})),
            304);
  // Cross margin in spot and futures mode names its currency.
  EXPECT_EQ(code_of(client->create_order(Json{{"sz", "0.1"}, {"tdMode", "cross"}, {"side", "sell"}, {"ordType", "market"}})),
            304);
  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "net"}, {"mgnMode", "cross"}})), 304);

  const Json balance = run(client->get_balance("BTC,USDT"))["balance"];
  EXPECT_NEAR(balance["BTC"]["crossedLiab"].get<double>(), 0.1, 1e-12);
  EXPECT_EQ(balance["BTC"]["isoLiab"], 0.0);
  const Json rows = run(client->get_position(Json::object()))["positions"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["liabCurrency"], "BTC");
  EXPECT_EQ(rows[0]["ccy"], "USDT");
  EXPECT_EQ(rows[0]["marginType"], "cross");
  EXPECT_NEAR(rows[0]["total"].get<double>(), -0.1, 1e-12);
  EXPECT_NEAR(rows[0]["liab"].get<double>(), 0.1, 1e-12);

  // The order is the margin client's: found there, not among the spot orders.
  const std::int64_t id = sim.orders().back().id;
  EXPECT_EQ(run(client->get_order(Json(id)))["order"]["id"], id);
  EXPECT_EQ(code_of(spot()->get_order(Json(id))), 10002);

  EXPECT_EQ(code_of(client->position_close(Json{{"posSide", "net"}, {"mgnMode", "cross"}, {"ccy", "USDT"}})), 200);
  EXPECT_NEAR(sim.margin_asset("BTC", KEY).borrowed, 0, 1e-9);
  EXPECT_TRUE(run(client->get_position(Json::object()))["positions"].empty());

  // The pair's isolated wallet lends the quote currency of a buy: a long, an isolated liability.
  sim.set_margin_balance("USDT", 100, KEY, "BTC-USDT");
  sim.set_borrow_limit("USDT", 1000, KEY, "BTC-USDT");
  const Json open_long = Json{{"sz", "0.01"}, {"px", "20000"}, {"tdMode", "isolated"}, {"ccy", "USDT"},
                              {"side", "buy"}, {"ordType", "limit"}};
  EXPECT_EQ(code_of(client->create_order(open_long)), 200);
  EXPECT_NEAR(sim.margin_asset("USDT", KEY, "BTC-USDT").borrowed, 100, 1e-9);
  EXPECT_NEAR(run(client->get_balance("USDT"))["balance"]["USDT"]["isoLiab"].get<double>(), 100, 1e-9);
  const Json isolated = run(client->get_position(Json{{"forward", {{"symbolFilter", "BTC-USDT"}}}}))["positions"];
  ASSERT_EQ(isolated.size(), 1u);
  EXPECT_EQ(isolated[0]["marginType"], "isolated");
  EXPECT_EQ(isolated[0]["liabCurrency"], "USDT");
  EXPECT_GT(isolated[0]["total"].get<double>(), 0);
}

TEST_F(SimExchangeOkex, AccountWideRepliesCoverEveryProductOfTheKey) {
  auto client = swap();
  // One trading account: the spot balance and the futures wallet of a currency add up.
  const Json balance = run(client->get_balance("usdt,ETH"))["balance"];
  EXPECT_EQ(balance.size(), 1u);
  EXPECT_DOUBLE_EQ(balance["USDT"]["total"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(balance["USDT"]["free"].get<double>(), 2000);
  EXPECT_TRUE(run(client->get_balance(nullptr))["balance"].contains("BTC"));

  EXPECT_EQ(run(client->get_broker_info())["brokerid"], "SIMOKXBROKER0016");
  client->underlying = "BTC-USDT";
  const Json fees = run(client->get_trade_fee())["info"];
  ASSERT_EQ(fees.size(), 1u);
  EXPECT_EQ(fees[0]["symbol"], "BTC-USDT-SWAP");
  EXPECT_EQ(fees[0]["openMaker"], "0.0002");
  EXPECT_EQ(run(spot()->get_trade_fee())["info"][0]["symbol"], "BTC-USDT");

  sim.set_funding(SWAP, -0.0003, 1700000000000);
  const Json funding = run(client->get_fund_ratio());
  EXPECT_EQ(funding["BTC-USDT-SWAP"]["fundRate"], -0.0003);
  EXPECT_EQ(funding["BTC-USDT-SWAP"]["fundTime"], 1700000000000);
  EXPECT_TRUE(run(client->get_fund_history(Json{{"instType", "SWAP"}, {"type", "8"}}))["lists"].empty());
  EXPECT_EQ(sim.pair_record(SWAP)["underlying"], "BTC-USDT");
  EXPECT_FALSE(sim.pair_record(SPOT).contains("underlying"));
  EXPECT_EQ(sim.asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
