// What every Binance data-access object of the process shares: the broker
// tags in front of client order ids, the placement frame and the steps the
// products take alike (the fill cache, the account set-up retry, the format
// logs and the texts), the universal transfer between two
// accounts of a key, and the API-key-wide caches of account configuration,
// account type, position mode, balances and positions, so that all pairs on
// one key cost the host one request instead of one each. The state is
// process-wide and guarded by mutexes, never held across a wait, since
// strategies on different loops share it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/engine_context.h"
#include "exceptions/log_exception.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::base {

using lib::Json;
using BinanceBase = exchange_v2::binance::v1::binance_v1_base::BinanceBase;

// The texts the Binance objects send, each written once.
inline constexpr std::string_view ACCOUNT_CONF_FORMAT_TEXT = "账户配置解析失败";
using shared_steps::POSITION_MODE_FORMAT_TEXT;
inline constexpr std::string_view POSITION_MODE_UNUSABLE_TEXT = "持仓模式配置解析失败 %s";
inline constexpr std::string_view GET_POSITION_MODE_RETRY_TEXT = shared_steps::GET_POSITION_MODE_RETRY_TEXT;
using shared_steps::INIT_ACCOUNT_CONF_FAIL_TEXT;
inline constexpr std::string_view BALANCE_FORMAT = shared_steps::BALANCE_FORMAT;
inline constexpr std::string_view BALANCE_FORMAT_TEXT = shared_steps::BALANCE_FORMAT_TEXT;
inline constexpr std::string_view POSITION_FORMAT_TEXT = shared_steps::POSITION_FORMAT_TEXT;

// Fills asked of the relay per pass of the fill cache.
inline constexpr int CACHE_ORDER_TRADES_LIMIT = 500;
// Pause between two tries of reading the account's modes.
inline constexpr std::int64_t INIT_ACCOUNT_CONF_PAUSE_MS = 1000;

// A mode flag of an account reply: the boolean or its lower-case text;
// none for anything else.
std::optional<bool> mode_flag(const Json& value);
// The flag under `key` of `reply`: none when the reply is no map or has no
// value there; a value that is neither true nor false raises LogException
// `log_key` with `text` and params {"name": name}.
std::optional<bool> read_flag(const Json& reply, const char* key, std::string_view log_key, std::string_view text,
                              const std::string& name);
// "dual" for a two-way account, "both" for a one-way one.
std::string position_mode_of(bool dual);

// A universal-transfer type with the isolated sides' symbols.
struct TransferRoute {
  std::string type;
  std::optional<std::string> from_symbol;
  std::optional<std::string> to_symbol;
};

class BinanceV1BaseDao {
 public:
  // ---- broker tags -------------------------------------------------------
  // Seconds a tag read from the host stays in force.
  static constexpr std::int64_t broker_id_interval = 300;
  // The tag in force in `context`: the host's last one, else the process
  // setting; none when that setting is empty.
  static std::optional<std::string> spot_broker_id(const lib::engine_context::EngineContextPtr& context);
  static std::optional<std::string> future_broker_id(const lib::engine_context::EngineContextPtr& context);
  // Steady seconds after which the tags are asked for again; 0 before the first success.
  static std::int64_t broker_id_expire(const lib::engine_context::EngineContextPtr& context);
  // Reads the host's broker information through `exchange` into `context`'s
  // tags; false, with nothing changed, when the request fails or the reply is no map.
  static asio::awaitable<bool> init_broker_id(lib::engine_context::EngineContextPtr context,
                                              std::shared_ptr<BinanceBase> exchange);

  // ---- client order ids -----------------------------------------------------
  // The tag an object's ids carry: the spot tag (spot and margin), the
  // futures tag (USD-M, COIN-M and the portfolio-margin futures books), or
  // the spot tag on condition that a futures tag is in force too (the
  // portfolio-margin margin book).
  enum class BrokerTag { spot, future, spot_beside_future };
  // The next client order id of `dao`: its tag, strategy-type prefix, "s",
  // the wall clock's last 8 millisecond digits, the running index; none
  // without the tag. The tags are asked for again through `exchange` once
  // they are broker_id_interval old, and on every id while the host has
  // given none.
  static asio::awaitable<std::optional<std::string>> get_broker_id(::dao_v2::exchange::base::BaseDao& dao,
                                                                   std::shared_ptr<BinanceBase> exchange,
                                                                   BrokerTag tag);

