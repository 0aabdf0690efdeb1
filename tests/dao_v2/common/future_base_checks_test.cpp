// The futures order object's margin checks of openings, position checks of
// closings and the largest size its free margin or position allows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/future_base.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "support/contract_order_fixture.h"

namespace {

using dao_v2::common::future_base::FutureBase;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::Json;
using lib::decimal_util::Value;
using support::contract_order_fixture::contract_record;

using Check = std::function<asio::awaitable<void>(FutureBase&, Value, Value, Value, Value)>;

const Check open_long = [](FutureBase& o, Value p, Value s, Value a, Value t) {
  return o.check_open_long_balance(p, s, a, t);
};
const Check open_short = [](FutureBase& o, Value p, Value s, Value a, Value t) {
  return o.check_open_short_balance(p, s, a, t);
};
const Check close_long = [](FutureBase& o, Value p, Value s, Value a, Value t) {
  return o.check_close_long_balance(p, s, a, t);
};
const Check close_short = [](FutureBase& o, Value p, Value s, Value a, Value t) {
  return o.check_close_short_balance(p, s, a, t);
};

class FutureChecksTest : public support::contract_order_fixture::ContractFixture<FutureBase> {
 protected:
  void linear() { configure(contract_record("ETH", 0.01)); }
  void inverse() { configure(contract_record("USDT", 10)); }
  void free_margin(Json free) { dao->cache_balance_data = Json{{*dao->balance_key, {{"free", std::move(free)}}}}; }
  void free_positions(Json long_free, Json short_free) {
    contract_dao->cache_position_data = Json{{"long", {{"free", std::move(long_free)}}},
                                             {"short", {{"free", std::move(short_free)}}}};
  }
  std::optional<LogException> refusal(asio::awaitable<void> check) { return raised<LogException>(std::move(check)); }
};

// ---- openings ------------------------------------------------------------------------

TEST_F(FutureChecksTest, OpeningsCompareTheirSizeWithTheFreeMarginTimesTheLeverage) {
  struct Case {
    const char* what;
    bool is_linear;
    Check check;
    Json free;
    Json fits;      // the size that just fits: trade on linear pairs, amount on inverse ones
    Json too_much;
    std::string limit_text;
    Json label;
  };
  const std::vector<Case> cases = {
      {"linear long", true, open_long, 5, 50, 50.01, "50.01", "usdt"},
      {"linear short names the quote currency", true, open_short, 5, 50, 50.01, "50.01", "USDT"},
      {"inverse long names the margin coin", false, open_long, 0.05, 0.5, 0.51, "0.51", "eth"},
      {"inverse short names the quote currency too", false, open_short, 0.05, 0.5, 0.51, "0.51", "USDT"},
  };
  order->leverage = 10;
  for (const Case& c : cases) {
    if (c.is_linear) {
      linear();
    } else {
      inverse();
    }
    free_margin(c.free);
    auto size = [&](const Json& v) { return c.is_linear ? std::pair<Value, Value>(nullptr, v) : std::pair<Value, Value>(v, nullptr); };
    auto [fit_amount, fit_trade] = size(c.fits);
    EXPECT_FALSE(refusal(c.check(*order, 300, nullptr, fit_amount, fit_trade))) << c.what;
    auto [much_amount, much_trade] = size(c.too_much);
    std::optional<LogException> e = refusal(c.check(*order, 300, nullptr, much_amount, much_trade));
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e->log_key, "balanceNotEnough") << c.what;
    EXPECT_EQ(e->trading_name, "ETH/USDT") << c.what;
    // The free balance as read, without the leverage.
    EXPECT_EQ(e->params.dump(),
              Json({{"limit_balance", c.limit_text}, {"balance_name", c.label}, {"now_balance", c.free}}).dump())
        << c.what;
    const std::string label = c.label.get<std::string>();
    EXPECT_EQ(e->print_str, "资金不足，要求资金大于 " + c.limit_text + " " + label + "，当前资金 " + c.free.dump() +
                                " " + label)
        << c.what;
  }
}

