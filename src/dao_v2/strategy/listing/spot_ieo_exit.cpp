// The closing sell (take-profit, stop-loss, or the sell-out on a stop), the
// final status it leads to and the three notices to the host.
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/trigger_watch.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/listing/spot_ieo.h"
#include "dao_v2/strategy/listing/spot_ieo_figures.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::listing::spot_ieo {

namespace status = conf::strategy_status_constant;
namespace loop_owner = runtime::loop_owner;
namespace watch = common::trigger_watch;
using loop_owner::Try;

namespace {

// The run flag as a sell-out after the stop sees it: still up, and its
// pauses plain waits, since the run has ended and the sale must go on.
loop_owner::Flag past_the_stop(SpotIeo& s) {
  loop_owner::Flag flag = s.core.flag();
  flag.on = [] { return true; };
  runtime::core::Core* core = &s.core;
  flag.sleep = [core](std::chrono::milliseconds pause) -> asio::awaitable<bool> {
    co_await core->clocks.wait(pause);
    co_return true;
  };
  return flag;
}

// The line that tells where the market reached a threshold, filled with the price seen and the threshold.
const char* reached_text(const watch::Fired& fired) {
  const bool profit = fired.trigger == watch::Trigger::profit;
  switch (fired.source) {
    case watch::Source::last_price:
      return profit ? "当前最新价格 %s，大于止盈价格 %s" : "当前最新价格 %s，小于止损价格 %s";
    case watch::Source::trade_range:
      return profit ? "当前最大价格 %s，大于止盈价格 %s" : "当前最小价格 %s，小于止损价格 %s";
    case watch::Source::candle:
      break;
  }
  return profit ? "当前K线最大价格 %s，大于止盈价格 %s" : "当前K线最小价格 %s，小于止损价格 %s";
}

}  // namespace

asio::awaitable<void> SpotIeo::check_stop_order(std::optional<double> last_price, std::optional<double> max_price,
                                                std::optional<double> min_price,
                                                std::optional<std::int64_t> last_time) {
  const double profit = figures::value(profit_price);
  const double loss = figures::value(loss_price);
  if (!(profit > 0) && !(loss > 0)) co_return;
  co_await get_last_kline();
  watch::MarketView market;
  market.last_price = last_price;
  market.highest = max_price;
  market.lowest = min_price;
  market.price_time = last_time;
  market.candles = last_kline_list;
  const std::optional<watch::Fired> fired =
      watch::check(watch::Thresholds{profit, loss}, watch::Side::long_position, open_time, market, price_places());
  if (!fired) co_return;
  log_info(lib::pyformat(reached_text(*fired), fired->seen_price, fired->threshold), true, true);
  const Json seen(fired->seen_price);
  co_await create_stop_order(seen, std::string(watch::trigger_name(fired->trigger)));
}

void SpotIeo::check_strategy_status() {
  if (process_exit_type == "profit") {
    strategy_status = status::PROFIT_SUCCESS;
  } else if (process_exit_type == "loss") {
    strategy_status = status::LOSS_SUCCESS;
  } else if (process_exit_type == "exit") {
    strategy_status = status::CANCEL_SUCCESS;
  }
}

asio::awaitable<void> SpotIeo::create_stop_order(Json last_price, std::string stop_type, bool check_run) {
  const auto self = shared_from_this();
  // One closing sell at a time, a sale whose answer is not settled yet included.
  if (!close_order_id.empty() || pending_close_client_id) co_return;
  bool sellable = true;
  try {
    one_order->check_open_order(last_price, open_sheet);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    sellable = false;
  }
  if (!sellable) {
    // Nothing that can be sold is held: the strategy ends with the exit's status.
    process_exit_type = stop_type;
    co_await close_process();
    check_strategy_status();
    co_return;
  }
  std::string fail_msg;
  // The sell-out after a stop goes on although the run has ended.
  const loop_owner::Flag flag = check_run ? core.flag() : past_the_stop(*this);
  const std::function<asio::awaitable<Try>()> attempt = [&]() -> asio::awaitable<Try> {
        log_info(lib::pyformat("卖出平仓 价格 %s, 数量 %s, 类型 %s", last_price, open_sheet, stop_type), true, true);
        // Priced as every market close of a held position, from the latest price.
        Json order_price = nullptr;
        if (last_ticker_price) {
          order_price = watch::close_price(watch::Side::long_position, *last_ticker_price, price_places());
        }
        const Placed placed = co_await place_market(false, order_price, open_sheet, nullptr);
        if (!placed.order_id.empty()) {
          log_info(lib::pyformat("卖出平仓挂单成功 %s", placed.order_id), true, true);
          close_order_id = placed.order_id;
          process_exit_type = stop_type;
          hand_offs::send_info(*this);
          co_return Try::done;
        }
        if (placed.client_id) {
          // The sale may stand: the order checks ask for it before anything is sold again.
          log_info(lib::pyformat("卖出平仓结果未知，按客户端订单号 %s 继续查询", *placed.client_id), true, true);
          pending_close_client_id = placed.client_id;
          process_exit_type = stop_type;
          co_return Try::done;
        }
        fail_msg = placed.message;
        co_return Try::failed;
      };
  const loop_owner::Retried retried = co_await loop_owner::retry(flag, max_retry_number, RETRY_PAUSE, attempt);
  if (retried != loop_owner::Retried::exhausted) co_return;
  log_info(lib::pyformat("卖出平仓挂单失败 %s", fail_msg), true, true);
  co_await send_create_error_warn(fail_msg, "ask");
}

