// The spot, margin and swap order objects: the market type each marks, what
// the pair record makes of it, and the constructor arguments kept as given.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/margin_base.h"
#include "dao_v2/common/spot_base.h"
#include "dao_v2/common/swap_base.h"
#include "lib/json.h"
#include "support/contract_order_fixture.h"

namespace {

using dao_v2::common::margin_base::MarginBase;
using dao_v2::common::order_base::OrderBase;
using dao_v2::common::spot_base::SpotBase;
using dao_v2::common::swap_base::SwapBase;
using lib::Json;
using support::contract_order_fixture::contract_record;

using Make = std::function<std::shared_ptr<OrderBase>(Json isolated, std::optional<std::string> margin_coin)>;

template <class Class>
Make maker() {
  return [](Json isolated, std::optional<std::string> margin_coin) -> std::shared_ptr<OrderBase> {
    return std::make_shared<Class>(std::weak_ptr<void>(), OrderBase::Channel(), "ethusdt:okex",
                                   std::string("key-1"), "origin", std::move(isolated), std::move(margin_coin));
  };
}

struct Market {
  const char* name;
  Make make;
  std::string trade_type;
  bool op_state;
};

const std::vector<Market>& markets() {
  static const std::vector<Market> all = {
      {"spot", maker<SpotBase>(), "spot", false},
      {"margin", maker<MarginBase>(), "margin", false},
      {"swap", maker<SwapBase>(), "swap", true},
  };
  return all;
}

TEST(MarketBases, ANewObjectMarksItsMarketAndKeepsItsArguments) {
  for (const Market& m : markets()) {
    for (const Json& isolated : {Json(true), Json(false), Json(nullptr)}) {
      for (const std::optional<std::string>& margin_coin : {std::optional<std::string>("usdt"),
                                                             std::optional<std::string>()}) {
        const std::shared_ptr<OrderBase> order = m.make(isolated, margin_coin);
        EXPECT_EQ(order->trade_type, m.trade_type) << m.name;
        EXPECT_EQ(order->op_state, m.op_state) << m.name;
        EXPECT_FALSE(order->unit) << m.name;
        EXPECT_EQ(order->isolated, isolated) << m.name;
        EXPECT_EQ(order->margin_coin, margin_coin) << m.name;
        EXPECT_EQ(order->api_key_id, "key-1") << m.name;
        EXPECT_EQ(order->request_origin, "origin") << m.name;
        EXPECT_EQ(order->identifier, "ethusdt:okex") << m.name;
      }
    }
  }
  auto swap = std::dynamic_pointer_cast<SwapBase>(markets()[2].make(nullptr, std::nullopt));
  ASSERT_TRUE(swap);
  EXPECT_FALSE(swap->contract_value);
}

TEST(MarketBases, ThePairsTypeWinsUnlessTheObjectTradesMargin) {
  struct Case {
    std::size_t market;   // index into markets()
    const char* pair_type;
    const char* after;
  };
  const std::vector<Case> cases = {
      {0, "spot", "spot"},   {0, "swap", "swap"},     {1, "spot", "margin"},
      {1, "swap", "margin"}, {2, "swap", "swap"},     {2, "future", "future"},
  };
  for (const Case& c : cases) {
    const Market& m = markets()[c.market];
    const std::shared_ptr<OrderBase> order = m.make(nullptr, std::nullopt);
    Json record = contract_record("ETH", 0.01);
    record["type"] = c.pair_type;
    // Applied at initialisation and again at each refresh.
    for (int parse = 0; parse < 2; ++parse) {
      order->coin_conf = std::make_shared<const Json>(record);
      order->parse_conf();
      EXPECT_EQ(order->trade_type, c.after) << m.name << " on a " << c.pair_type << " pair, parse " << parse;
    }
  }
}

TEST(MarketBases, OnlyTheSwapObjectTakesContractTermsFromTheRecord) {
  Json record = contract_record("USDT", 10);
  for (const Market& m : markets()) {
    const std::shared_ptr<OrderBase> order = m.make(nullptr, std::nullopt);
    order->coin_conf = std::make_shared<const Json>(record);
    order->parse_conf();
    const bool contract = m.trade_type == "swap";
    // Inverse contracts keep their margin in the coin, spot pays in the quote currency.
    EXPECT_EQ(order->balance_key, contract ? "eth" : "usdt") << m.name;
    EXPECT_EQ(order->get_balance_key(), contract ? "eth" : "usdt") << m.name;
    // 15 sheets: contracts of 10 at 300 are 0.5 coin; on spot a sheet is a coin.
    EXPECT_DOUBLE_EQ(order->cal_amount(300, 15).to_double(), contract ? 0.5 : 15) << m.name;
    EXPECT_EQ(order->unit.has_value(), contract) << m.name;
  }
}

}  // namespace
