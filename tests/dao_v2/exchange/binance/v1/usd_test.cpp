#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/future_family.h"
#include "dao_v2/exchange/binance/v1/future_test_support.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "dao_v2/exchange/binance/v1/usd.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exchange_v2/binance/v1/binance_v1_order_params.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace {

using dao_v2::exchange::base::BaseDao;
using exchange_v2::binance::v1::binance_v1_order_params::future_order_params;
using dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using future_test_support::FutureDaoFixture;
using lib::Json;
using model::order_model::Order;
using unified_test_support::BinanceV1BaseDao;
using unified_test_support::Step;
using unified_test_support::text;

class UsdDaoTest : public FutureDaoFixture {
 protected:
  void SetUp() override {
    FutureDaoFixture::SetUp();
    replies["createOrder"] = reply_step({{"id", 83}});
  }
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
  std::size_t fetches() const { return calls_of("account").size(); }

  // A script of account-configuration answers, one per request, then failures.
  void script_account(std::vector<Step> steps) {
    auto shared = std::make_shared<std::vector<Step>>(std::move(steps));
    auto next = std::make_shared<std::size_t>(0);
    channel->fallback = [this, shared, next](const support::FakeChannel::Call& call) {
      if (operation_of(call) == "account") {
        if (*next < shared->size()) return (*shared)[(*next)++];
        return raise_step(10001);
      }
      auto found = replies.find(operation_of(call));
      return found == replies.end() ? Step{} : found->second;
    };
  }
};

// ---- construction and the factory ------------------------------------------------

TEST_F(UsdDaoTest, TheFactoryBuildsItForAClassicKeyAndItStartsUnconfigured) {
  auto built = run(BaseDao::get_dao(engine, channel, unified_test_support::USDT_IDENTIFIER, "key-1", "quant"));
  auto usd = std::dynamic_pointer_cast<BinanceV1UsdDao>(built);
  ASSERT_NE(usd, nullptr);
  EXPECT_EQ(usd->api_type, "usd");
  EXPECT_EQ(usd->api_version, "v6");
  EXPECT_EQ(usd->balance_key, "usdt");
  EXPECT_EQ(usd->request_origin, "quant");
  EXPECT_EQ(usd->client->request_origin, "quant");
  EXPECT_EQ(usd->exchange, usd->client);
  EXPECT_EQ(usd->position_mode, std::nullopt);
  EXPECT_EQ(usd->margin_mode, std::nullopt);
  EXPECT_EQ(usd->multi_margin, std::nullopt);
  EXPECT_EQ(run(usd->get_position_mode_str()), std::nullopt);

  // Without a pair record there is no client.
  auto orphan = std::make_shared<BinanceV1UsdDao>(channel, "nothing:binance", "XUSDT", "key-1");
  orphan->set_engine_context(engine);
  EXPECT_FALSE(run(orphan->init()));
  EXPECT_EQ(orphan->client, nullptr);
}

// ---- orders and client order ids -----------------------------------------------------

