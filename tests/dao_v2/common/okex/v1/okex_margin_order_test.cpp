// The OKX margin order class: a sell that opens a short is checked against
// the exchange's largest sell size, and the largest size of an order is the
// exchange's figure when opening and what the account owes when closing.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/okex/v1/okex_margin_order.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/okx_order_dao.h"

namespace {

using dao_v2::common::okex::v1::okex_margin_order::OKExMarginOrder;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;

using OkxMarginOrderTest = support::okx_order_dao::OkxOrderFixture<OKExMarginOrder>;

TEST_F(OkxMarginOrderTest, OpeningShortIsBoundedByTheExchangeSellSize) {
  EXPECT_EQ(okx->trade_type, "margin");
  okx_dao->max_buy_answer = 0;  // never asked by a sell

  // The amount is sized as on spot (half up to 4 places): 1.23456 ETH is 1.2346.
  okx_dao->max_sell_answer = 1.2346;
  EXPECT_FALSE(refusal(okx->check_open_short_balance(2000, nullptr, 1.23456)));
  ASSERT_EQ(okx_dao->asks.size(), 1u);
  EXPECT_EQ(okx_dao->asks[0].what, "max_sell");
  EXPECT_EQ(okx_dao->asks[0].price, 2000);
  EXPECT_FALSE(okx_dao->asks[0].is_update);

  okx_dao->max_sell_answer = 1.2345;
  std::optional<LogException> e = refusal(okx->check_open_short_balance(2000, nullptr, 1.23456));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "sizeNotEnough");
  EXPECT_EQ(e->print_str, "可开仓数量不足，要求可开仓数量 >= 1.2346， 当前可开仓数量 1.2345");
  EXPECT_EQ(e->params.dump(),
            Json({{"limit_balance", "1.2346"}, {"now_balance", 1.2345}, {"name", "ETH/USDT"}}).dump());
  // The margin refusals name no pair.
  EXPECT_EQ(e->trading_name, "");

  // A given 0 is a size; a quote value converts at the price.
  okx_dao->max_sell_answer = 0;
  EXPECT_FALSE(refusal(okx->check_open_short_balance(2000, 0, 5)));
  okx_dao->max_sell_answer = 0.5;
  EXPECT_FALSE(refusal(okx->check_open_short_balance(2000, nullptr, nullptr, 1000)));
  EXPECT_TRUE(refusal(okx->check_open_short_balance(2000, nullptr, nullptr, 1000.2)));

  okx_dao->asks.clear();
  e = refusal(okx->check_open_short_balance(2000));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "balanceCalError");
  EXPECT_EQ(e->print_str, "资金计算有误");
  EXPECT_EQ(e->trading_name, "");
  EXPECT_TRUE(okx_dao->asks.empty());

  okx_dao->max_sell_answer = nullptr;
  EXPECT_THROW(run(okx->check_open_short_balance(2000, 1, nullptr, nullptr, true)), RetryException);
  EXPECT_TRUE(okx_dao->asks.back().is_update);
}

TEST_F(OkxMarginOrderTest, OtherChecksStayTheBalanceChecks) {
  okx_dao->max_buy_answer = 100;
  dao->cache_balance_data = Json{{"eth", {{"free", 1}}}, {"usdt", {{"free", 10}}}};
  std::optional<LogException> e = refusal(okx->check_open_long_balance(10, 2));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "balanceNotEnough");
  EXPECT_TRUE(refusal(okx->check_close_long_balance(10, 2)));
  EXPECT_TRUE(okx_dao->asks.empty());
}

TEST_F(OkxMarginOrderTest, LargestSizeOfAClosingBuyDependsOnTheAccountType) {
  okx_dao->max_buy_answer = 7;
  okx_dao->max_sell_answer = 8;
  okx_dao->need_repay_answer = 33;
  okx_dao->cache_position_data = Json{{"long", {{"liab", 11}}}, {"short", {{"liab", 22}}}};
  struct Case {
    const char* what;
    bool is_bid;
    bool is_close;
    std::optional<Json> account_type;  // none: the owner tells none
    Json isolated;
    double expected;
  };
  const std::vector<Case> cases = {
      {"open buy", true, false, Json("3"), false, 7},
      {"open sell", false, false, Json("3"), false, 8},
      {"close buy, multi-currency account, cross", true, true, Json("3"), false, 33},
      {"close buy, multi-currency account, isolated", true, true, Json("3"), true, 22},
      {"close buy, isolated given as text", true, true, Json("3"), "true", 22},
      {"close buy, the number 3", true, true, Json(3), false, 22},
      {"close buy, account 2", true, true, Json("2"), false, 22},
      {"close buy, no account type", true, true, Json(nullptr), false, 22},
      {"close buy, no owner answer", true, true, std::nullopt, false, 22},
      {"close sell, multi-currency account, cross", false, true, Json("3"), false, 11},
      {"close sell, account 2, isolated", false, true, Json("2"), true, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    okx->isolated = c.isolated;
    okx->master_account_type = nullptr;
    if (c.account_type) okx->master_account_type = [type = *c.account_type] { return type; };
    okx_dao->asks.clear();
    // A leverage, or asking for the automatic one, changes nothing.
    const Value size = run(okx->get_max_free_sheet(2000, c.is_bid, c.is_close, true, 5, true));
    EXPECT_EQ(size.to_double(), c.expected);
    if (c.expected == 33) {
      ASSERT_EQ(okx_dao->asks.size(), 1u);
      EXPECT_EQ(okx_dao->asks[0].price, "eth");  // owed in the pair's coin
      EXPECT_TRUE(okx_dao->asks[0].is_update);
    }
    if (!c.is_close) {
      ASSERT_EQ(okx_dao->asks.size(), 1u);
      EXPECT_EQ(okx_dao->asks[0].price, 2000);
      EXPECT_TRUE(okx_dao->asks[0].leverage.is_null());
    }
  }
  // No figure passes through as none.
  okx_dao->cache_position_data = Json{{"long", {{"liab", nullptr}}}, {"short", {{"liab", 22}}}};
  EXPECT_TRUE(run(okx->get_max_free_sheet(2000, false, true)).is_absent());
  okx_dao->max_sell_answer = nullptr;
  EXPECT_TRUE(run(okx->get_max_free_sheet(2000, false, false)).is_absent());
}

}  // namespace
