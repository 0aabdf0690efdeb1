// The pre-trade balance checks of spot and margin order objects, the margin
// balance fall-back, the position-mode tests and the largest free size.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/order_base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::order_base::OrderBase;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;

class BalanceTest : public support::order_fixture::OrderFixture<> {
 protected:
  void free_balances(Json coin, Json currency) {
    dao->cache_balance_data = Json{{"eth", {{"free", coin}}}, {"usdt", {{"free", currency}}}};
  }
  // The LogException the check raised; none when it passed.
  std::optional<LogException> refusal(asio::awaitable<void> check) {
    try {
      run(std::move(check));
    } catch (const LogException& e) {
      return e;
    }
    return std::nullopt;
  }
};

TEST_F(BalanceTest, EachCheckComparesItsSizeWithItsAsset) {
  free_balances(1.5, 1.5);
  using Check = std::function<asio::awaitable<void>(OrderBase&, Value, Value, Value, Value)>;
  struct Case {
    const char* what;
    Check check;
    const char* label;
    const char* text;  // the message with 2 against 1.5
  };
  const std::vector<Case> cases = {
      {"open long",
       [](OrderBase& o, Value p, Value s, Value a, Value t) { return o.check_open_long_balance(p, s, a, t); }, "USDT",
       "资金不足，要求资金大于 2 USDT，当前资金 1.5 USDT"},
      {"close short",
       [](OrderBase& o, Value p, Value s, Value a, Value t) { return o.check_close_short_balance(p, s, a, t); },
       "USDT", "资金不足，要求资金大于 2 USDT，当前资金 1.5 USDT"},
      {"close long",
       [](OrderBase& o, Value p, Value s, Value a, Value t) { return o.check_close_long_balance(p, s, a, t); }, "ETH",
       "资金不足，要求资金大于 2 ETH, 当前资金 1.5 ETH"},
      {"open short",
       [](OrderBase& o, Value p, Value s, Value a, Value t) { return o.check_open_short_balance(p, s, a, t); }, "ETH",
       "资金不足，要求资金大于 2 ETH, 当前资金 1.5 ETH"},
  };
  for (const Case& c : cases) {
    const bool currency = std::string(c.label) == "USDT";
    // The size in the check's own unit, given straight: 2 is too much.
    const Json size_trade = currency ? Json(2) : Json(nullptr);  // null: absent
    const Json size_amount = currency ? Json(nullptr) : Json(2);
    std::optional<LogException> e = refusal(c.check(*order, 10, nullptr, size_amount, size_trade));
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->log_key, "balanceNotEnough");
    EXPECT_EQ(e->print_str, c.text);
    EXPECT_EQ(e->trading_name, "ETH/USDT");
    EXPECT_EQ(e->params.dump(), Json({{"limit_balance", "2"}, {"balance_name", c.label}, {"now_balance", 1.5}}).dump());
    EXPECT_TRUE(e->now_balance.is_null());

    // Equal passes; a size computed from the sheet at the price converts first.
    const Json equal_trade = currency ? Json(1.5) : Json(nullptr);
    const Json equal_amount = currency ? Json(nullptr) : Json(1.5);
    EXPECT_FALSE(refusal(c.check(*order, 10, nullptr, equal_amount, equal_trade))) << c.what;
    EXPECT_FALSE(refusal(c.check(*order, currency ? 1 : 10, 1.5, nullptr, nullptr))) << c.what;
    EXPECT_TRUE(refusal(c.check(*order, currency ? 1 : 10, 1.50000001, nullptr, nullptr))) << c.what;

    // No size at all: the computation error, without a read.
    const std::size_t reads = dao->balance_updates.size();
    std::optional<LogException> cal = refusal(c.check(*order, 10, nullptr, nullptr, nullptr));
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->log_key, "balanceCalError");
    EXPECT_EQ(cal->print_str, "资金计算有误");
    EXPECT_EQ(cal->trading_name, "ETH/USDT");
    EXPECT_EQ(dao->balance_updates.size(), reads);
  }
  // The quote value given wins over the sheet.
  EXPECT_FALSE(refusal(order->check_open_long_balance(10, 100, nullptr, 1)));
}

TEST_F(BalanceTest, NoBalanceFigureMeansTryAgain) {
  free_balances(nullptr, nullptr);
  EXPECT_THROW(run(order->check_open_long_balance(10, nullptr, nullptr, 0)), RetryException);
  dao->balance_ok = false;
  free_balances(1, 1);
  clock.advance(*loop, std::chrono::seconds(11));  // the cache has aged, and its refresh fails
  EXPECT_THROW(run(order->check_close_long_balance(10, nullptr, 0)), RetryException);
  // is_update_balance asks for a fresh read.
  dao->balance_ok = true;
  dao->balance_updates.clear();
  run(order->check_close_long_balance(10, nullptr, 0.5, nullptr, true));
  EXPECT_EQ(dao->balance_updates, (std::vector<bool>{true}));
}

TEST_F(BalanceTest, MarginFreeBalanceFallsBackToTheFreeBalance) {
  dao->cache_balance_data = Json{{"usdt", {{"free", 7}}}};
  EXPECT_EQ(run(order->get_margin_free_balance()), 7);  // the data-access class keeps no margin figure
  dao->margin_free_balance = Json(nullptr);
  EXPECT_EQ(run(order->get_margin_free_balance()), 7);
  dao->margin_free_balance = Json(3);
  EXPECT_EQ(run(order->get_margin_free_balance()), 3);
  dao->margin_free_balance = Json(nullptr);
  dao->cache_balance_data = Json::object();
  EXPECT_TRUE(run(order->get_margin_free_balance()).is_null());
}

TEST_F(BalanceTest, PositionModes) {
  struct Case {
    std::optional<std::string> mode;
    bool dual;
    bool single;
  };
  const std::vector<Case> cases = {{std::nullopt, false, false}, {"dual", true, false}, {"both", false, true},
                                   {"DUAL", false, false}};
  for (const Case& c : cases) {
    dao->position_mode = c.mode;
    EXPECT_EQ(run(order->check_position_mode_double()), c.dual);
    EXPECT_EQ(run(order->check_position_mode_single()), c.single);
  }
}

TEST_F(BalanceTest, MaxFreeSheetRoundsDown) {
  free_balances(1.23456, 100);
  dao->balance_updates.clear();
  // A buy sizes from the currency at the price, a sell from the coin, both to the amount precision.
  EXPECT_DOUBLE_EQ(run(order->get_max_free_sheet(3, true, false)).to_double(), 33.3333);
  EXPECT_DOUBLE_EQ(run(order->get_max_free_sheet(3, false, false)).to_double(), 1.2345);
  EXPECT_EQ(dao->balance_updates, (std::vector<bool>{true, true}));
  clock.advance(*loop, std::chrono::seconds(11));  // the cached balances have aged
  run(order->get_max_free_sheet(3, false, false, false));
  EXPECT_EQ(dao->balance_updates.back(), false);
  free_balances(nullptr, nullptr);
  EXPECT_TRUE(run(order->get_max_free_sheet(3, true, false)).is_absent());
  EXPECT_TRUE(run(order->get_max_free_sheet(3, false, false)).is_absent());
}

}  // namespace
