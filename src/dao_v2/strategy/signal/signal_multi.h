// The multi-account signal order: one pair, one set of order settings, many
// accounts. The master takes the host's signals, judges them as the
// single-account signal order does and hands each trigger to every running
// account, whose signal body (signal_instance.h) places, follows and watches
// its own order. What is multi-account (the list, the sets, the borrowed
// market view, the drain) is the base's (common/multi_account.h); the master
// adds:
// - its settings: checked by each account's body at its init, read back from
//   the first account's body, changed for every body at once by a reset;
// - the trigger rounds: the recipients of a trigger are the accounts running
//   when it was handed out; the round report ("signalOrderSuccess") goes out
//   once, when each recipient has told its outcome or has left, listing the
//   accounts whose order went out in the order they were handed the trigger;
// - the price: the order price of every account is the borrowed account's,
//   and the last price the accounts' watches read is the master's;
// - its check loop: the expiry, every account failed, every account ended;
// - its status record: its settings, the accounts' entries and four totals.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/multi_account.h"
#include "dao_v2/strategy/signal/signal_instance.h"
#include "lib/json.h"

namespace dao_v2::strategy::signal::signal_multi {

namespace asio = boost::asio;
using common::multi_account::InstancePtr;
using common::multi_account::KeySet;
using common::multi_account::MultiAccountMaster;
using common::multi_account::StrategyMaster;
using lib::Json;
using signal_instance::SignalInstance;
using signal_order_base::SignalOrderBase;

// One trigger round: who was handed the trigger, and who told what.
struct Round {
  KeySet recipients;
  // In order of arrival; a later outcome of an account replaces its earlier one.
  std::vector<std::pair<Json, bool>> outcomes;
  bool reported = false;
};

class SignalMulti : public MultiAccountMaster, public signal_instance::InstanceMaster {
 public:
  SignalMulti(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  InstancePtr make_instance(const Json& entry, int index) override;

  // ---- signals and triggers ----
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<bool> check_trigger();
  // Hands trigger `number` to every running account, each as a task of its own.
  void add_trigger_record(std::int64_t number);

  // ---- rounds ----
  void round_outcome(const Json& api_key_id, const std::string& run_key, bool placed) override;
  // Sends the report of each round whose recipients have all told or left.
  void check_rounds();
  asio::awaitable<void> send_round_success(std::string run_key, std::vector<Json> placed);
  asio::awaitable<void> send_expire();

  // ---- price ----
  asio::awaitable<std::optional<double>> order_price() override;
  asio::awaitable<void> send_price();
  asio::awaitable<void> start_run_async_process_list() override;

  // ---- the accounts' master ----
  void status_changed() override;
  const BaseStrategy* market_view() const override { return this; }
  void account_closed(const Json&, bool) override {}
  lib::engine_context::EngineContextPtr context() const override { return engine_context; }
  asio::awaitable<void> account_ended(const InstancePtr& instance, bool ok) override;

  // ---- the run and the record ----
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<Json> get_info() override;

  // The body whose settings are the master's: the first account's; none
  // before the accounts are built.
  std::shared_ptr<SignalOrderBase> settings() const;
  std::shared_ptr<SignalInstance> signal_instance(const Json& key) const;

  std::deque<Json> signal_list;
  std::int64_t trigger_num = 0;
  std::int64_t expire_time = 0;
  std::map<std::string, Round> rounds;
  double send_price_interval = 3;
  double send_price_sleep_interval = 0.5;
  double loop_pass_seconds = 3;
  std::int64_t send_info_every = 30;

 private:
  signal_order_base::IntakeLog intake_log() const;
  std::optional<runtime::core::Every> price_report_timer_;
  // The pair and its market type, from the set-up, for each account's body.
  Json pair_config_ = Json::object();
  std::string market_type_;
};

}  // namespace dao_v2::strategy::signal::signal_multi
