// The cases both Binance contract classes must pass (they are twins that
// differ only in their base): the opening size checks, the first-open
// margin-mode check, the futures permission probe and the construction.
// A test file instantiates them with a ContractCase of its class.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "support/binance_order_dao.h"

namespace support::binance_contract_order_cases {

using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;
using support::binance_order_dao::Built;

// What a test file names: its class and the trade type its base gives.
template <class Order, const char* TradeType>
struct ContractCase {
  using Class = Order;
  static constexpr const char* trade_type = TradeType;
};

// The class with its largest-openable-size lookup recorded and, when
// scripted, answered without the base.
template <class Order>
class SizeProbe : public Built<Order> {
 public:
  using Built<Order>::Built;
  struct Ask {
    bool is_bid;
    bool is_close;
    bool is_update;
  };
  std::vector<Ask> asks;
  std::optional<Value> scripted;
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update, Json leverage,
                                            bool auto_leverage) override {
    asks.push_back({is_bid, is_close, is_update});
    if (scripted) co_return *scripted;
    Value most = co_await Order::get_max_free_sheet(price, is_bid, is_close, is_update, leverage, auto_leverage);
    co_return most;
  }
};

template <class Case>
class BinanceContractOrderTest : public support::binance_order_dao::BinanceOrderFixture<SizeProbe<typename Case::Class>> {
 protected:
  void SetUp() override {
    support::binance_order_dao::BinanceOrderFixture<SizeProbe<typename Case::Class>>::SetUp();
    // A linear contract of 0.1 ETH a sheet, margined in USDT.
    this->order->trade_type = Case::trade_type;
    this->order->unit = "eth";
    this->order->contract_value = 0.1;
  }
  asio::awaitable<void> open_check(bool is_long, Value price, Value sheet, Value amount, Value trade,
                                   bool is_update_balance = false) {
    if (is_long) return this->order->check_open_long_balance(price, sheet, amount, trade, is_update_balance);
    return this->order->check_open_short_balance(price, sheet, amount, trade, is_update_balance);
  }
  // The LogException the check raised; none when it passed.
  std::optional<LogException> refusal(asio::awaitable<void> check) {
    try {
      this->run(std::move(check));
    } catch (const LogException& e) {
      return e;
    }
    return std::nullopt;
  }
  static Json denied_line() {
    return Json{{"log_type", "error"},
                {"log_key", "binanceFuturesTradingNoPower"},
                {"trading_name", "ETH/USDT"},
                {"params", Json::object()}};
  }
};

TYPED_TEST_SUITE_P(BinanceContractOrderTest);

TYPED_TEST_P(BinanceContractOrderTest, ConstructionHandsTheSevenOnAndKeepsTheKeyType) {
  using Class = typename TypeParam::Class;
  Class order({}, this->channel, "ethusdt:binance", std::string("key-2"), "origin", Json(true), std::string("usdt"),
              std::string("unified"));
  EXPECT_EQ(order.identifier, "ethusdt:binance");
  EXPECT_EQ(order.api_key_id, "key-2");
  EXPECT_EQ(order.request_origin, "origin");
  EXPECT_EQ(order.isolated, Json(true));
  EXPECT_EQ(order.margin_coin, "usdt");
  EXPECT_EQ(order.key_type, "unified");
  EXPECT_EQ(order.trade_type, TypeParam::trade_type);
  EXPECT_TRUE(order.op_state);
  Class without({}, this->channel, "ethusdt:binance", std::nullopt, "origin", nullptr, std::nullopt, std::nullopt);
  EXPECT_EQ(without.key_type, std::nullopt);
}

