#include "console/grid_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace console {

namespace {

using lib::number_util::get_int;
using lib::number_util::get_number;

const Json& field(const Json& record, const char* key) {
  static const Json missing = nullptr;
  const auto found = record.find(key);
  return found == record.end() ? missing : *found;
}

std::string text_of(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return lib::value_text::str(value);
}

std::optional<double> number_of(const Json& record, const char* key) {
  const std::optional<double> value = get_number(field(record, key));
  if (value && std::isfinite(*value)) return value;
  return std::nullopt;
}

std::string fixed(double value, int digits) {
  // No "-0.00" for a figure that rounds to nothing.
  const double scale = std::pow(10.0, digits);
  if (std::round(std::fabs(value) * scale) == 0) value = 0;
  return lib::value_text::fixed_text(value, digits);
}

std::string clock_text(std::optional<std::int64_t> seconds) {
  if (!seconds || *seconds <= 0) return "";
  // A time in milliseconds is taken as such.
  std::time_t t = static_cast<std::time_t>(*seconds > 99999999999 ? *seconds / 1000 : *seconds);
  std::tm parts{};
  if (!localtime_r(&t, &parts)) return "";
  char out[16];
  std::strftime(out, sizeof out, "%H:%M:%S", &parts);
  return out;
}

// The run's state as the console shows it.
std::string status_words(const std::string& process, const std::string& strategy) {
  struct Word {
    const char* status;
    const char* words;
  };
  static constexpr Word PROCESS[] = {
      {"init", "starting"},        {"starting", "starting"},      {"processRunning", "running"},
      {"processPausing", "pausing"}, {"processPaused", "paused"},  {"processStopping", "stopping"},
      {"processStop", "stopped"},  {"processError", "failed"},
  };
  std::string out = process;
  for (const Word& w : PROCESS) {
    if (process == w.status) out = w.words;
  }
  if (out.empty()) out = "starting";
  if (!strategy.empty() && strategy != "running" && strategy != "initializing") out += " (" + strategy + ")";
  return out;
}

bool is_end(const std::string& process) { return process == "processStop" || process == "processError"; }

}  // namespace

GridView::GridView(ViewFormat format) : format_(format) {}

void GridView::reset(std::string strategy_id) {
  *this = GridView(format_);
  strategy_id_ = std::move(strategy_id);
}

bool GridView::take(const Json& payload) {
  if (!active() || !payload.is_object()) return false;
  if (text_of(field(payload, "strategy_id")) != strategy_id_) return false;
  const std::string method = text_of(field(payload, "method"));
  if (method == "gridInfo") return take_info(payload);
  if (method == "gridOrderInfo") return take_order_info(payload);
  if (method == "profitInfo") return take_profit(payload);
  if (text_of(field(payload, "log_key")) == "status") return take_status(payload);
  return false;
}

bool GridView::take_info(const Json& record) {
  if (auto v = number_of(record, "maxPrice")) max_price_ = v;
  if (auto v = number_of(record, "minPrice")) min_price_ = v;
  if (auto v = get_int(field(record, "gridNumber"))) level_count_ = v;
  if (auto v = number_of(record, "initCurrency")) investment_ = v;
  if (auto v = number_of(record, "gridProfit")) grid_profit_ = v;
  if (auto v = number_of(record, "floatProfit")) float_profit_ = v;
  if (auto v = number_of(record, "totalProfit")) total_profit_ = v;
  if (auto v = get_int(field(record, "finishNumber"))) cycles_ = v;
  if (auto v = number_of(record, "nowCoin")) coin_ = v;
  const std::string status = text_of(field(record, "strategyStatus"));
  if (!status.empty()) strategy_status_ = status;

  // The saved level list is the whole truth about the levels at that moment.
  const Json& list_text = field(record, "orderList");
  if (list_text.is_string()) {
    const Json list = lib::json_util::decode(list_text.get<std::string>(), Json());
    if (list.is_object()) {
      std::vector<Level> levels;
      for (const auto& [key, saved] : list.items()) {
        if (!saved.is_object()) continue;
        Level level;
        level.id = text_of(field(saved, "id"));
        if (level.id.empty()) level.id = key;
        level.buy_price = number_of(saved, "bp").value_or(0);
        level.sell_price = number_of(saved, "ap").value_or(0);
        level.buy_left = number_of(saved, "ba").value_or(0) - number_of(saved, "bfa").value_or(0);
        level.sell_left = number_of(saved, "aa").value_or(0) - number_of(saved, "afa").value_or(0);
        level.buy_order = text_of(field(saved, "bid"));
        level.sell_order = text_of(field(saved, "aid"));
        const std::string state = text_of(field(saved, "s"));
        level.state = state.empty() ? "0" : state;
        levels.push_back(std::move(level));
      }
      levels_ = std::move(levels);
    }
  }
  return true;
}

