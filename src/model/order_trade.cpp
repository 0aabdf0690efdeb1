#include "model/order_trade.h"

#include <ostream>

#include "lib/value_text.h"

namespace model::order_trade {

namespace {

lib::Json text_or_null(const std::optional<std::string>& text) {
  return text ? lib::Json(*text) : lib::Json(nullptr);
}

}  // namespace

lib::Json OrderTradeModel::to_json() const {
  lib::Json record = lib::Json::object();
  record["trade_id"] = trade_id;
  record["order_id"] = order_id;
  record["side"] = text_or_null(side);
  record["price"] = price;
  record["amount"] = amount;
  record["fee"] = fee;
  record["fee_type"] = fee_type;
  record["fee_coin"] = text_or_null(fee_coin);
  record["timestamp"] = timestamp;
  record["role"] = text_or_null(role);
  return record;
}

std::string OrderTradeModel::to_text() const { return lib::value_text::repr(to_json()); }

std::ostream& operator<<(std::ostream& out, const OrderTradeModel& trade) { return out << trade.to_text(); }

}  // namespace model::order_trade
