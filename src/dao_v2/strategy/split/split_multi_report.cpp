// The multi-account split order's run check (every 3 s), its start and
// no-trigger notices, the end of a cycle over all accounts, its three ends
// (finished, failed, expired) and its status record.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/split_multi.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::split_multi {

namespace {

namespace status = conf::strategy_status_constant;
namespace log_key = conf::log_key;
using common::multi_account::InstancePtr;
using common::multi_account::OrderPtr;

// In seconds; _check_ratio multiplies it by 1000, so the loop's period is 3000 ms.
constexpr double CHECK_PERIOD = 3;
constexpr const char* SPLIT_START = "splitStart";
constexpr const char* SPLIT_LONG_NO_TRIGGER = "splitLongNoTrigger";
constexpr const char* SPLIT_AMOUNT_TOO_SMALL = "splitAmountTooSmall";
constexpr const char* SPLIT_TRADE_TOO_SMALL = "splitTradeTooSmall";
constexpr const char* SPLIT_SUCCESS = "splitSuccess";
constexpr const char* SPLIT_FAIL = "splitFail";
constexpr const char* SPLIT_EXPIRE = "splitExpire";

// An unset unit becomes a JSON null, so the key stays in the notice instead of going missing.
Json held(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

namespace {

// The order object the notices take their units from: the borrowed one, else
// the first account's that has one.
OrderPtr units_order(const SplitMulti& m) {
  // The result can be null when neither the master nor an account has an order object yet. The
  // notices therefore test `units` before they read a unit from it.
  if (m.one_order) return m.one_order;
  for (const InstancePtr& one : m.instances) {
    if (one && one->order()) return one->order();
  }
  return nullptr;
}

// The head of the cycle's success and of the expiry: the order and its trigger.
Json order_head(const SplitMulti& m, const OrderPtr& units) {
  return Json{{"identifier", m.identifier},
              {"price_type", m.price_type},
              {"order_side", m.order_side},
              {"op", m.op},
              {"trigger_type", m.trigger_type},
              {"trigger_price", m.trigger_price ? Json(*m.trigger_price) : Json(nullptr)},
              {"trigger_price_unit", units ? held(units->currency_name) : Json(nullptr)}};
}

// The size block of the notices and of the cycle's success.
void add_sizes(const SplitMulti& m, const OrderPtr& units, Json& params) {
  // A positive total_sheet decides the measure, even if a settle total is set too. In every other
  // case the trade keys are written, and "is_cont" is then left out, since it qualifies an amount
  // only.
  if (m.total_sheet > 0) {
    params["total_amount"] = m.total_sheet;
    params["single_amount"] = m.single_sheet;
    params["unit"] = units ? held(units->coin_name) : Json(nullptr);
    params["is_cont"] = units && units->is_cont;
    return;
  }
  params["total_trade"] = m.total_settle_trade;
  params["single_trade"] = m.single_settle_trade;
  params["unit"] = units ? held(units->currency_name) : Json(nullptr);
}

}  // namespace

// Sets the initial status, pushes it to the host and then waits on the guarded loop, which runs
// check_pass as its body. `self` keeps the master alive in this frame while the loop is awaited,
// which is why the two lambdas can carry the bare `me`.
asio::awaitable<void> SplitMulti::_check_ratio() {
  auto self = shared_from_this();
  co_await init_strategy_status();
  post_send_info();
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(CHECK_PERIOD * 1000));
  SplitMulti* me = this;
  co_await core.guarded_loop(
      std::move(loop), [me]() -> asio::awaitable<void> { co_await me->check_pass(); },
      [me](std::exception_ptr failure) -> asio::awaitable<void> {
        // An exception out of a pass ends up here and is turned into a failure of the whole order.
        // The four fields must be filled before send_fail, which takes its key, message,
        // parameters and status from them.
        const std::string error = lib::exception_util::get_msg(failure);
        me->fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, error);
        me->stop_msg_key = std::string(log_key::PROCESS_ERROR);
        me->stop_params = Json{{"error", error}};
        me->strategy_status = std::string(status::PROCESS_ERROR);
        co_await me->send_fail();
      });
}

