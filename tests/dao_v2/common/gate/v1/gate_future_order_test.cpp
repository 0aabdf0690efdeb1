// The Gate contract order objects' rules for contracts counted in "btc/usd":
// the conversions, the open checks (shared by the futures and the swap
// class, so both run every case) and the futures class's largest size.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/gate/v1/gate_future_order.h"
#include "dao_v2/common/gate/v1/gate_swap_order.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/venue_order_dao.h"

namespace {

using dao_v2::common::gate::v1::gate_future_order::GateFutureOrder;
using dao_v2::common::gate::v1::gate_swap_order::GateSwapOrder;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;

// A value as the test compares it: its text ("None" for none), so an exact
// decimal shows its places.
std::string text_of(const Value& value) { return lib::pyformat("%s", value); }

// A BTC/USD contract pair of 0.001 BTC a contract, margin in BTC.
template <class Order>
class GateContractTest : public support::venue_order_dao::VenueFixture {
 protected:
  void SetUp() override {
    venue = adopt(std::make_shared<Order>(std::weak_ptr<void>(), channel, "btcusd:gate", std::string("key-1"),
                                          std::string("grid"), Json(nullptr), std::nullopt, std::string("normal")));
    venue->name = "BTC/USD";
    venue->coin_key = "btc";
    venue->coin_name = "BTC";
    venue->currency_key = "usd";
    venue->currency_name = "USD";
    venue->balance_key = "btc";
    venue->unit = "btc/usd";
    venue->contract_value = 0.001;
    // The Gate data-access objects keep no margin figure.
    venue_dao->margin_free_balance = Json(nullptr);
  }
  std::shared_ptr<Order> venue;
};

using Classes = ::testing::Types<GateFutureOrder, GateSwapOrder>;
TYPED_TEST_SUITE(GateContractTest, Classes);

TYPED_TEST(GateContractTest, TheConstructorKeepsTheKeyTypeAfterTheBase) {
  auto& o = *this->venue;
  EXPECT_EQ(o.key_type, "normal");
  EXPECT_EQ(o.request_origin, "grid");
  EXPECT_EQ(o.trade_type, (std::is_same_v<TypeParam, GateSwapOrder> ? "swap" : "future"));
  TypeParam without(std::weak_ptr<void>(), this->channel, "btcusd:gate", std::nullopt, std::string(), Json(false),
                    std::string("BTC"));
  EXPECT_FALSE(without.key_type);
  EXPECT_EQ(without.margin_coin, "BTC");
  EXPECT_EQ(without.isolated, false);
}

TYPED_TEST(GateContractTest, ConversionsOfBtcUsdContracts) {
  auto& o = *this->venue;
  struct Case {
    const char* what;
    Value result;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"sheets of an amount", o.cal_sheet_other(30000, 0.5, nullptr, false, false, 0), "500"},
      {"sheets of a value", o.cal_sheet_other(30000, nullptr, 15000, false, false, 0), "500"},
      {"the amount decides", o.cal_sheet_other(30000, 0.5, 99999, false, false, 0), "500"},
      {"0 counts as given", o.cal_sheet_other(30000, 0, 15000, false, false, 0), "0"},
      {"down", o.cal_sheet_other(30000, 0.0019, nullptr, true, false, 0), "1"},
      {"up", o.cal_sheet_other(30000, 0.0011, nullptr, false, true, 0), "2"},
      {"half up", o.cal_sheet_other(30000, 0.0015, nullptr, false, false, 0), "2"},
      {"no places: unrounded", o.cal_sheet_other(30000, 0.0015, nullptr, true, false, std::nullopt), "1.5"},
      {"no input", o.cal_sheet_other(30000, nullptr, nullptr, false, false, 0), "None"},
      {"value at price 0", o.cal_sheet_other(0, nullptr, 15000, false, false, 0), "None"},
      {"value of sheets, exact", o.cal_trade_other(30000, 500, nullptr, false, false), "15000.000"},
      {"the sheets decide", o.cal_trade_other(30000, 500, 7, false, false), "15000.000"},
      {"value of an amount", o.cal_trade_other(30000, nullptr, 0.5, false, false), "15000.0"},
      {"no places for the flags", o.cal_trade_other(30000.123456789, 7, nullptr, true, false), "210.000864197523"},
      {"no value input", o.cal_trade_other(30000, nullptr, nullptr, false, false), "None"},
      {"amount of sheets", o.cal_amount_other(30000, 3, nullptr, false, false), "0.003"},
      {"amount of a value", o.cal_amount_other(30000, nullptr, 45, false, false), "0.0015"},
      {"amount to 8 places, up", o.cal_amount_other(3, nullptr, 1, true, false), "0.33333334"},
      {"amount at price 0", o.cal_amount_other(0, nullptr, 45, false, false), "None"},
      {"no amount input", o.cal_amount_other(30000, nullptr, nullptr, false, false), "None"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.result), c.text) << c.what;

