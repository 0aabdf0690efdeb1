#include "dao_v2/exchange/binance/v1/coin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/binance/v1/future_test_support.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "dao_v2/exchange/binance/v1/unified.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::placed_order;
using dao_v2::exchange::binance::v1::coin::BinanceV1CoinDao;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using model::order_model::Order;
using unified_test_support::BinanceV1BaseDao;
using unified_test_support::COIN_IDENTIFIER;
using unified_test_support::Step;
using unified_test_support::text;

// The COIN-M pair of the fixtures: BTCUSD_PERP, margined in BTC.
class CoinDaoTest : public future_test_support::FutureDaoFixture {
 protected:
  std::shared_ptr<BinanceV1CoinDao> make_coin(const std::string& key = "key-1",
                                              std::optional<std::string> mode = std::nullopt) {
    auto made = std::make_shared<BinanceV1CoinDao>(channel, COIN_IDENTIFIER, "BTCUSD_PERP", key);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    made->position_mode = std::move(mode);
    return made;
  }
  void script(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      if (step.raise) {
        channel->raise(step.code, nullptr, step.message);
      } else {
        channel->reply(step.reply);
      }
    }
  }
  static Json position(const char* side, Json total, Json free, Json extra = Json::object()) {
    Json entry{{"symbol", "BTCUSD_PERP"}, {"side", side}, {"total", std::move(total)}, {"free", std::move(free)}};
    for (auto& [key, value] : extra.items()) entry[key] = value;
    return entry;
  }
};

TEST_F(CoinDaoTest, ConstructionSetUpAndTheFactory) {
  auto fresh = std::make_shared<BinanceV1CoinDao>(channel, COIN_IDENTIFIER, "BTCUSD_PERP", "key-1");
  fresh->set_engine_context(engine);
  EXPECT_EQ(fresh->exchange, nullptr);
  EXPECT_EQ(fresh->api_type, "coin");
  EXPECT_EQ(fresh->api_version, "v6");
  EXPECT_FALSE(fresh->position_mode || fresh->margin_mode);

  auto dao = make_coin();
  ASSERT_NE(dao->client, nullptr);
  EXPECT_EQ(dao->exchange, dao->client);
  EXPECT_EQ(dao->client->table().trade_type, "coin");
  EXPECT_EQ(dao->balance_key, "btc");

  auto lost = std::make_shared<BinanceV1CoinDao>(channel, "no_such:binance", "X", "key-1");

  lost->set_engine_context(engine);
  EXPECT_FALSE(run(lost->init()));
  EXPECT_EQ(lost->exchange, nullptr);

  // A classic key gets the COIN-M object, a portfolio-margin key the unified one.
  auto classic = run(BaseDao::get_dao(engine, channel, COIN_IDENTIFIER, std::string("key-1"), std::string("grid")));
  auto built = std::dynamic_pointer_cast<BinanceV1CoinDao>(classic);
  ASSERT_NE(built, nullptr);
  EXPECT_NE(built->client, nullptr);
  EXPECT_EQ(built->request_origin, "grid");
  auto unified = run(BaseDao::get_dao(engine, channel, COIN_IDENTIFIER, std::string("key-1"), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::string("unified")));
  auto pm = std::dynamic_pointer_cast<dao_v2::exchange::binance::v1::unified::BinanceV1UnifiedDao>(unified);
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(pm->sub_api_type, "coin");
}

