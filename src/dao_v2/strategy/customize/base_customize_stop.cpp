// The watch of the TP/SL records and the execution of a reached one.
//
// Each pass tests every record against the last price and the highest and
// lowest traded prices since the previous pass (evidence newer than the
// record only), then the recent one-minute candles not older than the
// record; the first level reached closes the record's share with a market
// order. A record whose execution fails for any reason is reported failed
// and removed: one bad record never ends the watch or the strategy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

using lib::number_util::get_number;

namespace {

constexpr std::string_view ABOVE_PROFIT_LOG = "当前价格 %s, 价格类型 %s， 大于止盈价格 %s, %s";
constexpr std::string_view BELOW_PROFIT_LOG = "当前价格 %s, 价格类型 %s， 小于止盈价格 %s, %s";
constexpr std::string_view ABOVE_LOSS_LOG = "当前价格 %s, 价格类型 %s， 大于止损价格 %s, %s";
constexpr std::string_view BELOW_LOSS_LOG = "当前价格 %s, 价格类型 %s， 小于止损价格 %s, %s";
constexpr std::string_view LOSS_EXIT_LOG = "止损触发且设置为止损退出，策略即将停止";
constexpr std::string_view RECORD_FAILED_LOG = "止盈止损执行出错 %s %s";

// The fields the watch reads of a record (a map); absent ones read as null.
struct WatchedFields {
  const Json* created_at;
  const Json* profit_price;
  const Json* profit_type;
  const Json* loss_price;
  const Json* loss_type;

  static WatchedFields of(const Json& record) {
    static const Json absent;
    static constexpr std::array<std::string_view, 5> KEYS{"created_at", "profit_price", "profit_type", "loss_price",
                                                          "loss_type"};
    const auto found = common::record_text::fields_of(record, KEYS);
    const auto read = [&found](std::size_t at) { return found[at] != nullptr ? found[at] : &absent; };
    return {read(0), read(1), read(2), read(3), read(4)};
  }
};

// The direction of a level: "gt" is reached at or above it, "lt" at or
// below; anything else is never reached.
enum class Direction { none, above, below };

Direction direction_of(const Json& type) {
  if (!type.is_string()) return Direction::none;
  const auto& text = type.get_ref<const std::string&>();
  if (text == "gt") return Direction::above;
  if (text == "lt") return Direction::below;
  return Direction::none;
}

// A level whose price has been reached: the record's kind of stop, the log
// text and the level.
struct ReachedLevel {
  const char* stop_kind;
  std::string_view text;
  double level;
};

// The levels of a record, read once a pass; the take-profit is tested first.
struct StopLevels {
  std::optional<double> profit_price;
  Direction profit_type;
  std::optional<double> loss_price;
  Direction loss_type;

  static StopLevels of(const WatchedFields& fields) {
    return {get_number(*fields.profit_price), direction_of(*fields.profit_type), get_number(*fields.loss_price),
            direction_of(*fields.loss_type)};
  }

  std::optional<ReachedLevel> reached_by(double price) const {
    if (profit_price && reaches(price, *profit_price, profit_type)) {
      return ReachedLevel{"tp", profit_type == Direction::above ? ABOVE_PROFIT_LOG : BELOW_PROFIT_LOG,
                          *profit_price};
    }
    if (loss_price && reaches(price, *loss_price, loss_type)) {
      return ReachedLevel{"sl", loss_type == Direction::above ? ABOVE_LOSS_LOG : BELOW_LOSS_LOG, *loss_price};
    }
    return std::nullopt;
  }

