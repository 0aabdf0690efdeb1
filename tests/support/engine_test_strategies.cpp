#include "support/engine_test_strategies.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/json.h"
#include "support/engine_test_dao_probe.h"
#include "support/one_click_product.h"
#include "support/maker_order_double.h"
#include "support/single_customize_double.h"
#include "strategy/dca_strategy.h"
#include "strategy/impl_registry.h"
#include "strategy/strategy_base.h"

namespace support::engine_test_strategies {

namespace {

namespace asio = boost::asio;
using lib::Json;
using strategy::impl_registry::ConstructionArgs;
using strategy::strategy_base::StrategyBase;
using strategy::strategy_base::StrategyContract;

// Objects are built and driven on the server loop only.
std::int64_t g_built = 0;

class ScriptedStrategy : public StrategyContract {
 public:
  explicit ScriptedStrategy(const ConstructionArgs& args) : master_(args.master), number_(++g_built) {
    const Json behaviour = args.params.is_object() ? args.params.value(std::string(BEHAVIOUR_KEY), Json(""))
                                                   : Json("");
    if (behaviour.is_string()) behaviour_ = behaviour.get<std::string>();
    if (behaviour_ == DAO_PROBE && args.params.is_object()) {
      probe_script_ = args.params.value(std::string(PROBE_KEY), Json::array());
    }
  }

  asio::awaitable<void> init(bool) override {
    if (behaviour_ == FAIL_INIT) StrategyBase::param_error("amount");
    co_return;
  }

  asio::awaitable<void> start(Json) override {
    ++starts_;
    if (behaviour_ == FAIL_START) throw std::runtime_error(std::string(FAIL_START_TEXT));
    run_state_ = true;
    exit_ = false;
    if (behaviour_ == DAO_PROBE) {
      if (auto runner = master_.lock()) {
        probe_results_ = co_await engine_test_dao_probe::run(runner->engine_context(), runner, probe_script_);
      }
    }
    if (auto runner = master_.lock()) {
      co_await runner->start_response(start_params());
    }
    if (behaviour_ == ERROR_STOP) {
      run_state_ = false;
      if (auto runner = master_.lock()) {
        co_await runner->close_response(true, stop_params(true, std::string(ERROR_STOP_KEY)));
      }
      co_return;
    }
    auto wake = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                     asio::steady_timer::time_point::max());
    wake_ = wake;
    while (run_state_) {
      boost::system::error_code ignored;
      co_await wake->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Ended by the stop command, or paused; the runner's own flag decides which when absent.
    const std::optional<bool> is_stop = exit_ ? std::optional<bool>(true) : std::optional<bool>(false);
    if (auto runner = master_.lock()) {
      co_await runner->close_response(is_stop, stop_params(false, nullptr));
    }
  }

  asio::awaitable<void> close_process(Json) override {
    exit_ = true;
    end_run();
    co_return;
  }

  asio::awaitable<void> pause(Json) override {
    end_run();
    co_return;
  }

  bool run_state() const override { return run_state_; }

 private:
  // Built outside the coroutines: the compiler mishandles braced JSON literals in a coroutine frame.
  Json identity() const { return Json{{"object", number_}, {"starts", starts_}}; }
  Json start_params() const {
    Json params = identity();
    if (behaviour_ == DAO_PROBE) params[std::string(PROBE_KEY)] = probe_results_;
    return Json{{"strategy_status", "running"}, {"params", std::move(params)}};
  }
  Json stop_params(bool error, Json status_key) const {
    return Json{{"error", error}, {"strategy_status", std::move(status_key)}, {"params", identity()}};
  }

  void end_run() {
    run_state_ = false;
    if (auto wake = wake_.lock()) wake->cancel();
  }

  // The runner owns this object.
  std::weak_ptr<StrategyBase> master_;
  const std::int64_t number_;
  std::string behaviour_;
  Json probe_script_ = Json::array();
  Json probe_results_ = Json::array();
  std::int64_t starts_ = 0;
  bool run_state_ = false;
  bool exit_ = false;
  std::weak_ptr<asio::steady_timer> wake_;
};

}  // namespace

void register_classes() {
  auto& classes = strategy::impl_registry::registry();
  const std::string name(strategy::dca_strategy::SPOT_DCA);
  // The engine's own class, as it was registered, serves every other creation.
  auto shared_own = std::make_shared<strategy::impl_registry::ImplRegistry>();
  strategy::dca_strategy::register_classes(*shared_own);
  classes.add(
      name,
      [shared_own, name](const ConstructionArgs& args) -> strategy::impl_registry::ImplementationPtr {
        if (args.params.is_object() && args.params.contains(std::string(BEHAVIOUR_KEY))) {
          return std::make_shared<ScriptedStrategy>(args);
        }
        return shared_own->construct(name, args);
      },
      [shared_own](StrategyContract& object, strategy::strategy_base::ChannelPtr channel) {
        if (dynamic_cast<ScriptedStrategy*>(&object) != nullptr) return;
        shared_own->bind_channel(strategy::dca_strategy::SPOT_DCA, object, std::move(channel));
      });
  // The single-class customized strategy, which no runner of the engine builds.
  single_customize_double::register_classes();
  // The first generation's maker order, which no runner of the engine builds.
  maker_order_double::register_classes();
  // The one-click hedge product of one step, which no real product class replaces yet.
  one_click_product::register_classes();
}

}  // namespace support::engine_test_strategies
