// The split order through the real engine binary on a simulated Binance spot
// account: slices paced one after another with the last taking what is
// left, the fills the host is told of and the success that ends the order;
// the price trigger, the host's signals with one run per signal, the hold
// and the resume, the host's stop and the expiry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/split_e2e.h"

using namespace support::split_e2e;

namespace {

class SplitE2e : public SplitEndToEnd {};

// For each placement of the account's slices, in order, the arrival of the
// read that the pass placing the next slice had answered: before the first
// placement, the first balance read (the first pass's, or one before it);
// after placement k, the first request that came after it, no later than the
// lookup that told the engine the slice was done.
std::vector<std::optional<std::int64_t>> settled_reads(const std::vector<support::SimRequestEntry>& log,
                                                      const std::string& key) {
  std::vector<std::optional<std::int64_t>> out;
  std::optional<std::int64_t> balance;
  bool after_placement = false;
  for (const support::SimRequestEntry& entry : log) {
    if (entry.payload.value("api_key_id", Json()) != key) continue;
    if (entry.operation == "createOrder") {
      if (out.empty()) out.push_back(balance);
      after_placement = true;
      continue;
    }
    if (entry.operation == "balance" && !balance) balance = entry.time;
    if (after_placement) out.push_back(entry.time);
    after_placement = false;
  }
  return out;
}

// ---- slices and the order's end

TEST_F(SplitE2e, SlicesGoOutOneAfterAnotherAndTheLastTakesWhatIsLeft) {
  const Market m = market("paced");
  start_with(m);
  const Json success = wait_log(m, "splitSuccess");
  ASSERT_FALSE(success.is_null()) << describe(exchange(), m) << log_keys(m) << text(last_info(m));
  ASSERT_TRUE(ends(m)) << log_keys(m);

  const std::vector<SimOrder> placed = slices(m);
  EXPECT_EQ(amounts(placed), (std::vector<double>{0.4, 0.4, 0.2})) << describe(exchange(), m);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i].type, "limit");
    EXPECT_EQ(placed[i].price, 100);
    EXPECT_EQ(placed[i].state, "closed");
    // A limit slice waits for the one before it to be done.
    if (i > 0) EXPECT_GE(placed[i].timestamp, placed[i - 1].finish_time) << describe(exchange(), m);
  }
  // The pause (1 s, cut to 300 ms of the engine's time in the test build)
  // runs between two passes of the order's loop, and a pass places a slice
  // only once the slice before it is settled. So slice i goes out a pause
  // after the end of the pass that placed slice i-1, and that pass had read
  // what it decided on: for the second slice the balance, for a later one
  // the lookup that settled slice i-2. Each is taken at the arrival of a
  // request whose answer the engine had before its pause began, so transit
  // can only widen the gap.
  const std::vector<std::optional<std::int64_t>> read = settled_reads(exchange().request_log(), m.key);
  ASSERT_GE(read.size(), placed.size()) << "a read after every slice";
  for (std::size_t i = 1; i < placed.size(); ++i) {
    ASSERT_TRUE(read[i - 1]) << "no balance read before the first slice";
    EXPECT_GE(placed[i].timestamp - *read[i - 1], engine_time(250ms).count()) << "slice " << i + 1 << " is paced";
  }

  // Each fill is told once, at the price it was filled at.
  const std::vector<Json> caches = order_caches(m);
  ASSERT_EQ(caches.size(), 3u);
  double told = 0;
  for (const Json& cache : caches) {
    told += figure(cache, "sheet");
    EXPECT_EQ(figure(cache, "price"), 100) << text(cache);
    EXPECT_EQ(cache.value("side", Json()), "buy") << text(cache);
  }
  EXPECT_NEAR(told, 1, 1e-9);

  const Json& params = success["params"];
  EXPECT_EQ(figure(params, "used_amount"), 1) << text(success);
  EXPECT_EQ(figure(params, "average_price"), 100) << text(success);
  EXPECT_EQ(figure(params, "trade_count"), 3) << text(success);
  EXPECT_EQ(figure(params, "used_percent"), 1) << text(success);
  const Json info = last_info(m);
  EXPECT_EQ(figure(info, "used_amount"), 1) << text(info);
  EXPECT_EQ(figure(info, "used_trade"), 100) << text(info);
  EXPECT_TRUE(open_slices(info).empty()) << text(info);
  EXPECT_EQ(run_record(info, "1").value("s", Json()), "finished") << text(info);
}

