// The split order's start-up from the host's parameters and its live reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/time_util.h"
#include "support/split_fixture.h"

namespace {

using lib::Json;
using support::split_fixture::fresh_params;
using support::split_fixture::Split;

// Checks how a split order turns the host's parameters into its own fields when it is set up, and
// how a live reset changes those fields on an order that is already set up. Nearly every test
// starts from fresh_params, changes a few keys and then either expects the set-up to be refused
// with the name of the offending parameter or reads the resulting fields. The later tests call
// reset_conf on a ready order and compare it with its state before, so each reset builds on what
// the set-up or the previous reset left behind.
class SplitParams : public support::split_fixture::SplitFixture {};

TEST_F(SplitParams, TheRequiredKeysAloneGiveTheDefaults) {
  auto s = ready_split();
  EXPECT_EQ(s->op, "open");
  EXPECT_EQ(s->is_trigger, "1");
  EXPECT_EQ(s->multi_trigger, 0);
  // The distance is filled in although the fresh order prices at market. A later reset to market
  // clears it instead, so the two paths leave different values for the same price type.
  EXPECT_EQ(s->over, 0.0005);
  EXPECT_EQ(s->queue, 0);
  EXPECT_EQ(s->sleep_time, 5);
  EXPECT_EQ(s->random_time_percent, 0);
  // An empty optional means there is no bound; a zero here would be a real number to compare
  // prices with.
  EXPECT_FALSE(s->max_price);
  EXPECT_FALSE(s->min_price);
  EXPECT_EQ(s->expire_time, 0);
  EXPECT_TRUE(s->run_list.empty());
  EXPECT_TRUE(s->finish_data.empty());
  EXPECT_TRUE(s->order_list.empty());
  // Both are the moment init ended.
  const auto now = lib::time_util::local_whole_seconds();
  // The clock is read again after the set-up, so the equality needs both readings to fall in the
  // same whole second.
  EXPECT_EQ(s->create_time, now);
  EXPECT_EQ(s->send_long_no_trigger_time, now + 600);
  EXPECT_EQ(s->symbol, "BTCUSDT");
}

// Changes one key at a time on otherwise accepted parameters, so the refusal can come from that
// key alone. The trigger type is matched by case: "LT" is refused as a type, while "lt" gets as
// far as needing its price.
TEST_F(SplitParams, EachBadParameterIsRefusedWithItsKey) {
  struct Case {
    const char* key;
    Json value;  // null: the key is left out
    const char* refused;
  };
  // The last case names two keys in its refusal: with total_amount at 0 and no total_trade given,
  // neither way of stating the total is usable.
  const std::vector<Case> cases = {
      {"identifier", nullptr, "identifier"},
      {"api_key_id", nullptr, "api_key_id"},
      {"order_side", "buy", "order_side"},
      {"trigger_type", nullptr, "trigger_type"},
      {"trigger_type", "LT", "trigger_type"},
      {"price_type", "best", "price_type"},
      {"total_amount", 0, "total_amount / total_trade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    Json params = fresh_params();
    // Null works as a marker in the table. The key is erased because storing the null would test a
    // present key with a null value, not a missing one.
    if (c.value.is_null()) {
      params.erase(c.key);
    } else {
      params[c.key] = c.value;
    }
    const auto refusal = init_refusal(params);
    EXPECT_EQ(refusal.params, (Json{{"param", c.refused}}));
    EXPECT_EQ(refusal.code, 10016);
  }
}

// Covers settings that are fine alone but need another one beside them. A filled amount and its
// average price must come together, so used_amount 3 alone and average_price 2 alone are both
// refused under average_price.
TEST_F(SplitParams, CombinationsOfSettingsAreRefusedTogether) {
  struct Case {
    Json changes;
    const char* refused;  // empty: accepted
  };
  // The slice size has to be in the same measure as the total. With total_amount 0 and total_trade
  // 100, a single_amount of 5 does not count and the order is refused; adding single_trade 10
  // makes it valid.
  const std::vector<Case> cases = {
      {{{"trigger_type", "lt"}}, "trigger_price"},
      {{{"trigger_type", "gt"}, {"trigger_price", 5}}, ""},
      {{{"trigger_type", "tv"}}, "trigger_id"},
      {{{"trigger_type", "tv"}, {"trigger_id", ""}}, "trigger_id"},
      {{{"trigger_type", "tv"}, {"trigger_id", 42}, {"multi_trigger", 2}}, "multi_trigger"},
      {{{"price_type", "limit"}}, "price"},
      {{{"total_amount", 0}, {"total_trade", 100}, {"single_amount", 5}}, "single_amount / single_trade"},
      {{{"total_amount", 0}, {"total_trade", 100}, {"single_amount", 5}, {"single_trade", 10}}, ""},
      {{{"total_trade", 100}, {"single_amount", 0}, {"single_trade", 10}}, ""},
      {{{"used_amount", 3}}, "average_price"},
      {{{"average_price", 2}}, "average_price"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    Json params = fresh_params();
    // The update merges into the fresh parameters, so a key a case does not name keeps its
    // accepted value.
    params.update(c.changes);
    // Wrapped in a std::string to look at the text; comparing the bare pointers would compare
    // addresses.
    if (std::string(c.refused).empty()) {
      EXPECT_FALSE(init_failure_of(make_split(params)));
      continue;
    }
    EXPECT_EQ(init_refusal(params).params, (Json{{"param", c.refused}}));
  }
}

TEST_F(SplitParams, ValuesOutOfRangeFallBackToTheirRules) {
  struct Case {
    const char* key;
    Json value;
    // A plain function pointer is enough because the lambdas capture nothing. Each turns its field
    // into a double, and -99 stands for an empty optional, which is the expected result for
    // max_price -1.
    double (*read)(const Split&);
    double expected;
  };
  const std::vector<Case> cases = {
      {"random_quantity_percent", -0.3, [](const Split& s) { return s.random_quantity_percent; }, 0.3},
      {"random_quantity_percent", 1.7, [](const Split& s) { return s.random_quantity_percent; }, 1},
      {"random_quantity_percent", "x", [](const Split& s) { return s.random_quantity_percent; }, 0},
      {"sleep_time", -2, [](const Split& s) { return s.sleep_time; }, 5},
      {"sleep_time", 0, [](const Split& s) { return s.sleep_time; }, 0.5},
      {"sleep_time", 0.2, [](const Split& s) { return s.sleep_time; }, 0.2},
      {"expire_time", -5, [](const Split& s) { return static_cast<double>(s.expire_time); }, 0},
      {"max_price", -1, [](const Split& s) { return s.max_price.value_or(-99); }, -99},
      {"over", -1, [](const Split& s) { return s.over.value_or(-99); }, 0.0005},
      {"queue", -3, [](const Split& s) { return s.queue.value_or(-99); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.dump());
    Json params = fresh_params();
    params[c.key] = c.value;
    EXPECT_EQ(c.read(*ready_split(params)), c.expected);
  }
}

// The numeric id 42 is kept as the text "42", but the trigger flag is not converted that way: the
// number 1 leaves the order untriggered, while the text "1" restores it as triggered.
TEST_F(SplitParams, TheTriggerSettingsResolveByType) {
  Json tv = fresh_params();
  tv.update(Json{{"trigger_type", "tv"}, {"trigger_id", 42}, {"multi_trigger", 1}, {"triggered", 1}});
  auto s = ready_split(tv);
  EXPECT_EQ(s->trigger_id, "42");
  EXPECT_EQ(s->multi_trigger, 1);
  EXPECT_EQ(s->is_trigger, "0");  // a number is no flag

  Json gt = fresh_params();
  gt.update(Json{{"trigger_type", "gt"}, {"trigger_price", 5}, {"multi_trigger", 1}, {"triggered", "1"}});
  s = ready_split(gt);
  // The setting was sent as 1 but is dropped for a price trigger; with the tv type above the same
  // value is kept.
  EXPECT_EQ(s->multi_trigger, 0);
  EXPECT_EQ(s->is_trigger, "1");
}

// The status record sends the filled ids as a list: a restart reads them
// back as well as from their text.
TEST_F(SplitParams, TheCarriedStateIsRestored) {
  struct Case {
    Json ids;
    std::size_t count;
  };
  // Text that does not hold a list, such as an object or broken JSON, restores as no ids and the
  // set-up still succeeds.
  for (const Case& c : std::vector<Case>{
           {Json::array({"a", "b"}), 2},
           {"[\"a\", \"b\", \"c\"]", 3},
           // The list as a record of an earlier release wrote it.
           {"['a', 'b']", 2},
           {"{\"a\": 1}", 0},
           {"not json", 0}}) {
    SCOPED_TRACE(c.ids.dump());
    Json params = fresh_params();
    params["filled_order_ids"] = c.ids;
    EXPECT_EQ(ready_split(params)->filled_order_ids.size(), c.count);
  }
  Json params = fresh_params();
  // The run list and run records arrive as text, the slices as an object, and all must end up as
  // JSON values. The filled amount is sent with its average price because either alone would be
  // refused.
  params.update(Json{{"run_list", "[\"2\", \"3\"]"},
                     {"finish_data", "{\"1\": {\"s\": \"finished\"}}"},
                     {"order_list", Json::object()},
                     {"now_run_num", "2"},
                     {"order_index", "7"},
                     {"used_amount", 3},
                     {"used_real_amount", 3},
                     {"used_trade", 300},
                     {"average_price", 100},
                     {"order_id", ""}});
  auto s = ready_split(params);
  EXPECT_EQ(s->run_list, Json::array({"2", "3"}));
  EXPECT_EQ(s->finish_data["1"]["s"], "finished");
  EXPECT_TRUE(s->order_list.empty());  // a map value, not its text
  EXPECT_EQ(s->now_run_num, "2");
  EXPECT_EQ(s->order_index, 7);
  EXPECT_EQ(s->used_sheet, 3);
  EXPECT_EQ(s->used_trade, 300);
  EXPECT_TRUE(s->order_id.is_null());
}

// ---- the live reset ----

class SplitReset : public support::split_fixture::SplitFixture {};

// A refusal has to come before anything is written. The last case shows why: its trigger type and
// price are valid, and only the missing slice size fails, so applying keys one by one would leave
// a half-changed order. Each case takes a fresh order.
TEST_F(SplitReset, ARefusedResetChangesNothing) {
  struct Case {
    Json reset;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {{{"trigger_type", "LT"}}, "trigger_type"},
      {{{"trigger_type", "lt"}}, "trigger_price"},
      {{{"trigger_type", "tv"}, {"trigger_id", "9"}, {"multi_trigger", 2}}, "multi_trigger"},
      {{{"price_type", "best"}}, "price_type"},
      {{{"price_type", "limit"}}, "price"},
      {{{"total_amount", 0}}, "total_amount / total_trade"},
      {{{"trigger_type", "gt"}, {"trigger_price", 5}, {"total_amount", 0}, {"total_trade", 100}},
       "single_amount / single_trade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reset.dump());
    auto s = ready_split();
    const Json before = s->info_record();
    EXPECT_EQ(refusal_of(s->reset_conf(c.reset)).params, (Json{{"param", c.refused}}));
    Json after = s->info_record();
    // The update time may differ between two records of the same state, so it is evened out before
    // the comparison.
    after["updateTime"] = before["updateTime"];
    EXPECT_EQ(after, before);
    // Read from the order itself as well, so the check does not rest on the record alone.
    EXPECT_EQ(s->price_type, "market");
    EXPECT_EQ(s->total_sheet, 10);
  }
}

// What a reset answered as a success sends is what applies: its pause, its
// randomness and its price bounds; keys it leaves out keep their values.
TEST_F(SplitReset, ItAppliesWhatItWasSent) {
  Json params = fresh_params();
  params.update(Json{{"sleep_time", 8}, {"random_time_percent", 0.1}, {"max_price", 200}, {"min_price", 50}});
  auto s = ready_split(params);
  run(s->reset_conf(Json{{"sleep_time", 2}, {"random_time_percent", 0.4}, {"max_price", 150}}));
  EXPECT_EQ(s->sleep_time, 2);
  EXPECT_EQ(s->random_time_percent, 0.4);
  EXPECT_EQ(s->max_price, 150);
  EXPECT_EQ(s->min_price, 50);

  // A negative max_price does not remove the bound: the 150 from the reset before stays. The pause
  // and the expiry follow the set-up's rules, 0 giving 0.5 and -5 giving 0.
  run(s->reset_conf(Json{{"sleep_time", 0}, {"max_price", -1}, {"expire_time", -5}}));
  EXPECT_EQ(s->sleep_time, 0.5);
  EXPECT_EQ(s->max_price, 150);
  EXPECT_EQ(s->expire_time, 0);

  run(s->reset_conf(Json{{"price_type", "over"}, {"over", -1}, {"random_quantity_percent", 1.5}}));
  EXPECT_EQ(s->over, 0.0005);
  EXPECT_EQ(s->random_quantity_percent, 1);
  run(s->reset_conf(Json{{"price_type", "market"}}));
  EXPECT_FALSE(s->over);  // its mode no longer reads it
}

// A trigger price of 500 keeps the order waiting. Removing the trigger must also queue run "1" and
// raise the expected total to the order's 10, or the order would count as triggered with nothing
// to do.
TEST_F(SplitReset, TakingTheTriggerAwayStartsTheWaitingRun) {
  Json params = fresh_params();
  params.update(Json{{"trigger_type", "gt"}, {"trigger_price", 500}});
  auto s = ready_split(params);
  ASSERT_EQ(s->is_trigger, "0");
  run(s->reset_conf(Json{{"trigger_type", ""}}));
  EXPECT_EQ(s->is_trigger, "1");
  EXPECT_EQ(s->run_list, Json::array({"1"}));
  EXPECT_EQ(s->finish_data["1"]["s"], "running");
  EXPECT_EQ(s->expected_total_sheet, 10);
  EXPECT_FALSE(s->trigger_price);

  // Already triggered: nothing more is queued.
  run(s->reset_conf(Json{{"trigger_type", ""}}));
  EXPECT_EQ(s->run_list, Json::array({"1"}));
}

}  // namespace