// The tests run in a fixed order and the first that applies ends the pass: expiry, all accounts
// failed, all accounts ended, total below the minimum. The failure test has to precede the
// all_ended test, or an order whose accounts all failed could be taken into the success branch.
asio::awaitable<void> SplitMulti::check_pass() {
  if (!is_check_state) co_return;
  const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
  // Zero means no expiry. The comparison is strict: with expire_time 1000 the order is still alive
  // at second 1000 and expires on the first pass that reads 1001 or later.
  if (expire_time > 0 && expire_time < now) {
    co_await send_expire();
    strategy_status = std::string(status::EXPIRED);
    co_return;
  }
  // Counts accounts, not reports: an account may be in the base's `failed` set, in
  // `failed_reported` or in both, and adds one either way. With three accounts, one of them in
  // both sets, the count is 1 and the order goes on.
  std::size_t failed_count = 0;
  for (const InstancePtr& one : instances) {
    if (one && (failed.contains(one->api_key_id) || failed_reported.contains(one->api_key_id))) ++failed_count;
  }
  // Without the empty test, a master with no accounts would compare 0 with 0 and count as failed.
  if (!instances.empty() && failed_count == instances.size()) {
    // The reason of the account that failed first.
    InstancePtr first;
    // The keys come in the order the accounts failed. A key that no longer leads to an instance is
    // passed over, and if none does, the base's first_failure is asked instead.
    for (const Json& key : failed_reported.keys()) {
      if ((first = instance(key))) break;
    }
    if (!first) first = first_failure();
    if (first) {
      // The account's reason becomes the master's, so that the send_fail below reports the cause
      // of the first failure and not a general one.
      if (const auto account = std::dynamic_pointer_cast<SplitAccount>(first)) {
        stop_msg_key = account->split->fail_log_key;
        fail_message = account->split->fail_message();
        stop_params = account->split->fail_log_params;
        strategy_status = account->split->strategy_status;
      }
      co_await send_fail();
    }
    co_return;
  }
  // Called without an account id, so nothing is added to the success list. send_success still
  // makes its own test and returns without stopping if a running account has not reported success.
  if (all_ended()) {
    send_success();
    co_return;
  }
  // The minimum depends on the last price and on the order object's market data. While one of them
  // is missing the size can't be judged, so the pass ends without a verdict and a later pass tries
  // again.
  if (!last_ticker_price || !one_order) co_return;
  const auto min_sheet = one_order->get_min_sheet(*last_ticker_price, false);
  if (min_sheet.is_absent()) co_return;
  const auto min_trade = one_order->get_min_trade(*last_ticker_price, false);
  if (min_trade.is_absent()) co_return;
  // The amount is tested first and the settle total only when no amount is set, the same
  // precedence as in add_sizes. A total equal to the minimum passes: with a minimum of 5, a total
  // of 5 goes on and 4.9 fails. The test is repeated on each pass that gets this far, with the
  // price of that moment.
  if (total_sheet > 0) {
    if (total_sheet < min_sheet.to_double()) {
      fail_message = "总量过少";
      stop_msg_key = SPLIT_AMOUNT_TOO_SMALL;
      strategy_status = std::string(status::INIT_FAILED);
      co_await send_fail();
    }
  } else if (total_settle_trade > 0) {
    if (total_settle_trade < min_trade.to_double()) {
      fail_message = "总额过少";
      stop_msg_key = SPLIT_TRADE_TOO_SMALL;
      strategy_status = std::string(status::INIT_FAILED);
      co_await send_fail();
    }
  } else {
    fail_message = "总量或者总额缺失";
    stop_msg_key = std::string(status::INIT_FAILED);
    strategy_status = std::string(status::INIT_FAILED);
    co_await send_fail();
  }
}

// Stamps last_order_time before the first wait. The feed's "lt" and "gt" path calls this only
// while that field is 0, so the stamp keeps the start notice to one there; the "tv" path calls it
// for each accepted signal.
asio::awaitable<void> SplitMulti::send_first_order(std::optional<double> order_price) {
  last_order_time = core.clocks.wall_seconds();
  const OrderPtr units = units_order(*this);
  // A limit order with its own positive price reports that price, whatever fired it: with price
  // 100 and a trigger hit at 101 it reports 100. Another price type reports 101, and with no price
  // known at all the field is null.
  const Json reported = price_type == "limit" && price.value_or(0) > 0 ? Json(*price)
                        : order_price                                  ? Json(*order_price)
                                                                       : Json(nullptr);
  const Json currency = units ? held(units->currency_name) : Json(nullptr);
  Json params_{{"identifier", identifier},
               {"price_type", price_type},
               {"order_side", order_side},
               {"op", op},
               {"price", reported},
               {"price_unit", currency},
               {"trigger_type", trigger_type},
               {"trigger_price", trigger_price ? Json(*trigger_price) : Json(nullptr)},
               {"trigger_price_unit", currency}};
  add_sizes(*this, units, params_);
  co_await send_warn(SPLIT_START, "success", std::move(params_));
}

