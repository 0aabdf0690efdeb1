// The multi-account signal master over accounts whose bodies stand still (no
// run of their own): the round report sent once, when each account handed
// the trigger has told or left; the settings changed for every account at
// once or not at all; the set-up's refusals of an account list it cannot run.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_multi.h"
#include "exceptions/common_exception.h"
#include "support/signal_order_fixture.h"

namespace {

using dao_v2::strategy::signal::signal_instance::SignalInstance;
using dao_v2::strategy::signal::signal_multi::SignalMulti;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::signal_order_fixture::BookingSignalOrder;
using support::signal_order_fixture::IDENTIFIER;
using support::signal_order_fixture::SignalOrderFixture;
using support::signal_order_fixture::START;

// Drives a SignalMulti directly and checks what it sends, keeps and passes to its accounts. Most
// tests start with with_accounts, which wires the master, its accounts and their bodies by hand
// without calling init, and then call the master's own methods. Results are read from the warnings
// on the shared channel, from the fields of master and bodies, or from the status record. The
// bodies share one order object as well, so a precision set on it after with_accounts holds for
// each account that keeps it. A test that reports outcomes must call settle before it reads the
// channel. The set-up test skips with_accounts, because init itself is what it checks.
class SignalMultiTest : public SignalOrderFixture {
 protected:
  // The master over accounts of `sheets` (by key), every one running.
  void with_accounts(const std::vector<std::pair<std::string, double>>& sheets) {
    bare_signal();
    // The master gets only an identifier and is never initialised here, so what init would have
    // prepared is set by hand below: the channel, the identifier and the run state.
    master = std::make_shared<SignalMulti>(Json{{"identifier", IDENTIFIER}}, runner, Json("signal-1"));
    master->conn_dao = channel;
    master->identifier = IDENTIFIER;
    master->core.run_state = true;
    int index = 0;
    for (const auto& [key, sheet] : sheets) {
      auto body = std::make_shared<BookingSignalOrder>(Json::object(), runner, Json("signal-1"));
      body->conn_dao = channel;
      body->one_order = order;
      body->identifier = IDENTIFIER;
      // The fixture's settings: a "tv" buy at market on trigger id "123".
      dao_v2::strategy::signal::signal_instance::SignalSettings::of(*signal).apply_to(*body);
      body->total_sheet = sheet;
      // The index is raised before use, so accounts are numbered from 1 in the order of `sheets`.
      // The instances keep that order, and tests rely on it when they take instances[1] as "B".
      auto one = std::make_shared<SignalInstance>(Json{{"api_key_id", key}}, master, ++index);
      one->body = body;
      // Body and account must point at each other: the master reaches the settings through the
      // account, and the body reaches its master through it.
      body->account = one;
      one->started = true;
      master->instances.push_back(one);
      // Being listed in `instances` and being in `running` are separate. Tests add or erase keys
      // in `running` alone to change who receives a trigger without touching the accounts.
      master->running.insert(Json(key));
    }
  }
  // round_outcome is a plain call that cannot wait for a send. Running an empty coroutine gives
  // the engine a turn, so a report that was started can reach the channel before the test looks at
  // it.
  void settle() {
    run([]() -> asio::awaitable<void> { co_return; }());
  }
  std::vector<Json> rounds_sent() { return warnings_of("signalOrderSuccess"); }
  // Takes the account out first and then lets the master handle its end. The instance can still be
  // looked up by key after leaving, which the second line and the later sum over listed accounts
  // both need.
  void leave(const std::string& key) {
    master->leave(Json(key), true);
    run(master->account_ended(master->instance(Json(key)), true));
  }

