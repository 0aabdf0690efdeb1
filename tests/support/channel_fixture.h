// A request client's test: a loop of its own that runs the client's
// operations to their end, and a scripted request channel that records what
// each operation sent.
#pragma once

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "lib/json.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace support {

class ChannelFixture : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }
  // The descriptor of the last request, as the channel received it.
  const lib::Json& sent() const { return channel->calls.back().data; }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
};

}  // namespace support
