// The hedged grid's level cycle over both legs: which levels buy first, the
// sell that opens a short under positive funding and sells spot otherwise,
// the booking of fills into the levels and the legs' totals, the win of a
// completed cycle with the coin it carries, and a placement whose answer was
// lost, which is resolved and never placed twice.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_order_dao.h"
#include "support/hedged_grid_fixture.h"

namespace {

using exchange_v2::common::order_intent::Side;
using lib::Json;
using support::fake_order_dao::filled_order;
using support::fake_order_dao::order_with;
using support::hedged_grid_fixture::CacheOrder;
using support::hedged_grid_fixture::HedgedGridFixture;
using support::hedged_grid_fixture::LevelPtr;

class HedgedCycle : public HedgedGridFixture {
 protected:
  // A running grid of four levels from 1800 to 2200 at the last price 1950,
  // 0.1 BTC a level, with `funding` as the perpetual's last rate.
  void laid_out(double funding) {
    spot_ids = swap_ids = 0;
    spot_dao->placed.clear();
    swap_dao->placed.clear();
    spot_dao->order_replies.clear();
    swap_dao->order_replies.clear();
    channel->infos.clear();
    bare_grid();
    grid->core.run_state = true;
    grid->funding_rate = funding;
    grid->last_price = 1950;
    grid->last_ticker_time = time.now();
    run(grid->init_order());
    // Every placement gets its own id: "s1", "s2"... on spot, "f1"... on the perpetual.
    spot_dao->on_place = [this](const auto&) { return std::optional<model::order_model::Order>(order_with("s" + std::to_string(++spot_ids))); };
    swap_dao->on_place = [this](const auto&) { return std::optional<model::order_model::Order>(order_with("f" + std::to_string(++swap_ids))); };
    swap_dao->set_position(0, 0, 0, 0);
  }
  void pass() {
    run(grid->check_order_process());
  }
  LevelPtr level(const std::string& id) const { return grid->order_list.find(id); }
  int spot_ids = 0;
  int swap_ids = 0;
};

TEST_F(HedgedCycle, OnlyTheLevelsBelowThePriceBuyFirst) {
  laid_out(0.0001);
  pass();
  ASSERT_EQ(spot_dao->placed.size(), 2U);
  EXPECT_TRUE(swap_dao->placed.empty());
  EXPECT_EQ(spot_dao->placed[0].side, Side::buy);
  EXPECT_EQ(spot_dao->placed[0].price, 1900.0);
  EXPECT_EQ(spot_dao->placed[1].price, 1800.0);
  EXPECT_EQ(level("2")->bid_order_id, "s1");
  EXPECT_EQ(level("1")->bid_order_id, "s2");
  EXPECT_TRUE(level("3")->bid_order_id.empty());
  EXPECT_EQ(level("2")->init, "1");
  EXPECT_DOUBLE_EQ(level("2")->bid_trade, 190);
}

TEST_F(HedgedCycle, AFilledBuySellsOnTheLegTheFundingFavours) {
  struct Case {
    const char* name;
    double funding;
    bool on_perp;
  };
  for (const Case c : {Case{"positive funding opens a short", 0.0001, true},
                       Case{"negative funding sells spot", -0.0001, false}}) {
    SCOPED_TRACE(c.name);
    laid_out(c.funding);
    spot_dao->cache_balance_data["btc"] = Json{{"total", 1}, {"free", 1}};
    pass();
    // The 1900 buy fills whole; the pass books it and the level turns to selling.
    spot_dao->order_replies.push_back(filled_order("s1", "buy", 0.1, 1900));
    spot_dao->order_replies.push_back(std::nullopt);
    advance(130);
    pass();
    const LevelPtr filled = level("2");
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->state, "1");
    EXPECT_DOUBLE_EQ(filled->ask_amount, 0.1);
    EXPECT_EQ(grid->open_number, 1);
    EXPECT_DOUBLE_EQ(grid->spot_config["open_amount"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(grid->spot_config["open_trade"].get<double>(), 190);
    if (c.on_perp) {
      ASSERT_EQ(swap_dao->placed.size(), 1U);
      EXPECT_EQ(swap_dao->placed[0].side, Side::sell);
      EXPECT_EQ(swap_dao->placed[0].price, 2000.0);
      EXPECT_EQ(swap_dao->placed[0].amount, 0.1);
      EXPECT_EQ(filled->perp.ask_order_id, "f1");
      EXPECT_TRUE(filled->ask_order_id.empty());
    } else {
      EXPECT_TRUE(swap_dao->placed.empty());
      ASSERT_EQ(spot_dao->placed.size(), 3U);
      EXPECT_EQ(spot_dao->placed[2].side, Side::sell);
      EXPECT_EQ(spot_dao->placed[2].price, 2000.0);
      EXPECT_EQ(filled->ask_order_id, "s3");
    }
    const auto records = channel->of_type("hedgedGridOrderInfo");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()["state"], "1");
  }
}

TEST_F(HedgedCycle, AShortFilledAtTheSellCompletesTheCycleWithItsWinAndANewKey) {
  laid_out(0.0001);
  pass();
  spot_dao->order_replies.push_back(filled_order("s1", "buy", 0.1, 1900));
  spot_dao->order_replies.push_back(std::nullopt);
  advance(130);
  pass();
  ASSERT_EQ(level("2")->perp.ask_order_id, "f1");
  swap_dao->order_replies.push_back(filled_order("f1", "sell", 0.1, 2000));
  advance(130);
  pass();
  EXPECT_FALSE(level("2"));
  EXPECT_EQ(grid->finish_number, 1);
  EXPECT_DOUBLE_EQ(grid->win.get<double>(), 10);
  // Re-keyed under the first free id past the counter, and buying at 1900 again.
  const LevelPtr again = level("6");
  EXPECT_EQ(grid->order_index, 6);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->state, "0");
  EXPECT_DOUBLE_EQ(again->bid_price, 1900);
  EXPECT_DOUBLE_EQ(again->bid_finish_amount, 0);
  EXPECT_DOUBLE_EQ(grid->future_config["open_amount"].get<double>(), 0.1);
  EXPECT_DOUBLE_EQ(grid->future_config["open_trade"].get<double>(), 200);
}

