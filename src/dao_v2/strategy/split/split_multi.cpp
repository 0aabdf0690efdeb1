// The multi-account split order's set-up from the host's parameters, its
// accounts' instances, the live reset, the host's trigger and signals.
#include "dao_v2/strategy/split/split_multi.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "dao_v2/strategy/split/split_rules.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::split::split_multi {

namespace {

namespace status = conf::strategy_status_constant;
using common::multi_account::InstancePtr;
using common::params::as_text;
using common::params::is_text;
using common::params::number;
using common::params::param;
using lib::number_util::get_int;
using lib::number_util::get_number;
using split_rules::clamp_fraction;
using split_rules::one_of;
using split_rules::PRICE_TYPES;
using split_rules::sleep_rule;
using split_rules::TRIGGER_TYPES;

}  // namespace

SplitMulti::SplitMulti(Json params_, std::weak_ptr<common::multi_account::StrategyMaster> master_, Json strategy_id_)
    : MultiAccountMaster(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "splitMulti";
  // The accounts price their slices from the book of the borrowed order object.
  subscribe_market = true;
}

// Takes a copy of the master's current settings, so an account never holds a reference into the
// master. Optional numbers that are unset go out as 0. The order's totals are left out on purpose:
// each account keeps its own from its entry.
SplitShared SplitMulti::shared_settings() const {
  SplitShared s;
  s.op = op;
  s.order_side = order_side;
  s.trigger_type = trigger_type;
  s.trigger_price = trigger_price.value_or(0);
  s.trigger_id = trigger_id;
  s.multi_trigger = multi_trigger;
  s.price_type = price_type;
  s.price = price.value_or(0);
  s.over = over.value_or(0);
  s.queue = queue.value_or(0);
  s.single_sheet = single_sheet;
  s.single_settle_trade = single_settle_trade;
  s.random_quantity_percent = random_quantity_percent;
  s.sleep_time = sleep_time;
  s.random_time_percent = random_time_percent;
  s.max_price = max_price;
  s.min_price = min_price;
  s.max_order_number = max_order_number;
  s.is_triggered = is_triggered;
  return s;
}

// Takes one snapshot before the loop and writes it without a wait in between, so every account
// gets the same set of values. Call it after a change to any field that shared_settings reads;
// until then the accounts go on with the old values.
void SplitMulti::share_settings() {
  const SplitShared s = shared_settings();
  for (const InstancePtr& one : instances) {
    if (const auto account = std::dynamic_pointer_cast<SplitAccount>(one)) account->split->share(s);
  }
}

// Gives null both when the key leads to no instance and when the instance is not a SplitAccount,
// so callers must test the result.
SplitInstancePtr SplitMulti::split_instance(const Json& key) const {
  const auto account = std::dynamic_pointer_cast<SplitAccount>(instance(key));
  return account ? account->split : nullptr;
}

