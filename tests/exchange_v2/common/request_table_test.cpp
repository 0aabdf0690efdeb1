#include "exchange_v2/common/request_table.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange_v2/common/table_client.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace {

using namespace exchange_v2::common::request_table;
using exchange_v2::common::table_client::TableClient;
namespace request_table = exchange_v2::common::request_table;

Inputs with_args(Json args, Json symbol = "BTC-USDT") { return {std::move(symbol), "btc:x", std::move(args)}; }

// The builder's rules on one row each: what an exchange's own rows rely on.
TEST(RequestTable, TheBuilderFollowsTheRowsRules) {
  struct Case {
    const char* name;
    Row row;
    Inputs inputs;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no HTTP method, path or payload: only is_sign", {Op::get_orders, "m", "/u", false}, with_args({}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":false}})"},
      {"a payload without fields is still sent; no hint written, no send_data",
       {Op::get_orders, "m", "/u", true, "GET", "/p", "params", {}, {flag("filter", "f").in("forward")}}, with_args({}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"request_method":"GET","request_url":"/p","params":{}}})"},
      {"fields in row order; a required input absent is null, an optional one left out",
       {Op::get_orders, "m", "/u", true, "POST", "/p", "body",
        {symbol_text("s"), input("a", "x"), input("b", "y").if_given(), identifier("id"), constant("k", 3)}},
       with_args({{"y", nullptr}}, nullptr),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"request_method":"POST","request_url":"/p",)"
       R"("body":{"s":"None","a":null,"id":"btc:x","k":3}}})"},
      {"a merge copies a map over earlier keys in place and ignores anything else",
       {Op::get_orders, "m", "/u", true, "", "", "params", {symbol("symbol"), merge("p"), merge("q")}},
       with_args({{"p", {{"z", 1}, {"symbol", "ETH"}}}, {"q", "text"}}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"params":{"symbol":"ETH","z":1}}})"},
      {"a hint map is made where it is first written; an asked flag only when true",
       {Op::get_orders, "m", "/u", true, "", "", "", {},
        {merge("e", "orders").in("orders"), input("t", "x").in("forward"), flag("f", "yes").in("forward"),
         flag("g", "no").in("forward"), constant("top", "v")}},
       with_args({{"e", {{"orders", {{"o", 1}}}}}, {"x", 2}, {"yes", true}, {"no", "true"}}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true},"send_data":{"orders":{"o":1},)"
       R"("forward":{"t":2,"f":true},"top":"v"}})"},
      {"a member of a map input, given only when present; transforms after the check",
       {Op::get_orders, "m", "/u", true, "", "", "params",
        {input("from", "last").of("end").if_given(), input("gone", "last").of("none").if_given(),
         input("ids", "id").via(one_item_list), input("q", "s").via(symbol_query), input("u", "c").via(upper)}},
       with_args({{"last", {{"end", 0}}}, {"id", 7}, {"s", "A B&c"}, {"c", "usdt"}}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"params":{"from":0,"ids":[7],)"
       R"("q":"symbol=A+B%26c","u":"USDT"}}})"},
      {"a fill writes only where the merged map holds nothing but null, in its place",
       {Op::get_orders, "m", "/u", true, "", "", "params", {merge("p"), symbol("id").if_unset(), constant("k", 1).if_unset()}},
       with_args({{"p", {{"id", nullptr}, {"k", ""}, {"z", 2}}}}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"params":{"id":"BTC-USDT","k":"","z":2}}})"},
      {"a path's named parts are filled with their inputs' text, each one encoded segment",
       {Op::get_position, "m", "/u", true, "GET", "/f/{settle}/{part}/{symbol}"},
       with_args({{"settle", "usdt"}, {"part", {"dual_comp", "positions"}}}, "a/b c?"),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":true,"request_method":"GET",)"
       R"("request_url":"/f/usdt/dual_comp/positions/a%2Fb%20c%3F"}})"},
      {"a payload kept only when written leaves no key when nothing is",
       {Op::get_orders, "m", "/u", false, "GET", "/p", "params", {input("s", "state").if_given()}, {}, std::nullopt, false},
       with_args({{"state", nullptr}}),
       R"({"method":"m","url":"/u","sign_data":{"is_sign":false,"request_method":"GET","request_url":"/p"}})"},
  };
  for (const Case& k : cases) EXPECT_EQ(build(k.row, k.inputs).dump(), k.expected) << k.name;
  const Row holed{Op::get_position, "m", "/u", true, "GET", "/f/{settle}/positions/{symbol}"};
  EXPECT_THROW(build(holed, with_args({})), std::invalid_argument) << "no path with a hole is sent";
  EXPECT_THROW(build(holed, with_args({{"settle", "usdt"}}, nullptr)), std::invalid_argument);
  EXPECT_EQ(whole_number(" 12 "), 12);
  EXPECT_THROW(whole_number("1.5"), std::invalid_argument);
}

TEST(RequestTable, ARowIsFoundInTheTableOrTheOneItFallsBackOn) {
  const Table account{{{Op::get_balance, "a", "/a"}, {Op::get_position, "account", "/a"}}};
  const Table product{{{Op::get_position, "product", "/p"}}, &account};
  ASSERT_NE(product.find(Op::get_position), nullptr);
  EXPECT_EQ(product.find(Op::get_position)->method, "product");
  EXPECT_EQ(product.find(Op::get_balance)->method, "a");
  EXPECT_EQ(product.find(Op::transfer), nullptr);
}

class OneRowClient : public TableClient {
 public:
  using TableClient::TableClient;
  const Table& operations() const override {
    static const Table table{{{Op::get_orders, "getOrders", "/orders", true, "GET", "/o", "params",
                               {request_table::symbol("symbol"), input("mode", "mode")}, {}, 12.5}}};
    return table;
  }

 protected:
  void add_state(Json& args) const override { args["mode"] = "hedge"; }
};

TEST(TableClient, AnOperationSendsItsRowWithTheClientsStateAndTimeoutAndOneWithoutARowIsRefused) {
  auto loop = std::make_shared<asio::io_context>();
  auto channel = std::make_shared<support::FakeChannel>();
  auto client = std::make_shared<OneRowClient>(channel, Json("btc:x"), "BTCUSDT", "key-1");
  support::run_on(loop, client->get_orders());
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].data["sign_data"]["params"], (Json{{"symbol", "BTCUSDT"}, {"mode", "hedge"}}));
  EXPECT_EQ(channel->calls[0].data["method"], "forward");
  EXPECT_EQ(channel->calls[0].timeout, 12.5);
  EXPECT_FALSE(client->offers(Op::get_order));
  try {
    support::run_on(loop, client->get_order(1));
    ADD_FAILURE() << "no refusal";
  } catch (const exceptions::common_exception::CommonException& e) {
    EXPECT_EQ(e.get_code(), 10030);
  }
  EXPECT_THROW(client->describe(Op::cancel_order, Json::object()), exceptions::common_exception::CommonException);
  EXPECT_EQ(channel->calls.size(), 1u);
}

}  // namespace
