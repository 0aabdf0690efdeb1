// The grid's status record (its saved state, which the host hands back on a
// resume) and the record of each level's round.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

constexpr std::string_view GRID_INFO = "gridInfo";
constexpr std::string_view GRID_ORDER_INFO = "gridOrderInfo";

namespace rows = grid_record;
using rows::text;
using rows::value;
using Row = rows::Row<FutureGrid>;

// A count the grid keeps as a double: its digits when it is whole.
std::string count_text(double count) {
  if (std::isfinite(count) && count == std::trunc(count) && std::fabs(count) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(count));
  }
  return text(count);
}

// The record the host keeps as the grid's saved state: its keys are the
// start parameters of a resumed grid.
constexpr Row ACCOUNT[] = {
    {"trade_type", [](const FutureGrid& g) { return value(g.trade_type); }},
    {"isolated", [](const FutureGrid& g) { return value(g.isolated); }},
    {"margin_coin", [](const FutureGrid& g) { return value(g.margin_coin); }},
    {"account_type", [](const FutureGrid& g) { return value(g.account_type); }},
};
constexpr Row DIRECTION[] = {
    {"orderType", [](const FutureGrid& g) { return value(g.order_type); }},
};
constexpr Row LEVERAGE[] = {
    {"leverage", [](const FutureGrid& g) { return value(g.leverage); }},
};
// The range of the stop-loss and the take-profit by count.
constexpr Row EXIT_LIMITS[] = {
    {"maxLossPrice", [](const FutureGrid& g) { return value(g.max_loss_price); }},
    {"minLossPrice", [](const FutureGrid& g) { return value(g.min_loss_price); }},
    {"profitNumber", [](const FutureGrid& g) { return value(g.profit_number); }},
    {"profitNowNumber", [](const FutureGrid& g) { return value(g.profit_now_number); }},
    {"profitState", [](const FutureGrid& g) { return value(g.profit_state); }},
    {"lastPrice", [](const FutureGrid& g) { return value(g.last_price); }},
};
constexpr Row HOLDINGS[] = {
    {"nowPosition", [](const FutureGrid& g) { return value(g.now_position); }},
    {"nowCurrency", [](const FutureGrid& g) { return value(g.now_currency); }},
};
constexpr Row OPEN_SHEET[] = {
    {"gridOpenSheet", [](const FutureGrid& g) { return value(g.open_sheet); }},
};
// The starting range; "iniMaxPrice" is the key a resumed grid reads.
constexpr Row START_RANGE[] = {
    {"iniMaxPrice", [](const FutureGrid& g) { return value(g.init_max_price); }},
    {"initMinPrice", [](const FutureGrid& g) { return value(g.init_min_price); }},
};
constexpr Row TRAILING[] = {
    {"trailingUp", [](const FutureGrid& g) { return value(g.move_up_price); }},
    {"trailingDown", [](const FutureGrid& g) { return value(g.move_down_price); }},
};
constexpr Row LIMIT[] = {
    {"limitOrderNumber", [](const FutureGrid& g) -> Json { return count_text(g.limit_order_number); }},
};
// Which trailing the grid runs; a grid with only one keeps no version.
constexpr Row VERSION[] = {
    {"moveVersion", [](const FutureGrid& g) { return value(g.move_version); }},
};
// The active levels, then those the second trailing version parked.
constexpr Row LEVELS[] = {
    {"orderList", [](const FutureGrid& g) -> Json { return FutureGrid::order_list_text(g.order_list); }},
    {"cacheOrderList",
     [](const FutureGrid& g) -> Json { return FutureGrid::order_list_text(g.cache_order_list); }},
};
constexpr auto INFO_ROWS = rows::join<FutureGrid>(
    rows::IDENTITY<FutureGrid>, ACCOUNT, rows::LADDER<FutureGrid>, DIRECTION, rows::INVESTMENT<FutureGrid>,
    LEVERAGE, rows::TRIGGER_AND_EXITS<FutureGrid>, EXIT_LIMITS, rows::IS_INIT<FutureGrid>, HOLDINGS,
    rows::TIMES<FutureGrid>, rows::COUNTS<FutureGrid>, OPEN_SHEET, rows::PROGRESS<FutureGrid>,
    rows::PROFIT_FIGURES<FutureGrid>, rows::CURVE_INTERVAL<FutureGrid>, START_RANGE,
    rows::MOVE_START<FutureGrid>, TRAILING, rows::MOVE_STATE<FutureGrid>, LIMIT, VERSION,
    rows::STATUS<FutureGrid>, LEVELS, rows::CURVE<FutureGrid>);
