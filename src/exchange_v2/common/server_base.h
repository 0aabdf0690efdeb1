// The base of every second-generation request client: it completes each
// exchange operation of its pair and account into a relay descriptor for the
// host, and carries the engine's own queries to the host's relay service
// (pair configurations, the relay clock, one-minute candles, funding ratio).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange/socket_dao.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/time_util.h"

namespace asio = boost::asio;

namespace exchange_v2::common::server_base {

using lib::Json;

// The operations whose descriptors the host handles in multi-account mode.
inline constexpr std::array<std::string_view, 8> ACC_MULTI_MODE_METHODS{
    "orderDetails", "cancelOrder", "balance", "position", "getOrder", "accountConfig", "positionMode", "account"};
// The candle query waits this long (seconds); every other request the channel's default.
inline constexpr double KLINE_TIMEOUT = 10;

class ServerBase : public ::exchange::socket_dao::SocketDao, public lib::time_util::ServerTimeSource {
 public:
  using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

  // Opens nothing and sends nothing; the product clients set trade_type and market afterwards.
  ServerBase(Channel conn_dao, const Json& identifier, std::optional<std::string> api_key_id);

  // Completes `params` in place for the host: accMultiMode, account, exchange,
  // product, protocol version, "forward" and the origin tag. Raises
  // std::invalid_argument for a descriptor that is no map, or whose
  // "send_data" is no map while an origin tag is set.
  void complete_request(Json& params) const;
  // Completes and sends; a null timeout leaves the channel's default.
  asio::awaitable<Json> send_request(Json params, std::optional<double> timeout = std::nullopt);

  // The first-generation form: fills "db_key" and "api_key_id" where absent or null.
  void complete_request_old(Json& params) const;
  asio::awaitable<Json> send_request_old(Json params);

  // One-minute candles of the pair since last_time (any value; sent as its text).
  static Json kline_request(const Json& identifier, const Json& last_time);
  asio::awaitable<Json> get_server_kline(Json last_time = nullptr);

  // The funding ratio of a pair (the client's own when absent), first-generation form.
  asio::awaitable<Json> get_fund_ratio_old(std::optional<std::string> identifier = std::nullopt);

  // Pair configurations of one identifier or several joined by ",".
  static Json conf_request(const Json& identifier);
  static asio::awaitable<Json> get_conf(Channel conn_dao, Json identifier);
  // The pair configuration of one exchange symbol; null arguments are left out.
  static Json conf_by_symbol_request(const Json& symbol, const Json& market, const Json& trade_type,
                                     const Json& api_type, const Json& api_version);
  static asio::awaitable<Json> get_conf_by_symbol(Channel conn_dao, Json symbol, Json market, Json trade_type,
                                                  Json api_type = nullptr, Json api_version = nullptr);

  static Json server_time_request();
  // The relay's clock, handed on unchanged.
  asio::awaitable<Json> get_server_time() override;

  // Merges routing hints into the "send_data" of `descriptor` (the whole
  // descriptor): the descriptor's own hints win over `orders` and `forward`,
  // and `extra`'s win over both; empty hints add nothing and an empty
  // "send_data" is removed. Hints that are not maps are ignored; a
  // "send_data" that is no map raises std::invalid_argument.
  static Json& parse_send_data(Json& descriptor, Json orders = nullptr, Json forward = nullptr,
                               const Json& extra = nullptr);

  std::optional<std::string> api_key_id;
  std::string trade_type = "spot";
  std::string market;
  std::optional<std::string> request_origin;
};

}  // namespace exchange_v2::common::server_base
