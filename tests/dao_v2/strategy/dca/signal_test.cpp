#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::HookedDca;
using support::spot_dca_fixture::START;

Json signal(std::string type, std::string side = "buy", Json btc = 10, Json coin = "BTC") {
  Json s{{"method", "signal_trigger"}, {"side", side}, {"coin_type", coin}, {"signal_type", type}};
  if (!btc.is_null()) s["tra24HBtc"] = btc;
  return s;
}

class DcaSignals : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  // A strategy waiting for first-order signals "open" and ladder signals "add".
  std::shared_ptr<HookedDca> hooked() {
    auto s = hooked_dca();
    s->signal_type = "open";
    s->add_signal_type = "add";
    return s;
  }
  // One pass of the loop.
  void one_pass(const std::shared_ptr<HookedDca>& s) {
    bool done = false;
    in_background(s->check_ratio(), done);
    advance(3.5);
    s->core.run_state = false;
    advance(4);
    EXPECT_TRUE(done);
  }
};

// The intake's rules in order: the first that fails drops the signal; a
// passing first-order signal opens a round, a passing ladder signal lets the
// ladder place.
TEST_F(DcaSignals, EachSignalRuleDecides) {
  struct Case {
    const char* name;
    Json sign;
    bool round_running;
    std::string side_type;
    double min_btc;
    bool opens;
    bool ladders;
  };
  const std::vector<Case> cases{
      {"a first-order signal opens", signal("open"), false, "long", 0, true, false},
      {"the same as JSON text", signal("open").dump(), false, "long", 0, true, false},
      {"unreadable text", "{not json", false, "long", 0, false, false},
      // A text of JSON that is no object is unreadable too: it must not stop the strategy.
      {"a JSON list", "[1, 2]", false, "long", 0, false, false},
      {"a number", 5, false, "long", 0, false, false},
      {"wrong method", Json{{"method", "x"}, {"side", "buy"}, {"coin_type", "BTC"}, {"signal_type", "open"}}, false,
       "long", 0, false, false},
      {"other coin", signal("open", "buy", 10, "ETH"), false, "long", 0, false, false},
      {"no side", Json{{"method", "signal_trigger"}, {"coin_type", "BTC"}, {"signal_type", "open"}}, false, "long", 0,
       false, false},
      {"sell for a long strategy", signal("open", "sell"), false, "long", 0, false, false},
      {"sell for a short strategy", signal("open", "sell"), false, "short", 0, true, false},
      {"volume below the minimum", signal("open", "buy", 0.5), false, "long", 1, false, false},
      {"volume absent with a minimum", signal("open", "buy", nullptr), false, "long", 1, false, false},
      {"volume as text above the minimum", signal("open", "buy", "2"), false, "long", 1, true, false},
      {"a ladder signal while no round runs", signal("add"), false, "long", 0, false, false},
      {"a ladder signal in a round", signal("add"), true, "long", 0, false, true},
      {"a first-order signal in a round", signal("open"), true, "long", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = hooked();
    s->side_type = c.side_type;
    s->min_daily_volume_btc = c.min_btc;
    if (c.round_running) {
      s->order_profit_id = "9";
      s->orders = Json{{"1", Json::object()}};
      s->dca_index = 1;
    }
    s->signal_list.push_back(c.sign);
    one_pass(s);
    EXPECT_TRUE(s->signal_list.empty());
    EXPECT_EQ(s->count("create_first_order"), c.opens ? 1u : 0u);
    EXPECT_EQ(s->check_signal_flags, c.ladders ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(s->strategy_status == "processError", false);
  }
}

// A first-order signal ends the intake: the signals behind it wait for the
// next pass, where the round has started and they are read as ladder signals.
TEST_F(DcaSignals, AFirstOrderSignalLeavesTheRestQueued) {
  auto s = hooked();
  for (int i = 0; i < 3; ++i) s->signal_list.push_back(signal("open"));
  bool done = false;
  in_background(s->check_ratio(), done);
  advance(3.5);
  EXPECT_EQ(s->count("create_first_order"), 1u);
  EXPECT_EQ(s->signal_list.size(), 2u);
  s->open_order_id = "7";  // the round's first order is out
  advance(3);
  EXPECT_TRUE(s->signal_list.empty());
  EXPECT_EQ(s->count("create_first_order"), 1u);
  s->core.run_state = false;
  advance(4);
  EXPECT_TRUE(done);
}

// A ladder signal builds the ladder when the round has none, and asks the
// window to place only once there are entries.
TEST_F(DcaSignals, ALadderSignalBuildsTheLadderFirst) {
  struct Case {
    const char* name;
    bool builds_entries;
    std::string add_signal_type;
    std::size_t builds;
    std::size_t checks;
  };
  const std::vector<Case> cases{
      {"the ladder is built and checked", true, "add", 1, 1},
      {"no entries after the build: no check", false, "add", 1, 0},
      {"no ladder signal type: dropped silently", true, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = hooked();
    s->add_signal_type = c.add_signal_type;
    s->open_order_id = "7";  // a round in progress, its ladder not built yet
    if (c.builds_entries) s->on_dca_orders = [](HookedDca& d) { d.orders["1"] = Json::object(); };
    s->signal_list.push_back(signal("add"));
    one_pass(s);
    EXPECT_EQ(s->count("dca_orders"), c.builds);
    EXPECT_EQ(s->count("check_dca_orders"), c.checks);
    EXPECT_TRUE(s->signal_list.empty());
  }
}

// A ladder hook that raises ends the pass in the failure report; the signal is gone.
TEST_F(DcaSignals, AFailingLadderHookStopsTheStrategy) {
  auto s = hooked();
  s->open_order_id = "7";
  s->orders = Json{{"1", Json::object()}};
  s->on_check_dca_orders = [](HookedDca&) { throw std::runtime_error("ladder down"); };
  s->signal_list.push_back(signal("add"));
  s->signal_list.push_back(signal("add"));
  one_pass(s);
  EXPECT_EQ(s->strategy_status, "processError");
  EXPECT_EQ(s->signal_list.size(), 1u);
}

}  // namespace
