/*
 * Drives the leverage, account mode and margin borrowing calls of BaseDao through hooks whose
 * answers come from a script, and checks the results, caches, flags, error stamps and logs they
 * leave. A test queues Steps or sets a standing answer on ScriptedDao and awaits a public method
 * with run(); that method reaches the overridden hook, which records the call and plays the next
 * Step. Scripts have to be in place before the call, because a hook with nothing to play falls
 * through to the base class. The dao, the clock and the log channel belong to the fixture, so
 * within one test later checks build on what earlier calls left behind. Plain BaseDao objects on
 * the same channel show what happens when a class does not provide a hook.
 */
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/dao_test_support.h"

namespace {

using dao_test_support::record;
using dao_test_support::relay_failure;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::ReturnCodeResult;
using exceptions::common_exception::CommonException;
using lib::Json;

constexpr const char* IDENTIFIER = "ethswapusdt:binance";

// One answer of a hook: a value, or it raises.
using Step = std::function<Json()>;

// Every hook of this section played from a per-hook script; a hook without a
// script keeps the base behaviour (its refusal). `always` answers once the
// script has run out.
class ScriptedDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  // Played front to back, one Step per hook call, and preferred over a standing answer. Steps a
  // test leaves unplayed would answer its next call of that hook.
  std::map<std::string, std::deque<Step>> steps;
  std::map<std::string, Step> always;
  // Entries are added in call order and before the Step runs, so a call that ends in an exception
  // is counted too.
  std::vector<std::pair<std::string, Json>> calls;  // hook and its arguments
  // Sends leverage reads through the position-based helper of the base class. It is tested first,
  // so it wins over any script for get_leverage_detail.
  bool leverage_from_position = false;

  int count(const std::string& hook) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& call : calls) n += call.first == hook;
    return n;
  }

  asio::awaitable<Json> get_leverage_detail(std::string side) override {
    if (leverage_from_position) {
      // Recorded by hand because this path does not go through play(). The helper then asks for a
      // position refresh, which lands in the update_position override below.
      calls.emplace_back("get_leverage_detail", side);
      co_return co_await _get_leverage_detail_from_position(side);
    }
    if (!scripted("get_leverage_detail")) co_return co_await BaseDao::get_leverage_detail(side);
    co_return play("get_leverage_detail", side);
  }
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side = std::nullopt) override {
    if (!scripted("adjust_leverage_detail")) co_return co_await BaseDao::adjust_leverage_detail(leverage, side);
    // A missing side is recorded as null, so the recorded arguments have two elements either way:
    // [20, "long"] or [20, null]. The Step itself has to yield a JSON boolean.
    co_return play("adjust_leverage_detail", Json{leverage, side ? Json(*side) : Json(nullptr)}).get<bool>();
  }
  asio::awaitable<bool> update_position(bool is_update = false) override {
    if (!scripted("update_position")) co_return co_await BaseDao::update_position(is_update);
    co_return play("update_position", is_update).get<bool>();
  }
  asio::awaitable<Json> init_position_mode_return_code_details() override {
    // The script keys from here on are short names, not the method names; a script under the full
    // method name would never be found and the base refusal would answer instead.
    if (!scripted("position_mode")) co_return co_await BaseDao::init_position_mode_return_code_details();
    // Hooks without parameters record null as their arguments.
    co_return play("position_mode", nullptr);
  }
  asio::awaitable<Json> init_margin_mode_return_code_details() override {
    if (!scripted("margin_mode")) co_return co_await BaseDao::init_margin_mode_return_code_details();
    co_return play("margin_mode", nullptr);
  }
  asio::awaitable<Json> init_asset_mode_return_code_details() override {
    if (!scripted("asset_mode")) co_return co_await BaseDao::init_asset_mode_return_code_details();
    co_return play("asset_mode", nullptr);
  }
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override {
    if (!scripted("adjust_margin_mode")) co_return co_await BaseDao::adjust_margin_mode_detail(margin_mode);
    co_return play("adjust_margin_mode", margin_mode).get<bool>();
  }
  asio::awaitable<Json> get_account_conf_details() override {
    if (!scripted("account_conf")) co_return co_await BaseDao::get_account_conf_details();
    co_return play("account_conf", nullptr);
  }
  asio::awaitable<Json> get_api_restrictions_details() override {
    if (!scripted("api_restrictions")) co_return co_await BaseDao::get_api_restrictions_details();
    co_return play("api_restrictions", nullptr);
  }
  asio::awaitable<Json> max_borrow_details(std::string asset, bool is_update = false) override {
    if (!scripted("max_borrow")) co_return co_await BaseDao::max_borrow_details(asset, is_update);
    co_return play("max_borrow", Json{asset, is_update});
  }
  asio::awaitable<Json> borrow_limit_details(std::string asset, bool is_update = false) override {
    if (!scripted("borrow_limit")) co_return co_await BaseDao::borrow_limit_details(asset, is_update);
    co_return play("borrow_limit", Json{asset, is_update});
  }
  asio::awaitable<bool> borrow_details(std::string asset, Json amount) override {
    if (!scripted("borrow")) co_return co_await BaseDao::borrow_details(asset, amount);
    co_return play("borrow", Json{asset, amount}).get<bool>();
  }
  asio::awaitable<bool> repay_details(std::string asset, Json amount) override {
    if (!scripted("repay")) co_return co_await BaseDao::repay_details(asset, amount);
    co_return play("repay", Json{asset, amount}).get<bool>();
  }

 private:
  // A queue that play() has emptied counts as no script. With two queued Steps and no standing
  // answer, the third call of the hook therefore goes to the base class.
  bool scripted(const std::string& hook) const {
    auto queued = steps.find(hook);
    return (queued != steps.end() && !queued->second.empty()) || always.count(hook);
  }
  // Callers check scripted() first, so either the queue has a Step or the lookup in the standing
  // answers succeeds.
  Json play(const std::string& hook, Json args) {
    calls.emplace_back(hook, std::move(args));
    // This may create an empty queue for a hook that has only a standing answer; scripted() tests
    // for emptiness, so the extra entry changes nothing.
    auto& queue = steps[hook];
    if (queue.empty()) return always.at(hook)();
    // The Step leaves the queue before it runs. One that throws is thereby used up, and the next
    // call gets the following Step instead of the same failure again.
    Step step = std::move(queue.front());
    queue.pop_front();
    return step();
  }
};

