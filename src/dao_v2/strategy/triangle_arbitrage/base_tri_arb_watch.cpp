// The spread watch: once a period the three legs' cached books give the
// cycle's open ratio (the buying legs' asks over the selling legs' bids, less
// 1) and its close ratio (the selling legs' asks over the buying legs' bids,
// less 1); with fresh books and a ratio at or above its threshold for
// `number` passes in a row, the open or close run is handed to the loop. The
// watch runs on while a run holds the order lock after a stop, so that run
// finishes before the exit steps.
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/triangle_arbitrage/base_tri_arb.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb {

namespace {

namespace loop_owner = runtime::loop_owner;
using common::multi_leg::Book;
using common::multi_leg::is_complete;
using common::multi_leg::is_market_source;

}  // namespace

void BaseTriArb::clear_live_ratios() {
  current_close_ratio = 0;
  current_open_ratio = 0;
}

asio::awaitable<void> BaseTriArb::_check_ratio() {
  const auto self = self_of(*this);
  bool is_depth_timeout = false;
  co_await init_strategy_status();
  hand_offs::send_info(*this);
  loop_owner::Loop loop;
  loop.name = "triangle spread watch";
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(check_ratio_interval * 1000)));
  // A thousand triangles on one loop watch once a second: their pauses share the coarse beat.
  loop.grain = loop_owner::Grain::coarse;
  const lib::periodic::Pass pass = [this, &is_depth_timeout]() -> asio::awaitable<void> {
    if (!core.run_state) co_return;
    std::exception_ptr failure;
    try {
      check_ratio_pass(is_depth_timeout);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    fail_process(failure);
  };
  co_await loop_owner::run(loop_owner::Hold([] {}), std::move(loop), loop_owner::watch(core.run_state), pass);
  // Stopped: a run in flight still finishes; it frees the lock on every way out.
  const std::function<bool()> released = [this] { return !order_state; };
  if (order_state) co_await loop_owner::poll_until(released, std::chrono::milliseconds(1000), false);
}

void BaseTriArb::check_ratio_pass(bool& is_depth_timeout) {
  auto three = legs();
  std::array<Book, 3> books;
  for (std::size_t i = 0; i < three.size(); ++i) books[i] = three[i].dao->get_book_price();
  for (const Book& book : books) {
    if (!is_complete(book)) {
      reset_check_number();
      return;
    }
  }
  std::array<double, 3> open_prices{};
  std::array<double, 3> close_prices{};
  double open_numerator = 1.0;
  double open_denominator = 1.0;
  double close_numerator = 1.0;
  double close_denominator = 1.0;
  for (std::size_t i = 0; i < three.size(); ++i) {
    const double bid = books[i]->bids.front().price;
    const double ask = books[i]->asks.front().price;
    if (three[i].side == "ask") {
      open_prices[i] = bid;
      close_prices[i] = ask;
      open_denominator *= bid;
      close_numerator *= ask;
    } else {
      open_prices[i] = ask;
      close_prices[i] = bid;
      open_numerator *= ask;
      close_denominator *= bid;
    }
  }
  current_open_ratio = lib::number_util::plain_round(open_numerator / open_denominator - 1, ratio_precision);
  current_close_ratio = lib::number_util::plain_round(close_numerator / close_denominator - 1, ratio_precision);

  const std::int64_t now_time = core.clocks.wall_ms();
  for (std::size_t i = 0; i < three.size(); ++i) {
    const Book& book = books[i];
    const bool market = is_market_source(book);
    if (book->time + (market ? book_market_timeout : book_timeout) >= now_time) continue;
    if (!is_depth_timeout) {
      primary_order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_TIMEOUT)), std::string(), "log");
      is_depth_timeout = true;
    }
    const std::string coin = primary_order->coin_name.value_or("");
    if (market) {
      lib::log_util::info(lib::pyformat("%s %s market 深度数据超时 %s %s", coin, three[i].name, book->time, now_time));
    } else {
      log_info(coin + " " + three[i].name + " other 深度数据超时 " + std::to_string(book->time) + " " +
               std::to_string(now_time));
    }
    reset_check_number();
    return;
  }
  if (is_depth_timeout) {
    primary_order->send_log(Json(std::string(conf::log_key::DEPTH_UPDATE_RECOVER)), std::string(), "success", nullptr,
                            std::string(DEPTH_RECOVER_LOG));
    is_depth_timeout = false;
  }

  if (open && current_open_ratio >= open_ratio) {
    current_open_number += 1;
  } else {
    current_open_number = 0;
  }
  if (close && current_close_ratio >= close_ratio) {
    current_close_number += 1;
  } else {
    current_close_number = 0;
  }
  // Not awaited: the lock decides which of them runs, and the watch goes on.
  if (current_open_number > 0 && static_cast<double>(current_open_number) >= number) {
    hand_off(run_open_position(open_prices[0], open_prices[1], open_prices[2], open_ratio), "run_open_position");
  }
  if (current_close_number > 0 && static_cast<double>(current_close_number) >= number) {
    hand_off(run_close_position(close_prices[0], close_prices[1], close_prices[2], close_ratio),
             "run_close_position");
  }
}

}  // namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb
