#include <cctype>
#include "support/sim_wire.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <utility>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace support::sim_wire {

const Json& member_of(const Json& value, std::string_view key) {
  static const Json none = nullptr;
  if (!value.is_object()) return none;
  auto found = value.find(key);
  return found == value.end() ? none : *found;
}

const Json& call_params(const Json& payload) {
  const Json& sign = member_of(payload, "sign_data");
  const Json& params = member_of(sign, "params");
  return params.is_null() ? member_of(sign, "body") : params;
}

std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return lib::value_text::str(value);
}

const Json& send_data_of(const Json& payload) { return member_of(payload, "send_data"); }
const Json& forward_of(const Json& payload) { return member_of(send_data_of(payload), "forward"); }

int places_of(const Json& value) {
  std::string text = text_of(value);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return 0;
  while (!text.empty() && text.back() == '0') text.pop_back();
  return static_cast<int>(text.size() - point - 1);
}

void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call,
                 std::string_view venue) {
  const Json& sign = member_of(payload, "sign_data");
  const std::string asked = text_of(member_of(sign, "request_url"));
  if (text_of(member_of(sign, "request_method")) != method || asked != path) {
    throw SimError{304, std::string(venue) + " serves this as " + std::string(method) + " " + path + ", not " +
                            text_of(member_of(sign, "request_method")) + " " + asked};
  }
  const Json& is_sign = member_of(sign, "is_sign");
  if ((is_sign == true || is_sign == "true") != signed_call) throw SimError{304, "signed call expected: " + path};
}

std::optional<double> number_of(const Json& value) {
  std::optional<double> number = lib::number_util::get_number(value);
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::vector<std::string> split(const std::string& joined) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t comma = std::min(joined.find(',', start), joined.size());
    if (comma > start) parts.push_back(joined.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

std::string lower_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

const Json& hint_of(const Json& payload, std::string_view group) {
  return member_of(member_of(payload, "send_data"), group);
}

std::string payload_account(const SimExchange& exchange, const Json& payload) {
  return exchange.account_of(member_of(payload, "api_key_id"));
}

std::int64_t order_id_of(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  const std::string digits = text_of(value);
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw SimError{10002, "Order does not exist."};
  }
  return id;
}

namespace {

Json nullable(double value, bool present) { return present ? Json(value) : Json(nullptr); }

}  // namespace

Json order_record(const SimOrder& order, double coins_per_unit) {
  // A contract's fee is always in the quote currency.
  const bool fee_in_coin = order.position_side.empty() && order.side == "buy" && !order.quote_fee;
  const double average = order.filled > 0 ? order.cost / (order.filled * coins_per_unit) : 0;
  Json record = Json::object();
  record["id"] = order.id;
  record["pid"] = order.client_id.empty() ? Json(nullptr) : Json(order.client_id);
  record["side"] = order.side;
  record["quantStatus"] = order.state;
  record["price"] = order.type == "market" ? Json(nullptr) : Json(order.price);
  record["amount"] = order.amount;
  record["filled"] = order.filled;
  record["remaining"] = order.is_open() ? order.remaining() : 0.0;
  record["average"] = nullable(average, order.filled > 0);
  record["cost"] = order.cost;
  record["fee"] = order.fee > 0 ? -order.fee : 0.0;
  record["feeType"] = fee_in_coin ? 2 : 1;
  record["timestamp"] = order.timestamp;
  record["finishTime"] = order.finish_time > 0 ? Json(order.finish_time) : Json(nullptr);
  record["symbol"] = order.symbol;
  record["type"] = order.type == "market" ? "market" : "limit";
  record["cancelReason"] = nullptr;
  return record;
}

Json one_order(const SimOrder& order, double coins_per_unit) {
  return Json{{"order", order_record(order, coins_per_unit)}};
}

Json order_list(const std::vector<SimOrder>& orders, double coins_per_unit) {
  Json list = Json::array();
  for (const SimOrder& order : orders) list.push_back(order_record(order, coins_per_unit));
  return Json{{"orders", std::move(list)}};
}

Json fill_record(const SimFill& fill) {
  const bool fee_in_coin = fill.position_side.empty() && fill.side == "buy" && !fill.quote_fee;
  Json record = Json::object();
  record["id"] = fill.id;
  record["orderId"] = fill.order_id;
  record["price"] = fill.price;
  record["amount"] = fill.amount;
  record["side"] = fill.side;
  record["fee"] = fill.fee > 0 ? -fill.fee : 0.0;
  record["feeType"] = fee_in_coin ? 1 : 2;
  record["feeCoin"] = fill.fee_coin;
  record["finishTime"] = fill.time;
  record["maker"] = fill.maker ? "1" : "0";
  return record;
}

Json fill_reply(const std::string& identifier, const std::vector<SimFill>& fills) {
  Json list = Json::array();
  for (const SimFill& fill : fills) list.push_back(fill_record(fill));
  Json info = Json::object();
  info[identifier] = std::move(list);
  return Json{{"info", std::move(info)}};
}

Json trade_fee_item(const SimPair& pair) {
  const std::string maker = lib::value_text::str(Json(pair.maker_fee));
  const std::string taker = lib::value_text::str(Json(pair.taker_fee));
  return Json{{"symbol", pair.symbol}, {"openMaker", maker}, {"openTaker", taker},
              {"closeMaker", maker},   {"closeTaker", taker}};
}

Json trade_fee_reply(const SimPair& pair) { return Json{{"info", Json::array({trade_fee_item(pair)})}}; }

SimRoute route(const char* url, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{url, operation, handle, false, {}};
}

}  // namespace support::sim_wire