// Each row on a fresh object and fresh shared caches.
TEST_F(CoinDaoTest, InitAccountConfReadsOnlyThePositionMode) {
  struct Row {
    const char* name;
    std::vector<Step> script;  // answers of the position-mode requests, in order
    bool run_state;
    const char* outcome;  // "true", or the log key of the LogException
    Json request_code;
    std::optional<std::string> position_mode;
    std::size_t requests;
    std::size_t pauses;
  };
  auto reply = [](Json value) { return reply_step(std::move(value)); };
  const std::vector<Row> rows = {
      {"hedge as text", {reply({{"dualSidePosition", "true"}})}, true, "true", nullptr, "dual", 1, 0},
      {"hedge as boolean", {reply({{"dualSidePosition", true}})}, true, "true", nullptr, "dual", 1, 0},
      {"one-way as text", {reply({{"dualSidePosition", "false"}})}, true, "true", nullptr, "both", 1, 0},
      {"one-way as boolean", {reply({{"dualSidePosition", false}})}, true, "true", nullptr, "both", 1, 0},
      {"upper-case text", {reply({{"dualSidePosition", "TRUE"}})}, true, "positionModeFormat", nullptr,
       std::nullopt, 1, 0},
      {"a digit", {reply({{"dualSidePosition", 1}})}, true, "positionModeFormat", nullptr, std::nullopt, 1, 0},
      {"two failures, then one-way", {raise_step(3001), raise_step(3001), reply({{"dualSidePosition", "false"}})},
       true, "true", nullptr, "both", 3, 2},
      {"three failures keep the last code", {raise_step(3001), raise_step(3001), raise_step(10004)}, true,
       "initAccountRetry", 10004, std::nullopt, 3, 3},
      // The core keeps the reply 5 s, so the later tries ask nobody.
      {"a reply without the flag", {reply({{"code", 200}})}, true, "initAccountRetry", 200, std::nullopt, 1, 3},
      {"a reply that is no map costs a try", {reply(nullptr), reply({{"dualSidePosition", true}})}, true, "true",
       nullptr, "dual", 2, 1},
      {"a closed object asks nothing", {}, false, "true", nullptr, std::nullopt, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    new_process();
    auto dao = make_coin();
    channel->calls.clear();
    forget_waits();
    script(row.script);
    dao->run_state = row.run_state;
    std::string outcome;
    Json request_code = nullptr;
    try {
      outcome = run(dao->init_account_conf()) ? "true" : "false";
    } catch (const LogException& e) {
      outcome = e.log_key;
      if (e.log_key == "initAccountRetry") {
        request_code = e.get_request_code();
        EXPECT_EQ(e.print_str, "账户配置初始化失败，请重试");
      } else {
        EXPECT_EQ(e.print_str, "持仓模式配置解析失败");
      }
      EXPECT_EQ(e.params, Json({{"name", "BTC/USD永续"}}));
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(request_code, row.request_code);
    EXPECT_EQ(dao->position_mode, row.position_mode);
    EXPECT_EQ(channel->calls.size(), row.requests);
    EXPECT_EQ(waits_of(1000), row.pauses);
    EXPECT_EQ(channel->pending_steps(), 0u);
  }
}

TEST_F(CoinDaoTest, ThePositionModeIsTheCoinEndpointsAndSharedPerKey) {
  replies["positionMode"] = reply_step({{"dualSidePosition", true}});
  auto first = make_coin("key-1");
  auto second = make_coin("key-1");
  auto other_key = make_coin("key-2");
  for (const auto& dao : {first, second, other_key}) EXPECT_TRUE(run(dao->init_account_conf()));
  const std::vector<Json> asked = calls_of("positionMode");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["url"], "/binance/coin/v6/positionMode");
  EXPECT_EQ(asked[0]["sign_data"]["request_url"], "/dapi/v1/positionSide/dual");
  EXPECT_EQ(asked[1]["api_key_id"], "key-2");
  EXPECT_EQ(run(second->get_position_mode_str()), "dual");
}

TEST_F(CoinDaoTest, WithoutThePositionModeNothingIsSentAndEachRefusalIsLogged) {
  auto dao = make_coin();
  replies["createOrder"] = reply_step({{"id", 7}});
  EXPECT_EQ(run(dao->maker_open_long_detail(42000, 1)), std::nullopt);
  EXPECT_FALSE(run(dao->update_position(true)));
  drain();
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_TRUE(calls_of("position").empty());
  ASSERT_EQ(logs_of("initAccountConfFail").size(), 2u);
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["params"], Json({{"name", "BTC/USD永续"}}));
  EXPECT_NE(local_log("request.log").find("账户配置没有初始化"), std::string::npos);

  dao->position_mode = "hedge";
  EXPECT_EQ(run(dao->taker_open_long_detail(42000, 1)), std::nullopt);
  EXPECT_TRUE(calls_of("createOrder").empty());
}

