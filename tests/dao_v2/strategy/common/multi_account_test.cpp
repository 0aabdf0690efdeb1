// The multi-account base on the manual clock, with scripted account
// instances: the account list's refusals, the clean-up of a failed build,
// every way an account's run ends leaving the running set once into one
// other set, the market view moving to a running account, the drain after
// the check loop, the merged status entries and a failing check loop; and
// accounts whose work is a whole single-account strategy run under the master.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/common/multi_account.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/log_dir_test.h"
#include "support/test_strategy.h"

namespace {

namespace asio = boost::asio;
namespace ma = dao_v2::strategy::common::multi_account;
using conf::loop_config::Coroutine;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::test_strategy::RecordingMaster;
using support::test_strategy::TestOrder;
using support::test_strategy::TestStrategy;
using namespace std::chrono_literals;

// How a scripted account behaves.
struct Script {
  // Used when the run ends by itself: ok returns true, fail returns false, raise throws. An
  // account ended by a stop returns true whichever value is set here.
  enum class End { ok, fail, raise };
  bool init_fails = false;
  // Seconds after its start at which the run ends by itself; below 0: only a stop ends it.
  double ends_after = -1;
  End end = End::ok;
  // Seconds the run goes on after its stop; below 0: a stop never ends it.
  double stop_lag = 0;
};

// An account that polls the clock instead of trading. Its run looks at the time every 100 ms and
// leaves on a stop or at its scripted end, so tests choose the moment and manner of each exit. The
// clocks are held by reference and have to outlive the instance.
class ScriptedInstance : public ma::AccountInstance {
 public:
  ScriptedInstance(Json entry_, int index_, const dao_v2::strategy::runtime::core::Clocks& clocks, Script script)
      : AccountInstance(std::move(entry_), index_), clocks_(clocks), script_(script) {}

  asio::awaitable<void> init() override {
    // The order object is made before the scripted refusal, so a failed init still leaves one
    // behind for the master to close.
    order_ = std::make_shared<TestOrder>();
    if (script_.init_fails) throw std::runtime_error("the account refused");
    co_return;
  }
  asio::awaitable<bool> run() override {
    ++runs;
    const double begun = clocks_.steady();
    for (;;) {
      const double now = clocks_.steady();
      // The stop is tested before the scripted end, so an account stopped in time reports success
      // even if its script says fail or raise. With a stop at 10 s and a lag of 3, the first poll
      // at or after 13 s returns true. A negative stop_at_ means no stop has come yet.
      if (stop_at_ >= 0 && script_.stop_lag >= 0 && now - stop_at_ >= script_.stop_lag) co_return true;
      if (script_.ends_after >= 0 && now - begun >= script_.ends_after) break;
      co_await clocks_.wait(100ms);
    }
    if (script_.end == Script::End::raise) throw std::runtime_error("the account broke");
    co_return script_.end == Script::End::ok;
  }
  void stop() override {
    // Only the first stop sets the time. A repeated stop would otherwise push the scripted lag
    // further out.
    if (stop_at_ < 0) stop_at_ = clocks_.steady();
  }
  dao_v2::strategy::base_strategy::OrderPtr order() const override { return order_; }
  asio::awaitable<Json> status_entry() override {
    Json own = Json::object();
    own["runs"] = runs;
    own["api_key_id"] = api_key_id;
    co_return own;
  }

  std::shared_ptr<TestOrder> test_order() const { return order_; }
  int runs = 0;

 private:
  const dao_v2::strategy::runtime::core::Clocks& clocks_;
  Script script_;
  std::shared_ptr<TestOrder> order_;
  double stop_at_ = -1;
};

// A master whose check loop ends the run once every account has ended.
class TestMaster : public ma::MultiAccountMaster {
 public:
  using MultiAccountMaster::MultiAccountMaster;
  // Matched to accounts by position. An account past the end of this list gets a default script:
  // it runs until it is stopped and then leaves at its next poll.
  std::vector<Script> scripts;
  std::vector<std::shared_ptr<ScriptedInstance>> made;
  bool check_fails = false;
  // When the drain after the check loop ended, on the steady clock.
  double drained_at = 0;

