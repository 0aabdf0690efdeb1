// One slice of a split order: its price, its size and its placement.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_order_dao.h"
#include "support/split_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::split_fixture::finished_order;

class SplitSlice : public support::split_fixture::SplitFixture {};

double number_of(const Json& value) { return value.is_number() ? value.get<double>() : -1; }

TEST_F(SplitSlice, EachPriceModePricesFromItsSource) {
  struct Case {
    const char* type;
    const char* side;
    std::optional<double> price;
    double last;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"limit", "bid", 100.126, 90, 100.13},         {"limit", "bid", 0, 100.005, 100.01},
      {"over", "bid", std::nullopt, 100, 100.05},    {"over", "ask", std::nullopt, 100, 99.95},
      {"over", "bid", std::nullopt, 100.01, 100.07}, {"queue", "bid", std::nullopt, 1, 49.98},
      {"queue", "ask", std::nullopt, 1, 50.12},      {"rival", "bid", std::nullopt, 1, 50.1},
      {"rival", "ask", std::nullopt, 1, 50},         {"market", "ask", std::nullopt, 101.234, 101.23},
  };
  auto s = bare_split();
  book(50, 50.1);
  s->queue = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.side);
    s->price_type = c.type;
    s->order_side = c.side;
    s->price = c.price;
    EXPECT_EQ(s->get_price(c.last), c.expected);
  }
  empty_book();
  s->price_type = "queue";
  EXPECT_FALSE(s->get_price(100));
  s->price_type = "rival";
  EXPECT_FALSE(s->get_price(100));
}

TEST_F(SplitSlice, SlicesAreTheSingleSizeAndTheLastTakesTheRemainder) {
  struct Case {
    double used;                  // filled in the run
    double reserved;              // held by open slices
    double free;                  // what the balance buys
    std::optional<double> sheet;  // none: less than a minimum order is left
  };
  const std::vector<Case> cases = {
      {0, 0, 100, 3}, {3, 3, 100, 4},
      {6, 0, 100, 4}, {9.5, 0, 100, std::nullopt},
      {0, 0, 2, 2},   {0, 0, 0.5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used + c.reserved * 100 + c.free * 10000);
    auto s = bare_split();
    s->finish_data["1"]["us"] = c.used;
    if (c.reserved > 0) s->order_list["9"] = slice("9", c.reserved, "o-9");
    set_free_balance(c.free * 100, 0);
    const auto size = run(s->get_sheet(100, "1"));
    if (!c.sheet) {
      EXPECT_TRUE(size.too_small);
      continue;
    }
    EXPECT_FALSE(size.too_small || size.none);
    EXPECT_EQ(size.sheet, *c.sheet);
    EXPECT_EQ(size.trade, *c.sheet * 100);
  }
}

TEST_F(SplitSlice, TheLastSliceTakesTheWholeRemainderOfStepsThatDoNotAddUpInBinary) {
  // 1 - (0.4 + 0.4) is 0.19999999999999996 in doubles: rounded down to the
  // step, the slice would leave 0.001 short and the run could never end.
  struct Case {
    const char* measure;
    double total, single, used, expected;
  };
  const std::vector<Case> cases = {{"sheets", 1, 0.4, 0.4 + 0.4, 0.2}, {"value", 100.3, 40.1, 40.1 + 40.1, 20.1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measure);
    figures.amount_precision = 3;
    auto s = bare_split(0.001);
    if (std::string(c.measure) == "sheets") {
      s->total_sheet = c.total;
      s->single_sheet = c.single;
      s->finish_data["1"]["ts"] = c.total;
      s->finish_data["1"]["us"] = c.used;
      EXPECT_EQ(run(s->get_sheet(100, "1")).sheet, c.expected);
    } else {
      s->total_sheet = 0;
      s->single_sheet = 0;
      s->single_settle_trade = c.single;
      s->finish_data["1"]["ts"] = 0;
      s->finish_data["1"]["tt"] = c.total;
      s->finish_data["1"]["ut"] = c.used;
      EXPECT_EQ(run(s->get_sheet(1, "1")).trade, c.expected);
    }
  }
}

// 0.4 + 0.2 is 0.6000000000000001 in doubles: the slice that completes a
// run of 0.6 must still go out, or the run never ends.
TEST_F(SplitSlice, TheSliceThatCompletesTheRunGoesOutThoughItsSumOvershootsInBinary) {
  figures.amount_precision = 3;
  auto s = bare_split(0.001);
  s->price_type = "limit";
  s->price = 100;
  s->total_sheet = 0.6;
  s->single_sheet = 0.2;
  s->finish_data["1"]["ts"] = 0.6;
  s->finish_data["1"]["us"] = 0.4;
  dao->on_place = [](const auto&) { return order_with("o-1"); };
  dao->order_replies.push_back(finished_order("o-1", 0.2, 100));
  run(s->create_order(100, "1"));
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_NEAR(number_of(s->finish_data["1"]["us"]), 0.6, 1e-12);
}