TEST_F(HedgedCycle, TheWinCountsTheCarriedCoinAtTheBuyPrice) {
  laid_out(0);
  auto done = std::make_shared<CacheOrder>();
  done->id = "2";
  done->state = "1";
  done->bid_price = 10;
  done->bid_finish_amount = 10;
  done->bid_finish_trade = 100;
  done->bid_cal_fee = -0.1;
  done->ask_finish_amount = 9.99;
  done->ask_finish_trade = 110.5;
  done->ask_cal_fee = -0.11;
  done->ask_left_amount = 0.01;
  grid->order_list.set("2", done);
  run(grid->update_ask_finish("2", done));
  EXPECT_DOUBLE_EQ(grid->win.get<double>(), 10.39);
  EXPECT_DOUBLE_EQ(done->ask_left_amount, 0.01);
  EXPECT_DOUBLE_EQ(done->ask_left_trade, 0.1);
  EXPECT_EQ(done->state, "0");
  EXPECT_DOUBLE_EQ(done->bid_finish_trade, 0);
  // The next cycle buys what the carried coin does not cover.
  done->bid_amount = 10;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(*done), 9.99);
  const auto records = channel->of_type("hedgedGridOrderInfo");
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0]["win"], "10.39");
  EXPECT_EQ(records[0]["state"], "0");
}

TEST_F(HedgedCycle, AnUnsoldRemainderWithoutAUsableLegIsCarriedNotLost) {
  // Funding 0: the perpetual is not used, so its limits do not end the cycle.
  laid_out(0);
  const LevelPtr selling = level("2");
  selling->state = "1";
  selling->ask_amount = 0.001;
  selling->bid_finish_amount = 0.001;
  selling->bid_finish_trade = 1.9;
  run(grid->update_ask("2"));
  // Worth 2 USDT, below the spot minimum: the cycle completes and carries
  // the coin at its buy price, so the cycle neither wins nor loses by it.
  EXPECT_EQ(grid->finish_number, 1);
  const LevelPtr moved = level("6");
  ASSERT_TRUE(moved);
  EXPECT_DOUBLE_EQ(moved->ask_left_amount, 0.001);
  EXPECT_DOUBLE_EQ(moved->ask_left_trade, 1.9);
  EXPECT_DOUBLE_EQ(grid->win.get<double>(), 0);
  // The next buy takes the carried coin off the level's amount.
  moved->bid_amount = 0.1;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(*moved), 0.099);
  EXPECT_TRUE(swap_dao->placed.empty());
}

TEST_F(HedgedCycle, ALevelThePriceReachedIsPolledThoughPolledJustBefore) {
  struct Case {
    const char* name;
    std::optional<double> seen_high;
    std::size_t polls;
  };
  // The price stands below the sell at 2000 and the level was polled a moment ago.
  for (const Case c : {Case{"not reached", 1960.0, 0U}, Case{"reached since", 2010.0, 1U}}) {
    SCOPED_TRACE(c.name);
    laid_out(0);
    spot_dao->calls.clear();
    const LevelPtr selling = level("2");
    selling->state = "1";
    selling->ask_amount = 0.1;
    selling->ask_order_id = "s-sell";
    selling->last_check_time = grid->core.clocks.steady_seconds();
    grid->seen_low = 1950.0;
    grid->seen_high = c.seen_high;
    // Every buy below stands, so the pass places nothing new.
    level("1")->bid_order_id = "s-b1";
    level("1")->last_check_time = grid->core.clocks.steady_seconds();
    pass();
    EXPECT_EQ(spot_dao->count("get_order"), c.polls);
  }
}

TEST_F(HedgedCycle, ALostPlacementAnswerIsResolvedBeforeAnotherOrder) {
  laid_out(0.0001);
  // The exchange took the buy but its answer carried only the client id.
  spot_dao->on_place = [](const auto&) {
    return std::optional<model::order_model::Order>(support::fake_order_dao::order_with_client_id("c-1"));
  };
  run(grid->update_bid("2"));
  ASSERT_EQ(spot_dao->placed.size(), 1U);
  EXPECT_TRUE(level("2")->bid_order_id.empty());
  EXPECT_EQ(level("2")->bid_client_id, std::optional<std::string>("c-1"));
  // Still untold: nothing is placed in its stead, even after the wait.
  advance(31);
  run(grid->update_bid("2"));
  EXPECT_EQ(spot_dao->placed.size(), 1U);
  // The exchange shows the order: the level follows it.
  spot_dao->client_id_replies.push_back(order_with("s-77", "open"));
  advance(31);
  run(grid->update_bid("2"));
  EXPECT_EQ(spot_dao->placed.size(), 1U);
  EXPECT_EQ(level("2")->bid_order_id, "s-77");
  EXPECT_FALSE(level("2")->bid_client_id.has_value());
}

}  // namespace
