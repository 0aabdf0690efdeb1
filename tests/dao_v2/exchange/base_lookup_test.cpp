#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/market_cache.h"
#include "exchange/socket_dao.h"
#include "lib/value_text.h"

namespace {

using dao_test_support::record;
using dao_test_support::relay_failure;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::ReturnCodeResult;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;
using OrderList = std::optional<std::vector<Order>>;

constexpr double NOW = 1700000000.6;
constexpr std::int64_t NOW_SECONDS = 1700000000;
constexpr const char* IDENTIFIER = "ethspotusdt:binance";

// One answer of the request client: a reply, or it raises.
using Reply = std::function<Json()>;

// The client's order requests played from one script per request, each call
// recorded with its arguments. A request without a script falls back to the
// base, which refuses.
class LookupDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  std::deque<Reply> replies;
  std::vector<std::pair<std::string, Json>> calls;
  // When set, replaces the lookup hook of one order, as some exchanges do.
  std::function<std::optional<Order>()> detail_override;

  asio::awaitable<Json> request_order_(Json order_id, bool is_filter, Json extra) override {
    calls.emplace_back("order", Json{{"order_id", order_id}, {"is_filter", is_filter}, {"extra", extra}});
    if (replies.empty()) co_return co_await BaseDao::request_order_(std::move(order_id), is_filter, std::move(extra));
    co_return next();
  }
  asio::awaitable<Json> request_order_by_client_id_(std::string client_id, bool is_filter) override {
    calls.emplace_back("client_id", Json{{"client_id", client_id}, {"is_filter", is_filter}});
    if (replies.empty()) co_return co_await BaseDao::request_order_by_client_id_(std::move(client_id), is_filter);
    co_return next();
  }
  asio::awaitable<Json> request_open_orders_(bool is_filter) override {
    calls.emplace_back("open_orders", Json{{"is_filter", is_filter}});
    if (replies.empty()) co_return co_await BaseDao::request_open_orders_(is_filter);
    co_return next();
  }
  asio::awaitable<Json> request_orders_() override {
    calls.emplace_back("orders", Json::object());
    if (replies.empty()) co_return co_await BaseDao::request_orders_();
    co_return next();
  }
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter, Json extra) override {
    if (detail_override) co_return detail_override();
    co_return co_await BaseDao::get_order_detail(std::move(order_id), is_filter, std::move(extra));
  }

 private:
  Json next() {
    Reply reply = std::move(replies.front());
    replies.pop_front();
    return reply();
  }
};

