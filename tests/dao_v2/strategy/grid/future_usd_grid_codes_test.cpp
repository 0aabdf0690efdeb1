/*
 * Checks how a futures grid reacts to failure codes, both while it works and while it starts up.
 * The tests hand codes or exceptions to the grid's check methods, then read back what changed: the
 * return value, the strategy status, the run flag, the first-sighting times in check_code_time,
 * and the warnings and logs caught by the channel. Those times outlive a single call, so the
 * outcome depends on the order of the codes and on the test clock, and a table-driven test has to
 * reset this state before each case.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "support/future_grid_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using support::future_grid_fixture::API_KEY;
using support::future_grid_fixture::IDENTIFIER;
using support::future_grid_fixture::ScriptedSwapOrder;

// The perpetual's order object, keeping the sides whose leverage it was asked to raise.
class LeverageOrder : public ScriptedSwapOrder {
 public:
  using ScriptedSwapOrder::ScriptedSwapOrder;
  std::vector<Json> raised;
  // Only notes the side, so a test can tell which of two order objects was asked, and how often.
  // The co_return makes the body a coroutine, as the awaitable return type requires.
  asio::awaitable<void> handle_reduce_leverage(Json side) override {
    raised.push_back(std::move(side));
    co_return;
  }
};

class FutureUsdGridCodes : public support::future_grid_fixture::FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid();
  }
  // Builds an order object that refers to the grid weakly and so does not keep it alive. The pair
  // record and the fake data access are in place before init() runs; trade_type is set after it,
  // so the value the case asks for stands whatever init() did.
  std::shared_ptr<LeverageOrder> leverage_order(const std::string& trade_type) {
    auto o = std::make_shared<LeverageOrder>(std::weak_ptr<void>(grid), channel, IDENTIFIER, std::string(API_KEY),
                                             std::string("grid"), nullptr, std::nullopt, std::nullopt);
    o->record = pair;
    o->fake_dao = dao;
    run(o->init());
    o->trade_type = trade_type;
    return o;
  }
  // The keys come in sending order and cover everything since the channel's list was last cleared,
  // not just the latest call.
  std::vector<std::string> warning_keys() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->warnings) out.push_back(sent.data["warningKey"].get<std::string>());
    return out;
  }
  // Cuts the clock to whole seconds, 100.5 becoming 100, to match the form in which the grid notes
  // a first sighting.
  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }
};

TEST_F(FutureUsdGridCodes, CodesAreReadByKindAndAnOrdinaryOneClearsTheFailureTimes) {
  // result is the expected return value; cleared says whether the needLogin time planted before
  // the call must be gone after it.
  struct Case {
    std::string name;
    Json code;
    bool result;
    bool cleared;
  };
  // The key codes count both as numbers and as text, while 10000, 10018 and 10025 count only as
  // numbers: "10000" is taken as an ordinary code and clears the times, 10000 is not.
  const std::vector<Case> cases = {
      {"no code", nullptr, true, false},
      {"success", 200, true, true},
      {"an ordinary failure", 304, true, true},
      {"a banned key as a number", 10004, false, false},
      {"a banned key as text", "10004", false, false},
      {"a key without rights", 10020, false, false},
      {"the host's banned key as text", "20004", false, false},
      {"a login demand", 10000, false, false},
      {"the login code as text is ordinary", "10000", true, true},
      {"the missing-pair code as text is ordinary", "10018", true, true},
      {"the leverage code as text is ordinary", "10025", true, true},
      {"a leverage demand leaves the times alone", 10025, true, false},
  };
  // Not running: a lasting failure sets the status but neither pauses nor warns.
  grid->core.run_state = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Planted anew for each case, since a clearing code would leave nothing for the next one to
    // test. Ten seconds is well under the minute after which a failure is acted on.
    grid->check_code_time = Json{{"needLogin", now() - 10}};
    EXPECT_EQ(run(grid->check_response_code(c.code)), c.result);
    EXPECT_EQ(grid->check_code_time.contains("needLogin"), !c.cleared);
  }
  EXPECT_TRUE(channel->warnings.empty());
  // A failure's first sighting is noted in whole seconds.
  grid->check_code_time = Json::object();
  // Starting from a whole second, this gives the clock a fraction, so an entry stored uncut would
  // differ from now().
  advance(0.5);
  run(grid->check_response_code("10020"));
  // Comparing the whole object also shows that no other entry was added. The extra parentheses
  // keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(grid->check_code_time, (Json{{"keyError", now()}}));
}

TEST_F(FutureUsdGridCodes, KeyAndLoginFailuresActOnceTheyHaveLastedOverAMinute) {
  // Each step states the grid's condition after its code; key_warnings is the total since the case
  // began, not the number sent by that step.
  struct Step {
    double at;  // seconds after the first code
    Json code;
    bool send_now;
    std::string status;  // the strategy status afterwards
    bool running;
    std::size_t key_warnings;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  // The limit is strict: a failure first seen at 0 is tolerated at 60 and acted on at 61. In the
  // second case the 200 at 50 wipes the first sighting, so the code at 100 counts as new and the
  // pause comes at 161, 61 seconds later; without the wipe, 100 would already have been too late.
  // A further key code at 62 sends no second warning.
  const std::vector<Case> cases = {
      {"a banned key",
       {{0, 10004, false, "running", true, 0},
        {60, "10004", false, "running", true, 0},
        {61, 10004, false, "keyError", false, 1},
        {62, 10020, false, "keyError", false, 1}}},
      {"an ordinary code in between starts the minute again",
       {{0, 20004, false, "running", true, 0},
        {50, 200, false, "running", true, 0},
        {100, "20004", false, "running", true, 0},
        {161, 20004, false, "keyInvalid", false, 1}}},
      {"a lasting login demand pauses without a warning",
       {{0, 10000, false, "running", true, 0}, {61, 10000, false, "needLogin", false, 0}}},
      {"send_now acts at the first code", {{0, 10020, true, "keyError", false, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new grid brings its own times and status, but the channel is shared by the cases and has
    // to be emptied separately.
    bare_grid();
    channel->warnings.clear();
    grid->core.run_state = true;
    const double start = time.now();
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.at);
      // Moves to an absolute point counted from start, so time spent inside earlier steps does not
      // add up: going from 60 to 61 advances by what is left of that second.
      advance(start + s.at - time.now());
      const bool ok = run(grid->check_response_code(s.code, s.send_now));
      EXPECT_EQ(ok, s.code == 200);
      EXPECT_EQ(grid->strategy_status, s.status);
      EXPECT_EQ(static_cast<bool>(grid->core.run_state), s.running);
      // Builds the expected list as that many copies of one key, an empty list for 0. The warning
      // key is the same whether the status is keyError or keyInvalid.
      EXPECT_EQ(warning_keys(), std::vector<std::string>(s.key_warnings, "apiKeyError"));
    }
    // A pause is no exit: the grid is kept for a later start.
    EXPECT_FALSE(grid->is_exit);
  }
}

TEST_F(FutureUsdGridCodes, TheKeyProbeJudgesTheAnswerToACancelOfOrderOne) {
  grid->core.run_state = true;
  // A recent failure is planted so that the empty times further down prove the probe cleared them.
  grid->check_code_time = Json{{"keyError", now() - 5}};
  // A working key: the exchange knows no order 1, and the times are cleared.
  EXPECT_TRUE(run(grid->check_api_error()));
  ASSERT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(dao->calls.back().arg, 1);
  EXPECT_TRUE(grid->check_code_time.empty());
  EXPECT_TRUE(grid->core.run_state);

  // A banned key acts at once.
  dao->cancel_replies.push_back([](const Json&) -> support::future_grid_fixture::Order {
    throw CommonException({.message = "banned", .code = 10004, .request_code = 10004});
  });
  // The times were emptied by the probe before, so this pause cannot come from a failure that had
  // aged; the probe does not wait out the minute.
  EXPECT_FALSE(run(grid->check_api_error()));
  EXPECT_EQ(grid->strategy_status, "keyError");
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(warning_keys(), std::vector<std::string>{"apiKeyError"});
}

TEST_F(FutureUsdGridCodes, AMissingPairWarnsAndStopsTheGrid) {
  grid->core.run_state = true;
  EXPECT_FALSE(run(grid->check_response_code(10018)));
  ASSERT_EQ(channel->warnings.size(), 1u);
  const Json w = channel->warnings[0].data;
  EXPECT_EQ(w["warningKey"], "symbolNotExist");
  EXPECT_EQ(w["warningStatus"], "fail");
  EXPECT_EQ(w["params"]["dbKey"], IDENTIFIER);
  // Pins the number of warning parameters, so adding or dropping one has to be matched here.
  EXPECT_EQ(w["params"].size(), 7u);
  EXPECT_FALSE(grid->core.run_state);
  // Unlike a key failure, which only pauses, a missing pair makes the grid leave for good.
  EXPECT_TRUE(grid->is_exit);
  EXPECT_EQ(grid->stop_by_self, true);
  EXPECT_EQ(grid->strategy_status, "processError");
  EXPECT_EQ(grid->stop_msg_key, "symbolNotExist");
  EXPECT_EQ(grid->fail_message, "币对不存在");

  // When the warning cannot go out the error reaches the caller, and the grid runs on.
  bare_grid();
  grid->core.run_state = true;
  // Takes away what the warning is sent through. The checks after the throw show that the warning
  // comes before the stop: a failed send leaves the grid running and not exiting.
  grid->conn_dao.reset();
  EXPECT_ANY_THROW(run(grid->check_response_code(10018)));
  EXPECT_TRUE(grid->core.run_state);
  EXPECT_FALSE(grid->is_exit);
}

TEST_F(FutureUsdGridCodes, ALeverageDemandRaisesThatSidesLeverageOnContractsOnly) {
  struct Case {
    std::string name;
    std::optional<std::string> side;
    bool explicit_order;  // the request's own order object, not the grid's
    std::string trade_type;
    bool raised;
  };
  const std::vector<Case> cases = {
      {"the grid's order object, long side", "long", false, "swap", true},
      {"the request's order object, short side", "short", true, "swap", true},
      {"a delivery contract", "short", false, "future", true},
      {"no side", std::nullopt, false, "swap", false},
      {"a side that is not a position side", "both", false, "swap", false},
      {"a spot order object", "long", true, "spot", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With an explicit order the grid's own object is always a swap, one that could be raised, so
    // choosing the wrong object would show up in its list. In the spot case both lists stay empty:
    // the passed object's trade type decides.
    auto own = leverage_order(c.explicit_order ? "swap" : c.trade_type);
    auto other = leverage_order(c.trade_type);
    grid->one_order = own;
    grid->check_code_time = Json{{"keyError", now()}};
    dao_v2::common::order_base::OrderPtr passed;
    // Left null otherwise, which makes the grid fall back on its one_order.
    if (c.explicit_order) passed = other;
    EXPECT_TRUE(run(grid->check_response_code(10025, false, passed, c.side)));
    const auto& asked = c.explicit_order ? other->raised : own->raised;
    std::vector<Json> expected;
    if (c.raised) expected.push_back(*c.side);
    EXPECT_EQ(asked, expected);
    if (c.explicit_order) {
      EXPECT_TRUE(own->raised.empty());
    }
    EXPECT_TRUE(grid->check_code_time.contains("keyError"));
  }
}

TEST_F(FutureUsdGridCodes, StartUpFailuresAreClassifiedByTheirRequestCode) {
  struct Case {
    std::string name;
    std::exception_ptr error;
    // The last command the grid received. It matters for the process status: a banned key gives
    // processPaused after "start" but processError after "init_and_stop", while a rate limit
    // pauses even then.
    std::optional<std::string> last_method;
    std::string message, log_key, process_status, strategy_status;
  };
  auto log_error = [](Json code) {
    return std::make_exception_ptr(LogException({.log_key = "x", .request_code = std::move(code)}));
  };
  const std::vector<Case> cases = {
      {"rate limit, whatever the command", log_error(429), "init_and_stop", "请求频率限制", "tooManyRequest",
       "processPaused", "tooManyRequest"},
      {"rate limit as text is unclassified", log_error("429"), std::nullopt, "初始化失败", "processError",
       "processError", "initFailed"},
      {"banned key", log_error("10004"), "start", "api key不可用", "keyError", "processPaused", "keyError"},
      {"banned key on a stop command", log_error(10004), "init_and_stop", "api key不可用", "keyError",
       "processError", "keyError"},
      {"the host's banned key", log_error(20004), std::nullopt, "api key不可用", "keyInvalid", "processPaused",
       "keyInvalid"},
      {"network", log_error("5001"), "stop", "网络不可用", "networkError", "processError", "networkError"},
      {"no code", log_error(nullptr), std::nullopt, "初始化失败", "processError", "processError", "initFailed"},
      {"the default code", log_error(304), std::nullopt, "初始化失败", "processError", "processError",
       "initFailed"},
      {"a division by zero", std::make_exception_ptr(std::domain_error("division by zero")), std::nullopt,
       "初始化失败", "processError", "processError", "initFailed"},
      {"pair configuration missing",
       std::make_exception_ptr(CommonException({.message = "no conf", .log_key = "confMissing", .request_code = 30001})),
       std::nullopt, "no conf", "confMissing", "processPaused", "initFailed"},
      {"another common error",
       std::make_exception_ptr(CommonException(
           {.message = "other", .log_key = "otherKey", .process_status = "processStopping", .request_code = 10016})),
       std::nullopt, "other", "otherKey", "processStopping", "initFailed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel->logs.clear();
    // The unclassified and common errors are expected to leave this value standing; the classified
    // ones replace it, with keyError for example.
    grid->strategy_status = "initFailed";
    grid->last_method = c.last_method;
    try {
      run(grid->check_init_order_exception(c.error));
      // The check must end in a CommonException, so a plain return is a failure; an exception of
      // another type passes the catch below and fails the test as well.
      ADD_FAILURE() << "no error raised";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.log_key.value_or(""), c.log_key);
      EXPECT_EQ(e.process_status, c.process_status);
      EXPECT_EQ(e.strategy_status, c.strategy_status);
      EXPECT_EQ(grid->strategy_status, c.strategy_status);
      // The unclassified ones carry the error's text, and the host is told of it.
      const bool unclassified = c.message == "初始化失败";
      EXPECT_EQ(e.params.contains("error"), unclassified);
      std::size_t told = 0;
      // Counts only the processError logs. The default empty string lets entries without a log_key
      // pass uncounted.
      for (const auto& sent : channel->logs) {
        if (sent.data.value("log_key", std::string()) == "processError") {
          ++told;
          EXPECT_EQ(sent.data["params"], e.params);
        }
      }
      EXPECT_EQ(told, unclassified ? 1u : 0u);
    }
  }
}

}  // namespace
