#include "dao_v2/strategy/follow/base_follow.h"

#include "conf/process_config.h"

namespace dao_v2::strategy::follow::base_follow {

BaseFollow::BaseFollow(FollowDao& master_)
    : request_origin(conf::process_config::ProcessConfig::follow_order_request_origin), master(master_) {}

// ---- the hooks' base forms: nothing to do ----
asio::awaitable<void> BaseFollow::check_other_signal_data(Json) { co_return; }
asio::awaitable<void> BaseFollow::check_one_order(std::string) { co_return; }
asio::awaitable<void> BaseFollow::cancel_one_position(std::string) { co_return; }
asio::awaitable<void> BaseFollow::get_total_position() { co_return; }
asio::awaitable<void> BaseFollow::close_position(std::string, std::string) { co_return; }
asio::awaitable<void> BaseFollow::unsub_data() { co_return; }
asio::awaitable<void> BaseFollow::init_order() { co_return; }
asio::awaitable<void> BaseFollow::handler_op(Json) { co_return; }

}  // namespace dao_v2::strategy::follow::base_follow
