// The multi-account signal order through the real engine binary on the
// simulated Binance USD-M: one perpetual, two futures accounts A and B on it,
// the "signal_multi" runner over both. Each account runs its own signal
// body: it probes its key, places its own market opening on the trigger,
// arms its own take-profit and stop-loss from its own fill and closes on its
// own; the master sends the one round report and ends when both have.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/signal_e2e.h"

using namespace support::signal_e2e;
using namespace std::chrono_literals;
using support::SimFailure;
using support::SimFault;

namespace {

constexpr const char* PAIR = "btcswapusdt:binance";
// Status records are picked out by this method name and warnings by the next one, so waiting on
// the wrong constant finds nothing.
constexpr const char* INFO = "signalMultiInfo";
constexpr const char* WARNING = "signalMultiWarning";

// A "tv" strategy with trigger id 123 opening long at market, once, with a
// take-profit ratio of 0.1 and a stop-loss ratio of 0.05: A 0.01 coin at
// leverage 5, B 200 USDT's worth at leverage 10.
Json two_account_params(const std::string& a, const std::string& b) {
  // The size is given in coin for A and in quote currency for B, so one signal exercises both ways
  // of sizing. The config_list order matters: the round's api_key_list is expected as A, then B.
  // Passing the same key twice gives the list that is refused at start.
  return Json{{"identifier", PAIR},
              {"side", "bid"},
              {"op", "open"},
              {"signalType", "tv"},
              {"triggerId", 123},
              {"priceType", "market"},
              {"takeProfitRatio", 0.1},
              {"stopLossRatio", 0.05},
              {"config_list", Json::array({Json{{"api_key_id", a}, {"totalSheet", 0.01}, {"leverage", 5}},
                                           Json{{"api_key_id", b}, {"totalTrade", 200}, {"leverage", 10}}})}};
}

// Fixture for the two-account runner. A test gets its Market from accounts(), starts the strategy,
// notes a frame index and then waits for warnings and records from that index on, while the
// simulated exchange shows what each key really ordered.
class SignalMultiEndToEnd : public StrategyEndToEnd {
 protected:
  SignalMultiEndToEnd() : StrategyEndToEnd("signal_multi", "smulti-") {}

  // The pair at 60000 and two futures accounts of the case on it.
  Market accounts(const std::string& name, double b_wallet = 100000) {
    // The pair is added and published only when the exchange does not have it yet, because a test
    // may call this more than once, as the fault cases do. The price is set outside the guard, so
    // each call starts again from 60000.
    if (!exchange().pair(PAIR)) {
      exchange().add_pair(usd_perpetual(PAIR, "BTC"));
      publisher_->add(PAIR);
    }
    exchange().set_price(PAIR, 60000);
    // The case name goes into both the key and the strategy id. Orders are later counted per key,
    // so two cases in one test need different names or they would count each other's orders.
    Market m{PAIR, "BTC", "A-" + name, "smulti-" + name};
    // The leverages 5 and 10 repeat those in two_account_params; the expected stop levels are
    // worked out from them. Hedge mode is off, which is why the positions are read under the side
    // "both".
    for (const auto& [key, wallet, leverage] : {std::tuple{a(m), 100000.0, 5}, std::tuple{b(m), b_wallet, 10}}) {
      exchange().set_futures_balance("USDT", wallet, key);
      exchange().set_leverage(PAIR, leverage, key);
      exchange().set_hedge_mode(false, key);
    }
    return m;
  }
  static std::string a(const Market& m) { return m.key; }
  // Only the first letter of the key is swapped: "A-both" becomes "B-both". The Market carries A's
  // key alone, and B's is derived from it here.
  static std::string b(const Market& m) { return "B" + m.key.substr(1); }