  // ---- placement ------------------------------------------------------------
  // The frame of every Binance order hook: awaits the client order id, hands
  // it to `send` (which builds the parameters with it and sends them), and
  // answers an Order holding only client_id, order_id (the reply's "id") and
  // code. A relay refusal is raised again with that Order attached; other
  // errors pass through without one.
  // A client order id reads tag, strategy prefix, "s", the last 8 digits of
  // the local millisecond clock and the process-wide index. The stamp is
  // taken before the prefix is awaited, so two ids of one millisecond differ.
  using ClientIdStamp = shared_steps::ClientIdStamp;
  static ClientIdStamp client_id_stamp();
  static std::string client_order_id(const std::string& tag, const std::string& strategy_type,
                                     const ClientIdStamp& stamp);
  // Whether the object's position mode is known; false after an
  // "initAccountConfFail" log with `text` when it is not.
  static bool position_mode_known(::dao_v2::exchange::base::BaseDao& dao, const std::optional<std::string>& mode,
                                  std::string_view text);
  // Whether a futures order may go in position mode `mode` ("dual" or
  // "both"); false after a "positionModeFormat" log for any other.
  static bool usable_position_mode(::dao_v2::exchange::base::BaseDao& dao, const std::string& mode);
  // The order's own copy of the caller's extra, a map with an "orders" map,
  // where the host's bookkeeping learns the position mode ("isDual") when
  // there is one; the caller's map stays as it was.
  static Json order_extra(const Json& extra, const std::optional<std::string>& mode);
  using SendOrder = shared_steps::SendOrder;
  static asio::awaitable<std::optional<model::order_model::Order>> place_order(
      ::dao_v2::exchange::base::BaseDao& dao, asio::awaitable<std::optional<std::string>> client_id, SendOrder send);

  // ---- the fill cache --------------------------------------------------------
  // One page of CACHE_ORDER_TRADES_LIMIT fills from `cursor` (the last
  // page's reply) through `fetch`; a page without a count moves nothing, a
  // short page stamps the object's cache_order_trades_time, and the page
  // becomes the cursor. A reply that is no map, or a count that is no whole
  // number within range, is an error.
  using FetchTrades = std::function<asio::awaitable<Json>(Json limit, Json cursor)>;
  static asio::awaitable<void> cache_order_trades(::dao_v2::exchange::base::BaseDao& dao, FetchTrades fetch,
                                                  Json& cursor);

  // ---- account set-up -------------------------------------------------------
  // Up to init_account_conf_retry_max_number calls of `attempt` while `dao`
  // runs, INIT_ACCOUNT_CONF_PAUSE_MS apart (a close ends the pause, and the
  // tries, at once); `attempt` answers whether the account is now known and
  // the status code of its request. Raises `exhausted` (with the last code
  // as its request code when `carry_code`) once the tries are spent; true
  // otherwise, a closed object included. Give it a plain lambda that starts
  // a member coroutine, and build both arguments in statements of their own
  // before the await: GCC 12 mishandles coroutine lambdas and destroys a
  // co_await operand's temporaries twice.
  using Attempt = shared_steps::Attempt;
  static asio::awaitable<bool> retry_account_conf(::dao_v2::exchange::base::BaseDao& dao,
                                                  std::function<asio::awaitable<Attempt>()> attempt,
                                                  exceptions::log_exception::LogException::Options exhausted,
                                                  bool carry_code = true);
  // retry_account_conf whose spent tries raise "getPositionModeRetry".
  static asio::awaitable<bool> retry_position_mode(::dao_v2::exchange::base::BaseDao& dao,
                                                   std::function<asio::awaitable<Attempt>()> attempt);
  // One try at the USD-M account configuration (the object's
  // get_account_conf_return_code): each flag the reply holds is kept in
  // `multi_margin` / `position_mode`, a value neither true nor false raises
  // its format error; learned once both are known.
  static asio::awaitable<Attempt> account_conf_attempt(::dao_v2::exchange::base::BaseDao& dao,
                                                       std::optional<bool>& multi_margin,
                                                       std::optional<std::string>& position_mode);
  // One try at the position mode alone (init_position_mode_return_code).
  static asio::awaitable<Attempt> position_mode_attempt(::dao_v2::exchange::base::BaseDao& dao,
                                                        std::optional<std::string>& position_mode);

