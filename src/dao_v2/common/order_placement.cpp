// One-shot order operations of the order object: placing one order and
// resolving an answer that came without the order's id, reading
// or cancelling it until its fill is known, the stop test of strategy loops
// and the automatic leverage change.
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>

#include "conf/api_code_config.h"
#include "conf/log_key.h"
#include "conf/order_state.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::common::order_base {

using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;

namespace {

constexpr std::string_view CANCEL_ORDER_TEXT = "%s 撤销订单";
constexpr std::string_view ORDER_DETAILS_TEXT = "%s 订单详情: %s";
constexpr std::string_view ORDER_STOP_TEXT = "程序暂停，下单程序结束";
constexpr std::string_view ADJUST_LEVERAGE_TEXT = " 自动调整杠杆为最大杠杆: ";
constexpr std::string_view ADJUST_LEVERAGE_FAIL_TEXT = "调整杠杆失败: ";

using Verb = asio::awaitable<PlacementResult> (BaseDao::*)(Json, Json, bool, std::optional<bool>, bool, bool, bool,
                                                           Json);

using CodedVerb = asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<PlacementResult>> (BaseDao::*)(
    Json, Json, bool, std::optional<bool>, bool, bool, bool, Json);

// The priced verbs by direction (buy open, buy close, sell open, sell close),
// post-only first: the plain ones and those answering the relay's code.
constexpr Verb PRICED_VERBS[4][2] = {{&BaseDao::maker_open_long, &BaseDao::taker_open_long},
                                     {&BaseDao::maker_close_short, &BaseDao::taker_close_short},
                                     {&BaseDao::maker_open_short, &BaseDao::taker_open_short},
                                     {&BaseDao::maker_close_long, &BaseDao::taker_close_long}};
constexpr CodedVerb CODED_VERBS[4][2] = {
    {&BaseDao::maker_open_long_return_code, &BaseDao::taker_open_long_return_code},
    {&BaseDao::maker_close_short_return_code, &BaseDao::taker_close_short_return_code},
    {&BaseDao::maker_open_short_return_code, &BaseDao::taker_open_short_return_code},
    {&BaseDao::maker_close_long_return_code, &BaseDao::taker_close_long_return_code}};

using MarketVerb = asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<PlacementResult>> (BaseDao::*)(
    Json, Json, Json, bool, std::optional<bool>, bool, bool, bool, Json);
// The market verbs by direction, answering the relay's code.
constexpr MarketVerb MARKET_VERBS[4] = {&BaseDao::market_open_long_return_code, &BaseDao::market_close_short_return_code,
                                        &BaseDao::market_open_short_return_code, &BaseDao::market_close_long_return_code};

int direction_of(bool is_bid, bool is_close) { return (is_bid ? 0 : 2) + (is_close ? 1 : 0); }

// Maker orders rest on the book; every other price type is placed as a taker
// limit order at its (slipped) price.
Verb verb_of(bool is_bid, bool is_close, bool is_maker) {
  return PRICED_VERBS[direction_of(is_bid, is_close)][is_maker ? 0 : 1];
}

// A decimal price goes out as its exact text, as the exchange takes it.
Json price_json(const Value& price) {
  if (price.is_decimal()) return Json(price.text());
  return price.json();
}

std::string format_text(const Json& value) { return lib::pyformat("%s", value); }

}  // namespace

Json OrderBase::announce_order(const Json& order_price, const Json& now_sheet, const std::string& price_type,
                               bool is_bid, bool is_close, const std::optional<std::string>& print_str) {
  std::optional<int> precision;
  if (price_precision) precision = static_cast<int>(*price_precision);
  Value price = order_price;
  if (price_type == "market") {
    price = is_bid ? lib::decimal_util::mul(order_price, bid_market_slip, precision, false, true)
                   : lib::decimal_util::mul(order_price, ask_market_slip, precision, true, false);
  } else if (price_type == "limit") {
    price = is_bid ? lib::decimal_util::mul(order_price, bid_taker_slip, precision, false, true)
                   : lib::decimal_util::mul(order_price, ask_taker_slip, precision, true, false);
  }
  if (print_str && !print_str->empty()) {
    const std::string text = lib::pyformat(CREATE_ORDER_TEXT, print_str, price, now_sheet);
    const Json params{{"price", lib::pyformat("%s", price)}, {"amount", format_text(now_sheet)}};
    Json op = nullptr;
    if (op_state) op = is_close ? "close" : "open";
    send_log(conf::log_key::CREATE_ORDER, std::string(), is_bid ? "bid" : "ask", params, text, op);
  }
  return price_json(price);
}

