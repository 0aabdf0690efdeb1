/*
 * Checks how the exception types hold, convert and print what they are built with, and how an
 * error picks up an order on its way to an outer handler. The constructor turns the code into a
 * whole number, while the request code keeps the kind it was given, because error groups are
 * looked up by it. The data slot is a variant that holds either a Json value or an Order, so the
 * tests ask which alternative is present before reading it. Both ways of building an error,
 * positional arguments and a braced list of named fields, must give the same result.
 */
#include "exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace {

using exceptions::CommonException;
using exceptions::LogException;
using exceptions::RetryException;
using lib::Json;
using model::order_model::Order;

// An error built from nothing still has a usable code: 304 serves both as code and as request
// code, and the data is a Json null rather than an Order.
TEST(CommonException, Defaults) {
  CommonException error;
  EXPECT_EQ(error.get_message(), "");
  EXPECT_EQ(error.get_code(), 304);
  // The kind is checked apart from the value, since a float 304.0 could compare equal to 304 as a
  // number.
  EXPECT_TRUE(error.get_code().is_number_integer());
  ASSERT_TRUE(std::holds_alternative<Json>(error.get_data()));
  EXPECT_TRUE(std::get<Json>(error.get_data()).is_null());
  EXPECT_FALSE(error.get_log_key().has_value());
  EXPECT_EQ(error.get_params(), Json::object());
  EXPECT_EQ(error.get_process_status(), "processError");
  EXPECT_EQ(error.get_strategy_status(), "");
  EXPECT_EQ(error.get_request_code(), 304);
  EXPECT_STREQ(error.what(), "");
  EXPECT_EQ(error.get_error_data(), "code 304, message , data None");
}

// Conversion cuts towards zero instead of rounding: 5001.9 gives 5001 and -2.5 gives -2. Numeric
// text is read first and then cut, so "10001.0" gives 10001, and true counts as 1. Input with no
// whole number in it, such as "abc", null, NaN, infinity or a map, falls back to 304 instead of
// throwing.
TEST(CommonException, CodeIsReadAsAWholeNumberAndRequestCodeIsKept) {
  struct Case {
    Json code;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {3001, 3001},         {"3001", 3001},   {"10001", 10001},
      {"10001.0", 10001},   {5001.9, 5001},   {3001.9, 3001},
      {-2.5, -2},           {true, 1},        {"abc", 304},
      {"", 304},            {nullptr, 304},   {std::numeric_limits<double>::quiet_NaN(), 304},
      {std::numeric_limits<double>::infinity(), 304}, {Json::object({{"code", 1}}), 304},
  };
  for (const auto& c : cases) {
    CommonException error("m", c.code);
    EXPECT_TRUE(error.get_code().is_number_integer()) << c.code.dump();
    EXPECT_EQ(error.get_code(), c.expected) << c.code.dump();
    // The request code is not derived from the code: with code 3001 it stays at its own default of
    // 304.
    EXPECT_EQ(error.get_request_code(), 304) << c.code.dump();
  }
}

// Unlike the code, the request code is stored without conversion, so the text "20504" comes back
// as text.
TEST(CommonException, RequestCodeKeepsItsKind) {
  CommonException text_code({.message = "x", .request_code = "20504"});
  EXPECT_EQ(text_code.get_request_code(), "20504");
  EXPECT_NE(text_code.get_request_code(), conf::api_code_config::PC_REQUEST_NETWORK_ERROR);
  // Classification goes by request code: a text still tests as a group member.
  CommonException net({.code = "10001", .request_code = "10001"});
  // Both fields receive the text "10001" here; the code becomes the number 10001, while the
  // request code stays text and is what the group lookup sees.
  EXPECT_EQ(net.get_code(), 10001);
  EXPECT_TRUE(conf::constant_config::NET_ERROR_CODE_ARRAY.contains(net.get_request_code()));
}

TEST(CommonException, PositionalAndNamedArgumentsAgree) {
  CommonException positional("余额不足", "3001", Json{{"id", 5}}, "createOrderFail", Json{{"msg", "m"}},
                             "processPaused", "keyError", 429);
  // Designated initializers must follow the declaration order of the fields, so reordering the
  // argument struct breaks calls like this one.
  CommonException named({.message = "余额不足",
                         .code = "3001",
                         .data = Json{{"id", 5}},
                         .log_key = "createOrderFail",
                         .params = Json{{"msg", "m"}},
                         .process_status = "processPaused",
                         .strategy_status = "keyError",
                         .request_code = 429});
  for (const CommonException* error : {&positional, &named}) {
    EXPECT_EQ(error->get_message(), "余额不足");
    EXPECT_EQ(error->get_code(), 3001);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(std::get<Json>(error->get_data()), (Json{{"id", 5}}));
    EXPECT_EQ(error->get_log_key(), "createOrderFail");
    EXPECT_EQ(error->get_params(), (Json{{"msg", "m"}}));
    EXPECT_EQ(error->get_process_status(), "processPaused");
    EXPECT_EQ(error->get_strategy_status(), "keyError");
    EXPECT_EQ(error->get_request_code(), 429);
  }
}

