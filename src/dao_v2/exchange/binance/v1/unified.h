// The data-access object of one pair on a Binance portfolio-margin
// ("unified") account, in one of its three sub-accounts: USDT-margined
// futures ("usdt"), coin-margined futures ("coin") or margin trading of a
// spot pair ("margin"). Account-wide answers (configuration, position mode,
// balances, positions) come from the caches that every object of the API
// key shares (BinanceV1BaseDao); everything else goes through the object's
// own BinanceUnified client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::binance::v1::unified {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using BinanceUnified = exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;

class BinanceV1UnifiedDao : public swap::SwapDao {
 public:
  // api_type: the sub-account, "usdt", "coin" or "margin".
  BinanceV1UnifiedDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                      std::optional<std::string> api_key_id, std::string api_type);

  // ---- set-up and account modes (unified.cpp) --------------------------------
  // The pair record, then the client; false, without a client, when the
  // record cannot be had.
  asio::awaitable<bool> init() override;
  // Learns position_mode (and, on "usdt", multi_margin) within
  // init_account_conf_retry_max_number tries 1 s apart; "margin" asks
  // nothing. True once learned, or at once when the object is closed, in a
  // pause between tries too.
  // Raises LogException "accountConfFormat" / "positionModeFormat" for a
  // flag that is neither true nor false (boolean or lower-case text), and
  // "getPositionModeRetry" with the last status code once the tries are spent.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // True while trading may go on: the position mode is known, or the
  // sub-account has none ("margin"); otherwise false after an
  // "initAccountConfFail" log.
  bool check_position_mode();
  // true isolated, false cross, null while unknown; asks for the leverage
  // (which learns the margin mode on "usdt") while the mode is unknown.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  asio::awaitable<Json> get_account_conf_details() override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;

  // ---- leverage (unified.cpp) -----------------------------------------------
  // The pair's leverage as a number, or null; never raises (a failure is
  // logged as "getLeverageError"). On "usdt" the pair's margin mode is
  // learned on the way; `side` ("long", "short" or empty for either) picks
  // the hedge-mode position on the other two.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // Sets the pair's leverage (its whole part); relay failures pass through.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;

  // ---- funding, transfers, permissions (unified.cpp) ------------------------
  // {"fund_ratio", "fund_time"} of this symbol as the reply has them; null
  // without a map entry of the exact symbol.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  asio::awaitable<Json> get_fund_history_detail() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;
  asio::awaitable<Json> get_api_restrictions_details() override;

  // ---- orders, client order ids, fills (unified_orders.cpp) -----------------
  // One order for the intent; none, without a request, while the position
  // mode is unknown or unusable (logged). The Order holds only client_id,
  // order_id and code; a relay refusal is raised again with that Order attached.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  // The tag of this sub-account's client order ids: the futures tag on
  // "usdt"/"coin", the spot tag on "margin" (and none there either without
  // a futures tag).
  base::BinanceV1BaseDao::BrokerTag broker_tag() const;
  // BinanceV1BaseDao::cache_order_trades through this object's client.
  asio::awaitable<void> _cache_order_trades() override;

  // ---- balances and positions (unified_account.cpp) -------------------------
  // Rebuilds cache_balance_data (and, in multi-assets mode, the account
  // totals) from the key's shared reply. Only this pair's assets are read,
  // so another asset's malformed entry costs nothing here; a reply unusable
  // for this pair is false, logged as "balanceFormat" once per failure episode.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // Rebuilds cache_position_data from this symbol's entries of the shared
  // reply ("positionFormat" as above); false while the position mode is
  // unknown. "margin" holds no positions: both sides are zero.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // The account's available balance in multi-assets mode, else the free
  // margin asset; null without a balance key or after a failed refresh.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- fields -----------------------------------------------------------------
  std::shared_ptr<BinanceUnified> client;        // also held as `exchange`
  std::optional<std::string> position_mode;      // "dual" (hedge) or "both" (one-way)
  std::optional<std::string> margin_mode;        // "isolated" or "cross"
  std::optional<bool> multi_margin;              // multi-assets margin mode
  std::string sub_api_type;                      // "usdt", "coin" or "margin"
  Json last_order_trade_data = nullptr;          // the fill cache's cursor: the last page's reply

 private:
  // One try of init_account_conf.
  asio::awaitable<base::BinanceV1BaseDao::Attempt> account_conf_attempt();
  // The episodes of the "balanceFormat" / "positionFormat" logs.
  bool balance_format_reported_ = false;
  bool position_format_reported_ = false;
};

}  // namespace dao_v2::exchange::binance::v1::unified
