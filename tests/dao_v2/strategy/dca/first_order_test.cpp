#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/fake_order_dao.h"
#include "support/spot_dca_fixture.h"

namespace {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using Order = dao_v2::exchange::base::Order;

class FirstOrder : public support::spot_dca_fixture::SpotDcaFixture {
 protected:
  std::shared_ptr<SpotDCA> ready_round() {
    auto s = bare_dca();
    s->init_total = 1000;
    push_ticker(100);
    return s;
  }
  static std::int64_t minute_of(double now) { return static_cast<std::int64_t>(now) / 120 * 120; }
  // The quote value each market buy asked for.
  std::vector<double> bought() const {
    std::vector<double> values;
    for (const auto& intent : dao->placed) values.push_back(lib::number_util::get_number(intent.trade).value_or(-1));
    return values;
  }
};

// The first order is worth first_trade plus its share of the profit to reinvest.
TEST_F(FirstOrder, ItsValueTakesItsShareOfTheReinvestedProfit) {
  struct Case {
    double win, reinvest_ratio, open_trade;
  };
  const std::vector<Case> cases = {{50, 0.5, 10.25}, {50, 0, 10}, {0, 0.5, 10}, {-5, 0.5, 10}, {1, 1.0 / 3, 10.00333333}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_trade);
    dao->placed.clear();
    auto s = ready_round();
    s->win = c.win;
    s->reinvest_ratio = c.reinvest_ratio;
    run(s->create_first_order(minute_of(support::spot_dca_fixture::START)));
    ASSERT_EQ(dao->placed.size(), 1u);
    EXPECT_EQ(dao->placed[0].kind, dao_v2::exchange::order_intent::Kind::market);
    EXPECT_EQ(dao->placed[0].side, dao_v2::exchange::order_intent::Side::buy);
    EXPECT_EQ(bought(), std::vector<double>{c.open_trade});
    EXPECT_EQ(lib::number_util::get_number(dao->placed[0].price), 100.3);
  }
}

TEST_F(FirstOrder, ASuccessRecordsTheOrderAndItsTimes) {
  auto s = ready_round();
  dao->on_place = [](const auto&) { return order_with("buy-1"); };
  advance(7);
  const std::int64_t minute_time = minute_of(support::spot_dca_fixture::START);
  run(s->create_first_order(minute_time));
  EXPECT_EQ(s->open_order_id, "buy-1");
  EXPECT_EQ(s->last_check_time, minute_time);
  EXPECT_EQ(s->open_order_time, static_cast<std::int64_t>(support::spot_dca_fixture::START) + 7);
  EXPECT_TRUE(s->must_send_info);
}

// No round opens before the pause after the last one has run out.
TEST_F(FirstOrder, ThePauseBetweenRoundsHoldsItBack) {
  const auto now = static_cast<std::int64_t>(support::spot_dca_fixture::START);
  struct Case {
    std::int64_t profit_time;
    std::size_t placements;
  };
  for (const Case& c : std::vector<Case>{{now - 60, 1}, {now - 59, 0}, {now, 0}}) {
    SCOPED_TRACE(c.profit_time);
    dao->placed.clear();
    auto s = ready_round();
    s->profit_time = c.profit_time;
    s->open_interval = 60;
    run(s->create_first_order(minute_of(now)));
    EXPECT_EQ(dao->placed.size(), c.placements);
  }
}

TEST_F(FirstOrder, RefusedBuysAreRetriedASecondApartUpToTheLimit) {
  auto s = ready_round();
  s->max_retry_number = 4;
  dao->on_place = [](const auto&) { return std::optional<Order>(); };
  run(s->create_first_order(0));
  EXPECT_EQ(dao->placed.size(), 4u);
  EXPECT_TRUE(s->open_order_id.is_null());
}

TEST_F(FirstOrder, AStopEndsTheAttempts) {
  auto s = ready_round();
  int placements = 0;
  dao->on_place = [&](const auto&) {
    if (++placements == 2) s->core.run_state = false;
    return std::optional<Order>();
  };
  run(s->create_first_order(0));
  EXPECT_EQ(dao->placed.size(), 2u);
}