  std::vector<Json> warnings(const Market& m, const char* key, std::size_t from = 0) {
    return keyed_warnings(host(), m.strategy_id, WARNING, key, from);
  }
  // Takes a predicate, while the overload below takes a warning key. A string literal cannot turn
  // into a std::function, so calls do not become ambiguous.
  Json wait_warning(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_frame(host(), m.strategy_id, "warning", WARNING, match, from);
  }
  Json wait_warning(const Market& m, const char* key, std::size_t from = 0) {
    // The lambda keeps the bare pointer, not a copy of the text, so the key must outlive the wait;
    // the callers pass literals. A frame without a warningKey compares as null and does not match.
    return wait_warning(m, [key](const Json& w) { return w.value("warningKey", Json()) == key; }, from);
  }
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), m.strategy_id, INFO, match, from);
  }

  // An account's entry of a status record.
  static Json entry_of(const Json& record, const std::string& key) {
    // Json::value throws on anything but an object, so a null record is turned into an empty list
    // first. An account that is not found gives an empty object, and predicates can run on
    // incomplete records.
    const Json list = record.is_object() ? record.value("config_list", Json::array()) : Json::array();
    for (const Json& entry : list) {
      if (entry.value("api_key_id", Json()) == key) return entry;
    }
    return Json::object();
  }
  // Watches are keyed by the trigger's run number, and the single trigger here is "1". A watch not
  // yet armed reads as null, which the armed predicates test for.
  static Json watch_of(const Json& record, const std::string& key) { return stop_watches(entry_of(record, key))["1"]; }

  // Openings and closings both count, so a finished account has two orders: its buy, then its
  // sell.
  std::vector<SimOrder> orders_of_key(const std::string& key) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : exchange().orders()) {
      if (order.account == key && order.identifier == PAIR) out.push_back(order);
    }
    return out;
  }
  // The cancels the account asked for, by the order ids they named.
  std::vector<std::string> cancels_of(const std::string& key) {
    std::vector<std::string> out;
    for (const Json& request : exchange().requests("cancelOrder")) {
      // The request names an api_key_id, which the exchange maps to its account before comparing.
      // Each element is the text of a whole request; the tests use only the number of them.
      if (exchange().account_of(request.value("api_key_id", Json())) == key) out.push_back(text(request));
    }
    return out;
  }
  void signal(const Market& m) {
    // The id 123 has to equal triggerId in two_account_params, or the strategy would not take the
    // signal as its own.
    send_taken(host(), command("signal", m.strategy_id, Json{{"sign", tv_signal(123)}}));
  }
  // A few price reports go by: each queued signal has been examined.
  bool passes_go_by(const Market& m, std::size_t count = 3) {
    // Counting starts at the frames present now, so call this after sending the signal. Reports
    // from before the call prove nothing about it.
    const std::size_t from = host().frame_count();
    return eventually([&] { return frames_of(host(), m.strategy_id, "log", "lastPrice", from).size() >= count; });
  }
};

