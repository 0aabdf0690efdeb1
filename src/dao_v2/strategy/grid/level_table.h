// What the grids share: the table of levels by id and the strategy contract
// under the name the grids need for their own run flag.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exceptions/strategy_contract.h"

namespace dao_v2::strategy::grid::level_table {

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

// The strategy contract under the name the grids need for their own run
// flag: a grid's field `run_state` hides the contract's query.
class GridContract : public exceptions::strategy_contract::StrategyContract {
 public:
  bool run_state() const final { return is_running(); }

 protected:
  virtual bool is_running() const = 0;
};

}  // namespace dao_v2::strategy::grid::level_table
