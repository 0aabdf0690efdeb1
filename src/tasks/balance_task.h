// Keeps the host's balance caches fresh: once started by the host's "all_key"
// command, every minute it asks the host to refresh the cached balances of
// each listed key. One refresh loop at a time; a later "all_key" replaces
// the key list and the channel the loop refreshes through.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace tasks::balance_task {

using lib::Json;

// Wait before each round of refreshes.
inline constexpr std::chrono::milliseconds BALANCE_INTERVAL{60000};

class BalanceTask {
 public:
  using Channel = std::shared_ptr<lib::request_channel::RequestChannel>;

  BalanceTask() = delete;

  // Takes the key list of an "all_key" command (params "data") and the channel
  // that sent it. The first acceptable call runs the refresh loop for the life
  // of the process; later ones only replace its list and channel and return
  // (once a loop has ended, by its loop going away, the next one starts anew).
  static asio::awaitable<void> balanceThread(Channel conn, Json params);
  // Refreshes of one Binance key ("spot", "usd", "coin"; version "v1" only),
  // started together, each ending on its own.
  static asio::awaitable<void> get_binance(Channel conn, Json api_key, Json version, Json market);
  // The refresh of one OKX key ("all"; version "v5" only).
  static asio::awaitable<void> get_okex(Channel conn, Json api_key, Json version, Json market);
  // The host's refresh of one account's cached balance, through the
  // first-generation client's request.
  static asio::awaitable<Json> get_cache_balance(Channel conn, Json market, Json api_key, Json api_type,
                                                 Json version);

  // A refresh loop runs.
  static bool is_run();
  // No loop, no list; a loop still running must have ended.
  static void reset_for_tests();
};

}  // namespace tasks::balance_task
