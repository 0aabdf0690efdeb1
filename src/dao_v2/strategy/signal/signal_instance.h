// One account of a multi-account signal order: the single-account signal
// body (the spot, USDT-margined or coin-margined variant for the pair) run
// under the account policy of its master. The body places, follows, books
// and watches the account's orders as it does alone; the policy sends what
// concerns the whole order to the master:
// - a trigger's outcome (placed or given up) goes to the master's round
//   report, never to a warning of its own; every status change to the
//   master's record, which carries the account's entry;
// - the order price and the watch's market data are the master's view;
// - the key probe at the start is the cancel of order id 1, whose key
//   refusals (10004, 10020, 20004, 10000) end the account;
// - a size of nothing or below the pair's least is refused before anything
//   is placed ("signalOrderError").
// Its warnings go out as the master's ("signalMultiWarning"), naming the
// account first. The account ends by its body's run: finished (its work is
// done, or its take-profit or stop-loss closed) or failed; either way the
// master hears it once, after the body's exit, which closed its order object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao/coin.h"
#include "dao_v2/strategy/common/multi_account.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "exceptions/strategy_contract.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::signal::signal_instance {

using base_strategy::BaseStrategy;
using lib::Json;
using signal_order_base::SignalOrderBase;

// What an account needs of its master.
class InstanceMaster {
 public:
  virtual ~InstanceMaster() = default;
  // The account's order of trigger `run_key` went out (`placed`) or was given up.
  virtual void round_outcome(const Json& api_key_id, const std::string& run_key, bool placed) = 0;
  virtual void status_changed() = 0;
  virtual asio::awaitable<std::optional<double>> order_price() = 0;
  // The strategy whose last price and candles the accounts' watches read; none yet.
  virtual const BaseStrategy* market_view() const = 0;
  // The account's run is over (its order object closed): finished (`ok`) or not.
  virtual void account_closed(const Json& api_key_id, bool ok) = 0;
  virtual lib::engine_context::EngineContextPtr context() const = 0;
};

// The body of an account's market.
enum class Market { spot, usd_futures, coin_futures };

// The market of an account: "spot"; a future or swap counted in its coin
// (or in neither its coin nor its currency) is USDT-margined, one counted in
// its currency coin-margined; any other type (margin) has none.
std::optional<Market> market_of(const std::string& trade_type, const Json& pair_config);

// The parameters of an account's body: the master's (its settings, its pair,
// its trigger state) under the account's entry (its key, its size and
// leverage, its progress), without the master's expiry, which the master keeps.
Json body_params(const Json& master_params, const Json& entry);

// Whether a status is a finished account's.
bool finished_status(const std::string& status);

// The take-profit and stop-loss settings and the signal settings the master
// holds for every account and may change live.
struct SignalSettings {
  std::string side;
  std::string op;
  std::string signal_type;
  std::string trigger_id;
  std::int64_t multi_trigger = 0;
  std::string price_type;
  double price = 0;
  double queue = 0;
  double take_profit_price = 0;
  double stop_loss_price = 0;
  double take_profit_ratio = 0;
  double stop_loss_ratio = 0;
  double take_profit_degree = 0;
  double stop_loss_degree = 0;

  static SignalSettings of(const SignalOrderBase& body);
  void apply_to(SignalOrderBase& body) const;
};

class SignalInstance : public common::multi_account::AccountInstance,
                       public signal_order_base::AccountPolicy,
                       public exceptions::strategy_contract::StrategyMaster,
                       public std::enable_shared_from_this<SignalInstance> {
 public:
  // The account of `entry` on `market`, its body built but not initialised.
  // Its reports go out through `channel`, the master's runner.
  static std::shared_ptr<SignalInstance> make(Market market, Json entry, const Json& master_params,
                                              std::weak_ptr<InstanceMaster> master, int index,
                                              std::weak_ptr<lib::request_channel::RequestChannel> channel,
                                              Json strategy_id);

  SignalInstance(Json entry, std::weak_ptr<InstanceMaster> master, int index);

  // The body's init; its failure (the body's order object closed) is raised.
  asio::awaitable<void> init() override;
  // The body's whole run, to its end and the master's word of it: true when
  // it finished; the account's end status and report are kept.
  asio::awaitable<bool> run() override;
  // A stop: the body ends as on the host's stop command.
  void stop() override;
  common::multi_account::OrderPtr order() const override;
  asio::awaitable<Json> status_entry() override;
  // The master's expiry: the account ends "expired".
  void expire();
  // A trigger of the master: booked and placed unless the account runs no more.
  asio::awaitable<void> triggered(std::int64_t trigger_num);

  // The account's entry of the master's record: its entry as the host sent
  // it, with the figures the host restores it from.
  Json entry_record() const;
  bool running() const;

  // ---- the policy ----
  void trigger_outcome(const std::string& run_key, bool placed) override;
  void status_changed() override;
  asio::awaitable<std::optional<double>> order_price() override;
  void refresh_market(SignalOrderBase& body) override;
  asio::awaitable<bool> probe_key(SignalOrderBase& body) override;
  std::optional<SizeRefusal> refuse_size(SignalOrderBase& body, double price, double sheet) override;
  std::string process_fail_text(const std::string& error, bool in_check) const override;

  // ---- the body's master ----
  asio::awaitable<void> start_response(Json params) override;
  asio::awaitable<void> close_response(bool is_stop, Json stop_params) override;
  lib::engine_context::EngineContextPtr engine_context() const override;

  std::weak_ptr<InstanceMaster> master;
  std::shared_ptr<SignalOrderBase> body;
  // The account ended on a placement given up, which was its warning.
  bool ended_by_order = false;
  // The master heard of the end.
  bool ended = false;
};

}  // namespace dao_v2::strategy::signal::signal_instance
