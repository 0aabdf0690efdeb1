// The drawn-line order's run: the start command as the runtime's start and
// exit steps, the stop, pause and hold commands, the trade feed and the check
// loop that decides, pass by pass, what step of the order's life comes next.
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/order_start.h"
#include "dao_v2/strategy/draw/draw.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::draw::draw {

namespace {

namespace status = conf::strategy_status_constant;
namespace loops = runtime::loop_owner;
namespace order_start = common::order_start;
namespace steps = runtime::run_steps;

constexpr const char* PROCESS_FAIL_MSG = "程序内部错误 %s";

// A null and an empty string both mean no order yet; a JSON value of another type, such as a
// number, counts as an id.
bool no_id(const Json& id) { return id.is_null() || (id.is_string() && id.get_ref<const std::string&>().empty()); }

}  // namespace

// Fills one step sequence with the opening, the exit with its close report, and the failure
// handler, then awaits it. The callbacks hold the bare pointer s, so self must stay in this frame
// until the sequence has ended.
asio::awaitable<void> Draw::start(Json) {
  auto self = shared_from_this();
  Draw* s = this;
  steps::Sequence run;
  run.log_tag = log_data();
  const order_start::Feeds feeds{.ticker = true, .trades = true};
  order_start::Opening opening;
  opening.feeds = feeds;
  // A pause flag left standing would make the close report below deny a stop whenever stop_by_self
  // is unset.
  opening.fresh = [s] { s->paused = false; };
  order_start::open_run(run, s, std::move(opening));
  runtime::core::Exit ending;
  ending.log_tag = log_data();
  ending.release = order_start::release_steps(s, feeds);
  ending.report = {
      {"close report",
       [s]() -> asio::awaitable<void> {
         const auto runner = s->master.lock();
         if (!runner) co_return;
         const std::string key = s->stop_msg_key.is_string() ? s->stop_msg_key.get<std::string>() : std::string();
         // Only these four keys report without an error; a stop message that is no string is read
         // as an empty key and so reports one.
         const bool clean = key == "drawOrderSuccess" || key == status::LOSS_SUCCESS ||
                            key == status::PROFIT_SUCCESS || key == status::CANCEL_SUCCESS;
         Json stop{{"error", !clean}, {"strategy_status", s->stop_msg_key}, {"params", s->stop_params}};
         // Ended by itself, or stopped by the host; a pause is no stop.
         const bool is_stop = s->stop_by_self.value_or(!s->paused);
         co_await runner->close_response(is_stop, std::move(stop));
       }},
  };
  run.exit = core.exit_steps(std::move(ending));
  // A failed start or run is an error stop: marked at once, so the last
  // record and the close report carry it, its warning handed off.
  run.fail = [s](const std::string& text) {
    s->process_fail("processError", lib::pyformat(PROCESS_FAIL_MSG, text), Json{{"error", text}});
    auto strategy = s->shared_from_this();
    // The pointer and the text go in as coroutine parameters, which live in the task's own frame;
    // captures would be lost with the lambda object.
    steps::hand_off(
        s->core.tasks,
        [](std::shared_ptr<Draw> d, std::string error) -> asio::awaitable<void> {
          std::exception_ptr failure;
          try {
            Json warn_params{{"dbKey", d->identifier ? Json(*d->identifier) : Json(nullptr)},
                             {"time", std::to_string(d->core.clocks.wall_seconds())},
                             {"error", error}};
            co_await d->send_warn("processError", "fail", std::move(warn_params));
          } catch (...) {
            failure = std::current_exception();
          }
          // A warning that could not be sent is dropped, but a cancellation has to go on to
          // whoever cancelled the task.
          if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
        }(strategy, text),
        "fail warning");
  };
  co_await steps::run(process_is_running, run);
}

// Clearing run_state ends the check loop, which watches it; the cancel key makes the close report
// a clean one.
asio::awaitable<void> Draw::close_process(Json) {
  if (one_order) one_order->is_stopping = true;
  core.run_state = false;
  strategy_status = std::string(status::CANCEL_SUCCESS);
  stop_msg_key = std::string(status::CANCEL_SUCCESS);
  co_return;
}

// Ends the loop as a stop does but sets no stop message; paused is what lets the close report tell
// the two apart.
asio::awaitable<void> Draw::pause(Json) {
  if (one_order) one_order->is_stopping = true;
  paused = true;
  core.run_state = false;
  co_return;
}

// The loop runs on: passes still drain trades and report the price, while expiry and the order's
// steps are skipped.
asio::awaitable<void> Draw::stop_check(Json) {
  is_check_state = false;
  co_return;
}