Step answer(Json value) {
  // The lambda keeps its own copy of the value, so the same Step can answer any number of calls.
  return [value] { return value; };
}
Step fail(int code) {
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void and would not convert to Step.
  return [code]() -> Json { throw relay_failure(code); };
}
Step crash() {
  // Not a relay failure, so the methods under test treat it as an unexpected error: the log keys
  // end in Error instead of Fail, and the reads that return a code give 304.
  return []() -> Json { throw std::runtime_error("boom"); };
}

// The expected host log after fail(). The message is "m" whatever code was raised, so the code has
// to be checked through the result or the local log.
Json fail_record(const char* log_key) { return record("error", log_key, {{"msg", "m"}}); }
Json success_record(const char* log_key) { return record("success", log_key, Json::object()); }

class BaseModesTest : public dao_test_support::DaoFixture<ScriptedDao> {
 protected:
  // The clock starts at a fraction of a second, while the stamps the tests expect are whole:
  // something stored at 1000.4 carries the time 1000.
  BaseModesTest() : DaoFixture(IDENTIFIER, 1000.4) {}

  // Appends to the queue, so Steps still waiting from an earlier script() call are played first.
  void script(const std::string& hook, std::vector<Step> answers) {
    for (Step& step : answers) dao->steps[hook].push_back(std::move(step));
  }
  // The error message the last error log carried.
  std::string last_error_message() const { return channel->logs.back()["params"]["error"].get<std::string>(); }
};

// ---- leverage -------------------------------------------------------------------

TEST_F(BaseModesTest, ALeverageIsServedThirtySecondsPerSideAndComesBackFromTheCacheAsANumber) {
  // A text on purpose: it shows that a fetched value is passed through untouched while a cached
  // one is converted.
  dao->always["get_leverage_detail"] = answer("20");
  // Fetched: returned exactly as the hook gave it and stored with the whole second.
  EXPECT_EQ(run(dao->get_leverage("long")), "20");
  // The thirty seconds count from this whole second, not from 1000.4. The entry is still good at
  // 1029.9 and is due at 1030.0, which is 29.6 seconds after the actual fetch.
  EXPECT_EQ(dao->cache_leverage_data["long"], (Json{{"leverage", "20"}, {"time", 1000}}));
  set_time(1029.9);
  Json cached = run(dao->get_leverage("long"));
  EXPECT_TRUE(cached.is_number_float());
  EXPECT_EQ(cached, 20.0);
  EXPECT_EQ(dao->count("get_leverage_detail"), 1);
  // The other side has an entry of its own.
  EXPECT_EQ(run(dao->get_leverage("short")), "20");
  EXPECT_EQ(dao->count("get_leverage_detail"), 2);

  set_time(1030.0);
  dao->always["get_leverage_detail"] = answer(25);
  EXPECT_EQ(run(dao->get_leverage("long")), 25);
  // The refetch renews the stamp as well as the value, so a new window starts at 1030.
  EXPECT_EQ(dao->cache_leverage_data["long"], (Json{{"leverage", 25}, {"time", 1030}}));
  // A forced read asks the hook even with a fresh entry and overwrites it.
  dao->always["get_leverage_detail"] = answer(30);
  // The arguments after the side are is_send and the forced read.
  EXPECT_EQ(run(dao->get_leverage("long", true, true)), 30);
  EXPECT_EQ(run(dao->get_leverage("long")), 30.0);
  // Four calls: long, short, long after expiry, and the forced long. The unforced read just above
  // came from the entry that the forced one wrote.
  EXPECT_EQ(dao->count("get_leverage_detail"), 4);
  EXPECT_EQ(dao->calls.back().second, "long");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseModesTest, SettingTheWallClockNeitherExpiresNorProlongsTheModeCaches) {
  // A leverage (30 s) and a position mode (5 s) cached at second 1000, then
  // the wall clock set: each is served until its own seconds have passed.
  const Json reply = {{"dualSidePosition", true}};
  // An hour and a day, each forwards and backwards: a jump forwards could expire an entry early, a
  // jump backwards could keep it alive too long.
  for (const double jump : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(jump);
    // Each jump needs a new dao with empty caches and call counts, or the expected count of 1
    // would fail from the second pass on. The test framework has already called SetUp once before
    // the body, so this call comes on top of that one.
    SetUp();
    clock.set_steady(1000.4);
    clock.set_wall(1000.4);
    dao->always["get_leverage_detail"] = answer(20);
    dao->always["position_mode"] = answer(reply);
    EXPECT_EQ(run(dao->get_leverage("long")), 20);
    EXPECT_EQ(run(dao->init_position_mode_return_code()).result, reply);

    // The jump falls between filling the caches and reading them again, the only moment at which
    // it could distort an entry's age.
    clock.shift_wall(jump);
    set_time(1004.9);
    EXPECT_EQ(run(dao->init_position_mode_return_code()).result, reply);
    EXPECT_EQ(dao->count("position_mode"), 1);
    // The position mode window ends at 1000 + 5, so this exact second asks the hook again.
    set_time(1005.0);
    EXPECT_EQ(run(dao->init_position_mode_return_code()).result, reply);
    EXPECT_EQ(dao->count("position_mode"), 2);

    set_time(1029.9);
    EXPECT_EQ(run(dao->get_leverage("long")), 20.0);
    EXPECT_EQ(dao->count("get_leverage_detail"), 1);
    set_time(1030.0);
    EXPECT_EQ(run(dao->get_leverage("long")), 20);
    EXPECT_EQ(dao->count("get_leverage_detail"), 2);
    // Pairs with the SetUp of this pass; the framework still calls TearDown once more after the
    // body.
    TearDown();
  }
}

