// The TP/SL records of one quantity: the levels by stop type, rounded away
// from the entry; the ladder's shares with the remainder on the last level;
// the update of a record in place.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;

class LadderTest : public CustomizeFixture {
 protected:
  void single(const std::string& stop_type, std::optional<double> profit, std::optional<double> loss) {
    bare_strategy();
    strategy->stop_type = stop_type;
    strategy->profit_number = profit;
    strategy->loss_number = loss;
  }
  void ladder(Json levels, std::int64_t amount_precision = 0) {
    bare_strategy();
    strategy->stop_type = "diff";
    strategy->stop_config_type = "list";
    strategy->profit_list = std::move(levels);
    order->amount_precision = amount_precision;
  }
  // (sheet, amount) of each record, in the order of their ids.
  std::vector<std::pair<double, double>> shares() const {
    std::vector<std::pair<double, double>> out;
    for (const auto& [id, record] : strategy->stop_order_list.items()) {
      out.emplace_back(record["sheet"].get<double>(), record["amount"].get<double>());
    }
    return out;
  }
};

TEST_F(LadderTest, LevelsByStopTypeAreRoundedAwayFromTheEntry) {
  struct Case {
    std::string name;
    std::string stop_type;
    double price;
    std::int64_t precision;
    double leverage;
    bool bid;
    Json profit_price, loss_price;
  };
  const std::vector<Case> cases = {
      {"diff long", "diff", 100, 1, 1, true, 105.0, 97.0},
      {"diff short", "diff", 100, 1, 1, false, 95.0, 103.0},
      {"ratio long", "ratio", 100.05, 2, 1, true, 101.06, 99.04},
      {"ratio short", "ratio", 100.05, 2, 1, false, 99.04, 101.06},
      {"return long on leverage", "return", 100, 2, 10, true, 102.0, 99.0},
      {"return short on leverage", "return", 100, 2, 10, false, 98.0, 101.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ratio = c.stop_type == "ratio";
    single(c.stop_type, ratio ? 0.01 : (c.stop_type == "diff" ? 5 : 0.2), ratio ? 0.01 : (c.stop_type == "diff" ? 3 : 0.1));
    order->price_precision = c.precision;
    strategy->long_leverage = c.leverage;
    strategy->short_leverage = c.leverage;
    if (c.bid) run(strategy->add_bid_stop_order(c.price, 2, 2, "open-1", 2));
    else run(strategy->add_ask_stop_order(c.price, 2, 2, "open-1", 2));
    ASSERT_EQ(strategy->stop_order_list.size(), 1u);
    const Json record = strategy->stop_order_list["1"];
    EXPECT_EQ(record["profit_price"], c.profit_price);
    EXPECT_EQ(record["loss_price"], c.loss_price);
    EXPECT_EQ(record["profit_type"], c.bid ? "gt" : "lt");
    EXPECT_EQ(record["loss_type"], c.bid ? "lt" : "gt");
    EXPECT_EQ(record["side"], c.bid ? "ask" : "bid");
  }
}

// 100 at 10 % is 110 as written; in binary floating point it is a hair
// above, which rounding away from the entry made 110.01.
TEST_F(LadderTest, RatioLevelsAreWorkedInDecimalBeforeTheyAreRounded) {
  for (const bool bid : {true, false}) {
    SCOPED_TRACE(bid ? "long" : "short");
    single("ratio", 0.1, 0.1);
    order->price_precision = 2;
    if (bid) run(strategy->add_bid_stop_order(100, 2, 2, "open-1", 2));
    else run(strategy->add_ask_stop_order(100, 2, 2, "open-1", 2));
    ASSERT_EQ(strategy->stop_order_list.size(), 1u);
    const Json record = strategy->stop_order_list.begin().value();
    EXPECT_EQ(record["profit_price"], bid ? 110.0 : 90.0);
    EXPECT_EQ(record["loss_price"], bid ? 90.0 : 110.0);
  }
}

TEST_F(LadderTest, ANewRecordAndItsReport) {
  single("diff", 5, std::nullopt);
  strategy->order_index = 16;
  run(strategy->add_bid_stop_order(100, 0.5, 0.49, "open-1", 0.5));
  const Json record = strategy->stop_order_list["17"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "signal_id", "open_signal_id", "side", "stop_type", "finish_sheet",
                                            "base_stop_type", "created_at", "amount", "open_sheet", "sheet",
                                            "profit_price", "profit_type"}));
  EXPECT_EQ(record["open_signal_id"], "open-1");
  EXPECT_EQ(record["stop_type"], "");
  EXPECT_EQ(record["base_stop_type"], "single");
  EXPECT_EQ(record["created_at"], static_cast<std::int64_t>(time.now() * 1000));
  EXPECT_EQ(record["sheet"], 0.49);
  EXPECT_EQ(strategy->order_index, 17);
  const auto messages = stop_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["triggerType"], "0");
  EXPECT_EQ(messages[0]["id"], record["signal_id"]);
}