asio::awaitable<void> SplitMulti::send_long_no_trigger() {
  const OrderPtr units = units_order(*this);
  Json params_{{"identifier", identifier},
               {"price_type", price_type},
               {"order_side", order_side},
               {"trigger_type", trigger_type},
               {"trigger_price", trigger_price ? Json(*trigger_price) : Json(nullptr)},
               {"trigger_price_unit", units ? held(units->currency_name) : Json(nullptr)}};
  add_sizes(*this, units, params_);
  // The feed sends this notice only while the deadline is above 0, so -1 switches it off. It is
  // written before the wait: send_price catches exceptions and runs again, and a failed send would
  // otherwise repeat the notice on every pass.
  send_long_no_trigger_time = -1;
  co_await send_warn(SPLIT_LONG_NO_TRIGGER, "fail", std::move(params_));
}

// Decides whether a cycle is closed over all accounts. Say A and B both run cycle "2": when A
// closes it, B still has it as its current run, so "2" goes into held_finishes and nothing is
// sent. When B closes it the walk finds no holder, and the success is told. The key is taken by
// value because the coroutine can outlive the caller's string.
asio::awaitable<void> SplitMulti::send_one_finish(std::string run_key) {
  auto self = shared_from_this();
  // Accounts that close a cycle at once each hand their check off: the first
  // to find it closed tells it.
  if (told_finishes.contains(run_key)) co_return;
  for (const Json& key : running.keys()) {
    const SplitInstancePtr one = split_instance(key);
    // An account that has ended holds no cycle open.
    if (!one || one->ended()) continue;
    // An account holds the cycle when it is its current run and is no longer in its queue. The
    // queue is searched for a JSON string, so its entries must be strings to match.
    const Json& queued = one->body->run_list;
    const bool waiting = std::find(queued.begin(), queued.end(), Json(run_key)) != queued.end();
    if (one->body->now_run_num == run_key && !waiting) {
      held_finishes.insert(run_key);
      co_return;
    }
  }
  held_finishes.erase(run_key);
  // Marked as told before the wait below. From the test at the top to this line there is no
  // co_await, so another task on the same thread can't slip in between and tell the same cycle
  // twice.
  told_finishes.insert(run_key);
  co_await send_finish_info();
}

asio::awaitable<void> SplitMulti::send_finish_info() {
  const OrderPtr units = units_order(*this);
  Json params_ = order_head(*this, units);
  params_["multi_trigger"] = std::to_string(multi_trigger);
  add_sizes(*this, units, params_);
  co_await send_warn(SPLIT_SUCCESS, "success", std::move(params_));
}

// With A and B running, A's success finds B missing from the list and returns; B's success then
// completes the list and stops the master. If no account is running the loop has nothing to object
// to, and the master is stopped at once.
void SplitMulti::send_success(const Json& api_key_id_) {
  if (!api_key_id_.is_null()) success_strategy_list.insert(api_key_id_);
  for (const Json& key : running.keys()) {
    if (!success_strategy_list.contains(key)) return;
  }
  stop_process_by_finish();
}

// The failure is recorded immediately, while the warning goes out in a task of its own, so the
// next check_pass counts this account even if the warning is still on its way.
void SplitMulti::add_fail_strategy(const Json& api_key_id_, Json warning) {
  failed_reported.insert(api_key_id_);
  auto self = std::static_pointer_cast<SplitMulti>(shared_from_this());
  // The account's own "splitFail", with its id and its reason; then the
  // cycles the others finished while it held them open are done.
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<SplitMulti> s, Json w) -> asio::awaitable<void> {
        co_await s->send_warn(SPLIT_FAIL, "fail", std::move(w));
        // Walks a copy, since send_one_finish erases from held_finishes and can insert into it
        // while this loop waits. A cycle that yet another account holds is put back there and
        // waits on.
        const std::set<std::string> held = s->held_finishes;
        for (const std::string& run_key : held) co_await s->send_one_finish(run_key);
      }(self, std::move(warning)),
      "splitFail");
}

// The caller must set stop_msg_key, fail_message, stop_params and strategy_status first. An unset
// key is sent as null in the warning and handed to process_fail as an empty string.
asio::awaitable<void> SplitMulti::send_fail() {
  auto self = shared_from_this();
  Json params_{{"identifier", identifier},
               {"log_key", stop_msg_key ? Json(*stop_msg_key) : Json(nullptr)},
               {"log_params", stop_params}};
  co_await send_warn(SPLIT_FAIL, "fail", std::move(params_));
  process_fail(stop_msg_key.value_or(""), fail_message.value_or(""), stop_params, strategy_status);
}

