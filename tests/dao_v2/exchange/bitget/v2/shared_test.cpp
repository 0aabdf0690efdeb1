// The replies every Bitget object of a key shares (account settings,
// positions, balances), the records each object takes from them, and the
// transfer between spot and a futures account.
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v2/base.h"
#include "dao_v2/exchange/bitget/v2/bitget_v2_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using bitget_v2_test_support::BitgetV2Fixture;
using bitget_v2_test_support::ETH_IDENTIFIER;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using dao_v2::exchange::bitget::v2::base::BitgetV2Base;
using dao_v2::exchange::bitget::v2::base::transfer_leg;
using exceptions::common_exception::CommonException;
using lib::Json;

Json position(const char* symbol, const char* side, Json total, Json extra = Json::object()) {
  Json entry = {{"marginCoin", "USDT"}, {"symbol", symbol}, {"side", side}, {"total", total}, {"free", total}};
  for (auto it = extra.begin(); it != extra.end(); ++it) entry[it.key()] = it.value();
  return entry;
}

class BitgetV2SharedTest : public BitgetV2Fixture {};

TEST_F(BitgetV2SharedTest, ThePositionsOfAKeyAreOneRequestPerWindowOverEverySymbolAsked) {
  script("position", {reply_step({{"positions", Json::array()}})});
  auto btc = make_future("both", "cross");
  auto eth = make_future("both", "cross", "key-1", ETH_IDENTIFIER, "ETHUSDT");
  set_time(100);
  EXPECT_TRUE(run(btc->update_position()));
  // A symbol the last request did not cover asks again, for both.
  EXPECT_TRUE(run(eth->update_position()));
  ASSERT_EQ(calls_of("position").size(), 2u);
  EXPECT_EQ(calls_of("position")[1]["send_data"]["forward"]["symbolFilter"], "btcusdt,ethusdt");
  EXPECT_EQ(calls_of("position")[1]["sign_data"]["params"].dump(), R"({"productType":"USDT-FUTURES"})");
  set_time(130);
  EXPECT_TRUE(run(btc->update_position()));
  EXPECT_TRUE(run(eth->update_position()));
  EXPECT_EQ(calls_of("position").size(), 2u);
  set_time(131);
  EXPECT_TRUE(run(btc->update_position()));
  EXPECT_EQ(calls_of("position").size(), 3u);
  // Another key is another entry.
  EXPECT_TRUE(run(make_future("both", "cross", "key-2")->update_position()));
  EXPECT_EQ(calls_of("position").size(), 4u);
  // A symbol unasked for more than 300 s leaves the request.
  set_time(131 + 300);
  EXPECT_TRUE(run(btc->update_position()));
  set_time(432);
  EXPECT_TRUE(run(btc->update_position(true)));
  EXPECT_EQ(calls_of("position").back()["send_data"]["forward"]["symbolFilter"], "btcusdt");
}

TEST_F(BitgetV2SharedTest, AFailedFetchWakesItsWaitersAndTheNextCallerAsksAtOnce) {
  auto btc = make_future("both", "cross");
  auto eth = make_future("both", "cross", "key-1", ETH_IDENTIFIER, "ETHUSDT");
  script("position", {raise_step(10001)});
  EXPECT_THROW(run(btc->update_position(true)), CommonException);
  // Nothing is left "updating": the next caller asks at once, without a wait.
  script("position", {reply_step({{"positions", Json::array({position("ETHUSDT", "both", -2)})}})});
  forget_waits();
  EXPECT_TRUE(run(eth->update_position()));
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(calls_of("position").size(), 2u);
  EXPECT_EQ(eth->cache_position_data["short"]["total"], 2.0);
  // Account settings without "info" are not kept either.
  script("account", {reply_step(Json::object()), reply_step({{"info", {{"positionType", "both"}}}})});
  auto first = run(BitgetV2Base::get_position_mode_details(*btc, btc->client));
  auto second = run(BitgetV2Base::get_position_mode_details(*btc, btc->client));
  EXPECT_EQ(first, Json::object());
  EXPECT_EQ(second["info"]["positionType"], "both");
  EXPECT_EQ(calls_of("account").size(), 2u);
}

TEST_F(BitgetV2SharedTest, TheSettingsOfAKeyAndSymbolLiveFiveMinutesFromTheirEntry) {
  script("account", {reply_step({{"info", {{"positionType", "both"}}}})});
  auto dao = make_future();
  set_time(100);
  run(BitgetV2Base::get_position_mode_details(*dao, dao->client));
  set_time(400);
  run(BitgetV2Base::get_position_mode_details(*dao, dao->client));
  EXPECT_EQ(calls_of("account").size(), 1u);
  // The sweeps come at most every 10 s: the one at 411 is the first to find it old.
  set_time(410);
  run(BitgetV2Base::get_position_mode_details(*dao, dao->client));
  EXPECT_EQ(calls_of("account").size(), 1u);
  set_time(411);
  run(BitgetV2Base::get_position_mode_details(*dao, dao->client));
  EXPECT_EQ(calls_of("account").size(), 2u);
}

