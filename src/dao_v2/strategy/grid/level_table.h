// What the grids share: the fields of a level both grids keep and the table
// of levels by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dao_v2::strategy::grid::level_table {

// What a level of either grid keeps of its two halves: the bid half buys at
// `bid_price`, the ask half sells at `ask_price`. Each line holds one figure
// of both halves. Numbers are 0 until the cycle writes them; times are whole
// Unix seconds; flags are the texts "0" and "1". A grid's level derives from
// it and adds what only that grid keeps.
struct LevelHalves {
  std::optional<std::string> id;
  std::string bid_order_id, ask_order_id;
  double bid_price = 0, ask_price = 0;
  double bid_amount = 0, ask_amount = 0;
  double bid_trade = 0;  // value committed by the open bid
  double bid_finish_amount = 0, ask_finish_amount = 0;
  double bid_finish_trade = 0, ask_finish_trade = 0;
  double bid_rebate = 0, ask_rebate = 0;
  double bid_fee = 0, ask_fee = 0;
  double bid_cal_fee = 0, ask_cal_fee = 0;
  double bid_left_amount = 0, ask_left_amount = 0;
  double bid_left_trade = 0, ask_left_trade = 0;
  std::int64_t bid_time = 0, ask_time = 0;
  // Steady seconds, not saved: the last placement that gave no order, and the
  // placement of the working order (none for an order of an earlier run).
  std::optional<std::int64_t> bid_create_time, ask_create_time;
  std::optional<std::int64_t> bid_placed, ask_placed;
  std::string first = "0";           // "1": its opening half builds the initial position
  std::string init = "0";            // "1" once an order of the level was placed
  std::string state = "0";           // "1" while it holds what its opening half filled
  // The steady second of its last order poll while the price stood away from it; not saved.
  std::optional<std::int64_t> last_check_time;

  // A finished round's fills, fees and fill times, cleared for the next
  // round; prices, sizes and what the level carries over stay.
  void clear_round() {
    bid_finish_amount = ask_finish_amount = 0;
    bid_finish_trade = ask_finish_trade = 0;
    bid_fee = ask_fee = 0;
    bid_rebate = ask_rebate = 0;
    bid_cal_fee = ask_cal_fee = 0;
    bid_time = ask_time = 0;
  }
};

// The profit figures a grid keeps, as its status record and its "profitInfo"
// record report them.
struct ProfitFigures {
  double now_win = 0;  // the rounds' profit ("gridProfit")
  double total_profit = 0;
  double float_profit = 0;
  double total_year_profit_ratio = 0;
  double grid_year_profit_ratio = 0;
  double float_year_profit_ratio = 0;
};

// The grid's last price and the readings it came from (times in seconds).
struct PriceReadings {
  double last_price = 0;
  double last_ticker_time = 0;
  double last_kline_time = 0;
  double last_kline_max_price = 0;
  double last_kline_min_price = 0;
};

// The levels by id, in insertion order (the order of reports and snapshots).
// Levels are shared: a coroutine that holds one keeps it valid even when the
// level is removed from the table meanwhile.
template <class Level>
class LevelTable {
 public:
  using LevelPtr = std::shared_ptr<Level>;
  using Entry = std::pair<std::string, LevelPtr>;
  using const_iterator = typename std::list<Entry>::const_iterator;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  bool contains(const std::string& id) const { return index_.count(id) != 0; }

  // The level filed under `id`; null when none is.
  LevelPtr find(const std::string& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : found->second->second;
  }

  // Files `level` under `id`; an id already present keeps its place.
  void set(const std::string& id, LevelPtr level) {
    const auto found = index_.find(id);
    if (found != index_.end()) {
      found->second->second = std::move(level);
      return;
    }
    entries_.emplace_back(id, std::move(level));
    index_.emplace(id, std::prev(entries_.end()));
  }

  // Removes `id`; false when it was not there.
  bool erase(const std::string& id) {
    const auto found = index_.find(id);
    if (found == index_.end()) return false;
    entries_.erase(found->second);
    index_.erase(found);
    return true;
  }

  void clear() {
    entries_.clear();
    index_.clear();
  }

  // A snapshot of the ids, for walks that await between levels.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.first);
    return out;
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::list<Entry> entries_;
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace dao_v2::strategy::grid::level_table