TEST_F(CoinDaoTest, OrdersGoToTheCoinEndpointWithTheModeAndAClientId) {
  struct Row {
    const char* mode;
    const char* verb;
    const char* body;
    const char* is_dual;
  };
  const std::vector<Row> rows = {
      {"both", "taker_close_short",
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "price": "42000", "side": "BUY", )"
       R"("positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC", )"
       R"("newClientOrderId": "x-RELAYF01GRIDs00000125101"})",
       "false"},
      {"dual", "market_open_short",
       R"({"symbol": "BTCUSD_PERP", "newOrderRespType": "RESULT", "quantity": "3", "side": "SELL", )"
       R"("positionSide": "SHORT", "type": "MARKET", "newClientOrderId": "x-RELAYF01GRIDs00000125102"})",
       "true"},
  };
  replies["createOrder"] = reply_step({{"id", 0}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verb);
    auto dao = make_coin("key-1", row.mode);
    dao->request_origin = "grid";
    const Json extra = {{"orders", {{"strategy", "s-1"}}}, {"forward", {{"hint", 1}}}};
    Json given = extra;
    dao_v2::exchange::base::PlacementResult result;
    if (std::string(row.verb) == "taker_close_short") {
      result = run(dao->taker_close_short(42000, 3, false, std::nullopt, false, false, false, given));
    } else {
      result = run(dao->market_open_short(42000, 3, nullptr, false, std::nullopt, false, false, false, given));
    }
    // A reply {"id": 0} names an order.
    const std::optional<Order>& order = placed_order(result);
    ASSERT_TRUE(order.has_value());
    EXPECT_EQ(order->order_id, 0);
    EXPECT_EQ(order->code, 200);
    const Json sent = calls_of("createOrder").back();
    EXPECT_EQ(order->client_id, sent["sign_data"]["body"]["newClientOrderId"].get<std::string>());
    EXPECT_EQ(sent["url"], "/binance/coin/v6/createOrder");
    EXPECT_EQ(sent["sign_data"]["request_url"], "/dapi/v1/order");
    EXPECT_EQ(text(sent["sign_data"]["body"]), row.body);
    EXPECT_EQ(text(sent["send_data"]["orders"]),
              std::string(R"({"dbkey": "btc_usd_swap:binance", "strategy": "s-1", "isDual": ")") + row.is_dual +
                  "\"}");
    EXPECT_EQ(sent["send_data"]["forward"], Json({{"hint", 1}}));
    // The bookkeeping goes into the request's own copy.
    EXPECT_EQ(given, extra);
  }
}

TEST_F(CoinDaoTest, ARefusedOrderComesBackWithItsCodeAndClientId) {
  auto dao = make_coin("key-1", "both");
  channel->fallback = [this](const support::FakeChannel::Call& call) {
    if (operation_of(call) == "createOrder") return raise_step(10024, "would trade at once");
    auto found = replies.find(operation_of(call));
    return found == replies.end() ? Step{} : found->second;
  };
  const dao_v2::exchange::base::PlacementResult result = run(dao->maker_open_long(42000, 1));
  const std::optional<Order>& order = placed_order(result);
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->code, 10024);
  EXPECT_EQ(order->client_id, "x-RELAYF01s00000125101");
  EXPECT_TRUE(order->order_id.is_null());
  drain();
  EXPECT_EQ(logs_of("createOrderFail").size(), 1u);
}