TEST_F(BaseModesTest, ALeverageThatCannotBeServedSendsTheReadToTheHook) {
  // none from the hook is stored but never served.
  dao->always["get_leverage_detail"] = answer(nullptr);
  EXPECT_TRUE(run(dao->get_leverage("long")).is_null());
  EXPECT_TRUE(run(dao->get_leverage("long")).is_null());
  EXPECT_EQ(dao->count("get_leverage_detail"), 2);
  // The entry is fresh, yet the second read above went to the hook: it is the null value, not the
  // age, that keeps it from being served.
  EXPECT_EQ(dao->cache_leverage_data["long"], (Json{{"leverage", nullptr}, {"time", 1000}}));

  // Entries a fresh one would be taken from, but which cannot be read.
  const std::vector<Json> unusable = {
      Json{{"leverage", 5}},                     // no time: stored at second 0
      Json{{"leverage", 5}, {"time", "soon"}},   // unreadable time
      Json{{"leverage", "x"}, {"time", 1000}},   // not a number
      Json{{"leverage", "nan"}, {"time", 1000}}, // not a leverage at all
  };
  dao->always["get_leverage_detail"] = answer(7);
  for (const Json& entry : unusable) {
    // Put in place anew for each case, because the read that follows overwrites the entry with the
    // hook's 7.
    dao->cache_leverage_data["long"] = entry;
    EXPECT_EQ(run(dao->get_leverage("long")), 7) << entry;
  }
  // Two calls from the null reads plus one for each of the four entries, six in all.
  EXPECT_EQ(dao->count("get_leverage_detail"), 2 + static_cast<int>(unusable.size()));
}

TEST_F(BaseModesTest, AFailedLeverageReadIsNoneLeavesTheCacheAndItsErrorLogAlwaysReachesTheHost) {
  // At second 1000 this entry is 100 seconds old, so every read goes to the hook, and any write to
  // the cache after a failure would show.
  dao->cache_leverage_data["long"] = Json{{"leverage", 5}, {"time", 900}};
  script("get_leverage_detail", {fail(10006), fail(10006), crash()});

  EXPECT_TRUE(run(dao->get_leverage("long")).is_null());
  EXPECT_EQ(channel->logs, std::vector<Json>{fail_record("getLeverageFail")});
  // The failure log follows is_send ...
  EXPECT_TRUE(run(dao->get_leverage("long", false)).is_null());
  EXPECT_EQ(channel->logs.size(), 1u);
  // ... the error log does not.
  EXPECT_TRUE(run(dao->get_leverage("long", false)).is_null());
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[1]["log_type"], "processError");
  EXPECT_EQ(channel->logs[1]["log_key"], "getLeverageError");
  const std::string message = last_error_message();
  EXPECT_NE(message.find("boom"), std::string::npos);

  EXPECT_EQ(dao->cache_leverage_data["long"], (Json{{"leverage", 5}, {"time", 900}}));
  EXPECT_FALSE(dao->error_time.has_value());
  // The flags are held as pointers to members, so the loop also covers a flag added to that list
  // later. A leverage read has no flag of its own and lowers none.
  for (bool BaseDao::*flag : dao_v2::exchange::base::HEALTH_FLAGS) EXPECT_TRUE((*dao).*flag);
  EXPECT_NE(local_log("request.log").find("获取杠杆失败 code 10006, message m, data d"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("获取杠杆失败 " + message), std::string::npos);

  // A class without a leverage read: the refusal, logged, and none.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  // The name is set here because the whole log record is compared below; the tests that check only
  // a code or the params leave it unset.
  bare->name = "ETH/USDT";
  EXPECT_TRUE(run(bare->get_leverage("short")).is_null());
  EXPECT_EQ(channel->logs.back(), record("error", "getLeverageFail", {{"msg", "不支持该操作"}}));
  EXPECT_EQ(bare->cache_leverage_data, Json::object());
}

