#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;

Order finished_buy(const std::string& id, double price, double amount) {
  Order order = order_with(id, "closed");
  order.side = "buy";
  order.price = price;
  order.average_price = price;
  order.amount = amount;
  order.filled = amount;
  order.fee = 0;
  order.fee_type = 1;
  return order;
}

// A running, triggered grid from 100 to 200 whose layout each test replaces,
// with a known market price so that no pass has to look one up.
class SpotGridCheck : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  void SetUp() override {
    SpotGridFixture::SetUp();
    trading_grid();
    grid->last_price = 150;
    grid->last_ticker_time = 0;
    grid->last_kline_time = 0;
  }

  LevelPtr buy_level(const std::string& id, double price, std::string order_id = {}) {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->bid_price = price;
    level->bid_amount = 0.1;
    level->ask_price = price + 10;
    level->bid_order_id = order_id.empty() ? "b" + id : order_id;
    level->bid_trade = price * 0.1;
    level->bid_time = now();
    grid->order_list.set(id, level);
    return level;
  }
  LevelPtr sell_level(const std::string& id, double price) {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->state = "1";
    level->bid_price = price - 10;
    level->bid_amount = 0.1;
    level->bid_finish_amount = 0.1;
    level->ask_price = price;
    level->ask_amount = 0.1;
    level->ask_order_id = "a" + id;
    level->ask_time = now();
    grid->order_list.set(id, level);
    return level;
  }
  // The order ids the pass asked about, in order.
  std::vector<std::string> queried() const {
    std::vector<std::string> ids;
    for (const auto& call : dao->calls) {
      if (call.what == "get_order") ids.push_back(call.arg.get<std::string>());
    }
    return ids;
  }
  void pass(std::optional<double> last_price = std::nullopt, std::optional<double> max_check = std::nullopt,
            std::optional<double> min_check = std::nullopt, std::optional<double> last_time = std::nullopt) {
    run(grid->check_order_process(last_price, max_check, min_check, last_time));
  }
  void reset() {
    grid->order_list.clear();
    dao->calls.clear();
    dao->order_replies.clear();
    dao->placed.clear();
  }
  std::int64_t now() const { return static_cast<std::int64_t>(time.now()); }
  // An arithmetic grid from 50 to 100 in steps of 2 that may trail, started 100 s ago.
  void trailing_grid(double move_up_price, double move_down_price) {
    grid->type = "1";
    grid->max_price = 100;
    grid->min_price = 50;
    grid->price_interval = 2;
    grid->can_move = "1";
    grid->start_time = now() - 100;
    grid->move_up_price = move_up_price;
    grid->move_up_state = "0";
    grid->move_down_price = move_down_price;
    grid->move_down_state = "0";
  }
};

TEST_F(SpotGridCheck, APassWhileAnotherHoldsTheFlagDoesNothing) {
  buy_level("1", 100);
  grid->check_order_lock = true;
  pass();
  EXPECT_TRUE(dao->calls.empty());
  EXPECT_TRUE(grid->check_order_lock);
}

TEST_F(SpotGridCheck, APassEndsAtOnceUnlessTheGridTrades) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"not triggered", [this] { grid->is_triggered = "0"; }},
      {"checks off", [this] { grid->is_check_state = false; }},
      {"stopped", [this] { grid->core.run_state = false; }},
      {"cancelling all", [this] { grid->is_cancel_all = true; }},
      {"no levels", [this] { grid->order_list.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    grid->is_triggered = "1";
    grid->is_check_state = true;
    grid->core.run_state = true;
    grid->is_cancel_all = false;
    buy_level("1", 100);
    c.prepare();
    pass();
    EXPECT_TRUE(queried().empty());
    EXPECT_FALSE(grid->check_order_lock);
  }
}

