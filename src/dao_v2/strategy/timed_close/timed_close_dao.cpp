/*
 * Places a single order, opening or closing, once a set time has come on the exchange's clock, and
 * reports how it went. init_conf checks the parameters and obtains the order object and its
 * exchange dao; reset_conf can change the settings later. _check_ratio then runs a pass every
 * second that tests expiry, then the trigger time, and then calls create_order, which prices the
 * order with get_price, sizes it and tries to place it. order_id is the shared mark that an order
 * stands: once it is set, a pass places nothing more and finishes the run. pending_client_id
 * carries a placement of unknown fate from one attempt to the next.
 */
#include "dao_v2/strategy/timed_close/timed_close_dao.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::timed_close::timed_close_dao {

namespace {

using InfoRow = runtime::rows::Row<TimedCloseDao>;
// Binds a member pointer at compile time into a plain function pointer, which lets INFO_ROWS be a
// constexpr table.
template <auto Field>
constexpr Json (*info_value)(const TimedCloseDao&) = runtime::rows::value<TimedCloseDao, Field>;

// The task's entries after the base's, in the order the host reads them;
// "strategyStatus" is the base's, written again at its place.
constexpr InfoRow INFO_ROWS[] = {
    {"op", info_value<&TimedCloseDao::op>},
    {"side", info_value<&TimedCloseDao::order_side>},
    {"priceType", info_value<&TimedCloseDao::price_type>},
    {"limitPrice", info_value<&TimedCloseDao::limit_price>},
    {"opSheet", info_value<&TimedCloseDao::op_sheet>},
    {"opTrade", info_value<&TimedCloseDao::op_trade>},
    {"expireTime", info_value<&TimedCloseDao::expire_time>},
    {"opTime", info_value<&TimedCloseDao::op_time>},
    {"over", info_value<&TimedCloseDao::over>},
    {"queue", info_value<&TimedCloseDao::queue>},
    {"orderId", info_value<&TimedCloseDao::order_id>},
    {"actualCloseAmount", info_value<&TimedCloseDao::actual_close_amount>},
    {"actualCloseSheet", info_value<&TimedCloseDao::actual_close_sheet>},
    {"actualCloseTrade", info_value<&TimedCloseDao::actual_close_trade>},
    {"actualClosePrice", info_value<&TimedCloseDao::actual_close_price>},
    {"strategyStatus", info_value<&TimedCloseDao::strategy_status>},
};

}  // namespace

namespace lk = conf::log_key;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using lib::number_util::get_number;

namespace {

// Rounds to `places` decimals: up when direction is positive, down when negative, to nearest when
// zero. With 2 places, 1.234 becomes 1.24, 1.23 and 1.23. The cut is made on a Decimal rather than
// by scaling the double, which could add binary error at the last digit.
double rounded(double value, int places, int direction) {
  const lib::decimal_util::Value exact{lib::Decimal::from_double(value)};
  if (direction > 0) return lib::decimal_util::digits_up(exact, places).to_double();
  if (direction < 0) return lib::decimal_util::digits_down(exact, places).to_double();
  return lib::decimal_util::digits_round(exact, places).to_double();
}

// A missing or non-string value gives false instead of throwing, so callers may use
// get<std::string>() freely once this has passed.
bool listed(const std::vector<std::string>& list, const Json& value) {
  return value.is_string() && std::find(list.begin(), list.end(), value.get<std::string>()) != list.end();
}

}  // namespace

// Parameters are only handed to the base here. Reading them waits for init_conf, which needs
// co_await and weak_from_this, neither of which is usable in a constructor.
TimedCloseDao::TimedCloseDao(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "timedClose";
  request_origin = conf::process_config::ProcessConfig::timed_close_order_request_origin;
}