  asio::awaitable<void> init_conf() override {
    // A missing list is passed on as null, so it is refused like any other bad list. The check
    // comes before the build, which is why a refused list creates no instance.
    config_list = check_config_list(params.value("config_list", Json(nullptr)));
    co_await build_instances();
  }
  ma::InstancePtr make_instance(const Json& entry, int index) override {
    // The index counts from 1, so account 1 takes scripts[0]. An index of 0 would read before the
    // start of the vector.
    const Script script = static_cast<std::size_t>(index) <= scripts.size() ? scripts[index - 1] : Script{};
    auto one = std::make_shared<ScriptedInstance>(entry, index, core.clocks, script);
    // Recorded before init runs on the instance, so an account that refuses is in this list as
    // well and its order object can be examined.
    made.push_back(one);
    return one;
  }
  asio::awaitable<void> start_run_sync_process_list() override {
    co_await MultiAccountMaster::start_run_sync_process_list();
    // Taken once the base call has returned, so it includes however long the base waited for
    // accounts to leave.
    drained_at = core.clocks.steady();
  }
  asio::awaitable<void> _check_ratio() override {
    while (core.run_state) {
      // The sleep comes first, so the end of the last account is noticed at the next one-second
      // pass, and a scripted check failure is raised one second into the run, while default
      // accounts are still running.
      co_await core.sleep(1.0);
      if (check_fails) throw std::runtime_error("the check broke");
      if (all_ended()) stop_process_by_finish();
    }
  }
};

// Accounts whose work is a test strategy: "fails" makes its check raise.
class BodyMaster : public TestMaster {
 public:
  using TestMaster::TestMaster;
  // Shared ownership keeps the bodies alive after the run, so a test can still read their run
  // state.
  std::vector<std::shared_ptr<TestStrategy>> bodies;

  class Account : public ma::BodyInstance {
   public:
    // The base is initialised before the member, so it gets a copy of master_ before the pointer
    // is moved from. The member is weak because the master holds its accounts, and a strong
    // pointer back would keep both alive for good.
    Account(Json entry_, int index_, std::shared_ptr<BodyMaster> master_)
        : BodyInstance(std::move(entry_), index_, master_), master_(std::move(master_)) {}
    std::shared_ptr<dao_v2::strategy::base_strategy::BaseStrategy> make_body(
        const std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster>& relay_) override {
      // The body is built while the master is alive: the locked pointer is used at once for the
      // engine context, the strategy id and the list of bodies.
      const auto m = master_.lock();
      Json own = support::test_strategy::ready_params(m->engine_context);
      own["api_key_id"] = entry.at("api_key_id");
      auto body = std::make_shared<TestStrategy>(std::move(own), relay_, m->strategy_id);
      body->timing.subscribe_wait = 0ms;
      body->timing.unsubscribe_wait = 0ms;
      // The flag travels in the account's own list entry, so the test picks the failing account in
      // its JSON. An entry without the flag runs normally.
      if (entry.value("fails", false)) {
        body->on_check_ratio = [](TestStrategy&) { throw std::runtime_error("the account's check broke"); };
      }
      m->bodies.push_back(body);
      return body;
    }

   private:
    std::weak_ptr<BodyMaster> master_;
  };

  ma::InstancePtr make_instance(const Json& entry, int index) override {
    // shared_from_this needs the master to be owned by a shared_ptr already, as the test makes it.
    // This override doesn't fill `made`, so tests on this master reach accounts through instance()
    // or `bodies`.
    return std::make_shared<Account>(entry, index, std::static_pointer_cast<BodyMaster>(shared_from_this()));
  }
};

// Built outside the coroutines: GCC 12 rejects initializer lists inside coroutine lambdas.
Json stop_command() { return Json{{"method", "stop"}}; }

// Keys are taken as Json, not as strings, so that null and number keys reach the list check
// unchanged.
Json entries(std::vector<Json> keys) {
  Json list = Json::array();
  for (Json& key : keys) list.push_back(Json{{"api_key_id", std::move(key)}});
  return list;
}

class MultiAccountTest : public support::LogDirTest {
 protected:

