// The reverse base is the leg engine as it stands: a strategy built on it is
// an arbitrage whose hooks do nothing until a concrete class fills them.
#include <memory>

#include <gtest/gtest.h>

#include "dao_v2/strategy/arbitrage/reverse_base.h"
#include "support/arbitrage_fixture.h"

namespace {

using dao_v2::strategy::arbitrage::reverse_base::HedgingReverse;
using support::arbitrage_fixture::ArbitrageFixture;
using lib::Json;

class ReverseBaseTest : public ArbitrageFixture {};

TEST_F(ReverseBaseTest, AnOpenWithoutAConcreteClassTakesAndFreesTheLockOnly) {
  auto reverse = std::make_shared<HedgingReverse>(support::arbitrage_fixture::fresh_params(), runner, Json("arb-9"));
  reverse->conn_dao = channel;
  reverse->core.run_state = true;
  run(reverse->open_high(1, 1, std::nullopt));
  EXPECT_FALSE(reverse->order_state);
  EXPECT_TRUE(reverse->core.run_state);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_EQ(reverse->process_type_name, "arb");
}

}  // namespace
