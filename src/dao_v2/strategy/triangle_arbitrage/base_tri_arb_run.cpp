// The runs the watch starts and what surrounds them: the order lock around
// the concrete class's hooks, the process error of a failed hook, the start
// lines and the order-phase "start"/"finish" states, the close-out of the
// three legs at exit and the legs' book subscriptions.
#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "conf/log_key.h"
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

// ---- the runs ----

asio::awaitable<void> BaseTriArb::run_open_position(double primary_price, double secondary_price,
                                                    double tertiary_price, std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, tertiary_price,
                                                       cancel_ratio] {
    return _open(primary_order, primary_config, secondary_order, secondary_config, tertiary_order, tertiary_config,
                 primary_price, secondary_price, tertiary_price, cancel_ratio);
  };
  co_await dispatch_opening(hook);
}

asio::awaitable<void> BaseTriArb::run_close_position(double primary_price, double secondary_price,
                                                     double tertiary_price, std::optional<double> cancel_ratio) {
  const auto self = self_of(*this);
  if (!all_legs_hold()) co_return;
  const std::function<asio::awaitable<void>()> hook = [this, primary_price, secondary_price, tertiary_price,
                                                       cancel_ratio]() -> asio::awaitable<void> {
    co_await _close(primary_order, primary_config, secondary_order, secondary_config, tertiary_order,
                    tertiary_config, primary_price, secondary_price, tertiary_price, cancel_ratio);
  };
  co_await dispatch(hook);
}

// ---- the hooks: nothing in the base ----

asio::awaitable<void> BaseTriArb::_open(OrderPtr, Json&, OrderPtr, Json&, OrderPtr, Json&, double, double, double,
                                        std::optional<double>) {
  co_return;
}

asio::awaitable<Json> BaseTriArb::_close(OrderPtr, Json&, OrderPtr, Json&, OrderPtr, Json&, double, double, double,
                                         std::optional<double>, bool) {
  co_return nullptr;
}


// ---- the start lines and the order-phase states ----

namespace {

// The logged ratio of a run's prices: the legs of `numerator_side` multiply
// the numerator, the others the denominator. Its orientation is the reverse
// of the watch's ratio of the same run.
double logged_ratio(BaseTriArb& strategy, const std::array<double, 3>& prices, std::string_view numerator_side) {
  double numerator = 1.0;
  double denominator = 1.0;
  auto three = strategy.legs();
  for (std::size_t i = 0; i < three.size(); ++i) {
    if (!(prices[i] > 0)) {
      throw std::invalid_argument(lib::pyformat("%s price %s is no price", three[i].name, prices[i]));
    }
    if (three[i].side == std::string(numerator_side)) {
      numerator *= prices[i];
    } else {
      denominator *= prices[i];
    }
  }
  return lib::number_util::plain_round(numerator / denominator - 1, strategy.ratio_precision);
}

void send_start_line(BaseTriArb& strategy, std::string_view key, std::string_view text, double ratio) {
  const Json send_params{
      {"ratio", lib::pyformat("%s", lib::number_util::plain_round(ratio * 100, strategy.ratio_precision))}};
  strategy.primary_order->send_log(Json(std::string(key)), std::nullopt, "log", send_params,
                                   lib::pyformat(text, ratio));
}

}  // namespace

asio::awaitable<void> BaseTriArb::send_for_open(double primary_price, double secondary_price, double tertiary_price) {
  const double ratio = logged_ratio(*this, {primary_price, secondary_price, tertiary_price}, "ask");
  send_start_line(*this, conf::log_key::OPEN_START, OPEN_START_LOG, ratio);
  co_return;
}

asio::awaitable<void> BaseTriArb::send_for_close(double primary_price, double secondary_price, double tertiary_price) {
  const double ratio = logged_ratio(*this, {primary_price, secondary_price, tertiary_price}, "bid");
  send_start_line(*this, conf::log_key::CLOSE_START, CLOSE_START_LOG, ratio);
  co_return;
}

// ---- its rounds of the engine's close-out ----

std::vector<OrderPtr> BaseTriArb::spread_legs() const { return {primary_order, secondary_order, tertiary_order}; }

bool BaseTriArb::close_out_done() const {
  for (const Json* config : {&primary_config, &secondary_config, &tertiary_config}) {
    if (leg_number(*config, "amount") > 0) return false;
  }
  return true;
}

asio::awaitable<Json> BaseTriArb::close_out_round(const std::vector<double>& prices) {
  return _close(primary_order, primary_config, secondary_order, secondary_config, tertiary_order, tertiary_config,
                prices[0], prices[1], prices[2], std::nullopt, true);
}

std::string BaseTriArb::close_out_left_text() const {
  return lib::pyformat(CLOSE_ALL_LEFT_LOG, primary_order->name, leg_number(primary_config, "amount"),
                       secondary_order->name, leg_number(secondary_config, "amount"), tertiary_order->name,
                       leg_number(tertiary_config, "amount"));
}

void BaseTriArb::close_out_begin() { log_info(std::string(CLOSE_ALL_START_LOG), true); }

void BaseTriArb::close_out_end() { log_info(std::string(CLOSE_ALL_END_LOG), true); }

// ---- the book subscriptions ----

using common::multi_leg::leg_subscription;

asio::awaitable<void> BaseTriArb::sub_websocket_data() {
  const auto self = self_of(*this);
  co_await sub_websocket_primary_order_data();
  co_await sub_websocket_secondary_order_data();
  co_await sub_websocket_tertiary_order_data();
}

asio::awaitable<void> BaseTriArb::unsub_websocket_data() {
  const auto self = self_of(*this);
  co_await unsub_websocket_primary_order_data();
  co_await unsub_websocket_secondary_order_data();
  co_await unsub_websocket_tertiary_order_data();
}

asio::awaitable<void> BaseTriArb::sub_websocket_primary_order_data() {
  co_await leg_subscription(self_of(*this), primary_order, primary_dao, true, "订阅主交易对WebSocket数据失败: ");
}

asio::awaitable<void> BaseTriArb::unsub_websocket_primary_order_data() {
  co_await leg_subscription(self_of(*this), primary_order, primary_dao, false, "取消订阅主交易对WebSocket数据失败: ");
}

asio::awaitable<void> BaseTriArb::sub_websocket_secondary_order_data() {
  co_await leg_subscription(self_of(*this), secondary_order, secondary_dao, true, "订阅次交易对WebSocket数据失败: ");
}

asio::awaitable<void> BaseTriArb::unsub_websocket_secondary_order_data() {
  co_await leg_subscription(self_of(*this), secondary_order, secondary_dao, false,
                            "取消订阅次交易对WebSocket数据失败: ");
}

asio::awaitable<void> BaseTriArb::sub_websocket_tertiary_order_data() {
  co_await leg_subscription(self_of(*this), tertiary_order, tertiary_dao, true, "订阅第三交易对WebSocket数据失败: ");
}

asio::awaitable<void> BaseTriArb::unsub_websocket_tertiary_order_data() {
  co_await leg_subscription(self_of(*this), tertiary_order, tertiary_dao, false,
                            "取消订阅第三交易对WebSocket数据失败: ");
}

}  // namespace dao_v2::strategy::triangle_arbitrage::base_tri_arb
