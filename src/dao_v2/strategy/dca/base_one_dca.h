// The per-coin worker of a multi-coin DCA: the DCA body (dca_body.h) run for
// one round of one pair, with the multi-coin manager as its master. The
// manager hands it its settings and the pair, and is its request channel: the
// worker's round and trigger records go out as the manager's kind
// ("multiDcaOrders", "multiDcaTriggerInfo"), and its status record is kept by
// the manager, not sent. Every opening order takes its room in the budget all
// workers share (shared_budget.h) before it goes out, checked and taken in
// one step for the amount it sends, and gives back exactly that when it does
// not go out; a booked buy keeps its value counted until the round ends.
//
// One worker carries one round: the round's end (or a first order that could
// not go out) stops the worker, and its run reports the exit to the manager,
// which keeps the worker's last record. The spot worker is the body with the
// spot policy, the futures worker the body with the futures policy.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/market_policy.h"
#include "dao_v2/strategy/dca/shared_budget.h"
#include "lib/json.h"

namespace dao_v2::strategy::dca::base_one_dca {

namespace asio = boost::asio;
using dca_body::DcaBody;
using dca_body::Order;
using dca_body::StrategyMaster;
using lib::Json;

// What a worker needs of its manager beside the runner's part of a master.
class Manager {
 public:
  virtual ~Manager() = default;
  // The budget all workers of the manager share.
  virtual shared_budget::SharedBudget& budget() = 0;
  // A round of the worker ended with `round_win` of profit.
  virtual void round_ended(double round_win) = 0;
  // The profit all workers have realised, and how many coins may run at once.
  virtual double realised_win() const = 0;
  virtual std::int64_t coins_at_once() const = 0;
};

// The manager's record kinds and texts, for the records a worker sends.
inline constexpr base_dca::RecordNames WORKER_RECORDS{
    "multiDca", "multiDcaOrders", "multiDcaTriggerInfo", "发送多币种dca触发下单信息 %s",
    "发送多币种dca触发下单信息失败: %s"};

class BaseOneDca : public DcaBody {
 public:
  BaseOneDca(std::unique_ptr<market_policy::MarketPolicy> market, Json params, std::weak_ptr<StrategyMaster> master,
             std::weak_ptr<Manager> manager, Json strategy_id = nullptr);

  std::weak_ptr<Manager> manager;
  // The round has ended, completed or given up: the worker's record says "run" "0".
  bool is_finish = false;
  // What the worker holds in the shared budget: the room of each opening
  // order out (by its key) and the value of the buys booked.
  std::map<std::string, double> rooms;
  double booked_room = 0;
  double held_room() const;

  bool take_room(const std::string& key, double value) override;
  void give_room(const std::string& key) override;

  // The body's first order; a worker whose first order did not go out and
  // that has no signal left leaves the round.
  asio::awaitable<void> create_first_order(std::int64_t minute_time) override;
  // The body's booking; the buy's room becomes the value it booked.
  asio::awaitable<void> finish_order(std::optional<Order> order, Json entry, bool first = false) override;
  // The body's round end, then the worker stops: one worker, one round.
  asio::awaitable<void> finish_round() override;
  // Leaves a round whose first order did not go out; the round is not counted.
  asio::awaitable<void> exit_by_first_order_error();
  // The body's record with the pair and whether the worker runs.
  asio::awaitable<Json> get_info() override;
  std::string log_data() const override;
  // The pair and its coin ("identifier", "coinShow") head the worker's round records.
  void name_round_record(Json& record) const override;
  // A worker reinvests the manager's realised profit, shared out over the
  // coins that may run at once (at least one), not its own.
  double reinvest_share() const override;
  void reinvested(bool first, double amount, double base, double extra) const override;

 protected:
  // The log line of a first order raised by reinvestment.
  virtual std::string first_reinvest_line(double amount, double base, double extra) const;
  // The log line of an opening order of `value` that the budget has no room for.
  virtual std::string no_room_line(const shared_budget::SharedBudget& budget, double value) const;

 private:
  // Gives back all the worker holds in the shared budget.
  void release_rooms();
};

class SpotOneDca : public BaseOneDca {
 public:
  SpotOneDca(Json params, std::weak_ptr<StrategyMaster> master, std::weak_ptr<Manager> manager,
             Json strategy_id = nullptr);
};

// The futures worker's orders are worth their amount ("v1", "v2") or their
// amount times the leverage ("v3"), and its stop-loss ratio is a loss on
// margin in "v1" (the ratio over the leverage), a price distance otherwise.
class FutureOneDca : public BaseOneDca {
 public:
  FutureOneDca(Json params, std::weak_ptr<StrategyMaster> master, std::weak_ptr<Manager> manager,
               Json strategy_id = nullptr);
  // The account's margin mode and the leverage set, then the first order.
  asio::awaitable<void> create_first_order(std::int64_t minute_time) override;
  // Margin mode ("isolated" when the host asks for it, else "cross") and the leverage.
  asio::awaitable<void> change_account_type();

 protected:
  std::string first_reinvest_line(double amount, double base, double extra) const override;
  // The budget of futures workers is the investment times the leverage; the
  // line names both.
  std::string no_room_line(const shared_budget::SharedBudget& budget, double value) const override;
};

}  // namespace dao_v2::strategy::dca::base_one_dca
