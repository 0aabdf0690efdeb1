// An arbitrage class as the runner builds it from the registry: the choice's
// sizing mode reaches the object, the runner becomes its channel, and the
// host's "closePosition" reaches its queue.
#include <memory>

#include <gtest/gtest.h>

#include "strategy/arb_strategy.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"

namespace {

using lib::Json;
using support::arbitrage_fixture::ProbeArbitrage;

class ArbStrategyLinkTest : public support::arbitrage_fixture::ArbitrageFixture {};

TEST_F(ArbStrategyLinkTest, ARegisteredArbitrageTakesItsSizingModeAndTheManualCommand) {
  strategy::impl_registry::ImplRegistry classes;
  strategy::arb_strategy::add_arbitrage_kind<ProbeArbitrage>(classes, "Probe");
  for (const Json& options : {Json{{"is_equal_amount", true}}, Json::object()}) {
    SCOPED_TRACE(options.dump());
    strategy::impl_registry::ConstructionArgs args;
    args.params = support::arbitrage_fixture::fresh_params();
    args.strategy_id = Json("arb-1");
    args.options = options;
    const auto object = classes.construct("Probe", args);
    classes.bind_channel("Probe", *object, channel);
    auto link = std::dynamic_pointer_cast<strategy::base_strategy_link::StrategyContractLink>(object);
    ASSERT_TRUE(link);
    auto& made = static_cast<ProbeArbitrage&>(*link->strategy);
    EXPECT_EQ(made.is_equal_amount, options.contains("is_equal_amount"));
    EXPECT_EQ(made.conn_dao.lock(), channel);
    made.primary_identifier = support::arbitrage_fixture::SPOT_ID;
    made.secondary_identifier = support::arbitrage_fixture::SWAP_ID;
    const Json command{{"method", "closePosition"},
                       {"opIdentifier", support::arbitrage_fixture::SPOT_ID},
                       {"opSheet", 1},
                       {"orderSide", "ask"}};
    run(strategy::impl_registry::optional_operations(*object).close_position(command));
    EXPECT_EQ(made.op_list.size(), 1u);
  }
}

}  // namespace
