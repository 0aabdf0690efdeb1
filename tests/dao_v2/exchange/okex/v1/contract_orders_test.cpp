#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/okex/v1/contract.h"
#include "dao_v2/exchange/okex/v1/contract_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using contract_test_support::ContractDaoFixture;
using contract_test_support::raise_step;
using contract_test_support::reply_step;
using contract_test_support::intent;
using contract_test_support::OKExV1FutureDao;
using contract_test_support::OKExV1OptionDao;
using contract_test_support::OKExV1SwapDao;
using contract_test_support::text;
using dao_v2::exchange::base::BaseDao;
using exchange_v2::okex::v1::okex_v1_order_params::contract_order_body;
using dao_v2::exchange::order_intent::OrderIntent;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class ContractOrdersTest : public ContractDaoFixture {
 protected:
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
};

// ---- construction and the factory ------------------------------------------------

TEST_F(ContractOrdersTest, TheFactoryBuildsEachProductWithItsClientMarginTypeAndUnderlying) {
  auto swap_dao = std::dynamic_pointer_cast<OKExV1SwapDao>(
      run(BaseDao::get_dao(engine, channel, contract_test_support::SWAP_IDENTIFIER, "key-1", "grid")));
  ASSERT_NE(swap_dao, nullptr);
  EXPECT_EQ(swap_dao->api_type, "swap");
  EXPECT_EQ(swap_dao->api_version, "v6");
  EXPECT_EQ(swap_dao->balance_key, "usdt");
  EXPECT_FALSE(swap_dao->isolated);
  EXPECT_EQ(swap_dao->exchange, swap_dao->client);
  EXPECT_EQ(swap_dao->client->margin_type, "cross");
  EXPECT_EQ(swap_dao->client->underlying, "ETH-USDT");
  EXPECT_EQ(swap_dao->client->inst_type, "SWAP");
  EXPECT_EQ(swap_dao->client->request_origin, "grid");
  EXPECT_EQ(swap_dao->account_type, "2");
  EXPECT_EQ(swap_dao->position_mode, std::nullopt);
  EXPECT_EQ(run(swap_dao->get_position_mode_str()), std::nullopt);

  auto future_dao = std::dynamic_pointer_cast<OKExV1FutureDao>(run(BaseDao::get_dao(
      engine, channel, contract_test_support::FUTURE_IDENTIFIER, "key-1", std::nullopt, std::nullopt, true)));
  ASSERT_NE(future_dao, nullptr);
  EXPECT_EQ(future_dao->api_type, "future");
  EXPECT_EQ(future_dao->balance_key, "btc");
  EXPECT_TRUE(future_dao->isolated);
  EXPECT_EQ(future_dao->client->margin_type, "isolated");
  EXPECT_EQ(future_dao->client->inst_type, "FUTURES");
  EXPECT_EQ(future_dao->cache_leverage_timeout, 3600);

  // An option pair gets its object, with a margin type though its client has none of its own.
  auto option_dao = std::dynamic_pointer_cast<OKExV1OptionDao>(
      run(BaseDao::get_dao(engine, channel, contract_test_support::OPTION_IDENTIFIER, "key-1")));
  ASSERT_NE(option_dao, nullptr);
  EXPECT_EQ(option_dao->api_type, "option");
  EXPECT_EQ(option_dao->client->margin_type, "cross");
  EXPECT_EQ(option_dao->client->underlying, std::nullopt);
  EXPECT_EQ(option_dao->balance_key, "btc");
}

TEST_F(ContractOrdersTest, WithoutItsPairRecordThereIsNoClientAndEveryRequestIsRefused) {
  auto orphan = std::make_shared<OKExV1SwapDao>(channel, "nothing:okex", "X-USDT-SWAP", "key-1", true);
  orphan->set_engine_context(engine);
  EXPECT_FALSE(run(orphan->init()));
  EXPECT_EQ(orphan->client, nullptr);
  EXPECT_TRUE(orphan->isolated);
  // (Its init asked the host for the missing record.)
  const std::size_t asked = channel->calls.size();
  EXPECT_THROW(run(orphan->place_order_detail(intent("taker_open_long", 10, 1))), CommonException);
  EXPECT_THROW(run(orphan->adjust_margin_mode_detail("cross")), CommonException);
  EXPECT_TRUE(orphan->isolated);
  EXPECT_EQ(channel->calls.size(), asked);
}

