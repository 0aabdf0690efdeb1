// The grid's status record (its saved state, which the host hands back on a
// resume) and the record of each level's round.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

constexpr std::string_view GRID_INFO = "gridInfo";
constexpr std::string_view GRID_ORDER_INFO = "gridOrderInfo";

namespace rows = grid_record;
using rows::text;
using rows::value;
using Row = rows::Row<FutureUsdGrid>;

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
    {"trade_type", [](const FutureUsdGrid& g) { return value(g.trade_type); }},
    {"isolated", [](const FutureUsdGrid& g) { return value(g.isolated); }},
    {"margin_coin", [](const FutureUsdGrid& g) { return value(g.margin_coin); }},
    {"account_type", [](const FutureUsdGrid& g) { return value(g.account_type); }},
};
constexpr Row DIRECTION[] = {
    {"orderType", [](const FutureUsdGrid& g) { return value(g.order_type); }},
};
constexpr Row LEVERAGE[] = {
    {"leverage", [](const FutureUsdGrid& g) { return value(g.leverage); }},
};
// The range of the stop-loss and the take-profit by count.
constexpr Row EXIT_LIMITS[] = {
    {"maxLossPrice", [](const FutureUsdGrid& g) { return value(g.max_loss_price); }},
    {"minLossPrice", [](const FutureUsdGrid& g) { return value(g.min_loss_price); }},
    {"profitNumber", [](const FutureUsdGrid& g) { return value(g.profit_number); }},
    {"profitNowNumber", [](const FutureUsdGrid& g) { return value(g.profit_now_number); }},
    {"profitState", [](const FutureUsdGrid& g) { return value(g.profit_state); }},
    {"lastPrice", [](const FutureUsdGrid& g) { return value(g.last_price); }},
};
constexpr Row HOLDINGS[] = {
    {"nowPosition", [](const FutureUsdGrid& g) { return value(g.now_position); }},
    {"nowCurrency", [](const FutureUsdGrid& g) { return value(g.now_currency); }},
};
constexpr Row OPEN_SHEET[] = {
    {"gridOpenSheet", [](const FutureUsdGrid& g) { return value(g.open_sheet); }},
};
// The starting range; "iniMaxPrice" is the key a resumed grid reads.
constexpr Row START_RANGE[] = {
    {"iniMaxPrice", [](const FutureUsdGrid& g) { return value(g.init_max_price); }},
    {"initMinPrice", [](const FutureUsdGrid& g) { return value(g.init_min_price); }},
};
constexpr Row TRAILING[] = {
    {"trailingUp", [](const FutureUsdGrid& g) { return value(g.move_up_price); }},
    {"trailingDown", [](const FutureUsdGrid& g) { return value(g.move_down_price); }},
};
constexpr Row LIMIT_AND_VERSION[] = {
    {"limitOrderNumber", [](const FutureUsdGrid& g) -> Json { return count_text(g.limit_order_number); }},
    {"moveVersion", [](const FutureUsdGrid& g) { return value(g.move_version); }},
};
// The active levels, then those the second trailing version parked.
constexpr Row LEVELS[] = {
    {"orderList", [](const FutureUsdGrid& g) -> Json { return FutureUsdGrid::order_list_text(g.order_list); }},
    {"cacheOrderList",
     [](const FutureUsdGrid& g) -> Json { return FutureUsdGrid::order_list_text(g.cache_order_list); }},
};
constexpr auto INFO_ROWS = rows::join<FutureUsdGrid>(
    rows::IDENTITY<FutureUsdGrid>, ACCOUNT, rows::LADDER<FutureUsdGrid>, DIRECTION, rows::INVESTMENT<FutureUsdGrid>,
    LEVERAGE, rows::TRIGGER_AND_EXITS<FutureUsdGrid>, EXIT_LIMITS, rows::IS_INIT<FutureUsdGrid>, HOLDINGS,
    rows::TIMES<FutureUsdGrid>, rows::COUNTS<FutureUsdGrid>, OPEN_SHEET, rows::PROGRESS<FutureUsdGrid>,
    rows::PROFIT_FIGURES<FutureUsdGrid>, rows::CURVE_INTERVAL<FutureUsdGrid>, START_RANGE,
    rows::MOVE_START<FutureUsdGrid>, TRAILING, rows::MOVE_STATE<FutureUsdGrid>, LIMIT_AND_VERSION,
    rows::STATUS<FutureUsdGrid>, LEVELS, rows::CURVE<FutureUsdGrid>);

// The average price of a half's finished fills, as text; "0" without a fill.
// Sheets are turned into coins first: the value was paid per coin.
std::string average_text(const FutureUsdGrid& g, double price, double finish_trade, double finish_amount) {
  if (!(finish_trade > 0 && finish_amount > 0)) return "0";
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  const double coin_amount = g.one_order->cal_amount(price, finish_amount).to_double();
  // A pair without a contract value gives no coins, and so no average.
  if (!(coin_amount > 0)) return "0";
  const std::int64_t precision = g.one_order->price_precision.value_or(g.asset_precision);
  return text(lib::number_util::plain_round(finish_trade / coin_amount, precision));
}

using LevelView = rows::LevelView<FutureUsdGrid, CacheOrder>;
using LevelRow = rows::LevelRow<FutureUsdGrid, CacheOrder>;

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
    rows::LEVEL_HEAD<FutureUsdGrid, CacheOrder>, BID_AVERAGE, rows::BID_FILLS<FutureUsdGrid, CacheOrder>,
    rows::ASK_ORDER<FutureUsdGrid, CacheOrder>, ASK_AVERAGE,
    rows::ASK_FILLS<FutureUsdGrid, CacheOrder>, ROUND, rows::LEVEL_TAIL<FutureUsdGrid, CacheOrder>);

Json grid_order_info_record(const FutureUsdGrid& g, const CacheOrder& c, double win, std::int64_t now_time) {
  return rows::level_record(g, c, win, now_time, LEVEL_ROWS);
}

void log_level_record(const FutureUsdGrid&, const Json& record) { lib::log_util::info(record, false, true); }

constexpr grid_record::LevelRecord<FutureUsdGrid, CacheOrder> LEVEL_RECORD{grid_order_info_record, log_level_record};

}  // namespace

runtime::status_sender::Hooks FutureUsdGrid::status_hooks() {
  return grid_record::status_hooks(*this, INFO_ROWS, [] { return std::string(GRID_INFO); });
}

void FutureUsdGrid::post_send_info(bool must_send) { grid_record::post_send_info(shared_from_this(), must_send); }

asio::awaitable<void> FutureUsdGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await core.status_sender.send(must_send, is_log);
}

asio::awaitable<void> FutureUsdGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  std::string info_type(GRID_ORDER_INFO);
  co_await grid_record::send_level_record(*this, *cache_order, win, LEVEL_RECORD, std::move(info_type));
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
