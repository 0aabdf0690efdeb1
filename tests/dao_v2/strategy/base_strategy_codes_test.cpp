/*
 * Drives a strategy's reaction to response codes on a manual clock, so that the sixty-second wait
 * of a key error passes without real waiting. The fixture builds a strategy without a master,
 * marks it running and gives it a recording channel; tests feed it codes directly, or let the key
 * probe collect them from the cancels of scripted legs. What a code did is then read from four
 * places: the returned bool, the strategy's status, its run flag and the warnings on the channel.
 * The map of first sightings carries state from one check to the next, so the order of checks
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "conf/loop_config.h"
#include "dao_v2/strategy/base_strategy.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/order_chain_dao.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

namespace {

using dao_v2::strategy::base_strategy::BaseStrategy;
using lib::Json;

// A whole number of seconds, so casting it to an integer for comparison with a stored sighting
// loses nothing.
constexpr double T0 = 1700000000.0;

// Notes the side of each leverage reduction asked of it and does nothing else, so a test can count
// the requests.
class LeverageOrder : public support::test_strategy::TestOrder {
 public:
  std::vector<Json> reduced;
  asio::awaitable<void> handle_reduce_leverage(Json side) override {
    reduced.push_back(side);
    co_return;
  }
};

class Codes : public ::testing::Test {
 protected:
  // The exchange clock's offset state goes with the test.
  ~Codes() override { lib::time_util::reset_for_tests(); }

  // Also called by the table tests before each row, to replace a strategy that an earlier row may
  // have paused. The channel and the clock are not renewed here, so warnings from earlier rows
  // stay until cleared.
  void SetUp() override {
    strategy = std::make_shared<BaseStrategy>(Json::object(), std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>(), "sid");
    strategy->process_type_name = "dca";
    strategy->identifier = "btcusdt:binance";
    strategy->conn_dao = channel;
    strategy->core.run_state = true;
  }
  // Runs the check to its end on the manual clock and returns its answer. The side is fixed to
  // "long"; a test that varies the side calls the strategy itself.
  bool check(Json code, bool send_now = false, bool multi_symbol = false, Json multi_account = nullptr) {
    return clock.drive(loop, strategy->check_response_code(std::move(code), send_now, nullptr, "long", multi_symbol,
                                                           std::move(multi_account)));
  }
  // Moves time to `offset` seconds after the start.
  void at(double offset) {
    // The offset counts from the start, not from the last call: at(61) after at(60) advances one
    // second. Offsets must therefore rise within a test.
    clock.advance(*loop, std::chrono::milliseconds(std::llround(offset * 1000)) - clock.elapsed());
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  support::ManualClock clock{T0, T0};
  std::shared_ptr<support::ReportChannel> channel = std::make_shared<support::ReportChannel>();
  std::shared_ptr<BaseStrategy> strategy;
};

TEST_F(Codes, KeyErrorActsOnlyAfterSixtySecondsOfPersistence) {
  const auto t = static_cast<std::int64_t>(T0);
  EXPECT_FALSE(check(10004));
  EXPECT_EQ(strategy->strategy_status, "");
  EXPECT_EQ(strategy->check_code_time, (std::map<std::string, std::int64_t>{{"keyError", t}}));
  at(30);
  // Another key code, given as text, counts towards the same sighting. Had it restarted the wait,
  // only 31 s would have passed at 61 and the strategy would still run there.
  EXPECT_FALSE(check("10020"));
  EXPECT_EQ(strategy->strategy_status, "");
  EXPECT_TRUE(strategy->core.run_state);
  at(60);
  EXPECT_FALSE(check(10004));  // exactly 60 s: not yet
  EXPECT_TRUE(strategy->core.run_state);
  at(61);
  EXPECT_FALSE(check(10004));
  EXPECT_EQ(strategy->strategy_status, "keyError");
  EXPECT_FALSE(strategy->core.run_state);
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].data,
            Json::parse(R"({"warningKey":"apiKeyError","warningStatus":"fail","params":{"dbKey":"btcusdt:binance"}})"));
  // Paused already: the status is set again, no second warning.
  at(70);
  EXPECT_FALSE(check(10004));
  EXPECT_EQ(channel->warnings.size(), 1u);
}

// The healthy answer at 20 s drops the first sighting, so the error at 61 s is a new one with no
// time behind it. Measured from the start it would be past the sixty seconds and would pause the
// strategy.
TEST_F(Codes, AHealthyAnswerRestartsTheWait) {
  EXPECT_FALSE(check(10004));
  at(20);
  EXPECT_TRUE(check(200));
  EXPECT_TRUE(strategy->check_code_time.empty());
  at(61);
  EXPECT_FALSE(check(10004));
  EXPECT_EQ(strategy->strategy_status, "");
  EXPECT_TRUE(strategy->core.run_state);
  // A null code is healthy but keeps the first sighting.
  EXPECT_TRUE(check(nullptr));
  EXPECT_EQ(strategy->check_code_time.size(), 1u);
}

TEST_F(Codes, RowsOfThePolicy) {
  struct Case {
    const char* name;
    Json code;
    // With send_now a key or login code acts at its first sighting; the missing pair and the
    // account mode act without it.
    bool send_now, multi_symbol;
    Json multi_account;
    bool result;
    std::string status;
    bool running;
    std::vector<std::string> warnings;
  };
  // A false result does not imply a pause: the account mode row returns false and warns, yet the
  // strategy runs on with an empty status. The login rows are the reverse case, pausing without a
  // warning.
  const std::vector<Case> cases{
      {"server key, at once", 10020, true, false, nullptr, false, "keyError", false, {"apiKeyError"}},
      {"local key text, at once", "20004", true, false, nullptr, false, "keyInvalid", false, {"apiKeyError"}},
      {"login, at once", 10000, true, false, nullptr, false, "needLogin", false, {}},
      {"login as text", "10000", true, false, nullptr, false, "needLogin", false, {}},
      {"login as a whole double", 10000.0, true, false, nullptr, false, "needLogin", false, {}},
      {"pair missing", 10018, false, false, nullptr, false, "processError", false, {"symbolNotExist"}},
      {"pair missing, many pairs", 10018, false, true, nullptr, true, "", true, {}},
      {"account mode", 11002, false, false, nullptr, false, "", false, {"adjustAccountMode"}},
      {"account mode, many accounts", 11002, false, false, true, true, "", true, {}},
      {"no code", nullptr, true, false, nullptr, true, "", true, {}},
      {"a text that is no number", "abc", true, false, nullptr, true, "", true, {}},
      {"healthy", 200, true, false, nullptr, true, "", true, {}},
  };
  for (const auto& c : cases) {
    SetUp();
    channel->warnings.clear();
    EXPECT_EQ(check(c.code, c.send_now, c.multi_symbol, c.multi_account), c.result) << c.name;
    EXPECT_EQ(strategy->strategy_status, c.status) << c.name;
    EXPECT_EQ(static_cast<bool>(strategy->core.run_state), c.running) << c.name;
    std::vector<std::string> keys;
    for (const auto& w : channel->warnings) keys.push_back(w.data["warningKey"].get<std::string>());
    EXPECT_EQ(keys, c.warnings) << c.name;
  }
}

TEST_F(Codes, ReduceLeverageOnContractLegsOnly) {
  auto order = std::make_shared<LeverageOrder>();
  strategy->one_order = order;
  // A planted sighting, there to show that this code leaves the map alone although its result is
  // true, unlike a 200, which empties it.
  strategy->check_code_time["keyError"] = 1;
  struct Case {
    Json trade_type, side;
    std::size_t reduced;
  };
  // Both conditions must hold: a spot leg with a side reduces nothing, and neither does a swap leg
  // with a null side.
  for (const auto& c : std::vector<Case>{{"swap", "long", 1}, {"future", "short", 1}, {"spot", "long", 0},
                                         {"swap", nullptr, 0}}) {
    order->reduced.clear();
    order->trade_type = c.trade_type;
    EXPECT_TRUE(clock.drive(loop, strategy->check_response_code(10025, false, nullptr, c.side)));
    EXPECT_EQ(order->reduced.size(), c.reduced) << c.trade_type << " " << c.side;
  }
  EXPECT_EQ(strategy->check_code_time.size(), 1u);
}

// A leg whose probe cancel is answered with `code`: 200 cancels, any other
// code is the relay's refusal with it (10002: the order does not exist).
std::shared_ptr<support::OrderChainDao> probed_leg(int code) {
  auto dao = std::make_shared<support::OrderChainDao>();
  // The code is captured by value because the object keeps this function after probed_leg has
  // returned.
  dao->cancel = [code](const Json& order_id) {
    if (code != 200) throw exceptions::common_exception::CommonException({.message = "refused", .code = code});
    return model::order_model::Order{.order_id = order_id};
  };
  return dao;
}

// Legs are asked in the order one, primary, secondary, and the first bad key ends the probe. An
// answer of 10002 counts as a usable key, just as a successful cancel does. The two flags cover
// only the primary and secondary legs; in the second row both would answer with a pausing code, so
// a probe sent despite its flag would show in the status as well.
TEST_F(Codes, KeyProbeCancelsAMissingOrderOnEachLegItMayProbe) {
  constexpr int NONE = 0;  // the leg has no data-access object
  struct Case {
    const char* name;
    int one, primary, secondary;
    bool probe_primary, probe_secondary;
    bool result;
    std::vector<std::size_t> probes;  // cancels asked of one, primary, secondary
    std::string status;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases{
      {"every key usable", 10002, 10002, 200, true, true, true, {1, 1, 1}, "", {}},
      {"legs that must not be probed", 10002, 10020, 10000, false, false, true, {1, 0, 0}, "", {}},
      {"the one leg's key banned: at once, nothing further", 10020, 10002, 10002, true, true, false, {1, 0, 0},
       "keyError", {"apiKeyError"}},
      {"the secondary needs a login", NONE, 10002, 10000, true, true, false, {0, 1, 1}, "needLogin", {}},
      {"the primary's key is invalid", NONE, 20004, NONE, true, true, false, {0, 1, 0}, "keyInvalid",
       {"apiKeyError"}},
      {"no legs", NONE, NONE, NONE, true, true, true, {0, 0, 0}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    channel->warnings.clear();
    // A sighting kept from earlier: a healthy probe ends it.
    strategy->check_code_time["keyError"] = static_cast<std::int64_t>(T0);
    // Kept in the order of the expected counts, so that each position can be compared; a leg
    // without an object counts as zero cancels.
    std::vector<std::shared_ptr<support::OrderChainDao>> legs;
    for (int code : {c.one, c.primary, c.secondary}) legs.push_back(code == NONE ? nullptr : probed_leg(code));
    strategy->one_dao = legs[0];
    strategy->primary_dao = legs[1];
    strategy->secondary_dao = legs[2];
    strategy->check_primary_api_key = c.probe_primary;
    strategy->check_secondary_api_key = c.probe_secondary;

    // The planted sighting is no older than the clock's present time, so a bad key that pauses
    // here did so without the sixty-second wait.
    EXPECT_EQ(clock.drive(loop, strategy->check_api_error()), c.result);
    std::vector<std::size_t> probes;
    for (const auto& leg : legs) probes.push_back(leg ? leg->cancel_times.size() : 0);
    EXPECT_EQ(probes, c.probes);
    EXPECT_EQ(strategy->strategy_status, c.status);
    EXPECT_EQ(static_cast<bool>(strategy->core.run_state), c.status.empty());
    std::vector<std::string> keys;
    for (const auto& w : channel->warnings) keys.push_back(w.data["warningKey"].get<std::string>());
    EXPECT_EQ(keys, c.warnings);
    // With no leg asked there is no healthy answer to end the sighting, so the row without legs is
    // left out of this check.
    const bool any_probe = probes != std::vector<std::size_t>{0, 0, 0};
    if (c.result && any_probe) EXPECT_TRUE(strategy->check_code_time.empty());
  }
}

// The probe asks for the order with id 1, which exists nowhere.
TEST_F(Codes, KeyProbeAsksForOrderOne) {
  auto dao = std::make_shared<support::OrderChainDao>();
  std::vector<Json> asked;
  dao->cancel = [&asked](const Json& order_id) {
    asked.push_back(order_id);
    return model::order_model::Order{.order_id = order_id};
  };
  strategy->one_dao = dao;
  EXPECT_TRUE(clock.drive(loop, strategy->check_api_error()));
  EXPECT_EQ(asked, std::vector<Json>{1});
}

}  // namespace