// The book stands apart from the last trade (bid 99.9, ask 100.2 against
// 100): a buy takes the ask, whatever price the slice was sent at, and the
// order books what its fills cost.
TEST_F(SplitE2e, EachPriceModeSendsItsSliceAndBooksItAtTheFillPrice) {
  struct Case {
    const char* name;
    const char* price_type;
    const char* order_type;
    double sent_at;  // the limit sent; 0 for a market slice
  };
  const std::vector<Case> cases = {
      {"bymarket", "market", "market", 0},
      // 0.5% over the last trade: a limit above the ask, filled at the ask.
      {"byover", "over", "limit", 100.5},
      {"byrival", "rival", "limit", 100.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.price_type);
    const Market m = market(c.name);
    exchange().set_book(m.identifier, 99.9, 100.2);
    start_with(m, Json{{"price_type", c.price_type}, {"over", 0.005}, {"total_amount", 0.2}, {"single_amount", 0.1}});
    const Json success = wait_log(m, "splitSuccess");
    ASSERT_FALSE(success.is_null()) << describe(exchange(), m) << log_keys(m);
    ASSERT_TRUE(ends(m));
    const std::vector<SimOrder> placed = slices(m);
    ASSERT_EQ(placed.size(), 2u) << describe(exchange(), m);
    for (const SimOrder& order : placed) {
      EXPECT_EQ(order.type, c.order_type);
      EXPECT_EQ(order.price, c.sent_at);
      EXPECT_NEAR(order.cost / order.filled, 100.2, 1e-9) << "the exchange filled at the ask";
    }
    for (const Json& cache : order_caches(m)) EXPECT_NEAR(figure(cache, "price"), 100.2, 1e-9) << text(cache);
    EXPECT_EQ(figure(success["params"], "average_price"), 100.2) << text(success);
    EXPECT_NEAR(figure(success["params"], "used_amount"), filled_total(placed), 1e-9) << text(success);
  }
}

// ---- triggers

TEST_F(SplitE2e, APriceTriggerHoldsTheOrderUntilThePriceFallsToIt) {
  const Market m = market("below");
  start_with(m, Json{{"trigger_type", "lt"}, {"trigger_price", 95}, {"price", 95}, {"total_amount", 0.4}});
  // The price reports go on while the order waits: it places nothing.
  ASSERT_TRUE(eventually([&] { return log_records(host(), m.strategy_id, "lastPrice").size() >= 3; }));
  EXPECT_TRUE(slices(m).empty()) << describe(exchange(), m);
  EXPECT_TRUE(logs(m, "splitStart").empty());
  EXPECT_EQ(last_info(m).value("triggered", Json()), "0") << text(last_info(m));

  const std::size_t from = host().frame_count();
  move(m, 94.5);
  const Json started = wait_log(m, "splitStart", from);
  ASSERT_FALSE(started.is_null()) << "no start log once the price fell to the trigger";
  EXPECT_EQ(figure(started["params"], "trigger_price"), 95) << text(started);
  EXPECT_EQ(started["params"].value("trigger_type", Json()), "lt") << text(started);
  ASSERT_FALSE(wait_log(m, "splitSuccess", from).is_null()) << describe(exchange(), m);
  ASSERT_TRUE(ends(m));
  EXPECT_EQ(amounts(slices(m)), (std::vector<double>{0.4})) << describe(exchange(), m);
  EXPECT_EQ(last_info(m).value("triggered", Json()), "1");
}

TEST_F(SplitE2e, EverySignalOfTheTriggerIdRunsTheWholeOrderOnceMore) {
  const Market m = market("signals");
  const std::string trigger_id = "alert-" + m.strategy_id;
  start_with(m, Json{{"trigger_type", "tv"}, {"trigger_id", trigger_id}, {"multi_trigger", 1}, {"total_amount", 0.4},
                {"single_amount", 0.2}});
  ASSERT_TRUE(eventually([&] { return log_records(host(), m.strategy_id, "lastPrice").size() >= 2; }));
  EXPECT_TRUE(slices(m).empty()) << "nothing before a signal: " << describe(exchange(), m);

  // Signals that are not the order's start nothing.
  for (const Json& other : {tv_signal(m.strategy_id, "another-alert"), tv_signal(m.strategy_id, trigger_id, "stop")}) {
    EXPECT_EQ(send(other).value("success", Json()), true) << text(other);
  }
  std::size_t from = host().frame_count();
  EXPECT_EQ(send(tv_signal(m.strategy_id, trigger_id)).value("success", Json()), true);
  ASSERT_FALSE(wait_log(m, "splitSuccess", from).is_null()) << describe(exchange(), m);
  EXPECT_EQ(amounts(slices(m)), (std::vector<double>{0.2, 0.2})) << describe(exchange(), m);
  // With one run per signal the order stays for the next signal.
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop"));

  from = host().frame_count();
  EXPECT_EQ(send(tv_signal(m.strategy_id, trigger_id)).value("success", Json()), true);
  const Json second = wait_log(m, "splitSuccess", from);
  ASSERT_FALSE(second.is_null()) << describe(exchange(), m);
  EXPECT_EQ(amounts(slices(m)), (std::vector<double>{0.2, 0.2, 0.2, 0.2})) << describe(exchange(), m);
  EXPECT_EQ(second["params"].value("multi_trigger", Json()), "1") << text(second);
  EXPECT_EQ(figure(second["params"], "used_amount"), 0.8) << text(second);

  const Json both = wait_info(m, [](const Json& r) {
    return run_record(r, "2").value("s", Json()) == "finished" && figure(r, "finish_trigger_num") == 2;
  });
  ASSERT_FALSE(both.is_null()) << text(last_info(m));
  for (const char* run : {"1", "2"}) {
    const Json record = run_record(both, run);
    EXPECT_EQ(record.value("s", Json()), "finished") << run << " " << text(both);
    EXPECT_NEAR(figure(record, "us"), 0.4, 1e-9) << run << " " << text(both);
    EXPECT_EQ(figure(record, "fon"), 2) << run << " " << text(both);
  }
  EXPECT_EQ(figure(both, "trigger_num"), 2) << text(both);
  stop(m);
  EXPECT_EQ(slices(m).size(), 4u);
}