TEST_F(SpotGridCheck, EachSideIsAskedNearestTheMarketFirstWithIdsBreakingTiesAsText) {
  buy_level("3", 90);
  buy_level("10", 100);
  buy_level("9", 100);
  sell_level("50", 130);
  sell_level("90", 120);
  sell_level("100", 120);
  // Every order still open: each side stops at its first.
  pass();
  EXPECT_EQ(queried(), (std::vector<std::string>{"b9", "a100"}));
  EXPECT_FALSE(grid->check_order_lock);
}

TEST_F(SpotGridCheck, FreshMarketDataAwayFromALevelSparesItsQueryForTwoMinutes) {
  struct Case {
    std::string name;
    bool is_bid;
    double kline_age, kline_low, kline_high;
    double ticker_age, ticker_price;
    double checked_ago;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"candle above the buy, asked 119 s ago", true, 30, 100.5, 101, 1000, 150, 119, false},
      {"candle above the buy, asked 120 s ago", true, 30, 100.5, 101, 1000, 150, 120, true},
      {"candle low at the buy", true, 30, 100, 101, 1000, 150, 10, true},
      {"stale candle, fresh ticker above the buy", true, 200, 100.5, 101, 10, 100.5, 10, false},
      {"stale candle and ticker", true, 200, 100.5, 101, 200, 100.5, 10, true},
      {"candle without a low", true, 30, 0, 0, 1000, 150, 10, true},
      {"candle below the sell", false, 30, 110, 119.5, 1000, 150, 10, false},
      {"stale candle, fresh ticker below the sell", false, 200, 110, 119.5, 10, 119, 10, false},
      {"candle high at the sell", false, 30, 110, 120, 1000, 150, 10, true},
      // A candle without a high is no price, not a price below every level.
      {"candle without a high", false, 30, 0, 0, 1000, 150, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    LevelPtr level;
    if (c.is_bid) {
      level = buy_level("1", 100);
    } else {
      level = sell_level("1", 120);
    }
    level->last_check_time = now() - static_cast<std::int64_t>(c.checked_ago);
    grid->last_kline_time = time.now() - c.kline_age;
    grid->last_kline_min_price = c.kline_low;
    grid->last_kline_max_price = c.kline_high;
    grid->last_ticker_time = time.now() - c.ticker_age;
    grid->last_price = c.ticker_price;
    pass();
    EXPECT_EQ(queried().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(level->last_check_time, now());
    }
  }
}

TEST_F(SpotGridCheck, TheSpareOfALevelsQueryIsMeasuredOnTheSteadyClock) {
  struct Case {
    const char* name;
    std::optional<double> steady_at_first;  // where the steady clock reads at the first pass
    double steady_on, wall_on;               // how far each clock moves before the second pass
    bool asked_again;
  };
  const std::vector<Case> cases = {
      {"10 s on, wall set an hour ahead", std::nullopt, 10, 3600, false},
      {"120 s on, wall set an hour back", std::nullopt, 120, -3600, true},
      // A steady clock may read 0: the first pass asks, and its stamp of 0 spares the next.
      {"steady clock at 0", 0, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.steady_at_first) clock.set_steady(*c.steady_at_first);
    buy_level("1", 100);
    // A fresh candle above the buy: its order is spared while it was asked about lately.
    grid->last_kline_min_price = 100.5;
    grid->last_kline_max_price = 101;
    grid->last_kline_time = clock.wall() - 30;
    pass();
    EXPECT_EQ(queried().size(), 1u);
    advance(c.steady_on);
    clock.shift_wall(c.wall_on - c.steady_on);
    grid->last_kline_time = clock.wall() - 30;
    pass();
    EXPECT_EQ(queried().size(), c.asked_again ? 2u : 1u);
  }
}