// Fills the fields from params, stopping at the first bad one. The code relies on param_error not
// returning: after the limitPrice check, for instance, the optional is dereferenced without
// another test.
asio::awaitable<void> TimedCloseDao::init_conf() {
  bool ready = false;
  // The exception is carried out of the handler because co_await is not allowed inside a catch
  // block, and reporting the failure has to be awaited.
  std::exception_ptr failure;
  try {
    const Json pair = params.value("identifier", Json(nullptr));
    if (pair.is_null()) param_error("identifier");
    identifier = pair;
    co_await get_identifier_conf(lib::value_text::str(pair));
    const Json key = params.value("api_key_id", Json(nullptr));
    if (key.is_null()) param_error("api_key_id");
    api_key_id = key;
    trade_type = params.value("trade_type", Json(nullptr));
    isolated = params.value("isolated", Json(nullptr));
    margin_coin = params.value("margin_coin", Json(nullptr));
    account_type = params.value("account_type", Json(nullptr));
    // A missing or unreadable opTime turns into 0 and is then refused by the check below.
    op_time = lib::number_util::get_int(params.value("opTime", Json(nullptr))).value_or(0);
    if (op_time <= 0) param_error("opTime");
    if (!listed({"open", "close"}, params.value("op", Json(nullptr)))) param_error("op");
    op = params["op"].get<std::string>();
    if (!listed({"bid", "ask"}, params.value("side", Json(nullptr)))) param_error("side");
    order_side = params["side"].get<std::string>();
    if (!listed(support_price_type, params.value("priceType", Json(nullptr)))) param_error("priceType");
    price_type = params["priceType"].get<std::string>();
    // limitPrice is required for the "limit" type only; for the others the parameter is not read
    // here. The form !(x > 0) refuses NaN as well as zero and negatives.
    if (price_type == "limit") {
      const std::optional<double> price = get_number(params.value("limitPrice", Json(nullptr)));
      if (!price || !(*price > 0)) param_error("limitPrice");
      limit_price = *price;
    }
    // Either size may be left out, but one must be positive. If both are, op_sheet wins in
    // create_order and in add_amount.
    op_sheet = *get_number(params.value("opSheet", Json(nullptr)), 0);
    op_trade = *get_number(params.value("opTrade", Json(nullptr)), 0);
    if (op_sheet <= 0 && op_trade <= 0) param_error("opSheet / opTrade");
    expire_time = lib::number_util::get_int(params.value("expireTime", Json(nullptr))).value_or(0);
    if (expire_time < 0) param_error("expireTime");
    // `over` is a fraction of the price. Left out, zero or negative, it falls back to 0.0005, so a
    // buy at a last price of 20000 is offered at about 20010.
    over = *get_number(params.value("over", Json(nullptr)), 0);
    if (over <= 0) over = 0.0005;
    queue = std::max(0.0, *get_number(params.value("queue", Json(nullptr)), 0));
    // A task started with an orderId already has its order: the pass in _check_ratio skips
    // create_order for it and goes straight to the finish, unless the task has expired.
    const Json placed = params.value("orderId", Json(nullptr));
    order_id = placed.is_null() ? std::string() : lib::value_text::str(placed);
    actual_close_amount = *get_number(params.value("actualCloseAmount", Json(nullptr)), 0);
    actual_close_sheet = *get_number(params.value("actualCloseSheet", Json(nullptr)), 0);
    actual_close_trade = *get_number(params.value("actualCloseTrade", Json(nullptr)), 0);
    actual_close_price = *get_number(params.value("actualClosePrice", Json(nullptr)), 0);
    // The owner is passed as a weak pointer, so the handle itself does not keep this task alive.
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true);
    one_dao = one_order->dao;
    co_await init_strategy_status();
    ready = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // If a step after the order object was obtained fails, the object is closed here before the
  // failure is handled.
  if (!ready && one_order) one_order->close();
  if (failure) co_await check_init_order_exception(failure);
}