  // ---- margin ------------------------------------------------------------------
  // The free margin of a USD-M book: the account's available balance in
  // multi-assets mode, else the free margin asset; null without a balance
  // key or after a failed refresh.
  static asio::awaitable<Json> margin_free_balance(::dao_v2::exchange::base::BaseDao& dao,
                                                   const std::optional<bool>& multi_margin, bool is_update,
                                                   std::optional<std::int64_t> balance_interval);

  // ---- format logs ----------------------------------------------------------
  // The format log (`log_key`, `log_text` filled with the reply's text) of a
  // malformed reply, sent once until a well-formed one ends the episode:
  // `reported` keeps the episode. `is_send` false keeps it in the local log.
  static void report_format(::dao_v2::exchange::base::BaseDao& dao, bool& reported, bool malformed,
                            std::string_view log_key, std::string_view log_text, const Json& reply,
                            bool is_send = true);

  // ---- transfers ------------------------------------------------------------
  // The Binance transfer type between the two objects' accounts (by api_type
  // and, on margin, the isolated flag); none when Binance has no such route.
  static std::optional<TransferRoute> transfer_route(const init_base::InitBaseDao* from_dao,
                                                     const init_base::InitBaseDao* to_dao);
  // True once `exchange` had the transfer answered; false without a request
  // when there is no route. Request errors pass through.
  static asio::awaitable<bool> transfer_detail(std::shared_ptr<BinanceBase> exchange, std::string currency,
                                               Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
                                               std::shared_ptr<init_base::InitBaseDao> from_dao);

  // ---- shared caches: what every one of them does --------------------------
  // Each cache keeps one entry per API key (the caller's `dao.api_key_id`),
  // shared by every object of the key whatever its pair, and sends its
  // request through `dao.exchange`, which must be the product's client. A
  // caller that finds the key's request under way awaits its end instead of
  // asking too (dao_v2::exchange::shared_reply): that request's failure is
  // the caller's failure, and when it brings a reply lacking what the caller
  // needs, the caller asks itself. A reply is kept only when it holds what
  // its readers need; a failed one leaves nothing behind. Request errors
  // pass through. Times are whole seconds of the steady clock; old entries
  // are swept from the calls themselves, never by a timer.

  // ---- account configuration, position mode, account type (base_account.cpp)
  // One reply per key, kept account_conf_expire seconds from its entry's
  // creation; swept at most every account_conf_interval seconds. The result
  // is the reply as received (null included); it is kept when it is a map
  // holding the flags its readers take ("multiAssetsMargin" and
  // "dualSidePosition" of a configuration, "dualSidePosition" of a mode).
  static constexpr std::int64_t account_conf_interval = 10;
  static constexpr std::int64_t account_conf_expire = 300;
  // The USD-M account configuration (BinanceUsd::get_account_conf).
  static asio::awaitable<Json> get_usd_account_conf_details(const ::dao_v2::exchange::base::BaseDao& dao);
  // The portfolio-margin USD-M account configuration (BinanceUnified).
  static asio::awaitable<Json> get_unified_account_conf_details(const ::dao_v2::exchange::base::BaseDao& dao);
  // The COIN-M position mode (BinanceCoin::get_position_mode).
  static asio::awaitable<Json> get_coin_position_mode_details(const ::dao_v2::exchange::base::BaseDao& dao);
  // The portfolio-margin position mode of the book the client's sub-type
  // asks (COIN-M for "coin", else USD-M): one entry per key and book.
  static asio::awaitable<Json> get_unified_position_mode_details(const ::dao_v2::exchange::base::BaseDao& dao);
  // The API key's kind: "normal" (classic account, reply "classic") or
  // "unified" (portfolio margin, "pm_1" / "pm_2", any letter case); none for
  // any other type. Asked through a client of its own on `conn_dao`; a
  // failed request (or a reply that is no map) is tried
  // check_account_tries times, check_account_retry_ms apart, then answered
  // none (the classic objects) with a log line, keeping nothing. Never raises.
  static constexpr int check_account_tries = 3;
  static constexpr std::int64_t check_account_retry_ms = 1000;
  static asio::awaitable<std::optional<std::string>> check_account_type(lib::engine_context::EngineContextPtr context,
                                                                         ::dao_v2::exchange::base::Channel conn_dao,
                                                                        std::string identifier,
                                                                        std::optional<std::string> api_key_id);

