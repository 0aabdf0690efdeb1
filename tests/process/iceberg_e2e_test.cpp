// The iceberg order through the real engine binary on the simulated exchange:
// the host starts it with "iceberg", the engine's own Binance spot
// data-access object places, reads and cancels its tips there, and the book
// reaches it through the data-server double while the test sets it apart
// from the last trade. Here: the tips of each iceberg type worked off to the
// run's success, the re-lay on either side when the book passes the top
// level, and the stop and the expiry with partly filled tips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "support/iceberg_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::iceberg_e2e;

namespace {

// ---- the tips of each type, worked off to the end

struct TipCase {
  const char* name;
  const char* type;
  const char* side;
  double last;  // the last trade, which must not reach a resting tip
  double bid;
  double ask;
  // The first layout's three levels, lowest first.
  std::vector<double> levels;
  // Marketable tips fill as they go out; the others rest until filled.
  bool fill_at_once;
};

std::ostream& operator<<(std::ostream& out, const TipCase& c) { return out << c.name; }

const TipCase TIP_CASES[] = {
    // A buy takes the ask and climbs from it; it trades at once at the ask.
    {"fastbuy", "fast", "bid", 100, 99, 101, {101, 101.01, 101.02}, true},
    // A sell takes the bid and descends from it.
    {"fastsell", "fast", "ask", 100, 99, 101, {98.98, 98.99, 99}, true},
    // The middle of 99 and 100.01 is 99.505: a buy rounds it down, a sell up.
    {"balancebuy", "balance", "bid", 101, 99, 100.01, {99.5, 99.51, 99.52}, false},
    {"balancesell", "balance", "ask", 98.5, 99, 100.01, {99.49, 99.5, 99.51}, false},
    // A buy rests at the best bid and a sell at the best ask.
    {"depthbuy", "depth", "bid", 100, 99, 101, {99, 99.01, 99.02}, false},
    {"depthsell", "depth", "ask", 100, 99, 101, {100.98, 100.99, 101}, false},
};

class IcebergTips : public IcebergEndToEnd, public ::testing::WithParamInterface<TipCase> {};

TEST_P(IcebergTips, LayTheirLevelsBookEveryFillAndEndInSuccessOnceTheTotalIsDone) {
  const TipCase& c = GetParam();
  const bool buy = std::string(c.side) == "bid";
  const Market m = market(c.name, c.last, c.bid, c.ask, 1000, buy ? 0 : 1);
  start(m, iceberg_params(m, Json{{"icebergType", c.type}, {"orderSide", c.side}}));

  // The first layout: one tip of 0.1 on each level.
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m).size() >= 3; })) << describe(exchange(), m);
  std::vector<double> first_layout;
  for (const SimOrder& order : orders_of(exchange(), m)) {
    if (first_layout.size() < 3) first_layout.push_back(order.price);
    EXPECT_EQ(order.type, "limit");
    EXPECT_EQ(order.side, buy ? "buy" : "sell");
    EXPECT_DOUBLE_EQ(order.amount, 0.1);
  }
  std::sort(first_layout.begin(), first_layout.end());
  EXPECT_EQ(first_layout, c.levels) << describe(exchange(), m);

  if (!c.fill_at_once) {
    ASSERT_TRUE(tips_at(m, c.levels)) << describe(exchange(), m);
    ASSERT_FALSE(wait_booked(m, 0).is_null()) << "no icebergInfo tracking the tips: " << text(last_info(m));
    // Part of the top level's tip fills (the tips are read in the order
    // they were laid, up to the first that rests): it stays tracked and
    // nothing is booked before it finishes.
    const SimOrder partly = buy ? tips(m).front() : tips(m).back();
    ASSERT_TRUE(exchange().fill_order(partly.id, 0.04));
    // Its rest fills at a better price than its limit; the booking takes what it traded.
    const double better = buy ? partly.price - 0.5 : partly.price + 0.5;
    std::size_t from = host().frame_count();
    ASSERT_TRUE(exchange().fill_order(partly.id, 0.06, better));
    const Json booked = wait_booked(m, 0.1, from);
    ASSERT_FALSE(booked.is_null()) << "the filled tip is not booked: " << text(last_info(m));
    const SimOrder done = *exchange().order(partly.id);
    EXPECT_NEAR(figure(booked, "openTrade"), done.cost, 1e-6) << text(booked);
    EXPECT_EQ(figure(booked, "tradeOrderCount"), 1);
    // The tips that rest are not laid again while the book stands still.
    EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);
    // The others fill: the table empties, the rest of the total is laid and filled in turn.
    ASSERT_TRUE(eventually([&] {
      for (const SimOrder& tip : tips(m)) exchange().fill_order(tip.id, tip.amount);
      return !wait_report(m, "icebergSuccess", 0, 0ms).is_null();
    })) << describe(exchange(), m);
  }

  const Json success = wait_report(m, "icebergSuccess");
  ASSERT_FALSE(success.is_null()) << "no icebergSuccess: " << describe(exchange(), m);
  EXPECT_TRUE(wait_end(m));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(filled(m), 0.5) << "the total, no more: " << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 5u) << "five tips of 0.1: " << describe(exchange(), m);
  const Json& params = success["params"];
  EXPECT_EQ(figure(params, "used_amount"), 0.5) << text(success);
  EXPECT_EQ(figure(params, "used_percent"), 1) << text(success);
  EXPECT_EQ(figure(params, "trade_count"), 5) << text(success);
  EXPECT_EQ(params.value("iceberg_type", Json()), c.type);
  EXPECT_EQ(params.value("order_side", Json()), c.side);
  // The average of what the fills traded, to the pair's cents.
  EXPECT_NEAR(figure(params, "average_price"), traded(m) / 0.5, 0.005 + 1e-9) << text(success);
  const Json last = wait_info(m, [](const Json& r) { return figure(r, "openSheet") == 0.5; });
  ASSERT_FALSE(last.is_null()) << text(last_info(m));
  EXPECT_NEAR(figure(last, "openTrade"), traded(m), 1e-6);
  EXPECT_TRUE(tip_table(last).empty()) << text(last);
}

