#include "model/order_model.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>

#include "conf/api_code_config.h"
#include "conf/order_state.h"
#include "lib/value_text.h"

namespace model::order_model {

namespace {

// 10001 and "10001" alike, as the relay's code may come in either form.
constexpr conf::constant_config::CodeGroup RETRY_PLACEMENT{conf::api_code_config::RETRY};

constexpr std::array<std::string_view, 3> SUCCESS_STATES{"open", "partial_filled", "closed"};

lib::Json text_or_null(const std::optional<std::string>& text) {
  return text ? lib::Json(*text) : lib::Json(nullptr);
}

std::optional<std::string> text_of(const lib::Json& record, const char* key, std::optional<std::string> missing) {
  if (!record.contains(key)) return missing;
  const lib::Json& value = record[key];
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

bool Order::is_retry() const {
  if (!order_id.is_null()) return false;
  if (code.is_null()) return false;
  return RETRY_PLACEMENT.contains(code);
}

bool Order::check_finish() const {
  if (!state || order_id.is_null()) return false;
  auto finished = conf::order_state::get_finish_state();
  return std::find(finished.begin(), finished.end(), *state) != finished.end();
}

bool Order::check_success() const {
  if (!state || order_id.is_null()) return false;
  return std::find(SUCCESS_STATES.begin(), SUCCESS_STATES.end(), *state) != SUCCESS_STATES.end();
}

lib::Json Order::to_json() const {
  lib::Json record = lib::Json::object();
  record["order_id"] = order_id;
  record["client_id"] = text_or_null(client_id);
  record["side"] = text_or_null(side);
  record["op"] = text_or_null(op);
  record["price"] = price;
  record["average_price"] = average_price;
  record["amount"] = amount;
  record["filled"] = filled;
  record["remaining"] = remaining;
  record["state"] = text_or_null(state);
  record["timestamp"] = timestamp;
  record["finish_time"] = finish_time;
  record["fee"] = fee;
  record["fee_type"] = fee_type;
  record["cost"] = cost;
  record["rebate"] = rebate;
  record["rebate_type"] = rebate_type;
  record["code"] = code;
  record["symbol"] = text_or_null(symbol);
  record["type"] = text_or_null(type);
  record["cancel_reason"] = text_or_null(cancel_reason);
  return record;
}

Order Order::from_json(const lib::Json& record) {
  Order order;
  if (!record.is_object()) return order;
  auto take = [&record](const char* key, lib::Json& member) {
    if (record.contains(key)) member = record[key];
  };
  take("order_id", order.order_id);
  order.client_id = text_of(record, "client_id", order.client_id);
  order.side = text_of(record, "side", order.side);
  order.op = text_of(record, "op", order.op);
  take("price", order.price);
  take("average_price", order.average_price);
  take("amount", order.amount);
  take("filled", order.filled);
  take("remaining", order.remaining);
  order.state = text_of(record, "state", order.state);
  take("timestamp", order.timestamp);
  take("finish_time", order.finish_time);
  take("fee", order.fee);
  take("fee_type", order.fee_type);
  take("cost", order.cost);
  take("rebate", order.rebate);
  take("rebate_type", order.rebate_type);
  take("code", order.code);
  order.symbol = text_of(record, "symbol", order.symbol);
  order.type = text_of(record, "type", order.type);
  order.cancel_reason = text_of(record, "cancel_reason", order.cancel_reason);
  return order;
}

std::string Order::to_text() const { return lib::value_text::repr(to_json()); }

std::ostream& operator<<(std::ostream& out, const Order& order) { return out << order.to_text(); }

}  // namespace model::order_model
