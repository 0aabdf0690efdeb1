// The runner commands, the ticker subscription, the price caps and the round end.
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::base_dca {

namespace status = conf::strategy_status_constant;

namespace {

// Both caps keep a limit order within 0.3 % of the last trade.
constexpr double PRICE_CAP_FACTOR = 1.003;

// Rounds with the order object's own price_precision. With no order object, or one whose precision
// is unset, the price passes through as it came.
double at_price_decimals(double price, const dao_v2::common::order_base::OrderPtr& one_order) {
  if (!one_order || !one_order->price_precision) return price;
  return lib::number_util::plain_round(price, *one_order->price_precision);
}

// A stop asks for the sell-out with 1 or "1"; anything else keeps the position.
bool asks_sell_out(const Json& params) {
  if (!params.is_object()) return false;
  const auto it = params.find("sellWhenStopped");
  if (it == params.end()) return false;
  // The text must match exactly: "1.0" or "true" keeps the position.
  if (it->is_string()) return it->get<std::string>() == "1";
  // A JSON true counts as a request too, although it is neither 1 nor "1".
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() == 1;
  return false;
}

// The shared_ptr comes in by value, so the coroutine frame keeps the strategy alive until
// send_info ends. Nobody waits for the result, so a failure has to end here in the log.
asio::awaitable<void> send_info_task(std::shared_ptr<BaseDca> self, bool must_send) {
  try {
    co_await self->send_info(must_send);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

// Zero, negative and NaN prices count as unknown just like an unset one, so callers need a single
// test before they calculate with the value.
std::optional<double> BaseDca::known_price(const std::optional<double>& price) {
  if (price && *price > 0) return price;
  return std::nullopt;
}

// Returns without waiting for the record. The strategy must already be owned by a shared_ptr,
// otherwise shared_from_this throws; this rules out a call from a constructor.
void BaseDca::post_send_info(bool must_send) {
  auto self = std::static_pointer_cast<BaseDca>(shared_from_this());
  runtime::run_steps::hand_off(core.tasks, send_info_task(std::move(self), must_send), "send info");
}

// Lowers a bid that is too high and leaves others alone. With a last price of 100 and two decimals
// the cap is 100.3: a bid of 101 becomes 100.3, a bid of 99 stays. With no known price there is no
// cap.
asio::awaitable<double> BaseDca::get_order_bid_price(double bid_price) {
  co_await refresh_prices();
  const std::optional<double> last = known_price(last_ticker_price);
  if (!last) co_return bid_price;
  const double check_price = at_price_decimals(*last * PRICE_CAP_FACTOR, one_order);
  co_return bid_price > check_price ? check_price : bid_price;
}

asio::awaitable<double> BaseDca::get_order_ask_price(double ask_price) {
  co_await refresh_prices();
  const std::optional<double> last = known_price(last_ticker_price);
  if (!last) co_return ask_price;
  // Divided, not multiplied by 0.997: the sell cap mirrors the buy cap exactly.
  const double check_price = at_price_decimals(*last / PRICE_CAP_FACTOR, one_order);
  co_return ask_price < check_price ? check_price : ask_price;
}

asio::awaitable<void> BaseDca::finish_round() {
  // Cancelling comes first: if it throws, the round's figures are still untouched.
  co_await cancel_dca_orders();
  open_price = 0;
  const std::int64_t now_time = co_await get_now_time();
  one_win = 0;
  one_win_booked = false;
  profit_time = now_time;
  // finish_number counts ended rounds and open_index names the current one. From their defaults 0
  // and 1, the first finished round leaves 1 and 2.
  finish_number += 1;
  open_index += 1;
  dca_index = 0;
  // While this is "1", check_round_state places a take-profit instead of letting a new first order
  // through.
  create_profit = "0";
  post_send_info(true);
}

// Only queues the signal; take_signals checks its content in a later pass of the loop.
asio::awaitable<void> BaseDca::handler_signal(Json params_) {
  if (!params_.is_object()) co_return;
  const auto it = params_.find("sign");
  if (it == params_.end() || it->is_null()) co_return;
  Json signal = *it;
  log_info(lib::pyformat("接收到信号: %s", signal));
  // Without a named signal nothing ever takes the queue: keeping the signal
  // would only let the queue grow for the strategy's whole life.
  if (signal_type.empty() || signal_type == PRICE_SIGNAL) {
    log_info(lib::pyformat("未设置外部信号类型, 丢弃信号: %s", signal));
    co_return;
  }
  // A full queue gives up its oldest entry, so the newest signal gets in.
  if (signal_list.size() >= SIGNAL_QUEUE_LIMIT) {
    log_info(lib::pyformat("信号队列已满, 丢弃最早的信号: %s", signal_list.front()));
    signal_list.pop_front();
  }
  signal_list.push_back(std::move(signal));
}

asio::awaitable<void> BaseDca::close_process(Json params_, bool local) {
  // A host stop overwrites the flag even when the key is missing, which gives "0". A local stop
  // keeps the earlier choice.
  if (!local) sell_when_stopped = asks_sell_out(params_) ? "1" : "0";
  if (params_.is_object()) {
    const auto method = params_.find("method");
    if (method != params_.end() && !method->is_null()) last_method = *method;
  }
  if (one_order) one_order->is_stopping = true;
  // The main loop watches this flag, and dca_pass also tests it before it goes on to place orders.
  core.run_state = false;
  is_exit = true;
  if (strategy_status == status::TRIGGER) {
    strategy_status = status::CANCELED;
  } else {
    strategy_status = status::CANCEL_SUCCESS;
  }
  co_return;
}

asio::awaitable<void> BaseDca::sub_websocket_one_order_data() {
  std::optional<std::string> failure;
  try {
    // Thrown only to reach the handler below, so a missing object is logged like a failed
    // subscription.
    if (!one_order || !one_dao) throw std::logic_error("no order object");
    one_order->restart();
    co_await one_dao->cache_ticker();
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  // A strategy without pushes still reads prices on request: it runs on.
  if (failure) log_info("订阅 " + lib::value_text::str(identifier) + " 的 WebSocket 数据失败: " + *failure);
}

asio::awaitable<void> BaseDca::unsub_websocket_one_order_data() {
  std::optional<std::string> failure;
  try {
    if (!one_order || !one_dao) throw std::logic_error("no order object");
    co_await one_dao->uncache_ticker();
  } catch (...) {
    failure = lib::exception_util::get_msg(std::current_exception());
  }
  // A release that failed still closes the order object.
  if (one_order) {
    try {
      one_order->close();
    } catch (...) {
      // The first failure is the one reported; a later one from close does not replace it.
      if (!failure) failure = lib::exception_util::get_msg(std::current_exception());
    }
  }
  if (failure) {
    log_info("取消订阅 " + lib::value_text::str(identifier) + " 的 WebSocket 数据失败: " + *failure);
  }
}

}  // namespace dao_v2::strategy::dca::base_dca
