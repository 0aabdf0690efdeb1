// The strategy's run around the spread check: the periodic processes beside
// it (funding refresh, balance check, manual operations), the legs' book
// subscriptions, the close-out of both legs at exit, and new order objects
// for a leg whose pair changed.
#include <exception>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/common/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

using lib::number_util::get_number;

double amount_of(const Json& leg) {
  if (!leg.is_object() || !leg.contains("amount")) return 0;
  return get_number(leg.at("amount"), 0).value_or(0);
}

// One leg's funding record into its fields; none leaves them.
void take_fund_record(const runtime::core::Clocks& clocks, const Json& response, std::optional<double>& fund_ratio,
                      std::optional<std::int64_t>& fund_time) {
  if (!response.is_object()) return;
  const Json ratio = response.value("fund_ratio", Json());
  if (!ratio.is_null()) fund_ratio = get_number(ratio);
  fund_time = lib::number_util::get_int(response.value("fund_time", Json()));
  if (!fund_time) fund_time = clocks.wall_ms() + 600000;
}

}  // namespace

asio::awaitable<void> ArbitrageBase::start_run_async_process_list() {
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

asio::awaitable<void> ArbitrageBase::run_exit_sync_process_list() {
  const auto self = self_of(*this);
  co_await close_all();
}

asio::awaitable<void> ArbitrageBase::close_all() {
  const auto self = self_of(*this);
  if (sell_when_stopped != "1") co_return;
  const OrderPtr first_order = is_high ? primary_order : secondary_order;
  const OrderPtr second_order = is_high ? secondary_order : primary_order;
  Json& first_conf = is_high ? primary_config : secondary_config;
  Json& second_conf = is_high ? secondary_config : primary_config;
  const std::optional<std::string> over = std::string(PRICE_OVER);
  for (std::int64_t attempt = 0; attempt < close_all_attempts; ++attempt) {
    const std::optional<double> first_price = first_order->dao->get_bid_price();
    const std::optional<double> second_price = second_order->dao->get_bid_price();
    if (!first_price || !second_price) {
      co_await core.sleep(close_all_pause, close_all_pause);
      continue;
    }
    // A leg that holds nothing (or less) has nothing left to close.
    if (amount_of(primary_config) <= 0 || amount_of(secondary_config) <= 0) co_return;
    const Json state = co_await _close(first_order, first_conf, second_order, second_conf, *first_price,
                                       *second_price, std::nullopt, 10, over, over, true);
    if (state.is_null()) {
      co_await core.sleep(close_all_pause, close_all_pause);
      continue;
    }
    if (state == false) co_return;
  }
  if (amount_of(primary_config) <= 0 || amount_of(secondary_config) <= 0) co_return;
  // Given up with a position on both legs: the host must know what is left.
  const std::string text =
      lib::pyformat(CLOSE_ALL_LEFT_LOG, primary_order->name, amount_of(primary_config), secondary_order->name,
                    amount_of(secondary_config));
  const std::string key(conf::log_key::PROCESS_ERROR);
  primary_order->send_log(Json(key), std::string(), key, Json{{"error", text}}, text);
}

bool ArbitrageBase::wants_fund_ratio() const { return !open_compare_type.empty() || !close_compare_type.empty(); }

asio::awaitable<void> ArbitrageBase::update_fund_ratio() {
  const auto self = self_of(*this);
  if (!wants_fund_ratio()) co_return;
  std::exception_ptr failure;
  try {
    if (primary_order->trade_type == "swap") {
      const Json response = co_await primary_dao->get_fund_ratio();
      take_fund_record(core.clocks, response, primary_fund_ratio, primary_fund_time);
    }
    if (secondary_order->trade_type == "swap") {
      const Json response = co_await secondary_dao->get_fund_ratio();
      take_fund_record(core.clocks, response, secondary_fund_ratio, secondary_fund_time);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string msg = lib::exception_util::get_msg(failure);
  const std::string key(conf::log_key::PROCESS_ERROR);
  primary_order->send_log(Json(key), std::string(), key, Json{{"error", msg}}, lib::pyformat(FUND_RATIO_ERROR_LOG, msg));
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
