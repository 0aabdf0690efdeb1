// Clearing what the strategy has on the exchange: every live order, the
// closing orders of one side, and the close-out of both sides at stop; and
// the close of a whole side against its booked size that the close-out and
// the manual close share.
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "exceptions/log_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

using dao_v2::common::base_conf::OrderLimit;
using lib::dict_util::value_of;
using common::record_text::keys_of;
using common::record_text::text_or_empty;

// The sides a close-out takes, in its order.
constexpr std::string_view CLOSE_OUT_SIDES[] = {"long", "short"};

// An unknown price is stored as JSON null rather than 0, so the entry and the notice can still
// tell "no price" from a real number.
Json price_json(const std::optional<double>& price) { return price ? Json(*price) : Json(nullptr); }

// A null id becomes empty text, which cancel_all_orders reads as an entry with no order behind it.
std::string order_id_text(const Json& order_id) {
  if (order_id.is_null()) return {};
  return common::record_text::text_of(order_id);
}

}  // namespace

// The bound is read from the process configuration on each call, and both cancel loops below hand
// it to cancel_one_order.
std::optional<double> BaseCustomize::cancel_time_limit() const {
  return static_cast<double>(conf::process_config::get().process_mot);
}

// Shared by the cancel notice and the close refusal. It is a plain function that passes on the
// awaitable of send_order_warn, so the caller has to await the result for the notice to go out.
asio::awaitable<void> BaseCustomize::order_failure_notice(Json price, Json amount, std::string side, std::string op,
                                                          bool is_market, Json info_key, Json info_params) {
  return send_order_warn(std::move(price), std::move(amount), nullptr, std::move(side), std::move(op), false, is_market,
                         std::move(info_key), std::move(info_params), nullptr);
}

// The log line is written during the call itself, while the notice waits for the caller's
// co_await. What the notice needs from the entry is copied out before returning, so the awaitable
// does not lean on the entry reference.
asio::awaitable<void> BaseCustomize::cancel_failure_notice(const Json& entry, const std::string& order_id) {
  const std::string text = lib::pyformat("撤单失败，订单ID: %s", order_id);
  log_info(text, true, true);
  Json info_params = Json::object();
  info_params["msg"] = text;
  // The entry is const, and indexing a const Json by a missing key is not allowed, hence the
  // contains test first. A missing price turns into 0, but a price stored as null, as
  // add_clean_entry does for an unknown one, stays null.
  Json price = entry.contains("order_price") ? entry["order_price"] : Json(0);
  Json sheet = entry.contains("sheet") ? entry["sheet"] : Json(0);
  return order_failure_notice(std::move(price), std::move(sheet), text_or_empty(value_of(entry, "side")),
                              text_or_empty(value_of(entry, "op")), false,
                              std::string(conf::log_key::CANCEL_ORDER_FAIL), std::move(info_params));
}

// Sorts a close into three outcomes: place an order, clear the book without one, or refuse. The
// size is judged first, then the price, then the pair's limits. info_key and info_params are
// written on a refusal alone, so the caller passes them in as null.
BaseCustomize::CloseCheck BaseCustomize::close_check(std::optional<double> order_price, double sheet,
                                                     Json& info_key, Json& info_params) const {
  // This test must stay ahead of the price test: with 5 booked and 0 closable the size is 0, and
  // the book can be cleared even though no price is known.
  if (sheet <= 0) return CloseCheck::clear;
  if (!order_price) {
    log_info(lib::pyformat("价格未知，无法平仓 数量: %s", sheet), true, true);
    info_key = std::string(conf::log_key::CUSTOMIZE_PRICE_ERROR);
    return CloseCheck::refuse;
  }
  const OrderLimit broken = one_order->broken_limit(*order_price, sheet, true);
  if (broken == OrderLimit::none) return CloseCheck::place;
  lib::log_util::info(lib::pyformat("不满足平仓条件 价格: %s, 数量: %s", *order_price, sheet), true);
  if (broken == OrderLimit::min_amount) return CloseCheck::clear;
  // check_open_order is called here for the exception it throws, whose key and parameters tell the
  // host which limit was broken. The outcome is a refusal whether or not it throws.
  try {
    one_order->check_open_order(*order_price, sheet, true);
  } catch (const exceptions::log_exception::LogException& e) {
    info_key = e.log_key;
    info_params = e.params;
  }
  return CloseCheck::refuse;
}