// A buy whose answer was lost goes out once: the exchange is asked for its
// client id, then once a pass, until it says whether the buy exists.
TEST_F(FirstOrder, ALostAnswerIsOneBuy) {
  struct Case {
    std::string name;
    Order lookup;
    std::size_t buys;
    Json order_id;
  };
  Order unknown;
  unknown.is_empty = true;
  const std::vector<Case> cases = {{"found", order_with("buy-7"), 1, "buy-7"}, {"unknown", unknown, 2, "buy-2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    dao->calls.clear();
    auto s = ready_round();
    int placements = 0;
    dao->on_place = [&placements](const auto&) {
      if (++placements == 1) return order_with_client_id("c-1");
      return order_with("buy-2");
    };
    // Silent lookups make the id search give up; a few seconds on the exchange answers.
    const Order lookup = c.lookup;
    dao->on_call = [this, lookup](const auto& call) {
      if (call.what == "by_client_id" && dao->count("by_client_id") == 9) dao->client_id_replies.push_back(lookup);
    };
    run(s->create_first_order(0));
    // The passes that follow: a buy goes out again only once nothing is pending.
    for (int pass = 0; pass < 10 && s->open_order_id.is_null(); ++pass) {
      const bool waiting = run(s->settle_pending_orders());
      if (!waiting && s->open_order_id.is_null()) run(s->create_first_order(0));
    }
    dao->on_call = nullptr;
    EXPECT_EQ(dao->placed.size(), c.buys);
    EXPECT_EQ(s->open_order_id, c.order_id);
    EXPECT_FALSE(s->pending_order);
  }
}

// The exchange stays silent about a lost buy for passes on end: the attempt
// ends rather than asking every second while the run lasts, each pass asks
// once, nothing is bought twice, and the buy found at last is booked once.
TEST_F(FirstOrder, ALostBuyIsAskedForOncePerPassAndBookedOnceFound) {
  auto s = bare_dca<support::spot_dca_fixture::PassDca>();
  s->init_total = 1000;
  push_ticker(100);
  dao->on_place = [](const auto&) { return order_with_client_id("c-1"); };
  run(s->round_pass(), 60);
  ASSERT_EQ(dao->placed.size(), 1u);
  ASSERT_TRUE(s->pending_order);
  EXPECT_EQ(s->pending_order->client_id, "c-1");
  EXPECT_TRUE(s->open_order_id.is_null());
  // One short question by the client id a pass, the same each time.
  const std::vector<std::size_t> asked = client_id_asks(*s, 3);
  EXPECT_GE(asked[0], 1u);
  EXPECT_LE(asked[0], 2u);
  EXPECT_EQ(asked, std::vector<std::size_t>(3, asked[0]));
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(s->open_order_id.is_null());
  EXPECT_TRUE(channel->warnings.empty());

  // Shown at last, and filled: taken as the round's buy and booked, once.
  dao->on_place = [](const auto&) { return order_with("tp-1"); };
  set_free_balance(10000, 0.1);
  dao->client_id_replies.push_back(order_with("buy-7"));
  dao->order_replies.push_back(support::fake_order_dao::filled_order("buy-7", "buy", 0.1, 100));
  run(s->round_pass());
  EXPECT_FALSE(s->pending_order);
  EXPECT_TRUE(s->open_order_id.is_null()) << "booked";
  EXPECT_DOUBLE_EQ(s->total_amount, 0.1);
  run(s->round_pass());
  EXPECT_DOUBLE_EQ(s->total_amount, 0.1);
  ASSERT_EQ(dao->placed.size(), 2u);
  EXPECT_EQ(dao->placed[1].side, dao_v2::exchange::order_intent::Side::sell);
}

// Too little quote currency: the buy waits, and the host hears of it, once
// per alert interval rather than never or every second.
TEST_F(FirstOrder, AShortBalanceWaitsWithAWarningPerInterval) {
  auto s = ready_round();
  s->alter_interval = 100;
  set_free_balance(5, 0);
  bool done = false;
  in_background(s->create_first_order(0), done);
  advance(10);
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(s->currency_balance_alter);
  const std::int64_t first_warn = s->currency_balance_alter_time;
  EXPECT_EQ(first_warn, static_cast<std::int64_t>(support::spot_dca_fixture::START));
  advance(80);
  EXPECT_EQ(s->currency_balance_alter_time, first_warn);
  advance(20);
  EXPECT_GE(s->currency_balance_alter_time, first_warn + 100);
  EXPECT_LE(s->currency_balance_alter_time, first_warn + 102);

  // The money arrives: the buy goes out.
  set_free_balance(10, 0);
  advance(2);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->placed.size(), 1u);
}

TEST_F(FirstOrder, TheTriggerRecord) {
  figures.amount_precision = 4;
  auto s = ready_round();
  s->signal_type = "sig";
  s->open_index = 3;
  s->coin_type = "main";
  const Json record = s->first_order_trigger_record(102.5, 100.3);
  EXPECT_EQ(record.dump(), Json({{"identifier", "btcusdt:binance"},
                                 {"signal_type", "sig"},
                                 {"strategy_id", "dca-1"},
                                 {"order_type", "long"},
                                 {"usdt_amount", 102.5},
                                 {"coin_amount", 1.0219},
                                 {"time", std::to_string(static_cast<std::int64_t>(support::spot_dca_fixture::START))},
                                 {"status", "success"},
                                 {"group_id", 3},
                                 {"trade_type", "spot"},
                                 {"coin", "main"}})
                               .dump());
}

}  // namespace
