// The Bitget v1 futures object: its order bodies as the host receives them,
// what a placement answers, the account settings asked afresh, the leverage
// side it always names, the open size's figures as given, the funding
// query, and the balance and position refreshes on its own entries.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/bitget/v1/bitget_v1_test_support.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"

namespace {

using bitget_v1_test_support::BitgetV1Fixture;
using bitget_v1_test_support::BitgetV1FutureDao;
using bitget_v2_test_support::raise_step;
using bitget_v2_test_support::reply_step;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

using Verb = std::function<asio::awaitable<std::optional<Order>>(BitgetV1FutureDao&, Json extra)>;

class BitgetV1FutureTest : public BitgetV1Fixture {};

TEST_F(BitgetV1FutureTest, EachVerbReachesTheHostInTheV1BodyOfItsPositionMode) {
  struct Row {
    const char* what;
    const char* mode;
    Verb verb;
    Json extra;
    const char* body;  // after symbol and marginCoin, before clientOid
  };
  const std::vector<Row> rows = {
      {"taker open long, one-way", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.taker_open_long_detail(0.5, 2.0, false, false, e); }, nullptr,
       R"("size":"2","price":"0.5","side":"buy_single","orderType":"limit","timeInForceValue":"normal")"},
      {"maker close long, one-way", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_long_detail(9, 3, false, false, e); }, nullptr,
       R"("size":"3","price":"9","side":"sell_single","reduceOnly":"true","orderType":"limit","timeInForceValue":"post_only")"},
      {"released from reduce-only", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_long_detail(9, 3, false, false, e); },
       {{"must_reduce_only", false}},
       R"("size":"3","price":"9","side":"sell_single","orderType":"limit","timeInForceValue":"post_only")"},
      {"0 does not release", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_long_detail(9, 3, false, false, e); },
       {{"must_reduce_only", 0}},
       R"("size":"3","price":"9","side":"sell_single","reduceOnly":"true","orderType":"limit","timeInForceValue":"post_only")"},
      {"\"false\" does not release", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_long_detail(9, 3, false, false, e); },
       {{"must_reduce_only", "false"}},
       R"("size":"3","price":"9","side":"sell_single","reduceOnly":"true","orderType":"limit","timeInForceValue":"post_only")"},
      {"null does not release", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_long_detail(9, 3, false, false, e); },
       {{"must_reduce_only", nullptr}},
       R"("size":"3","price":"9","side":"sell_single","reduceOnly":"true","orderType":"limit","timeInForceValue":"post_only")"},
      {"market close short, one-way: no price", "both",
       [](BitgetV1FutureDao& d, Json e) { return d.market_close_short_detail(7, 5, nullptr, false, false, e); },
       nullptr, R"("size":"5","side":"buy_single","reduceOnly":"true","orderType":"market","timeInForceValue":"normal")"},
      {"market open short, hedge", "dual",
       [](BitgetV1FutureDao& d, Json e) { return d.market_open_short_detail(7, 5, nullptr, false, false, e); },
       nullptr, R"("size":"5","side":"open_short","orderType":"market","timeInForceValue":"normal")"},
      {"taker close long, hedge: no reduce-only", "dual",
       [](BitgetV1FutureDao& d, Json e) { return d.taker_close_long_detail(1e-05, 1e-05, false, false, e); },
       nullptr,
       R"("size":"0.00001","price":"0.00001","side":"close_long","orderType":"limit","timeInForceValue":"normal")"},
      {"maker close short, hedge", "dual",
       [](BitgetV1FutureDao& d, Json e) { return d.maker_close_short_detail(4, 1, false, false, e); }, nullptr,
       R"("size":"1","price":"4","side":"close_short","orderType":"limit","timeInForceValue":"post_only")"},
  };
  script("createOrder", {reply_step({{"id", 123}})});
  for (const Row& row : rows) {
    auto dao = make_v1_future(row.mode, "cross");
    const Json extra = row.extra;
    const std::optional<Order> order = run(row.verb(*dao, extra));
    ASSERT_TRUE(order.has_value()) << row.what;
    EXPECT_EQ(order->order_id, 123) << row.what;
    const Json sent = calls_of("createOrder").back();
    const std::string client_id = sent["sign_data"]["body"].value("clientOid", "");
    EXPECT_EQ(order->client_id, client_id) << row.what;
    EXPECT_EQ(sent["sign_data"]["body"].dump(), std::string(R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT",)") +
                                                    row.body + R"(,"clientOid":")" + client_id + R"("})")
        << row.what;
    EXPECT_EQ(sent["send_data"]["orders"]["isDual"], std::string(row.mode) == "dual" ? "true" : "false") << row.what;
    // The mode went into the order's own copy of the caller's extra.
    EXPECT_EQ(extra, row.extra) << row.what;
  }
  const Json sent = calls_of("createOrder").back();
  EXPECT_EQ(sent["url"], "/bitget/future/v6/createOrder");
  EXPECT_EQ(sent["sign_data"]["request_url"], "/api/mix/v1/order/placeOrder");
}

