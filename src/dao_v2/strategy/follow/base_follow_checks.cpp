// The walks over all followed positions (order checks, cancels, the
// close-out), the price refresh the followers use, and the strategy-wide loss
// limit.
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::base_follow {

namespace {

using Visit = std::function<asio::awaitable<void>(std::string)>;

// `visit` for each key of a copy of `keys`; an error of one key is logged
// locally and the walk goes on with the next.
asio::awaitable<void> guarded_walk(std::vector<std::string> keys, Visit visit) {
  for (const std::string& key : keys) {
    std::exception_ptr failure;
    try {
      co_await visit(key);
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      failure = std::current_exception();
    }
    if (failure) {
      lib::log_util::info("检查订单出错");
      lib::log_util::process_error(lib::exception_util::get_msg(failure));
    }
  }
}

}  // namespace

asio::awaitable<TickerPrices> BaseFollow::update_ticker(OrderPtr one_order, bool for_check) {
  const auto self = shared_from_this();
  const follow_dao::PriceUse use = for_check ? follow_dao::PriceUse::check : follow_dao::PriceUse::look;
  co_return co_await master.refresh_prices(std::move(one_order), use);
}

asio::awaitable<void> BaseFollow::check_orders() {
  const auto self = shared_from_this();
  master.begin_check_pass();
  const Visit visit = [this](std::string key) { return check_one_order(std::move(key)); };
  co_await guarded_walk(common::record_text::keys_of(position_list), visit);
}

asio::awaitable<void> BaseFollow::cancel_all_orders() {
  const auto self = shared_from_this();
  const Visit visit = [this](std::string key) { return cancel_one_position(std::move(key)); };
  co_await guarded_walk(common::record_text::keys_of(position_list), visit);
}

asio::awaitable<void> BaseFollow::close_all(std::string close_type) {
  const auto self = shared_from_this();
  // Each position is closed on its own: one that fails leaves the others
  // to close and the last pass to run.
  const Visit visit = [this, close_type](std::string key) -> asio::awaitable<void> {
    if (!position_list.contains(key)) co_return;
    co_await close_position(std::move(key), close_type);
  };
  co_await guarded_walk(common::record_text::keys_of(position_list), visit);
  co_await master.core.sleep(close_all_wait);
  if (close_type == "exit") {
    co_await cancel_all_orders();
  } else {
    co_await check_orders();
  }
}

asio::awaitable<void> BaseFollow::check_all_stop() {
  const auto self = shared_from_this();
  if (master.total_stop_loss <= 0) co_return;
  co_await get_total_position();
  const int places = master.asset_precision;
  const double win = lib::number_util::get_number(master.win, 0.0).value_or(0);
  const double float_profit = lib::number_util::get_number(master.float_profit, 0.0).value_or(0);
  const double total_profit = lib::number_util::plain_round(win + float_profit, places);
  master.total_profit = total_profit;
  // Compared at the money's own precision: a loss past the limit by any
  // amount the figures can show fires.
  if (lib::number_util::plain_round(master.total_stop_loss + total_profit, places) < 0) {
    master.log_info("当前总盈利 " + lib::value_text::str(Json(total_profit)) + ", 触发止损处理 " +
                        lib::value_text::str(Json(master.total_stop_loss)),
                    true, true);
    master.is_loss_close = "1";
  }
}

asio::awaitable<bool> BaseFollow::check_position_empty() { co_return position_list.empty(); }

}  // namespace dao_v2::strategy::follow::base_follow