TEST_F(CoinDaoTest, LeverageMarginModeFundingAndPermissionsAskTheCoinEndpoints) {
  auto dao = make_coin("key-1", "dual");
  replies["adjustLeverage"] = reply_step({{"leverage", 20}});
  // The side is not the exchange's affair: both ask the same.
  EXPECT_TRUE(run(dao->adjust_leverage_detail(20, "short")));
  EXPECT_TRUE(run(dao->adjust_leverage_detail(20, "long")));
  const std::vector<Json> leverage = calls_of("adjustLeverage");
  ASSERT_EQ(leverage.size(), 2u);
  EXPECT_EQ(leverage[0]["sign_data"], leverage[1]["sign_data"]);
  EXPECT_EQ(leverage[0]["sign_data"]["request_url"], "/dapi/v1/leverage");
  EXPECT_EQ(text(leverage[0]["sign_data"]["body"]), R"({"symbol": "BTCUSD_PERP", "leverage": 20})");

  struct MarginRow {
    const char* asked;
    const char* wire;  // null: no request
    bool result;
    std::optional<std::string> margin_mode;
  };
  const std::vector<MarginRow> margin_rows = {
      {"isolated", "ISOLATED", true, "isolated"},
      {"crossed", "CROSSED", true, "cross"},
      {"", nullptr, false, "cross"},  // an empty mode stands for none
  };
  for (const MarginRow& row : margin_rows) {
    channel->calls.clear();
    EXPECT_EQ(run(dao->adjust_margin_mode_detail(row.asked)), row.result) << row.asked;
    EXPECT_EQ(dao->margin_mode, row.margin_mode) << row.asked;
    const std::vector<Json> sent = calls_of("setMarginMode");
    if (!row.wire) {
      EXPECT_TRUE(sent.empty()) << row.asked;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << row.asked;
    EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/dapi/v1/marginType");
    EXPECT_EQ(sent[0]["sign_data"]["body"], Json({{"symbol", "BTCUSD_PERP"}, {"marginType", row.wire}}));
  }
  // A refused change leaves the mode as it was.
  channel->raise(10004);
  EXPECT_THROW(run(dao->adjust_margin_mode_detail("isolated")), CommonException);
  EXPECT_EQ(dao->margin_mode, "cross");

  struct FundRow {
    const char* name;
    Json reply;
    Json record;
  };
  const std::vector<FundRow> fund_rows = {
      {"the symbol's entry, unconverted",
       {{"ETHUSD_PERP", {{"fundRate", "0.0003"}}}, {"BTCUSD_PERP", {{"fundRate", 0.0001}, {"fundTime", 1700006400000}}}},
       {{"fund_ratio", 0.0001}, {"fund_time", 1700006400000}}},
      {"no time", {{"BTCUSD_PERP", {{"fundRate", "0.0001"}}}}, {{"fund_ratio", "0.0001"}, {"fund_time", nullptr}}},
      {"other symbols only", {{"ETHUSD_PERP", {{"fundRate", 0.0001}}}}, nullptr},
      {"an entry that is a list", {{"BTCUSD_PERP", Json::array({0.0001})}}, nullptr},
      {"no map", Json::array(), nullptr},
  };
  for (const FundRow& row : fund_rows) {
    replies["getFundRatio"] = reply_step(row.reply);
    EXPECT_EQ(run(dao->get_fund_ratio_detail()), row.record) << row.name;
  }
  EXPECT_EQ(calls_of("getFundRatio").back()["sign_data"]["request_url"], "/dapi/v1/premiumIndex");

  replies["fundDetails"] = reply_step({{"lists", Json::array({{{"symbol", "BTCUSD_PERP"}, {"type", "fund"}}})}});
  EXPECT_EQ(run(dao->get_fund_history_detail()), replies["fundDetails"].reply);
  const Json history = calls_of("fundDetails").at(0)["sign_data"];
  EXPECT_EQ(history["request_url"], "/dapi/v1/income");
  EXPECT_EQ(history["params"]["incomeType"], "FUNDING_FEE");

  replies["apiRestrictions"] = reply_step({{"enableFutures", true}});
  EXPECT_EQ(run(dao->get_api_restrictions_details()), Json({{"enableFutures", true}}));
  EXPECT_EQ(calls_of("apiRestrictions").at(0)["sign_data"]["request_url"], "/sapi/v1/account/apiRestrictions");

  // No margin figure of its own, and no request for one.
  channel->calls.clear();
  EXPECT_TRUE(run(dao->get_margin_free_balance(true)).is_null());
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(CoinDaoTest, TransfersNameTheCoinMarginedWallet) {
  auto dao = make_coin();
  auto spot = std::make_shared<dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao>(
      channel, binance_dao_test_support::IDENTIFIER, "ETHUSDT", "key-1");
  spot->set_engine_context(engine);
  ASSERT_TRUE(run(spot->init()));
  auto usd = make_usd();
  replies["transfer"] = reply_step({{"tranId", 13}});

  EXPECT_TRUE(run(dao->transfer_detail("btc", 0.5, spot, dao)));
  EXPECT_TRUE(run(dao->transfer_detail("btc", 0.5, dao, spot)));
  // Binance moves nothing between the two futures wallets directly.
  EXPECT_FALSE(run(dao->transfer_detail("btc", 0.5, usd, dao)));
  const std::vector<Json> sent = calls_of("transfer");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["sign_data"]["body"]["type"], "CMFUTURE_MAIN");
  EXPECT_EQ(sent[0]["sign_data"]["body"]["asset"], "BTC");
  EXPECT_EQ(sent[1]["sign_data"]["body"]["type"], "MAIN_CMFUTURE");
}

TEST_F(CoinDaoTest, LeverageAndMarginModeComeFromThePositionRecords) {
  auto dao = make_coin("key-1", "dual");
  EXPECT_EQ(run(dao->get_position_isolated()), Json(nullptr)) << "no reply yet";

  replies["position"] = reply_step(
      {{"positions", Json::array({position("long", 3, 3, {{"leverage", "20"}, {"marginType", "isolated"}})})}});
  new_process(dao);
  dao->position_update_time = 0;
  EXPECT_EQ(run(dao->get_position_isolated()), Json(true));
  const std::size_t asked = calls_of("position").size();
  // Known once, the mode costs no request.
  EXPECT_EQ(run(dao->get_position_isolated(true)), Json(true));
  EXPECT_EQ(calls_of("position").size(), asked);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), Json(20.0));
  // The short side holds nothing: the long side's leverage serves it.
  EXPECT_EQ(run(dao->get_leverage_detail("short")), Json(20.0));

  // Without a position both sides read 0, which is no leverage.
  replies["position"] = reply_step({{"positions", Json::array()}});
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["leverage"], 0);
  EXPECT_TRUE(run(dao->get_leverage_detail("long")).is_null());
  EXPECT_TRUE(run(dao->get_leverage_detail("short")).is_null());
}

