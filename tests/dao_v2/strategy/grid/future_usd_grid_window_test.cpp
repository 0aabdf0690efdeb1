#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/future_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::future_usd_grid::SortList;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::order_record;
using lib::Json;
using model::order_model::Order;

// One level of a side, nearest the market first:
//   'L' a working order, '.' empty and used before, 'n' empty and never used,
//   'x' empty, and the exchange refuses its order, '-' listed but gone from the table.
// Result rows use '1' for a level holding an order afterwards and '0' for none
// ('-' stays '-').
struct Case {
  std::string name;
  bool is_bid;
  std::string levels;
  std::string is_init = "1";
  double last_price = 150;
  double min_number = 2;
  double max_number = 3;
  std::string after;
  std::vector<int> cancelled;  // positions in the row, 1-based, in cancel order
};

// Buy levels from 100 down and sell levels from 200 up, one a price step
// apart, on a running grid with a market price between them. Placements get
// ids "o1", "o2", ...; a cancel finds its order cancelled.
class FutureGridWindow : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
    grid->core.run_state = true;
    dao->on_place = [this](const auto& intent) -> std::optional<Order> {
      placed_at.push_back(time.now());
      const double price = intent.price.is_number() ? intent.price.template get<double>() : 0;
      if (refused.count(price) != 0) return std::nullopt;
      return order_record("o" + std::to_string(++placed_count), "open");
    };
    dao->on_call = [this](const auto& call) {
      if (call.what == "get_order" && dao->order_replies.empty()) {
        dao->order_replies.push_back(order_record(call.arg.template get<std::string>(), "canceled"));
      }
    };
  }

  static double price_at(bool is_bid, std::size_t index) {
    if (is_bid) return 100 - static_cast<double>(index);
    return 200 + static_cast<double>(index);
  }
  static std::string id_at(std::size_t index) { return std::to_string(index + 1); }

  // Files the levels of a row and gives the side's list, nearest first.
  SortList file(bool is_bid, const std::string& row) {
    grid->order_list.clear();
    refused.clear();
    SortList list;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const double price = price_at(is_bid, i);
      list.emplace_back(id_at(i), price);
      if (row[i] == '-') continue;
      LevelPtr level;
      if (is_bid) {
        level = add_level(id_at(i), price, price + 1, 0.1);
      } else {
        level = add_level(id_at(i), price - 1, price, 0.1, "s");
      }
      level->init = row[i] == 'n' ? "0" : "1";
      if (row[i] == 'L') {
        if (is_bid) {
          level->bid_order_id = "w" + id_at(i);
          level->bid_time = static_cast<std::int64_t>(time.now());
        } else {
          level->ask_order_id = "w" + id_at(i);
          level->ask_time = static_cast<std::int64_t>(time.now());
        }
      }
      if (row[i] == 'x') refused.insert(price);
    }
    return list;
  }
  void keep(bool is_bid, SortList list) {
    if (is_bid) {
      run(grid->check_bid_number(std::move(list)));
    } else {
      run(grid->check_ask_number(std::move(list)));
    }
  }
  std::string row_after(bool is_bid, std::size_t size) const {
    std::string row;
    for (std::size_t i = 0; i < size; ++i) {
      const LevelPtr level = grid->order_list.find(id_at(i));
      if (!level) {
        row += '-';
        continue;
      }
      const std::string& order_id = is_bid ? level->bid_order_id : level->ask_order_id;
      row += order_id.empty() ? '0' : '1';
    }
    return row;
  }
  // The rows' positions of the cancelled orders, in order.
  std::vector<int> cancelled() const {
    std::vector<int> positions;
    for (const auto& call : dao->calls) {
      if (call.what == "cancel") positions.push_back(std::stoi(call.arg.get<std::string>().substr(1)));
    }
    return positions;
  }

  std::vector<double> placed_at;
  std::set<double> refused;
  int placed_count = 0;
};

