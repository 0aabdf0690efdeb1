// What the market classes' fill checks share: the entry's mark while one
// check books it, the entry's flags and exchange order id, the order query
// with the tags the host ties to the strategy, the lookups of a clean
// close's order, and the finished order's report record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/order_lock_mark.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace dao_v2::strategy::customize::customize_common {

using lib::Json;
using model::order_model::Order;

// The entry's mark in `all_order_lock`, removed however the booking ends.
using EntryMark = order_lock_mark::OrderLockMark;

// A flag of an entry as text; `fallback` when absent or null.
std::string flag_of(const Json& entry, const char* key, const char* fallback);

// An exchange order id the entry carries: a text that is not empty, or a number.
bool has_order_id(const Json& order_id);

// The host ties the order query to the strategy and its signal.
Json forward_extra(const Json& strategy_hash, const Json& signal_id, const std::string& version);

// One query of the entry's exchange order, with the forward tags; the order
// when it is finished, none while it is not (or the query failed).
asio::awaitable<std::optional<Order>> query_order(BaseCustomize& strategy, const Json& entry);

// Up to `polls` queries of the entry's order, `pause_seconds` apart, ending
// at the first that finds it finished; none when none did.
asio::awaitable<std::optional<Order>> poll_finished_order(BaseCustomize& strategy, const Json& entry, int polls,
                                                          double pause_seconds);

// The order's report for the host, as it stands when the order is found finished.
Json report_record(const std::string& key, const Order& order, const Json& win_unit,
                   const runtime::core::Clocks& clocks);

// The fill's price, filled sheets and traded value, as texts.
void add_fill_figures(Json& record, const Json& details);

// Version "v1" keeps no book: a finished order's report record goes to the
// host as it stands, its entry `one_index` leaves `order_list` and the status
// is pushed. True when the strategy runs that version and this was done.
bool finish_without_book(BaseCustomize& strategy, const std::string& one_index, const std::string& key,
                         Json& report);

}  // namespace dao_v2::strategy::customize::customize_common
