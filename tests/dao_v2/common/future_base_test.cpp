// The futures order object: its contract terms from the pair record, the
// conversions between sheets, coin amounts and quote values per unit case,
// the hooks of other units and the fill result.
#include "dao_v2/common/future_base.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/contract_order_fixture.h"

namespace {

using dao_v2::common::future_base::FutureBase;
using lib::Json;
using lib::decimal_util::Value;
using model::order_model::Order;
using support::contract_order_fixture::contract_record;

class FutureBaseTest : public support::contract_order_fixture::ContractFixture<FutureBase> {
 protected:
  void linear(double contract_val, int amount_precision = 0) {
    Json record = contract_record("ETH", contract_val);
    record["amount_precision"] = amount_precision;
    configure(record);
  }
  void inverse(double contract_val) { configure(contract_record("USDT", contract_val)); }
};

// What a conversion gave: its double, or none.
std::optional<double> got(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

TEST_F(FutureBaseTest, ANewObjectTradesFuturesWithAnIntentAndNoTermsYet) {
  auto fresh = std::make_shared<FutureBase>(std::weak_ptr<void>(), channel, "ethusdt:binance", std::nullopt, "origin",
                                            Json(true), std::string("usdt"));
  EXPECT_EQ(fresh->trade_type, "future");
  EXPECT_TRUE(fresh->op_state);
  EXPECT_FALSE(fresh->contract_value);
  EXPECT_FALSE(fresh->unit);
  EXPECT_EQ(fresh->isolated, Json(true));
  EXPECT_EQ(fresh->margin_coin, "usdt");
  EXPECT_EQ(fresh->request_origin, "origin");
}

// ---- the pair record ---------------------------------------------------------------

TEST_F(FutureBaseTest, TheRecordGivesTheTermsAndTheMarginAssetOfItsUnitCase) {
  struct Case {
    const char* what;
    Json unit;
    Json contract_val;
    Json settlement;  // null: the record has none
    double value;
    std::string unit_seen;
    std::string balance_key;
  };
  const std::vector<Case> cases = {
      {"linear, unit in capitals", "ETH", 0.01, nullptr, 0.01, "eth", "usdt"},
      {"inverse", "usdt", 10, nullptr, 10, "usdt", "eth"},
      {"face value as text", "ETH", "2.5", nullptr, 2.5, "eth", "usdt"},
      {"nine places rounded to eight", "ETH", 0.123456786, nullptr, 0.12345679, "eth", "usdt"},
      {"other unit, settled in USDT", "eth/usd", 1, "USDT", 1, "eth/usd", "usdt"},
      {"other unit, settled in BTC", "eth/usd", 1, "BTC", 1, "eth/usd", "btc"},
      {"other unit without a settlement currency", "eth/usd", 1, nullptr, 1, "eth/usd", "usdt"},
  };
  for (const Case& c : cases) {
    Json record = contract_record(c.unit, c.contract_val);
    if (!c.settlement.is_null()) record["settlement_currency"] = c.settlement;
    // A previous inverse record: the margin asset is set again from each record.
    configure(contract_record("USDT", 3));
    configure(record);
    EXPECT_EQ(order->contract_value, c.value) << c.what;
    EXPECT_EQ(order->unit, c.unit_seen) << c.what;
    EXPECT_EQ(order->balance_key, c.balance_key) << c.what;
    EXPECT_EQ(order->get_balance_key(), c.balance_key) << c.what;
    // The pair's type replaces the constructor's.
    EXPECT_EQ(order->trade_type, "swap") << c.what;
  }
}

TEST_F(FutureBaseTest, ARecordThatDoesNotParseLeavesThePreviousConfigurationWhole) {
  configure(contract_record("USDT", 10));  // inverse: margin in eth
  struct Case {
    const char* what;
    Json record;
  };
  Json no_value = contract_record("ETH", 0.01);
  no_value.erase("contract_val");
  Json no_unit = contract_record("ETH", 0.01);
  no_unit.erase("unit");
  Json null_value = contract_record("ETH", nullptr);
  Json unit_no_text = contract_record(5, 0.01);
  Json value_no_number = contract_record("ETH", "many");
  Json value_no_list = contract_record("ETH", Json::array({1}));
  // Sound terms, but a member of the pair record is missing.
  Json no_pair_member = contract_record("ETH", 0.01);
  no_pair_member.erase("price_min");
  Json settlement_no_text = contract_record("eth/usd", 1);
  settlement_no_text["settlement_currency"] = 7;
  const std::vector<Case> cases = {
      {"no contract_val", no_value},        {"no unit", no_unit},
      {"contract_val null", null_value},    {"unit no text", unit_no_text},
      {"contract_val no number", value_no_number}, {"contract_val a list", value_no_list},
      {"no price_min", no_pair_member},     {"settlement no text", settlement_no_text},
  };
  for (const Case& c : cases) {
    Json record = c.record;
    record["coin"] = "BTC";  // would change the pair members too
    order->coin_conf = std::make_shared<const Json>(record);
    EXPECT_THROW(order->parse_conf(), std::invalid_argument) << c.what;
    EXPECT_EQ(order->contract_value, 10) << c.what;
    EXPECT_EQ(order->unit, "usdt") << c.what;
    EXPECT_EQ(order->balance_key, "eth") << c.what;
    EXPECT_EQ(order->coin_key, "eth") << c.what;
  }
}

// ---- conversions ---------------------------------------------------------------------

TEST_F(FutureBaseTest, LinearSheetsRoundInTheAskedDirection) {
  linear(0.001);
  // 0.0255 / 0.001 = 25.5 sheets at no decimal places.
  EXPECT_EQ(got(order->cal_sheet(100, 0.0255)), 26.0);
  EXPECT_EQ(got(order->cal_sheet(100, 0.0255, nullptr, true)), 25.0);
  EXPECT_EQ(got(order->cal_sheet(100, 0.0255, nullptr, false, true)), 26.0);
  // Up wins when both are asked; a precision of its own replaces the pair's.
  EXPECT_EQ(got(order->cal_sheet(100, 0.0255, nullptr, true, true)), 26.0);
  EXPECT_EQ(got(order->cal_sheet(100, 0.02555, nullptr, true, false, 1)), 25.5);
}

TEST_F(FutureBaseTest, ConversionsOfEachUnitCase) {
  struct Case {
    const char* what;
    bool is_linear;
    double contract_val;
    std::function<Value(const FutureBase&)> convert;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      // Linear: one contract is contract_val coins.
      {"linear sheet from trade", true, 0.01, [](const FutureBase& o) { return o.cal_sheet(2000, nullptr, 1000); }, 50},
      {"linear sheet: amount before trade", true, 0.01,
       [](const FutureBase& o) { return o.cal_sheet(2000, 0.3, 1000); }, 30},
      {"linear sheet of nothing", true, 0.01, [](const FutureBase& o) { return o.cal_sheet(2000); }, std::nullopt},
      {"linear sheet at no price", true, 0.01, [](const FutureBase& o) { return o.cal_sheet(nullptr, nullptr, 1000); },
       std::nullopt},
      {"linear trade from sheets", true, 0.01, [](const FutureBase& o) { return o.cal_trade(2000, 15); }, 300},
      {"linear trade from amount", true, 0.01, [](const FutureBase& o) { return o.cal_trade(2000, nullptr, 0.5); },
       1000},
      {"linear trade of nothing", true, 0.01, [](const FutureBase& o) { return o.cal_trade(2000); }, std::nullopt},
      {"linear amount from sheets", true, 0.01, [](const FutureBase& o) { return o.cal_amount(2000, 15); }, 0.15},
      {"linear amount from trade", true, 0.01, [](const FutureBase& o) { return o.cal_amount(2000, nullptr, 1000); },
       0.5},
      {"linear amount of nothing", true, 0.01, [](const FutureBase& o) { return o.cal_amount(2000); }, std::nullopt},
      {"linear margin is the trade", true, 0.01, [](const FutureBase& o) { return o.cal_use_balance(2000, 10); }, 200},
      {"linear trade rounds to eight places", true, 0.01,
       [](const FutureBase& o) { return o.cal_trade(0.123456789, 1); }, 0.00123457},
      {"linear trade rounded down", true, 0.01,
       [](const FutureBase& o) { return o.cal_trade(0.123456789, 1, nullptr, false, true); }, 0.00123456},
      // Inverse: one contract is contract_val of the quote currency.
      {"inverse sheet from amount", false, 10, [](const FutureBase& o) { return o.cal_sheet(300, 0.5); }, 15},
      {"inverse sheet from trade", false, 10, [](const FutureBase& o) { return o.cal_sheet(300, nullptr, 150); }, 15},
      {"inverse sheet of nothing", false, 10, [](const FutureBase& o) { return o.cal_sheet(300); }, std::nullopt},
      {"inverse trade from sheets", false, 10, [](const FutureBase& o) { return o.cal_trade(300, 15); }, 150},
      {"inverse trade from amount", false, 10, [](const FutureBase& o) { return o.cal_trade(300, nullptr, 0.5); },
       150},
      {"inverse trade of nothing is zero", false, 10, [](const FutureBase& o) { return o.cal_trade(300); }, 0},
      {"inverse amount from sheets", false, 10, [](const FutureBase& o) { return o.cal_amount(300, 15); }, 0.5},
      {"inverse amount from trade", false, 10, [](const FutureBase& o) { return o.cal_amount(300, nullptr, 150); },
       0.5},
      {"inverse amount at no price", false, 10, [](const FutureBase& o) { return o.cal_amount(nullptr, 15); },
       std::nullopt},
      {"inverse margin is the coin of the sheets", false, 10,
       [](const FutureBase& o) { return o.cal_use_balance(300, 15); }, 0.5},
      {"inverse margin ignores the amount", false, 10,
       [](const FutureBase& o) { return o.cal_use_balance(300, nullptr, 1); }, std::nullopt},
      {"inverse amount rounded up", false, 10,
       [](const FutureBase& o) { return o.cal_amount(3, 1, nullptr, true); }, 3.33333334},
  };
  for (const Case& c : cases) {
    if (c.is_linear) {
      linear(c.contract_val);
    } else {
      inverse(c.contract_val);
    }
    EXPECT_EQ(got(c.convert(*order)), c.expected) << c.what;
  }
}

TEST_F(FutureBaseTest, AFaceValueOfZeroConvertsNothingItDividesBy) {
  linear(0);
  EXPECT_FALSE(got(order->cal_sheet(2000, 0.5)));
  EXPECT_FALSE(got(order->cal_sheet(2000, nullptr, 100)));
  EXPECT_EQ(got(order->cal_trade(2000, 3)), 0);
}

// An exchange class that gives other units a meaning, keeping what its hooks were asked.
class OtherUnitFuture : public support::contract_order_fixture::Built<FutureBase> {
 public:
  using Built::Built;
  mutable std::vector<std::string> asked;
  Value cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                        std::optional<int> precision) const override {
    asked.push_back("sheet " + price.text() + " " + amount.text() + " " + trade.text() + " " +
                    std::to_string(is_down) + std::to_string(is_up) + " " + std::to_string(precision.value_or(-1)));
    return 7;
  }
  Value cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                        bool is_down) const override {
    asked.push_back("trade " + price.text() + " " + sheet.text() + " " + amount.text() + " " +
                    std::to_string(is_up) + std::to_string(is_down));
    return 8;
  }
  Value cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                         bool is_down) const override {
    asked.push_back("amount " + price.text() + " " + sheet.text() + " " + trade.text() + " " +
                    std::to_string(is_up) + std::to_string(is_down));
    return 9;
  }
};

