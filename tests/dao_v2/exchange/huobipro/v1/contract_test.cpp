// The Huobi contract data-access objects on a scripted host: the USDT swap's
// account set-up (asset mode, key type, margin accounts, position mode) and
// its orders routed by it with digits-only client ids and the partner code;
// the coin-margined swap's two-way orders; the orders refused before anything
// is sent (position mode unknown, under one contract, leverage unknown); and
// the replies of the wrong shape that are failures, never "nothing held".
#include "dao_v2/exchange/huobipro/v1/coin_future.h"
#include "dao_v2/exchange/huobipro/v1/coin_swap.h"
#include "dao_v2/exchange/huobipro/v1/usdt_swap.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"
#include "support/fake_channel.h"

namespace {

using dao_test_support::raise_step;
using dao_test_support::reply_step;
using dao_v2::exchange::huobipro::v1::coin_future::HuobiproV1CoinFutureDao;
using dao_v2::exchange::huobipro::v1::coin_swap::HuobiproV1CoinSwapDao;
using dao_v2::exchange::huobipro::v1::usdt_swap::HuobiproV1UsdSwapDao;
using lib::Json;
using model::order_model::Order;
using Step = support::FakeChannel::Step;
using PlaceOf = std::function<asio::awaitable<dao_v2::exchange::base::PlacementResult>()>;

// An exact binary fraction: the millisecond clock reads 1700000000125.
constexpr double START = 1700000000.125;

std::string text(const Json& value) { return lib::json_util::encode(value).value(); }

Json contract_pair(const char* symbol, const char* unit) {
  return Json{{"name", "BTC/USDT"}, {"symbol", symbol},       {"type", "swap"},
              {"coin", "BTC"},      {"currency", "USDT"},     {"unit", unit},
              {"price_precision", 1}, {"amount_precision", 0}, {"contract_val", 0.001},
              {"market", "huobipro"}};
}

// The USDT swap's account record over every contract: the margin asset's
// balance and the pair's entry in cross margin.
Json account_record() {
  return Json{{"balance", {{"USDT", {{"total", 1000}, {"free", 800}}}}},
              {"positions", Json::array({{{"symbol", "BTC-USDT"}, {"marginType", "cross"}, {"leverage", 20},
                                          {"marginAccount", "USDT"}}})}};
}

template <class Dao>
class HuobiContractFixture : public dao_test_support::PairFixture<Dao> {
 protected:
  HuobiContractFixture(const char* identifier, const char* symbol, const char* unit)
      : dao_test_support::PairFixture<Dao>(identifier, symbol, contract_pair(symbol, unit), START) {}
  void SetUp() override {
    dao_test_support::PairFixture<Dao>::SetUp();
    this->answer("getBrokerInfo", reply_step(Json{{"brokerid", "AAB"}}));
    this->answer("createOrder", reply_step(Json{{"id", 998877}}));
    this->dao = make();
  }
  std::shared_ptr<Dao> make(std::string key = "key-1") {
    return this->pair_of(true, std::optional<std::string>(std::move(key)), std::optional<bool>(false));
  }
};

class HuobiUsdtSwapTest : public HuobiContractFixture<HuobiproV1UsdSwapDao> {
 protected:
  HuobiUsdtSwapTest() : HuobiContractFixture("btc_usdt_swap:huobipro", "BTC-USDT", "BTC") {}
  // An account as the host tells it: asset mode, key type, position mode.
  void account(const Json& asset_mode, const Json& key_type, const Json& position_type) {
    this->answer("assetMode", reply_step(Json{{"asset_mode", asset_mode}}));
    answer("account", reply_step(Json{{"t", key_type}}));
    answer("balance", reply_step(account_record()));
    answer("positionMode", reply_step(Json{{"positionType", position_type}}));
  }
};

TEST_F(HuobiUsdtSwapTest, OrdersFollowTheAccountModesWithDigitsOnlyIdsAndThePartnerCode) {
  struct Row {
    const char* name;
    Json asset_mode;
    const char* position_type;
    bool close;
    const char* url;
    const char* body;
    const char* is_dual;
  };
  const std::vector<Row> rows = {
      {"cross one-way open long", "0", "both", false, "/linear-swap-api/v1/swap_cross_order",
       R"({"contract_code": "BTC-USDT", "volume": 3, "price": "100.5", "lever_rate": "20", "offset": "both", )"
       R"("direction": "buy", "order_price_type": "post_only", "client_order_id": "0000010125101", )"
       R"("channel_code": "AAB"})",
       "false"},
      {"cross one-way close long is reduce-only", "0", "both", true, "/linear-swap-api/v1/swap_cross_order",
       R"({"contract_code": "BTC-USDT", "volume": 3, "price": "100.5", "lever_rate": "20", "offset": "both", )"
       R"("reduce_only": 1, "direction": "sell", "order_price_type": "post_only", )"
       R"("client_order_id": "0000020125102", "channel_code": "AAB"})",
       "false"},
      {"cross hedge close long", "0", "dual", true, "/linear-swap-api/v1/swap_cross_order",
       R"({"contract_code": "BTC-USDT", "volume": 3, "price": "100.5", "lever_rate": "20", "offset": "close", )"
       R"("direction": "sell", "order_price_type": "post_only", "client_order_id": "0000030125103", )"
       R"("channel_code": "AAB"})",
       "true"},
  };
  for (const Row& row : rows) {
    account(row.asset_mode, "1", Json(row.position_type));
    // Past the hold of the position mode read before.
    later(10);
    ASSERT_TRUE(run(dao->init_account_conf())) << row.name;
    channel->calls.clear();
    PlaceOf place = row.close ? PlaceOf([&] { return dao->maker_close_long(100.5, 3.7); })
                              : PlaceOf([&] { return dao->maker_open_long(100.5, 3.7); });
    auto placed = run(place());
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(placed);
    ASSERT_TRUE(order) << row.name;
    EXPECT_EQ(order->order_id, 998877) << row.name;
    const std::vector<Json> sent = calls_of("createOrder");
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(sent[0]["sign_data"]["request_url"], row.url) << row.name;
    EXPECT_EQ(text(sent[0]["sign_data"]["body"]), row.body) << row.name;
    EXPECT_EQ(order->client_id, sent[0]["sign_data"]["body"]["client_order_id"]) << row.name;
    EXPECT_EQ(sent[0]["send_data"]["orders"]["isDual"], row.is_dual) << row.name;
  }
  // A strategy with a numeric code puts it first: 17 digits.
  dao->request_origin = "grid";
  channel->calls.clear();
  const std::optional<Order> coded = dao_v2::exchange::base::placed_order(run(dao->maker_open_long(100.5, 3)));
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->client_id, "91010000030125104");
}

