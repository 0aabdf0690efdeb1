// Withdrawing the grid's orders: one level's live buy or sell, with what it
// filled booked on the level, and every level's order when the grid leaves
// for good.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/strategy/grid/grid_cancel.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that hold an Order across an await; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::future_grid {

namespace {

// Levels whose cancels start together before a pause of PAUSE_SECONDS.
constexpr int CANCEL_GROUP = 11;
constexpr double PAUSE_SECONDS = 1;

}  // namespace

asio::awaitable<void> FutureGrid::cancel_bid(std::string cache_id, Json mot) {
  co_await cancel_level(std::move(cache_id), std::move(mot), true);
}

asio::awaitable<void> FutureGrid::cancel_ask(std::string cache_id, Json mot) {
  co_await cancel_level(std::move(cache_id), std::move(mot), false);
}

asio::awaitable<void> FutureGrid::cancel_level(std::string cache_id, Json mot, bool is_bid) {
  // An order whose placement went untold may stand: it is found first, so the cancel reaches it.
  if (all_order_lock.count(cache_id) == 0) {
    const grid_common::LevelLock lock(all_order_lock, cache_id);
    co_await settle_unknown_placement(cache_id, is_bid);
  }
  grid_cancel::LevelCancelTerms terms;
  if (check_code_list.is_array()) terms.codes.emplace(check_code_list.begin(), check_code_list.end());
  terms.log_half_price = true;
  co_await grid_cancel::cancel_level(shared_from_this(), std::move(cache_id), std::move(mot), is_bid, std::move(terms));
}

asio::awaitable<void> FutureGrid::cancel_all() {
  auto self = shared_from_this();
  if (is_cancel_all || !is_exit) co_return;
  is_cancel_all = true;
  std::exception_ptr failure;
  try {
    // The order-check loop ends its pass once it sees is_cancel_all; the
    // levels are not cancelled under a pass that still works them.
    co_await check_order_state.ended();
    lib::log_util::info(lib::pyformat("%s 开始撤单", log_data()), true, true);
    // With a budget the cancels keep going although the stop has marked the
    // order object stopping; without one each would give up after one try.
    const Json mot = conf::process_config::get().process_mot;
    grid_cancel::CancelBatch cancels;
    int index = 0;
    for (const std::string& cache_id : order_list.ids()) {
      LevelPtr one_cache = order_list.find(cache_id);
      if (!one_cache) continue;
      if (one_cache->order_side == "0") {
        cancels.start(self, cancel_bid(cache_id, mot));
      } else if (one_cache->order_side == "1") {
        cancels.start(self, cancel_ask(cache_id, mot));
      }
      ++index;
      if (index >= CANCEL_GROUP) {
        // The exchange's pacing: the stop that started the cancel-all must not end it.
        co_await grid_common::settle(core.clocks, PAUSE_SECONDS);
        index = 0;
      }
    }
    // Every cancel is awaited, also after one has failed, so none is still
    // working on the levels while the close-out sizes the position.
    co_await cancels.finish();
    lib::log_util::info(lib::pyformat("%s 撤单结束", log_data()), true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  is_cancel_all = false;
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  report_process_error(lib::exception_util::get_msg(failure));
}

}  // namespace dao_v2::strategy::grid::future_grid