// Works on copies of the settings and writes them back only when every check has passed, so a
// refused change leaves the task as it was. Absent or null keys, and numbers that cannot be read,
// keep their present value. Anything but an object is ignored, and no info is sent.
asio::awaitable<void> TimedCloseDao::reset_conf(Json changes) {
  if (!changes.is_object()) co_return;
  std::int64_t new_op_time = op_time;
  std::string new_op = op;
  std::string new_side = order_side;
  std::string new_price_type = price_type;
  double new_limit_price = limit_price;
  double new_op_sheet = op_sheet;
  double new_op_trade = op_trade;
  std::int64_t new_expire_time = expire_time;
  double new_over = over;
  double new_queue = queue;
  auto given = [&changes](const char* key) { return changes.contains(key) && !changes[key].is_null(); };
  if (given("opTime")) {
    if (auto value = lib::number_util::get_int(changes["opTime"])) {
      if (*value <= 0) param_error("opTime");
      new_op_time = *value;
    }
  }
  if (given("op")) {
    if (!listed({"open", "close"}, changes["op"])) param_error("op");
    new_op = changes["op"].get<std::string>();
  }
  if (given("side")) {
    if (!listed({"bid", "ask"}, changes["side"])) param_error("side");
    new_side = changes["side"].get<std::string>();
  }
  if (given("priceType")) {
    if (!listed(support_price_type, changes["priceType"])) param_error("priceType");
    new_price_type = changes["priceType"].get<std::string>();
  }
  if (given("limitPrice")) {
    if (auto value = get_number(changes["limitPrice"])) {
      // Tests against the new price type, which is why priceType is read first. A limitPrice of 0
      // is refused when the result is a "limit" task but stored for the other types.
      if (new_price_type == "limit" && !(*value > 0)) param_error("limitPrice");
      new_limit_price = *value;
    }
  }
  // A number at or above its floor; none when the key is absent or no number.
  auto at_least = [&](const char* key, double floor, bool strict, double& into) {
    if (!given(key)) return;
    const std::optional<double> value = get_number(changes[key]);
    if (!value) return;
    // Strict refuses the floor itself: `over` must be above 0, while `queue` and the two sizes may
    // equal 0.
    if (strict ? !(*value > floor) : *value < floor) param_error(key);
    into = *value;
  };
  at_least("opSheet", 0, false, new_op_sheet);
  at_least("opTrade", 0, false, new_op_trade);
  // Checks the merged sizes, not just those sent. Sending opSheet 0 with opTrade 100 switches the
  // task to a trade value; sending opSheet 0 alone is refused if op_trade is 0 too.
  if (new_op_sheet <= 0 && new_op_trade <= 0) param_error("opSheet / opTrade");
  if (given("expireTime")) {
    if (auto value = lib::number_util::get_int(changes["expireTime"])) {
      if (*value < 0) param_error("expireTime");
      new_expire_time = *value;
    }
  }
  // Zero is an error here, whereas init_conf replaces it with the default.
  at_least("over", 0, true, new_over);
  at_least("queue", 0, false, new_queue);
  // From here to the last assignment nothing can suspend, so the new settings take effect together
  // before send_info reports them.
  op_time = new_op_time;
  op = new_op;
  order_side = new_side;
  price_type = new_price_type;
  limit_price = new_limit_price;
  op_sheet = new_op_sheet;
  op_trade = new_op_trade;
  expire_time = new_expire_time;
  over = new_over;
  queue = new_queue;
  co_await send_info();
}

asio::awaitable<Json> TimedCloseDao::get_info() {
  Json info = co_await get_base_info();
  runtime::rows::put(info, *this, INFO_ROWS);
  co_return info;
}

asio::awaitable<void> TimedCloseDao::sub_websocket_one_order_data() {
  if (one_dao) co_await one_dao->cache_ticker();
}

// Gives back the ticker taken by sub_websocket_one_order_data, and only then closes the order
// object that one_dao came from.
asio::awaitable<void> TimedCloseDao::unsub_websocket_one_order_data() {
  if (!one_dao) co_return;
  co_await one_dao->uncache_ticker();
  if (one_order) one_order->close();
}

// Adds the configured size, with the same preference for op_sheet as create_order. The size
// actually sent can be smaller, since create_order may cut it to what is free. A trade value is
// counted in currency, hence is_cont false and the currency name as unit.
void TimedCloseDao::add_amount(Json& record) const {
  if (op_sheet > 0) {
    record["amount"] = op_sheet;
    record["is_cont"] = one_order ? one_order->is_cont : false;
    record["unit"] = one_order && one_order->pos_unit ? Json(*one_order->pos_unit) : Json(nullptr);
  } else if (op_trade > 0) {
    record["amount"] = op_trade;
    record["is_cont"] = false;
    record["unit"] = one_order && one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  }
}

