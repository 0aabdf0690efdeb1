// Operations of the follower base whose bodies come next.
#include <stdexcept>

#include "dao_v2/strategy/follow/base_follow.h"

namespace dao_v2::strategy::follow::base_follow {

namespace {
[[noreturn]] void pending() { throw std::logic_error("not built yet"); }
}  // namespace

asio::awaitable<void> BaseFollow::handler_one_signal(Json) { pending(); co_return; }
asio::awaitable<FollowOrderResult> BaseFollow::check_create_order(OrderPtr, std::string, std::string, double,
                                                                  double) {
  pending();
  co_return FollowOrderResult{};
}
asio::awaitable<PlacementAttempt> BaseFollow::handler_create_order(OrderPtr, std::string, std::string, double,
                                                                   double) {
  pending();
  co_return PlacementAttempt{};
}
asio::awaitable<TickerPrices> BaseFollow::update_ticker(OrderPtr, bool) {
  pending();
  co_return TickerPrices{};
}
asio::awaitable<void> BaseFollow::check_orders() { pending(); co_return; }
asio::awaitable<void> BaseFollow::close_all(std::string) { pending(); co_return; }
asio::awaitable<void> BaseFollow::cancel_all_orders() { pending(); co_return; }
asio::awaitable<void> BaseFollow::check_all_stop() { pending(); co_return; }
asio::awaitable<bool> BaseFollow::check_position_empty() {
  pending();
  co_return false;
}
asio::awaitable<Json> BaseFollow::get_info() {
  pending();
  co_return Json();
}
asio::awaitable<void> BaseFollow::send_order_fail(OrderPtr, Json, Json) { pending(); co_return; }
asio::awaitable<void> BaseFollow::send_profit(OrderPtr, Json, Json) { pending(); co_return; }
asio::awaitable<void> BaseFollow::send_loss(OrderPtr, Json, Json) { pending(); co_return; }
asio::awaitable<void> BaseFollow::send_stop_warning(OrderPtr, std::string, std::string, Json, Json) {
  pending();
  co_return;
}
asio::awaitable<void> BaseFollow::decode_info(Json) { pending(); co_return; }
asio::awaitable<void> BaseFollow::send_finish_order(bool) { pending(); co_return; }
void BaseFollow::hand_off(asio::awaitable<void>, std::string) { pending(); }

}  // namespace dao_v2::strategy::follow::base_follow
