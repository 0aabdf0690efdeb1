#include "dao_v2/common.h"

#include <algorithm>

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

namespace dao_v2::common {

namespace {

using order_base::OrderArgs;
using order_base::OrderPtr;

// The seven arguments every order class takes.
template <class Order>
OrderPtr make(const OrderArgs& a) {
  return std::make_shared<Order>(a.master, a.conn_dao, a.identifier, a.api_key_id, a.request_origin, a.isolated,
                                 a.margin_coin);
}

// The classes that also keep the key's account type.
template <class Order>
OrderPtr make_with_key_type(const OrderArgs& a) {
  return std::make_shared<Order>(a.master, a.conn_dao, a.identifier, a.api_key_id, a.request_origin, a.isolated,
                                 a.margin_coin, a.key_type);
}

}  // namespace

const std::array<OrderClass, 15> ORDER_CLASSES{{
    {"SpotBase", "dao_v2.common.spot_base", &make<spot_base::SpotBase>},
    {"SwapBase", "dao_v2.common.swap_base", &make<swap_base::SwapBase>},
    {"FutureBase", "dao_v2.common.future_base", &make<future_base::FutureBase>},
    {"MarginBase", "dao_v2.common.margin_base", &make<margin_base::MarginBase>},
    {"BinanceSwapOrder", "dao_v2.common.binance.v1.binance_swap_order",
     &make_with_key_type<binance::v1::binance_swap_order::BinanceSwapOrder>},
    {"BinanceFutureOrder", "dao_v2.common.binance.v1.binance_future_order",
     &make_with_key_type<binance::v1::binance_future_order::BinanceFutureOrder>},
    {"BinanceMarginOrder", "dao_v2.common.binance.v1.binance_margin_order",
     &make_with_key_type<binance::v1::binance_margin_order::BinanceMarginOrder>},
    {"OKExSwapOrder", "dao_v2.common.okex.v1.okex_swap_order", &make<okex::v1::okex_swap_order::OKExSwapOrder>},
    {"OKExFutureOrder", "dao_v2.common.okex.v1.okex_future_order",
     &make<okex::v1::okex_future_order::OKExFutureOrder>},
    {"OKExMarginOrder", "dao_v2.common.okex.v1.okex_margin_order",
     &make<okex::v1::okex_margin_order::OKExMarginOrder>},
    {"BitgetV2FutureOrder", "dao_v2.common.bitget.v2.bitget_future_order",
     &make<bitget::v2::bitget_future_order::BitgetV2FutureOrder>},
    {"GateSpotOrder", "dao_v2.common.gate.v1.gate_spot_order",
     &make_with_key_type<gate::v1::gate_spot_order::GateSpotOrder>},
    {"GateSwapOrder", "dao_v2.common.gate.v1.gate_swap_order",
     &make_with_key_type<gate::v1::gate_swap_order::GateSwapOrder>},
    {"GateFutureOrder", "dao_v2.common.gate.v1.gate_future_order",
     &make_with_key_type<gate::v1::gate_future_order::GateFutureOrder>},
    {"PionexSwapOrder", "dao_v2.common.pionex.v1.pionex_swap_order",
     &make_with_key_type<pionex::v1::pionex_swap_order::PionexSwapOrder>},
}};

const OrderClass* find_class(std::string_view class_name) {
  const auto it = std::find_if(ORDER_CLASSES.begin(), ORDER_CLASSES.end(),
                               [&](const OrderClass& row) { return row.class_name == class_name; });
  return it == ORDER_CLASSES.end() ? nullptr : &*it;
}

OrderPtr construct(std::string_view class_name, const OrderArgs& args) {
  const OrderClass* row = find_class(class_name);
  if (!row) return nullptr;
  return row->construct(args);
}

}  // namespace dao_v2::common