// Follows one round from the key probes to the end. The price is raised in two steps so that B
// closes first and A is seen to stay open.
TEST_F(SignalMultiEndToEnd, TwoAccountsOpenOnOneSignalReportOneRoundAndCloseEachAtItsOwnLevels) {
  const Market m = accounts("both");
  const std::size_t from = host().frame_count();
  start(m, two_account_params(a(m), b(m)));

  // Each account probes its key with the cancel of order id 1, and touches nothing else.
  ASSERT_TRUE(eventually([&] { return !cancels_of(a(m)).empty() && !cancels_of(b(m)).empty(); }))
      << "no key probe";
  // A repeated probe or an early order would need time to appear, so a few price reports pass
  // before the counts of exactly one and none are checked.
  ASSERT_TRUE(passes_go_by(m));
  EXPECT_EQ(cancels_of(a(m)).size(), 1u);
  EXPECT_EQ(cancels_of(b(m)).size(), 1u);
  EXPECT_TRUE(orders_of_key(a(m)).empty());

  signal(m);
  const Json round = wait_warning(m, "signalOrderSuccess", from);
  ASSERT_FALSE(round.is_null()) << told(host(), m.strategy_id, from);
  const Json notice = warning_params(round);
  EXPECT_EQ(notice.value("api_key_list", Json()), Json::array({a(m), b(m)})) << text(notice);
  EXPECT_EQ(notice.value("identifier", Json()), PAIR);
  EXPECT_EQ(notice.value("orderSide", Json()), "bid");
  EXPECT_EQ(notice.value("triggerType", Json()), "tv");
  // What the round ordered: A's 0.01 coin, B's 200 USDT.
  EXPECT_DOUBLE_EQ(figure(notice, "totalSheet"), 0.01) << text(notice);
  // The two totals are kept apart by the unit each account was configured in. B's value is not
  // converted into the coin total, which would otherwise read 0.013.
  EXPECT_DOUBLE_EQ(figure(notice, "totalTrade"), 200) << text(notice);
  EXPECT_EQ(notice.value("sheetUnit", Json()), "BTC") << text(notice);

  const std::vector<SimOrder> a_orders = orders_of_key(a(m));
  const std::vector<SimOrder> b_orders = orders_of_key(b(m));
  // These must be assertions that stop the test, since the lines below index element 0.
  ASSERT_EQ(a_orders.size(), 1u);
  ASSERT_EQ(b_orders.size(), 1u);
  EXPECT_EQ(a_orders[0].type, "market");
  EXPECT_EQ(a_orders[0].side, "buy");
  EXPECT_DOUBLE_EQ(a_orders[0].amount, 0.01);
  // 200 USDT at 60000 are 0.00333 coin, cut to the pair's 3 places.
  EXPECT_DOUBLE_EQ(b_orders[0].amount, 0.003);

  // A second matching signal is refused: the trigger was single.
  signal(m);
  // Absence can only be checked after the engine has had time to act on the second signal.
  ASSERT_TRUE(passes_go_by(m));
  EXPECT_EQ(orders_of_key(a(m)).size(), 1u);
  EXPECT_EQ(orders_of_key(b(m)).size(), 1u);
  EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 1u);

  // Each fill arms its own levels: a ratio over the account's leverage.
  const Json armed = wait_info(
      m, [&](const Json& r) { return !watch_of(r, a(m)).is_null() && !watch_of(r, b(m)).is_null(); }, from);
  ASSERT_FALSE(armed.is_null()) << "no armed watches";
  // The distance is the ratio divided by the leverage. For A, 0.1 / 5 = 2% gives 61200 and 0.05 /
  // 5 = 1% gives 59400. For B, 0.1 / 10 = 1% gives 60600 and 0.05 / 10 = 0.5% gives 59700.
  EXPECT_DOUBLE_EQ(figure(watch_of(armed, a(m)), "profit"), 61200);
  EXPECT_DOUBLE_EQ(figure(watch_of(armed, a(m)), "loss"), 59400);
  EXPECT_DOUBLE_EQ(figure(watch_of(armed, b(m)), "profit"), 60600);
  EXPECT_DOUBLE_EQ(figure(watch_of(armed, b(m)), "loss"), 59700);
  // Filled coin is summed over both accounts: 0.01 + 0.003.
  EXPECT_DOUBLE_EQ(figure(armed, "totalFilledSheet"), 0.013) << text(armed);

  const auto closed_by = [&](const std::string& key) {
    // Both accounts send takeProfitSuccess, so the account must match too. The key is captured by
    // copy because the returned predicate outlives this call's parameter.
    return [key](const Json& w) {
      return w.value("warningKey", Json()) == "takeProfitSuccess" && warning_params(w).value("api_key_id", Json()) == key;
    };
  };
  // 60700 is past B's 60600 but short of A's 61200, so only B may close.
  move(m, 60700);
  ASSERT_FALSE(wait_warning(m, closed_by(b(m)), from).is_null()) << told(host(), m.strategy_id, from);
  EXPECT_TRUE(eventually([&] { return orders_of_key(b(m)).size() == 2u; }));
  EXPECT_EQ(orders_of_key(b(m)).back().side, "sell");
  EXPECT_EQ(orders_of_key(a(m)).size(), 1u);

  // 61300 is past A's 61200. With both accounts done, the master can end.
  move(m, 61300);
  ASSERT_FALSE(wait_warning(m, closed_by(a(m)), from).is_null()) << told(host(), m.strategy_id, from);
  ASSERT_FALSE(end_report(host(), m.strategy_id, from).is_null());
  ended(m);
  EXPECT_EQ(orders_of_key(a(m)).size(), 2u);
  EXPECT_EQ(exchange().position(PAIR, "both", a(m)).size, 0);
  EXPECT_EQ(exchange().position(PAIR, "both", b(m)).size, 0);
  const Json last = last_record(host(), m.strategy_id, INFO, from);
  // The master's own status is "finished", while each account's entry keeps the reason it closed.
  EXPECT_EQ(status_of(last), "finished") << text(last);
  ASSERT_EQ(last.value("config_list", Json::array()).size(), 2u) << text(last);
  EXPECT_EQ(status_of(entry_of(last, a(m))), "profitSuccess") << text(last);
  EXPECT_EQ(status_of(entry_of(last, b(m))), "profitSuccess") << text(last);
}