// Only queues the trades; the next pass of check_ratio_pass takes them. A trade without a readable
// date keeps an empty time.
void Draw::on_trades(const std::string&, const model::market_data::TradeList& data) {
  for (const auto& trade : data) {
    std::optional<double> time;
    if (const auto* date = trade.fields.find("date")) time = date->number();
    cache_trade.push_back(SeenTrade{trade.price, time});
  }
}

dao::exchange::socket_base::TradeHandler Draw::trade_subscriber() {
  return dao::exchange::socket_base::TradeHandler::of<&Draw::on_trades>(shared_from_this());
}

// Without the hold on its name it returns before touching any state, so a second call cannot reset
// the price and timers of a running loop.
asio::awaitable<void> Draw::check_ratio() {
  auto self = shared_from_this();
  loops::Hold hold = loops::enter(all_process, "check_ratio");
  if (!hold) co_return;
  strategy_status = std::string(status::RUNNING);
  last_trade_price.reset();
  last_trade_time.reset();
  last_price_report.restart();
  order_check.restart();
  // Candles from the start of a run whose order stood already count for the watch.
  if (watch_since == 0) watch_since = core.clocks.wall_seconds();
  loops::Loop loop;
  loop.name = "check_ratio";
  loop.period = PASS_INTERVAL;
  Draw* s = this;
  lib::periodic::Pass pass = [s]() -> asio::awaitable<void> {
    // The failure is kept and handled after the catch block because C++ forbids co_await inside a
    // handler.
    std::exception_ptr failure;
    try {
      co_await s->check_ratio_pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    const std::string text = lib::exception_util::get_msg(failure);
    co_await s->send_fail("processError", Json(text), lib::pyformat(PROCESS_FAIL_MSG, text));
  };
  co_await loops::run(std::move(hold), std::move(loop), loops::watch(core.run_state), std::move(pass));
}

// Takes at most one step of the order's life per pass: the first matching branch at the end
// decides, from the ids and prices earlier passes left behind.
asio::awaitable<void> Draw::check_ratio_pass() {
  auto self = shared_from_this();
  if (!core.run_state) co_return;
  // An expire_time of 0 or less never expires. With 1000, a pass at second 1000 goes on and one at
  // 1001 ends the order.
  if (is_check_state && expire_time > 0 && expire_time < core.clocks.wall_seconds()) {
    co_await send_fail("expired", nullptr, "画线下单到期");
    co_return;
  }
  std::optional<double> last_price;
  if (const auto ticker = one_dao->get_ticker()) last_price = ticker->last();
  // A price of 0 or less is no price.
  if (last_price && !(*last_price > 0)) last_price.reset();
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::vector<SeenTrade> trades;
  // Taking the whole batch before the early return below keeps the queue from growing during a
  // hold, and old prices from firing a stop later.
  trades.swap(cache_trade);
  for (const SeenTrade& trade : trades) {
    if (!(trade.price > 0)) continue;
    // Trades at 101, 99 and 103 give a low of 99 and a high of 103, so handler_stop also sees a
    // spike that fell between two passes.
    if (!min_price || *min_price > trade.price) min_price = trade.price;
    if (!max_price || *max_price < trade.price) max_price = trade.price;
    // A late trade, say of time 48 after one of 50, widens the range but does not become the last
    // price; at equal times or with a time missing, the newer arrival wins.
    if (!last_trade_price || !trade.time || !last_trade_time || *trade.time >= *last_trade_time) {
      last_trade_price = trade.price;
      last_trade_time = trade.time;
    }
  }
  last_price_report.offer(last_trade_price ? last_trade_price : last_price, conn_dao.lock());

  // Trade prices do not stand in for the ticker here: without a ticker price the order waits.
  if (!is_check_state || !last_price) co_return;
  // A placement whose answer was lost leaves order_id empty, so the next pass comes back here and
  // create_order asks by client id first.
  if (no_id(order_id)) {
    co_await create_order(*last_price);
  } else if (!finish_price && (check_first || order_check.due())) {
    // Both are reset before the await, so a check that throws waits for the timer instead of
    // repeating on every pass.
    order_check.restart();
    check_first = false;
    co_await check_order();
  } else if (!has_profit_loss) {
    co_await send_success();
  } else if (no_id(stop_order_id)) {
    // Entered on each pass until close_position has stored the id of a placed close.
    co_await handler_stop(max_price, min_price, last_price);
  } else if (stop_type == "loss") {
    co_await send_success(std::string(status::LOSS_SUCCESS));
  } else {
    co_await send_success(std::string(status::PROFIT_SUCCESS));
  }
}

}  // namespace dao_v2::strategy::draw::draw