TEST_F(HuobiUsdtSwapTest, OrdersThatCannotBeRightAreRefusedBeforeAnythingIsSent) {
  // The position mode is not read yet: nothing goes, and it is told once.
  auto first = run(dao->maker_open_long(100, 3));
  auto second = run(dao->maker_open_long(100, 3));
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(first));
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(second));
  EXPECT_TRUE(calls_of("createOrder").empty());
  EXPECT_EQ(logs_of("initAccountConfFail").size(), 1u);

  account("0", "1", "both");
  ASSERT_TRUE(run(dao->init_account_conf()));
  // Under one contract: refused as the exchange refuses an amount under its minimum, never sent as 0.
  auto small = run(dao->maker_open_long_return_code(100, 0.4));
  EXPECT_EQ(small.code, conf::api_code_config::MIN_AMOUNT_FILTER);
  // No leverage after a balance read: no guessed 5.
  dao->leverage_data = Json::object();
  answer("balance", reply_step(Json{{"balance", {{"USDT", {{"total", 1}, {"free", 1}}}}}}));
  EXPECT_ANY_THROW(run(dao->maker_open_long(100, 3)));
  EXPECT_TRUE(calls_of("createOrder").empty());
}

TEST_F(HuobiUsdtSwapTest, TheSetUpReadsEachModeAndRefusesAKeyTypeItCannotRead) {
  account(1, "2", "dual");
  ASSERT_TRUE(run(dao->init_account_conf()));
  EXPECT_EQ(dao->asset_mode, "union");
  EXPECT_EQ(dao->api_key_type, "unified");
  EXPECT_EQ(dao->position_mode, "dual");
  EXPECT_EQ(dao->margin_account, (Json{{"cross", "USDT"}}));
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  // The union account's orders go to the unified route.
  channel->calls.clear();
  run(dao->maker_open_long(100, 3));
  const std::vector<Json> sent = calls_of("createOrder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/v5/trade/order");

  // The number 2 is not the text "2" (another key: the first key's record is held).
  auto fresh = make("key-2");
  account(0, 2, "both");
  try {
    run(fresh->init_account_conf());
    ADD_FAILURE() << "no error";
  } catch (const exceptions::log_exception::LogException& e) {
    EXPECT_EQ(e.log_key, "accountConfFormat");
  }
}

