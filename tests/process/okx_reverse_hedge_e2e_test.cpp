// The OKX reverse margin-to-swap hedge through the real engine binary on the
// simulated exchange's OKX dialect: an OKX margin pair on a margin key
// against its USDT swap on a swap key. The runner builds the OKX class; its
// init refuses bad figures, and an account at a level the hedge cannot run
// on is told, places nothing and ends at the runner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/hedge_e2e.h"

using namespace support::hedge_e2e;
using namespace std::chrono_literals;

namespace {

class OkxHedgeEndToEnd : public HedgeEndToEnd {
 protected:
  // The OKX margin pair of `name` and its swap, both at `price`, the margin
  // key's account at `level`.
  HedgeLegs okx_legs(const std::string& name, double price, int level) {
    SimPair spot = support::okex_pair(name);
    spot.amount_precision = 3;
    spot.amount_min = 0.001;
    spot.base_coin_type = spot.coin;
    SimPair swap = support::okex_pair(name, "swap");
    swap.base_coin_type = swap.coin;
    HedgeLegs out{Market{spot.identifier, spot.coin, "key-okm-" + name, "okhedge-" + name},
                  Market{swap.identifier, swap.coin, "key-oks-" + name, "okhedge-" + name}};
    exchange().add_pair(spot);
    exchange().add_pair(swap);
    exchange().set_margin_balance("USDT", 10000, out.margin.key);
    exchange().set_margin_balance(spot.coin, 0, out.margin.key);
    exchange().set_borrow_limit(spot.coin, 50, out.margin.key);
    exchange().set_futures_balance("USDT", 10000, out.swap.key);
    exchange().set_leverage(out.swap.identifier, 2, out.swap.key);
    exchange().set_account_level(level, out.margin.key);
    exchange().set_account_level(level, out.swap.key);
    exchange().set_price(out.margin.identifier, price);
    exchange().set_price(out.swap.identifier, price);
    publisher_->add(out.margin.identifier);
    publisher_->add(out.swap.identifier);
    return out;
  }
  double sold(const HedgeLegs& l) {
    double out = 0;
    for (const SimOrder& o : margin_orders(l)) {
      if (o.side == "sell") out += o.filled;
    }
    return out;
  }
  double long_size(const HedgeLegs& l) { return exchange().position(l.swap.identifier, "both", l.swap.key).size; }
  bool frames_have(const HedgeLegs& l, std::size_t from, const std::string& piece) {
    return strategy_frames(l.margin.strategy_id, from).find(piece) != std::string::npos;
  }
};

TEST_F(OkxHedgeEndToEnd, TheRunnerRefusesFiguresOfZeroOrLessAndLegsOnOneSide) {
  struct Case {
    const char* name;
    const char* path;
    Json value;
    int code;
  };
  const std::vector<Case> cases = {
      {"okrtrade", "/trade", 0, 10016},
      {"okrtotal", "/total_trade", -1, 10016},
      {"okrside", "/primary/side", "bid", 10014},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = okx_legs(c.name, 100, 2);
    Json p = params(l);
    p[Json::json_pointer(c.path)] = c.value;
    const Json answer = send(command("strategy", l.margin.strategy_id, p));
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  }
}

TEST_F(OkxHedgeEndToEnd, AnAccountOnTheMultiCurrencyLevelIsToldAndPlacesNothing) {
  const HedgeLegs l = okx_legs("okrlevel", 100, 4);
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  EXPECT_TRUE(eventually([&] {
    return strategy_frames(l.margin.strategy_id, from).find("okReverseOrmeloSupportSingle") != std::string::npos;
  })) << strategy_frames(l.margin.strategy_id, from);
  // The run ends with no verdict of its own (the failure details go with
  // it), which the runner tells the host as a pause.
  EXPECT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processPause", from); }))
      << strategy_frames(l.margin.strategy_id, from);
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  EXPECT_TRUE(margin_orders(l).empty());
}

// An opening at a 2 % spread: the margin pair sells 100 USDT of the coin,
// borrowing it as it sells, and the swap buys the same coin; the round is
// framed by its start line and states.
TEST_F(OkxHedgeEndToEnd, AnOpeningSellsOnMarginBorrowingTheCoinAndBuysTheSwap) {
  const HedgeLegs l = okx_legs("okropen", 100, 2);
  exchange().set_price(l.margin.identifier, 102);
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  ASSERT_TRUE(eventually([&] { return sold(l) > 0 && long_size(l) > 0; }, 60000ms))
      << "sold " << sold(l) << " long " << long_size(l) << " frames " << strategy_frames(l.margin.strategy_id, from);
  // 100 USDT at 102 is 0.98 coin at the margin pair's 3 places, 98 sheets of 0.01.
  EXPECT_DOUBLE_EQ(sold(l), 0.98);
  EXPECT_DOUBLE_EQ(long_size(l), 98);
  const auto sales = margin_orders(l);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_EQ(sales[0].side, "sell");
  EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98)
      << "the sale borrowed what it sold";
  ASSERT_EQ(orders_of(exchange(), l.swap).size(), 1u);
  EXPECT_EQ(orders_of(exchange(), l.swap)[0].side, "buy");
  EXPECT_TRUE(eventually([&] { return frames_have(l, from, "\"openFinish\"") && frames_have(l, from, "\"finish\""); }))
      << strategy_frames(l.margin.strategy_id, from);
  const std::string frames = strategy_frames(l.margin.strategy_id, from);
  EXPECT_NE(frames.find("\"openStart\""), std::string::npos) << frames;
  EXPECT_NE(frames.find("\"start\""), std::string::npos) << frames;
  EXPECT_NE(frames.find("\"finish\""), std::string::npos) << frames;
  // Its budget placed, the opening run ends by itself.
  EXPECT_TRUE(eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", from); }))
      << strategy_frames(l.margin.strategy_id, from);
  ended(l.margin);
}

// A closing run continued from the opening's last record: the buy-back is
// sized by the liability the account shows (the short position's on level
// 2, the coin owed on cross margin of level 3) and repays it, the swap long
// is sold, and the run stops itself. A placement whose answer is lost (the
// first of the two legs placed at once) is found, not placed again.
TEST_F(OkxHedgeEndToEnd, AClosingRunFromTheLastRecordRepaysTheLiabilityAndClosesOnce) {
  struct Case {
    const char* name;
    int level;
    bool lose_an_answer = false;
  };
  for (const Case& c : std::vector<Case>{{"okrclose", 2}, {"okrclose3", 3}, {"okrcloselost", 2, true}}) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = okx_legs(c.name, 100, c.level);
    exchange().set_price(l.margin.identifier, 102);
    const std::size_t opening = run_to_end(l, params(l));
    Json record = last_info(l, opening);
    ASSERT_TRUE(record.is_object());
    // What the opening sold is what the account owes, and the swap holds.
    const double owed = exchange().margin_asset(l.margin.coin, l.margin.key).borrowed;
    ASSERT_GT(owed, 0.9);
    ASSERT_NEAR(sold(l), owed, 1e-9);
    const double held_long = long_size(l);
    ASSERT_NEAR(held_long, owed * 100, 1e-6);
    const std::size_t sales = margin_orders(l).size();
    const std::size_t buys = orders_of(exchange(), l.swap).size();

    exchange().set_price(l.margin.identifier, 100);
    record["op"] = "close";
    record["primary"]["total_sheet"] = record["primary"]["open_sheet"];
    record["secondary"]["total_sheet"] = record["secondary"]["open_sheet"];
    record["secondary"]["sheet"] = record["secondary"]["open_sheet"];
    if (c.lose_an_answer) {
      SimFailure lost = failure(SimFault::no_answer, "createOrder");
      lost.performed = true;
      lost.answer_at_ask = 3;
      lost.answer_code = 5001;
      exchange().inject(lost);
    }
    const std::size_t from = host().frame_count();
    const Json answer = send(command("start_or_continue", l.margin.strategy_id, record));
    ASSERT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(l.margin.strategy_id);
    ASSERT_TRUE(
        eventually([&] { return reported_status(host(), l.margin.strategy_id, "processStop", from); }, 60000ms))
        << strategy_frames(l.margin.strategy_id, from);
    ended(l.margin);
    EXPECT_EQ(exchange().pending_failures(), 0u);

    const auto orders = margin_orders(l);
    ASSERT_EQ(orders.size(), sales + 1) << "one buy-back";
    EXPECT_EQ(orders.back().side, "buy");
    EXPECT_EQ(orders.back().side_effect, "AUTO_REPAY");
    // What is owed over one less the 0.1 % taker fee, up at the pair's 3 places.
    EXPECT_NEAR(orders.back().amount, std::ceil(owed / 0.999 * 1000 - 1e-6) / 1000, 1e-9);
    const auto sells = orders_of(exchange(), l.swap);
    ASSERT_EQ(sells.size(), buys + 1) << "one close";
    EXPECT_EQ(sells.back().side, "sell");
    EXPECT_TRUE(sells.back().reduce_only);
    EXPECT_NEAR(sells.back().amount, held_long, 1e-9);
    const auto held = exchange().margin_asset(l.margin.coin, l.margin.key);
    EXPECT_DOUBLE_EQ(held.borrowed, 0);
    EXPECT_DOUBLE_EQ(held.interest, 0);
    EXPECT_DOUBLE_EQ(long_size(l), 0);
    const std::string frames = strategy_frames(l.margin.strategy_id, from);
    EXPECT_NE(frames.find("\"closeStart\""), std::string::npos) << frames;
    EXPECT_NE(frames.find("\"closeFinish\""), std::string::npos) << frames;
  }
}

