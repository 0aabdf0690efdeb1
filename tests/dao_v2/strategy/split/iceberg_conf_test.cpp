// The iceberg's parameters, its resume from its own status record, its level
// prices and keys, and the live reset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "support/iceberg_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;

Json with(const Json& change) { return support::iceberg_fixture::params_with(change); }

class IcebergConf : public support::iceberg_fixture::IcebergFixture {
 protected:
  CommonException refusal(Json params) {
    make_iceberg(std::move(params));
    try {
      run(iceberg->init());
    } catch (const CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }
  CommonException reset_refusal(Json params) {
    try {
      run(iceberg->reset_conf(std::move(params)));
    } catch (const CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }
};

TEST_F(IcebergConf, RefusesEachBadParameterByItsName) {
  struct Case {
    Json change;
    std::string key;
  };
  const std::vector<Case> cases{
      {Json{{"op", nullptr}}, "op"},
      {Json{{"op", "OPEN"}}, "op"},
      {Json{{"orderSide", "buy"}}, "orderSide"},
      {Json{{"icebergType", "FAST"}}, "icebergType"},
      {Json{{"totalSheet", 0}, {"singleTrade", 5}}, "totalSheet / totalTrade / totalAmount"},
      {Json{{"totalSheet", "abc"}}, "totalSheet / totalTrade / totalAmount"},
      {Json{{"totalSheet", 0}, {"totalTrade", 100}, {"singleSheet", 5}}, "singleSheet / singleTrade / singleAmount"},
      {Json{{"singleSheet", 0}}, "singleSheet / singleTrade / singleAmount"},
      {Json{{"orderNumber", 11}}, "orderNumber"},
      {Json{{"orderNumber", -1}}, "orderNumber"},
      {Json{{"triggerType", "gt"}}, "triggerPrice"},
      // An unknown trigger type waits for nothing: taken as none it would trade at once.
      {Json{{"triggerType", "LT"}, {"triggerPrice", 100}}, "triggerType"},
  };
  for (const Case& c : cases) {
    const CommonException e = refusal(with(c.change));
    EXPECT_EQ(e.get_message(), "参数" + c.key + "有误") << c.change.dump();
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}})) << c.change.dump();
    // A parameter error comes before the order object exists.
    EXPECT_EQ(order, nullptr) << c.change.dump();
  }
}