TEST_F(HuobiUsdtSwapTest, RepliesOfTheWrongShapeAreFailures) {
  account("0", "1", "both");
  ASSERT_TRUE(run(dao->init_account_conf()));
  struct Row {
    const char* name;
    const char* operation;
    Json reply;
    std::function<bool()> refresh;
  };
  const std::vector<Row> rows = {
      {"balance without a map", "balance", Json{{"balance", "none"}}, [&] { return run(dao->update_balance()); }},
      {"positions without a list", "position", Json{{"data", Json::array()}},
       [&] { return run(dao->update_position()); }},
  };
  for (const Row& row : rows) {
    answer(row.operation, reply_step(row.reply));
    EXPECT_FALSE(row.refresh()) << row.name;
  }
  // An open-order list answered without its list is no "nothing open".
  answer("openOrders", reply_step(Json{{"data", Json::array()}}));
  EXPECT_EQ(run(dao->get_open_orders_details()), std::nullopt);
  // A well-formed one-way entry is read by the sign of its size.
  answer("position", reply_step(Json{{"positions", Json::array({{{"symbol", "BTC-USDT"}, {"side", "both"},
                                                                 {"total", -4}, {"free", -3}, {"avgPrice", 99},
                                                                 {"leverage", 20}}})}}));
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_EQ(dao->cache_position_data["short"]["total"], 4);
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0);
}

TEST_F(HuobiUsdtSwapTest, TheFreeMarginIsTheAccountsOnAUnionAccountAndTheMarginAssetsOtherwise) {
  const Json totals{{"total", "500"}, {"free", "320"}, {"unrealisedPnl", "-4"}};
  const Json usdt{{"USDT", {{"total", "100.5"}, {"free", "80"}}}};
  struct Row {
    const char* name;
    Json asset_mode;
    const char* margin_mode;
    Json reply;
    Json free;
    Json totals;  // total_balance_data after the read
  };
  const std::vector<Row> rows = {
      {"single cross ignores the account totals", "0", "cross", Json{{"balance", usdt}, {"total", totals}}, 80.0,
       Json::object()},
      {"single isolated", "0", "isolated", Json{{"balance", usdt}}, 80.0, Json::object()},
      {"single without the margin asset", "0", "cross", Json{{"balance", Json::object()}, {"total", totals}}, nullptr,
       Json::object()},
      {"union cross", 1, "cross", Json{{"balance", usdt}, {"total", totals}}, 320.0,
       Json{{"total", 500.0}, {"free", 320.0}, {"unrealisedPnl", -4.0}}},
      {"union isolated", "1", "isolated", Json{{"balance", Json::object()}, {"total", totals}}, 320.0,
       Json{{"total", 500.0}, {"free", 320.0}, {"unrealisedPnl", -4.0}}},
      {"union without totals", 1, "cross", Json{{"balance", usdt}}, nullptr, Json::object()},
  };
  int key = 0;
  for (const Row& row : rows) {
    auto fresh = make("key-free-" + std::to_string(++key));
    account(row.asset_mode, "1", "both");
    ASSERT_TRUE(run(fresh->init_account_conf())) << row.name;
    ASSERT_TRUE(run(fresh->adjust_margin_mode_detail(row.margin_mode))) << row.name;
    answer("balance", reply_step(row.reply));
    EXPECT_EQ(run(fresh->get_margin_free_balance(true)), row.free) << row.name;
    EXPECT_EQ(fresh->total_balance_data, row.totals) << row.name;
  }

  // A union account's totals stay until a reply brings new ones.
  auto held = make("key-free-held");
  account(1, "1", "both");
  ASSERT_TRUE(run(held->init_account_conf()));
  answer("balance", reply_step(Json{{"balance", usdt}, {"total", totals}}));
  ASSERT_EQ(run(held->get_margin_free_balance(true)), 320.0);
  answer("balance", reply_step(Json{{"balance", usdt}}));
  EXPECT_EQ(run(held->get_margin_free_balance(true)), 320.0);
  // A failed refresh answers none without raising.
  answer("balance", raise_step(3001));
  EXPECT_EQ(run(held->get_margin_free_balance(true)), Json(nullptr));
  // Without the pair's margin asset nothing is asked.
  channel->calls.clear();
  held->balance_key = std::nullopt;
  EXPECT_EQ(run(held->get_margin_free_balance(true)), Json(nullptr));
  EXPECT_TRUE(calls_of("balance").empty());
}