namespace {

// The verb's placement; none when it raised (the data-access object has logged it) or without a data-access object.
asio::awaitable<std::optional<Order>> place(std::shared_ptr<BaseDao> placing, Verb verb, Json price, Json amount,
                                            bool auto_repay, bool auto_borrow) {
  if (!placing) co_return std::nullopt;
  try {
    PlacementResult result =
        co_await ((*placing).*verb)(std::move(price), std::move(amount), false, std::nullopt, false, auto_repay,
                                    auto_borrow, Json::object());
    co_return dao_v2::exchange::base::placed_order(result);
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
  }
  co_return std::nullopt;
}

}  // namespace

ResolvePlan ResolvePlan::recheck() {
  ResolvePlan plan;
  plan.search = false;
  return plan;
}

ResolvePlan ResolvePlan::until_stopped() {
  ResolvePlan plan;
  plan.search_tries = std::nullopt;
  plan.search_second_look = std::nullopt;
  plan.search_sends = true;
  plan.search_filter = false;
  plan.confirm = false;
  return plan;
}

bool may_retry(const Json& code) {
  const std::optional<std::int64_t> value = lib::number_util::get_int(code);
  if (!value) return false;
  for (const int retry : conf::order_state::get_retry_code()) {
    if (*value == retry) return true;
  }
  return false;
}

bool timed_out(const Json& code) {
  return lib::number_util::get_int(code) == std::optional<std::int64_t>(conf::api_code_config::PC_REQUEST_TIMEOUT);
}

asio::awaitable<PlacementOutcome> OrderBase::place_resolved(
    asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<PlacementResult>> placing, ResolvePlan plan) {
  dao_v2::exchange::base::ReturnCodeResult<PlacementResult> answer = co_await std::move(placing);
  std::string text;
  if (const auto* with_message = std::get_if<OrderWithMessage>(&answer.result)) text = with_message->message;
  co_return co_await resolve_answer(dao_v2::exchange::base::placed_order(answer.result), std::move(answer.code),
                                    std::move(text), std::move(plan));
}

asio::awaitable<PlacementOutcome> OrderBase::place_resolved(asio::awaitable<PlacementResult> placing,
                                                            ResolvePlan plan) {
  const PlacementResult answer = co_await std::move(placing);
  std::string text;
  if (const auto* with_message = std::get_if<OrderWithMessage>(&answer)) text = with_message->message;
  const std::optional<Order>& order = dao_v2::exchange::base::placed_order(answer);
  // The plain verbs carry the relay's code on the record they hand back.
  Json code = order ? order->code : Json(nullptr);
  co_return co_await resolve_answer(order, std::move(code), std::move(text), std::move(plan));
}

asio::awaitable<PlacementOutcome> OrderBase::place_resolved(Json order_price, Json now_sheet, std::string price_type,
                                                            bool is_bid, bool is_close, ResolvePlan plan,
                                                            std::optional<std::string> print_str, bool auto_repay,
                                                            std::optional<bool> auto_borrow) {
  const Json working_price = announce_order(order_price, now_sheet, price_type, is_bid, is_close, print_str);
  const Verb verb = verb_of(is_bid, is_close, price_type == "maker");
  const bool borrow = auto_borrow.value_or(false);
  std::optional<Order> order = co_await place(dao, verb, working_price, now_sheet, auto_repay, borrow);
  Json code = order ? order->code : Json(nullptr);
  co_return co_await resolve_answer(std::move(order), std::move(code), std::string(), std::move(plan));
}

asio::awaitable<PlacementOutcome> OrderBase::place_resting(Json order_price, Json now_sheet, bool is_maker,
                                                           bool is_bid, bool is_close, ResolvePlan plan) {
  // Without a data-access object nothing can be placed.
  if (!dao) co_return PlacementOutcome{};
  const CodedVerb verb = CODED_VERBS[direction_of(is_bid, is_close)][is_maker ? 0 : 1];
  auto placing = ((*dao).*verb)(std::move(order_price), std::move(now_sheet), false, false, true, false, false,
                                Json::object());
  co_return co_await place_resolved(std::move(placing), std::move(plan));
}

asio::awaitable<PlacementOutcome> OrderBase::place_market(Json order_price, Json now_sheet, bool is_bid,
                                                          bool is_close, ResolvePlan plan) {
  if (!dao) co_return PlacementOutcome{};
  const MarketVerb verb = MARKET_VERBS[direction_of(is_bid, is_close)];
  auto placing = ((*dao).*verb)(std::move(order_price), std::move(now_sheet), nullptr, false, false, true, false, false,
                                Json::object());
  co_return co_await place_resolved(std::move(placing), std::move(plan));
}

