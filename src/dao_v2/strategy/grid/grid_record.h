// The grids' records to the host. The status record ("gridInfo", the saved
// state a resumed grid starts from) is a table of rows, each a key and the
// reader of its value, in the order the host reads them: the rows both grids
// carry alike are written once here, and each grid's table adds its own at
// their place. The sending of the status record and of a level's round record
// is one body for both grids as well.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/record_resender.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "lib/task_group.h"

namespace dao_v2::strategy::grid::grid_record {

namespace asio = boost::asio;
using lib::Json;

// ---- values as the record carries them ----

// An unset value is null; a set one goes as it is.
template <class T>
Json value(const T& field) {
  return runtime::rows::held(field);
}

// The standard text of a value, for the entries the host keeps as text.
std::string text(const Json& value);

// The wall clock's whole seconds as text: the record's "updateTime".
std::string now_text(const runtime::core::Clocks& clocks);

// The lists the host keeps as JSON text.
std::string list_text(const Json& list);

// ---- the table ----

// A grid's record is a table of the runtime's status rows.
using runtime::rows::join;
using runtime::rows::put;
template <class Grid>
using Row = runtime::rows::Row<Grid>;

// ---- the rows both grids carry alike, in runs that stand together in both ----

template <class Grid>
inline constexpr Row<Grid> IDENTITY[] = {
    {"api_key_id", [](const Grid& g) { return value(g.api_key_id); }},
    {"identifier", [](const Grid& g) { return value(g.identifier); }},
};

template <class Grid>
inline constexpr Row<Grid> LADDER[] = {
    {"maxPrice", [](const Grid& g) { return value(g.max_price); }},
    {"minPrice", [](const Grid& g) { return value(g.min_price); }},
    {"gridNumber", [](const Grid& g) { return value(g.number); }},
    {"gridType", [](const Grid& g) { return value(g.type); }},
};

template <class Grid>
inline constexpr Row<Grid> INVESTMENT[] = {
    {"initCurrency", [](const Grid& g) { return value(g.init_currency); }},
};

// The start trigger and the exits by price.
template <class Grid>
inline constexpr Row<Grid> TRIGGER_AND_EXITS[] = {
    {"triggerType", [](const Grid& g) { return value(g.trigger_type); }},
    {"triggerPrice", [](const Grid& g) { return value(g.trigger_price); }},
    {"isTriggered", [](const Grid& g) { return value(g.is_triggered); }},
    {"sellWhenStopped", [](const Grid& g) { return value(g.sell_when_stopped); }},
    {"profitPrice", [](const Grid& g) { return value(g.profit_price); }},
    {"lossPrice", [](const Grid& g) { return value(g.loss_price); }},
};

template <class Grid>
inline constexpr Row<Grid> IS_INIT[] = {
    {"isInit", [](const Grid& g) { return value(g.is_init); }},
};

// The grid's times, and the sizing mode that follows them in both records.
template <class Grid>
inline constexpr Row<Grid> TIMES[] = {
    {"createTime", [](const Grid& g) { return value(g.create_time); }},
    {"startTime", [](const Grid& g) { return value(g.start_time); }},
    {"stopTime", [](const Grid& g) { return value(g.stop_time); }},
    {"isEqualAmount", [](const Grid& g) { return value(g.is_equal_amount); }},
};

// Rounds opened and finished.
template <class Grid>
inline constexpr Row<Grid> COUNTS[] = {
    {"openNumber", [](const Grid& g) { return value(g.open_number); }},
    {"finishNumber", [](const Grid& g) { return value(g.finish_number); }},
};

// The value per level, the counters of keys and records, the opening.
template <class Grid>
inline constexpr Row<Grid> PROGRESS[] = {
    {"gridOpenTrade", [](const Grid& g) { return value(g.open_trade); }},
    {"orderIndex", [](const Grid& g) { return value(g.order_index); }},
    {"requestIndex", [](const Grid& g) { return value(g.request_index); }},
    {"initPrice", [](const Grid& g) { return value(g.init_price); }},
    {"initPosition", [](const Grid& g) { return value(g.init_position); }},
};

// The profit figures in the order the host reads them, in the "profitInfo"
// record and in the middle of each grid's status record.
template <class Grid>
inline constexpr Row<Grid> PROFIT_FIGURES[] = {
    {"totalProfit", [](const Grid& g) { return value(g.total_profit); }},
    {"gridProfit", [](const Grid& g) { return value(g.now_win); }},
    {"floatProfit", [](const Grid& g) { return value(g.float_profit); }},
    {"totalYearProfitRatio", [](const Grid& g) { return value(g.total_year_profit_ratio); }},
    {"gridYearProfitRatio", [](const Grid& g) { return value(g.grid_year_profit_ratio); }},
    {"floatYearProfitRatio", [](const Grid& g) { return value(g.float_year_profit_ratio); }},
    {"currency",
     [](const Grid& g) { return g.one_order ? grid_common::currency_name(g) : Json(nullptr); }},
};

template <class Grid>
inline constexpr Row<Grid> CURVE_INTERVAL[] = {
    {"winPercentInterval", [](const Grid& g) { return value(g.win_percent_interval); }},
};

// The ladder's size at the start, and whether the range may move.
template <class Grid>
inline constexpr Row<Grid> MOVE_START[] = {
    {"initNumber", [](const Grid& g) -> Json { return text(value(g.init_number)); }},
    {"canMove", [](const Grid& g) { return value(g.can_move); }},
};

// What the trailing moves carry on.
template <class Grid>
inline constexpr Row<Grid> MOVE_STATE[] = {
    {"originalCurrency", [](const Grid& g) { return value(g.original_currency); }},
    {"multiTrade", [](const Grid& g) { return value(g.multi_trade); }},
    {"moveUpState", [](const Grid& g) { return value(g.move_up_state); }},
    {"moveDownState", [](const Grid& g) { return value(g.move_down_state); }},
};

template <class Grid>
inline constexpr Row<Grid> STATUS[] = {
    {"updateTime", [](const Grid& g) -> Json { return now_text(g.core.clocks); }},
    {"strategyStatus", [](const Grid& g) { return value(g.strategy_status); }},
};

// The profit curve's points and the recent finish times.
template <class Grid>
inline constexpr Row<Grid> CURVE[] = {
    {"winPercentList", [](const Grid& g) -> Json { return list_text(g.win_percent_list); }},
    {"finishTimeList", [](const Grid& g) -> Json { return list_text(g.finish_time_list); }},
};

// ---- reading back ----

// What a resumed grid reads back of the PROGRESS, PROFIT_FIGURES and
// CURVE_INTERVAL rows of its saved state; what is missing starts afresh.
template <class Grid>
void restore_progress(Grid& g, const Json& params) {
  using grid_common::param;
  using lib::number_util::get_int;
  using lib::number_util::get_number;
  g.open_trade = get_number(param(params, "gridOpenTrade"), 0.0).value_or(0);
  g.order_index = get_int(param(params, "orderIndex"), 1).value_or(1);
  g.request_index = get_int(param(params, "requestIndex"), 1).value_or(1);
  g.init_price = get_number(param(params, "initPrice"));
  g.init_position = get_number(param(params, "initPosition"), 0.0).value_or(0);
  g.total_profit = get_number(param(params, "totalProfit"), 0.0).value_or(0);
  g.now_win = get_number(param(params, "gridProfit"), 0.0).value_or(0);
  g.float_profit = get_number(param(params, "floatProfit"), 0.0).value_or(0);
  g.total_year_profit_ratio = get_number(param(params, "totalYearProfitRatio"), 0.0).value_or(0);
  g.grid_year_profit_ratio = get_number(param(params, "gridYearProfitRatio"), 0.0).value_or(0);
  g.float_year_profit_ratio = get_number(param(params, "floatYearProfitRatio"), 0.0).value_or(0);
  const std::int64_t first_interval = g.win_percent_interval_list.front();
  g.win_percent_interval = get_int(param(params, "winPercentInterval"), first_interval).value_or(first_interval);
}

// ---- sending ----

// Least spacing of two non-urgent status records of one grid.
inline constexpr std::chrono::seconds SEND_INFO_INTERVAL{300};

// The record of this moment. The index is taken and the record read with no
// suspension in between, so the indices of all records rise in the order the
// records are built.
template <class Grid, class Rows>
Json numbered_record(Grid& g, const Rows& rows) {
  g.request_index += 1;
  Json record = Json::object();
  put(record, g, rows);
  return record;
}

template <class Grid, class Rows>
asio::awaitable<Json> status_record(Grid& g, const Rows& rows) {
  co_return numbered_record(g, rows);
}

void log_status_send();

// The status sender's hooks of a grid whose record is `rows` (a table that
// outlives the grid) sent as `info_type`.
template <class Grid, class Rows>
runtime::status_sender::Hooks status_hooks(Grid& g, const Rows& rows, std::function<std::string()> info_type) {
  runtime::status_sender::Hooks hooks;
  hooks.terms = [info_type = std::move(info_type)] {
    return runtime::status_sender::Terms{.info_type = info_type(), .interval = SEND_INFO_INTERVAL};
  };
  hooks.record = [&g, &rows] { return status_record(g, rows); };
  hooks.log = [](std::uint64_t, std::uint64_t) { log_status_send(); };
  hooks.spacing = runtime::status_sender::spacing_in(g.engine_context);
  hooks.delivery = runtime::record_resender::delivery_of(g);
  return hooks;
}

template <class Grid>
asio::awaitable<void> send_info_task(std::shared_ptr<Grid> grid, bool must_send) {
  co_await grid->send_info(true, must_send);
}

// Hands an ordinary (or, with `must_send`, an urgent) status send to the
// grid's task group without waiting for it; the task keeps the grid alive.
// After the run's stop it does not start.
template <class Grid>
void post_send_info(std::shared_ptr<Grid> grid, bool must_send) {
  lib::task_group::TaskGroup& tasks = grid->core.tasks;
  runtime::run_steps::hand_off(tasks, send_info_task(std::move(grid), must_send), "send info");
}

// ---- a level's round record ----

// What a level's round record reads: the grid, the level, the round's profit
// and the time of the report (whole wall seconds).
template <class Grid, class Level>
struct LevelView {
  const Grid& grid;
  const Level& level;
  double win;
  std::int64_t now;
};

template <class Grid, class Level>
using LevelRow = runtime::rows::Row<LevelView<Grid, Level>>;

// The rows both grids' round records carry alike, in runs that stand together
// in both; each grid adds the averages and its own rows between them.
template <class Grid, class Level>
inline constexpr LevelRow<Grid, Level> LEVEL_HEAD[] = {
    {"createTime", [](const LevelView<Grid, Level>& v) -> Json { return text(value(v.grid.create_time)); }},
    {"id", [](const LevelView<Grid, Level>& v) -> Json { return text(value(v.level.id)); }},
    {"bidPrice", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_price); }},
    {"bidAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_amount); }},
};

