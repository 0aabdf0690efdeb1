// The hedged grid's close-out on a stop that sells: both legs' orders are
// cancelled first, then the spot coin is sold and the short bought back, each
// leg's profit is booked, the levels are booked against the sale, a buy-back
// is recorded even with no coin left over, and the open figures drop to 0.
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
using support::hedged_grid_fixture::SPOT_PAIR;

class HedgedClose : public HedgedGridFixture {
 protected:
  // A stopped grid asked to sell: one level holds 0.1 BTC bought at 1900 on
  // spot, the perpetual holds a 0.1 BTC short opened at 2000.
  void holding() {
    bare_grid();
    grid->is_exit = true;
    grid->sell_when_stopped = "1";
    grid->spot_config.update(Json{{"open_amount", 0.1}, {"open_trade", 190}, {"coin_fee", 0}, {"currency_fee", -0.19}});
    grid->future_config.update(Json{{"open_amount", 0.1}, {"open_trade", 200}, {"fee", -0.08}, {"used_amount", 0}});
    auto level = std::make_shared<CacheOrder>();
    level->id = "2";
    level->state = "1";
    level->bid_price = 1900;
    level->ask_price = 2000;
    level->bid_amount = 0.1;
    level->ask_amount = 0.1;
    level->bid_finish_amount = 0.1;
    level->bid_finish_trade = 190;
    level->bid_cal_fee = -0.19;
    grid->order_list.set("2", level);
    spot_dao->cache_balance_data["btc"] = Json{{"total", 0.1}, {"free", 0.1}};
    swap_dao->set_position(0, 0, 0.1, 0.1);
    support::spot_grid_fixture::push_ticker_to(*spot_dao, SPOT_PAIR, 2000, time.now() * 1000);
    spot_dao->on_place = [](const auto&) { return std::optional<model::order_model::Order>(order_with("s9")); };
    swap_dao->on_place = [](const auto&) { return std::optional<model::order_model::Order>(order_with("f9")); };
  }
};

TEST_F(HedgedClose, SellsTheCoinBuysBackTheShortAndBooksBothLegs) {
  holding();
  spot_dao->order_replies.push_back(filled_order("s9", "sell", 0.1, 1990, -0.199));
  swap_dao->order_replies.push_back(filled_order("f9", "buy", 0.1, 2010, -0.0804));
  run(grid->sell_all());
  ASSERT_EQ(spot_dao->placed.size(), 1U);
  EXPECT_EQ(spot_dao->placed[0].side, Side::sell);
  ASSERT_EQ(swap_dao->placed.size(), 1U);
  EXPECT_EQ(swap_dao->placed[0].side, Side::buy);
  EXPECT_EQ(swap_dao->placed[0].amount, 0.1);
  // Spot: 199 - 190 - 0.19 - 0.199; the short: 200 - 201 - 0.08 - 0.0804.
  EXPECT_DOUBLE_EQ(grid->spot_profit.get<double>(), 8.611);
  EXPECT_DOUBLE_EQ(grid->future_profit.get<double>(), -1.1604);
  // The level is booked against the sale and leaves the table.
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_EQ(grid->finish_number, 1);
  for (const char* key : {"open_amount", "open_trade", "coin_fee", "currency_fee"}) EXPECT_EQ(grid->spot_config[key], 0) << key;
  for (const char* key : {"open_amount", "open_trade", "fee", "used_amount"}) EXPECT_EQ(grid->future_config[key], 0) << key;
  // The buy-back is recorded although no coin was left over.
  const auto records = channel->of_type("hedgedGridOrderInfo");
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records.back()["futureBidFinishAmount"], "0.1");
}

// The last re-key left the counter on the key of a level that stays, its buy
// cancelled unfilled: the remainder record takes the next key no level holds.
TEST_F(HedgedClose, TheRemainderRecordTakesAKeyNoLevelHolds) {
  holding();
  grid->order_index = 3;
  auto rekeyed = std::make_shared<CacheOrder>();
  rekeyed->id = "3";
  rekeyed->bid_price = 1900;
  rekeyed->bid_amount = 0.1;
  grid->order_list.set("3", rekeyed);
  auto above = std::make_shared<CacheOrder>();
  above->id = "4";
  above->bid_price = 2000;
  grid->order_list.set("4", above);
  spot_dao->order_replies.push_back(filled_order("s9", "sell", 0.1, 1990, -0.199));
  swap_dao->order_replies.push_back(filled_order("f9", "buy", 0.1, 2010, -0.0804));
  run(grid->sell_all());
  EXPECT_EQ(grid->order_list.size(), 2U);
  const auto records = channel->of_type("hedgedGridOrderInfo");
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records.front()["id"], "2");
  EXPECT_EQ(records.back()["futureBidFinishAmount"], "0.1");
  EXPECT_EQ(records.back()["id"], "5");
  EXPECT_EQ(grid->order_index, 5);
}

TEST_F(HedgedClose, AStopThatDoesNotSellTradesNothing) {
  holding();
  grid->sell_when_stopped = "0";
  run(grid->sell_all());
  EXPECT_TRUE(spot_dao->placed.empty());
  EXPECT_TRUE(swap_dao->placed.empty());
  EXPECT_EQ(grid->order_list.size(), 1U);
}

TEST_F(HedgedClose, AStopCancelsBothLegsOrdersAndAPauseNone) {
  struct Case {
    const char* name;
    bool stop;
  };
  for (const Case c : {Case{"pause", false}, Case{"stop", true}}) {
    SCOPED_TRACE(c.name);
    spot_dao->calls.clear();
    swap_dao->calls.clear();
    holding();
    grid->core.run_state = true;
    const LevelPtr buying = std::make_shared<CacheOrder>();
    buying->id = "1";
    buying->bid_price = 1800;
    buying->bid_order_id = "s-1";
    buying->perp.bid_order_id = "f-1";
    grid->order_list.set("1", buying);
    grid->order_list.find("2")->perp.ask_order_id = "f-2";
    if (c.stop) {
      run(grid->close_process(Json{{"sellWhenStopped", "0"}}));
      spot_dao->order_replies.push_back(order_with("s-1", std::string("canceled")));
      swap_dao->order_replies.push_back(order_with("f-1", std::string("canceled")));
      swap_dao->order_replies.push_back(order_with("f-2", std::string("canceled")));
    } else {
      grid->is_exit = false;
      run(grid->pause(nullptr));
    }
    run(grid->cancel_all());
    EXPECT_EQ(spot_dao->count("cancel"), c.stop ? 1U : 0U);
    EXPECT_EQ(swap_dao->count("cancel"), c.stop ? 2U : 0U);
    EXPECT_EQ(buying->bid_order_id.empty(), c.stop);
    EXPECT_FALSE(grid->is_cancel_all);
  }
}

}  // namespace