// The leverage of the requested side counts only when it is above zero; otherwise the other side's
// value is returned without that test, even if it is 0. With long 0 and short 20 the answer for
// long is 20, and with short -1 and long 3 the answer for short is 3.
TEST_F(BaseModesTest, ThePositionGivesTheLeverageOfTheSideOrElseTheOtherSidesAsItStands) {
  struct Case {
    const char* side;
    Json position;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"long", {{"long", {{"leverage", 0}}}, {"short", {{"leverage", 20}}}}, 20},
      {"long", {{"long", {{"leverage", 10}}}, {"short", {{"leverage", 20}}}}, 10},
      {"long", {{"long", {{"leverage", 0}}}, {"short", {{"leverage", 0}}}}, 0},
      {"long", {{"long", {{"total", 1}}}}, 0},            // no leverage, no short entry
      {"long", {{"short", {{"total", 1}}}}, nullptr},     // no long entry, short without leverage
      {"long", {{"long", {{"leverage", "5"}}}}, "5"},     // a text is handed on unchanged
      {"short", {{"long", {{"leverage", 3}}}, {"short", {{"leverage", -1}}}}, 3},
      {"short", {{"long", {{"leverage", 3}}}, {"short", {{"leverage", 8}}}}, 8},
      {"short", {{"long", {{"leverage", nullptr}}}}, nullptr},
      {"long", Json::object(), nullptr},                  // empty position
      {"both", {{"long", {{"leverage", 3}}}}, nullptr},   // no such side
  };
  dao->leverage_from_position = true;
  for (const Case& c : cases) {
    dao->position_update_time = 0;  // due, so the record below is loaded
    // Plays the part of a refresh: it stores the position of this case and reports success. The
    // Step runs within the same iteration, so capturing by reference is enough.
    dao->steps["update_position"].push_back([&] {
      dao->cache_position_data = c.position;
      return Json(true);
    });
    // Forced, because all cases run in the same second and a repeated side would otherwise be
    // answered from the leverage cache.
    EXPECT_EQ(run(dao->get_leverage(c.side, true, true)), c.expected) << c.side << " " << c.position;
  }
  // Exactly one refresh per case shows that each result came from its own position.
  EXPECT_EQ(dao->count("update_position"), static_cast<int>(cases.size()));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseModesTest, ThePositionBasedLeverageNeverForcesARefresh) {
  dao->leverage_from_position = true;
  script("update_position", {[&] {
           dao->cache_position_data = {{"long", {{"leverage", 12}}}};
           return Json(true);
         }});
  EXPECT_EQ(run(dao->get_leverage("long", true, true)), 12);
  // A forced leverage read within the position interval reads the position as cached.
  dao->cache_position_data["long"]["leverage"] = 15;
  later(5);
  EXPECT_EQ(run(dao->get_leverage("long", true, true)), 15);
  EXPECT_EQ(dao->count("update_position"), 1);
  // Both forced reads reached the leverage hook, but only the first one led to a position refresh.
  EXPECT_EQ(dao->count("get_leverage_detail"), 2);

  // Once the refresh is due and fails, there is no leverage, and none is stored.
  later(60);
  script("update_position", {answer(false)});
  // Not forced: the leverage stored at 1005 is 60 seconds old by now, so the read reaches the hook
  // by itself.
  EXPECT_TRUE(run(dao->get_leverage("long")).is_null());
  // The failed refresh is no exception to the caller: the helper yields null, and that null
  // replaces the stored 15. The stamp is 1000.4 + 5 + 60 cut to 1065.
  EXPECT_EQ(dao->cache_leverage_data["long"], (Json{{"leverage", nullptr}, {"time", 1065}}));
  EXPECT_EQ(dao->count("update_position"), 2);
}