TEST_F(SignalMultiEndToEnd, AnAccountShortOfBalanceFailsAloneAndTheRoundListsTheOther) {
  // B's 1 USDT margin carries no 200 USDT order at leverage 10.
  const Market m = accounts("short", 1);
  const std::size_t from = host().frame_count();
  start(m, two_account_params(a(m), b(m)));
  ASSERT_TRUE(eventually([&] { return !cancels_of(b(m)).empty(); }));
  signal(m);
  const Json refused = wait_warning(m, "signalOrderError", from);
  ASSERT_FALSE(refused.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warning_params(refused).value("api_key_id", Json()), b(m)) << text(refused);
  EXPECT_EQ(warning_params(refused).value("log_key", Json()), "balanceNotEnough") << text(refused);
  // The round report still comes after a failure, and it lists only the accounts whose opening
  // went out.
  const Json round = wait_warning(m, "signalOrderSuccess", from);
  ASSERT_FALSE(round.is_null());
  EXPECT_EQ(warning_params(round).value("api_key_list", Json()), Json::array({a(m)})) << text(round);
  EXPECT_TRUE(orders_of_key(b(m)).empty());
  const Json failed =
      wait_info(m, [&](const Json& r) { return status_of(entry_of(r, b(m))) == "createOrderError"; }, from);
  EXPECT_FALSE(failed.is_null()) << text(last_record(host(), m.strategy_id, INFO, from));
  // A goes on to its own take-profit; then the master ends, its one account done.
  move(m, 61300);
  ASSERT_FALSE(end_report(host(), m.strategy_id, from).is_null());
  ended(m);
  EXPECT_EQ(status_of(last_record(host(), m.strategy_id, INFO, from)), "finished");
}

