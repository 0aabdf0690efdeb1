// The slices of a time-weighted run: their size, their price, their
// placement (an answer without an exchange id is settled by its client id
// before anything is placed again), their tracking and their bookings.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/time_util.h"
#include "support/twap_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::twap_fixture::finished;
using support::twap_fixture::Order;
using support::twap_fixture::Twap;
namespace runtime_look = dao_v2::strategy::runtime::resting_look;

// Answers each request for an order's fills with none, a second later.
class SlowFillsDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  asio::awaitable<std::vector<dao_v2::exchange::base::OrderTradeModel>> _get_order_trade(Json) override {
    co_await lib::time_util::wait_for(std::chrono::seconds(1));
    co_return std::vector<dao_v2::exchange::base::OrderTradeModel>{};
  }
};

// Reads the exchange's balance only on a refresh asked for by name; until
// then the cache keeps what it had, as the periodic refresh would.
class StaleBalanceDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  std::optional<double> exchange_usdt;
  asio::awaitable<bool> update_balance(bool is_update) override {
    if (is_update && exchange_usdt) cache_balance_data["usdt"] = Json{{"total", *exchange_usdt}, {"free", *exchange_usdt}};
    co_return co_await FakeOrderDao::update_balance(is_update);
  }
};

class TwapOrders : public support::twap_fixture::TwapFixture {
 protected:
  // A data-access object of the test's own class in place of the fixture's, set up as it is.
  template <class D>
  std::shared_ptr<D> own_dao() {
    auto made = std::make_shared<D>(channel, support::twap_fixture::IDENTIFIER, support::twap_fixture::API_KEY);
    dao = made;
    dao->set_engine_context(runner->engine);
    dao->name = "BTC/USDT";
    dao->coin_key = "btc";
    dao->currency_key = "usdt";
    dao->balance_key = "usdt";
    return made;
  }
  // A buy at 1 USDT a coin, slices of whole coins at least 1, no value limit.
  std::shared_ptr<Twap> coin_run(double usdt) {
    figures.min_amount = 1;
    figures.min_cost = std::nullopt;
    figures.amount_precision = 2;
    set_free_balance(usdt, 0);
    bare_twap();
    twap->total_sheet = 100;
    return twap;
  }
};

