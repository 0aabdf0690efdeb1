// The pace of the body's retries: the first order, a ladder level and the
// take-profit are tried again a second apart on the core's sleep, never in a
// burst, and a stop ends the tries at once; the forced close steps at the same
// pace and gives up after its bound with the round left open.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using Order = dao_v2::exchange::base::Order;
using std::chrono::milliseconds;

enum class Placement { first_order, ladder_level, take_profit };

struct PaceCase {
  const char* name;
  Placement placement;
};

class RetryPace : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // A strategy ready for `placement`, and the work that places it.
  std::function<asio::awaitable<void>()> ready(Placement placement) {
    auto s = bare_dca();
    s->max_retry_number = 3;
    push_ticker(100);
    switch (placement) {
      case Placement::first_order:
        s->init_total = 1000;
        return [s] { return s->create_first_order(0); };
      case Placement::ladder_level:
        s->orders["1"] = ladder_entry("1", "99", "0.1");
        return [s] { return s->add_dca_order("1"); };
      case Placement::take_profit:
        s->profit_ratio = 0.015;
        s->total_trade = 50;
        s->total_amount = s->total_sheet = 0.5;
        s->open_price = 100;
        set_free_balance(10000, 0.5);
        return [s] { return s->profit_order(); };
    }
    return nullptr;
  }
  // Every placement refused from now on; the times they came at, from the clock's start.
  std::shared_ptr<std::vector<milliseconds>> refuse_placements() {
    auto at = std::make_shared<std::vector<milliseconds>>();
    dao->on_place = [this, at](const auto&) {
      at->push_back(clock.elapsed());
      return std::optional<Order>();
    };
    return at;
  }
};

const std::vector<PaceCase> pace_cases = {
    {"FirstOrder", Placement::first_order},
    {"LadderLevel", Placement::ladder_level},
    {"TakeProfit", Placement::take_profit},
};

TEST_F(RetryPace, RefusedPlacementsAreTriedASecondApartAndNotAfterTheLast) {
  for (const PaceCase& c : pace_cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    auto work = ready(c.placement);
    const auto placements = refuse_placements();
    const std::vector<milliseconds>& at = *placements;
    run(work());
    ASSERT_EQ(at.size(), 3u);
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], milliseconds(1000)) << "try " << i;
    // No pause after the last refusal: the warning goes out with it.
    EXPECT_LT(clock.elapsed() - at.back(), milliseconds(1000));
    EXPECT_EQ(dca->strategy_status, "createOrderError");
    dao->on_place = nullptr;
  }
}

TEST_F(RetryPace, AStopDuringThePauseEndsTheTriesAtOnce) {
  for (const PaceCase& c : pace_cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    auto work = ready(c.placement);
    const auto placements = refuse_placements();
    const std::vector<milliseconds>& at = *placements;
    const milliseconds started = clock.elapsed();
    auto s = dca;
    // Half-way through the pause after the first refusal.
    asio::co_spawn(
        *loop,
        [s]() -> asio::awaitable<void> {
          co_await s->core.clocks.wait(milliseconds(500));
          s->core.run_state = false;
        },
        asio::detached);
    run(work());
    EXPECT_EQ(at.size(), 1u);
    EXPECT_EQ(clock.elapsed() - started, milliseconds(500));
    dao->on_place = nullptr;
  }
}

}  // namespace