  // The futures base reaches them for this unit, with the pair's sheet places.
  o.amount_precision = 0;
  EXPECT_EQ(text_of(o.cal_sheet(30000, 0.0019, nullptr, true)), "1");
  EXPECT_EQ(text_of(o.cal_trade(30000, 500)), "15000.000");
  EXPECT_EQ(text_of(o.cal_amount(30000, 3)), "0.003");
  EXPECT_EQ(text_of(o.cal_use_balance(30000, 500)), "15000.000");
  EXPECT_EQ(text_of(o.cal_use_balance(30000, nullptr, 0.5)), "15000.0");

  o.contract_value = 0;
  EXPECT_TRUE(o.cal_sheet_other(30000, 0.5, nullptr, false, false, 0).is_absent());
  EXPECT_TRUE(o.cal_sheet_other(30000, nullptr, 15000, false, false, 0).is_absent());
}

TYPED_TEST(GateContractTest, AUnitConfiguredInCapitalsGetsTheRules) {
  auto& o = *this->venue;
  o.coin_conf = std::make_shared<const Json>(
      Json{{"coin", "BTC"},          {"currency", "USD"},   {"price_precision", 1}, {"amount_precision", 0},
           {"price_step", 0.1},      {"symbol", "BTC_USD"}, {"type", "future"},     {"market", "gate"},
           {"amount_min", 1},        {"price_min", 0.1},    {"contract_val", 0.001}, {"unit", "BTC/USD"},
           {"pos_currency_cont", false}});
  o.parse_conf();
  EXPECT_EQ(o.unit, "btc/usd");
  EXPECT_EQ(text_of(o.cal_sheet(30000, 0.5)), "500");
}

TYPED_TEST(GateContractTest, AnyOtherUnitIsLeftUnserved) {
  auto& o = *this->venue;
  o.unit = "eth/usd";
  EXPECT_TRUE(o.cal_sheet_other(30000, 0.5, nullptr, false, false, 0).is_absent());
  EXPECT_TRUE(o.cal_trade_other(30000, 500, nullptr, false, false).is_absent());
  EXPECT_TRUE(o.cal_amount_other(30000, 3, nullptr, false, false).is_absent());
  EXPECT_TRUE(o.cal_use_balance(30000, 500).is_absent());
  // The open checks pass unchecked, without a balance read.
  this->free_balance(0);
  EXPECT_FALSE(this->refusal(o.check_open_long_balance(30000, nullptr, nullptr, 1e9)));
  EXPECT_FALSE(this->refusal(o.check_open_short_balance(30000)));
  EXPECT_TRUE(this->venue_dao->balance_updates.empty());
}

TYPED_TEST(GateContractTest, OpenChecksSetTheWholeValueAgainstTheBalanceTimesTheLeverage) {
  auto& o = *this->venue;
  o.leverage = 5;
  this->free_balance(20);
  struct Side {
    const char* what;
    std::function<asio::awaitable<void>(TypeParam&, Value, Value, Value)> check;  // price, sheet, trade
    const char* name;
  };
  const std::vector<Side> sides = {
      {"long", [](TypeParam& v, Value p, Value s, Value t) { return v.check_open_long_balance(p, s, nullptr, t); },
       "btc"},
      {"short", [](TypeParam& v, Value p, Value s, Value t) { return v.check_open_short_balance(p, s, nullptr, t); },
       "USD"},
  };
  for (const Side& side : sides) {
    // Equal passes.
    EXPECT_FALSE(this->refusal(side.check(o, 30000, nullptr, 100))) << side.what;
    std::optional<LogException> e = this->refusal(side.check(o, 30000, nullptr, 100.5));
    ASSERT_TRUE(e) << side.what;
    EXPECT_EQ(e->log_key, "balanceNotEnough");
    EXPECT_EQ(e->print_str, std::string("资金不足，要求资金大于 100.5 ") + side.name + "，当前资金 20 " + side.name);
    EXPECT_EQ(e->params.dump(),
              Json({{"limit_balance", "100.5"}, {"balance_name", side.name}, {"now_balance", 20}}).dump());
    EXPECT_EQ(e->trading_name, "");

    // A size in sheets is valued exactly first: 3334 sheets at 30 are 100.02.
    EXPECT_FALSE(this->refusal(side.check(o, 30, 3333, nullptr))) << side.what;
    e = this->refusal(side.check(o, 30, 3334, nullptr));
    ASSERT_TRUE(e) << side.what;
    EXPECT_EQ(e->params["limit_balance"], "100.020") << side.what;
  }
}