// Equal, and of the same kind: the record text shows 0 and 0.0 apart.
::testing::AssertionResult same_value(const Json& got, const Json& want) {
  if (got == want && got.is_number_float() == want.is_number_float()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << lib::value_text::repr(got) << ", want "
                                       << lib::value_text::repr(want);
}

// Every field read from a record, by the name the record text gives it.
Json fields_none_but_defaults() {
  return Json{{"order_id", nullptr}, {"client_id", nullptr},   {"side", nullptr},      {"op", nullptr},
              {"price", nullptr},    {"average_price", nullptr}, {"amount", nullptr},  {"filled", nullptr},
              {"remaining", nullptr}, {"state", nullptr},      {"timestamp", 0},       {"finish_time", 0},
              {"fee", nullptr},      {"fee_type", nullptr},    {"cost", nullptr},      {"rebate", nullptr},
              {"rebate_type", nullptr}, {"code", 200},         {"symbol", nullptr},    {"type", nullptr},
              {"cancel_reason", ""}};
}

void expect_fields(const Order& order, const Json& want) {
  const Json got = order.to_json();
  ASSERT_EQ(got.size(), want.size());
  for (auto it = want.begin(); it != want.end(); ++it) {
    EXPECT_TRUE(same_value(got.at(it.key()), it.value())) << it.key();
  }
  EXPECT_FALSE(order.is_empty);
}

class BaseLookupTest : public dao_test_support::DaoFixture<LookupDao> {
 protected:
  BaseLookupTest() : DaoFixture(IDENTIFIER, NOW) {}

  void reply(Json value) {
    dao->replies.push_back([value] { return value; });
  }
  void refuse(int code) {
    dao->replies.push_back([code]() -> Json { throw relay_failure(code); });
  }
  void fail() {
    dao->replies.push_back([]() -> Json { throw std::runtime_error("boom"); });
  }

  std::optional<Order> get_order(std::optional<bool> is_send = true, bool is_send_by_empty = false) {
    return run(dao->get_order("42", is_send, is_send_by_empty));
  }
  ReturnCodeResult<std::optional<Order>> get_order_coded(std::optional<bool> is_send = true,
                                                         bool is_send_by_empty = false) {
    return run(dao->get_order_return_code("42", is_send, is_send_by_empty));
  }
};

// ---- the record parser ---------------------------------------------------------

TEST(ParseOrderTest, EveryFieldIsSetSoNoDefaultOfTheOrderSurvivesAMissingKey) {
  Json sparse = fields_none_but_defaults();
  sparse["order_id"] = "1";
  sparse["price"] = 10.5;
  sparse["filled"] = 0.0;
  expect_fields(BaseDao::parse_order(Json{{"id", "1"}, {"price", "10.5"}, {"filled", "0"}}), sparse);
  expect_fields(BaseDao::parse_order(Json::object()), fields_none_but_defaults());
  // Keys the record does not define are not read.
  expect_fields(BaseDao::parse_order(Json{{"orderId", "9"}, {"status", "open"}, {"clientOrderId", "c"}}),
                fields_none_but_defaults());

  const Json full = {{"id", 123456789},      {"pid", "c-1"},        {"side", "buy"},        {"op", "close"},
                     {"quantStatus", "partial_filled"}, {"price", 100.5}, {"amount", "2"}, {"filled", 1},
                     {"remaining", "1.0"},   {"average", "100.25"}, {"cost", 100.25},      {"fee", "-0.1"},
                     {"rebate", 0.01},       {"timestamp", 1700000000123}, {"finishTime", "1700000000999"},
                     {"feeType", 1},         {"rebateType", "2"},  {"symbol", "ETHUSDT"},  {"type", "market"},
                     {"cancelReason", "用户撤单"}, {"extra", "ignored"}};
  const Json want = {{"order_id", 123456789}, {"client_id", "c-1"},     {"side", "buy"},       {"op", "close"},
                     {"price", 100.5},        {"average_price", 100.25}, {"amount", 2.0},      {"filled", 1.0},
                     {"remaining", 1.0},      {"state", "partial_filled"}, {"timestamp", 1700000000123},
                     {"finish_time", 1700000000999}, {"fee", -0.1},    {"fee_type", 1},       {"cost", 100.25},
                     {"rebate", 0.01},        {"rebate_type", 2},        {"code", 200},        {"symbol", "ETHUSDT"},
                     {"type", "market"},      {"cancel_reason", "用户撤单"}};
  expect_fields(BaseDao::parse_order(full), want);
}

TEST(ParseOrderTest, EachKeyIsConvertedAsItsKindSays) {
  struct Case {
    const char* key;
    Json value;
    const char* field;
    Json want;
  };
  const Json none = nullptr;
  const std::vector<Case> cases = {
      // unchanged
      {"id", 42, "order_id", 42},
      {"id", "abc", "order_id", "abc"},
      {"id", none, "order_id", none},
      {"pid", "c-9", "client_id", "c-9"},
      {"pid", none, "client_id", none},
      {"pid", 123, "client_id", "123"},  // the field is text: a number keeps its digits
      {"quantStatus", "canceled", "state", "canceled"},
      {"op", none, "op", none},
      {"type", "limit", "type", "limit"},
      {"cancelReason", none, "cancel_reason", none},
      {"cancelReason", "", "cancel_reason", ""},
      // numbers
      {"price", "10.5", "price", 10.5},
      {"price", 10, "price", 10.0},
      {"price", " 3 ", "price", 3.0},
      {"price", "1e-5", "price", 1e-5},
      {"price", "abc", "price", none},
      {"price", "", "price", none},
      {"price", none, "price", none},
      {"price", Json::array({1}), "price", none},
      {"price", "inf", "price", none},
      {"price", "-inf", "price", none},
      {"amount", "nan", "amount", none},
      {"filled", "1e999", "filled", none},
      {"average", "7", "average_price", 7.0},
      {"fee", "NaN", "fee", none},
      // integers
      {"timestamp", "1.9", "timestamp", 1},
      {"timestamp", 1.9, "timestamp", 1},
      {"timestamp", "-1.9", "timestamp", -1},
      {"timestamp", "1e3", "timestamp", 1000},
      {"timestamp", "abc", "timestamp", 0},
      {"timestamp", none, "timestamp", 0},
      {"timestamp", "inf", "timestamp", 0},
      {"finishTime", "x", "finish_time", 0},
      {"finishTime", "1700000000999", "finish_time", 1700000000999},
      {"feeType", "2", "fee_type", 2},
      {"feeType", "x", "fee_type", none},
      {"feeType", none, "fee_type", none},
      {"rebateType", 1.0, "rebate_type", 1},
  };
  for (const Case& c : cases) {
    const Order order = BaseDao::parse_order(Json{{c.key, c.value}});
    EXPECT_TRUE(same_value(order.to_json().at(c.field), c.want)) << c.key << " = " << lib::value_text::repr(c.value);
  }
}

TEST(ParseOrderTest, ARecordThatIsNoMapIsRefused) {
  for (const Json& bad : {Json(nullptr), Json("order"), Json(7), Json::array({Json::object()})}) {
    EXPECT_THROW(BaseDao::parse_order(bad), std::invalid_argument) << lib::value_text::repr(bad);
  }
}

// ---- one order -------------------------------------------------------------------

TEST_F(BaseLookupTest, TheClientGetsTheIdAndMarkersUnchangedAndTheRecordIsParsed) {
  reply(Json{{"order", {{"id", 42}, {"quantStatus", "closed"}, {"filled", "2"}}}, {"other", 1}});
  reply(Json{{"order", {{"id", "42"}}}});
  std::optional<Order> got = run(dao->get_order(42, true, false, true, Json{{"forward", {{"a", 1}}}}));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(same_value(got->order_id, 42));
  EXPECT_EQ(got->state, "closed");
  EXPECT_TRUE(same_value(got->filled, 2.0));
  ReturnCodeResult<std::optional<Order>> coded = run(dao->get_order_return_code("42"));
  EXPECT_EQ(coded.code, 200);
  ASSERT_TRUE(coded.result.has_value());
  EXPECT_EQ(coded.result->order_id, "42");

  ASSERT_EQ(dao->calls.size(), 2u);
  EXPECT_EQ(dao->calls[0].first, "order");
  EXPECT_TRUE(same_value(dao->calls[0].second["order_id"], 42));
  EXPECT_EQ(dao->calls[0].second["is_filter"], true);
  EXPECT_EQ(dao->calls[0].second["extra"], (Json{{"forward", {{"a", 1}}}}));
  EXPECT_EQ(dao->calls[1].second, (Json{{"order_id", "42"}, {"is_filter", false}, {"extra", nullptr}}));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseLookupTest, AReplyWithoutAUsableRecordGivesNoneAndCountsAsSuccess) {
  const std::vector<Json> unusable = {nullptr,
                                      "text",
                                      Json::array({Json{{"order", {{"id", "1"}}}}}),
                                      Json::object(),
                                      Json{{"order", nullptr}},
                                      Json{{"order", "1"}},
                                      Json{{"order", Json::array()}},
                                      Json{{"orders", {{{"id", "1"}}}}}};
  for (const Json& r : unusable) {
    dao->get_order_state = false;
    channel->logs.clear();
    reply(r);
    EXPECT_FALSE(get_order().has_value()) << lib::value_text::repr(r);
    EXPECT_TRUE(dao->get_order_state);
    EXPECT_EQ(channel->logs, std::vector<Json>{record("success", "orderDetailsSuccess", Json::object())});
    reply(r);
    ReturnCodeResult<std::optional<Order>> coded = get_order_coded();
    EXPECT_EQ(coded.code, 200);
    EXPECT_FALSE(coded.result.has_value());
  }
  // An empty record is still a record.
  reply(Json{{"order", Json::object()}});
  std::optional<Order> got = get_order();
  ASSERT_TRUE(got.has_value());
  expect_fields(*got, fields_none_but_defaults());
}

TEST_F(BaseLookupTest, AnOrderTheExchangeDoesNotKnowBecomesTheCancelledPlaceholder) {
  dao->get_order_state = false;
  refuse(10002);
  std::optional<Order> got = get_order();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_empty);
  EXPECT_EQ(got->order_id, "42");
  EXPECT_EQ(got->state, "canceled");
  Order placeholder;
  placeholder.order_id = "42";
  placeholder.state = "canceled";
  EXPECT_EQ(got->to_json(), placeholder.to_json());  // op "open", price 0, type "limit", code 200 as in Order()
  EXPECT_TRUE(dao->get_order_state);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("success", "orderDetailsSuccess", Json::object())});

  refuse(10002);
  ReturnCodeResult<std::optional<Order>> coded = get_order_coded();
  EXPECT_EQ(coded.code, 200);
  ASSERT_TRUE(coded.result.has_value());
  EXPECT_TRUE(coded.result->is_empty);

  // The hook itself raises every other failure unchanged.
  refuse(10006);
  try {
    BaseDao& base = *dao;
    run(base.get_order_detail("42"));
    ADD_FAILURE() << "no failure";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10006);
  }
}

