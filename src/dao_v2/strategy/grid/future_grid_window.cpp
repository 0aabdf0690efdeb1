// The order window of each side: live orders only on the levels nearest the
// market. Walking outward, live orders keep their places, empty levels get an
// order until min_order_number places are taken, and every live order beyond
// place max_order_number is cancelled. Places are counted, not levels: a
// level not yet eligible, or a new order that does not rest on its side of
// the market, takes none, so the window reaches one level further out.
#include <cstdint>
#include <string>
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

// The spacing of placements on one side, and the extra pause after one that
// gave no order.
constexpr double PLACE_PAUSE = 0.1;
constexpr double FAILED_PLACE_PAUSE = 1;

}  // namespace

asio::awaitable<void> FutureGrid::check_bid_number(SortList bid_sort_list) {
  co_await check_side_number(true, std::move(bid_sort_list));
}

asio::awaitable<void> FutureGrid::check_ask_number(SortList ask_sort_list) {
  co_await check_side_number(false, std::move(ask_sort_list));
}

std::int64_t FutureGrid::side_order_number(bool is_bid) const {
  if (is_bid) return get_bid_order_number();
  return get_ask_order_number();
}

asio::awaitable<void> FutureGrid::check_side_number(bool is_bid, SortList sort_list) {
  const auto self = shared_from_this();
  const std::int64_t cache_number = side_order_number(is_bid);
  double order_number = 0;
  for (const auto& entry : sort_list) {
    if (!core.run_state || is_cancel_all) co_return;
    const std::string cache_id = entry.first;
    const LevelPtr level = order_list.find(cache_id);
    if (!level) continue;
    bool has_order = !level->ask_order_id.empty();
    if (is_bid) has_order = !level->bid_order_id.empty();

    if (has_order) {
      order_number += 1;
      if (order_number > max_order_number) {
        if (is_bid) {
          co_await cancel_bid(cache_id);
        } else {
          co_await cancel_ask(cache_id);
        }
      }
      continue;
    }
    if (order_number >= min_order_number) {
      order_number += 1;
      continue;
    }

    // Without an opening position the grid orders on a level it never used
    // only once the market has come to it.
    bool create = true;
    if (is_init == "0") {
      bool reached = last_price > 0 && last_price <= level->ask_price;
      if (is_bid) reached = last_price > 0 && last_price >= level->bid_price;
      create = level->init == "1" || reached;
    }
    if (!create) continue;

    // Orders placed elsewhere meanwhile may already fill the side.
    if (cache_number > 0 && static_cast<double>(side_order_number(is_bid)) > max_order_number) {
      order_number += 1;
      continue;
    }

    if (is_bid) {
      co_await update_bid(cache_id);
    } else {
      co_await update_ask(cache_id);
    }
    co_await core.sleep(PLACE_PAUSE);

    bool placed = !level->ask_order_id.empty();
    if (is_bid) placed = !level->bid_order_id.empty();
    if (placed) {
      // An order on the wrong side of the market fills at once and so leaves the window.
      bool rests = last_price < level->ask_price;
      if (is_bid) rests = last_price > level->bid_price;
      if (rests) order_number += 1;
    } else {
      order_number += 1;
      co_await core.sleep(FAILED_PLACE_PAUSE);
    }
  }
}

}  // namespace dao_v2::strategy::grid::future_grid
