// The multi-account split order through the real engine binary on a
// simulated Binance spot venue with two accounts, A and B, each with its own
// share of the total: randomised slices within each share after a price
// trigger, one cycle per signal, a key refused on one account while the other
// goes on, 429 on one key, a lost placement answer, the expiry, and a restart from the last
// status record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/split_e2e.h"

using namespace support::split_e2e;

namespace {

class SplitMultiE2e : public StrategyEndToEnd {
 protected:
  SplitMultiE2e() : StrategyEndToEnd("splitMulti", "splitm-") {}

  // A pair of its own at `price`; account A is the market's key, B a second
  // key on the same venue, each with 1000 USDT.
  Market market(const std::string& name, double price = 100) {
    const Market m = StrategyEndToEnd::market(name, price);
    exchange().set_balance("USDT", 1000, key_b(m));
    return m;
  }
  static std::string key_b(const Market& m) { return m.key + "-b"; }

  // A buy of 1 coin over A (0.6) and B (0.4) at the limit 100 in slices of
  // 0.2, without trigger; `extra` adds or replaces keys.
  static Json params(const Market& m, Json extra = Json::object()) {
    Json p = split_params(m, Json{{"single_amount", 0.2}});
    p.erase("api_key_id");
    p["config_list"] = Json::array({Json{{"api_key_id", m.key}, {"total_amount", 0.6}},
                                    Json{{"api_key_id", key_b(m)}, {"total_amount", 0.4}}});
    for (const auto& [key, value] : extra.items()) p[key] = value;
    return p;
  }

  // One account's buys, in placement order.
  std::vector<SimOrder> slices_of(const Market& m, const std::string& key) {
    Market own = m;
    own.key = key;
    return slices(exchange(), own);
  }
  // Both accounts' buys.
  std::vector<SimOrder> all_slices(const Market& m) {
    std::vector<SimOrder> out = slices_of(m, m.key);
    for (const SimOrder& o : slices_of(m, key_b(m))) out.push_back(o);
    return out;
  }

  std::vector<Json> warnings(const Market& m, const char* key, std::size_t from = 0) {
    return keyed_warnings(host(), m.strategy_id, "splitMultiWarning", key, from);
  }
  Json wait_warning(const Market& m, const char* key, std::size_t from = 0) {
    Json found = nullptr;
    eventually([&] {
      const auto all = warnings(m, key, from);
      if (!all.empty()) found = all.front();
      return !all.empty();
    });
    return found;
  }
  std::vector<Json> caches(const Market& m, std::size_t from = 0) {
    std::vector<Json> out;
    for (const Json& r : records(host(), m.strategy_id, "splitMultiOrderCache", from)) out.push_back(r);
    return out;
  }
  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "splitMultiInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
  // The account's entry in a status record of the master.
  static Json entry(const Json& info, const std::string& key) {
    if (!info.is_object() || !info.contains("config_list")) return Json::object();
    for (const Json& e : info["config_list"]) {
      if (e.value("api_key_id", Json()) == key) return e;
    }
    return Json::object();
  }
  bool ends(const Market& m, std::size_t from = 0) {
    const bool stopped = eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); });
    if (stopped) ended(m);
    return stopped;
  }
  std::string seen(const Market& m) {
    Market b = m;
    b.key = key_b(m);
    return "A: " + describe(exchange(), m) + " B: " + describe(exchange(), b) + " " + text(last_info(m));
  }
};

// After the trigger, each account slices its own share at random sizes
// within the slice bound; each fill is told with its account, and the cycle's
// success goes out once, when both are through.
TEST_F(SplitMultiE2e, AfterTheTriggerEachAccountSlicesItsOwnShareAtRandom) {
  const Market m = market("shares");
  start(m, params(m, Json{{"trigger_type", "lt"}, {"trigger_price", 95}, {"price", 95},
                          {"random_quantity_percent", 0.5}}));
  ASSERT_TRUE(eventually([&] { return log_records(host(), m.strategy_id, "lastPrice").size() >= 3; }));
  EXPECT_TRUE(all_slices(m).empty()) << seen(m);
  EXPECT_TRUE(warnings(m, "splitStart").empty());

  move(m, 94.5);
  const Json started = wait_warning(m, "splitStart");
  ASSERT_FALSE(started.is_null()) << seen(m);
  EXPECT_EQ(figure(started["params"], "total_amount"), 1) << text(started);
  ASSERT_FALSE(wait_warning(m, "splitSuccess").is_null()) << seen(m);
  ASSERT_TRUE(ends(m)) << seen(m);

  struct Share {
    std::string key;
    double total;
  };
  std::size_t placed = 0;
  for (const Share& s : {Share{m.key, 0.6}, Share{key_b(m), 0.4}}) {
    SCOPED_TRACE(s.key);
    const std::vector<SimOrder> own = slices_of(m, s.key);
    ASSERT_FALSE(own.empty()) << seen(m);
    EXPECT_NEAR(filled_total(own), s.total, 1e-9) << seen(m);
    for (const SimOrder& o : own) {
      EXPECT_EQ(o.price, 95);
      EXPECT_GT(o.amount, 0);
      EXPECT_LE(o.amount, 0.3 + 1e-9) << "a slice within the bound of its randomised size";
    }
    placed += own.size();
    const Json own_entry = entry(last_info(m), s.key);
    EXPECT_EQ(own_entry.value("strategy_status", Json()), "finished") << text(own_entry);
    EXPECT_NEAR(figure(own_entry, "used_amount"), s.total, 1e-9) << text(own_entry);
  }
  EXPECT_EQ(placed, all_slices(m).size());
  EXPECT_EQ(warnings(m, "splitStart").size(), 1u);
  EXPECT_EQ(warnings(m, "splitSuccess").size(), 1u);
  EXPECT_TRUE(warnings(m, "splitFail").empty());
  // One order-cache report per slice, naming its account.
  const std::vector<Json> told = caches(m);
  EXPECT_EQ(told.size(), placed);
  for (const Json& c : told) {
    const Json key = c.value("api_key_id", Json());
    EXPECT_TRUE(key == m.key || key == key_b(m)) << text(c);
  }
  EXPECT_EQ(last_info(m).value("strategy_status", Json()), "finished");
}

