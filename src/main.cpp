// Entry of the engine: brings up the command server (launch proof on standard
// input, launch line on standard output), then runs the self-check for the
// rest of the engine's life. Every way out of the start ends the process
// from inside it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "conf/loop_config.h"
#include "dao/connect_dao.h"
#include "conf/process_config.h"
#include "lib/clock.h"
#include "lib/console.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/process_util.h"
#include "lib/time_util.h"
#include "process/client_check.h"
#include "process/server.h"
#include "strategy/arb_strategy.h"
#include "strategy/customize_strategy.h"
#include "strategy/dca_strategy.h"
#include "strategy/follow_strategy.h"
#include "strategy/global_position_stop_strategy.h"
#include "strategy/grab_open_strategy.h"
#include "strategy/timed_close_strategy.h"
#include "strategy/draw_strategy.h"
#include "strategy/grid_strategy.h"
#include "strategy/hedged_strategy.h"
#include "strategy/iceberg_strategy.h"
#include "strategy/ieo_strategy.h"
#include "strategy/impl_registry.h"
#include "strategy/multi_dca_strategy.h"
#include "strategy/order_monitor_strategy.h"
#include "strategy/profession_maker_order.h"
#include "strategy/three_strategy.h"
#include "strategy/funding_hedge.h"
#include "strategy/tri_arb_strategy.h"
#include "strategy/runner_package.h"
#include "strategy/signal_multi_strategy.h"
#include "strategy/signal_order_strategy.h"
#include "strategy/split_multi_strategy.h"
#include "strategy/split_strategy.h"
#include "strategy/spread_strategy.h"
#include "strategy/stop_order_multi_strategy.h"
#include "strategy/stop_order_strategy.h"
#include "strategy/strategy_base.h"
#include "strategy/twap_strategy.h"
#ifdef ENGINE_TEST_HOOKS
#include "support/engine_test_strategies.h"
#endif