template <class Grid, class Level>
inline constexpr LevelRow<Grid, Level> BID_FILLS[] = {
    {"bidFinishTrade", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_finish_trade); }},
    {"bidFinishAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_finish_amount); }},
    {"bidRebate", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_rebate); }},
    {"bidFee", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_fee); }},
    {"bidCalFee", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_cal_fee); }},
    {"bidLeftAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_left_amount); }},
    {"bidLeftTrade", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.bid_left_trade); }},
};

template <class Grid, class Level>
inline constexpr LevelRow<Grid, Level> ASK_ORDER[] = {
    {"askPrice", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_price); }},
    {"askAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_amount); }},
};

template <class Grid, class Level>
inline constexpr LevelRow<Grid, Level> ASK_FILLS[] = {
    {"askFinishTrade", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_finish_trade); }},
    {"askFinishAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_finish_amount); }},
    {"askRebate", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_rebate); }},
    {"askFee", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_fee); }},
    {"askCalFee", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_cal_fee); }},
    {"askLeftAmount", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_left_amount); }},
    {"askLeftTrade", [](const LevelView<Grid, Level>& v) -> Json { return text(v.level.ask_left_trade); }},
};

// A half's time, or the report's when the half has none yet.
inline std::string time_text(std::int64_t half_time, std::int64_t now) { return text(half_time > 0 ? half_time : now); }