asio::awaitable<PlacementOutcome> OrderBase::place_retried(
    std::function<asio::awaitable<dao_v2::exchange::base::ReturnCodeResult<PlacementResult>>()> placing) {
  ResolvePlan first;
  first.confirms = timed_out;
  PlacementOutcome placed = co_await place_resolved(placing(), std::move(first));
  if (!placed.refused() || !may_retry(placed.code)) co_return placed;
  ResolvePlan again;
  again.confirm = false;
  co_return co_await place_resolved(placing(), std::move(again));
}

asio::awaitable<PlacementOutcome> OrderBase::resolve_answer(std::optional<Order> answer, Json code, std::string text,
                                                            ResolvePlan plan) {
  PlacementOutcome outcome;
  if (answer && !answer->order_id.is_null()) {
    outcome.state = PlacementOutcome::State::placed;
    outcome.order_id = answer->order_id;
  }
  if (!answer || !answer->order_id.is_null() || !answer->client_id) {
    outcome.names_no_order = answer && answer->order_id.is_null() &&
                             lib::number_util::get_int(code) == conf::api_code_config::SUCCESS;
    outcome.code = std::move(code);
    outcome.text = std::move(text);
    if (answer) outcome.client_id = answer->client_id;
    co_return outcome;
  }
  outcome = co_await resolve_client_id(*answer->client_id, std::move(plan), std::move(code));
  outcome.text = std::move(text);
  co_return outcome;
}

asio::awaitable<PlacementOutcome> OrderBase::resolve_client_id(std::string client_id, ResolvePlan plan, Json code) {
  PlacementOutcome outcome;
  outcome.code = std::move(code);
  outcome.client_id = client_id;
  const Json id(client_id);
  if (plan.search) {
    Order sought;
    sought.client_id = client_id;
    Json found = co_await get_order_id(std::move(sought), plan.search_second_look, plan.search_sends,
                                       plan.search_filter, plan.search_tries);
    if (!found.is_null()) {
      outcome.state = PlacementOutcome::State::placed;
      outcome.order_id = std::move(found);
      co_return outcome;
    }
  }
  if (plan.confirm) {
    if (plan.confirms && !plan.confirms(outcome.code)) {
      outcome.state = PlacementOutcome::State::refused;
      co_return outcome;
    }
    const std::optional<Order> answer = co_await get_order_details_by_client_id(id, false, plan.confirm_tries, true);
    if (answer) {
      // A record without an id is the exchange saying it holds no such order.
      outcome.state = answer->order_id.is_null() ? PlacementOutcome::State::refused : PlacementOutcome::State::placed;
      outcome.order_id = answer->order_id;
      co_return outcome;
    }
  }
  outcome.state = PlacementOutcome::State::unknown;
  if (plan.rounds) {
    Json order_id = nullptr;
    outcome.state = co_await resolve_rounds(id, order_id);
    outcome.order_id = std::move(order_id);
  }
  co_return outcome;
}

asio::awaitable<PlacementOutcome::State> OrderBase::resolve_rounds(const Json& client_id, Json& order_id) {
  for (std::int64_t round = 0; round < retry_max_number; ++round) {
    if (round > 0) co_await lib::time_util::wait_for(retry_wait(0));
    const std::optional<Order> by_client = co_await get_order_details_by_client_id(client_id, false, 1, true);
    if (by_client && !by_client->order_id.is_null()) {
      order_id = by_client->order_id;
      co_return PlacementOutcome::State::placed;
    }
    const std::optional<Order> open = co_await get_order_details_by_open_orders(nullptr, client_id, false, false, 1);
    if (open && !open->order_id.is_null()) {
      order_id = open->order_id;
      co_return PlacementOutcome::State::placed;
    }
    if (by_client) co_return PlacementOutcome::State::refused;
    // The client-id lookup stayed silent: a finished order shows only in the history.
    const std::optional<Order> done = co_await get_order_details_by_orders(nullptr, client_id, false, 1);
    if (done && !done->order_id.is_null()) {
      order_id = done->order_id;
      co_return PlacementOutcome::State::placed;
    }
  }
  co_return PlacementOutcome::State::unknown;
}