// With multi_trigger each signal opens one more cycle on both accounts, and
// each cycle's success goes out once both are through it.
TEST_F(SplitMultiE2e, EachSignalRunsACycleOnBothAccounts) {
  const Market m = market("cycles");
  const std::string trigger_id = "alert-" + m.strategy_id;
  start(m, params(m, Json{{"trigger_type", "tv"}, {"trigger_id", trigger_id}, {"multi_trigger", 1}}));
  ASSERT_TRUE(eventually([&] { return log_records(host(), m.strategy_id, "lastPrice").size() >= 2; }));
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE(cycle);
    const std::size_t from = host().frame_count();
    const Json signal = tv_signal(m.strategy_id, trigger_id);
    Json sent = signal;
    sent["strategy_type"] = "splitMulti";
    EXPECT_EQ(send(sent).value("success", Json()), true);
    ASSERT_FALSE(wait_warning(m, "splitSuccess", from).is_null()) << seen(m);
    EXPECT_EQ(warnings(m, "splitStart", from).size(), 1u);
    EXPECT_NEAR(filled_total(slices_of(m, m.key)), 0.6 * cycle, 1e-9) << seen(m);
    EXPECT_NEAR(filled_total(slices_of(m, key_b(m))), 0.4 * cycle, 1e-9) << seen(m);
  }
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop")) << "the order waits for the next signal";
  stop(m);
}

// A key the venue refuses ends that account with its own "splitFail"; the
// other account fills its share and the master ends as finished.
TEST_F(SplitMultiE2e, AKeyRefusedOnOneAccountLeavesTheOtherGoingOn) {
  const Market m = market("refused");
  SimFailure refused;
  refused.fault = SimFault::refused;
  refused.operation = "createOrder";
  refused.refusal_code = 10004;
  refused.api_key_id = key_b(m);
  refused.times = 100;
  exchange().inject(refused);
  start(m, params(m));
  const Json failed = wait_warning(m, "splitFail");
  ASSERT_FALSE(failed.is_null()) << seen(m);
  EXPECT_EQ(failed["params"].value("api_key_id", Json()), key_b(m)) << text(failed);
  EXPECT_EQ(failed["params"].value("log_key", Json()), "keyError") << text(failed);
  ASSERT_TRUE(ends(m)) << seen(m);
  EXPECT_NEAR(filled_total(slices_of(m, m.key)), 0.6, 1e-9) << seen(m);
  EXPECT_TRUE(slices_of(m, key_b(m)).empty()) << seen(m);
  EXPECT_EQ(warnings(m, "splitFail").size(), 1u) << "the account's only";
  EXPECT_EQ(warnings(m, "splitSuccess").size(), 1u) << "the account that went on";
  // Each of A's fills is told once; the refused account has none to tell.
  const std::vector<Json> told = caches(m);
  EXPECT_EQ(told.size(), slices_of(m, m.key).size()) << seen(m);
  for (const Json& c : told) EXPECT_EQ(c.value("api_key_id", Json()), m.key) << text(c);
  EXPECT_EQ(entry(last_info(m), key_b(m)).value("strategy_status", Json()), "keyError") << seen(m);
  EXPECT_EQ(last_info(m).value("strategy_status", Json()), "finished") << seen(m);
}

