#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/okex/v1/contract_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using contract_test_support::ContractDaoFixture;
using contract_test_support::raise_step;
using contract_test_support::reply_step;
using contract_test_support::OKExV1FutureDao;
using contract_test_support::OKExV1OptionDao;
using contract_test_support::OKExV1SwapDao;
using contract_test_support::reply_file;
using contract_test_support::text;
using exceptions::common_exception::CommonException;
using lib::Json;

class ContractRecordsTest : public ContractDaoFixture {};

// ---- balances -------------------------------------------------------------------------------

TEST_F(ContractRecordsTest, EachProductKeepsItsMarginAssetsRecordFromTheSharedReply) {
  // The reply also holds another asset's malformed entry: it is that asset's objects' affair.
  answer("balance", reply_step(reply_file("relay_contract_balance.json")));
  auto swap_dao = make_swap();
  EXPECT_TRUE(run(swap_dao->update_balance(true)));
  EXPECT_EQ(swap_dao->cache_balance_data, Json({{"usdt", {{"total", 1200.5}, {"free", 1000.25}, {"unrealisedPnl", 0.0}}}}));
  EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"]["coin"], "USDT");

  auto future_dao = make<OKExV1FutureDao>();
  EXPECT_TRUE(run(future_dao->update_balance(true)));
  EXPECT_EQ(future_dao->cache_balance_data, Json({{"btc", {{"total", 0.5}, {"free", 0.25}}}}));
  auto option_dao = make<OKExV1OptionDao>();
  EXPECT_TRUE(run(option_dao->update_balance(true)));
  EXPECT_EQ(option_dao->cache_balance_data, Json({{"btc", {{"total", 0.5}, {"free", 0.25}}}}));
  EXPECT_TRUE(logs_of("balanceFormat").empty());
  EXPECT_EQ(run(option_dao->get_free_balance()), 0.25);
}

TEST_F(ContractRecordsTest, AnAssetTheReplyLacksHasNoFreeBalanceAndNothingTotal) {
  answer("balance", reply_step(Json{{"balance", {{"BTC", {{"total", "1"}, {"free", "1"}}}}}}));
  auto dao = make_swap();
  EXPECT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(dao->cache_balance_data, Json({{"usdt", {{"total", 0}, {"free", nullptr}, {"unrealisedPnl", nullptr}}}}));
  EXPECT_EQ(run(dao->get_free_balance(true)), nullptr);
  EXPECT_EQ(run(dao->get_total_balance()), 0);
  EXPECT_EQ(run(dao->get_balance_unrealised_pnl()), nullptr);
}

TEST_F(ContractRecordsTest, BalanceEntriesAreReadInAnyCaseAndTheirFiguresAsNumbers) {
  struct Row {
    const char* name;
    Json balance;
    Json record;
  };
  const std::vector<Row> rows = {
      {"text that is no number", {{"USDT", {{"total", "abc"}, {"free", 2}, {"unrealisedPnl", "x"}}}},
       {{"total", 0.0}, {"free", 2.0}, {"unrealisedPnl", 0.0}}},
      {"the later of two spellings", {{"USDT", {{"total", 1}, {"free", 1}}}, {"usdt", {{"total", 2}, {"free", 2}}}},
       {{"total", 2.0}, {"free", 2.0}, {"unrealisedPnl", 0.0}}},
      {"the profit as it stands", {{"Usdt", {{"total", 1}, {"free", 1}, {"unrealisedPnl", "-3.5"}}}},
       {{"total", 1.0}, {"free", 1.0}, {"unrealisedPnl", -3.5}}},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("balance", reply_step(Json{{"balance", row.balance}}));
    auto dao = make_swap("key-" + std::to_string(++key));
    EXPECT_TRUE(run(dao->update_balance(true)));
    EXPECT_EQ(dao->cache_balance_data["usdt"], row.record);
  }
}

