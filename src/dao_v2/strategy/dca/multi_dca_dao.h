// The manager of a multi-coin DCA: it owns no order of its own. Its main
// loop screens the host's signals, once a second, and gives a coin whose
// signal passes a per-coin worker (base_one_dca.h): the DCA body run for one
// round of that pair with the manager as its master. The workers are one
// list keyed by pair identifier; the manager holds the figures they share
// (the committed budget `total_use_trade`, the realised `win`, the rounds
// `total_finish_number`), keeps each worker's last record in `total_info`,
// and on its exit stops every worker (a stop cancels, and sells when asked)
// and waits until all have left before its last record.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/dca/base_one_dca.h"
#include "dao_v2/strategy/dca/shared_budget.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::multi_dca_dao {

namespace asio = boost::asio;
using base_one_dca::BaseOneDca;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;

class WorkerLink;

class MultiDcaDao : public BaseStrategy {
 public:
  MultiDcaDao(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- parameters and status record ----
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> init_strategy_status() override;
  // The live change of the settings a running strategy may change: every
  // value read and checked before any is written (a refusal changes
  // nothing), then the manager's fields, its parameters (what a later
  // worker starts from) and every running worker's settings take the new
  // values; a ladder that now waits for add signals is withdrawn from the
  // book, its levels kept.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  // Writes the settings a live change may change into `worker`.
  void hand_settings(BaseOneDca& worker) const;
  asio::awaitable<Json> get_info() override;
  std::string log_data() const override { return process_type_name; }

  // ---- signals and the main loop ----
  // Queues the host's signal ("sign") for the main loop.
  asio::awaitable<void> handler_signal(Json params) override;
  asio::awaitable<void> _check_ratio() override;
  // Screens the queued signals, oldest first, while the run holds.
  asio::awaitable<void> take_signals();
  // One queued signal: screened, matched to the catalogue, handed to the
  // coin's worker or starting a new one within `run_number` coins.
  asio::awaitable<void> process_signal(Json item);
  // The whole strategy's stop-loss over the realised and floating profit.
  asio::awaitable<void> check_all_stop();

  // ---- workers ----
  // Makes, initialises and starts the worker of `identifier` (resumed from
  // `saved` when there is one) with `signal` queued; false when its start-up
  // failed, which leaves nothing registered.
  asio::awaitable<bool> start_worker(std::string identifier, Json saved, Json signal);
  // Starts again the workers whose saved record says they run.
  asio::awaitable<void> init_all_identifiers();
  // Fills the catalogue `all_identifier` from the host's pair records.
  asio::awaitable<void> update_conf();
  // The pairs of `identifier_list` the catalogue does not know yet, in its order.
  std::vector<std::string> unknown_pairs() const;
  // A worker's run ended: its last record is kept, and it leaves the list.
  asio::awaitable<void> one_exit(std::string identifier);
  // The parameters a worker of `identifier` starts from: its saved record
  // with the manager's settings over it.
  Json worker_params(const std::string& identifier, const Json& saved) const;
  // How a worker is made; tests script it.
  std::function<std::shared_ptr<BaseOneDca>(Json params, std::weak_ptr<StrategyMaster> master,
                                            std::weak_ptr<base_one_dca::Manager> manager)>
      make_worker;

  struct Worker {
    std::shared_ptr<BaseOneDca> dca;
    std::shared_ptr<WorkerLink> link;
  };
  // The running workers by pair identifier.
  std::map<std::string, Worker> dao_list;
  // The last record of every worker, by pair identifier.
  Json total_info = Json::object();
  // Pair identifier -> {"coin_type", "trade_type"} of the pairs the strategy may trade.
  Json all_identifier = Json::object();
  std::deque<Json> signal_list;
  // The room all workers share: init_currency, times the leverage on futures,
  // against the value of their orders and positions.
  std::shared_ptr<shared_budget::SharedBudget> budget = std::make_shared<shared_budget::SharedBudget>(0);
  // The budget's limit for an investment of `invested`.
  double budget_limit(double invested) const;

  // ---- settings ----
  std::int64_t max_retry_number = 20;
  Json identifier_list = Json::array();
  std::int64_t default_total_order_number = 10;
  std::int64_t limit_order_number = 0;
  std::string side_type = "long";
  Json leverage = 1;
  std::string version = "v1";
  std::string order_trade_type = "spot";
  Json name = "";
  Json coin_type_list;
  Json orders = Json::object();
  std::int64_t open_interval = 10;
  double total_stop_loss_ratio = 0;
  double max_hold_period = 0;
  std::int64_t max_hold_num = 0;
  std::string max_hold_unit;
  double reinvest_ratio = 0;
  double init_total = 0;
  double price_ratio = 0;
  double price_ratio_mul = 1;
  double first_trade = 0;
  double dca_trade = 0;
  double dca_trade_mul = 1;
  std::int64_t dca_number = 1;
  std::int64_t run_number = 1;
  std::int64_t total_finish_number = 0;
  std::string signal_type;
  std::string add_signal_type;
  double min_daily_volume_btc = 0;
  double min_daily_volume_usdt = 0;

  // The main loop's pause, the longest between two status records, and the
  // catalogue lookup's pauses (the first two lookups, then the later ones).
  struct Periods {
    std::chrono::milliseconds pass{1000};
    std::chrono::milliseconds status{300000};
    std::chrono::milliseconds lookup_soon{1000};
    std::chrono::milliseconds lookup_later{600000};
    // Every worker must have left within this long of the exit.
    std::chrono::milliseconds workers_leave{120000};
  };
  Periods periods;

 protected:
  void build_run(Run& run) override;

 private:
  friend class WorkerLink;
  // The listed workers as they stand now: a walk that awaits goes over this
  // and passes over those that have left meanwhile.
  std::vector<std::pair<std::string, std::shared_ptr<BaseOneDca>>> listed_workers() const;
  // Stops every worker as the run ended (a stop cancels and sells when
  // asked; a pause leaves orders and positions) and waits for all to leave.
  asio::awaitable<void> stop_workers();
  // Reports a pass's failure and stops the strategy.
  asio::awaitable<void> report_pass_failure(const std::string& fail_error);
  std::optional<runtime::core::Every> status_timer;
};

}  // namespace dao_v2::strategy::dca::multi_dca_dao