TEST_F(TwapOrders, SizesASliceFromItsSizeTheRestTheMinimumAndTheCapacity) {
  struct Case {
    std::string what;
    double single;
    double used;
    double in_flight;
    double usdt;
    double expected;
  };
  const std::vector<Case> cases{
      {"the slice", 10, 0, 0, 10000, 10},
      {"the rest, when one more minimum would not fit", 9.5, 85, 6, 10000, 9},
      {"no last slice while a minimum fits after it", 7, 85, 6, 10000, 7},
      {"raised to the minimum", 0.5, 0, 0, 10000, 1},
      {"a rest below the minimum", 10, 99.5, 0, 10000, 0.5},
      {"the capacity, when a minimum would not fit beside it", 11.5, 0, 0, 12, 12},
      {"within the capacity", 10, 0, 0, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    coin_run(c.usdt);
    twap->single_sheet = c.single;
    twap->used_sheet = c.used;
    if (c.in_flight > 0) twap->order_list["7"] = Json{{"key", "7"}, {"sheet", c.in_flight}};
    EXPECT_EQ(run(twap->get_sheet(1)), c.expected);
  }
}

TEST_F(TwapOrders, SizesASliceInValueAtItsPrice) {
  figures.min_amount = std::nullopt;
  figures.min_cost = 5;
  set_free_balance(10000, 0);
  bare_twap();
  twap->total_sheet = 0;
  twap->total_settle_trade = 1000;
  twap->single_sheet = 0;
  twap->single_settle_trade = 100;
  EXPECT_EQ(run(twap->get_sheet(2)), 50);
  // 30 coins free at 2: a value of 60.
  set_free_balance(60, 0);
  EXPECT_EQ(run(twap->get_sheet(2)), 30);
}

TEST_F(TwapOrders, PricesASliceByItsType) {
  struct Case {
    std::string type;
    std::string side;
    double reference;
    std::optional<double> bid;
    std::optional<double> ask;
    std::optional<double> expected;
    double over = 0.0005;
    double queue = 2;
    std::optional<double> price = std::nullopt;
  };
  const std::vector<Case> cases{
      {"over", "bid", 100, {}, {}, 100.05},
      {"over", "ask", 100, {}, {}, 99.95},
      {"over", "bid", 100.001, {}, {}, 100.01, 0},
      {"over", "ask", 100.009, {}, {}, 100.0, 0},
      {"queue", "bid", 1, 100.00, 100.10, 99.98},
      {"queue", "ask", 1, 100.00, 100.10, 100.12},
      {"queue", "bid", 1, 100.00, 100.10, 100.0, 0.0005, 0},
      {"queue", "bid", 1, {}, 100.10, std::nullopt},
      {"rival", "bid", 1, 100.0, 100.101, 100.11},
      {"rival", "ask", 1, 100.109, 100.2, 100.1},
      {"rival", "ask", 1, {}, 100.2, std::nullopt},
      {"limit", "bid", 100.005, {}, {}, 100.01, 0.0005, 0, 0},
      {"limit", "ask", 1, {}, {}, 100.01, 0.0005, 0, 100.005},
      {"market", "bid", 100.005, {}, {}, 100.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.side + " " + std::to_string(c.reference));
    bare_twap();
    twap->price_type = c.type;
    twap->order_side = c.side;
    twap->over = c.over;
    twap->queue = c.queue;
    twap->price = c.price;
    push_book(c.bid, c.ask);
    EXPECT_EQ(twap->get_price(c.reference), c.expected);
  }
}

TEST_F(TwapOrders, AdmitsSlicesByPriceTypeAndSlicesInFlight) {
  struct Case {
    std::string type;
    int in_flight;
    bool admitted;
    // One more slice in flight whose placement answer the exchange has not given.
    bool unanswered = false;
  };
  const std::vector<Case> cases{{"limit", 0, true},      {"limit", 1, false},       {"queue", 1, false},
                                {"market", 20, true},    {"over", 5, true},         {"over", 6, false},
                                {"rival", 6, false},     {"market", 0, false, true}, {"over", 0, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.in_flight) + (c.unanswered ? " and one unanswered" : ""));
    bare_twap();
    twap->price_type = c.type;
    for (int i = 0; i < c.in_flight; ++i) twap->order_list[std::to_string(i)] = Json{{"key", std::to_string(i)}};
    if (c.unanswered) twap->order_list["u"] = Json{{"key", "u"}, {"client_id", "c-u"}};
    EXPECT_EQ(twap->check_create_order(), c.admitted);
  }
}

TEST_F(TwapOrders, ASliceThatFillsTheTotalExactlyIsPlacedOneBeyondItIsNot) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  twap->used_sheet = 0.9;
  dao->order_replies.push_back(order_with("1", "open"));
  EXPECT_EQ(run(twap->create_order(100)), "1");
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].amount, 0.1);

  twap->order_list = Json::object();
  // A rest of 0.000001 is rounded up to the pair's 5 places, past the total.
  twap->used_sheet = 0.999999;
  EXPECT_TRUE(run(twap->create_order(100)).is_null());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(twap->order_list.empty());
  EXPECT_EQ(twap->order_index, 2);
}

TEST_F(TwapOrders, AMarketSliceGoesOutAtItsProtectivePriceAndIsCancelledAtItsFirstCheck) {
  bare_twap();
  dao->order_replies.push_back(finished("1", 100, 0.1));
  EXPECT_EQ(run(twap->create_order(100)), "1");
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].price, 100.3);
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(twap->used_sheet, 0.1);
  EXPECT_TRUE(twap->order_list.empty());
}