TEST_F(BaseLookupTest, ARelayFailureLowersTheFlagAndIsLoggedThroughTheCommonHandler) {
  refuse(10006);
  EXPECT_FALSE(get_order().has_value());
  EXPECT_FALSE(dao->get_order_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "orderDetailsFail", {{"msg", "m"}})});
  EXPECT_NE(local_log("request.log").find("获取订单详情失败 "), std::string::npos);

  refuse(10006);
  ReturnCodeResult<std::optional<Order>> coded = get_order_coded(false);
  EXPECT_EQ(coded.code, 10006);
  EXPECT_FALSE(coded.result.has_value());
  EXPECT_EQ(channel->logs.size(), 1u);  // is_send false: local only

  // Recovery is sent once, with the caller's is_send.
  reply(Json{{"order", {{"id", "42"}}}});
  reply(Json{{"order", {{"id", "42"}}}});
  later(5);
  EXPECT_TRUE(get_order().has_value());
  EXPECT_TRUE(get_order().has_value());
  EXPECT_TRUE(dao->get_order_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS);  // a success leaves the stamp alone
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[1], record("success", "orderDetailsSuccess", Json::object()));
}

TEST_F(BaseLookupTest, NotKnownFromAReplacingHookKeepsTheFlagAndFollowsIsSendByEmpty) {
  dao->detail_override = []() -> std::optional<Order> { throw relay_failure(10002); };
  EXPECT_FALSE(get_order().has_value());
  EXPECT_TRUE(dao->get_order_state);
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("request.log").find("获取订单详情失败"), std::string::npos);

  ReturnCodeResult<std::optional<Order>> coded = get_order_coded(true, true);
  EXPECT_EQ(coded.code, 10002);
  EXPECT_FALSE(coded.result.has_value());
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "orderDetailsFail", {{"msg", "m"}})});

  // is_send_by_empty replaces is_send, also when is_send is false.
  channel->logs.clear();
  get_order(false, true);
  EXPECT_EQ(channel->logs.size(), 1u);

  // With the flag already down, it stays down and the stamp moves on.
  dao->get_order_state = false;
  later(30);
  get_order();
  EXPECT_FALSE(dao->get_order_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS + 30);
}

