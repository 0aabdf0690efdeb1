// The OKX contract order classes (dated futures, perpetual swaps, options):
// their opening checks and largest sizes come from the exchange's largest
// order size on each side; closings and the market type follow their bases.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/okex/v1/okex_future_order.h"
#include "dao_v2/common/okex/v1/okex_option_order.h"
#include "dao_v2/common/okex/v1/okex_swap_order.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/okx_order_dao.h"

namespace {

using dao_v2::common::okex::v1::okex_future_order::OKExFutureOrder;
using dao_v2::common::okex::v1::okex_option_order::OKExOptionOrder;
using dao_v2::common::okex::v1::okex_swap_order::OKExSwapOrder;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;

template <class T>
class OkxContractOrderTest : public support::okx_order_dao::OkxOrderFixture<T> {
 protected:
  void SetUp() override {
    support::okx_order_dao::OkxOrderFixture<T>::SetUp();
    // A linear pair: one contract is 0.01 ETH.
    this->okx->unit = "eth";
    this->okx->contract_value = 0.01;
  }
};

using ContractClasses = ::testing::Types<OKExFutureOrder, OKExSwapOrder, OKExOptionOrder>;
TYPED_TEST_SUITE(OkxContractOrderTest, ContractClasses);

// The checks of the two sides, each with the figure it must ask.
template <class T>
struct Side {
  const char* what;  // the request the check makes
  std::function<asio::awaitable<void>(T&, Value, Value, Value, Value, bool)> check;
  Json support::okx_order_dao::OkxOrderDao::*figure;  // its answer
  Json support::okx_order_dao::OkxOrderDao::*other;   // the other side's
};
template <class T>
std::vector<Side<T>> sides() {
  using Dao = support::okx_order_dao::OkxOrderDao;
  return {
      {"max_buy",
       [](T& o, Value p, Value s, Value a, Value t, bool u) { return o.check_open_long_balance(p, s, a, t, u); },
       &Dao::max_buy_answer, &Dao::max_sell_answer},
      {"max_sell",
       [](T& o, Value p, Value s, Value a, Value t, bool u) { return o.check_open_short_balance(p, s, a, t, u); },
       &Dao::max_sell_answer, &Dao::max_buy_answer},
  };
}

TYPED_TEST(OkxContractOrderTest, OpeningChecksCompareTheSizeWithTheExchangeFigureOfTheirSide) {
  auto& dao = *this->okx_dao;
  auto& order = *this->okx;
  for (const Side<TypeParam>& side : sides<TypeParam>()) {
    SCOPED_TRACE(side.what);
    dao.asks.clear();
    // The other side would refuse everything: only the check's own figure counts.
    dao.*side.other = 0;

    // Equal passes; the figure is asked at the order's price, cached unless asked otherwise.
    dao.*side.figure = 100;
    EXPECT_FALSE(this->refusal(side.check(order, 2000, 100, nullptr, nullptr, false)));
    ASSERT_EQ(dao.asks.size(), 1u);
    EXPECT_EQ(dao.asks[0].what, side.what);
    EXPECT_EQ(dao.asks[0].price, 2000);
    EXPECT_FALSE(dao.asks[0].is_update);
    // A coin amount (1 ETH) and a quote value (2000 USDT at 2000) convert to 100 contracts.
    EXPECT_FALSE(this->refusal(side.check(order, 2000, nullptr, 1, nullptr, false)));
    EXPECT_FALSE(this->refusal(side.check(order, 2000, nullptr, nullptr, 2000, false)));

    // One step of the size below it refuses, naming the size as text and the figure as read.
    dao.*side.figure = 99.9999;
    std::optional<LogException> e = this->refusal(side.check(order, 2000, nullptr, 1, nullptr, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "sizeNotEnough");
    EXPECT_EQ(e->print_str, "可开仓数量不足，要求可开仓数量 >= 100.0， 当前可开仓数量 99.9999");
    EXPECT_EQ(e->params.dump(),
              Json({{"limit_balance", "100.0"}, {"now_balance", 99.9999}, {"name", "ETH/USDT"}}).dump());
    EXPECT_EQ(e->trading_name, "ETH/USDT");
    EXPECT_TRUE(e->now_balance.is_null());
    EXPECT_TRUE(e->limit_balance.is_null());

    // A given size of 0 is a size: the amount beside it is not converted.
    dao.*side.figure = 0;
    EXPECT_FALSE(this->refusal(side.check(order, 2000, 0, 1000, nullptr, false)));

    // No size at all: refused before anything is asked.
    dao.asks.clear();
    e = this->refusal(side.check(order, 2000, nullptr, nullptr, nullptr, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "资金计算有误");
    EXPECT_EQ(e->trading_name, "ETH/USDT");
    EXPECT_TRUE(dao.asks.empty());

    // No figure, even a fresh one: try again.
    dao.*side.figure = nullptr;
    EXPECT_THROW(this->run(side.check(order, 2000, 1, nullptr, nullptr, true)), RetryException);
    ASSERT_EQ(dao.asks.size(), 1u);
    EXPECT_TRUE(dao.asks[0].is_update);
  }
}

TYPED_TEST(OkxContractOrderTest, LargestSizeIsTheDataAccessFigureAsItComes) {
  auto& dao = *this->okx_dao;
  dao.max_buy_answer = 7.5;
  dao.max_sell_answer = 8;
  dao.cache_position_data = Json{{"long", {{"free", 3}}}, {"short", {{"free", 4.25}}}};
  struct Case {
    bool is_bid;
    bool is_close;
    double expected;
    const char* ask;  // the figure asked; none: a position
  };
  const std::vector<Case> cases = {
      {true, false, 7.5, "max_buy"},
      {false, false, 8, "max_sell"},
      {true, true, 4.25, nullptr},  // a buy closes the short position
      {false, true, 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bid " << c.is_bid << " close " << c.is_close);
    dao.asks.clear();
    dao.position_updates.clear();
    // A leverage, or asking for the automatic one, changes nothing.
    const Value size = this->run(this->okx->get_max_free_sheet(2000, c.is_bid, c.is_close, true, 5, true));
    EXPECT_EQ(size.to_double(), c.expected);
    if (c.ask) {
      ASSERT_EQ(dao.asks.size(), 1u);
      EXPECT_EQ(dao.asks[0].what, c.ask);
      EXPECT_EQ(dao.asks[0].price, 2000);
      EXPECT_TRUE(dao.asks[0].leverage.is_null());
      EXPECT_TRUE(dao.position_updates.empty());
    } else {
      EXPECT_TRUE(dao.asks.empty());
      EXPECT_EQ(dao.position_updates, std::vector<bool>{true});
    }
  }
  // Without is_update the figure is asked fresh; none passes through.
  dao.asks.clear();
  dao.max_buy_answer = nullptr;
  EXPECT_TRUE(this->run(this->okx->get_max_free_sheet(2000, true, false)).is_absent());
  ASSERT_EQ(dao.asks.size(), 1u);
  EXPECT_TRUE(dao.asks[0].is_update);
}

template <class T>
const char* market_type_of();
template <>
const char* market_type_of<OKExFutureOrder>() {
  return "future";
}
template <>
const char* market_type_of<OKExSwapOrder>() {
  return "swap";
}
template <>
const char* market_type_of<OKExOptionOrder>() {
  return "option";
}

TYPED_TEST(OkxContractOrderTest, MarketTypeAndClosingChecksAreTheBases) {
  EXPECT_EQ(this->okx->trade_type, market_type_of<TypeParam>());
  auto& dao = *this->okx_dao;
  dao.cache_position_data = Json{{"long", {{"free", 3}}}, {"short", {{"free", 4}}}};
  // The free position, not the exchange's opening figure, bounds a closing.
  dao.max_buy_answer = 0;
  dao.max_sell_answer = 0;
  EXPECT_FALSE(this->refusal(this->okx->check_close_long_balance(2000, 3)));
  std::optional<LogException> e = this->refusal(this->okx->check_close_short_balance(2000, nullptr, 0.05));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "positionNotEnough");
  EXPECT_EQ(e->print_str, "仓位不足，要求仓位大于等于 5.0，当前可用仓位 4");
  EXPECT_TRUE(dao.asks.empty());
}

TYPED_TEST(OkxContractOrderTest, DataAccessErrorsReachTheCaller) {
  // Until the exchange's data access exists, its refusal is what the caller gets.
  this->okx_dao->refuses = true;
  EXPECT_THROW(this->run(this->okx->check_open_long_balance(2000, 1)), CommonException);
  EXPECT_THROW(this->run(this->okx->check_open_short_balance(2000, 1)), CommonException);
  EXPECT_THROW(this->run(this->okx->get_max_free_sheet(2000, false, false)), CommonException);
}

}  // namespace
