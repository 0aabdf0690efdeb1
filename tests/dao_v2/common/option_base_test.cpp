// The option order object: contract terms from the pair record, the
// conversions between contracts, coins and quote value, the opening and
// closing checks, the largest size and the fill result.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/option_base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/okx_order_dao.h"

namespace {

using dao_v2::common::option_base::OptionBase;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;
using model::order_model::Order;

Json option_record() {
  return Json{{"coin", "BTC"},         {"currency", "USDT"},     {"name", "BTC-C-25000"}, {"price_precision", 2},
              {"amount_precision", 4}, {"price_step", 0.01},     {"price_min", 0.01},     {"amount_min", 1},
              {"type", "option"},      {"contract_val", "0.01"}, {"unit", "BTC"}};
}

// A check as the tables call it: (order, price, sheet, amount, trade, is_update_balance).
using Check = std::function<asio::awaitable<void>(OptionBase&, Value, Value, Value, Value, bool)>;
// The long and the short check of an opening, or of a closing.
std::pair<Check, Check> checks_of(bool closing) {
  if (closing) {
    return {[](OptionBase& o, Value p, Value s, Value a, Value t, bool u) {
              return o.check_close_long_balance(p, s, a, t, u);
            },
            [](OptionBase& o, Value p, Value s, Value a, Value t, bool u) {
              return o.check_close_short_balance(p, s, a, t, u);
            }};
  }
  return {[](OptionBase& o, Value p, Value s, Value a, Value t, bool u) {
            return o.check_open_long_balance(p, s, a, t, u);
          },
          [](OptionBase& o, Value p, Value s, Value a, Value t, bool u) {
            return o.check_open_short_balance(p, s, a, t, u);
          }};
}

// None prints as null, a number as itself.
std::string text_of(const Value& value) { return value.is_absent() ? "null" : value.text(); }

// An option pair of BTC/USDT, one contract 0.01 BTC, applied from its record.
class OptionBaseTest : public support::okx_order_dao::OkxOrderFixture<OptionBase> {
 protected:
  void SetUp() override {
    OkxOrderFixture<OptionBase>::SetUp();
    apply(option_record());
  }
  void apply(Json record) {
    okx->coin_conf = std::make_shared<const Json>(std::move(record));
    okx->parse_conf();
  }
  // An unsized record: the contract unit is neither coin nor currency.
  void other_unit() {
    Json record = option_record();
    record["unit"] = "usd";
    apply(record);
  }
};

TEST_F(OptionBaseTest, RecordSetsTheContractTermsAndTheMarginAsset) {
  EXPECT_EQ(okx->contract_value, 0.01);
  EXPECT_EQ(okx->unit, "btc");
  EXPECT_EQ(okx->balance_key, "usdt");
  EXPECT_EQ(okx->get_balance_key(), "usdt");
  EXPECT_EQ(okx->trade_type, "option");
  EXPECT_EQ(okx->pos_unit, "BTC");

  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    std::optional<double> contract_value;
    const char* balance_key;
  };
  const std::vector<Case> cases = {
      {"face value rounded to 8 places", [](Json& r) { r["contract_val"] = 0.123456785; }, 0.12345678, "usdt"},
      {"other unit with a settlement asset",
       [](Json& r) {
         r["unit"] = "USD";
         r["settlement_currency"] = "BTC";
       },
       0.01, "btc"},
      {"other unit without one", [](Json& r) { r["unit"] = "usd"; }, 0.01, "usdt"},
      {"quote-currency unit is another unit", [](Json& r) { r["unit"] = "usdt"; }, 0.01, "usdt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json record = option_record();
    c.edit(record);
    apply(record);
    EXPECT_EQ(okx->contract_value, c.contract_value);
    EXPECT_EQ(okx->balance_key, c.balance_key);
  }
}

TEST_F(OptionBaseTest, RecordWithoutContractTermsLeavesThePreviousConfigurationWhole) {
  for (const char* missing : {"contract_val", "unit"}) {
    SCOPED_TRACE(missing);
    apply(option_record());
    Json record = option_record();
    record.erase(missing);
    record["name"] = "NEW";
    record["price_precision"] = 5;
    record["settlement_currency"] = "eth";
    okx->coin_conf = std::make_shared<const Json>(record);
    EXPECT_THROW(okx->parse_conf(), std::invalid_argument);
    EXPECT_EQ(okx->name, "BTC-C-25000");
    EXPECT_EQ(okx->price_precision, 2);
    EXPECT_EQ(okx->contract_value, 0.01);
    EXPECT_EQ(okx->unit, "btc");
    EXPECT_EQ(okx->balance_key, "usdt");
  }
}

TEST_F(OptionBaseTest, ConversionsOnACoinUnitPair) {
  struct Case {
    const char* what;
    std::function<Value(const OptionBase&)> convert;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"coins of 3 contracts", [](const OptionBase& o) { return o.cal_amount(25000, 3); }, "0.03"},
      {"value of 3 contracts", [](const OptionBase& o) { return o.cal_trade(25000, 3); }, "750.0"},
      {"value used by 3 contracts", [](const OptionBase& o) { return o.cal_use_balance(25000, 3); }, "750.0"},
      {"value of a coin amount", [](const OptionBase& o) { return o.cal_trade(25000, nullptr, 0.02); }, "500.0"},
      {"coins of a value", [](const OptionBase& o) { return o.cal_amount(25000, nullptr, 500); }, "0.02"},
      {"contracts of a value, 1 place",
       [](const OptionBase& o) { return o.cal_sheet(25000, nullptr, 700, false, false, 1); }, "2.8"},
      {"half up", [](const OptionBase& o) { return o.cal_sheet(25000, nullptr, 625, false, false, 0); }, "3.0"},
      {"down", [](const OptionBase& o) { return o.cal_sheet(25000, nullptr, 625, true, false, 0); }, "2.0"},
      {"up", [](const OptionBase& o) { return o.cal_sheet(25000, nullptr, 624, false, true, 0); }, "3.0"},
      // The pair's 4 places by default, half up where ties to even would give 1.2346.
      {"contracts of coins", [](const OptionBase& o) { return o.cal_sheet(25000, 0.0123465); }, "1.2347"},
      {"amount wins over value", [](const OptionBase& o) { return o.cal_sheet(25000, 0.05, 700); }, "5.0"},
      {"sheet wins over amount", [](const OptionBase& o) { return o.cal_trade(25000, 1, 1); }, "250.0"},
      {"sheet wins over value", [](const OptionBase& o) { return o.cal_amount(25000, 1, 25000); }, "0.01"},
      {"no price for a value", [](const OptionBase& o) { return o.cal_sheet(0, nullptr, 700); }, "null"},
      {"no price for coins", [](const OptionBase& o) { return o.cal_amount(0, nullptr, 700); }, "null"},
      {"nothing to convert", [](const OptionBase& o) { return o.cal_sheet(25000); }, "null"},
      {"nothing to value", [](const OptionBase& o) { return o.cal_trade(25000); }, "null"},
      {"nothing to count", [](const OptionBase& o) { return o.cal_amount(25000); }, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.convert(*okx)), c.expected) << c.what;
}

