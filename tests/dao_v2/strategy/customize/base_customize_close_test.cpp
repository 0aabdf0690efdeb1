// Clearing what the strategy has on the exchange: every live order (with
// the cancel bounded in time), the closing orders of one side, and the
// close-out at stop, which clears the book without an order only when the
// exchange leaves nothing to close.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/exchange/order_intent.h"
#include "support/customize_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::fake_order_dao::order_with;

Json entry(const std::string& id, Json order_id, const std::string& side, const std::string& op) {
  return Json{{"id", id}, {"order_id", std::move(order_id)}, {"order_price", 100}, {"sheet", 0.5},
              {"side", side}, {"op", op}};
}

class CloseTest : public CustomizeFixture {
 protected:
  void TearDown() override {
    conf::process_config::get().process_mot = saved_mot;
    CustomizeFixture::TearDown();
  }
  // Each cancel lookup answers the order open, `times` times.
  void stays_open(const std::string& order_id, int times) {
    for (int i = 0; i < times; ++i) dao->order_replies.push_back(order_with(order_id, "open"));
  }
  int saved_mot = conf::process_config::get().process_mot;
  // A stopping strategy that sells at stop, holding `sheet` long at 100.
  void stopping_with_long(double sheet, bool priced = true) {
    bare_strategy();
    strategy->sell_when_stopped = "1";
    strategy->is_exit = true;
    strategy->positions = Json{{"long", {{"sheet", sheet}}}};
    // The candles bring no price of their own.
    dao->on_server_kline = [](const Json&) { return Json::array(); };
    if (!priced) return;
    push_ticker(100);
    strategy->last_ticker_price = 100;
  }
  std::vector<Json> entries() const {
    std::vector<Json> out;
    for (const Json& value : strategy->order_list) out.push_back(value);
    return out;
  }
};

TEST_F(CloseTest, NothingToCancel) {
  for (const Json& list : {Json::object(), Json{{"1", entry("1", "", "bid", "open")}}}) {
    bare_strategy();
    strategy->order_list = list;
    const auto [success, has_orders] = run(strategy->cancel_all_orders());
    EXPECT_FALSE(success);
    EXPECT_FALSE(has_orders);
    EXPECT_TRUE(strategy->checked.empty());
  }
}

TEST_F(CloseTest, CancelThatGivesUpWithinItsLimitIsReportedAndTheRestGoOn) {
  bare_strategy();
  conf::process_config::get().process_mot = 3;
  strategy->order_list = Json{{"1", entry("1", "o1", "bid", "open")}, {"2", entry("2", "o2", "ask", "close")}};
  dao->order_replies.push_back(order_with("o1", "canceled"));
  stays_open("o2", 20);
  const auto [success, has_orders] = run(strategy->cancel_all_orders(), 60);
  EXPECT_FALSE(success);
  EXPECT_TRUE(has_orders);
  EXPECT_EQ(strategy->checked, std::vector<std::string>({"1", "2"}));
  const std::vector<Json> notices = warnings_of("orderStatus");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["log_key"], "cancelOrderFail");
  EXPECT_EQ(notices[0]["log_params"], Json({{"msg", "撤单失败，订单ID: o2"}}));
  EXPECT_EQ(channel->warnings[0].data["warningStatus"], "fail");
}

TEST_F(CloseTest, EveryCancelEndingItsOrderIsASuccess) {
  bare_strategy();
  strategy->order_list = Json{{"1", entry("1", "o1", "bid", "open")}};
  dao->order_replies.push_back(order_with("o1", "canceled"));
  const auto [success, has_orders] = run(strategy->cancel_all_orders());
  EXPECT_TRUE(success);
  EXPECT_TRUE(has_orders);
  EXPECT_TRUE(warnings_of("orderStatus").empty());
}

TEST_F(CloseTest, ClosingOrdersOfOneSideOnly) {
  struct Case {
    std::string mode;
    std::vector<std::string> checked;
  };
  for (const Case& c : std::vector<Case>{{"short", {"3"}}, {"long", {"2"}}, {"both", {"2"}}}) {
    SCOPED_TRACE(c.mode);
    bare_strategy();
    strategy->order_list = Json{{"1", entry("1", "o1", "bid", "open")},
                                {"2", entry("2", "o2", "ask", "close")},
                                {"3", entry("3", "o3", "bid", "close")},
                                {"4", entry("4", "", "bid", "close")}};
    dao->order_replies.push_back(order_with("o", "canceled"));
    run(strategy->cancel_close_orders(c.mode));
    EXPECT_EQ(strategy->checked, c.checked);
  }
}

