// What the console shows of one spot grid, built from the records the engine
// reports: the levels from the status record's saved level list, the fills
// from the level records, the profit figures from both and from the profit
// record. Every figure is formatted here, so the screen only lays text out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/json.h"

namespace console {

using lib::Json;

// One level, as a row of the table.
struct LevelRow {
  std::string buy_at;
  std::string sell_at;
  // "buying" (its buy rests), "waiting" (no order yet), "selling" (holds coin,
  // its sell rests), "holding" (holds coin, no sell yet).
  std::string state;
  std::string order;  // "buy 0.00333 #1000003"; empty when none rests
  bool operator==(const LevelRow&) const = default;
};

// One fill of a level's order.
struct FillRow {
  std::string time;  // local HH:MM:SS
  std::string side;  // "buy" or "sell"
  std::string amount;
  std::string price;
  std::string profit;  // the cycle's profit with its sign, for a sell; else empty
  bool operator==(const FillRow&) const = default;
};

// The grid's headline figures.
struct GridSummary {
  std::string strategy_id;
  std::string status;  // the run's state in words
  std::string range;   // "29400.00 - 30600.00"; empty before the first status record
  std::string levels;  // "10"
  std::string investment;
  std::string grid_profit;  // booked by completed cycles
  std::string float_profit;
  std::string total_profit;
  std::string cycles;  // completed buy-and-sell cycles
  std::string coin;    // coin the grid holds
  bool operator==(const GridSummary&) const = default;
};

struct ViewFormat {
  int price_digits = 2;
  int amount_digits = 5;
  int money_digits = 4;
  // Fills kept, newest first.
  std::size_t fill_rows = 12;
};

class GridView {
 public:
  explicit GridView(ViewFormat format = {});

  // Forgets the last grid: the records of `strategy_id` follow.
  void reset(std::string strategy_id);
  // Takes the payload of one frame the engine sent; true when what the view
  // shows changed. Records of another strategy and payloads that are no
  // records of a grid change nothing.
  bool take(const Json& payload);

  bool active() const { return !strategy_id_.empty(); }
  const std::string& strategy_id() const { return strategy_id_; }
  // Whether the run has ended (stopped, failed or refused).
  bool ended() const { return ended_; }

  // Highest price first.
  std::vector<LevelRow> levels() const;
  // How many rows of levels() lie above `price`: where the price line goes.
  std::size_t rows_above(double price) const;
  const std::deque<FillRow>& fills() const { return fills_; }
  GridSummary summary() const;
  std::string price_text(double price) const;
  std::string amount_text(double amount) const;

 private:
  struct Level {
    std::string id;
    double buy_price = 0;
    double sell_price = 0;
    double buy_left = 0;   // of the resting buy
    double sell_left = 0;  // of the resting sell
    std::string buy_order;
    std::string sell_order;
    std::string state = "0";
  };

  bool take_info(const Json& record);
  bool take_order_info(const Json& record);
  bool take_profit(const Json& record);
  bool take_status(const Json& record);
  std::string money_text(std::optional<double> value, bool sign) const;
  Level* level(const std::string& id);

  ViewFormat format_;
  std::string strategy_id_;
  bool ended_ = false;
  std::vector<Level> levels_;
  std::deque<FillRow> fills_;
  std::set<std::string> fills_seen_;
  std::string process_status_;
  std::string strategy_status_;
  std::optional<double> max_price_;
  std::optional<double> min_price_;
  std::optional<std::int64_t> level_count_;
  std::optional<double> investment_;
  std::optional<double> grid_profit_;
  std::optional<double> float_profit_;
  std::optional<double> total_profit_;
  std::optional<std::int64_t> cycles_;
  std::optional<double> coin_;
};

}  // namespace console