asio::awaitable<OrderBase::Placement> OrderBase::place_order(Json order_price, Json now_sheet, std::string price_type,
                                                             bool is_bid, bool is_close,
                                                             std::optional<std::string> print_str, bool auto_repay,
                                                             std::optional<bool> auto_borrow) {
  const PlacementOutcome outcome =
      co_await place_resolved(std::move(order_price), std::move(now_sheet), std::move(price_type), is_bid, is_close,
                              ResolvePlan::until_stopped(), std::move(print_str), auto_repay, auto_borrow);
  if (outcome.placed()) co_return Placement{outcome.order_id, std::nullopt};
  if (outcome.unknown()) co_return Placement{nullptr, outcome.client_id};
  co_return Placement{};
}

asio::awaitable<Json> OrderBase::create_order(Json order_price, Json now_sheet, std::string price_type, bool is_bid,
                                              bool is_close, std::optional<std::string> print_str, bool auto_repay,
                                              std::optional<bool> auto_borrow) {
  const Placement placed = co_await place_order(std::move(order_price), std::move(now_sheet), std::move(price_type),
                                                is_bid, is_close, std::move(print_str), auto_repay, auto_borrow);
  co_return placed.order_id;
}

asio::awaitable<std::optional<Order>> OrderBase::read_or_cancel(Json order_id, bool is_cancel) {
  if (is_cancel) return cancel_one_order(std::move(order_id));
  return get_order_details(std::move(order_id));
}

asio::awaitable<std::pair<bool, std::optional<OrderFill>>> OrderBase::check_order_state(
    bool is_bid, Json order_id, Json order_price, bool is_cancel, std::string print_str,
    std::vector<FilledOrder>* order_list) {
  // Made by a plain function: GCC 12 warns falsely when the coroutine makes either task itself.
  std::optional<Order> order = co_await read_or_cancel(std::move(order_id), is_cancel);
  if (is_cancel && order && (order->state == "canceled" || order->state == "partial_canceled")) {
    send_log(conf::log_key::CANCEL_ORDER, std::string(), "log", nullptr, lib::pyformat(CANCEL_ORDER_TEXT, print_str));
  }
  co_return order_state(order, is_bid, order_price, order_list);
}

std::pair<bool, std::optional<OrderFill>> OrderBase::order_state(const std::optional<Order>& order, bool is_bid,
                                                                 const Json& order_price,
                                                                 std::vector<FilledOrder>* order_list) {
  if (!check_order_finish(order)) return {order.has_value(), std::nullopt};
  send_order_details(*order);
  const Json filled = order->filled.is_null() ? Json(0) : order->filled;
  if (order_list && lib::number_util::get_number(filled).value_or(0) > 0) {
    order_list->push_back(FilledOrder{*order, order_price});
  }
  OrderFill fill = is_bid ? cal_bid_order(order, order_price) : cal_ask_order(order, order_price);
  // A record the exchange found without its fill; a placeholder for an order not found stays a fill of nothing.
  fill.fill_unknown = order->filled.is_null() && !order->is_empty;
  return {true, std::move(fill)};
}

void OrderBase::send_order_details(const Order& order) {
  const std::string text = lib::pyformat(ORDER_DETAILS_TEXT, name, order.to_text());
  const Json filled = order.filled.is_null() ? Json(0) : order.filled;
  const Json average_price = order.average_price.is_null() ? order.price : order.average_price;
  send_log(conf::log_key::ORDER_DETAILS, std::string(), "log", Json{{"amount", filled}, {"price", average_price}},
           text);
}

bool OrderBase::check_end() {
  if (!is_stopping) return false;
  send_log(conf::log_key::ORDER_STOP, std::string(), "log", nullptr, std::string(ORDER_STOP_TEXT));
  return true;
}

asio::awaitable<void> OrderBase::handle_reduce_leverage(Json side) {
  // An interval, so the steady clock: setting the machine's clock neither blocks nor repeats a change.
  const auto now = lib::time_util::steady_whole_seconds();
  if (last_adjust_leverage_time != 0 && now - last_adjust_leverage_time < adjust_leverage_interval) co_return;
  // Stamped before the checks below: an attempt that does nothing still blocks the next interval.
  last_adjust_leverage_time = now;
  if (!leverage_max || *leverage_max <= 0) co_return;
  const std::shared_ptr<BaseDao> adjusting = dao;
  if (!adjusting) co_return;
  try {
    lib::log_util::info(identifier + " " + format_text(side) + std::string(ADJUST_LEVERAGE_TEXT) +
                        std::to_string(*leverage_max));
    std::optional<std::string> side_text;
    if (side.is_string()) side_text = side.get<std::string>();
    co_await adjusting->adjust_leverage(*leverage_max, false, side_text);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    lib::log_util::process_error(std::string(ADJUST_LEVERAGE_FAIL_TEXT) + lib::exception_util::get_msg(error));
  }
}

}  // namespace dao_v2::common::order_base
