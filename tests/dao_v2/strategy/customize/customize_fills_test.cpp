// The single-class strategy's fill check: an open order changes nothing, a
// finished one is recorded for its completion notice and booked into the own
// book (spot: coins and sheets of the long side; contracts: sheets of either
// side), "v1" books nothing, a fill of nothing books nothing, an opening
// makes its TP/SL and a close that empties a side ends that side's; a close
// that filled nothing still reports its TP/SL record, whose report writes a
// whole float with its point.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "support/single_customize_fixture.h"

namespace {

using lib::Json;
using support::single_customize_fixture::entry;
using support::single_customize_fixture::filled_order;
using support::single_customize_fixture::SpotSingleFixture;
using support::single_customize_fixture::SwapSingleFixture;

struct BookCase {
  const char* name;
  std::string side;
  std::string op;
  double filled;
  double long_sheet_before;
  double long_position_before;
  double short_before;
  double long_sheet_after;
  double long_position_after;
  double short_after;
};


// Runs one booking case on the fixture's bare strategy: the book as before,
// one finished order of the case, the book as after.
template <class Fixture>
void expect_booked(Fixture& f, const BookCase& c) {
  SCOPED_TRACE(c.name);
  auto s = f.bare();
  s->long_open_sheet = c.long_sheet_before;
  s->long_position = c.long_position_before;
  s->short_open_sheet = c.short_before;
  s->short_position = c.short_before;
  s->order_list["1"] = entry("1", "9", c.side, c.op, c.filled);
  f.scripted_dao().order_replies.push_back(filled_order("9", c.side == "bid" ? "buy" : "sell", c.filled, 100));
  f.run(s->check_one_order("1"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, c.long_sheet_after);
  EXPECT_DOUBLE_EQ(s->long_position, c.long_position_after);
  EXPECT_DOUBLE_EQ(s->short_open_sheet, c.short_after);
  EXPECT_DOUBLE_EQ(s->short_position, c.short_after);
  EXPECT_FALSE(s->order_list.contains("1"));
  ASSERT_TRUE(s->order_id_list.contains("9"));
  EXPECT_EQ(s->order_id_list["9"]["status"], "closed");
  EXPECT_TRUE(s->stop_order_list.empty()) << "no TP/SL without a stop type";
}

class CustomizeSpotFillsTest : public SpotSingleFixture {};

TEST_F(CustomizeSpotFillsTest, AFinishedSpotOrderIsBookedOnTheLongSide) {
  const BookCase cases[] = {
      {"a buy from nothing", "bid", "open", 0.5, 0, 0, 0, 0.5, 0.5, 0},
      {"a buy onto a holding", "bid", "open", 0.25, 0.5, 0.5, 0, 0.75, 0.75, 0},
      // The sheets leave in proportion of the coins sold: 0.5 * 0.2 / 0.4.
      {"a part sale", "ask", "close", 0.2, 0.5, 0.4, 0, 0.25, 0.2, 0},
      {"a sale of more than held", "ask", "close", 0.6, 0.5, 0.4, 0, 0, 0, 0},
      {"a sale of an empty book", "ask", "close", 0.1, 0, 0, 0, 0, 0, 0},
  };
  for (const BookCase& c : cases) expect_booked(*this, c);
}

TEST_F(CustomizeSpotFillsTest, AnOpenOrderWaitsAndVersionOneOrAnEmptyFillBooksNothing) {
  auto s = bare();
  s->stop_type = "ratio";
  s->profit_number = 0.1;
  s->order_list["1"] = entry("1", "9", "bid", "open", 0.5);
  dao->order_replies.push_back(filled_order("9", "buy", 0.2, 100, 0, 1, "open"));
  run(s->check_one_order("1"));
  EXPECT_TRUE(s->order_list.contains("1")) << "an open order stays tracked";
  EXPECT_TRUE(s->order_id_list.empty());

  // Cancelled without a fill: recorded for its notice, nothing booked, no TP/SL.
  dao->order_replies.push_back(filled_order("9", "buy", 0, 100, 0, 1, "canceled"));
  run(s->check_one_order("1"));
  EXPECT_FALSE(s->order_list.contains("1"));
  EXPECT_EQ(s->order_id_list["9"]["status"], "canceled");
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0);
  EXPECT_DOUBLE_EQ(s->long_position, 0);
  EXPECT_TRUE(s->stop_order_list.empty());

  s->version = "v1";
  s->order_list["2"] = entry("2", "10", "bid", "open", 0.5);
  dao->order_replies.push_back(filled_order("10", "buy", 0.5, 100));
  run(s->check_one_order("2"));
  EXPECT_FALSE(s->order_list.contains("2"));
  EXPECT_TRUE(s->order_id_list.contains("10"));
  EXPECT_DOUBLE_EQ(s->long_open_sheet, 0) << "v1 keeps no book";
  EXPECT_TRUE(s->stop_order_list.empty()) << "and makes no TP/SL";
}

TEST_F(CustomizeSpotFillsTest, ABuyMakesItsTakeProfitAndStopLossAndQueuesTheirReport) {
  struct StopCase {
    const char* stop_type;
    double profit;
    double loss;
    double profit_price;
    double loss_price;
  };
  // Ratios exact in binary, so the levels land on the price grid.
  const StopCase cases[] = {{"ratio", 0.25, 0.125, 125, 87.5}, {"diff", 10, 4, 110, 96}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.stop_type);
    auto s = bare();
    s->stop_type = c.stop_type;
    s->profit_number = c.profit;
    s->loss_number = c.loss;
    s->order_list["1"] = entry("1", "9", "bid", "open", 0.5);
    dao->order_replies.push_back(filled_order("9", "buy", 0.5, 100));
    run(s->check_one_order("1"));
    ASSERT_EQ(s->stop_order_list.size(), 1u);
    const Json stop = s->stop_order_list.begin().value();
    EXPECT_EQ(stop["side"], "ask") << "a long holding is closed by selling";
    EXPECT_DOUBLE_EQ(stop["profit_price"].get<double>(), c.profit_price);
    EXPECT_DOUBLE_EQ(stop["loss_price"].get<double>(), c.loss_price);
    EXPECT_DOUBLE_EQ(stop["sheet"].get<double>(), 0.5);
    EXPECT_EQ(stop["open_signal_id"], "sig-1");
    // Reported under the record's own id, made in the strategy's signal id form.
    const std::string stop_id = stop["signal_id"].get<std::string>();
    EXPECT_NE(stop_id.find("-single-hash-1-py-"), std::string::npos) << stop_id;
    ASSERT_TRUE(s->new_stop_list.contains(stop_id));
    EXPECT_EQ(s->new_stop_list[stop_id][0]["_send_type"], "stopOrder");
  }
}