asio::awaitable<void> SpotIeo::sell_all() {
  const auto self = shared_from_this();
  if (sell_when_stopped != "1" || !exit_state || strategy_status == status::CREATE_ORDER_ERROR) co_return;
  log_info(SELL_ALL_LOG, true, true);
  const Json price = last_ticker_price ? Json(*last_ticker_price) : Json(nullptr);
  co_await create_stop_order(price, "exit", false);
  // The sale is looked at once a second until it is booked, at most the
  // strategies' bound for their remaining orders; what is left then is told.
  const double started = core.clocks.steady();
  const double bound = conf::process_config::get().process_mot;
  const loop_owner::Flag always = past_the_stop(*this);
  const std::function<asio::awaitable<Try>()> look = [&]() -> asio::awaitable<Try> {
    if (close_order_id.empty() && !pending_close_client_id) co_return Try::done;
    co_await check_finish();
    if (close_order_id.empty() && !pending_close_client_id) co_return Try::done;
    if (core.clocks.steady() - started < bound) co_return Try::waited;
    const std::string left = close_order_id.empty() ? pending_close_client_id.value_or("") : close_order_id;
    log_info(lib::pyformat("平仓订单 %s 未完成，剩余持仓 %s", left, open_sheet), true, true);
    co_return Try::done;
  };
  co_await loop_owner::retry(always, loop_owner::UNBOUNDED, RETRY_PAUSE, look);
  log_info(SELL_ALL_END_LOG, true, true);
}

asio::awaitable<void> SpotIeo::send_create_success(Json price, Json trade) {
  try {
    Json record = Json::object();
    record["dbKey"] = one_order ? Json(one_order->identifier) : Json(nullptr);
    record["price"] = lib::value_text::str(price);
    record["trade"] = lib::value_text::str(trade);
    co_await send_warn("createOrderSuccess", "success", std::move(record));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

namespace {

asio::awaitable<void> warn_task(std::shared_ptr<BaseStrategy> s, std::string key, std::string state, Json record) {
  co_await s->send_warn(std::move(key), std::move(state), std::move(record));
}

// The notice handed to the strategy's task group, not awaited.
void hand_off_warn(BaseStrategy& s, std::string key, std::string state, Json record) {
  runtime::run_steps::hand_off(s.core.tasks, warn_task(s.shared_from_this(), std::move(key), std::move(state),
                                                       std::move(record)),
                               "warning");
}

Json currency_of(const BaseStrategy& s) {
  return s.one_order && s.one_order->currency_name ? Json(*s.one_order->currency_name) : Json(nullptr);
}

}  // namespace

asio::awaitable<void> SpotIeo::send_create_error_warn(std::string msg, std::string side_type) {
  const auto self = shared_from_this();
  try {
    // The status holds before the pause and the notice, whatever becomes of them.
    strategy_status = status::CREATE_ORDER_ERROR;
    co_await pause();
    Json record = Json::object();
    record["dbKey"] = identifier;
    record["investment"] = lib::number_util::format_number_v2(init_currency);
    record["currency"] = currency_of(*this);
    record["orderType"] = side_type;
    record["error"] = msg;
    hand_off_warn(*this, "createOrderError", "fail", std::move(record));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

void SpotIeo::send_finish_warn() {
  try {
    const double invested = figures::value(init_currency);
    if (!(invested != 0)) throw std::domain_error("division by zero");
    const double profit = figures::value(total_profit);
    Json record = Json::object();
    record["dbKey"] = identifier;
    record["win"] = lib::value_text::str(lib::number_util::format_number_v2(total_profit));
    record["winPercent"] = lib::value_text::str(Json(figures::round_to(profit / invested * 100, 2)));
    record["currency"] = currency_of(*this);
    record["stopType"] = process_exit_type;
    hand_off_warn(*this, "finish", "success", std::move(record));
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace dao_v2::strategy::listing::spot_ieo