TEST_F(IcebergConf, ReadsConvertsAndDefaultsTheParameters) {
  struct Case {
    Json change;
    std::int64_t order_number;
    double random_percent;
    std::optional<double> max_price;
    std::int64_t expire;
    std::size_t tips;
  };
  const Json one_tip = R"({"100.0": {"price": 100.0, "sheet": 0.1, "cost": 10.0, "order_id": "t-9"}})"_json;
  const std::vector<Case> cases{
      {Json{{"orderNumber", nullptr}}, 3, 0, std::nullopt, 0, 0},
      {Json{{"orderNumber", "4.8"}, {"randomQuantityPercent", 1.5}}, 4, 1, std::nullopt, 0, 0},
      {Json{{"orderNumber", "0"}, {"randomQuantityPercent", -0.2}, {"maxPrice", 0}}, 0, 0, std::nullopt, 0, 0},
      {Json{{"orderNumber", 10}, {"randomQuantityPercent", "abc"}, {"maxPrice", ""}}, 10, 0, std::nullopt, 0, 0},
      {Json{{"maxPrice", -3}, {"expireTime", -5}, {"orderList", "[]"}}, 3, 0, std::nullopt, 0, 0},
      {Json{{"maxPrice", "120.5"}, {"expireTime", "1700003600"}, {"orderList", "not json"}}, 3, 0, 120.5, 1700003600,
       0},
      {Json{{"orderList", one_tip.dump()}}, 3, 0, std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    ready_iceberg(with(c.change));
    EXPECT_EQ(iceberg->order_number, c.order_number) << c.change.dump();
    EXPECT_EQ(iceberg->random_percent, c.random_percent) << c.change.dump();
    EXPECT_EQ(iceberg->max_price, c.max_price) << c.change.dump();
    EXPECT_EQ(iceberg->expire_timestamp, c.expire) << c.change.dump();
    EXPECT_EQ(iceberg->order_list.size(), c.tips) << c.change.dump();
  }
  // Two totals: any positive tip size will do.
  ready_iceberg(with(Json{{"totalTrade", 100}, {"singleSheet", 0}, {"singleAmount", 0.5}}));
  EXPECT_EQ(iceberg->single_amount, 0.5);
}

TEST_F(IcebergConf, AWaitingOrTriggeredStartShowsItsStatus) {
  struct Case {
    Json change;
    std::string is_trigger;
    std::string status;
  };
  const std::vector<Case> cases{
      // Without trigger the run is running from its start, not waiting.
      {Json::object(), "1", "running"},
      {Json{{"triggerType", nullptr}}, "1", "running"},
      {Json{{"triggerType", "gt"}, {"triggerPrice", 100}}, "0", "waitTrigger"},
      {Json{{"triggerType", "lt"}, {"triggerPrice", 100}, {"triggered", "1"}}, "1", "running"},
      // Only the texts count: the number 1 is no trigger state.
      {Json{{"triggerType", "lt"}, {"triggerPrice", 100}, {"triggered", 1}}, "0", "waitTrigger"},
  };
  for (const Case& c : cases) {
    ready_iceberg(with(c.change));
    EXPECT_EQ(iceberg->is_trigger, c.is_trigger) << c.change.dump();
    EXPECT_EQ(iceberg->strategy_status, c.status) << c.change.dump();
    if (c.is_trigger == "1") EXPECT_TRUE(iceberg->trigger_time.has_value()) << c.change.dump();
  }
}

TEST_F(IcebergConf, ItsStatusRecordResumesTheRun) {
  ready_iceberg(
      with(Json{{"triggerType", "gt"}, {"triggerPrice", 99.5}, {"maxPrice", 120}, {"expireTime", 1700009000}}));
  iceberg->order_list[support::iceberg_fixture::Iceberg::price_key(100.0)] =
      Json{{"price", 100.0}, {"sheet", 0.1}, {"cost", 10.0}, {"order_id", "t-4"}};
  iceberg->trade_order_count = 2;
  iceberg->is_trigger = "1";
  iceberg->open_sheet = 0.2;
  iceberg->open_trade = 20.01;
  iceberg->open_amount = 0.2;
  iceberg->open_avg_price = 100.05;
  const Json record = run(iceberg->get_info());

  EXPECT_EQ(record["orderList"], R"({"100.0": {"price": 100.0, "sheet": 0.1, "cost": 10.0, "order_id": "t-4"}})");
  // Numbers read from the host are floating-point: a whole one keeps its ".0".
  EXPECT_EQ(record["totalSheet"], "1.0");
  EXPECT_EQ(record["singleSheet"], "0.1");
  EXPECT_EQ(record["triggered"], "1");
  EXPECT_EQ(record["triggerPrice"], "99.5");
  EXPECT_EQ(record["tradeOrderCount"], "2");
  EXPECT_EQ(record["maxPrice"], 120);
  EXPECT_FALSE(record.contains("minPrice"));
  EXPECT_TRUE(record["updateTime"].is_string());

  Json resumed = record;
  resumed["identifier"] = support::iceberg_fixture::IDENTIFIER;
  resumed["api_key_id"] = support::iceberg_fixture::API_KEY;
  const auto first = iceberg;
  ready_iceberg(resumed);
  EXPECT_EQ(iceberg->order_list, first->order_list);
  EXPECT_EQ(iceberg->trade_order_count, 2);
  EXPECT_EQ(iceberg->is_trigger, "1");
  EXPECT_EQ(iceberg->strategy_status, "running");
  EXPECT_EQ(iceberg->trigger_price, 99.5);
  EXPECT_EQ(iceberg->max_price, 120);
  EXPECT_EQ(iceberg->expire_timestamp, 1700009000);
  EXPECT_EQ(iceberg->open_sheet, 0.2);
  EXPECT_EQ(iceberg->open_avg_price, 100.05);
}

TEST_F(IcebergConf, LevelsClimbForABuyAndDescendForASellOnExactSteps) {
  struct Case {
    std::string side;
    double first;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases{
      {"bid", 100.02, {"100.02", "100.03", "100.04"}},
      {"ask", 100.0, {"100.0", "99.99", "99.98"}},
      {"bid", 0.07, {"0.07", "0.08", "0.09"}},
  };
  for (const Case& c : cases) {
    ready_iceberg(with(Json{{"orderSide", c.side}}));
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const double price = iceberg->_calculate_order_price(c.first, static_cast<std::int64_t>(i));
      EXPECT_EQ(support::iceberg_fixture::Iceberg::price_key(price), c.keys[i]) << c.side << " level " << i;
    }
  }
  EXPECT_EQ(support::iceberg_fixture::Iceberg::price_key(0.00001), "1e-05");
  EXPECT_EQ(support::iceberg_fixture::Iceberg::price_key(270), "270.0");
}

TEST_F(IcebergConf, ARefusedResetChangesNothing) {
  ready_iceberg(with(Json{{"maxPrice", 120}}));
  struct Case {
    Json params;
    std::string key;
  };
  const std::vector<Case> cases{
      {Json{{"icebergType", "FAST"}}, "icebergType"},
      {Json{{"orderNumber", 11}, {"icebergType", "depth"}}, "orderNumber"},
      {Json{{"maxPrice", -1}}, "maxPrice"},
      {Json{{"minPrice", 0}}, "minPrice"},
      {Json{{"triggerType", "up"}}, "triggerType"},
      {Json{{"triggerType", "gt"}}, "triggerPrice"},
      {Json{{"totalSheet", 0}, {"orderNumber", 5}}, "totalSheet"},
      {Json{{"singleSheet", -0.1}, {"totalSheet", 2}}, "singleSheet"},
  };
  for (const Case& c : cases) {
    const CommonException e = reset_refusal(c.params);
    EXPECT_EQ(e.get_params(), (Json{{"param", c.key}})) << c.params.dump();
    EXPECT_EQ(iceberg->iceberg_type, "fast");
    EXPECT_EQ(iceberg->order_number, 3);
    EXPECT_EQ(iceberg->max_price, 120);
    EXPECT_EQ(iceberg->total_sheet, 1);
    EXPECT_EQ(iceberg->single_sheet, 0.1);
    EXPECT_EQ(iceberg->trigger_type, "");
  }
}

TEST_F(IcebergConf, AResetChangesWhatItSendsAndKeepsTheRest) {
  ready_iceberg(with(Json{{"maxPrice", 120}, {"triggerType", "gt"}, {"triggerPrice", 150}}));
  run(iceberg->reset_conf(Json{{"icebergType", "depth"},
                               {"orderNumber", "5"},
                               {"minPrice", 90},
                               {"totalSheet", 2},
                               {"totalTrade", 500},
                               {"triggerPrice", "abc"}}));
  EXPECT_EQ(iceberg->iceberg_type, "depth");
  EXPECT_EQ(iceberg->order_number, 5);
  EXPECT_EQ(iceberg->max_price, 120);
  EXPECT_EQ(iceberg->min_price, 90);
  EXPECT_EQ(iceberg->total_sheet, 2);
  EXPECT_EQ(iceberg->single_sheet, 0.1);
  // Another unit's total is not this run's to change.
  EXPECT_EQ(iceberg->total_cost, 0);
  EXPECT_EQ(iceberg->trigger_price, 150);
  EXPECT_EQ(iceberg->is_trigger, "0");
  // Not a map: nothing happens.
  run(iceberg->reset_conf(Json("x")));
  EXPECT_EQ(iceberg->order_number, 5);
}

TEST_F(IcebergConf, ARunWaitingForATriggerThatAResetRemovesStartsTrading) {
  ready_iceberg(with(Json{{"triggerType", "lt"}, {"triggerPrice", 90}}));
  ASSERT_EQ(iceberg->strategy_status, "waitTrigger");
  run(iceberg->reset_conf(Json{{"triggerType", ""}}));
  EXPECT_EQ(iceberg->is_trigger, "1");
  EXPECT_EQ(iceberg->strategy_status, "running");
  EXPECT_TRUE(iceberg->trigger_time.has_value());
  // A new trigger afterwards does not make a triggered run wait again.
  run(iceberg->reset_conf(Json{{"triggerType", "gt"}, {"triggerPrice", 200}}));
  EXPECT_EQ(iceberg->is_trigger, "1");
}

}  // namespace