TEST_F(BaseLookupTest, AnyOtherErrorIsAProcessErrorWithItsText) {
  fail();
  EXPECT_FALSE(get_order().has_value());
  EXPECT_FALSE(dao->get_order_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["log_type"], "processError");
  EXPECT_EQ(channel->logs[0]["log_key"], "orderDetailsError");
  const std::string message = channel->logs[0]["params"]["error"].get<std::string>();
  EXPECT_NE(message.find("boom"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("获取订单详情\n" + message), std::string::npos);

  fail();
  later(7);
  ReturnCodeResult<std::optional<Order>> coded = get_order_coded();
  EXPECT_EQ(coded.code, 304);
  EXPECT_FALSE(coded.result.has_value());
  EXPECT_EQ(dao->error_time, NOW_SECONDS + 7);
}

TEST_F(BaseLookupTest, WithoutAClientRequestTheLookupsAreRefused) {
  ReturnCodeResult<std::optional<Order>> coded = get_order_coded();
  EXPECT_EQ(coded.code, 10030);
  EXPECT_FALSE(dao->get_order_state);
  EXPECT_EQ(channel->logs.back(), record("error", "orderDetailsFail", {{"msg", "不支持该操作"}}));
  EXPECT_FALSE(run(dao->get_order_by_client_id("c-1")).has_value());
  EXPECT_FALSE(run(dao->get_open_orders()).has_value());
  EXPECT_EQ(channel->logs.back(), record("error", "openOrdersFail", {{"msg", "不支持该操作"}}));
  EXPECT_FALSE(run(dao->get_orders()).has_value());
  EXPECT_EQ(channel->logs.back(), record("error", "ordersFail", {{"msg", "不支持该操作"}}));
  EXPECT_FALSE(dao->open_orders_state);
  EXPECT_FALSE(dao->orders_state);
}

// A request client that offers the order and fee requests; each call is
// recorded and answered with one record naming what was asked.
class OrderClient : public ::exchange::socket_dao::SocketDao {
 public:
  OrderClient() : SocketDao(nullptr, Json(IDENTIFIER)) {}
  std::vector<Json> calls;

  asio::awaitable<Json> get_order(Json order_id, bool is_filter, Json extra) {
    calls.push_back(call("get_order", order_id, is_filter, extra));
    co_return one_order(order_id);
  }
  asio::awaitable<Json> get_order_by_client_id(std::string client_id, bool is_filter) {
    calls.push_back(call("get_order_by_client_id", client_id, is_filter, nullptr));
    co_return one_order(client_id);
  }
  asio::awaitable<Json> get_open_orders(bool is_filter) {
    calls.push_back(call("get_open_orders", nullptr, is_filter, nullptr));
    co_return orders("open");
  }
  asio::awaitable<Json> get_orders() {
    calls.push_back(call("get_orders", nullptr, false, nullptr));
    co_return orders("history");
  }
  asio::awaitable<Json> get_trade_fee() {
    calls.push_back(call("get_trade_fee", nullptr, false, nullptr));
    co_return fees();
  }
  asio::awaitable<Json> get_order_trade(std::optional<std::string> order_id) {
    Json id = order_id ? Json(*order_id) : Json(nullptr);
    calls.push_back(call("get_order_trade", id, false, nullptr));
    co_return fills();
  }

 private:
  static Json call(const char* name, Json id, bool is_filter, Json extra) {
    return Json{{"call", name}, {"id", std::move(id)}, {"is_filter", is_filter}, {"extra", std::move(extra)}};
  }
  static Json one_order(Json id) { return Json{{"order", {{"id", std::move(id)}, {"quantStatus", "open"}}}}; }
  static Json orders(const char* id) { return Json{{"orders", Json::array({Json{{"id", id}}})}}; }
  static Json fills() {
    return Json{{"info", {{IDENTIFIER, Json::array({Json{{"id", "t-1"}, {"orderId", 42}, {"amount", "1"}}})}}}};
  }
  static Json fees() {
    return Json{{"info", Json::array({Json{{"symbol", "ETHUSDT"}, {"openMaker", "0.001"}, {"openTaker", "0.002"},
                                           {"closeMaker", "0.001"}, {"closeTaker", "0.002"}}})}};
  }
};

TEST_F(BaseLookupTest, TheDefaultRequestsGoToTheRequestClientThatOffersThem) {
  auto client = std::make_shared<OrderClient>();
  dao->attach_exchange(client);

  std::optional<Order> one = run(dao->get_order("42", true, false, true, Json{{"k", 1}}));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->order_id, "42");
  EXPECT_EQ(one->state, "open");
  std::optional<Order> by_client = run(dao->get_order_by_client_id("c-1", true, false, true));
  ASSERT_TRUE(by_client.has_value());
  EXPECT_EQ(by_client->order_id, "c-1");
  auto open = run(dao->get_open_orders(true, true));
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].order_id, "open");
  auto history = run(dao->get_orders());
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].order_id, "history");
  auto fee = run(dao->get_trade_fee());
  ASSERT_TRUE(fee.has_value());
  EXPECT_EQ(fee->open_taker, "0.002");
  auto fills = run(dao->get_order_trade(42));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].trade_id, "t-1");

  const std::vector<Json> want = {
      {{"call", "get_order"}, {"id", "42"}, {"is_filter", true}, {"extra", {{"k", 1}}}},
      {{"call", "get_order_by_client_id"}, {"id", "c-1"}, {"is_filter", true}, {"extra", nullptr}},
      {{"call", "get_open_orders"}, {"id", nullptr}, {"is_filter", true}, {"extra", nullptr}},
      {{"call", "get_orders"}, {"id", nullptr}, {"is_filter", false}, {"extra", nullptr}},
      {{"call", "get_trade_fee"}, {"id", nullptr}, {"is_filter", false}, {"extra", nullptr}},
      // The order id as text.
      {{"call", "get_order_trade"}, {"id", "42"}, {"is_filter", false}, {"extra", nullptr}},
  };
  EXPECT_EQ(client->calls, want);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(dao->get_order_state && dao->open_orders_state && dao->orders_state);

  // A client without them: refused again.
  dao->attach_exchange(std::make_shared<::exchange::socket_dao::SocketDao>(nullptr, Json(IDENTIFIER)));
  EXPECT_EQ(get_order_coded().code, 10030);
}