  std::shared_ptr<TestMaster> make_master(Json list, std::vector<Script> scripts) {
    Json params = Json::object();
    params["config_list"] = std::move(list);
    auto made = std::make_shared<TestMaster>(std::move(params), master, "m-1");
    made->conn_dao = channel;
    made->scripts = std::move(scripts);
    // With both subscription waits at zero, they add nothing to the clock times that the tests
    // measure.
    made->timing.subscribe_wait = 0ms;
    made->timing.unsubscribe_wait = 0ms;
    return made;
  }
  // Initialises the master and runs it to its close report, beside `driver`.
  void run(const std::shared_ptr<TestMaster>& m, Coroutine driver) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Initialisation is driven to its end first, so the instances exist before the driver touches
    // them. The && then waits for both the master and the driver, and an exception from either
    // cancels the other and is rethrown.
    clock.drive(loop, m->init());
    clock.drive(loop, m->start(nullptr) && std::move(driver));
  }
  static Coroutine nothing() { co_return; }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<RecordingMaster> master = std::make_shared<RecordingMaster>();
  std::shared_ptr<support::ReportChannel> channel = std::make_shared<support::ReportChannel>();
  // Declared after `master` because it is built from that object's engine, and members are
  // initialised in the order of their declaration.
  support::ManualClock clock{master->engine, 1700000000.0};
};

TEST_F(MultiAccountTest, TheAccountListIsRefusedByTheKeyOfItsFirstFault) {
  struct Case {
    const char* what;
    Json list;
    // The parameter refused; empty: the set-up's own failure (no parameter error).
    std::string refused;
  };
  const Json two_same = entries({"A", "A"});
  const std::vector<Case> cases = {
      {"absent", nullptr, "config_list"},
      {"a map", Json{{"api_key_id", "A"}}, "config_list"},
      {"empty", Json::array(), "config_list"},
      {"an entry without a key", Json::array({Json{{"api_key_id", "A"}}, Json{{"x", 1}}}),
       "config_list.api_key_id"},
      {"a null key", entries({nullptr}), "config_list.api_key_id"},
      {"a repeated key", two_same, "config_list.api_key_id"},
      {"a repeated number key", entries({7, "B", 7}), "config_list.api_key_id"},
      {"an entry that is no map", Json::array({Json{{"api_key_id", "A"}}, "B"}), ""},
  };
  // Each case must throw. A parameter error has to carry code 10016 and the exact parameter name,
  // while std::invalid_argument is accepted just for the entry that is no map.
  for (const Case& c : cases) {
    try {
      ma::MultiAccountMaster::check_config_list(c.list);
      ADD_FAILURE() << c.what << " was taken";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016) << c.what;
      EXPECT_EQ(e.get_params(), (Json{{"param", c.refused}})) << c.what;
    } catch (const std::invalid_argument&) {
      EXPECT_TRUE(c.refused.empty()) << c.what;
    }
  }
  // A number and its text are two accounts; the master's own check runs per entry after the key's.
  EXPECT_NO_THROW(ma::MultiAccountMaster::check_config_list(entries({5, "5"})));
  std::vector<Json> checked;
  const ma::EntryCheck check = [&checked](const Json& entry) {
    checked.push_back(entry.at("api_key_id"));
    if (!entry.contains("order_id")) dao_v2::strategy::base_strategy::BaseStrategy::param_error("config_list.order_id");
  };
  // The third entry repeats key A, but B has no order id and is refused first. This shows that key
  // check and extra check alternate entry by entry: a separate first pass over the keys would have
  // reported api_key_id instead.
  const Json list = Json::array({Json{{"api_key_id", "A"}, {"order_id", "1"}}, Json{{"api_key_id", "B"}},
                                 Json{{"api_key_id", "A"}}});
  try {
    ma::MultiAccountMaster::check_config_list(list, check);
    ADD_FAILURE() << "an entry without its order id was taken";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_params(), (Json{{"param", "config_list.order_id"}}));
  }
  EXPECT_EQ(checked, (std::vector<Json>{"A", "B"}));
}