TEST_F(BitgetV1FutureTest, NothingIsSentUnreadOrPricelessAndAnAnswerWithoutAnIdIsAnUnknownOutcome) {
  auto dao = make_v1_future(std::nullopt, "cross");
  EXPECT_EQ(run(dao->taker_open_long_detail(10, 1)), std::nullopt);
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 1u);
  dao->position_mode = "both";
  EXPECT_THROW(run(dao->maker_open_short_detail(nullptr, 1)), CommonException);
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(lib::number_util::get_index(), 101) << "no client id was drawn";

  dao->request_origin = "grid";
  for (const Json& answer : {Json::object(), Json{{"id", nullptr}}, Json::array({1}), Json(nullptr)}) {
    script("createOrder", {reply_step(answer)});
    const std::optional<Order> order = run(dao->maker_open_long_detail(10, 1));
    ASSERT_TRUE(order.has_value()) << answer;
    EXPECT_TRUE(order->order_id.is_null()) << answer;
    EXPECT_EQ(order->client_id->size(), 22u) << answer;
    EXPECT_EQ(order->client_id, calls_of("createOrder").back()["sign_data"]["body"]["clientOid"]) << answer;
  }
  script("createOrder", {raise_step(10001)});
  try {
    run(dao->taker_close_long_detail(10, 1));
    ADD_FAILURE() << "the refusal did not reach the caller";
  } catch (const CommonException& e) {
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(order->is_retry());
    EXPECT_EQ(order->client_id, calls_of("createOrder").back()["sign_data"]["body"]["clientOid"]);
  }
}

TEST_F(BitgetV1FutureTest, TheObjectIsAV6ContractWhoseSettingsAreAskedAfreshEachTime) {
  auto none = std::make_shared<BitgetV1FutureDao>(channel, bitget_v2_test_support::FUTURE_IDENTIFIER, "BTCUSDT_UMCBL",
                                                  "key-1", std::nullopt, "umcbl");
  none->set_engine_context(engine);
  EXPECT_THROW(run(none->init()), CommonException);
  EXPECT_EQ(none->client, nullptr);

  auto dao = make_v1_future();
  EXPECT_EQ(dao->api_version, "v6");
  EXPECT_EQ(dao->api_type, "umcbl");
  EXPECT_EQ(dao->balance_key, "usdt");
  EXPECT_EQ(dao->client->trade_type, "future");
  script("account", {reply_step({{"info", {{"positionType", "double"}, {"marginType", "isolated"}}}})});
  EXPECT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->position_mode, "dual");
  EXPECT_EQ(dao->margin_mode, "isolated");
  run(dao->init_position_mode_return_code_details());
  run(dao->init_position_mode_return_code_details());
  EXPECT_EQ(calls_of("account").size(), 3u);
  EXPECT_EQ(calls_of("account").back()["sign_data"]["params"].dump(), R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT"})");
}

