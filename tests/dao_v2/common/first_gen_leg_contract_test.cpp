// The first-generation contract leg's sizing: its conversions in decimal
// arithmetic for each unit case, its fill records, the least closing size,
// the limit check in contracts (with the minimum price named as the leg's
// host line names it) and its prices off the price grid.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/common/first_gen_leg.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/common/swap_base.h"
#include "exceptions/log_exception.h"
#include "model/market_data.h"
#include "support/contract_order_fixture.h"

namespace {

using dao_v2::common::first_gen_leg::FirstGenSwapLeg;
using dao_v2::common::leg_policy::LegFill;
using exceptions::log_exception::LogException;
using lib::Json;
using lib::decimal_util::Value;
using model::order_model::Order;
using support::contract_order_fixture::contract_record;

// What a conversion gave: its double, or none.
std::optional<double> got(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

class ContractLegSizingTest : public support::order_fixture::OrderFixture<FirstGenSwapLeg> {
 protected:
  // The leg's terms from a pair record of ETH/USDT contracts ("ETH": one
  // contract is that many coins, "USDT": that much quote currency).
  void terms(const Json& unit, const Json& contract_val, int amount_precision = 0) {
    Json record = contract_record(unit, contract_val);
    record["amount_precision"] = amount_precision;
    order->coin_conf = std::make_shared<const Json>(record);
    order->parse_conf();
  }
  void book(std::optional<double> bid, std::optional<double> ask) {
    model::market_data::BookSnapshot snapshot;
    if (bid) snapshot.bids = {{*bid, 1}};
    if (ask) snapshot.asks = {{*ask, 1}};
    dao->_handler_book(dao->identifier, snapshot);
  }
};

TEST_F(ContractLegSizingTest, ConversionsComputeInDecimalAndRoundOnceByTheUnitCase) {
  using Leg = FirstGenSwapLeg;
  struct Case {
    const char* what;
    const char* unit;
    double contract_val;
    std::function<Value(const Leg&)> convert;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      // In doubles 0.3 / 0.1 falls just below 3 and would round down to 2.
      {"coin unit, 0.3 coin down", "ETH", 0.1,
       [](const Leg& o) { return o.cal_sheet(2000, 0.3, nullptr, true, false, 0); }, 3},
      {"coin unit, 2.5 sheets to nearest", "ETH", 0.1, [](const Leg& o) { return o.cal_sheet(2000, 0.25); }, 3},
      {"coin unit, 2.5 sheets down", "ETH", 0.1, [](const Leg& o) { return o.cal_sheet(2000, 0.25, nullptr, true); },
       2},
      {"coin unit, 2.5 sheets up", "ETH", 0.1,
       [](const Leg& o) { return o.cal_sheet(2000, 0.25, nullptr, false, true); }, 3},
      {"coin unit, up wins over down", "ETH", 0.1,
       [](const Leg& o) { return o.cal_sheet(2000, 0.25, nullptr, true, true); }, 3},
      {"coin unit, sheets from a value", "ETH", 0.1, [](const Leg& o) { return o.cal_sheet(2000, nullptr, 500); }, 3},
      // A precision below 0 still gives whole sheets, not tens.
      {"negative precision", "ETH", 0.1,
       [](const Leg& o) { return o.cal_sheet(2000, 2.55, nullptr, false, false, -1); }, 26},
      {"currency unit, 250 usdt is 2.5 sheets", "USDT", 100, [](const Leg& o) { return o.cal_sheet(25000, 0.01); }, 3},
      {"currency unit, 2.5 sheets down", "USDT", 100,
       [](const Leg& o) { return o.cal_sheet(25000, 0.01, nullptr, true); }, 2},
      {"coin unit, value of sheets", "ETH", 0.01, [](const Leg& o) { return o.cal_trade(100, 12); }, 12},
      {"coin unit, coin of sheets", "ETH", 0.01, [](const Leg& o) { return o.cal_amount(100, 12); }, 0.12},
      {"currency unit, coin of sheets", "USDT", 100, [](const Leg& o) { return o.cal_amount(25000, 3); }, 0.012},
      // Half of the eighth place goes away from zero.
      {"value rounded half up", "ETH", 0.1, [](const Leg& o) { return o.cal_trade(0.00000125, 1); }, 0.00000013},
      // The first source given is the one used.
      {"sheets: amount before value", "ETH", 0.1, [](const Leg& o) { return o.cal_sheet(2000, 0.3, 1000); }, 3},
      {"value: sheets before amount", "ETH", 0.01, [](const Leg& o) { return o.cal_trade(100, 12, 5); }, 12},
      {"coin: sheets before value", "ETH", 0.01, [](const Leg& o) { return o.cal_amount(100, 12, 50); }, 0.12},
      // A unit that is neither: no sheets either way, while an amount still
      // has its value at the price and a value its amount.
      {"other unit, sheets of an amount", "eth/usd", 1, [](const Leg& o) { return o.cal_sheet(2000, 1); },
       std::nullopt},
      {"other unit, sheets of a value", "eth/usd", 1, [](const Leg& o) { return o.cal_sheet(2000, nullptr, 100); },
       std::nullopt},
      {"other unit, value of sheets", "eth/usd", 1, [](const Leg& o) { return o.cal_trade(2000, 3); }, std::nullopt},
      {"other unit, value of an amount", "eth/usd", 1, [](const Leg& o) { return o.cal_trade(2000, nullptr, 0.5); },
       1000},
      {"other unit, sheets given: no fall back", "eth/usd", 1, [](const Leg& o) { return o.cal_trade(2000, 3, 0.5); },
       std::nullopt},
      {"other unit, coin of sheets", "eth/usd", 1, [](const Leg& o) { return o.cal_amount(2000, 3); }, std::nullopt},
      {"other unit, coin of a value", "eth/usd", 1, [](const Leg& o) { return o.cal_amount(2000, nullptr, 1000); },
       0.5},
      {"other unit, value rounded up", "eth/usd", 1, [](const Leg& o) { return o.cal_amount(3, nullptr, 1, true); },
       0.33333334},
      {"other unit, nothing given", "eth/usd", 1, [](const Leg& o) { return o.cal_trade(2000); }, std::nullopt},
      // A face value of 0 sizes nothing.
      {"zero face, coin unit amount", "ETH", 0, [](const Leg& o) { return o.cal_sheet(2000, 0.5); }, std::nullopt},
      {"zero face, coin unit value", "ETH", 0, [](const Leg& o) { return o.cal_sheet(2000, nullptr, 100); },
       std::nullopt},
      {"zero face, currency unit amount", "USDT", 0, [](const Leg& o) { return o.cal_sheet(2000, 0.5); }, std::nullopt},
      {"zero face, currency unit value", "USDT", 0, [](const Leg& o) { return o.cal_sheet(2000, nullptr, 100); },
       std::nullopt},
      // No price: 0 in a product, no divisor in a quotient.
      {"no price, currency unit sheets of an amount", "USDT", 100,
       [](const Leg& o) { return o.cal_sheet(nullptr, 0.01); }, 0},
      {"no price, coin unit sheets of a value", "ETH", 0.01,
       [](const Leg& o) { return o.cal_sheet(nullptr, nullptr, 100); }, std::nullopt},
      {"no price, coin unit value of sheets", "ETH", 0.01, [](const Leg& o) { return o.cal_trade(nullptr, 3); }, 0},
      {"no price, currency unit coin of sheets", "USDT", 100, [](const Leg& o) { return o.cal_amount(nullptr, 3); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    terms(c.unit, c.contract_val);
    EXPECT_EQ(got(c.convert(*order)), c.expected) << c.what;
  }
}

TEST_F(ContractLegSizingTest, TheFaceValueIsTheRecordsNumberOrTextAtEightPlaces) {
  terms("ETH", "0.001");
  EXPECT_EQ(order->contract_value, 0.001);
  EXPECT_EQ(order->balance_key, "usdt");
  // Below the eighth place it is not lost: it rounds to the eighth.
  terms("USDT", 6e-9);
  EXPECT_EQ(order->contract_value, 1e-8);
  EXPECT_EQ(order->balance_key, "eth");
}

TEST_F(ContractLegSizingTest, AFillIsRecordedInContractsCoinAndValueWithItsFee) {
  struct Case {
    const char* what;
    const char* unit;
    double contract_val;
    Order order;
    std::optional<double> ratio;
    bool is_bid;
    Json record;            // {"price", "sheet", "amount", "use", "fee", "rebate", "is_fee_cal"}
    Json placed_at = 1980;  // the caller's price
  };
  const auto record = [](Json price, Json sheet, Json amount, Json use, Json fee, bool is_fee_cal) {
    return Json{{"price", price}, {"sheet", sheet}, {"amount", amount},        {"use", use},
                {"fee", fee},     {"rebate", 0},    {"is_fee_cal", is_fee_cal}};
  };
  const Json nothing = record(0, 0, 0, 0, 0, false);
  const std::vector<Case> cases = {
      // The fee in the margin asset: usdt on a coin unit, the coin on a currency unit.
      {"coin unit", "ETH", 0.01, Order{.average_price = 2000, .filled = 10}, 0.0005, true,
       record(2000, 10, 0.1, 200, -0.1, true)},
      {"currency unit", "USDT", 100, Order{.average_price = 25000, .filled = 5}, 0.0005, false,
       record(25000, 5, 0.02, 500, -0.00001, true)},
      {"a negative ratio pays", "ETH", 0.01, Order{.average_price = 2000, .filled = 10}, -0.0002, true,
       record(2000, 10, 0.1, 200, 0.04, true)},
      {"no ratio, no fee", "ETH", 0.01, Order{.average_price = 2000, .filled = 10}, std::nullopt, false,
       record(2000, 10, 0.1, 200, 0, false)},
      // The exchange's rebate is never read.
      {"a reported fee and rebate", "ETH", 0.01, Order{.average_price = 2000, .filled = 10, .fee = -0.3, .rebate = 0.7},
       0.0005, false, record(2000, 10, 0.1, 200, -0.3, false)},
      // The average price, else the order's, else the caller's.
      {"the order's price", "ETH", 0.01, Order{.price = 1990, .average_price = 0, .filled = 10}, std::nullopt, true,
       record(1990, 10, 0.1, 199, 0, false)},
      {"the caller's price", "ETH", 0.01, Order{.price = 0, .average_price = nullptr, .filled = 10}, std::nullopt, true,
       record(1980, 10, 0.1, 198, 0, false)},
      // Nothing filled: zeros, whatever was reported.
      {"filled absent", "ETH", 0.01, Order{.price = 2000, .average_price = 2000, .filled = nullptr, .fee = -1}, 0.0005,
       true, nothing},
      {"filled 0", "ETH", 0.01, Order{.price = 2000, .average_price = 2000, .filled = 0, .fee = -1}, 0.0005, false,
       nothing},
      {"filled below 0", "ETH", 0.01, Order{.price = 2000, .average_price = 2000, .filled = -3, .fee = -1}, 0.0005,
       true, nothing},
      // Neither unit: no coin nor value to the sheets, and nothing to estimate from.
      {"other unit", "eth/usd", 1, Order{.average_price = 2000, .filled = 3}, 0.0005, true,
       record(2000, 3, nullptr, nullptr, 0, false)},
      {"other unit, reported fee", "eth/usd", 1, Order{.average_price = 2000, .filled = 3, .fee = -2}, 0.0005, false,
       record(2000, 3, nullptr, nullptr, -2, false)},
      // A currency unit at no price has no coin amount to take the fee from.
      {"currency unit at no price", "USDT", 100, Order{.price = 0, .average_price = nullptr, .filled = 5}, 0.0005, true,
       record(0, 5, nullptr, 500, 0, false), 0},
  };
  for (const Case& c : cases) {
    terms(c.unit, c.contract_val);
    const LegFill fill = order->fill_of(c.order, c.ratio, c.placed_at, c.is_bid);
    EXPECT_EQ(fill.to_json(), c.record) << c.what;
  }
}

TEST_F(ContractLegSizingTest, TheLeastClosingSizeIsAValueATenthOverTheMinimumInWholeContractsUp) {
  struct Case {
    const char* what;
    const char* unit;
    double contract_val;
    std::optional<double> min_cost;
    std::optional<double> min_amount;
    std::optional<double> bid;  // the book's; none: no book
    bool is_now_price;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      // 100 x 1.1 is 110.00000000000001 in doubles: one contract more if not rounded first.
      {"coin unit at the bid", "ETH", 0.01, 100, 1, 1100, true, 10},
      {"currency unit", "USDT", 10, 100, 1, 1100, true, 11},
      // 5.5 at 2500 is 2.2 contracts of 0.001: three (the minimum value alone gives two).
      {"rounded up", "ETH", 0.001, 5, 1, 2500, true, 3},
      {"the size limit is larger", "ETH", 0.01, 100, 12, 1100, true, 12},
      {"without a bid the price given", "ETH", 0.01, 100, 1, std::nullopt, true, 11},
      {"the price given when asked", "ETH", 0.01, 100, 1, 1100, false, 11},
      {"no minimum value", "ETH", 0.01, std::nullopt, 4, 1100, true, 4},
      {"no limits", "ETH", 0.01, std::nullopt, std::nullopt, 1100, true, std::nullopt},
      {"other unit: the size limit", "eth/usd", 1, 100, 2, 1100, true, 2},
  };
  for (const Case& c : cases) {
    terms(c.unit, c.contract_val);
    order->min_cost = c.min_cost;
    order->min_amount = c.min_amount;
    book(c.bid, 500.0);  // the ask is never the price
    EXPECT_EQ(got(order->get_close_min_sheet(1000, c.is_now_price)), c.expected) << c.what;
  }
}

// The refusal of check_open_order: its key and params; "" when it passed.
template <class Leg>
std::pair<std::string, Json> refusal(const Leg& leg, const Value& price, const Value& sheet) {
  try {
    leg.check_open_order(price, sheet);
  } catch (const LogException& e) {
    return {e.log_key, e.params};
  }
  return {"", nullptr};
}

TEST_F(ContractLegSizingTest, LimitsCountContractsAndTheLegNamesTheMinimumPriceAsTheMaximum) {
  terms("ETH", 0.01);  // at least one contract and a price of 0.01
  order->min_cost = 200;
  struct Case {
    double price;
    double sheet;
    const char* log_key;
    Json params;  // null: not compared
  };
  const std::vector<Case> cases = {
      // Ten contracts at 2000 are worth 200: at the minimum, so they pass.
      {2000, 10, "", nullptr},
      {2000, 9, "cancelByMinTrade", Json{{"trade", 180.0}, {"min_trade", 200}, {"trade_unit", "USDT"}}},
      // Below one contract; the size is told before the price.
      {0.001, 0.5, "cancelByMinAmount", nullptr},
      {0.001, 1, "cancelByMinPrice", Json{{"price", 0.001}, {"max_price", 0.01}, {"price_unit", "USDT"}}},
  };
  for (const Case& c : cases) {
    const auto [key, params] = refusal(*order, c.price, c.sheet);
    EXPECT_EQ(key, c.log_key) << c.price << " " << c.sheet;
    if (!c.params.is_null()) {
      EXPECT_EQ(params, c.params) << c.price << " " << c.sheet;
    }
  }
  // Today's contract object names it as the minimum.
  auto swap = std::make_shared<support::contract_order_fixture::Built<dao_v2::common::swap_base::SwapBase>>(
      std::weak_ptr<void>(), channel, "ethusdt:binance", std::nullopt);
  swap->coin_conf = order->coin_conf;
  swap->parse_conf();
  EXPECT_EQ(refusal(*swap, 0.001, 1).second, (Json{{"price", 0.001}, {"min_price", 0.01}, {"price_unit", "USDT"}}));
}

TEST_F(ContractLegSizingTest, OffTheGridAMakerRestsInsideTheBookAndATakerGoesNoFurtherThanItsCaps) {
  terms("ETH", 0.01);
  order->price_lot = 0.5;
  order->price_precision = 1;
  book(101.3, 101.3);
  struct Case {
    bool is_bid;
    const char* price_type;
    double price;
  };
  const std::vector<Case> cases = {
      // A maker buy snaps down and a maker sell up, away from the best price.
      {true, "maker", 100.5},
      {false, "maker", 102.0},
      // A taker buy: five steps up (103.8, snapped up to 104.0) against the
      // slip (101.4, snapped down to 101.0); a sell snaps both down.
      {true, "limit", 101.0},
      {false, "limit", 101.0},
      {true, "market", 101.3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(order->get_price(Json(1), c.is_bid, std::string(c.price_type))), Json(c.price))
        << c.is_bid << " " << c.price_type;
  }
}

}  // namespace
