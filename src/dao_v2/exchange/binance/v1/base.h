// What every Binance data-access object of the process shares: the broker
// tags in front of client order ids, the universal transfer between two
// accounts of a key, and the API-key-wide balance caches, so that all pairs
// on one key refresh their balances with one request. The state is
// process-wide and guarded by one mutex, never held across a wait, since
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

  // ---- spot and margin balance caches ----------------------------------------
  // One reply per API key serves every pair on it: `coins` ("eth,usdt") adds
  // the pair's assets to what the key's request asks for. The cached reply is
  // handed out while it is fresh and covers the coins; a caller that finds
  // another's request under way waits for its reply (at most 25 polls) and
  // asks itself once that request has failed. A reply that is no map gives
  // none. Request errors pass through. `dao.exchange` must be the product's client.
  static constexpr std::int64_t balance_cache_interval = 30;
  static constexpr std::int64_t balance_coin_sweep_interval = 60;
  static constexpr std::int64_t balance_coin_expire = 300;
  static asio::awaitable<Json> get_spot_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string coins,
                                                     bool is_update = false);
  static asio::awaitable<Json> get_margin_cross_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string coins,
                                                             bool is_update = false);
  // Per API key and symbol; the answer as received (a map is kept).
  static constexpr std::int64_t isolated_balance_sweep_interval = 60;
  static constexpr std::int64_t isolated_balance_expire = 30;
  static asio::awaitable<Json> get_margin_isolated_balance_info(const ::dao_v2::exchange::base::BaseDao& dao, std::string symbol,
                                                                bool is_update = false);

  // ---- portfolio-margin ("unified") caches (base_unified.cpp) ---------------
  // Each serves every unified object of one API key; `dao.exchange` must be
  // its BinanceUnified client. Request errors pass through; a failed request
  // leaves nothing that makes the next caller wait.
  // The account configuration and the position mode, one reply per key,
  // reused unified_mode_expire seconds.
  static constexpr std::int64_t unified_mode_sweep_interval = 10;
  static constexpr std::int64_t unified_mode_expire = 300;
  static asio::awaitable<Json> get_unified_account_conf_details(const ::dao_v2::exchange::base::BaseDao& dao);
  static asio::awaitable<Json> get_unified_position_mode_details(const ::dao_v2::exchange::base::BaseDao& dao);
  // Balances (`coins`, "btc,usdt") and positions (`symbol`) merged over the
  // key's pairs: a reply is reused unified_reply_interval seconds unless
  // is_update; an asset or symbol not asked for during unified_name_expire
  // seconds leaves the request. A reply that is no map gives null.
  static constexpr std::int64_t unified_reply_interval = 30;
  static constexpr std::int64_t unified_name_sweep_interval = 60;
  static constexpr std::int64_t unified_name_expire = 300;
  static asio::awaitable<Json> get_unified_contract_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::string coins, bool is_update = false);
  static asio::awaitable<Json> get_unified_margin_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                               std::string coins, bool is_update = false);
  static asio::awaitable<Json> get_unified_usdt_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::optional<std::string> symbol = std::nullopt,
                                                                 bool is_update = false);
  static asio::awaitable<Json> get_unified_coin_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                 std::optional<std::string> symbol = std::nullopt,
                                                                 bool is_update = false);
  // Forgets the unified caches. Tests only.
  static void reset_unified_for_tests();
  // ---- end of portfolio-margin caches ----------------------------------------

  // Forgets every tag, cache and stamp. Tests only.
  static void reset_for_tests();
};

}  // namespace dao_v2::exchange::binance::v1::base
