// Tracking of the placed slices: the pass over them every second, the check
// of one, the booking of a finished one into the run's totals, the cancel of
// everything, and the failure count.
#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using lib::number_util::get_number;

namespace {

std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

double rounded(double value, const std::optional<std::int64_t>& places) {
  return lib::decimal_util::digits_round(value, static_cast<int>(places.value_or(0))).to_double();
}

double figure(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return 0;
  return get_number(record[key], 0).value_or(0);
}

// The pause between two lookups of a slice the cancels wait to hear of.
constexpr std::chrono::seconds SETTLE_PAUSE{1};

bool has_order_id(const Json& record) {
  const auto it = record.find("order_id");
  return it != record.end() && !it->is_null() && !(it->is_string() && it->get_ref<const std::string&>().empty());
}

}  // namespace

asio::awaitable<void> Twap::add_fail(std::string msg) {
  fail_message = std::move(msg);
  finish_judgment_fail_count += 1;
  if (finish_judgment_fail_count > 1000) co_await send_fail();
}

bool Twap::quiet_check() {
  // Cancels, settlements and the queue's hold against the book await: those
  // checks are left whole.
  const std::string type = price_type.value_or(std::string());
  if (type == cc::ORDER_TYPE_MARKET || type == cc::ORDER_TYPE_OVER || type == cc::ORDER_TYPE_RIVAL ||
      type == cc::ORDER_TYPE_QUEUE || !core.run_state) {
    return false;
  }
  runtime::resting_look::LookCase look;
  look.is_bid = order_side == cc::SIDE_BID;
  look.winding_up = !is_check_state || stop_by_self || is_exit;
  const std::int64_t now = core.clocks.steady_seconds();
  for (auto it = order_list.begin(); it != order_list.end(); ++it) {
    if (!has_order_id(*it)) return false;
    look.price = get_number(it->value("price", Json()));
    if (resting_looks.due((*it)["order_id"], look, now)) return false;
  }
  resting_looks.retain(order_list, "order_id");
  return true;
}