// Returns whether the cancels all succeeded and whether there was an order to cancel. One failed
// cancel does not end the loop; the remaining orders are still tried.
asio::awaitable<std::pair<bool, bool>> BaseCustomize::cancel_all_orders() {
  const auto self = shared_from_this();
  log_info("撤销所有订单开始", true);
  bool all_success = true;
  bool has_orders = false;
  for (const std::string& key : keys_of(order_list)) {
    // The entry is looked up again by key and copied, because order_list may change while an
    // earlier turn awaits. An entry that has gone meanwhile is skipped, and the copy stays valid
    // for the notice after the cancel.
    const Json entry = value_of(order_list, key.c_str());
    if (entry.is_null()) continue;
    const std::string order_id = order_id_text(value_of(entry, "order_id"));
    if (order_id.empty()) continue;
    has_orders = true;
    // Bounded, so a cancel the exchange never confirms cannot hold the exit.
    const std::optional<model::order_model::Order> cancel_result =
        co_await one_order->cancel_one_order(value_of(entry, "order_id"), true, std::nullopt, nullptr,
                                             cancel_time_limit());
    if (!cancel_result) {
      all_success = false;
      co_await cancel_failure_notice(entry, order_id);
    }
    // The order is checked after a failed cancel too, so its entry is brought up to date either
    // way.
    co_await check_one_order(key);
  }
  if (!has_orders) {
    log_info("没有订单可以撤单", true);
    // With nothing to cancel the pair is (false, false), which a caller can tell from (false,
    // true), where at least one cancel failed.
    all_success = false;
  }
  log_info("撤销所有订单结束", true);
  co_return std::pair<bool, bool>(all_success, has_orders);
}

// A short is closed by buying, so its closing orders are on the bid; with any other mode the ask
// side is taken. Unlike cancel_all_orders, a cancel without a result is neither reported nor
// returned here.
asio::awaitable<void> BaseCustomize::cancel_close_orders(std::string position_mode) {
  const auto self = shared_from_this();
  const std::string closing_side = position_mode == "short" ? "bid" : "ask";
  for (const std::string& key : keys_of(order_list)) {
    const Json entry = value_of(order_list, key.c_str());
    if (entry.is_null()) continue;
    if (value_of(entry, "op") != "close" || value_of(entry, "side") != closing_side) continue;
    const Json order_id = value_of(entry, "order_id");
    // Clean entries booked without an exchange order carry an empty id, so there is nothing to
    // cancel for them.
    if (order_id == "") continue;
    co_await one_order->cancel_one_order(order_id, true, std::nullopt, nullptr, cancel_time_limit());
    co_await check_one_order(key);
  }
}

// Closes a whole side and books the outcome. True means a clean entry was registered and checked,
// with or without an exchange order; false means the close was refused or the order was not
// placed, and no entry was added.
asio::awaitable<bool> BaseCustomize::clean_close(Json signal_id, std::optional<double> order_price,
                                                 std::string order_side, std::string position_mode,
                                                 double cache_sheet, std::optional<double> left_sheet,
                                                 std::int64_t create_time, bool is_market) {
  const auto self = shared_from_this();
  const std::string op = "close";
  // The order takes the smaller of the booked and the closable size: 5 booked and 3 closable gives
  // 3, and 3 booked with 5 closable gives 3. Without a known closable size the booked size is used
  // whole.
  double sheet = cache_sheet;
  if (left_sheet && sheet > *left_sheet) sheet = *left_sheet;
  lib::log_util::info(lib::pyformat("平仓价格 %s, 数量 %s", price_json(order_price), sheet), true);
  // The book is cleared without an order only when nothing is left to
  // close on the exchange: it reports 0 closable, or the rest is below the
  // pair's smallest order. An unknown price or another broken limit leaves
  // the position open there, so the book keeps it and the host hears why.
  Json info_key = nullptr;
  Json info_params = nullptr;
  const CloseCheck check = close_check(order_price, sheet, info_key, info_params);
  if (check == CloseCheck::refuse) {
    co_await close_refusal_notice(order_price, sheet, order_side, is_market, std::move(info_key),
                                  std::move(info_params));
    co_return false;
  }
  // The id stays empty when the book is cleared without an order, and the entry is registered all
  // the same.
  Json order_id = "";
  if (check == CloseCheck::place) {
    lib::log_util::info(lib::pyformat("下单价格 %s, 数量 %s", *order_price, sheet), true);
    const std::string upload_type = "manual";
    // Reading the price is sound here because close_check answers place after it has found a
    // price.
    const double price = *order_price;
    const CreateOrderResult placed = co_await check_create_order(signal_id, is_market, order_side, op, price, sheet,
                                                                 nullptr, nullptr, upload_type, 1);
    // Leaving before add_clean_entry keeps the booked size as it was when no order was placed.
    if (!placed.placed()) co_return false;
    order_id = placed.order_id;
  }
  const std::string id = add_clean_entry(std::move(order_id), std::move(signal_id), order_price, sheet, cache_sheet,
                                         order_side, create_time);
  co_await check_one_order(id);
  co_return true;
}

