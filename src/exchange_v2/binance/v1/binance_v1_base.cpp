#include "exchange_v2/binance/v1/binance_v1_base.h"

#include <utility>

#include "lib/value_text.h"

namespace exchange_v2::binance::v1::binance_v1_base {

Json descriptor(std::string_view method, std::string_view url, bool is_sign, const Json& request_method,
                const Json& request_url, std::string_view payload_key, Json payload) {
  Json sign_data = Json::object();
  sign_data["is_sign"] = is_sign;
  if (!request_method.is_null()) sign_data["request_method"] = request_method;
  if (!request_url.is_null()) sign_data["request_url"] = request_url;
  if (!payload.is_null()) sign_data[std::string(payload_key)] = std::move(payload);
  Json made = Json::object();
  made["method"] = method;
  made["url"] = url;
  made["sign_data"] = std::move(sign_data);
  return made;
}

void merge_entries(Json& target, const Json& source) {
  if (!source.is_object()) return;
  for (auto it = source.begin(); it != source.end(); ++it) target[it.key()] = it.value();
}

const Json& member(const Json& extra, std::string_view key) {
  static const Json none = nullptr;
  if (!extra.is_object()) return none;
  auto found = extra.find(key);
  return found == extra.end() ? none : *found;
}

std::string upper_text(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string form_value(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

BinanceBase::BinanceBase(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                         std::optional<std::string> api_key_id)
    : ServerBase(std::move(conn_dao), identifier, std::move(api_key_id)), symbol(std::move(symbol)) {
  trade_type = "spot";
  market = MARKET;
}

Json BinanceBase::account_conf_request() {
  return descriptor("accountConfig", "/binance/v6/account", true, "GET", "/sapi/v1/portfolio/account");
}

Json BinanceBase::broker_info_request() { return descriptor("brokerInfo", "/binance/v6/getBrokerInfo", false); }

Json BinanceBase::transfer_request(const std::string& currency, const Json& amount, const Json& transfer_type,
                                   const std::optional<std::string>& from_symbol,
                                   const std::optional<std::string>& to_symbol) {
  Json body = Json::object();
  body["asset"] = upper_text(currency);
  body["amount"] = amount;
  body["type"] = transfer_type;
  if (from_symbol) body["fromSymbol"] = *from_symbol;
  if (to_symbol) body["toSymbol"] = *to_symbol;
  Json made = descriptor("transfer", "/binance/v6/transfer", true, "POST", "/sapi/v1/asset/transfer", "body",
                         std::move(body));
  made["send_data"] = Json{{"version", "v2"}};
  return made;
}

Json BinanceBase::api_restrictions_request() {
  return descriptor("apiRestrictions", "/binance/v6/apiRestrictions", true, "GET",
                    "/sapi/v1/account/apiRestrictions");
}

asio::awaitable<Json> BinanceBase::get_account_conf() {
  Json request = account_conf_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceBase::get_broker_info() {
  Json request = broker_info_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceBase::transfer(std::string currency, Json amount, Json transfer_type,
                                            std::optional<std::string> from_symbol,
                                            std::optional<std::string> to_symbol) {
  Json request = transfer_request(currency, amount, transfer_type, from_symbol, to_symbol);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceBase::get_api_restrictions() {
  Json request = api_restrictions_request();
  co_return co_await send_request(std::move(request));
}

Json BinanceBase::placement_orders(const Json& extra) const {
  Json orders = Json::object();
  orders["dbkey"] = identifier ? Json(*identifier) : Json(nullptr);
  merge_entries(orders, member(extra, "orders"));
  return orders;
}

Json BinanceBase::lookup_forward(Json forward, const Json& order_id, bool is_filter, const Json& extra) {
  forward["order_id"] = lib::value_text::str(order_id);
  merge_entries(forward, member(extra, "forward"));
  if (is_filter) forward["filter"] = true;
  return forward;
}

void BinanceBase::add_filter_hint(Json& request, bool is_filter) {
  if (is_filter) request["send_data"] = Json{{"forward", {{"filter", true}}}};
}

void BinanceBase::add_from_id(Json& params, const Json& last_data) {
  const Json& end_trade_id = member(last_data, "endTradeId");
  if (!end_trade_id.is_null()) params["fromId"] = end_trade_id;
}

Json BinanceBase::symbol_value() const { return symbol ? Json(*symbol) : Json(nullptr); }

std::string BinanceBase::symbol_text() const { return lib::value_text::str(symbol_value()); }

}  // namespace exchange_v2::binance::v1::binance_v1_base