// Tells the master's own expiry, then gives each running account its send_expire as a separate
// task, and calls process_fail without waiting for those tasks to end.
asio::awaitable<void> SplitMulti::send_expire() {
  auto self = std::static_pointer_cast<SplitMulti>(shared_from_this());
  const OrderPtr units = units_order(*this);
  Json params_ = order_head(*this, units);
  params_["trigger_num"] = trigger_num;
  co_await send_warn(SPLIT_EXPIRE, "fail", std::move(params_));
  for (const Json& key : running.keys()) {
    const SplitInstancePtr one = split_instance(key);
    if (!one) continue;
    runtime::run_steps::hand_off(
        core.tasks,
        [](SplitInstancePtr account) -> asio::awaitable<void> {
          std::exception_ptr failure;
          try {
            co_await account->send_expire();
          } catch (...) {
            failure = std::current_exception();
          }
          // Only a cancellation leaves the task. Another exception from one account's expiry is
          // dropped here, and the other accounts have tasks of their own and are not affected.
          if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
        }(one),
        "send_expire");
  }
  process_fail(std::string(log_key::EXPIRED), "拆单过期", Json::object());
}

namespace {

using MasterRow = runtime::rows::Row<SplitMulti>;
// The member pointer is a template argument, so each row's reader is fixed at compile time and
// INFO_ROWS can be constexpr. A new entry needs only a row with its key and the matching reader.
template <auto Field>
constexpr Json (*master_value)(const SplitMulti&) = runtime::rows::value<SplitMulti, Field>;
// The field's standard text ("None" when unset).
template <auto Field>
constexpr Json (*master_text)(const SplitMulti&) = runtime::rows::text<SplitMulti, Field>;
// A whole number's decimal text.
template <auto Field>
Json master_count(const SplitMulti& m) {
  return std::to_string(m.*Field);
}

// The status record's entries of the master's settings and state, in the host's order.
constexpr MasterRow INFO_ROWS[] = {
    {"identifier", master_value<&SplitMulti::identifier>},
    {"op", master_value<&SplitMulti::op>},
    {"order_side", master_value<&SplitMulti::order_side>},
    {"trigger_type", master_value<&SplitMulti::trigger_type>},
    {"trigger_price", master_text<&SplitMulti::trigger_price>},
    {"trigger_id", master_value<&SplitMulti::trigger_id>},
    {"multi_trigger", master_count<&SplitMulti::multi_trigger>},
    {"price_type", master_value<&SplitMulti::price_type>},
    {"price", master_text<&SplitMulti::price>},
    {"over", master_text<&SplitMulti::over>},
    {"queue", master_text<&SplitMulti::queue>},
    {"total_amount", master_text<&SplitMulti::total_sheet>},
    {"total_trade", master_text<&SplitMulti::total_settle_trade>},
    {"single_amount", master_text<&SplitMulti::single_sheet>},
    {"single_trade", master_text<&SplitMulti::single_settle_trade>},
    {"random_quantity_percent", master_text<&SplitMulti::random_quantity_percent>},
    {"sleep_time", master_text<&SplitMulti::sleep_time>},
    {"random_time_percent", master_text<&SplitMulti::random_time_percent>},
    {"expire_time", master_count<&SplitMulti::expire_time>},
    {"max_price", master_text<&SplitMulti::max_price>},
    {"min_price", master_text<&SplitMulti::min_price>},
    {"triggered", master_value<&SplitMulti::is_triggered>},
    {"trigger_num", master_count<&SplitMulti::trigger_num>},
    {"last_order_time", master_count<&SplitMulti::last_order_time>},
    {"strategy_status", master_value<&SplitMulti::strategy_status>},
};

// The accounts' list, merged over their entries, closes the record.
struct AccountList {
  // The merged list is not a field of the master and has to be awaited, so this small holder gives
  // the row a member to point at.
  Json config_list;
};
constexpr runtime::rows::Row<AccountList> ACCOUNT_ROWS[] = {
    {"config_list", runtime::rows::value<AccountList, &AccountList::config_list>},
};

}  // namespace

// The master's own fields are read before the wait on merged_config_list. A setting that changes
// during that wait therefore shows up in the next record, not in this one.
asio::awaitable<Json> SplitMulti::get_info() {
  auto self = shared_from_this();
  Json info = runtime::rows::record_of(*this, INFO_ROWS);
  AccountList accounts;
  accounts.config_list = co_await merged_config_list();
  runtime::rows::put(info, accounts, ACCOUNT_ROWS);
  co_return info;
}

}  // namespace dao_v2::strategy::split::split_multi
