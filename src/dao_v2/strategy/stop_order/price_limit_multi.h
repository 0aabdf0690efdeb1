// The plan order carried out on several accounts at once. The master holds the
// plan (the trigger, the price type of the order, the take-profit, stop-loss
// and expiry) and watches the pair's price once for the group; each account of
// its `config_list` is one `PriceLimitInstance`, the single-account plan order
// run under a small policy: its master watches the trigger, the expiry and the
// prices, its size is its own entry's, and its outcomes go to its master, which
// counts them per phase and tells the host of each phase once for all the
// accounts that succeeded ("triggerSuccess", "takeProfitSuccess",
// "stopLossSuccess"), while each failed account warns of itself ("triggerFail",
// "takeProfitFail", "stopLossFail").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/split/price_report.h"
#include "dao_v2/strategy/stop_order/price_limit.h"
#include "lib/json.h"

namespace dao_v2::strategy::stop_order::price_limit_multi {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;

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
  // it ends or is stopped. Every way out leaves its state reported.
  asio::awaitable<void> run();
  // The master's plan, read afresh (at set-up and at each live change).
  void take_plan(const PriceLimitMulti& plan);

  int strategy_index = 0;
  AccountFailure failure;

 protected:
  bool on_its_own() const override { return false; }
  bool checks_on() const override;
  asio::awaitable<price_limit::trigger_watch::MarketView> pass_market() override;
  void tell_success() override;
  void tell_fail(bool is_send) override;
  void tell_stop_success(const std::string& stop_type) override;
  void tell_stop_fail(const std::string& stop_type, bool is_send) override;
  void request_info() override;

 private:
  std::shared_ptr<PriceLimitMulti> plan() const { return master_.lock(); }
  // The failure's log key and params, from the account's state.
  void record_failure();
  // The account form of the warning parameters.
  Json warning_params() const;
  std::weak_ptr<PriceLimitMulti> master_;
};

class PriceLimitMulti : public BaseStrategy {
 public:
  PriceLimitMulti(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> start_run_sync_process_list() override;

  // ---- the tallies of the accounts' outcomes ----
  void add_fail_strategy(const std::string& api_key_id);
  // Null: only the phase's completion is looked at.
  asio::awaitable<void> add_triggered_strategy(std::optional<std::string> api_key_id);
  asio::awaitable<void> add_stop_success_strategy(std::optional<std::string> api_key_id, std::string stop_type);
  void add_finish_strategy(const std::string& api_key_id);
  void one_process_start(const std::string& api_key_id);
  void one_process_stop(const std::string& api_key_id);
  // The plan's expiry: one warning for every account, the running ones
  // marked expired and stopped, the master ended.
  asio::awaitable<void> send_expire();
  // The master form of the warning parameters, listing `api_key_ids`.
  Json warning_params(const std::vector<std::string>& api_key_ids) const;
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
  Json config_list = Json::array();

  // ---- the accounts, in config_list order, and their tallies (insertion order kept) ----
  std::vector<std::string> account_order;
  std::map<std::string, std::shared_ptr<PriceLimitInstance>> instances;
  std::vector<std::string> running;
  std::vector<std::string> succeeded;
  std::vector<std::string> failed;
  std::vector<std::string> triggered;
  std::vector<std::pair<std::string, std::string>> stop_success;

  // The candles of the latest refresh, as the accounts read them.
  const dao_v2::exchange::market_cache::KlineList& candles() const { return last_kline_list; }
  std::shared_ptr<PriceLimitInstance> instance(const std::string& api_key_id) const;

 private:
  // The first running account's order object becomes the master's market
  // view while its own stands no more; true when it changed.
  bool borrow_price_source();
  // One pass of the watch; false once the plan has ended.
  asio::awaitable<void> watch_pass();
  // The end of the plan from the tallies.
  void check_end();
  std::optional<runtime::core::Every> info_timer_;
  std::optional<runtime::core::Every> subscribe_timer_;
  std::optional<split::price_report::PriceReport> price_report_;
};

}  // namespace dao_v2::strategy::stop_order::price_limit_multi
