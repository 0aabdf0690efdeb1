// The first-generation hedge's position balancing: the loop, one pass under
// the order lock, the hook a balancing hedge fills in and the lines it tells
// its orders with.
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::first_gen_hedge {

namespace loop_owner = runtime::loop_owner;

asio::awaitable<void> FirstGenHedge::auto_position_thread() {
  // Keeps the hedge alive across every suspension; the pass below captures only a bare this and
  // relies on it.
  const auto self = shared_from_this();
  loop_owner::Hold hold = loop_owner::enter(all_process, "auto_position_thread");
  if (!hold) co_return;
  loop_owner::Loop loop{.name = "auto_position_thread",
                        .period = std::chrono::milliseconds(1000),
                        .grain = loop_owner::Grain::coarse,
                        .on_error = [](std::exception_ptr error) {
                          lib::log_util::process_error(lib::exception_util::get_msg(error));
                        },
                        .quiet = nullptr};
  const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    // Leaves this pass only, so the loop can try again at its next turn.
    if (pause_for_switch("auto_position_thread") || !core.run_state) co_return;
    co_await auto_position();
  };
  co_await core.loop(std::move(hold), std::move(loop), pass);
}

// Runs one pass under the order lock. When the lock isn't obtained, the pass is skipped without
// unlocking, since there is nothing to give back.
asio::awaitable<void> FirstGenHedge::auto_position() {
  const auto self = shared_from_this();
  if (!co_await must_lock_for_order(auto_position_lock_wait)) co_return;
  // A cancellation is kept here instead of leaving the catch block directly, so that the unlock
  // below runs first and the order lock isn't left held.
  std::exception_ptr cancelled;
  try {
    // Read after the lock is obtained, because open may change while this coroutine waits for it.
    if (open) co_await _auto_position();
  } catch (const exceptions::log_exception::LogException&) {
    // The hook skipped this pass.
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) {
      cancelled = error;
    } else {
      // Other errors end here as a log line, so they don't reach the loop's on_error.
      lib::log_util::process_error(lib::exception_util::get_msg(error));
    }
  }
  unlock_for_order();
  if (cancelled) std::rethrow_exception(cancelled);
}

// Does nothing unless overridden. An override runs with the order lock held and can throw
// LogException to drop the pass without an error line.
asio::awaitable<void> FirstGenHedge::_auto_position() { co_return; }

namespace {

// On the leg's own name, which the line's text begins with.
template <class... Args>
void send_position_line(const OrderPtr& one_order, const PositionLine& line, const Json& params,
                        const Args&... args) {
  // The leg's name fills the first placeholder of the text, so args must match the placeholders
  // after it.
  one_order->send_log(Json(std::string(line.key)), std::string(), "log", params,
                      lib::pyformat(line.text, one_order->name, args...));
}

}  // namespace

void FirstGenHedge::send_start_position(const OrderPtr& one_order, const Json& sheet) const {
  // The sheet goes out twice: as a named parameter and as the value formatted into the text.
  send_position_line(one_order, AUTO_POSITION_START, Json{{"sheet", sheet}}, sheet);
}

void FirstGenHedge::send_finish_position(const OrderPtr& one_order) const {
  send_position_line(one_order, AUTO_POSITION_FINISH, nullptr);
}

void FirstGenHedge::send_position_for_fail(const OrderPtr& one_order) const {
  send_position_line(one_order, AUTO_POSITION_FAIL, nullptr);
}

}  // namespace dao_v2::strategy::common::first_gen_hedge