  std::shared_ptr<SignalMulti> master;
};

TEST_F(SignalMultiTest, TheRoundIsReportedOnceWhenEveryAccountHandedTheTriggerHasToldOrLeft) {
  struct Step {
    const char* key;
    enum { placed, failed, leaves } what;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The report's list once all steps are done; empty: no report.
    std::vector<std::string> listed;
    // Steps after which the report had not gone out yet.
    std::size_t silent_until;
  };
  // `silent_until` is compared with i + 1, so a value of 4 checks for silence after steps 0, 1 and
  // 2. In "one leaves after telling" the fourth step brings C's outcome and completes the round.
  // The fifth repeats that outcome, and the final count of one shows that a finished round is not
  // reported again.
  const std::vector<Case> cases = {
      {"one fails", {{"A", Step::placed}, {"B", Step::failed}, {"C", Step::placed}}, {"A", "C"}, 2},
      {"every one fails", {{"A", Step::failed}, {"B", Step::failed}, {"C", Step::failed}}, {}, 3},
      // An account that told and then left still counts; the round waits for C.
      {"one leaves after telling",
       {{"A", Step::placed}, {"A", Step::leaves}, {"B", Step::placed}, {"C", Step::placed}, {"C", Step::placed}},
       {"A", "B", "C"},
       4},
      // One that left without telling is owed nothing.
      {"one leaves silent", {{"B", Step::placed}, {"A", Step::leaves}, {"C", Step::placed}}, {"B", "C"}, 3},
      // A later outcome of an account replaces its first.
      {"told twice", {{"A", Step::failed}, {"A", Step::placed}, {"B", Step::placed}, {"C", Step::failed}}, {"A", "B"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_accounts({{"A", 0.1}, {"B", 0.2}, {"C", 0.4}});
    order->amount_precision = 3;
    // Opens round "5" with the accounts running at this moment, A, B and C, as its recipients.
    // Outcomes must name the same number as text to reach it.
    master->add_trigger_record(5);
    // Joining after the dispatch, it is no recipient of round 5.
    master->running.insert(Json("D"));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.what == Step::leaves) leave(step.key);
      else master->round_outcome(Json(step.key), "5", step.what == Step::placed);
      settle();
      if (i + 1 < c.silent_until) EXPECT_TRUE(rounds_sent().empty()) << "after step " << i;
    }
    const std::vector<Json> sent = rounds_sent();
    // A round in which no account placed sends nothing at all, rather than a report with an empty
    // list.
    if (c.listed.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The expected list follows the order of the accounts, not the order in which they told. The
    // sum here is not rounded while the master's is, hence the comparison with tolerance: 0.1 +
    // 0.2 + 0.4 gives a value just beside 0.7.
    Json listed = Json::array();
    double sheets = 0;
    for (const std::string& key : c.listed) {
      listed.push_back(key);
      sheets += master->signal_instance(Json(key))->body->total_sheet;
    }
    EXPECT_EQ(sent[0]["api_key_list"], listed);
    EXPECT_DOUBLE_EQ(sent[0]["totalSheet"].get<double>(), sheets);
    // The report also holds "api_key_list", which would sort ahead of "identifier", so this checks
    // that the order in which keys were written is kept.
    EXPECT_EQ(sent[0].begin().key(), "identifier");
  }
}

// The report's sheet total is rounded after each account at the places of its
// order object; an account without one keeps the places last seen.
TEST_F(SignalMultiTest, TheRoundTotalKeepsThePlacesLastSeenOverAnAccountWithoutOrderObject) {
  // B comes last on purpose, so places have been seen before it. The total goes 0.1, then 0.3,
  // then 0.3004, which three places bring back to 0.3. Without the kept places B's 0.0004 would
  // show in the report.
  with_accounts({{"A", 0.1}, {"C", 0.2}, {"B", 0.0004}});
  order->amount_precision = 3;
  master->signal_instance(Json("B"))->body->one_order = nullptr;
  master->add_trigger_record(1);
  for (const char* key : {"A", "C", "B"}) master->round_outcome(Json(key), "1", true);
  settle();
  const std::vector<Json> sent = rounds_sent();
  ASSERT_EQ(sent.size(), 1u);
  // Compared exactly: an unrounded 0.1 + 0.2 is slightly above 0.3 and would fail here.
  EXPECT_EQ(sent[0]["totalSheet"].get<double>(), 0.3);
  EXPECT_EQ(sent[0]["api_key_list"], Json::array({"A", "C", "B"}));
}

TEST_F(SignalMultiTest, AMatchingSignalTriggersTheRunningAccountsOnceOrEachTimeWithRepeatedTriggers) {
  const Json sign{{"method", "trading_view"}, {"id", 123}};
  for (const std::int64_t multi : {0, 1}) {
    SCOPED_TRACE(multi);
    with_accounts({{"A", 0.1}, {"B", 0.2}});
    for (const auto& one : master->instances) std::dynamic_pointer_cast<SignalInstance>(one)->body->multi_trigger = multi;
    // A starting count of 5 tells the two modes apart. With repeated triggers the next round is 6,
    // while a single trigger is always round 1, whatever the count was.
    master->trigger_num = 5;
    // B is not running: it is handed nothing.
    master->running.erase(Json("B"));
    // The same signal is handed in twice, once as an object and once as text. Its id is the number
    // 123 while the setting holds the text "123", so the match must not depend on the type.
    run(master->handler_signal(Json{{"sign", sign}}));
    run(master->handler_signal(Json{{"sign", sign.dump()}}));
    EXPECT_TRUE(run(master->check_trigger()));
    const std::string first = multi == 1 ? "6" : "1";
    EXPECT_EQ(master->trigger_num, multi == 1 ? 6 : 1);
    EXPECT_EQ(master->is_triggered, "1");
    EXPECT_EQ(master->strategy_status, "running");
    ASSERT_TRUE(master->rounds.contains(first));
    EXPECT_EQ(master->rounds[first].recipients.keys(), std::vector<Json>{Json("A")});
    // The second, as text, starts another trigger only when triggers repeat.
    EXPECT_EQ(run(master->check_trigger()), multi == 1);
    EXPECT_EQ(master->rounds.size(), multi == 1 ? 2u : 1u);
    // Each check takes at most one waiting signal. With repeated triggers two checks use up the
    // two signals, and in both modes the third finds nothing.
    EXPECT_FALSE(run(master->check_trigger()));
  }
}

TEST_F(SignalMultiTest, AResetChangesEveryAccountOrNone) {
  struct Case {
    Json params;
    const char* refused;  // the key refused; none: taken
    // The check also receives the master because the expiry is kept there and not on the bodies.
    void (*check)(const dao_v2::strategy::signal::signal_order_base::SignalOrderBase&, const SignalMulti&);
  };
  using Body = dao_v2::strategy::signal::signal_order_base::SignalOrderBase;
  // Refused cases pair a good value with a bad one, such as side "ask" with op "bogus", to show
  // that the good one is not applied either. Among the accepted ones, a price sent alone is
  // ignored while the price type is market, a trigger id "abc" leaves "123" in place, and
  // parameters that are not an object change nothing.
  const std::vector<Case> cases = {
      {{{"side", "buy"}}, "side", nullptr},
      {{{"side", "ask"}, {"op", "bogus"}}, "op", nullptr},
      {{{"multiTrigger", 2}}, "multiTrigger", nullptr},
      {{{"queue", 2}, {"takeProfitRatio", -1}}, "takeProfitRatio", nullptr},
      {{{"priceType", "limit"}, {"price", 25000}, {"side", "ask"}, {"op", ""}},
       nullptr,
       [](const Body& b, const SignalMulti&) {
         EXPECT_EQ(b.price_type, "limit");
         EXPECT_EQ(b.price, 25000);
         EXPECT_EQ(b.side, "ask");
         EXPECT_EQ(b.op, "open");
       }},
      {{{"price", 25000}}, nullptr, [](const Body& b, const SignalMulti&) { EXPECT_EQ(b.price, 0); }},
      {{{"signalType", "rsi"}, {"triggerId", "9"}},
       nullptr,
       [](const Body& b, const SignalMulti&) {
         // Moving to a signal type other than "tv" clears the trigger id, even though the same
         // request carries "9".
         EXPECT_EQ(b.signal_type, "rsi");
         EXPECT_EQ(b.trigger_id, "");
       }},
      {{{"signalType", "tv"}, {"triggerId", 42}}, nullptr,
       [](const Body& b, const SignalMulti&) { EXPECT_EQ(b.trigger_id, "42"); }},
      {{{"triggerId", "abc"}}, nullptr, [](const Body& b, const SignalMulti&) { EXPECT_EQ(b.trigger_id, "123"); }},
      {{{"multiTrigger", "1"}, {"queue", -3}, {"expireTime", -5}, {"stopLossDegree", 0.2}},
       nullptr,
       [](const Body& b, const SignalMulti& m) {
         // The text "1" is read as a number, a negative queue ends as 0, and a negative expiry
         // leaves the master's 77 as it was.
         EXPECT_EQ(b.multi_trigger, 1);
         EXPECT_EQ(b.queue, 0);
         EXPECT_EQ(b.stop_loss_degree, 0.2);
         EXPECT_EQ(m.expire_time, 77);
       }},
      {Json::array(), nullptr, [](const Body& b, const SignalMulti&) { EXPECT_EQ(b.side, "bid"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    with_accounts({{"A", 0.1}, {"B", 0.2}});
    master->expire_time = 77;
    if (c.refused) {
      try {
        run(master->reset_conf(c.params));
        ADD_FAILURE() << "accepted";
      } catch (const CommonException& e) {
        EXPECT_EQ(e.code, 10016);
        EXPECT_EQ(e.message, std::string("参数") + c.refused + "有误");
      }
      // Every body must still hold the fixture's values, so a refusal has to come before the first
      // account is changed.
      for (const auto& one : master->instances) {
        const auto& body = *std::dynamic_pointer_cast<SignalInstance>(one)->body;
        EXPECT_EQ(body.side, "bid");
        EXPECT_EQ(body.op, "open");
        EXPECT_EQ(body.queue, 0);
        EXPECT_EQ(body.multi_trigger, 0);
      }
      continue;
    }
    run(master->reset_conf(c.params));
    for (const auto& one : master->instances) c.check(*std::dynamic_pointer_cast<SignalInstance>(one)->body, *master);
  }
}

TEST_F(SignalMultiTest, TheCheckLoopEndsOnExpiryOnEveryAccountFailedOrOnEveryAccountEnded) {
  struct Case {
    const char* name;
    bool expired;
    std::vector<std::pair<std::string, bool>> left;  // accounts that left, and whether they finished
    const char* status;
    const char* stop_key;
  };
  const std::vector<Case> cases = {
      {"expired", true, {}, "expired", "expired"},
      // The first failed account's report is the master's.
      {"every one failed", false, {{"B", false}, {"A", false}}, "keyError", "keyError"},
      // One finished, one failed: the master finished.
      {"every one ended", false, {{"A", false}, {"B", true}}, "finished", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_accounts({{"A", 0.1}, {"B", 0.2}});
    // One below the fixture's start time, so the expiry has already passed when the loop first
    // looks.
    if (c.expired) master->expire_time = static_cast<std::int64_t>(START) - 1;
    for (const auto& [key, ok] : c.left) {
      const auto one = master->instance(Json(key));
      // The status and failure fields are filled before the account leaves, since the master takes
      // its own closing status and stop key from them.
      one->strategy_status = ok ? "finished" : "keyError";
      one->fail_log_key = ok ? Json(nullptr) : Json("keyError");
      one->fail_message = ok ? "" : "api key失效或者无权限";
      master->leave(Json(key), ok);
    }
    run(master->_check_ratio());
    EXPECT_FALSE(master->core.run_state);
    EXPECT_EQ(master->strategy_status, c.status);
    EXPECT_EQ(master->stop_msg_key.value_or(""), c.stop_key ? c.stop_key : "");
    // The expiry is warned once for the whole order, although two accounts expire with it.
    EXPECT_EQ(warnings_of("expired").size(), c.expired ? 1u : 0u);
    if (!c.expired) continue;
    // Every running account ends expired with it.
    for (const auto& one : master->instances) {
      EXPECT_EQ(std::dynamic_pointer_cast<SignalInstance>(one)->body->strategy_status, "expired");
    }
  }
}

TEST_F(SignalMultiTest, TheStatusRecordCarriesTheSettingsAsTextEachAccountsEntryAndRoundedTotals) {
  with_accounts({{"A", 0.1}, {"B", 0.2}});
  order->amount_precision = 3;
  master->trigger_num = 3;
  master->is_triggered = "1";
  // A and B have accounts behind them and Z has none. The extra "note" shows that figures are
  // merged into an entry instead of replacing it.
  master->config_list = Json::array({Json{{"api_key_id", "A"}, {"note", "kept"}}, Json{{"api_key_id", "B"}},
                                     Json{{"api_key_id", "Z"}, {"totalTrade", 5}}});
  for (const auto& one : master->instances) {
    auto& body = *std::dynamic_pointer_cast<SignalInstance>(one)->body;
    body.expected_total_sheet = body.total_sheet;
    body.expected_total_trade = 0.1;
  }
  std::dynamic_pointer_cast<SignalInstance>(master->instances[1])->body->expected_total_trade = 0.2;
  const Json record = run(master->get_info());
  EXPECT_EQ(record["identifier"], IDENTIFIER);
  EXPECT_EQ(record["triggerNum"], "3");
  EXPECT_EQ(record["triggered"], "1");
  EXPECT_EQ(record["multiTrigger"], "0");
  EXPECT_EQ(record["price"], "0.0");
  EXPECT_EQ(record["takeProfitPrice"], "0.0");
  EXPECT_EQ(record["signalType"], "tv");
  // 0.1 + 0.2 rounded after each sum: exactly 0.3.
  EXPECT_EQ(record["expectedTotalSheet"], 0.3);
  EXPECT_EQ(record["expectedTotalTrade"], 0.3);
  const Json& list = record["config_list"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["note"], "kept");
  EXPECT_EQ(list[0]["expectedTotalSheet"], "0.1");
  EXPECT_EQ(list[0]["orderList"], "{}");
  EXPECT_EQ(list[1]["totalSheet"], "0.2");
  // An entry without an account stays as it came.
  EXPECT_EQ(list[2], (Json{{"api_key_id", "Z"}, {"totalTrade", 5}}));
  // A second record leaves the entries with its values alone.
  std::dynamic_pointer_cast<SignalInstance>(master->instances[0])->body->total_sheet = 0.5;
  // The changed size must appear in the existing entry for A. The count of three shows that a
  // repeated record updates entries and does not append them.
  const Json again = run(master->get_info());
  EXPECT_EQ(again["config_list"][0]["totalSheet"], "0.5") << again.dump();
  EXPECT_EQ(again["config_list"].size(), 3u);
}

TEST_F(SignalMultiTest, AListTheAccountsCannotRunIsRefusedAtSetUp) {
  struct Case {
    const char* name;
    Json extra;
    const char* message;
  };
  // A valid list, one account sized by trade and one by sheet, so that in the margin case only the
  // trade type can be the cause of the refusal. The message names A, the first entry.
  const Json two = Json::array({Json{{"api_key_id", "A"}, {"totalTrade", 100}}, Json{{"api_key_id", "B"}, {"totalSheet", 1}}});
  const std::vector<Case> cases = {
      {"no list", Json::object(), "参数config_list有误"},
      {"a repeated key",
       Json{{"config_list", Json::array({Json{{"api_key_id", "A"}, {"totalTrade", 1}}, Json{{"api_key_id", "A"}, {"totalTrade", 2}}})}},
       "参数config_list.api_key_id有误"},
      {"no size", Json{{"config_list", Json::array({Json{{"api_key_id", "A"}, {"totalSheet", 0}, {"totalTrade", 0}}})}},
       "参数config_list.totalSheet / config_list.totalTrade有误"},
      // Margin has no account body: refused rather than left idle to its expiry.
      {"margin", Json{{"config_list", two}, {"trade_type", "margin"}}, "参数config_list.A.trade_type有误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params{{"identifier", IDENTIFIER}, {"side", "bid"}, {"signalType", "tv"}, {"triggerId", "1"}, {"priceType", "market"}};
    for (const auto& [key, value] : c.extra.items()) params[key] = value;
    master = std::make_shared<SignalMulti>(params, runner, Json("signal-1"));
    master->conn_dao = channel;
    try {
      run(master->init());
      ADD_FAILURE() << "accepted";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.code, 10016);
      EXPECT_EQ(e.message, c.message);
    }
    // A refused set-up must leave no account behind, including when the list itself was valid.
    EXPECT_TRUE(master->instances.empty());
  }
}

}  // namespace