// Sends the warning first and then records the failure; the caller sets the "expired" status
// afterwards.
asio::awaitable<void> TimedCloseDao::send_expire() {
  Json record = Json::object();
  record["identifier"] = identifier;
  record["priceType"] = price_type;
  record["op"] = op;
  record["side"] = order_side;
  record["limitPrice"] = limit_price;
  record["priceUnit"] = one_order && one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  add_amount(record);
  co_await send_warn(std::string(lk::EXPIRED), "fail", std::move(record));
  process_fail(std::string(lk::EXPIRED), "定时平仓过期", Json::object());
}

// Common start of the success and failure messages. "price" is the configured limit_price, not the
// price get_price worked out for the order.
Json TimedCloseDao::outcome_head() const {
  Json record = Json::object();
  record["identifier"] = identifier;
  record["side"] = order_side;
  record["op"] = op;
  record["priceType"] = price_type;
  record["price"] = limit_price;
  record["priceUnit"] = one_order && one_order->currency_name ? Json(*one_order->currency_name) : Json(nullptr);
  return record;
}

asio::awaitable<void> TimedCloseDao::send_success() {
  Json record = outcome_head();
  add_amount(record);
  co_await send_warn(std::string(lk::TIME_ORDER_SUCCESS), "success", std::move(record));
}

asio::awaitable<void> TimedCloseDao::send_fail(std::string error_key, Json error_params) {
  Json record = outcome_head();
  record["log_key"] = error_key;
  record["log_params"] = error_params;
  add_amount(record);
  co_await send_warn(std::string(lk::TIME_ORDER_FAIL), "fail", std::move(record));
}

// Ends the task with a failure. key and stop are moved only in the last call because process_fail
// needs them before that.
asio::awaitable<void> TimedCloseDao::give_up(std::string key, std::string text, Json stop) {
  process_fail(key, text, stop);
  strategy_status = "createOrderError";
  co_await send_fail(std::move(key), std::move(stop));
}

// Returns the price to order at, or 0 when there is none, which create_order treats as a failure.
// The last price must be positive for every type, even "limit", which does not use it further.
double TimedCloseDao::get_price(double last_price) const {
  if (!(last_price > 0)) return 0;
  const int places = static_cast<int>(one_order && one_order->price_precision ? *one_order->price_precision : 8);
  const bool bid = order_side == "bid";
  if (price_type == "limit") return rounded(limit_price, places, 0);
  if (price_type == "over") {
    // Rounds away from the last price, so rounding never shrinks the offset. With last price
    // 123.4, `over` 0.001 and 2 places, a bid goes from 123.5234 to 123.53 and an ask from
    // 123.2766 to 123.27.
    return bid ? rounded(last_price * (1 + over), places, 1) : rounded(last_price * (1 - over), places, -1);
  }
  if (price_type == "queue" || price_type == "rival") {
    // Queue: the own side's best price, `queue` steps back; rival: the other side's best.
    const bool own_side = price_type == "queue" ? bid : !bid;
    // own_side really selects the bid price: true for a queueing bid or a rival ask. A queueing
    // ask and a rival bid read the ask price instead.
    std::optional<double> best = one_dao ? (own_side ? one_dao->get_bid_price() : one_dao->get_ask_price()) : std::nullopt;
    // Without a usable best price the order falls back to the last price.
    if (!best || !(*best > 0)) return rounded(last_price, places, 0);
    // One step is one unit of the last price digit. With 2 places, `queue` 3 and a best price of
    // 100.00, a bid goes to 99.97 and an ask to 100.03. For "rival" the step count is 0, so the
    // best price is used as it is.
    const double step = std::pow(10.0, -places);
    const double steps = price_type == "queue" ? queue : 0;
    return rounded(bid ? *best - steps * step : *best + steps * step, places, 0);
  }
  // Reached by "market" among others; there the figure still serves to convert between sheets and
  // trade value.
  return rounded(last_price, places, 0);
}

