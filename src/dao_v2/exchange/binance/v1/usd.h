// The data-access object of one Binance USD-M (USDT-margined) futures pair
// on a classic account: the futures family's orders, records and requests,
// plus what only USD-M has: the account configuration (position mode and
// multi-assets margin), the symbol's leverage and margin type, and the
// account-wide available balance of multi-assets mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/future_family.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::usd {

using lib::Json;
using BinanceUsd = exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;

class BinanceV1UsdDao : public future_family::BinanceFutureFamilyDao {
 public:
  BinanceV1UsdDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id);

  // ---- account configuration (usd.cpp) ---------------------------------------
  // Learns position_mode and multi_margin from the key's shared account
  // configuration, asking in every try, within
  // init_account_conf_retry_max_number tries 1 s apart. True once both are
  // known (a refresh that fails keeps values already known), or at once when
  // the object is closed. Raises LogException "accountConfFormat" /
  // "positionModeFormat" for a flag that is neither true nor false (values
  // read before it stay), and "getPositionModeRetry" with the last status
  // code once the tries are spent.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<Json> get_account_conf_details() override;
  // The relay's position-mode reply, unchanged.
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  // The multi-assets mode as the exchange reports it now (any value but a
  // true one is false); the stored value when the reply has none. None after
  // a failure, which is logged ("getMultiMarginModeFail" / "...Error").
  asio::awaitable<std::optional<bool>> get_multi_margin(bool is_send = true);
  // True once the multi-assets mode is known (false is a value); raises
  // LogException "getMultiMarginRetry" after the tries.
  asio::awaitable<bool> init_multi_margin();

  // ---- leverage and margin type (usd.cpp) ---------------------------------------
  // true isolated, false cross, null while unknown; reads the leverage (which
  // learns the margin type) while the mode is unknown.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  // The symbol's leverage as a number, the same for both sides, or null; its
  // first entry of the symbol also sets margin_mode ("isolated" or "cross",
  // exact). Relay failures pass through.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;

  // ---- the pair's margin mode (usd.cpp) -------------------------------------------
  // {"margin_mode": "isolated" or "cross"} from the symbol's configuration;
  // none after a failed request (logged "getMarginModeFail", or
  // "getMarginModeError" for an unexpected error) or for a reply without an
  // entry of this symbol with a known margin type. The first success after a
  // failure logs "getMarginModeSuccess".
  asio::awaitable<Json> get_margin_mode(bool is_send = true);
  // Switches the pair to cross margin: true once the exchange accepted it.
  // false after a failure (logged "adjustMarginTypeFail", or
  // "adjustMarginTypeError"), which `fail_data` (when it points to a map)
  // then describes by "log_key", "params" and "log_type". The first success
  // after a failure logs "adjustMarginTypeSuccess".
  asio::awaitable<Json> adjust_margin_type_to_crossed(bool is_send = true, Json* fail_data = nullptr);

  // ---- balances (usd.cpp) ------------------------------------------------------
  // In multi-assets mode the account's available balance, else the free
  // margin asset; null without a balance key or after a failed refresh.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- fields -------------------------------------------------------------------
  std::shared_ptr<BinanceUsd> client;  // the typed `future_client`
  std::optional<bool> multi_margin;    // multi-assets margin mode
  // The stored multi_margin answers without a request while the steady
  // clock is below multi_margin_time; nothing advances it yet.
  std::int64_t multi_margin_time = 0;
  std::int64_t multi_margin_interval = 5;
  // The last margin-mode read and switch succeeded (their recovery logs).
  bool get_margin_mode_state = true;
  bool adjust_margin_type_state = true;

 protected:
  std::shared_ptr<future_family::BinanceFuture> make_client() override;
  std::string_view position_mode_unknown_text() const override;
  asio::awaitable<Json> position_reply(bool is_update) override;
  asio::awaitable<Json> balance_reply(bool is_update) override;
  // In multi-assets mode the account's totals become total_balance_data.
  void read_account_totals(const Json& totals, double unrealised) override;

 private:
  // One try of init_multi_margin.
  asio::awaitable<Attempt> multi_margin_attempt();
};

}  // namespace dao_v2::exchange::binance::v1::usd