// ---- placement -----------------------------------------------------------------------

TEST_F(ContractOrdersTest, EachVerbSendsItsBodyWithTheClientIdTagAndModeBookkeeping) {
  using Call = std::function<asio::awaitable<std::optional<Order>>(OKExV1SwapDao&)>;
  struct Row {
    const char* verb;
    Call call;
  };
  const std::vector<Row> rows = {
      {"maker_open_long", [](OKExV1SwapDao& d) { return d.maker_open_long_detail(10, 2); }},
      {"taker_open_long", [](OKExV1SwapDao& d) { return d.taker_open_long_detail(10, 2); }},
      {"market_open_long", [](OKExV1SwapDao& d) { return d.market_open_long_detail(10, 2); }},
      {"maker_close_long", [](OKExV1SwapDao& d) { return d.maker_close_long_detail(10, 2); }},
      {"taker_close_long", [](OKExV1SwapDao& d) { return d.taker_close_long_detail(10, 2); }},
      {"market_close_long", [](OKExV1SwapDao& d) { return d.market_close_long_detail(10, 2); }},
      {"maker_open_short", [](OKExV1SwapDao& d) { return d.maker_open_short_detail(10, 2); }},
      {"taker_open_short", [](OKExV1SwapDao& d) { return d.taker_open_short_detail(10, 2); }},
      {"market_open_short", [](OKExV1SwapDao& d) { return d.market_open_short_detail(10, 2); }},
      {"maker_close_short", [](OKExV1SwapDao& d) { return d.maker_close_short_detail(10, 2); }},
      {"taker_close_short", [](OKExV1SwapDao& d) { return d.taker_close_short_detail(10, 2); }},
      {"market_close_short", [](OKExV1SwapDao& d) { return d.market_close_short_detail(10, 2); }},
  };
  int index = 101;
  for (std::optional<std::string> mode : {std::optional<std::string>("net_mode"),
                                          std::optional<std::string>("long_short_mode"), std::optional<std::string>()}) {
    auto dao = make_swap();
    dao->position_mode = mode;
    dao->request_origin = "grid";
    for (const Row& row : rows) {
      SCOPED_TRACE(mode.value_or("none") + " " + row.verb);
      const std::optional<Order> order = run(row.call(*dao));
      // Partner code, strategy code, "s", the clock's last 8 digits, the running index.
      const std::string id = "okxPartnerCode01GRIDs00000125" + std::to_string(index++);
      ASSERT_TRUE(order.has_value());
      EXPECT_EQ(order->client_id, id);
      EXPECT_EQ(order->order_id, "5512");
      EXPECT_EQ(order->code, 200);
      const Json sent = orders_sent().back();
      Json body = contract_order_body(intent(row.verb, 10, 2), false, mode);
      body["clOrdId"] = id;
      body["tag"] = "okxPartnerCode01";
      Json expected = Json{{"instId", contract_test_support::SWAP_SYMBOL}};
      expected.update(body);
      EXPECT_EQ(text(sent["sign_data"]["body"]), text(expected));
      EXPECT_EQ(text(sent["send_data"]["orders"]),
                std::string(R"({"dbkey": "eth_usdt_swap:okex", "isDual": ")") + (mode == "net_mode" ? "false" : "true") +
                    R"("})");
    }
  }
  // One broker refresh serves every id of its interval.
  EXPECT_EQ(calls_of("getBrokerInfo").size(), 1u);
}

TEST_F(ContractOrdersTest, TheCallersExtraTravelsAsACopyAndAFutureCarriesItsOwnCode) {
  answer("getBrokerInfo", reply_step(Json{{"brokerid", "general"}, {"futuresBrokerid", "futuresCode"}}));
  auto dao = make<OKExV1FutureDao>();
  dao->position_mode = "net_mode";
  const Json extra = {{"orders", {{"strategy", "s-1"}}}, {"forward", {{"hint", 1}}}, {"must_reduce_only", false}};
  Json given = extra;
  run(dao->maker_close_long(30000, 1, false, std::nullopt, false, false, false, given));
  EXPECT_EQ(given, extra);
  const Json sent = orders_sent().back();
  EXPECT_FALSE(sent["sign_data"]["body"].contains("reduceOnly"));
  EXPECT_EQ(sent["sign_data"]["body"]["tag"], "futuresCode");
  EXPECT_EQ(sent["sign_data"]["body"]["clOrdId"], "futuresCodes00000125101");
  EXPECT_EQ(text(sent["send_data"]["orders"]), R"({"dbkey": "btc_usd_future:okex", "strategy": "s-1", "isDual": "false"})");
  EXPECT_EQ(sent["send_data"]["forward"]["hint"], 1);
}

