// The start parameters, the resume from a status record, the live change and
// the status record of a time-weighted run.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/twap_fixture.h"

namespace {

using lib::Json;
using support::twap_fixture::fresh_params;
using support::twap_fixture::Twap;

// The suite adds nothing to the shared fixture. Its tests drive a run in one of two ways:
// ready_twap and init_refusal feed it start parameters, while bare_twap gives a run whose fields a
// test sets by hand before it calls reset_conf.
class TwapParams : public support::twap_fixture::TwapFixture {};

// Takes the parameters by value, so the caller's object stays as it was. A null in the changes
// removes the key instead of storing a null, which is how the case tables below express a missing
// parameter; a null value itself can therefore not be passed through here.
Json with(Json params, const Json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (it->is_null()) {
      params.erase(it.key());
    } else {
      params[it.key()] = *it;
    }
  }
  return params;
}

// Each case spoils one aspect of the fresh parameters and names the key the refusal must carry.
// The spelling is strict: "LT" is refused although "lt" is a known trigger type. The slice size
// has to come in the unit of the total, so a totalAmount of 10 with singleAmount 0 is refused even
// though singleTrade is 5. A used amount and an average price belong together, and either one sent
// alone is reported under averagePrice.
TEST_F(TwapParams, RefusesEachBadStartParameterByItsKey) {
  struct Case {
    Json changes;
    std::string key;
  };
  const std::vector<Case> cases{
      {Json{{"identifier", nullptr}}, "identifier"},
      {Json{{"api_key_id", nullptr}}, "api_key_id"},
      {Json{{"orderSide", "buy"}}, "orderSide"},
      {Json{{"orderSide", nullptr}}, "orderSide"},
      {Json{{"triggerType", "tv"}}, "triggerType"},
      {Json{{"triggerType", "LT"}}, "triggerType"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", "abc"}}, "triggerPrice"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 0}}, "triggerPrice"},
      {Json{{"priceType", "maker"}}, "priceType"},
      {Json{{"priceType", "limit"}}, "price"},
      {Json{{"totalAmount", 0}}, "totalAmount / totalTrade"},
      {Json{{"totalAmount", 10}, {"singleAmount", 0}, {"singleTrade", 5}}, "singleAmount / singleTrade"},
      {Json{{"totalAmount", nullptr}, {"totalTrade", 100}, {"singleTrade", 0}}, "singleAmount / singleTrade"},
      {Json{{"usedAmount", 3}}, "averagePrice"},
      {Json{{"averagePrice", 100}}, "averagePrice"},
  };
  for (const Case& c : cases) {
    // Prints the changes with a failure, since the cases share the same assertion lines.
    SCOPED_TRACE(c.changes.dump());
    const auto refusal = init_refusal(with(fresh_params(), c.changes));
    // The key goes into the message unchanged, so a fault in a pair of parameters shows the joined
    // text, such as "totalAmount / totalTrade", both in the message and under "param".
    EXPECT_EQ(refusal.message, "参数" + c.key + "有误");
    EXPECT_EQ(refusal.code, 10016);
    EXPECT_EQ(refusal.get_params(), (Json{{"param", c.key}}));
  }
}

// Two faults are sent at once: a pair without configuration and no api_key_id. The code tells
// which check ran first, because a missing api_key_id alone gives 10016 and here 10013 must come
// back.
TEST_F(TwapParams, APairWithoutConfigurationIsRefusedBeforeTheAccount) {
  const auto refusal =
      init_refusal(with(fresh_params(), Json{{"identifier", "nopair:binance"}, {"api_key_id", nullptr}}));
  EXPECT_EQ(refusal.code, 10013);
  EXPECT_EQ(refusal.get_params(), (Json{{"trading", "nopair:binance"}}));
}

// Values that are out of range but harmless are corrected instead of refused. A negative over
// falls back to 0.0005 and a negative queue to 0, a random share of -0.2 loses its sign and 1.7 is
// cut to 1. A pause of 0 becomes 1 while a missing or negative one becomes 5. Lists that arrive as
// text are parsed, also with single quotes, and text of the wrong shape gives an empty container,
// not an error.
TEST_F(TwapParams, NormalisesWhatItAccepts) {
  struct Case {
    Json changes;
    std::function<void(const Twap&)> check;
  };
  const std::vector<Case> cases{
      {Json{{"op", "buy"}}, [](const Twap& t) { EXPECT_EQ(t.op, "open"); }},
      {Json{{"op", "close"}}, [](const Twap& t) { EXPECT_EQ(t.op, "close"); }},
      {Json{{"priceType", "over"}, {"over", -0.01}}, [](const Twap& t) { EXPECT_EQ(*t.over, 0.0005); }},
      {Json{{"priceType", "queue"}, {"queue", -3}}, [](const Twap& t) { EXPECT_EQ(*t.queue, 0); }},
      {Json{{"queue", 2.5}}, [](const Twap& t) { EXPECT_EQ(*t.queue, 2.5); }},
      {Json{{"maxPrice", -5}, {"minPrice", 3}},
       [](const Twap& t) {
         // At the start a negative bound is stored as 0. The live change treats it differently and
         // keeps the old bound.
         EXPECT_EQ(t.max_price, 0);
         EXPECT_EQ(t.min_price, 3);
       }},
      {Json{{"randomQuantityPercent", -0.2}}, [](const Twap& t) { EXPECT_DOUBLE_EQ(t.random_quantity_percent, 0.2); }},
      {Json{{"randomQuantityPercent", 1.7}}, [](const Twap& t) { EXPECT_EQ(t.random_quantity_percent, 1); }},
      {Json{{"randomQuantityPercent", "x"}}, [](const Twap& t) { EXPECT_EQ(t.random_quantity_percent, 0); }},
      {Json{{"sleepTime", nullptr}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 5); }},
      {Json{{"sleepTime", 0}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 1); }},
      {Json{{"sleepTime", -2}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 5); }},
      {Json{{"sleepTime", "0.5"}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 0.5); }},
      {Json{{"expireTime", -1}}, [](const Twap& t) { EXPECT_EQ(t.expire_time, 0); }},
      {Json{{"expireTime", "90.9"}}, [](const Twap& t) { EXPECT_EQ(t.expire_time, 90); }},
      {Json{{"totalAmount", 10}, {"totalTrade", 100}, {"singleAmount", 0}, {"singleTrade", 5}},
       [](const Twap& t) { EXPECT_EQ(*t.single_settle_trade, 5); }},
      {Json{{"orderList", "[1, 2]"}}, [](const Twap& t) { EXPECT_EQ(t.order_list, Json::object()); }},
      {Json{{"orderList", "{bad"}}, [](const Twap& t) { EXPECT_EQ(t.order_list, Json::object()); }},
      {Json{{"orderList", Json{{"1", Json::object()}}}}, [](const Twap& t) { EXPECT_EQ(t.order_list, Json::object()); }},
      {Json{{"orderList", R"({"3": {"key": "3", "order_id": "9"}})"}},
       [](const Twap& t) { EXPECT_EQ(t.order_list["3"]["order_id"], "9"); }},
      {Json{{"filledOrderIds", "['a1', 'b2']"}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, (Json{"a1", "b2"})); }},
      {Json{{"filledOrderIds", R"( ["a1", 7] )"}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, (Json{"a1", 7})); }},
      {Json{{"filledOrderIds", Json{"a1", "b2"}}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, (Json{"a1", "b2"})); }},
      {Json{{"filledOrderIds", "[]"}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, Json::array()); }},
      {Json{{"filledOrderIds", "{'a': 1}"}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, Json::array()); }},
      {Json{{"filledOrderIds", "word"}}, [](const Twap& t) { EXPECT_EQ(t.filled_order_ids, Json::array()); }},
      {Json{{"checkSymbol", nullptr}}, [](const Twap& t) { EXPECT_EQ(t.symbol, "BTCUSDT"); }},
      {Json{{"triggerType", ""}, {"triggerPrice", 100}},
       [](const Twap& t) {
         // With an empty trigger type the price sent beside it is dropped, 100 becoming 0, and the
         // run counts as triggered from the start, with the clock's whole second as its trigger
         // time.
         EXPECT_EQ(*t.trigger_price, 0);
         EXPECT_EQ(t.is_triggered, "1");
         EXPECT_EQ(t.strategy_status, "running");
         EXPECT_EQ(t.trigger_time, static_cast<std::int64_t>(support::twap_fixture::START));
       }},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 100}, {"triggered", "1"}},
       [](const Twap& t) { EXPECT_EQ(t.strategy_status, "running"); }},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 100}, {"triggered", 1}},
       [](const Twap& t) {
         // Only the text "1" marks a run as already triggered. The number 1 does not, so this run
         // still waits and has no trigger time, unlike the case before it.
         EXPECT_EQ(t.is_triggered, "0");
         EXPECT_EQ(t.strategy_status, "waitTrigger");
         EXPECT_FALSE(t.trigger_time);
       }},
      {Json{{"createTime", nullptr}},
       [](const Twap& t) {
         // Without a createTime the clock supplies it, and the start time follows the same value.
         // The reminder for a trigger that never comes is then set 600 seconds after it.
         EXPECT_EQ(t.create_time, static_cast<std::int64_t>(support::twap_fixture::START));
         EXPECT_EQ(t.start_time, t.create_time);
         EXPECT_EQ(t.send_long_no_trigger_time, static_cast<std::int64_t>(support::twap_fixture::START) + 600);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    // The pointer returned by ready_twap lives until the end of this statement, so the reference
    // handed to the check stays valid throughout the call.
    c.check(*ready_twap(with(fresh_params(), c.changes)));
  }
}

