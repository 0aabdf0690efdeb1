// The Gate contract account: the set-up of both modes, the shared account
// record and positions, leverage and margin-mode changes, transfers.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/gate/v1/base.h"
#include "dao_v2/exchange/gate/v1/contract.h"
#include "dao_v2/exchange/gate/v1/gate_v1_test_support.h"
#include "dao_v2/exchange/spot.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"

namespace {

using dao_test_support::together;
using dao_v2::exchange::gate::v1::base::GateV1BaseDao;
using dao_v2::exchange::gate::v1::base::GateV1Keyed;
using dao_v2::exchange::gate::v1::base::transfer_plan;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using gate_v1_test_support::GateV1Fixture;
using gate_v1_test_support::raise_step;
using gate_v1_test_support::reply_file;
using gate_v1_test_support::reply_step;
using gate_v1_test_support::text;
using lib::Json;
using namespace std::chrono_literals;

// A refresh's answer as a value `together` takes.
asio::awaitable<Json> as_json(asio::awaitable<bool> refresh) { co_return co_await std::move(refresh); }

class GateV1AccountTest : public GateV1Fixture {
 protected:
  // The account's mode and the pair's positions as a start reads them.
  void script_start(const char* balance, const char* positions) {
    script("balance", {reply_step(reply_file(balance))});
    script("position", {reply_step(reply_file(positions))});
  }
};

TEST_F(GateV1AccountTest, TheStartReadsThePositionModeThenTheMarginMode) {
  script_start("relay_contract_balance_dual.json", "relay_contract_positions_dual.json");
  auto dao = make_swap();
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  EXPECT_EQ(dao->margin_type, "isolated");
  EXPECT_EQ(run(dao->get_position_isolated()), true);
  // The hedge path, with the host's mode marker.
  const Json position = calls_of("position").at(0);
  EXPECT_EQ(position["sign_data"]["request_url"], "/api/v4/futures/usdt/dual_comp/positions/BTC_USDT");
  EXPECT_EQ(position["send_data"]["forward"]["dualMode"], "double");
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long":{"total":4.0,"free":3.0,"averagePrice":41000.0,"leverage":5.0},)"
            R"("short":{"total":2.0,"free":2.0,"averagePrice":43000.0,"leverage":5.0}})");
  EXPECT_TRUE(waits().empty());
}

TEST_F(GateV1AccountTest, AnAccountRecordThatTellsNoModeStopsTheStartAtOnce) {
  const Json record{{"balance", {{"USDT", {{"total", 1}, {"free", 1}, {"positionType", "single"}}}, {"BTC", {{"total", 1}, {"free", 1}, {"positionType", "both"}}}}}};
  script("balance", {reply_step(record)});
  auto dao = make_swap();
  try {
    run(dao->init_account_conf());
    ADD_FAILURE() << "the start went on";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "accountConfFormat");
    EXPECT_EQ(e.params, Json({{"name", "BTC/USDT永续"}}));
    EXPECT_NE(e.print_str.find("持仓模式配置解析失败， "), std::string::npos);
    EXPECT_NE(e.print_str.find("single"), std::string::npos);
  }
  EXPECT_EQ(calls_of("balance").size(), 1u);
  EXPECT_TRUE(calls_of("position").empty());
}