TYPED_TEST_P(BinanceContractOrderTest, OpeningChecksCompareSheetsWithTheLargestOpenable) {
  struct Case {
    const char* what;
    Value sheet, amount, trade;
    Value most;               // what the lookup answers
    const char* refused;      // the message, or null when the check passes
    Json params;
  };
  const std::vector<Case> cases = {
      {"equal passes", 5, nullptr, nullptr, 5, nullptr, nullptr},
      {"one sheet short", 5, nullptr, nullptr, 4, "可开仓数量不足，要求可开仓数量 >= 5， 当前可开仓数量 4",
       Json{{"limit_balance", "5"}, {"now_balance", 4}, {"name", "ETH/USDT"}}},
      {"the sheet wins over amount and trade", 5, 100, 100000, 5, nullptr, nullptr},
      // 0.5 ETH is 5 sheets of 0.1; 50 USDT at 100 is 0.5 ETH.
      {"amount converted", nullptr, 0.5, nullptr, 4.9, "可开仓数量不足，要求可开仓数量 >= 5.0， 当前可开仓数量 4.9",
       Json{{"limit_balance", "5.0"}, {"now_balance", 4.9}, {"name", "ETH/USDT"}}},
      {"trade converted", nullptr, nullptr, 50, 5.0, nullptr, nullptr},
      {"a fraction short", nullptr, nullptr, 50.1, 5.0, "可开仓数量不足，要求可开仓数量 >= 5.01， 当前可开仓数量 5.0",
       Json{{"limit_balance", "5.01"}, {"now_balance", 5.0}, {"name", "ETH/USDT"}}},
  };
  this->order->amount_precision = 2;
  for (const bool is_long : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (is_long ? " (long)" : " (short)"));
      this->order->asks.clear();
      this->order->scripted = c.most;
      std::optional<LogException> e = this->refusal(this->open_check(is_long, 100, c.sheet, c.amount, c.trade));
      ASSERT_EQ(this->order->asks.size(), 1u);
      EXPECT_EQ(this->order->asks[0].is_bid, is_long);
      EXPECT_FALSE(this->order->asks[0].is_close);
      EXPECT_FALSE(this->order->asks[0].is_update);
      if (!c.refused) {
        EXPECT_FALSE(e);
        continue;
      }
      ASSERT_TRUE(e);
      EXPECT_EQ(e->log_key, "sizeNotEnough");
      EXPECT_EQ(e->print_str, c.refused);
      EXPECT_EQ(e->params.dump(), c.params.dump());
      EXPECT_EQ(e->trading_name, "ETH/USDT");
    }
  }
  // is_update_balance asks the lookup for fresh figures.
  this->order->asks.clear();
  this->run(this->open_check(false, 100, 1, nullptr, nullptr, true));
  ASSERT_EQ(this->order->asks.size(), 1u);
  EXPECT_TRUE(this->order->asks[0].is_update);
}

