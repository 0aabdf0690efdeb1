// Order-list entries and TP/SL records draw their ids from one counter,
// restored with the strategy, so no id is ever given twice.
#include <string>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::fresh_params;

class EntryTest : public CustomizeFixture {};

TEST_F(EntryTest, EntriesAndRecordsShareOneCounter) {
  bare_strategy();
  strategy->order_index = 41;
  const std::string id = strategy->register_order_entry(Json{{"id", "ignored"}, {"order_id", ""}, {"op", "close"}});
  EXPECT_EQ(id, "42");
  EXPECT_EQ(strategy->order_list["42"], Json({{"id", "42"}, {"order_id", ""}, {"op", "close"}}));
  strategy->stop_type = "diff";
  strategy->profit_number = 5;
  run(strategy->add_bid_stop_order(100, 1, 1, "open-1", 1));
  EXPECT_TRUE(strategy->stop_order_list.contains("43"));
}

TEST_F(EntryTest, ARestartContinuesFromTheRestoredCounter) {
  Json params = fresh_params();
  params["orderIndex"] = 7;
  params["orderList"] = R"({"7": {"id": "7", "order_id": "o-7", "op": "open"}})";
  ready_strategy(params);
  EXPECT_EQ(strategy->order_list["7"]["order_id"], "o-7");
  EXPECT_EQ(strategy->register_order_entry(Json{{"order_id", "o-8"}}), "8");
  EXPECT_EQ(strategy->order_list.size(), 2u);
}

}  // namespace
