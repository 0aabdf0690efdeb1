// One order, whatever the exchange: a placement result (client_id, order_id,
// code), the details read from the relay's order record, or the placeholder
// of an order the relay no longer knows (state "canceled", is_empty).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "conf/constant_config.h"
#include "lib/json.h"

namespace model::order_model {

// Built by position or by name: the members are declared in the order of the
// positional arguments, so `Order{.order_id = "1", .state = "closed"}` and
// aggregate initialisation both work. Numeric fields and ids are Json values
// so that they keep the kind they were given (an integer default prints "0",
// a double "0.1"); null is absent. Nothing is converted or checked. Every
// member has an initializer, so a designated list may leave any of them out.
struct Order {
  lib::Json order_id = nullptr;                             // the exchange's id: text or integer
  std::optional<std::string> client_id = std::nullopt;
  std::optional<std::string> side = std::nullopt;           // as the relay reports it
  std::optional<std::string> op = std::string(conf::constant_config::OP_OPEN);
  lib::Json price = 0;
  lib::Json amount = nullptr;
  lib::Json average_price = 0;
  lib::Json filled = 0;
  lib::Json remaining = 0;
  std::optional<std::string> state = std::nullopt;          // normalized status
  lib::Json timestamp = nullptr;                            // ms since the epoch
  lib::Json fee = nullptr;
  lib::Json rebate = nullptr;
  lib::Json cost = nullptr;
  bool is_empty = false;                                    // only the placeholder
  lib::Json code = 200;                                     // relay status of the placement
  lib::Json finish_time = nullptr;                          // ms since the epoch
  lib::Json fee_type = nullptr;                             // asset code of the fee
  lib::Json rebate_type = nullptr;
  std::optional<std::string> symbol = std::nullopt;
  // Order type as the relay reports it.
  std::optional<std::string> type = std::string(conf::constant_config::ORDER_TYPE_LIMIT);
  // Why the order was cancelled: empty when the record has no reason, none
  // when it says null.
  std::optional<std::string> cancel_reason = std::string();

  // Not yet placed and refused with the relay's retry code (integer or text).
  bool is_retry() const;
  // Placed and in one of the finished states.
  bool check_finish() const;
  // Placed and accepted by the exchange: open, partially or fully filled.
  bool check_success() const;

  // The fields by name in record order (is_empty left out).
  lib::Json to_json() const;
  // The order a to_json record describes; a member the record lacks keeps
  // its default, and a text member given as no text is none.
  static Order from_json(const lib::Json& record);
  // The record text: the printed form of to_json().
  std::string to_text() const;
};

std::ostream& operator<<(std::ostream& out, const Order& order);

}  // namespace model::order_model
