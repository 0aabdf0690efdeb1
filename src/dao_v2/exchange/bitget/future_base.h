// What Bitget's futures data-access objects of both interface versions do
// alike, written once: the margin coin and balance key, the account
// settings they learn (position and margin mode; never set here), orders
// from an intent with the host told the mode in the order's own extra, the
// leverage of each margin mode kept an hour, the open size, the free
// margin, funding, and the balance and position refreshes, which judge only
// the object's own entries. A version's class gives its client, its order
// body, where its balances and positions come from and the few parameters
// that differ (v2/future.h, v1/future.h).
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

namespace dao_v2::exchange::bitget::future_base {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using ProductClient = v2::base::ProductClient;

using v2::texts::MARGIN_COIN_REQUIRED_TEXT;
inline constexpr std::string_view GET_MAX_SIZE_FAIL_TEXT = "获取最大可开数量有误, %s";
inline constexpr std::string_view GET_MAX_SIZE_ERROR_TEXT = "获取最大可开数量失败, %s";
// Pause after an account set-up attempt that found no readable settings.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{1000};
// The funding settlements asked for: the last 30 days.
inline constexpr std::int64_t FUND_HISTORY_WINDOW_MS = 2592000000;

// The entry's figure under `key`; null when absent or unreadable.
Json number_or_null(const Json& entry, const char* key);

class BitgetFutureBase : public ::dao_v2::exchange::swap::SwapDao {
 public:
  BitgetFutureBase(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                   std::optional<std::string> api_key_id, std::optional<std::string> margin_coin,
                   std::optional<std::string> api_type, std::string version);

  // ---- set-up ----------------------------------------------------------------------
  // The pair record, then the request client and the balance key (the margin
  // coin in lower case). False without the record; CommonException
  // "需要传入保证金币种", without a client, for a missing or empty margin coin.
  asio::awaitable<bool> init() override;
  // Up to init_account_conf_retry_max_number attempts while the object
  // runs, INIT_ACCOUNT_CONF_PAUSE after each that reads no settings:
  // "positionType" ("both"/"double") and "marginType" ("cross"/"isolated")
  // of the account settings (and what learn_account reads beside them). A
  // record whose position type is neither while none is known:
  // "positionModeFormat" at once; every attempt spent: "getPositionModeRetry"
  // with the last code.
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // Whether the mode is known; "initAccountConfFail" for the host when not.
  bool check_position_mode();
  bool check_margin_mode();
  // False, nothing sent, for an empty mode; else the change, then the mode kept.
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override;

  // ---- balances and positions -------------------------------------------------------
  // The margin coin's record (balance_record; zeros without an entry). False
  // for a reply without a balance map or with a malformed entry of the
  // margin coin ("balanceFormat", once per episode); another coin's
  // malformed entry is noted in the local log, once per episode.
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  // The pair's long and short records (one-way: the "both" entry by its
  // sign; hedge: "long" and "short"), the margin mode they tell and the
  // leverage of each side. False, without a request, while the position
  // mode is not read; false for a reply without a position list or with a
  // malformed entry of the pair ("positionFormat", once per episode);
  // another pair's malformed entry is noted locally.
  asio::awaitable<bool> update_position(bool is_update = false) override;
  // True for isolated, false for cross, null while unknown; the account
  // set-up runs first while the margin mode is unknown.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;

  // ---- orders ---------------------------------------------------------------------------
  // None, without a request, while the position mode is not read. An order
  // the body refuses (a limit order without a price) is refused before
  // anything is sent. The host learns the mode ("isDual") in the order's own
  // copy of the caller's extra.
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  asio::awaitable<std::optional<std::string>> get_broker_id();

  // ---- leverage, size, funding ---------------------------------------------------------
  // The side's leverage in the current margin mode: cached an hour from the
  // last read of the account settings, else read afresh. Null while the
  // margin mode is unknown or the settings hold no number (nothing is kept
  // then; 0 is no leverage).
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // Sets the leverage (with the side hold_side names) and the cache of the
  // current margin mode: both sides under cross, the side under isolated.
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  // The contracts the margin opens at the price and leverage; none, logged,
  // when the host cannot tell.
  asio::awaitable<Json> max_size(Json open_price, Json open_amount, Json leverage) override;
  // The free margin of the current margin mode; null while it is unknown.
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;
  // The settlement fees over the last 30 days.
  asio::awaitable<Json> get_fund_history_detail() override;
  asio::awaitable<Json> get_fund_ratio_detail() override;

  // The request client; std::logic_error while there is none.
  std::shared_ptr<ProductClient> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<ProductClient> client;      // also held as `exchange`
  std::optional<std::string> position_mode;  // "both" (one-way) or "dual" (hedge)
  std::optional<std::string> margin_mode;    // "cross" or "isolated"
  std::optional<std::string> margin_coin;    // as given ("USDT")
  // {margin mode: {"time", "long", "short"}}; "time" is the steady second of the last read.
  Json cache_leverage = Json::object();
  std::int64_t cache_leverage_timeout = 3600;

  // One report per episode of each failure.
  bool balance_format_reported = false;
  bool other_balance_reported = false;
  bool position_format_reported = false;
  bool other_position_reported = false;

 protected:
  // ---- what a version gives ----
  virtual std::shared_ptr<ProductClient> make_client() = 0;
  // What the version reads of the account record beside the two modes.
  virtual void learn_account(const Json& record) { (void)record; }
  // The reply whose "balance" maps coins to entries, and the margin coin's record of its entry.
  virtual asio::awaitable<Json> fetch_balance(bool is_update) = 0;
  virtual Json balance_record(const Json& entry) const = 0;
  // The reply whose "positions" lists the positions, and whether an entry is the pair's own.
  virtual asio::awaitable<Json> fetch_positions(bool is_update) = 0;
  virtual bool own_position(const Json& entry) const = 0;
  // The order body of `intent`, std::invalid_argument for one that cannot go out.
  virtual Json order_body(const OrderIntent& intent, const std::string& mode,
                          const std::optional<std::string>& client_id) const = 0;
  // The side a leverage change names (null: none).
  virtual Json hold_side(const std::optional<std::string>& side) const = 0;
  // The open-size query of the three figures.
  virtual Json max_size_params(const Json& open_price, const Json& open_amount, const Json& leverage) const = 0;
  // The settlement-fee query of the window ending at `end` (milliseconds).
  virtual Json fund_history_params(std::int64_t end) const = 0;

  static Json optional_text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
  }

 private:
  asio::awaitable<shared_steps::Attempt> account_attempt();
  // The leverage entry of the current margin mode, made on first use.
  Json& leverage_entry();
};

}  // namespace dao_v2::exchange::bitget::future_base
