// The run loop: every half second the finished tips are booked, a new layout
// is laid when the table has emptied or the own side's best price has passed
// the top level, and the run ends when what is left of the total can no
// longer make an order, on expiry or on a failure. Also the cancels of the
// tips off a layout and the bookings of what they filled.
#include <chrono>
#include <set>
#include <vector>

#include "conf/constant_config.h"
#include "conf/iceberg_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "dao_v2/strategy/split/quiet_pass.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the frame of the cancels;
// the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::split::iceberg {

namespace {

namespace nu = lib::number_util;
namespace iceberg_config = conf::iceberg_config;

constexpr const char* LOOP_NAME = "check_ratio";
// Between the lookups of an unsettled tip at the end of the run.
constexpr std::chrono::milliseconds SETTLE_PAUSE{1000};

// An id that names an order: neither none, nor the empty text, nor zero.
bool names_order(const Json& id) {
  if (id.is_null()) return false;
  if (id.is_string()) return !id.get_ref<const std::string&>().empty();
  if (id.is_number()) return id.get<double>() != 0;
  return true;
}

Json order_id_of(const Json& record) {
  return record.is_object() ? record.value(TIP_ORDER_ID, Json(nullptr)) : Json(nullptr);
}

bool pending(const Json& record) {
  return record.is_object() && !names_order(order_id_of(record)) && record.value(TIP_CLIENT_ID, Json()).is_string();
}

std::optional<double> positive(std::optional<double> price) {
  if (price && *price > 0) return price;
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> Iceberg::_check_ratio() {
  auto self = shared_from_this();
  co_await init_strategy_status();
  if (core.run_state) {
    co_await check_api_error();
    post_send_info();
  }
  // check_ratio holds the loop's name in all_process already.
  runtime::loop_owner::Hold hold([] {});
  runtime::loop_owner::Loop loop;
  loop.name = LOOP_NAME;
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(depth_check_interval * 1000));
  // Hundreds of icebergs on one loop wake together on the shared grain.
  loop.grain = runtime::loop_owner::Grain::coarse;
  // A pass with nothing to await is done where its pause ends.
  loop.quiet = [this] { return quiet_check(); };
  const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await check_pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, lib::exception_util::get_msg(failure));
    co_await send_fail();
  };
  runtime::loop_owner::Flag flag = runtime::loop_owner::watch(core.run_state);
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), std::move(flag), pass);

  // A run that ended itself leaves nothing on the book: what still rests is
  // cancelled and its fills booked, as the exit work does after a stop.
  if (stop_by_self && !is_exit && !order_list.empty()) {
    const std::optional<double> mot = static_cast<double>(conf::process_config::get().process_mot);
    co_await cancel_orders(std::nullopt, mot);
  }
}

bool Iceberg::quiet_check() {
  if (!one_dao || !quiet_pass::pair_unchanged(*this)) return false;
  const std::optional<std::int64_t> now_time = quiet_pass::now_whole_seconds(core.clocks, one_dao);
  if (!now_time) return false;
  if (expire_timestamp > 0 && expire_timestamp < *now_time) return false;
  if (!core.run_state || !is_check_state || is_trigger != conf::constant_config::TRIGGER_STATUS_TRIGGERED) return true;
  // The fill scan asks about no tip: each has its id and no trade reached it.
  runtime::resting_look::LookCase look;
  look.is_bid = is_bid();
  look.winding_up = stop_by_self || is_exit;
  const std::int64_t now = core.clocks.steady_seconds();
  for (const auto& [key, entry] : order_list.items()) {
    if (pending(entry)) return false;
    const Json order_id = order_id_of(entry);
    if (order_id.is_null()) return false;
    look.price.reset();
    const auto tip_price = entry.find(TIP_PRICE);
    if (tip_price != entry.end()) look.price = nu::get_number(*tip_price);
    if (resting_looks.due(order_id, look, now)) return false;
  }
  // The layout stands: the table holds tips and the own side's best price has not passed the top level.
  if (order_list.empty()) return false;
  if (is_bid()) {
    const std::optional<double> bid = positive(one_dao->get_bid_price());
    if (bid && order_max_price && *bid > *order_max_price) return false;
  } else {
    const std::optional<double> ask = positive(one_dao->get_ask_price());
    if (ask && order_min_price && *ask < *order_min_price) return false;
  }
  resting_looks.retain(order_list, TIP_ORDER_ID);
  return true;
}

