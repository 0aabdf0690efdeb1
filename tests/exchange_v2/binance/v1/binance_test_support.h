#pragma once

// What the Binance request-client tests share: the JSON text a descriptor
// reaches the host as, a golden row (one operation, its descriptor as built
// and the text expected), and a fixture that runs a client's operations on
// its own loop against a scripted request channel.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "support/channel_fixture.h"

namespace binance_test_support {

inline std::string text(const lib::Json& value) { return lib::json_util::encode(value).value(); }

struct Golden {
  std::string name;
  lib::Json built;
  std::string expected;
};

// Each row's descriptor, key order included, is exactly its expected text.
inline void expect_golden(const std::vector<Golden>& rows) {
  for (const Golden& row : rows) EXPECT_EQ(text(row.built), row.expected) << row.name;
}

using ChannelFixture = support::ChannelFixture;

}  // namespace binance_test_support
