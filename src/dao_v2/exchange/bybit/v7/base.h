// The Bybit unified-account data access: what the linear (USDT-margined) and
// the inverse (coin-margined) perpetual objects share. BybitV7Dao is the
// product layer both are: it keeps the account fields (margin mode,
// portfolio margin, position mode, the leverage of each side) and hands
// every hook to BybitV7BaseDao, the functions that take the object as their
// first argument: the account set-up, client order ids, the order builder
// and placement, leverage, balances and positions. The account information
// of an API key and the positions of a key and symbol are replies shared by
// every Bybit object of the process (BybitShared, a slot of the engine
// context), so that the pairs on one key cost the host one request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_reply.h"
#include "dao_v2/exchange/swap.h"
#include "exchange_v2/bybit/v7/bybit_v7_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bybit::v7::base {

using lib::Json;
using model::order_model::Order;
using order_intent::OrderIntent;
using BybitV7Client = exchange_v2::bybit::v7::bybit_v7_base::BybitV7Base;

// Digits of the millisecond clock in a client order id.
inline constexpr std::size_t CLIENT_ID_CLOCK_DIGITS = 10;
// Pause after a pass of the account set-up that left a mode unknown.
inline constexpr std::chrono::milliseconds INIT_ACCOUNT_CONF_PAUSE{500};
// The line of the log of an order that waits for the position mode.
inline constexpr std::string_view POSITION_MODE_UNKNOWN_TEXT = "账户配置没有初始化";

class BybitV7Dao : public swap::SwapDao {
 public:
  BybitV7Dao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
             std::optional<std::string> api_key_id);

  // The pair record, then the product's request client; false, without a
  // client, when the record cannot be had.
  asio::awaitable<bool> init() override;

  // ---- the hooks, each handed to BybitV7BaseDao ------------------------------------
  asio::awaitable<bool> init_account_conf() override;
  asio::awaitable<bool> update_balance(bool is_update = false) override;
  asio::awaitable<bool> update_position(bool is_update = false) override;
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override;
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override;
  asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                std::optional<std::int64_t> balance_interval = std::nullopt) override;

  // ---- read here -------------------------------------------------------------------
  // The leverage of the side in the position records (the other side's when
  // that one has none above 0).
  asio::awaitable<Json> get_leverage_detail(std::string side) override;
  // "both", "dual" or none, as the last position read left it; no request.
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override;
  // Whether the account trades isolated: true for "isolated", false for
  // "cross", null while no margin mode is known. The margin mode is read
  // from the account information when none is known or `is_update` asks.
  asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                              std::optional<std::int64_t> position_interval = std::nullopt) override;
  // {"fund_ratio", "fund_time"} of the symbol as the tickers reply has
  // them; null without a map entry of the symbol.
  asio::awaitable<Json> get_fund_ratio_detail() override;
  // The funding settlements of the category in the margin asset, as the host answers.
  asio::awaitable<Json> get_fund_history_detail() override;

  // The request client; std::logic_error while there is none (init failed or not run).
  std::shared_ptr<BybitV7Client> request_client() const;

  // ---- fields ------------------------------------------------------------------------
  std::shared_ptr<BybitV7Client> client;   // also held as `exchange`
  std::optional<std::string> position_mode;  // "both" (one-way) or "dual" (hedge)
  std::optional<std::string> margin_mode;    // "cross" or "isolated"
  bool multi_margin = false;                 // portfolio margin seen; never cleared
  double long_leverage = 0;                  // as the last position read had them
  double short_leverage = 0;

  // One report per episode of each failure (BybitV7BaseDao's logs).
  bool position_mode_reported = false;
  bool balance_format_reported = false;
  bool other_balance_reported = false;
  bool position_format_reported = false;
  bool other_position_reported = false;

 protected:
  // The product's request client for this pair and key.
  virtual std::shared_ptr<BybitV7Client> make_client() = 0;
};

// What every Bybit unified-account object of one engine shares.
struct BybitShared {
  BybitShared();
  // The account information, one reply per API key.
  shared_reply::KeyedReply account_info;
  // The positions, one reply per API key and symbol.
  shared_reply::KeyedReply positions;
};

class BybitV7BaseDao {
 public:
  // The account information is kept account_info_expire seconds from its
  // entry's creation, swept at most every account_info_interval seconds;
  // the positions position_expire seconds from their last fetch, swept at
  // most every position_interval seconds.
  static constexpr std::int64_t account_info_interval = 10;
  static constexpr std::int64_t account_info_expire = 300;
  static constexpr std::int64_t position_interval = 10;
  static constexpr std::int64_t position_expire = 30;

