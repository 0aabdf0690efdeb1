// The multi-account base: one strategy (the master) that runs the same work on
// several exchange accounts at once, one account instance per entry of its
// "config_list", keyed by the entry's "api_key_id".
//
// The base does what every such master shares:
// - the account list's checks and the build of one instance per entry, in list
//   order, through the master's `make_instance`; a failed build closes every
//   order object already made;
// - the three account sets: running, succeeded and failed. An account enters
//   the running set when its start is asked and leaves it by the one way out,
//   `leave(key, ok)`, landing in exactly one of the other two, once, however
//   its run ended (an outcome, an error, a stop, a cancellation);
// - the start of one account (its run as a task of its own on the core's
//   task group) and its stop;
// - the market view: the master has no order object of its own and borrows a
//   running account's (`one_order`, `one_dao`), taking another's when that
//   account leaves;
// - the merge of each account's own status entry into the master's list;
// - the drain: after the master's check loop, the wait for the running set to
//   empty, in passes of 1 s on the core's sleep, at most `drain_passes`.
// An account whose work is a whole single-account strategy runs it as a
// `BodyInstance`.
//
// What differs per master (its parameters, its instance, its check loop, its
// reports) stays in the master.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "lib/engine_context.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::multi_account {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::DaoPtr;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;

// The longest drain after the check loop, in passes of 1 s.
inline constexpr std::int64_t DRAIN_PASSES = 10000;

inline constexpr const char* STOP_ACCOUNT_LOG = "停止处理的策略实例: ";
inline constexpr const char* SUCCESS_ACCOUNT_LOG = "添加成功的策略实例: ";
inline constexpr const char* FINISHED_ACCOUNT_LOG = "添加完全完成的策略实例: ";
inline constexpr const char* FAIL_ACCOUNT_LOG = "添加失败的策略实例: ";

// Account keys in the order they came in. A key is the entry's "api_key_id"
// as the host sent it: the number 5 and the text "5" are two keys.
class KeySet {
 public:
  // False when the key is there already.
  bool insert(const Json& key);
  // False when the key was not there.
  bool erase(const Json& key);
  bool contains(const Json& key) const;
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::vector<Json>& keys() const { return keys_; }

 private:
  std::vector<Json> keys_;
};

// One account's work under a master. The master owns it; it reaches its
// master through what its own kind keeps.
class AccountInstance {
 public:
  AccountInstance(Json entry, int index) : entry(std::move(entry)), index(index) {}
  virtual ~AccountInstance() = default;
  AccountInstance(const AccountInstance&) = delete;
  AccountInstance& operator=(const AccountInstance&) = delete;

  // The account's entry of the master's list (its own parameters).
  Json entry;
  // Its place in the list, from 1.
  int index;
  // The entry's "api_key_id", set by the master before `init`.
  Json api_key_id;

  // What the account ended with, for the master's reports.
  std::string strategy_status;
  std::string fail_message;
  Json fail_log_key = nullptr;
  Json fail_log_params = Json::object();

  // Reads the entry and builds the order object; raises on failure (the
  // master closes the order object then).
  virtual asio::awaitable<void> init() = 0;
  // The account's work from its start to its end: true when it ended well.
  // An error leaving it is a failure with the process error's record.
  virtual asio::awaitable<bool> run() = 0;
  // Asks the run to end soon, without waiting for it.
  virtual void stop() = 0;
  // The account's order object; none before `init` built it.
  virtual OrderPtr order() const = 0;
  // The account's entry in the master's status record, merged over its list
  // entry; null leaves the list entry as it stands.
  virtual asio::awaitable<Json> status_entry();
  // Ends the run and closes the order object; never raises.
  virtual void close();

  // Set by the master: the start was asked (a second start does nothing).
  bool started = false;
  // Set by the master: the account has left the running set for good.
  bool left = false;
};

using InstancePtr = std::shared_ptr<AccountInstance>;

// The master of a body run under a multi-account master: it takes the body's
// start answer (the master answers the host once, for all) and keeps its close
// report as the account's outcome.
class BodyRelay : public StrategyMaster {
 public:
  explicit BodyRelay(lib::engine_context::EngineContextPtr context) : context_(std::move(context)) {}
  asio::awaitable<void> start_response(Json params) override;
  asio::awaitable<void> close_response(bool is_stop, Json stop_params) override;
  lib::engine_context::EngineContextPtr engine_context() const override { return context_; }

  // The body's close report, once it came.
  bool closed = false;
  bool is_stop = false;
  Json stop_params = nullptr;

 private:
  lib::engine_context::EngineContextPtr context_;
};

// An account whose work is a whole single-account strategy (the body), run
// from its start to its close report on the master's request channel, its
// master the relay above. The body ends well unless its close report is an
// error stop; the master's stop ends the body's run as a pause would.
class BodyInstance : public AccountInstance {
 public:
  BodyInstance(Json entry, int index, std::weak_ptr<BaseStrategy> owner)
      : AccountInstance(std::move(entry), index), owner(std::move(owner)) {}