TYPED_TEST(GateContractTest, OpenChecksWithoutASizeOrABalance) {
  auto& o = *this->venue;
  auto& dao = *this->venue_dao;
  this->free_balance(20);
  // No size: refused before any balance is asked for.
  for (bool is_long : {true, false}) {
    std::optional<LogException> e =
        this->refusal(is_long ? o.check_open_long_balance(30000) : o.check_open_short_balance(30000));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "开仓总额计算有误");
    EXPECT_EQ(e->params, Json::object());
    EXPECT_EQ(e->trading_name, "");
  }
  EXPECT_TRUE(dao.balance_updates.empty());

  // A balance that cannot be had asks for a retry; is_update_balance refreshes.
  dao.balance_ok = false;
  EXPECT_THROW(this->run(o.check_open_long_balance(30000, nullptr, nullptr, 1, true)), RetryException);
  EXPECT_THROW(this->run(o.check_open_short_balance(30000, 1, nullptr, nullptr, true)), RetryException);
  EXPECT_EQ(dao.balance_updates, (std::vector<bool>{true, true}));
}

// ---- the futures class's largest size -----------------------------------------

class GateFutureMaxTest : public GateContractTest<GateFutureOrder> {};

TEST_F(GateFutureMaxTest, LargestSizeOfTheFreeBalanceTimesTheLeverage) {
  struct Case {
    const char* what;
    Json margin;   // the data-access object's margin figure
    Json balance;  // the free balance; null: none
    Json leverage;
    bool auto_leverage;
    double own_leverage;
    int amount_precision;
    const char* size;
  };
  const std::vector<Case> cases = {
      {"the given leverage", nullptr, 0.5, 10, false, 1, 0, "5"},
      {"a given leverage wins over auto", nullptr, 0.5, 10, true, 1, 0, "5"},
      {"the object's own", nullptr, 0.5, nullptr, false, 4, 0, "2"},
      {"the long side's", nullptr, 0.5, nullptr, true, 1, 0, "3"},
      {"a margin figure wins", 2, 0.5, 10, false, 1, 0, "20"},
      {"down at both steps", nullptr, 0.123456789, 3, false, 1, 8, "0.37037036"},
      {"contracts rounded down", nullptr, 0.5, 3.9, false, 1, 0, "1"},
      {"no balance at all", nullptr, nullptr, 10, false, 1, 0, "None"},
  };
  for (const Case& c : cases) {
    venue_dao = std::make_shared<support::venue_order_dao::VenueOrderDao>();
    SetUp();
    venue->leverage = c.own_leverage;
    venue->amount_precision = c.amount_precision;
    venue_dao->margin_free_balance = c.margin;
    venue_dao->leverage_of = {{"long", 6}, {"short", 2}};
    if (!c.balance.is_null()) free_balance(c.balance);
    venue_dao->balance_ok = !c.balance.is_null();
    // A closing query is sized like an opening one.
    for (bool is_close : {false, true}) {
      const Value size =
          run(venue->get_max_free_sheet_other(1000, true, is_close, true, c.leverage, c.auto_leverage));
      EXPECT_EQ(text_of(size), c.size) << c.what;
    }
  }
}

TEST_F(GateFutureMaxTest, TheAutomaticLeverageIsTheSidesAndMayComeFromTheCache) {
  free_balance(0.5);
  venue_dao->leverage_of = {{"long", 6}, {"short", 2}};
  EXPECT_EQ(text_of(run(venue->get_max_free_sheet_other(1000, false, false, true, nullptr, true))), "1");
  EXPECT_EQ(text_of(run(venue->get_max_free_sheet_other(1000, false, false, true, nullptr, true))), "1");
  EXPECT_EQ(text_of(run(venue->get_max_free_sheet_other(1000, true, false, true, nullptr, true))), "3");
  // Asked without a refresh: the second sell is served from the cache.
  EXPECT_EQ(venue_dao->leverage_asks, (std::vector<std::string>{"short", "long"}));

  // A leverage that cannot be had gives none.
  venue_dao->leverage_of.clear();
  venue_dao->cache_leverage_data = Json::object();
  EXPECT_TRUE(run(venue->get_max_free_sheet_other(1000, true, false, true, nullptr, true)).is_absent());
  // Another unit gives none, and the futures base itself sizes no such pair.
  venue_dao->leverage_of = {{"long", 6}};
  EXPECT_TRUE(run(venue->get_max_free_sheet(1000, true, false, true, 10)).is_absent());
  venue->unit = "eth/usd";
  EXPECT_TRUE(run(venue->get_max_free_sheet_other(1000, true, false, true, 10)).is_absent());
}

}  // namespace