// A round trip: state is written onto a run, its record is taken with get_info and handed to a
// second run as start parameters. A field that is added to the record but not read back at the
// start would be lost on a resume, and this is the place to assert it.
TEST_F(TwapParams, AResumedRunTakesItsLastRecordBack) {
  ready_twap(fresh_params());
  // The figures agree with each other: three filled slices of 0.1 at 100 make 0.3 and 30, three
  // order ids are listed, and slice 4 is still in flight, matching the order index.
  twap->used_sheet = 0.3;
  twap->used_trade = 30;
  twap->used_amount = 0.3;
  twap->average_price = 100;
  twap->order_index = 4;
  twap->order_list["4"] = Json{{"key", "4"}, {"sheet", 0.1}, {"order_id", "o-4"}};
  twap->filled_order_ids = Json{"o-1", "o-2", "o-3"};
  twap->last_order_time = 123;
  const Json record = run(twap->get_info());

  Json params = record;
  // A start without api_key_id is refused, so the key is set on the copy of the record before it
  // is used as parameters.
  params["api_key_id"] = support::twap_fixture::API_KEY;
  const std::shared_ptr<Twap> resumed = ready_twap(params);
  // The record holds its figures as text, so these comparisons also cover the way back from text
  // to number.
  EXPECT_EQ(resumed->used_sheet, 0.3);
  EXPECT_EQ(resumed->used_trade, 30);
  EXPECT_EQ(resumed->used_amount, 0.3);
  EXPECT_EQ(resumed->average_price, 100);
  EXPECT_EQ(resumed->order_index, 4);
  // The slices in flight travel as one JSON text and have to be parsed again, or the resumed run
  // would lose the order id it needs to follow the slice.
  EXPECT_EQ(resumed->order_list["4"]["order_id"], "o-4");
  // Sent as a list, read back as a list.
  EXPECT_EQ(resumed->filled_order_ids, (Json{"o-1", "o-2", "o-3"}));
  EXPECT_EQ(resumed->last_order_time, 123);
  // The configured sizes were not touched above. They come back from the texts "1.0" and "0.1" as
  // the numbers they started from.
  EXPECT_EQ(resumed->total_sheet, 1);
  EXPECT_EQ(*resumed->single_sheet, 0.1);
}

