// The subscription buy's order check: a finished opening buy booked with its
// take-profit and stop-loss prices and its notice, a buy that filled nothing
// done with unbooked, a closing sell booked with its profit and the end of
// the strategy once nothing sellable is left, a sale against nothing held
// left unbooked, and a booking that fails part-way changing nothing.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json.h"
#include "lib/json_util.h"
#include "support/fake_order_dao.h"
#include "support/spot_ieo_fixture.h"

using lib::Json;
using namespace support::spot_ieo_fixture;
using support::fake_order_dao::filled_order;
using support::fake_order_dao::order_with;

namespace {

class SpotIeoBook : public SpotIeoFixture {};

}  // namespace

TEST_F(SpotIeoBook, AFinishedBuyIsBookedWithItsPricesAndItsNotice) {
  running();
  ieo->open_order_id = "11";
  // Still open: nothing is booked and the buy stays watched.
  dao->order_replies.push_back(order_with("11", "open"));
  run(ieo->check_finish());
  EXPECT_EQ(ieo->open_order_id, "11");
  EXPECT_EQ(ieo->open_sheet, 0);
  // 1.001 BTC at 99.9, a fee of 0.001 BTC.
  dao->order_replies.push_back(filled_order("11", "buy", 1.001, 99.9, -0.001, 2));
  run(ieo->check_finish());
  EXPECT_EQ(ieo->open_order_id, "");
  EXPECT_DOUBLE_EQ(ieo->open_amount.get<double>(), 1.001);
  EXPECT_DOUBLE_EQ(ieo->open_coin_fee.get<double>(), -0.001);
  EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(ieo->open_avg_price.get<double>(), 99.9);
  EXPECT_EQ(ieo->open_time, static_cast<std::int64_t>(time.now()));
  // 99.9 x 1.2 = 119.88 up, 99.9 x 0.9 = 89.91 down.
  EXPECT_DOUBLE_EQ(ieo->profit_price.get<double>(), 119.88);
  EXPECT_DOUBLE_EQ(ieo->loss_price.get<double>(), 89.91);
  const std::vector<Json> success = warnings_of("createOrderSuccess");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0], (Json{{"dbKey", IDENTIFIER}, {"price", "99.9"}, {"trade", "99.9999"}}));
  EXPECT_EQ(ieo->order_details.at("open").at("amount"), 1.001);
}

TEST_F(SpotIeoBook, AnOrderThatFilledNothingIsDoneWithUnbooked) {
  struct Case {
    const char* name;
    bool closing;
  };
  for (const Case& c : std::vector<Case>{{"buy", false}, {"sell", true}}) {
    SCOPED_TRACE(c.name);
    holding();
    std::string& watched = c.closing ? ieo->close_order_id : ieo->open_order_id;
    watched = "21";
    support::fake_order_dao::Order gone = order_with("21", "canceled");
    gone.filled = 0;
    dao->order_replies.push_back(gone);
    run(ieo->check_finish());
    EXPECT_EQ(watched, "");
    EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 1.0);
    EXPECT_EQ(ieo->win, 0);
    EXPECT_TRUE(ieo->order_details.contains(c.closing ? "close" : "open"));
    EXPECT_TRUE(warnings_of("finish").empty());
    // Both prices still accept what is held: the run goes on.
    EXPECT_TRUE(ieo->core.run_state);
  }
}

TEST_F(SpotIeoBook, ASellOfAllThatIsHeldBooksItsProfitAndEndsTheStrategy) {
  struct Case {
    const char* exit_type;
    const char* status;
  };
  const std::vector<Case> cases = {{"profit", "profitSuccess"}, {"loss", "lossSuccess"}, {"exit", "cancelSuccess"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_type);
    holding();
    ieo->close_order_id = "31";
    ieo->process_exit_type = c.exit_type;
    push_ticker(120);
    dao->order_replies.push_back(filled_order("31", "sell", 1.0, 120, -0.12));
    run(ieo->check_finish());
    EXPECT_EQ(ieo->close_order_id, "");
    EXPECT_DOUBLE_EQ(ieo->win.get<double>(), 19.88);
    EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 0);
    EXPECT_DOUBLE_EQ(ieo->close_avg_price.get<double>(), 120);
    EXPECT_EQ(ieo->close_time, static_cast<std::int64_t>(time.now()));
    EXPECT_DOUBLE_EQ(ieo->total_profit.get<double>(), 19.88);
    EXPECT_FALSE(ieo->core.run_state);
    EXPECT_TRUE(ieo->exit_state);
    EXPECT_EQ(ieo->strategy_status, c.status);
    EXPECT_EQ(ieo->sell_when_stopped, "0");
    drain();
    const std::vector<Json> finish = warnings_of("finish");
    ASSERT_FALSE(finish.empty());
    EXPECT_EQ(finish.back(), (Json{{"dbKey", IDENTIFIER},
                                   {"win", "19.88"},
                                   {"winPercent", "19.88"},
                                   {"currency", "USDT"},
                                   {"stopType", c.exit_type}}));
  }
}

TEST_F(SpotIeoBook, ASellOfHalfLeavesTheRestWatched) {
  holding();
  figures.min_amount = 0.00001;
  ieo->close_order_id = "32";
  dao->order_replies.push_back(filled_order("32", "sell", 0.5, 110, 0));
  run(ieo->check_finish());
  EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(ieo->open_trade.get<double>(), 50);
  EXPECT_DOUBLE_EQ(ieo->win.get<double>(), 5);
  EXPECT_TRUE(ieo->core.run_state);
  EXPECT_EQ(ieo->strategy_status, "running");
}

TEST_F(SpotIeoBook, ASaleAgainstNothingHeldIsToldAndNotBooked) {
  running();
  ieo->close_order_id = "41";
  ieo->win = 2.0;
  dao->order_replies.push_back(filled_order("41", "sell", 1.0, 100, -0.1));
  run(ieo->check_finish());
  EXPECT_EQ(ieo->close_order_id, "");
  EXPECT_EQ(ieo->win, 2.0);
  EXPECT_EQ(ieo->close_sheet, 0);
  EXPECT_TRUE(warnings_of("finish").empty());
}

TEST_F(SpotIeoBook, ABookingThatFailsChangesNothingAndIsDoneOnALaterCheck) {
  running();
  ieo->open_order_id = "51";
  const Json before = run(ieo->get_info());
  // The fills cannot be read: the booking stops before it has changed anything.
  bool failing = true;
  dao->order_lookup_fault = [&failing](const Json&) {
    if (failing) throw std::runtime_error("the order cannot be read");
  };
  EXPECT_THROW(run(ieo->check_finish()), std::runtime_error);
  EXPECT_EQ(ieo->open_order_id, "51");
  // The record's figures as they were; only its times and its profit curve moved on.
  Json after = run(ieo->get_info());
  Json expected = before;
  for (const char* moving : {"updateTime", "winPercentList"}) {
    after.erase(moving);
    expected.erase(moving);
  }
  EXPECT_EQ(after, expected);
  failing = false;
  dao->order_replies.push_back(filled_order("51", "buy", 1, 100, -0.001, 2));
  run(ieo->check_finish());
  EXPECT_EQ(ieo->open_order_id, "");
  EXPECT_DOUBLE_EQ(ieo->open_amount.get<double>(), 1);
  EXPECT_EQ(warnings_of("createOrderSuccess").size(), 1u);
}