TEST_F(ContractRecordsTest, AMalformedOwnEntryOrReplyKeepsTheOldRecordLoggedOncePerEpisode) {
  auto dao = make_swap();
  answer("balance", reply_step(Json{{"balance", {{"USDT", {{"total", 5}, {"free", 4}}}}}}));
  EXPECT_TRUE(run(dao->update_balance(true)));
  const Json kept = dao->cache_balance_data;
  const Json malformed = {{"balance", {{"USDT", {{"total", 5}, {"free", nullptr}}}}}};
  answer("balance", reply_step(malformed));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_EQ(dao->cache_balance_data, kept);
  ASSERT_EQ(logs_of("balanceFormat").size(), 1u);
  EXPECT_NE(logs_of("balanceFormat")[0]["params"]["msg"].get<std::string>().find("USDT"), std::string::npos);
  EXPECT_EQ(logs_of("balanceFormat")[0]["log_type"], "error");
  // A good refresh ends the episode; the next fault is told again.
  answer("balance", reply_step(Json{{"balance", {{"USDT", {{"total", 6}, {"free", 6}}}}}}));
  EXPECT_TRUE(run(dao->update_balance(true)));
  answer("balance", reply_step(Json{{"balance", {{"USDT", "x"}}}}));
  EXPECT_FALSE(run(dao->update_balance(true)));
  EXPECT_EQ(logs_of("balanceFormat").size(), 2u);
  // A reply that is no map, or has no balance map, is no format fault.
  for (const Json& reply : {Json(nullptr), Json::array(), Json{{"balance", Json::array()}}}) {
    answer("balance", reply_step(reply));
    EXPECT_FALSE(run(dao->update_balance(true)));
  }
  EXPECT_EQ(logs_of("balanceFormat").size(), 2u);
  // A failed request reaches the caller, the record kept.
  answer("balance", raise_step(10001));
  EXPECT_THROW(run(dao->update_balance(true)), CommonException);
  EXPECT_EQ(dao->cache_balance_data["usdt"]["total"], 6.0);
}

TEST_F(ContractRecordsTest, OneSettlementCurrencysProfitIsReadDirectlyInAnyCase) {
  auto dao = make_swap();
  struct Row {
    const char* name;
    Json ccy;
    support::FakeChannel::Step reply;
    Json answer;
  };
  const std::vector<Row> rows = {
      {"an upper-case key", "usdt", reply_step(Json{{"balance", {{"USDT", {{"unrealisedPnl", "12.5"}}}}}}), 12.5},
      {"no profit given", "USDT", reply_step(Json{{"balance", {{"USDT", {{"total", 1}}}}}}), 0.0},
      {"another coin only", "usdt", reply_step(Json{{"balance", {{"BTC", {{"unrealisedPnl", 1}}}}}}), nullptr},
      {"an entry that is no map", "usdt", reply_step(Json{{"balance", {{"usdt", 3}}}}), nullptr},
      {"no balance map", "usdt", reply_step(Json{{"balance", nullptr}}), nullptr},
      {"a failed request", "usdt", raise_step(10001), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("balance", row.reply);
    EXPECT_EQ(run(dao->_get_balance_unrealised_pnl_by_ccy(row.ccy)), row.answer);
    EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"]["coin"], "USDT");
  }
  const std::size_t before = calls_of("balance").size();
  EXPECT_EQ(run(dao->_get_balance_unrealised_pnl_by_ccy(nullptr)), nullptr);
  EXPECT_EQ(calls_of("balance").size(), before);
  EXPECT_TRUE(channel->logs.empty());
}

// ---- positions ------------------------------------------------------------------------------

TEST_F(ContractRecordsTest, AOneWayAccountsRowGoesToTheSideOfItsSignAndConfirmsTheLeverage) {
  answer("position", reply_step(reply_file("relay_contract_positions_oneway.json")));
  auto dao = make_swap();
  dao->position_mode = "net_mode";
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 0}, "short": {"total": 3.0, "free": 2.0, "averagePrice": 2500.5, "leverage": 10.0}})");
  EXPECT_EQ(dao->cache_leverage["cross"]["long"], 10.0);
  EXPECT_EQ(dao->cache_leverage["cross"]["short"], 10.0);
  EXPECT_TRUE(dao->cache_leverage["cross"].contains("time"));
  EXPECT_FALSE(dao->cache_leverage.contains("isolated"));
  // Another pair's malformed row costs this pair nothing.
  EXPECT_TRUE(logs_of("positionFormat").empty());
  EXPECT_EQ(calls_of("position").back()["send_data"]["forward"]["symbolFilter"], "ETH-USDT-SWAP");
  // The position now serves the leverage for an hour.
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_TRUE(calls_of("leverage").empty());
  EXPECT_EQ(run(dao->get_short_total_position()), 3.0);
  EXPECT_EQ(run(dao->get_long_free_position()), nullptr);

  // The isolated object reads its own row; a coin-margined future its own, in capitals.
  auto isolated = make_swap("key-2", true);
  isolated->position_mode = "net_mode";
  EXPECT_TRUE(run(isolated->update_position(true)));
  EXPECT_EQ(text(isolated->cache_position_data),
            R"({"long": {"total": 5.0, "free": 5.0, "averagePrice": 2400.0, "leverage": 3.0}, "short": {"total": 0}})");
  auto future_dao = make<OKExV1FutureDao>("key-3");
  future_dao->position_mode = "net_mode";
  EXPECT_TRUE(run(future_dao->update_position(true)));
  EXPECT_EQ(future_dao->cache_position_data["long"]["total"], 4.0);
}