  // ---- balances merged over the key's coins (base_balance.cpp) ---------------
  // `coins` ("eth, USDT") adds the caller's assets to what the key's request
  // asks for (trimmed, lower case, first-asked order). The stored reply is
  // served while it is at most balance_interval seconds old (from the start
  // of the call that asked), covers the coins and no update is asked for; a
  // coin not asked for during balance_coin_expire seconds leaves the request
  // (checked at most every balance_coin_interval seconds; a key left without
  // coins is dropped). The result is the key's whole reply; a reply that is
  // no map gives null; one without a "balance" map is handed on, not kept.
  static constexpr std::int64_t balance_interval = 30;
  static constexpr std::int64_t balance_coin_interval = 60;
  static constexpr std::int64_t balance_coin_expire = 300;
  // Futures: the request also tells the host filterPosition "1".
  static asio::awaitable<Json> get_usd_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string coins,
                                                    bool is_update = false);
  static asio::awaitable<Json> get_coin_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string coins,
                                                     bool is_update = false);
  static asio::awaitable<Json> get_spot_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string coins,
                                                     bool is_update = false);
  static asio::awaitable<Json> get_margin_cross_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                             std::string coins, bool is_update = false);
  // Portfolio margin: the margin side asks by "coin", the contract side by
  // "rateCoin"; each keeps its own entry.
  static asio::awaitable<Json> get_unified_margin_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                               std::string coins, bool is_update = false);
  static asio::awaitable<Json> get_unified_contract_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::string coins, bool is_update = false);
  // One isolated-margin account: per API key and symbol ("key_SYMBOL"). A
  // stored reply is served until a sweep (at most every
  // isolated_balance_interval seconds) finds it isolated_balance_expire
  // seconds old; is_update drops it. The answer as received; a map is kept.
  static constexpr std::int64_t isolated_balance_interval = 60;
  static constexpr std::int64_t isolated_balance_expire = 30;
  static asio::awaitable<Json> get_margin_isolated_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                std::string symbol, bool is_update = false);

  // ---- positions (base_position.cpp) -----------------------------------------
  // A reply is kept when it is a map whose "positions" is a list; one that
  // is no map gives null. The result is the key's whole reply.
  // USD-M: one whole-account reply per key, no symbol filter, served
  // usd_position_expire seconds; the sweep (at most as often) drops older ones.
  static constexpr std::int64_t usd_position_expire = 30;
  static asio::awaitable<Json> get_usd_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                        bool is_update = false);
  // COIN-M and the two portfolio-margin books: merged over the symbols the
  // key's callers name (lower case, joined by "," in the host's "symbol"
  // filter), as the balances are over coins: a reply served
  // position_expire seconds while it covers the caller's symbol, a symbol
  // named within position_symbol_expire seconds kept in the request, swept
  // at most every position_interval seconds. No symbol names none.
  static constexpr std::int64_t position_expire = 30;
  static constexpr std::int64_t position_interval = 60;
  static constexpr std::int64_t position_symbol_expire = 300;
  static asio::awaitable<Json> get_coin_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                         std::optional<std::string> symbol = std::nullopt,
                                                         bool is_update = false);
  static asio::awaitable<Json> get_unified_usdt_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::optional<std::string> symbol = std::nullopt,
                                                                 bool is_update = false);
  static asio::awaitable<Json> get_unified_coin_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::optional<std::string> symbol = std::nullopt,
                                                                 bool is_update = false);
};

}  // namespace dao_v2::exchange::binance::v1::base
