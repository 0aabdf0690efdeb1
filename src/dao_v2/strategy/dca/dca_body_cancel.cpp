// Cancelling the ladder.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::dca_body {

namespace loop_owner = runtime::loop_owner;

namespace {

// Spacing of the cancel requests of one walk.
constexpr std::chrono::milliseconds CANCEL_SPACING{100};

bool has_order_id(const Json& entry) {
  if (!entry.is_object() || !entry.contains("id")) return false;
  const Json& id = entry["id"];
  return !id.is_null() && !(id.is_string() && id.get<std::string>().empty());
}

// Order ids come as text or as numbers: one key for both.
std::string id_key(const Json& order_id) {
  return order_id.is_string() ? order_id.get<std::string>() : order_id.dump();
}

}  // namespace

lib::task_group::TaskHandle DcaBody::start_cancel(const std::string& key, const Json& order_id, bool can_stop) {
  const std::string id = id_key(order_id);
  const auto running = cancels_under_way.find(id);
  if (running != cancels_under_way.end()) {
    if (!running->second.done()) return running->second;
    cancels_under_way.erase(running);
  }
  lib::task_group::TaskHandle handle = runtime::run_steps::hand_off(
      core.tasks, cancel_and_book(shared_from_this(), key, order_id, can_stop), "cancel dca order");
  if (handle) cancels_under_way[id] = handle;
  return handle;
}

asio::awaitable<void> DcaBody::cancel_and_book(std::shared_ptr<void> keep, std::string key, Json order_id,
                                               bool can_stop) {
  // The entry as it was when its cancel began: the booking needs it even
  // when a clearing walk has emptied `orders` meanwhile.
  Json entry = orders.contains(key) ? orders[key] : Json(nullptr);
  lib::log_util::info(lib::pyformat("%s 撤单 %s", log_data(), order_id), true, true);
  std::optional<Order> order = co_await one_order->cancel_one_order(order_id, true, can_stop);
  if (!order) {
    // The cancel gave up because the strategy stops. Whatever filled before
    // it went must still be booked, so the order is read until it is final,
    // for at most the stop's time budget.
    const std::optional<double> mot = static_cast<double>(conf::process_config::get().process_mot);
    order = co_await one_order->cancel_one_order(order_id, true, false, nullptr, mot);
  }
  lib::log_util::info(lib::pyformat("%s 撤单成功 %s", log_data(), order ? Json(order->to_json()) : Json(nullptr)),
                      true, true);
  if (!order) {
    lib::log_util::info(lib::pyformat("%s 撤单 %s 未得到最终状态，保留该单记录", log_data(), order_id), true, true);
    co_return;
  }
  if (orders.contains(key) && orders[key].is_object()) entry = orders[key];
  co_await finish_order(std::move(order), std::move(entry), false);
  keep.reset();
}

asio::awaitable<void> DcaBody::handler_cancel(std::string key, bool can_stop) {
  const auto self = shared_from_this();
  if (!orders.contains(key) || !has_order_id(orders[key])) co_return;
  const Json order_id = orders[key]["id"];
  const lib::task_group::TaskHandle handle = start_cancel(key, order_id, can_stop);
  if (!handle) {
    // The task group takes no more tasks (the run's exit): cancel in place.
    co_await cancel_and_book(self, key, order_id, can_stop);
    co_return;
  }
  co_await handle.join();
  if (const std::exception_ptr error = handle.error()) std::rethrow_exception(error);
}

asio::awaitable<order_base::PlacementOutcome> DcaBody::ask_client_id(std::string client_id, std::int64_t lookups,
                                                                     std::chrono::milliseconds pause) {
  const auto self = shared_from_this();
  order_base::PlacementOutcome found;
  found.state = order_base::PlacementOutcome::State::unknown;
  // A withdrawal runs on after a stop too: only the bound ends the lookups.
  const loop_owner::Flag always{[] { return true; }, [] { return lib::periodic::StopToken(); }};
  const std::function<asio::awaitable<loop_owner::Try>()> look = [&]() -> asio::awaitable<loop_owner::Try> {
    found = co_await one_order->resolve_client_id(client_id, ResolvePlan::recheck());
    co_return found.unknown() ? loop_owner::Try::failed : loop_owner::Try::done;
  };
  co_await loop_owner::retry(always, lookups, pause, look);
  co_return found;
}

asio::awaitable<void> DcaBody::settle_withdrawn_placements() {
  const auto self = shared_from_this();
  const std::vector<std::pair<std::string, PendingPlacement>> pending(pending_placements.begin(),
                                                                      pending_placements.end());
  for (const auto& item : pending) {
    const std::string& key = item.first;
    const PendingPlacement& placement = item.second;
    const order_base::PlacementOutcome found =
        co_await ask_client_id(placement.client_id, WITHDRAW_LOOKUPS, WITHDRAW_LOOKUP_PAUSE);
    const auto it = pending_placements.find(key);
    // Settled meanwhile by the window or another walk.
    if (it == pending_placements.end() || it->second.client_id != placement.client_id) continue;
    if (found.unknown()) {
      lib::log_util::info(lib::pyformat("%s 撤单时挂单结果仍未知 %s", log_data(), placement.client_id), true, true);
      continue;
    }
    pending_placements.erase(it);
    if (found.refused()) continue;
    co_await record_placement(key, found.order_id, placement.order_price);
  }
}

asio::awaitable<void> DcaBody::cancel_walk(bool can_stop) {
  const auto self = shared_from_this();
  co_await settle_withdrawn_placements();
  std::vector<std::string> keys;
  for (auto it = orders.begin(); it != orders.end(); ++it) keys.push_back(it.key());
  std::vector<lib::task_group::TaskHandle> all_tasks;
  for (const std::string& key : keys) {
    if (!orders.contains(key)) continue;
    const Json& entry = orders[key];
    if (!entry.is_object() || entry.value("type", Json("")) != "dca" || !has_order_id(entry)) continue;
    const Json order_id = entry["id"];
    lib::task_group::TaskHandle handle = start_cancel(key, order_id, can_stop);
    if (handle) {
      all_tasks.push_back(std::move(handle));
    } else {
      co_await cancel_and_book(self, key, order_id, can_stop);
    }
    co_await core.clocks.wait(CANCEL_SPACING);
  }
  for (const lib::task_group::TaskHandle& handle : all_tasks) {
    co_await handle.join();
    if (const std::exception_ptr error = handle.error()) std::rethrow_exception(error);
  }
}

asio::awaitable<void> DcaBody::cancel_dca_orders(bool can_stop) {
  const auto self = shared_from_this();
  co_await cancel_walk(can_stop);
  orders = Json::object();
  // A placement still unknown belongs to no level any more: the next ladder's
  // level of its key must not be taken for it.
  for (const auto& [key, placement] : pending_placements) {
    lib::log_util::info(lib::pyformat("%s 档位 %s 已撤销, 挂单结果未知的订单 %s 不再跟踪", log_data(), key,
                                      placement.client_id),
                        true, true);
  }
  pending_placements.clear();
  must_send_info = true;
}

asio::awaitable<void> DcaBody::cancel_dca_orders_without_clear(bool can_stop) {
  const auto self = shared_from_this();
  co_await cancel_walk(can_stop);
  must_send_info = true;
}

}  // namespace dao_v2::strategy::dca::dca_body