TEST_F(HuobiUsdtSwapTest, ThePositionsOfOneKeyAndMarginModeAreOneRequestOverEverySymbolAsked) {
  account("0", "1", "both");
  ASSERT_TRUE(run(dao->init_account_conf()));
  auto other = make();
  // Another pair of the key, set up as the first was.
  other->symbol = "eth-usdt";
  other->position_mode = dao->position_mode;
  other->api_key_type = dao->api_key_type;
  const Json both{{"positions", Json::array({{{"symbol", "BTC-USDT"}, {"side", "both"}, {"total", 2}, {"free", 2},
                                             {"avgPrice", 100}, {"leverage", 20}},
                                            {{"symbol", "eth-usdt"}, {"side", "both"}, {"total", -5}, {"free", -5},
                                             {"avgPrice", 9}, {"leverage", 20}}})}};
  auto filters = [&] {
    std::vector<std::string> out;
    for (const Json& call : calls_of("position")) {
      out.push_back(lib::value_text::str(call["send_data"]["forward"]["symbolFilter"]));
    }
    channel->calls.clear();
    return out;
  };
  channel->calls.clear();
  answer("position", reply_step(both));
  ASSERT_TRUE(run(dao->update_position()));
  // A symbol new to the key asks again, for every symbol asked so far, upper-cased.
  ASSERT_TRUE(run(other->update_position()));
  EXPECT_EQ(filters(), (std::vector<std::string>{"BTC-USDT", "BTC-USDT,ETH-USDT"}));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 2);
  EXPECT_EQ(other->cache_position_data["short"]["total"], 5);

  // Within the window the reply is served; past it, or asked afresh, one request.
  later(29);
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_TRUE(filters().empty());
  ASSERT_TRUE(run(other->update_position(true)));
  later(31);
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_EQ(filters().size(), 2u);

  // Another margin mode of the key has its own entry.
  ASSERT_TRUE(run(other->adjust_margin_mode_detail("isolated")));
  ASSERT_TRUE(run(other->update_position()));
  EXPECT_EQ(filters(), (std::vector<std::string>{"ETH-USDT"}));

  // A failed request keeps nothing: the next caller asks at once.
  answer("position", raise_step(3001));
  EXPECT_ANY_THROW(run(dao->update_position(true)));
  answer("position", reply_step(both));
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_EQ(filters().size(), 2u);
  EXPECT_TRUE(waits().empty());

  // A symbol nobody asked for in 300 s leaves the filter.
  later(301);
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_EQ(filters(), (std::vector<std::string>{"BTC-USDT"}));
}

