// The strategy object's own operations still to come.
#include <stdexcept>

#include "dao_v2/strategy/customize/base_customize.h"

namespace dao_v2::strategy::customize {

namespace {
[[noreturn]] void unbuilt() { throw std::logic_error("not built yet"); }
}  // namespace

asio::awaitable<void> BaseCustomize::init_strategy_status() { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::start(Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::sub_websocket_one_order_data() { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::unsub_websocket_one_order_data() { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::_check_ratio() { unbuilt(); co_return; }
asio::awaitable<OpAndSide> BaseCustomize::get_op_and_side(std::string) { unbuilt(); co_return OpAndSide{}; }
asio::awaitable<void> BaseCustomize::handler_signal(Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::add_position(Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::close_position(Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::cancel_stop_order(Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::signal_error(int, Json, Json, Json, Json, Json, Json, Json, int) { unbuilt(); co_return; }
asio::awaitable<std::string> BaseCustomize::generate_signal_id() { unbuilt(); co_return std::string(); }
asio::awaitable<void> BaseCustomize::cancel_close_orders(std::string) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::cancel_all_orders() { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::close_all() { unbuilt(); co_return; }
asio::awaitable<bool> BaseCustomize::order_finish(Json) { unbuilt(); co_return false; }
asio::awaitable<void> BaseCustomize::send_order_warn(Json, Json, Json, std::string, std::string, bool, bool, Json, Json, Json) { unbuilt(); co_return; }
double BaseCustomize::calculate_max_balance(const Json&) const { unbuilt(); }
asio::awaitable<void> BaseCustomize::handle_order_complete(std::string, Json, Json) { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::reset_conf(Json) { unbuilt(); co_return; }
asio::awaitable<Json> BaseCustomize::get_info() { unbuilt(); co_return nullptr; }
asio::awaitable<void> BaseCustomize::send_stop_config(Json, int, Json, Json, Json) { unbuilt(); co_return; }
asio::awaitable<Json> BaseCustomize::update_db_data(Json) { unbuilt(); co_return nullptr; }
asio::awaitable<void> BaseCustomize::send_one_order() { unbuilt(); co_return; }
asio::awaitable<void> BaseCustomize::async_offline_order() { unbuilt(); co_return; }

}  // namespace dao_v2::strategy::customize