constexpr auto ONE_TRAIL_INFO_ROWS = rows::join<FutureGrid>(
    rows::IDENTITY<FutureGrid>, ACCOUNT, rows::LADDER<FutureGrid>, DIRECTION, rows::INVESTMENT<FutureGrid>,
    LEVERAGE, rows::TRIGGER_AND_EXITS<FutureGrid>, EXIT_LIMITS, rows::IS_INIT<FutureGrid>, HOLDINGS,
    rows::TIMES<FutureGrid>, rows::COUNTS<FutureGrid>, OPEN_SHEET, rows::PROGRESS<FutureGrid>,
    rows::PROFIT_FIGURES<FutureGrid>, rows::CURVE_INTERVAL<FutureGrid>, START_RANGE,
    rows::MOVE_START<FutureGrid>, TRAILING, rows::MOVE_STATE<FutureGrid>, LIMIT,
    rows::STATUS<FutureGrid>, LEVELS, rows::CURVE<FutureGrid>);

// The average price of a half's finished fills, as text; "0" without a fill
// or when the margin gives no price for it.
std::string average_text(const FutureGrid& g, double price, double finish_trade, double finish_amount) {
  if (!(finish_trade > 0 && finish_amount > 0)) return "0";
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  const std::optional<double> average = g.margin->fill_average(*g.one_order, price, finish_trade, finish_amount);
  if (!average) return "0";
  const std::int64_t precision = g.one_order->price_precision.value_or(g.asset_precision);
  return text(lib::number_util::plain_round(*average, precision));
}

using LevelView = rows::LevelView<FutureGrid, CacheOrder>;
using LevelRow = rows::LevelRow<FutureGrid, CacheOrder>;

constexpr LevelRow BID_AVERAGE[] = {
    {"bidAverage",
     [](const LevelView& v) -> Json {
       return average_text(v.grid, v.level.bid_price, v.level.bid_finish_trade, v.level.bid_finish_amount);
     }},
};
constexpr LevelRow ASK_AVERAGE[] = {
    {"askAverage",
     [](const LevelView& v) -> Json {
       return average_text(v.grid, v.level.ask_price, v.level.ask_finish_trade, v.level.ask_finish_amount);
     }},
};
constexpr LevelRow ROUND[] = {
    {"positionSide", [](const LevelView& v) -> Json { return v.level.order_type; }},
    // An opened round carries no profit yet: "0", as the host knows it.
    {"win", [](const LevelView& v) -> Json { return v.win == 0 ? std::string("0") : text(v.win); }},
    {"state", [](const LevelView& v) -> Json { return v.level.state == "0" ? "0" : "1"; }},
};
constexpr auto LEVEL_ROWS = rows::join<LevelView>(
    rows::LEVEL_HEAD<FutureGrid, CacheOrder>, BID_AVERAGE, rows::BID_FILLS<FutureGrid, CacheOrder>,
    rows::ASK_ORDER<FutureGrid, CacheOrder>, ASK_AVERAGE,
    rows::ASK_FILLS<FutureGrid, CacheOrder>, ROUND, rows::LEVEL_TAIL<FutureGrid, CacheOrder>);

Json grid_order_info_record(const FutureGrid& g, const CacheOrder& c, double win, std::int64_t now_time) {
  return rows::level_record(g, c, win, now_time, LEVEL_ROWS);
}

void log_level_record(const FutureGrid&, const Json& record) { lib::log_util::info(record, false, true); }

constexpr grid_record::LevelRecord<FutureGrid, CacheOrder> LEVEL_RECORD{grid_order_info_record, log_level_record};

}  // namespace

runtime::status_sender::Hooks FutureGrid::status_hooks() {
  runtime::status_sender::Hooks hooks =
      grid_record::status_hooks(*this, INFO_ROWS, [] { return std::string(GRID_INFO); });
  // The grid's kind is settled after the body is built: the rows are chosen as the record is made.
  hooks.record = [this] {
    return only_parking_trail ? grid_record::status_record(*this, ONE_TRAIL_INFO_ROWS)
                              : grid_record::status_record(*this, INFO_ROWS);
  };
  return hooks;
}

void FutureGrid::post_send_info(bool must_send) { grid_record::post_send_info(shared_from_this(), must_send); }

asio::awaitable<void> FutureGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await core.status_sender.send(must_send, is_log);
}

asio::awaitable<void> FutureGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  std::string info_type(GRID_ORDER_INFO);
  co_await grid_record::send_level_record(*this, *cache_order, win, LEVEL_RECORD, std::move(info_type));
}

}  // namespace dao_v2::strategy::grid::future_grid
