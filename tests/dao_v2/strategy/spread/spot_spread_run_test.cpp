// The spot spread's run around its decision loop: the order object of a leg
// whose pair moved to another identifier, and the record its close report
// hands the runner.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "support/arbitrage_fixture.h"
#include "support/spot_spread_fixture.h"

namespace {

using dao_v2::strategy::spread::spot_spread::SpotSpread;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

class RunProbe : public SpotSpread {
 public:
  using SpotSpread::SpotSpread;
  using SpotSpread::close_verdict;
};

class SpotSpreadRun : public support::spot_spread_fixture::SpreadFixture<RunProbe> {};

// A leg's new order object is built from a copy of its settings in which
// only the identifier differs (a map holding just the identifier when the
// settings are no map), the primary without an account and the secondary
// with its own; the stored settings keep the first identifier. A build that
// fails gives none, raising nothing.
TEST_F(SpotSpreadRun, ALegMovedToAnotherIdentifierIsBuiltFromACopyOfItsSettings) {
  struct Case {
    const char* name;
    bool secondary;
    std::function<void(Json& primary, Json& secondary)> settings;
    bool builds;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {"the traded leg keeps its account", true, [](Json&, Json&) {}, true, "key-1"},
      {"the reference leg carries none", false, [](Json&, Json&) {}, true, std::nullopt},
      {"settings that are no map", false, [](Json& primary, Json&) { primary = "no map"; }, true, std::nullopt},
      {"a traded leg without its account", true, [](Json&, Json& secondary) { secondary.erase("api_key_id"); },
       false, std::nullopt},
      {"a pair whose order object cannot be built", true, [this](Json&, Json&) { swap_build_fails = true; }, false,
       std::nullopt},
  };
  const Json primary = spread->primary_config;
  const Json secondary = spread->secondary_config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spread->primary_config = primary;
    spread->secondary_config = secondary;
    swap_build_fails = false;
    c.settings(spread->primary_config, spread->secondary_config);
    const Json kept = c.secondary ? spread->secondary_config : spread->primary_config;
    const std::size_t built = factory_args.size();
    const auto made = run(c.secondary ? spread->create_new_secondary_order(SWAP_ID)
                                      : spread->create_new_primary_order(SWAP_ID));
    EXPECT_EQ(made != nullptr, c.builds);
    EXPECT_EQ(c.secondary ? spread->secondary_config : spread->primary_config, kept);
    if (c.builds) {
      ASSERT_EQ(factory_args.size(), built + 1);
      EXPECT_EQ(factory_args.back().identifier, SWAP_ID);
      EXPECT_EQ(factory_args.back().api_key_id, c.key);
      EXPECT_EQ(factory_args.back().request_origin, "quant:spread");
    }
  }
  EXPECT_EQ(spread->secondary_identifier, SPOT_ID);
}

// A run ended by a command hands the runner the status alone; one the
// strategy ended itself hands the error with its key and parameters, a
// success key too, and says it ended for good.
TEST_F(SpotSpreadRun, TheCloseRecordTakesOneOfItsTwoForms) {
  struct Case {
    const char* name;
    std::function<void(RunProbe&)> end;
    bool for_good;
    Json record;
  };
  const std::vector<Case> cases = {
      {"a pause", [this](RunProbe& s) { run(s.pause(Json::object())); }, false, Json{{"strategy_status", "running"}}},
      {"a stop", [this](RunProbe& s) { run(s.close_process(Json::object(), false)); }, true,
       Json{{"strategy_status", "cancelSuccess"}}},
      {"a failure", [](RunProbe& s) { s.process_fail("createOrderError", "下单失败", Json{{"dbKey", SPOT_ID}}); },
       true, Json{{"error", true}, {"strategy_status", "createOrderError"}, {"params", {{"dbKey", SPOT_ID}}}}},
      {"a success the strategy reached", [](RunProbe& s) { s.process_fail("finished", "完成", Json::object()); },
       true, Json{{"error", true}, {"strategy_status", "finished"}, {"params", Json::object()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spread = make_kind<RunProbe>(params(), Json("spread:type-1"));
    run(spread->init());
    spread->strategy_status = "running";
    spread->core.run_state = true;
    c.end(*spread);
    const auto [for_good, record] = spread->close_verdict(Json{{"ignored", true}});
    EXPECT_EQ(for_good, c.for_good);
    EXPECT_EQ(record, c.record);
  }
}

}  // namespace