TEST_F(UsdDaoTest, EachVerbSendsItsIntentWithTheBookkeepingOfItsMode) {
  using Call = std::function<asio::awaitable<std::optional<Order>>(BinanceV1UsdDao&)>;
  struct Row {
    const char* verb;
    Call call;
  };
  const std::vector<Row> rows = {
      {"maker_open_long", [](BinanceV1UsdDao& d) { return d.maker_open_long_detail(10, 2); }},
      {"taker_open_long", [](BinanceV1UsdDao& d) { return d.taker_open_long_detail(10, 2); }},
      {"market_open_long", [](BinanceV1UsdDao& d) { return d.market_open_long_detail(10, 2); }},
      {"maker_close_long", [](BinanceV1UsdDao& d) { return d.maker_close_long_detail(10, 2); }},
      {"taker_close_long", [](BinanceV1UsdDao& d) { return d.taker_close_long_detail(10, 2); }},
      {"market_close_long", [](BinanceV1UsdDao& d) { return d.market_close_long_detail(10, 2); }},
      {"maker_open_short", [](BinanceV1UsdDao& d) { return d.maker_open_short_detail(10, 2); }},
      {"taker_open_short", [](BinanceV1UsdDao& d) { return d.taker_open_short_detail(10, 2); }},
      {"market_open_short", [](BinanceV1UsdDao& d) { return d.market_open_short_detail(10, 2); }},
      {"maker_close_short", [](BinanceV1UsdDao& d) { return d.maker_close_short_detail(10, 2); }},
      {"taker_close_short", [](BinanceV1UsdDao& d) { return d.taker_close_short_detail(10, 2); }},
      {"market_close_short", [](BinanceV1UsdDao& d) { return d.market_close_short_detail(10, 2); }},
  };
  int index = 101;
  for (const char* mode : {"dual", "both"}) {
    auto dao = make_usd("key-1", mode);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode) + " " + row.verb);
      const std::optional<Order> order = run(row.call(*dao));
      const std::string id = "x-RELAYF01s00000125" + std::to_string(index++);
      ASSERT_TRUE(order.has_value());
      EXPECT_EQ(order->client_id, id);
      EXPECT_EQ(order->order_id, 83);
      EXPECT_EQ(order->code, 200);
      const Json sent = orders_sent().back();
      const OrderIntent asked = OrderIntent::of(verb_shape(row.verb), 10, 2, nullptr, false, false, Json::object());
      EXPECT_EQ(text(sent["sign_data"]["body"]), text(future_order_params(asked, "ETHUSDT", mode, id)));
      EXPECT_EQ(sent["sign_data"]["request_url"], "/fapi/v1/order");
      EXPECT_EQ(sent["url"], "/binance/usd/v6/createOrder");
      EXPECT_EQ(text(sent["send_data"]["orders"]), std::string(R"({"dbkey": "eth_usdt_swap:binance", "isDual": ")") +
                                                       (std::string(mode) == "dual" ? "true" : "false") + R"("})");
    }
  }
  // One broker refresh serves every id of its interval.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(UsdDaoTest, TheCallersExtraIsReadAndNeverWritten) {
  auto dao = make_usd("key-1", "both");
  const Json extra = {{"orders", {{"strategy", "s-1"}}}, {"forward", {{"hint", 1}}}, {"must_reduce_only", false}};
  Json given = extra;
  run(dao->maker_close_long(2500, 1, false, std::nullopt, false, false, false, given));
  EXPECT_EQ(given, extra);
  Json sent = orders_sent().back();
  EXPECT_FALSE(sent["sign_data"]["body"].contains("reduceOnly"));
  EXPECT_EQ(text(sent["send_data"]["orders"]), R"({"dbkey": "eth_usdt_swap:binance", "strategy": "s-1", "isDual": "false"})");
  EXPECT_EQ(sent["send_data"]["forward"]["hint"], 1);

  // Two orders never share a bookkeeping entry: the second starts from its own map.
  dao->position_mode = "dual";
  run(dao->taker_open_short(2500, 1));
  EXPECT_EQ(text(orders_sent().back()["send_data"]["orders"]), R"({"dbkey": "eth_usdt_swap:binance", "isDual": "true"})");
  EXPECT_EQ(given, extra);
}

TEST_F(UsdDaoTest, WithoutAUsablePositionModeNothingIsSentAndTheReasonIsLogged) {
  auto dao = make_usd();
  channel->logs.clear();
  EXPECT_EQ(run(dao->maker_open_long_detail(10, 1)), std::nullopt);
  ASSERT_EQ(logs_of("initAccountConfFail").size(), 1u);
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["params"], Json({{"name", "ETH/USDT永续"}}));
  EXPECT_EQ(logs_of("initAccountConfFail")[0]["log_type"], "error");
  dao->position_mode = "hedge";
  EXPECT_EQ(run(dao->taker_close_short_detail(10, 1)), std::nullopt);
  EXPECT_EQ(logs_of("positionModeFormat").size(), 1u);
  EXPECT_TRUE(orders_sent().empty());
  EXPECT_TRUE(calls_of("getBrokerInfo").empty());
}