TEST_F(BitgetV2SharedTest, EachObjectTakesItsOwnPositionsAndJudgesOnlyThem) {
  auto dao = make_future("dual", "isolated");
  const Json reply = {{"positions", Json::array({
                                        position("BTCUSDT", "long", 3, {{"leverage", "10"}, {"marginType", "cross"}}),
                                        position("BTCUSDT", "short", 2, {{"marginType", "cross"}}),
                                        position("BTCUSDT", "both", 7),
                                        position("ETHUSDT", "long", nullptr),
                                        Json{{"marginCoin", "USDC"}, {"symbol", "BTCUSDT"}, {"side", "long"}},
                                    })}};
  script("position", {reply_step(reply)});
  EXPECT_TRUE(run(dao->update_position()));
  EXPECT_EQ(dao->cache_position_data.dump(),
            R"({"long":{"total":3.0,"free":3.0,"averagePrice":0.0,"leverage":10.0,"isolated":false},)"
            R"("short":{"total":2.0,"free":2.0,"averagePrice":0.0,"leverage":0.0,"isolated":false}})");
  EXPECT_EQ(dao->margin_mode, "cross");
  EXPECT_EQ(dao->cache_leverage["cross"].dump(), R"({"long":10.0})");
  // Another pair's broken entry is noted locally, never sent.
  EXPECT_TRUE(logs_of("positionFormat").empty());
  // One-way: the signed entry by its sign; its own broken entry fails the refresh.
  auto one_way = make_future("both", "cross", "key-2");
  script("position", {reply_step({{"positions", Json::array({position("BTCUSDT", "both", -5)})}})});
  EXPECT_TRUE(run(one_way->update_position()));
  EXPECT_EQ(one_way->cache_position_data["short"]["total"], 5.0);
  EXPECT_EQ(one_way->cache_position_data["long"].dump(),
            R"({"total":0,"free":0,"averagePrice":0,"leverage":0,"isolated":false})");
  script("position", {reply_step({{"positions", Json::array({position("BTCUSDT", "both", nullptr)})}})});
  EXPECT_FALSE(run(one_way->update_position(true)));
  EXPECT_FALSE(run(one_way->update_position(true)));
  EXPECT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_EQ(one_way->cache_position_data["short"]["total"], 5.0);
  // Unread position mode: no request at all.
  one_way->position_mode = std::nullopt;
  const std::size_t asked = calls_of("position").size();
  EXPECT_FALSE(run(one_way->update_position(true)));
  EXPECT_EQ(calls_of("position").size(), asked);
}

TEST_F(BitgetV2SharedTest, TheMarginCoinsRecordComesFromTheSharedBalances) {
  auto dao = make_future("both", "cross");
  script("balance", {reply_step({{"balance",
                                  {{"USDT", {{"total", "100.5"}, {"free", 80}, {"crossedFree", 70}}},
                                   {"BTC", {{"total", 1}, {"free", nullptr}}}}}})});
  EXPECT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(dao->cache_balance_data.dump(),
            R"({"usdt":{"total":100.5,"free":80.0,"crossFree":70.0,"isolatedFree":null,"unionTotal":null,"unionFree":null}})");
  EXPECT_TRUE(logs_of("balanceFormat").empty());
  EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"]["coin"], "usdt");
  EXPECT_EQ(run(dao->get_margin_free_balance()), 70.0);
  // A spot object of the key has its own entry and request.
  auto spot = make_spot();
  script("balance", {reply_step({{"balance", {{"BTC", {{"total", 1}, {"free", 1}}}}}})});
  EXPECT_TRUE(run(spot->update_balance()));
  EXPECT_EQ(calls_of("balance").size(), 2u);
  EXPECT_EQ(calls_of("balance").back()["url"], "/bitget/v7/balance");
  EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"]["coin"], "btc,usdt");
  EXPECT_EQ(spot->cache_balance_data.dump(), R"({"btc":{"total":1.0,"free":1.0},"usdt":{"total":0,"free":0}})");
  // The bounds of the window: 30 s served, 31 s asked again.
  later(30);
  EXPECT_TRUE(run(spot->update_balance()));
  EXPECT_EQ(calls_of("balance").size(), 2u);
  later(1);
  EXPECT_TRUE(run(spot->update_balance()));
  EXPECT_EQ(calls_of("balance").size(), 3u);
  // The spot object's own entry broken: false, one host log per episode.
  script("balance", {reply_step({{"balance", {{"usdt", {{"total", 1}}}}}})});
  EXPECT_FALSE(run(spot->update_balance(true)));
  EXPECT_FALSE(run(spot->update_balance(true)));
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
}

TEST_F(BitgetV2SharedTest, ATransferJoinsSpotAndOneFuturesAccount) {
  struct Row {
    std::optional<std::string> from;
    std::optional<std::string> to;
    bool supported;
    bool needed;
    const char* from_type;
    const char* to_type;
  };
  const std::vector<Row> rows = {
      {"spot", "USDT-FUTURES", true, true, "spot", "usdt_futures"},
      {"spot", "COIN-FUTURES", true, true, "spot", "coin_futures"},
      {"USDC-FUTURES", "spot", true, true, "usdc_futures", "spot"},
      {"spot", "spot", true, false, "", ""},
      {"USDT-FUTURES", "COIN-FUTURES", false, false, "", ""},
      {"spot", "margin", false, false, "", ""},
  };
  for (const Row& row : rows) {
    const auto leg = transfer_leg(row.from, row.to);
    EXPECT_EQ(leg.supported, row.supported) << *row.from << " " << *row.to;
    EXPECT_EQ(leg.needed, row.needed) << *row.from << " " << *row.to;
    EXPECT_EQ(leg.from, row.from_type);
    EXPECT_EQ(leg.to, row.to_type);
  }
  script("transfer", {reply_step(Json::object())});
  auto spot = make_spot();
  auto future = make_future("both", "cross");
  EXPECT_TRUE(run(spot->transfer_detail("USDT", 12.5, future, spot)));
  ASSERT_EQ(calls_of("transfer").size(), 1u);
  EXPECT_EQ(calls_of("transfer")[0]["sign_data"]["body"].dump(),
            R"({"coin":"USDT","amount":12.5,"fromType":"spot","toType":"usdt_futures"})");
  EXPECT_TRUE(run(future->transfer_detail("USDT", 1, future, future)));
  EXPECT_EQ(calls_of("transfer").size(), 1u);
}

}  // namespace