// Failures met by the opening's margin sale: its answer lost (the order is
// found by its client id), a refusal for too many requests, a refusal of the
// borrowing once. Each ends with one sale and its swap buy, the budget spent.
TEST_F(OkxHedgeEndToEnd, AFailedMarginSaleIsTriedOrFoundSoEachLegTradesOnce) {
  struct Case {
    const char* name;
    SimFailure failure;
  };
  SimFailure lost = failure(SimFault::no_answer, "createOrder");
  lost.performed = true;
  lost.answer_at_ask = 3;
  lost.answer_code = 5001;
  SimFailure busy = failure(SimFault::too_many_requests, "createOrder");
  SimFailure no_loan = failure(SimFault::refused, "createOrder");
  no_loan.message = "Insufficient loan amount";
  const std::vector<Case> cases = {{"okrlost", lost}, {"okrbusy", busy}, {"okrloan", no_loan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HedgeLegs l = okx_legs(c.name, 100, 2);
    exchange().set_price(l.margin.identifier, 102);
    exchange().inject(c.failure);
    const std::size_t from = run_to_end(l, params(l));
    EXPECT_EQ(exchange().pending_failures(), 0u);
    std::size_t sales = 0;
    for (const SimOrder& o : margin_orders(l)) {
      if (o.filled > 0) ++sales;
    }
    EXPECT_EQ(sales, 1u) << strategy_frames(l.margin.strategy_id, from);
    EXPECT_DOUBLE_EQ(sold(l), 0.98);
    EXPECT_DOUBLE_EQ(long_size(l), 98);
    EXPECT_EQ(orders_of(exchange(), l.swap).size(), 1u);
    EXPECT_DOUBLE_EQ(exchange().margin_asset(l.margin.coin, l.margin.key).borrowed, 0.98);
  }
}

// The sale's answer is waited for until the request channel's time-out.
using OkxHedgeTimeOutEndToEnd = LongSpansSpedUp<OkxHedgeEndToEnd>;

// A margin sale whose outcome stays unknown (its answer never comes and it
// cannot be found) is never placed again, and nothing else goes out
// meanwhile; the runner's stop still ends the run.
TEST_F(OkxHedgeTimeOutEndToEnd, AnUnknownSaleIsNeverPlacedAgainAndTheStopStillAnswers) {
  const HedgeLegs l = okx_legs("okrunknown", 100, 2);
  exchange().set_price(l.margin.identifier, 102);
  SimFailure lost = failure(SimFault::no_answer, "createOrder");
  lost.performed = false;
  lost.answer_at_ask = 0;
  exchange().inject(lost);
  SimFailure unfound = failure(SimFault::retry, "getOrderByClientId");
  unfound.lasting = 600s;
  exchange().inject(unfound);
  const std::size_t placements = exchange().requests("createOrder").size();
  const std::size_t from = host().frame_count();
  start(l.margin, params(l));
  ASSERT_TRUE(eventually([&] { return exchange().requests("createOrder").size() > placements; }, 60000ms))
      << strategy_frames(l.margin.strategy_id, from);
  // The spread still calls for an opening while the sale is unknown: once the
  // placement's answer has timed out, the hedge asks after the sale pass
  // after pass, and places nothing meanwhile.
  const int looked_up = exchange().asked("getOrderByClientId");
  ASSERT_TRUE(eventually([&] { return exchange().asked("getOrderByClientId") >= looked_up + 3; }, 120000ms))
      << strategy_frames(l.margin.strategy_id, from);
  EXPECT_EQ(exchange().requests("createOrder").size(), placements + 1);
  EXPECT_TRUE(margin_orders(l).empty());
  EXPECT_TRUE(orders_of(exchange(), l.swap).empty());
  stop(l.margin);
  exchange().clear_failures();
}

}  // namespace