TEST_F(MultiAccountTest, AFailedBuildClosesEveryOrderObjectAlreadyMadeAndBuildsNoMore) {
  Script refuses;
  refuses.init_fails = true;
  const auto m = make_master(entries({"A", "B", "C"}), {Script{}, refuses, Script{}});
  // The account throws a plain runtime_error, yet init is expected to raise CommonException, so
  // the build has to translate the failure after its clean-up.
  EXPECT_THROW(clock.drive(loop, m->init()), CommonException);
  // A was built and B refused, so C must never have been made.
  ASSERT_EQ(m->made.size(), 2u);
  EXPECT_EQ(m->made[0]->test_order()->closes, 1);
  EXPECT_EQ(m->made[1]->test_order()->closes, 1);
  EXPECT_FALSE(m->made[0]->test_order()->run_state);

  // A refused list builds nothing at all.
  const auto twice = make_master(entries({"A", "A"}), {});
  EXPECT_THROW(clock.drive(loop, twice->init()), CommonException);
  EXPECT_TRUE(twice->made.empty());
}

TEST_F(MultiAccountTest, EveryWayOutLeavesTheRunningSetOnceIntoOneOtherSet) {
  Script ok;
  ok.ends_after = 2;
  Script fails = ok;
  fails.end = Script::End::fail;
  Script raises = ok;
  raises.ends_after = 4;
  raises.end = Script::End::raise;
  // A and B end at 2 s, with true and false, and C throws at 4 s. The look at 1.5 s therefore
  // finds all three running, and the check loop finishes the run at its first pass after C has
  // gone.
  const auto m = make_master(entries({"A", "B", "C"}), {ok, fails, raises});
  std::vector<std::size_t> running_seen;
  TestMaster* raw = m.get();
  support::ManualClock* manual = &clock;
  // The captures live in the lambda object, not in the coroutine frame, so `driver` must outlive
  // the run. As a local of the test it does.
  auto driver = [raw, manual, &running_seen]() -> Coroutine {
    co_await manual->advance(1500ms);
    running_seen.push_back(raw->running.size());
    // A second start, and a late second leave, change nothing.
    raw->start_account(raw->instances[0]);
    co_return;
  };
  run(m, driver());
  EXPECT_EQ(running_seen, (std::vector<std::size_t>{3}));
  EXPECT_TRUE(m->running.empty());
  EXPECT_EQ(m->succeeded.keys(), (std::vector<Json>{"A"}));
  EXPECT_EQ(m->failed.keys(), (std::vector<Json>{"B", "C"}));
  // A has already left, so leaving again returns false, and the failure flag passed here can't
  // move it from succeeded to failed.
  EXPECT_FALSE(m->leave("A", false));
  EXPECT_EQ(m->succeeded.keys(), (std::vector<Json>{"A"}));
  EXPECT_EQ(m->failed.keys(), (std::vector<Json>{"B", "C"}));
  for (const auto& one : m->made) {
    // A count of 1 for A also proves that the second start_account call in the driver didn't run
    // it again.
    EXPECT_EQ(one->runs, 1) << one->api_key_id;
    EXPECT_FALSE(one->test_order()->run_state) << one->api_key_id;
  }
  // An error is the process error's record; a plain failure keeps the instance's own.
  EXPECT_EQ(m->made[2]->strategy_status, "processError");
  EXPECT_NE(m->made[2]->fail_log_params.value("error", std::string()).find("the account broke"), std::string::npos);
  EXPECT_EQ(m->made[2]->fail_log_key, "processError");
  // B failed at 2 s and C at 4 s, and B also comes first in the list.
  EXPECT_EQ(m->first_failure(), m->instances[1]);
  ASSERT_EQ(master->closes.size(), 1u);
  // Two accounts failed, but the master itself ended through stop_process_by_finish, so its own
  // status stays "finished".
  EXPECT_EQ(m->strategy_status, "finished");
}