TEST_F(ContractOrdersTest, AnOptionOrderIsALimitWithItsOwnCodeAndNoPositionBookkeeping) {
  answer("getBrokerInfo", reply_step(Json{{"optionBrokerid", "opt"}}));
  auto dao = make<OKExV1OptionDao>();
  dao->account_type = "1";
  const std::optional<Order> order = run(dao->market_open_long_detail(0.015, 3));
  ASSERT_TRUE(order.has_value());
  const Json sent = orders_sent().back();
  // The option code is short enough for all ten clock digits.
  EXPECT_EQ(text(sent["sign_data"]["body"]),
            R"({"instId": "BTC-USD-251226-100000-C", "side": "buy", "ordType": "limit", "sz": "3", "px": "0.015", )"
            R"("tdMode": "cash", "clOrdId": "opts0000000125101", "tag": "opt"})");
  EXPECT_EQ(text(sent["send_data"]["orders"]), R"({"dbkey": "btc_usd_option:okex"})");
}

TEST_F(ContractOrdersTest, AnOptionIdWithTheBuiltInCodeAndAStrategyCodeIsCutToOkxsLength) {
  // The host gives no codes: the built-in 16-character one serves.
  answer("getBrokerInfo", reply_step(nullptr));
  auto dao = make<OKExV1OptionDao>();
  dao->request_origin = "grid";
  run(dao->taker_open_long_detail(0.01, 1));
  const std::string id = orders_sent().back()["sign_data"]["body"]["clOrdId"];
  // Ten clock digits would make 34 characters; the leading two go.
  EXPECT_EQ(id, "c1f7e3KV70a5d29bGRIDs00000125101");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(orders_sent().back()["sign_data"]["body"]["tag"], "c1f7e3KV70a5d29b");

  // Without any code the order goes without clOrdId and tag, and has no client id.
  conf::process_config::get().okex_broker_id.set("");
  const std::optional<Order> order = run(dao->taker_open_long_detail(0.01, 1));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->client_id, std::nullopt);
  EXPECT_FALSE(orders_sent().back()["sign_data"]["body"].contains("clOrdId"));
  EXPECT_FALSE(orders_sent().back()["sign_data"]["body"].contains("tag"));
}

TEST_F(ContractOrdersTest, RepliesWithoutAnIdAndRefusals) {
  auto dao = make_swap();
  // Without an id the order keeps its client id: the chain looks it up by that.
  answer("createOrder", reply_step(Json{{"id", nullptr}}));
  std::optional<Order> order = run(dao->taker_open_long_detail(10, 1));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->order_id, nullptr);
  EXPECT_EQ(order->client_id, "okxPartnerCode01s00000125101");
  EXPECT_EQ(order->code, 200);

  // A refusal reaches the caller with the Order as built, carrying the refusal's code.
  answer("createOrder", raise_step(10006, "no money"));
  try {
    run(dao->taker_open_long_detail(10, 1));
    ADD_FAILURE() << "no refusal";
  } catch (const CommonException& e) {
    const auto* refused = std::get_if<Order>(&e.get_data());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code, 10006);
    EXPECT_EQ(refused->client_id, "okxPartnerCode01s00000125102");
  }
  // Through the core the caller gets that Order.
  const auto placed = run(dao->taker_open_long(10, 1));
  ASSERT_TRUE(dao_v2::exchange::base::placed_order(placed).has_value());
  EXPECT_EQ(dao_v2::exchange::base::placed_order(placed)->code, 10006);

  // A market order by value has no contracts to send.
  const std::size_t before = orders_sent().size();
  EXPECT_THROW(run(dao->market_open_long_detail(nullptr, nullptr, 100)), CommonException);
  EXPECT_EQ(orders_sent().size(), before);
}

TEST_F(ContractOrdersTest, TransfersNeedNoRequest) {
  auto dao = make_swap();
  auto other = make<OKExV1FutureDao>();
  EXPECT_TRUE(run(dao->transfer("usdt", 10, other)));
  EXPECT_TRUE(run(other->transfer_detail("btc", 1)));
  EXPECT_TRUE(channel->calls.empty());
}

}  // namespace
