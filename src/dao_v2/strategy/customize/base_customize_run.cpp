// The run, on the strategy base's tables: the pair's market data, the start
// answer with the order synchronisation and the two record deliveries beside
// the main loop, and at a stop for good the cancellation, the close-out and,
// after the close report, the last deliveries. A failure anywhere still
// unsubscribes, releases the order object and answers an error stop.
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "dao_v2/strategy/hand_offs.h"
#include "exchange/socket_dao.h"
#include "lib/exception_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

asio::awaitable<void> BaseCustomize::init_strategy_status() {
  if (last_method == conf::constant_config::COMMAND_INIT_AND_STOP) co_return;
  strategy_status = conf::strategy_status_constant::RUNNING;
}

asio::awaitable<void> BaseCustomize::market_data_guard(std::string what, std::function<asio::awaitable<void>()> body) {
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info(what + " " + lib::value_text::str(identifier) + " 的 WebSocket 数据失败: " +
               lib::exception_util::get_msg(failure),
           true, true);
}

void BaseCustomize::on_trades(const std::string&, const model::market_data::TradeList& data) { keep_trades(data); }

namespace {

::exchange::socket_dao::TradeHandler pair_trades_subscriber(BaseCustomize& s) {
  return ::exchange::socket_dao::TradeHandler::of<&BaseCustomize::on_trades>(
      std::static_pointer_cast<BaseCustomize>(s.shared_from_this()));
}

}  // namespace

asio::awaitable<void> BaseCustomize::sub_websocket_one_order_data() {
  const auto self = shared_from_this();
  const std::function<asio::awaitable<void>()> subscribe = [this]() -> asio::awaitable<void> {
    if (one_order) one_order->restart();
    if (!one_dao) co_return;
    co_await one_dao->cache_ticker();
    if (rules.trades) co_await one_dao->cache_trades(pair_trades_subscriber(*this));
    co_await one_dao->cache_book();
  };
  co_await market_data_guard("订阅", subscribe);
}

asio::awaitable<void> BaseCustomize::unsub_websocket_one_order_data() {
  const auto self = shared_from_this();
  const std::function<asio::awaitable<void>()> unsubscribe = [this]() -> asio::awaitable<void> {
    if (one_dao) {
      co_await one_dao->uncache_ticker();
      if (rules.trades) co_await one_dao->uncache_trades(pair_trades_subscriber(*this));
      co_await one_dao->uncache_book();
    }
    if (one_order) one_order->close();
  };
  co_await market_data_guard("取消订阅", unsubscribe);
}

asio::awaitable<void> BaseCustomize::start_run_async_process_list() {
  const auto self = std::static_pointer_cast<BaseCustomize>(shared_from_this());
  hand_offs::process(*this,
                     run_continuous_process([self]() { return self->send_one_order(); }, "sync_order_thread",
                                            order_sync_seconds, false, runtime::loop_owner::Grain::coarse),
                     "sync_order_thread");
  hand_offs::process(*this, async_update_list(PendingKind::signals), "signal records");
  hand_offs::process(*this, async_update_list(PendingKind::stops), "TP/SL records");
  co_return;
}

asio::awaitable<void> BaseCustomize::start_run_sync_process_list() {
  const auto self = shared_from_this();
  co_await check_api_error();
  co_await check_ratio();
}

asio::awaitable<void> BaseCustomize::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  co_await BaseStrategy::run_exit_sync_process_list();
  if (keep_pending_orders != "1") co_await cancel_all_orders();
  co_await close_all();
}

asio::awaitable<void> BaseCustomize::run_exit_async_process_list() { co_await final_deliveries(); }

void BaseCustomize::build_run(Run& run) {
  using Step = runtime::run_steps::Step;
  BaseStrategy::build_run(run);
  BaseCustomize* s = this;
  runtime::run_steps::Steps& steps = run.sequence.exit;
  const auto stamp =
      std::find_if(steps.begin(), steps.end(), [](const Step& step) { return step.name == "stamp the finish"; });
  // The status of the moment the run ended, before the exit work changes it.
  const Step moment{"status of the finish", [s]() -> asio::awaitable<void> { co_await s->send_info(true); }};
  steps.insert(stamp == steps.end() ? steps.begin() : stamp + 1, moment);
}

asio::awaitable<void> BaseCustomize::stamp_finish() {
  const auto self = shared_from_this();
  finish_time = co_await core.clocks.exchange_seconds(one_dao);
}

}  // namespace dao_v2::strategy::customize