TEST_F(SpotGridCheck, AfterAFillEveryNextBuyIsAskedUntilOneIsOpenAndFirstMarksGo) {
  grid->init_price = std::nullopt;
  grid->init_position = 0;
  // The market sits above every level and each was asked about lately...
  grid->last_kline_time = time.now() - 10;
  grid->last_kline_min_price = 105;
  for (const auto& [id, price] : std::vector<std::pair<std::string, double>>{{"1", 100}, {"2", 90}, {"3", 80}, {"4", 70}}) {
    LevelPtr level = buy_level(id, price);
    level->last_check_time = now() - 10;
    level->first = "1";
  }
  // ...but the nearest was not, and its buy filled.
  grid->order_list.find("1")->last_check_time = std::nullopt;
  dao->order_replies = {finished_buy("b1", 100, 0.1), finished_buy("b2", 90, 0.1), std::nullopt};
  grid->order_list.find("2")->bid_order_id = "b2";

  pass();

  const std::vector<std::string> asked = queried();
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(asked.begin(), asked.begin() + 3)), (std::vector<std::string>{"b1", "b2", "b3"}));
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "b4"), 0);
  // Fills of marked levels build the opening position.
  EXPECT_DOUBLE_EQ(grid->init_position, 0.2);
  EXPECT_DOUBLE_EQ(*grid->init_price, 100);
  for (const auto& entry : grid->order_list) EXPECT_EQ(entry.second->first, "0") << entry.first;
  EXPECT_FALSE(grid->check_order_lock);
}

