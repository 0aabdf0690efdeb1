// Placement of one slice: priced, sized, tested against the total, booked,
// sent, identified and handed to tracking. A placement whose answer carries
// no exchange id is resolved by the order object; while the exchange has not
// told, the entry keeps the client id it went out with, the order check asks
// again each pass, and no slice is placed: an entry whose order may stand is
// never dropped, and its slice is booked once, when it is known.
#include <exception>

#include "conf/constant_config.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using dao_v2::exchange::base::PlacementResult;
using lib::number_util::get_number;

namespace {

// The words of a price type in the placement line, and in its completion line.
std::string type_words(const std::string& type) {
  if (type == cc::ORDER_TYPE_LIMIT) return "限价";
  if (type == cc::ORDER_TYPE_MARKET) return "市价";
  if (type == cc::ORDER_TYPE_OVER) return "超价";
  if (type == cc::ORDER_TYPE_QUEUE) return "排队价";
  return "对手价";
}

std::string direction_words(bool open, bool bid) {
  if (open) return bid ? "买入开多" : "卖出开空";
  return bid ? "买入平空" : "卖出平多";
}

bool has_id(const Json& record) {
  const auto it = record.find("order_id");
  return it != record.end() && !it->is_null();
}

}  // namespace

bool Twap::check_create_order() const {
  // A slice whose placement the exchange has not told about may stand: none
  // goes out beside it.
  for (auto it = order_list.begin(); it != order_list.end(); ++it) {
    if (!has_id(*it) && it->contains("client_id")) return false;
  }
  const std::string type = price_type.value_or(std::string());
  if (type == cc::ORDER_TYPE_LIMIT || type == cc::ORDER_TYPE_QUEUE) return order_list.empty();
  if (type == cc::ORDER_TYPE_MARKET) return true;
  return order_list.size() <= max_order_number;
}

asio::awaitable<Twap::Resolution> Twap::look_up_client_id(std::string client_id) {
  const auto self = shared_from_this();
  const PlacementOutcome found = co_await one_order->resolve_client_id(std::move(client_id), ResolvePlan::recheck());
  if (found.unknown()) co_return Resolution{nullptr, false};
  co_return Resolution{found.order_id, true};
}

asio::awaitable<PlacementResult> Twap::place(double order_price, double sheet) {
  const bool open = op == cc::OP_OPEN;
  const bool bid = order_side == cc::SIDE_BID;
  const Json amount(sheet);
  if (price_type == cc::ORDER_TYPE_MARKET) {
    const std::optional<std::int64_t> places = one_order->price_precision;
    const Json guard = bid ? lib::number_util::get_market_bid_price(Json(order_price), Json(places.value_or(2)))
                           : lib::number_util::get_market_ask_price(Json(order_price), Json(places.value_or(2)));
    if (open && bid) co_return co_await one_dao->market_open_long(guard, amount, nullptr, false, false, true);
    if (open) co_return co_await one_dao->market_open_short(guard, amount, nullptr, false, false, true);
    if (bid) co_return co_await one_dao->market_close_short(guard, amount, nullptr, false, false, true);
    co_return co_await one_dao->market_close_long(guard, amount, nullptr, false, false, true);
  }
  const Json at(order_price);
  if (open && bid) co_return co_await one_dao->taker_open_long(at, amount, false, false, true);
  if (open) co_return co_await one_dao->taker_open_short(at, amount, false, false, true);
  if (bid) co_return co_await one_dao->taker_close_short(at, amount, false, false, true);
  co_return co_await one_dao->taker_close_long(at, amount, false, false, true);
}

