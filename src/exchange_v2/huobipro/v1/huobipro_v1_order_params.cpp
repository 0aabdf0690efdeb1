#include "exchange_v2/huobipro/v1/huobipro_v1_order_params.h"

#include <cstddef>
#include <stdexcept>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::huobipro::v1::huobipro_v1_order_params {

namespace oi = common::order_intent;

std::optional<std::int64_t> whole_contracts(const Json& amount) {
  const Json plain = oi::wire_decimal(amount);
  if (!plain.is_string()) return std::nullopt;
  const std::string& text = plain.get_ref<const std::string&>();
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  if (whole.empty() || whole.size() > 18 || whole.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::int64_t contracts = std::stoll(whole);
  if (contracts < 1) return std::nullopt;
  return contracts;
}

namespace {

const char* price_type(oi::Kind kind) {
  switch (kind) {
    case oi::Kind::maker:
      return "post_only";
    case oi::Kind::market:
      return "market";
    case oi::Kind::limit:
      break;
  }
  return "limit";
}

// The leverage's whole part as text ("20" for 20.0); refused while unknown.
std::string lever_rate(const Json& leverage) {
  const Json plain = oi::wire_decimal(leverage);
  if (!plain.is_string()) {
    throw std::invalid_argument("a Huobi contract order needs the leverage, not known yet: " +
                                lib::value_text::repr(leverage));
  }
  const std::string& text = plain.get_ref<const std::string&>();
  return text.substr(0, text.find('.'));
}

}  // namespace

Json contract_order_params(const OrderIntent& intent, const ContractContext& context) {
  const std::optional<std::int64_t> volume = whole_contracts(intent.amount);
  if (!volume) {
    throw std::invalid_argument("a Huobi contract order counts whole contracts, and " +
                                lib::value_text::str(intent.amount) + " holds none");
  }
  const bool buy = intent.side == oi::Side::buy;
  const bool market = intent.kind == oi::Kind::market;
  std::string type = price_type(intent.kind);
  Json price = market ? Json(nullptr) : intent.price;
  if (market && context.market_through_price && !intent.price.is_null()) {
    price = lib::number_util::mul(intent.price, Json(buy ? 1.01 : 0.99), context.price_places);
    type = "limit";
  }
  const bool reduce = intent.reduce_only && context.one_way && !oi::released_from_reduce_only(intent.extra);

  Json params = Json::object();
  params["contract_code"] = context.symbol;
  params["volume"] = *volume;
  if (context.family == BodyFamily::coin) params["lever_rate"] = lever_rate(context.leverage);
  if (!price.is_null()) params["price"] = oi::wire_decimal(price);
  if (context.family == BodyFamily::classic) params["lever_rate"] = lever_rate(context.leverage);
  if (context.family != BodyFamily::unified) {
    params["offset"] = context.one_way ? "both" : (intent.reduce_only ? "close" : "open");
  }
  if (reduce) params["reduce_only"] = 1;
  const char* side = buy ? "buy" : "sell";
  if (context.family == BodyFamily::unified) {
    params["margin_mode"] = context.margin_mode;
    params["position_side"] = intent.position_side == oi::PositionSide::long_side ? "long" : "short";
    params["side"] = side;
    params["type"] = type;
  } else {
    params["direction"] = side;
    params["order_price_type"] = type;
  }
  if (context.client_id) params["client_order_id"] = *context.client_id;
  if (context.channel_code) params["channel_code"] = *context.channel_code;
  return params;
}

Json spot_order_params(const OrderIntent& intent, const std::string& symbol, const SpotPlaces& places,
                       const std::optional<std::string>& client_id) {
  const bool buy = intent.side == oi::Side::buy;
  Json params = Json::object();
  params["symbol"] = symbol;
  if (intent.kind == oi::Kind::market) {
    params["type"] = buy ? "buy-market" : "sell-market";
    Json amount = nullptr;
    bool given = true;
    if (!intent.trade.is_null()) {
      amount = buy ? intent.trade : lib::number_util::div_not_none(intent.trade, intent.price, places.amount);
    } else if (!intent.amount.is_null()) {
      amount = buy ? lib::number_util::mul(intent.price, intent.amount, places.assets) : intent.amount;
    } else {
      given = false;
    }
    if (given) params["amount"] = oi::wire_decimal(amount);
  } else {
    const char* maker = intent.kind == oi::Kind::maker ? "-maker" : "";
    params["type"] = std::string(buy ? "buy-limit" : "sell-limit") + maker;
    params["amount"] = oi::wire_decimal(intent.amount);
    params["price"] = oi::wire_decimal(intent.price);
  }
  if (client_id) params["client-order-id"] = *client_id;
  return params;
}

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_order_params