TEST_F(GateV1AccountTest, SpentAttemptsCarryTheLastCode) {
  struct Row {
    const char* name;
    std::vector<gate_v1_test_support::Step> balance;
    Json positions;
    Json code;
    std::optional<std::string> mode;
  };
  const Json no_margin{{"positions", Json::array({{{"symbol", "BTC_USDT"}, {"side", "both"}, {"total", 0}, {"free", 0}}})}};
  const std::vector<Row> rows = {
      {"three refused reads", {raise_step(10001), raise_step(10001), raise_step(20504)}, no_margin, 20504, std::nullopt},
      // The mode read, the margin mode never told.
      {"no margin mode", {reply_step(reply_file("relay_contract_balance_oneway.json"))}, no_margin, 200, "both"},
  };
  int key = 0;
  for (const Row& row : rows) {
    script("balance", row.balance);
    script("position", {reply_step(row.positions)});
    auto dao = make_swap(std::nullopt, "key-" + std::to_string(++key));
    forget_waits();
    try {
      run(dao->init_account_conf());
      ADD_FAILURE() << row.name;
    } catch (const LogException& e) {
      EXPECT_EQ(e.log_key, "initAccountRetry") << row.name;
      EXPECT_EQ(e.print_str, "账户配置初始化失败，请重试") << row.name;
      EXPECT_EQ(e.get_request_code(), row.code) << row.name;
    }
    EXPECT_EQ(dao->position_mode, row.mode) << row.name;
    EXPECT_EQ(dao->margin_type, std::nullopt) << row.name;
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>({1000ms, 1000ms, 1000ms})) << row.name;
  }
  // A closed object stops trying, and says it is done.
  auto closed = make_swap(std::nullopt, "key-closed");
  closed->close();
  EXPECT_TRUE(run(closed->init_account_conf()));
  EXPECT_EQ(run(closed->get_position_isolated()), nullptr);
}

TEST_F(GateV1AccountTest, TheSharedRecordAndPositionsServeEveryObjectOfTheKey) {
  script("balance", {reply_step(reply_file("relay_contract_balance_oneway.json"), 300ms)});
  script("position", {reply_step(reply_file("relay_contract_positions_oneway.json"), 300ms)});
  auto first = make_swap("both");
  auto second = make_swap("both");
  auto [one, two] = run(together(first->get_account_conf_details(), second->get_account_conf_details()));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one["balance"]["USDT"]["positionType"], "both");
  EXPECT_EQ(calls_of("balance").size(), 1u);
  // Another contract of the key shares the record; the product is part of the key.
  auto eth = make_eth();
  EXPECT_EQ(run(eth->get_account_conf_details()), one);
  EXPECT_EQ(calls_of("balance").size(), 1u);
  auto future = make_future("both");
  run(future->get_account_conf_details());
  EXPECT_EQ(calls_of("balance").size(), 2u);
  EXPECT_EQ(calls_of("balance").back()["url"], "/gate/future/v6/balance");

  // Positions: one request for the key, contract and mode.
  auto [in_first, in_second] = run(together(as_json(first->update_position()), as_json(second->update_position())));
  EXPECT_EQ(in_first, true);
  EXPECT_EQ(in_second, true);
  EXPECT_EQ(calls_of("position").size(), 1u);
  EXPECT_EQ(calls_of("position")[0]["sign_data"]["request_url"], "/api/v4/futures/usdt/positions/BTC_USDT");
  EXPECT_EQ(first->cache_position_data, second->cache_position_data);
  // The core's refresh asks afresh.
  EXPECT_TRUE(run(second->check_update_position(true)));
  EXPECT_EQ(calls_of("position").size(), 2u);
}

TEST_F(GateV1AccountTest, AFailedFetchLeavesNothingToWaitFor) {
  script("balance", {raise_step(20504), reply_step(reply_file("relay_contract_balance_dual.json"))});
  script("position", {raise_step(10001), reply_step(reply_file("relay_contract_positions_dual.json"))});
  auto dao = make_swap("dual");
  EXPECT_THROW(run(dao->get_account_conf_details()), CommonException);
  EXPECT_FALSE(GateV1BaseDao::shared(*dao).account_info.holds(GateV1BaseDao::account_info_key(*dao)));
  forget_waits();
  EXPECT_EQ(run(dao->get_account_conf_details())["balance"]["USDT"]["positionType"], "double");
  EXPECT_THROW(run(dao->update_position()), CommonException);
  EXPECT_TRUE(run(dao->update_position()));
  // Both second calls asked at once.
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(calls_of("balance").size(), 2u);
  EXPECT_EQ(calls_of("position").size(), 2u);
}