TEST_F(FutureBaseTest, OtherUnitsGoToTheHooksWithEveryArgument) {
  configure(contract_record("eth/usd", 1));
  // Without overrides the hooks give nothing, and so does the margin.
  EXPECT_FALSE(got(order->cal_sheet(2000, 1)));
  EXPECT_FALSE(got(order->cal_trade(2000, 1)));
  EXPECT_FALSE(got(order->cal_amount(2000, 1)));
  EXPECT_FALSE(got(order->cal_use_balance(2000, 1)));

  auto other = std::make_shared<OtherUnitFuture>(std::weak_ptr<void>(), channel, "ethusdt:binance", std::nullopt);
  other->coin_conf = std::make_shared<const Json>(contract_record("eth/usd", 1));
  other->parse_conf();
  EXPECT_EQ(got(other->cal_sheet(2000, 1, 2, true, false, 3)), 7);
  EXPECT_EQ(got(other->cal_trade(2000, 4, 5, true, false)), 8);
  EXPECT_EQ(got(other->cal_amount(2000, 6, 7, false, true)), 9);
  // The margin of another unit is its trade, through the trade hook.
  EXPECT_EQ(got(other->cal_use_balance(2000, 4, 5, false, true)), 8);
  const std::vector<std::string> expected = {"sheet 2000 1 2 10 3", "trade 2000 4 5 10", "amount 2000 6 7 01",
                                             "trade 2000 4 5 01"};
  EXPECT_EQ(other->asked, expected);
}