TEST_F(MultiAccountTest, AStopEndsEveryAccountAndTheDrainEndsWithTheLastToLeave) {
  struct Case {
    const char* what;
    double stop_lag;
    std::int64_t drain_passes;
    // Seconds from the stop to the drain's end, at least and at most.
    double at_least;
    double at_most;
    bool emptied;
  };
  // With 100 passes allowed, the first two drains end because the last account left. In the third
  // no account exit can end it: the limit of 5 passes does, after 5 to 6.5 s, which makes a pass
  // about one second.
  const std::vector<Case> cases = {
      {"leaves at once", 0, 100, 0, 1.5, true},
      {"leaves 3 s late", 3, 100, 3, 4.5, true},
      {"never leaves", -1, 5, 5, 6.5, false},
  };
  for (const Case& c : cases) {
    Script lingers;
    lingers.stop_lag = c.stop_lag;
    Script prompt;
    const auto m = make_master(entries({"A", "B"}), {prompt, lingers});
    m->drain_passes = c.drain_passes;
    // The recording master and the clock are shared by all cases. Its closes are cleared so that
    // one per case can be expected, and times are compared as differences because the clock keeps
    // running on.
    master->closes.clear();
    double stopped_at = 0;
    TestMaster* raw = m.get();
    support::ManualClock* manual = &clock;
    auto driver = [raw, manual, &stopped_at]() -> Coroutine {
      co_await manual->advance(10s);
      stopped_at = manual->steady();
      co_await raw->close_process(stop_command());
    };
    run(m, driver());
    const double took = m->drained_at - stopped_at;
    EXPECT_GE(took, c.at_least) << c.what;
    EXPECT_LE(took, c.at_most) << c.what;
    EXPECT_EQ(m->running.empty(), c.emptied) << c.what;
    EXPECT_EQ(master->closes.size(), 1u) << c.what;
    if (c.emptied) {
      // A stopped account's run returns true, so both count as succeeded. In the case that never
      // empties, the lingering account is still in the running set.
      EXPECT_EQ(m->succeeded.size(), 2u) << c.what;
    }
  }
}

TEST_F(MultiAccountTest, TheMarketViewMovesToARunningAccountWhenItsOwnerLeaves) {
  Script first;
  first.ends_after = 3;
  Script second;
  second.ends_after = 6;
  const auto m = make_master(entries({"A", "B"}), {first, second});
  std::vector<std::string> views;
  TestMaster* raw = m.get();
  support::ManualClock* manual = &clock;
  // Finds the owner by comparing order pointers: "other" would mean a view belonging to none of
  // the accounts, "none" that no view is set.
  auto owner = [raw]() -> std::string {
    for (const auto& one : raw->made) {
      if (raw->one_order == one->order()) return one->api_key_id.get<std::string>();
    }
    return raw->one_order ? "other" : "none";
  };
  // The looks fall at 1.5 s, 4.5 s and 9.5 s, while A leaves at 3 s and B at 6 s. So they see both
  // running, B alone, and the time after the last exit.
  auto driver = [manual, &views, owner]() -> Coroutine {
    co_await manual->advance(1500ms);
    views.push_back(owner());
    co_await manual->advance(3s);
    views.push_back(owner());
    co_await manual->advance(5s);
    views.push_back(owner());
  };
  run(m, driver());
  // The last to leave keeps the view: the final record still has its prices.
  EXPECT_EQ(views, (std::vector<std::string>{"A", "B", "B"}));
  EXPECT_EQ(m->one_dao, m->made[1]->order()->dao);
}

