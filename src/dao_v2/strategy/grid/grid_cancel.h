// The level cancels of a grid's cancel-all: each started at once on the
// grid's loop, all of them awaited, then the first failure in the order they
// were started is raised. No cancel is left running behind the cancel-all.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/grid/grid_common.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/task_group.h"

namespace dao_v2::strategy::grid::grid_cancel {

namespace asio = boost::asio;

class CancelBatch {
 public:
  // Starts one level's cancel; the task holds `owner` (the grid) until it
  // ends, also when nobody awaits it any more.
  void start(std::shared_ptr<void> owner, asio::awaitable<void> work);
  // Awaits every cancel started, then raises the first failure, if any.
  asio::awaitable<void> finish();

 private:
  lib::task_group::TaskGroup tasks_;
  std::vector<lib::task_group::TaskHandle> started_;
};

// What differs between the grids in one level's cancel.
struct LevelCancelTerms {
  // The codes that end the cancel as done; none: the order object refuses at once.
  std::optional<std::vector<lib::Json>> codes;
  // The log line names the level by the cancelled half's price, not its buy price.
  bool log_half_price = false;
};

// The cancel of one level's buy (is_bid) or sell order, within `mot` seconds
// when given, its answer judged and then booked through the level's check as
// a pass would book it.
template <class Grid>
asio::awaitable<void> cancel_level(std::shared_ptr<Grid> self, std::string cache_id, lib::Json mot, bool is_bid,
                                   LevelCancelTerms terms) {
  Grid& g = *self;
  const auto cache_order = g.order_list.find(cache_id);
  if (!cache_order) co_return;
  const std::string order_id = is_bid ? cache_order->bid_order_id : cache_order->ask_order_id;
  if (order_id.empty()) co_return;
  double named_price = cache_order->bid_price;
  if (terms.log_half_price && !is_bid) named_price = cache_order->ask_price;
  const char* text = is_bid ? "%s 买入撤单 %s" : "%s 卖出撤单 %s";
  lib::log_util::info(lib::pyformat(text, g.log_data(), named_price), true, true);
  const lib::Json cancel_id = order_id;
  const auto create_time = grid_common::order_time(*cache_order, is_bid);
  std::optional<double> seconds;
  if (!mot.is_null()) seconds = lib::number_util::get_number(mot);
  auto cancelled = co_await g.one_order->cancel_one_order_by_check_code(cancel_id, true, std::move(terms.codes),
                                                                        create_time, seconds);
  const bool go_on = co_await g.check_response_code(cancelled.code);
  if (!go_on) co_return;
  if (is_bid) {
    co_await g.check_bid(cache_id, std::move(cancelled.result), true);
  } else {
    co_await g.check_ask(cache_id, std::move(cancelled.result), true);
  }
}

}  // namespace dao_v2::strategy::grid::grid_cancel