// ---- fills ------------------------------------------------------------------------------

Order filled(Json filled, Json average_price, Json price, Json fee, Json rebate) {
  Order order;
  order.filled = std::move(filled);
  order.average_price = std::move(average_price);
  order.price = std::move(price);
  order.fee = std::move(fee);
  order.rebate = std::move(rebate);
  return order;
}

TEST_F(FutureBaseTest, FillsCountTheirCoinAndValueByUnitAndNeverARebate) {
  struct Case {
    const char* what;
    bool is_linear;
    std::optional<Order> order;
    Json expected;  // sheet, amount, use, fee, rebate
  };
  const std::vector<Case> cases = {
      {"linear at the average price", true, filled(3, 50, 40, 0.1, 0.05),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 1.5}, {"fee", 0.1}, {"rebate", 0}}},
      {"linear at the order's price", true, filled(3, 0, 40, nullptr, 0.05),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 1.2}, {"fee", 0}, {"rebate", 0}}},
      {"linear at the caller's price", true, filled(3, nullptr, nullptr, 0.2, nullptr),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 0.6}, {"fee", 0.2}, {"rebate", 0}}},
      {"inverse", false, filled(15, 300, 40, 0.1, 0.05),
       Json{{"sheet", 15}, {"amount", 0.5}, {"use", 150.0}, {"fee", 0.1}, {"rebate", 0}}},
      {"nothing filled", true, filled(0, 50, 40, 0.1, 0.05),
       Json{{"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}}},
      {"no record", true, std::nullopt, Json{{"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}}},
  };
  for (const Case& c : cases) {
    if (c.is_linear) {
      linear(0.01);
    } else {
      inverse(10);
    }
    const Json bid = order->cal_bid_order(c.order, 20).to_json();
    EXPECT_EQ(bid.dump(), c.expected.dump()) << c.what;
    EXPECT_EQ(order->cal_ask_order(c.order, 20).to_json().dump(), bid.dump()) << c.what;
  }
}

}  // namespace
