#include "exchange_v2/gate/v1/gate_v1_order_params.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::gate::v1::gate_v1_order_params {

Style style_of(common::order_intent::Kind kind) {
  switch (kind) {
    case common::order_intent::Kind::maker:
      return Style::maker;
    case common::order_intent::Kind::market:
      return Style::market;
    case common::order_intent::Kind::limit:
      break;
  }
  return Style::taker;
}

const StyleRule& rule_of(Style style) {
  for (const StyleRule& rule : STYLE_RULES) {
    if (rule.style == style) return rule;
  }
  throw std::logic_error("no rule for an order style");
}

namespace {

// The amount without its sign; null for anything but a number or text.
Json unsigned_amount(const Json& amount) {
  if (amount.is_number_integer()) {
    return amount.is_number_unsigned() ? amount : Json(std::llabs(amount.get<long long>()));
  }
  if (amount.is_number_float()) return std::fabs(amount.get<double>());
  if (amount.is_string()) {
    const std::string& text = amount.get_ref<const std::string&>();
    return text.starts_with("-") ? Json(text.substr(1)) : amount;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> whole_contracts(const Json& amount) {
  const Json unsigned_value = unsigned_amount(amount);
  if (unsigned_value.is_null()) return std::nullopt;
  const std::optional<std::string> plain = lib::number_util::scientific_to_decimal(unsigned_value);
  if (!plain || plain->empty()) return std::nullopt;
  // Plain text is digits with at most one point; anything else is no number.
  const std::size_t point = plain->find('.');
  const std::string whole = plain->substr(0, point);
  for (std::size_t i = 0; i < plain->size(); ++i) {
    const char c = (*plain)[i];
    if (i != point && (c < '0' || c > '9')) return std::nullopt;
  }
  const std::size_t first = whole.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  return whole.substr(first);
}

Json contract_order_params(const ContractOrder& order) {
  const std::optional<std::string> contracts = whole_contracts(order.amount);
  if (!contracts) {
    throw std::invalid_argument("a Gate contract order counts whole contracts, and " +
                                lib::value_text::str(order.amount) + " holds none");
  }
  const StyleRule& rule = rule_of(order.style);
  Json params = Json::object();
  params["size"] = order.buy ? *contracts : "-" + *contracts;
  if (!rule.caller_price) {
    params["price"] = "0";
  } else if (!order.price.is_null()) {
    params["price"] = lib::number_util::scientific_to_decimal(order.price).value_or("");
  }
  params["reduce_only"] = order.reduce_only;
  params["tif"] = std::string(rule.tif);
  if (order.text) params["text"] = *order.text;
  return params;
}

}  // namespace exchange_v2::gate::v1::gate_v1_order_params
