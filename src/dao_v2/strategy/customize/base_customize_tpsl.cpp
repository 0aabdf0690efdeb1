// Which TP/SL records a side should have after a fill or a parameter change.
//
// Base type "single": each filled opening order gets records of its own,
// laid out once. Base type "avg": a side has one record on its whole position
// at the average price, refreshed in place after every change; it is created
// only when a fill opens the side from nothing, so a record the user cancelled
// is not created again while the position lasts. An emptied side loses all
// its records.
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::customize {

using lib::number_util::get_number;

namespace {

constexpr std::string_view CANCEL_ALL_LOG = "撤销所有止盈止损配置 方向: %s";

// One side of the position, named the three ways the records use.
struct SideRow {
  bool bid;                  // the opening side is "bid": the long side
  const char* book_key;      // its entry of `positions`
  const char* closing_side;  // the records' "side"
};

std::optional<SideRow> side_row(const std::string& side) {
  if (side == "bid") return SideRow{true, "long", "ask"};
  if (side == "ask") return SideRow{false, "short", "bid"};
  return std::nullopt;
}

double figure(const Json& map, const char* key) { return get_number(map.value(key, Json()), 0).value_or(0); }

}  // namespace

asio::awaitable<void> BaseCustomize::create_stop_config(double average_price, std::string side, double amount,
                                                        double sheet, Json signal_id, double open_sheet,
                                                        bool allow_avg_add) {
  const auto self = shared_from_this();
  if (!stop_type) co_return;
  const std::optional<SideRow> row = side_row(side);
  if (!row) co_return;
  Json stop_cache_id = nullptr;
  if (base_stop_type == "avg") {
    for (const std::string& key : common::record_text::keys_of(stop_order_list)) {
      const auto found = stop_order_list.find(key);
      if (found == stop_order_list.end() || !found->is_object()) continue;
      if (found->value("side", Json()) == row->closing_side && found->value("base_stop_type", Json()) == "avg") {
        stop_cache_id = key;
        break;
      }
    }
    if (stop_cache_id.is_null() && !allow_avg_add) co_return;
  } else if (base_stop_type != "single") {
    co_return;
  }
  if (row->bid) co_await add_bid_stop_order(average_price, amount, sheet, signal_id, open_sheet, stop_cache_id);
  else co_await add_ask_stop_order(average_price, amount, sheet, signal_id, open_sheet, stop_cache_id);
}

asio::awaitable<void> BaseCustomize::check_and_update_stop_config(std::string side, bool add_stop_config) {
  const auto self = shared_from_this();
  const std::optional<SideRow> row = side_row(side);
  if (!row) co_return;
  if (base_stop_type == "avg" && stop_type && positions.is_object() && positions.contains(row->book_key)) {
    const Json entry = positions[row->book_key];
    if (entry.is_object() && figure(entry, "sheet") > 0) {
      const double entry_sheet = figure(entry, "sheet");
      co_await create_stop_config(figure(entry, "price"), side, figure(entry, "amount"), entry_sheet, "",
                                  entry_sheet, add_stop_config);
    }
  }
  const double open_counter = row->bid ? long_open_sheet : short_open_sheet;
  const double position_counter = row->bid ? long_position : short_position;
  if (open_counter <= 0 || position_counter <= 0) co_await cancel_stop_config(row->closing_side);
}

asio::awaitable<void> BaseCustomize::cancel_stop_config(std::string side_type) {
  const auto self = shared_from_this();
  const int cancelled = co_await cancel_stop_records("side", side_type);
  if (cancelled == 0) co_return;
  lib::log_util::info(lib::pyformat(CANCEL_ALL_LOG, side_type == "bid" ? "平空" : "平多"), true);
  post_send_info();
}

}  // namespace dao_v2::strategy::customize