TEST_F(CloseTest, CloseOutOnlyWhenTheStopSellsForGood) {
  for (const auto& [sell, exit] : std::vector<std::pair<std::string, bool>>{{"0", true}, {"1", false}}) {
    stopping_with_long(0.5);
    strategy->sell_when_stopped = sell;
    strategy->is_exit = exit;
    run(strategy->close_all());
    EXPECT_TRUE(strategy->order_list.empty());
    EXPECT_TRUE(dao->placed.empty());
  }
}

TEST_F(CloseTest, CloseOutIsCappedByTheClosableSize) {
  stopping_with_long(0.5);
  strategy->left_sheets = {0.3};
  run(strategy->close_all());
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].kind, Kind::market);
  EXPECT_EQ(dao->placed[0].side, Side::sell);
  const std::vector<Json> written = entries();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["sheet"], 0.3);
  EXPECT_EQ(written[0]["cache_sheet"], 0.5);
  EXPECT_EQ(written[0]["clean"], "1");
  EXPECT_EQ(written[0]["side"], "ask");
  EXPECT_EQ(written[0]["op"], "close");
  EXPECT_EQ(written[0]["order_id"], "1");
  EXPECT_EQ(strategy->checked, std::vector<std::string>({written[0]["id"].get<std::string>()}));
}

TEST_F(CloseTest, NothingLeftOnTheExchangeClearsTheBookWithoutAnOrder) {
  struct Case {
    std::string name;
    double booked;
    std::optional<double> closable;
  };
  const std::vector<Case> cases = {
      {"nothing closable", 0.5, 0.0},
      {"a rest below the smallest order", 0.000001, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    stopping_with_long(c.booked);
    strategy->left_sheets = {c.closable};
    run(strategy->close_all());
    EXPECT_TRUE(dao->placed.empty());
    const std::vector<Json> written = entries();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["order_id"], "");
    EXPECT_EQ(written[0]["clean"], "1");
    EXPECT_EQ(strategy->checked.size(), 1u);
  }
}

TEST_F(CloseTest, AnOrderThatCannotGoKeepsTheBookAndIsReported) {
  struct Case {
    std::string name;
    bool price_known;
    std::string log_key;
  };
  const std::vector<Case> cases = {
      {"no price", false, "customizePriceError"},
      {"above the largest order", true, "CANCEL_BY_MAX_AMOUNT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    channel->warnings.clear();
    figures.max_amount = 0.1;
    stopping_with_long(0.5, c.price_known);
    strategy->left_sheets = {0.5};
    run(strategy->close_all());
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(strategy->order_list.empty());
    EXPECT_TRUE(strategy->checked.empty());
    const std::vector<Json> notices = warnings_of("orderStatus");
    ASSERT_EQ(notices.size(), 1u);
    if (c.price_known) {
      EXPECT_FALSE(notices[0]["log_key"].get<std::string>().empty());
    } else {
      EXPECT_EQ(notices[0]["log_key"], c.log_key);
    }
    figures.max_amount.reset();
  }
}

TEST_F(CloseTest, UnreadableClosableSizeOrdersTheBookedSizeAfterItsRetries) {
  stopping_with_long(0.5);
  run(strategy->close_all(), 600);
  EXPECT_EQ(strategy->left_sheet_calls, 61);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(entries()[0]["sheet"], 0.5);
}

TEST_F(CloseTest, BothSidesGetConsecutiveEntriesOfOneTime) {
  stopping_with_long(0.5);
  strategy->positions["short"] = Json{{"sheet", 0.2}};
  strategy->order_index = 7;
  strategy->left_sheets = {0.5, 0.2};
  run(strategy->close_all());
  const std::vector<Json> written = entries();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["id"], "8");
  EXPECT_EQ(written[0]["side"], "ask");
  EXPECT_EQ(written[1]["id"], "9");
  EXPECT_EQ(written[1]["side"], "bid");
  EXPECT_EQ(written[0]["create_time"], written[1]["create_time"]);
}

}  // namespace
