// Construction and init: the host's start parameters (or the last status
// record of a run being resumed) read and checked in their order, the pair's
// configuration fetched fresh, the order object built, the start status set.
#include "dao_v2/strategy/split/twap.h"

#include <cmath>
#include <exception>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/split/order_id_list.h"
#include "exceptions/common_exception.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using exceptions::common_exception::CommonException;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// A value that is not a string counts as no match, so a missing or mistyped parameter ends in the
// caller's fallback or error branch instead of a failed conversion.
bool is_text_of(const Json& value, std::string_view a, std::string_view b) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text == a || text == b;
}

bool is_trigger_type(const Json& value) {
  if (!value.is_string()) return false;
  for (std::string_view type : cc::TRIGGER_TYPE_LIST) {
    if (value.get_ref<const std::string&>() == type) return true;
  }
  return false;
}

}  // namespace


bool passes(double sum, double limit) {
  return lib::number_util::plain_round(sum, 12) > lib::number_util::plain_round(limit, 12);
}

bool is_price_type(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text == cc::ORDER_TYPE_MARKET || text == cc::ORDER_TYPE_LIMIT || text == cc::ORDER_TYPE_OVER ||
         text == cc::ORDER_TYPE_QUEUE || text == cc::ORDER_TYPE_RIVAL;
}

Twap::Twap(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "twap";
  request_origin = conf::process_config::ProcessConfig::twap_order_request_origin;
}