asio::awaitable<void> Twap::check_orders() {
  const auto self = shared_from_this();
  resting_looks.retain(order_list, "order_id");
  std::exception_ptr failure;
  try {
    for (const std::string& key : keys_of(order_list)) co_await check_one_order(key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("检查订单异常: " + lib::exception_util::get_msg(failure));
}

asio::awaitable<void> Twap::check_one_order(std::string order_key) {
  const auto self = shared_from_this();
  if (!order_list.contains(order_key)) co_return;
  // An entry whose placement answer never told its id (a resumed run's, or
  // one whose run stopped before the exchange said).
  if (!has_order_id(order_list[order_key])) {
    const bool settled = co_await settle_entry(order_key);
    if (!settled) co_return;
  }
  const Json order_id = order_list[order_key]["order_id"];
  const std::string type = price_type.value_or(std::string());
  if (type == cc::ORDER_TYPE_MARKET || type == cc::ORDER_TYPE_OVER || type == cc::ORDER_TYPE_RIVAL || !core.run_state) {
    std::optional<Order> now_order = co_await one_order->cancel_one_order(order_id);
    co_await order_finish(std::move(now_order), order_key);
    co_return;
  }
  // A resting slice no trade has reached since its last look is not asked
  // about; a queue slice is still held against the book, at its own price.
  std::optional<double> order_price = get_number(order_list[order_key].value("price", Json()));
  runtime::resting_look::LookCase look;
  look.is_bid = order_side == cc::SIDE_BID;
  look.price = order_price;
  look.winding_up = !is_check_state || stop_by_self || is_exit;
  if (resting_looks.take(order_id, look, core.clocks.steady_seconds())) {
    std::optional<Order> now_order = co_await one_order->get_order_details(order_id, true);
    if (!now_order) co_return;
    resting_looks.answered(order_id);
    order_price = get_number(now_order->price);
    if (co_await order_finish(std::move(now_order), order_key)) co_return;
  }
  if (type != cc::ORDER_TYPE_QUEUE) co_return;
  if (!order_price) co_return;
  const double max_queue = std::max(2.0, queue.value_or(0) + 2);
  const double lot = one_order->price_lot.value_or(0);
  bool away = false;
  if (order_side == cc::SIDE_BID) {
    const std::optional<double> bid = one_dao->get_bid_price();
    if (!bid) co_return;
    away = *bid - max_queue * lot > *order_price;
  } else {
    const std::optional<double> ask = one_dao->get_ask_price();
    if (!ask) co_return;
    away = *ask + max_queue * lot < *order_price;
  }
  if (!away) co_return;
  std::optional<Order> cancelled = co_await one_order->cancel_one_order(order_id);
  co_await order_finish(std::move(cancelled), order_key);
}

asio::awaitable<bool> Twap::order_finish(std::optional<Order> order, std::string order_key) {
  const auto self = shared_from_this();
  if (!one_order->check_order_finish(order)) co_return false;
  if (!order_list.contains(order_key)) co_return true;
  // The record leaves before the accounting is awaited, so a second check of
  // the same slice meanwhile finds it booked and books nothing.
  Json record = order_list[order_key];
  order_list.erase(order_key);
  const double filled = get_number(order->filled, 0).value_or(0);
  if (filled > 0) {
    std::exception_ptr failure;
    try {
      const Json order_data = co_await one_order->cal_order_by_trade(order, record.value("price", Json(0)));
      double last_used_amount = used_amount;
      if (last_used_amount == 0 && average_price > 0 && used_trade > 0) {
        last_used_amount = number_of(one_order->cal_amount(average_price, nullptr, used_trade)).value_or(0);
      }
      used_trade = rounded(used_trade + figure(order_data, "use"), asset_precision);
      used_sheet = rounded(used_sheet + figure(order_data, "sheet"), one_order->amount_precision);
      used_amount = rounded(last_used_amount + figure(order_data, "amount"), asset_precision);
      // No coin total to divide by: the average stays what it was.
      if (used_amount > 0) average_price = rounded(used_trade / used_amount, one_order->price_precision);
      if (!order->order_id.is_null()) filled_order_ids.push_back(order->order_id);
      log_info(lib::pyformat("订单成交 %s", order->to_text()), false, true);
      log_info(lib::pyformat("交易现状 used_sheet: %s single_sheet: %s total_sheet: %s used_trade: %s "
                             "single_settle_trade: %s total_settle_trade: %s used_amount: %s average_price: %s",
                             used_sheet, single_sheet ? Json(*single_sheet) : Json(), total_sheet, used_trade,
                             single_settle_trade ? Json(*single_settle_trade) : Json(), total_settle_trade,
                             used_amount, average_price),
               false, true);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Not booked: the slice stays to be booked by a later check.
      order_list[order_key] = std::move(record);
      std::rethrow_exception(failure);
    }
  }
  post_send_info();
  co_return true;
}

asio::awaitable<bool> Twap::settle_entry(std::string order_key) {
  const auto self = shared_from_this();
  const Json client_id = order_list[order_key].value("client_id", Json());
  // The placement under way settles its own.
  if (!client_id.is_string() || placing_key == order_key) co_return false;
  const Resolution found = co_await look_up_client_id(client_id.get<std::string>());
  if (!order_list.contains(order_key) || !found.settled) co_return false;
  // A placement of this run whose answer was lost ends here, as it would
  // have ended in the placement had the answer come.
  const bool placed_by_run = unanswered.erase(order_key) > 0;
  if (found.order_id.is_null()) {
    // The exchange has no such order: nothing stands for the entry.
    order_list.erase(order_key);
    if (placed_by_run) balance_stale = true;
    co_return false;
  }
  order_list[order_key]["order_id"] = found.order_id;
  order_list[order_key].erase("client_id");
  if (placed_by_run) post_send_info();
  co_return true;
}

bool Twap::awaits_answer(const std::string& order_key) const {
  if (!order_list.contains(order_key) || placing_key == order_key) return false;
  const Json& record = order_list[order_key];
  return !has_order_id(record) && record.value("client_id", Json()).is_string();
}

asio::awaitable<void> Twap::cancel_all_orders() {
  const auto self = shared_from_this();
  const auto mot = static_cast<double>(conf::process_config::get().process_mot);
  for (const std::string& key : keys_of(order_list)) {
    if (!order_list.contains(key)) continue;
    // A slice whose id is still unknown is cancelled like the others once the
    // exchange shows it. While the exchange keeps silent it is asked again
    // each second within the cancels' time limit: its order may stand, and
    // would rest on after the run.
    if (!has_order_id(order_list[key])) {
      const std::int64_t started = core.clocks.steady_seconds();
      bool settled = co_await settle_entry(key);
      while (!settled && awaits_answer(key) && static_cast<double>(core.clocks.steady_seconds() - started) <= mot) {
        co_await core.clocks.wait(SETTLE_PAUSE);
        settled = co_await settle_entry(key);
      }
      if (!settled) continue;
    }
    const Json order_id = order_list[key]["order_id"];
    log_info(lib::pyformat("撤销订单 %s", order_id));
    std::optional<Order> now_order = co_await one_order->cancel_one_order(order_id, true, std::nullopt, nullptr, mot);
    co_await order_finish(std::move(now_order), key);
  }
}

}  // namespace dao_v2::strategy::split::twap
