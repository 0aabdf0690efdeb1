// The hook contract of every second-generation data-access object: one
// asynchronous operation per exchange-specific step, each answering its fixed
// neutral result here. The per-exchange classes override what their exchange
// offers; the public operations that call the hooks live in BaseDao, which
// also decides which of these neutral answers must become a refusal instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::init_base {

using lib::Json;
using model::order_model::Order;

// An operation that the exchange, the product or the class in hand does not
// offer (yet) is refused with CommonException "不支持该操作" (10030).
using exceptions::common_exception::not_support_method;

// The one list of the twelve order verbs: LIMIT(verb) for the priced ones,
// MARKET(verb) for those that may also take a trade amount. The hooks here,
// their refusals in BaseDao and the verbs of base_orders.cpp all expand from
// it, so a verb added here cannot miss a declaration or a body.
#define DAO_V2_ORDER_VERBS(LIMIT, MARKET) \
  LIMIT(maker_open_long)                 \
  LIMIT(taker_open_long)                 \
  MARKET(market_open_long)               \
  LIMIT(maker_close_long)                \
  LIMIT(taker_close_long)                \
  MARKET(market_close_long)              \
  LIMIT(maker_open_short)                \
  LIMIT(taker_open_short)                \
  MARKET(market_open_short)              \
  LIMIT(maker_close_short)               \
  LIMIT(taker_close_short)               \
  MARKET(market_close_short)

class InitBaseDao : public dao::exchange::socket_base::SocketBase {
 public:
  explicit InitBaseDao(std::string identifier);
  ~InitBaseDao() override;

  // Set-up.
  virtual asio::awaitable<bool> init();
  virtual asio::awaitable<bool> init_account_conf();

  // Balances and positions.
  virtual asio::awaitable<Json> get_margin_free_balance(bool is_update = false,
                                                        std::optional<std::int64_t> balance_interval = std::nullopt);
  virtual asio::awaitable<bool> update_balance(bool is_update = false);
  virtual asio::awaitable<Json> get_position_isolated(bool is_update = false,
                                                      std::optional<std::int64_t> position_interval = std::nullopt);
  virtual asio::awaitable<bool> update_position(bool is_update = false);

  // Margin borrowing.
  virtual asio::awaitable<Json> get_need_repay(std::string asset, bool is_update = false,
                                               std::optional<std::int64_t> balance_interval = std::nullopt);
  virtual asio::awaitable<Json> get_borrowed_number(std::string asset, bool is_update = false,
                                                    std::optional<std::int64_t> balance_interval = std::nullopt);
  virtual asio::awaitable<Json> max_borrow_details(std::string asset, bool is_update = false);
  virtual asio::awaitable<Json> borrow_limit_details(std::string asset, bool is_update = false);
  virtual asio::awaitable<bool> borrow_details(std::string asset, Json amount);
  virtual asio::awaitable<bool> repay_details(std::string asset, Json amount);

  // Refreshes the relay's store of the account's latest fills.
  virtual asio::awaitable<void> _cache_order_trades();

  // Orders. A placed order, or a CommonException whose data is the Order as
  // built so far; `trade` is the quote value of a market order, used in place
  // of `amount` where the exchange takes one. The twelve verb hooks only make
  // the intent of their name and hand it to place_order_detail, which is what
  // an exchange class overrides.
  virtual asio::awaitable<std::optional<Order>> place_order_detail(order_intent::OrderIntent intent);
#define DAO_V2_LIMIT_ORDER_HOOK(verb)                                                                  \
  virtual asio::awaitable<std::optional<Order>> verb##_detail(Json price, Json amount, bool auto_repay = false, \
                                                              bool auto_borrow = false, Json extra = Json::object());
#define DAO_V2_MARKET_ORDER_HOOK(verb)                                                                 \
  virtual asio::awaitable<std::optional<Order>> verb##_detail(Json price, Json amount = nullptr,         \
                                                              Json trade = nullptr, bool auto_repay = false, \
                                                              bool auto_borrow = false, Json extra = Json::object());
  DAO_V2_ORDER_VERBS(DAO_V2_LIMIT_ORDER_HOOK, DAO_V2_MARKET_ORDER_HOOK)
#undef DAO_V2_LIMIT_ORDER_HOOK
#undef DAO_V2_MARKET_ORDER_HOOK
  // Closes the whole position at market where the exchange offers that.
  virtual asio::awaitable<Json> position_close_detail();

  // Transfers and funding. The two objects (same API key) decide which
  // transfer applies.
  virtual asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                                std::shared_ptr<InitBaseDao> to_dao = nullptr,
                                                std::shared_ptr<InitBaseDao> from_dao = nullptr);
  virtual asio::awaitable<Json> get_fund_ratio_detail();

  // Leverage, limits and account modes. `side` is "long" or "short".
  virtual asio::awaitable<Json> get_leverage_detail(std::string side);
  // The largest amount that may be sold or bought now; the last two arguments
  // serve the contract classes.
  virtual asio::awaitable<Json> max_sell(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                         bool auto_leverage = true);
  virtual asio::awaitable<Json> max_buy(Json price = nullptr, bool is_update = false, Json leverage = nullptr,
                                        bool auto_leverage = true);
  // ---- venues: the exchange's largest openable contract size ----
  // The size a position opened with `open_amount` of the margin asset at
  // `open_price` and `leverage` may reach; refused (10030) by every exchange
  // that does not compute it.
  virtual asio::awaitable<Json> max_size(Json open_price, Json open_amount, Json leverage);
  // ---- end venues ----
  virtual asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt);
  virtual asio::awaitable<Json> init_position_mode_return_code_details();
  virtual asio::awaitable<Json> init_margin_mode_return_code_details();
  // "both" (one-way) or "dual" (hedge).
  virtual asio::awaitable<std::optional<std::string>> get_position_mode_str();
  virtual asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode);
  virtual asio::awaitable<Json> get_account_conf_details();

  // Candles straight from the exchange, and the API key's permissions.
  virtual asio::awaitable<Json> get_kline_details(Json interval, Json start_time, Json end_time);
  virtual asio::awaitable<Json> get_api_restrictions_details();
};

}  // namespace dao_v2::exchange::init_base
