// What the base's run calls of the strategy: the subscriptions (book,
// ticker and the pair's public trades), the price watch and the order check
// as periodic processes, the run loop, the cancels at the end, the host's
// stop check.
#include <exception>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy_process.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/split/pair_feeds.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::twap {

void Twap::post_send_info() { hand_offs::send_info(*this); }

void Twap::on_trades(const std::string&, const model::market_data::TradeList& data) {
  // The order check keeps its own span of trades: the price watch empties the list.
  resting_looks.add_trades(data);
  for (const auto& trade : data) cache_trade.push_back(trade);
  // Only the price watch empties the list; while it does not run, the newest count.
  if (cache_trade.size() > cache_trade_limit) {
    const auto excess = static_cast<std::ptrdiff_t>(cache_trade.size() - cache_trade_limit);
    cache_trade.erase(cache_trade.begin(), cache_trade.begin() + excess);
  }
}

// The trigger is tested against every trade since the watch last looked.
asio::awaitable<void> Twap::sub_websocket_one_order_data() {
  return pair_feeds::subscribe<&Twap::on_trades>(std::static_pointer_cast<Twap>(shared_from_this()));
}

asio::awaitable<void> Twap::unsub_websocket_one_order_data() {
  return pair_feeds::unsubscribe<&Twap::on_trades>(std::static_pointer_cast<Twap>(shared_from_this()));
}

asio::awaitable<void> Twap::start_run_async_process_list() {
  const auto self = std::static_pointer_cast<Twap>(shared_from_this());
  // Hundreds of runs on one loop wake together on the shared grain.
  constexpr auto coarse = runtime::loop_owner::Grain::coarse;
  // Their passes with nothing to await are done where the pause ends.
  Twap* const t = self.get();
  last_price_report.restart();
  hand_offs::process(*this,
                     base_strategy::run_process(*this, [self]() { return self->send_price(); }, "send_price",
                                                send_price_sleep_interval, false, coarse,
                                                [t] { return t->quiet_price(); }),
                     "send_price");
  hand_offs::process(*this,
                     base_strategy::run_process(*this, [self]() { return self->check_orders(); }, "check_orders", 1,
                                                false, coarse, [t] { return t->quiet_check(); }),
                     "check_orders");
  co_return;
}

asio::awaitable<void> Twap::start_run_sync_process_list() {
  const auto self = shared_from_this();
  co_await check_ratio();
  if (!stop_by_self) co_return;
  // A run that ended by itself (success, failure, expiry) leaves nothing on
  // the book: what is still open is cancelled and its fill booked.
  const std::optional<std::string> failure = co_await try_cancel_all();
  if (failure) log_info("撤销订单异常: " + *failure);
}

asio::awaitable<std::optional<std::string>> Twap::try_cancel_all() {
  std::exception_ptr failure;
  try {
    co_await cancel_all_orders();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return std::nullopt;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  co_return lib::exception_util::get_msg(failure);
}

asio::awaitable<void> Twap::fail_with(const std::string& error_text) {
  fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, error_text);
  co_await send_fail();
}

asio::awaitable<void> Twap::run_exit_sync_process_list() { co_await cancel_all_orders(); }

asio::awaitable<void> Twap::stop_check(Json) {
  const auto self = shared_from_this();
  is_check_state = false;
  const std::optional<std::string> failure = co_await try_cancel_all();
  if (failure) co_await fail_with(*failure);
}

}  // namespace dao_v2::strategy::split::twap