 private:
  static bool reaches(double price, double level, Direction direction) {
    if (direction == Direction::above) return price >= level;
    if (direction == Direction::below) return price <= level;
    return false;
  }
};

// The evidence that reached a level: the price and what kind of price it was.
struct StopTrigger {
  ReachedLevel reached;
  double price;
  const char* price_type;
};

// The figures of a recent candle, read once a pass for every record.
struct CandleRange {
  double check_time;
  std::optional<double> high;
  std::optional<double> low;
};

std::vector<CandleRange> ranges_of(const dao_v2::exchange::market_cache::KlineList& candles) {
  std::vector<CandleRange> ranges;
  ranges.reserve(candles.size());
  for (const auto& candle : candles) {
    ranges.push_back({static_cast<double>(candle.check_time), candle.high, candle.low});
  }
  return ranges;
}

// The first of the pass's evidence that reaches a level of the record made
// at `create_time`: the last, highest and lowest prices when they are newer
// than the record, then each candle not older than it, its high before its low.
std::optional<StopTrigger> first_trigger(const StopLevels& levels, double create_time,
                                         std::optional<double> last_price, std::optional<double> max_price,
                                         std::optional<double> min_price, std::optional<std::int64_t> last_time,
                                         const std::vector<CandleRange>& ranges) {
  const auto test = [&levels](std::optional<double> price, const char* price_type) -> std::optional<StopTrigger> {
    if (!price) return std::nullopt;
    const std::optional<ReachedLevel> reached = levels.reached_by(*price);
    if (!reached) return std::nullopt;
    return StopTrigger{*reached, *price, price_type};
  };
  std::optional<StopTrigger> trigger;
  if (last_time && static_cast<double>(*last_time) > create_time) {
    trigger = test(last_price, "最新价");
    if (!trigger) trigger = test(max_price, "最大价格");
    if (!trigger) trigger = test(min_price, "最小价格");
  }
  for (const CandleRange& range : ranges) {
    if (trigger) break;
    if (create_time > range.check_time) continue;
    trigger = test(range.high, "K线最大价格");
    if (!trigger) trigger = test(range.low, "K线最小价格");
  }
  return trigger;
}

// A pass's evidence, tested against each record in turn.
struct PassEvidence {
  std::optional<double> last_price;
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::optional<std::int64_t> last_time;
  const std::vector<CandleRange>& ranges;

  // The first level of `record` (a map) that the evidence reaches. Raises
  // std::invalid_argument for a record without its creation time.
  std::optional<StopTrigger> trigger_of(const Json& record) const {
    const WatchedFields fields = WatchedFields::of(record);
    const std::optional<double> created = get_number(*fields.created_at);
    if (!created) throw std::invalid_argument("止盈止损记录缺少 created_at");
    return first_trigger(StopLevels::of(fields), *created / 1000, last_price, max_price, min_price, last_time,
                         ranges);
  }

  // Where the first record with something to do (a level reached, or a
  // failure) stands in `records`; their size when none has.
  std::size_t first_busy(const Json& records) const {
    std::size_t at = 0;
    for (const auto& entry : records.get_ref<const Json::object_t&>()) {
      if (entry.second.is_object()) {
        try {
          if (trigger_of(entry.second)) return at;
        } catch (...) {
          return at;
        }
      }
      ++at;
    }
    return at;
  }
};

// The stop of a loss exit. The stop itself leaves the status of a stop the
// user asked for; the loss stays the status and the reason the run ended.
asio::awaitable<void> end_by_loss(std::shared_ptr<BaseCustomize> self, Json params) {
  co_await self->close_process(std::move(params));
  self->strategy_status = std::string(conf::strategy_status_constant::LOSS_SUCCESS);
  self->stop_msg_key = std::string(conf::strategy_status_constant::LOSS_SUCCESS);
}

}  // namespace