TEST_F(SpotGridCheck, TheTrailingDecisionMovesOnlyBeyondTheNextBoundAndUpToItsLimit) {
  struct Case {
    std::string name;
    double move_up_price;
    std::optional<double> max_check, last;
    double last_time_after_start;
    bool moved;
    std::string up_state;
  };
  const std::vector<Case> cases = {
      {"limit reached by the next bound", 102, 105, 105, 10, false, "1"},
      {"prices within the next bound", 110, 102, 102, 10, false, "0"},
      {"highest trade beyond the next bound", 110, 102.5, 101, 10, true, "0"},
      {"last price beyond the next bound", 110, std::nullopt, 102.5, 10, true, "0"},
      {"market data no newer than the start", 110, 102.5, 102.5, 0, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    trailing_grid(c.move_up_price, 0);
    // The lowest level holds coin, so the move itself changes no level.
    sell_level("1", 70);
    pass(c.last, c.max_check, std::nullopt, static_cast<double>(now() - 100) + c.last_time_after_start);
    EXPECT_EQ(grid->move_up_state, c.up_state);
    // A pass that moves the grid ends there, before any query.
    EXPECT_EQ(queried().empty(), c.moved);
  }
}

TEST_F(SpotGridCheck, PricesOfZeroAreNoPrices) {
  trailing_grid(0, 40);
  buy_level("1", 60);
  sell_level("2", 70);
  // A lowest price of 0 neither trails the grid down nor ends the pass as out of reach.
  pass(std::nullopt, 65, 0, static_cast<double>(now()));
  EXPECT_EQ(*grid->min_price, 50);
  EXPECT_EQ(queried(), (std::vector<std::string>{"b1", "a2"}));
}

TEST_F(SpotGridCheck, APassEndsBeforeAskingOnlyWhenNeitherSideCanHaveFilled) {
  struct Case {
    std::string name;
    double max_check, min_check;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"prices between the sides", 110, 105, false},
      {"a price down at the buys", 110, 95, true},
      {"a price up at the sells", 125, 105, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    buy_level("1", 100)->first = "1";
    sell_level("2", 120);
    pass(107, c.max_check, c.min_check);
    EXPECT_EQ(!queried().empty(), c.asked);
    EXPECT_EQ(grid->order_list.find("1")->first, c.asked ? "0" : "1");
  }
}

TEST_F(SpotGridCheck, TheInitialPriceComesFromTheTickerWhileUnset) {
  struct Case {
    std::optional<double> ticker;
    std::optional<double> init_price;
  };
  for (const Case& c : std::vector<Case>{{105, 105}, {std::nullopt, std::nullopt}}) {
    reset();
    dao->cache_ticker_data.clear();
    if (c.ticker) push_ticker(*c.ticker);
    grid->init_price = std::nullopt;
    buy_level("1", 100);
    pass();
    EXPECT_EQ(grid->init_price, c.init_price);
  }
}

TEST_F(SpotGridCheck, APendingStatusReportIsHandedOnOnce) {
  buy_level("1", 100);
  grid->must_send_info = true;
  const std::size_t before = channel->of_type("gridInfo").size();
  pass();
  drain();
  EXPECT_FALSE(grid->must_send_info);
  EXPECT_EQ(channel->of_type("gridInfo").size(), before + 1);
}

TEST_F(SpotGridCheck, AnErrorInAPassStopsTheGridAndReachesTheHostNotTheCaller) {
  // Trailing down to a level the pair refuses (no size) raises inside the pass.
  trailing_grid(0, 40);
  grid->is_equal_amount = "1";
  grid->open_amount = 0;
  buy_level("1", 60);
  EXPECT_NO_THROW(pass(std::nullopt, 65, 47, static_cast<double>(now())));
  drain();

  EXPECT_FALSE(grid->check_order_lock);
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(grid->strategy_status, "processError");
  ASSERT_TRUE(grid->fail_message);
  EXPECT_EQ(grid->fail_message->rfind("程序内部错误 ", 0), 0u);
  const std::string error_text = grid->fail_message->substr(std::string("程序内部错误 ").size());
  bool reported = false;
  for (const auto& sent : channel->logs) {
    if (sent.data.value("log_key", Json()) == "processError") {
      reported = true;
      EXPECT_EQ(sent.data["params"], (Json{{"error", error_text}}));
    }
  }
  EXPECT_TRUE(reported);
}

// ---- the open-order reconciliation --------------------------------------------

TEST_F(SpotGridCheck, TheSweepLooksUpOnlyOrdersThatLeftTheOpenList) {
  buy_level("1", 100, "11");
  buy_level("2", 90);
  sell_level("3", 120);
  buy_level("4", 80)->state = "2";
  buy_level("5", 70)->bid_order_id.clear();
  Order listed = order_with(11, "open");  // the same digits as the level's text
  Order other = order_with("zz", "open");
  dao->open_orders_replies = {std::vector<Order>{listed, other}};
  dao->order_replies = {finished_buy("b2", 90, 0.1), order_with("a3", "open")};

  run(grid->check_open_order_list());

  EXPECT_EQ(queried(), (std::vector<std::string>{"b2", "a3"}));
  const auto times = dao->times("get_order");
  EXPECT_GE(times[1] - times[0], 5);
  EXPECT_DOUBLE_EQ(grid->order_list.find("2")->bid_finish_amount, 0.1);
  EXPECT_EQ(grid->order_list.find("3")->ask_order_id, "a3");
  EXPECT_FALSE(grid->check_list_lock);
}

TEST_F(SpotGridCheck, TheSweepExaminesNothingWithoutAnOpenListOrWhileAnotherRuns) {
  struct Case {
    std::string name;
    std::optional<std::vector<Order>> open_orders;
    bool running;
  };
  const std::vector<Case> cases = {
      {"empty list", std::vector<Order>{}, false},
      {"no list", std::nullopt, false},
      {"another sweep running", std::vector<Order>{}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    buy_level("1", 100);
    dao->open_orders_replies = {c.open_orders};
    grid->check_list_lock = c.running;
    run(grid->check_open_order_list());
    EXPECT_TRUE(queried().empty());
    EXPECT_EQ(dao->count("open_orders"), c.running ? 0u : 1u);
    EXPECT_EQ(grid->check_list_lock, c.running);
  }
}

TEST_F(SpotGridCheck, TheSweepEndsWhenTheGridStops) {
  buy_level("1", 100);
  buy_level("2", 90);
  dao->open_orders_replies = {std::vector<Order>{order_with("zz", "open")}};
  dao->on_call = [this](const auto& call) {
    if (call.what == "get_order") grid->core.run_state = false;
  };
  run(grid->check_open_order_list());
  EXPECT_EQ(queried().size(), 1u);
  EXPECT_FALSE(grid->check_list_lock);
}

}  // namespace
