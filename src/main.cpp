// Entry of the engine: brings up the command server (launch proof on standard
// input, launch line on standard output), then runs the self-check for the
// rest of the engine's life. Every way out of the start ends the process
// from inside it.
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
#include "lib/periodic.h"
#include "lib/process_util.h"
#include "lib/time_util.h"
#include "process/client_check.h"
#include "process/server.h"
#include "strategy/arb_strategy.h"
#include "strategy/auto_one_strategy.h"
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
#include "support/engine_test_clock.h"
#include "support/engine_test_strategies.h"
#endif

namespace {

using conf::loop_config::LoopConfig;

#ifdef ENGINE_TEST_HOOKS
// The test build looks for the launch proof and the listener this often, not
// every second; the limits of both stay as they are.
constexpr std::chrono::milliseconds START_POLL_STEP{10};

// Only the test build of the binary reads these: end-to-end tests set them so
// that minute-long periods (the strategies' checks, the balance refresh, the
// exit watch, the request channel's re-asks) pass in seconds.
std::optional<support::engine_test_clock::Settings> g_test_clock;

void read_test_clock() {
  g_test_clock = support::engine_test_clock::from_environment();
  if (!g_test_clock) return;
  // The channels wait on a clock of their own, which the engine's clock does
  // not reach: it is cut and scaled alike.
  dao::connect_dao::set_time_scale_for_tests(g_test_clock->scale);
  if (!g_test_clock->cap) return;
  using ChannelDuration = dao::connect_dao::ChannelClock::duration;
  dao::connect_dao::set_period_cap_for_tests(std::chrono::duration_cast<ChannelDuration>(*g_test_clock->cap));
}

// The server's context reads the test clock, once one is set.
void use_test_clock(const lib::engine_context::EngineContextPtr& context) {
  if (!g_test_clock || !context) return;
  context->get<lib::clock::ClockSlot>().use(
      std::make_shared<support::engine_test_clock::ScaledClock>(g_test_clock->scale, g_test_clock->cap));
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
      use_test_clock(server_process->engine_context());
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
    strategy::auto_one_strategy::register_classes(strategy::impl_registry::registry());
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
    read_test_clock();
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