// Makes up to MAX_ATTEMPTS tries and stops early if the run is ended. It leaves by one of four
// ways: an order stands and order_id is set, there is nothing to close and the task finishes, no
// price can be had, or the tries end without an order. The last two go through give_up.
asio::awaitable<void> TimedCloseDao::create_order() {
  log_info("开始执行定时平仓", true);
  const bool is_bid = order_side == "bid";
  const bool is_close = op == "close";
  const bool open = op == "open";
  for (int count = 1; count <= MAX_ATTEMPTS && core.run_state; ++count) {
    // A placement whose answer was lost is asked for first: it may stand.
    if (pending_client_id) {
      const PlacementOutcome outcome = co_await one_order->resolve_client_id(*pending_client_id, ResolvePlan::recheck());
      if (outcome.placed()) {
        order_id = lib::value_text::str(outcome.order_id);
        pending_client_id.reset();
        log_info("下单成功，订单id " + order_id);
        co_await send_success();
        co_return;
      }
      if (outcome.unknown()) {
        // Still unknown: wait a second and ask again. This uses up one of the attempts, so an
        // unanswered placement cannot hold the loop forever.
        co_await core.sleep(std::chrono::milliseconds(1000));
        continue;
      }
      // Neither placed nor unknown, so the old placement no longer stands in the way and this same
      // attempt goes on to send a new order.
      pending_client_id.reset();
    }
    get_cache_price();
    // The cached ticker price comes first; the last kline is fetched only when the cache has
    // nothing positive.
    if (!last_ticker_price || !(*last_ticker_price > 0)) co_await get_last_kline();
    const double last_price = last_ticker_price.value_or(0);
    // Without a real last price an offset from it is no price at all.
    const double order_price = get_price(last_price);
    if (!(last_price > 0) || !(order_price > 0)) {
      log_info("获取下单价格失败，定时平仓完成", true);
      const std::string text = "获取下单价格失败";
      co_await give_up(std::string(lk::PRICE_ERROR), text, Json::object());
      co_return;
    }
    const lib::decimal_util::Value free =
        co_await one_order->get_max_free_sheet(order_price, is_bid, is_close, false, nullptr, true);
    double close_sheet = 0;
    double close_trade = 0;
    // Whichever size was configured is rounded and the other is derived from it at the order
    // price. Both are needed: the market calls take the two, the taker calls only the sheets.
    if (op_sheet > 0) {
      close_sheet = rounded(op_sheet, static_cast<int>(one_order->amount_precision.value_or(8)), 0);
      close_trade = one_order->cal_trade(order_price, close_sheet).to_double();
    } else {
      close_trade = rounded(op_trade, one_order->asset_precision, 0);
      close_sheet = one_order->cal_sheet(order_price, nullptr, close_trade).to_double();
    }
    // An absent value means no limit is known, and the size is then sent uncut.
    if (!free.is_absent()) {
      const double free_sheet = free.to_double();
      // A close with nothing free to close places nothing: the task is done.
      if (is_close && !(free_sheet > 0)) {
        log_info(std::string("无可平仓位，定时平仓完成: ") + NOTHING_TO_CLOSE_TEXT, true, true);
        fail_message = std::string(NOTHING_TO_CLOSE_TEXT);
        // Counts as a finish, not a failure: order_id stays empty and neither send_success nor
        // send_fail is called.
        stop_process_by_finish();
        co_return;
      }
      // With 10 sheets wanted and 4 free, 4 are sent and the trade value is worked out again to
      // match. An opening order with 0 free is not cut.
      if (free_sheet > 0 && close_sheet > free_sheet) {
        close_sheet = free_sheet;
        close_trade = one_order->cal_trade(order_price, close_sheet).to_double();
      }
    }
    const Json at(order_price);
    const Json amount(close_sheet);
    const Json value(close_trade);
    std::optional<PlacementResult> data;
    // The side is that of the order, not of the position: a closing bid buys back a short, and a
    // closing ask sells a long.
    if (price_type == "market") {
      if (open && is_bid) data = co_await one_dao->market_open_long(at, amount, value, false, false, true);
      else if (open) data = co_await one_dao->market_open_short(at, amount, value, false, false, true);
      else if (is_bid) data = co_await one_dao->market_close_short(at, amount, value, false, false, true);
      else data = co_await one_dao->market_close_long(at, amount, value, false, false, true);
    } else {
      // All types other than "market" go this way, with the price from get_price.
      if (open && is_bid) data = co_await one_dao->taker_open_long(at, amount, false, false, true);
      else if (open) data = co_await one_dao->taker_open_short(at, amount, false, false, true);
      else if (is_bid) data = co_await one_dao->taker_close_short(at, amount, false, false, true);
      else data = co_await one_dao->taker_close_long(at, amount, false, false, true);
    }
    std::optional<model::order_model::Order> order;
    std::string message;
    if (data) {
      // The result comes in several shapes. Only OrderWithMessage carries a text; for the rest
      // placed_order picks out the order and the message stays empty.
      if (const auto* with_message = std::get_if<OrderWithMessage>(&*data)) {
        order = with_message->order;
        message = with_message->message;
      } else {
        order = dao_v2::exchange::base::placed_order(*data);
      }
    }
    // Overwritten on each placement, so the text used after the loop belongs to the latest one.
    fail_message = message;
    // No order came back, so there is nothing to resolve and the next attempt starts without a
    // pause.
    if (!order) continue;
    ResolvePlan plan = ResolvePlan::recheck();
    const PlacementOutcome outcome = co_await one_order->resolve_answer(order, order->code, message, plan);
    if (outcome.placed()) {
      order_id = lib::value_text::str(outcome.order_id);
      log_info("下单成功，订单id " + order_id);
      co_await send_success();
      co_return;
    }
    // The exchange may hold it: no second order until it has told.
    if (outcome.unknown() && outcome.client_id) pending_client_id = outcome.client_id;
  }
  const std::string text = fail_message.value_or("");
  Json stop = Json::object();
  stop["error"] = text;
  co_await give_up(std::string(lk::ORDER_ERROR), text, std::move(stop));
}

