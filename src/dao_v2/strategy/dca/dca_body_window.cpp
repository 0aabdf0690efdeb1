// The window of ladder orders on the book and the fill check.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::dca_body {

namespace {

// Seconds: how old a candle or a ticker may be to speak for the market, and
// the least gap between two status queries while it stands above the order.
constexpr std::int64_t FRESH_SECONDS = 120;
// Longest wait before a mispriced order is cancelled and placed again.
constexpr std::int64_t MAX_CHECK_INTERVAL = 300;

double number_of(const Json& entry, const char* field) {
  const auto it = entry.find(field);
  if (it == entry.end()) return 0;
  return lib::number_util::get_number(*it, 0).value_or(0);
}

std::int64_t int_of(const Json& entry, const char* field, std::int64_t fallback) {
  const auto it = entry.find(field);
  if (it == entry.end()) return fallback;
  return lib::number_util::get_int(*it, fallback).value_or(fallback);
}

}  // namespace

bool DcaBody::market_above(double order_price, std::int64_t now_time) const {
  // Only a real price compares: a level or a quote of 0 or less says nothing
  // of the market, and treating it as past the level would stop the fill check.
  if (!(order_price > 0)) return false;
  // A long round's levels buy below the market, a short round's sell above it.
  const auto beyond = [this, order_price](double market) {
    return is_long() ? market > order_price : market < order_price;
  };
  const double candle = is_long() ? last_kline_min_price : last_kline_max_price;
  if (last_kline_time > now_time - FRESH_SECONDS && candle > 0 && beyond(candle)) return true;
  return last_ticker_time > now_time - FRESH_SECONDS && last_ticker_price && *last_ticker_price > 0 &&
         beyond(*last_ticker_price);
}

asio::awaitable<void> DcaBody::check_dca_orders(bool signal_triggered) {
  auto self = shared_from_this();
  std::vector<std::pair<std::string, double>> new_order_list;
  std::vector<std::string> keys;
  for (const auto& item : orders.items()) keys.push_back(item.key());
  for (const std::string& key : keys) {
    if (!orders.contains(key)) continue;
    const Json& entry = orders[key];
    if (!entry.is_object() || entry.value("type", Json()) != Json("dca")) continue;
    new_order_list.emplace_back(key, number_of(entry, "price"));
  }
  if (new_order_list.empty()) co_return;
  // Nearest to the opening price first (highest for a long round, lowest for
  // a short one); for equal prices the larger key as text.
  const bool long_round = is_long();
  std::sort(new_order_list.begin(), new_order_list.end(), [long_round](const auto& a, const auto& b) {
    if (a.second != b.second) return long_round ? a.second > b.second : a.second < b.second;
    return a.first > b.first;
  });

  const bool can_place_order = add_signal_type.empty() || signal_triggered;
  if (can_place_order) {
    if (signal_triggered) co_await wait_for_latest_price(3, 1, 120);
    std::int64_t now_number = 0;
    for (const auto& item : new_order_list) {
      const std::string key = item.first;
      if (!orders.contains(key)) continue;
      if (!core.run_state) break;
      if (has_live_order(orders[key])) {
        ++now_number;
        if (signal_triggered) {
          log_info(" 最近一单已经挂单中，不再继续下单 ", true);
          break;
        }
        continue;
      }
      if (now_number < min_order_number) {
        const double level = number_of(orders[key], "price");
        if (signal_triggered && last_ticker_price &&
            (long_round ? *last_ticker_price >= level : *last_ticker_price <= level)) {
          log_info(" 价格不满足条件，不进行下开仓单 ", true);
          break;
        }
        co_await add_dca_order(key);
        // A signal places at most one order.
        if (signal_triggered) break;
      }
      ++now_number;
    }
  }
  if (!core.run_state) co_return;

  co_await update_price_data();
  const std::int64_t now_time = core.clocks.wall_seconds();
  bool has_filled = false;
  for (const auto& item : new_order_list) {
    const std::string key = item.first;
    if (!orders.contains(key) || !has_live_order(orders[key])) continue;
    if (!core.run_state) co_return;
    const Json entry = orders[key];
    const double p = number_of(entry, "price");
    // After a fill the next level down may have filled in the same fall, whatever the market shows now.
    if (!has_filled && market_above(p, now_time) && now_time - last_check_time < FRESH_SECONDS) co_return;
    const Json order_id = entry["id"];
    last_check_time = now_time;
    auto queried = co_await one_dao->get_order_return_code(order_id, false, false, true);
    co_await check_response_code(queried.code);
    const Json create_time = entry.value("createTime", Json());
    if (dao_v2::common::handler_order::HandlerOrder::check_order_finish(queried.result, create_time)) {
      // The entry as it stands now, unless it left `orders` meanwhile.
      Json booked = orders.contains(key) ? orders[key] : entry;
      co_await finish_order(queried.result, std::move(booked));
      co_await profit_order();
      has_filled = true;
      continue;
    }

    // The highest order still open: the pass ends with its price check.
    if (!orders.contains(key)) co_return;
    const Json current = orders[key];
    const double expected_price = number_of(current, "price");
    const double actual_order_price = number_of(current, "orderPrice");
    if (!(actual_order_price > 0)) co_return;
    const int pp = static_cast<int>(one_order->price_precision.value_or(8));
    const double min_price_diff = pp > 0 ? std::pow(10.0, -pp) : 0;
    const double dif = lib::number_util::plain_round(std::fabs(actual_order_price - expected_price), pp);
    if (dif > 0 && dif >= min_price_diff) {
      const std::int64_t current_time = core.clocks.wall_seconds();
      const std::int64_t last_place = int_of(current, "createTime", 0);
      const std::int64_t wait = int_of(current, "check_interval", 1);
      if (current_time - last_place < wait) co_return;
      lib::log_util::info(lib::pyformat("%s 订单 %s 实际挂单价格 %s 与预期价格 %s 不一致，撤单重新挂单", log_data(),
                                        order_id, actual_order_price, expected_price),
                          true, true);
      try {
        co_await handler_cancel(key, false);
        if (orders.contains(key) && !has_live_order(orders[key])) {
          orders[key]["check_interval"] = std::min(wait * 2, MAX_CHECK_INTERVAL);
          orders[key]["createTime"] = current_time;
          co_await add_dca_order(key);
        }
      } catch (const std::exception& e) {
        if (lib::exception_util::is_cancellation(std::current_exception())) throw;
        lib::log_util::info(lib::pyformat("%s 撤单失败: %s", log_data(), lib::exception_util::get_msg(e)), true, true);
      }
    } else {
      orders[key]["check_interval"] = 1;
    }
    co_return;
  }
}

}  // namespace dao_v2::strategy::dca::dca_body