// A placement whose answer is lost holds nothing up: the slice waits under its
// client id, the order check asks for it each pass, no slice goes out beside
// it, and it is booked once when the exchange shows it.
TEST_F(TwapOrders, ALostAnswerIsSettledByItsClientIdOnTheOrderChecksAndNothingIsPlacedTwice) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  dao->on_place = [](const auto&) { return std::optional<Order>(order_with_client_id("c-1")); };
  // Every lookup stays silent until the exchange shows the order.
  bool shown = false;
  int lookups = 0;
  dao->on_call = [this, &shown, &lookups](const auto& call) {
    if (call.what != "by_client_id") return;
    ++lookups;
    if (shown) dao->client_id_replies.push_back(order_with("ex-1", "open"));
  };
  EXPECT_TRUE(run(twap->create_order(100)).is_null());
  ASSERT_TRUE(twap->order_list.contains("1"));
  EXPECT_EQ(twap->order_list["1"]["client_id"], "c-1");
  EXPECT_TRUE(twap->order_list["1"].value("order_id", Json()).is_null());
  for (const char* type : {"limit", "market", "over"}) {
    twap->price_type = type;
    EXPECT_FALSE(twap->check_create_order()) << type << ": nothing goes out beside it";
  }
  twap->price_type = "limit";

  // Silent checks each ask once more and leave it waiting.
  for (int pass = 0; pass < 3; ++pass) {
    const int before = lookups;
    run(twap->check_orders());
    EXPECT_GT(lookups, before);
    EXPECT_EQ(twap->order_list["1"]["client_id"], "c-1");
  }

  // The exchange shows it, filled: the check books it, once.
  shown = true;
  dao->order_replies.push_back(finished("ex-1", 100, 0.1));
  run(twap->check_orders());
  run(twap->check_orders());
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_TRUE(twap->order_list.empty());
  EXPECT_EQ(twap->used_sheet, 0.1);
  EXPECT_EQ(twap->filled_order_ids, Json::array({"ex-1"}));
}

TEST_F(TwapOrders, APlacementTheExchangeDoesNotKnowIsPlacedAgain) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  int placements = 0;
  dao->on_place = [&placements](const auto&) {
    if (++placements == 1) return std::optional<Order>(order_with_client_id("c-1"));
    return std::optional<Order>(order_with("ex-2"));
  };
  // Each lookup by client id answers with the record of an unknown id.
  dao->on_call = [this](const auto& call) {
    if (call.what == "by_client_id") dao->client_id_replies.push_back(order_with_client_id("c-1"));
  };
  dao->order_replies.push_back(order_with("ex-2", "open"));
  EXPECT_EQ(run(twap->create_order(100)), "ex-2");
  EXPECT_EQ(dao->placed.size(), 2u);
}

TEST_F(TwapOrders, ASliceRefusedOnAStaleBalanceIsSizedAgainFromTheBalanceReadAfresh) {
  struct Case {
    std::string what;
    // How the refusal comes back: no order, or an order under a client id
    // the lookups do not find.
    bool with_client_id;
  };
  for (const Case c : {Case{"without an order", false}, Case{"as an order the exchange does not know", true}}) {
    SCOPED_TRACE(c.what);
    const auto stale = own_dao<StaleBalanceDao>();
    // The cache still says 100 USDT; the exchange holds 20 and refuses what they do not pay for.
    coin_run(100);
    twap->price_type = "limit";
    twap->price = 1;
    twap->single_sheet = 30;
    stale->exchange_usdt = 20;
    const bool with_client_id = c.with_client_id;
    dao->on_place = [with_client_id](const auto& intent) {
      if (intent.amount <= 20) return std::optional<Order>(order_with("ex-1"));
      if (with_client_id) return std::optional<Order>(order_with_client_id("c-1"));
      return std::optional<Order>();
    };
    StaleBalanceDao* raw = stale.get();
    dao->on_call = [raw](const auto& call) {
      if (call.what == "by_client_id") raw->client_id_replies.push_back(order_with_client_id("c-1"));
    };
    dao->order_replies.push_back(order_with("ex-1", "open"));
    EXPECT_EQ(run(twap->create_order(1)), "ex-1");
    ASSERT_EQ(dao->placed.size(), 2u);
    EXPECT_EQ(dao->placed[0].amount, 30);
    EXPECT_EQ(dao->placed[1].amount, 20) << "sized from the balance read afresh";
  }
}

TEST_F(TwapOrders, NoSliceOfNothingGoesOutWhenTheBalancePaysForNone) {
  coin_run(0);
  twap->price_type = "limit";
  twap->price = 1;
  twap->single_sheet = 30;
  EXPECT_TRUE(run(twap->create_order(1)).is_null());
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(twap->order_list.empty());
}

TEST_F(TwapOrders, AStopBeforeTheExchangeAnswersKeepsTheSliceForTheCancels) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  dao->on_place = [](const auto&) { return std::optional<Order>(order_with_client_id("c-1")); };
  int lookups = 0;
  dao->on_call = [this, &lookups](const auto& call) {
    if (call.what == "by_client_id" && ++lookups == 10) twap->core.run_state = false;
  };
  EXPECT_TRUE(run(twap->create_order(100)).is_null());
  EXPECT_EQ(dao->placed.size(), 1u);
  ASSERT_TRUE(twap->order_list.contains("1"));
  EXPECT_EQ(twap->order_list["1"]["client_id"], "c-1");

  // The exit's cancel finds the order by that id, cancels it and books its fill.
  dao->on_call = nullptr;
  dao->client_id_replies.push_back(order_with("ex-1", "open"));
  dao->order_replies.push_back(finished("ex-1", 100, 0.04, "partial_canceled"));
  run(twap->cancel_all_orders());
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(twap->used_sheet, 0.04);
  EXPECT_TRUE(twap->order_list.empty());
}