TEST_F(FutureChecksTest, OpeningsConvertOnlyWhenTheirOwnMeasureIsMissing) {
  order->leverage = 10;
  linear();
  free_margin(5);
  // A given trade is used as it is, whatever sheet and amount say.
  EXPECT_FALSE(refusal(open_long(*order, 2000, 1000000, 1000, 50)));
  // Without it, sheets convert first: 2 sheets at 2000 are 40, 3 are 60.
  EXPECT_FALSE(refusal(open_long(*order, 2000, 2, 1000, nullptr)));
  EXPECT_TRUE(refusal(open_long(*order, 2000, 3, nullptr, nullptr)));
  EXPECT_TRUE(refusal(open_short(*order, 2000, nullptr, 0.03, nullptr)));

  inverse();
  free_margin(0.05);
  EXPECT_FALSE(refusal(open_short(*order, 300, 1000000, 0.5, 1000000)));
  // 16 sheets of 10 at 300 are 0.5333 coin; 150 at 300 is 0.5.
  EXPECT_TRUE(refusal(open_short(*order, 300, 16, nullptr, nullptr)));
  EXPECT_FALSE(refusal(open_long(*order, 300, nullptr, nullptr, 150)));
}

TEST_F(FutureChecksTest, OpeningsRefuseAnUncomputableSizeBeforeReadingAndRetryWithoutABalance) {
  for (const Check& check : {open_long, open_short}) {
    linear();
    dao->balance_updates.clear();
    std::optional<LogException> e = refusal(check(*order, 2000, nullptr, nullptr, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "开仓总额计算有误");
    EXPECT_EQ(e->params, Json::object());
    EXPECT_EQ(e->trading_name, "ETH/USDT");
    EXPECT_TRUE(dao->balance_updates.empty());

    // A balance that cannot be had is no refusal; a balance of 0 refuses any size.
    free_margin(nullptr);
    EXPECT_TRUE(raised<RetryException>(check(*order, 2000, nullptr, nullptr, 1)));
    free_margin(0);
    EXPECT_TRUE(refusal(check(*order, 2000, nullptr, nullptr, 0.01)));
    EXPECT_FALSE(refusal(check(*order, 2000, nullptr, nullptr, 0)));
  }
}

TEST_F(FutureChecksTest, TheChecksReadCachedFiguresUnlessAskedForFreshOnes) {
  linear();
  free_margin(5);
  free_positions(3, 3);
  run(order->check_open_long_balance(2000, nullptr, nullptr, 1));  // fills the cache
  run(order->check_close_long_balance(2000, 1));
  dao->balance_updates.clear();
  contract_dao->position_updates.clear();
  run(order->check_open_short_balance(2000, nullptr, nullptr, 1));
  run(order->check_close_short_balance(2000, 1));
  EXPECT_TRUE(dao->balance_updates.empty());
  EXPECT_TRUE(contract_dao->position_updates.empty());
  run(order->check_open_short_balance(2000, nullptr, nullptr, 1, true));
  run(order->check_close_short_balance(2000, 1, nullptr, nullptr, true));
  EXPECT_EQ(dao->balance_updates, std::vector<bool>{true});
  EXPECT_EQ(contract_dao->position_updates.size(), 1u);
}

// An exchange class with a check of its own for other units.
class OtherUnitChecks : public support::contract_order_fixture::Built<FutureBase> {
 public:
  using Built::Built;
  std::vector<std::string> asked;
  asio::awaitable<void> check_open_long_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                      bool is_update_balance) override {
    asked.push_back("long " + price.text() + " " + sheet.text() + " " + amount.text() + " " + trade.text() + " " +
                    std::to_string(is_update_balance));
    co_return;
  }
  asio::awaitable<void> check_open_short_balance_other(Value, Value, Value, Value, bool) override {
    asked.push_back("short");
    throw LogException("ownRefusal");
    co_return;
  }
};