asio::awaitable<void> BaseCustomize::close_refusal_notice(std::optional<double> order_price, double sheet,
                                                          std::string order_side, bool is_market, Json info_key,
                                                          Json info_params) {
  return order_failure_notice(price_json(order_price), sheet, std::move(order_side), "close", is_market,
                              std::move(info_key), std::move(info_params));
}

// The entry keeps two sizes: sheet is what the order covers, cache_sheet what the book held. In
// the 5 and 3 case above they are 3 and 5. The returned id is the key that check_one_order takes.
std::string BaseCustomize::add_clean_entry(Json order_id, Json signal_id, std::optional<double> order_price,
                                           double sheet, double cache_sheet, const std::string& order_side,
                                           std::int64_t create_time) {
  Json entry = Json::object();
  entry["order_id"] = std::move(order_id);
  entry["signal_id"] = std::move(signal_id);
  entry["order_price"] = price_json(order_price);
  entry["sheet"] = sheet;
  entry["cache_sheet"] = cache_sheet;
  entry["clean"] = "1";
  entry["side"] = order_side;
  entry["op"] = "close";
  entry["create_time"] = create_time;
  return register_order_entry(std::move(entry));
}

// Does nothing unless the strategy is exiting and sell_when_stopped is "1". The sides are closed
// one after the other, and both entries share a single create_time.
asio::awaitable<void> BaseCustomize::close_all() {
  const auto self = shared_from_this();
  if (sell_when_stopped != "1" || !is_exit) co_return;
  log_info("平掉所有持仓开始", true);
  const double now_time = co_await core.clocks.exchange(one_dao);
  const auto create_time = static_cast<std::int64_t>(std::trunc(now_time));
  co_await get_last_kline();
  // Up to ten further tries follow the first fetch. If the price is still unknown the loop below
  // runs anyway, and clean_close refuses any size above 0.
  for (int refresh = 0; refresh < 10 && !last_ticker_price; ++refresh) co_await get_last_kline();
  for (const std::string_view side_name : CLOSE_OUT_SIDES) {
    const std::string position_mode(side_name);
    const Json one_position = value_of(positions, position_mode.c_str());
    if (one_position.is_null()) continue;
    const double cache_sheet = lib::number_util::get_number(value_of(one_position, "sheet"), 0).value_or(0);
    // Written as a negation so that a NaN size is skipped along with zero and negative ones.
    if (!(cache_sheet > 0)) continue;
    const std::optional<double> order_price = last_ticker_price;
    const std::string new_id = co_await generate_signal_id();
    const Json signal_id = new_id;
    const std::string order_side = position_mode == "long" ? "ask" : "bid";
    const std::string op = "close";
    // The 0 replaces an unknown price for the size query alone; clean_close gets the optional
    // itself and can still see that the price is missing.
    const double ask_price = order_price.value_or(0);
    std::optional<double> left_sheet = co_await get_left_sheet(signal_id, ask_price, order_side, op, position_mode);
    // The counter grows by the same 2 that is slept, so the budget bounds the waiting: a budget of
    // 10 allows five retries. If the size is still unknown after that, clean_close falls back to
    // the booked size.
    for (int check_time = 0; !left_sheet && check_time < close_out_retry_budget; check_time += 2) {
      co_await core.sleep(2);
      left_sheet = co_await get_left_sheet(signal_id, ask_price, order_side, op, position_mode);
    }
    // The result is dropped, so a refused long side does not keep the short side from being
    // closed.
    co_await clean_close(signal_id, order_price, order_side, position_mode, cache_sheet, left_sheet, create_time,
                         true);
  }
  log_info("平掉所有持仓结束", true);
}

}  // namespace dao_v2::strategy::customize
