// The grid's window of open orders, the cancel of one level, the cancel of
// every order when the grid ends and the sell-out of its coin after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "conf/strategy_status_constant.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/time_util.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;
using support::fake_order_dao::order_with;

// An exchange that knows each order by id: an order is open until the test
// says otherwise, a cancel makes it "canceled" unless the test keeps it open.
class ExchangeDao : public FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;

  std::map<std::string, std::string> states;  // order id -> state; absent: open
  std::set<std::string> stuck;                // ids that stay open after a cancel
  std::set<std::string> unknown;              // ids the exchange answers with its placeholder
  std::vector<std::string> cancelled;

  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool, Json) override {
    const std::string id = order_id.get<std::string>();
    if (unknown.count(id) != 0) {
      Order placeholder = order_with(order_id, "canceled");
      placeholder.is_empty = true;
      co_return placeholder;
    }
    const auto found = states.find(id);
    const std::string state = found == states.end() ? std::string("open") : found->second;
    Order order = order_with(order_id, state);
    order.filled = 0;
    co_return order;
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    const std::string id = order_id.get<std::string>();
    cancelled.push_back(id);
    if (stuck.count(id) == 0) states[id] = "canceled";
    co_return order_with(order_id);
  }
};

class SpotGridStop : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  SpotGridStop() {
    exchange = std::make_shared<ExchangeDao>(channel, support::spot_grid_fixture::IDENTIFIER,
                                             std::string(support::spot_grid_fixture::API_KEY));
    dao = exchange;
  }
  void SetUp() override {
    SpotGridFixture::SetUp();
    bare_grid();
    grid->core.run_state = true;
    grid->is_triggered = "1";
  }

  // A level at `price`, in `state`, with the order `order_id` standing (none: empty).
  LevelPtr add_level(const std::string& id, double price, const std::string& state,
                     const std::string& order_id = std::string()) {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->bid_price = price;
    level->bid_amount = 0.01;
    level->ask_price = price + 10;
    level->ask_amount = 0.01;
    level->state = state;
    level->init = "1";
    if (state == "0") level->bid_order_id = order_id;
    if (state == "1") level->ask_order_id = order_id;
    grid->order_list.set(id, level);
    return level;
  }

  std::shared_ptr<ExchangeDao> exchange;
};

// ---- the window of open orders ----

TEST_F(SpotGridStop, TheBuyWindowKeepsTheNearestStandingOrdersAndCancelsTheRest) {
  std::vector<std::pair<std::string, double>> bid_sort_list;
  for (int i = 1; i <= 30; ++i) {
    const std::string id = std::to_string(i);
    add_level(id, 1000 - i, "0", "b" + id);
    bid_sort_list.emplace_back(id, 1000 - i);
  }
  run(grid->check_bid_number(bid_sort_list));
  std::vector<std::string> expected;
  for (int i = 21; i <= 30; ++i) expected.push_back("b" + std::to_string(i));
  EXPECT_EQ(exchange->cancelled, expected);
  EXPECT_EQ(grid->order_list.find("20")->bid_order_id, "b20");
  EXPECT_EQ(grid->order_list.find("21")->bid_order_id, "");
}