TEST_F(FutureChecksTest, OtherUnitOpeningsAreTheHooksDecision) {
  configure(contract_record("eth/usd", 1));
  // The hooks of this class let every size pass, even one that cannot be computed.
  EXPECT_FALSE(refusal(open_long(*order, 2000, nullptr, nullptr, nullptr)));
  EXPECT_FALSE(refusal(open_short(*order, 2000, nullptr, nullptr, 1e12)));
  EXPECT_TRUE(dao->balance_updates.empty());

  auto other = std::make_shared<OtherUnitChecks>(std::weak_ptr<void>(), channel, "ethusdt:binance", std::nullopt);
  other->dao = dao;
  other->coin_conf = std::make_shared<const Json>(contract_record("eth/usd", 1));
  other->parse_conf();
  run(other->check_open_long_balance(2000, 1, 2, 3, true));
  std::optional<LogException> e = refusal(other->check_open_short_balance(2000, 1));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->log_key, "ownRefusal");
  EXPECT_EQ(other->asked, (std::vector<std::string>{"long 2000 1 2 3 1", "short"}));
}

// ---- closings ---------------------------------------------------------------------------

TEST_F(FutureChecksTest, ClosingsCompareSheetsWithTheFreePositionOfTheirSide) {
  linear();
  free_positions(3, 5);
  struct Case {
    const char* what;
    Check check;
    Value sheet;
    Value amount;
    std::optional<std::string> refused_text;  // none: it passes
    Json params;
  };
  const std::vector<Case> cases = {
      {"long, all of it", close_long, 3, nullptr, std::nullopt, nullptr},
      {"long, one sheet more", close_long, 4, nullptr, "仓位不足，要求仓位大于等于 4，当前可用仓位 3",
       Json{{"limit_position", 4}, {"now_position", 3}}},
      {"short, all of it", close_short, 5, nullptr, std::nullopt, nullptr},
      {"short, one sheet more", close_short, 6, nullptr, "仓位不足，要求仓位大于等于 6，当前可用仓位 5",
       Json{{"limit_position", 6}, {"now_position", 5}}},
      // 0.03 coin is 3 sheets of 0.01; 0.04 is 4.
      {"long by amount", close_long, nullptr, 0.03, std::nullopt, nullptr},
      {"long by amount, too much", close_long, nullptr, 0.04, "仓位不足，要求仓位大于等于 4.0，当前可用仓位 3",
       Json{{"limit_position", 4.0}, {"now_position", 3}}},
  };
  // The leverage plays no part in a closing.
  order->leverage = 100;
  for (const Case& c : cases) {
    std::optional<LogException> e = refusal(c.check(*order, 2000, c.sheet, c.amount, nullptr));
    ASSERT_EQ(e.has_value(), c.refused_text.has_value()) << c.what;
    if (!e) continue;
    EXPECT_EQ(e->log_key, "positionNotEnough") << c.what;
    EXPECT_EQ(e->print_str, *c.refused_text) << c.what;
    EXPECT_EQ(e->params.dump(), c.params.dump()) << c.what;
    EXPECT_EQ(e->trading_name, "ETH/USDT") << c.what;
  }
}