TEST_F(HuobiUsdtSwapTest, AnOrderTheHostDoesNotKnowIsLookedForInTheFinishedOrders) {
  account("0", "1", "both");
  ASSERT_TRUE(run(dao->init_account_conf()));
  answer("orderDetailsByClientId", raise_step(10002));
  answer("orderDetails", raise_step(10002));
  const Json finished{{"orders", Json::array({{{"id", 41}, {"pid", "0000000125199"}, {"quantStatus", "closed"}},
                                              {{"id", 42}, {"pid", "0000000125200"}, {"quantStatus", "canceled"}}})}};
  struct Row {
    const char* name;
    Json listed;
    std::function<std::optional<Order>()> look_up;
    Json order_id;
    const char* state;
    bool empty;
  };
  const std::vector<Row> rows = {
      {"by client id, listed", finished, [&] { return run(dao->get_order_by_client_id_detail("0000000125200")); }, 42,
       "canceled", false},
      {"by order id as text, listed", finished, [&] { return run(dao->get_order_detail(Json("41"))); }, 41, "closed",
       false},
      {"not listed: the empty record", finished, [&] { return run(dao->get_order_detail(Json(7))); }, 7, "canceled",
       true},
      {"no list: the empty record", Json{{"data", nullptr}}, [&] { return run(dao->get_order_detail(Json(8))); }, 8,
       "canceled", true},
  };
  for (const Row& row : rows) {
    answer("orders", reply_step(row.listed));
    const std::optional<Order> found = row.look_up();
    ASSERT_TRUE(found) << row.name;
    EXPECT_EQ(lib::value_text::str(found->order_id), lib::value_text::str(row.order_id)) << row.name;
    EXPECT_EQ(found->state, row.state) << row.name;
    EXPECT_EQ(found->is_empty, row.empty) << row.name;
  }
  // The single-asset account asks the finished orders of the contract.
  const std::vector<Json> asked = calls_of("orders");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(text(asked.back()["sign_data"]["body"]),
            R"({"contract": "BTC-USDT", "status": "0", "trade_type": "0", "type": "2"})");
}

class HuobiCoinSwapTest : public HuobiContractFixture<HuobiproV1CoinSwapDao> {
 protected:
  HuobiCoinSwapTest() : HuobiContractFixture("btc_usd_swap:huobipro", "BTC-USD", "USDT") {}
};

TEST_F(HuobiCoinSwapTest, OrdersAreTwoWayAndAMarketOrderWithAPriceGoesAsALimitThroughIt) {
  answer("balance", reply_step(Json{{"balance", {{"BTC", {{"total", 1}, {"free", 1}}}}},
                                    {"positions", Json::array({{{"symbol", "BTC-USD"}, {"leverage", 10}}})}}));
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  struct Row {
    const char* name;
    PlaceOf place;
    const char* body;
  };
  const std::vector<Row> rows = {
      {"market open long", [&] { return dao->market_open_long(100, 2); },
       R"({"contract_code": "BTC-USD", "volume": 2, "lever_rate": "10", "price": "101", "offset": "open", )"
       R"("direction": "buy", "order_price_type": "limit", "client_order_id": "0000000125101", )"
       R"("channel_code": "AAB"})"},
      {"taker close short", [&] { return dao->taker_close_short(99, 2); },
       R"({"contract_code": "BTC-USD", "volume": 2, "lever_rate": "10", "price": "99", "offset": "close", )"
       R"("direction": "buy", "order_price_type": "limit", "client_order_id": "0000000125102", )"
       R"("channel_code": "AAB"})"},
  };
  for (const Row& row : rows) {
    channel->calls.clear();
    auto placed = run(row.place());
    ASSERT_TRUE(dao_v2::exchange::base::placed_order(placed)) << row.name;
    const std::vector<Json> sent = calls_of("createOrder");
    ASSERT_EQ(sent.size(), 1u) << row.name;
    EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/swap-api/v1/swap_order") << row.name;
    EXPECT_EQ(text(sent[0]["sign_data"]["body"]), row.body) << row.name;
  }
}

