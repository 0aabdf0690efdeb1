// The Pionex perpetual data-access object of one USDT-margined pair and API
// key: its request client (the perpetual product of PionexV1Base), the
// account's position mode and the pair's margin mode read at set-up, orders
// in the form the position mode asks for (refused locally while it is not
// read), the margin asset's balance, the pair's positions through the store
// every Pionex object of a key shares, the leverage cached per margin mode,
// fees and funding, and the transfer between the perpetual and spot wallets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/pionex/v1/base.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/swap.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::pionex::v1::swap {

using lib::Json;
using model::order_model::Order;

// Pause after an account set-up attempt that left either mode unknown.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{1000};
inline constexpr std::string_view POSITION_MODE_FORMAT_TEXT = "持仓模式配置解析失败";

class PionexV1SwapDao : public ::dao_v2::exchange::swap::SwapDao {
 public:
  PionexV1SwapDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                  std::optional<std::string> api_key_id);

  // ---- set-up ----------------------------------------------------------------------
  asio::awaitable<bool> init() override;
  // Up to init_account_conf_retry_max_number attempts while the object runs,
  // each reading the position mode ("positionType": "both" or "double") and
  // the margin mode ("marginType": "isolated" or "cross"), with
  // INIT_ACCOUNT_CONF_PAUSE after an attempt that leaves either unknown.
  // "positionModeFormat" (LogException, at once) for another position type;
  // "initAccountRetry" with the last relay code once the attempts are spent.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<Json> init_margin_mode_return_code_details() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  asio::awaitable<std::optional<std::string>> get_client_id();

  // ---- orders ---------------------------------------------------------------------------
  // None, without a request, while the position mode is not read
  // ("initAccountConfFail", once per episode). Otherwise one order in the
  // mode's form; the host learns the mode ("isDual") in the order's own copy
  // of the caller's extra. An order that cannot be sized or priced is
  // refused, nothing sent.
  asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent) override;

  // ---- balances and positions -------------------------------------------------------
  // The margin asset's record ({"total", "free"}; {"total": 0, "free": null}
  // without an entry). False for a reply without a balance map or with a
  // malformed entry of the margin asset ("balanceFormat", once per episode);
  // another asset's malformed entry goes to the local log only.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The pair's long and short records through the shared store: in one-way
  // mode the "both" entry by the sign of its total, in hedge mode the "long"
  // and "short" entries. False without a request while the position mode is
  // not read, or for a reply without a position list or with a malformed
  // entry of the pair ("positionFormat"); another symbol's malformed entry
  // goes to the local log only.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // True for isolated, false for cross, null while unknown; the account
  // set-up runs first when the margin mode is unknown or `is_update` asks.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  // None: the order chain falls back on the margin asset's free balance.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- account settings -----------------------------------------------------------------
  // The pair's leverage (one for both sides), cached per margin mode for
  // cache_leverage_timeout seconds; null for a reply without one.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // Sets the pair's leverage and caches what was sent under the margin mode.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  // ---- fees and funding -------------------------------------------------------------------
  asio::awaitable<std::optional<market_cache::TradeFeeRecord>> get_trade_fee_detail() override;
  // {"fund_ratio", "fund_time"} of the pair as the host gives them; null without its entry.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  // The host's funding history of the pair as it stands.
  asio::awaitable<Json> get_fund_history_detail() override;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<base::PionexClient> client;  // also held as `exchange`
  std::optional<std::string> position_mode;    // "both" (one-way) or "dual" (hedge)
  std::optional<std::string> margin_mode;      // "isolated" or "cross"
  // Margin mode -> {"long", "short", "time"}; "time" is the steady second of the read.
  Json cache_leverage = Json::object();
  std::int64_t cache_leverage_timeout = 3600;

 private:
  std::shared_ptr<base::PionexClient> request_client() const;
  asio::awaitable<shared_steps::Attempt> account_attempt();
  void cache_leverage_value(const Json& leverage);
  bool position_mode_reported_ = false;
  bool balance_format_reported_ = false;
  bool other_balance_reported_ = false;
  bool position_format_reported_ = false;
  bool other_position_reported_ = false;
};

}  // namespace dao_v2::exchange::pionex::v1::swap
