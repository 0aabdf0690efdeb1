#include "exchange_v2/okex/v1/okex_v1_order_params.h"

#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"

namespace exchange_v2::okex::v1::okex_v1_order_params {

namespace constant = conf::constant_config;
using common::order_intent::Kind;
using common::order_intent::PositionSide;
using common::order_intent::Side;
using common::order_intent::wire_decimal;
using exceptions::common_exception::CommonException;

namespace {

// A market order whose size cannot be worked out is not sent: OKX would
// read a size of "0" or none as the caller's own.
[[noreturn]] void refuse_size(const OrderIntent& intent) {
  throw CommonException({.message = std::string(MARKET_SIZE_TEXT),
                         .code = conf::api_code_config::ERROR,
                         .data = Json{{"price", intent.price}, {"amount", intent.amount}, {"trade", intent.trade}}});
}

bool usable_price(const Json& price) {
  const std::optional<double> value = lib::number_util::get_number(price);
  return value && *value > 0;
}

// Whether a margin close carries reduceOnly: at level 2 in both modes, at
// level 3 only in isolated margin, and never when the caller's extra holds
// "must_reduce_only" false.
bool margin_reduce_only(const OrderIntent& intent, const MarginOrderContext& context) {
  if (!intent.reduce_only) return false;
  const std::string& level = context.account_type;
  if (level != "2" && level != "3") return false;
  const bool waived = intent.extra.is_object() && intent.extra.contains("must_reduce_only") &&
                      intent.extra["must_reduce_only"].is_boolean() && !intent.extra["must_reduce_only"].get<bool>();
  if (waived) return false;
  return context.isolated || level == "2";
}

// A market verb of an option is a limit at the caller's price: OKX takes no
// market orders on options.
const char* contract_order_type(Kind kind, bool market_as_limit) {
  if (kind == Kind::market && market_as_limit) return "limit";
  return order_type(kind);
}

// The contracts of an order: a contract order is sized in contracts, so an
// intent without an amount (a market order by value) has no size to send.
Json order_size(const OrderIntent& intent) {
  Json size = wire_decimal(intent.amount);
  if (size.is_null()) {
    throw CommonException({.message = std::string(NO_ORDER_SIZE_TEXT), .code = conf::api_code_config::ERROR});
  }
  return size;
}

std::string trade_mode(bool isolated) {
  return std::string(isolated ? constant::MARGIN_MODE_ISOLATED : constant::MARGIN_MODE_CROSS);
}

}  // namespace

Json market_size(const OrderIntent& intent, std::int64_t assets_precision, std::int64_t amount_precision) {
  if (intent.side == Side::buy) {
    // A buy is sized by its quote value.
    if (!intent.trade.is_null()) return wire_decimal(intent.trade);
    if (intent.amount.is_null()) return nullptr;
    if (!usable_price(intent.price)) refuse_size(intent);
    return wire_decimal(lib::number_util::mul(intent.price, intent.amount, assets_precision));
  }
  // A sell is sized by its coin amount.
  if (!intent.amount.is_null()) return wire_decimal(intent.amount);
  if (intent.trade.is_null()) return nullptr;
  if (!usable_price(intent.price)) refuse_size(intent);
  Json amount = lib::number_util::div_not_none(intent.trade, intent.price, amount_precision, true);
  if (amount.is_null()) refuse_size(intent);
  return wire_decimal(amount);
}

Json spot_order_body(const OrderIntent& intent, const std::string& symbol, const std::string& td_mode,
                     std::int64_t assets_precision, std::int64_t amount_precision) {
  const bool market = intent.kind == Kind::market;
  Json size = market ? market_size(intent, assets_precision, amount_precision) : Json(nullptr);
  Json body = Json::object();
  body["instId"] = symbol;
  body["px"] = market ? Json(nullptr) : wire_decimal(intent.price);
  body["tdMode"] = td_mode;
  if (!market && !intent.amount.is_null()) body["sz"] = wire_decimal(intent.amount);
  body["side"] = okx_side(intent.side);
  body["ordType"] = order_type(intent.kind);
  if (!size.is_null()) body["sz"] = std::move(size);
  return body;
}

Json margin_order_body(const OrderIntent& intent, const MarginOrderContext& context) {
  const bool market = intent.kind == Kind::market;
  Json size = market ? market_size(intent, context.assets_precision, context.amount_precision) : Json(nullptr);
  Json body = Json::object();
  body["instId"] = context.symbol;
  body["px"] = wire_decimal(intent.price);
  if (!market && !intent.amount.is_null()) body["sz"] = wire_decimal(intent.amount);
  body["tdMode"] = context.isolated ? "isolated" : "cross";
  body["ccy"] = context.ccy ? Json(*context.ccy) : Json(nullptr);
  if (margin_reduce_only(intent, context)) body["reduceOnly"] = true;
  body["side"] = okx_side(intent.side);
  body["ordType"] = order_type(intent.kind);
  if (!size.is_null()) body["sz"] = std::move(size);
  return body;
}

Json contract_order_body(const OrderIntent& intent, bool isolated, const std::optional<std::string>& position_mode) {
  Json body = Json::object();
  body["side"] = okx_side(intent.side);
  body["ordType"] = contract_order_type(intent.kind, false);
  body["sz"] = order_size(intent);
  if (intent.kind != Kind::market && !intent.price.is_null()) body["px"] = wire_decimal(intent.price);
  body["tdMode"] = trade_mode(isolated);
  if (position_mode == NET_MODE) {
    body["posSide"] = "net";
    const bool released = intent.extra.is_object() && intent.extra.contains("must_reduce_only") &&
                          intent.extra["must_reduce_only"] == false;
    if (intent.reduce_only && !released) body["reduceOnly"] = true;
  } else {
    // Hedge form, also while the mode is not known yet.
    body["posSide"] = intent.position_side == PositionSide::long_side ? "long" : "short";
  }
  return body;
}

Json option_order_body(const OrderIntent& intent, bool isolated, const std::string& account_type) {
  Json body = Json::object();
  body["side"] = okx_side(intent.side);
  body["ordType"] = contract_order_type(intent.kind, true);
  body["sz"] = order_size(intent);
  if (!intent.price.is_null()) body["px"] = wire_decimal(intent.price);
  body["tdMode"] = account_type == SPOT_MODE_LEVEL ? std::string("cash") : trade_mode(isolated);
  return body;
}

}  // namespace exchange_v2::okex::v1::okex_v1_order_params