TEST_F(HuobiCoinSwapTest, BalancesAndPositionsReadTheMarginAssetAndTheContractsSides) {
  answer("balance", reply_step(Json{{"balance", {{"BTC", {{"total", 2.5}, {"free", "1.5"}}}, {"ETH", {{"total", 9}}}}},
                                    {"positions", Json::array({{{"symbol", "ETH-USD"}, {"leverage", 3}},
                                                               {{"symbol", "BTC-USD"}, {"leverage", 12}}})}}));
  ASSERT_TRUE(run(dao->update_balance()));
  EXPECT_EQ(dao->cache_balance_data, (Json{{"btc", {{"total", 2.5}, {"free", 1.5}}}}));
  // The contract's own entry tells the leverage of the object's margin mode.
  EXPECT_EQ(dao->leverage_data, (Json{{"cross", 12.0}}));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 12.0);

  answer("position", reply_step(Json{{"positions", Json::array({{{"symbol", "BTC-USD"}, {"side", "short"},
                                                                 {"total", 7}, {"free", 5}, {"avgPrice", 101},
                                                                 {"leverage", 12}},
                                                                {{"symbol", "ETH-USD"}, {"side", "long"},
                                                                 {"total", 1}, {"free", 1}}})}}));
  ASSERT_TRUE(run(dao->update_position()));
  EXPECT_EQ(dao->cache_position_data["short"],
            (Json{{"total", 7.0}, {"free", 5.0}, {"averagePrice", 101.0}, {"leverage", 12.0}}));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0);
  // A malformed entry of the margin asset is a failure, not an empty account.
  answer("balance", reply_step(Json{{"balance", {{"BTC", {{"total", 1}}}}}}));
  EXPECT_FALSE(run(dao->update_balance()));
  // The coin-margined accounts give no free margin of their own: none, nothing asked.
  channel->calls.clear();
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), Json(nullptr));
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(HuobiCoinSwapTest, TheCoinMarginedSwapAndFutureOfOneKeyAskForTheirPositionsApart) {
  auto future = std::make_shared<HuobiproV1CoinFutureDao>(channel, "btc_usd_swap:huobipro", "BTC210326",
                                                          std::optional<std::string>("key-1"), std::optional<bool>(false));
  future->set_engine_context(engine);
  ASSERT_TRUE(run(future->init()));
  answer("position", reply_step(Json{{"positions", Json::array()}}));
  channel->calls.clear();
  ASSERT_TRUE(run(dao->update_position()));
  ASSERT_TRUE(run(future->update_position()));
  // Served within the window, each from its own product's reply.
  ASSERT_TRUE(run(dao->update_position()));
  ASSERT_TRUE(run(future->update_position()));
  std::vector<std::string> asked;
  for (const Json& call : calls_of("position")) {
    asked.push_back(call["url"].get<std::string>() + " " + lib::value_text::str(call["send_data"]["forward"]["symbolFilter"]));
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"/huobipro/swap/v2/position BTC-USD",
                                             "/huobipro/future/v2/position BTC210326"}));
}

class HuobiCoinFutureTest : public HuobiContractFixture<HuobiproV1CoinFutureDao> {
 protected:
  HuobiCoinFutureTest() : HuobiContractFixture("btc_usd_future:huobipro", "BTC210326", "USDT") {}
};

TEST_F(HuobiCoinFutureTest, TheCoinsBalanceTellsTheLeverageAndAMarketOrderGoesWithoutPrice) {
  EXPECT_EQ(std::string(dao->transfer_type()), "futures");
  answer("balance", reply_step(Json{{"balance", {{"BTC", {{"total", 2}, {"free", 1}, {"leverage", 20}}}}}}));
  channel->calls.clear();
  auto placed = run(dao->market_open_long(100, 3));
  ASSERT_TRUE(dao_v2::exchange::base::placed_order(placed));
  const std::vector<Json> sent = calls_of("createOrder");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["sign_data"]["request_url"], "/api/v1/contract_order");
  // The leverage was read from the coin's entry before the first order; the given price is dropped.
  EXPECT_EQ(text(sent[0]["sign_data"]["body"]),
            R"({"contract_code": "BTC210326", "volume": 3, "lever_rate": "20", "offset": "open", "direction": "buy", )"
            R"("order_price_type": "market", "client_order_id": "0000000125101", "channel_code": "AAB"})");
  EXPECT_EQ(run(dao->get_fund_ratio_detail()), nullptr);
}

}  // namespace