TEST_F(GateV1AccountTest, NothingThatNeedsTheModeIsSentBeforeTheStartReadsIt) {
  auto swap = make_swap();
  swap->margin_type = "cross";
  swap->cache_position_data = Json{{"long", {{"leverage", 10}}}};
  EXPECT_FALSE(run(swap->update_position()));
  EXPECT_EQ(run(swap->maker_open_long_detail(10, 1)), std::nullopt);
  EXPECT_FALSE(run(swap->adjust_leverage(5)));
  EXPECT_FALSE(run(swap->adjust_margin_mode("isolated")));
  EXPECT_TRUE(channel->calls.empty());
  // Said once for the episode.
  ASSERT_EQ(logs_of("initAccountConfFail").size(), 1u);
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["params"], Json({{"name", "BTC/USDT永续"}}));
  EXPECT_NE(local_log("request.log").find("账户配置没有初始化"), std::string::npos);
  // Known, it goes; the episode is over.
  swap->position_mode = "both";
  script("createOrder", {reply_step({{"id", 1}})});
  EXPECT_EQ(run(swap->maker_open_long_detail(10, 1))->order_id, 1);
  swap->position_mode = std::nullopt;
  EXPECT_FALSE(run(swap->update_position()));
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 2u);
  // Delivery paths carry no mode: a leverage change needs only the margin mode.
  auto future = make_future();
  EXPECT_FALSE(run(future->adjust_leverage(5)));
  future->margin_type = "isolated";
  EXPECT_TRUE(run(future->adjust_leverage(5)));
  EXPECT_EQ(calls_of("adjustLeverage").size(), 1u);
  EXPECT_EQ(calls_of("position").size(), 0u);
}

TEST_F(GateV1AccountTest, LeverageGoesInTheAccountsMarginModeAndTheCacheTakesWhatWasSent) {
  struct Row {
    const char* name;
    bool delivery;
    const char* mode;
    const char* margin;
    const char* url;
    const char* params;
    Json cached;  // both sides' leverage afterwards
  };
  const std::vector<Row> rows = {
      {"perpetual cross one-way", false, "both", "cross", "/api/v4/futures/usdt/positions/BTC_USDT/leverage",
       R"({"leverage":"0","cross_leverage_limit":7})", 7.0},
      {"perpetual isolated hedge", false, "dual", "isolated",
       "/api/v4/futures/usdt/dual_comp/positions/BTC_USDT/leverage", R"({"leverage":7,"cross_leverage_limit":0})",
       7.0},
      // A delivery cross change sends "0" alone: the next position read tells the leverage.
      {"delivery cross", true, "both", "cross", "/api/v4/delivery/usdt/positions/BTC_USDT_20240329/leverage",
       R"({"leverage":"0"})", 3.0},
      {"delivery isolated", true, "both", "isolated", "/api/v4/delivery/usdt/positions/BTC_USDT_20240329/leverage",
       R"({"leverage":7})", 7.0},
  };
  int key = 0;
  for (const Row& row : rows) {
    std::shared_ptr<dao_v2::exchange::base::BaseDao> dao;
    const std::string api_key = "key-" + std::to_string(++key);
    if (row.delivery) {
      auto made = make_future(row.mode, api_key);
      made->margin_type = row.margin;
      dao = made;
    } else {
      auto made = make_swap(row.mode, api_key);
      made->margin_type = row.margin;
      dao = made;
    }
    dao->cache_position_data = Json{{"long", {{"leverage", 3.0}}}, {"short", {{"leverage", 3.0}}}};
    EXPECT_TRUE(run(dao->adjust_leverage(7, true, "long"))) << row.name;
    const Json sent = calls_of("adjustLeverage").back();
    EXPECT_EQ(sent["sign_data"]["request_url"], row.url) << row.name;
    EXPECT_EQ(text(sent["sign_data"]["params"]), row.params) << row.name;
    EXPECT_EQ(dao->cache_position_data["long"]["leverage"], row.cached) << row.name;
    EXPECT_EQ(dao->cache_position_data["short"]["leverage"], row.cached) << row.name;
  }
}

