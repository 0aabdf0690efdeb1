#include "dao_v2/strategy/arbitrage/arbitrage_base.h"

#include <stdexcept>

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

Json PositionOpEntry::to_json() const { not_built(); }
Json LegSizingResult::to_json() const { not_built(); }

ArbitrageBase::ArbitrageBase(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<void> ArbitrageBase::init_conf() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_init_currency() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::reset_conf(Json) { not_built(); co_return; }
asio::awaitable<Json> ArbitrageBase::get_info() { not_built(); co_return nullptr; }
bool ArbitrageBase::lock_for_order() { not_built(); }
void ArbitrageBase::unlock_for_order() { not_built(); }
bool ArbitrageBase::check_state() { not_built(); }
asio::awaitable<bool> ArbitrageBase::check_open_state() { not_built(); co_return false; }
asio::awaitable<void> ArbitrageBase::_check_ratio() { not_built(); co_return; }
void ArbitrageBase::check_ratio_pass(bool&) { not_built(); }
void ArbitrageBase::reset_check_number() { not_built(); }
std::optional<double> ArbitrageBase::get_fund_fee_ratio() const { not_built(); }
asio::awaitable<void> ArbitrageBase::open_high(double, double, std::optional<double>) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::close_high(double, double, std::optional<double>) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::open_low(double, double, std::optional<double>) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::close_low(double, double, std::optional<double>) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_open(OrderPtr, Json&, OrderPtr, Json&, double, double, std::optional<double>) { co_return; }
asio::awaitable<Json> ArbitrageBase::_close(OrderPtr, Json&, OrderPtr, Json&, double, double, std::optional<double>,
                                            double, std::optional<std::string>, std::optional<std::string>, bool) {
  co_return nullptr;
}
asio::awaitable<void> ArbitrageBase::primary_open_high_finish(OrderPtr, Json&, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::secondary_open_high_finish(OrderPtr, Json&, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::high_open_finish(OrderPtr, Json&, OrderPtr, Json&, Json, Json) { co_return; }
asio::awaitable<void> ArbitrageBase::primary_close_high_finish(OrderPtr, Json&, Json, double) { co_return; }
asio::awaitable<void> ArbitrageBase::secondary_close_high_finish(OrderPtr, Json&, Json, double) { co_return; }
asio::awaitable<void> ArbitrageBase::high_close_finish(OrderPtr, Json&, OrderPtr, Json&, Json, Json, bool) { co_return; }
asio::awaitable<void> ArbitrageBase::_handler_op_order(std::string, double, std::string, std::string) { co_return; }
LegSizingResult ArbitrageBase::get_equal_data(double, double, const LegSizingRequest&) const { not_built(); }
void ArbitrageBase::send_transfer(const OrderPtr&, const OrderPtr&, const Json&, const std::string&) const { not_built(); }
asio::awaitable<void> ArbitrageBase::send_for_open(double, double) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::send_for_close(double, double) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::send_create_start() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::send_create_finish() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::send_create_finish_thread() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::close_position(Json) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::handler_op_thread() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_auto_position() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_handler_auto_position() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_send_primary_auto_position(std::optional<double>, std::optional<double>,
                                                                 lib::decimal_util::Value) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::_send_secondary_auto_position(std::optional<double>, std::optional<double>,
                                                                   lib::decimal_util::Value) { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::start_run_async_process_list() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::run_exit_sync_process_list() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::close_all() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::update_fund_ratio() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::sub_websocket_primary_order_data() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::unsub_websocket_primary_order_data() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::sub_websocket_secondary_order_data() { not_built(); co_return; }
asio::awaitable<void> ArbitrageBase::unsub_websocket_secondary_order_data() { not_built(); co_return; }
asio::awaitable<OrderPtr> ArbitrageBase::create_new_primary_order(std::string) { not_built(); co_return nullptr; }
asio::awaitable<OrderPtr> ArbitrageBase::create_new_secondary_order(std::string) { not_built(); co_return nullptr; }
void ArbitrageBase::fail_process(std::exception_ptr) { not_built(); }
asio::awaitable<void> ArbitrageBase::dispatch(std::function<asio::awaitable<void>()>) { not_built(); co_return; }
bool ArbitrageBase::both_legs_hold() const { not_built(); }
void ArbitrageBase::hand_off(asio::awaitable<void>, std::string) { not_built(); }
std::shared_ptr<ArbitrageBase> self_of(ArbitrageBase& strategy) {
  return std::static_pointer_cast<ArbitrageBase>(strategy.shared_from_this());
}
std::string number_text(double) { not_built(); }

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
