// The shared positions of a key and symbol and the refresh of an object's records from them.
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bybit/v7/bybit_v7_test_support.h"
#include "lib/json.h"

namespace {

using bybit_v7_test_support::BybitV7BaseDao;
using bybit_v7_test_support::BybitV7Fixture;
using bybit_v7_test_support::raise_step;
using bybit_v7_test_support::reply_file;
using bybit_v7_test_support::reply_step;
using bybit_v7_test_support::text;
using bybit_v7_test_support::together;
using lib::Json;
using namespace std::chrono_literals;

constexpr const char* FILLER = R"({"total":0,"free":null,"averagePrice":null,"leverage":null})";

class BybitV7PositionTest : public BybitV7Fixture {};

TEST_F(BybitV7PositionTest, TheSymbolsEntriesBecomeTheSidesTheModeAndTheLeverage) {
  struct Row {
    const char* name;
    Json reply;
    std::string records;
    std::optional<std::string> mode;
    double long_leverage;
    double short_leverage;
  };
  const std::string filler = FILLER;
  const std::vector<Row> rows = {
      {"one-way at size 0", reply_file("relay_positions_oneway_empty.json"),
       R"({"long":{"total":0.0,"free":0.0,"averagePrice":0.0,"leverage":10.0},"short":)" + std::string(FILLER) + "}",
       "both", 10, 10},
      {"one-way short", reply_file("relay_positions_oneway_short.json"),
       R"({"long":)" + filler + R"(,"short":{"total":3.0,"free":3.0,"averagePrice":200.0,"leverage":1.0}})",
       "both", 1, 1},
      {"hedge", reply_file("relay_positions_hedge.json"),
       R"({"long":{"total":2.0,"free":1.5,"averagePrice":1800.5,"leverage":5.0},)"
       R"("short":{"total":1.0,"free":1.0,"averagePrice":1900.0,"leverage":3.0}})",
       "dual", 5, 3},
      // Another pair's entries, malformed or not, are its own object's affair.
      {"other symbols", Json{{"positions", {{{"symbol", "BTCUSDT"}, {"side", "both"}, {"total", 1}, {"free", nullptr}},
                                            {{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", "2"}, {"free", "2"}}}}},
       R"({"long":)" + filler + R"(,"short":{"total":2.0,"free":2.0,"averagePrice":0.0,"leverage":1.0}})",
       "dual", 0, 1},
      // No side: skipped; a side neither both, long nor short tells hedge mode and stores nothing.
      {"odd sides", Json{{"positions", {{{"symbol", "ETHUSDT"}, {"side", nullptr}, {"total", 1}, {"free", 1}},
                                        {{"symbol", "ETHUSDT"}, {"side", "other"}, {"total", 1}, {"free", 1}}}}},
       R"({"long":)" + filler + R"(,"short":)" + filler + "}", "dual", 0, 0},
      {"nothing of the pair", Json{{"positions", Json::array()}},
       R"({"long":)" + filler + R"(,"short":)" + filler + "}", std::nullopt, 0, 0},
  };
  int key = 0;
  for (const Row& row : rows) {
    script("position", {reply_step(row.reply)});
    auto dao = make_usd("key-" + std::to_string(++key));
    EXPECT_TRUE(run(dao->update_position(true))) << row.name;
    EXPECT_EQ(text(dao->cache_position_data), row.records) << row.name;
    EXPECT_EQ(dao->position_mode, row.mode) << row.name;
    EXPECT_EQ(dao->long_leverage, row.long_leverage) << row.name;
    EXPECT_EQ(dao->short_leverage, row.short_leverage) << row.name;
  }
  EXPECT_TRUE(logs_of("positionFormat").empty());
  // The position request names the category and the symbol.
  EXPECT_EQ(text(calls_of("position")[0]["sign_data"]["params"]), R"({"category":"linear","symbol":"ETHUSDT"})");
}

TEST_F(BybitV7PositionTest, AMalformedReplyFailsOnceAndKeepsTheRecords) {
  script("position", {reply_step(reply_file("relay_positions_hedge.json"))});
  auto dao = make_usd();
  ASSERT_TRUE(run(dao->update_position(true)));
  const Json before = dao->cache_position_data;
  for (const Json& reply : {reply_file("relay_positions_malformed.json"), Json(nullptr), Json::array({1}),
                            Json{{"positions", Json::object()}}}) {
    script("position", {reply_step(reply)});
    EXPECT_FALSE(run(dao->update_position(true))) << reply;
    EXPECT_EQ(dao->cache_position_data, before) << reply;
  }
  // The entry before the malformed one was already read.
  EXPECT_EQ(dao->position_mode, "both");
  EXPECT_EQ(dao->long_leverage, 4);
  ASSERT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_NE(logs_of("positionFormat")[0]["params"]["msg"].get<std::string>().find("'free': None"), std::string::npos);
  // A sound reply ends the episode; the next failure is told again.
  script("position", {reply_step(reply_file("relay_positions_hedge.json")), reply_step(nullptr)});
  EXPECT_TRUE(run(dao->update_position(true)));
  EXPECT_FALSE(run(dao->update_position(true)));
  ASSERT_EQ(logs_of("positionFormat").size(), 2u);
  EXPECT_EQ(logs_of("positionFormat")[1]["params"]["msg"], "None");
  EXPECT_NE(local_log("request.log").find("持仓数据格式有误 None"), std::string::npos);
}

TEST_F(BybitV7PositionTest, ObjectsOfAKeyAndSymbolShareOneReply) {
  const Json hedge = reply_file("relay_positions_hedge.json");
  script("position", {reply_step(hedge, 500ms)});
  auto first = make_usd();
  auto second = make_usd();
  second->margin_mode = "isolated";
  EXPECT_EQ(BybitV7BaseDao::position_cache_key(*first->client), "key-1_ETHUSDT_unknown");
  EXPECT_EQ(BybitV7BaseDao::position_cache_key(*second->client), "key-1_ETHUSDT_unknown");
  auto [one, two] = run(together(BybitV7BaseDao::get_position_details(*first),
                                 BybitV7BaseDao::get_position_details(*second)));
  EXPECT_EQ(one, hedge);
  EXPECT_EQ(two, hedge);
  EXPECT_EQ(calls_of("position").size(), 1u);
  // 20 s later the reply still serves; a forced read asks again and replaces it.
  later(20);
  run(BybitV7BaseDao::get_position_details(*second));
  EXPECT_EQ(calls_of("position").size(), 1u);
  run(BybitV7BaseDao::get_position_details(*second, true));
  run(BybitV7BaseDao::get_position_details(*first));
  EXPECT_EQ(calls_of("position").size(), 2u);
  // Another key, or another symbol, asks for itself.
  run(BybitV7BaseDao::get_position_details(*make_usd("key-2")));
  run(BybitV7BaseDao::get_position_details(*make_coin()));
  EXPECT_EQ(calls_of("position").size(), 4u);
}

TEST_F(BybitV7PositionTest, AReplyLivesThirtySecondsFromItsFetchSweptAtMostEveryTenSeconds) {
  script("position", {reply_step(reply_file("relay_positions_hedge.json"))});
  auto dao = make_usd();
  const double c = std::floor(clock.steady());
  run(BybitV7BaseDao::get_position_details(*dao));
  // Fetched at c (a sweep ran): the sweep at c + 21 keeps it; at c + 31,
  // 10 s after that sweep, none runs and the old reply still serves; the
  // sweep at c + 32 drops it. Fetched again at c + 32: a sweep exactly 30 s
  // later (c + 62) keeps it, the next, at c + 73, drops it. Fetched at
  // c + 73: swept at c + 93 and then at c + 104, 31 s after, it is gone.
  const std::vector<std::pair<double, std::size_t>> steps = {{21, 1}, {31, 1}, {32, 2}, {51, 2},
                                                             {62, 2}, {73, 3}, {93, 3}, {104, 4}};
  for (const auto& [at, requests] : steps) {
    set_time(c + at);
    run(BybitV7BaseDao::get_position_details(*dao));
    EXPECT_EQ(calls_of("position").size(), requests) << "at c+" << at;
  }
}

TEST_F(BybitV7PositionTest, AFailedOrMalformedReadLeavesNothingForTheOthers) {
  auto first = make_usd();
  auto second = make_usd();
  script("position", {raise_step(3001, 500ms), reply_step(reply_file("relay_positions_malformed.json")),
                      reply_step(reply_file("relay_positions_hedge.json"))});
  auto [refused, also_refused] = run(together(BybitV7BaseDao::get_position_details(*first),
                                              BybitV7BaseDao::get_position_details(*second)));
  EXPECT_EQ(refused, "refused");
  EXPECT_EQ(also_refused, "refused");
  forget_waits();
  // Asked at once; the malformed reply fails only its own caller.
  EXPECT_FALSE(run(first->update_position()));
  EXPECT_TRUE(run(second->update_position()));
  EXPECT_EQ(second->position_mode, "dual");
  EXPECT_EQ(calls_of("position").size(), 3u);
  EXPECT_TRUE(waits().empty());
}

TEST_F(BybitV7PositionTest, TheAccessorsReadTheRecordsAndTheLeverageFallsBackToTheOtherSide) {
  script("position", {reply_step(Json{{"positions", {{{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", "2"},
                                                      {"free", "1"}, {"leverage", "10"}}}}})});
  auto dao = make_usd();
  EXPECT_EQ(run(dao->get_short_total_position()), 2.0);
  EXPECT_EQ(run(dao->get_short_free_position()), 1.0);
  EXPECT_EQ(run(dao->get_long_total_position()), 0);
  EXPECT_EQ(run(dao->get_long_free_position()), nullptr);
  // The long side has no leverage: the short side's answers.
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  EXPECT_EQ(calls_of("position").size(), 1u);
}

}  // namespace