TEST_F(SignalMultiEndToEnd, AKeyTheVenueRefusesEndsThatAccountAtItsProbeWhileTheOtherTrades) {
  const Market m = accounts("refused");
  // Only the cancel call is made to fail, as that is the call the probe uses. It is injected
  // before the start, since the probe goes out without waiting for a signal.
  SimFailure refused = failure(SimFault::refused, "cancelOrder");
  refused.refusal_code = 10004;
  // Limits the refusal to B. The test where both keys are refused leaves this unset.
  refused.api_key_id = b(m);
  // Long enough to cover the whole test, so a repeated probe would be refused as well;
  // clear_failures lifts it earlier.
  refused.lasting = 600s;
  exchange().inject(refused);
  const std::size_t from = host().frame_count();
  start(m, two_account_params(a(m), b(m)));
  // B's end is awaited before the signal is sent, so the round is known to start with A as the
  // only live account.
  const Json ended_b = wait_warning(
      m,
      [&](const Json& w) {
        return w.value("warningKey", Json()) == "statusWarn" && warning_params(w).value("api_key_id", Json()) == b(m);
      },
      from);
  ASSERT_FALSE(ended_b.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warning_params(ended_b).value("log_key", Json()), "keyError") << text(ended_b);

  signal(m);
  const Json round = wait_warning(m, "signalOrderSuccess", from);
  ASSERT_FALSE(round.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(warning_params(round).value("api_key_list", Json()), Json::array({a(m)})) << text(round);
  EXPECT_EQ(orders_of_key(a(m)).size(), 1u);
  EXPECT_TRUE(orders_of_key(b(m)).empty());
  exchange().clear_failures();
  move(m, 61300);
  ASSERT_FALSE(end_report(host(), m.strategy_id, from).is_null());
  ended(m);
  const Json last = last_record(host(), m.strategy_id, INFO, from);
  EXPECT_EQ(status_of(last), "finished") << text(last);
  EXPECT_EQ(status_of(entry_of(last, b(m))), "keyError") << text(last);
}

TEST_F(SignalMultiEndToEnd, AStartWhereEveryKeyIsRefusedAnswersTheRunnerWithAnErrorStop) {
  const Market m = accounts("allrefused");
  SimFailure refused = failure(SimFault::refused, "cancelOrder");
  refused.refusal_code = 10004;
  refused.lasting = 600s;
  exchange().inject(refused);
  const std::size_t from = host().frame_count();
  start(m, two_account_params(a(m), b(m)));
  // Each account ends at its probe; the master ends with the first account's reason, as an error stop.
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processError", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  // A run ends with either processError or processStop. Seeing the first is not enough: the
  // ordinary stop must not be reported as well.
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", from)) << told(host(), m.strategy_id, from);
  const Json last = last_record(host(), m.strategy_id, INFO, from);
  EXPECT_EQ(status_of(last), "keyError") << text(last);
  for (const std::string& key : {a(m), b(m)}) EXPECT_EQ(status_of(entry_of(last, key)), "keyError") << text(last);
  EXPECT_TRUE(orders_of_key(a(m)).empty());
  EXPECT_TRUE(orders_of_key(b(m)).empty());
  exchange().clear_failures();
}

TEST_F(SignalMultiEndToEnd, ARestartFromTheLastRecordPlacesNothingAgainAndClosesEachAccountOnce) {
  const Market m = accounts("restart");
  // This test runs its own two engines, one after the other, on the same exchange and feed. The
  // exchange therefore keeps the first engine's orders while the second one starts.
  std::unique_ptr<support::TestHost> first = engine_running(exchange(), *feed_, "e2e-smulti-restart-1",
                                                   command("strategy", m.strategy_id, two_account_params(a(m), b(m))));
  ASSERT_TRUE(first) << "the first engine did not come up";
  send_taken(*first, command("signal", m.strategy_id, Json{{"sign", tv_signal(123)}}));
  const auto armed = [&](const Json& r) { return !watch_of(r, a(m)).is_null() && !watch_of(r, b(m)).is_null(); };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, INFO, armed).is_null());
  const Json last = crash_engine(first, m.strategy_id, INFO);
  // The crash must leave a record that already holds both watches and the used trigger. Otherwise
  // the restart would be tested from an earlier state than intended.
  ASSERT_TRUE(armed(last)) << text(last);
  EXPECT_EQ(last.value("triggered", Json()), "1");

  // The host hands the last record back as the parameters.
  std::unique_ptr<support::TestHost> second =
      engine_running(exchange(), *feed_, "e2e-smulti-restart-2", command("strategy", m.strategy_id, last));
  ASSERT_TRUE(second) << "the second engine did not come up";
  // Frame indexes belong to one host, so the mark is taken anew from the second. For the same
  // reason the price reports are counted here directly: passes_go_by reads the fixture's host.
  const std::size_t from = second->frame_count();
  send_taken(*second, command("signal", m.strategy_id, Json{{"sign", tv_signal(123)}}));
  ASSERT_TRUE(eventually([&] { return frames_of(*second, m.strategy_id, "log", "lastPrice", from).size() >= 3; }));
  EXPECT_EQ(orders_of_key(a(m)).size(), 1u);
  EXPECT_EQ(orders_of_key(b(m)).size(), 1u);
  EXPECT_TRUE(keyed_warnings(*second, m.strategy_id, WARNING, "signalOrderSuccess", from).empty());

  // One move to 61300 passes both 60600 and 61200, so both restored watches fire.
  move(m, 61300);
  ASSERT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop", from); }))
      << told(*second, m.strategy_id, from);
  // Two orders per account: the opening placed by the first engine and the closing by the second.
  EXPECT_EQ(orders_of_key(a(m)).size(), 2u);
  EXPECT_EQ(orders_of_key(b(m)).size(), 2u);
  EXPECT_EQ(keyed_warnings(*second, m.strategy_id, WARNING, "takeProfitSuccess", from).size(), 2u);
  const Json end = last_record(*second, m.strategy_id, INFO, from);
  EXPECT_EQ(status_of(end), "finished") << text(end);
  // Booking the restored fills again would show 0.026 here.
  EXPECT_DOUBLE_EQ(figure(end, "totalFilledSheet"), 0.013) << "booked once: " << text(end);
}