TEST_F(GateV1AccountTest, TheMarginModeChangesWithTheCachedLeverage) {
  auto dao = make_swap("both");
  dao->margin_type = "cross";
  EXPECT_FALSE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_TRUE(calls_of("adjustLeverage").empty());
  dao->cache_position_data = Json{{"long", {{"leverage", 0}}}, {"short", {{"leverage", 10}}}};
  // The long side's leverage comes first when it has one.
  dao->cache_position_data["long"].erase("leverage");
  EXPECT_TRUE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_EQ(dao->margin_type, "isolated");
  const Json sent = calls_of("adjustLeverage").back();
  EXPECT_EQ(sent["sign_data"]["request_url"], "/api/v4/futures/usdt/positions/BTC_USDT/leverage");
  EXPECT_EQ(text(sent["sign_data"]["params"]), R"({"leverage":10,"cross_leverage_limit":0})");
  // A refused change leaves the mode as it was.
  script("adjustLeverage", {raise_step(10025)});
  EXPECT_FALSE(run(dao->adjust_margin_mode("cross")));
  EXPECT_EQ(dao->margin_type, "isolated");
}

TEST(GateV1Transfer, SpotAndAContractAccountAreJoinedOnlyWhereAKeyKeepsThemApart) {
  // A spot object of a Gate key, for the ends of a transfer.
  struct SpotEnd : dao_v2::exchange::spot::SpotDao, GateV1Keyed {
    SpotEnd() : SpotDao(nullptr, "btc_usdt:gate", "BTC_USDT", "key-1") {}
  };
  auto spot = std::make_shared<SpotEnd>();
  auto unified_spot = std::make_shared<SpotEnd>();
  unified_spot->key_type = "unified";
  auto swap = std::make_shared<gate_v1_test_support::GateV1SwapDao>(nullptr, "s", "BTC_USDT", "key-1", "classic");
  swap->api_type = "usdt";
  auto future = std::make_shared<gate_v1_test_support::GateV1FutureDao>(nullptr, "f", "BTC_USDT_20240329", "key-1");
  future->trade_type = "future";
  future->api_type = "btc";
  swap->trade_type = "swap";
  struct Row {
    const char* name;
    std::shared_ptr<dao_v2::exchange::init_base::InitBaseDao> from;
    std::shared_ptr<dao_v2::exchange::init_base::InitBaseDao> to;
    bool supported;
    const char* leg;  // "from>to@settle", empty: nothing to send
  };
  const std::vector<Row> rows = {
      {"spot to perpetual", spot, swap, true, "spot>futures@usdt"},
      {"perpetual to spot", swap, spot, true, "futures>spot@usdt"},
      {"spot to delivery", spot, future, true, "spot>delivery@btc"},
      {"delivery to spot", future, spot, true, "delivery>spot@btc"},
      {"unified", unified_spot, swap, true, ""},
      {"one product", swap, swap, true, ""},
      {"between contracts", swap, future, false, ""},
      {"a missing end", nullptr, swap, false, ""},
  };
  for (const Row& row : rows) {
    const auto plan = transfer_plan(row.from.get(), row.to.get());
    EXPECT_EQ(plan.supported, row.supported) << row.name;
    const std::string leg =
        plan.leg ? plan.leg->from + ">" + plan.leg->to + "@" + plan.leg->settle.value_or("none") : "";
    EXPECT_EQ(leg, row.leg) << row.name;
  }
}

TEST_F(GateV1AccountTest, ATransferSendsTheAmountAsDecimalText) {
  auto swap = make_swap("both");
  auto spot = std::make_shared<dao_v2::exchange::spot::SpotDao>(channel, "btc_usdt:gate", "BTC_USDT", "key-1");
  EXPECT_TRUE(run(swap->transfer("usdt", 1e-05, swap, spot)));
  const Json sent = calls_of("transfer").at(0);
  EXPECT_EQ(sent["url"], "/gate/v6/transfer");
  EXPECT_EQ(text(sent["sign_data"]["body"]),
            R"({"currency":"USDT","amount":"0.00001","from":"spot","to":"futures","settle":"usdt"})");
  EXPECT_FALSE(run(swap->transfer("usdt", 1, make_future("both"), swap)));
  EXPECT_EQ(calls_of("transfer").size(), 1u);
}

}  // namespace