// ---- by client order id ---------------------------------------------------------------

TEST_F(BaseLookupTest, TheClientIdLookupSharesTheFlagAndHasItsOwnPlaceholder) {
  reply(Json{{"order", {{"id", "7"}, {"pid", "c-1"}}}});
  std::optional<Order> got = run(dao->get_order_by_client_id("c-1", true, false, true));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->order_id, "7");
  EXPECT_EQ(got->client_id, "c-1");
  EXPECT_EQ(dao->calls.back().second, (Json{{"client_id", "c-1"}, {"is_filter", true}}));

  // Unknown to the exchange: the placeholder carries the client id, no order id.
  dao->get_order_state = false;
  refuse(10002);
  got = run(dao->get_order_by_client_id("c-2"));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_empty);
  EXPECT_EQ(got->client_id, "c-2");
  EXPECT_TRUE(got->order_id.is_null());
  EXPECT_EQ(got->state, "canceled");
  EXPECT_TRUE(dao->get_order_state);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("success", "orderDetailsSuccess", Json::object())});

  // A failure by client id makes the next lookup by order id recover, once.
  channel->logs.clear();
  refuse(10006);
  EXPECT_FALSE(run(dao->get_order_by_client_id("c-3")).has_value());
  EXPECT_FALSE(dao->get_order_state);
  reply(Json{{"order", {{"id", "42"}}}});
  reply(Json{{"order", {{"id", "42"}}}});
  get_order();
  get_order();
  EXPECT_EQ(channel->logs, (std::vector<Json>{record("error", "orderDetailsFail", {{"msg", "m"}}),
                                              record("success", "orderDetailsSuccess", Json::object())}));

  // Its error text is its own.
  fail();
  run(dao->get_order_by_client_id("c-4"));
  EXPECT_EQ(channel->logs.back()["log_key"], "orderDetailsError");
  const std::string message = channel->logs.back()["params"]["error"].get<std::string>();
  EXPECT_NE(local_log("process.log").find("获取订单详情出错\n" + message), std::string::npos);
}