TEST_F(SpotGridStop, TheBuyWindowFillsEmptyLevelsNearestTheMarketFirst) {
  struct Case {
    std::string name;
    std::string is_init;
    std::string level_init;
    double last_price;
    std::size_t placed;
  };
  const std::vector<Case> cases = {
      {"every level below the market", "1", "1", 1000, 16},
      // Each accepted buy at or above the market fills at once and is not
      // counted, so the walk goes on to the next level.
      {"every level above the market", "1", "1", 900, 30},
      // Without an opening position a level the layout made waits for the
      // market to come down to it.
      {"no opening position, levels above the market", "0", "0", 900, 0},
      {"no opening position, levels already bought once", "0", "1", 1000, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    dao->placed.clear();
    grid->is_init = c.is_init;
    grid->last_price = c.last_price;
    grid->now_currency = 100000;
    grid->init_currency = 100000;
    set_free_balance(100000, 0);
    int next = 0;
    dao->on_place = [&next](const support::fake_order_dao::OrderIntent&) {
      return std::optional<Order>(order_with("p" + std::to_string(++next)));
    };
    std::vector<std::pair<std::string, double>> bid_sort_list;
    for (int i = 1; i <= 30; ++i) {
      const std::string id = std::to_string(i);
      add_level(id, 1000 - i, "0")->init = c.level_init;
      bid_sort_list.emplace_back(id, 1000 - i);
    }
    run(grid->check_bid_number(bid_sort_list));
    EXPECT_EQ(dao->placed.size(), c.placed);
    if (c.placed > 0) {
      EXPECT_NE(grid->order_list.find("1")->bid_order_id, "");
    }
  }
}

TEST_F(SpotGridStop, TheSellWindowGoesByPositionAlone) {
  std::vector<std::pair<std::string, double>> ask_sort_list;
  for (int i = 1; i <= 25; ++i) {
    const std::string id = std::to_string(i);
    add_level(id, 100 + i, "1", "a" + id);
    ask_sort_list.emplace_back(id, 110 + i);
  }
  run(grid->check_ask_number(ask_sort_list));
  EXPECT_EQ(exchange->cancelled, (std::vector<std::string>{"a21", "a22", "a23", "a24", "a25"}));
  EXPECT_EQ(grid->order_list.find("20")->ask_order_id, "a20");
}

TEST_F(SpotGridStop, AWindowWalkEndsAtOnceWhenTheGridStopsOrCancelsEverything) {
  for (const bool cancel_all : {false, true}) {
    SCOPED_TRACE(cancel_all);
    exchange->cancelled.clear();
    grid->order_list.clear();
    std::vector<std::pair<std::string, double>> list;
    for (int i = 1; i <= 25; ++i) {
      add_level(std::to_string(i), 1000 - i, "0", "b" + std::to_string(i));
      list.emplace_back(std::to_string(i), 1000 - i);
    }
    grid->core.run_state = cancel_all;  // one of the two ends the walk
    grid->is_cancel_all = cancel_all;
    run(grid->check_bid_number(list));
    EXPECT_TRUE(exchange->cancelled.empty());
  }
}

// ---- the cancel of one level ----

TEST_F(SpotGridStop, ALevelCancelBooksTheFinishedOrderAndSkipsLevelsWithoutOne) {
  add_level("1", 150, "0", "b1");
  add_level("2", 140, "0");
  run(grid->cancel_bid("1"));
  run(grid->cancel_bid("2"));
  run(grid->cancel_bid("missing"));
  run(grid->cancel_ask("1"));  // a buy-half level has no sell order to cancel
  EXPECT_EQ(exchange->cancelled, (std::vector<std::string>{"b1"}));
  EXPECT_EQ(grid->order_list.find("1")->bid_order_id, "");
}

TEST_F(SpotGridStop, ACancelThatNeverConfirmsLeavesTheLevelAsItWas) {
  add_level("1", 150, "0", "b1");
  exchange->stuck.insert("b1");
  run(grid->cancel_bid("1", 30));
  EXPECT_GT(exchange->cancelled.size(), 1u);
  EXPECT_EQ(grid->order_list.find("1")->bid_order_id, "b1");
}

TEST_F(SpotGridStop, ALevelCancelJudgesAnOrderTheExchangeDoesNotKnowByTheSteadyAgeOfItsPlacement) {
  struct Case {
    const char* name;
    bool earlier_run;  // resumed with its order: only the wall time the host keeps
    bool booked;
  };
  const std::vector<Case> cases = {{"placed by this run", false, false}, {"placed by an earlier run", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    LevelPtr level = add_level("1", 150, "0", "b1");
    level->bid_time = static_cast<std::int64_t>(clock.wall());
    if (!c.earlier_run) level->bid_placed = static_cast<std::int64_t>(clock.steady());
    exchange->unknown = {"b1"};
    exchange->cancelled.clear();
    // Set an hour ahead right after the placement; the cancel may take 30 s.
    clock.shift_wall(3600);
    run(grid->cancel_bid("1", 30));
    // A fresh order not found yet is cancelled again until the cancel's time is up.
    EXPECT_EQ(exchange->cancelled.size() == 1, c.booked);
    EXPECT_EQ(level->bid_order_id.empty(), c.booked);
  }
}

// ---- cancel-all ----

TEST_F(SpotGridStop, CancelAllDoesNothingUnlessTheGridEndsForGood) {
  add_level("1", 150, "0", "b1");
  grid->is_exit = false;
  run(grid->cancel_all());
  EXPECT_FALSE(grid->is_cancel_all);

  grid->is_exit = true;
  grid->is_cancel_all = true;  // another cancel-all runs
  run(grid->cancel_all());
  EXPECT_TRUE(grid->is_cancel_all);
  EXPECT_TRUE(exchange->cancelled.empty());
}

TEST_F(SpotGridStop, CancelAllKeepsCancellingWhileTheOrderObjectIsStopping) {
  // A stop command marks the order object stopping; an unbounded cancel
  // would give up after one attempt and leave the order on the exchange.
  add_level("1", 150, "0", "b1");
  add_level("2", 160, "1", "a2");
  add_level("3", 140, "0");
  add_level("4", 130, "9", "x4");
  exchange->stuck.insert("b1");
  grid->is_exit = true;
  grid->core.run_state = false;
  order->is_stopping = true;
  bool released = false;
  asio::co_spawn(
      *loop,
      [&]() -> asio::awaitable<void> {
        co_await lib::time_util::wait_for(std::chrono::seconds(5));
        exchange->stuck.clear();
        released = true;
      },
      asio::detached);
  run(grid->cancel_all());
  EXPECT_TRUE(released);
  EXPECT_EQ(grid->order_list.find("1")->bid_order_id, "");
  EXPECT_EQ(grid->order_list.find("2")->ask_order_id, "");
  EXPECT_EQ(grid->order_list.find("4")->ask_order_id, "");  // no known half: left alone
  EXPECT_EQ(std::count(exchange->cancelled.begin(), exchange->cancelled.end(), "x4"), 0);
  EXPECT_FALSE(grid->is_cancel_all);
}

TEST_F(SpotGridStop, CancelAllWaitsForThePassOfTheOrderCheck) {
  add_level("1", 150, "0", "b1");
  grid->is_exit = true;
  grid->check_order_state.begin();
  std::optional<std::size_t> cancels_at_release;
  asio::co_spawn(
      *loop,
      [&]() -> asio::awaitable<void> {
        co_await lib::time_util::wait_for(std::chrono::seconds(3));
        cancels_at_release = exchange->cancelled.size();
        grid->check_order_state.end();
      },
      asio::detached);
  run(grid->cancel_all());
  EXPECT_EQ(cancels_at_release, 0u);
  EXPECT_EQ(exchange->cancelled, (std::vector<std::string>{"b1"}));
}

TEST_F(SpotGridStop, CancelAllResumesTheMomentTheLoopsCheckPassEnds) {
  add_level("1", 150, "0", "b1");
  // The loop's first pass works the levels for 3.2 s.
  bool checked = false;
  const lib::periodic::Pass check = [&]() -> asio::awaitable<void> {
    co_await lib::time_util::wait_for(std::chrono::milliseconds(3200));
    checked = true;
  };
  bool loop_ended = false;
  in_background(dao_v2::strategy::grid::grid_common::order_check_loop(grid, check), loop_ended);
  advance(1);
  EXPECT_TRUE(grid->check_order_state);
  grid->is_exit = true;
  bool cancel_ended = false;
  in_background(grid->cancel_all(), cancel_ended);
  advance(2.1);
  EXPECT_TRUE(grid->is_cancel_all);
  EXPECT_TRUE(exchange->cancelled.empty());
  // The pass ends at 3.2 s and the cancels go out then, not at a later look.
  advance(0.05);
  EXPECT_FALSE(checked);
  advance(0.1);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(grid->check_order_state);
  EXPECT_EQ(exchange->cancelled, (std::vector<std::string>{"b1"}));
  advance(5);
  EXPECT_TRUE(cancel_ended);
  // The pass right after it met the cancel-all and did no check.
  EXPECT_FALSE(grid->check_order_state);
  grid->core.run_state = false;
  advance(1);
  EXPECT_TRUE(loop_ended);
}

// ---- sell-out ----

class SpotGridSellOut : public SpotGridStop {
 protected:
  void SetUp() override {
    SpotGridStop::SetUp();
    grid->is_exit = true;
    grid->core.run_state = false;
    grid->sell_when_stopped = "1";
    grid->now_coin = 1;
    grid->now_currency = 0;
    grid->last_price = 100;
    set_free_balance(10000, 1);
    int next = 0;
    dao->on_place = [next](const support::fake_order_dao::OrderIntent&) mutable {
      return std::optional<Order>(order_with("m" + std::to_string(++next)));
    };
  }
  std::vector<double> placed_prices() const {
    std::vector<double> out;
    for (const auto& intent : dao->placed) out.push_back(lib::number_util::get_number(intent.price).value_or(-1));
    return out;
  }
};

TEST_F(SpotGridSellOut, NothingIsSoldWithoutTheRequestOrWithoutAnExit) {
  for (const auto& [sell, exit] : std::vector<std::pair<std::string, bool>>{{"0", true}, {"1", false}}) {
    grid->sell_when_stopped = sell;
    grid->is_exit = exit;
    run(grid->sell_all());
  }
  EXPECT_TRUE(dao->placed.empty());
}

TEST_F(SpotGridSellOut, EachPassSellsLowerWhileThePriceStandsStill) {
  // Every order is cancelled unfilled: the next pass goes 1 % lower.
  run(grid->sell_all(), 2000);
  const std::vector<double> prices = placed_prices();
  ASSERT_GE(prices.size(), 2u);
  EXPECT_DOUBLE_EQ(prices[0], 98.70);  // 99.00 less the market offset
  EXPECT_DOUBLE_EQ(prices[1], 97.72);  // 98.01 less the market offset
  EXPECT_EQ(lib::number_util::get_number(dao->placed[0].amount), 1.0);
}

TEST_F(SpotGridSellOut, TheSalePriceComesFromTheNewestTradeElseTheTickerElseThePriceSeen) {
  struct Trade {
    double price;
    double date;
  };
  struct Case {
    std::string name;
    std::vector<Trade> trades;
    std::optional<double> ticker;
    double stored;
    double order_price;  // 1 % under the price found, less the market offset
  };
  const std::vector<Case> cases = {
      {"the newest trade; of equal dates the later one", {{101, 5}, {103, 7}, {102, 7}, {104, 6}}, 200, 100, 100.68},
      {"the ticker without trades", {}, 200, 100, 197.41},
      {"the price seen without trades or ticker", {}, std::nullopt, 100, 98.70},
      // A grid that never saw a price sells from its lower bound (100).
      {"no price seen before", {{150, 1}}, 200, 0, 98.70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    dao->cache_ticker_data.clear();
    if (c.ticker) push_ticker(*c.ticker);
    grid->cache_trade.clear();
    for (const Trade& t : c.trades) {
      model::market_data::MarketTrade trade;
      trade.price = t.price;
      trade.fields.add("price", lib::json_util::encode(Json(t.price), std::string("0")));
      trade.fields.add("date", std::to_string(static_cast<std::int64_t>(t.date)));
      grid->cache_trade.add() = trade;
    }
    grid->last_price = c.stored;
    grid->now_coin = 1;
    run(grid->sell_all(), 2000);
    ASSERT_FALSE(placed_prices().empty());
    EXPECT_DOUBLE_EQ(placed_prices()[0], c.order_price);
  }
}

TEST_F(SpotGridSellOut, ASellWhoseCancelIsNeverConfirmedIsNotSoldAgain) {
  // The order object is stopping and the exchange never confirms the
  // cancel: the order may have filled, so selling the coin again could sell
  // it twice.
  order->is_stopping = true;
  dao->on_place = [this](const support::fake_order_dao::OrderIntent&) {
    exchange->stuck.insert("m1");
    return std::optional<Order>(order_with("m1"));
  };
  run(grid->sell_all(), 2000);
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_GT(exchange->cancelled.size(), 1u);  // it kept cancelling, not giving up after one try
  EXPECT_DOUBLE_EQ(*grid->now_coin, 1.0);
}

TEST_F(SpotGridSellOut, ASellWhoseAnswerWasLostIsSoughtAndNeverSoldAgainWhileItsOutcomeIsUnknown) {
  struct Case {
    std::string name;
    std::optional<Order> found;  // what the exchange tells of the first sell by its client id
    std::size_t sells;
    std::vector<std::string> cancelled;
  };
  const std::vector<Case> cases = {
      // The coin may be gone already: the sell-out ends with the one sell.
      {"the exchange never tells", std::nullopt, 1, {}},
      // The sell found is worked like an answered one; the next, lost as well, ends the sell-out.
      {"found by its client id", order_with("m1"), 2, {"m1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    dao->calls.clear();
    dao->client_id_replies.clear();
    exchange->cancelled.clear();
    grid->now_coin = 1;
    if (c.found) dao->client_id_replies.push_back(c.found);
    dao->on_place = [](const support::fake_order_dao::OrderIntent&) {
      return std::optional<Order>(support::fake_order_dao::order_with_client_id("c1"));
    };
    run(grid->sell_all(), 2000);
    EXPECT_EQ(dao->placed.size(), c.sells);
    EXPECT_GT(dao->count("by_client_id"), 0u);
    EXPECT_EQ(exchange->cancelled, c.cancelled);
    // Nothing is booked of a sell whose outcome is unknown.
    EXPECT_DOUBLE_EQ(*grid->now_coin, 1.0);
  }
}

TEST_F(SpotGridSellOut, TheFreeCoinDecidesWhatIsSold) {
  // The minimum order at the top price 200 is 5 USDT / 200 = 0.025 BTC.
  struct Case {
    std::string name;
    std::optional<double> free;
    std::optional<double> sold;  // none: nothing sold
  };
  const std::vector<Case> cases = {
      {"enough free coin", 2, 1},
      {"short by less than one minimum order", 0.99, 0.99},
      {"short by more than one minimum order", 0.9, std::nullopt},
      {"unknown free coin", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    grid->now_coin = 1;
    if (c.free) {
      set_free_balance(10000, *c.free);
    } else {
      dao->cache_balance_data.erase("btc");
    }
    exchange->stuck.clear();
    // Every sale is cancelled unfilled; the first tells the amount.
    run(grid->sell_all(), 2000);
    if (c.sold) {
      ASSERT_FALSE(dao->placed.empty());
      EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(-1), *c.sold);
    } else {
      EXPECT_TRUE(dao->placed.empty());
    }
  }
}

}  // namespace
