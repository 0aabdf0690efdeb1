// The Binance margin order class: the largest size with borrowing, the
// short-sale check against free plus borrowable coin, and the margin
// permission probe.
#include "dao_v2/common/binance/v1/binance_margin_order.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/binance_order_dao.h"

namespace {

using dao_v2::common::binance::v1::binance_margin_order::BinanceMarginOrder;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;
using support::binance_order_dao::Built;

class BinanceMarginOrderTest : public support::binance_order_dao::BinanceOrderFixture<Built<BinanceMarginOrder>> {
 protected:
  void SetUp() override {
    BinanceOrderFixture::SetUp();
    order->trade_type = "margin";
    order->amount_precision = 3;
  }
  void free_balances(Json coin, Json currency) {
    dao->cache_balance_data = Json{{"eth", {{"free", coin}}}, {"usdt", {{"free", currency}}}};
  }
  std::optional<LogException> refusal(asio::awaitable<void> check) {
    try {
      run(std::move(check));
    } catch (const LogException& e) {
      return e;
    }
    return std::nullopt;
  }
  // The answer as a double, NaN for none.
  double max_sheet(Value price, bool is_bid, bool is_close, bool is_update = true, Json leverage = nullptr,
                   bool auto_leverage = false) {
    const Value most = run(order->get_max_free_sheet(price, is_bid, is_close, is_update, leverage, auto_leverage));
    return most.is_absent() ? std::nan("") : most.to_double();
  }
  using Requests = std::vector<std::pair<std::string, bool>>;
};

TEST_F(BinanceMarginOrderTest, ConstructionHandsTheSevenOnAndKeepsTheKeyType) {
  BinanceMarginOrder built({}, channel, "ethusdt:binance", std::string("key-2"), "origin", Json(false),
                           std::string("usdt"), std::string("unified"));
  EXPECT_EQ(built.api_key_id, "key-2");
  EXPECT_EQ(built.request_origin, "origin");
  EXPECT_EQ(built.isolated, Json(false));
  EXPECT_EQ(built.margin_coin, "usdt");
  EXPECT_EQ(built.key_type, "unified");
  EXPECT_EQ(built.trade_type, "margin");
}

TEST_F(BinanceMarginOrderTest, LargestSizeCountsBorrowingOnlyForOpeningOrders) {
  struct Case {
    const char* what;
    Json free_coin, free_currency, borrow_coin, borrow_currency;
    double price;
    bool is_bid, is_close;
    double expected;  // NaN: none
    Requests requests;
  };
  const double none = std::nan("");
  const std::vector<Case> cases = {
      {"buy: 10 free and 5 borrowable", 0, 100, nullptr, 50, 10, true, false, 15, {{"usdt", true}}},
      {"closing buy: no borrowing", 0, 100, nullptr, 50, 10, true, true, 10, {}},
      {"sell: a zero free coin still borrows", 0, 0, 2, nullptr, 10, false, false, 2, {{"eth", true}}},
      {"closing sell", 1.5, 0, 2, nullptr, 10, false, true, 1.5, {}},
      {"no free balance: no borrow request", nullptr, nullptr, 2, 50, 10, true, false, none, {}},
      {"no borrowable amount: the free size", 1.5, 100, nullptr, nullptr, 10, false, false, 1.5, {{"eth", true}}},
      {"buy at price 0", 1, 100, 1, 50, 0, true, false, none, {}},
      {"sell ignores the price", 1, 100, 1, 50, 0, false, false, 2, {{"eth", true}}},
      // Each part floors on its own: 1.0009 and 0.0019 to 3 places.
      {"each part floored", 1.0009, 0, 0.0019, nullptr, 10, false, false, 1.001, {{"eth", true}}},
      // 0.1 + 0.7 is 0.7999... in floats; the sum must not lose a tick.
      {"the sum is exact", 0.1, 0, 0.7, nullptr, 10, false, false, 0.8, {{"eth", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    free_balances(c.free_coin, c.free_currency);
    binance_dao->borrowable = {};
    if (!c.borrow_coin.is_null()) binance_dao->borrowable["eth"] = c.borrow_coin;
    if (!c.borrow_currency.is_null()) binance_dao->borrowable["usdt"] = c.borrow_currency;
    binance_dao->borrow_requests.clear();
    if (c.what == std::string("the sum is exact")) order->amount_precision = 1;
    const double most = max_sheet(c.price, c.is_bid, c.is_close);
    order->amount_precision = 3;
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(most)) << most;
    } else {
      EXPECT_EQ(most, c.expected);
    }
    EXPECT_EQ(binance_dao->borrow_requests, c.requests);
  }
}

TEST_F(BinanceMarginOrderTest, LargestSizeReadsAsAskedAndIgnoresLeverage) {
  free_balances(1, 100);
  binance_dao->borrowable = {{"usdt", 50}};
  EXPECT_EQ(max_sheet(10, true, false, false, 5, true), 15);
  EXPECT_EQ(binance_dao->borrow_requests, (Requests{{"usdt", false}}));
  binance_dao->borrow_requests.clear();
  dao->balance_updates.clear();
  EXPECT_EQ(max_sheet(10, true, false, true, 5, true), 15);
  EXPECT_EQ(dao->balance_updates, std::vector<bool>{true});
  EXPECT_EQ(binance_dao->borrow_requests, (Requests{{"usdt", true}}));
}

TEST_F(BinanceMarginOrderTest, ShortSaleNeedsFreePlusBorrowableCoin) {
  struct Case {
    const char* what;
    Value sheet, amount, trade;
    const char* refused;  // the message, or null when the sale passes
    Json params;
  };
  const std::vector<Case> cases = {
      {"exactly covered", nullptr, 2, nullptr, nullptr, nullptr},
      {"a thousandth over", nullptr, 2.001, nullptr, "资金不足, 要求资金大于 2.001 ETH, 当前资金 2.0 ETH",
       Json{{"now_balance", 2.0}, {"limit_balance", 2.001}}},
      {"the amount wins over sheet and trade", 100, 2, 100000, nullptr, nullptr},
      {"sheet converted", 2.5, nullptr, nullptr, "资金不足, 要求资金大于 2.5 ETH, 当前资金 2.0 ETH",
       Json{{"now_balance", 2.0}, {"limit_balance", 2.5}}},
      {"trade converted at the price", nullptr, nullptr, 20, nullptr, nullptr},
      {"trade converted, too much", nullptr, nullptr, 30, "资金不足, 要求资金大于 3.0 ETH, 当前资金 2.0 ETH",
       Json{{"now_balance", 2.0}, {"limit_balance", 3.0}}},
  };
  free_balances(1.5, 0);
  binance_dao->borrowable = {{"eth", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LogException> e = refusal(order->check_open_short_balance(10, c.sheet, c.amount, c.trade));
    if (!c.refused) {
      EXPECT_FALSE(e);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "stopByBalance");
    EXPECT_EQ(e->print_str, c.refused);
    EXPECT_EQ(e->params.dump(), c.params.dump());
    EXPECT_EQ(e->trading_name, "");
  }
  // The total floors to the amount precision before the comparison.
  free_balances(1.2345, 0);
  binance_dao->borrowable = {{"eth", 0.0004}};
  std::optional<LogException> e = refusal(order->check_open_short_balance(10, nullptr, 1.2345));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->print_str, "资金不足, 要求资金大于 1.2345 ETH, 当前资金 1.234 ETH");
}

TEST_F(BinanceMarginOrderTest, ShortSaleWithoutFiguresStops) {
  // No size at all: before any read, no trading name.
  std::optional<LogException> e = refusal(order->check_open_short_balance(10));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "balanceCalError");
  EXPECT_EQ(e->print_str, "资金计算有误");
  EXPECT_EQ(e->trading_name, "");
  EXPECT_TRUE(dao->balance_updates.empty());
  EXPECT_TRUE(binance_dao->borrow_requests.empty());

  // No free coin: no borrow request.
  free_balances(nullptr, 0);
  binance_dao->borrowable = {{"eth", 1}};
  EXPECT_THROW(run(order->check_open_short_balance(10, nullptr, 1)), RetryException);
  EXPECT_TRUE(binance_dao->borrow_requests.empty());
  // No borrowable coin.
  free_balances(5, 0);
  binance_dao->borrowable = {};
  EXPECT_THROW(run(order->check_open_short_balance(10, nullptr, 1)), RetryException);
  // Both reads fresh when asked.
  binance_dao->borrowable = {{"eth", 1}};
  binance_dao->borrow_requests.clear();
  dao->balance_updates.clear();
  run(order->check_open_short_balance(10, nullptr, 1, nullptr, true));
  EXPECT_EQ(binance_dao->borrow_requests, (Requests{{"eth", true}}));
  EXPECT_EQ(dao->balance_updates, std::vector<bool>{true});
}

TEST_F(BinanceMarginOrderTest, PermissionProbeReportsEachMissingPermission) {
  const Json trading_line{{"log_type", "error"},
                          {"log_key", "binanceMarginTradingNoPower"},
                          {"trading_name", "ETH/USDT"},
                          {"params", Json::object()}};
  const Json borrow_line{{"log_type", "error"},
                         {"log_key", "binanceMarginBorrowNoPower"},
                         {"trading_name", "ETH/USDT"},
                         {"params", Json::object()}};
  struct Case {
    Json record;
    bool allowed;
    std::vector<Json> lines;
  };
  const std::vector<Case> cases = {
      {{{"enableMarginTrading", false}, {"enableMarginBorrow", "false"}}, false, {trading_line, borrow_line}},
      {{{"enableMarginBorrow", false}}, false, {borrow_line}},
      {{{"enableMarginTrading", "false"}, {"enableMarginBorrow", true}}, false, {trading_line}},
      {{{"enableMarginTrading", true}, {"enableMarginBorrow", "true"}}, true, {}},
      {{{"enableMarginTrading", "False"}}, true, {}},
      {{{"enableMarginTrading", 0}, {"enableMarginBorrow", 0}}, true, {}},
      {{{"enableMarginTrading", nullptr}, {"enableMarginBorrow", nullptr}}, true, {}},
      {{{"enableFuturesTrading", false}}, true, {}},
      {Json::object(), true, {}},
      {Json::array({false}), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    channel->logs.clear();
    binance_dao->restriction_times.clear();
    binance_dao->restriction_replies = {c.record};
    EXPECT_EQ(run(order->check_api_restrictions()), c.allowed);
    EXPECT_EQ(binance_dao->restriction_times.size(), 1u);
    EXPECT_EQ(channel->logs, c.lines);
  }
}

TEST_F(BinanceMarginOrderTest, PermissionProbeTriesFiveTimesASecondApartWhileRunning) {
  const double start = time.now();
  EXPECT_FALSE(run(order->check_api_restrictions()));
  EXPECT_EQ(binance_dao->restriction_times, (std::vector<double>{start, start + 1, start + 2, start + 3, start + 4}));
  EXPECT_EQ(time.now(), start + 5);
  EXPECT_TRUE(channel->logs.empty());

  binance_dao->restriction_times.clear();
  binance_dao->restriction_replies = {nullptr, Json{{"enableMarginTrading", true}}};
  EXPECT_TRUE(run(order->check_api_restrictions()));
  EXPECT_EQ(binance_dao->restriction_times.size(), 2u);

  binance_dao->restriction_times.clear();
  order->run_state = false;
  EXPECT_FALSE(run(order->check_api_restrictions()));
  EXPECT_TRUE(binance_dao->restriction_times.empty());
}

}  // namespace