TEST_F(FutureChecksTest, ClosingsRetryWithoutAPositionAndRefuseASizeTheyCannotCompute) {
  for (const Check& check : {close_long, close_short}) {
    linear();
    // The position is read first: without one nothing is decided, size or none.
    free_positions(nullptr, nullptr);
    EXPECT_TRUE(raised<RetryException>(check(*order, 2000, nullptr, nullptr, nullptr)));
    EXPECT_TRUE(raised<RetryException>(check(*order, 2000, 1, nullptr, nullptr)));
    free_positions(3, 3);
    // No sheet and nothing to convert: refused as an opening is, never compared.
    std::optional<LogException> e = refusal(check(*order, 2000, nullptr, nullptr, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->log_key, "balanceCalError");
    EXPECT_EQ(e->print_str, "平仓数量计算有误");
    EXPECT_EQ(e->trading_name, "ETH/USDT");
    // A trade at no price converts to nothing too.
    EXPECT_TRUE(refusal(check(*order, nullptr, nullptr, nullptr, 100)));
  }
}

// ---- the largest size ----------------------------------------------------------------------

TEST_F(FutureChecksTest, TheLargestClosingIsTheFreePositionAsRead) {
  linear();
  free_positions(1.25, 2.5);
  EXPECT_EQ(run(order->get_max_free_sheet(nullptr, true, true)).json(), Json(2.5));
  EXPECT_EQ(run(order->get_max_free_sheet(nullptr, false, true, true, 7, true)).json(), Json(1.25));
  EXPECT_TRUE(contract_dao->leverage_sides.empty());
  contract_dao->position_ok = false;
  EXPECT_TRUE(run(order->get_max_free_sheet(2000, true, true)).is_absent());
}

TEST_F(FutureChecksTest, TheLargestOpeningIsTheFreeMarginTimesTheLeverageInSheets) {
  struct Case {
    const char* what;
    bool is_linear;
    std::optional<Json> margin;  // none: the data-access class has no margin figure
    Json free;
    Json leverage;
    bool auto_leverage;
    Json leverage_reply;
    bool is_bid;
    std::optional<double> expected;
    std::vector<std::string> sides_read;
  };
  const std::vector<Case> cases = {
      // 10.00005 x 3 = 30.00015, down to 30.0001 at four places: 60.0002 sheets of 1 at 0.5.
      {"margin rounded down before converting", true, 10.00005, 99, nullptr, false, nullptr, true, 60.0002, {}},
      {"no margin figure: the free balance", true, std::nullopt, 10, nullptr, false, nullptr, true, 60, {}},
      {"a margin of none: the free balance", true, Json(nullptr), 10, nullptr, false, nullptr, false, 60, {}},
      {"a margin of zero is used", true, 0, 10, nullptr, false, nullptr, true, 0, {}},
      {"given leverage wins over the automatic one", true, 10, 99, 2, true, 5, true, 40, {}},
      {"automatic leverage of a buy", true, 10, 99, nullptr, true, 5, true, 100, {"long"}},
      {"automatic leverage of a sell", true, 10, 99, nullptr, true, 5, false, 100, {"short"}},
      {"no automatic leverage to be had", true, 10, 99, nullptr, true, nullptr, true, std::nullopt, {"long"}},
      {"no balance at all: the leverage is not read", true, Json(nullptr), nullptr, nullptr, true, 5, true,
       std::nullopt, {}},
      // Inverse: 0.1 coin x 3 at 0.5 is 0.15 in value, 0.15 sheets of 1.
      {"inverse", false, 0.1, 99, nullptr, false, nullptr, true, 0.15, {}},
  };
  for (const Case& c : cases) {
    Json record = contract_record(c.is_linear ? "ETH" : "USDT", 1);
    record["amount_precision"] = 4;
    configure(record);
    order->asset_precision = 4;
    order->leverage = 3;
    contract_dao->margin_free_balance = c.margin;
    free_margin(c.free);
    contract_dao->leverage_reply = c.leverage_reply;
    contract_dao->leverage_sides.clear();
    contract_dao->cache_leverage_data = Json::object();
    const Value got = run(order->get_max_free_sheet(0.5, c.is_bid, false, true, c.leverage, c.auto_leverage));
    if (c.expected) {
      ASSERT_FALSE(got.is_absent()) << c.what;
      EXPECT_DOUBLE_EQ(got.to_double(), *c.expected) << c.what;
    } else {
      EXPECT_TRUE(got.is_absent()) << c.what;
    }
    EXPECT_EQ(contract_dao->leverage_sides, c.sides_read) << c.what;
  }
}

TEST_F(FutureChecksTest, TheLargestOpeningOfAnotherUnitIsNone) {
  configure(contract_record("eth/usd", 1));
  free_margin(10);
  EXPECT_TRUE(run(order->get_max_free_sheet(1, true)).is_absent());
}

}  // namespace