TEST_F(SplitSlice, ASliceAtTheMinimumIsRoundedUpAndAboveItDown) {
  struct Case {
    double single, expected;
  };
  for (const Case& c : std::vector<Case>{{0.015, 0.02}, {0.0159, 0.01}}) {
    SCOPED_TRACE(c.single);
    figures.amount_precision = 2;
    auto s = bare_split(0.015);
    s->single_sheet = c.single;
    EXPECT_EQ(run(s->get_sheet(100, "1")).sheet, c.expected);
  }
}

TEST_F(SplitSlice, SizingByValueGivesTheValueBeforeItsRounding) {
  auto s = bare_split(0.001);
  s->single_sheet = 0;
  s->total_sheet = 0;
  s->single_settle_trade = 333;
  s->finish_data["1"]["ts"] = 0;
  s->finish_data["1"]["tt"] = 1000;
  figures.min_cost = 5;
  order->min_cost = 5;
  const auto size = run(s->get_sheet(100.7, "1"));
  EXPECT_EQ(size.trade, 333);
  EXPECT_EQ(size.sheet, 3.30685);  // 333 / 100.7 rounded down
}

TEST_F(SplitSlice, APlacedSliceIsKeptWithItsIdAndCheckedAtOnce) {
  auto s = bare_split();
  push_ticker(100);
  dao->on_place = [](const auto&) { return order_with("o-1"); };
  dao->order_replies.push_back(finished_order("o-1", 3, 100.2, 100));
  const Json id = run(s->create_order(100, "1"));
  EXPECT_EQ(id, "o-1");
  ASSERT_EQ(dao->placed.size(), 1u);
  // A market slice is cancelled at its first check and its fill booked.
  EXPECT_TRUE(s->order_list.empty());
  EXPECT_EQ(s->used_sheet, 3);
  EXPECT_EQ(s->finish_data["1"]["us"], 3);
  EXPECT_EQ(s->order_index, 1);
}

// A placement whose answer is lost and whose order no lookup finds keeps its
// slice under the client id: the next placement has no room for a second
// order, and the slice check settles the first once the exchange answers.
TEST_F(SplitSlice, ALostAnswerNeverPlacesASecondOrder) {
  auto s = bare_split();
  s->price_type = "limit";
  s->price = 100;
  dao->on_place = [](const auto&) { return order_with_client_id("c-1"); };
  const Json id = run(s->create_order(100, "1"));
  EXPECT_TRUE(id.is_null());
  ASSERT_EQ(dao->placed.size(), 1u);
  ASSERT_TRUE(s->order_list.contains("1"));
  EXPECT_EQ(s->order_list["1"]["client_id"], "c-1");
  EXPECT_FALSE(s->check_create_order());

  // The exchange has it after all: the slice is tracked by its id.
  dao->client_id_replies.push_back(support::split_fixture::open_order("o-7", 100));
  dao->order_replies.push_back(support::split_fixture::open_order("o-7", 100));
  run(s->check_one_order("1"));
  EXPECT_EQ(s->order_list["1"]["order_id"], "o-7");
  EXPECT_FALSE(s->order_list["1"].contains("client_id"));
  EXPECT_EQ(dao->placed.size(), 1u);
}

TEST_F(SplitSlice, ALostOrderTheExchangeNeverTookFreesItsRoom) {
  auto s = bare_split();
  s->price_type = "limit";
  s->price = 100;
  s->order_list["1"] = slice("1", 3, nullptr);
  s->order_list["1"]["client_id"] = "c-1";
  // The exchange's answer for an unknown client id: a record without an id.
  dao->client_id_replies.push_back(order_with_client_id("c-1"));
  run(s->check_one_order("1"));
  EXPECT_TRUE(s->order_list.empty());
}

TEST_F(SplitSlice, ARefusedPlacementIsTriedFiveTimesThenDropped) {
  auto s = bare_split();
  s->price_type = "limit";
  s->price = 100;
  dao->on_place = [](const auto&) { return std::optional<dao_v2::exchange::base::Order>(); };
  const Json id = run(s->create_order(100, "1"));
  EXPECT_TRUE(id.is_null());
  EXPECT_EQ(dao->placed.size(), 5u);
  EXPECT_TRUE(s->order_list.empty());
}

TEST_F(SplitSlice, TheThousandAndFirstFailureEndsTheOrder) {
  auto s = bare_split();
  for (int i = 0; i < 1000; ++i) run(s->add_fail("最小下单量有误"));
  EXPECT_TRUE(s->core.run_state);
  run(s->add_fail("最小下单量有误"));
  EXPECT_FALSE(s->core.run_state);
  EXPECT_EQ(s->stop_by_self, true);
  drain();
  ASSERT_EQ(logs_of("splitFail").size(), 1u);
  EXPECT_EQ(logs_of("splitFail")[0]["params"]["message"], "最小下单量有误");
}

}  // namespace
