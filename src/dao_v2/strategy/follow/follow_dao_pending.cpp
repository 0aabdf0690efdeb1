// Bodies still to come; each refuses until it is written.
#include <stdexcept>

#include "dao_v2/strategy/follow/follow_dao.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {
[[noreturn]] void not_built() { throw std::logic_error("not built yet"); }
}  // namespace

FollowDao::FollowDao(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {}
FollowDao::~FollowDao() = default;

asio::awaitable<void> FollowDao::init_conf() { not_built(); co_return; }
asio::awaitable<void> FollowDao::reset_conf(Json) { not_built(); co_return; }
asio::awaitable<void> FollowDao::_check_ratio() { not_built(); co_return; }
asio::awaitable<void> FollowDao::loop_pass(LoopCounters&) { not_built(); co_return; }
asio::awaitable<void> FollowDao::sell_all() { not_built(); co_return; }
asio::awaitable<void> FollowDao::handler_signal(Json) { not_built(); co_return; }
asio::awaitable<void> FollowDao::handler_one_signal(Json) { not_built(); co_return; }
asio::awaitable<void> FollowDao::close_position(Json) { not_built(); co_return; }
asio::awaitable<void> FollowDao::close_all_position(Json) { not_built(); co_return; }
asio::awaitable<void> FollowDao::handler_op() { not_built(); co_return; }
bool FollowDao::signal_seen(const Json&) { not_built(); }
asio::awaitable<Json> FollowDao::get_info() { not_built(); co_return Json(); }
asio::awaitable<bool> FollowDao::send_finish_order(Json&) { not_built(); co_return false; }
asio::awaitable<void> FollowDao::send_finish_order_thread() { not_built(); co_return; }
asio::awaitable<void> FollowDao::sub_data(OrderPtr) { not_built(); co_return; }
asio::awaitable<void> FollowDao::unsub_data(OrderPtr) { not_built(); co_return; }
asio::awaitable<void> FollowDao::trade_handler(std::string, std::shared_ptr<const model::market_data::TradeList>) {
  not_built();
  co_return;
}
void FollowDao::on_trades(const std::string&, const model::market_data::TradeList&) { not_built(); }
asio::awaitable<PriceRefresh> FollowDao::refresh_prices(OrderPtr, PriceUse) { not_built(); co_return PriceRefresh{}; }
void FollowDao::begin_check_pass() { not_built(); }
base_follow::BaseFollow* FollowDao::follower() const { not_built(); }
asio::awaitable<void> FollowDao::start_run_async_process_list() { not_built(); co_return; }
asio::awaitable<void> FollowDao::start_run_sync_process_list() { not_built(); co_return; }
asio::awaitable<void> FollowDao::run_exit_sync_process_list() { not_built(); co_return; }
asio::awaitable<void> FollowDao::unsub_websocket_data() { not_built(); co_return; }
FollowerPtr FollowDao::make_follower(const std::string&) { not_built(); }

}  // namespace dao_v2::strategy::follow::follow_dao
