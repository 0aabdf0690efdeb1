// The Bitget v2 futures data-access object of one pair, API key, margin coin
// and product type ("USDT-FUTURES", "USDC-FUTURES", "COIN-FUTURES"): its
// request client, the account settings it learns (position, margin and
// asset mode, never set here), orders through Bitget's place-order body,
// the leverage of each margin mode kept an hour, the open size, funding and
// fees, and the balances and positions through the stores every Bitget
// object of a key shares (BitgetV2Base).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/v2/base.h"
#include "dao_v2/exchange/bitget/v2/texts.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_steps.h"
#include "dao_v2/exchange/swap.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v2::future {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;

using texts::MARGIN_COIN_REQUIRED_TEXT;
inline constexpr std::string_view GET_MAX_SIZE_FAIL_TEXT = "获取最大可开数量有误, %s";
inline constexpr std::string_view GET_MAX_SIZE_ERROR_TEXT = "获取最大可开数量失败, %s";
// Pause after an account set-up attempt that found no readable settings.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{1000};
// The funding settlements asked for: the last 30 days.
inline constexpr std::int64_t FUND_HISTORY_WINDOW_MS = 2592000000;

class BitgetV2FutureDao : public ::dao_v2::exchange::swap::SwapDao {
 public:
  BitgetV2FutureDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                    std::optional<std::string> api_key_id, std::optional<std::string> margin_coin = std::nullopt,
                    std::optional<std::string> api_type = std::nullopt);

  // ---- set-up ----------------------------------------------------------------------
  // The pair record, then the request client and the balance key (the margin
  // coin in lower case). False without the record; CommonException
  // "需要传入保证金币种", without a client, for a missing margin coin.
  asio::awaitable<bool> init() override;
  // Up to init_account_conf_retry_max_number attempts while the object
  // runs, INIT_ACCOUNT_CONF_PAUSE after each that reads no settings:
  // "positionType" ("both"/"double"), "marginType" ("cross"/"isolated") and
  // "assetMode" ("union") of the shared account settings. A record whose
  // position type is neither while none is known: "positionModeFormat" at
  // once; every attempt spent: "getPositionModeRetry" with the last code.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<Json> init_position_mode_return_code_details() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // Whether the mode is known; "initAccountConfFail" for the host when not.
  bool check_position_mode();
  bool check_margin_mode();
  // False, nothing sent, for an empty mode; else the change, then the mode kept.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;

  // ---- balances and positions -------------------------------------------------------
  // The margin coin's record ({"total", "free", "crossFree", "isolatedFree",
  // "unionTotal", "unionFree"}; zeros without an entry) from the shared
  // balances. False for a reply without a balance map or with a malformed
  // entry of the margin coin ("balanceFormat", once per episode); another
  // coin's malformed entry is noted in the local log, once per episode.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The pair's long and short records from the shared positions (one-way:
  // the "both" entry by its sign; hedge: "long" and "short"), the margin
  // mode they tell and the leverage of each side. False, without a request,
  // while the position mode is not read; false for a reply without a
  // position list or with a malformed entry of the pair ("positionFormat",
  // once per episode); another pair's malformed entry is noted locally.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // True for isolated, false for cross, null while unknown; the account
  // set-up runs first while the margin mode is unknown.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;

  // ---- orders ---------------------------------------------------------------------------
  // None, without a request, while the position mode is not read. A limit
  // order without a price is refused before anything is sent. The host
  // learns the mode ("isDual") in the order's own copy of the caller's extra.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // ---- leverage, size, funding ---------------------------------------------------------
  // The side's leverage in the current margin mode: cached an hour from the
  // last read of the account settings, else read afresh. Null while the
  // margin mode is unknown or the settings hold no number.
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // Sets the leverage (in isolated hedge mode for `side` alone) and the
  // cache of the current margin mode: both sides under cross, the side
  // under isolated.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  // The contracts the margin opens at the price and leverage; none, logged,
  // when the host cannot tell.
  asio::awaitable<Json> max_size(Json open_price, Json open_amount, Json leverage) override;
  // The free margin of the current margin mode; null while it is unknown.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;
  // The settlement fees of the product type over the last 30 days.
  asio::awaitable<Json> get_fund_history_detail() override;
  asio::awaitable<Json> get_fund_ratio_detail() override;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<init_base::InitBaseDao> to_dao = nullptr,
                                        std::shared_ptr<init_base::InitBaseDao> from_dao = nullptr) override;

  // The request client; std::logic_error while there is none.
  std::shared_ptr<base::BitgetClient> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<base::BitgetClient> client;  // also held as `exchange`
  std::optional<std::string> position_mode;   // "both" (one-way) or "dual" (hedge)
  std::optional<std::string> margin_mode;     // "cross" or "isolated"
  std::optional<bool> multi_margin;           // the union asset mode
  std::optional<std::string> margin_coin;     // as given ("USDT")
  // {margin mode: {"time", "long", "short"}}; "time" is the steady second of the last read.
  Json cache_leverage = Json::object();
  std::int64_t cache_leverage_timeout = 3600;

  // One report per episode of each failure.
  bool balance_format_reported = false;
  bool other_balance_reported = false;
  bool position_format_reported = false;
  bool other_position_reported = false;

 private:
  asio::awaitable<shared_steps::Attempt> account_attempt();
  // The leverage entry of the current margin mode, made on first use.
  Json& leverage_entry();
};

}  // namespace dao_v2::exchange::bitget::v2::future
