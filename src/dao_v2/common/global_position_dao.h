// The base of the account position monitors: one object per exchange account
// (named by its API key) and no trading pair. It reads the account's total
// unrealised profit and loss in USDT, lists every open position (every held
// coin on spot), and closes one position with a limit order 0.1 % through the
// current price. The account profit-and-loss stops use nothing else.
//
// A figure or listing that could not be read whole is absent, never a
// partial value: a stop must not judge an account, or close it out, on what
// one failed request left out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao_v2::common::global_position_dao {

using lib::Json;

inline constexpr std::string_view LONG = "long";
inline constexpr std::string_view SHORT = "short";
// The ratio through the current price of every close.
inline constexpr double CLOSE_OVER_RATIO = 0.001;
// Seconds a coin's USDT price is served from the cache.
inline constexpr double PRICE_CACHE_TTL = 5;

// {"long": {}, "short": {}}, the empty listing.
Json empty_sides();
// One open position as the listing keeps it: the seven contract fields.
Json contract_entry(const std::string& symbol, double total, double free, double average_price, double leverage,
                    const std::string& side, const std::string& margin_type);
// The price `ratio` through `current` for closing `side` ("long" sells below,
// anything else buys above); none without a positive price.
std::optional<double> over_price(std::optional<double> current, const std::string& side, double ratio);
// `price` at `precision` places, rounded away from the market: down for a
// sell (closing a long), up for a buy; as plain decimal text.
std::string rounded_close_price(double price, int precision, bool closing_long);
// A number as plain decimal text ("2.5", "3", "0.00001").
std::string plain_text(double value);
// Plain decimal text without trailing zeros after the point ("2.50" -> "2.5").
std::string trimmed(std::string text);
std::string lower_text(std::string text);
// Whether `side` names a long position, in any letter case.
bool is_long(const std::string& side);
// The error record of a failed close: "error", "code", "message" and, from a
// relay refusal, "data".
Json close_error_record(const std::exception& error);
// A close result that does not hold a placed order's id, made text for a
// report: its "message", else "error", else "data", each as text.
std::string close_failure_text(const Json& result);
// The last candle's close of the relay's minute-candle reply; none without one.
std::optional<double> last_candle_close(const Json& reply);
// Whether a close result holds a placed order ("id" or "orderId" not empty).
bool placed(const Json& result);
// Whether a close result is a skipped small holding.
bool skipped(const Json& result);

class GlobalPositionDao : public std::enable_shared_from_this<GlobalPositionDao> {
 public:
  using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

  GlobalPositionDao(Channel conn_dao, std::string api_key_id, std::optional<std::string> request_origin,
                    std::optional<std::string> userid, std::optional<std::string> market,
                    lib::engine_context::EngineContextPtr context);
  virtual ~GlobalPositionDao() = default;
  GlobalPositionDao(const GlobalPositionDao&) = delete;
  GlobalPositionDao& operator=(const GlobalPositionDao&) = delete;

  // Builds the request clients and reads the account configuration; false after a logged failure.
  virtual asio::awaitable<bool> init() = 0;
  // The account's total unrealised profit and loss in USDT; none when any
  // part of it (a request, a coin's price) could not be had.
  virtual asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() = 0;
  // {"details": {"long": {...}, "short": {...}}}, also kept in
  // cache_position_details; none when any part of the listing failed (the
  // cache then keeps the last whole listing).
  virtual asio::awaitable<std::optional<Json>> get_all_positions_detail() = 0;
  // Closes `amount` of one position with one IOC limit order 0.1 % through
  // the current price: the reply, a skip record, an error record, or null
  // when no usable price could be had (nothing sent).
  virtual asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                          std::string margin_type) = 0;
  // Refreshes the listing; false when it failed.
  virtual asio::awaitable<bool> update_positions() = 0;
  // Whether a close-out may send orders now: an implementation that must know
  // the account's position mode reads it again when init could not.
  virtual asio::awaitable<bool> ready_to_close() { co_return true; }

  // The class's own name, in the log prefix.
  virtual std::string class_name() const = 0;
  // "[全仓位DAO:<class>]", the prefix of every log line.
  virtual std::string log_data() const;
  // One local log line: the prefix, a blank and `log_str`; to the process
  // error log for "error", else the info log (and the content log and the
  // console when `is_send`). Nothing goes to the host.
  void send_log(const std::string& log_str, std::string_view log_type = "info", bool is_send = true) const;

  Channel conn_dao;
  std::string api_key_id;
  std::optional<std::string> request_origin;
  std::optional<std::string> userid;
  std::optional<std::string> market;
  lib::engine_context::EngineContextPtr context;
  Json cache_position_details = empty_sides();
};

using GlobalPositionDaoPtr = std::shared_ptr<GlobalPositionDao>;

}  // namespace dao_v2::common::global_position_dao