TEST_F(OptionBaseTest, OtherUnitsGoToHooksThatGiveNothing) {
  other_unit();
  dao->cache_balance_data = Json{{"usdt", {{"free", 0}}}};
  okx_dao->cache_position_data = Json{{"long", {{"free", 2}}}, {"short", {{"free", 5}}}};
  EXPECT_TRUE(okx->cal_sheet(25000, 1, 1).is_absent());
  EXPECT_TRUE(okx->cal_trade(25000, 1, 1).is_absent());
  EXPECT_TRUE(okx->cal_use_balance(25000, 1, 1).is_absent());
  EXPECT_TRUE(okx->cal_amount(25000, 1, 1).is_absent());
  // The openings are the hooks' to check: no balance is read.
  EXPECT_FALSE(refusal(okx->check_open_long_balance(25000, 1000)));
  EXPECT_FALSE(refusal(okx->check_open_short_balance(25000, 1000)));
  EXPECT_TRUE(dao->balance_updates.empty());
  EXPECT_TRUE(run(okx->get_max_free_sheet(25000, true, false)).is_absent());
  EXPECT_EQ(run(okx->get_max_free_sheet(25000, true, true)).to_double(), 5);
  // A filled order gives no coins and no value.
  Order order;
  order.filled = 2;
  order.average_price = 100;
  const auto fill = okx->cal_bid_order(order, 100);
  EXPECT_EQ(fill.sheet, 2);
  EXPECT_TRUE(fill.amount.is_null());
  EXPECT_TRUE(fill.use.is_null());
}