asio::awaitable<void> BaseCustomize::check_stop_order(std::optional<double> last_price,
                                                      std::optional<double> max_price,
                                                      std::optional<double> min_price,
                                                      std::optional<std::int64_t> last_time) {
  const auto self = shared_from_this();
  // The candles as the refresh left them, read before anything else awaits.
  std::optional<std::vector<CandleRange>> candles;
  if (positions.is_object() && !positions.empty()) {
    co_await refresh_last_kline();
    candles = ranges_of(last_kline_list);
    co_await cal_pnl();
  }
  if (stop_order_list.empty()) co_return;
  if (!candles) {
    co_await refresh_last_kline();
    candles = ranges_of(last_kline_list);
  }
  if (!stop_order_list.is_object()) co_return;
  const PassEvidence evidence{last_price, max_price, min_price, last_time, *candles};

  // Most passes reach no level: the records are read where they stand, and
  // the watch by id (an execution may change the list) starts only at the
  // first record with something to do.
  const std::size_t first_busy = evidence.first_busy(stop_order_list);
  if (first_busy == stop_order_list.size()) co_return;
  const std::vector<std::string> ids = common::record_text::keys_of(stop_order_list);
  for (auto next = ids.begin() + static_cast<std::ptrdiff_t>(first_busy); next != ids.end(); ++next) {
    const std::string& id = *next;
    const auto found = stop_order_list.find(id);
    if (found == stop_order_list.end() || !found->is_object()) continue;
    std::exception_ptr failure;
    try {
      const std::optional<StopTrigger> trigger = evidence.trigger_of(*found);
      if (trigger) {
        // Nothing has awaited since the lookup: the execution works on the
        // record as it stands now.
        Json one_stop = *found;
        log_info(lib::pyformat(trigger->reached.text, trigger->price, trigger->price_type, trigger->reached.level,
                               one_stop),
                 true, true);
        co_await handler_stop_order(std::move(one_stop), trigger->reached.stop_kind);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string message = lib::exception_util::get_msg(failure);
    log_info(lib::pyformat(RECORD_FAILED_LOG, id, message), true, true);
    // Still stored means nothing was reported for it yet: it ends as failed.
    const auto stored = stop_order_list.find(id);
    if (stored == stop_order_list.end()) continue;
    Json failed = *stored;
    stop_order_list.erase(id);
    Json params = Json::object();
    params["msg"] = message;
    std::exception_ptr report_failure;
    try {
      co_await send_stop_config(failed, 1, std::string(conf::log_key::PROCESS_ERROR), params);
    } catch (...) {
      report_failure = std::current_exception();
    }
    if (report_failure) log_report_failure(report_failure);
    post_send_info();
  }
}

asio::awaitable<bool> BaseCustomize::handler_stop_order(Json one_stop, std::string stop_type) {
  const auto self = shared_from_this();
  int stop_status = 2;
  bool send_stop = false;
  Json stop_log_key = nullptr;
  Json stop_log_params = nullptr;
  bool result = false;

  const double now_time = co_await core.clocks.exchange(one_dao);
  const std::string record_id = lib::value_text::str(one_stop.value("id", Json()));
  one_stop["stop_type"] = stop_type;
  one_stop["trigger_at"] = static_cast<std::int64_t>(now_time * 1000);
  // The stored record shows the trigger too, as every later report of it does.
  if (stop_order_list.contains(record_id) && stop_order_list[record_id].is_object()) {
    stop_order_list[record_id]["stop_type"] = stop_type;
    stop_order_list[record_id]["trigger_at"] = one_stop["trigger_at"];
  }
  const Json stop_id = one_stop.value("signal_id", Json());
  const double sheet = get_number(one_stop.value("sheet", Json()), 0).value_or(0);
  const std::string order_side = one_stop.value("side", Json()).is_string() ? one_stop["side"].get<std::string>() : "";
  const double open_sheet = get_number(one_stop.value("open_sheet", Json())).value_or(sheet);
  const Json signal_id = co_await generate_signal_id();

  const bool take_profit = stop_type == "tp";
  const Json level = one_stop.value(take_profit ? "profit_price" : "loss_price", Json());
  const double order_price =
      lib::number_util::plain_round(get_number(level).value_or(0), one_order->price_precision.value_or(0));
  const std::string upload_type = take_profit ? "tp" : "sl";
  const int op_type = take_profit ? 2 : 3;

  const PositionCheck position = co_await check_position_enough(order_price, order_side, open_sheet, signal_id,
                                                                stop_id, op_type);
  if (!position.status) {
    stop_status = 1;
    stop_log_key = position.info_key;
    stop_log_params = position.send_params;
    send_stop = true;
  } else {
    const double check_sheet = position.use_sheet.value_or(open_sheet);
    const double close_sheet = co_await get_close_sheet(position.status, check_sheet, order_price);
    const CreateOrderResult placed = co_await check_create_order(signal_id, true, order_side, "close", order_price,
                                                                 close_sheet, nullptr, stop_id, upload_type, op_type);
    if (!placed.placed()) {
      stop_status = 1;
      stop_log_key = placed.log_key;
      stop_log_params = placed.params;
      send_stop = true;
    } else {
      Json entry = order_entry(placed.order_id, signal_id, order_price, check_sheet);
      entry["side"] = order_side;
      entry["op"] = "close";
      entry["stop_id"] = stop_id;
      // The record as it stood when it fired: its completion is reported again from it.
      entry["stop_cache"] = one_stop;
      entry["create_time"] = static_cast<std::int64_t>(now_time);
      const std::string entry_id = register_order_entry(std::move(entry));
      stop_order_list.erase(record_id);
      co_await send_stop_config(one_stop, 2);
      post_send_info();
      co_await check_one_order(entry_id);
      if (!take_profit && loss_exit == "1") {
        log_info(std::string(LOSS_EXIT_LOG), true, true);
        // The run ends for good from here: its exit stamps the finish from its first step.
        Json exit_params = Json::object();
        exit_params["method"] = "loss_exit";
        co_await end_by_loss(std::static_pointer_cast<BaseCustomize>(shared_from_this()), std::move(exit_params));
      }
      result = true;
    }
  }
  if (send_stop) {
    stop_order_list.erase(record_id);
    co_await send_stop_config(one_stop, stop_status, stop_log_key, stop_log_params);
    post_send_info();
  }
  co_return result;
}

}  // namespace dao_v2::strategy::customize