TEST_F(UsdDaoTest, RepliesWithoutAnIdAndRefusalsCarryTheOrder) {
  auto dao = make_usd("key-1", "dual");
  struct Row {
    Json reply;
    Json order_id;
  };
  // Only a missing or null id is absent: 0 is an id.
  const std::vector<Row> rows = {{{{"id", 0}}, 0},          {{{"id", "9"}}, "9"},   {Json::object(), nullptr},
                                 {{{"id", nullptr}}, nullptr}, {Json::array({1}), nullptr}, {Json(nullptr), nullptr}};
  for (const Row& row : rows) {
    replies["createOrder"] = reply_step(row.reply);
    const std::optional<Order> order = run(dao->taker_open_long_detail(1, 1));
    ASSERT_TRUE(order.has_value()) << row.reply;
    EXPECT_EQ(order->order_id, row.order_id) << row.reply;
    EXPECT_EQ(order->code, 200) << row.reply;
  }
  // A request that timed out still names its client id, so the order can be found.
  channel->raise(3001, nullptr, "timed out");
  try {
    run(dao->maker_open_long_detail(1, 1));
    ADD_FAILURE() << "no refusal";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 3001);
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 3001);
    EXPECT_EQ(order->client_id, "x-RELAYF01s00000125107");
    EXPECT_TRUE(order->order_id.is_null());
  }
  // Through the public verb the refusal becomes its log and the attached order.
  channel->raise(3001, nullptr, "timed out");
  const auto placed = run(dao->maker_open_long(1, 1));
  const auto& order = dao_v2::exchange::base::placed_order(placed);
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->code, 3001);
  EXPECT_EQ(order->client_id, "x-RELAYF01s00000125108");
}

TEST_F(UsdDaoTest, ClientOrderIdsReadTagPrefixSClockIndex) {
  auto dao = make_usd("key-1", "both");
  dao->request_origin = "quant:arb";
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->future_client, BinanceV1BaseDao::BrokerTag::future)), "x-RELAYF01ARBGs00000125101");
  // The clock's digits keep their leading zeros; the index wraps from 999 to 100.
  for (int i = 102; i < 999; ++i) lib::number_util::get_index();
  set_time(1700000000.0078125);
  dao->request_origin = "";
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->future_client, BinanceV1BaseDao::BrokerTag::future)), "x-RELAYF01s00000007999");
  EXPECT_EQ(run(BinanceV1BaseDao::get_broker_id(*dao, dao->future_client, BinanceV1BaseDao::BrokerTag::future)), "x-RELAYF01s00000007100");
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
  // The tags are asked for again once they are due.
  later(301);
  run(BinanceV1BaseDao::get_broker_id(*dao, dao->future_client, BinanceV1BaseDao::BrokerTag::future));
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 2u);

  // Without any futures tag the order still goes out, without an id.
  new_process(dao);
  conf::process_config::get().binance_future_broker_id.set("");
  replies["getBrokerInfo"] = reply_step({{"spotBrokerid", "x-S"}});
  const std::optional<Order> order = run(dao->market_open_long_detail(nullptr, 1));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->client_id, std::nullopt);
  EXPECT_FALSE(orders_sent().back()["sign_data"]["body"].contains("newClientOrderId"));
}

// ---- account configuration ------------------------------------------------------------

