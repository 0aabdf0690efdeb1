// What the end-to-end cases of the one-click funding hedges share: the
// spells around a funding settlement in which the hedges hold still, and
// what a hedge told the host (its frames, its phase states, its own stop).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/strategy_e2e.h"

namespace support::one_click_e2e {

using lib::Json;

// The hedges take no decision within two minutes of a funding settlement
// (00:00, 08:00 and 16:00 UTC) on the real wall clock, which the test build
// keeps. A case that would run into such a spell, `case_s` seconds of its
// own allowed, is skipped rather than left to fail by the time of day.
inline constexpr std::int64_t SETTLEMENT_PERIOD_S = 8 * 3600;
inline constexpr std::int64_t QUIET_S = 120;

inline bool near_settlement(std::int64_t case_s = 60) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t into = std::chrono::duration_cast<std::chrono::seconds>(now).count() % SETTLEMENT_PERIOD_S;
  return into <= QUIET_S || into >= SETTLEMENT_PERIOD_S - QUIET_S - case_s;
}

// Lists a hedge's spot pair and perpetual, both at `price`, their books fed.
inline void list_pairs(SimExchange& exchange, strategy_e2e::Publisher& publisher, const SimPair& spot,
                       const SimPair& swap, double price) {
  for (const SimPair* pair : {&spot, &swap}) {
    exchange.add_pair(*pair);
    exchange.set_price(pair->identifier, price);
    publisher.add(pair->identifier);
  }
}

// Every frame of the hedge whose payload's method is `method`, whatever its type.
inline std::vector<Json> sent(const TestHost& host, const std::string& id, const char* method, std::size_t from) {
  std::vector<Json> out;
  const auto frames = host.strategy_frames(id, from);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].payload.value("method", Json()) == method) {
      out.push_back(frames[i].payload);
    }
  }
  return out;
}

// The hedge's own frames from `from` on, its spread records left out, for a failure's message.
inline std::string frames_since(const TestHost& host, const std::string& id, std::size_t from) {
  std::string out;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (!strategy_e2e::of_strategy(frames[i], id)) continue;
    const Json& p = frames[i].payload;
    if (p.value("method", Json()) == "autoRatio") continue;
    out += frames[i].type() + " " + strategy_e2e::text(p) + "\n";
  }
  return out.empty() ? "nothing sent" : out;
}

// The order-phase states ("start", "finish") in arrival order.
inline std::vector<Json> state_reports(const TestHost& host, const std::string& id, std::size_t from) {
  return strategy_e2e::records(host, id, "state", from);
}
inline std::vector<std::string> states(const TestHost& host, const std::string& id, std::size_t from) {
  return strategy_e2e::phase_states(state_reports(host, id, from));
}

// The hedge ended by itself as a stop: the runner's last log, or null when none came in time.
inline Json stop_log(const TestHost& host, const std::string& id, std::size_t from) {
  strategy_e2e::eventually([&] { return !strategy_e2e::keyed_logs(host, id, "processStop", from).empty(); });
  const auto logs = strategy_e2e::keyed_logs(host, id, "processStop", from);
  return logs.empty() ? Json(nullptr) : logs.front();
}

}  // namespace support::one_click_e2e