// Pins the exact text of each listed field. A whole amount keeps its decimal, "1.0", while
// counters such as the order index are written without one, "0". A formatting change would show
// here even where the value stays the same.
TEST_F(TwapParams, TheStatusRecordCarriesEveryFigureInItsTextForm) {
  ready_twap(fresh_params());
  const Json record = run(twap->get_info());
  EXPECT_EQ(record["op"], "open");
  EXPECT_EQ(record["orderSide"], "bid");
  EXPECT_EQ(record["triggerType"], "");
  EXPECT_EQ(record["triggered"], "1");
  EXPECT_EQ(record["orderIndex"], "0");
  // The slices are written as text, whereas the filled order ids further down stay a real array; a
  // reader of the record has to treat the two differently.
  EXPECT_EQ(record["orderList"], "{}");
  EXPECT_EQ(record["priceType"], "market");
  EXPECT_EQ(record["over"], "0.0005");
  EXPECT_EQ(record["totalAmount"], "1.0");
  EXPECT_EQ(record["singleAmount"], "0.1");
  EXPECT_EQ(record["filledOrderIds"], Json::array());
  EXPECT_EQ(record["lastOrderTime"], "0");
  EXPECT_EQ(record["checkSymbol"], "BTCUSDT");
  EXPECT_EQ(record["strategyStatus"], "running");
  // The keys written again after the common ones appear once.
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  // A repeated write has to replace the earlier value. If it appended instead, one of these keys
  // would be counted twice.
  for (const char* key : {"triggered", "updateTime", "strategyStatus"}) {
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
  }
  // The record keeps the order of insertion. Sorted by name, "updateTime" would come after
  // "checkSymbol", so this also notices a switch to a sorted object.
  EXPECT_EQ(keys.back(), "checkSymbol");
}

// ---- the live change ----