TEST_F(ContractRecordsTest, AHedgeAccountsRowsGoToTheirSidesWithoutConfirmingTheLeverage) {
  answer("position", reply_step(reply_file("relay_contract_positions_hedge.json")));
  auto dao = make_swap();
  dao->position_mode = "long_short_mode";
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 2.0, "free": 1.0, "averagePrice": 2450.0, "leverage": 5.0}, )"
            R"("short": {"total": 1.0, "free": 1.0, "averagePrice": 2550.0, "leverage": 0.0}})");
  EXPECT_EQ(dao->cache_leverage["cross"], Json({{"long", 5.0}}));
  // Unconfirmed, the leverage is asked of OKX.
  answer("leverage", reply_step(Json{{"info", Json::array({Json{{"side", "long"}, {"leverage", 6}}})}}));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 6.0);

  // Before the mode is read the rows count as hedge rows: a one-way row stores nothing.
  answer("position", reply_step(reply_file("relay_contract_positions_oneway.json")));
  auto unknown = make_swap("key-2");
  EXPECT_TRUE(run(unknown->update_position(true)));
  EXPECT_EQ(text(unknown->cache_position_data), R"({"long": {"total": 0}, "short": {"total": 0}})");
  EXPECT_FALSE(unknown->cache_leverage.contains("cross"));
}

TEST_F(ContractRecordsTest, PositionRowsOfOneSideAndOddFigures) {
  struct Row {
    const char* name;
    const char* mode;
    Json rows;
    const char* record;
  };
  const Json zero_row = {{"symbol", "ETH-USDT-SWAP"}, {"side", "both"}, {"marginType", "cross"}, {"total", 0},
                         {"free", 0}};
  const std::vector<Row> rows = {
      {"no positions", "net_mode", Json::array(), R"({"long": {"total": 0}, "short": {"total": 0}})"},
      {"a size of 0 is short", "net_mode", Json::array({zero_row}),
       R"({"long": {"total": 0}, "short": {"total": 0.0, "free": 0.0, "averagePrice": 0.0, "leverage": 0.0}})"},
      {"the later row of a side wins", "long_short_mode",
       Json::array({Json{{"symbol", "ETH-USDT-SWAP"}, {"side", "long"}, {"marginType", "cross"}, {"total", 1}, {"free", 1}},
                    Json{{"symbol", "ETH-USDT-SWAP"}, {"side", "long"}, {"marginType", "cross"}, {"total", "abc"},
                         {"free", 2}}}),
       R"({"long": {"total": 0.0, "free": 2.0, "averagePrice": 0.0, "leverage": 0.0}, "short": {"total": 0}})"},
      {"a one-way long row stores nothing but its leverage", "net_mode",
       Json::array({Json{{"symbol", "ETH-USDT-SWAP"}, {"side", "long"}, {"marginType", "cross"}, {"total", 1},
                         {"free", 1}, {"leverage", 8}}}),
       R"({"long": {"total": 0}, "short": {"total": 0}})"},
  };
  int key = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("position", reply_step(Json{{"positions", row.rows}}));
    auto dao = make_swap("key-" + std::to_string(++key));
    dao->position_mode = row.mode;
    EXPECT_TRUE(run(dao->update_position(true)));
    EXPECT_EQ(text(dao->cache_position_data), row.record);
  }
  // That last one-way row confirmed leverage 8 on both sides.
  answer("position", reply_step(Json{{"positions", rows.back().rows}}));
  auto dao = make_swap("key-9");
  dao->position_mode = "net_mode";
  run(dao->update_position(true));
  EXPECT_EQ(run(dao->get_leverage_detail("short")), 8.0);
}

TEST_F(ContractRecordsTest, AMalformedReplyOrOwnRowKeepsTheOldRecordLoggedOncePerEpisode) {
  auto dao = make_swap();
  dao->position_mode = "net_mode";
  answer("position", reply_step(reply_file("relay_contract_positions_oneway.json")));
  EXPECT_TRUE(run(dao->update_position(true)));
  const Json kept = dao->cache_position_data;
  // Leverage read from a row before the malformed one stays.
  const Json own_malformed = {
      {"positions", Json::array({Json{{"symbol", "ETH-USDT-SWAP"}, {"side", "both"}, {"marginType", "cross"},
                                      {"total", 1}, {"free", 1}, {"leverage", 25}},
                                 Json{{"symbol", "ETH-USDT-SWAP"}, {"side", "both"}, {"marginType", "cross"},
                                      {"total", 1}}})}};
  for (const Json& reply : {own_malformed, Json{{"positions", "x"}}, Json::object(), Json(nullptr)}) {
    SCOPED_TRACE(text(reply));
    answer("position", reply_step(reply));
    EXPECT_FALSE(run(dao->update_position(true)));
    EXPECT_EQ(dao->cache_position_data, kept);
  }
  EXPECT_EQ(dao->cache_leverage["cross"]["long"], 25.0);
  ASSERT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_EQ(logs_of("positionFormat")[0]["log_type"], "error");
  EXPECT_NE(logs_of("positionFormat")[0]["params"]["msg"].get<std::string>().find("ETH-USDT-SWAP"), std::string::npos);
  // A good refresh ends the episode; an absent reply then reads "None".
  answer("position", reply_step(Json{{"positions", Json::array()}}));
  EXPECT_TRUE(run(dao->update_position(true)));
  answer("position", reply_step(nullptr));
  EXPECT_FALSE(run(dao->update_position(true)));
  ASSERT_EQ(logs_of("positionFormat").size(), 2u);
  EXPECT_EQ(logs_of("positionFormat")[1]["params"]["msg"], "None");
  // A failed request reaches the caller and changes nothing.
  answer("position", raise_step(10001));
  EXPECT_THROW(run(dao->update_position(true)), CommonException);
  EXPECT_EQ(text(dao->cache_position_data), R"({"long": {"total": 0}, "short": {"total": 0}})");
}