TEST_F(UsdDaoTest, AccountConfigurationOutcomes) {
  struct Row {
    const char* name;
    std::vector<Step> answers;
    bool result;
    const char* raised;  // the LogException's key, or none
    Json request_code;   // the raised exception's
    std::optional<bool> multi_margin;
    std::optional<std::string> position_mode;
    std::size_t fetches;
    std::size_t waits;
  };
  const std::vector<Row> rows = {
      {"both flags in one record",
       {reply_step({{"multiAssetsMargin", "true"}, {"dualSidePosition", false}})},
       true, nullptr, nullptr, true, "both", 1, 0},
      {"an unreadable multi-assets flag",
       {reply_step({{"multiAssetsMargin", "yes"}, {"dualSidePosition", true}})},
       false, "accountConfFormat", nullptr, std::nullopt, std::nullopt, 1, 0},
      {"an unreadable position mode keeps the flag read before it",
       {reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", "TRUE"}})},
       false, "positionModeFormat", nullptr, false, std::nullopt, 1, 0},
      {"three failed fetches", {raise_step(10001), raise_step(10001), raise_step(30002)},
       false, "getPositionModeRetry", 30002, std::nullopt, std::nullopt, 3, 3},
      {"two failed fetches, then a record",
       {raise_step(10001), raise_step(10001), reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", "true"}})},
       true, nullptr, nullptr, false, "dual", 3, 2},
      // A record lacking the position mode is asked again, not waited out.
      {"a record without the position mode, then a whole one",
       {reply_step({{"multiAssetsMargin", false}}), reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", true}})},
       true, nullptr, nullptr, false, "dual", 2, 1},
      {"records without the position mode only",
       {reply_step({{"multiAssetsMargin", false}}), reply_step({{"multiAssetsMargin", false}}),
        reply_step({{"multiAssetsMargin", false}})},
       false, "getPositionModeRetry", 200, false, std::nullopt, 3, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    new_process();
    channel->calls.clear();
    forget_waits();
    script_account(row.answers);
    auto dao = make_usd();
    try {
      EXPECT_EQ(run(dao->init_account_conf()), row.result);
      EXPECT_EQ(row.raised, nullptr);
    } catch (const LogException& e) {
      ASSERT_NE(row.raised, nullptr) << e.log_key;
      EXPECT_EQ(e.log_key, row.raised);
      if (!row.request_code.is_null()) {
        EXPECT_EQ(e.request_code, row.request_code);
      }
      if (std::string(row.raised) != "getPositionModeRetry") {
        EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
      }
    }
    EXPECT_EQ(dao->multi_margin, row.multi_margin);
    EXPECT_EQ(dao->position_mode, row.position_mode);
    EXPECT_EQ(fetches(), row.fetches);
    EXPECT_EQ(waits_of(1000), row.waits);
  }
}

TEST_F(UsdDaoTest, ACloseInThePauseBetweenTriesEndsThemAtOnce) {
  using namespace std::chrono_literals;
  script_account({raise_step(10001), raise_step(10001)});
  auto dao = make_usd();
  // The close ends the pause then and there: no time passes.
  const std::chrono::milliseconds before = clock.elapsed();
  EXPECT_EQ(close_in_pause(dao, dao->init_account_conf(), 1000ms), std::optional<bool>(true));
  EXPECT_EQ(clock.elapsed(), before);
  EXPECT_EQ(fetches(), 1u);
  EXPECT_FALSE(dao->position_mode);
}

TEST_F(UsdDaoTest, ARepeatedConfigurationRefreshesAndAClosedObjectAsksNothing) {
  script_account({reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", false}}),
                  reply_step({{"multiAssetsMargin", "true"}, {"dualSidePosition", "true"}})});
  auto dao = make_usd();
  EXPECT_TRUE(run(dao->init_account_conf()));
  new_process(dao);
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->multi_margin, true);
  EXPECT_EQ(dao->position_mode, "dual");
  // A refresh that fails keeps what is known, in one try.
  new_process(dao);
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->position_mode, "dual");
  EXPECT_EQ(fetches(), 3u);
  EXPECT_EQ(waits_of(1000), 0u);

  // Objects of one key share one request.
  auto other = make_usd();
  script_account({reply_step({{"multiAssetsMargin", false}, {"dualSidePosition", false}})});
  new_process(dao, other);
  EXPECT_TRUE(run(other->init_account_conf()));
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->position_mode, "both");
  EXPECT_EQ(fetches(), 4u);

  dao->close();
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_TRUE(run(dao->init_multi_margin()));
  EXPECT_EQ(fetches(), 4u);
  EXPECT_TRUE(calls_of("multiAssetsMargin").empty());
}

TEST_F(UsdDaoTest, MultiAssetsModeReads) {
  auto dao = make_usd();
  struct Row {
    Step answer;
    std::optional<bool> result;
  };
  const std::vector<Row> rows = {
      {reply_step({{"multiAssetsMargin", "false"}}), false}, {reply_step({{"multiAssetsMargin", true}}), true},
      // No value in the reply: the stored one stands.
      {reply_step(Json::object()), true},                    {reply_step({{"multiAssetsMargin", "TRUE"}}), false},
      {raise_step(10001), std::nullopt},
  };
  for (const Row& row : rows) {
    replies["multiAssetsMargin"] = row.answer;
    EXPECT_EQ(run(dao->get_multi_margin()), row.result);
  }
  EXPECT_EQ(dao->multi_margin, false);
  EXPECT_EQ(logs_of("getMultiMarginModeFail").size(), 1u);
  EXPECT_TRUE(dao->error_time.has_value());

  // false is a value; three failures are the retry error.
  replies["multiAssetsMargin"] = reply_step({{"multiAssetsMargin", false}});
  EXPECT_TRUE(run(dao->init_multi_margin()));
  replies["multiAssetsMargin"] = raise_step(10001);
  forget_waits();
  try {
    run(dao->init_multi_margin());
    ADD_FAILURE() << "no retry error";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "getMultiMarginRetry");
    EXPECT_EQ(e.print_str, "初始化资产模式失败，请重试");
  }
  EXPECT_EQ(waits_of(1000), 3u);
}