// Reads and checks the settings first, then builds the accounts, then sets the status. The order
// matters because each account's init reads the identifier and the shared settings back from this
// object.
asio::awaitable<void> SplitMulti::init_conf() {
  // Keeps the master alive across the waits below, even if its other owners let go of it
  // meanwhile.
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const Json& identifier_value = param(params, "identifier");
    if (identifier_value.is_null()) param_error("identifier");
    identifier = as_text(identifier_value);
    co_await require_fresh_conf(identifier.get<std::string>());

    // Only the text "close" closes; a missing or unknown value means "open". The side below has no
    // such default and must be sent as "bid" or "ask".
    op = is_text(param(params, "op"), "close") ? "close" : "open";
    const Json& side_value = param(params, "order_side");
    if (!is_text(side_value, "bid") && !is_text(side_value, "ask")) param_error("order_side");
    order_side = side_value.get<std::string>();
    const Json& trigger_id_value = param(params, "trigger_id");
    trigger_id = trigger_id_value.is_null() ? std::string() : as_text(trigger_id_value);
    multi_trigger = get_int(param(params, "multi_trigger"), 0).value_or(0);
    trigger_num = get_int(param(params, "trigger_num"), 0).value_or(0);
    const Json& trigger_value = param(params, "trigger_type");
    if (!one_of(trigger_value, TRIGGER_TYPES)) param_error("trigger_type");
    trigger_type = trigger_value.get<std::string>();
    // Starts from 0 so that only "lt" and "gt" carry a price; a trigger_price sent with another
    // type is ignored here.
    trigger_price = 0;
    if (trigger_type == "lt" || trigger_type == "gt") {
      trigger_price = get_number(param(params, "trigger_price"), 0.0);
      if (trigger_price.value_or(0) <= 0) param_error("trigger_price");
    } else if (trigger_type == "tv") {
      if (trigger_id.empty()) param_error("trigger_id");
      if (multi_trigger != 0 && multi_trigger != 1) param_error("multi_trigger");
    } else {
      // Repeated triggering belongs to the "tv" type alone, so a value sent with another type is
      // dropped rather than refused.
      multi_trigger = 0;
    }
    price = get_number(param(params, "price"), 0.0);
    const Json& type_value = param(params, "price_type");
    if (!one_of(type_value, PRICE_TYPES)) param_error("price_type");
    price_type = type_value.get<std::string>();
    if (price_type == "limit" && price.value_or(0) <= 0) param_error("price");
    over = number(params, "over", 0);
    // A missing, zero or negative value falls back to 0.0005, whichever price type is in use.
    if (*over <= 0) over = 0.0005;
    queue = std::max(0.0, number(params, "queue", 0));
    total_sheet = number(params, "total_amount", 0);
    total_settle_trade = number(params, "total_trade", 0);
    single_sheet = number(params, "single_amount", 0);
    single_settle_trade = number(params, "single_trade", 0);
    split_rules::check_sizes(total_sheet, total_settle_trade, single_sheet, single_settle_trade);
    random_quantity_percent = clamp_fraction(get_number(param(params, "random_quantity_percent"), 0.0));
    sleep_time = sleep_rule(number(params, "sleep_time", 5));
    random_time_percent = clamp_fraction(get_number(param(params, "random_time_percent"), 0.0));
    // A negative or unreadable expiry is stored as 0, the same as one that was not sent.
    expire_time = std::max<std::int64_t>(0, get_int(param(params, "expire_time"), 0).value_or(0));
    // Read without a default so that a missing bound stays empty. Zero or less is emptied too:
    // max_price 0 means no upper bound, not a bound at 0.
    max_price = get_number(param(params, "max_price"));
    if (max_price && *max_price <= 0) max_price.reset();
    min_price = get_number(param(params, "min_price"));
    if (min_price && *min_price <= 0) min_price.reset();
    // Only the text "0" or "1" says whether the order has fired.
    const Json& triggered = param(params, "triggered");
    is_triggered = (is_text(triggered, "0") || is_text(triggered, "1")) ? triggered.get<std::string>() : "0";
    // Must follow the line above, which would otherwise put back the "0" that was sent: an order
    // without a trigger type counts as fired from the start.
    if (trigger_type.empty()) is_triggered = "1";
    last_order_time = get_int(param(params, "last_order_time"), 0).value_or(0);

    // Every entry names its account once and a total of its own; a repeated
    // account would leave an instance behind with its order object open.
    config_list = check_config_list(param(params, "config_list"), [](const Json& entry) {
      // One positive total is enough. An entry with total_amount 0 and total_trade 500 passes; one
      // with both at 0, or with neither, is refused.
      const double sheets = number(entry, "total_amount", 0);
      const double trade = number(entry, "total_trade", 0);
      if (sheets <= 0 && trade <= 0) param_error("config_list.total_amount / config_list.total_trade");
    });
    // Comes after every setting is in place, because the accounts take their first copy of the
    // shared settings while they are built.
    co_await build_instances();

    // Read after the build, which may have waited, so the interval below counts from the moment
    // the order is ready. A creation time that is already set is kept.
    const std::int64_t now = core.clocks.wall_seconds();
    if (create_time.value_or(0) == 0) create_time = now;
    co_await init_strategy_status();
    // Set only after the last step that can wait or fail, so the flag is never true for a
    // half-built order.
    init_success = true;
    send_long_no_trigger_time = now + send_long_no_trigger_interval;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A failed build has closed every order object it made.
  init_success = false;
  // Passes on the original exception, so the caller still sees which parameter or step failed.
  std::rethrow_exception(failure);
}