// Runs the same round twice, with a different placement failure on one key each time, and expects
// the outcome of an undisturbed round: both keys listed, one order each and no error warning.
TEST_F(SignalMultiEndToEnd, AFailureOnOneKeyIsSettledThereAndTheRoundWaitsForIt) {
  struct Case {
    const char* name;
    SimFailure failure;
    bool on_b;
  };
  SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
  const std::vector<Case> cases = {
      // B's opening goes out and its answer is lost: found by its client id, never placed twice.
      {"lost", lost_placement_answer(), true},
      // A's first placement meets 429: tried again, placed once.
      {"busy", busy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = accounts(std::string("fault") + c.name);
    // The cases are const and the key depends on the market just made, so the target account is
    // filled into a copy.
    SimFailure injected = c.failure;
    injected.api_key_id = c.on_b ? b(m) : a(m);
    const std::size_t from = host().frame_count();
    start(m, two_account_params(a(m), b(m)));
    // The failure is injected once both probes have been seen and before the signal, so that it
    // meets the opening.
    ASSERT_TRUE(eventually([&] { return !cancels_of(a(m)).empty() && !cancels_of(b(m)).empty(); }));
    exchange().inject(injected);
    signal(m);
    const Json round = wait_warning(m, "signalOrderSuccess", from);
    ASSERT_FALSE(round.is_null()) << told(host(), m.strategy_id, from) << " " << describe(exchange(), m);
    EXPECT_EQ(warning_params(round).value("api_key_list", Json()), Json::array({a(m), b(m)})) << text(round);
    const auto armed = [&](const Json& r) { return !watch_of(r, a(m)).is_null() && !watch_of(r, b(m)).is_null(); };
    ASSERT_FALSE(wait_info(m, armed, from).is_null()) << text(last_record(host(), m.strategy_id, INFO, from));
    EXPECT_EQ(orders_of_key(a(m)).size(), 1u);
    EXPECT_EQ(orders_of_key(b(m)).size(), 1u);
    EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 1u);
    EXPECT_TRUE(warnings(m, "signalOrderError", from).empty());
    // Lifting the failure and stopping the strategy keeps this case from disturbing the next one,
    // which trades the same pair.
    exchange().clear_failures();
    stop(m);
  }
}

TEST_F(SignalMultiEndToEnd, ARepeatedKeyIsRefusedAtStart) {
  const Market m = accounts("twice");
  // A is given in both places. The command's answer is read directly, because the refusal comes
  // there and not as a warning or a status record.
  const Json answer = send(command("strategy", m.strategy_id, two_account_params(a(m), a(m))));
  EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
  EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
  EXPECT_EQ(answer.value("msg", Json()), "参数config_list.api_key_id有误") << text(answer);
  EXPECT_TRUE(orders_of_key(a(m)).empty());
}

}  // namespace