INSTANTIATE_TEST_SUITE_P(EachTypeAndSide, IcebergTips, ::testing::ValuesIn(TIP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the re-lay

struct ReLayCase {
  const char* name;
  const char* side;
  // Each layout's levels lowest first; the top level is the lowest of a
  // buy's and the highest of a sell's.
  std::vector<double> first;
  // The book's own side one step past the top level, and the layout it gives.
  double step;
  std::vector<double> stepped;
  // Far past it, and the layout it gives.
  double far;
  std::vector<double> moved;
};

std::ostream& operator<<(std::ostream& out, const ReLayCase& c) { return out << c.name; }

const ReLayCase RELAY_CASES[] = {
    {"relaybuy", "bid", {99, 99.01, 99.02}, 99.01, {99.01, 99.02, 99.03}, 99.5, {99.5, 99.51, 99.52}},
    {"relaysell", "ask", {100.98, 100.99, 101}, 100.99, {100.97, 100.98, 100.99}, 100.5, {100.48, 100.49, 100.5}},
};

class IcebergReLay : public IcebergEndToEnd, public ::testing::WithParamInterface<ReLayCase> {};

TEST_P(IcebergReLay, TheBookPassingTheTopLevelReLaysTheTipsKeepingThoseOnTheNewLevels) {
  const ReLayCase& c = GetParam();
  const bool buy = std::string(c.side) == "bid";
  const Market m = market(c.name, 100, 99, 101, 1000, buy ? 0 : 1);
  // A book whose own side is at `price`, the other side where it was.
  const auto own_side_at = [&](double price) {
    if (buy) {
      book(m, price, 101);
    } else {
      book(m, 99, price);
    }
  };
  start(m, iceberg_params(m, Json{{"orderSide", c.side}}));
  ASSERT_TRUE(tips_at(m, c.first)) << describe(exchange(), m);
  const std::vector<SimOrder> first = tips(m);
  const SimOrder top = buy ? first.front() : first.back();
  ASSERT_TRUE(exchange().fill_order(top.id, 0.04));

  // One step past the top level: the layout moves one level; the tip left
  // off it is cancelled and its part fill booked, the two on the new layout
  // stay and the new level is laid.
  std::size_t from = host().frame_count();
  own_side_at(c.step);
  ASSERT_TRUE(tips_at(m, c.stepped)) << describe(exchange(), m);
  EXPECT_EQ(exchange().order(top.id)->state, "partial_canceled");
  const std::vector<SimOrder> stepped = tips(m);
  const std::vector<SimOrder> kept = buy ? std::vector<SimOrder>{stepped[0], stepped[1]}
                                         : std::vector<SimOrder>{stepped[1], stepped[2]};
  const std::vector<SimOrder> kept_before = buy ? std::vector<SimOrder>{first[1], first[2]}
                                                : std::vector<SimOrder>{first[0], first[1]};
  EXPECT_EQ(ids_of(kept), ids_of(kept_before)) << describe(exchange(), m);
  const Json moved = wait_booked(m, 0.04, from);
  ASSERT_FALSE(moved.is_null()) << "no icebergInfo with the part fill: " << text(last_info(m));
  EXPECT_EQ(figure(moved, "tradeOrderCount"), 1);

  // Far past: every tip goes and a whole new layout is laid.
  own_side_at(c.far);
  ASSERT_TRUE(tips_at(m, c.moved)) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 7u) << "each level placed once: " << describe(exchange(), m);
  std::vector<double> levels = c.first;
  levels.insert(levels.end(), c.stepped.begin(), c.stepped.end());
  levels.insert(levels.end(), c.moved.begin(), c.moved.end());
  // The two layouts share two levels, whose tips stayed: every price went out once.
  for (double price : levels) {
    EXPECT_EQ(placed_at(exchange(), m, buy ? "buy" : "sell", price), 1) << price << ": " << describe(exchange(), m);
  }
  ASSERT_FALSE(wait_booked(m, 0.04, from).is_null()) << text(last_info(m));
  stop(m);
}

INSTANTIATE_TEST_SUITE_P(EachSide, IcebergReLay, ::testing::ValuesIn(RELAY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the stop and the expiry

TEST_F(IcebergEndToEnd, AStopCancelsTheTipsAndBooksTheirPartFills) {
  const Market m = market("stop", 100, 99, 101);
  start(m);
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  const std::vector<SimOrder> resting = tips(m);
  ASSERT_TRUE(exchange().fill_order(resting[0].id, 0.03));
  ASSERT_TRUE(exchange().fill_order(resting[2].id, 0.05));

  const std::size_t from = host().frame_count();
  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);
  const Json last = wait_info(m, [](const Json& r) { return tip_table(r).empty(); }, from);
  ASSERT_FALSE(last.is_null()) << "no icebergInfo after the stop: " << text(last_info(m));
  EXPECT_NEAR(figure(last, "openSheet"), 0.08, 1e-9) << text(last);
  EXPECT_NEAR(figure(last, "openTrade"), traded(m), 1e-6) << text(last);
  EXPECT_EQ(figure(last, "tradeOrderCount"), 2) << text(last);
  EXPECT_TRUE(wait_report(m, "icebergSuccess", from, 0ms).is_null());
}

TEST_F(IcebergEndToEnd, AnExpiredRunCancelsItsTipsAndReportsWhatItDid) {
  const Market m = market("expire", 100, 99, 101);
  const auto expire_time = static_cast<std::int64_t>(std::time(nullptr)) + 6;
  start(m, iceberg_params(m, Json{{"expireTime", expire_time}}));
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  ASSERT_TRUE(exchange().fill_order(tips(m)[1].id, 0.02));

  const Json expired = wait_report(m, "icebergExpire");
  ASSERT_FALSE(expired.is_null()) << "no icebergExpire: " << describe(exchange(), m);
  EXPECT_TRUE(wait_end(m));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);
  EXPECT_NEAR(figure(expired["params"], "used_amount"), 0.02, 1e-9) << text(expired);
  EXPECT_NEAR(figure(expired["params"], "used_percent"), 0.04, 1e-9) << text(expired);
  EXPECT_GE(std::time(nullptr), expire_time);
}

}  // namespace