// Builds the account and the callbacks through which it reaches this master. They hold the master
// weakly: the master owns its instances, so a strong pointer here would make a cycle and neither
// side would ever be freed. Once the master is gone, the callbacks do nothing or return an empty
// value.
InstancePtr SplitMulti::make_instance(const Json& entry, int index) {
  const std::weak_ptr<SplitMulti> weak = std::static_pointer_cast<SplitMulti>(shared_from_this());
  const Json key = entry.value("api_key_id", Json(nullptr));
  split_instance::MasterLink link;
  link.strategy_id = strategy_id;
  link.last_price = [weak]() -> std::optional<double> {
    const auto m = weak.lock();
    return m ? m->last_ticker_price : std::nullopt;
  };
  link.book = [weak]() -> split::DaoPtr {
    const auto m = weak.lock();
    return m ? m->one_dao : nullptr;
  };
  link.send_info = [weak] {
    if (const auto m = weak.lock()) m->post_send_info();
  };
  // The account expects this call to return at once, so the send runs as a task of the master. The
  // master and the run key are passed as arguments, not captured: a coroutine keeps its parameters
  // in its own frame, while the captures of this temporary lambda would be gone after the first
  // suspension.
  link.run_finished = [weak](const std::string& run_key) {
    const auto m = weak.lock();
    if (!m) return;
    runtime::run_steps::hand_off(
        m->core.tasks,
        [](std::shared_ptr<SplitMulti> s, std::string k) -> asio::awaitable<void> { co_await s->send_one_finish(k); }(
            m, run_key),
        "send_one_finish");
  };
  // The id handed in is ignored. The key captured from the entry is used instead, so it keeps the
  // JSON type it has in the list.
  link.succeeded = [weak, key](const std::string&) {
    if (const auto m = weak.lock()) m->send_success(key);
  };
  link.failed = [weak, key](const std::string&, Json warning) {
    if (const auto m = weak.lock()) m->add_fail_strategy(key, std::move(warning));
  };
  auto split = std::make_shared<SplitInstance>(entry, index, std::move(link), master, conn_dao);
  // Has to be set before the account's init runs, since that is where the order object gets built.
  split->body->order_factory = order_factory;
  return std::make_shared<SplitAccount>(entry, index, weak, std::move(split));
}