// ---- hold, stop and expiry, with a slice resting at 99 under the market

TEST_F(SplitE2e, AHoldCancelsTheRestingSliceAndPlacesNothingUntilTheResume) {
  const Market m = market("hold");
  const SimOrder first = resting_slice(m, 0.1);
  ASSERT_NE(first.id, 0);

  std::size_t from = host().frame_count();
  EXPECT_EQ(send(command("stop_check", m.strategy_id)).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return !exchange().order(first.id)->is_open(); }))
      << describe(exchange(), m);
  // The part filled before the hold is booked.
  ASSERT_TRUE(eventually([&] { return order_caches(m, from).size() == 1; }));
  EXPECT_EQ(figure(order_caches(m, from).front(), "sheet"), 0.1);
  ASSERT_FALSE(wait_info(m, [](const Json& r) { return figure(r, "used_amount") == 0.1 && open_slices(r).empty(); },
                         from)
                   .is_null())
      << text(last_info(m));
  // Passes go by while held: nothing is placed.
  ASSERT_TRUE(eventually([&] { return log_records(host(), m.strategy_id, "lastPrice", from).size() >= 3; }));
  EXPECT_EQ(slices(m).size(), 1u) << describe(exchange(), m);
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", from));

  from = host().frame_count();
  EXPECT_EQ(send(command("start", m.strategy_id)).value("success", Json()), true);
  ASSERT_TRUE(placed(m, 2)) << "the resume places the next slice: " << describe(exchange(), m);
  EXPECT_EQ(slices(m)[1].amount, 0.4);
  EXPECT_TRUE(slices(m)[1].is_open());
  // The rest fills at 99: 0.1 + 0.4 + 0.4 + 0.1.
  move(m, 99);
  ASSERT_FALSE(wait_log(m, "splitSuccess", from).is_null()) << describe(exchange(), m);
  ASSERT_TRUE(ends(m));
  EXPECT_NEAR(filled_total(slices(m)), 1, 1e-9) << describe(exchange(), m);
  EXPECT_EQ(amounts(slices(m)), (std::vector<double>{0.4, 0.4, 0.4, 0.1})) << describe(exchange(), m);
}

TEST_F(SplitE2e, AStopCancelsTheOpenSliceAndBooksWhatItFilled) {
  const Market m = market("stopped");
  const SimOrder resting = resting_slice(m, 0.15);
  ASSERT_NE(resting.id, 0);

  const std::size_t from = host().frame_count();
  stop(m);
  EXPECT_EQ(exchange().order(resting.id)->state, "partial_canceled") << describe(exchange(), m);
  EXPECT_EQ(slices(m).size(), 1u) << describe(exchange(), m);
  const std::vector<Json> caches = order_caches(m, from);
  ASSERT_EQ(caches.size(), 1u);
  EXPECT_EQ(figure(caches.front(), "sheet"), 0.15) << text(caches.front());
  EXPECT_EQ(figure(caches.front(), "price"), 99) << text(caches.front());
  const Json info = last_info(m);
  EXPECT_EQ(figure(info, "used_amount"), 0.15) << text(info);
  EXPECT_EQ(figure(info, "average_price"), 99) << text(info);
  EXPECT_TRUE(open_slices(info).empty()) << text(info);
  EXPECT_TRUE(logs(m, "splitSuccess").empty());
}

TEST_F(SplitE2e, AnExpiredOrderCancelsItsSliceAndEndsItself) {
  const Market m = market("expiring");
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const SimOrder resting = resting_slice(m, 0.2, Json{{"expire_time", now_s + 4}});
  ASSERT_NE(resting.id, 0);

  const Json expired = wait_log(m, "splitExpire");
  ASSERT_FALSE(expired.is_null()) << describe(exchange(), m);
  ASSERT_TRUE(ends(m));
  EXPECT_EQ(exchange().order(resting.id)->state, "partial_canceled") << describe(exchange(), m);
  EXPECT_EQ(slices(m).size(), 1u);
  EXPECT_EQ(figure(expired["params"], "used_amount"), 0.2) << text(expired);
  EXPECT_EQ(figure(expired["params"], "trade_count"), 1) << text(expired);
  EXPECT_TRUE(logs(m, "splitSuccess").empty());
  const Json info = last_info(m);
  EXPECT_EQ(run_record(info, "1").value("s", Json()), "expired") << text(info);
  EXPECT_EQ(figure(info, "used_amount"), 0.2) << text(info);
}

}  // namespace