TEST_F(FutureGridWindow, EachSideKeepsOrdersOnlyOnItsWindowNearestTheMarket) {
  const std::vector<Case> cases = {
      {"empty list", true, "", "1", 150, 2, 3, "", {}},
      {"live orders beyond the window are cancelled in list order", true, "LLLLL", "1", 150, 2, 3, "11100", {4, 5}},
      {"empty levels are filled up to the threshold", true, "L....", "1", 150, 2, 3, "11000", {}},
      {"between the threshold and the limit live orders stay", true, "..LL", "1", 150, 2, 3, "1110", {4}},
      {"threshold equal to the limit", true, "..L.L", "1", 150, 3, 3, "11100", {5}},
      {"a side over its limit places nothing but still counts", true, "L.LLL", "1", 150, 2, 3, "10100", {4, 5}},
      {"a level gone from the table takes no place", true, "-..", "1", 150, 1, 3, "-10", {}},
      {"a refused order takes a place", true, "x..", "1", 150, 2, 3, "010", {}},
      {"a new buy at the market price takes no place", true, "...", "1", 100, 1, 3, "110", {}},
      {"without an opening position a never-used buy waits for the market", true, "n.n", "0", 99.5, 2, 3, "011",
       {}},
      {"without an opening position and without a price only used levels", true, "n.n", "0", 0, 2, 3, "010", {}},
      {"with an opening position a never-used buy is filled", true, "n.n", "1", 150, 2, 3, "110", {}},
      {"sells: live orders beyond the window", false, "LLLLL", "1", 150, 2, 3, "11100", {4, 5}},
      {"sells: empty levels up to the threshold", false, "L....", "1", 150, 2, 3, "11000", {}},
      {"sells: a new sell at the market price takes no place", false, "...", "1", 200, 1, 3, "110", {}},
      {"sells: a never-used sell waits for the market", false, "n.n", "0", 200.5, 2, 3, "011", {}},
      {"sells: a refused order takes a place", false, "x..", "1", 150, 2, 3, "010", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->calls.clear();
    grid->is_init = c.is_init;
    grid->last_price = c.last_price;
    grid->min_order_number = c.min_number;
    grid->max_order_number = c.max_number;
    keep(c.is_bid, file(c.is_bid, c.levels));
    EXPECT_EQ(row_after(c.is_bid, c.levels.size()), c.after);
    EXPECT_EQ(cancelled(), c.cancelled);
  }
}

TEST_F(FutureGridWindow, WithTheDefaultsTwentyFiveLiveBuysKeepTheTwentyNearest) {
  keep(true, file(true, std::string(25, 'L')));
  EXPECT_EQ(row_after(true, 25), std::string(20, '1') + std::string(5, '0'));
  EXPECT_EQ(cancelled(), (std::vector<int>{21, 22, 23, 24, 25}));
}

TEST_F(FutureGridWindow, WithTheDefaultsTenLiveBuysGetSixMoreEachAtLeastATenthOfASecondApart) {
  keep(true, file(true, std::string(10, 'L') + std::string(15, '.')));
  EXPECT_EQ(row_after(true, 25), std::string(16, '1') + std::string(9, '0'));
  ASSERT_EQ(placed_at.size(), 6u);
  for (std::size_t i = 1; i < placed_at.size(); ++i) EXPECT_GE(placed_at[i] - placed_at[i - 1], 0.1 - 1e-5);
}

TEST_F(FutureGridWindow, FarOrdersAreCancelledBeforeTheGapNearTheMarketIsFilledInTheNextPass) {
  // Live orders at positions 1 to 10 and 30 to 45: 26 at the start.
  const std::string row = std::string(10, 'L') + std::string(19, '.') + std::string(16, 'L');
  SortList list = file(true, row);
  keep(true, list);
  EXPECT_TRUE(placed_at.empty());
  EXPECT_EQ(row_after(true, row.size()), std::string(10, '1') + std::string(35, '0'));
  std::vector<int> far;
  for (int i = 30; i <= 45; ++i) far.push_back(i);
  EXPECT_EQ(cancelled(), far);

  keep(true, list);
  EXPECT_EQ(row_after(true, row.size()), std::string(16, '1') + std::string(29, '0'));
}

TEST_F(FutureGridWindow, ARefusedOrderPausesTheSideForASecond) {
  grid->min_order_number = 3;
  keep(true, file(true, "x.."));
  ASSERT_EQ(placed_at.size(), 3u);
  EXPECT_GE(placed_at[1] - placed_at[0], 1.1 - 1e-5);
  EXPECT_LT(placed_at[2] - placed_at[1], 1);
}

TEST_F(FutureGridWindow, APassEndsAtTheNextLevelOnceTheGridStopsOrCancels) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "cancelling all");
    grid->core.run_state = true;
    grid->is_cancel_all = false;
    placed_at.clear();
    SortList list = file(true, "...");
    grid->min_order_number = 3;
    dao->on_place = [this, stop](const auto&) -> std::optional<Order> {
      placed_at.push_back(time.now());
      if (stop) {
        grid->core.run_state = false;
      } else {
        grid->is_cancel_all = true;
      }
      return order_record("o" + std::to_string(++placed_count), "open");
    };
    keep(true, list);
    EXPECT_EQ(placed_at.size(), 1u);
  }
}

}  // namespace
