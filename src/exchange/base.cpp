#include "exchange/base.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "conf/api_code_config.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace exchange::base {

using exceptions::common_exception::CommonException;

namespace {

bool absent(const Json& map, const char* key) {
  auto found = map.find(key);
  return found == map.end() || found->is_null();
}

const Json& field(const Json& map, const char* key) {
  static const Json none = nullptr;
  auto found = map.find(key);
  return found == map.end() ? none : *found;
}

// A text field of an Order: absent for null, other kinds in their standard text.
std::optional<std::string> text_field(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return lib::value_text::str(value);
}

Json number_field(const Json& value) {
  std::optional<double> number = lib::number_util::get_number(value);
  return number ? Json(*number) : Json(nullptr);
}

Json decimal_text(const Json& value) {
  std::optional<std::string> text = lib::number_util::scientific_to_decimal(value);
  return text ? Json(*text) : Json(nullptr);
}

bool order_not_exist(const CommonException& e) { return e.get_code() == conf::api_code_config::ORDER_NOT_EXIST; }

// The answer to an order lookup; absent when the relay no longer knows the order.
asio::awaitable<std::optional<Json>> lookup(BaseMarket& market, Json params) {
  try {
    co_return co_await market.send_request(std::move(params));
  } catch (const CommonException& e) {
    if (!order_not_exist(e)) throw;
  }
  co_return std::nullopt;
}

}  // namespace

BaseMarket::BaseMarket(Channel conn_dao, const Json& identifier, std::optional<std::string> api_key_id)
    : SocketDao(std::move(conn_dao), identifier), api_key_id(std::move(api_key_id)) {}

Json BaseMarket::pair(const std::optional<std::string>& identifier) const {
  const std::optional<std::string>& chosen = identifier ? identifier : this->identifier;
  return chosen ? Json(*chosen) : Json(nullptr);
}

void BaseMarket::complete_request(Json& params) const {
  if (!params.is_object()) throw std::invalid_argument("a request descriptor must be a map");
  if (absent(params, "db_key") && identifier) params["db_key"] = *identifier;
  if (absent(params, "api_key_id") && api_key_id) params["api_key_id"] = *api_key_id;
}

asio::awaitable<Json> BaseMarket::send_request(Json params) {
  complete_request(params);
  co_return co_await conn_dao->send_request(std::move(params));
}

Json BaseMarket::pair_params(const char* method, const std::optional<std::string>& identifier) const {
  Json params = Json::object();
  params["method"] = method;
  params["db_key"] = pair(identifier);
  return params;
}

asio::awaitable<Json> BaseMarket::send_pair_request(const char* method, const std::optional<std::string>& identifier,
                                                    const char* key, Json value) {
  Json params = pair_params(method, identifier);
  if (key != nullptr) params[key] = std::move(value);
  co_return co_await send_request(std::move(params));
}

asio::awaitable<Json> BaseMarket::get_balance(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("balance", identifier, "is_fresh", true);
}

asio::awaitable<Json> BaseMarket::get_position(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("position", identifier, "is_fresh", true);
}

asio::awaitable<std::optional<Order>> BaseMarket::create_order(Json side, Json price, Json amount, Json op,
                                                               Json post_only,
                                                               std::optional<std::string> identifier,
                                                               Json price_type) {
  Json params = pair_params("create_order", identifier);
  params["price"] = decimal_text(price);
  params["amount"] = decimal_text(amount);
  params["post_only"] = std::move(post_only);
  params["side"] = std::move(side);
  params["op"] = std::move(op);
  params["price_type"] = std::move(price_type);
  Json reply = nullptr;
  try {
    reply = co_await send_request(std::move(params));
  } catch (CommonException& e) {
    // The caller reads the failed placement's code and client id from the error.
    const lib::Json* data = std::get_if<lib::Json>(&e.get_data());
    if (data != nullptr && data->is_object()) {
      Order failed;
      failed.code = e.get_code();
      const Json& client_id = field(*data, "client_id");
      if (!client_id.is_null()) failed.client_id = text_field(client_id);
      e.set_data(std::move(failed));
    }
    throw;
  }
  if (!reply.is_object()) co_return std::nullopt;
  Order order;
  order.order_id = field(reply, "order_id");
  order.client_id = text_field(field(reply, "client_id"));
  order.code = 200;
  co_return order;
}

Order BaseMarket::order_from_reply(const Json& reply) {
  if (!reply.is_object()) throw std::invalid_argument("an order answer must be a map");
  Order order;
  order.order_id = field(reply, "order_id");
  order.client_id = text_field(field(reply, "client_id"));
  order.side = text_field(field(reply, "side"));
  order.op = text_field(field(reply, "op"));
  order.state = text_field(field(reply, "state"));
  order.price = number_field(field(reply, "price"));
  order.amount = number_field(field(reply, "amount"));
  order.filled = number_field(field(reply, "filled"));
  order.remaining = number_field(field(reply, "remaining"));
  order.average_price = number_field(field(reply, "price_average"));
  order.cost = number_field(field(reply, "cost"));
  order.fee = number_field(field(reply, "fee"));
  order.rebate = number_field(field(reply, "rebate"));
  order.timestamp = field(reply, "timestamp");
  return order;
}

