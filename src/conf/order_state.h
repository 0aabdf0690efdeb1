// The sets of order states and of relay codes against which orders and order
// results are tested. Each call returns a fresh list the caller may change.
#pragma once

#include <string>
#include <vector>

namespace conf::order_state {

// An order in one of these states has ended.
std::vector<std::string> get_finish_state();
// Cancelled, fully or after a partial fill.
std::vector<std::string> get_cancel_state();
// 返回全撤状态: cancelled with nothing filled.
std::vector<std::string> get_canceled_state();
// 获取不满足下单条件而返回的条件状态码: a limit order broke a condition of the
// pair or the balance.
std::vector<int> get_crete_order_error_code();
// The same for market orders, whose amount filters do not count.
std::vector<int> get_market_crete_order_error_code();
// 获取下单时，交易对不存在的状态码
std::vector<int> get_symbol_not_exist_code();
// An order refused with one of these codes may be sent again.
std::vector<int> get_retry_code();

}  // namespace conf::order_state
