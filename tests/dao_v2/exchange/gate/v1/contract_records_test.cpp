// The Gate contract records: the margin balance and position mode, the long
// and short positions and margin mode, fees and funding; and the factory's
// objects.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/gate/v1/gate_v1_test_support.h"
#include "lib/json.h"

namespace {

using dao_v2::exchange::base::BaseDao;
using gate_v1_test_support::FUTURE_IDENTIFIER;
using gate_v1_test_support::GateV1Fixture;
using gate_v1_test_support::GateV1FutureDao;
using gate_v1_test_support::GateV1SwapDao;
using gate_v1_test_support::reply_file;
using gate_v1_test_support::reply_step;
using gate_v1_test_support::SWAP_IDENTIFIER;
using gate_v1_test_support::text;
using lib::Json;

class GateV1RecordsTest : public GateV1Fixture {};

TEST_F(GateV1RecordsTest, TheFactoryBuildsEachTwinWithItsSettlementAndKeyType) {
  auto swap = std::dynamic_pointer_cast<GateV1SwapDao>(
      run(BaseDao::get_dao(engine, channel, SWAP_IDENTIFIER, "key-1", "quant", std::nullopt, std::nullopt,
                           std::nullopt, "unified")));
  ASSERT_NE(swap, nullptr);
  EXPECT_EQ(swap->exchange, swap->client);
  EXPECT_EQ(swap->client->trade_type, "swap");
  EXPECT_EQ(swap->client->settle, "usdt");
  EXPECT_EQ(swap->client->key_type, "unified");
  EXPECT_EQ(swap->client->request_origin, "quant");
  EXPECT_EQ(swap->key_type, "unified");
  EXPECT_EQ(swap->api_type, "usdt");
  EXPECT_EQ(swap->api_version, "v6");
  EXPECT_EQ(swap->balance_key, "usdt");
  EXPECT_EQ(swap->position_mode, std::nullopt);
  EXPECT_EQ(swap->margin_type, std::nullopt);
  // No key type: none reaches the client, not its default.
  auto future = std::dynamic_pointer_cast<GateV1FutureDao>(run(BaseDao::get_dao(engine, channel, FUTURE_IDENTIFIER, "key-1")));
  ASSERT_NE(future, nullptr);
  EXPECT_EQ(future->client->trade_type, "future");
  EXPECT_TRUE(future->client->key_type.is_null());

  // Without a pair record, or without its settlement currency, there is no client.
  auto orphan = std::make_shared<GateV1SwapDao>(channel, "nothing:gate", "X_USDT", "key-1");
  orphan->set_engine_context(engine);
  EXPECT_FALSE(run(orphan->init()));
  EXPECT_EQ(orphan->api_type, "swap");
  Json unsettled = gate_v1_test_support::contract_record("X/USDT永续", "X_USDT", "swap", "X");
  unsettled.erase("api_type");
  coins().store("x:gate", std::make_shared<const Json>(unsettled), static_cast<std::int64_t>(clock.steady()) + 1000);
  auto unsettled_dao = std::make_shared<GateV1SwapDao>(channel, "x:gate", "X_USDT", "key-1");
  unsettled_dao->set_engine_context(engine);
  EXPECT_FALSE(run(unsettled_dao->init()));
  EXPECT_EQ(unsettled_dao->exchange, nullptr);
  EXPECT_THROW(run(unsettled_dao->update_balance()), std::logic_error);
}

TEST_F(GateV1RecordsTest, TheBalanceOfTheMarginAssetAndTheModeItTells) {
  struct Row {
    const char* name;
    Json reply;
    bool read;
    const char* record;
    std::optional<std::string> mode;
  };
  const std::vector<Row> rows = {
      {"one-way", reply_file("relay_contract_balance_oneway.json"), true, R"({"usdt":{"total":1000.5,"free":800.25}})",
       "both"},
      {"hedge", reply_file("relay_contract_balance_dual.json"), true, R"({"usdt":{"total":1000.0,"free":750.0}})", "dual"},
      // Another asset's malformed entry is that asset's affair.
      {"another asset malformed", reply_file("relay_contract_balance_foreign_malformed.json"), true,
       R"({"usdt":{"total":20.0,"free":15.0}})", "dual"},
      {"no entry of the asset", Json{{"balance", {{"BTC", {{"total", 1}, {"free", 1}}}}}}, true,
       R"({"usdt":{"total":0,"free":0}})", std::nullopt},
      {"an unknown mode text", Json{{"balance", {{"USDT", {{"total", "x"}, {"free", 2}, {"positionType", "single"}}}}}},
       true, R"({"usdt":{"total":0.0,"free":2.0}})", std::nullopt},
      {"the asset's entry malformed", Json{{"balance", {{"USDT", {{"total", 1}, {"free", nullptr}}}}}}, false, "", std::nullopt},
      {"no balance map", Json{{"balance", Json::array()}}, false, "", std::nullopt},
  };
  int key = 0;
  for (const Row& row : rows) {
    script("balance", {reply_step(row.reply)});
    auto dao = make_swap(std::nullopt, "key-" + std::to_string(++key));
    dao->cache_balance_data = Json{{"usdt", {{"total", 1}, {"free", 1}}}};
    const Json before = dao->cache_balance_data;
    EXPECT_EQ(run(dao->update_balance()), row.read) << row.name;
    EXPECT_EQ(text(dao->cache_balance_data), row.read ? row.record : text(before)) << row.name;
    EXPECT_EQ(dao->position_mode, row.mode) << row.name;
  }
  // Every refresh asks afresh, with the asset.
  EXPECT_EQ(calls_of("balance").size(), rows.size());
  EXPECT_EQ(text(calls_of("balance")[0]["send_data"]["forward"]), R"({"accountType":"classic","settle":"usdt","coin":"usdt"})");
  // The format log reaches the host once per episode, for the object's own asset only.
  script("balance", {reply_step(Json{{"balance", {{"USDT", {{"total", 1}, {"free", nullptr}}}}}})});
  auto dao = make_swap(std::nullopt, "key-episode");
  const std::size_t earlier = logs_of("balanceFormat").size();
  EXPECT_FALSE(run(dao->update_balance()));
  EXPECT_FALSE(run(dao->update_balance()));
  EXPECT_EQ(logs_of("balanceFormat").size(), earlier + 1);
  const std::size_t before_foreign = logs_of("balanceFormat").size();
  script("balance", {reply_step(reply_file("relay_contract_balance_foreign_malformed.json"))});
  EXPECT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(logs_of("balanceFormat").size(), before_foreign);
}

TEST_F(GateV1RecordsTest, PositionsOfTheContractByTheAccountsMode) {
  struct Row {
    const char* name;
    const char* mode;
    Json reply;
    bool read;
    const char* record;
    std::optional<std::string> margin;
  };
  const std::vector<Row> rows = {
      {"one-way short", "both", reply_file("relay_contract_positions_oneway.json"), true,
       R"({"long":{"total":0,"free":0,"averagePrice":0,"leverage":10.0},)"
       R"("short":{"total":3.0,"free":3.0,"averagePrice":42000.5,"leverage":10.0}})",
       "cross"},
      {"hedge sides", "dual", reply_file("relay_contract_positions_dual.json"), true,
       R"({"long":{"total":4.0,"free":3.0,"averagePrice":41000.0,"leverage":5.0},)"
       R"("short":{"total":2.0,"free":2.0,"averagePrice":43000.0,"leverage":5.0}})",
       "isolated"},
      // One-way reads the net entry only; hedge reads the sided ones only.
      {"hedge ignores a net entry", "dual", reply_file("relay_contract_positions_oneway.json"), true,
       R"({"long":{"total":0,"free":0,"averagePrice":0,"leverage":10.0},)"
       R"("short":{"total":0,"free":0,"averagePrice":0,"leverage":10.0}})",
       "cross"},
      {"another contract malformed", "both", reply_file("relay_contract_positions_foreign_malformed.json"), true,
       R"({"long":{"total":2.0,"free":2.0,"averagePrice":40000.0,"leverage":10.0},)"
       R"("short":{"total":0,"free":0,"averagePrice":0,"leverage":10.0}})",
       "cross"},
      // An entry without a side still tells the leverage of the empty sides.
      {"a flat net entry and one without side", "both",
       Json{{"positions",
             {{{"symbol", "BTC_USDT"}, {"side", "both"}, {"total", 0}, {"free", 0}, {"leverage", "2"}, {"marginType", "x"}},
              {{"symbol", "BTC_USDT"}, {"side", nullptr}, {"total", 0}, {"free", 0}, {"leverage", "4"}}}}},
       true,
       R"({"long":{"total":0,"free":0,"averagePrice":0,"leverage":4.0},)"
       R"("short":{"total":0.0,"free":0.0,"averagePrice":0.0,"leverage":2.0}})",
       std::nullopt},
      {"the contract's entry malformed", "both",
       Json{{"positions", {{{"symbol", "BTC_USDT"}, {"side", "both"}, {"total", nullptr}, {"free", 0}}}}}, false, "",
       std::nullopt},
      {"no list", "both", Json{{"positions", Json::object()}}, false, "", std::nullopt},
  };
  int key = 0;
  for (const Row& row : rows) {
    script("position", {reply_step(row.reply)});
    auto dao = make_swap(row.mode, "key-" + std::to_string(++key));
    const Json before = dao->cache_position_data;
    EXPECT_EQ(run(dao->update_position(true)), row.read) << row.name;
    EXPECT_EQ(text(dao->cache_position_data), row.read ? row.record : text(before)) << row.name;
    EXPECT_EQ(dao->margin_type, row.margin) << row.name;
  }
  EXPECT_EQ(logs_of("positionFormat").size(), 2u);
}

TEST_F(GateV1RecordsTest, FeesFromTheFirstEntryAndFundingOfThePerpetualOnly) {
  auto swap = make_swap("both");
  struct Row {
    Json reply;
    const char* record;
  };
  const std::vector<Row> rows = {
      {reply_file("relay_contract_trade_fee.json"),
       R"({"open_maker":"0.00015","open_taker":"0.0005","close_maker":"0.00015","close_taker":"0.0005"})"},
      {Json{{"info", Json::array({Json{{"openMaker", 0.1}}})}},
       R"({"open_maker":0.1,"open_taker":null,"close_maker":null,"close_taker":null})"},
      {Json{{"info", Json::array()}}, "null"},
      {Json{{"info", Json{{"openMaker", 0.1}}}}, "null"},
      {Json{{"info", Json::array({1})}}, "null"},
      {Json(nullptr), "null"},
  };
  for (const Row& row : rows) {
    script("getTradeFee", {reply_step(row.reply)});
    const auto record = run(swap->get_trade_fee_detail());
    EXPECT_EQ(record ? text(record->to_json()) : "null", row.record) << row.reply;
  }
  EXPECT_EQ(text(calls_of("getTradeFee")[0]["sign_data"]["params"]), R"({"currency_pair":"BTC_USDT","settle":"usdt"})");

  script("getFundRatio", {reply_step(reply_file("relay_contract_fund_ratio.json"))});
  EXPECT_EQ(text(run(swap->get_fund_ratio_detail())), R"({"fund_ratio":"0.0001","fund_time":1700006400000})");
  script("getFundRatio", {reply_step(Json{{"BTC_USDT", "0.1"}})});
  EXPECT_TRUE(run(swap->get_fund_ratio_detail()).is_null());
  const Json history{{"lists", {{{"symbol", "BTC_USDT"}, {"type", "fund"}, {"change", "-0.01"}}}}};
  script("fundDetails", {reply_step(history)});
  EXPECT_EQ(run(swap->get_fund_history_detail()), history);
  EXPECT_EQ(text(calls_of("fundDetails")[0]["sign_data"]["params"]), R"({"type":"fund","contract":"BTC_USDT"})");

  // Delivery futures pay no funding: nothing is asked.
  auto future = make_future("both");
  const std::size_t asked = channel->calls.size();
  EXPECT_TRUE(run(future->get_fund_ratio_detail()).is_null());
  EXPECT_EQ(channel->calls.size(), asked);
}

}  // namespace
