// Placement of a trigger's one order: priced and sized, tested against what
// the account can place, sent with the verb of its operation, side and price
// type, with one more attempt after a plain failure. A placement whose answer
// carries only a client id, and that the exchange does not answer for by
// that client id, has an unknown outcome: the client id stays on the
// trigger's record and is resolved before anything is placed for it again,
// so a lost answer never becomes a second order. One the exchange says it
// does not hold was refused, unless the refusal only said "not now" (busy,
// rate limit): that one a later pass settles and places again.
#include <chrono>
#include <cmath>
#include <exception>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
namespace lk = conf::log_key;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;

namespace {

constexpr int MAX_RETRY = 2;
// Refusals that say nothing of the order but "not now".
constexpr cc::CodeGroup REFUSED_FOR_NOW{conf::api_code_config::RETRY, conf::api_code_config::TOO_MANY_REQUEST};
constexpr std::int64_t MAX_PREPARE_FAILURES = 3;

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

std::string text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : lib::value_text::str(value);
}

std::string text(const std::optional<double>& value) { return value ? text(Json(*value)) : std::string("None"); }

// The label of the verb table's row, and whether its price follows a comma.
struct Verb {
  std::string label;
  bool comma;
};

Verb verb_of(bool open, bool bid, const std::string& type) {
  std::string words = type == cc::ORDER_TYPE_LIMIT ? "限价" : type == cc::ORDER_TYPE_MARKET ? "市价" : "排队价";
  if (open) words += bid ? "买入开多" : "卖出开空";
  else words += bid ? "买入平空" : "卖出平多";
  return {" " + words + " 信号序号: ", open && bid};
}

}  // namespace

asio::awaitable<ClientIdAnswer> SignalOrderBase::look_up_client_id(std::string client_id) {
  const auto self = shared_from_this();
  const PlacementOutcome asked = co_await one_order->resolve_client_id(client_id, ResolvePlan::recheck());
  // No answer at all: the outcome stays unknown.
  if (asked.unknown()) co_return ClientIdAnswer{nullptr, false};
  if (asked.placed()) co_return ClientIdAnswer{asked.order_id, true};
  // The exchange knows no order of that client id by its own lookup; the
  // open and the recent orders have the last word.
  ResolvePlan search;
  search.search_tries = 1;
  search.confirm = false;
  const PlacementOutcome sought = co_await one_order->resolve_client_id(client_id, std::move(search));
  co_return ClientIdAnswer{sought.order_id, true};
}