namespace {

using conf::loop_config::LoopConfig;

#ifdef ENGINE_TEST_HOOKS
// Only the test build of the binary reads this: end-to-end tests set it so
// that minute-long periods (the balance refresh, the exit watch, the request
// channel's re-asks) pass in seconds.
constexpr const char* WAIT_CAP_VARIABLE = "ENGINE_TEST_WAIT_CAP_MS";
constexpr std::int64_t LONGEST_WAIT_CAP_MS = 60000;
// The test build looks for the launch proof and the listener this often, not
// every second; the limits of both stay as they are.
constexpr std::chrono::milliseconds START_POLL_STEP{10};

std::chrono::milliseconds g_wait_cap{0};

// The real clocks, with every wait cut to the cap.
class CappedClock final : public lib::clock::Clock {
 public:
  double wall() const override { return lib::clock::real().wall(); }
  double steady() const override { return lib::clock::real().steady(); }
  boost::asio::awaitable<void> wait(std::chrono::milliseconds duration,
                                    boost::asio::cancellation_slot slot) override {
    const std::chrono::milliseconds capped = std::min(duration, g_wait_cap);
    co_await lib::clock::real().wait(capped, slot);
  }
};

// A value that is not a whole number of milliseconds from 1 to a minute is ignored.
void cap_waits_for_tests() {
  const char* text = std::getenv(WAIT_CAP_VARIABLE);
  if (text == nullptr) return;
  const auto cap = lib::number_util::parse_int(lib::Json(std::string(text)));
  if (!cap || *cap < 1 || *cap > LONGEST_WAIT_CAP_MS) return;
  g_wait_cap = std::chrono::milliseconds(*cap);
  // The channels wait on timers of their own, which the capped waits do not reach.
  using ChannelDuration = dao::connect_dao::ChannelClock::duration;
  dao::connect_dao::set_period_cap_for_tests(std::chrono::duration_cast<ChannelDuration>(g_wait_cap));
}

// The server's context reads the capped clock, once a cap is set.
void use_capped_clock(const lib::engine_context::EngineContextPtr& context) {
  if (g_wait_cap.count() == 0 || !context) return;
  context->get<lib::clock::ClockSlot>().use(std::make_shared<CappedClock>());
}
#endif

// The server's orderly end on its own loop, waited for within its limit: a
// loop that no longer turns cannot keep the process alive.
boost::asio::awaitable<void> wind_down(std::shared_ptr<process::server::Server> server_process) {
  if (!server_process || !server_process->loop) co_return;
  try {
    const auto limit = server_process->timing.end_limit;
    co_await lib::periodic::run_within(server_process->wind_down(false), limit, server_process->loop);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

boost::asio::awaitable<void> start() {
  const std::string ip = "127.0.0.1";
  std::optional<std::int64_t> port;
  std::shared_ptr<process::server::Server> server_process;
  try {
    if (conf::process_config::get().run_state.load()) {
      lib::log_util::info("程序启动中");
      server_process = process::server::Server::create(ip, port);
#ifdef ENGINE_TEST_HOOKS
      server_process->timing.poll_step = START_POLL_STEP;
      use_capped_clock(server_process->engine_context());
#endif
      port = co_await server_process->run();
      if (port) {
        lib::log_util::info("程序启动成功");
        auto check_process = std::make_shared<process::client_check::ClientCheck>(*port);
        co_await check_process->check_connect();
      }
    }
  } catch (const std::exception& e) {
    lib::log_util::process_error(std::string("程序运行错误: ") + e.what());
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  } catch (...) {
    lib::log_util::process_error("程序运行错误: ");
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
  co_await wind_down(server_process);
  lib::process_util::stop();
}

}  // namespace

int main() {
  try {
    strategy::runner_package::register_runners(strategy::strategy_base::runner_registry());
    strategy::grid_strategy::register_classes(strategy::impl_registry::registry());
    strategy::hedged_strategy::register_classes(strategy::impl_registry::registry());
    strategy::dca_strategy::register_classes(strategy::impl_registry::registry());
    strategy::multi_dca_strategy::register_classes(strategy::impl_registry::registry());
    strategy::twap_strategy::register_classes(strategy::impl_registry::registry());
    strategy::split_strategy::register_classes(strategy::impl_registry::registry());
    strategy::iceberg_strategy::register_classes(strategy::impl_registry::registry());
    strategy::split_multi_strategy::register_classes(strategy::impl_registry::registry());
    strategy::signal_order_strategy::register_classes(strategy::impl_registry::registry());
    strategy::signal_multi_strategy::register_classes(strategy::impl_registry::registry());
    strategy::arb_strategy::register_classes(strategy::impl_registry::registry());
    strategy::three_strategy::register_classes(strategy::impl_registry::registry());
    strategy::funding_hedge::register_classes(strategy::impl_registry::registry());
    strategy::tri_arb_strategy::register_classes(strategy::impl_registry::registry());
    strategy::customize_strategy::register_classes(strategy::impl_registry::registry());
    strategy::follow_strategy::register_classes(strategy::impl_registry::registry());
    strategy::global_position_stop_strategy::register_classes(strategy::impl_registry::registry());
    strategy::timed_close_strategy::register_classes(strategy::impl_registry::registry());
    strategy::grab_open_strategy::register_classes(strategy::impl_registry::registry());
    strategy::order_monitor_strategy::register_classes(strategy::impl_registry::registry());
    strategy::stop_order_strategy::register_classes(strategy::impl_registry::registry());
    strategy::stop_order_multi_strategy::register_classes(strategy::impl_registry::registry());
    strategy::draw_strategy::register_classes(strategy::impl_registry::registry());
    strategy::ieo_strategy::register_classes(strategy::impl_registry::registry());
    strategy::spread_strategy::register_classes(strategy::impl_registry::registry());
    strategy::profession_maker_order::register_classes(strategy::impl_registry::registry());
#ifdef ENGINE_TEST_HOOKS
    cap_waits_for_tests();
    support::engine_test_strategies::register_classes();
#endif
    std::vector<conf::loop_config::TaskItem> tasks;
    tasks.emplace_back(start());
    LoopConfig::run_until_complete(std::move(tasks));
    LoopConfig::close();
  } catch (const std::exception& e) {
    // Standard output carries nothing but the launch line.
    const std::string text = std::string("主程序错误: ") + e.what() + "\n" + lib::exception_util::get_msg(e);
    lib::console::write_nonblocking(lib::console::Stream::Err, text);
    return 1;
  }
  return 1;
}