  // ---- account set-up --------------------------------------------------------------
  // Up to init_account_conf_retry_max_number passes while `dao` runs, each
  // reading the margin mode (account information) while it is unknown and
  // then the position mode (position refresh) while it is unknown, with
  // INIT_ACCOUNT_CONF_PAUSE after a pass that leaves either unknown. True
  // once both are known, or when the object stops running; after the last
  // pass "getPositionModeRetry" (LogException) carrying the last relay
  // code, ERROR 304 when none failed. Errors other than relay refusals pass through.
  static asio::awaitable<bool> init_account_conf(BybitV7Dao& dao);
  // The margin mode from the account information: "isolated" for
  // ISOLATED_MARGIN, "cross" and portfolio margin for PORTFOLIO_MARGIN,
  // "cross" for any other text (any letter case); nothing changes for a
  // reply that is no map or has no text "marginMode". Request errors pass through.
  static asio::awaitable<void> updaate_account(BybitV7Dao& dao);
  // The account information of the object's API key, through the shared
  // store: a map holding a text "marginMode" is kept; any other reply is
  // handed on as received and asked again by the next caller.
  static asio::awaitable<Json> get_account_conf_details(BybitV7Dao& dao);

  // ---- client order ids ------------------------------------------------------------
  // The brand tag (the bybit_broker_id setting), the strategy-type prefix,
  // "s", the last 10 millisecond digits and the running index.
  static asio::awaitable<std::optional<std::string>> get_broker_id(BybitV7Dao& dao);

  // ---- orders -------------------------------------------------------------------------
  // One order for the intent; none, without a request, while the position
  // mode is unknown ("initAccountConfFail", once until an order finds it
  // known). The host learns the mode ("isDual") in the intent's own copy of
  // the caller's extra. The Order holds only client_id, order_id and code; a
  // relay refusal is raised again with that Order attached.
  static asio::awaitable<std::optional<Order>> create_order_detail(BybitV7Dao& dao, OrderIntent intent);

  // ---- leverage -------------------------------------------------------------------------
  // Asks for a buy (long) and a sell (short) leverage: the new one on both
  // sides in one-way mode, and on both when `side` is given under cross
  // margin; otherwise the new one on `side` and the stored one on the other
  // (both stored without a side). A stored side never read yet (below 1) is
  // read from the positions first; one still unknown then raises
  // std::invalid_argument without a request. The new leverage goes as
  // given, a stored one as its plain text.
  static asio::awaitable<bool> adjust_leverage_detail(BybitV7Dao& dao, Json leverage,
                                                      std::optional<std::string> side);

  // ---- balances -------------------------------------------------------------------------
  // Reads the wallet of the margin asset and rebuilds cache_balance_data
  // from its entry (any letter case; total 0 and free null without one)
  // and, on a portfolio-margin account, total_balance_data from the
  // account totals (total: wallet balance plus unrealised profit to 8
  // places; free: the available balance). False for a reply without a
  // balance map or with a malformed entry of the margin asset
  // ("balanceFormat", once per episode); another coin's malformed entry
  // stays in the local log, once per episode. Request errors pass through.
  static asio::awaitable<bool> update_balance(BybitV7Dao& dao);
  // The account's available balance on portfolio margin, else the margin
  // asset's free balance; null without a balance key or after a failed refresh.
  static asio::awaitable<Json> get_margin_free_balance(BybitV7Dao& dao, bool is_update,
                                                       std::optional<std::int64_t> balance_interval);

  // ---- positions --------------------------------------------------------------------------
  // "<api key id>_<symbol>_unknown" of the object's client: the clients
  // carry no margin mode, so objects of one key and symbol share an entry.
  static std::string position_cache_key(const BybitV7Client& exchange);
  // The positions of the object's key and symbol through the shared store;
  // `is_update` drops the stored reply first. A reply whose "positions" is a
  // list of entries each with a size and a free part is kept; any other is
  // handed on as received. Request errors pass through.
  static asio::awaitable<Json> get_position_details(BybitV7Dao& dao, bool is_update = false);
  // Rebuilds cache_position_data from the symbol's entries ("both": the
  // sign of the size gives the side; "long", "short"), sizes without sign,
  // leverage 1 when unreadable, a side without an entry the filler {total 0,
  // the rest null}; learns the position mode ("both" from a "both" entry,
  // "dual" from any other side) and the leverage of each side. False for a
  // reply without a position list or with a malformed entry of the symbol
  // ("positionFormat", once per episode); another symbol's malformed entry
  // stays in the local log. Request errors pass through.
  static asio::awaitable<bool> update_position(BybitV7Dao& dao, bool is_update = false);

  // The stores of the engine `dao` belongs to.
  static BybitShared& shared(const BybitV7Dao& dao);
};

}  // namespace dao_v2::exchange::bybit::v7::base