// Each error owns its params: a key written into one must not show up in another, nor in the
// default of errors built later.
TEST(CommonException, ParamsAreSeparateMaps) {
  CommonException first;
  CommonException second;
  first.params["extra"] = 1;
  EXPECT_EQ(second.get_params(), Json::object());
  CommonException third({.message = "m"});
  EXPECT_EQ(third.get_params(), Json::object());
}

// The text form follows Python notation: null prints as None, true as True, and strings take
// single quotes unless they contain one, so it's comes out in double quotes. A percent sign in the
// message passes through unchanged.
TEST(CommonException, ErrorDataText) {
  EXPECT_EQ(CommonException("m").get_error_data(), "code 304, message m, data None");
  EXPECT_EQ(CommonException("m", 304, Json{{"id", 5}}).get_error_data(), "code 304, message m, data {'id': 5}");
  EXPECT_EQ(CommonException({.message = "请求发送失败", .code = 3001, .request_code = 3001}).get_error_data(),
            "code 3001, message 请求发送失败, data None");
  EXPECT_EQ(CommonException("50% off", 304, Json::array({0.1, "it's", true})).get_error_data(),
            "code 304, message 50% off, data [0.1, \"it's\", True]");

  CommonException error("下单失败");
  // The setter skips the constructor's conversion, so "abc" survives here, where the constructor
  // would have turned it into 304.
  error.set_code("abc");  // stored unconverted
  EXPECT_EQ(error.get_code(), "abc");
  Order order{.client_id = "QANT1", .code = 10001};
  error.set_data(order);
  EXPECT_EQ(error.get_error_data(), "code abc, message 下单失败, data " + order.to_text());
}

TEST(CommonException, FailedPlacementCarriesTheOrderUpwards) {
  Order placing{.client_id = "QANT7"};
  auto place = [&placing] {
    try {
      throw CommonException({.message = "retry later", .code = conf::api_code_config::RETRY,
                             .request_code = conf::api_code_config::RETRY});
    } catch (CommonException& error) {
      // The code goes into the order before set_data, because the error holds an Order of its own
      // and later changes to placing would not reach it.
      placing.code = error.get_code();
      error.set_data(placing);
      // A bare throw passes on the same exception object, so the order just attached reaches the
      // outer handler.
      throw;
    }
  };
  try {
    place();
    FAIL() << "no error";
  } catch (const CommonException& error) {
    // The pointer leads into the error itself, so it may be used only while the handler keeps that
    // error alive.
    const Order* order = std::get_if<Order>(&error.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->client_id, "QANT7");
    EXPECT_TRUE(order->is_retry());
    EXPECT_EQ(error.get_message(), "retry later");
  }
}

TEST(LogException, DefaultsAndFields) {
  LogException error;
  EXPECT_EQ(error.log_key, "");
  EXPECT_EQ(error.print_str, "");
  EXPECT_EQ(error.trading_name, "");
  EXPECT_EQ(error.params, Json::object());
  EXPECT_TRUE(error.now_balance.is_null());
  EXPECT_TRUE(error.limit_balance.is_null());
  EXPECT_EQ(error.get_request_code(), 304);
  EXPECT_STREQ(error.what(), "");

  LogException other;
  error.params["a"] = 1;
  EXPECT_EQ(other.params, Json::object());

  // In the positional form the request code comes before the trading name. The limit 20 stays an
  // integer, while the balance 10.5 is a float.
  LogException balance("spotBalanceNotEnough", Json{{"balance", 10.5}}, "余额不足", 10.5, 20, "10006", "BTC/USDT");
  LogException named({.log_key = "spotBalanceNotEnough",
                      .params = Json{{"balance", 10.5}},
                      .print_str = "余额不足",
                      .now_balance = 10.5,
                      .limit_balance = 20,
                      .request_code = "10006",
                      .trading_name = "BTC/USDT"});
  for (const LogException* e : {&balance, &named}) {
    EXPECT_EQ(e->log_key, "spotBalanceNotEnough");
    EXPECT_EQ(e->params, (Json{{"balance", 10.5}}));
    EXPECT_EQ(e->print_str, "余额不足");
    EXPECT_EQ(e->now_balance, 10.5);
    EXPECT_TRUE(e->limit_balance.is_number_integer());
    EXPECT_EQ(e->get_request_code(), "10006");
    EXPECT_EQ(e->trading_name, "BTC/USDT");
  }
}

// All three types can be caught as std::exception, so a general handler needs no separate clause
// for each of them.
TEST(Exceptions, AnyHandlerCatchesAllThree) {
  int caught = 0;
  for (int kind = 0; kind < 3; ++kind) {
    try {
      if (kind == 0) throw CommonException("m");
      if (kind == 1) throw LogException("k");
      throw RetryException();
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "");
      ++caught;
    }
  }
  // The count proves that each of the three rounds really threw; a round that threw nothing would
  // otherwise pass unnoticed.
  EXPECT_EQ(caught, 3);
}

}  // namespace
