// The slice check of a split order (every second), the bookings of finished
// slices, the end of a run and the cancel of every open slice.
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/split/split.h"
#include "dao_v2/strategy/split/split_values.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::split {

namespace {

namespace status = conf::strategy_status_constant;
using lib::decimal_util::Value;
using split_values::number_at;
using split_values::number_or_zero;
using split_values::round_half;


std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

Json id_of(const Json& record) {
  if (!record.is_object() || !record.contains("order_id")) return nullptr;
  return record["order_id"];
}

}  // namespace

void Split::on_trades(const std::string&, const model::market_data::TradeList& data) {
  resting_looks.add_trades(data);
}

dao::exchange::socket_base::TradeHandler Split::trade_subscriber() {
  return dao::exchange::socket_base::TradeHandler::of<&Split::on_trades>(shared_from_this());
}

asio::awaitable<void> Split::check_orders() {
  auto self = shared_from_this();
  resting_looks.retain(order_list, "order_id");
  for (const std::string& key : keys_of(order_list)) {
    std::exception_ptr failure;
    try {
      co_await check_one_order(key);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    // One slice's error leaves the others to be looked at in this pass.
    log_info("检查订单异常: " + lib::exception_util::get_msg(failure));
  }
}

bool Split::quiet_check() {
  // Cancels, lookups by client id and the queue's hold against the book
  // await: those checks are left whole.
  const std::string type = price_type.value_or("");
  if (type == "market" || type == "over" || type == "rival" || type == "queue" || !core.run_state || !is_check_state ||
      !one_order) {
    return false;
  }
  const bool priced = type == "limit" && price.value_or(0) > 0;
  const double wanted = priced ? round_half(*price, one_order->price_precision.value_or(8)) : 0;
  runtime::resting_look::LookCase look;
  look.is_bid = order_side == "bid";
  look.winding_up = end || stop_by_self.value_or(false);
  const std::int64_t now = core.clocks.steady_seconds();
  for (const auto& [key, record] : order_list.items()) {
    const Json order_id_now = id_of(record);
    if (order_id_now.is_null()) return false;
    const double resting =
        lib::number_util::get_number(record.value("price", Json(nullptr)), 0.0).value_or(0);
    // A limit slice off the limit's price is cancelled by the full check.
    if (priced && resting != wanted) return false;
    look.price = resting;
    if (resting_looks.due(order_id_now, look, now)) return false;
  }
  resting_looks.retain(order_list, "order_id");
  return true;
}

asio::awaitable<bool> Split::resolve_slice(std::string order_key) {
  auto self = shared_from_this();
  if (!order_list.contains(order_key)) co_return false;
  const Json client_id = order_list[order_key].value("client_id", Json(nullptr));
  if (client_id.is_null()) co_return false;
  const PlacementOutcome found = co_await one_order->resolve_client_id(
      lib::pyformat("%s", client_id), dao_v2::common::order_base::ResolvePlan::recheck());
  if (found.unknown() || !order_list.contains(order_key)) co_return false;
  if (found.refused()) {
    // The exchange never took it: the slice leaves and its room is free again.
    order_list.erase(order_key);
    post_send_info();
    co_return false;
  }
  Json& record = order_list[order_key];
  record["order_id"] = found.order_id;
  record.erase("client_id");
  post_send_info();
  co_return true;
}

// The check's cancels give up once the order object is stopping: the run's
// exit cancels what is left, with its own time limit.
asio::awaitable<void> Split::check_one_order(std::string order_key) {
  auto self = shared_from_this();
  if (!order_list.contains(order_key)) co_return;
  Json order_id_now = id_of(order_list[order_key]);
  if (order_id_now.is_null()) {
    const bool resolved = co_await resolve_slice(order_key);
    if (!resolved) co_return;
    order_id_now = id_of(order_list[order_key]);
  }
  const std::string type = price_type.value_or("");
  // Stopped or held, no slice stays: a hold that came while this slice was
  // being placed found it without its id and left it to this check.
  if (type == "market" || type == "over" || type == "rival" || !core.run_state || !is_check_state) {
    const std::optional<Order> now_order = co_await one_order->cancel_one_order(order_id_now, true, true);
    order_finish(now_order, order_key);
    co_return;
  }
  if (type == "limit" && price.value_or(0) > 0) {
    const double order_price =
        lib::number_util::get_number(order_list[order_key].value("price", Json(nullptr)), 0.0).value_or(0);
    // The slice was priced at the pair's rounding of the limit: compared the same way.
    const double wanted = round_half(*price, one_order->price_precision.value_or(8));
    if (order_price != wanted) {
      log_info(lib::pyformat("限价，价格不一样，撤单 主键: %s 订单id: %s", order_key, order_id_now), false, true);
      const std::optional<Order> now_order = co_await one_order->cancel_one_order(order_id_now, true, true);
      order_finish(now_order, order_key);
      co_return;
    }
  }
  // A resting slice no trade has reached since its last look is not asked
  // about; a queue slice is still held against the book, at its own price.
  double resting = lib::number_util::get_number(order_list[order_key].value("price", Json(nullptr)), 0.0).value_or(0);
  runtime::resting_look::LookCase look;
  look.is_bid = order_side == "bid";
  look.price = resting;
  look.winding_up = end || stop_by_self.value_or(false);
  if (resting_looks.take(order_id_now, look, core.clocks.steady_seconds())) {
    std::optional<Order> now_order = co_await one_order->get_order_details(order_id_now, true);
    if (!now_order) co_return;
    resting_looks.answered(order_id_now);
    if (order_finish(now_order, order_key)) co_return;
    resting = lib::number_util::get_number(now_order->price, 0.0).value_or(0);
  }
  if (type != "queue") co_return;
  const double max_queue = std::max(2.0, 2.0 + queue.value_or(0));
  const double lot = one_order->price_lot.value_or(0);
  const DaoPtr book = book_dao();
  if (!book) co_return;
  bool drifted = false;
  if (order_side == "bid") {
    const std::optional<double> bid = book->get_bid_price();
    drifted = bid && *bid - max_queue * lot > resting;
  } else {
    const std::optional<double> ask = book->get_ask_price();
    drifted = ask && *ask + max_queue * lot < resting;
  }
  if (!drifted) co_return;
  const std::optional<Order> now_order = co_await one_order->cancel_one_order(order_id_now, true, true);
  order_finish(now_order, order_key);
}

bool Split::order_finish(const std::optional<Order>& order, const std::optional<std::string>& order_key) {
  if (!one_order->check_order_finish(order)) return false;
  if (order_key && !order_list.contains(*order_key)) return true;
  // A slice books into the run it was placed for.
  std::string run_key = now_run_num;
  if (order_key) {
    const Json& record = order_list[*order_key];
    if (record.contains("run_key") && record["run_key"].is_string()) run_key = record["run_key"].get<std::string>();
  }
  const double filled = lib::number_util::get_number(order->filled, 0.0).value_or(0);
  if (filled > 0) {
    // What the fill cost: its average price, the order's own only without one.
    double fill_price = lib::number_util::get_number(order->average_price, 0.0).value_or(0);
    if (!(fill_price > 0)) fill_price = lib::number_util::get_number(order->price, 0.0).value_or(0);
    double last_used_amount = used_amount;
    if (used_amount == 0 && average_price > 0 && used_trade > 0) {
      last_used_amount = number_or_zero(one_order->cal_amount(Json(average_price), nullptr, Json(used_trade)));
    }
    const double order_trade = number_or_zero(one_order->cal_trade(Json(fill_price), Json(filled)));
    const double order_real_amount = number_or_zero(one_order->cal_amount(Json(fill_price), Json(filled)));
    const std::int64_t price_digits = one_order->price_precision.value_or(8);
    const double new_trade = round_half(used_trade + order_trade, assets_precision);
    const double new_sheet = round_half(used_sheet + filled, one_order->amount_precision.value_or(8));
    const double new_amount = round_half(last_used_amount + order_real_amount, assets_precision);
    used_trade = new_trade;
    used_sheet = new_sheet;
    used_amount = new_amount;
    if (new_amount > 0) average_price = round_half(new_trade / new_amount, price_digits);
    ++filled_order_num;
    log_info(lib::pyformat("订单成交 %s", order->to_text()), false, true);

    std::int64_t order_time = core.clocks.wall_seconds();
    if (const std::optional<std::int64_t> stamp = lib::number_util::get_int(order->timestamp)) {
      order_time = *stamp > 999999999999 ? *stamp / 1000 : *stamp;
    }
    Json cache{{"sheet", order->filled},
               {"price", order->average_price},
               {"op", order->op ? Json(*order->op) : Json(nullptr)},
               {"side", order->side ? Json(*order->side) : Json(nullptr)},
               {"state", order->state ? Json(*order->state) : Json(nullptr)},
               {"time", order_time},
               {"type", order->type == "market" ? "market" : "limit"}};
    send_order_cache(std::move(cache));

    if (finish_data.contains(run_key) && finish_data[run_key].is_object()) {
      Json& run = finish_data[run_key];
      // Rounded as the order's totals are, so the sums do not drift off the steps.
      const double ua = round_half(number_at(run, "ua") + order_real_amount, assets_precision);
      const double us = round_half(number_at(run, "us") + filled, one_order->amount_precision.value_or(8));
      const double ut = round_half(number_at(run, "ut") + order_trade, assets_precision);
      run["fon"] = static_cast<std::int64_t>(number_at(run, "fon")) + 1;
      run["ua"] = ua;
      run["us"] = us;
      run["ut"] = ut;
      if (ua > 0) run["ap"] = round_half(ut / ua, price_digits);
      log_info(lib::pyformat("交易现状 used_sheet: %s single_sheet: %s total_sheet: %s used_trade: %s "
                             "single_settle_trade: %s total_settle_trade: %s used_amount: %s average_price: %s",
                             us, single_sheet, run.value("ts", Json(0)), ut, single_settle_trade,
                             run.value("tt", Json(0)), ua, run["ap"]),
               false, true);
    }
  }
  if (order_key) order_list.erase(*order_key);
  post_send_info();
  return true;
}

asio::awaitable<void> Split::update_finish_data(std::string run_key, std::string run_status, std::string log_key,
                                                Json log_params) {
  auto self = shared_from_this();
  if (!finish_data.contains(run_key) || !finish_data[run_key].is_object()) co_return;
  Json& record = finish_data[run_key];
  record["s"] = run_status;
  record["ft"] = core.clocks.wall_seconds();
  record["lk"] = log_key;
  record["lp"] = log_params;
  ++finish_trigger_num;
  now_run_num.clear();
  post_send_info();
  if (run_status == status::FINISHED) {
    if (policy && policy->run_finished) {
      policy->run_finished(run_key);
    } else {
      send_finish_info(finish_data[run_key]);
    }
  }
  if (multi_trigger != 0) co_return;
  if (run_status == status::FINISHED) {
    send_success();
  } else {
    send_fail(std::string(status::CREATE_ORDER_ERROR));
  }
}

asio::awaitable<void> Split::cancel_all_orders() {
  auto self = shared_from_this();
  const std::optional<double> mot = static_cast<double>(conf::process_config::get().process_mot);
  for (const std::string& key : keys_of(order_list)) {
    if (!order_list.contains(key)) continue;
    Json id = id_of(order_list[key]);
    if (id.is_null()) {
      // A slice known by its client id is asked for first; one still being
      // placed is the placement's, whose check cancels it once the run has
      // stopped or is held.
      const bool resolved = co_await resolve_slice(key);
      if (!resolved) continue;
      id = id_of(order_list[key]);
    }
    log_info(lib::pyformat("撤销订单 %s", id));
    const std::optional<Order> now_order = co_await one_order->cancel_one_order(id, true, std::nullopt, nullptr, mot);
    order_finish(now_order, key);
  }
}

}  // namespace dao_v2::strategy::split::split
