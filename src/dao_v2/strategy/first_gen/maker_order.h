// The first generation's two-leg maker order: the maker pair
// (common/maker_pair) on first-generation order legs, as a plain class that
// carries the runner's strategy contract itself (as HedgingBase does). Its
// owner builds it with the parameters and itself as master, sets `conn_dao`
// before `init`, and runs `start` as a task of its own; `start` answers the
// owner once as the run begins and gives its close report once the run is
// over, whichever way it ended.
//
// What sets it apart from the second generation's face (MakerMarket):
//   - its legs come from the first-generation leg factory, with its refusals
//     ("获取交易对%s配置失败", "交易对%s配置有误", "初始化失败");
//   - a size of 0 or less and a step count below 0 are refused by `init`, a
//     leg that is no map is its general initialisation error (10012);
//   - a book older than BOOK_AGE_LIMIT_MS gives no price;
//   - a refused placement is not retried: it fails the leg;
//   - the process-wide stop of all strategies ends the run as the run
//     flag's stop does (so does the runner's stop or pause);
//   - an error of the run is told as "程序内部有误, %s" on the primary leg.
//
// No runner of the engine builds it: it is registered under its module name
// (CLASS_NAME) only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/maker_pair.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "exceptions/strategy_contract.h"
#include "lib/engine_context.h"
#include "lib/json.h"
#include "lib/request_channel.h"

namespace dao_v2::strategy::first_gen::maker_order {

namespace asio = boost::asio;
using common::maker_pair::MakerLeg;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;

inline constexpr std::string_view CLASS_NAME = "maker_order.MakerOrder";
// A book older than this gives a leg no price.
inline constexpr std::int64_t BOOK_AGE_LIMIT_MS = 10000;
inline constexpr const char* RUN_ERROR_LOG = "程序内部有误, %s";

class MakerOrder : public exceptions::strategy_contract::StrategyContract,
                   public std::enable_shared_from_this<MakerOrder>,
                   public common::maker_pair::MakerPair {
 public:
  MakerOrder(Json params, std::weak_ptr<StrategyMaster> master);

  // Reads both legs (MakerPair::read_legs). A parameter error leaves as
  // 10016 naming its path, a refusal of the leg factory as it came, anything
  // else (logged) as "策略初始化有误" (10012); the legs built are closed first.
  asio::awaitable<void> init(bool is_continue = false) override;
  // One run: the start answered, both books subscribed, the pair run, both
  // legs closed and the close report given. A start while a run is under
  // way changes nothing.
  asio::awaitable<void> start(Json params = nullptr) override;
  // The runner's stop or pause: the run stops, cancelling the resting orders.
  asio::awaitable<void> close_process(Json params) override;
  bool run_state() const override { return static_cast<bool>(core.run_state); }

  // The value at a dotted path of the parameters; none when a level is
  // missing, or the parameter error of the path so far with `is_must`. A
  // level that is no map is no parameter error (std::invalid_argument, which
  // init turns into its general error).
  const Json& get_params(const std::string& data_key, bool is_must = false) const;
  [[noreturn]] static void param_error(const std::string& now_key);

  Json params;
  std::weak_ptr<StrategyMaster> master;
  // The owner's request and report channel, set before init.
  std::weak_ptr<lib::request_channel::RequestChannel> conn_dao;
  lib::engine_context::EngineContextPtr engine_context;
  // A run owns the pair, from its admission to the end of its exit.
  bool is_running = false;
  // The run flag, the task group the legs run on, the one sleep and the clocks.
  runtime::core::Core core;

 protected:
  runtime::core::Core& pair_core() override { return core; }
  const Json& pair_params() const override { return params; }
  asio::awaitable<void> build_leg(MakerLeg& leg) override;
  // Through the first-generation leg: its verb of the intent, an answer lost
  // resolved by the client id, without a host line.
  asio::awaitable<dao_v2::common::order_base::PlacementOutcome> place(MakerLeg& leg, Json price, Json sheet,
                                                                      std::string price_type) override;
  // "createOrderFail" with the refusal's text; "createOrderError" (a program
  // error) for an outcome that stayed unknown.
  common::maker_pair::PlacementFailure placement_failure(bool unknown, const std::string& text) const override;
  // Both legs' books subscribed (`subscribe`) or released.
  virtual asio::awaitable<void> subscribe_books(bool subscribe);

 private:
  // The run's tables; a plain function (GCC 12 rejects initializer lists inside coroutines).
  void build_run(runtime::run_steps::Sequence& sequence, std::string& failure);
  runtime::status_sender::Hooks status_hooks();
};

}  // namespace dao_v2::strategy::first_gen::maker_order
