#include "dao_v2/common/global_position_dao.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "conf/api_code_config.h"
#include "exceptions/common_exception.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::common::global_position_dao {

// Plain decimal text without trailing zeros after the point.
std::string trimmed(std::string text) {
  if (text.find('.') == std::string::npos) return text;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Json empty_sides() { return Json{{std::string(LONG), Json::object()}, {std::string(SHORT), Json::object()}}; }

Json contract_entry(const std::string& symbol, double total, double free, double average_price, double leverage,
                    const std::string& side, const std::string& margin_type) {
  Json entry = Json::object();
  entry["total"] = total;
  entry["free"] = free;
  entry["averagePrice"] = average_price;
  entry["leverage"] = leverage;
  entry["symbol"] = symbol;
  entry["side"] = side;
  entry["marginType"] = margin_type;
  return entry;
}

bool is_long(const std::string& side) { return lower_text(side) == LONG; }

std::optional<double> over_price(std::optional<double> current, const std::string& side, double ratio) {
  if (!current || !(*current > 0)) return std::nullopt;
  return is_long(side) ? *current * (1 - ratio) : *current * (1 + ratio);
}

std::string rounded_close_price(double price, int precision, bool closing_long) {
  // Rounded in decimal: a double such as 100.1 read as 100.10000000000001
  // would otherwise round up a whole step.
  const lib::decimal_util::Value exact{lib::Decimal::from_double(price)};
  const lib::decimal_util::Value rounded = closing_long ? lib::decimal_util::digits_down(exact, precision)
                                          : lib::decimal_util::digits_up(exact, precision);
  return trimmed(lib::number_util::scientific_to_decimal(rounded.decimal()));
}

std::string plain_text(double value) {
  return trimmed(lib::number_util::scientific_to_decimal(lib::Decimal::from_double(value)));
}

Json close_error_record(const std::exception& error) {
  Json record = Json::object();
  if (const auto* common = dynamic_cast<const exceptions::common_exception::CommonException*>(&error)) {
    record["error"] = common->get_error_data();
    record["code"] = common->get_code();
    record["message"] = common->get_message();
    const auto* data = std::get_if<Json>(&common->get_data());
    record["data"] = data ? *data : Json(nullptr);
    return record;
  }
  const std::string text = lib::exception_util::get_msg(error);
  record["error"] = text;
  record["code"] = conf::api_code_config::ERROR;
  record["message"] = text;
  return record;
}

std::string close_failure_text(const Json& result) {
  if (!result.is_object()) return lib::value_text::str(result);
  for (const char* key : {"message", "error", "data"}) {
    const Json& value = result.contains(key) ? result[key] : Json(nullptr);
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  return result.dump();
}

std::optional<double> last_candle_close(const Json& reply) {
  if (!reply.is_object() || !reply.contains("body") || !reply["body"].is_array() || reply["body"].empty()) {
    return std::nullopt;
  }
  const Json& last = reply["body"].back();
  if (!last.is_object()) return std::nullopt;
  return lib::number_util::get_number(last.value("close", Json(nullptr)), 0);
}

bool placed(const Json& result) {
  if (!result.is_object()) return false;
  for (const char* key : {"id", "orderId"}) {
    if (!result.contains(key)) continue;
    const Json& id = result[key];
    if (id.is_null()) continue;
    if (id.is_string() && id.get_ref<const std::string&>().empty()) continue;
    return true;
  }
  return false;
}

bool skipped(const Json& result) {
  return result.is_object() && result.contains("skip") && result["skip"].is_boolean() && result["skip"].get<bool>();
}

GlobalPositionDao::GlobalPositionDao(Channel conn_dao, std::string api_key_id,
                                     std::optional<std::string> request_origin, std::optional<std::string> userid,
                                     std::optional<std::string> market, lib::engine_context::EngineContextPtr context)
    : conn_dao(std::move(conn_dao)),
      api_key_id(std::move(api_key_id)),
      request_origin(std::move(request_origin)),
      userid(std::move(userid)),
      market(std::move(market)),
      context(std::move(context)) {}

std::string GlobalPositionDao::log_data() const { return "[全仓位DAO:" + class_name() + "]"; }

void GlobalPositionDao::send_log(const std::string& log_str, std::string_view log_type, bool is_send) const {
  const std::string line = log_data() + " " + log_str;
  if (log_type == "error") {
    lib::log_util::process_error(line);
    return;
  }
  lib::log_util::info(line, is_send, is_send);
}

}  // namespace dao_v2::common::global_position_dao
