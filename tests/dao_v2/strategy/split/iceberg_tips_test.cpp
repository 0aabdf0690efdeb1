// Planning and placing the tips of a layout: levels, sizes against the
// remaining total, the free quantity and the pair's limits, failures, and
// placements whose answer was lost.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/iceberg_fixture.h"

namespace {

using lib::Json;
using support::iceberg_fixture::fresh_params;

// Drives create_orders directly with a chosen top price, without the run loop's passes, and checks
// each outcome in two places: the stub exchange's list of orders sent and the iceberg's own
// order_list, which is keyed by price. Placement, refusal and settling of a lost answer meet in
// that map, since a level with an entry is not placed again. Each test first starts an iceberg
// with running_iceberg; tests that loop over cases also clear the sent orders, which would
// otherwise carry over from case to case.
class IcebergTips : public support::iceberg_fixture::IcebergFixture {
 protected:
  // Sizes in the order they were sent, so a test can tell a normal tip followed by the rest from
  // one enlarged tip.
  std::vector<double> placed_sheets() const {
    std::vector<double> sheets;
    for (const auto& intent : tips->placed) sheets.push_back(intent.amount.get<double>());
    return sheets;
  }
};

TEST_F(IcebergTips, LaysEachMissingLevelOnceAndCountsNoSuccessAsAFailure) {
  running_iceberg();
  EXPECT_TRUE(run(iceberg->create_orders(100.02)));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.02", "100.03", "100.04"}));
  // The cost is price times size: 100.03 * 0.1 = 10.003.
  EXPECT_EQ(iceberg->order_list["100.03"],
            (Json{{"price", 100.03}, {"sheet", 0.1}, {"cost", 10.003}, {"order_id", "t-2"}}));
  EXPECT_EQ(placed_sheets(), (std::vector<double>{0.1, 0.1, 0.1}));
  // Placements that went through are no failures: the run may lay far more than a thousand tips.
  EXPECT_EQ(iceberg->finish_judgment_fail_count, 0);
  EXPECT_FALSE(iceberg->fail_message.has_value());

  // Every level held: nothing more goes out.
  EXPECT_TRUE(run(iceberg->create_orders(100.02)));
  EXPECT_EQ(tips->placed.size(), 3u);
  // One level lower: only the new top level is missing.
  EXPECT_TRUE(run(iceberg->create_orders(100.01)));
  // The layout from 100.01 covers 100.01, 100.02 and 100.03. The last two are held, so one order
  // joins the three already sent.
  EXPECT_EQ(tips->placed.size(), 4u);
  EXPECT_TRUE(iceberg->order_list.contains("100.01"));
}

// Tips are keyed by price, so a second tip at the same price would replace the first one's entry,
// and the order behind it could no longer be cancelled or booked.
TEST_F(IcebergTips, LevelsOnOnePriceTakeOneTipSoNoneRestsUntracked) {
  running_iceberg();
  // A pair record without a price step puts every level on the top price.
  iceberg->one_order->price_lot = 0;
  EXPECT_TRUE(run(iceberg->create_orders(100.02)));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.02"}));
  EXPECT_EQ(tips->placed.size(), 1u);
  // The id is that of the first order sent, so the entry tracks the order that really rests.
  EXPECT_EQ(iceberg->order_list["100.02"].value("order_id", Json()), "t-1");
}

TEST_F(IcebergTips, SkipsLevelsOutsideTheBandAndSellsDownwards) {
  running_iceberg(Json{{"identifier", support::iceberg_fixture::IDENTIFIER},
                       {"api_key_id", support::iceberg_fixture::API_KEY},
                       {"op", "close"},
                       {"orderSide", "ask"},
                       {"icebergType", "depth"},
                       {"totalSheet", 1},
                       {"singleSheet", 0.1},
                       {"minPrice", 99.985}});
  set_free_balance(0, 5);
  run(iceberg->create_orders(100.0));
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.0", "99.99"}));
  EXPECT_EQ(tips->placed.front().side, dao_v2::exchange::order_intent::Side::sell);
}

TEST_F(IcebergTips, SizesTheLastTipsFromWhatIsLeftOfTheTotal) {
  struct Case {
    const char* name;
    Json params;
    double open;
    std::vector<double> sheets;
  };
  // Drops the default sheet figures so that only the unit under test sets the total of 10 and the
  // single size of 2.
  const auto sized = [](const char* total, const char* single) {
    Json params = fresh_params();
    params.erase("totalSheet");
    params.erase("singleSheet");
    params[total] = 10;
    params[single] = 2;
    return params;
  };
  // With 7 of 10 open, 3 are left, which is exactly a tip of 2 plus the minimum of 1. That
  // boundary is where the units differ: sheets send 3 at once, coins send 2 and then 1.
  const std::vector<Case> cases{
      // In sheets the tip takes the whole rest when that equals a tip and a minimum.
      {"sheets", sized("totalSheet", "singleSheet"), 7, {3}},
      // In coins the rest must be short of that: a normal tip first, the rest after.
      {"coins", sized("totalAmount", "singleAmount"), 7, {2, 1}},
      {"sheets, nothing open", sized("totalSheet", "singleSheet"), 0, {2, 2, 2}},
  };
  figures.min_amount = 1;
  figures.min_cost = std::nullopt;
  for (const Case& c : cases) {
    tips->placed.clear();
    running_iceberg(c.params);
    // Both counters get the figure, so each case finds it in the unit it counts in.
    iceberg->open_sheet = c.open;
    iceberg->open_amount = c.open;
    run(iceberg->create_orders(100.0));
    EXPECT_EQ(placed_sheets(), c.sheets) << c.name;
  }
}

TEST_F(IcebergTips, NeverAsksMoreThanTheFreeQuantityLeftBesideTheRestingTips) {
  Json params = fresh_params();
  params["orderSide"] = "ask";
  params["totalSheet"] = 100;
  params["singleSheet"] = 3;
  params["orderNumber"] = 1;
  running_iceberg(params);
  set_free_balance(0, 5);
  // This tip is off the layout but still ties up 4 of the 5 free coins. The new tip is therefore
  // cut from 3 to 1, although the total of 100 leaves far more.
  iceberg->order_list["101.0"] = Json{{"price", 101.0}, {"sheet", 4}, {"cost", 404.0}, {"order_id", "t-0"}};
  run(iceberg->create_orders(100.0));
  EXPECT_EQ(placed_sheets(), (std::vector<double>{1}));
}

TEST_F(IcebergTips, AnEarlyExitPlacesNothingAndCountsItsFailure) {
  struct Case {
    const char* message;
    double usdt;
    std::optional<double> min_amount;
    std::optional<double> min_cost;
    bool in_value;
  };
  // The last two cases both lack the two minimums; the unit of the total decides which one is
  // reported.
  const std::vector<Case> cases{
      {"可用数量不足", 0, 0.00001, 5, false},
      {"获取最小下单数量有误", 10000, std::nullopt, std::nullopt, false},
      {"获取最小下单金额有误", 10000, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    figures.min_amount = c.min_amount;
    figures.min_cost = c.min_cost;
    Json params = fresh_params();
    if (c.in_value) {
      params.erase("totalSheet");
      params.erase("singleSheet");
      params["totalTrade"] = 100;
      params["singleTrade"] = 10;
    }
    tips->placed.clear();
    running_iceberg(params);
    set_free_balance(c.usdt, 0);
    EXPECT_FALSE(run(iceberg->create_orders(100.0))) << c.message;
    EXPECT_TRUE(tips->placed.empty()) << c.message;
    EXPECT_EQ(iceberg->fail_message, c.message);
    // One failure for the whole call, not one per level: the exit comes before the levels are
    // tried.
    EXPECT_EQ(iceberg->finish_judgment_fail_count, 1) << c.message;
  }
}

TEST_F(IcebergTips, ARefusedPlacementIsCountedAndTheNextLevelStillGoesOut) {
  running_iceberg();
  tips->refusals = 1;
  run(iceberg->create_orders(100.02));
  // The refused level leaves no entry, so a later layout can try 100.02 again.
  EXPECT_EQ(tip_keys(), (std::vector<std::string>{"100.03", "100.04"}));
  EXPECT_EQ(iceberg->fail_message, "余额不足");
  EXPECT_EQ(iceberg->finish_judgment_fail_count, 1);
  EXPECT_TRUE(static_cast<bool>(iceberg->core.run_state));
}

// The limit is passed, not reached: 1000 failures leave the run going without a report, and the
// next one ends it with its own message.
TEST_F(IcebergTips, TheThousandAndFirstFailureEndsTheRun) {
  running_iceberg();
  for (int i = 0; i < 1000; ++i) run(iceberg->add_fail("x"));
  EXPECT_TRUE(static_cast<bool>(iceberg->core.run_state));
  EXPECT_TRUE(logs_of("icebergFail").empty());
  run(iceberg->add_fail("last"));
  EXPECT_FALSE(static_cast<bool>(iceberg->core.run_state));
  ASSERT_EQ(logs_of("icebergFail").size(), 1u);
  EXPECT_EQ(logs_of("icebergFail")[0]["params"]["message"], "last");
}

TEST_F(IcebergTips, ALostAnswerHoldsItsLevelUntilTheExchangeShowsTheOrder) {
  running_iceberg();
  tips->lost_answers = 1;
  tips->silent_lookups = true;
  run(iceberg->create_orders(100.02));
  // The first level's order may stand: it is kept under its client id, not placed again.
  ASSERT_TRUE(iceberg->order_list.contains("100.02"));
  EXPECT_EQ(iceberg->order_list["100.02"]["client_id"], "c-1");
  // A null order_id beside a client_id marks a pending tip. The entry must stay while the lookup
  // is silent, or the next layout could put a second order on the level.
  EXPECT_TRUE(iceberg->order_list["100.02"]["order_id"].is_null());
  run(iceberg->create_orders(100.02));
  // Three from the first call, the lost one included; the second call adds none.
  EXPECT_EQ(tips->placed.size(), 3u);
  EXPECT_EQ(iceberg->finish_judgment_fail_count, 0);

  tips->silent_lookups = false;
  run(iceberg->settle_pending_tip("100.02"));
  EXPECT_EQ(iceberg->order_list["100.02"]["order_id"], "t-1");
  // Once the order id is known the client id is dropped, and the tip is tracked like the others.
  EXPECT_FALSE(iceberg->order_list["100.02"].contains("client_id"));
}

TEST_F(IcebergTips, APendingLevelTheExchangeDoesNotKnowIsFreeAgain) {
  running_iceberg();
  iceberg->order_list["100.02"] =
      Json{{"price", 100.02}, {"sheet", 0.1}, {"cost", 10.002}, {"order_id", nullptr}, {"client_id", "c-77"}};
  // Here the lookup does answer, and the order is not there. Unlike a silent lookup, that frees
  // the level, so the next layout places all three.
  run(iceberg->settle_pending_tip("100.02"));
  EXPECT_FALSE(iceberg->order_list.contains("100.02"));
  run(iceberg->create_orders(100.02));
  EXPECT_EQ(tips->placed.size(), 3u);
}

}  // namespace
