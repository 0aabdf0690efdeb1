// The start-up the single-pair orders share (the drawn-line order, the
// opening grab, the split order): the set-up's first reads (the pair and its
// configuration, the key), the margin mode a pair on okex must name and the
// end of a set-up that failed; and the run's opening (its admission, the
// order object's restart, the subscriptions, the start answer, the main loop
// and the wait for the loops' end), the release of what it subscribed and the
// settle after a failed start. An order states its feeds and what it resets;
// everything else is its own.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao/coin.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace dao_v2::strategy::common::order_start {

namespace asio = boost::asio;
namespace run_steps = runtime::run_steps;
using lib::Json;

// ---- the set-up ----

// Reads "identifier" into `identifier` (its parameter error when absent), set
// before the pair's configuration is asked so that a failure names the pair,
// then that configuration (asked of the host afresh with `fresh`): the 10013
// error "trading_conf_error" naming the pair when none can be had.
asio::awaitable<dao::coin::PairConfig> read_pair(lib::engine_context::EngineContextPtr context,
                                                 std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                                 const Json& params, std::optional<std::string>& identifier,
                                                 bool fresh);
// The key's id, "api_key_id" as text; its parameter error when absent.
std::string read_key(const Json& params);
// The margin mode an order on an okex pair must name ("isolated", its
// parameter error when absent); null on every other exchange. A configuration
// that names no exchange is an error.
Json okex_isolated(const dao::coin::PairConfig& conf, const Json& params);
// Ends a set-up that failed with `failure`: a CommonException (a parameter's
// or the pair's error) and a cancellation pass on as they are; anything else
// is logged and raised as the set-up failure "初始化失败".
[[noreturn]] void setup_failed(std::exception_ptr failure);

// ---- the run ----

// The pause after the subscriptions, before the start is answered, and after
// the release, before the close report.
inline constexpr std::chrono::milliseconds START_SETTLE{1000};
inline constexpr std::chrono::milliseconds CLOSE_SETTLE{2000};
// How often the end of the loops is looked for, and how long after a failed start.
inline constexpr std::chrono::milliseconds EXIT_POLL{2000};
inline constexpr std::chrono::milliseconds FAILED_EXIT_WAIT{10000};

// The feeds an order subscribes as its run starts and releases as it ends.
struct Feeds {
  bool book = false;
  bool ticker = false;
  bool trades = false;
};

struct Opening {
  Feeds feeds;
  // What a fresh run clears of the last one, after the run flag is set.
  std::function<void()> fresh;
  // Runs right after the start is answered: loops the order hands off beside its main loop.
  std::function<void()> answered;
};

namespace detail {

template <class Order>
void add_feed(run_steps::Steps& steps, Order* s, const Feeds& feeds, bool subscribe) {
  if (feeds.book) {
    if (subscribe) {
      steps.push_back({"subscribe the book", [s]() -> asio::awaitable<void> { co_await s->one_dao->cache_book(); }});
    } else {
      steps.push_back({"release the book", [s]() -> asio::awaitable<void> { co_await s->one_dao->uncache_book(); }});
    }
  }
  if (feeds.ticker) {
    if (subscribe) {
      steps.push_back(
          {"subscribe the ticker", [s]() -> asio::awaitable<void> { co_await s->one_dao->cache_ticker(); }});
    } else {
      steps.push_back(
          {"release the ticker", [s]() -> asio::awaitable<void> { co_await s->one_dao->uncache_ticker(); }});
    }
  }
  if constexpr (requires(Order& order) { order.trade_subscriber(); }) {
    if (!feeds.trades) return;
    if (subscribe) {
      steps.push_back({"subscribe the trades", [s]() -> asio::awaitable<void> {
                         co_await s->one_dao->cache_trades(s->trade_subscriber());
                       }});
    } else {
      steps.push_back({"release the trades", [s]() -> asio::awaitable<void> {
                         co_await s->one_dao->uncache_trades(s->trade_subscriber());
                       }});
    }
  }
}

}  // namespace detail

// Writes the admission, the start table and the settle of `run` for `s`.
// A run that finds one under way (a held run) only answers the start; a fresh
// one sets the run flag, clears what `opening.fresh` says and opens the task
// group again. The start table: the order object's restart, the feeds, the
// settle, the answer, the main loop (`check_ratio`) and the wait until every
// loop has ended after the stop. A plain function: GCC 12 rejects
// initializer lists inside coroutines.
template <class Order>
void open_run(run_steps::Sequence& run, Order* s, Opening opening) {
  const std::function<void()> fresh = std::move(opening.fresh);
  run.admit = [s, fresh]() -> asio::awaitable<bool> {
    s->is_check_state = true;
    if (s->process_is_running) {
      // A held run resumes: only the start is answered.
      if (const auto runner = s->master.lock()) co_await runner->start_response(Json::object());
      co_return false;
    }
    s->core.run_state = true;
    if (fresh) fresh();
    s->core.tasks.reopen();
    co_return true;
  };
  run.start.clear();
  run.start.push_back({"restart the order object", [s]() -> asio::awaitable<void> {
                         s->one_order->restart();
                         co_return;
                       }});
  detail::add_feed(run.start, s, opening.feeds, true);
  run.start.push_back({"settle", [s]() -> asio::awaitable<void> { co_await s->core.clocks.wait(START_SETTLE); }});
  const std::function<void()> answered = std::move(opening.answered);
  run.start.push_back({"answer the start", [s, answered]() -> asio::awaitable<void> {
                         if (const auto runner = s->master.lock()) co_await runner->start_response(Json::object());
                         if (answered) answered();
                       }});
  run.start.push_back({"main loop", [s]() -> asio::awaitable<void> { co_await s->check_ratio(); }});
  run.start.push_back({"wait for the loops' end", [s]() -> asio::awaitable<void> {
                         const std::function<bool()> ended = [s] { return s->all_process.empty() && !s->core.run_state; };
                         co_await runtime::loop_owner::poll_until(ended, EXIT_POLL, false);
                       }});
  // After a failed start the loops see the stop and end, within a bound.
  run.settle = [s]() -> asio::awaitable<void> {
    const std::function<bool()> ended = [s] { return s->all_process.empty(); };
    co_await runtime::loop_owner::poll_until(ended, EXIT_POLL, true, FAILED_EXIT_WAIT);
  };
}

// The release of an exit: the feeds given up, the order object closed, the settle.
template <class Order>
run_steps::Steps release_steps(Order* s, Feeds feeds) {
  run_steps::Steps steps;
  detail::add_feed(steps, s, feeds, false);
  steps.push_back({"close the order object", [s]() -> asio::awaitable<void> {
                     s->one_order->close();
                     co_return;
                   }});
  steps.push_back({"settle", [s]() -> asio::awaitable<void> { co_await s->core.clocks.wait(CLOSE_SETTLE); }});
  return steps;
}

}  // namespace dao_v2::strategy::common::order_start