TEST_F(BitgetV1FutureTest, ALeverageChangeNamesItsSideAsGivenAndCachesTheCallersFigure) {
  script("adjustLeverage", {reply_step(Json::object())});
  struct Row {
    const char* margin_mode;
    std::optional<std::string> side;
    Json leverage;
    const char* body;
    const char* cached;
  };
  const std::vector<Row> rows = {
      {"isolated", "long", 20, R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT","leverage":20,"holdSide":"long"})",
       R"({"long":20})"},
      {"isolated", "long", 5.7, R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT","leverage":5,"holdSide":"long"})",
       R"({"long":5.7})"},
      {"isolated", std::nullopt, 20, R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT","leverage":20})", R"({})"},
      {"cross", "short", 8, R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT","leverage":8,"holdSide":"short"})",
       R"({"long":8,"short":8})"},
  };
  for (const Row& row : rows) {
    auto dao = make_v1_future("dual", row.margin_mode);
    EXPECT_TRUE(run(dao->adjust_leverage_detail(row.leverage, row.side))) << row.body;
    EXPECT_EQ(calls_of("adjustLeverage").back()["sign_data"]["body"].dump(), row.body);
    Json cached = dao->cache_leverage[row.margin_mode];
    cached.erase("time");
    EXPECT_EQ(cached.dump(), row.cached) << row.body;
  }
  // The cross leverage read from the settings is kept; a reply without a number keeps nothing.
  auto dao = make_v1_future("both", "cross");
  script("account", {reply_step({{"info", {{"crossedLeverage", "abc"}}}}), reply_step({{"info", {{"crossedLeverage", "10"}}}})});
  EXPECT_EQ(run(dao->get_leverage_detail("short")), nullptr);
  EXPECT_FALSE(dao->cache_leverage.contains("cross"));
  EXPECT_EQ(run(dao->get_leverage_detail("short")), 10.0);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(calls_of("account").size(), 2u);
}

TEST_F(BitgetV1FutureTest, TheOpenSizeAndTheFundingQueriesCarryTheirFiguresAsGiven) {
  auto dao = make_v1_future("both", "cross");
  script("getMaxFreeSize", {reply_step({{"openCount", "35"}}), reply_step({{"openCount", nullptr}})});
  EXPECT_EQ(run(dao->max_size(0.0123, 100, 20)), 35.0);
  EXPECT_EQ(calls_of("getMaxFreeSize").back()["sign_data"]["body"].dump(),
            R"({"symbol":"BTCUSDT_UMCBL","marginCoin":"USDT","openPrice":0.0123,"leverage":20,"openAmount":100})");
  EXPECT_EQ(run(dao->max_size(1, 1, 1)), nullptr);

  dao->margin_coin = "usdt";
  run(dao->get_fund_history_detail());
  const std::int64_t end = 1700000000125;
  EXPECT_EQ(calls_of("fundDetails").back()["sign_data"]["params"].dump(),
            Json({{"symbol", "BTCUSDT_UMCBL"}, {"business", "contract_settle_fee"}, {"marginCoin", "USDT"},
                  {"startTime", end - 2592000000}, {"endTime", end}})
                .dump());
  script("getFundRatio", {reply_step({{"BTCUSDT_UMCBL", {{"fundRate", "-0.0001"}, {"fundTime", 1700003600000}}}})});
  EXPECT_EQ(run(dao->get_fund_ratio_detail()).dump(), R"({"fund_ratio":"-0.0001","fund_time":1700003600000})");
}