bool GridView::take_order_info(const Json& record) {
  const std::string id = text_of(field(record, "id"));
  const std::string state = text_of(field(record, "state"));
  if (state != "0" && state != "1") return false;
  // A record sent again (its answer was lost) is the same fill.
  const std::string key = id + "/" + state + "/" + text_of(field(record, "requestIndex"));
  if (!fills_seen_.insert(key).second) return false;

  const bool sold = state == "0";
  FillRow fill;
  fill.side = sold ? "sell" : "buy";
  const double price = number_of(record, sold ? "askAverage" : "bidAverage").value_or(0);
  const double amount = number_of(record, sold ? "askFinishAmount" : "bidFinishAmount").value_or(0);
  fill.price = price_text(price);
  fill.amount = amount_text(amount);
  fill.time = clock_text(get_int(field(record, sold ? "askTime" : "bidTime")));
  if (sold) fill.profit = money_text(number_of(record, "win").value_or(0), true);
  fills_.push_front(std::move(fill));
  while (fills_.size() > format_.fill_rows) fills_.pop_back();

  // The level turns before the next status record lists it again.
  if (Level* level = this->level(id)) {
    if (sold) {
      level->state = "0";
      level->sell_order.clear();
      level->buy_order.clear();
    } else {
      level->state = "1";
      level->buy_order.clear();
    }
  }
  return true;
}

bool GridView::take_profit(const Json& record) {
  if (auto v = number_of(record, "gridProfit")) grid_profit_ = v;
  if (auto v = number_of(record, "floatProfit")) float_profit_ = v;
  if (auto v = number_of(record, "totalProfit")) total_profit_ = v;
  return true;
}

bool GridView::take_status(const Json& record) {
  const std::string status = text_of(field(record, "status"));
  if (status.empty()) return false;
  process_status_ = status;
  if (is_end(status)) ended_ = true;
  return true;
}

GridView::Level* GridView::level(const std::string& id) {
  for (Level& level : levels_) {
    if (level.id == id) return &level;
  }
  return nullptr;
}

std::vector<LevelRow> GridView::levels() const {
  std::vector<const Level*> sorted;
  for (const Level& level : levels_) sorted.push_back(&level);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Level* a, const Level* b) { return a->buy_price > b->buy_price; });
  std::vector<LevelRow> rows;
  for (const Level* level : sorted) {
    LevelRow row;
    row.buy_at = price_text(level->buy_price);
    row.sell_at = level->sell_price > 0 ? price_text(level->sell_price) : "";
    if (level->state == "1") {
      row.state = level->sell_order.empty() ? "holding" : "selling";
      if (!level->sell_order.empty()) row.order = "sell " + amount_text(level->sell_left) + " #" + level->sell_order;
    } else {
      row.state = level->buy_order.empty() ? "waiting" : "buying";
      if (!level->buy_order.empty()) row.order = "buy " + amount_text(level->buy_left) + " #" + level->buy_order;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::size_t GridView::rows_above(double price) const {
  return static_cast<std::size_t>(
      std::count_if(levels_.begin(), levels_.end(), [price](const Level& level) { return level.buy_price > price; }));
}

GridSummary GridView::summary() const {
  GridSummary s;
  s.strategy_id = strategy_id_;
  s.status = status_words(process_status_, strategy_status_);
  if (max_price_ && min_price_) s.range = price_text(*min_price_) + " - " + price_text(*max_price_);
  if (level_count_) s.levels = std::to_string(*level_count_);
  if (investment_) s.investment = fixed(*investment_, format_.price_digits);
  s.grid_profit = money_text(grid_profit_, true);
  s.float_profit = money_text(float_profit_, true);
  s.total_profit = money_text(total_profit_, true);
  if (cycles_) s.cycles = std::to_string(*cycles_);
  if (coin_) s.coin = amount_text(*coin_);
  return s;
}

std::string GridView::price_text(double price) const { return fixed(price, format_.price_digits); }

std::string GridView::amount_text(double amount) const { return fixed(amount, format_.amount_digits); }

std::string GridView::money_text(std::optional<double> value, bool sign) const {
  if (!value) return "";
  std::string out = fixed(*value, format_.money_digits);
  if (sign && out.front() != '-') out = "+" + out;
  return out;
}

}  // namespace console
