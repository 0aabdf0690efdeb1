// The plan order carried out on several accounts at once. The master holds the
// plan (the trigger, the price type of the order, the take-profit, stop-loss
// and expiry) and watches the pair's price once for the group; each account of
// its `config_list` is one `PriceLimitInstance`, the single-account plan order
// run under a small policy: its master watches the trigger, the expiry and the
// prices, its size is its own entry's, and its outcomes go to its master, which
// counts them per phase and tells the host of each phase once for all the
// accounts that succeeded ("triggerSuccess", "takeProfitSuccess",
// "stopLossSuccess"), while each failed account warns of itself ("triggerFail",
// "takeProfitFail", "stopLossFail"). The account list, the instances, the
// running, succeeded and failed sets, the borrowed market view and the drain
// are the multi-account base's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/multi_account.h"
#include "dao_v2/strategy/common/price_report.h"
#include "dao_v2/strategy/stop_order/price_limit.h"
#include "lib/json.h"

namespace dao_v2::strategy::stop_order::price_limit_multi {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;
namespace multi_account = dao_v2::strategy::common::multi_account;

// The parameter error of an entry given no size.
inline constexpr const char* ENTRY_SIZE_KEYS =
    "config_list.total_amount / config_list.total_trade / config_list.free_percent";
inline constexpr const char* EXPIRED_MESSAGE = "策略委托过期";
// Seconds between two passes of the master's watch, and between two price reports.
inline constexpr double WATCH_SECONDS = 0.5;
inline constexpr double PRICE_REPORT_SECONDS = 3;

class PriceLimitMulti;

// The size keys of a warning ("amount", "amountIsCont", "amountUnit") from the
// first size above 0 of a quantity, a quote value and a share of the free
// balance; none when no size is above 0. Without an order object the units are empty.
void put_amount(Json& out, double total_amount, double total_trade, double free_percent,
                const base_strategy::OrderPtr& order);

// The status of a plan's account, as the master's record carries it.
struct AccountFailure {
  Json log_key;  // null: none
  Json log_params = Json::object();
};

// One account of the plan.
class PriceLimitInstance : public price_limit::PriceLimit {
 public:
  PriceLimitInstance(Json api_key_conf, const std::shared_ptr<PriceLimitMulti>& master, int strategy_index);

  // Builds the account's order object from its entry and the plan; a failure
  // is recorded on the account, its order object closed, and raised again.
  asio::awaitable<void> init_conf() override;
  // The account's record: its entry's keys, read back by a restart, and its status.
  asio::awaitable<Json> get_info() override;
  // The account's work: the watch of its order, its fill and its close, until
  // it ends or is stopped; true unless the account failed. A second run does nothing.
  asio::awaitable<bool> run();
  // The master's trigger reached at `at`: the opening, once. An error on the
  // way ends the account as failed (its own log key for a known one,
  // "processError" otherwise), never leaves it running with nothing placed.
  asio::awaitable<void> fire(double at);
  // The master's plan, read afresh (at set-up and at each live change).
  void take_plan(const PriceLimitMulti& plan);
  // Resumed after the plan triggered, the account has sent no opening yet:
  // none was placed, none waits for its answer, and it has not failed.
  bool opening_unsent() const;

  int strategy_index = 0;
  AccountFailure failure;

 protected:
  bool on_its_own() const override { return false; }
  bool checks_on() const override;
  bool past_trigger() const override;
  asio::awaitable<price_limit::trigger_watch::MarketView> pass_market() override;
  void tell_success() override;
  void tell_fail(bool is_send) override;
  void tell_stop_success(const std::string& stop_type) override;
  void tell_stop_fail(const std::string& stop_type, bool is_send) override;
  void request_info() override;
  asio::awaitable<void> save_record_now() override;