asio::awaitable<Json> Twap::create_order(double order_price) {
  const auto self = shared_from_this();
  order_index += 1;
  const std::string key = std::to_string(order_index);
  const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
  placing_key = key;
  const std::string type = price_type.value_or(std::string());
  Json result = nullptr;
  std::exception_ptr failure;
  try {
    for (int count = 0; count < 5 && core.run_state && is_check_state; ++count) {
      // Every pass prices from the cycle's reference, so a retried "over"
      // slice does not move further from the market with each pass.
      const std::optional<double> pass_price = get_price(order_price);
      if (!pass_price) {
        co_await core.sleep(place_pause, place_pause);
        continue;
      }
      const std::optional<double> sheet = co_await get_sheet(*pass_price);
      log_info(lib::pyformat("当前下单数量 %s", sheet ? Json(*sheet) : Json()));
      // No size, or none the account can pay for: nothing goes to the exchange.
      if (!sheet || !(*sheet > 0)) {
        if (!fail_message) fail_message = std::string(SIZE_FAILED);
        continue;
      }
      if (!order_list.contains(key) && !check_create_order()) break;
      const double amount = number_of(one_order->cal_amount(*pass_price, *sheet)).value_or(0);
      const double trade = number_of(one_order->cal_trade(*pass_price, *sheet)).value_or(0);
      double pending_sheet = 0;
      double pending_trade = 0;
      for (auto it = order_list.begin(); it != order_list.end(); ++it) {
        if (it.key() == key) continue;
        pending_sheet += get_number(it->value("sheet", Json()), 0).value_or(0);
        pending_trade += get_number(it->value("trade", Json()), 0).value_or(0);
      }
      if (total_sheet > 0) {
        if (passes(pending_sheet + *sheet + used_sheet, total_sheet)) break;
      } else if (total_settle_trade > 0) {
        if (passes(pending_trade + trade + used_trade, total_settle_trade)) break;
      }
      if (order_list.contains(key)) {
        order_list[key]["sheet"] = *sheet;
        order_list[key]["amount"] = amount;
        order_list[key]["trade"] = trade;
      } else {
        order_list[key] = Json{{"key", key},       {"sheet", *sheet},        {"amount", amount},
                               {"trade", trade},   {"price", *pass_price},   {"time", now}};
      }
      const std::int64_t log_time = core.clocks.wall_ms();
      const bool open = op == cc::OP_OPEN;
      const bool bid = order_side == cc::SIDE_BID;
      const std::string words = type_words(type) + direction_words(open, bid);
      std::string line;
      if (open && !bid && type == cc::ORDER_TYPE_OVER) {
        line = lib::pyformat(words + " 主键: %s 数量: %s 价格: %s", key, *sheet, *pass_price);
      } else if (open && bid && type == cc::ORDER_TYPE_RIVAL) {
        line = lib::pyformat("%s " + words + " 主键: %s 数量: %s, 价格: %s", log_time, key, *sheet, *pass_price);
      } else {
        line = lib::pyformat("%s " + words + " 主键: %s 数量: %s 价格: %s", log_time, key, *sheet, *pass_price);
      }
      log_info(line, false, true);
      const PlacementResult answer = co_await place(*pass_price, *sheet);
      co_await core.sleep(place_pause, place_pause);
      std::optional<Order> order;
      if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&answer)) {
        order = with_message->order;
        fail_message = with_message->message;
      }
      if (!order) {
        balance_stale = true;
        continue;
      }
      // Kept on the entry until the exchange has told: a stop meanwhile
      // leaves the entry for the cancels and for a resumed run.
      if (order->order_id.is_null() && order->client_id) order_list[key]["client_id"] = *order->client_id;
      Json code = order->code;
      const PlacementOutcome outcome = co_await one_order->resolve_answer(std::move(order), std::move(code), std::string());
      if (outcome.unknown()) {
        // The order check asks again each pass; nothing is placed until then.
        unanswered.insert(key);
        log_info(lib::pyformat("下单结果未知，按客户端订单号 %s 继续查询", *outcome.client_id), false, true);
        break;
      }
      if (outcome.refused()) {
        // No record came back, or the exchange has no such order.
        if (order_list.contains(key)) order_list[key].erase("client_id");
        balance_stale = true;
        continue;
      }
      const Json order_id = outcome.order_id;
      if (order_list.contains(key)) order_list[key].erase("client_id");
      log_info(lib::pyformat(type_words(type) + "下单完成 主键: %s 订单id: %s", key, order_id), false, true);
      if (!order_list.contains(key)) order_list[key] = Json{{"key", key}, {"price", *pass_price}, {"time", now}};
      order_list[key]["order_id"] = order_id;
      post_send_info();
      result = order_id;
      break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  placing_key.reset();
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  if (failure) log_info("下单异常: " + lib::exception_util::get_msg(failure));
  // An entry without an order, and without a client id the exchange may
  // still hold, stands for nothing.
  if (result.is_null() && order_list.contains(key) && !has_id(order_list[key]) &&
      !order_list[key].contains("client_id")) {
    order_list.erase(key);
  }
  if (result.is_null()) co_return nullptr;
  // A failing check leaves the slice listed: its order stands, and the
  // periodic check follows it.
  std::exception_ptr check_failure;
  try {
    co_await check_one_order(key);
  } catch (...) {
    check_failure = std::current_exception();
  }
  if (check_failure) {
    if (lib::exception_util::is_cancellation(check_failure)) std::rethrow_exception(check_failure);
    log_info("检查订单异常: " + lib::exception_util::get_msg(check_failure));
  }
  co_return result;
}

}  // namespace dao_v2::strategy::split::twap