TEST_F(BitgetV1FutureTest, TheRefreshesReadTheObjectsOwnEntriesAndOnlyNoteAnothersFault) {
  auto dao = make_v1_future("both", std::nullopt);
  script("balance", {reply_step({{"balance",
                                  {{"BTC", {{"total", "1"}}},
                                   {"USDT", {{"total", "12.5"}, {"free", "10"}, {"crossedFree", "9"}, {"isolatedFree", 1}}}}}}),
                     reply_step({{"balance", {{"USDT", {{"total", "12.5"}}}}}})});
  EXPECT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(calls_of("balance").back()["send_data"]["forward"].dump(), R"({"coin":"usdt"})");
  EXPECT_EQ(dao->cache_balance_data.dump(), R"({"usdt":{"total":12.5,"free":10.0,"crossFree":9.0,"isolatedFree":1.0}})");
  EXPECT_TRUE(logs_of("balanceFormat").empty()) << "another coin's entry is not the object's to judge";
  EXPECT_FALSE(run(dao->update_balance()));
  EXPECT_FALSE(run(dao->update_balance()));
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u) << "one report per episode";
  EXPECT_EQ(dao->cache_balance_data["usdt"]["total"], 12.5);

  // One-way: the "both" entry goes by its sign; another symbol's entry without a size is only noted.
  script("position", {reply_step({{"positions",
                                   Json::array({{{"symbol", "ETHUSDT_UMCBL"}, {"side", "both"}},
                                                {{"symbol", "BTCUSDT_UMCBL"}, {"side", "both"}, {"total", "-3"},
                                                 {"free", "-3"}, {"leverage", 5}, {"averagePrice", 100},
                                                 {"marginType", "isolated"}}})}})});
  EXPECT_TRUE(run(dao->update_position()));
  EXPECT_EQ(calls_of("position").back()["send_data"]["forward"].dump(), R"({"symbol":"BTCUSDT_UMCBL","version":"v2"})");
  EXPECT_EQ(dao->margin_mode, "isolated");
  EXPECT_EQ(dao->cache_position_data["short"].dump(),
            R"({"total":3.0,"free":3.0,"averagePrice":100.0,"leverage":5.0,"isolated":true})");
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0);
  EXPECT_EQ(dao->cache_position_data["long"]["isolated"], true);
  EXPECT_EQ(dao->cache_leverage["isolated"].dump(), R"({"short":5.0,"long":5.0})");
  EXPECT_TRUE(logs_of("positionFormat").empty());
  // Hedge mode: a "both" entry is no side of it.
  dao->position_mode = "dual";
  script("position", {reply_step({{"positions", Json::array({{{"symbol", "BTCUSDT_UMCBL"}, {"side", "both"},
                                                              {"total", 1}, {"free", 1}}})}})});
  EXPECT_TRUE(run(dao->update_position()));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0);
  EXPECT_EQ(dao->cache_position_data["short"]["total"], 0);
}

TEST_F(BitgetV1FutureTest, ATransferJoinsSpotAndAFuturesAccountByTheirV1Names) {
  struct Row {
    const char* from;
    const char* to;
    bool result;
    const char* body;  // null: nothing sent
  };
  const std::vector<Row> rows = {
      {"spot", "umcbl", true, R"({"coin":"USDT","amount":5,"fromType":"spot","toType":"mix_usdt"})"},
      {"dmcbl", "spot", true, R"({"coin":"USDT","amount":5,"fromType":"mix_usd","toType":"spot"})"},
      {"cmcbl", "spot", true, R"({"coin":"USDT","amount":5,"fromType":"mix_usdc","toType":"spot"})"},
      {"umcbl", "umcbl", true, nullptr},
      {"umcbl", "cmcbl", false, nullptr},
      {"spot", "UMCBL", false, nullptr},
  };
  script("transfer", {reply_step(Json::object())});
  auto dao = make_v1_future("both", "cross");
  for (const Row& row : rows) {
    const std::size_t before = calls_of("transfer").size();
    auto from = make_v1_future();
    auto to = make_v1_future();
    from->api_type = row.from;
    to->api_type = row.to;
    EXPECT_EQ(run(dao->transfer_detail("USDT", 5, to, from)), row.result) << row.from << " " << row.to;
    if (row.body) {
      ASSERT_EQ(calls_of("transfer").size(), before + 1) << row.from << " " << row.to;
      EXPECT_EQ(calls_of("transfer").back()["sign_data"]["body"].dump(), row.body);
      EXPECT_EQ(calls_of("transfer").back()["url"], "/bitget/v6/transfer");
    } else {
      EXPECT_EQ(calls_of("transfer").size(), before) << row.from << " " << row.to;
    }
  }
}

}  // namespace
