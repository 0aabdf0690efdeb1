// The run's tables: from the start command through the main loop to the
// close-out on stop (cancel, sell when asked, the last records, the close
// report), of the strategy base's pieces and the DCA's own steps, its exit on
// the core's exit path.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::dca_body {

namespace {

// What the runner hears at the end: the status, or the error stop with its parameters.
Json close_record(const DcaBody& dca) {
  if (dca.stop_msg_key) {
    return Json{{"error", true}, {"strategy_status", *dca.stop_msg_key}, {"params", dca.stop_params}};
  }
  return Json{{"strategy_status", dca.strategy_status}};
}

}  // namespace

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
void DcaBody::build_run(Run& run) {
  using Step = runtime::run_steps::Step;
  DcaBody* s = this;
  Run* r = &run;
  runtime::run_steps::Sequence& seq = open_run(run);
  seq.start = {
      subscribe_step(),
      settle_step(&Timing::subscribe_wait),
      Step{"answer the start",
           [s, r]() -> asio::awaitable<void> {
             if (!r->init_and_stop) co_await s->send_start_response();
           }},
      Step{"main loop", [s]() -> asio::awaitable<void> { co_await s->check_ratio(); }},
      run_end_step(),
  };
  // The core's exit: the wind-down, the last status record forced, the
  // release, the end of the hand-offs and the close report. The DCA keeps no
  // finish time in its records, so nothing is stamped.
  runtime::core::Exit ending;
  ending.log_tag = log_data();
  ending.wind_down = {
      Step{"drain",
           [s]() -> asio::awaitable<void> {
             co_await s->core.clocks.wait(s->timing.drain_step);
             co_await s->drain_processes();
           }},
      Step{"stamp the stop",
           [s]() -> asio::awaitable<void> {
             if (!s->is_exit) co_return;
             const double now = co_await s->core.clocks.exchange(s->one_dao);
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
      Step{"profit report", [s]() -> asio::awaitable<void> { co_await s->send_profit_info(); }},
  };
  ending.release = {
      Step{"stop warning",
           [s]() -> asio::awaitable<void> {
             if (s->is_exit) co_await s->send_close_warn();
           }},
      unsubscribe_step(),
      settle_step(&Timing::unsubscribe_wait),
  };
  ending.report = {
      Step{"close report",
           [s, r]() -> asio::awaitable<void> {
             // The stop check may turn a key failure into the error stop's key first.
             const std::function<std::pair<bool, Json>()> verdict = [s] {
               const bool is_stop = s->check_stop();
               return std::pair<bool, Json>(is_stop, close_record(*s));
             };
             co_await s->report_close(*r, verdict);
           }},
      end_step(),
      // A failed run may have left the order object working.
      Step{"release the order object",
           [s, r]() -> asio::awaitable<void> {
             if (r->failed) s->close_all_order();
             co_return;
           }},
  };
  seq.exit = core.exit_steps(std::move(ending));
  seq.settle = [s]() -> asio::awaitable<void> { co_await s->processes_ended(); };
}

}  // namespace dao_v2::strategy::dca::dca_body