TYPED_TEST_P(BinanceContractOrderTest, OpeningChecksUseTheFuturesLargestSize) {
  // 50 USDT of margin at leverage 1 opens 5 sheets of 0.1 ETH at 100.
  this->binance_dao->margin_free_balance = Json(50);
  for (const bool is_long : {true, false}) {
    EXPECT_FALSE(this->refusal(this->open_check(is_long, 100, 5, nullptr, nullptr)));
    std::optional<LogException> e = this->refusal(this->open_check(is_long, 100, 6, nullptr, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->print_str, "可开仓数量不足，要求可开仓数量 >= 6， 当前可开仓数量 5.0");
  }
}

TYPED_TEST_P(BinanceContractOrderTest, UncomputableSizeOrLargestSizeStopTheCheck) {
  for (const bool is_long : {true, false}) {
    SCOPED_TRACE(is_long ? "long" : "short");
    this->order->asks.clear();
    std::optional<LogException> e = this->refusal(this->open_check(is_long, 100, nullptr, nullptr, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "资金计算有误");
    // Only the short check names the pair.
    EXPECT_EQ(e->trading_name, is_long ? "" : "ETH/USDT");
    EXPECT_TRUE(this->order->asks.empty());

    this->order->scripted = Value();
    EXPECT_THROW(this->run(this->open_check(is_long, 100, 1, nullptr, nullptr)), RetryException);
    this->order->scripted.reset();
  }
}

TYPED_TEST_P(BinanceContractOrderTest, FirstOpenNeedsTheBaseCheckAndTheSameMarginMode) {
  struct Case {
    Json isolated;  // what the object was built for
    Json reported;  // what the exchange says
    bool expected;
  };
  const std::vector<Case> cases = {
      {true, nullptr, true}, {true, true, true},     {false, false, true},   {true, false, false},
      {false, true, false},  {nullptr, true, false}, {nullptr, false, false}, {nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isolated.dump() + " against " + c.reported.dump());
    this->order->isolated = c.isolated;
    this->binance_dao->position_isolated = c.reported;
    this->binance_dao->account_conf_replies = {[] { return true; }};
    EXPECT_EQ(this->run(this->order->check_for_first_open()), c.expected);
  }
  EXPECT_TRUE(this->channel->logs.empty());

  // A failed base check answers false before the margin mode is read; its
  // refusal reaches the caller's stop parameters.
  const int reads = this->binance_dao->isolated_reads;
  this->binance_dao->account_conf_replies = {[]() -> bool {
    throw LogException({.log_key = "accountModeError", .print_str = "账户模式错误"});
  }};
  Json stop_params = Json::object();
  EXPECT_FALSE(this->run(this->order->check_for_first_open(&stop_params)));
  EXPECT_EQ(stop_params["log_key"], "accountModeError");
  EXPECT_EQ(this->binance_dao->isolated_reads, reads);
}

TYPED_TEST_P(BinanceContractOrderTest, PermissionProbeReadsTheFuturesFlag) {
  struct Case {
    Json record;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{{"enableFuturesTrading", false}}, false},
      {{{"enableFuturesTrading", "false"}}, false},
      {{{"enableFuturesTrading", true}}, true},
      {{{"enableFuturesTrading", "False"}}, true},
      {{{"enableFuturesTrading", nullptr}}, true},
      {{{"enableFuturesTrading", 0}}, true},  // only the boolean or the text says false
      {{{"enableMarginTrading", false}}, true},
      {Json::object(), true},
      {Json::array({false}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    this->channel->logs.clear();
    this->binance_dao->restriction_times.clear();
    this->binance_dao->restriction_replies = {c.record};
    EXPECT_EQ(this->run(this->order->check_api_restrictions()), c.allowed);
    EXPECT_EQ(this->binance_dao->restriction_times.size(), 1u);
    if (c.allowed) {
      EXPECT_TRUE(this->channel->logs.empty());
    } else {
      EXPECT_EQ(this->channel->logs, std::vector<Json>{this->denied_line()});
    }
  }
}

TYPED_TEST_P(BinanceContractOrderTest, PermissionProbeTriesFiveTimesASecondApart) {
  const double start = this->time.now();
  EXPECT_FALSE(this->run(this->order->check_api_restrictions()));
  const std::vector<double> expected = {start, start + 1, start + 2, start + 3, start + 4};
  EXPECT_EQ(this->binance_dao->restriction_times, expected);
  EXPECT_EQ(this->time.now(), start + 5);  // the fifth empty answer is waited out too
  EXPECT_TRUE(this->channel->logs.empty());

  // An answer after empty ones decides.
  this->binance_dao->restriction_times.clear();
  this->binance_dao->restriction_replies = {nullptr, nullptr, Json{{"enableFuturesTrading", false}}};
  EXPECT_FALSE(this->run(this->order->check_api_restrictions()));
  EXPECT_EQ(this->binance_dao->restriction_times.size(), 3u);
  EXPECT_EQ(this->channel->logs.size(), 1u);
}

TYPED_TEST_P(BinanceContractOrderTest, PermissionProbeEndsWhenTheObjectCloses) {
  this->order->run_state = false;
  EXPECT_FALSE(this->run(this->order->check_api_restrictions()));
  EXPECT_TRUE(this->binance_dao->restriction_times.empty());

  // Closed while the first answer is awaited: no second try.
  this->order->run_state = true;
  this->binance_dao->on_restrictions = [this] { this->order->run_state = false; };
  EXPECT_FALSE(this->run(this->order->check_api_restrictions()));
  EXPECT_EQ(this->binance_dao->restriction_times.size(), 1u);
}

REGISTER_TYPED_TEST_SUITE_P(BinanceContractOrderTest, ConstructionHandsTheSevenOnAndKeepsTheKeyType,
                            OpeningChecksCompareSheetsWithTheLargestOpenable, OpeningChecksUseTheFuturesLargestSize,
                            UncomputableSizeOrLargestSizeStopTheCheck,
                            FirstOpenNeedsTheBaseCheckAndTheSameMarginMode, PermissionProbeReadsTheFuturesFlag,
                            PermissionProbeTriesFiveTimesASecondApart, PermissionProbeEndsWhenTheObjectCloses);

}  // namespace support::binance_contract_order_cases
