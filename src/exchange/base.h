// The exchange client of first-generation strategies: every operation on one
// pair and account becomes a flat request descriptor {"method", its own keys,
// "db_key", "api_key_id"} that the host signs and performs; most answers come
// back unchanged, order answers as Order records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace exchange::base {

using lib::Json;
using model::order_model::Order;

// What transfer answers, instead of sending, when it names neither pair.
inline constexpr const char* TRANSFER_PARAMS_ERROR_TEXT = "参数有误";

class BaseMarket : public socket_dao::SocketDao {
 public:
  using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

  // identifier: the pair's identifier text, or null. Sends nothing.
  BaseMarket(Channel conn_dao, const Json& identifier, std::optional<std::string> api_key_id);

  // Fills "db_key" and "api_key_id" from the client where they are absent or
  // null (a value that is there, even empty, stays).
  void complete_request(Json& params) const;
  // Completes `params` and sends it; the host's answer unchanged.
  asio::awaitable<Json> send_request(Json params);

  // An absent identifier argument means the client's own pair.
  asio::awaitable<Json> get_balance(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> get_position(std::optional<std::string> identifier = std::nullopt);
  // Price and amount go out as plain decimal texts. The result has only the
  // placement's ids (absent for an answer that is no map). A refusal whose
  // data is a map is raised again carrying an Order with its code and client id.
  asio::awaitable<std::optional<Order>> create_order(Json side, Json price = nullptr, Json amount = nullptr,
                                                     Json op = "open", Json post_only = false,
                                                     std::optional<std::string> identifier = std::nullopt,
                                                     Json price_type = "limit");
  // The order as the relay reports it; an order the relay no longer knows
  // (10002) comes back as the empty cancelled placeholder.
  asio::awaitable<Order> get_order(Json order_id, std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Order> get_order_by_client_id(Json client_id,
                                                std::optional<std::string> identifier = std::nullopt);
  // Absent when the answer has no order id.
  asio::awaitable<std::optional<Order>> cancel_order(Json order_id,
                                                     std::optional<std::string> identifier = std::nullopt);
  // The answer unchanged, or, when neither pair is named, the list
  // [false, null, "参数有误"] without sending anything.
  asio::awaitable<Json> transfer(Json currency, Json amount, std::optional<std::string> from_identifier = std::nullopt,
                                 std::optional<std::string> to_identifier = std::nullopt);
  asio::awaitable<Json> get_trade_fee(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> get_order_trade(std::optional<std::string> identifier = std::nullopt,
                                        Json order_id = nullptr);
  asio::awaitable<Json> get_fund_ratio(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> get_leverage(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> adjust_leverage(std::optional<std::string> identifier = std::nullopt,
                                        Json leverage = nullptr);
  asio::awaitable<Json> adjust_margin_type(std::optional<std::string> identifier = std::nullopt,
                                           Json margin_type = nullptr);
  asio::awaitable<Json> get_margin_mode(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> get_max_withdraw(Json coin);
  asio::awaitable<Json> get_max_free_size(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> get_position_mode(std::optional<std::string> identifier = std::nullopt);
  asio::awaitable<Json> adjust_position_model(std::optional<std::string> identifier = std::nullopt,
                                              Json position_model = nullptr);
  asio::awaitable<Json> get_fund_history(std::optional<std::string> identifier = std::nullopt,
                                         Json start_time = nullptr);

  // The host's refresh of one account's cached balance, sent as it stands
  // (no pair, no filling) on the given channel.
  static Json cache_balance_request(const Json& market, const Json& api_key, const Json& api_type,
                                    const Json& version);
  static asio::awaitable<Json> get_cache_balance(Channel conn_dao, Json market, Json api_key, Json api_type,
                                                 Json version);

  // The Order of a relay order record; raises std::invalid_argument for an answer that is no map.
  static Order order_from_reply(const Json& reply);

  std::optional<std::string> api_key_id;

 private:
  Json pair(const std::optional<std::string>& identifier) const;
  // {"method": method, "db_key": pair}, the head of every request on one pair.
  Json pair_params(const char* method, const std::optional<std::string>& identifier) const;
  // The pair head, with `key` after it when given, sent as it is.
  asio::awaitable<Json> send_pair_request(const char* method, const std::optional<std::string>& identifier,
                                          const char* key = nullptr, Json value = nullptr);
};

}  // namespace exchange::base
