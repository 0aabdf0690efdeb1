// A spot-swap funding hedge class on the simulated venues of the
// first-generation fixture, in virtual time: the hedge made and initialised,
// the books of both legs, a run started beside the test and stopped, and the
// class found by the one-click runner under its registered name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "strategy/auto_one_strategy.h"
#include "strategy/impl_registry.h"
#include "support/first_gen_hedge_fixture.h"

namespace support::spot_swap_fixture {

// The parameters of a hedge of 1000 in slices of 200 on `key`: the swap
// sold (the primary in direction high) and the spot bought, each leg asking
// for its leverage.
inline lib::Json hedge_params(const std::string& swap_identifier, const std::string& spot_identifier,
                              const std::string& key, bool high, lib::Json swap_leverage, lib::Json spot_leverage) {
  lib::Json swap{{"identifier", swap_identifier}, {"api_key_id", key}, {"side", "ask"}, {"leverage", swap_leverage}};
  lib::Json spot{{"identifier", spot_identifier}, {"api_key_id", key}, {"side", "bid"}, {"leverage", spot_leverage}};
  return lib::Json{{"open_ratio", high ? 0.001 : -0.001},
                   {"close_ratio", high ? -0.001 : 0.001},
                   {"open_fund_ratio", 0.0001},
                   {"close_fund_ratio", 0},
                   {"trade", 200},
                   {"total_trade", 1000},
                   {"primary", high ? swap : spot},
                   {"secondary", high ? spot : swap}};
}

template <class Class>
class SpotSwapFixture : public first_gen_hedge_fixture::FirstGenHedgeFixture {
 protected:
  void TearDown() override {
    close_legs_of(made);
    FirstGenHedgeFixture::TearDown();
  }
  std::shared_ptr<void> kept_alive() const override { return made; }

  // A hedge on `params`, initialised (the last one's legs closed).
  std::shared_ptr<Class> make_ready(lib::Json params) {
    close_legs_of(made);
    made = std::make_shared<Class>(std::move(params), runner);
    made->conn_dao = channel;
    run(made->init());
    return made;
  }
  void prices(double price) { prices_of(*made, price); }
  // Starts the run beside the test at `price` and lets its start go by.
  void start_at(bool& done, double price) {
    prices(price);
    in_background(made->start(nullptr), done);
    advance(made->check_stop_interval);
    advance(1);
  }
  // Waits up to `seconds` for the run to end by itself.
  void wait_end(bool& done, int seconds) {
    for (int i = 0; i < seconds && !done; ++i) advance(1);
  }
  void stop(bool& done) {
    if (!done) run(made->close_process(nullptr));
    wait_end(done, 20);
    ASSERT_TRUE(done);
  }

  // The orders placed on a pair, in order.
  std::vector<support::SimOrder> orders_on(const std::string& identifier) const {
    std::vector<support::SimOrder> out;
    for (const auto& order : sim.orders()) {
      if (order.identifier == identifier) out.push_back(order);
    }
    return out;
  }

  std::shared_ptr<Class> made;
};

// The runner's registry holds `name` and builds a one-click hedge of `Class` under it.
template <class Class>
void expect_registered(std::string_view name, lib::Json params) {
  strategy::impl_registry::ImplRegistry registry;
  strategy::auto_one_strategy::register_classes(registry);
  ASSERT_TRUE(registry.contains(std::string(name)));
  strategy::impl_registry::ConstructionArgs args;
  args.params = std::move(params);
  const auto built = registry.construct(std::string(name), args);
  EXPECT_NE(std::dynamic_pointer_cast<strategy::auto_one_strategy::AutoHedge>(built), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<Class>(built), nullptr);
}

}  // namespace support::spot_swap_fixture