class CustomizeSwapFillsTest : public SwapSingleFixture {};

TEST_F(CustomizeSwapFillsTest, AFinishedContractOrderIsBookedOnTheSideItOpensOrCloses) {
  const BookCase cases[] = {
      {"a long opening", "bid", "open", 3, 0, 0, 0, 3, 3, 0},
      {"a short opening", "ask", "open", 2, 0, 0, 1, 0, 0, 3},
      {"a long close of all", "ask", "close", 3, 3, 3, 0, 0, 0, 0},
      {"a short part close", "bid", "close", 3, 0, 0, 4, 0, 0, 1},
      {"a long close of more than held", "ask", "close", 5, 3, 3, 2, 0, 0, 2},
  };
  for (const BookCase& c : cases) expect_booked(*this, c);
}

TEST_F(CustomizeSwapFillsTest, AnEmptiedSideLosesItsTakeProfitAndStopLossAndATriggeredCloseIsReported) {
  auto s = bare();
  s->stop_type = "diff";
  s->profit_number = 10;
  s->loss_number = 5;
  // A short opening of 2 at 50: its TP/SL closes by buying.
  s->order_list["1"] = entry("1", "9", "ask", "open", 2, 50);
  dao->order_replies.push_back(filled_order("9", "sell", 2, 50));
  run(s->check_one_order("1"));
  ASSERT_EQ(s->stop_order_list.size(), 1u);
  const Json stop = s->stop_order_list.begin().value();
  EXPECT_EQ(stop["side"], "bid");
  EXPECT_DOUBLE_EQ(stop["profit_price"].get<double>(), 40);
  EXPECT_DOUBLE_EQ(stop["loss_price"].get<double>(), 55);

  // A part close leaves the record; the close of the rest ends it and
  // reports the triggering record filled.
  s->order_list["2"] = entry("2", "10", "bid", "close", 1, 50);
  dao->order_replies.push_back(filled_order("10", "buy", 1, 50));
  run(s->check_one_order("2"));
  EXPECT_EQ(s->stop_order_list.size(), 1u);
  EXPECT_DOUBLE_EQ(s->short_open_sheet, 1);

  Json close = entry("3", "11", "bid", "close", 1, 40);
  close["stop_cache"] = stop;
  s->order_list["3"] = close;
  dao->order_replies.push_back(filled_order("11", "buy", 1, 40));
  run(s->check_one_order("3"));
  EXPECT_DOUBLE_EQ(s->short_open_sheet, 0);
  EXPECT_TRUE(s->stop_order_list.empty()) << "the emptied short side keeps no TP/SL";
  std::vector<std::string> triggers;
  for (const Json& report : s->new_stop_list[stop["signal_id"].get<std::string>()]) triggers.push_back(report["triggerType"].get<std::string>());
  EXPECT_EQ(triggers.back(), "2") << "the triggering record is reported filled";
}

TEST_F(CustomizeSwapFillsTest, ACloseThatFilledNothingStillReportsItsRecordAndWholeFloatsKeepTheirPoint) {
  auto s = bare();
  s->short_open_sheet = 2;
  s->short_position = 2;
  const Json stop{{"id", "4"},           {"signal_id", "tp-4"},     {"open_signal_id", "in-1"}, {"amount", 2.0},
                  {"sheet", 2.0},        {"open_sheet", 2.0},       {"finish_sheet", 0},        {"stop_type", "sl"},
                  {"side", "bid"},       {"created_at", 1700000000000}, {"loss_price", 55.0},   {"loss_type", "gt"},
                  {"trigger_at", 1700000001000}};
  Json close = entry("5", "12", "bid", "close", 2, 55);
  close["stop_cache"] = stop;
  s->order_list["5"] = close;
  dao->order_replies.push_back(filled_order("12", "buy", 0, 55, 0, 1, "canceled"));
  run(s->check_one_order("5"));
  EXPECT_FALSE(s->order_list.contains("5"));
  EXPECT_DOUBLE_EQ(s->short_open_sheet, 2) << "nothing booked";
  ASSERT_EQ(s->new_stop_list["tp-4"].size(), 1u);
  const Json report = s->new_stop_list["tp-4"][0];
  EXPECT_EQ(report["triggerType"], "2");
  EXPECT_EQ(lib::number_util::get_number(report["dealAmount"]), 0) << report;
  // The host's text of a whole float keeps its point; integers stay plain.
  EXPECT_EQ(report["slPrice"], "55.0") << report;
  EXPECT_EQ(report["amount"], "2.0") << report;
  EXPECT_EQ(report["createTime"], "1700000000000") << report;
  EXPECT_EQ(report["triggerTime"], "1700000001000") << report;
}

}  // namespace