// Each row refreshes a fresh hedge-mode or one-way object from fresh caches.
TEST_F(CoinDaoTest, PositionRecordsOfTheSymbol) {
  const char* empty_side = R"({"total": 0, "free": 0, "averagePrice": 0, "leverage": 0})";
  struct Row {
    const char* name;
    const char* mode;
    Json reply;
    bool result;
    const char* cache;  // the record's text; null: the preset record stays
    std::optional<std::string> margin_mode;
    std::size_t host_logs;  // "positionFormat" logs sent to the host over two refreshes
  };
  const Json other_malformed = {{"symbol", "ETHUSD_PERP"}, {"side", "long"}, {"total", 1}};
  const std::vector<Row> rows = {
      {"hedge: both sides, another symbol skipped", "dual",
       {{"positions",
         {position("long", 3, 3, {{"averagePrice", "42000.5"}, {"leverage", 20}, {"marginType", "cross"}}),
          position("short", -2, "-1", {{"averagePrice", 41000}, {"leverage", "10"}, {"marginType", "cross"}}),
          {{"symbol", "ETHUSD_PERP"}, {"side", "long"}, {"total", 9}, {"free", 9}}}}},
       true,
       R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 42000.5, "leverage": 20.0, "isolated": false}, )"
       R"("short": {"total": 2.0, "free": 1.0, "averagePrice": 41000.0, "leverage": 10.0, "isolated": false}})",
       "cross", 0},
      {"one-way: a negative size is the short side", "both",
       {{"positions", {position("both", -5, -5, {{"averagePrice", 40000}, {"leverage", 3}})}}}, true,
       R"({"long": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}, )"
       R"("short": {"total": 5.0, "free": 5.0, "averagePrice": 40000.0, "leverage": 3.0}})",
       std::nullopt, 0},
      {"one-way: size 0 is the long side, no figures read 0", "both",
       {{"positions", {position("both", 0, 0, {{"averagePrice", "n/a"}})}}}, true,
       R"({"long": {"total": 0.0, "free": 0.0, "averagePrice": 0.0, "leverage": 0.0}, )"
       R"("short": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}})",
       std::nullopt, 0},
      {"one-way ignores a long entry", "both", {{"positions", {position("long", 3, 3)}}}, true, nullptr, std::nullopt,
       0},
      // The dispatch drops the entry; its margin type is still the account's word.
      {"hedge ignores a one-way entry but learns its margin type", "dual",
       {{"positions", {position("both", 3, 3, {{"marginType", "isolated"}})}}}, true, nullptr, "isolated", 0},
      {"a margin type in capitals is no margin type", "dual",
       {{"positions", {position("long", 1, 1, {{"marginType", "ISOLATED"}})}}}, true,
       R"({"long": {"total": 1.0, "free": 1.0, "averagePrice": 0.0, "leverage": 0.0}, )"
       R"("short": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}})",
       std::nullopt, 0},
      {"an entry without a side is skipped", "dual",
       {{"positions", {{{"symbol", "BTCUSD_PERP"}, {"total", 1}, {"free", 1}}}}}, true, nullptr, std::nullopt, 0},
      // Another pair's broken entry is that pair's affair: this one refreshes.
      {"another symbol's malformed entry", "dual", {{"positions", {other_malformed, position("long", 2, 2)}}}, true,
       R"({"long": {"total": 2.0, "free": 2.0, "averagePrice": 0.0, "leverage": 0.0}, )"
       R"("short": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}})",
       std::nullopt, 0},
      {"the symbol's own entry without free", "dual",
       {{"positions", {position("long", 2, 2), {{"symbol", "BTCUSD_PERP"}, {"side", "short"}, {"total", 1}}}}},
       false, "preset", std::nullopt, 1},
      {"positions that are no list", "dual", {{"positions", {{"symbol", "BTCUSD_PERP"}}}}, false, "preset",
       std::nullopt, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto dao = make_coin("key-1", row.mode);
    const Json preset = {{"long", {{"total", 7}}}, {"short", {{"total", 8}}}};
    dao->cache_position_data = preset;
    channel->logs.clear();
    replies["position"] = reply_step(row.reply);
    for (int refresh = 0; refresh < 2; ++refresh) {
      new_process(dao);
      EXPECT_EQ(run(dao->update_position(true)), row.result);
    }
    drain();
    if (row.cache == nullptr) {
      EXPECT_EQ(text(dao->cache_position_data), std::string(R"({"long": )") + empty_side + R"(, "short": )" +
                                                    empty_side + "}");
    } else if (std::string(row.cache) == "preset") {
      EXPECT_EQ(dao->cache_position_data, preset);
    } else {
      EXPECT_EQ(text(dao->cache_position_data), row.cache);
    }
    EXPECT_EQ(dao->margin_mode, row.margin_mode);
    EXPECT_EQ(logs_of("positionFormat").size(), row.host_logs);
  }
}