template <class Grid, class Level>
inline constexpr LevelRow<Grid, Level> LEVEL_TAIL[] = {
    {"requestIndex", [](const LevelView<Grid, Level>& v) -> Json { return text(v.grid.request_index); }},
    {"bidTime", [](const LevelView<Grid, Level>& v) -> Json { return time_text(v.level.bid_time, v.now); }},
    {"askTime", [](const LevelView<Grid, Level>& v) -> Json { return time_text(v.level.ask_time, v.now); }},
};

// The record of a table of level rows.
template <class Grid, class Level, class Rows>
Json level_record(const Grid& g, const Level& level, double win, std::int64_t now, const Rows& rows) {
  Json record = Json::object();
  put(record, LevelView<Grid, Level>{g, level, win, now}, rows);
  return record;
}

// What differs in a level's round record: how it reads (at `now`, whole
// seconds) and how its log line is written.
template <class Grid, class Level>
struct LevelRecord {
  Json (*build)(const Grid&, const Level&, double win, std::int64_t now);
  void (*log)(const Grid&, const Json& record);
};

// A level's round record, numbered like the status records and logged; no
// round may be missing from the host's history, so it goes again while the
// grid runs.
template <class Grid, class Level>
asio::awaitable<void> send_level_record(Grid& g, const Level& level, double win, LevelRecord<Grid, Level> how,
                                        std::string info_type) {
  g.request_index += 1;
  Json record = how.build(g, level, win, g.core.clocks.wall_seconds());
  how.log(g, record);
  runtime::record_resender::Delivery delivery = g.core.status_sender.delivery();
  co_await runtime::record_resender::send(std::move(record), std::move(info_type), std::move(delivery));
}

}  // namespace dao_v2::strategy::grid::grid_record