// Prepares the status, checks for API errors and sends the first info, then stays in the loop
// until the run ends.
asio::awaitable<void> TimedCloseDao::_check_ratio() {
  co_await init_strategy_status();
  co_await check_api_error();
  co_await send_info();
  // One look a second on the exchange's clock: expiry first, then the
  // trigger time, then the placement. Expiry, a failure and the finish each
  // end the run, and the loop with it.
  runtime::loop_owner::Loop loop;
  loop.name = "timed close";
  loop.period = std::chrono::milliseconds(1000);
  TimedCloseDao* self = this;
  // `pass` is a named local because a coroutine lambda reads its captures from the lambda object;
  // this frame keeps it alive while core.loop is awaited.
  const lib::periodic::Pass pass = [self]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      const std::int64_t now_time = co_await self->core.clocks.exchange_seconds(self->one_dao);
      // An expire_time of 0 means no expiry. The comparison is strict while the trigger's is not:
      // with both times at 1000, a pass at 1000 still triggers, and one at 1001 expires.
      if (self->expire_time > 0 && self->expire_time < now_time) {
        co_await self->send_expire();
        self->strategy_status = "expired";
        co_return;
      }
      // Happens once, as is_triggered then stays "1"; later passes can go on to placement without
      // touching trigger_time.
      if (self->is_triggered == "0" && self->op_time <= now_time) {
        self->is_triggered = "1";
        self->trigger_time = now_time;
        self->strategy_status = "running";
      }
      // The empty order_id is what prevents a second order, and run_state keeps an ended task from
      // placing one.
      if (self->order_id.empty() && self->is_triggered == "1" && self->core.run_state) co_await self->create_order();
      // Tested again after create_order, so a successful placement finishes the run in the same
      // pass.
      if (!self->order_id.empty()) self->stop_process_by_finish();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    // A cancellation is the run being stopped, not an error, so it is passed on instead of being
    // reported as a failure.
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    co_await self->send_process_fail(failure);
    self->strategy_status = "processError";
    // Reads stop_msg_key and stop_params as they stand after send_process_fail, so the two calls
    // must keep this order.
    co_await self->send_fail(self->stop_msg_key.value_or(""), self->stop_params);
  };
  co_await core.loop(runtime::loop_owner::Hold([] {}), std::move(loop), pass);
}

}  // namespace dao_v2::strategy::timed_close::timed_close_dao
