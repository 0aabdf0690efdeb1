// A fake request channel answered by the simulated exchange, as the host
// would answer the data-access objects' requests: its reply, its refusal
// raised with the relay's code and data, or a network failure for an answer
// withheld.
#pragma once

#include <string>

#include "conf/constant_config.h"
#include "support/fake_channel.h"
#include "support/sim_exchange.h"

namespace support {

// Installs the exchange as the channel's fallback; both must outlive the channel's use.
inline void answer_from(FakeChannel& channel, SimExchange& exchange) {
  channel.fallback = [&exchange, requests = 0](const FakeChannel::Call& call) mutable {
    FakeChannel::Step step;
    const auto reply = exchange.answer(Request{std::to_string(++requests), "data", call.data, 1});
    if (!reply) {
      step.raise = true;
      step.code = conf::constant_config::LOCAL_NET_ERROR_CODE;
      step.message = "no answer";
    } else if (!reply->success) {
      step.raise = true;
      step.code = reply->status;
      step.message = reply->message.value_or("");
      step.data = reply->data;
    } else {
      step.reply = reply->data;
    }
    return step;
  };
}

}  // namespace support