TEST_F(LadderTest, NoDistanceNoLeverageOrNoStopTypeGiveNoRecord) {
  single("return", 0.2, 0.1);
  strategy->long_leverage = 0;
  run(strategy->add_bid_stop_order(100, 1, 1, "open-1", 1));
  single("diff", std::nullopt, std::nullopt);
  run(strategy->add_bid_stop_order(100, 1, 1, "open-1", 1));
  bare_strategy();
  strategy->profit_number = 5;
  run(strategy->add_bid_stop_order(100, 1, 1, "open-1", 1));
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_EQ(strategy->order_index, 0);
  EXPECT_TRUE(stop_messages().empty());
}

TEST_F(LadderTest, AnUpdateKeepsTheRecordsIdentity) {
  single("diff", 5, 3);
  run(strategy->add_bid_stop_order(100, 1, 1, "open-1", 1));
  const Json before = strategy->stop_order_list["1"];
  advance(5);
  strategy->loss_number.reset();
  run(strategy->add_bid_stop_order(110, 2, 2, "", 2, "1"));
  const Json after = strategy->stop_order_list["1"];
  for (const char* key : {"id", "signal_id", "open_signal_id", "side"}) EXPECT_EQ(after[key], before[key]) << key;
  EXPECT_EQ(after["amount"], 2.0);
  EXPECT_EQ(after["sheet"], 2.0);
  EXPECT_EQ(after["profit_price"], 115.0);
  // A leg with no distance now keeps its earlier level.
  EXPECT_EQ(after["loss_price"], 97.0);
  EXPECT_GT(after["created_at"].get<std::int64_t>(), before["created_at"].get<std::int64_t>());
  EXPECT_EQ(strategy->order_index, 1);

  // An id naming no stored record gets a new record under exactly that id.
  run(strategy->add_bid_stop_order(100, 1, 1, "", 1, "9"));
  EXPECT_TRUE(strategy->stop_order_list.contains("9"));
  EXPECT_EQ(strategy->order_index, 1);
}

TEST_F(LadderTest, ShareOfEachLevelWithTheRestOnTheLast) {
  struct Case {
    std::string name;
    Json levels;
    double sheet, amount;
    std::vector<std::pair<double, double>> shares;
  };
  const Json half{{"profit", 5}, {"positionRatio", 0.5}};
  const std::vector<Case> cases = {
      {"halves of 7", Json::array({half, half}), 7, 2, {{3, 1}, {4, 1}}},
      {"0.3 and 0.3 leave the rest unprotected", Json::array({Json{{"profit", 5}, {"positionRatio", 0.3}},
                                                             Json{{"profit", 5}, {"positionRatio", 0.3}}}),
       10, 10, {{3, 3}, {3, 3}}},
      {"exactly 0.99 takes no remainder", Json::array({Json{{"profit", 5}, {"positionRatio", 0.49}},
                                                      Json{{"profit", 5}, {"positionRatio", 0.5}}}),
       100, 100, {{49, 49}, {50, 50}}},
      {"a level without a distance keeps its share", Json::array({Json{{"positionRatio", 0.5}}, half}), 7, 2, {{4, 1}}},
      {"a share that rounds to nothing gets no record", Json::array({half, half}), 1, 1, {{1, 0.5}}},
      {"levels of ratio 0 count for nothing", Json::array({Json{{"profit", 5}, {"positionRatio", 0}}}), 7, 2, {}},
      {"no levels", Json::array(), 7, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ladder(c.levels);
    EXPECT_TRUE(run(strategy->add_bid_stop_order(100, c.amount, c.sheet, "open-1", c.sheet)));
    EXPECT_EQ(shares(), c.shares);
    EXPECT_EQ(stop_messages().size(), c.shares.size());
    EXPECT_EQ(strategy->order_index, static_cast<std::int64_t>(c.shares.size()));
  }
  // The position-average mode lays no ladder out.
  ladder(Json::array({half, half}));
  strategy->base_stop_type = "avg";
  EXPECT_TRUE(run(strategy->add_bid_stop_order(100, 2, 7, "", 7)));
  EXPECT_TRUE(strategy->stop_order_list.empty());
}

}  // namespace
