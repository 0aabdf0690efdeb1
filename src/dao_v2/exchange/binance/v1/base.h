// What every Binance data-access object of the process shares: the broker
// tags in front of client order ids, the universal transfer between two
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

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::base {

using lib::Json;
using BinanceBase = exchange_v2::binance::v1::binance_v1_base::BinanceBase;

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
  // The tag in force: the host's last one, else the process setting; none
  // when that setting is empty.
  static std::optional<std::string> spot_broker_id();
  static std::optional<std::string> future_broker_id();
  // Steady seconds after which the tags are asked for again; 0 before the first success.
  static std::int64_t broker_id_expire();
  // Reads the host's broker information through `exchange`; false, with
  // nothing changed, when the request fails or the reply is no map.
  static asio::awaitable<bool> init_broker_id(std::shared_ptr<BinanceBase> exchange);

  // ---- placement ------------------------------------------------------------
  // The frame of every Binance order hook: awaits the client order id, hands
  // it to `send` (which builds the parameters with it and sends them), and
  // answers an Order holding only client_id, order_id (the reply's "id") and
  // code. A relay refusal is raised again with that Order attached; other
  // errors pass through without one.
  // A client order id reads tag, strategy prefix, "s", the last 8 digits of
  // the local millisecond clock and the process-wide index. The stamp is
  // taken before the prefix is awaited, so two ids of one millisecond differ.
  struct ClientIdStamp {
    std::string clock;
    std::int64_t index = 0;
  };
  static ClientIdStamp client_id_stamp();
  static std::string client_order_id(const std::string& tag, const std::string& strategy_type,
                                     const ClientIdStamp& stamp);
  using SendOrder = std::function<asio::awaitable<Json>(std::optional<std::string> client_id)>;
  static asio::awaitable<std::optional<model::order_model::Order>> place_order(
      asio::awaitable<std::optional<std::string>> client_id, SendOrder send);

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
  // caller that finds the key's request under way waits for its reply (at
  // most 25 polls, 0.2 s apart) instead of asking too; when that request
  // fails, or brings a reply lacking what the caller needs, the claim is
  // released and the caller asks itself. A reply is kept only when it holds
  // what its readers need; a failed one leaves nothing behind. Request errors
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
  static asio::awaitable<std::optional<std::string>> check_account_type(::dao_v2::exchange::base::Channel conn_dao,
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

  // Forgets every cache (the tags stay). Tests only.
  static void reset_unified_for_tests();

  // Forgets every tag, cache and stamp. Tests only.
  static void reset_for_tests();
};

}  // namespace dao_v2::exchange::binance::v1::base