// Works in two phases: every new value is first worked out in a local and checked, and only then
// are the fields written. A failed check therefore leaves the running order as it was. Fields that
// were not sent fall back to the current value where the chosen type needs them.
asio::awaitable<void> SplitMulti::reset_conf(Json reset) {
  if (!reset.is_object()) co_return;
  const auto sent_number = [&](const char* key) { return get_number(param(reset, key)); };
  // The trigger.
  const Json& type_sent = param(reset, "trigger_type");
  const Json next_type_value = type_sent.is_null() ? Json(trigger_type) : type_sent;
  if (!one_of(next_type_value, TRIGGER_TYPES)) param_error("trigger_type");
  const std::string next_type = next_type_value.get<std::string>();
  std::optional<double> next_trigger_price = sent_number("trigger_price");
  const Json& id_sent = param(reset, "trigger_id");
  std::optional<std::string> next_trigger_id;
  if (!id_sent.is_null()) next_trigger_id = as_text(id_sent);
  std::optional<std::int64_t> next_multi = get_int(param(reset, "multi_trigger"));
  // The current price steps in only for "lt" and "gt". Going from "gt" at 100 to "lt" without a
  // price keeps 100; going to "tv" without one leaves the field empty, and the accounts then read
  // 0.
  if (next_type == "lt" || next_type == "gt") {
    if (!next_trigger_price) next_trigger_price = trigger_price;
    if (next_trigger_price.value_or(0) <= 0) param_error("trigger_price");
  } else if (next_type == "tv") {
    if (!next_trigger_id) next_trigger_id = trigger_id;
    if (!next_multi) next_multi = multi_trigger;
    if (*next_multi != 0 && *next_multi != 1) param_error("multi_trigger");
  }
  // The price.
  const Json& price_type_sent = param(reset, "price_type");
  const Json next_price_type_value = price_type_sent.is_null() ? Json(price_type) : price_type_sent;
  if (!one_of(next_price_type_value, PRICE_TYPES)) param_error("price_type");
  const std::string next_price_type = next_price_type_value.get<std::string>();
  std::optional<double> next_price = sent_number("price");
  std::optional<double> next_over = sent_number("over");
  std::optional<double> next_queue = sent_number("queue");
  // Only the field of the chosen price type falls back to its current value; the other two take
  // what was sent or become empty. After a move from "limit" at 100 to "over" without a price, the
  // 100 is gone, and a later return to "limit" must send a price again.
  if (next_price_type == "limit") {
    if (!next_price) next_price = price;
    if (next_price.value_or(0) <= 0) param_error("price");
  } else if (next_price_type == "over") {
    if (!next_over) next_over = over;
    if (!next_over || *next_over < 0) next_over = 0.0005;
  } else if (next_price_type == "queue") {
    if (!next_queue) next_queue = queue;
    if (!next_queue || *next_queue <= 0) next_queue = 0;
  }
  // The totals and the slice sizes.
  const double next_total_sheet = sent_number("total_amount").value_or(total_sheet);
  const double next_total_trade = sent_number("total_trade").value_or(total_settle_trade);
  const double next_single_sheet = sent_number("single_amount").value_or(single_sheet);
  const double next_single_trade = sent_number("single_trade").value_or(single_settle_trade);
  split_rules::check_sizes(next_total_sheet, next_total_trade, next_single_sheet, next_single_trade);
  // The pacing, the expiry and the price band; a band is set or moved, never removed.
  const double next_random_quantity =
      clamp_fraction(sent_number("random_quantity_percent").value_or(random_quantity_percent));
  const double next_sleep = sleep_rule(sent_number("sleep_time").value_or(sleep_time));
  const double next_random_time = clamp_fraction(sent_number("random_time_percent").value_or(random_time_percent));
  std::optional<std::int64_t> next_expire = get_int(param(reset, "expire_time"));
  // Zero or less is a real value here and sets the expiry to 0. An expiry that was not sent stays
  // empty and leaves the current one alone when the fields are written.
  if (next_expire && *next_expire <= 0) next_expire = 0;
  std::optional<double> next_max = sent_number("max_price");
  // Zero or less counts as not sent. With a bound of 120 in force, sending 0 keeps 120 and sending
  // 130 moves it to 130.
  if (!next_max || *next_max <= 0) next_max = max_price;
  std::optional<double> next_min = sent_number("min_price");
  if (!next_min || *next_min <= 0) next_min = min_price;

  // All checks passed: the writes, with no wait between them.
  trigger_type = next_type;
  trigger_price = next_trigger_price;
  price_type = next_price_type;
  price = next_price;
  over = next_over;
  queue = next_queue;
  total_sheet = next_total_sheet;
  total_settle_trade = next_total_trade;
  single_sheet = next_single_sheet;
  single_settle_trade = next_single_trade;
  random_quantity_percent = next_random_quantity;
  sleep_time = next_sleep;
  random_time_percent = next_random_time;
  if (next_expire) expire_time = *next_expire;
  max_price = next_max;
  min_price = next_min;
  if (next_trigger_id) trigger_id = *next_trigger_id;
  if (next_multi) multi_trigger = *next_multi;
  // Comes last so that the accounts receive the complete new set. The new totals stay with the
  // master, because the shared settings do not carry them.
  share_settings();
  co_return;
}

