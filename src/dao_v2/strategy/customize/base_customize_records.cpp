// The delivery of the pending records (signal outcomes, TP/SL records) and
// of the completion notices of finished orders, while the strategy runs and
// when it exits, and the saving hook that keeps the pending maps in the
// stored record.
//
// A pending record keeps its info type ("_send_type") while it is sent: the
// host gets a copy without it, so a save in the middle of a send still holds
// the record as queued. Which records are on their way is kept beside the
// maps, and a delivered record leaves both maps of its pair, so a list that
// stands in both (shared before a restart, equal after it) goes out once.
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/task_group.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;
using common::record_text::keys_of;

bool has_records(const Json& map, const std::string& key) {
  const auto found = map.find(key);
  return found != map.end() && found->is_array() && !found->empty();
}

}  // namespace

Json& BaseCustomize::update_map(PendingKind kind) {
  return kind == PendingKind::signals ? update_signal_list : update_stop_config;
}

Json& BaseCustomize::new_map(PendingKind kind) {
  return kind == PendingKind::signals ? new_signal_list : new_stop_list;
}

asio::awaitable<bool> BaseCustomize::record_pause(std::chrono::milliseconds wait, bool follow_run) {
  if (!follow_run) {
    co_await core.clocks.wait(wait);
    co_return true;
  }
  co_return co_await lib::periodic::sleep_for(wait, core.run_state.token());
}

asio::awaitable<void> BaseCustomize::save_now() {
  Json save_info = co_await get_info();
  co_await save_data_to_db(std::move(save_info));
}

asio::awaitable<BaseCustomize::HandOver> BaseCustomize::hand_over(PendingKind kind, std::string signal_id,
                                                                   Json record) {
  const Json send_type = value_of(record, "_send_type");
  if (send_type.is_null()) {
    // Handed over already (a record restored from an older save).
    forget_record(kind, signal_id, record);
    co_return HandOver::sent;
  }
  for (const Json& sending : records_in_flight) {
    if (sending == record) co_return HandOver::on_its_way;
  }
  Json copy = record;
  copy.erase("_send_type");
  records_in_flight.push_back(record);
  std::exception_ptr failure;
  try {
    const ChannelPtr host = channel();
    if (!host) throw std::runtime_error("no channel to the host");
    co_await host->connect_send_info(std::move(copy), common::record_text::text_of(send_type));
  } catch (...) {
    failure = std::current_exception();
  }
  common::record_text::remove_equal(records_in_flight, record);
  if (failure) {
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    co_return HandOver::failed;
  }
  forget_record(kind, signal_id, record);
  co_return HandOver::sent;
}

void BaseCustomize::forget_record(PendingKind kind, const std::string& signal_id, const Json& record) {
  for (Json* map : {&new_map(kind), &update_map(kind)}) {
    const auto found = map->find(signal_id);
    if (found != map->end()) common::record_text::remove_equal(*found, record);
  }
}

asio::awaitable<void> BaseCustomize::async_new_list(PendingKind kind, bool ignore_run_state, bool save_db) {
  const auto self = shared_from_this();
  for (const std::string& signal_id : keys_of(new_map(kind))) {
    if (!has_records(new_map(kind), signal_id)) {
      new_map(kind).erase(signal_id);
      continue;
    }
    const Json records = new_map(kind)[signal_id];
    for (const Json& record : records) {
      bool failed = false;
      std::exception_ptr failure;
      try {
        const HandOver outcome = co_await hand_over(kind, signal_id, record);
        if (outcome == HandOver::failed) {
          failed = true;
        } else if (outcome == HandOver::sent) {
          co_await record_pause(record_pause_wait, !ignore_run_state);
          if (save_db) co_await save_now();
        }
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
        failed = true;
      }
      if (!failed) continue;
      // Offered again by the update phase of a cycle, under the same id.
      if (new_map(kind).contains(signal_id)) update_map(kind)[signal_id] = new_map(kind)[signal_id];
      break;
    }
    co_await record_pause(record_pause_wait, !ignore_run_state);
  }
}

asio::awaitable<bool> BaseCustomize::flush_steps(PendingKind kind, bool ignore_run_state, bool save_db) {
  for (int step = 0; step < 10; ++step) {
    co_await record_pause(record_pause_wait, !ignore_run_state);
    co_await async_new_list(kind, ignore_run_state, save_db);
    if (!ignore_run_state && !core.run_state) co_return true;
  }
  co_return false;
}

