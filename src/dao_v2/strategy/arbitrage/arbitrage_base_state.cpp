// What the host hears of an order step on the legs: a "start" state when
// it begins, one "finish" once no step has run for the quiet interval (or the
// strategy stops), and the spread ratio of each open and close.
#include <chrono>
#include <exception>
#include <functional>

#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

// One state report; a failure to deliver it reaches nobody but the log.
asio::awaitable<void> send_state(std::shared_ptr<ArbitrageBase> self, std::string state) {
  const auto channel = self->channel();
  if (!channel) co_return;
  const Json report{{"state", state}};
  std::exception_ptr failure;
  try {
    co_await channel->connect_send_state(report);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

void send_spread_line(const ArbitrageBase& strategy, std::string_view key, std::string_view text,
                      double primary_price, double secondary_price) {
  const double ratio = lib::number_util::plain_round(primary_price / secondary_price - 1, strategy.ratio_precision);
  const Json send_params{
      {"ratio", lib::pyformat("%s", lib::number_util::plain_round(ratio * 100, strategy.ratio_precision))}};
  strategy.primary_order->send_log(Json(std::string(key)), std::nullopt, "log", send_params,
                                   lib::pyformat(text, ratio));
}

}  // namespace

asio::awaitable<void> ArbitrageBase::send_for_open(double primary_price, double secondary_price) {
  send_spread_line(*this, conf::log_key::OPEN_START, OPEN_START_LOG, primary_price, secondary_price);
  co_return;
}

asio::awaitable<void> ArbitrageBase::send_for_close(double primary_price, double secondary_price) {
  send_spread_line(*this, conf::log_key::CLOSE_START, CLOSE_START_LOG, primary_price, secondary_price);
  co_return;
}

asio::awaitable<void> ArbitrageBase::send_create_start() {
  last_op_state_time = lib::time_util::local_whole_seconds();
  is_creating = true;
  hand_off(send_state(self_of(*this), "start"), "send state");
  co_return;
}

asio::awaitable<void> ArbitrageBase::send_create_finish() {
  hand_off(send_create_finish_thread(), "send finish state");
  co_return;
}

asio::awaitable<void> ArbitrageBase::send_create_finish_thread() {
  const auto self = self_of(*this);
  last_op_state_time = lib::time_util::local_whole_seconds();
  is_creating = false;
  // One waiter at a time; it sees the newer time.
  if (is_sending_stop) co_return;
  is_sending_stop = true;
  const std::function<bool()> quiet = [this] {
    return !run_state ||
           (!is_creating && lib::time_util::local_whole_seconds() > last_op_state_time + stop_state_send_interval);
  };
  std::exception_ptr failure;
  try {
    co_await runtime::loop_owner::poll_until(quiet, std::chrono::milliseconds(1000), true);
    hand_off(send_state(self, "finish"), "send state");
  } catch (...) {
    failure = std::current_exception();
  }
  is_sending_stop = false;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