TEST_F(OptionBaseTest, OpeningChecksCompareTheValueWithTheFreeBalanceTimesLeverage) {
  okx->leverage = 2;
  const auto [open_long, open_short] = checks_of(false);
  struct Case {
    const char* what;
    Check check;
    const char* label;
  };
  const std::vector<Case> cases = {{"long", open_long, "usdt"}, {"short", open_short, "USDT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dao->cache_balance_data = Json{{"usdt", {{"free", 375}}}};
    // 3 contracts are worth 750: twice the balance passes, a unit of the last place more does not.
    EXPECT_FALSE(refusal(c.check(*okx, 25000, 3, nullptr, nullptr, false)));
    EXPECT_FALSE(refusal(c.check(*okx, 25000, nullptr, nullptr, 750, false)));
    std::optional<LogException> e = refusal(c.check(*okx, 25000, nullptr, nullptr, 750.00000001, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceNotEnough");
    // The limit shown is the value itself, not the value over the leverage.
    EXPECT_EQ(e->print_str,
              std::string("资金不足，要求资金大于 750.00000001 ") + c.label + "，当前资金 375 " + c.label);
    EXPECT_EQ(e->params.dump(),
              Json({{"limit_balance", "750.00000001"}, {"balance_name", c.label}, {"now_balance", 375}}).dump());
    EXPECT_EQ(e->trading_name, "BTC-C-25000");
    // A coin amount is valued at the price: 0.031 BTC is 775.
    EXPECT_TRUE(refusal(c.check(*okx, 25000, nullptr, 0.031, nullptr, false)));

    // Nothing to value: refused before any balance is read.
    const std::size_t reads = dao->balance_updates.size();
    e = refusal(c.check(*okx, 25000, nullptr, nullptr, nullptr, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "开仓总额计算有误");
    EXPECT_EQ(e->trading_name, "BTC-C-25000");
    EXPECT_TRUE(e->params.empty());
    EXPECT_EQ(dao->balance_updates.size(), reads);

    // No balance: try again, never "not enough"; is_update_balance reads afresh.
    dao->cache_balance_data = Json{{"usdt", {{"free", nullptr}}}};
    dao->balance_updates.clear();
    EXPECT_THROW(run(c.check(*okx, 25000, 1000, nullptr, nullptr, true)), RetryException);
    EXPECT_EQ(dao->balance_updates, std::vector<bool>{true});
  }
}

TEST_F(OptionBaseTest, ClosingChecksCompareTheSizeWithTheFreePosition) {
  const auto [close_long, close_short] = checks_of(true);
  struct Case {
    const char* what;
    Check check;
    const char* side;
  };
  const std::vector<Case> cases = {{"long", close_long, "long"}, {"short", close_short, "short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the checked side holds a position.
    okx_dao->cache_position_data = Json{{"long", {{"free", 0}}}, {"short", {{"free", 0}}}};
    okx_dao->cache_position_data[c.side]["free"] = 3;
    EXPECT_FALSE(refusal(c.check(*okx, 25000, 3, nullptr, nullptr, false)));
    EXPECT_FALSE(refusal(c.check(*okx, 25000, nullptr, 0.03, nullptr, false)));
    std::optional<LogException> e = refusal(c.check(*okx, 25000, nullptr, nullptr, 775, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "positionNotEnough");
    EXPECT_EQ(e->print_str, "仓位不足，要求仓位大于等于 3.1，当前可用仓位 3");
    EXPECT_EQ(e->params.dump(), Json({{"limit_position", 3.1}, {"now_position", 3}}).dump());
    EXPECT_EQ(e->trading_name, "BTC-C-25000");

    // Without a size that converts there is nothing to compare: refused as not computable.
    e = refusal(c.check(*okx, 25000, nullptr, nullptr, nullptr, false));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "平仓数量计算有误");
    EXPECT_EQ(e->trading_name, "BTC-C-25000");

    // The position is read first: none means try again, sized or not.
    okx_dao->cache_position_data[c.side]["free"] = nullptr;
    okx_dao->position_updates.clear();
    EXPECT_THROW(run(c.check(*okx, 25000, nullptr, nullptr, nullptr, true)), RetryException);
    EXPECT_EQ(okx_dao->position_updates, std::vector<bool>{true});
  }
  // On a pair of another unit a closing given in sheets is still checked; one given in coins cannot be sized.
  other_unit();
  okx_dao->cache_position_data = Json{{"long", {{"free", 3}}}, {"short", {{"free", 3}}}};
  EXPECT_TRUE(refusal(okx->check_close_long_balance(25000, 4)));
  std::optional<LogException> e = refusal(okx->check_close_short_balance(25000, nullptr, 0.01));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "balanceCalError");
}

TEST_F(OptionBaseTest, LargestOpeningIsTheFreeMarginTimesLeverageInContractsDown) {
  okx->leverage = 2;
  dao->cache_balance_data = Json{{"usdt", {{"free", 100}}}};
  // The margin figure first: 1000.123456789 x 2, down to 8 places, over 250 per contract, down to 4 places.
  dao->margin_free_balance = Json(1000.123456789);
  EXPECT_EQ(text_of(run(okx->get_max_free_sheet(25000, true, false))), "8.0009");
  // A leverage given replaces the object's; the side plays no part.
  EXPECT_EQ(text_of(run(okx->get_max_free_sheet(25000, false, false, true, 1))), "4.0004");
  // Without a margin figure (none, or not kept by the data access) the free balance.
  dao->margin_free_balance = Json(nullptr);
  EXPECT_EQ(text_of(run(okx->get_max_free_sheet(25000, true, false))), "0.8");
  dao->margin_free_balance.reset();
  EXPECT_EQ(text_of(run(okx->get_max_free_sheet(25000, true, false))), "0.8");
  dao->cache_balance_data = Json{{"usdt", {{"free", nullptr}}}};
  EXPECT_TRUE(run(okx->get_max_free_sheet(25000, true, false)).is_absent());
}

TEST_F(OptionBaseTest, LargestClosingIsTheFreePositionItReduces) {
  okx_dao->cache_position_data = Json{{"long", {{"free", 2.5}}}, {"short", {{"free", 4}}}};
  EXPECT_EQ(run(okx->get_max_free_sheet(25000, true, true)).to_double(), 4);
  EXPECT_EQ(run(okx->get_max_free_sheet(25000, false, true)).to_double(), 2.5);
  // Asked afresh unless told otherwise.
  EXPECT_EQ(okx_dao->position_updates, (std::vector<bool>{true, true}));
  okx_dao->cache_position_data = Json{{"long", {{"free", nullptr}}}};
  EXPECT_TRUE(run(okx->get_max_free_sheet(25000, false, true)).is_absent());
}

TEST_F(OptionBaseTest, FillOfAnOrder) {
  struct Case {
    const char* what;
    std::optional<Order> order;
    Json expected;  // sheet, amount, use, fee, rebate
  };
  auto order_of = [](Json filled, Json average, Json price, Json fee) {
    Order order;
    order.filled = std::move(filled);
    order.average_price = std::move(average);
    order.price = std::move(price);
    order.fee = std::move(fee);
    order.rebate = 0.5;  // an option fill reports none
    return order;
  };
  const std::vector<Case> cases = {
      {"no order", std::nullopt, Json{{"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}}},
      {"nothing filled", order_of(0, 100, 100, 1),
       Json{{"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}}},
      {"filled none", order_of(nullptr, 100, 100, 1),
       Json{{"sheet", 0}, {"amount", 0}, {"use", 0}, {"fee", 0}, {"rebate", 0}}},
      {"at the average price", order_of(3, 200, 100, 0.2),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 6.0}, {"fee", 0.2}, {"rebate", 0}}},
      {"at the order price", order_of(3, 0, 100, nullptr),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 3.0}, {"fee", 0}, {"rebate", 0}}},
      {"at the price given", order_of(3, 0, nullptr, nullptr),
       Json{{"sheet", 3}, {"amount", 0.03}, {"use", 1.5}, {"fee", 0}, {"rebate", 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(okx->cal_bid_order(c.order, 50).to_json().dump(), c.expected.dump()) << c.what;
    EXPECT_EQ(okx->cal_ask_order(c.order, 50).to_json().dump(), c.expected.dump()) << c.what;
  }
}

}  // namespace
