// The strategy's run around the spread check: the periodic processes beside
// it (funding refresh, balance check, manual operations), the legs' book
// subscriptions, its rounds of the engine's close-out, and new order objects
// for a leg whose pair changed.
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

asio::awaitable<void> ArbitrageBase::start_spread_processes() {
  const auto self = self_of(*this);
  // Many strategies on one loop run these at once: their pauses share the coarse beat.
  constexpr auto coarse = runtime::loop_owner::Grain::coarse;
  // Without a funding condition the refresh has nothing to ask.
  hand_offs::process(*this,
                     base_strategy::run_process(
                         *this, [self] { return self->update_fund_ratio(); }, "update_fund_ratio",
                         fund_update_interval, true, coarse, [this] { return !wants_fund_ratio(); }),
                     "update_fund_ratio");
  // The balance check needs no wait, and the manual queue is empty as a rule:
  // their calls are done where their pauses end, without resuming the processes.
  hand_offs::process(*this,
                     base_strategy::run_process(
                         *this, [self] { return self->_auto_position(); }, "auto_position_thread", 1, false, coarse,
                         [this] {
                           auto_position_pass();
                           return true;
                         }),
                     "auto_position_thread");
  hand_offs::process(*this,
                     base_strategy::run_process(
                         *this, [self] { return self->handler_op_thread(); }, "handler_op_thread", 1, false, coarse,
                         [this] { return quiet_op_thread(); }),
                     "handler_op_thread");
  co_return;
}

std::vector<OrderPtr> ArbitrageBase::spread_legs() const {
  if (is_high) return {primary_order, secondary_order};
  return {secondary_order, primary_order};
}

asio::awaitable<Json> ArbitrageBase::close_out_round(const std::vector<double>& prices) {
  const std::optional<std::string> over = std::string(PRICE_OVER);
  Json& first_conf = is_high ? primary_config : secondary_config;
  Json& second_conf = is_high ? secondary_config : primary_config;
  const std::vector<OrderPtr> legs = spread_legs();
  co_return co_await _close(legs[0], first_conf, legs[1], second_conf, prices[0], prices[1], std::nullopt, 10, over,
                            over, true);
}

std::string ArbitrageBase::close_out_left_text() const {
  return lib::pyformat(CLOSE_ALL_LEFT_LOG, primary_order->name, common::spread_engine::leg_amount(primary_config),
                       secondary_order->name, common::spread_engine::leg_amount(secondary_config));
}

using common::multi_leg::leg_subscription;

asio::awaitable<void> ArbitrageBase::sub_websocket_primary_order_data() {
  co_await leg_subscription(self_of(*this), primary_order, primary_dao, true, "订阅主交易对WebSocket数据失败: ");
}

asio::awaitable<void> ArbitrageBase::unsub_websocket_primary_order_data() {
  co_await leg_subscription(self_of(*this), primary_order, primary_dao, false, "取消订阅主交易对WebSocket数据失败: ");
}

asio::awaitable<void> ArbitrageBase::sub_websocket_secondary_order_data() {
  co_await leg_subscription(self_of(*this), secondary_order, secondary_dao, true, "订阅次交易对WebSocket数据失败: ");
}

asio::awaitable<void> ArbitrageBase::unsub_websocket_secondary_order_data() {
  co_await leg_subscription(self_of(*this), secondary_order, secondary_dao, false,
                            "取消订阅次交易对WebSocket数据失败: ");
}

namespace {

// An order object of the leg's account and settings on `identifier`; none,
// logged, when it cannot be built. The leg map stays as it is.
asio::awaitable<OrderPtr> new_leg_order(std::shared_ptr<ArbitrageBase> self, Json leg, std::string identifier,
                                        std::string failure_text) {
  Json leg_params = leg.is_object() ? leg : Json::object();
  leg_params["identifier"] = identifier;
  std::exception_ptr failure;
  OrderPtr made;
  try {
    std::weak_ptr<void> owner = self;
    made = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        self->engine_context, owner, self->channel(), leg_params, self->request_origin, true, self->order_factory);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return made;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  self->log_info(failure_text + lib::exception_util::get_msg(failure), true, true);
  co_return nullptr;
}

}  // namespace

asio::awaitable<OrderPtr> ArbitrageBase::create_new_primary_order(std::string identifier) {
  co_return co_await new_leg_order(self_of(*this), primary_config, std::move(identifier), "创建 primary_order 失败: ");
}

asio::awaitable<OrderPtr> ArbitrageBase::create_new_secondary_order(std::string identifier) {
  co_return co_await new_leg_order(self_of(*this), secondary_config, std::move(identifier),
                                   "创建 secondary_order 失败: ");
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
