// The run's tables: from the start command through the main loop to the
// close-out on stop (cancel, sell when asked, the last records, the close
// report).
#include "dao_v2/strategy/dca/spot_dca_run.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::dca::spot_dca {

namespace {

// What the runner hears at the end: the status, or the error stop with its parameters.
Json close_record(const SpotDCA& dca) {
  if (dca.stop_msg_key) {
    return Json{{"error", true}, {"strategy_status", *dca.stop_msg_key}, {"params", dca.stop_params}};
  }
  return Json{{"strategy_status", dca.strategy_status}};
}

// Waits for the periodic processes to end, within the drain limit; true when they did.
asio::awaitable<bool> processes_ended(SpotDCA& dca) {
  const std::function<bool()> empty = [&dca] { return dca.all_process.empty(); };
  const std::int64_t step_ms = dca.timing.drain_step.count();
  const std::int64_t steps = step_ms > 0 ? dca.timing.drain_limit.count() / step_ms : 0;
  co_return co_await lib::periodic::wait_until(empty, dca.timing.drain_step, steps);
}

}  // namespace

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
void SpotDCA::build_dca_run(DcaRun& run) {
  namespace steps = runtime::run_steps;
  using Step = steps::Step;
  SpotDCA* s = this;
  DcaRun* r = &run;
  steps::Sequence& seq = run.sequence;
  seq.log_tag = log_data();
  seq.admit = [s, r]() -> asio::awaitable<bool> {
    r->init_and_stop = co_await s->check_init_and_stop_command_and_run(r->params);
    // The run that owns the strategy answers for it, a stop beside it included.
    if (s->process_is_running) co_return false;
    r->owns = true;
    // The end of an earlier run stopped the hand-offs; this one hands off again.
    s->tasks.reopen();
    co_return true;
  };
  seq.start = {
      Step{"subscribe", [s]() -> asio::awaitable<void> { co_await s->sub_websocket_one_order_data(); }},
      Step{"settle", [s]() -> asio::awaitable<void> { co_await lib::time_util::wait_for(s->timing.subscribe_wait); }},
      Step{"answer the start",
           [s, r]() -> asio::awaitable<void> {
             if (!r->init_and_stop) co_await s->send_start_response();
           }},
      Step{"main loop", [s]() -> asio::awaitable<void> { co_await s->check_ratio(); }},
      Step{"wait for the run's end",
           [s]() -> asio::awaitable<void> {
             co_await runtime::loop_owner::until_stopped(runtime::loop_owner::watch(s->run_state),
                                                         s->timing.drain_step);
           }},
  };
  seq.exit = {
      Step{"drain",
           [s]() -> asio::awaitable<void> {
             co_await lib::time_util::wait_for(s->timing.drain_step);
             if (!co_await processes_ended(*s)) {
               lib::log_util::process_error(lib::pyformat("%s processes still running at the end of the run", s->log_data()));
             }
           }},
      Step{"stamp the stop",
           [s]() -> asio::awaitable<void> {
             if (!s->is_exit) co_return;
             const double now = co_await lib::time_util::get_now_time(s->one_dao);
             s->stop_time = static_cast<std::int64_t>(now);
           }},
      Step{"exit line",
           [s]() -> asio::awaitable<void> {
             lib::log_util::info(lib::pyformat("%s 程序退出 %s", s->log_data(), s->is_exit), true);
             co_return;
           }},
      // One step: a cancel that failed leaves orders that a sale must not run beside.
      Step{"close-out",
           [s]() -> asio::awaitable<void> {
             const std::optional<double> mot = conf::process_config::get().process_mot;
             co_await s->cancel_all(mot);
             co_await s->sell_all();
           }},
      Step{"final records",
           [s]() -> asio::awaitable<void> {
             co_await s->send_profit_info();
             co_await s->send_info(true);
           }},
      Step{"stop warning",
           [s]() -> asio::awaitable<void> {
             if (s->is_exit) co_await s->send_close_warn();
           }},
      Step{"unsubscribe", [s]() -> asio::awaitable<void> { co_await s->unsub_websocket_one_order_data(); }},
      Step{"settle",
           [s]() -> asio::awaitable<void> { co_await lib::time_util::wait_for(s->timing.unsubscribe_wait); }},
      // Nothing handed off (a status send, a host log) runs on behind the close report.
      Step{"end the hand-offs",
           [s]() -> asio::awaitable<void> {
             const std::string log_tag = s->log_data();
             co_await runtime::run_steps::end_hand_offs(s->tasks, log_tag);
           }},
      Step{"close report",
           [s, r]() -> asio::awaitable<void> {
             const std::shared_ptr<StrategyMaster> runner = s->master.lock();
             if (!runner) co_return;
             // The stop check may turn a key failure into the error stop's key first.
             const bool is_stop = s->check_stop();
             Json record = close_record(*s);
             r->reported = true;
             co_await runner->close_response(is_stop, std::move(record));
           }},
      Step{"end",
           [s]() -> asio::awaitable<void> {
             s->end = true;
             co_return;
           }},
      // A failed run may have left the order object working.
      Step{"release the order object",
           [s, r]() -> asio::awaitable<void> {
             if (r->failed) s->close_all_order();
             co_return;
           }},
  };
  seq.fail = [s, r](const std::string& text) {
    r->failed = true;
    if (r->reported) return;
    s->process_fail(std::string(conf::log_key::PROCESS_ERROR), lib::pyformat(base_strategy::PROCESS_FAIL_MSG, text),
                    Json{{"error", text}});
  };
  seq.settle = [s]() -> asio::awaitable<void> { co_await processes_ended(*s); };
}

}  // namespace dao_v2::strategy::dca::spot_dca
