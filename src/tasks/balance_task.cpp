#include "tasks/balance_task.h"

#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "exchange/base.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"

namespace tasks::balance_task {

namespace {

// The refresh loop's entry while it runs.
constexpr const char* BALANCE_PROCESS = "balanceThread";
lib::periodic::Registry& processes() {
  static lib::periodic::Registry registry;
  return registry;
}

// What the loop refreshes through: the list and channel of the latest acceptable "all_key".
struct Target {
  std::mutex mutex;
  BalanceTask::Channel conn;
  Json keys = Json::array();
};
Target& target() {
  static Target value;
  return value;
}

// A refresh whose failure only waits for the next round.
asio::awaitable<void> quietly(asio::awaitable<void> work) {
  try {
    co_await std::move(work);
  } catch (...) {
  }
}

asio::awaitable<void> refresh(BalanceTask::Channel conn, Json market, Json api_key, Json api_type, Json version) {
  co_await BalanceTask::get_cache_balance(std::move(conn), std::move(market), std::move(api_key),
                                          std::move(api_type), std::move(version));
}

}  // namespace

asio::awaitable<Json> BalanceTask::get_cache_balance(Channel conn, Json market, Json api_key, Json api_type,
                                                     Json version) {
  co_return co_await exchange::base::BaseMarket::get_cache_balance(std::move(conn), std::move(market),
                                                                   std::move(api_key), std::move(api_type),
                                                                   std::move(version));
}

asio::awaitable<void> BalanceTask::get_binance(Channel conn, Json api_key, Json version, Json market) {
  if (version != "v1") co_return;
  auto executor = co_await asio::this_coro::executor;
  for (const char* api_type : {"spot", "usd", "coin"}) {
    asio::co_spawn(executor, quietly(refresh(conn, market, api_key, Json(api_type), version)), asio::detached);
  }
}

asio::awaitable<void> BalanceTask::get_okex(Channel conn, Json api_key, Json version, Json market) {
  if (version != "v5") co_return;
  Json api_type = "all";
  co_await refresh(std::move(conn), std::move(market), std::move(api_key), std::move(api_type), std::move(version));
}

asio::awaitable<void> BalanceTask::balanceThread(Channel conn, Json params) {
  if (!params.is_object()) co_return;
  auto keys = params.find("data");
  if (keys == params.end() || !keys->is_array()) co_return;
  {
    std::lock_guard lock(target().mutex);
    target().conn = conn;
    target().keys = *keys;
  }
  const lib::periodic::Entry entry = processes().enter(BALANCE_PROCESS);
  if (!entry) co_return;

  const auto executor = co_await asio::this_coro::executor;
  const auto round = [&executor]() -> asio::awaitable<void> {
    Channel channel;
    Json entries;
    {
      std::lock_guard lock(target().mutex);
      channel = target().conn;
      entries = target().keys;
    }
    if (!channel) co_return;
    for (const Json& one : entries) {
      try {
        const Json market = one.at("market");
        const Json api_key = one.at("api_key");
        const Json version = one.at("version");
        if (market == "binance") {
          asio::co_spawn(executor, quietly(get_binance(channel, api_key, version, market)), asio::detached);
        } else if (market == "okex") {
          asio::co_spawn(executor, quietly(get_okex(channel, api_key, version, market)), asio::detached);
        }
      } catch (const std::exception&) {
        // An entry that cannot be read is skipped; the others are still served.
      }
    }
  };
  try {
    co_await lib::periodic::run_every(BALANCE_PROCESS, BALANCE_INTERVAL, {}, round);
  } catch (const std::exception& e) {
    // Only the wait fails: the loop is going away, and a later "all_key" starts it again.
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
}

bool BalanceTask::is_run() { return processes().contains(BALANCE_PROCESS); }

void BalanceTask::reset_for_tests() {
  std::lock_guard lock(target().mutex);
  target().conn = nullptr;
  target().keys = Json::array();
}

}  // namespace tasks::balance_task
