#include "dao_v2/common.h"

#include <memory>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "dao_v2/common/binance/v1/binance_future_order.h"
#include "dao_v2/common/binance/v1/binance_margin_order.h"
#include "dao_v2/common/binance/v1/binance_swap_order.h"
#include "dao_v2/common/bitget/v2/bitget_future_order.h"
#include "dao_v2/common/future_base.h"
#include "dao_v2/common/gate/v1/gate_future_order.h"
#include "dao_v2/common/gate/v1/gate_spot_order.h"
#include "dao_v2/common/gate/v1/gate_swap_order.h"
#include "dao_v2/common/margin_base.h"
#include "dao_v2/common/okex/v1/okex_future_order.h"
#include "dao_v2/common/okex/v1/okex_margin_order.h"
#include "dao_v2/common/okex/v1/okex_swap_order.h"
#include "dao_v2/common/pionex/v1/pionex_swap_order.h"
#include "dao_v2/common/spot_base.h"
#include "dao_v2/common/swap_base.h"

namespace {

namespace common = dao_v2::common;
using common::order_base::OrderArgs;
using common::order_base::OrderBase;
using lib::Json;

struct Row {
  const char* pair_type;
  const char* market;
  const std::type_info& type;
  const char* trade_type;  // what the new object reads
};

// Every pair type and exchange the factory knows reaches a built class of
// the package, which takes the key type exactly when the table says so.
TEST(OrderPackageTest, EveryClassTheFactoryChoosesIsBuilt) {
  const Row rows[] = {
      {"spot", "gate", typeid(common::gate::v1::gate_spot_order::GateSpotOrder), "spot"},
      {"spot", "binance", typeid(common::spot_base::SpotBase), "spot"},
      {"swap", "binance", typeid(common::binance::v1::binance_swap_order::BinanceSwapOrder), "swap"},
      {"swap", "okex", typeid(common::okex::v1::okex_swap_order::OKExSwapOrder), "swap"},
      {"swap", "bitget", typeid(common::bitget::v2::bitget_future_order::BitgetV2FutureOrder), "future"},
      {"swap", "pionex", typeid(common::pionex::v1::pionex_swap_order::PionexSwapOrder), "swap"},
      {"swap", "gate", typeid(common::gate::v1::gate_swap_order::GateSwapOrder), "swap"},
      {"swap", "bybit", typeid(common::swap_base::SwapBase), "swap"},
      {"future", "binance", typeid(common::binance::v1::binance_future_order::BinanceFutureOrder), "future"},
      {"future", "okex", typeid(common::okex::v1::okex_future_order::OKExFutureOrder), "future"},
      {"future", "bitget", typeid(common::bitget::v2::bitget_future_order::BitgetV2FutureOrder), "future"},
      {"future", "pionex", typeid(common::pionex::v1::pionex_swap_order::PionexSwapOrder), "swap"},
      {"future", "gate", typeid(common::gate::v1::gate_future_order::GateFutureOrder), "future"},
      {"future", "huobipro", typeid(common::future_base::FutureBase), "future"},
      {"margin", "binance", typeid(common::binance::v1::binance_margin_order::BinanceMarginOrder), "margin"},
      {"margin", "okex", typeid(common::okex::v1::okex_margin_order::OKExMarginOrder), "margin"},
      {"margin", "gate", typeid(common::margin_base::MarginBase), "margin"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pair_type) + " on " + row.market);
    const auto choice = common::order_base::choose_order_class(row.pair_type, row.market);
    ASSERT_TRUE(choice);
    OrderArgs args{.identifier = "btcusdt:" + std::string(row.market),
                   .api_key_id = "key-1",
                   .request_origin = "origin",
                   .isolated = true,
                   .margin_coin = "usdt"};
    if (choice->takes_key_type) args.key_type = "unified";
    const std::shared_ptr<OrderBase> order = common::construct(choice->class_name, args);
    ASSERT_TRUE(order);
    const OrderBase& built = *order;
    EXPECT_EQ(typeid(built), row.type);
    EXPECT_EQ(common::find_class(choice->class_name)->class_name, choice->class_name);
    EXPECT_EQ(order->trade_type, row.trade_type);
    EXPECT_EQ(order->identifier, args.identifier);
    EXPECT_EQ(order->api_key_id, "key-1");
    EXPECT_EQ(order->request_origin, "origin");
    EXPECT_EQ(order->isolated, Json(true));
    EXPECT_EQ(order->margin_coin, "usdt");
    EXPECT_EQ(order->key_type, args.key_type);
  }
}

TEST(OrderPackageTest, TheOptionClassesAndUnknownNamesAreNotInThePackage) {
  EXPECT_EQ(common::find_class("OptionBase"), nullptr);
  EXPECT_EQ(common::find_class("OKExOptionOrder"), nullptr);
  EXPECT_EQ(common::construct("NoSuchOrder", OrderArgs{}), nullptr);
  EXPECT_FALSE(common::order_base::choose_order_class("option", "okex"));
}

}  // namespace