// ---- lists ---------------------------------------------------------------------

TEST_F(BaseLookupTest, ListsKeepTheReplyOrderAndAnEmptyListIsASuccess) {
  reply(Json{{"orders", {{{"id", "1"}, {"price", "5"}}, {{"id", "2"}}}}, {"total", 2}});
  OrderList open = run(dao->get_open_orders(true, true));
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].order_id, "1");
  EXPECT_TRUE(same_value((*open)[0].price, 5.0));
  EXPECT_EQ((*open)[1].order_id, "2");
  EXPECT_TRUE((*open)[1].price.is_null());
  EXPECT_EQ(dao->calls.back(), (std::pair<std::string, Json>{"open_orders", Json{{"is_filter", true}}}));

  dao->open_orders_state = false;
  dao->orders_state = false;
  reply(Json{{"orders", Json::array()}});
  reply(Json{{"orders", Json::array()}});
  open = run(dao->get_open_orders());
  OrderList history = run(dao->get_orders());
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(open->empty());
  ASSERT_TRUE(history.has_value());
  EXPECT_TRUE(history->empty());
  EXPECT_EQ(dao->calls.back().first, "orders");
  EXPECT_TRUE(dao->open_orders_state);
  EXPECT_TRUE(dao->orders_state);
  EXPECT_EQ(channel->logs, (std::vector<Json>{record("success", "openOrdersSuccess", Json::object()),
                                              record("success", "ordersSuccess", Json::object())}));
  EXPECT_NE(local_log("request.log").find("获取历史订单列表恢复正常"), std::string::npos);

  // Replies without a list: none, and still a success.
  channel->logs.clear();
  for (const Json& r : {Json(nullptr), Json("x"), Json::object(), Json{{"orders", nullptr}},
                        Json{{"orders", {{"id", "1"}}}}, Json{{"order", {{"id", "1"}}}}}) {
    reply(r);
    reply(r);
    EXPECT_FALSE(run(dao->get_open_orders()).has_value()) << lib::value_text::repr(r);
    EXPECT_FALSE(run(dao->get_orders()).has_value()) << lib::value_text::repr(r);
  }
  EXPECT_TRUE(dao->open_orders_state);
  EXPECT_TRUE(dao->orders_state);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseLookupTest, OneBadRecordFailsTheWholeList) {
  reply(Json{{"orders", {{{"id", "1"}}, 7}}});
  EXPECT_FALSE(run(dao->get_open_orders()).has_value());
  EXPECT_FALSE(dao->open_orders_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["log_type"], "processError");
  EXPECT_EQ(channel->logs[0]["log_key"], "openOrdersError");
  const std::string message = channel->logs[0]["params"]["error"].get<std::string>();
  EXPECT_NE(local_log("process.log").find("获取挂单列表出错 " + message), std::string::npos);

  later(3);
  reply(Json{{"orders", {"x"}}});
  EXPECT_FALSE(run(dao->get_orders()).has_value());
  EXPECT_FALSE(dao->orders_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS + 3);
  EXPECT_EQ(channel->logs.back()["log_key"], "ordersError");
  const std::string history_message = channel->logs.back()["params"]["error"].get<std::string>();
  EXPECT_NE(local_log("process.log").find("获取历史订单列表出错 " + history_message), std::string::npos);

  // The hooks raise it to their caller.
  reply(Json{{"orders", {nullptr}}});
  BaseDao& base = *dao;
  EXPECT_THROW(run(base.get_open_orders_details()), std::invalid_argument);
}

TEST_F(BaseLookupTest, NotKnownOnAListRequestIsLikeAnyOtherRelayCode) {
  refuse(10002);
  EXPECT_FALSE(run(dao->get_open_orders()).has_value());
  EXPECT_FALSE(dao->open_orders_state);
  EXPECT_EQ(dao->error_time, NOW_SECONDS);
  refuse(10002);
  EXPECT_FALSE(run(dao->get_orders()).has_value());
  EXPECT_FALSE(dao->orders_state);
  EXPECT_EQ(channel->logs, (std::vector<Json>{record("error", "openOrdersFail", {{"msg", "m"}}),
                                              record("error", "ordersFail", {{"msg", "m"}})}));
  EXPECT_NE(local_log("request.log").find("获取挂单记录失败 "), std::string::npos);
  // The list flags are no part of the trading health.
  EXPECT_TRUE(dao->get_order_state);

  refuse(10006);
  refuse(10006);
  run(dao->get_open_orders(false));
  run(dao->get_orders(false));
  EXPECT_EQ(channel->logs.size(), 2u);
}

}  // namespace
