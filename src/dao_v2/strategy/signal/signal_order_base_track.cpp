// Tracking of the triggers' orders (placing those not placed yet, fetching
// the placed ones and handing them to the market variant's accounting) and
// the reports of a placed and of a failed order; a failed one ends a
// single-trigger strategy.
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;

namespace {

struct Candidate {
  std::string run_key;
  Json order_id;
  Json price;
};

// A recorded price as a number; absent, empty or 0 sorts as 0, and text
// that is no number is an error of the pass.
double sort_price(const Json& price) {
  if (price.is_null() || price == "") return 0;
  if (price.is_number()) return price.get<double>();
  const std::optional<double> number = lib::number_util::get_number(price);
  if (!number) throw std::invalid_argument("订单价格有误: " + lib::value_text::str(price));
  return *number;
}

}  // namespace

asio::awaitable<void> SignalOrderBase::check_orders() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    if (order_list.empty()) co_return;
    std::vector<std::pair<std::string, Json>> snapshot;
    for (auto it = order_list.begin(); it != order_list.end(); ++it) snapshot.emplace_back(it.key(), it.value());
    std::vector<Candidate> candidates;
    for (const auto& [run_key, record] : snapshot) {
      if (record.is_null()) continue;
      // Nothing is placed for a record that cannot be read.
      if (!record.is_object()) throw std::invalid_argument("订单记录有误: " + lib::value_text::str(record));
      const Json order_id = record.value("order_id", Json());
      if (order_id.is_null() || order_id == "") {
        co_await create_order(run_key);
        continue;
      }
      candidates.push_back({run_key, order_id, record.value("price", Json(0))});
    }
    if (candidates.empty()) co_return;
    if (price_type != cc::ORDER_TYPE_MARKET) {
      std::vector<std::pair<double, std::size_t>> keyed;
      for (std::size_t i = 0; i < candidates.size(); ++i) keyed.emplace_back(sort_price(candidates[i].price), i);
      const bool bid = side == cc::SIDE_BID;
      std::stable_sort(keyed.begin(), keyed.end(), [bid](const auto& a, const auto& b) {
        return bid ? a.first > b.first : a.first < b.first;
      });
      candidates = {candidates[keyed.front().second]};
    }
    for (const Candidate& candidate : candidates) {
      std::optional<Order> order = co_await one_order->get_order_details(candidate.order_id, false, true);
      co_await order_finish(std::move(order), candidate.run_key);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("检查订单异常: " + lib::exception_util::get_msg(failure));
}

asio::awaitable<void> SignalOrderBase::send_success(std::string run_key) {
  const auto self = shared_from_this();
  if (account) {
    // The master reports the round once every account of it has told.
    account->trigger_outcome(run_key, true);
  } else {
    bool warned = true;
    try {
      log_info("信号触发下单");
      const Json notice = make_notice().to_json();
      co_await send_warn(std::string(conf::log_key::SIGNAL_ORDER_SUCCESS), "success", notice);
    } catch (const std::exception&) {
      warned = false;
    }
    if (!warned) log_info("信号触发下单，预警失败");
  }
  // A single trigger's run goes on: its order is followed to its end and
  // booked first, and the booking ends the run when it arms no watch
  // (finish_trigger_order), so the last record and the stop report carry
  // what the order filled.
}

asio::awaitable<void> SignalOrderBase::send_order_fail(std::string use_log_key, Json use_log_params,
                                                       std::string log_msg, std::string run_key) {
  const auto self = shared_from_this();
  const std::string fail_text = lib::pyformat("信号触发下单失败 %s", log_msg);
  bool warned = true;
  try {
    log_info(fail_text);
    SignalNotice notice = make_notice();
    notice.log_key = Json(use_log_key);
    notice.log_params = use_log_params;
    const Json params_ = notice_params(notice.to_json());
    co_await send_warn(std::string(conf::log_key::SIGNAL_ORDER_ERROR), "fail", params_);
  } catch (const std::exception&) {
    warned = false;
  }
  if (!warned) log_info("信号触发下单失败，预警失败");
  if (account) account->trigger_outcome(run_key, false);
  if (multi_trigger == 1) co_return;
  process_fail(std::string(conf::log_key::CREATE_ORDER_ERROR), fail_text, Json(log_msg),
               std::string(conf::strategy_status_constant::CREATE_ORDER_ERROR));
}

}  // namespace dao_v2::strategy::signal::signal_order_base