 private:
  std::shared_ptr<PriceLimitMulti> plan() const { return master_.lock(); }
  // The failure's log key and params, from the account's state.
  void record_failure();
  // A record's failure taken back (see `restored_failed_`).
  void restore_failure(bool plan_triggered);
  // The account form of the warning parameters.
  Json warning_params() const;
  std::weak_ptr<PriceLimitMulti> master_;
  // A failure was told: the account leaves the master's running set failed.
  bool failed_ = false;
  // The log key and params of an error that ended the opening, for its report.
  std::optional<AccountFailure> raised_;
  // Restored from a record in which the account had failed at its opening
  // after the plan had triggered: it ends at once as it was, and tells nothing again.
  bool restored_failed_ = false;
};

// The account as the multi-account base runs it.
class PlanAccount : public multi_account::AccountInstance {
 public:
  PlanAccount(Json entry, int index, std::shared_ptr<PriceLimitInstance> plan)
      : AccountInstance(std::move(entry), index), plan(std::move(plan)) {}
  asio::awaitable<void> init() override;
  asio::awaitable<bool> run() override;
  void stop() override;
  base_strategy::OrderPtr order() const override { return plan->one_order; }
  asio::awaitable<Json> status_entry() override;

  const std::shared_ptr<PriceLimitInstance> plan;
};

class PriceLimitMulti : public multi_account::MultiAccountMaster {
 public:
  PriceLimitMulti(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> start_run_async_process_list() override;
  multi_account::InstancePtr make_instance(const Json& entry, int index) override;
  // The account's final state is told.
  asio::awaitable<void> account_ended(const multi_account::InstancePtr& instance, bool ok) override;

  // ---- the tallies of the accounts' outcomes ----
  // A failed account leaves the running set at once, into the failed set
  // that the phases count; it never leaves that set.
  void add_fail_strategy(const Json& api_key_id);
  // Null: only the phase's completion is looked at.
  asio::awaitable<void> add_triggered_strategy(Json api_key_id);
  asio::awaitable<void> add_stop_success_strategy(Json api_key_id, std::string stop_type);
  // The plan's expiry: one warning for every account, the running ones
  // marked expired and stopped, the master ended.
  asio::awaitable<void> send_expire();
  // The master form of the warning parameters, listing `api_key_ids`.
  Json warning_params(const std::vector<Json>& api_key_ids) const;
  // A hand-off of the master's task group.
  void hand_off(asio::awaitable<void> work, std::string name);
  void request_info();

  // ---- the plan ----
  std::string op = "open";
  std::string order_side;
  double trigger_price = 0;
  std::string trigger_type;
  double price = 0;
  std::string price_type;
  double over = 0.0005;
  std::int64_t expire_time = 0;
  double take_profit_price = 0;
  double stop_loss_price = 0;
  // The first account's sizes, shown in the group's warnings.
  double total_amount = 0;
  double total_trade = 0;
  double free_percent = 0;
  std::int64_t plan_create_time = 0;

  // ---- the phases' tallies, in the order of the first reports ----
  multi_account::KeySet triggered;
  std::vector<std::pair<Json, std::string>> stop_success;

  // The candles of the latest refresh, as the accounts read them.
  const dao_v2::exchange::market_cache::KlineList& candles() const { return last_kline_list; }
  std::shared_ptr<PriceLimitInstance> plan_of(const multi_account::InstancePtr& instance) const;
  std::shared_ptr<PriceLimitInstance> plan_of(const Json& api_key_id) const { return plan_of(instance(api_key_id)); }

 private:
  // One pass of the watch.
  asio::awaitable<void> watch_pass();
  // Every running account whose opening is unsent places it at `at`.
  void fire_accounts(double at, bool unsent_only);
  // The accounts were told of the trigger (in this run).
  bool fired_ = false;
  // The end of the plan from the tallies.
  void check_end();
  std::optional<runtime::core::Every> info_timer_;
  std::optional<runtime::core::Every> subscribe_timer_;
  std::optional<common::price_report::PriceReport> price_report_;
};

}  // namespace dao_v2::strategy::stop_order::price_limit_multi