// ---- leverage, margin type, funding, transfers -------------------------------------------

TEST_F(UsdDaoTest, LeverageAndMarginTypeFromTheSymbolConfiguration) {
  struct Row {
    const char* name;
    Json reply;
    Json leverage;
    std::optional<std::string> margin_mode;
  };
  const Json mine = {{"symbol", "ETHUSDT"}, {"marginType", "isolated"}, {"leverage", "20"}};
  const std::vector<Row> rows = {
      {"the symbol's entry", {{"list", {{{"symbol", "BTCUSDT"}, {"marginType", "cross"}, {"leverage", 5}}, mine}}},
       20.0, "isolated"},
      {"only the first entry of the symbol counts",
       {{"list", {mine, {{"symbol", "ETHUSDT"}, {"marginType", "cross"}, {"leverage", 3}}}}}, 20.0, "isolated"},
      {"capitals are no margin type", {{"list", {{{"symbol", "ETHUSDT"}, {"marginType", "ISOLATED"}, {"leverage", 7}}}}},
       7.0, std::nullopt},
      {"a missing leverage still teaches the mode", {{"list", {{{"symbol", "ETHUSDT"}, {"marginType", "cross"}}}}},
       nullptr, "cross"},
      {"an older relay's list", {{"response", {{{"symbol", "ETHUSDT"}, {"leverage", "3"}}}}}, 3.0, std::nullopt},
      {"an empty list", {{"list", Json::array()}}, nullptr, std::nullopt},
      {"another symbol only", {{"list", {{{"symbol", "ethusdt"}, {"marginType", "cross"}, {"leverage", 1}}}}}, nullptr,
       std::nullopt},
      {"no list", {{"list", "x"}}, nullptr, std::nullopt},
      {"no map", Json::array(), nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    auto dao = make_usd();
    replies["leverage"] = reply_step(row.reply);
    EXPECT_EQ(run(dao->get_leverage_detail("long")), row.leverage) << row.name;
    EXPECT_EQ(run(dao->get_leverage_detail("short")), row.leverage) << row.name;
    EXPECT_EQ(dao->margin_mode, row.margin_mode) << row.name;
  }
  EXPECT_EQ(calls_of("leverage")[0]["sign_data"]["request_url"], "/fapi/v1/symbolConfig");

  // The margin type is learnt through the leverage only while it is unknown.
  auto dao = make_usd();
  replies["leverage"] = reply_step({{"list", {mine}}});
  const std::size_t before = calls_of("leverage").size();
  EXPECT_EQ(run(dao->get_position_isolated()), true);
  dao->margin_mode = "cross";
  EXPECT_EQ(run(dao->get_position_isolated()), false);
  EXPECT_EQ(calls_of("leverage").size(), before + 1);
  auto unknown = make_usd();
  replies["leverage"] = reply_step({{"list", Json::array()}});
  EXPECT_EQ(run(unknown->get_position_isolated()), nullptr);
}

TEST_F(UsdDaoTest, MarginModeChangesAndLeverageAdjustments) {
  auto dao = make_usd();
  EXPECT_FALSE(run(dao->adjust_margin_mode_detail("")));
  EXPECT_TRUE(calls_of("setMarginMode").empty());
  struct Row {
    const char* asked;
    const char* sent;
    const char* mode;
  };
  for (const Row& row : {Row{"cross", "CROSSED", "cross"}, Row{"isolated", "ISOLATED", "isolated"},
                         Row{"ISOLATED", "CROSSED", "cross"}}) {
    EXPECT_TRUE(run(dao->adjust_margin_mode_detail(row.asked))) << row.asked;
    EXPECT_EQ(text(calls_of("setMarginMode").back()["sign_data"]["body"]),
              std::string(R"({"symbol": "ETHUSDT", "marginType": ")") + row.sent + R"("})");
    EXPECT_EQ(dao->margin_mode, row.mode) << row.asked;
  }
  // A refused change leaves the mode as it was.
  replies["setMarginMode"] = raise_step(10001);
  EXPECT_FALSE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_EQ(dao->margin_mode, "cross");

  EXPECT_TRUE(run(dao->adjust_leverage_detail(20.7, "short")));
  EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]), R"({"symbol": "ETHUSDT", "leverage": 20})");
}