TEST_F(ContractRecordsTest, AnOptionReadsItsRowsWithoutKeepingLeverage) {
  answer("position", reply_step(Json{{"positions", Json::array({Json{
      {"symbol", contract_test_support::OPTION_SYMBOL}, {"side", "long"}, {"marginType", "cross"}, {"total", 2},
      {"free", 2}, {"leverage", 1}, {"averagePrice", "0.01"}}})}}));
  auto dao = make<OKExV1OptionDao>();
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 2.0, "free": 2.0, "averagePrice": 0.01, "leverage": 1.0}, "short": {"total": 0}})");
}

// ---- funding ----------------------------------------------------------------------------------

TEST_F(ContractRecordsTest, TheFundingRateOfThisInstrumentAsTheRelayGivesIt) {
  struct Row {
    const char* name;
    Json reply;
    Json record;
  };
  const std::vector<Row> rows = {
      {"texts stay texts", {{"ETH-USDT-SWAP", {{"fundRate", "0.0001"}, {"fundTime", "1700006400000"}}}},
       {{"fund_ratio", "0.0001"}, {"fund_time", "1700006400000"}}},
      {"a field missing", {{"ETH-USDT-SWAP", {{"fundRate", 0.0002}}}}, {{"fund_ratio", 0.0002}, {"fund_time", nullptr}}},
      {"other instruments only", {{"BTC-USDT-SWAP", {{"fundRate", "0.1"}}}}, nullptr},
      {"an entry that is a list", {{"ETH-USDT-SWAP", Json::array({1})}}, nullptr},
      {"an entry that is a number", {{"ETH-USDT-SWAP", 3}}, nullptr},
      {"no map", Json::array(), nullptr},
  };
  auto dao = make_swap();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer("getFundRatio", reply_step(row.reply));
    EXPECT_EQ(run(dao->get_fund_ratio_detail()), row.record);
  }
  EXPECT_EQ(calls_of("getFundRatio").back()["send_data"]["forward"]["params"], "instId=ETH-USDT-SWAP");
}

TEST_F(ContractRecordsTest, TheFundingHistoryAsksForFundingBillsOfThisSwap) {
  answer("fundDetails", reply_step(Json{
      {"lists", Json::array({Json{{"symbol", "ETH-USDT-SWAP"}, {"type", "fund"}, {"amount", "-0.5"}},
                             Json{{"symbol", "BTC-USDT-SWAP"}, {"type", "fund"}},
                             Json{{"symbol", "ETH-USDT-SWAP"}, {"type", "trade"}},
                             Json{{"symbol", "ETH-USDT-SWAP"}, {"type", "fund"}, {"amount", "0.2"}}})}}));
  auto dao = make_swap();
  const Json entries = run(dao->get_fund_history());
  EXPECT_EQ(text(entries), R"([{"symbol": "ETH-USDT-SWAP", "type": "fund", "amount": "-0.5"}, )"
                           R"({"symbol": "ETH-USDT-SWAP", "type": "fund", "amount": "0.2"}])");
  EXPECT_EQ(text(calls_of("fundDetails").back()["sign_data"]["params"]),
            R"({"instType": "SWAP", "type": "8", "instId": "ETH-USDT-SWAP"})");

  // Dated futures and options have no funding: nothing is asked.
  auto future_dao = make<OKExV1FutureDao>();
  auto option_dao = make<OKExV1OptionDao>();
  EXPECT_EQ(run(future_dao->get_fund_ratio()), nullptr);
  EXPECT_EQ(run(option_dao->get_fund_history()), nullptr);
  EXPECT_EQ(calls_of("getFundRatio").size(), 0u);
  EXPECT_EQ(calls_of("fundDetails").size(), 1u);
}

}  // namespace
