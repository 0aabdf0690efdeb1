// Gate contract orders as the host receives them, client order ids, and
// what a placement answers.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/gate/v1/contract.h"
#include "dao_v2/exchange/gate/v1/gate_v1_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"

namespace {

using dao_v2::exchange::gate::v1::contract::client_order_id;
using exceptions::common_exception::CommonException;
using gate_v1_test_support::GateV1Fixture;
using gate_v1_test_support::raise_step;
using gate_v1_test_support::reply_file;
using gate_v1_test_support::reply_step;
using gate_v1_test_support::text;
using lib::Json;
using model::order_model::Order;
using GateV1SwapDaoPtr = std::shared_ptr<gate_v1_test_support::GateV1SwapDao>;

class GateV1OrdersTest : public GateV1Fixture {
 protected:
  std::vector<Json> orders_sent() const { return calls_of("createOrder"); }
};

TEST_F(GateV1OrdersTest, AnOrderReachesTheHostWithItsExactBodyInEachMode) {
  script("createOrder", {reply_step(reply_file("relay_contract_create_order.json"))});
  struct Row {
    const char* name;
    const char* mode;
    std::function<asio::awaitable<std::optional<Order>>(GateV1SwapDaoPtr, Json)> place;
    Json extra;
    const char* body;
    const char* orders;
  };
  const std::vector<Row> rows = {
      {"one-way close long", "both",
       [](GateV1SwapDaoPtr dao, Json extra) { return dao->maker_close_long_detail(42000.5, 3, false, false, extra); },
       Json{{"orders", {{"note", "kept"}}}, {"forward", {{"trace", 7}}}},
       R"({"contract":"BTC_USDT","size":"-3","price":"42000.5","reduce_only":true,"tif":"poc","text":"t-s1700000000125101"})",
       R"({"dbkey":"btc_usdt_swap:gate","note":"kept","isDual":"false"})"},
      // A one-way close the caller released from reduce-only.
      {"one-way released market close", "both",
       [](GateV1SwapDaoPtr dao, Json extra) { return dao->market_close_short_detail(41000, "2", nullptr, false, false, extra); },
       Json{{"must_reduce_only", false}},
       R"({"contract":"BTC_USDT","size":"2","price":"0","reduce_only":false,"tif":"ioc","text":"t-s1700000000125102"})",
       R"({"dbkey":"btc_usdt_swap:gate","isDual":"false"})"},
      // Hedge mode: every close stays reduce-only, and the host learns the mode.
      {"dual released close", "dual",
       [](GateV1SwapDaoPtr dao, Json extra) { return dao->taker_close_short_detail("41999.9", 1.9, false, false, extra); },
       Json{{"must_reduce_only", false}},
       R"({"contract":"BTC_USDT","size":"1","price":"41999.9","reduce_only":true,"tif":"gtc","text":"t-s1700000000125103"})",
       R"({"dbkey":"btc_usdt_swap:gate","isDual":"true"})"},
      {"dual open short", "dual",
       [](GateV1SwapDaoPtr dao, Json extra) { return dao->taker_open_short_detail(43000, -5, false, false, extra); },
       Json::object(),
       R"({"contract":"BTC_USDT","size":"-5","price":"43000","reduce_only":false,"tif":"gtc","text":"t-s1700000000125104"})",
       R"({"dbkey":"btc_usdt_swap:gate","isDual":"true"})"},
  };
  for (const Row& row : rows) {
    auto dao = make_swap(row.mode);
    const Json before = row.extra;
    const std::optional<Order> order = run(row.place(dao, row.extra));
    ASSERT_TRUE(order.has_value()) << row.name;
    EXPECT_EQ(order->order_id, 58700123456) << row.name;
    EXPECT_EQ(order->code, 200) << row.name;
    const Json sent = orders_sent().back();
    EXPECT_EQ(sent["url"], "/gate/swap/v6/createOrder") << row.name;
    EXPECT_EQ(sent["sign_data"]["request_url"], "/api/v4/futures/usdt/orders") << row.name;
    EXPECT_EQ(text(sent["sign_data"]["body"]), row.body) << row.name;
    EXPECT_EQ(order->client_id, sent["sign_data"]["body"]["text"]) << row.name;
    EXPECT_EQ(text(sent["send_data"]["orders"]), row.orders) << row.name;
    // The caller's extra stays the caller's.
    EXPECT_EQ(row.extra, before) << row.name;
  }
  EXPECT_EQ(text(orders_sent()[0]["send_data"]["forward"]), R"({"accountType":"classic","settle":"usdt","trace":7})");
}

TEST_F(GateV1OrdersTest, TheDeliveryTwinSendsTheSameBodyToItsOwnPath) {
  script("createOrder", {reply_step({{"id", "9"}})});
  auto future = make_future("both");
  const std::optional<Order> order = run(future->market_open_long_detail(10, 2));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->order_id, "9");
  const Json sent = orders_sent().back();
  EXPECT_EQ(sent["url"], "/gate/future/v6/createOrder");
  EXPECT_EQ(sent["sign_data"]["request_url"], "/api/v4/delivery/usdt/orders");
  EXPECT_EQ(text(sent["sign_data"]["body"]),
            R"({"contract":"BTC_USDT_20240329","size":"2","price":"0","reduce_only":false,"tif":"ioc","text":"t-s1700000000125101"})");
}

