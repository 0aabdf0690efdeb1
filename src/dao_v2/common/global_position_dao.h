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

#include <map>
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

// ---- spot accounts: every coin the relay knows an average cost of is a long position

// The relay's request for the average costs of `userid`'s coins under one
// API key on `market`.
Json spot_position_list_request(const std::optional<std::string>& userid, const std::string& market,
                                const std::string& api_key_id);
// One coin's average cost in USDT and the market-data key of its USDT pair
// (empty when the relay named none).
struct SpotCost {
  double price = 0;
  std::string db_key;
};
// Upper-case coin -> cost of the relay's reply: USDT, a cost of "-", empty,
// 0 or less and a row without a coin are left out; none when the reply holds
// no list.
std::optional<std::map<std::string, SpotCost>> spot_costs(const Json& reply);
// The amount a balance record holds: its "total", else "free" plus "used";
// a plain amount as it is.
double held_amount(const Json& record);
// The sale of a held coin at one IOC limit 0.1 % below `current_price`: the
// amount and the price cut toward zero at the pair's places (8 and 6 without
// a configuration), or, in `skip`, the record of a sale under the pair's
// minimum amount or value.
struct SpotSale {
  double amount = 0;
  std::string price;
  Json skip;  // null: sell
};
SpotSale spot_sale(double amount, double current_price, const Json& pair_conf);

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

// A spot account as positions: every coin the relay reports an average cost
// for and the account holds is one long position, worth (last price -
// average cost) x amount, sold with one IOC limit 0.1 % below its last price
// (spot_sale). An exchange gives its requests; a figure or listing with any
// failed part is absent.
class SpotHoldingsMonitor : public GlobalPositionDao {
 public:
  using GlobalPositionDao::GlobalPositionDao;

  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override;
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override;
  // The price, the pair's sizes, the sale or its skip record, the order.
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string margin_type) override;
  // Lists again: the close-out reads the listing back after its pass.
  asio::awaitable<bool> update_positions() override;

  // Coin -> average cost in USDT as the relay reports it for the user and
  // key; none when the request failed.
  virtual asio::awaitable<std::optional<std::map<std::string, double>>> server_avg_prices() = 0;
  // Coin -> amount held (above 0) of `coins` (read under its lower-case key
  // first); none when the request failed or its reply holds no balances.
  asio::awaitable<std::optional<std::map<std::string, double>>> coins_balance(std::map<std::string, double> coins);
  // The account's balance reply, asked for `coins`.
  virtual asio::awaitable<Json> balance_reply(const std::map<std::string, double>& coins) = 0;
  // The last price of `coin` against USDT from the relay's candles of its
  // USDT pair; none without a positive one.
  asio::awaitable<std::optional<double>> current_price(std::string coin);
  // Sends a relay request through the account's client: the reply.
  virtual asio::awaitable<Json> send_relay(Json request) = 0;
  // The market-data key of the coin's USDT pair.
  virtual std::string db_key(const std::string& coin) const = 0;
  // The trade mode a holding is listed and sold in.
  virtual std::string trade_mode() const = 0;
  // Sends the sale of `coin` (its amount and price in `sale`) at the current `price`: the reply.
  virtual asio::awaitable<Json> send_sale(std::string coin, SpotSale sale, double price) = 0;
  // The coin of a holding's key: "btc-usdt", "BTCUSDT" and "BTC" all give BTC.
  static std::string coin_of(const std::string& symbol);
  // The coins' total held in `held` and its `costs`: none when any lacks a price.
  asio::awaitable<std::optional<double>> holdings_pnl(std::map<std::string, double> costs,
                                                      std::map<std::string, double> held);
};

}  // namespace dao_v2::common::global_position_dao
