// Workers and managers of a multi-coin DCA over the spot DCA's scripted
// order object and data-access object (spot_dca_fixture.h), on one loop in
// virtual time. A worker's manager is a small stand-in that holds the
// shared budget and counts the rounds; a manager's workers are made by the
// manager's own `make_worker`, which the fixture scripts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/base_one_dca.h"
#include "dao_v2/strategy/dca/multi_dca_dao.h"
#include "dao_v2/strategy/dca/shared_budget.h"
#include "lib/json.h"
#include "support/spot_dca_fixture.h"

namespace support::multi_dca_fixture {

namespace base_one_dca = dao_v2::strategy::dca::base_one_dca;
namespace multi_dca_dao = dao_v2::strategy::dca::multi_dca_dao;
namespace shared_budget = dao_v2::strategy::dca::shared_budget;
using base_one_dca::SpotOneDca;
using lib::Json;
using multi_dca_dao::MultiDcaDao;

// A manager as a worker sees it: the budget and the rounds ended.
class StandInManager : public base_one_dca::Manager {
 public:
  explicit StandInManager(double limit) : budget_(limit) {}
  shared_budget::SharedBudget& budget() override { return budget_; }
  void round_ended(double round_win) override {
    ++rounds;
    won += round_win;
  }
  double realised_win() const override { return won; }
  std::int64_t coins_at_once() const override { return run_number; }
  int rounds = 0;
  double won = 0;
  std::int64_t run_number = 1;

 private:
  shared_budget::SharedBudget budget_;
};

// The host's parameters of a multi-coin DCA on spot: first buys of 100 USDT,
// two ladder levels of 50 USDT 2 % apart, a take-profit 1 % above the
// average, within 300 USDT over all coins, one coin at a time, opened by an
// "rsi" signal.
inline Json manager_params(Json extra = Json::object()) {
  Json p{{"api_key_id", spot_grid_fixture::API_KEY},
         {"identifiers", Json::array({"btc_usdt:binance", "eth_usdt:binance"})},
         {"initCurrency", 300},
         {"priceRatio", 0.02},
         {"priceRatioMul", 1},
         {"profitRatio", 0.01},
         {"firstTrade", 100},
         {"dcaTrade", 50},
         {"dcaTradeMul", 1},
         {"dcaNumber", 2},
         {"runNumber", 1},
         {"signalType", "rsi"},
         {"sideType", "long"},
         {"orderTradeType", "spot"}};
  for (const auto& item : extra.items()) p[item.key()] = item.value();
  return p;
}

// A start signal of the host for `coin`.
inline Json signal_for(const std::string& coin, const std::string& side = "buy", const std::string& kind = "rsi") {
  return Json{{"method", "signal_trigger"}, {"side", side}, {"coin_type", coin}, {"signal_type", kind}};
}

// A spot worker whose start-up and run the test scripts: `ready` is what its
// init answers (a failure when false), and its run only records that it began.
class ScriptedWorker : public SpotOneDca {
 public:
  using SpotOneDca::SpotOneDca;
  bool ready = true;
  bool started = false;
  asio::awaitable<bool> init() override {
    if (!ready) throw std::runtime_error("no order object");
    identifier = params.value("identifier", Json());
    signal_type = params.value("signalType", std::string());
    average_price = 0;
    co_return true;
  }
  asio::awaitable<void> start(Json) override {
    started = true;
    co_return;
  }
  bool withdrawn = false;
  asio::awaitable<void> cancel_dca_orders_without_clear(bool) override {
    withdrawn = true;
    co_return;
  }
};

class MultiDcaFixture : public spot_dca_fixture::SpotDcaFixture {
 protected:
  // ---- workers ----
  // A spot worker of BTC/USDT over the scripted order object, running, with
  // the ladder settings of the spot DCA's fixture, on `manager`'s budget.
  std::shared_ptr<SpotOneDca> bare_worker(const std::shared_ptr<StandInManager>& on) {
    auto w = std::make_shared<SpotOneDca>(spot_dca_fixture::fresh_params(), runner, on, Json("mdca-1"));
    w->conn_dao = channel;
    auto own = std::make_shared<spot_grid_fixture::ScriptedSpotOrder>(
        std::weak_ptr<void>(), channel, spot_grid_fixture::IDENTIFIER, std::string(spot_grid_fixture::API_KEY),
        std::string("multiDca"), nullptr, std::nullopt);
    own->set_engine_context(runner->engine);
    own->figures = figures;
    own->fake_dao = dao;
    run(own->init());
    own->coin_type = "BTC";
    w->one_order = own;
    w->one_dao = dao;
    w->identifier = spot_grid_fixture::IDENTIFIER;
    w->price_ratio = 0.01;
    w->price_ratio_mul = 1.5;
    w->first_trade = 10;
    w->dca_trade = 10;
    w->dca_trade_mul = 2;
    w->dca_number = 3;
    w->init_total = 80;
    w->average_price = 0;
    w->core.run_state = true;
    workers.push_back(w);
    return w;
  }
  std::vector<std::shared_ptr<SpotOneDca>> workers;

  // ---- managers ----
  // A manager initialised from `params` whose workers are ScriptedWorkers
  // (their init answers `worker_ready` of their coin, true when not named).
  std::shared_ptr<MultiDcaDao> ready_manager(Json params = manager_params()) {
    manager = std::make_shared<MultiDcaDao>(std::move(params), runner, Json("mdca-1"));
    manager->conn_dao = channel;
    manager->make_worker = [this](Json p, std::weak_ptr<base_one_dca::StrategyMaster> master,
                                  std::weak_ptr<base_one_dca::Manager> on) -> std::shared_ptr<base_one_dca::BaseOneDca> {
      auto w = std::make_shared<ScriptedWorker>(p, std::move(master), std::move(on), Json("mdca-1"));
      const std::string id = p.value("identifier", std::string());
      const auto refused = worker_ready.find(id);
      w->ready = refused == worker_ready.end() || refused->second;
      made.push_back(w);
      return w;
    };
    run(manager->init());
    return manager;
  }
  // The pairs the manager's catalogue knows: BTC and ETH against USDT, spot.
  void know_pairs(const std::vector<std::pair<std::string, std::string>>& pairs = {{"btc_usdt:binance", "BTC"},
                                                                                   {"eth_usdt:binance", "ETH"}}) {
    for (const auto& pair : pairs) {
      manager->all_identifier[pair.first] = Json{{"coin_type", pair.second}, {"trade_type", "spot"}};
    }
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> ids;
    for (const auto& entry : manager->dao_list) ids.push_back(entry.first);
    return ids;
  }
  std::shared_ptr<MultiDcaDao> manager;
  std::map<std::string, bool> worker_ready;
  std::vector<std::shared_ptr<ScriptedWorker>> made;

  std::shared_ptr<void> kept_alive() const override {
    if (manager) return manager;
    return dca;
  }
};

}  // namespace support::multi_dca_fixture
