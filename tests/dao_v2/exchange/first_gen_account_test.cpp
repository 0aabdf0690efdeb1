/*
 * Checks how balance, position and free-size reads are served from stored replies, and what failed
 * or malformed answers do to them. Each test scripts the replies per method, calls getters on the
 * object and then counts the requests sent or inspects the cache, the state flag, error_time and
 * the logs. Scripted steps are used up in order and the last one repeats, so the order of the
 * getter calls decides which reply a call sees. Time moves through later(), which is what makes a
 * stored reply fall due.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/exchange/first_gen_fixture.h"

namespace {

using namespace first_gen_fixture;

class FirstGenAccountTest : public first_gen_fixture::FirstGenFixture<SwapDao> {};

TEST_F(FirstGenAccountTest, OneBalanceAndOnePositionRequestPerFiveSecondsUnlessForced) {
  // A single step is enough here because it repeats; the test measures the number of requests, not
  // changing values.
  answer("balance", reply_step(Json{{IDENTIFIER, {{"total", 10}, {"free", 4}}}}));
  answer("position", reply_step(Json{{"long", {{"total", 2}, {"free", 1}}}}));
  EXPECT_EQ(run(dao->get_free_balance()), 4.0);
  EXPECT_EQ(run(dao->get_long_total_position()), 2.0);
  // The limit is exclusive: at exactly 5 seconds the stored replies still serve, so both counts
  // stay at 1. Total and free, and long and short, come out of the same reply.
  later(5);
  EXPECT_EQ(run(dao->get_total_balance()), 10.0);
  EXPECT_EQ(run(dao->get_long_free_position()), 1.0);
  EXPECT_EQ(sent("balance").size(), 1u);
  EXPECT_EQ(sent("position").size(), 1u);
  // Forcing ignores the age of the stored reply and also restarts the interval, so the next wait
  // counts from here.
  run(dao->get_free_balance(true));
  run(dao->get_long_total_position(true));
  EXPECT_EQ(sent("balance").size(), 2u);
  EXPECT_EQ(sent("position").size(), 2u);
  // Six seconds after the forced calls is past the limit of 5, so each group asks once more.
  later(6);
  run(dao->get_free_balance());
  run(dao->get_short_total_position());
  EXPECT_EQ(sent("balance").size(), 3u);
  EXPECT_EQ(sent("position").size(), 3u);
  // An interval of the call's own: 0 refreshes once the second has passed.
  later(1);
  run(dao->get_free_balance(false, 0));
  // No time has passed since the call above, and an elapsed 0 is not more than 0, so this one is
  // served from the cache and the count rises by one, not two.
  run(dao->get_free_balance(false, 0));
  EXPECT_EQ(sent("balance").size(), 4u);
}

TEST_F(FirstGenAccountTest, AFailedRefreshKeepsTheStampAndServesNothingOld) {
  answer("balance", {reply_step(Json{{IDENTIFIER, {{"total", 10}, {"free", 4}}}}), raise_step(3001),
                     reply_step(Json{{IDENTIFIER, {{"total", 11}, {"free", 5}}}})});
  run(dao->get_free_balance());
  // The stamp must survive the failure: it is already 6 seconds old, so the following unforced
  // call is due at once instead of waiting out another interval.
  const auto stamp = dao->balance_update_time;
  later(6);
  EXPECT_TRUE(run(dao->get_free_balance()).is_null());
  EXPECT_EQ(dao->balance_update_time, stamp);
  EXPECT_FALSE(dao->balance_state);
  EXPECT_TRUE(dao->error_time.has_value());
  // The next call asks again at once, and the recovery is told once.
  EXPECT_EQ(run(dao->get_free_balance()), 5.0);
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"balanceFail", "balanceSuccess"}));
}

TEST_F(FirstGenAccountTest, ContractRecordsKeepTheirShape) {
  // Numbers arrive as text, as junk and not at all, and a second identifier has a null "free";
  // that foreign entry is dropped without spoiling the reply.
  answer("balance", reply_step(Json{{IDENTIFIER,
                                     {{"total", "10"},
                                      {"free", "abc"},
                                      {"crossedLeverage", "3"},
                                      {"maxWithdraw", 7},
                                      {"unrealisedPnl", "x"}}},
                                    {"other:okex", {{"free", nullptr}}}}));
  // Text "10" becomes 10.0. An unreadable "free" falls back to 0.0, while an unreadable
  // "unrealisedPnl" and absent fields become null. "maxWithdraw" is not kept for a swap, which is
  // why its getter returns null below.
  const Json swap_record = Json{{"total", 10.0},          {"free", 0.0},           {"crossedMargin", nullptr},
                                {"crossedLeverage", 3.0}, {"walletBalance", nullptr}, {"crossWalletBalance", nullptr},
                                {"unrealisedPnl", nullptr}};
  run(dao->get_total_balance());
  EXPECT_EQ(dao->cache_balance_data, (Json{{IDENTIFIER, swap_record}}));
  EXPECT_TRUE(run(dao->get_balance_max_withdraw()).is_null());
  EXPECT_TRUE(run(dao->get_coin_total_balance()).is_null());

  auto future = std::make_shared<FutureDao>(channel, IDENTIFIER, "key-1");
  future->set_engine_context(engine);
  EXPECT_EQ(run(future->get_balance_max_withdraw()), 7.0);
  // An empty map is a valid reply without this identifier: the total then reads 0, while the
  // withdrawable amount is null.
  answer("balance", reply_step(Json::object()));
  EXPECT_EQ(run(future->get_balance_max_withdraw(true)), nullptr);
  EXPECT_EQ(run(future->get_total_balance()), 0);

  // The short side covers the conversions: "-3" is stored as 3.0 and "-1" as 1.0, "price_average"
  // is renamed to "average_price", and the text "true" becomes a boolean.
  answer("position", reply_step(Json{{"long", nullptr},
                                     {"short",
                                      {{"total", "-3"},
                                       {"free", "-1"},
                                       {"price_average", 5},
                                       {"isolated", "true"},
                                       {"mark_price", "6"}}}}));
  run(dao->get_short_total_position());
  EXPECT_EQ(dao->cache_position_data["long"],
            (Json{{"total", 0}, {"free", nullptr}, {"average_price", nullptr}, {"liq_price", nullptr},
                  {"isolated", nullptr}, {"margin_rate", 0}, {"last", nullptr}, {"mark_price", nullptr},
                  {"unrealised_pnl", nullptr}}));
  // In a side that is present, a missing "liq_price", "margin_rate" or "last" reads 0.0 but a
  // missing "unrealised_pnl" is null. A null side, as above, has total and margin_rate 0 and null
  // elsewhere.
  EXPECT_EQ(dao->cache_position_data["short"],
            (Json{{"total", 3.0}, {"free", 1.0}, {"average_price", 5.0}, {"liq_price", 0.0}, {"isolated", true},
                  {"margin_rate", 0.0}, {"last", 0.0}, {"mark_price", 6.0}, {"unrealised_pnl", nullptr}}));
  EXPECT_TRUE(run(dao->get_position()).is_null());
}

TEST_F(FirstGenAccountTest, IsolatedIsReadStrictly) {
  struct Case {
    Json value;
    Json read;
  };
  for (const Case& c : std::vector<Case>{{true, true}, {"true", true}, {1, true}, {false, false}, {"false", false},
                                         {0, false}, {"TRUE", nullptr}, {"cross", nullptr}, {2, nullptr}}) {
    answer("position", reply_step(Json{{"long", {{"total", 1}, {"free", 1}, {"isolated", c.value}}}}));
    // Forced because the clock stands still in this loop; otherwise later cases would read the
    // first case's stored reply.
    EXPECT_EQ(run(dao->get_long_isolated(true)), c.read) << c.value.dump();
  }
}

TEST_F(FirstGenAccountTest, MalformedRepliesAreFormatLogsAndOnlyANonMapLowersTheFlag) {
  // The sides lack "free", which makes them malformed; the middle reply is an array and not a map
  // at all.
  answer("position", {reply_step(Json{{"long", {{"total", 1}}}}), reply_step(Json::array({1})),
                      reply_step(Json{{"long", {{"total", 1}}}})});
  EXPECT_TRUE(run(dao->get_long_total_position()).is_null());
  EXPECT_TRUE(dao->position_state);
  EXPECT_FALSE(dao->error_time.has_value());
  // No force is needed: the rejected reply was not stored, so this call asks again and receives
  // the array.
  EXPECT_TRUE(run(dao->get_long_total_position()).is_null());
  EXPECT_FALSE(dao->position_state);
  const auto stamped = dao->error_time;
  EXPECT_EQ(stamped, lib::time_util::steady_whole_seconds());
  later(2);
  // A malformed side while the flag is down dates the failure again.
  EXPECT_TRUE(run(dao->get_long_total_position()).is_null());
  EXPECT_EQ(dao->error_time, *stamped + 2);
  EXPECT_EQ(log_keys(), (std::vector<std::string>{"positionFormat", "positionFormat", "positionFormat"}));
  // The text of the offending reply travels in the log's params.
  EXPECT_EQ(channel->logs[1]["params"], (Json{{"msg", "[1]"}}));
  EXPECT_TRUE(dao->cache_position_data.empty());
}

class FirstGenSpotTest : public first_gen_fixture::FirstGenFixture<SpotDao> {};

TEST_F(FirstGenSpotTest, SpotEntriesLiveUnderCoinAndCurrency) {
  // "USDT" is matched in lower case, "btc" is neither the coin nor the currency and is dropped,
  // and "eth" is missing from the first reply.
  answer("balance", {reply_step(Json{{"USDT", {{"total", 5}, {"free", "2"}, {"walletBalance", 4}}},
                                     {"btc", {{"total", 1}, {"free", 1}}}}),
                     reply_step(Json{{"eth", {{"total", 1}, {"free", nullptr}}}})});
  EXPECT_EQ(run(dao->get_currency_free_balance()), 2.0);
  // The missing coin still gets an entry, with total 0 and the other fields null, so the coin
  // getters below answer from the cache without a request.
  EXPECT_EQ(dao->cache_balance_data,
            (Json{{"usdt",
                   {{"total", 5.0},
                    {"free", 2.0},
                    {"walletBalance", 4.0},
                    {"crossWalletBalance", nullptr},
                    {"unrealisedPnl", nullptr}}},
                  {"eth",
                   {{"total", 0},
                    {"free", nullptr},
                    {"walletBalance", nullptr},
                    {"crossWalletBalance", nullptr},
                    {"unrealisedPnl", nullptr}}}}));
  EXPECT_EQ(run(dao->get_coin_total_balance()), 0);
  EXPECT_TRUE(run(dao->get_coin_free_balance()).is_null());
  EXPECT_TRUE(run(dao->get_free_balance()).is_null());
  // An asset without "free" rejects the whole reply; the flag stays up.
  EXPECT_TRUE(run(dao->get_coin_balance(true)).is_null());
  EXPECT_TRUE(dao->balance_state);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["log_key"], "balanceFormat");
  EXPECT_NE(local_log("request.log").find("资产格式有误 "), std::string::npos);
}

TEST_F(FirstGenAccountTest, OneFreeSizeRequestPerThreeSecondsWhenNotForced) {
  answer("get_max_free_size", {reply_step(Json{{"availBuy", 1}}), reply_step(Json{{"availBuy", 2}}), reply_step(nullptr),
                               raise_step(3001)});
  EXPECT_EQ(run(dao->get_max_free_size(false)), (Json{{"availBuy", 1}}));
  later(2);
  EXPECT_EQ(run(dao->get_max_free_size(false)), (Json{{"availBuy", 1}}));
  EXPECT_EQ(sent("get_max_free_size").size(), 1u);
  // The default always asks.
  EXPECT_EQ(run(dao->get_max_free_size()), (Json{{"availBuy", 2}}));
  later(2);
  EXPECT_EQ(run(dao->get_max_free_size(false)), (Json{{"availBuy", 2}}));
  // Three seconds since the forced call. Unlike the 5 second limit for balances, this one is
  // inclusive, so exactly 3 is already due.
  later(1);
  // Due again; a reply of nothing keeps the stored one and its time.
  EXPECT_TRUE(run(dao->get_max_free_size(false)).is_null());
  EXPECT_EQ(sent("get_max_free_size").size(), 3u);
  // This call meets the scripted refusal: it lowers the flag and returns null, yet the stored size
  // stays.
  EXPECT_TRUE(run(dao->get_max_free_size()).is_null());
  EXPECT_FALSE(dao->get_max_free_size_state);
  EXPECT_EQ(dao->cache_max_free_size, (Json{{"availBuy", 2}}));
}

}  // namespace
