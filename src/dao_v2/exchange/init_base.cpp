#include "dao_v2/exchange/init_base.h"

#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"

namespace dao_v2::exchange::init_base {

using exceptions::common_exception::CommonException;


InitBaseDao::InitBaseDao(std::string identifier) : SocketBase(std::move(identifier)) {}
InitBaseDao::~InitBaseDao() = default;

asio::awaitable<bool> InitBaseDao::init() { co_return true; }
asio::awaitable<bool> InitBaseDao::init_account_conf() { co_return true; }

asio::awaitable<Json> InitBaseDao::get_margin_free_balance(bool, std::optional<std::int64_t>) { co_return nullptr; }
asio::awaitable<bool> InitBaseDao::update_balance(bool) { co_return false; }
asio::awaitable<Json> InitBaseDao::get_position_isolated(bool, std::optional<std::int64_t>) { co_return nullptr; }
asio::awaitable<bool> InitBaseDao::update_position(bool) { co_return false; }

asio::awaitable<Json> InitBaseDao::get_need_repay(std::string, bool, std::optional<std::int64_t>) { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::get_borrowed_number(std::string, bool, std::optional<std::int64_t>) {
  co_return nullptr;
}
asio::awaitable<Json> InitBaseDao::max_borrow_details(std::string, bool) { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::borrow_limit_details(std::string, bool) { co_return nullptr; }
asio::awaitable<bool> InitBaseDao::borrow_details(std::string, Json) { co_return false; }
asio::awaitable<bool> InitBaseDao::repay_details(std::string, Json) { co_return false; }

asio::awaitable<void> InitBaseDao::_cache_order_trades() { co_return; }

asio::awaitable<std::optional<Order>> InitBaseDao::place_order_detail(order_intent::OrderIntent) {
  co_return std::nullopt;
}

// Plain functions: the intent is made here, the placement runs when the
// caller awaits it.
#define LIMIT_ORDER_HOOK(verb)                                                                              \
  asio::awaitable<std::optional<Order>> InitBaseDao::verb##_detail(Json price, Json amount, bool auto_repay,  \
                                                                   bool auto_borrow, Json extra) {            \
    return place_order_detail(order_intent::OrderIntent::of(order_intent::verb_shape(#verb), std::move(price), \
                                                            std::move(amount), nullptr, auto_repay,          \
                                                            auto_borrow, std::move(extra)));                 \
  }
#define MARKET_ORDER_HOOK(verb)                                                                             \
  asio::awaitable<std::optional<Order>> InitBaseDao::verb##_detail(Json price, Json amount, Json trade,       \
                                                                   bool auto_repay, bool auto_borrow,        \
                                                                   Json extra) {                             \
    return place_order_detail(order_intent::OrderIntent::of(order_intent::verb_shape(#verb), std::move(price), \
                                                            std::move(amount), std::move(trade), auto_repay, \
                                                            auto_borrow, std::move(extra)));                 \
  }
DAO_V2_ORDER_VERBS(LIMIT_ORDER_HOOK, MARKET_ORDER_HOOK)
#undef LIMIT_ORDER_HOOK
#undef MARKET_ORDER_HOOK
asio::awaitable<Json> InitBaseDao::position_close_detail() { co_return nullptr; }

asio::awaitable<bool> InitBaseDao::transfer_detail(std::string, Json, std::shared_ptr<InitBaseDao>,
                                                   std::shared_ptr<InitBaseDao>) {
  co_return false;
}
asio::awaitable<Json> InitBaseDao::get_fund_ratio_detail() { co_return nullptr; }

asio::awaitable<Json> InitBaseDao::get_leverage_detail(std::string) { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::max_sell(Json, bool, Json, bool) { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::max_buy(Json, bool, Json, bool) { co_return nullptr; }
// ---- venues ----
asio::awaitable<Json> InitBaseDao::max_size(Json, Json, Json) {
  throw not_support_method();
  co_return nullptr;
}
// ---- end venues ----
asio::awaitable<bool> InitBaseDao::adjust_leverage_detail(Json, std::optional<std::string>) { co_return false; }
asio::awaitable<Json> InitBaseDao::init_position_mode_return_code_details() { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::init_margin_mode_return_code_details() { co_return nullptr; }
asio::awaitable<std::optional<std::string>> InitBaseDao::get_position_mode_str() { co_return std::nullopt; }
asio::awaitable<bool> InitBaseDao::adjust_margin_mode_detail(std::string) { co_return true; }
asio::awaitable<Json> InitBaseDao::get_account_conf_details() { co_return nullptr; }

asio::awaitable<Json> InitBaseDao::get_kline_details(Json, Json, Json) { co_return nullptr; }
asio::awaitable<Json> InitBaseDao::get_api_restrictions_details() { co_return nullptr; }

}  // namespace dao_v2::exchange::init_base
