// The run on the strategy base's tables: beside the main loop the
// finished-order reporter; at a stop for good the close-out when asked; the
// followers' market data dropped at the end. The main loop passes every 0.5 s:
// the status report, the stop checks and the order checks on timers of steady
// time, the loss-limit check, then every queued close command and signal.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::follow::follow_dao {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds CHECK_INTERVAL = 5s;
constexpr std::chrono::milliseconds SEND_INFO_INTERVAL = 60s;
constexpr std::chrono::milliseconds CHECK_STOP_INTERVAL = 10s;

}  // namespace

asio::awaitable<void> FollowDao::start_run_async_process_list() {
  hand_offs::process(*this, send_finish_order_thread(), std::string(FINISH_ORDER_PROCESS));
  co_return;
}

asio::awaitable<void> FollowDao::start_run_sync_process_list() {
  const auto self = shared_from_this();
  co_await check_api_error();
  co_await check_ratio();
}

asio::awaitable<void> FollowDao::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  co_await BaseStrategy::run_exit_sync_process_list();
  co_await sell_all();
}

asio::awaitable<void> FollowDao::guarded(const std::function<asio::awaitable<void>()>& body) {
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(log_data() + " " + lib::exception_util::get_msg(failure));
}

asio::awaitable<void> FollowDao::unsub_websocket_data() {
  const auto self = shared_from_this();
  // Each follower on its own: one that fails leaves the other's pairs to drop.
  const FollowerPtr futures = futures_follow;
  const FollowerPtr spot = spot_follow;
  const std::function<asio::awaitable<void>()> drop_futures = [futures] { return futures->unsub_data(); };
  const std::function<asio::awaitable<void>()> drop_spot = [spot] { return spot->unsub_data(); };
  if (futures) co_await guarded(drop_futures);
  if (spot) co_await guarded(drop_spot);
}

asio::awaitable<void> FollowDao::loop_pass(LoopTimers& timers) {
  co_await timers.send_info.run_due();
  co_await timers.check_stop.run_due();
  if (is_loss_close == "1") {
    if (close_type == "market" || close_type == "manual") {
      co_await close_process();
    } else if (close_type == "follow") {
      bool spot_empty = true;
      bool futures_empty = true;
      if (spot_follow) spot_empty = co_await spot_follow->check_position_empty();
      if (futures_follow) futures_empty = co_await futures_follow->check_position_empty();
      if (spot_empty && futures_empty) co_await close_process();
    }
  }
  co_await timers.check_orders.run_due();
  co_await handler_op();
  // Every queued signal, those queued meanwhile included.
  while (!signal_list.empty()) {
    Json entry = std::move(signal_list.front());
    signal_list.erase(signal_list.begin());
    if (entry.is_null()) continue;
    co_await handler_one_signal(std::move(entry));
  }
}

FollowDao::LoopTimers FollowDao::loop_timers() {
  return LoopTimers{
      core.every("send_info", SEND_INFO_INTERVAL,
                 [this]() -> asio::awaitable<void> {
                   hand_offs::send_info(*this);
                   co_return;
                 }),
      core.every("check_stop", CHECK_STOP_INTERVAL,
                 [this]() -> asio::awaitable<void> {
                   if (spot_follow) co_await spot_follow->check_all_stop();
                   if (futures_follow) co_await futures_follow->check_all_stop();
                 }),
      core.every("check_orders", CHECK_INTERVAL,
                 [this]() -> asio::awaitable<void> {
                   if (futures_follow) co_await futures_follow->check_orders();
                   if (spot_follow) co_await spot_follow->check_orders();
                 }),
  };
}

asio::awaitable<void> FollowDao::_check_ratio() {
  const auto self = shared_from_this();
  hand_offs::send_info(*this);
  LoopTimers timers = loop_timers();
  const std::function<asio::awaitable<void>()> pass = [this, &timers] { return loop_pass(timers); };
  co_await base_strategy::run_main_loop(*this, "follow", loop_pass_seconds, pass);
}

asio::awaitable<void> FollowDao::close_out(FollowerPtr one) {
  // A failing follower neither keeps its finished positions nor the run from its end.
  const std::function<asio::awaitable<void>()> close_all = [one] { return one->close_all("exit"); };
  const std::function<asio::awaitable<void>()> report = [one] { return one->send_finish_order(false); };
  co_await guarded(close_all);
  co_await guarded(report);
}

asio::awaitable<void> FollowDao::sell_all() {
  const auto self = shared_from_this();
  if (!(sell_when_stopped == "1" || (is_loss_close == "1" && close_type == "market"))) co_return;
  // A pause or a self-stop after an error never closes positions.
  if (!exit_state) co_return;
  log_info("平掉所有持仓", true);
  if (spot_follow) co_await close_out(spot_follow);
  if (futures_follow) co_await close_out(futures_follow);
  log_info("平掉所有持仓结束", true);
}

}  // namespace dao_v2::strategy::follow::follow_dao