asio::awaitable<Order> BaseMarket::get_order(Json order_id, std::optional<std::string> identifier) {
  Json params = pair_params("order", identifier);
  params["order_id"] = order_id;
  const std::optional<Json> reply = co_await lookup(*this, std::move(params));
  if (reply) co_return order_from_reply(*reply);
  Order placeholder;
  placeholder.order_id = std::move(order_id);
  placeholder.state = "canceled";
  placeholder.is_empty = true;
  co_return placeholder;
}

asio::awaitable<Order> BaseMarket::get_order_by_client_id(Json client_id, std::optional<std::string> identifier) {
  Json params = pair_params("order_by_client_id", identifier);
  params["client_id"] = client_id;
  const std::optional<Json> reply = co_await lookup(*this, std::move(params));
  if (reply) co_return order_from_reply(*reply);
  Order placeholder;
  placeholder.client_id = text_field(client_id);
  placeholder.state = "canceled";
  placeholder.is_empty = true;
  co_return placeholder;
}

asio::awaitable<std::optional<Order>> BaseMarket::cancel_order(Json order_id, std::optional<std::string> identifier) {
  Json params = pair_params("cancel_order", identifier);
  params["order_id"] = std::move(order_id);
  const Json reply = co_await send_request(std::move(params));
  if (!reply.is_object()) throw std::invalid_argument("a cancel answer must be a map");
  if (absent(reply, "order_id")) co_return std::nullopt;
  Order order;
  order.order_id = field(reply, "order_id");
  order.client_id = text_field(field(reply, "client_id"));
  co_return order;
}

asio::awaitable<Json> BaseMarket::transfer(Json currency, Json amount, std::optional<std::string> from_identifier,
                                           std::optional<std::string> to_identifier) {
  if (!from_identifier && !to_identifier) co_return Json::array({false, nullptr, TRANSFER_PARAMS_ERROR_TEXT});
  Json params = Json::object();
  params["method"] = "transfer";
  params["currency"] = std::move(currency);
  params["amount"] = std::move(amount);
  params["from_db_key"] = pair(from_identifier);
  params["to_db_key"] = pair(to_identifier);
  co_return co_await send_request(std::move(params));
}

asio::awaitable<Json> BaseMarket::get_trade_fee(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("trade_fee", identifier);
}

asio::awaitable<Json> BaseMarket::get_order_trade(std::optional<std::string> identifier, Json order_id) {
  Json params = pair_params("order_trade", identifier);
  if (!order_id.is_null()) params["orderId"] = std::move(order_id);
  co_return co_await send_request(std::move(params));
}

asio::awaitable<Json> BaseMarket::get_fund_ratio(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("fund_ratio", identifier);
}

asio::awaitable<Json> BaseMarket::get_leverage(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("get_leverage", identifier);
}

asio::awaitable<Json> BaseMarket::adjust_leverage(std::optional<std::string> identifier, Json leverage) {
  co_return co_await send_pair_request("leverage", identifier, "leverage", std::move(leverage));
}

asio::awaitable<Json> BaseMarket::adjust_margin_type(std::optional<std::string> identifier, Json margin_type) {
  co_return co_await send_pair_request("margin_type", identifier, "margin_type", std::move(margin_type));
}

asio::awaitable<Json> BaseMarket::get_margin_mode(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("get_margin_mode", identifier);
}

asio::awaitable<Json> BaseMarket::get_max_withdraw(Json coin) {
  Json params = Json::object();
  params["method"] = "get_max_withdraw";
  params["coin"] = std::move(coin);
  co_return co_await send_request(std::move(params));
}

asio::awaitable<Json> BaseMarket::get_max_free_size(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("get_max_free_size", identifier);
}

asio::awaitable<Json> BaseMarket::get_position_mode(std::optional<std::string> identifier) {
  co_return co_await send_pair_request("get_position_mode", identifier);
}

asio::awaitable<Json> BaseMarket::adjust_position_model(std::optional<std::string> identifier, Json position_model) {
  co_return co_await send_pair_request("position_model", identifier, "position_model", std::move(position_model));
}

asio::awaitable<Json> BaseMarket::get_fund_history(std::optional<std::string> identifier, Json start_time) {
  Json params = pair_params("fund_history", identifier);
  if (!start_time.is_null()) params["start_time"] = std::move(start_time);
  co_return co_await send_request(std::move(params));
}

Json BaseMarket::cache_balance_request(const Json& market, const Json& api_key, const Json& api_type,
                                       const Json& version) {
  Json request = Json::object();
  request["method"] = "cache_balance";
  request["api_key_id"] = api_key;
  request["market"] = market;
  request["api_type"] = api_type;
  request["version"] = version;
  return request;
}

asio::awaitable<Json> BaseMarket::get_cache_balance(Channel conn_dao, Json market, Json api_key, Json api_type,
                                                    Json version) {
  Json request = cache_balance_request(market, api_key, api_type, version);
  co_return co_await conn_dao->send_request(std::move(request));
}

}  // namespace exchange::base