TEST_F(GateV1OrdersTest, ASizeOfNoWholeContractIsRefusedBeforeAnythingIsSent) {
  auto dao = make_swap("both");
  for (const Json& amount : {Json(0), Json("0"), Json(0.6), Json("-0.4"), Json(nullptr)}) {
    const std::optional<Order> order = dao_v2::exchange::base::placed_order(run(dao->taker_open_long(10, amount)));
    // Refused as below the minimum amount, with no client id to look for.
    ASSERT_TRUE(order.has_value()) << amount;
    EXPECT_EQ(order->code, 10010) << amount;
    EXPECT_EQ(order->client_id, std::nullopt) << amount;
    EXPECT_TRUE(order->order_id.is_null()) << amount;
  }
  EXPECT_TRUE(orders_sent().empty());
  EXPECT_EQ(logs_of("createOrderFail").size(), 5u);
  EXPECT_FALSE(dao->create_order_state);
  // No client id was drawn.
  EXPECT_EQ(lib::number_util::get_index(), 101);
}

TEST_F(GateV1OrdersTest, AnAnswerWithoutAnIdIsAnUnknownOutcomeAndARefusalCarriesTheOrder) {
  auto dao = make_swap("dual");
  // No id: the order comes back with its client id only, for the order chain to look it up.
  for (const Json& answer : {Json::object(), Json{{"id", nullptr}}, Json::array({1}), Json(nullptr)}) {
    script("createOrder", {reply_step(answer)});
    const std::optional<Order> order = run(dao->maker_open_long_detail(10, 1));
    ASSERT_TRUE(order.has_value()) << answer;
    EXPECT_TRUE(order->order_id.is_null()) << answer;
    EXPECT_EQ(order->code, 200) << answer;
    EXPECT_TRUE(order->client_id.has_value()) << answer;
  }
  script("createOrder", {raise_step(10006)});
  try {
    run(dao->taker_close_long_detail(10, 1));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const CommonException& e) {
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 10006);
    EXPECT_EQ(order->client_id, calls_of("createOrder").back()["sign_data"]["body"]["text"]);
  }
}

TEST_F(GateV1OrdersTest, ClientOrderIdsCarryTheOriginsCodeAndFitGatesLimit) {
  script("createOrder", {reply_step({{"id", 5}})});
  auto dao = make_swap("both");
  dao->request_origin = "quant";
  EXPECT_EQ(run(dao->taker_open_long_detail(10, 1))->client_id, "t-QANTs1700000000125101");
  // The running index wraps from 999 to 100 for every object of the process.
  dao->request_origin = "";
  while (lib::number_util::get_index() != 998) {
  }
  for (const char* expected : {"t-s1700000000125999", "t-s1700000000125100"}) {
    EXPECT_EQ(run(dao->market_open_short_detail(10, 1))->client_id, expected);
  }
  // Past "t-" and 28 characters the clock gives up its leading digits.
  struct Row {
    const char* code;
    const char* id;
  };
  const std::vector<Row> rows = {
      {"QANT", "t-QANTs1700000000125457"},
      {"", "t-s1700000000125457"},
      {"ABCDEFGHIJKL", "t-ABCDEFGHIJKLs700000000125457"},
      // 20 letters, "s" and the index leave 4 clock digits.
      {"ABCDEFGHIJKLMNOPQRST", "t-ABCDEFGHIJKLMNOPQRSTs0125457"},
      {"ABCDEFGHIJKLMNOPQRSTUVWX", "t-ABCDEFGHIJKLMNOPQRSTUVWXs457"},
  };
  for (const Row& row : rows) {
    const std::string id = client_order_id(row.code, {"1700000000125", 457});
    EXPECT_EQ(id, row.id);
    EXPECT_LE(id.size(), 30u);
  }
}

TEST_F(GateV1OrdersTest, AWholePositionCloseIsRefusedWithALogLine) {
  auto dao = make_swap("both");
  EXPECT_EQ(run(dao->position_close()), nullptr);
  EXPECT_TRUE(channel->calls.empty());
  ASSERT_EQ(logs_of("positionCloseFail").size(), 1u);
  EXPECT_EQ(logs_of("positionCloseFail")[0]["params"]["name"], "BTC/USDT永续");
}

}  // namespace