asio::awaitable<void> Iceberg::check_pass() {
  auto self = shared_from_this();
  co_await check_identifier();
  const auto now_time = co_await core.clocks.exchange_seconds(one_dao);
  if (expire_timestamp > 0 && expire_timestamp < now_time) {
    core.run_state = false;
    std::exception_ptr cancel_failure;
    try {
      co_await cancel_orders(std::nullopt);
    } catch (...) {
      cancel_failure = std::current_exception();
    }
    if (cancel_failure) {
      if (lib::exception_util::is_cancellation(cancel_failure)) std::rethrow_exception(cancel_failure);
      fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, lib::exception_util::get_msg(cancel_failure));
      co_await send_fail();
    }
    co_await send_expire();
    stop_by_self = true;
    co_return;
  }
  if (!core.run_state || !is_check_state || is_trigger != conf::constant_config::TRIGGER_STATUS_TRIGGERED) co_return;

  // The fill scan, in the order the tips were laid, up to the first that rests
  // when asked. A tip no trade has reached since its last look is not asked.
  resting_looks.retain(order_list, TIP_ORDER_ID);
  std::vector<std::string> keys;
  for (const auto& [key, record] : order_list.items()) keys.push_back(key);
  for (const std::string& key : keys) {
    if (!order_list.contains(key)) continue;
    if (pending(order_list[key])) co_await settle_pending_tip(key);
    if (!order_list.contains(key)) continue;
    const Json& entry = order_list[key];
    const Json order_id = order_id_of(entry);
    if (pending(entry)) continue;
    if (order_id.is_null()) {
      order_list.erase(key);
      continue;
    }
    runtime::resting_look::LookCase look;
    look.is_bid = is_bid();
    const auto tip_price = entry.find(TIP_PRICE);
    if (tip_price != entry.end()) look.price = nu::get_number(*tip_price);
    look.winding_up = stop_by_self || is_exit;
    // Unasked, it rests; a tip after it the trades did reach is still asked about.
    if (!resting_looks.take(order_id, look, core.clocks.steady_seconds())) continue;
    // The record as it stood when asked: the lookup may see it change.
    const Json record = entry;
    const std::optional<Order> order = co_await one_order->get_order_details(order_id, true, true);
    if (order) resting_looks.answered(order_id);
    if (!one_order->check_order_finish(order)) break;
    _process_filled_order(*order, record, key);
  }

  bool relay = order_list.empty();
  if (!relay) {
    if (is_bid()) {
      const std::optional<double> bid = positive(one_dao->get_bid_price());
      relay = bid && order_max_price && *bid > *order_max_price;
    } else {
      const std::optional<double> ask = positive(one_dao->get_ask_price());
      relay = ask && order_min_price && *ask < *order_min_price;
    }
  }
  if (!relay) co_return;

  const std::optional<double> first_price = positive(first_price_of_book());
  if (!first_price) co_return;
  if (is_bid()) {
    order_max_price = first_price;
  } else {
    order_min_price = first_price;
  }
  if (max_price && *first_price > *max_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格大于最大值 %s %s", *first_price, *max_price), true, true);
    price_limit_status = true;
    co_return;
  }
  if (min_price && *first_price < *min_price) {
    if (!price_limit_status) log_info(lib::pyformat("价格小于最小值 %s %s", *first_price, *min_price), true, true);
    price_limit_status = true;
    co_return;
  }
  price_limit_status = false;

  co_await cancel_orders(first_price);
  if (!core.run_state) co_return;

  // What is left of the total, in sheets at the top level price.
  double left = 0;
  double executed = 0;
  std::string too_little;
  if (total_sheet > 0) {
    left = nu::plain_round(total_sheet - opened_sheet(), amount_digits());
    executed = opened_sheet();
    too_little = "总量过少";
  } else if (total_cost > 0) {
    const lib::decimal_util::Value sheets =
        one_order->cal_sheet(*first_price, nullptr, total_cost - opened_trade(), true);
    left = sheets.is_absent() ? 0 : sheets.to_double();
    executed = opened_trade();
    too_little = "总额过少";
  } else if (total_amount > 0) {
    const lib::decimal_util::Value sheets =
        one_order->cal_sheet(*first_price, total_amount - opened_amount(), nullptr, true);
    left = sheets.is_absent() ? 0 : sheets.to_double();
    executed = opened_amount();
    too_little = "总量过少";
  }
  if (!too_little.empty()) {
    // Nothing left is done, on a pair without minimums as well.
    bool done = left <= 0;
    if (!done && one_order->min_amount && left < *one_order->min_amount) done = true;
    if (!done && one_order->min_cost) {
      const lib::decimal_util::Value value = one_order->cal_trade(*first_price, left);
      done = !value.is_absent() && value.to_double() < *one_order->min_cost;
    }
    if (done) {
      if (executed == 0) {
        fail_message = too_little;
        co_await send_fail();
      } else {
        co_await send_success();
      }
      co_return;
    }
  }
  co_await create_orders(*first_price);
}

