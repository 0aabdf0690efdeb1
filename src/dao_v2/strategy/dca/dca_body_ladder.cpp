// The ladder of orders that add to the position.
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/string_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_body {

namespace loop_owner = runtime::loop_owner;
using loop_owner::Try;

namespace {

using lib::decimal_util::Value;
using lib::number_util::plain_round;

// A figure of an entry that must be there and read as a number; the caller's
// error otherwise, as an entry that cannot be priced cannot be placed either.
double required_number(const Json& entry, const char* field) {
  const auto it = entry.find(field);
  if (it == entry.end()) throw std::invalid_argument(std::string("ladder entry without ") + field);
  const std::optional<double> number = lib::number_util::get_number(*it);
  if (!number) throw std::invalid_argument(std::string("ladder entry with a non-numeric ") + field);
  return *number;
}

// A size as the order object computed it, as a plain dynamic value.
Json size_json(const Value& size) {
  if (size.is_absent()) return nullptr;
  if (size.is_decimal()) return size.to_double();
  return size.json();
}

// The entry's key as its text in `orders`.
std::optional<std::string> key_text(const Json& entry) {
  const auto it = entry.find("key");
  if (it == entry.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return lib::value_text::str(*it);
}

}  // namespace

bool DcaBody::has_live_order(const Json& entry) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("id");
  if (it == entry.end() || it->is_null()) return false;
  return !(it->is_string() && it->get<std::string>().empty());
}

asio::awaitable<void> DcaBody::dca_orders() {
  // A ladder is already there; the take-profit entry alone is none.
  if (orders.size() > 1) co_return;
  if (!one_order || !price_ratio || !dca_trade || !dca_number || !open_price) co_return;
  const int pp = static_cast<int>(one_order->price_precision.value_or(8));
  const int amount_pp = static_cast<int>(one_order->amount_precision.value_or(8));
  const double share = reinvest_share();
  double cumulative_ratio = 0;
  for (std::int64_t i = 0; i < *dca_number; ++i) {
    const std::string key = std::to_string(i + 1);
    if (orders.contains(key)) co_return;
    const double exponent = static_cast<double>(i);
    const double one_price_ratio = plain_round(*price_ratio * std::pow(price_ratio_mul, exponent), ratio_precision);
    // Every level is measured from the opening price, the steps adding up.
    cumulative_ratio = plain_round(cumulative_ratio + one_price_ratio, ratio_precision);
    const double one_open_price =
        plain_round(*open_price * (is_long() ? 1 - cumulative_ratio : 1 + cumulative_ratio), pp);
    // A ladder that reaches the whole opening price or beyond has nothing
    // left to buy at: such a level could only be refused or, on a pair
    // without minimums, go out at a price no exchange takes.
    if (!(one_open_price > 0)) continue;
    double one_open_trade = plain_round(*dca_trade * std::pow(dca_trade_mul, exponent), asset_precision);
    if (share > 0 && init_total > 0) {
      // Each level gets the share of the reinvested profit its value has in the round's plan.
      const double dca_reinvest = plain_round(share * one_open_trade / init_total, asset_precision);
      const double base = one_open_trade;
      one_open_trade = plain_round(one_open_trade + dca_reinvest, asset_precision);
      reinvested(false, one_open_trade, base, dca_reinvest);
    }
    const double one_open_value = market->order_value(*this, one_open_trade);
    const Value one_open_sheet = one_order->cal_sheet(one_open_price, nullptr, one_open_value, true);
    try {
      one_order->check_open_order(one_open_price, one_open_sheet);
    } catch (const std::exception&) {
      // A later, larger level may still pass the pair's minimum.
      continue;
    }
    orders[key] = Json{{"type", "dca"},
                       {"key", key},
                       {"id", ""},
                       {"price", lib::string_util::format_data_v2(Json(one_open_price), pp)},
                       {"orderPrice", ""},
                       {"sheet", lib::string_util::format_data_v2(size_json(one_open_sheet), amount_pp)},
                       {"sheetUnit", one_order->coin_name.value_or("")},
                       {"priceRatio", lib::value_text::str(Json(cumulative_ratio))},
                       {"finishAmount", "0"},
                       {"finishTrade", "0"},
                       {"finishFee", "0"},
                       {"state", "0"},
                       {"checkNumber", 0},
                       {"createTime", 0},
                       {"check_interval", 1}};
  }
}

PreparedOrder DcaBody::check_and_prepare_order(const Json& entry) {
  if (entry.is_null() || !one_order) return {};
  const int pp = static_cast<int>(one_order->price_precision.value_or(8));
  const int amount_pp = static_cast<int>(one_order->amount_precision.value_or(8));
  const double open_price_value = plain_round(required_number(entry, "price"), pp);
  double open_sheet = plain_round(required_number(entry, "sheet"), amount_pp);
  const double finish_amount = required_number(entry, "finishAmount");
  // The unfilled rest, never rounded up past what the level may buy.
  open_sheet = lib::number_util::digits_down(open_sheet - finish_amount, amount_pp);
  try {
    one_order->check_open_order(open_price_value, open_sheet);
    return {open_price_value, open_sheet, true};
  } catch (const std::exception&) {
  }
  // Taken before the erase: `entry` may be the very member that goes.
  const std::optional<std::string> key = key_text(entry);
  if (key) orders.erase(*key);
  dca_index += 1;
  must_send_info = true;
  return {open_price_value, open_sheet, false};
}

asio::awaitable<void> DcaBody::record_placement(std::string key, Json order_id, double order_price) {
  auto self = shared_from_this();
  if (!orders.contains(key)) {
    // The level left the ladder while its order went out (the round ended or
    // the ladder was withdrawn): an order nobody follows must not stay.
    lib::log_util::info(lib::pyformat("%s 挂单成功 %s, 档位 %s 已不在, 撤单", log_data(), order_id, key), true, true);
    co_await one_order->cancel_one_order(order_id, true, false);
    co_return;
  }
  lib::log_util::info(lib::pyformat("%s 挂单成功 %s", log_data(), order_id), true, true);
  Json& entry = orders[key];
  entry["id"] = order_id;
  entry["createTime"] = core.clocks.wall_seconds();
  entry["orderPrice"] =
      lib::string_util::format_data_v2(Json(order_price), static_cast<int>(one_order->price_precision.value_or(8)));
  must_send_info = true;
}

asio::awaitable<bool> DcaBody::settle_pending_placement(std::string key) {
  auto self = shared_from_this();
  const auto it = pending_placements.find(key);
  if (it == pending_placements.end()) co_return true;
  const PendingPlacement pending = it->second;
  const order_base::PlacementOutcome asked =
      co_await one_order->resolve_client_id(pending.client_id, ResolvePlan::recheck());
  // Not known either way yet: a second order now could double the level.
  if (asked.unknown()) co_return false;
  pending_placements.erase(key);
  // The exchange has no such order: the attempt never reached the book.
  if (asked.refused()) {
    give_room(key);
    co_return true;
  }
  co_await record_placement(key, asked.order_id, pending.order_price);
  co_return false;
}

asio::awaitable<void> DcaBody::add_dca_order(std::string key) {
  auto self = shared_from_this();
  const bool may_place = co_await settle_pending_placement(key);
  if (!may_place || !orders.contains(key)) co_return;
  const PreparedOrder prepared = check_and_prepare_order(orders[key]);
  if (!prepared.valid) co_return;
  const double price = *prepared.price;
  const double sheet = *prepared.sheet;
  bool first_attempt = true;
  bool log_pending = true;
  const PlacementTry attempt = [&](std::string& fail_msg) -> asio::awaitable<Try> {
    const bool refresh_balance = first_attempt;
    first_attempt = false;
    const Value max_open_sheet = co_await one_order->get_max_free_sheet(price, is_long(), false, refresh_balance);
    // Shortages are the balance check's to report; the window tries again at its next pass.
    if (!max_open_sheet.is_absent() && max_open_sheet.to_double() < sheet) co_return Try::done;
    if (log_pending) {
      const char* line = is_long() ? "%s 挂单买入 价格 %s, 数量 %s" : "%s 挂单卖出 价格 %s, 数量 %s";
      lib::log_util::info(lib::pyformat(line, log_data(), price, sheet), true, true);
      log_pending = false;
    }
    double order_price = price;
    if (is_long()) {
      order_price = co_await get_order_bid_price(price);
    } else {
      order_price = co_await get_order_ask_price(price);
    }
    const Json price_json = order_price;
    const Json sheet_json = sheet;
    // The room in a shared budget is taken right before the order goes out.
    if (!take_room(key, lib::number_util::plain_round(price * sheet, asset_precision))) co_return Try::done;
    market_policy::Placement placed;
    std::exception_ptr failure;
    try {
      if (is_long()) {
        placed = co_await one_order->taker_open_long_return_code(price_json, sheet_json, false, false, true);
      } else {
        placed = co_await one_order->taker_open_short_return_code(price_json, sheet_json, false, false, true);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      give_room(key);
      std::rethrow_exception(failure);
    }
    profit_support::Placed taken = co_await take_answer(std::move(placed));
    if (taken.message) fail_msg = *taken.message;
    // An answer that told nothing for sure: the exchange decides whether the
    // attempt stands before another one goes out.
    const order_base::PlacementOutcome resolved =
        co_await one_order->resolve_answer(std::move(taken.order), nullptr, std::string());
    if (resolved.unknown()) {
      pending_placements[key] = PendingPlacement{*resolved.client_id, order_price};
      lib::log_util::info(lib::pyformat("%s 挂单结果未知 %s, 下次检查时再确认", log_data(), *resolved.client_id),
                          true, true);
      co_return Try::done;
    }
    if (resolved.refused()) {
      give_room(key);
      co_return Try::failed;
    }
    co_await record_placement(key, resolved.order_id, order_price);
    co_return Try::done;
  };
  co_await place_with_retries(attempt, "%s 挂单失败 %s");
}

}  // namespace dao_v2::strategy::dca::dca_body