TEST_F(BaseModesTest, ALeverageChangeKeepsItsFlagAndEveryAnswerOfTheHookCountsAsSuccess) {
  // Without a leverage nothing happens at all, even while the flag is down.
  dao->adjust_leverage_state = false;
  EXPECT_FALSE(run(dao->adjust_leverage()));
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_EQ(dao->count("adjust_leverage_detail"), 0);
  dao->adjust_leverage_state = true;

  // Consumed in this order by the four calls below: two failures, then two answers.
  script("adjust_leverage_detail", {fail(10006), crash(), answer(false), answer(true)});
  EXPECT_FALSE(run(dao->adjust_leverage(20, true, "long")));
  EXPECT_FALSE(dao->adjust_leverage_state);
  EXPECT_EQ(dao->error_time, 1000);
  EXPECT_EQ(dao->calls.back().second, (Json{20, "long"}));

  // 1010.7 would round up to 1011, so the expected stamp of 1010 shows that the fraction is cut
  // off.
  set_time(1010.7);
  EXPECT_FALSE(run(dao->adjust_leverage(20, false)));
  EXPECT_EQ(dao->error_time, 1010);
  EXPECT_EQ(dao->calls.back().second, (Json{20, nullptr}));

  // A false answer after the failures is the recovery, sent whatever is_send says.
  set_time(1020.0);
  // The result is the hook's own false, the same as after a failure; only the flag tells the two
  // apart.
  EXPECT_FALSE(run(dao->adjust_leverage(10, false, "short")));
  EXPECT_TRUE(dao->adjust_leverage_state);
  // A success leaves error_time at the last failure instead of clearing it.
  EXPECT_EQ(dao->error_time, 1010);
  EXPECT_TRUE(run(dao->adjust_leverage(10)));

  // Four calls, two logs: the crash was made with is_send false and stayed local, and the last
  // success found the flag already up and had nothing to recover from.
  EXPECT_EQ(channel->logs,
            (std::vector<Json>{fail_record("adjustLeverageFail"), success_record("adjustLeverageSuccess")}));
  EXPECT_NE(local_log("process.log").find("杠杆调整失败, "), std::string::npos);
  const std::string request = local_log("request.log");
  EXPECT_NE(request.find("杠杆调整失败 code 10006"), std::string::npos);
  EXPECT_NE(request.find("杠杆调整恢复正常"), std::string::npos);

  // A class that cannot change leverage refuses, and the flag goes down.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  EXPECT_FALSE(run(bare->adjust_leverage(5, true, "long")));
  EXPECT_FALSE(bare->adjust_leverage_state);
  EXPECT_EQ(channel->logs.back()["params"], (Json{{"msg", "不支持该操作"}}));
}

// ---- account modes --------------------------------------------------------------

TEST_F(BaseModesTest, APositionModeReplyIsServedFiveSecondsFromWhenTheHookAnswered) {
  const Json reply = {{"dualSidePosition", true}};
  // The hook takes two seconds: the window starts when it answered.
  set_time(998.2);
  // The Step moves the clock while the hook is being awaited, as a slow exchange would.
  script("position_mode", {[&] {
           set_time(1000.6);
           return reply;
         }});
  ReturnCodeResult<Json> first = run(dao->init_position_mode_return_code());
  EXPECT_EQ(first.code, 200);
  EXPECT_EQ(first.result, reply);
  // 1000 + 5, the second at which the reply expires. Counted from the start of the call it would
  // be 1003, and the read at 1004.9 would have asked again.
  EXPECT_EQ(dao->cache_position_mode_time, 1005);
  set_time(1004.9);
  EXPECT_EQ(run(dao->init_position_mode_return_code()).result, reply);
  EXPECT_EQ(dao->count("position_mode"), 1);

  set_time(1005.0);
  // The false is played at 1005 and cached until 1010; the two failures answer the reads at 1010
  // and 1011.
  script("position_mode", {answer(false), fail(10006), crash()});
  EXPECT_EQ(run(dao->init_position_mode_return_code()).result, false);
  set_time(1009.0);
  // A false reply is served like any other.
  EXPECT_EQ(run(dao->init_position_mode_return_code()).result, false);
  EXPECT_EQ(dao->count("position_mode"), 2);

  // Failures leave the cache as it was and stamp error_time every time.
  set_time(1010.0);
  ReturnCodeResult<Json> refused = run(dao->init_position_mode_return_code());
  EXPECT_EQ(refused.code, 10006);
  EXPECT_TRUE(refused.result.is_null());
  EXPECT_EQ(dao->error_time, 1010);
  set_time(1011.0);
  // Asks again one second after a failure: the refused read did not extend the old expiry, so
  // nothing holds the next attempt back.
  ReturnCodeResult<Json> broken = run(dao->init_position_mode_return_code(false));
  EXPECT_EQ(broken.code, 304);
  EXPECT_TRUE(broken.result.is_null());
  EXPECT_EQ(dao->error_time, 1011);
  // Both parts of the entry are still those written at 1005. The old reply is kept but not
  // returned in place of the failed read.
  EXPECT_EQ(dao->cache_position_mode_data, false);
  EXPECT_EQ(dao->cache_position_mode_time, 1010);
  ASSERT_EQ(channel->logs.size(), 1u);  // the error log stayed local
  EXPECT_EQ(channel->logs[0], fail_record("getPositionModeFail"));
  EXPECT_NE(local_log("process.log").find("获取持仓模式配置失败, "), std::string::npos);
}

TEST_F(BaseModesTest, ANonePositionModeReplyIsStoredButEveryReadAsksAgain) {
  dao->always["position_mode"] = answer(nullptr);
  for (int i = 0; i < 3; ++i) {
    ReturnCodeResult<Json> got = run(dao->init_position_mode_return_code());
    EXPECT_EQ(got.code, 200);
    EXPECT_TRUE(got.result.is_null());
  }
  EXPECT_EQ(dao->count("position_mode"), 3);
  EXPECT_TRUE(dao->cache_position_mode_data.is_null());
  // The expiry is written for a null reply too, and the clock never reaches it here; it is the
  // null that makes each read ask.
  EXPECT_EQ(dao->cache_position_mode_time, 1005);

  // An empty mapping is a reply.
  dao->always["position_mode"] = answer(Json::object());
  run(dao->init_position_mode_return_code());
  // The read before it stored the empty object and this one is served from the cache, so the count
  // rises by only one, from 3 to 4.
  EXPECT_EQ(run(dao->init_position_mode_return_code()).result, Json::object());
  EXPECT_EQ(dao->count("position_mode"), 4);
}