TEST_F(CoinDaoTest, BalanceRecordOfTheMarginAsset) {
  struct Row {
    const char* name;
    Json reply;
    bool result;
    const char* cache;  // null: the preset record stays
    std::size_t host_logs;  // "balanceFormat" logs sent to the host over two refreshes
  };
  const std::vector<Row> rows = {
      {"the asset of the pair, in any case, with the account's unrealised profit",
       {{"balance", {{"BTC", {{"total", 1.5}, {"free", "1.2"}}}, {"ETH", {{"total", 2}, {"free", 2}}}}},
        {"total", {{"unrealizedProfit", "-0.01"}, {"walletBalance", 9}}}},
       true, R"({"btc": {"total": 1.5, "free": 1.2, "unrealisedPnl": -0.01}})", 0},
      {"without the asset", {{"balance", {{"ETH", {{"total", 2}, {"free", 2}}}}}, {"total", Json::object()}}, true,
       R"({"btc": {"total": 0, "free": 0, "unrealisedPnl": 0.0}})", 0},
      {"without account totals", {{"balance", {{"btc", {{"total", 1}, {"free", 1}}}}}}, true,
       R"({"btc": {"total": 1.0, "free": 1.0}})", 0},
      {"another asset's malformed entry", {{"balance", {{"ETH", {{"total", 2}}}, {"BTC", {{"total", 1}, {"free", 0.5}}}}}},
       true, R"({"btc": {"total": 1.0, "free": 0.5}})", 0},
      {"the asset's own entry without free", {{"balance", {{"BTC", {{"total", 1}}}}}}, false, nullptr, 1},
      {"a balance list", {{"balance", Json::array()}}, false, nullptr, 1},
      {"no map", Json(nullptr), false, nullptr, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto dao = make_coin();
    const Json preset = {{"btc", {{"total", 7}, {"free", 7}}}};
    dao->cache_balance_data = preset;
    channel->logs.clear();
    replies["balance"] = reply_step(row.reply);
    for (int refresh = 0; refresh < 2; ++refresh) {
      new_process(dao);
      EXPECT_EQ(run(dao->update_balance(true)), row.result);
    }
    drain();
    if (row.cache == nullptr) {
      EXPECT_EQ(dao->cache_balance_data, preset);
    } else {
      EXPECT_EQ(text(dao->cache_balance_data), row.cache);
    }
    // COIN-M keeps no account-wide figure.
    EXPECT_EQ(dao->total_balance_data, Json::object());
    EXPECT_EQ(logs_of("balanceFormat").size(), row.host_logs);
  }
  EXPECT_EQ(calls_of("balance").back()["sign_data"]["request_url"], "/dapi/v1/account");
}

}  // namespace