TEST_F(UsdDaoTest, FundingRecordsPassTheRelaysValuesThrough) {
  auto dao = make_usd();
  struct Row {
    Json reply;
    Json record;
  };
  const std::vector<Row> rows = {
      {{{"ETHUSDT", {{"fundRate", "0.0001"}, {"fundTime", 1700000000000}}}},
       {{"fund_ratio", "0.0001"}, {"fund_time", 1700000000000}}},
      {{{"ETHUSDT", {{"fundRate", 0.0002}}}}, {{"fund_ratio", 0.0002}, {"fund_time", nullptr}}},
      {{{"BTCUSDT", {{"fundRate", "1"}, {"fundTime", 1}}}}, nullptr},
      {{{"ETHUSDT", "0.1"}}, nullptr},
      {Json(nullptr), nullptr},
  };
  for (const Row& row : rows) {
    replies["getFundRatio"] = reply_step(row.reply);
    EXPECT_EQ(run(dao->get_fund_ratio_detail()), row.record) << row.reply;
  }
  const Json history = {{"lists", {{{"symbol", "ETHUSDT"}, {"type", "fund"}, {"amount", "-0.1"}}}}};
  replies["fundDetails"] = reply_step(history);
  EXPECT_EQ(run(dao->get_fund_history_detail()), history);
  EXPECT_EQ(calls_of("fundDetails")[0]["sign_data"]["params"]["incomeType"], "FUNDING_FEE");
  replies["apiRestrictions"] = reply_step({{"enableFutures", true}});
  EXPECT_EQ(run(dao->get_api_restrictions_details()), Json({{"enableFutures", true}}));
}

TEST_F(UsdDaoTest, TransfersNameTheUsdMWallet) {
  auto usd = make_usd();
  auto spot = std::make_shared<dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao>(
      channel, binance_dao_test_support::IDENTIFIER, "ETHUSDT", "key-1");
  spot->set_engine_context(engine);
  ASSERT_TRUE(run(spot->init()));
  EXPECT_TRUE(run(usd->transfer_detail("usdt", 5, spot, usd)));
  EXPECT_TRUE(run(usd->transfer_detail("usdt", 6, usd, spot)));
  auto other = make_usd();
  EXPECT_FALSE(run(usd->transfer_detail("usdt", 7, other, usd)));
  const auto sent = calls_of("transfer");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["sign_data"]["body"]["type"], "UMFUTURE_MAIN");
  EXPECT_EQ(sent[1]["sign_data"]["body"]["type"], "MAIN_UMFUTURE");
  EXPECT_EQ(sent[1]["sign_data"]["body"]["asset"], "USDT");
}

// ---- positions ------------------------------------------------------------------------------