// Margin mode and asset mode behave alike, so one body runs over both, with the method to call
// wrapped in a function and the keys and texts in the table.
TEST_F(BaseModesTest, TheOtherModeReadsAskEveryTimeAndStampEveryFailure) {
  using Read = std::function<asio::awaitable<ReturnCodeResult<Json>>(BaseDao&, std::optional<bool>)>;
  struct Case {
    const char* hook;
    Read read;
    const char* fail_key;
    const char* error_key;
    const char* error_text;
  };
  const std::vector<Case> cases = {
      {"margin_mode", [](BaseDao& d, std::optional<bool> s) { return d.init_margin_mode_return_code(s); },
       "getMarginModeFail", "getMarginModeError", "获取保证金模式配置失败, "},
      {"asset_mode", [](BaseDao& d, std::optional<bool> s) { return d.init_asset_mode_return_code(s); },
       "getAssetModeFail", "getAssetModeError", "获取资产模式配置失败, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    // Both cases use the same dao and channel, so the logs and error stamp of the first must go
    // before the second is counted.
    channel->logs.clear();
    dao->error_time.reset();
    script(c.hook, {answer({{"mode", 1}}), answer({{"mode", 2}}), fail(10004), crash()});
    set_time(1000.0);
    EXPECT_EQ(run(c.read(*dao, true)).result, (Json{{"mode", 1}}));
    ReturnCodeResult<Json> second = run(c.read(*dao, true));
    EXPECT_EQ(second.code, 200);
    EXPECT_EQ(second.result, (Json{{"mode", 2}}));
    // Two reads in the same second gave two calls and two different replies, so there is no cache
    // in between.
    EXPECT_EQ(dao->count(c.hook), 2);
    EXPECT_FALSE(dao->error_time.has_value());

    ReturnCodeResult<Json> refused = run(c.read(*dao, true));
    EXPECT_EQ(refused.code, 10004);
    EXPECT_TRUE(refused.result.is_null());
    // The stamp is taken from the clock at each failure, which is why the clock moves on one
    // second before the next one.
    EXPECT_EQ(dao->error_time, 1000);
    set_time(1001.0);
    ReturnCodeResult<Json> broken = run(c.read(*dao, true));
    EXPECT_EQ(broken.code, 304);
    EXPECT_EQ(dao->error_time, 1001);
    ASSERT_EQ(channel->logs.size(), 2u);
    EXPECT_EQ(channel->logs[0], fail_record(c.fail_key));
    EXPECT_EQ(channel->logs[1]["log_key"], c.error_key);
    EXPECT_EQ(channel->logs[1]["log_type"], "processError");
    EXPECT_NE(local_log("process.log").find(c.error_text + last_error_message()), std::string::npos);
    // No health flag is involved.
    for (bool BaseDao::*flag : dao_v2::exchange::base::HEALTH_FLAGS) EXPECT_TRUE((*dao).*flag);

    // A class without the query: the refusal's code; is_send false keeps it local.
    auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
    // 10030 is the code of the base class refusal; it comes back to the caller like the code of a
    // relay failure.
    EXPECT_EQ(run(c.read(*bare, false)).code, 10030);
    EXPECT_TRUE(bare->error_time.has_value());
    // Still the two logs of the scripted dao, although the refusal has stamped error_time.
    EXPECT_EQ(channel->logs.size(), 2u);
  }
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  EXPECT_EQ(run(bare->init_position_mode_return_code()).code, 10030);
}

TEST_F(BaseModesTest, AMarginModeChangeReturnsTheHooksAnswerAndFalseAfterAFailure) {
  // A class without the change has nothing to do: true, nothing sent.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  EXPECT_TRUE(run(bare->adjust_margin_mode("isolated")));

  // The false comes first to show that a negative answer is not handled as a failure: it is
  // returned and nothing is logged.
  script("adjust_margin_mode", {answer(false), fail(10006), crash(), answer(true)});
  EXPECT_FALSE(run(dao->adjust_margin_mode("cross")));
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_FALSE(run(dao->adjust_margin_mode("cross")));
  EXPECT_FALSE(run(dao->adjust_margin_mode("cross", false)));
  EXPECT_TRUE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_EQ(dao->calls.back().second, "isolated");
  // Of the two failures only the first was allowed to send. The crash with is_send false is found
  // in the local process log alone.
  EXPECT_EQ(channel->logs, std::vector<Json>{fail_record("adjustMarginModeFail")});
  EXPECT_NE(local_log("process.log").find("调整保证金模式失败, "), std::string::npos);
  // Unlike the mode reads, a failed change leaves no error stamp.
  EXPECT_FALSE(dao->error_time.has_value());
}

TEST_F(BaseModesTest, BothAccountConfigurationFormsShareOneFlagAndRecoverOnce) {
  // Six Steps for six reads that alternate between the plain form and the one with a code, so each
  // failure and recovery crosses from one form to the other.
  script("account_conf", {fail(10006), crash(), answer({{"acct", 1}}), answer({{"acct", 2}}), fail(10004),
                          answer({{"acct", 3}})});
  EXPECT_TRUE(run(dao->get_account_conf()).is_null());
  EXPECT_FALSE(dao->get_account_conf_state);
  ReturnCodeResult<Json> broken = run(dao->get_account_conf_return_code());
  EXPECT_EQ(broken.code, 304);
  EXPECT_TRUE(broken.result.is_null());
  // The first success, in either form, sends the one recovery log.
  EXPECT_EQ(run(dao->get_account_conf(false)), (Json{{"acct", 1}}));
  EXPECT_TRUE(dao->get_account_conf_state);
  ReturnCodeResult<Json> ok = run(dao->get_account_conf_return_code());
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.result, (Json{{"acct", 2}}));
  ReturnCodeResult<Json> refused = run(dao->get_account_conf_return_code());
  EXPECT_EQ(refused.code, 10004);
  EXPECT_TRUE(refused.result.is_null());
  EXPECT_EQ(run(dao->get_account_conf_return_code()).result, (Json{{"acct", 3}}));

  // Fail, error, recovery, fail, recovery. The read that returned acct 2 added nothing because the
  // flag was already up.
  ASSERT_EQ(channel->logs.size(), 5u);
  EXPECT_EQ(channel->logs[0], fail_record("getAccountConfFail"));
  EXPECT_EQ(channel->logs[1]["log_key"], "getAccountConfError");
  EXPECT_EQ(channel->logs[2], success_record("getAccountConfSuccess"));
  EXPECT_EQ(channel->logs[3], fail_record("getAccountConfFail"));
  EXPECT_EQ(channel->logs[4], success_record("getAccountConfSuccess"));
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_NE(local_log("request.log").find("获取账户配置接口恢复"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("获取账户配置失败, "), std::string::npos);

  // A class without the read: the refusal, with none as the reply.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  EXPECT_EQ(run(bare->get_account_conf_return_code()).code, 10030);
  EXPECT_TRUE(run(bare->get_account_conf()).is_null());
  EXPECT_FALSE(bare->get_account_conf_state);
}

TEST_F(BaseModesTest, APermissionReadFailingQuietlyStillRecoversLoudly) {
  // The crash comes first with is_send false, so the host has heard of no failure when the
  // recovery log arrives.
  script("api_restrictions", {crash(), answer({{"enableSpotAndMarginTrading", true}}), fail(10006)});
  EXPECT_TRUE(run(dao->get_api_restrictions(false)).is_null());
  EXPECT_FALSE(dao->get_api_restrictions_state);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("process.log").find("获取api权限失败, "), std::string::npos);

  EXPECT_EQ(run(dao->get_api_restrictions(false)), (Json{{"enableSpotAndMarginTrading", true}}));
  EXPECT_TRUE(dao->get_api_restrictions_state);
  EXPECT_EQ(channel->logs, std::vector<Json>{success_record("getApiRestrictionsSuccess")});
  EXPECT_TRUE(run(dao->get_api_restrictions()).is_null());
  EXPECT_EQ(channel->logs.back(), fail_record("getApiRestrictionsFail"));
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_NE(local_log("request.log").find("获取api权限接口恢复正常"), std::string::npos);
}