TEST_F(TwapOrders, AFailingCheckRightAfterThePlacementKeepsTheSliceListed) {
  bare_twap();
  // The booking asks for the order's fills, which the scripted exchange refuses.
  Order done = finished("1", 100, 0.1);
  done.fee_type = nullptr;
  dao->order_replies.push_back(done);
  EXPECT_EQ(run(twap->create_order(100)), "1");
  EXPECT_EQ(dao->placed.size(), 1u);
  ASSERT_TRUE(twap->order_list.contains("1"));
  EXPECT_EQ(twap->order_list["1"]["order_id"], "1");
  EXPECT_EQ(twap->used_sheet, 0);
}

TEST_F(TwapOrders, RetriesOfAnOverSliceArePricedFromTheCyclesReference) {
  bare_twap();
  twap->price_type = "over";
  twap->over = 0.01;
  int placements = 0;
  dao->on_place = [&placements](const auto&) {
    if (++placements < 3) return std::optional<Order>();
    return std::optional<Order>(order_with("ex-3"));
  };
  dao->order_replies.push_back(finished("ex-3", 101, 0.1));
  EXPECT_EQ(run(twap->create_order(100)), "ex-3");
  ASSERT_EQ(dao->placed.size(), 3u);
  for (const auto& placed : dao->placed) EXPECT_EQ(placed.price, 101.0);
}

TEST_F(TwapOrders, BooksEachFinishedSliceOnceIntoTheTotalsAndCountsItsFill) {
  bare_twap();
  twap->price_type = "limit";
  twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 1}, {"price", 100}, {"order_id", "o-1"}};
  twap->order_list["2"] = Json{{"key", "2"}, {"sheet", 1}, {"price", 110}, {"order_id", "o-2"}};
  EXPECT_TRUE(run(twap->order_finish(finished("o-1", 100, 1), "1")));
  EXPECT_TRUE(run(twap->order_finish(finished("o-2", 110, 1), "2")));
  // The same slice again: already booked.
  EXPECT_TRUE(run(twap->order_finish(finished("o-2", 110, 1), "2")));
  EXPECT_EQ(twap->used_amount, 2);
  EXPECT_EQ(twap->used_sheet, 2);
  EXPECT_EQ(twap->used_trade, 210);
  EXPECT_EQ(twap->average_price, 105);
  EXPECT_EQ(twap->filled_order_ids, (Json{"o-1", "o-2"}));
  EXPECT_TRUE(twap->order_list.empty());
  // An open order is not finished; a cancelled one without a fill books nothing.
  twap->order_list["3"] = Json{{"key", "3"}, {"price", 100}, {"order_id", "o-3"}};
  EXPECT_FALSE(run(twap->order_finish(order_with("o-3", "open"), "3")));
  EXPECT_TRUE(run(twap->order_finish(finished("o-3", 0, 0, "canceled"), "3")));
  EXPECT_EQ(twap->used_sheet, 2);
  EXPECT_EQ(twap->filled_order_ids.size(), 2u);
}

TEST_F(TwapOrders, TwoChecksOfOneSliceAtOnceBookItOnce) {
  own_dao<SlowFillsDao>();
  bare_twap();
  twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-1"}};
  // The fill accounting asks for the order's fills, so the two interleave there.
  const auto book = [](std::shared_ptr<Twap> strategy) -> asio::awaitable<void> {
    Order order = finished("o-1", 100, 0.1);
    order.fee_type = nullptr;
    co_await strategy->order_finish(order, "1");
  };
  bool first = false;
  bool second = false;
  in_background(book(twap), first);
  in_background(book(twap), second);
  advance(30);
  EXPECT_TRUE(first && second);
  EXPECT_EQ(twap->used_sheet, 0.1);
  EXPECT_EQ(twap->filled_order_ids.size(), 1u);
}