asio::awaitable<bool> Twap::init() {
  // Keeps the object alive across the awaits below, whoever else lets go of it meanwhile.
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const Json& p = params;
    co_await read_pair_and_key(p);

    const Json op_value = value_of(p, "op");
    // A missing or unknown op falls back to open, whereas the side, trigger type and price type
    // have no default and are refused.
    op = is_text_of(op_value, cc::OP_OPEN, cc::OP_CLOSE) ? op_value.get<std::string>() : std::string(cc::OP_OPEN);
    const Json side = value_of(p, "orderSide");
    if (!is_text_of(side, cc::SIDE_BID, cc::SIDE_ASK)) param_error("orderSide");
    order_side = side.get<std::string>();
    const Json trigger = value_of(p, "triggerType");
    if (!is_trigger_type(trigger)) param_error("triggerType");
    trigger_type = trigger.get<std::string>();
    // Only these two types need a price. For the others the parameter is not read and
    // trigger_price keeps its initial 0.
    if (trigger_type == cc::TRIGGER_TYPE_LT || trigger_type == cc::TRIGGER_TYPE_GT) {
      trigger_price = get_number(value_of(p, "triggerPrice"), 0).value_or(0);
      if (*trigger_price <= 0) param_error("triggerPrice");
    }

    // create_order adds one before it forms a key, so a run resumed with orderIndex 7 names its
    // next slice "8" and cannot overwrite an entry restored from orderList.
    order_index = get_int(value_of(p, "orderIndex"), 0).value_or(0);
    const Json list_text = value_of(p, "orderList");
    Json list = nullptr;
    // The list arrives as JSON text. Whatever does not decode to an object becomes an empty one,
    // because the rest of the run looks slices up by key.
    if (list_text.is_string()) list = lib::json_util::decode(list_text.get_ref<const std::string&>());
    order_list = list.is_object() ? list : Json::object();

    price = get_number(value_of(p, "price"), 0).value_or(0);
    const Json type = value_of(p, "priceType");
    if (!is_price_type(type)) param_error("priceType");
    price_type = type.get<std::string>();
    // Only a limit slice depends on this price, so the other types may leave it at 0.
    if (*price_type == cc::ORDER_TYPE_LIMIT && *price <= 0) param_error("price");
    over = get_number(value_of(p, "over"), 0).value_or(0);
    if (*over <= 0) over = 0.0005;
    queue = get_number(value_of(p, "queue"), 0).value_or(0);
    if (*queue < 0) queue = 0;

    total_sheet = get_number(value_of(p, "totalAmount"), 0).value_or(0);
    total_settle_trade = get_number(value_of(p, "totalTrade"), 0).value_or(0);
    // One total is enough. When both are given, cycle() measures the run by sheets and leaves the
    // quote total aside.
    if (total_sheet <= 0 && total_settle_trade <= 0) param_error("totalAmount / totalTrade");
    single_sheet = get_number(value_of(p, "singleAmount"), 0).value_or(0);
    single_settle_trade = get_number(value_of(p, "singleTrade"), 0).value_or(0);
    // The slice size must be in the unit of the total when only one total is given: totalAmount 10
    // with just singleTrade 50 is refused. With both totals, either slice size will do.
    const bool no_slice = *single_sheet <= 0 && *single_settle_trade <= 0;
    const bool sheets_without_slice = total_sheet > 0 && total_settle_trade <= 0 && *single_sheet <= 0;
    const bool value_without_slice = total_settle_trade > 0 && total_sheet <= 0 && *single_settle_trade <= 0;
    if (no_slice || sheets_without_slice || value_without_slice) param_error("singleAmount / singleTrade");

    used_sheet = get_number(value_of(p, "usedAmount"), 0).value_or(0);
    used_trade = get_number(value_of(p, "usedTrade"), 0).value_or(0);
    used_amount = get_number(value_of(p, "usedRealAmount"), 0).value_or(0);
    average_price = get_number(value_of(p, "averagePrice"), 0).value_or(0);
    // Progress and average price must come together: usedAmount 3 with averagePrice 0 is refused,
    // and so is averagePrice 100 with nothing used. A fresh run has zeros throughout.
    const bool progress = used_sheet > 0 || used_trade > 0;
    if ((progress && average_price <= 0) || (!progress && average_price > 0)) param_error("averagePrice");

    // A negative bound becomes 0, which add_order() takes as no bound on that side.
    max_price = std::max(0.0, get_number(value_of(p, "maxPrice"), 0).value_or(0));
    min_price = std::max(0.0, get_number(value_of(p, "minPrice"), 0).value_or(0));
    filled_order_ids = order_id_list::read_order_ids(value_of(p, "filledOrderIds"));
    // The sign is dropped and the size capped at 1, the whole of the slice: -0.3 becomes 0.3 and 5
    // becomes 1.
    random_quantity_percent = std::min(1.0, std::fabs(get_number(value_of(p, "randomQuantityPercent"), 0).value_or(0)));
    sleep_time = get_number(value_of(p, "sleepTime"), 5).value_or(5);
    // A negative pause becomes the default 5 and a zero becomes 1, so the run loop gets a positive
    // wait; 0.5 stays as it is.
    if (sleep_time < 0) sleep_time = 5;
    if (sleep_time == 0) sleep_time = 1;
    expire_time = std::max<std::int64_t>(0, get_int(value_of(p, "expireTime"), 0).value_or(0));

    // Passed as a weak pointer, so the order object does not keep its own strategy alive.
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    if (one_dao) one_dao->kline_update_interval = candle_refresh_seconds;
    const Json shown_symbol = value_of(p, "checkSymbol");
    symbol = shown_symbol.is_null() ? one_order->symbol : shown_symbol;
    last_order_time = get_int(value_of(p, "lastOrderTime"), 0).value_or(0);
    const std::int64_t now = core.clocks.wall_seconds();
    // Counted from this init and not from createTime, so a resumed run also waits a full interval
    // before this time is reached.
    send_long_no_trigger_time = now + send_long_no_trigger_interval;
    // Read without a default, so that an absent value can be told apart and replaced by now; a
    // resumed run keeps its first creation time.
    create_time = get_int(value_of(p, "createTime")).value_or(now);
    start_time = create_time;
    trigger_time = get_int(value_of(p, "triggerTime"));
    const Json triggered = value_of(p, "triggered");
    is_triggered = is_text_of(triggered, cc::TRIGGER_STATUS_NONE, cc::TRIGGER_STATUS_TRIGGERED)
                       ? triggered.get<std::string>()
                       : std::string(cc::TRIGGER_STATUS_NONE);
    // Without a trigger type there is nothing to wait for. cycle() places slices only in the
    // triggered state, so the run has to start in it, whatever the record said.
    if (trigger_type.empty()) is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
    co_await init_strategy_status();
    // Fills the time only when none was given, so a resumed run keeps the moment it was first
    // triggered.
    if (is_triggered == cc::TRIGGER_STATUS_TRIGGERED && !trigger_time) trigger_time = now;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  // Sorts the failure. A CommonException, which carries its own message, goes to the caller
  // unchanged; the empty handler lets the rest fall through to the lines below.
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException&) {
    throw;
  } catch (...) {
  }
  // A cancellation must travel on as itself. Turned into the general init failure, it would look
  // like an error of the run.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
  throw CommonException({.message = std::string(base_strategy::INIT_FAILED_MSG)});
}

}  // namespace dao_v2::strategy::split::twap