asio::awaitable<void> BaseCustomize::send_one(PendingKind kind, bool ignore_run_state, bool save_db) {
  const auto self = shared_from_this();
  bool stopped = co_await flush_steps(kind, ignore_run_state, save_db);
  for (const std::string& signal_id : keys_of(update_map(kind))) {
    if (!has_records(update_map(kind), signal_id)) {
      update_map(kind).erase(signal_id);
      continue;
    }
    const Json records = update_map(kind)[signal_id];
    for (const Json& record : records) {
      std::exception_ptr failure;
      try {
        const HandOver outcome = co_await hand_over(kind, signal_id, record);
        if (outcome == HandOver::sent && save_db) co_await save_now();
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
      stopped = co_await flush_steps(kind, ignore_run_state, save_db);
      if (stopped) break;
    }
    if (stopped) co_return;
  }
}

asio::awaitable<void> BaseCustomize::async_update_list(PendingKind kind) {
  const auto self = shared_from_this();
  // One delivery cycle a pass, back to back while the run lasts (a cycle
  // pauses between its records itself); a cycle that fails outside its record
  // walks is logged and the delivery goes on after a pause.
  runtime::loop_owner::Loop loop;
  loop.name = kind == PendingKind::signals ? "signal records" : "TP/SL records";
  const lib::periodic::Pass pass = [this, kind]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await send_one(kind, false, true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    log_info("发送记录有误 " + lib::exception_util::get_msg(failure), true);
    co_await record_pause(record_pause_wait, true);
  };
  // The hand-off holds the delivery's name in the registry already.
  co_await runtime::loop_owner::run(runtime::loop_owner::Hold([] {}), std::move(loop),
                                    runtime::loop_owner::watch(core.run_state), pass);
}

asio::awaitable<void> BaseCustomize::async_offline_update(PendingKind kind) {
  const auto self = shared_from_this();
  for (int turn = 0; turn < 20; ++turn) {
    // What is delivered now is saved too: a restart must not send it again.
    co_await send_one(kind, true, true);
    if (update_map(kind).empty() && new_map(kind).empty()) co_return;
    co_await core.clocks.wait(offline_turn_wait);
  }
}

// ---- completion notices ----

asio::awaitable<void> BaseCustomize::order_pass(bool exiting) {
  for (const std::string& key : keys_of(order_id_list)) {
    if (!co_await record_pause(order_pass_wait, !exiting)) co_return;
    // One entry that fails stays for the next pass; the others go on.
    std::exception_ptr failure;
    try {
      co_await order_entry(key);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    log_info("同步订单有误 " + lib::exception_util::get_msg(failure), true);
  }
}

asio::awaitable<void> BaseCustomize::order_entry(std::string key) {
  const Json entry = value_of(order_id_list, key.c_str());
  if (entry.is_null() || value_of(entry, "order_id").is_null()) {
    order_id_list.erase(key);
    co_return;
  }
  const double now_time = co_await core.clocks.exchange(one_dao);
  const auto now_seconds = static_cast<std::int64_t>(std::trunc(now_time));
  if (value_of(entry, "time").is_null() || value_of(entry, "status").is_null()) {
    // An entry of an older saved record: its order's final state, once
    // the exchange has it, puts it on the normal path.
    if (!one_dao) co_return;
    Json forward = Json::object();
    forward["strategy_hash"] = strategy_hash;
    forward["strategy_version"] = version;
    Json extra = Json::object();
    extra["forward"] = std::move(forward);
    const std::optional<model::order_model::Order> order =
        co_await one_dao->get_order(value_of(entry, "order_id"), true, false, false, std::move(extra));
    if (!dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) co_return;
    if (!order_id_list.contains(key) || !order_id_list[key].is_object()) co_return;
    order_id_list[key]["time"] = now_seconds;
    order_id_list[key]["status"] = order->state ? Json(*order->state) : Json(nullptr);
    co_return;
  }
  const std::int64_t age = now_seconds - lib::number_util::get_int(value_of(entry, "time"), 0).value_or(0);
  if (age > 10 && age < 600) {
    if (co_await order_finish(entry)) order_id_list.erase(key);
  } else if (age > 600) {
    co_await order_finish(entry);
    log_info("超过10分钟没有同步成功，最后同步一次并移除订单", true);
    order_id_list.erase(key);
  }
}

asio::awaitable<void> BaseCustomize::send_one_order() {
  const auto self = shared_from_this();
  co_await order_pass(false);
}

asio::awaitable<void> BaseCustomize::async_offline_order() {
  const auto self = shared_from_this();
  for (int turn = 0; turn < 20; ++turn) {
    std::exception_ptr failure;
    try {
      co_await core.clocks.wait(offline_turn_wait);
      if (order_id_list.empty()) co_return;
      co_await order_pass(true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  }
}

asio::awaitable<void> BaseCustomize::final_deliveries() {
  const auto self = shared_from_this();
  // The three run side by side, as long as each needs; the exit awaits them all.
  lib::task_group::TaskGroup deliveries;
  start_final_deliveries(deliveries);
  co_await deliveries.wait();
}

void BaseCustomize::start_final_deliveries(lib::task_group::TaskGroup& deliveries) {
  deliveries.spawn(async_offline_order(), {.name = "last order notices"});
  deliveries.spawn(async_offline_update(PendingKind::signals), {.name = "last signal records"});
  deliveries.spawn(async_offline_update(PendingKind::stops), {.name = "last TP/SL records"});
}

// ---- the stored record ----

asio::awaitable<Json> BaseCustomize::update_db_data(Json info_data) {
  Json result = info_data;
  if (!result.is_object()) co_return result;
  result["stopCache"] = lib::json_util::encode(update_stop_config, "{}");
  result["newStop"] = lib::json_util::encode(new_stop_list, "{}");
  result["signalCache"] = lib::json_util::encode(update_signal_list, "{}");
  result["newSignal"] = lib::json_util::encode(new_signal_list, "{}");
  co_return result;
}

}  // namespace dao_v2::strategy::customize