// ---- margin borrowing -----------------------------------------------------------

TEST_F(BaseModesTest, BorrowingHandsOnTheHooksAnswerAndTheArguments) {
  script("max_borrow", {answer(0), answer(12.5)});
  script("borrow_limit", {answer(100)});
  script("borrow", {answer(false), answer(true)});
  script("repay", {answer(true)});
  // Zero is a valid answer and stays distinct from the null that a failed read gives.
  EXPECT_EQ(run(dao->max_borrow("usdt")), 0);
  EXPECT_EQ(run(dao->max_borrow("eth", true)), 12.5);
  // The third and fourth arguments are is_send and is_send_continue. They steer only the logging
  // and the failure result, so the hook sees just the asset and is_update.
  EXPECT_EQ(run(dao->borrow_limit("usdt", true, true, true)), 100);
  EXPECT_FALSE(run(dao->borrow("eth", "0.5")));
  EXPECT_TRUE(run(dao->borrow("eth", 0.5, true, true)));
  EXPECT_TRUE(run(dao->repay("eth", "0.50")));
  const std::vector<std::pair<std::string, Json>> expected = {
      {"max_borrow", {"usdt", false}}, {"max_borrow", {"eth", true}}, {"borrow_limit", {"usdt", true}},
      {"borrow", {"eth", "0.5"}},      {"borrow", {"eth", 0.5}},      {"repay", {"eth", "0.50"}}};
  // Compares order and arguments together. Amounts keep the type and spelling they came in with:
  // "0.5" stays a text, 0.5 a number, and "0.50" keeps its last zero.
  EXPECT_EQ(dao->calls, expected);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseModesTest, ABorrowLimitShortOfAssetAnswersMinusOneOnlyForACallerThatCarriesOn) {
  // Builds the same failure with its code as a text, since a code may come as a number or as a
  // string and both must be recognised.
  auto text_code = [] {
    CommonException e = relay_failure(10005);
    e.set_code("10005");
    return e;
  };
  struct Case {
    const char* name;
    Step step;
    bool is_send_continue;
    Json expected;
    const char* log_key;
  };
  // The -1 needs both the code 10005 and is_send_continue. Taking away either one gives null and
  // the ordinary log key, and a plain error gives null under the error key.
  const std::vector<Case> cases = {
      {"10005, carrying on", fail(10005), true, -1, "borrowLimitFailAndContinue"},
      {"\"10005\", carrying on", [&]() -> Json { throw text_code(); }, true, -1, "borrowLimitFailAndContinue"},
      {"another code, carrying on", fail(10006), true, nullptr, "getBorrowLimitFail"},
      {"10005, stopping", fail(10005), false, nullptr, "getBorrowLimitFail"},
      {"\"10005\", stopping", [&]() -> Json { throw text_code(); }, false, nullptr, "getBorrowLimitFail"},
      {"plain error, carrying on", crash(), true, nullptr, "getBorrowLimitError"},
  };
  for (const Case& c : cases) {
    channel->logs.clear();
    // One Step per case, used up by the single read below, so no failure carries over into the
    // next case.
    script("borrow_limit", {c.step});
    EXPECT_EQ(run(dao->borrow_limit("usdt", false, true, c.is_send_continue)), c.expected) << c.name;
    ASSERT_EQ(channel->logs.size(), 1u) << c.name;
    EXPECT_EQ(channel->logs[0]["log_key"], c.log_key) << c.name;
  }
  EXPECT_NE(local_log("request.log").find("获取平台限制额度失败 code 10005"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("获取平台限制额度失败, "), std::string::npos);
  EXPECT_FALSE(dao->error_time.has_value());
}

TEST_F(BaseModesTest, FailedBorrowingGivesTheNeutralResultsWithTheirLogs) {
  script("max_borrow", {fail(10006), crash()});
  script("borrow", {fail(10005), fail(10006), crash()});
  script("repay", {fail(10006), crash()});
  EXPECT_TRUE(run(dao->max_borrow("usdt")).is_null());
  EXPECT_TRUE(run(dao->max_borrow("usdt")).is_null());
  EXPECT_FALSE(run(dao->borrow("usdt", 1, true, true)));  // the continue key, whatever the code
  EXPECT_FALSE(run(dao->borrow("usdt", 1)));
  // The continue key applies to relay failures only: this crash is made with the same arguments as
  // the first borrow, yet logs borrowError.
  EXPECT_FALSE(run(dao->borrow("usdt", 1, true, true)));
  EXPECT_FALSE(run(dao->repay("usdt", 1)));
  EXPECT_FALSE(run(dao->repay("usdt", 1)));

  std::vector<Json> keys;
  for (const Json& log : channel->logs) keys.push_back(log["log_key"]);
  // One key for each of the seven calls, in call order, so a missing, doubled or swapped log shows
  // up.
  EXPECT_EQ(keys, (std::vector<Json>{"getMaxBorrowFail", "getMaxBorrowError", "borrowFailAndContinue", "borrowFail",
                                      "borrowError", "repayFail", "repayError"}));
  const std::string process = local_log("process.log");
  for (const char* text : {"获取当前最大可借失败, ", "借币失败, ", "还币失败, "}) {
    EXPECT_NE(process.find(text), std::string::npos) << text;
  }
  const std::string request = local_log("request.log");
  for (const char* text : {"获取当前最大可借失败 code", "借币失败 code 10005", "还币失败 code"}) {
    EXPECT_NE(request.find(text), std::string::npos) << text;
  }
  EXPECT_FALSE(dao->error_time.has_value());

  // With is_send false nothing reaches the host, and the results are the same.
  channel->logs.clear();
  // The queues were drained above, so these Steps are the next to be played.
  script("max_borrow", {fail(10006)});
  script("repay", {crash()});
  EXPECT_TRUE(run(dao->max_borrow("usdt", false, false)).is_null());
  EXPECT_FALSE(run(dao->repay("usdt", 1, false)));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseModesTest, AClassWithoutBorrowingGetsTheNeutralResultsOfItsRefusals) {
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  bare->name = "ETH/USDT";
  EXPECT_TRUE(run(bare->max_borrow("usdt")).is_null());
  // Asking to carry on does not help here: the refusal does not carry the code 10005, so the
  // result is null and the key is the ordinary one.
  EXPECT_TRUE(run(bare->borrow_limit("usdt", false, true, true)).is_null());
  EXPECT_FALSE(run(bare->borrow("usdt", 1)));
  EXPECT_FALSE(run(bare->repay("usdt", 1, false)));
  const Json refused = {{"msg", "不支持该操作"}};
  // Three logs for four refusals, because the repay was made with is_send false.
  EXPECT_EQ(channel->logs, (std::vector<Json>{record("error", "getMaxBorrowFail", refused),
                                              record("error", "getBorrowLimitFail", refused),
                                              record("error", "borrowFail", refused)}));
}

}  // namespace