TEST_F(MultiAccountTest, TheStatusMergeKeepsTheHostsKeysAndTakesTheAccountsOwn) {
  // The "stale" value stands for a key that the account reports itself and must overwrite, while
  // totalSheet is known only to the list and must survive.
  Json list = Json::array({Json{{"api_key_id", "A"}, {"totalSheet", 1}, {"runs", "stale"}},
                           Json{{"api_key_id", "B"}}});
  const auto m = make_master(list, {});
  clock.drive(loop, m->init());
  // Set by hand because the accounts are initialised here but never run. B keeps its 0.
  m->made[0]->runs = 2;
  const Json merged = clock.drive(loop, m->merged_config_list());
  EXPECT_EQ(merged, (Json::array({Json{{"api_key_id", "A"}, {"totalSheet", 1}, {"runs", 2}},
                                  Json{{"api_key_id", "B"}, {"runs", 0}}})));
  // The merge writes the master's own list, as the next record reads it back.
  EXPECT_EQ(m->config_list, merged);
  // A second merge over the already merged list must give the same result, with no keys added or
  // lost.
  clock.drive(loop, m->merged_config_list());
  EXPECT_EQ(m->config_list, merged);
}

TEST_F(MultiAccountTest, AFailingCheckLoopStopsTheAccountsAndAnswersTheRunnerWithAnErrorStop) {
  // Default scripts never end by themselves, so an empty running set afterwards can come only from
  // the master stopping its accounts.
  const auto m = make_master(entries({"A", "B"}), {});
  m->check_fails = true;
  run(m, nothing());
  EXPECT_TRUE(m->running.empty());
  for (const auto& one : m->made) EXPECT_FALSE(one->test_order()->run_state) << one->api_key_id;
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  EXPECT_EQ(master->closes[0].stop_params.value("strategy_status", Json()), "processError");
  EXPECT_EQ(master->closes[0].stop_params.value("error", Json()), true);
}

TEST_F(MultiAccountTest, ABodyRunsWholeUnderTheMasterAndItsErrorStopIsTheAccountsFailure) {
  Json list = Json::array({Json{{"api_key_id", "A"}, {"fails", true}}, Json{{"api_key_id", "B"}}});
  Json params = Json::object();
  params["config_list"] = list;
  auto m = std::make_shared<BodyMaster>(std::move(params), master, "m-1");
  m->conn_dao = channel;
  m->timing.subscribe_wait = 0ms;
  m->timing.unsubscribe_wait = 0ms;
  TestMaster* raw = m.get();
  support::ManualClock* manual = &clock;
  std::vector<std::vector<Json>> seen;
  auto driver = [raw, manual, &seen]() -> Coroutine {
    co_await manual->advance(5s);
    seen.push_back(raw->failed.keys());
    seen.push_back(raw->running.keys());
    // B has no end of its own, so the check loop would never find all accounts ended. This stop is
    // what lets the run finish.
    co_await raw->close_process(stop_command());
  };
  run(m, driver());
  // A failed at once on its own; B ran until the master's stop.
  EXPECT_EQ(seen, (std::vector<std::vector<Json>>{{"A"}, {"B"}}));
  EXPECT_EQ(m->succeeded.keys(), (std::vector<Json>{"B"}));
  EXPECT_EQ(m->failed.keys(), (std::vector<Json>{"A"}));
  const ma::InstancePtr a = m->instance("A");
  EXPECT_EQ(a->strategy_status, "processError");
  EXPECT_EQ(a->fail_log_key, "processError");
  EXPECT_NE(a->fail_log_params.value("error", std::string()).find("the account's check broke"), std::string::npos)
      << a->fail_log_params.dump();
  // The bodies answer their relays: the runner hears the master once each way.
  EXPECT_EQ(master->start_responses.size(), 1u);
  ASSERT_EQ(master->closes.size(), 1u);
  // The failure of one account must not turn the master's own stop into an error stop.
  EXPECT_EQ(master->closes[0].stop_params.value("error", Json()), false);
  ASSERT_EQ(m->bodies.size(), 2u);
  for (const auto& body : m->bodies) EXPECT_FALSE(body->core.run_state);
}

}  // namespace
