// The data-access object of one Binance COIN-M (coin-margined) futures pair
// on a classic account: the futures family's orders, records and requests,
// plus what COIN-M does its own way. Its account set-up reads only the
// position mode (a COIN-M account has no multi-assets mode), from the reply
// every object of the API key shares; its positions carry the leverage and
// the margin type, so both are learned from the position records instead of
// a request of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/future_family.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::coin {

using lib::Json;
using BinanceCoin = exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;

class BinanceV1CoinDao : public future_family::BinanceFutureFamilyDao {
 public:
  BinanceV1CoinDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                   std::optional<std::string> api_key_id);

  // ---- account set-up ------------------------------------------------------------
  // Learns position_mode from the key's shared position-mode reply within
  // init_account_conf_retry_max_number tries 1 s apart. True once learned,
  // or at once when the object is closed (the mode then stays unknown).
  // Raises LogException "positionModeFormat" at once for a flag that is
  // neither true nor false (boolean or lower-case text), and
  // "initAccountRetry" with the last try's status code once the tries are spent.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;

  // ---- margin mode and leverage, from the position records -------------------------
  // true isolated, false cross, null while unknown; refreshes the positions
  // (when due) only while the mode is unknown.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  // The leverage of `side`'s record (the other side's when it has none);
  // null when neither record holds one above 0, since an empty side reads 0.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;

  // A COIN-M account keeps no margin figure apart from its margin asset:
  // null, so that readers take the free balance.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- fields ---------------------------------------------------------------------
  std::shared_ptr<BinanceCoin> client;  // the typed `future_client`

 protected:
  std::shared_ptr<future_family::BinanceFuture> make_client() override;
  std::string_view position_mode_unknown_text() const override;
  asio::awaitable<Json> position_reply(bool is_update) override;
  asio::awaitable<Json> balance_reply(bool is_update) override;
  // The position's leverage (0 when missing) and, for a margin type of
  // exactly "isolated" or "cross", the record's "isolated" flag; that type
  // also becomes margin_mode.
  void add_position_fields(const Json& entry, Json& record) override;
  // {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}.
  Json empty_position_record() const override;
};

}  // namespace dao_v2::exchange::binance::v1::coin