  // Builds the body of this account with `relay` as its master, not yet
  // initialised; it may raise the entry's parameter error.
  virtual std::shared_ptr<BaseStrategy> make_body(const std::weak_ptr<StrategyMaster>& relay) = 0;

  asio::awaitable<void> init() override;
  asio::awaitable<bool> run() override;
  void stop() override;
  OrderPtr order() const override { return body ? body->one_order : nullptr; }

  std::weak_ptr<BaseStrategy> owner;
  std::shared_ptr<BaseStrategy> body;
  std::shared_ptr<BodyRelay> relay;

 private:
  bool stop_asked_ = false;
};

// What the master's list refuses besides the base's own checks, per entry in
// list order, after its "api_key_id" passed; raises the parameter error.
using EntryCheck = std::function<void(const Json& entry)>;

class MultiAccountMaster : public BaseStrategy {
 public:
  MultiAccountMaster(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- the account list and the instances ----
  // The host's "config_list": a list that is empty or no list is the
  // parameter error "config_list"; an entry that is no map fails the set-up;
  // an entry without "api_key_id", or one that repeats an earlier entry's,
  // is the parameter error "config_list.api_key_id". `check` then refuses
  // what the master's own entries must hold. The first bad entry ends it.
  static Json check_config_list(const Json& value, const EntryCheck& check = {});
  // One instance per entry of `config_list`, in list order, each built by
  // `make_instance` and initialised before the next; when any raises, every
  // order object already built is closed and the error goes on.
  asio::awaitable<void> build_instances();
  // Builds the instance of one entry (`index` from 1); it may raise the
  // entry's parameter error.
  virtual InstancePtr make_instance(const Json& entry, int index) = 0;
  // Closes every instance built (a set-up failing after the build).
  void close_instances();
  InstancePtr instance(const Json& key) const;

  // ---- the three sets ----
  // Into the running set (the start of one account does it).
  void enter(const Json& key);
  // The one way out: out of the running set and into the succeeded (`ok`) or
  // the failed set. Only the first leave of an account counts; a later one
  // changes nothing and answers false. An account leaving with the borrowed
  // market view hands it to another running account.
  bool leave(const Json& key, bool ok);
  // Every instance has left (its run over or never started).
  bool all_ended() const;
  // The first failed account that has an instance; none when none failed.
  InstancePtr first_failure() const;

  // ---- start and stop of one account ----
  // Enters the account into the running set at once and runs it as a task of
  // the core: its run, then `leave` with its outcome (an error or a
  // cancellation is a failure), its order object closed and `account_ended`.
  void start_account(const InstancePtr& instance);
  void stop_account(const InstancePtr& instance);
  // Each instance in list order; the market view is borrowed right after.
  void start_accounts();
  void stop_accounts();
  // Told after an account has left and its order object was closed.
  virtual asio::awaitable<void> account_ended(const InstancePtr& instance, bool ok);

  // ---- the market view ----
  // Takes the order object and data-access object of the first running
  // account whose order object runs, while the borrowed one is none or has
  // stopped; true when the view changed. Without such an account the view
  // stays as it is.
  bool borrow_market_view();
  // Borrows (above) and, when `subscribe_market`, subscribes the book and the
  // ticker of the view's data-access object.
  asio::awaitable<void> refresh_market_view();
  asio::awaitable<void> sub_websocket_data() override;
  asio::awaitable<void> unsub_websocket_data() override;

  // ---- the status merge ----
  // `config_list` with each entry merged in place with its instance's own
  // entry: keys in both take the instance's value, new ones are added, none
  // is removed; entries without an instance stay as they are.
  asio::awaitable<Json> merged_config_list();

  // ---- the run ----
  // Waits for the running set to empty: a look, then a pass of 1 s on the
  // core's sleep, at most `passes` times; true when it emptied.
  asio::awaitable<bool> drain_accounts(std::int64_t passes);
  // Starts the accounts, waits 1 s, runs the check loop, stops the accounts
  // and drains them.
  asio::awaitable<void> start_run_sync_process_list() override;

  Json config_list = Json::array();
  // In list order.
  std::vector<InstancePtr> instances;
  KeySet running;
  KeySet succeeded;
  KeySet failed;
  // The master subscribes the view's book and ticker.
  bool subscribe_market = false;
  std::int64_t drain_passes = DRAIN_PASSES;
  // The line an account that succeeded is logged with.
  std::string success_account_log = SUCCESS_ACCOUNT_LOG;

 protected:
  // The borrowed order object is an account's: the account closes it.
  void close_all_order() override;

 private:
  asio::awaitable<void> run_account(InstancePtr instance);
  // The data-access object subscribed, to drop it when the view moves.
  DaoPtr subscribed_dao_;
};

}  // namespace dao_v2::strategy::common::multi_account