TEST_F(UsdDaoTest, PositionRecordsByMode) {
  struct Row {
    const char* name;
    const char* mode;
    Json positions;
    const char* expected;
  };
  const char* empty = R"({"long": {"total": 0, "free": 0, "averagePrice": 0}, "short": {"total": 0, "free": 0, "averagePrice": 0}})";
  const std::vector<Row> rows = {
      {"no positions", "both", Json::array(), empty},
      {"a negative one-way size is the short side", "both",
       {{{"symbol", "ETHUSDT"}, {"side", "both"}, {"total", "-0.5"}, {"free", -3}, {"averagePrice", "2500.5"}}},
       R"({"long": {"total": 0, "free": 0, "averagePrice": 0}, "short": {"total": 0.5, "free": 3.0, "averagePrice": 2500.5}})"},
      {"a zero one-way size is the long side", "both",
       {{{"symbol", "ETHUSDT"}, {"side", "both"}, {"total", 0}, {"free", 0}, {"averagePrice", "n/a"}}},
       R"({"long": {"total": 0.0, "free": 0.0, "averagePrice": 0.0}, "short": {"total": 0, "free": 0, "averagePrice": 0}})"},
      {"one-way ignores hedge entries", "both",
       {{{"symbol", "ETHUSDT"}, {"side", "long"}, {"total", 1}, {"free", 1}},
        {{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", 1}, {"free", 1}}},
       empty},
      {"hedge mode reads both sides and ignores one-way entries", "dual",
       {{{"symbol", "ETHUSDT"}, {"side", "both"}, {"total", 9}, {"free", 9}},
        {{"symbol", "ETHUSDT"}, {"side", "long"}, {"total", "2"}, {"free", "1.5"}, {"averagePrice", "2400"}},
        {{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", "1"}, {"free", "1"}, {"averagePrice", "2600"}},
        {{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", "3"}, {"free", "2"}, {"averagePrice", "2610"}}},
       R"({"long": {"total": 2.0, "free": 1.5, "averagePrice": 2400.0}, "short": {"total": 3.0, "free": 2.0, "averagePrice": 2610.0}})"},
      {"other symbols, other letter cases and entries without a side are not this pair's", "dual",
       {{{"symbol", "ethusdt"}, {"side", "long"}, {"total", 5}, {"free", 5}},
        {{"symbol", "BTCUSDT"}, {"side", "long"}, {"total", 5}, {"free", 5}},
        {{"symbol", "ETHUSDT"}, {"total", 5}, {"free", 5}}},
       empty},
      // Another pair's broken entry is its own object's business.
      {"malformed entries of other symbols", "dual",
       {{{"symbol", "BTCUSDT"}, {"side", "long"}, {"total", nullptr}}, "garbage", nullptr,
        {{"side", "long"}, {"total", 1}},
        {{"symbol", "ETHUSDT"}, {"side", "long"}, {"total", 1}, {"free", 1}, {"averagePrice", 10}}},
       R"({"long": {"total": 1.0, "free": 1.0, "averagePrice": 10.0}, "short": {"total": 0, "free": 0, "averagePrice": 0}})"},
  };
  for (const Row& row : rows) {
    auto dao = make_usd("key-1", row.mode);
    replies["position"] = reply_step({{"positions", row.positions}});
    EXPECT_TRUE(run(dao->update_position(true))) << row.name;
    EXPECT_EQ(text(dao->cache_position_data), row.expected) << row.name;
  }
  EXPECT_TRUE(logs_of("positionFormat").empty());
}

TEST_F(UsdDaoTest, AMalformedPositionReplyKeepsTheCacheAndIsReportedOncePerEpisode) {
  auto dao = make_usd("key-1", "dual");
  const Json good = {{"positions", {{{"symbol", "ETHUSDT"}, {"side", "long"}, {"total", 1}, {"free", 1}}}}};
  replies["position"] = reply_step(good);
  ASSERT_TRUE(run(dao->update_position(true)));
  const Json cached = dao->cache_position_data;
  const std::vector<Json> malformed = {
      Json(nullptr), Json::array(), {{"positions", "x"}}, Json::object(),
      {{"positions", {{{"symbol", "ETHUSDT"}, {"side", "long"}, {"total", 1}}}}},
      {{"positions", {{{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", 1}, {"free", nullptr}}}}},
  };
  for (const Json& reply : malformed) {
    replies["position"] = reply_step(reply);
    EXPECT_FALSE(run(dao->update_position(true))) << reply;
    EXPECT_EQ(dao->cache_position_data, cached) << reply;
  }
  ASSERT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_EQ(logs_of("positionFormat")[0]["params"], Json({{"msg", "None"}}));
  // A good reply ends the episode; the next malformed one is reported again.
  replies["position"] = reply_step(good);
  EXPECT_TRUE(run(dao->update_position(true)));
  replies["position"] = reply_step(Json(nullptr));
  EXPECT_FALSE(run(dao->update_position(true)));
  EXPECT_EQ(logs_of("positionFormat").size(), 2u);

  // Through the core, the failed refresh is a failed position state.
  EXPECT_FALSE(run(dao->check_update_position(true)));
  EXPECT_FALSE(dao->position_state);

  // Without a position mode nothing is asked.
  auto unset = make_usd();
  const std::size_t asked = calls_of("position").size();
  EXPECT_FALSE(run(unset->update_position(true)));
  EXPECT_EQ(calls_of("position").size(), asked);
}

// ---- balances -------------------------------------------------------------------------------

TEST_F(UsdDaoTest, BalanceRecordsAndAccountTotals) {
  struct Row {
    const char* name;
    std::optional<bool> multi_margin;
    Json reply;
    const char* balance;
    const char* totals;  // total_balance_data afterwards
  };
  const Json totals = {{"walletBalance", "100.123456789"}, {"unrealizedProfit", "-0.1"}, {"availableBalance", "75.5"}};
  const std::vector<Row> rows = {
      {"any letter case of the margin asset", false,
       {{"balance", {{"USDT", {{"total", "10"}, {"free", "-2"}}}}}, {"total", totals}},
       R"({"usdt": {"total": 10.0, "free": -2.0, "unrealisedPnl": -0.1}})", R"({"old": 1})"},
      {"multi-assets totals", true,
       {{"balance", {{"usdt", {{"total", 1}, {"free", 1}}}}}, {"total", totals}},
       R"({"usdt": {"total": 1.0, "free": 1.0, "unrealisedPnl": -0.1}})",
       R"({"total": 100.02345679, "free": 75.5, "unrealisedPnl": -0.1})"},
      {"no account totals", true, {{"balance", {{"USDT", {{"total", 3}, {"free", 2}}}}}},
       R"({"usdt": {"total": 3.0, "free": 2.0}})", R"({"old": 1})"},
      {"the asset missing", false, {{"balance", {{"BTC", {{"total", 3}, {"free", 2}}}}}, {"total", totals}},
       R"({"usdt": {"total": 0, "free": 0, "unrealisedPnl": -0.1}})", R"({"old": 1})"},
      {"other assets' broken entries", false,
       {{"balance", {{"BNB", {{"total", 1}}}, {"DOGE", "x"}, {"USDT", {{"total", "4"}, {"free", "3"}}}}}},
       R"({"usdt": {"total": 4.0, "free": 3.0}})", R"({"old": 1})"},
  };
  for (const Row& row : rows) {
    auto dao = make_usd("key-1");
    dao->multi_margin = row.multi_margin;
    dao->total_balance_data = {{"old", 1}};
    replies["balance"] = reply_step(row.reply);
    EXPECT_TRUE(run(dao->update_balance(true))) << row.name;
    EXPECT_EQ(text(dao->cache_balance_data), row.balance) << row.name;
    EXPECT_EQ(text(dao->total_balance_data), row.totals) << row.name;
  }
  EXPECT_TRUE(logs_of("balanceFormat").empty());

  auto dao = make_usd();
  replies["balance"] = reply_step({{"balance", {{"USDT", {{"total", 1}, {"free", 1}}}}}});
  ASSERT_TRUE(run(dao->update_balance(true)));
  for (const Json& reply : {Json{{"balance", Json::array({1})}}, Json{{"balance", {{"USDT", {{"free", 1}}}}}},
                            Json(nullptr)}) {
    replies["balance"] = reply_step(reply);
    EXPECT_FALSE(run(dao->update_balance(true))) << reply;
    EXPECT_EQ(text(dao->cache_balance_data), R"({"usdt": {"total": 1.0, "free": 1.0}})");
  }
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
}

TEST_F(UsdDaoTest, MarginFreeBalance) {
  const Json reply = {{"balance", {{"USDT", {{"total", 10}, {"free", 8}}}}},
                      {"total", {{"walletBalance", 50}, {"unrealizedProfit", 0}, {"availableBalance", 40}}}};
  replies["balance"] = reply_step(reply);
  auto dao = make_usd();
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), 8.0);
  dao->multi_margin = true;
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), 40.0);
  // Without a balance key nothing is asked.
  dao->balance_key.reset();
  const std::size_t asked = calls_of("balance").size();
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), nullptr);
  EXPECT_EQ(calls_of("balance").size(), asked);
  // A failed refresh has no figure.
  auto failing = make_usd("key-2");
  replies["balance"] = raise_step(10001);
  EXPECT_EQ(run(failing->get_margin_free_balance(true)), nullptr);
}

}  // namespace

// ---- fills ------------------------------------------------------------------------

TEST_F(UsdDaoTest, FillsAreReadThroughTheFuturesClient) {
  auto dao = make_usd("key-1", "both");
  const Json fill = {{"orderId", 83}, {"id", 5}, {"price", 2500}, {"amount", 0.01}};
  const Json other = {{"orderId", 84}, {"id", 6}, {"price", 2501}, {"amount", 0.02}};
  replies["orderTrade"] = reply_step({{"info", {{unified_test_support::USDT_IDENTIFIER, Json::array({fill, other})}}}});
  const auto trades = run(dao->get_order_trade(83));
  ASSERT_EQ(trades.size(), 1u);
  const std::vector<Json> asked = calls_of("orderTrade");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dump().find("\"orderId\":\"83\"") != std::string::npos, true) << asked[0];
}
