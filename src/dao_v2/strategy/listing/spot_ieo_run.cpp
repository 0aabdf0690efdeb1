// The run of the subscription buy on the strategy base's tables: the check
// loop (a pass every 0.5 s: the pair's identifier, the prices, the
// take-profit and stop-loss, the order check and the status report on their
// timers, then every queued signal), the signals and the opening buy, and on
// the way out the stop time and the sell-out.
#include <chrono>
#include <functional>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/listing/spot_ieo.h"
#include "dao_v2/strategy/listing/spot_ieo_figures.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::listing::spot_ieo {

namespace loop_owner = runtime::loop_owner;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using loop_owner::Try;

asio::awaitable<void> SpotIeo::start_run_sync_process_list() {
  const auto self = shared_from_this();
  // A start that only stops (or a stop during the start) probes nothing and runs no check.
  if (!core.run_state) co_return;
  co_await check_api_error();
  co_await check_ratio();
}

asio::awaitable<void> SpotIeo::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  stop_time = co_await core.clocks.exchange_seconds(one_dao);
  co_await sell_all();
}

asio::awaitable<void> SpotIeo::_check_ratio() {
  const auto self = shared_from_this();
  co_await init_strategy_status();
  hand_offs::send_info(*this);
  runtime::core::Every report = core.every("status report", STATUS_REPORT_PERIOD, [this]() -> asio::awaitable<void> {
    hand_offs::send_info(*this);
    co_return;
  });
  runtime::core::Every orders = core.every("order check", ORDER_CHECK_PERIOD, [this] { return check_finish(); });
  const std::function<asio::awaitable<void>()> pass = [this, &report, &orders]() -> asio::awaitable<void> {
    co_await check_identifier();
    co_await report.run_due();
    const base_strategy::CachePrice prices = get_cache_price();
    co_await check_stop_order(prices.price, prices.highest, prices.lowest, prices.time);
    co_await orders.run_due();
    // Every queued signal, those that come meanwhile included.
    while (!signal_list.empty()) {
      Json one_signal = std::move(signal_list.front());
      signal_list.pop_front();
      if (one_signal.is_null()) continue;
      co_await handler_one_signal(std::move(one_signal));
    }
  };
  co_await base_strategy::run_main_loop(*this, "ieo", std::chrono::duration<double>(PASS_PERIOD).count(), pass);
}

asio::awaitable<void> SpotIeo::handler_signal(Json params_) {
  const Json sign = lib::dict_util::value_of(params_, "sign");
  if (sign.is_null()) co_return;
  log_info(lib::pyformat("接收到信号: %s", sign));
  signal_list.push_back(sign);
}

asio::awaitable<SpotIeo::Placed> SpotIeo::place_market(bool is_buy, Json price, Json amount, Json trade) {
  ReturnCodeResult<PlacementResult> answer;
  if (is_buy) {
    answer = co_await one_dao->market_open_long_return_code(std::move(price), std::move(amount), std::move(trade),
                                                             false, false, true);
  } else {
    answer = co_await one_dao->market_close_long_return_code(std::move(price), std::move(amount), std::move(trade),
                                                              false, false, true);
  }
  co_await check_response_code(answer.code);
  Placed placed;
  if (const auto* with_message = std::get_if<OrderWithMessage>(&answer.result)) placed.message = with_message->message;
  fail_message = placed.message;
  const std::optional<model::order_model::Order> order = dao_v2::exchange::base::placed_order(answer.result);
  // An answer without the exchange's id is looked for by its client id; an
  // order that may stand stays one pending order.
  const PlacementOutcome outcome =
      co_await one_order->resolve_answer(order, answer.code, placed.message, ResolvePlan{});
  if (outcome.placed()) placed.order_id = lib::value_text::str(outcome.order_id);
  if (outcome.unknown()) placed.client_id = outcome.client_id;
  co_return placed;
}

namespace {

// The signal as a record: a map as it came, JSON text decoded; none otherwise.
Json signal_record(const Json& one_signal) {
  if (one_signal.is_object()) return one_signal;
  if (!one_signal.is_string()) return nullptr;
  const Json decoded = lib::json_util::decode(one_signal.get<std::string>());
  return decoded.is_object() ? decoded : Json(nullptr);
}

}  // namespace

asio::awaitable<void> SpotIeo::handler_one_signal(Json one_signal) {
  const auto self = shared_from_this();
  const Json signal_data = signal_record(one_signal);
  log_info(lib::pyformat("处理信号 %s", one_signal), true, true);
  if (signal_data.is_null()) co_return;
  if (lib::dict_util::value_of(signal_data, "method") != "trade_signal") {
    log_info(lib::pyformat("信号 method 无效 %s", one_signal), true, true);
    co_return;
  }
  if (lib::dict_util::value_of(signal_data, "market") != "binance") {
    log_info(lib::pyformat("信号 market 无效 %s", one_signal), true, true);
    co_return;
  }
  if (figures::value(open_sheet) > 0) {
    log_info(lib::pyformat("存在仓位，不进行开仓 %s", one_signal), true, true);
    co_return;
  }
  // A buy not booked yet would lose its fills to a second one.
  if (!open_order_id.empty() || pending_open_client_id) {
    log_info(lib::pyformat("存在未完成的开仓订单，不进行开仓 %s", one_signal), true, true);
    co_return;
  }
  const Json shown = lib::dict_util::value_of(signal_data, "coin_show");
  if (!shown.is_null()) coin_show = shown;
  std::string fail_msg;
  bool no_quantity = false;
  const std::function<asio::awaitable<Try>()> attempt = [&]() -> asio::awaitable<Try> {
    const Json last = last_ticker_price ? Json(*last_ticker_price) : Json(nullptr);
    const lib::decimal_util::Value quantity = one_order->cal_sheet(last, nullptr, init_currency);
    if (quantity.is_absent()) {
      log_info(lib::pyformat("统计出来的开仓数量有误，价格 %s, 金额 %s", last, init_currency), true, true);
      no_quantity = true;
      co_return Try::done;
    }
    log_info(lib::pyformat("买入开仓数据 价格 %s, 金额 %s", last, init_currency), true, true);
    const Json order_price = lib::number_util::get_market_bid_price(last, price_places());
    const Json sheet = dao_v2::common::base_conf::value_json(quantity);
    const Placed placed = co_await place_market(true, order_price, sheet, init_currency);
    if (!placed.order_id.empty()) {
      log_info(lib::pyformat("买入开仓挂单成功 %s", placed.order_id), true, true);
      open_order_id = placed.order_id;
      hand_offs::send_info(*this);
      co_return Try::done;
    }
    if (placed.client_id) {
      log_info(lib::pyformat("买入开仓结果未知，按客户端订单号 %s 继续查询", *placed.client_id), true, true);
      pending_open_client_id = placed.client_id;
      co_return Try::done;
    }
    fail_msg = placed.message;
    co_return Try::failed;
  };
  const loop_owner::Retried retried = co_await loop_owner::retry(core.flag(), max_retry_number, RETRY_PAUSE, attempt);
  if (retried != loop_owner::Retried::exhausted || no_quantity) co_return;
  log_info(lib::pyformat("买入开仓挂单失败 %s", fail_msg), true, true);
  co_await send_create_error_warn(fail_msg);
}

}  // namespace dao_v2::strategy::listing::spot_ieo
