#include "dao_v2/strategy/grid/grid_profit.h"

#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::grid::grid_profit {

namespace {

asio::awaitable<void> send_profit_task(std::shared_ptr<lib::request_channel::RequestChannel> channel, Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "profitInfo", false);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

void post_profit_record(lib::task_group::TaskGroup& tasks, std::shared_ptr<lib::request_channel::RequestChannel> channel,
                        Json record) {
  runtime::run_steps::hand_off(tasks, send_profit_task(std::move(channel), std::move(record)), "profitInfo");
}

}  // namespace dao_v2::strategy::grid::grid_profit
