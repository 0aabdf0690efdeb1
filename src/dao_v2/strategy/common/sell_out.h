// What the spot sell-outs (the grid's and DCA's) share.
#pragma once

#include <string>

#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::sell_out {

// A sell whose outcome is still unknown: the coins may be gone already, so
// the sell-out stops and keeps what is left. The user's log line says so.
// `order` is the sell's id or client id, as the caller holds it.
template <typename Order>
void log_unconfirmed(const std::string& log_tag, const Order& order) {
  lib::log_util::info(lib::pyformat("%s 卖出订单 %s 未能确认最终状态，停止卖出，剩余持仓保留", log_tag, order), true, true);
}

}  // namespace dao_v2::strategy::common::sell_out
