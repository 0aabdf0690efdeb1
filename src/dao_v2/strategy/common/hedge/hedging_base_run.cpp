// A run from start to end: the start command's resets, the book
// subscriptions, the periodic funding refresh, the switch of a leg to the
// pair its symbol names, the stop and pause command, and the end of the run
// reported to the runner.
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <string>

#include "dao/coin.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

namespace loop_owner = runtime::loop_owner;
using runtime::run_steps::Body;
using runtime::run_steps::Step;
using runtime::run_steps::Steps;

std::string text(const Json& value) { return lib::value_text::str(value); }

// A step whose failure the run keeps for the runner.
Body kept(HedgingBase::HedgeRun* run, Body body) {
  return [run, body = std::move(body)]() -> asio::awaitable<void> {
    try {
      co_await body();
    } catch (...) {
      if (!run->failure && !lib::exception_util::is_cancellation(std::current_exception())) {
        run->failure = std::current_exception();
      }
      throw;
    }
  };
}

// A wind-down step whose error is only logged: the rest of the exit and the verdict stand.
asio::awaitable<void> logged(const Body& body) {
  try {
    co_await body();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

// ---- the run ----

// The tables are built in a plain function: GCC 12 rejects initializer lists
// inside coroutines.
void HedgingBase::build_run(HedgeRun& run) {
  HedgingBase* h = this;
  runtime::run_steps::Sequence& seq = run.sequence;
  seq.log_tag = text(primary.identifier) + " " + text(secondary.identifier);
  seq.admit = [h]() { return h->admit_run(); };
  seq.start = start_steps(run);
  seq.exit = exit_steps(run);
  for (Steps* steps : {&seq.start, &seq.exit}) {
    for (Step& step : *steps) step.body = kept(&run, std::move(step.body));
  }
  // The loops see the stop and end; the exit awaits them with the hand-offs.
  seq.fail = [h](const std::string&) { h->core.run_state = false; };
}

asio::awaitable<void> HedgingBase::start(Json start_params) {
  const auto self = shared_from_this();
  HedgeRun run;
  run.params = std::move(start_params);
  build_run(run);
  co_await core.run(is_running, run.sequence);
  if (run.failure) co_await report_failure(run.failure);
}

asio::awaitable<bool> HedgingBase::admit_run() { co_return !core.run_state; }

Steps HedgingBase::start_steps(HedgeRun& run) {
  HedgingBase* h = this;
  HedgeRun* r = &run;
  return {
      Step{"start", [h, r]() -> asio::awaitable<void> { co_await h->start_run(r->params); }},
      Step{"answer the start",
           [h]() -> asio::awaitable<void> {
             if (const auto runner = h->master.lock()) co_await runner->start_response(Json::object());
           }},
      Step{"status record",
           [h, r]() -> asio::awaitable<void> {
             if (r->ready) co_await h->send_info();
           }},
      Step{"spread loop",
           [h, r]() -> asio::awaitable<void> {
             if (r->ready) co_await h->check_ratio();
           }},
  };
}

Steps HedgingBase::wind_down_steps(HedgeRun&) { return {}; }

Steps HedgingBase::exit_steps(HedgeRun& run) {
  HedgingBase* h = this;
  HedgeRun* r = &run;
  // No finish in the hedge's records: nothing to stamp. The hand-offs (a leg
  // placement among them) end before the last record and the unsubscriptions.
  runtime::core::Exit ending;
  ending.log_tag = text(primary.identifier) + " " + text(secondary.identifier);
  ending.wind_down = wind_down_steps(run);
  ending.hand_offs_first = true;
  ending.release = {
      Step{"unsubscribe",
           [h]() -> asio::awaitable<void> {
             for (HedgeLeg* leg : {&h->primary, &h->secondary}) {
               const Body unsub = [h, leg] { return h->unsub_websocket_order_data(*leg); };
               co_await logged(unsub);
             }
           }},
  };
  ending.report = {
      Step{"close report",
           [h, r]() -> asio::awaitable<void> {
             if (r->failure) co_return;
             const auto runner = h->master.lock();
             if (!runner) co_return;
             // Without a verdict of its own the run was ended by the runner's
             // stop or pause, which the runner tells apart.
             if (h->stop_by_self) {
               co_await runner->close_response(*h->stop_by_self, h->stop_params);
             } else {
               co_await runner->close_response_on_command(h->stop_params);
             }
           }},
  };
  return core.exit_steps(std::move(ending));
}

asio::awaitable<void> HedgingBase::report_failure(std::exception_ptr failure) {
  std::rethrow_exception(failure);
  co_return;
}

asio::awaitable<void> HedgingBase::start_run(Json) {
  const auto self = shared_from_this();
  if (core.run_state) co_return;
  core.run_state = true;
  process_error = false;
  is_transfer_unknown = false;
  is_stopping = false;
  is_order_error = false;
  // A run after a pause (the runner keeps the paused strategy and starts it
  // again) reports its own end with its own verdict: the earlier run's would
  // turn a stop into a pause.
  stop_by_self = std::nullopt;
  stop_params = Json::object();
  reset_check_number();
  core.tasks.reopen();
  co_await sub_websocket_order_data(primary);
  co_await sub_websocket_order_data(secondary);
  // The funding refresh: one-second passes, so a stop or a pending pair
  // switch is seen within a second; it pauses (and says so) while a switch
  // waits. The refresh itself is a timer on the steady clock: a slow refresh
  // or slow passes do not put the next one off.
  auto refresh = [](std::shared_ptr<HedgingBase> hedge) -> asio::awaitable<void> {
    loop_owner::Hold hold = loop_owner::enter(hedge->all_process, "update_fund_ratio");
    if (!hold) co_return;
    HedgingBase* h = hedge.get();
    const auto period = std::chrono::milliseconds(std::llround(h->fund_update_interval * 1000));
    runtime::core::Every funding = h->core.every("update_fund_ratio", period, [h] { return h->update_fund_ratio(); });
    if (h->core.run_state) co_await h->update_fund_ratio();
    loop_owner::Loop loop;
    loop.name = "update_fund_ratio";
    loop.period = std::chrono::milliseconds(1000);
    loop.grain = loop_owner::Grain::coarse;
    loop.on_error = [](std::exception_ptr error) {
      lib::log_util::process_error(lib::exception_util::get_msg(error));
    };
    runtime::core::Every* timer = &funding;
    const lib::periodic::Pass pass = [h, timer]() -> asio::awaitable<void> {
      if (h->pause_for_switch("update_fund_ratio") || !h->core.run_state) co_return;
      co_await timer->run_due();
    };
    co_await h->core.loop(std::move(hold), std::move(loop), pass);
  };
  hand_off(refresh(self), "update_fund_ratio");
}

asio::awaitable<void> HedgingBase::close_process(Json) {
  if (primary.order) primary.order->is_stopping = true;
  if (secondary.order) secondary.order->is_stopping = true;
  is_stopping = true;
  core.run_state = false;
  co_return;
}

// ---- the books ----

asio::awaitable<void> HedgingBase::sub_websocket_order_data(HedgeLeg& leg) {
  leg.order->restart();
  co_await leg.dao->cache_book();
}

asio::awaitable<void> HedgingBase::unsub_websocket_order_data(HedgeLeg& leg) {
  co_await leg.dao->uncache_book();
  leg.order->close();
}

// ---- the funding refresh ----

std::vector<spread_engine::FundLeg> HedgingBase::fund_legs() {
  return {{primary.is_swap(), primary.dao, &primary.fund_ratio, &primary.fund_time},
          {secondary.is_swap(), secondary.dao, &secondary.fund_ratio, &secondary.fund_time}};
}

void HedgingBase::fund_ratio_failed(const std::string& message) {
  log(Json("processError"), "processError", Json{{"error", message}}, lib::pyformat(INNER_ERROR_LOG, message));
}

// ---- the leg switch ----

asio::awaitable<OrderPtr> HedgingBase::create_new_order(HedgeLeg& leg, std::string identifier) {
  const auto self = shared_from_this();
  try {
    const auto conf = co_await dao::coin::Coin::get_conf_by_identifier(engine_context, conn_dao.lock(), identifier);
    if (!conf) {
      lib::log_util::info("获取交易对配置失败: " + identifier);
      co_return nullptr;
    }
    OrderPtr order = co_await create_leg_order(leg, identifier);
    order->leverage = leg.leverage;
    if (leg.over) {
      order->bid_taker_slip = 1 + *leg.over;
      order->ask_taker_slip = 1 - *leg.over;
    }
    co_return order;
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::info("创建 " + leg.role + "_order 失败: " + lib::exception_util::get_msg(error));
    co_return nullptr;
  }
}

bool HedgingBase::leg_moved(const HedgeLeg& leg) {
  if (!leg.order || leg.symbol.is_null()) return false;
  const Json& now = leg.order->symbol;
  // Symbols are texts: compared as such, without the general comparison.
  if (now.is_string() && leg.symbol.is_string()) {
    return now.get_ref<const std::string&>() != leg.symbol.get_ref<const std::string&>();
  }
  return now != leg.symbol;
}

bool HedgingBase::pause_for_switch(const std::string& process) {
  bool change = false;
  for (HedgeLeg* leg : {&primary, &secondary}) {
    if (!leg->change_order) continue;
    leg->change_process_list.insert(process);
    change = true;
  }
  return change;
}

asio::awaitable<bool> HedgingBase::check_identifier(HedgeLeg& leg) {
  const auto self = shared_from_this();
  if (!leg_moved(leg)) co_return false;
  const std::string role = leg.role;
  lib::log_util::info("检测到 " + role + "_identifier 的 symbol 变化: " + text(leg.identifier) + " " +
                      text(leg.symbol) + " -> " + text(leg.order->symbol));
  leg.change_order = true;
  struct Reset {
    HedgeLeg& leg;
    ~Reset() {
      leg.change_order = false;
      leg.change_process_list.clear();
    }
  } reset{leg};
  bool locked = false;
  // The leg as it was, and the one built to replace it until it is in place.
  const OrderPtr old_order = leg.order;
  const DaoPtr old_dao = leg.dao;
  const Json old_identifier = leg.identifier;
  OrderPtr replacement;
  bool installed = false;
  std::exception_ptr failure;
  try {
    leg.change_process_list.insert("check_ratio");
    const std::function<bool()> all_paused = [this, &leg] { return leg.change_process_list.size() >= all_process.size(); };
    const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(switch_wait_limit * 1000));
    if (!co_await loop_owner::poll_until(all_paused, std::chrono::milliseconds(200), true, limit)) {
      lib::log_util::info("等待进程响应超时，强制继续");
    }
    // A leg is not replaced under an opening or closing in flight.
    locked = co_await must_lock_for_order(switch_wait_limit);
    if (!locked) {
      lib::log_util::info("等待下单完成超时，稍后再切换 " + role + "_order");
      co_return false;
    }
    Json api_version = nullptr;
    if (leg.dao) api_version = leg.dao->api_version;
    const std::optional<std::string> new_identifier = co_await dao::coin::Coin::get_identifier_by_symbol(
        engine_context, conn_dao.lock(), leg.symbol, old_order->market_type, old_order->trade_type,
        old_order->api_type, api_version);
    if (!new_identifier) {
      lib::log_util::info("无法根据symbol获取identifier: " + text(leg.symbol));
      unlock_for_order();
      co_return false;
    }
    // The symbol is still listed under the leg's own pair: nothing to move to.
    if (Json(*new_identifier) == old_identifier) {
      unlock_for_order();
      co_return false;
    }
    lib::log_util::info("获取到新的" + role + "_identifier: " + *new_identifier);
    replacement = co_await create_new_order(leg, *new_identifier);
    if (!replacement) {
      lib::log_util::info("无法创建新的 " + role + "_order, identifier: " + *new_identifier);
      unlock_for_order();
      co_return false;
    }
    co_await unsub_websocket_order_data(leg);
    leg.identifier = *new_identifier;
    leg.order = replacement;
    leg.dao = replacement->dao;
    installed = true;
    co_await sub_websocket_order_data(leg);
    lib::log_util::info(role + "_symbol切换完成: " + text(leg.symbol) + ", identifier: " + *new_identifier);
    unlock_for_order();
    hand_off(send_info(), "send info");
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (lib::exception_util::is_cancellation(failure)) {
    if (replacement) replacement->close();
    if (locked) unlock_for_order();
    std::rethrow_exception(failure);
  }
  lib::log_util::info("切换 " + role + "_order 失败: " + lib::exception_util::get_msg(failure));
  // A replacement that failed a later step is closed; the old leg trades on.
  if (replacement) replacement->close();
  if (installed) co_await restore_leg(leg, old_order, old_dao, old_identifier);
  if (locked) unlock_for_order();
  co_return false;
}

asio::awaitable<void> HedgingBase::restore_leg(HedgeLeg& leg, OrderPtr order, DaoPtr dao, Json identifier) {
  leg.order = std::move(order);
  leg.dao = std::move(dao);
  leg.identifier = std::move(identifier);
  std::string error;
  try {
    co_await sub_websocket_order_data(leg);
    co_return;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    error = lib::exception_util::get_msg(std::current_exception());
  }
  // Neither pair has a book for the leg: the run cannot go on.
  log(Json("processError"), "processError", Json{{"error", error}}, lib::pyformat(INNER_ERROR_LOG, error));
  stop_by_self = true;
  stop_params = Json{{"log_key", "processError"}, {"log_type", "processError"}, {"params", Json{{"error", error}}}};
  core.run_state = false;
}

}  // namespace dao_v2::strategy::common::hedging_base
