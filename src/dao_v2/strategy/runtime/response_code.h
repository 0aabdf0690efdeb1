// What a request's relay code means for the whole strategy: a key or login
// failure that has lasted pauses it (and warns of a key), a missing pair ends
// it, the account-mode code pauses it, the leverage code has the order object
// lower that side's leverage, and any ordinary code clears the failures seen.
// One body for every strategy; what differs is how the codes are read and
// what a warning looks like.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"

namespace dao_v2::strategy::runtime::response_code {

namespace asio = boost::asio;
using lib::Json;

// Key and login failures act only once they have lasted longer than this (seconds).
inline constexpr std::int64_t PERSIST_SECONDS = 60;

enum class Row { none, server_key, local_key, need_login, symbol_missing, account_mode, reduce_leverage, healthy };

// How a strategy reads the codes.
struct Reading {
  // Every code answers as a number, as its decimal text or as a whole double
  // (the strategy base). Otherwise the key groups answer as number or text
  // and the single codes only as a number, so their text is an ordinary code.
  bool any_form = false;
  // Which of the optional rows the strategy knows; a code of a row it does
  // not know is an ordinary one.
  bool symbol_missing = true;
  bool account_mode = false;
  bool reduce_leverage = true;
};

Row classify(const Json& code, const Reading& reading);

// The first sightings of the key and login failures, by status, on the steady
// clock. The grids keep them in a map of the host's form, the base in a typed one.
using FirstSeen = std::map<std::string, std::int64_t>;

// What the judge does to the strategy.
struct Hooks {
  explicit Hooks(std::string& status) : strategy_status(status) {}
  std::string& strategy_status;
  std::function<bool()> running;
  // Whether a key or login failure first seen under `status` acts now, and
  // the clearing of every first sighting.
  std::function<bool(const std::string& status, bool send_now)> lasted;
  std::function<void()> clear;
  std::function<asio::awaitable<void>()> pause;
  std::function<asio::awaitable<void>()> key_warning;
  // The warning and the failure stop of a missing pair.
  std::function<asio::awaitable<void>()> symbol_missing;
  // Only for the rows the strategy's reading knows.
  std::function<asio::awaitable<void>()> account_mode;
  std::function<asio::awaitable<void>()> reduce_leverage;
};

// True when the code lets the caller go on.
asio::awaitable<bool> judge(Row row, bool send_now, const Hooks& hooks);

// The persistence rule over either form of the first sightings: the first
// sighting stands until an ordinary code clears them (a value that is no
// whole number is a fresh sighting); true under `send_now` or once it has
// lasted longer than PERSIST_SECONDS.
bool lasted(FirstSeen& first_seen, const std::string& status, bool send_now);
bool lasted(Json& first_seen, const std::string& status, bool send_now);

// The reduce-leverage action every strategy shares: for a long or short side,
// the given order object (else `fallback`) of a swap or future lowers it.
template <class OrderPtr>
asio::awaitable<void> reduce_leverage(OrderPtr order, const OrderPtr& fallback, const Json& side) {
  if (side != "long" && side != "short") co_return;
  if (!order) order = fallback;
  if (order && (order->trade_type == "swap" || order->trade_type == "future")) {
    co_await order->handle_reduce_leverage(side);
  }
}

}  // namespace dao_v2::strategy::runtime::response_code
