/*
 * Runs one strategy over several exchange accounts at once, each account working in its own task
 * under one master. A checked account list becomes instances; starting them fills the running set,
 * and each task ends by moving its key to the succeeded or failed set, closing its order object
 * and telling the master. A whole single-account strategy can serve as an account: it reports to a
 * relay, whose stored close report decides success or failure. Instances must be built before they
 * are started, and they are stopped before the running set is drained. The master's order and
 * data-access objects are borrowed from a running account, so every departure may move them.
 */
#include "dao_v2/strategy/common/multi_account.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::multi_account {

namespace status = conf::strategy_status_constant;

// ---- KeySet ----

bool KeySet::insert(const Json& key) {
  if (contains(key)) return false;
  keys_.push_back(key);
  return true;
}

// Later keys shift down on removal, so the order of arrival survives; borrowing the market view
// and finding the first failure both depend on it.
bool KeySet::erase(const Json& key) {
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) return false;
  keys_.erase(it);
  return true;
}

bool KeySet::contains(const Json& key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }

// ---- AccountInstance ----

asio::awaitable<Json> AccountInstance::status_entry() { co_return nullptr; }

void AccountInstance::close() {
  try {
    stop();
    if (const OrderPtr o = order()) o->close();
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

// ---- BodyRelay and BodyInstance ----

asio::awaitable<void> BodyRelay::start_response(Json) { co_return; }

// Only stores the report. `BodyInstance::run` reads it after the body's `start` returns, so
// `closed` is what tells a finished body from one that ended without reporting.
asio::awaitable<void> BodyRelay::close_response(bool is_stop_, Json stop_params_) {
  closed = true;
  is_stop = is_stop_;
  stop_params = std::move(stop_params_);
  co_return;
}

asio::awaitable<void> BodyInstance::init() {
  const std::shared_ptr<BaseStrategy> master = owner.lock();
  if (!master) throw std::logic_error("the account's master is gone");
  // The instance holds the relay by shared pointer because `make_body` receives it only as a weak
  // one; a relay kept nowhere else would be gone before the body could report.
  relay = std::make_shared<BodyRelay>(master->engine_context);
  body = make_body(relay);
  if (!body) throw std::logic_error(lib::pyformat("no body for config_list entry %s", index));
  body->conn_dao = master->conn_dao;
  // Set ahead of the awaited `init`, so that an `init` that raises leaves the account marked as
  // failed in initialisation; the body's own status replaces it only on success.
  strategy_status = std::string(status::INIT_FAILED);
  co_await body->init();
  strategy_status = body->strategy_status;
}

// An account stopped before its run answers true and so lands in the succeeded set. Otherwise the
// result comes from the relay's report once `start` returns: no report is a process error, and a
// report fails the account only when its "error" is exactly true.
asio::awaitable<bool> BodyInstance::run() {
  // Stopped before its task began: the body never starts.
  if (stop_asked_ || !body) co_return true;
  co_await body->start(nullptr);
  strategy_status = body->strategy_status;
  if (!relay->closed) {
    fail_log_key = std::string(conf::log_key::PROCESS_ERROR);
    fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, "the run ended without its close report");
    fail_log_params = Json{{"error", "the run ended without its close report"}};
    co_return false;
  }
  const Json& record = relay->stop_params;
  if (!record.is_object() || record.value("error", false) != true) co_return true;
  // For a report such as {"error": true, "strategy_status": "X", "params": {"a": 1}}, the log key
  // becomes "X" and the log params {"a": 1}; a missing "params" gives an empty map.
  fail_log_key = record.value("strategy_status", Json(nullptr));
  fail_message = body->fail_message.value_or(std::string());
  fail_log_params = record.value("params", Json::object());
  co_return false;
}

// May be called more than once: by the master's stop and again by `close` after the run. The flag
// is raised before the body is looked at, so a stop that comes early still keeps `run` from
// starting.
void BodyInstance::stop() {
  stop_asked_ = true;
  if (!body) return;
  body->stop_all_order();
  body->core.run_state = false;
}

// ---- MultiAccountMaster ----

MultiAccountMaster::MultiAccountMaster(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

// With keys 5, 7, 5 the third entry is refused, and `check` has by then seen only the first two.
// The list is returned unchanged.
Json MultiAccountMaster::check_config_list(const Json& value, const EntryCheck& check) {
  if (!value.is_array() || value.empty()) param_error("config_list");
  std::vector<Json> seen;
  std::size_t place = 0;
  for (const Json& entry : value) {
    ++place;
    // Not a parameter the host can mend by a key: the set-up's own failure.
    if (!entry.is_object()) {
      throw std::invalid_argument(lib::pyformat("config_list entry %s is not a map", place));
    }
    const Json key = entry.value("api_key_id", Json(nullptr));
    if (key.is_null()) param_error("config_list.api_key_id");
    // A repeated key would leave the earlier instance behind, its order object open.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) param_error("config_list.api_key_id");
    seen.push_back(key);
    if (check) check(entry);
  }
  return value;
}

asio::awaitable<void> MultiAccountMaster::build_instances() {
  std::exception_ptr failure;
  try {
    int index = 0;
    for (const Json& entry : config_list) {
      ++index;
      InstancePtr made = make_instance(entry, index);
      if (!made) throw std::logic_error(lib::pyformat("no account instance for config_list entry %s", index));
      made->api_key_id = entry.value("api_key_id", Json(nullptr));
      // Stored before `init` is awaited, so that when `init` raises, `close_instances` also
      // reaches this half-built instance.
      instances.push_back(made);
      co_await made->init();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  close_instances();
  std::rethrow_exception(failure);
}

void MultiAccountMaster::close_instances() {
  for (const InstancePtr& one : instances) {
    if (one) one->close();
  }
}

InstancePtr MultiAccountMaster::instance(const Json& key) const {
  for (const InstancePtr& one : instances) {
    if (one && one->api_key_id == key) return one;
  }
  return nullptr;
}

void MultiAccountMaster::enter(const Json& key) { running.insert(key); }

// With an instance, its `left` flag decides whether this is the first leave; without one,
// membership of the two final sets does. The key leaves the running set before the view is
// borrowed again, so the departing account cannot be picked as its own successor.
bool MultiAccountMaster::leave(const Json& key, bool ok) {
  const InstancePtr one = instance(key);
  if (one && one->left) return false;
  if (!one && (succeeded.contains(key) || failed.contains(key))) return false;
  if (one) one->left = true;
  running.erase(key);
  log_info(STOP_ACCOUNT_LOG + lib::value_text::str(key), true, true);
  if (ok) {
    succeeded.insert(key);
    log_info(success_account_log + lib::value_text::str(key), true, true);
  } else {
    failed.insert(key);
    log_info(FAIL_ACCOUNT_LOG + lib::value_text::str(key), true, true);
  }
  // The view must not rest on an account that is gone.
  if (one && one_order && one->order() == one_order) {
    const OrderPtr kept = one_order;
    const DaoPtr kept_dao = one_dao;
    // Cleared first because `borrow_market_view` refuses to move while the current order object
    // still runs. If no other account can lend one, the old pair is put back, so the view is not
    // left empty.
    one_order = nullptr;
    one_dao = nullptr;
    if (!borrow_market_view()) {
      one_order = kept;
      one_dao = kept_dao;
    }
  }
  return true;
}

// An instance that was never started counts as ended, so this is also true before `start_accounts`
// has run.
bool MultiAccountMaster::all_ended() const {
  if (!running.empty()) return false;
  return std::all_of(instances.begin(), instances.end(),
                     [](const InstancePtr& one) { return !one || !one->started || one->left; });
}

// Goes by the order in which accounts failed, not by list order: if the third entry fails before
// the first, the third is returned.
InstancePtr MultiAccountMaster::first_failure() const {
  for (const Json& key : failed.keys()) {
    if (InstancePtr one = instance(key)) return one;
  }
  return nullptr;
}

void MultiAccountMaster::start_account(const InstancePtr& one) {
  if (!one || one->started) return;
  // Marked and entered before the task is handed over, so `leave` finds the key in the running set
  // however soon the run ends.
  one->started = true;
  enter(one->api_key_id);
  std::exception_ptr refused;
  try {
    const lib::task_group::TaskHandle handle =
        core.hand_off(run_account(one), lib::pyformat("account %s", lib::value_text::str(one->api_key_id)));
    if (handle) return;
  } catch (...) {
    refused = std::current_exception();
  }
  // The task never began: the account leaves as it came.
  one->strategy_status = std::string(status::PROCESS_ERROR);
  one->fail_log_key = std::string(conf::log_key::PROCESS_ERROR);
  const std::string text = refused ? lib::exception_util::get_msg(refused) : std::string("the run has stopped");
  one->fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, text);
  one->fail_log_params = Json{{"error", text}};
  // No task exists to do the usual ending, so the failed leave and the close happen here;
  // otherwise the key would stay in the running set and the drain would wait for it through all
  // its passes.
  leave(one->api_key_id, false);
  one->close();
}

void MultiAccountMaster::stop_account(const InstancePtr& one) {
  if (one) one->stop();
}

void MultiAccountMaster::start_accounts() {
  for (const InstancePtr& one : instances) start_account(one);
  borrow_market_view();
}

void MultiAccountMaster::stop_accounts() {
  for (const InstancePtr& one : instances) stop_account(one);
}

asio::awaitable<void> MultiAccountMaster::account_ended(const InstancePtr&, bool) { co_return; }

// Takes the instance by value so the coroutine frame owns it across its awaits. Leaving and
// closing come before any further await, so they are done even for a cancelled run, which then
// skips `account_ended` and passes the cancellation on.
asio::awaitable<void> MultiAccountMaster::run_account(InstancePtr one) {
  // The task keeps its master alive to its end.
  const std::shared_ptr<BaseStrategy> self = shared_from_this();
  bool ok = false;
  std::exception_ptr failure;
  try {
    ok = co_await one->run();
  } catch (...) {
    failure = std::current_exception();
  }
  const bool cancelled = failure && lib::exception_util::is_cancellation(failure);
  if (failure && !cancelled) {
    const std::string text = lib::exception_util::get_msg(failure);
    lib::log_util::process_error(lib::pyformat("%s %s %s", log_data(), lib::value_text::str(one->api_key_id), text));
    one->strategy_status = std::string(status::PROCESS_ERROR);
    one->fail_log_key = std::string(conf::log_key::PROCESS_ERROR);
    one->fail_message = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, text);
    one->fail_log_params = Json{{"error", text}};
    ok = false;
  }
  leave(one->api_key_id, ok && !failure);
  one->close();
  // The loop is going away: nothing more to tell.
  if (cancelled) std::rethrow_exception(failure);
  // An error from the hook or the view refresh is only logged: the account's outcome is already
  // recorded and must not change.
  std::exception_ptr told;
  try {
    co_await account_ended(one, ok && !failure);
    if (core.run_state) co_await refresh_market_view();
  } catch (...) {
    told = std::current_exception();
  }
  if (told) {
    if (lib::exception_util::is_cancellation(told)) std::rethrow_exception(told);
    lib::log_util::process_error(lib::pyformat("%s %s", log_data(), lib::exception_util::get_msg(told)));
  }
}

// Candidates are tried in the order they entered the running set. Both pointers are set together,
// so the data-access object belongs to the borrowed order object.
bool MultiAccountMaster::borrow_market_view() {
  if (one_order && one_order->run_state) return false;
  for (const Json& key : running.keys()) {
    const InstancePtr one = instance(key);
    if (!one) continue;
    const OrderPtr o = one->order();
    if (!o || !o->run_state) continue;
    one_order = o;
    one_dao = o->dao;
    return true;
  }
  return false;
}

asio::awaitable<void> MultiAccountMaster::refresh_market_view() {
  borrow_market_view();
  if (!subscribe_market || !one_dao || !one_dao->run_state) co_return;
  if (subscribed_dao_ == one_dao) co_return;
  // A local copy keeps this object alive and the same across both awaits, even if an account
  // leaving meanwhile moves `one_dao`. It is recorded as subscribed only after both calls succeed,
  // so a failed attempt is tried again at the next refresh.
  const DaoPtr now = one_dao;
  co_await now->cache_book();
  co_await now->cache_ticker();
  subscribed_dao_ = now;
}

asio::awaitable<void> MultiAccountMaster::sub_websocket_data() { co_await refresh_market_view(); }

asio::awaitable<void> MultiAccountMaster::unsub_websocket_data() {
  const DaoPtr was = subscribed_dao_;
  // Cleared before the awaits, so a second call in the meantime finds nothing to drop.
  subscribed_dao_ = nullptr;
  if (!was) co_return;
  co_await was->uncache_book();
  co_await was->uncache_ticker();
}

asio::awaitable<Json> MultiAccountMaster::merged_config_list() {
  if (!config_list.is_array()) co_return config_list;
  // `entry` refers into `config_list` across an await, so the list must not be replaced or resized
  // while a status entry is being fetched. An entry {"api_key_id": 5, "n": 1} merged with {"n": 2,
  // "m": 3} becomes {"api_key_id": 5, "n": 2, "m": 3}.
  for (Json& entry : config_list) {
    if (!entry.is_object()) continue;
    const Json key = entry.value("api_key_id", Json(nullptr));
    if (key.is_null()) continue;
    const InstancePtr one = instance(key);
    if (!one) continue;
    const Json own = co_await one->status_entry();
    if (!own.is_object()) continue;
    for (auto it = own.begin(); it != own.end(); ++it) entry[it.key()] = it.value();
  }
  co_return config_list;
}

// With `passes` 2 the set is looked at before each of two sleeps and once more after the second;
// with 0 the answer is immediate.
asio::awaitable<bool> MultiAccountMaster::drain_accounts(std::int64_t passes) {
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    if (running.empty()) co_return true;
    co_await core.sleep(1.0);
  }
  co_return running.empty();
}

asio::awaitable<void> MultiAccountMaster::start_run_sync_process_list() {
  // The error is kept rather than handled in the catch block, where a coroutine cannot await.
  // Accounts are thus stopped and drained before an ordinary error goes on, while a cancellation
  // goes on at once without the drain.
  std::exception_ptr failure;
  try {
    start_accounts();
    co_await core.sleep(1.0);
    co_await check_ratio();
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the check, no account is left running behind the master.
  stop_accounts();
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  co_await drain_accounts(drain_passes);
  if (failure) std::rethrow_exception(failure);
}

void MultiAccountMaster::close_all_order() { close_instances(); }

}  // namespace dao_v2::strategy::common::multi_account
