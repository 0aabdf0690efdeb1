// Start-up: where the state comes from (the host's parameters, or a newer
// local snapshot in "v1" to "v3"), how each restored value reads, each bad
// value of "orderConfig" with its name, and the order object and market facts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao/db/db.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "support/customize_fixture.h"
#include "support/temp_dir.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::fresh_params;
namespace db = dao::db::db;

std::string text(const Json& value) { return lib::json_util::encode(value, "null"); }

Json with_config(Json config_fields, Json params_fields = Json::object()) {
  Json params = fresh_params();
  for (auto& [key, value] : config_fields.items()) params["orderConfig"][key] = value;
  for (auto& [key, value] : params_fields.items()) params[key] = value;
  return params;
}

class InitTest : public CustomizeFixture {
 protected:
  void TearDown() override {
    conf::process_config::get().db_path.set(std::nullopt);
    CustomizeFixture::TearDown();
  }
  // The local snapshot of the strategy "customize-1".
  void store_snapshot(const Json& snapshot) {
    const std::string path = (dir.path() / "local.db").string();
    auto conn = db::get_conn(path);
    db::execute(conn, "CREATE TABLE IF NOT EXISTS strategy (uid INTEGER, key TEXT, value TEXT)");
    db::execute(conn, "DELETE FROM strategy");
    db::execute(conn, "INSERT INTO strategy VALUES (1, 'customize-1', '" + text(snapshot) + "')");
    db::close(conn);
    conf::process_config::get().db_path.set(path);
  }
  std::string refused(Json params) {
    make_strategy(std::move(params));
    try {
      run(strategy->init());
    } catch (const CommonException& e) {
      if (e.get_code() == 10016) return e.get_params().value("param", Json("")).get<std::string>();
      return e.get_message();
    }
    return "accepted";
  }
  support::TempDir dir;
};

