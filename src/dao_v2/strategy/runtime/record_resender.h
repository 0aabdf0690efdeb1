// A strategy's record that the host must not miss (a level's round, ...):
// sent once, and after a failure sent again while the strategy runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/periodic.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::runtime::record_resender {

using lib::Json;
using ChannelPtr = std::shared_ptr<lib::request_channel::RequestChannel>;

// The pause after a failed send before the next try.
inline constexpr std::chrono::milliseconds RESEND_WAIT{1000};

// How a strategy's records reach the host, and whether to keep trying.
struct Delivery {
  // The channel of this moment; none ends the attempts.
  std::function<ChannelPtr()> channel;
  std::function<bool()> running;
  // What the strategy's waits watch: its stop ends them at once.
  std::function<lib::periodic::StopToken()> stop_token;
};

// The delivery of a strategy that keeps its channel as `conn_dao` (a weak
// pointer) and its core as `core` (a runtime::core::Core).
template <class Strategy>
Delivery delivery_of(Strategy& strategy) {
  return {.channel = [&strategy] { return strategy.conn_dao.lock(); },
          .running = [&strategy] { return static_cast<bool>(strategy.core.run_state); },
          .stop_token = [&strategy] { return strategy.core.run_state.token(); }};
}

// The pause between two sends of a strategy, ended at once by its stop; true
// when it was not cut short.
asio::awaitable<bool> resend_pause(const Delivery& delivery);

// Sends `record` as `info_type`. A failure is logged, and while the strategy
// runs the same record goes again after RESEND_WAIT; a stop ends that wait at
// once and the try after it is the last. A cancellation passes through.
asio::awaitable<void> send(Json record, std::string info_type, Delivery delivery);

}  // namespace dao_v2::strategy::runtime::record_resender