asio::awaitable<Json> SignalOrderBase::create_order(std::string run_key) {
  const auto self = shared_from_this();
  if (all_order_lock.contains(run_key)) co_return nullptr;
  all_order_lock[run_key] = true;
  Json result = nullptr;
  std::exception_ptr failure;
  try {
    const auto record_of = [this, &run_key]() -> Json& {
      if (!order_list.contains(run_key) || !order_list[run_key].is_object()) {
        throw std::out_of_range("触发记录不存在: " + run_key);
      }
      return order_list[run_key];
    };
    const auto has = [this, &run_key]() { return order_list.contains(run_key) && order_list[run_key].is_object(); };
    // A give-up for good: the report, then the record leaves.
    const auto give_up = [this, &run_key, &record_of](const std::string_view key, Json log_params) {
      return [this, &run_key, &record_of, key, log_params]() -> asio::awaitable<void> {
        co_await send_order_fail(std::string(key), log_params, fail_message.value_or(std::string()), run_key);
        record_of();
        order_list.erase(run_key);
      };
    };
    // A preparation that failed: counted, and given up at the 4th.
    const auto prepare_failed = [this, &record_of, &give_up](std::string message,
                                                             std::string_view key) -> asio::awaitable<void> {
      fail_message = std::move(message);
      Json& record = record_of();
      const std::int64_t count = lib::number_util::get_int(record.value("fail_num", Json(0)), 0).value_or(0) + 1;
      record["fail_num"] = count;
      if (count > MAX_PREPARE_FAILURES) {
        const auto report = give_up(key, Json::object());
        co_await report();
      }
    };

    std::optional<double> order_price;
    Json order_id = nullptr;
    std::int64_t now_time = core.clocks.wall_seconds();
    bool go_on = true;
    if (has()) {
      const TriggerRecord record = TriggerRecord::from_json(order_list[run_key]);
      if (!record.order_id.empty()) {
        log_info("订单已存在，无需重复下单 信号序号: " + run_key + " 订单ID: " + record.order_id);
        go_on = false;
      } else if (!record.client_id.empty()) {
        // An earlier attempt whose outcome is unknown: settled first.
        const ClientIdAnswer answer = co_await look_up_client_id(record.client_id);
        if (!answer.order_id.is_null()) {
          order_id = answer.order_id;
          order_price = record.price;
          now_time = record.time;
        } else if (!answer.settled) {
          log_info("下单结果未知，等待确认 信号序号: " + run_key + " 客户端订单ID: " + record.client_id, true, true);
          go_on = false;
        } else if (has()) {
          order_list[run_key].erase("client_id");
        }
      }
    }
    if (go_on && order_id.is_null()) {
      order_price = co_await get_price();
      if (!order_price) {
        co_await prepare_failed("获取下单价格失败", lk::PRICE_ERROR);
        go_on = false;
      }
    }
    std::optional<double> sheet;
    std::optional<double> trade;
    if (go_on && order_id.is_null()) {
      now_time = core.clocks.wall_seconds();
      std::tie(sheet, trade) = co_await get_sheet(*order_price, run_key);
      if (!sheet) {
        co_await prepare_failed("获取下单数量失败", lk::ORDER_AMOUNT_ERROR);
        go_on = false;
      }
    }
    // An account places no size its master's rules refuse (nothing, or below the pair's least).
    if (go_on && order_id.is_null() && account) {
      if (const auto refusal = account->refuse_size(*this, *order_price, *sheet)) {
        const auto report = give_up(refusal->log_key, refusal->log_params);
        co_await report();
        go_on = false;
      }
    }
    const bool is_bid = side == cc::SIDE_BID;
    const bool is_close = op == cc::OP_CLOSE;
    std::optional<double> free_sheet;
    if (go_on && order_id.is_null()) {
      const lib::decimal_util::Value free =
          co_await one_order->get_max_free_sheet(*order_price, is_bid, is_close, true, nullptr, false);
      if (!free.is_absent()) free_sheet = free.to_double();
      if (!free.is_absent() && free.to_double() < *sheet) {
        fail_message = std::string(is_close ? "仓位数量不足" : "余额不足");
        const auto report = give_up(is_close ? lk::POSITION_NOT_ENOUGH : lk::BALANCE_NOT_ENOUGH, Json::object());
        co_await report();
        go_on = false;
      }
    }
    bool unknown = false;
    bool stopped = false;
    if (go_on && order_id.is_null()) {
      // An account's lines also name its free size, stamp the attempts to the
      // millisecond and go to the host's log.
      log_info("当前下单数量: " + text(sheet) + ", 金额: " + text(trade) +
               (account ? ", 最大可用余额: " + text(free_sheet) : std::string()));
      const std::int64_t log_time = account ? core.clocks.wall_ms() : core.clocks.wall_seconds() * 1000;
      const bool open = op == cc::OP_OPEN;
      const Verb verb = verb_of(open, is_bid, price_type);
      for (int retry_count = 1; retry_count <= MAX_RETRY; ++retry_count) {
        if (retry_count > 1) {
          log_info("下单失败，进行第" + std::to_string(retry_count) + "次尝试", true, true);
          order_price = co_await get_price();
          if (!order_price) {
            log_info("重试获取价格失败", true);
            break;
          }
        }
        const bool typed = price_type == cc::ORDER_TYPE_LIMIT || price_type == cc::ORDER_TYPE_MARKET ||
                           price_type == cc::ORDER_TYPE_QUEUE;
        std::optional<PlacementResult> data;
        if (typed) {
          log_info(std::to_string(log_time) + verb.label + run_key + " 数量: " + text(sheet) +
                       (verb.comma ? ", 价格: " : " 价格: ") + text(order_price) + ", 金额: " + text(trade) + ", 第" +
                       std::to_string(retry_count) + "次尝试",
                   true, true);
          const Json at(*order_price);
          const Json amount(*sheet);
          const Json value = trade ? Json(*trade) : Json();
          if (price_type == cc::ORDER_TYPE_MARKET) {
            if (open && is_bid) data = co_await one_dao->market_open_long(at, amount, value, false, false, true);
            else if (open) data = co_await one_dao->market_open_short(at, amount, nullptr, false, false, true);
            else if (is_bid) data = co_await one_dao->market_close_short(at, amount, value, false, false, true);
            else data = co_await one_dao->market_close_long(at, amount, nullptr, false, false, true);
          } else {
            if (open && is_bid) data = co_await one_dao->taker_open_long(at, amount, false, false, true);
            else if (open) data = co_await one_dao->taker_open_short(at, amount, false, false, true);
            else if (is_bid) data = co_await one_dao->taker_close_short(at, amount, false, false, true);
            else data = co_await one_dao->taker_close_long(at, amount, false, false, true);
          }
        }
        // A stop ends the pauses here at once; the exit settles what the attempt left.
        co_await core.sleep(millis(place_pause));
        std::optional<Order> order;
        if (data) {
          if (const auto* with_message = std::get_if<OrderWithMessage>(&*data)) {
            order = with_message->order;
            fail_message = with_message->message;
          }
        }
        if (order) {
          order_id = order->order_id;
          if (order_id.is_null() && order->client_id) {
            // The exchange may hold it: kept on the record until it has told.
            if (!has()) {
              order_list[run_key] = Json{{"key", run_key}, {"price", *order_price}, {"sheet", 0}, {"amount", 0},
                                         {"trade", 0},     {"time", now_time},      {"order_id", ""}};
              if (account) order_list[run_key]["fail_num"] = 0;
            }
            order_list[run_key]["client_id"] = *order->client_id;
            order_list[run_key]["price"] = *order_price;
            // When the search finds nothing, one short question tells a
            // refusal (the exchange knows no order of the client id, so the
            // attempt failed) from a silence, which leaves the outcome
            // unknown. A busy or rate-limited exchange is not asked: a later
            // pass asks again.
            ResolvePlan plan;
            plan.confirms = [](const Json& code) { return !REFUSED_FOR_NOW.contains(code); };
            const PlacementOutcome resolved =
                co_await one_order->resolve_answer(order, order->code, std::string(), std::move(plan));
            if (resolved.unknown() || (resolved.refused() && REFUSED_FOR_NOW.contains(order->code))) {
              log_info("下单结果未知，等待确认 信号序号: " + run_key + " 客户端订单ID: " + *order->client_id, true,
                       true);
              unknown = true;
              break;
            }
            order_id = resolved.order_id;
            if (order_id.is_null() && has()) order_list[run_key].erase("client_id");
          }
          if (!order_id.is_null()) break;
        }
        if (retry_count < MAX_RETRY) {
          log_info("下单失败: " + fail_message.value_or(std::string()), true, true);
          // A stop during the pause ends the attempts: nothing is placed after it.
          const bool slept = co_await core.sleep(millis(retry_pause));
          if (!slept) {
            stopped = true;
            break;
          }
        } else {
          log_info("下单失败，已尝试" + std::to_string(retry_count) + "次，放弃下单: " +
                       fail_message.value_or(std::string()),
                   true, true);
        }
      }
      if (order_id.is_null() && !unknown && !stopped) {
        const auto report = give_up(lk::CREATE_ORDER_ERROR, Json{{"error", fail_message.value_or(std::string())}});
        co_await report();
      }
    }
    if (!order_id.is_null()) {
      const std::string id_text = text(order_id);
      log_info(price_type + "下单完成 信号序号: " + run_key + " 订单ID: " + id_text, static_cast<bool>(account), true);
      if (!has()) {
        order_list[run_key] = Json{{"key", run_key}, {"price", *order_price}, {"sheet", 0},       {"amount", 0},
                                   {"trade", 0},     {"time", now_time},      {"order_id", id_text}};
        if (account) order_list[run_key]["fail_num"] = 0;
      } else {
        Json& record = order_list[run_key];
        record["order_id"] = id_text;
        // The order check picks the order the market reaches first by it.
        record["price"] = *order_price;
        record.erase("client_id");
      }
      co_await send_success(run_key);
      order_num += 1;
      const std::optional<std::int64_t> places = one_order->amount_precision;
      total_order_sheet = places ? lib::number_util::plain_round(total_order_sheet + total_sheet, *places)
                                 : total_order_sheet + total_sheet;
      total_order_trade = lib::number_util::plain_round(total_order_trade + total_settle_trade, asset_precision);
      result = Json(id_text);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  all_order_lock.erase(run_key);
  post_send_info();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace dao_v2::strategy::signal::signal_order_base