std::optional<double> Iceberg::first_price_of_book() const {
  const std::optional<double> bid = one_dao->get_bid_price();
  const std::optional<double> ask = one_dao->get_ask_price();
  const std::string type = iceberg_type.value_or("");
  if (type == iceberg_config::ICEBERG_TYPE_FAST) return is_bid() ? ask : bid;
  if (type == iceberg_config::ICEBERG_TYPE_DEPTH) return is_bid() ? bid : ask;
  if (type != iceberg_config::ICEBERG_TYPE_BALANCE || !positive(bid) || !positive(ask)) return std::nullopt;
  const double mid = (*bid + *ask) / 2;
  if (is_bid()) return one_order->parse_price(nu::digits_down(mid, price_digits()), true);
  return one_order->parse_price(nu::digits_up(mid, price_digits()), false);
}

asio::awaitable<void> Iceberg::cancel_orders(std::optional<double> first_price, std::optional<double> mot) {
  auto self = shared_from_this();
  std::set<std::string> keep;
  if (first_price && *first_price > 0) {
    for (std::int64_t i = 0; i < order_number; ++i) keep.insert(price_key(_calculate_order_price(*first_price, i)));
  }
  std::vector<std::string> keys;
  for (const auto& [key, record] : order_list.items()) {
    if (!keep.contains(key)) keys.push_back(key);
  }
  // A placement still unsettled is looked up first: its order may stand. The
  // cancels that end the run (a time limit given) ask again until the
  // exchange answers or the limit passes: a tip skipped there would rest on
  // after the run.
  const std::int64_t started = core.clocks.steady_seconds();
  for (const std::string& key : keys) {
    while (order_list.contains(key) && pending(order_list[key])) {
      co_await settle_pending_tip(key);
      const bool unsettled = order_list.contains(key) && pending(order_list[key]);
      if (!unsettled || !mot) break;
      if (static_cast<double>(core.clocks.steady_seconds() - started) > *mot) break;
      co_await core.clocks.wait(SETTLE_PAUSE);
    }
  }
  std::vector<lib::task_group::TaskHandle> cancels;
  std::vector<std::pair<std::string, Json>> direct;
  for (const std::string& key : keys) {
    if (!order_list.contains(key)) continue;
    const Json record = order_list[key];
    if (!names_order(order_id_of(record))) continue;
    lib::task_group::TaskHandle handle =
        runtime::run_steps::hand_off(core.tasks, _handle_cancel_order(key, record, mot), "cancel tip");
    if (handle) {
      cancels.push_back(std::move(handle));
    } else {
      direct.emplace_back(key, record);
    }
  }
  for (const lib::task_group::TaskHandle& handle : cancels) co_await handle.join();
  for (auto& [key, record] : direct) co_await _handle_cancel_order(key, record, mot);
}

asio::awaitable<void> Iceberg::_handle_cancel_order(std::string order_key, Json order_info, std::optional<double> mot) {
  auto self = shared_from_this();
  const Json order_id = order_id_of(order_info);
  std::exception_ptr failure;
  try {
    // Without a time limit a stop ends the wait: the exit work takes over.
    const std::optional<Order> order = co_await one_order->cancel_one_order(order_id, true, true, nullptr, mot);
    if (one_order->check_order_finish(order)) _process_filled_order(*order, order_info, order_key);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("取消订单失败 " + lib::value_text::str(order_id) + " " + lib::exception_util::get_msg(failure), true, true);
}

void Iceberg::_process_filled_order(const Order& order, const Json& order_info, const std::string& order_key) {
  const double filled = nu::get_number(order.filled).value_or(0);
  if (filled > 0) {
    ++trade_order_count;
    log_info(lib::pyformat("订单完成 %s", order.to_text()));
    double price = nu::get_number(order.average_price).value_or(0);
    if (!(price > 0)) price = nu::get_number(order.price).value_or(0);
    if (!(price > 0)) price = nu::get_number(order_info.value(TIP_PRICE, Json(nullptr))).value_or(0);
    const lib::decimal_util::Value amount = one_order->cal_amount(price, filled);
    const lib::decimal_util::Value value = one_order->cal_trade(price, filled);
    const double sheet_total = nu::plain_round(opened_sheet() + filled, amount_digits());
    const double trade_total =
        nu::plain_round(opened_trade() + (value.is_absent() ? 0 : value.to_double()), asset_precision);
    const double amount_total =
        nu::plain_round(opened_amount() + (amount.is_absent() ? 0 : amount.to_double()), asset_precision);
    open_sheet = sheet_total;
    open_trade = trade_total;
    open_amount = amount_total;
    if (amount_total > 0) open_avg_price = nu::plain_round(trade_total / amount_total, price_digits());
  }
  order_list.erase(order_key);
  post_send_info();
}

}  // namespace dao_v2::strategy::split::iceberg