// The base handles the trigger first, so the snapshot shared afterwards holds the state it left.
// If the base throws, nothing is shared.
asio::awaitable<void> SplitMulti::trigger(Json params_) {
  co_await MultiAccountMaster::trigger(std::move(params_));
  share_settings();
}

// Only logs and queues the signal, whatever its JSON type. Input that is no object, or has no
// "sign", is dropped without an error.
asio::awaitable<void> SplitMulti::handler_signal(Json params_) {
  if (!params_.is_object()) co_return;
  const Json signal = params_.value("sign", Json(nullptr));
  if (signal.is_null()) co_return;
  log_info(lib::pyformat("接收到信号: %s", signal), true, true);
  signal_list.push_back(signal);
  // The queue keeps the newest when the host floods it.
  while (signal_list.size() > split::MAX_SIGNALS) signal_list.pop_front();
}

// Can be called from plain, non-coroutine code such as the accounts' send_info callback: the push
// runs as a task of its own, which holds the master until it is done.
void SplitMulti::post_send_info() {
  auto self = std::static_pointer_cast<SplitMulti>(shared_from_this());
  runtime::run_steps::hand_off(
      core.tasks,
      [](std::shared_ptr<SplitMulti> s) -> asio::awaitable<void> {
        std::exception_ptr failure;
        try {
          co_await s->send_info(true);
        } catch (...) {
          failure = std::current_exception();
        }
        // A cancellation is passed on so that the task ends as cancelled. Any other error is
        // logged and goes no further, so a failed status push does not disturb the order.
        if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
        if (failure) lib::log_util::process_error(lib::exception_util::get_msg(failure));
      }(self),
      "send_info");
}

// ---- the account under the base ----

SplitAccount::SplitAccount(Json entry_, int index_, std::weak_ptr<SplitMulti> master, SplitInstancePtr instance)
    : AccountInstance(std::move(entry_), index_), split(std::move(instance)), master_(std::move(master)) {}

// Copies the account's status and failure details into this wrapper. Both init and run call it
// before they rethrow, so the details are already in place when the exception reaches the caller.
void SplitAccount::take_outcome() {
  strategy_status = split->strategy_status;
  fail_message = split->fail_message();
  fail_log_key = split->fail_log_key;
  fail_log_params = split->fail_log_params;
}

asio::awaitable<void> SplitAccount::init() {
  // The strong pointer keeps the master alive until the account's init has ended, as the
  // identifier and settings come from it.
  const auto m = master_.lock();
  if (!m) throw std::runtime_error("the split order has gone");
  // Held as a local because the account's init takes the settings by reference and may suspend
  // while it uses them.
  const SplitShared shared = m->shared_settings();
  std::exception_ptr failure;
  try {
    co_await split->init(m->identifier.get<std::string>(), shared);
  } catch (...) {
    failure = std::current_exception();
  }
  take_outcome();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<bool> SplitAccount::run() {
  std::exception_ptr failure;
  try {
    co_await split->start();
  } catch (...) {
    failure = std::current_exception();
  }
  take_outcome();
  if (failure) std::rethrow_exception(failure);
  // True only for a finished account. A run that ends without an exception but with another
  // status, such as after a stop, gives false.
  co_return split->strategy_status == status::FINISHED;
}

void SplitAccount::stop() { split->stop(); }

common::multi_account::OrderPtr SplitAccount::order() const { return split->order(); }

asio::awaitable<Json> SplitAccount::status_entry() {
  const auto m = master_.lock();
  // Passes the master's order object as the fallback, so an account without one of its own can
  // still report its unit keys. With the master gone, the fallback is null.
  co_return split->get_info(m ? m->one_order : nullptr);
}

}  // namespace dao_v2::strategy::split::split_multi