TEST_F(TwapOrders, AResumedRunBooksOnTheCoinsItsValueBoughtAtItsAverage) {
  bare_twap();
  twap->used_trade = 100;
  twap->average_price = 100;
  twap->used_amount = 0;
  twap->order_list["1"] = Json{{"key", "1"}, {"price", 110}, {"order_id", "o-1"}};
  run(twap->order_finish(finished("o-1", 110, 1), "1"));
  EXPECT_EQ(twap->used_amount, 2);
  EXPECT_EQ(twap->average_price, 105);
}

TEST_F(TwapOrders, TheCancelOfEverythingPassesASliceWithoutIdAndCancelsTheRest) {
  bare_twap();
  twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}};
  twap->order_list["2"] = Json{{"key", "2"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-2"}};
  twap->order_list["3"] = Json{{"key", "3"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-3"}};
  dao->order_replies.push_back(finished("o-2", 100, 0.05, "partial_canceled"));
  dao->order_replies.push_back(finished("o-3", 100, 0, "canceled"));
  run(twap->cancel_all_orders());
  EXPECT_EQ(dao->count("cancel"), 2u);
  EXPECT_EQ(twap->used_sheet, 0.05);
  EXPECT_EQ(twap->order_list.size(), 1u);
  EXPECT_TRUE(twap->order_list.contains("1"));
}

// The cancels that end a run ask about a slice the exchange keeps silent on
// each second within their time limit: shown, it is cancelled and booked;
// never shown, the cancels end at the limit and leave it listed.
TEST_F(TwapOrders, TheCancelsAskForASliceWithoutAnswerUntilTheExchangeTellsOrTheirLimit) {
  auto& config = conf::process_config::get();
  const int kept = config.process_mot;
  config.process_mot = 10;
  struct Case {
    const char* what;
    double shown_after;  // seconds; below 0: never
    bool cancelled;
  };
  for (const Case c : {Case{"shown three seconds on", 3, true}, Case{"never shown", -1, false}}) {
    SCOPED_TRACE(c.what);
    bare_twap();
    twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"client_id", "c-1"}};
    const double start = time.now();
    const std::size_t cancels = dao->count("cancel");
    const double shown_after = c.shown_after;
    dao->on_call = [this, start, shown_after](const auto& call) {
      if (call.what != "by_client_id" || shown_after < 0 || time.now() < start + shown_after) return;
      dao->client_id_replies.push_back(order_with("ex-1", "open"));
    };
    dao->order_replies.push_back(finished("ex-1", 100, 0.04, "partial_canceled"));
    run(twap->cancel_all_orders());
    const double took = time.now() - start;
    if (c.cancelled) {
      EXPECT_EQ(dao->count("cancel"), cancels + 1);
      EXPECT_EQ(twap->used_sheet, 0.04);
      EXPECT_TRUE(twap->order_list.empty());
      EXPECT_GE(took, 3);
      EXPECT_LT(took, 5);
    } else {
      EXPECT_EQ(dao->count("cancel"), cancels);
      EXPECT_TRUE(twap->order_list.contains("1"));
      EXPECT_GE(took, 10);
      EXPECT_LT(took, 13);
    }
  }
  config.process_mot = kept;
}

TEST_F(TwapOrders, AQueueSliceRestsUntilTheBestBidMovesMoreThanItsToleranceAway) {
  struct Case {
    double best_bid;
    bool cancelled;
  };
  // Queued one step behind: a tolerance of three steps.
  for (const Case c : {Case{100.02, false}, Case{100.03, true}}) {
    SCOPED_TRACE(c.best_bid);
    dao->order_replies.clear();
    dao->calls.clear();
    bare_twap();
    twap->price_type = "queue";
    twap->queue = 1;
    twap->order_list["1"] = Json{{"key", "1"}, {"price", 99.99}, {"order_id", "o-1"}};
    push_book(c.best_bid, 100.5);
    Order resting = order_with("o-1", "open");
    resting.price = 99.99;
    dao->order_replies.push_back(resting);
    dao->order_replies.push_back(finished("o-1", 99.99, 0, "canceled"));
    run(twap->check_one_order("1"));
    EXPECT_EQ(dao->count("cancel"), c.cancelled ? 1u : 0u);
    EXPECT_EQ(twap->order_list.empty(), c.cancelled);
  }
}

TEST_F(TwapOrders, ARestingSliceIsLookedUpOnceATradeReachesItsPriceOrItsLastLookIsOld) {
  bare_twap();
  twap->price_type = "limit";
  twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-1"}};
  auto trades = [this](std::vector<double> prices) {
    twap->on_trades(support::twap_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at(prices, support::twap_fixture::START));
  };
  // The first check after the placement asks.
  dao->order_replies.push_back(order_with("o-1", "open"));
  run(twap->check_orders());
  EXPECT_EQ(dao->count("get_order"), 1u);
  // Trades above the buy, in two checks: nothing asked.
  trades({100.5, 101});
  run(twap->check_orders());
  trades({100.01});
  run(twap->check_orders());
  EXPECT_EQ(dao->count("get_order"), 1u);
  // The price watch empties the cache of trades; the check keeps its own.
  trades({100.2});
  run(twap->send_price());
  run(twap->check_orders());
  EXPECT_EQ(dao->count("get_order"), 1u);
  // Long enough without a look, it asks all the same.
  clock.shift_steady(runtime_look::FORCED_LOOK_SECONDS);
  trades({100.5});
  dao->order_replies.push_back(order_with("o-1", "open"));
  run(twap->check_orders());
  EXPECT_EQ(dao->count("get_order"), 2u);
  // A trade at its price: asked, and the fill booked.
  trades({100.3, 100});
  dao->order_replies.push_back(finished("o-1", 100, 0.1));
  run(twap->check_orders());
  EXPECT_EQ(dao->count("get_order"), 3u);
  EXPECT_TRUE(twap->order_list.empty());
  EXPECT_EQ(twap->used_sheet, 0.1);
}

// A check is done without an await only when it would ask about no slice
// and cancel none; one it leaves to the full check changes nothing.
TEST_F(TwapOrders, AQuietCheckStandsInOnlyForACheckThatAsksNothing) {
  struct Case {
    std::string what;
    std::function<void(Twap&)> set;
    std::vector<double> trades;  // after the first look
    bool quiet;
  };
  const std::vector<Case> cases{
      {"trades above the resting buy", [](Twap&) {}, {100.5, 101}, true},
      {"no slice", [](Twap& t) { t.order_list = Json::object(); }, {}, true},
      {"no trade since the last look", [](Twap&) {}, {}, false},
      {"a trade at its price", [](Twap&) {}, {100.5, 100}, false},
      {"a slice without its exchange id",
       [](Twap& t) { t.order_list["2"] = Json{{"key", "2"}, {"price", 100}, {"client_id", "c-2"}}; }, {101}, false},
      {"a queue slice, held against the book", [](Twap& t) { t.price_type = "queue"; }, {101}, false},
      {"a market slice, cancelled at its check", [](Twap& t) { t.price_type = "market"; }, {101}, false},
      {"a stopped run, which cancels", [](Twap& t) { t.core.run_state = false; }, {101}, false},
      {"the stop check, which asks", [](Twap& t) { t.is_check_state = false; }, {101}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bare_twap();
    twap->price_type = "limit";
    twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-1"}};
    // Its first look, after the placement, is a full check.
    EXPECT_FALSE(twap->quiet_check());
    dao->order_replies.push_back(order_with("o-1", "open"));
    run(twap->check_orders());
    const std::size_t asked = dao->count("get_order");
    if (!c.trades.empty()) {
      twap->on_trades(support::twap_fixture::IDENTIFIER,
                      support::spot_grid_fixture::trades_at(c.trades, support::twap_fixture::START));
    }
    c.set(*twap);
    const Json before = twap->order_list;
    EXPECT_EQ(twap->quiet_check(), c.quiet);
    EXPECT_EQ(dao->count("get_order"), asked);
    EXPECT_EQ(twap->order_list, before);
    // What a quiet check stood in for, the full check finds the same: nothing to ask.
    if (c.quiet) {
      run(twap->check_orders());
      EXPECT_EQ(dao->count("get_order"), asked);
    }
    dao->order_replies.clear();
  }
}

TEST_F(TwapOrders, TheThousandAndFirstFailureEndsTheRun) {
  bare_twap();
  for (int i = 0; i < 1000; ++i) run(twap->add_fail("最小下单量有误"));
  EXPECT_TRUE(twap->core.run_state);
  run(twap->add_fail("最后一次"));
  EXPECT_FALSE(twap->core.run_state);
  const auto fails = logs_of("twapFail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0]["params"]["message"], "最后一次");
}

}  // namespace
