/*
 * Finds out whether a tracked order has finished and builds the record the host receives for it. A
 * query carries the strategy's hash, the entry's signal id and the version, and hands the order
 * back only once `HandlerOrder` judges it finished; polling repeats that query with pauses
 * between. A finished order becomes a report, to which the fill's figures can be added, and in
 * version "v1" the report is stored while the entry is dropped. The coroutines take the strategy
 * and the entry by reference, so both must outlive the waits.
 */
#include "dao_v2/strategy/customize/customize_common.h"

#include <chrono>
#include <cmath>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in coroutines that return
// an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::customize_common {

namespace {

using dao_v2::common::handler_order::HandlerOrder;
using dao_v2::common::handler_order::OrderTime;

}  // namespace

std::string flag_of(const Json& entry, const char* key, const char* fallback) {
  const Json value = entry.value(key, Json());
  if (value.is_null()) return fallback;
  return lib::value_text::str(value);
}

// A numeric id counts even when it is 0; null and other types do not.
bool has_order_id(const Json& order_id) {
  if (order_id.is_string()) return !order_id.get_ref<const std::string&>().empty();
  return order_id.is_number();
}

Json forward_extra(const Json& strategy_hash, const Json& signal_id, const std::string& version) {
  Json forward = Json::object();
  forward["strategy_hash"] = strategy_hash;
  forward["signal_id"] = signal_id;
  forward["strategy_version"] = version;
  Json extra = Json::object();
  extra["forward"] = std::move(forward);
  return extra;
}

asio::awaitable<std::optional<Order>> query_order(BaseCustomize& strategy, const Json& entry) {
  const Json extra = forward_extra(strategy.strategy_hash, entry.value("signal_id", Json()), strategy.version);
  const Json order_id = entry.value("order_id", Json());
  std::optional<Order> order = co_await strategy.one_dao->get_order(order_id, true, false, true, extra);
  // An order still pending and a failed query both come out as none, so the caller cannot tell
  // them apart.
  if (!HandlerOrder::check_order_finish(order, OrderTime(entry.value("create_time", Json())))) co_return std::nullopt;
  co_return order;
}

asio::awaitable<std::optional<Order>> poll_finished_order(BaseCustomize& strategy, const Json& entry, int polls,
                                                          double pause_seconds) {
  const auto pause = std::chrono::milliseconds(std::llround(pause_seconds * 1000));
  for (int poll = 0; poll < polls; ++poll) {
    std::optional<Order> order = co_await query_order(strategy, entry);
    if (order) co_return order;
    // No wait follows the last query: 3 polls make at most 3 queries and 2 pauses, and 0 polls
    // make none.
    if (poll + 1 < polls) co_await strategy.core.clocks.wait(pause);
  }
  co_return std::nullopt;
}

Json report_record(const std::string& key, const Order& order, const Json& win_unit,
                   const runtime::core::Clocks& clocks) {
  Json record = Json::object();
  record["order_id"] = key;
  // The time at which the report is built, not a time taken from the order.
  record["time"] = clocks.wall_seconds();
  record["status"] = order.state ? Json(*order.state) : Json();
  record["win"] = 0;
  record["win_unit"] = win_unit;
  return record;
}

void add_fill_figures(Json& record, const Json& details) {
  // The 0 stands in only for an absent key; a key that is present with null keeps its null.
  record["price"] = lib::value_text::str(details.value("price", Json(0)));
  record["amount"] = lib::value_text::str(details.value("sheet", Json(0)));
  record["cost"] = lib::value_text::str(details.value("use", Json(0)));
}

bool finish_without_book(BaseCustomize& strategy, const std::string& one_index, const std::string& key,
                         Json& report) {
  if (strategy.version != VERSION_V1) return false;
  // `report` is moved from here, so the caller must not read it after a true result. Both maps are
  // changed before the status is pushed.
  strategy.order_id_list[key] = std::move(report);
  strategy.order_list.erase(one_index);
  hand_offs::send_info(strategy);
  return true;
}

}  // namespace dao_v2::strategy::customize::customize_common
