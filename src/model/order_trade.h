// 订单成交记录: one fill of an order, as the fills query of a data-access
// object returns it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "lib/json.h"

namespace model::order_trade {

// Built by position or by name: the members are declared in the order of the
// positional arguments, which puts fee_coin last although the record text
// shows it after fee_type. Ids and numbers are Json values that keep their
// kind; null is absent. Nothing is converted or checked. Every member has
// an initializer, so a designated list may leave any of them out.
struct OrderTradeModel {
  lib::Json trade_id = nullptr;
  lib::Json order_id = nullptr;
  std::optional<std::string> side = std::nullopt;           // "bid" or "ask"
  lib::Json price = 0;
  lib::Json amount = nullptr;
  lib::Json fee = nullptr;
  lib::Json fee_type = nullptr;                             // asset code of the fee
  lib::Json timestamp = nullptr;                            // ms since the epoch
  std::optional<std::string> role = std::nullopt;           // "1" maker, "0" taker
  std::optional<std::string> fee_coin = std::nullopt;

  // The fields by name in record order.
  lib::Json to_json() const;
  // The record text: the printed form of to_json().
  std::string to_text() const;
};

std::ostream& operator<<(std::ostream& out, const OrderTradeModel& trade);

}  // namespace model::order_trade
