// The opening grab's run: the start command as the runtime's start and exit
// steps, the stop and the stop-check, and the supervision loop that learns
// the opening time, starts each new entry's execution, sweeps the placed
// orders and ends the grab on success or expiry.
#include <chrono>
#include <exception>
#include <utility>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/listing/grab_open.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::listing::grab_open {

namespace {

namespace loops = runtime::loop_owner;
namespace order_start = common::order_start;
namespace steps = runtime::run_steps;

constexpr std::chrono::milliseconds EXECUTION_POLL{100};
constexpr std::chrono::milliseconds EXECUTION_WAIT{30000};
constexpr const char* LOG_TAG = "grab_open";

}  // namespace

void GrabOpen::hand_off(asio::awaitable<void> work, std::string name) {
  steps::hand_off(core.tasks, std::move(work), std::move(name));
}

asio::awaitable<void> GrabOpen::start(Json) {
  auto self = shared_from_this();
  GrabOpen* s = this;
  steps::Sequence run;
  run.log_tag = LOG_TAG;
  // No feeds: the opening time comes from the pair's configuration.
  order_start::Opening opening;
  opening.fresh = [s] {
    s->stop_by_self.reset();
    s->stop_params = nullptr;
  };
  order_start::open_run(run, s, std::move(opening));
  run.exit = {
      {"wait for the executions' end",
       [s]() -> asio::awaitable<void> {
         // A placement or lookup in flight comes to its answer first, so the
         // order it names is cancelled with the rest.
         const std::function<bool()> ended = [s] { return s->executing.empty(); };
         co_await loops::poll_until(ended, EXECUTION_POLL, true, EXECUTION_WAIT);
       }},
      {"cancel what is open",
       [s]() -> asio::awaitable<void> {
         const auto mot = static_cast<double>(conf::process_config::get().process_mot);
         co_await s->handle_all_orders(true, mot);
       }},
      {"close the order object",
       [s]() -> asio::awaitable<void> {
         s->one_order->close();
         co_return;
       }},
      core.end_hand_offs_step(LOG_TAG),
      {"close report",
       [s]() -> asio::awaitable<void> {
         const auto runner = s->master.lock();
         if (!runner) co_return;
         // Ended by itself (a success, failure or expiry): a stop. Otherwise the
         // runner's own command tells a stop from a pause.
         if (s->stop_by_self.value_or(false)) {
           co_await runner->close_response(true, s->stop_params);
         } else {
           co_await runner->close_response_on_command(s->stop_params);
         }
       }},
  };
  // A failure of the run itself ends it as an error stop, with its report.
  run.fail = [s](const std::string& text) {
    s->fail_message = lib::pyformat(PROCESS_FAIL_MSG, text);
    s->stop_params = Json{{"log_key", std::string(conf::log_key::PROCESS_ERROR)},
                          {"log_type", "error"},
                          {"params", Json{{"message", s->fail_message}}}};
    if (s->one_order && !s->order_list.empty()) {
      s->send_fail();
    } else {
      s->core.run_state = false;
      s->stop_by_self = true;
    }
  };
  co_await steps::run(process_is_running, run);
}

asio::awaitable<void> GrabOpen::close_process(Json) {
  if (one_order) one_order->is_stopping = true;
  core.run_state = false;
  co_return;
}

asio::awaitable<void> GrabOpen::stop_check(Json) {
  auto self = shared_from_this();
  is_check_state = false;
  co_await handle_all_orders(true);
}

asio::awaitable<void> GrabOpen::check_ratio() {
  auto self = shared_from_this();
  GrabOpen* s = this;
  loops::Loop loop;
  loop.name = "check_ratio";
  loop.period = PASS_PERIOD;
  loop.on_error = [s](std::exception_ptr error) {
    s->fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(error));
    s->send_fail();
  };
  co_await core.loop(loops::enter(all_process, "check_ratio"), std::move(loop),
                     [s]() -> asio::awaitable<void> { co_await s->check_pass(); });
}

asio::awaitable<void> GrabOpen::check_pass() {
  auto self = shared_from_this();
  if (!core.run_state) co_return;
  const dao::coin::PairConfig pair_conf =
      co_await dao::coin::Coin::get_conf_by_identifier(engine_context, conn_dao.lock(), identifier.value_or(""));
  if (!pair_conf || !pair_conf->contains("trade_time")) co_return;
  const std::optional<std::int64_t> opening = lib::number_util::get_int((*pair_conf)["trade_time"]);
  if (!opening) co_return;
  trigger_time = *opening - forward_interval;
  source_trigger_time = *opening;
  expire_time = *opening + EXPIRE_AFTER;
  const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
  if (*expire_time < now && is_check_state) {
    core.run_state = false;
    co_await handle_all_orders(true);
    send_expire();
    stop_by_self = true;
    co_return;
  }
  if (!is_check_state || !core.run_state) co_return;
  for (Entry& entry : order_list) {
    const Json& fields = entry.fields;
    if (is_true(fields, "started") || has(fields, "filled") || has(fields, "id")) continue;
    // Marked here, before the execution's first pause, so no later pass starts it twice.
    entry.fields["started"] = true;
    const std::uint64_t key = entry.key;
    hand_off([](std::shared_ptr<GrabOpen> g, std::uint64_t k) -> asio::awaitable<void> { co_await g->handle_entry(k); }(
                 self, key),
             "grab_entry");
  }
  co_await handle_all_orders();
  if (trade_count == static_cast<std::int64_t>(order_list.size()) && core.run_state) send_success();
}

asio::awaitable<void> GrabOpen::handle_all_orders(bool is_cancel, std::optional<double> mot) {
  auto self = shared_from_this();
  trade_count = 0;
  std::vector<std::pair<std::uint64_t, std::string>> placed;
  for (const Entry& entry : order_list) {
    if (!has_order_id(field(entry.fields, "id"))) continue;
    if (!is_cancel && executing.count(entry.key)) continue;
    if (has(entry.fields, "filled")) {
      ++trade_count;
      continue;
    }
    const Json& id = entry.fields["id"];
    placed.emplace_back(entry.key, id.is_string() ? id.get<std::string>() : id.dump());
  }
  std::exception_ptr failure;
  try {
    for (const auto& one : placed) co_await handle_order(one.second, one.first, is_cancel, mot);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(failure));
}

}  // namespace dao_v2::strategy::listing::grab_open