TEST_F(TwapParams, ARefusedChangeChangesNothing) {
  struct Case {
    Json message;
    std::string key;
  };
  const std::vector<Case> cases{
      {Json{{"triggerType", "tv"}}, "triggerType"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 0}}, "triggerPrice"},
      {Json{{"triggerType", "gt"}}, "triggerPrice"},
      {Json{{"priceType", "maker"}}, "priceType"},
      {Json{{"priceType", "limit"}}, "price"},
      {Json{{"totalAmount", 0}, {"totalTrade", 0}}, "totalAmount / totalTrade"},
      {Json{{"priceType", "limit"}, {"price", 90}, {"totalAmount", 100}, {"totalTrade", 0}, {"singleAmount", 0},
            {"singleTrade", 20}},
       "singleAmount / singleTrade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    // Each message meets a new run, so a field written by one case cannot hide behind the next.
    bare_twap();
    twap->max_price = 120;
    const auto refusal = refusal_of(twap->reset_conf(c.message));
    EXPECT_EQ(refusal.get_params(), (Json{{"param", c.key}}));
    EXPECT_EQ(*twap->price_type, "market");
    EXPECT_EQ(twap->total_sheet, 1);
    EXPECT_EQ(twap->max_price, 120);
  }
}

TEST_F(TwapParams, AChangeSetsWhatItNamesAndKeepsTheBandItDoesNotName) {
  struct Case {
    Json message;
    std::function<void(const Twap&)> check;
  };
  const std::vector<Case> cases{
      {Json::object(),
       [](const Twap& t) {
         // An empty message leaves the band alone, and no price appears on a run that had none.
         EXPECT_EQ(t.max_price, 120);
         EXPECT_EQ(t.min_price, 80);
         EXPECT_FALSE(t.price);
       }},
      {Json{{"maxPrice", 0}}, [](const Twap& t) { EXPECT_EQ(t.max_price, 0); }},
      {Json{{"maxPrice", -1}, {"minPrice", 70}},
       [](const Twap& t) {
         // A bound of -1 means keep, so 120 stays, while a bound of 0 in the case above really is
         // stored as 0.
         EXPECT_EQ(t.max_price, 120);
         EXPECT_EQ(t.min_price, 70);
       }},
      {Json{{"priceType", "over"}, {"over", -0.1}}, [](const Twap& t) { EXPECT_EQ(*t.over, 0.0005); }},
      {Json{{"priceType", "over"}, {"over", 0}}, [](const Twap& t) { EXPECT_EQ(*t.over, 0); }},
      {Json{{"priceType", "queue"}, {"queue", -2}}, [](const Twap& t) { EXPECT_EQ(*t.queue, 0); }},
      {Json{{"randomQuantityPercent", 1.5}}, [](const Twap& t) { EXPECT_EQ(t.random_quantity_percent, 1); }},
      {Json{{"randomQuantityPercent", -0.3}}, [](const Twap& t) { EXPECT_EQ(t.random_quantity_percent, 0); }},
      {Json{{"randomQuantityPercent", "abc"}}, [](const Twap& t) { EXPECT_EQ(t.random_quantity_percent, 0.2); }},
      {Json{{"sleepTime", 0}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 0.5); }},
      {Json{{"sleepTime", -3}}, [](const Twap& t) { EXPECT_EQ(t.sleep_time, 5); }},
      {Json{{"expireTime", -10}}, [](const Twap& t) { EXPECT_EQ(t.expire_time, 0); }},
      {Json{{"expireTime", 90.9}}, [](const Twap& t) { EXPECT_EQ(t.expire_time, 90); }},
      {Json{{"totalAmount", 2}}, [](const Twap& t) { EXPECT_EQ(t.total_sheet, 2); }},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 50}},
       [](const Twap& t) {
         EXPECT_EQ(t.trigger_type, "lt");
         EXPECT_EQ(*t.trigger_price, 50);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump());
    bare_twap();
    // These values differ from the results the cases expect after a reset: 0.2 against 0 for the
    // random share, and 7 against 0 or 90 for the expiry. A kept value and a rewritten one can
    // thus be told apart.
    twap->max_price = 120;
    twap->min_price = 80;
    twap->random_quantity_percent = 0.2;
    twap->expire_time = 7;
    run(twap->reset_conf(c.message));
    c.check(*twap);
  }
}

// Clearing the trigger type has to move the three trigger fields together. If the type alone were
// cleared, the run would stay in "waitTrigger" with nothing left to wait for.
TEST_F(TwapParams, RemovingTheTriggerStartsAWaitingRun) {
  bare_twap();
  twap->trigger_type = "lt";
  twap->trigger_price = 50;
  twap->is_triggered = "0";
  twap->strategy_status = "waitTrigger";
  run(twap->reset_conf(Json{{"triggerType", ""}}));
  EXPECT_EQ(twap->is_triggered, "1");
  EXPECT_EQ(twap->strategy_status, "running");
  EXPECT_TRUE(twap->trigger_time);
}

}  // namespace