// Placements of one key refused with 429 go out once each when taken again;
// neither account fails.
TEST_F(SplitMultiE2e, TooManyRequestsOnOneKeyOnlySlowsThatAccount) {
  const Market m = market("limited");
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  limited.api_key_id = key_b(m);
  exchange().inject(limited);
  start(m, params(m));
  ASSERT_FALSE(wait_warning(m, "splitSuccess").is_null()) << seen(m);
  ASSERT_TRUE(ends(m)) << seen(m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(amounts(slices_of(m, key_b(m))), (std::vector<double>{0.2, 0.2})) << seen(m);
  EXPECT_NEAR(filled_total(slices_of(m, m.key)), 0.6, 1e-9) << seen(m);
  EXPECT_TRUE(warnings(m, "splitFail").empty()) << seen(m);
  EXPECT_EQ(last_info(m).value("strategy_status", Json()), "finished") << seen(m);
}

// A placement whose answer is lost stays tracked by its client id: the
// account fills its share exactly, nothing placed twice.
TEST_F(SplitMultiE2e, ALostAnswerLeavesNoSliceUntracked) {
  const Market m = market("lost");
  SimFailure lost = lost_placement_answer();
  lost.api_key_id = m.key;
  exchange().inject(lost);
  start(m, params(m));
  ASSERT_FALSE(wait_warning(m, "splitSuccess").is_null()) << seen(m);
  ASSERT_TRUE(ends(m)) << seen(m);
  EXPECT_EQ(exchange().pending_failures(), 0u) << "the answer was lost";
  EXPECT_NEAR(filled_total(slices_of(m, m.key)), 0.6, 1e-9) << seen(m);
  EXPECT_EQ(amounts(slices_of(m, m.key)), (std::vector<double>{0.2, 0.2, 0.2})) << seen(m);
  EXPECT_NEAR(filled_total(slices_of(m, key_b(m))), 0.4, 1e-9) << seen(m);
  EXPECT_NEAR(figure(entry(last_info(m), m.key), "used_amount"), 0.6, 1e-9) << seen(m);
}

// At the expiry both accounts' resting slices are cancelled and the master
// ends with one "splitExpire".
TEST_F(SplitMultiE2e, AnExpiryCancelsBothAccountsSlicesAndEndsTheMaster) {
  const Market m = market("expiry");
  const auto now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  start(m, params(m, Json{{"price", 99}, {"expire_time", now_s + 4}}));
  ASSERT_TRUE(eventually([&] { return !slices_of(m, m.key).empty() && !slices_of(m, key_b(m)).empty(); }))
      << seen(m);
  ASSERT_FALSE(wait_warning(m, "splitExpire").is_null()) << seen(m);
  // The master ends as stopped by its expiry.
  const Json report = end_report(host(), m.strategy_id);
  ASSERT_FALSE(report.is_null()) << seen(m);
  ended(m);
  EXPECT_EQ(report.value("msg_key", Json()), "expired") << text(report);
  for (const SimOrder& o : all_slices(m)) EXPECT_FALSE(o.is_open()) << seen(m);
  EXPECT_EQ(warnings(m, "splitExpire").size(), 1u);
  EXPECT_TRUE(warnings(m, "splitSuccess").empty());
  EXPECT_TRUE(warnings(m, "splitFail").empty());
  EXPECT_TRUE(caches(m).empty()) << "no slice filled, none told as filled";
  EXPECT_EQ(last_info(m).value("strategy_status", Json()), "expired") << seen(m);
  EXPECT_EQ(run_record(entry(last_info(m), m.key), "1").value("s", Json()), "expired") << seen(m);
}

// A restart from the last status record goes on from each account's
// progress: what was filled is not placed again.
TEST_F(SplitMultiE2e, ARestartFromTheLastRecordPlacesNothingTwice) {
  const Market m = market("restart");
  const Json first_params = params(m, Json{{"price", 99}});
  start(m, first_params);
  ASSERT_TRUE(eventually([&] { return !slices_of(m, m.key).empty() && !slices_of(m, key_b(m)).empty(); }))
      << seen(m);
  for (const std::string& key : {m.key, key_b(m)}) {
    EXPECT_TRUE(exchange().fill_order(slices_of(m, key).front().id, 0.2)) << seen(m);
  }
  ASSERT_TRUE(eventually([&] {
    const Json info = last_info(m);
    return figure(entry(info, m.key), "used_amount") == 0.2 && figure(entry(info, key_b(m)), "used_amount") == 0.2;
  })) << seen(m);
  stop(m);
  const std::size_t before = all_slices(m).size();
  for (const SimOrder& o : all_slices(m)) EXPECT_FALSE(o.is_open()) << seen(m);

  const std::size_t from = host().frame_count();
  start(m, restart_params(first_params, last_info(m)));
  move(m, 99);
  ASSERT_FALSE(wait_warning(m, "splitSuccess", from).is_null()) << seen(m);
  ASSERT_TRUE(ends(m, from)) << seen(m);
  EXPECT_NEAR(filled_total(slices_of(m, m.key)), 0.6, 1e-9) << seen(m);
  EXPECT_NEAR(filled_total(slices_of(m, key_b(m))), 0.4, 1e-9) << seen(m);
  EXPECT_GT(all_slices(m).size(), before);
}

}  // namespace