TEST_F(InitTest, TheStateComesFromTheNewerSideAndTheQueuesFromTheSnapshot) {
  const Json snapshot{{"updateVersion", 5}, {"longPosition", 2}, {"orderIndex", 9},
                      {"newStop", text(Json{{"s", Json::array()}})}, {"stopCache", text(Json{{"c", 1}})}};
  struct Case {
    std::string name;
    std::string version;
    Json host_stamp;
    Json snapshot;
    double long_position;
    bool queues_from_snapshot;
  };
  const std::vector<Case> cases = {
      {"an older host", "v3", 4, snapshot, 2, true},
      {"a host without a stamp", "v3", nullptr, snapshot, 2, true},
      {"equal stamps keep the host", "v3", 5, snapshot, 1, true},
      {"a newer host", "v2", 6, snapshot, 1, true},
      {"a snapshot without a stamp keeps the host", "v1", nullptr,
       Json{{"longPosition", 2}, {"newStop", text(Json{{"s", Json::array()}})}}, 1, true},
      {"v4 never reads the snapshot", "v4", nullptr, snapshot, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_snapshot(c.snapshot);
    Json params = with_config(Json{{"multiEntry", false}},
                              Json{{"version", c.version}, {"longPosition", 1}, {"orderIndex", 3},
                                   {"newStop", text(Json{{"h", Json::array()}})}});
    if (!c.host_stamp.is_null()) params["updateVersion"] = c.host_stamp;
    ready_strategy(params);
    EXPECT_EQ(strategy->long_position, c.long_position);
    EXPECT_EQ(strategy->order_index, c.long_position == 2 ? 9 : 3);
    EXPECT_EQ(strategy->new_stop_list.contains("s"), c.queues_from_snapshot);
    EXPECT_EQ(strategy->new_stop_list.contains("h"), !c.queues_from_snapshot);
  }
  // Without a snapshot the queues stay empty, whatever the host sends.
  conf::process_config::get().db_path.set(std::nullopt);
  ready_strategy(with_config(Json{{"multiEntry", false}},
                             Json{{"version", "v3"}, {"newStop", text(Json{{"h", Json::array()}})}}));
  EXPECT_TRUE(strategy->new_stop_list.empty());
}

TEST_F(InitTest, RestoredValuesReadLeniently) {
  ready_strategy(with_config(Json::object(), Json{{"orderList", Json{{"1", Json::object()}}},
                                                  {"stopOrderList", "not json"},
                                                  {"orderIdList", text(Json{{"7", {{"id", "7"}}}})},
                                                  {"positions", Json{{"long", {{"sheet", 1}}}}},
                                                  {"positionType", "dual"},
                                                  {"entryNumber", "3.9"},
                                                  {"shortPosition", "0.5"}}));
  EXPECT_TRUE(strategy->order_list.empty());
  EXPECT_TRUE(strategy->stop_order_list.empty());
  EXPECT_TRUE(strategy->order_id_list.contains("7"));
  EXPECT_EQ(strategy->positions["long"]["sheet"], 1);
  EXPECT_EQ(strategy->position_type, "dual");  // the exchange reports no mode here
  EXPECT_EQ(strategy->entry_number, 3);
  EXPECT_EQ(strategy->short_position, 0.5);
  EXPECT_EQ(strategy->cal_position, "0");
  EXPECT_EQ(strategy->symbol, "BTCUSDT");

  struct Cal {
    Json given;
    double long_position;
    std::string cal_position;
  };
  for (const Cal& c : {Cal{nullptr, 0, "1"}, Cal{nullptr, 0.5, "0"}, Cal{"1", 0.5, "1"}, Cal{1, 0, "1"},
                       Cal{1, 0.5, "0"}}) {
    Json params = fresh_params();
    params["longPosition"] = c.long_position;
    if (!c.given.is_null()) params["calPosition"] = c.given;
    ready_strategy(params);
    EXPECT_EQ(strategy->cal_position, c.cal_position) << c.given << " " << c.long_position;
  }
  // The exchange's mode wins over a restored one.
  dao->position_mode = "both";
  ready_strategy(with_config(Json::object(), Json{{"positionType", "dual"}, {"checkSymbol", "BTC-USDT"}}));
  EXPECT_EQ(strategy->position_type, "both");
  EXPECT_EQ(strategy->symbol, "BTC-USDT");
}

TEST_F(InitTest, TheConfigurationByVersion) {
  ready_strategy(with_config(Json{{"multiEntry", "true"}, {"entryTimesLimit", "3.9"}, {"longLeverage", 5}},
                             Json{{"version", nullptr}}));
  EXPECT_EQ(strategy->version, "v1");
  EXPECT_EQ(strategy->max_entry_number, 3);
  EXPECT_EQ(strategy->long_leverage, 1);

  ready_strategy(with_config(Json{{"multiEntry", "false"}, {"entryTimesLimit", -2}}, Json{{"version", "v2"}}));
  EXPECT_EQ(strategy->max_entry_number, 1);

  ready_strategy(with_config(Json{{"multiEntry", "yes"}, {"longLeverage", "20"}, {"maxInvest", 500}},
                             Json{{"version", "v3"}}));
  EXPECT_EQ(strategy->long_leverage, 20);
  EXPECT_EQ(strategy->short_leverage, 1);
  EXPECT_EQ(strategy->max_open_balance, 500);
  EXPECT_EQ(strategy->max_entry_number, 1);
}

TEST_F(InitTest, TheTakeProfitAndStopLossSettings) {
  ready_strategy(with_config(Json{{"stopType", "return"}, {"profitNumber", 0}, {"lossNumber", 0}, {"lossExit", "1"}}));
  EXPECT_EQ(strategy->stop_type, "return");
  EXPECT_FALSE(strategy->profit_number);
  EXPECT_FALSE(strategy->loss_number);
  EXPECT_EQ(strategy->loss_exit, "0");
  EXPECT_EQ(strategy->base_stop_type, "single");

  ready_strategy(with_config(Json{{"lossNumber", 0.03}, {"lossExit", "1"}, {"baseType", "avg"}}));
  EXPECT_EQ(strategy->loss_number, 0.03);
  EXPECT_EQ(strategy->loss_exit, "1");
  EXPECT_EQ(strategy->base_stop_type, "avg");
  EXPECT_FALSE(strategy->stop_type);

  ready_strategy(with_config(Json{{"lossNumber", 0.03}, {"lossExit", 1}}));
  EXPECT_EQ(strategy->loss_exit, "0");

  ready_strategy(with_config(Json{{"stopConfigType", "list"}, {"profitNumber", 5},
                                  {"profitList", Json::array({Json{{"profitNumber", 0.05}}})}}));
  EXPECT_EQ(strategy->profit_list, Json::parse(R"([{"profit":0.05,"positionRatio":0.0}])"));
  EXPECT_FALSE(strategy->profit_number);
}

TEST_F(InitTest, EachBadValueHasItsName) {
  struct Case {
    Json params;
    std::string name;
  };
  Json no_config = fresh_params();
  no_config.erase("orderConfig");
  Json no_hash = fresh_params();
  no_hash.erase("strategyHash");
  Json no_over = fresh_params();
  no_over["orderConfig"].erase("over");
  const std::vector<Case> cases = {
      {with_config(Json::object(), Json{{"version", "V2"}}), "version"},
      {with_config(Json::object(), Json{{"version", 2}}), "version"},
      {no_config, "orderConfig"},
      {with_config(Json::object(), Json{{"orderConfig", Json::array()}}), "orderConfig"},
      {no_hash, "strategyHash"},
      {with_config(Json::object(), Json{{"version", "v1"}}), "orderConfig.multiEntry"},
      {with_config(Json{{"multiEntry", true}}, Json{{"version", "v2"}}), "entryTimesLimit"},
      {with_config(Json{{"longLeverage", 0}}), "orderConfig.longLeverage"},
      {with_config(Json{{"shortLeverage", "-1"}}), "orderConfig.shortLeverage"},
      {no_over, "orderConfig.over"},
      {with_config(Json{{"over", 0}}), "orderConfig.over"},
      {with_config(Json{{"baseType", "AVG"}}), "orderConfig.baseType"},
      {with_config(Json{{"stopConfigType", "ladder"}}), "orderConfig.stopConfigType"},
      {with_config(Json{{"stopType", "pct"}}), "orderConfig.stopType"},
      {with_config(Json{{"stopConfigType", "list"}}), "orderConfig.profitList"},
      {with_config(Json{{"command", Json::array()}}), "orderConfig.command"},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.params), c.name) << c.params.dump();
}

TEST_F(InitTest, AnUnsupportedPairIsRefusedAndItsOrderObjectClosed) {
  figures.trade_type = "margin";
  EXPECT_EQ(refused(fresh_params()), "不支持该交易对");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->closes, 1);
  // A configuration error comes before any order object.
  order.reset();
  EXPECT_EQ(refused(with_config(Json{{"over", 0}})), "orderConfig.over");
  EXPECT_FALSE(order);
}

}  // namespace
