// The classic Bybit objects: order parameters, placement, client order ids,
// the account set-up, leverage, balances and positions.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange.h"
#include "dao_v2/exchange/bybit/v1/coin.h"
#include "dao_v2/exchange/bybit/v1/usd.h"
#include "dao_v2/exchange/bybit/v7/bybit_v7_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace {

using bybit_v7_test_support::BybitV7Fixture;
using bybit_v7_test_support::COIN_IDENTIFIER;
using bybit_v7_test_support::intent_of;
using bybit_v7_test_support::raise_step;
using bybit_v7_test_support::reply_step;
using bybit_v7_test_support::text;
using bybit_v7_test_support::USDT_IDENTIFIER;
using dao_v2::exchange::bybit::v1::coin::BybitV1CoinDao;
using dao_v2::exchange::bybit::v1::usd::BybitV1UsdDao;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using model::order_model::Order;
using namespace std::chrono_literals;

class BybitV1Test : public BybitV7Fixture {
 protected:
  template <class Dao>
  std::shared_ptr<Dao> make(const char* identifier, const char* symbol) {
    auto made = std::make_shared<Dao>(channel, identifier, symbol, "key-1");
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }
  std::shared_ptr<BybitV1CoinDao> coin() { return make<BybitV1CoinDao>(COIN_IDENTIFIER, "BTCUSD"); }
  std::shared_ptr<BybitV1UsdDao> usd() { return make<BybitV1UsdDao>(USDT_IDENTIFIER, "ETHUSDT"); }
  Json last_order() const { return calls_of("createOrder").back(); }
};

TEST_F(BybitV1Test, ObjectsStartUnsetAndTheFactoryNeverChoosesThem) {
  auto coin_dao = coin();
  auto usd_dao = usd();
  EXPECT_EQ(coin_dao->api_type, "coin");
  EXPECT_EQ(usd_dao->api_type, "usd");
  EXPECT_EQ(coin_dao->balance_key, "btc");
  EXPECT_EQ(usd_dao->balance_key, "usdt");
  EXPECT_EQ(coin_dao->position_mode, std::nullopt);
  EXPECT_EQ(coin_dao->position_idx, std::nullopt);
  EXPECT_TRUE(coin_dao->isolated.is_null());
  EXPECT_EQ(coin_dao->exchange, coin_dao->client);
  // Bound by name, built on request.
  const dao_v2::exchange::DaoArgs args{channel, COIN_IDENTIFIER, "BTCUSD", "key-1"};
  EXPECT_NE(std::dynamic_pointer_cast<BybitV1CoinDao>(dao_v2::exchange::construct("BybitV1CoinDao", args)), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<BybitV1UsdDao>(dao_v2::exchange::construct("BybitV1UsdDao", args)), nullptr);
  // Without a pair record there is no client.
  auto orphan = std::make_shared<BybitV1UsdDao>(channel, "nothing:bybit", "XUSDT", "key-1");
  orphan->set_engine_context(engine);
  EXPECT_FALSE(run(orphan->init()));
  EXPECT_EQ(orphan->client, nullptr);
  // Its requests fail as errors, which the public operations report.
  EXPECT_THROW(run(orphan->update_position()), std::logic_error);
  EXPECT_THROW(run(orphan->taker_open_long_detail(10, 1)), std::logic_error);
  EXPECT_FALSE(run(orphan->adjust_leverage(Json{{"buy_leverage", 5}, {"sell_leverage", 5}})));
}

TEST_F(BybitV1Test, OrdersCarryThePositionIndexOfTheModeAndAnIdWithoutTag) {
  script("createOrder", {reply_step({{"id", "x1"}})});
  auto coin_dao = coin();
  auto usd_dao = usd();
  const Json extra{{"orders", {{"note", "kept"}}}};
  coin_dao->position_mode = "both";
  std::optional<Order> order = run(coin_dao->maker_close_short_detail(100, 5, false, false, extra));
  ASSERT_TRUE(order && order->client_id);
  // The whole millisecond clock, then the index.
  EXPECT_EQ(*order->client_id, "1700000000125101");
  EXPECT_EQ(order->order_id, "x1");
  EXPECT_EQ(coin_dao->position_idx, 0);
  EXPECT_EQ(last_order()["sign_data"]["body"]["position_idx"], 0);
  EXPECT_EQ(last_order()["sign_data"]["body"]["order_link_id"], "1700000000125101");
  EXPECT_EQ(last_order()["send_data"]["orders"]["note"], "kept");

  // Any other mode, none included: 1 for the long side, 2 for the short side.
  for (const std::optional<std::string>& mode : {std::optional<std::string>(), std::optional<std::string>("long")}) {
    usd_dao->position_mode = mode;
    run(usd_dao->taker_open_long_detail(100, 5));
    EXPECT_EQ(last_order()["sign_data"]["body"]["position_idx"], 1);
    run(usd_dao->market_close_short_detail(100, 5));
    EXPECT_EQ(last_order()["sign_data"]["body"]["position_idx"], 2);
    EXPECT_EQ(usd_dao->position_idx, 2);
  }
  // The USDT-margined id keeps the clock's last 8 digits, leading zeros included.
  while (lib::number_util::get_index() != 998) {
  }
  EXPECT_EQ(*run(usd_dao->maker_open_short_detail(100, 5))->client_id, "00000125999");
  EXPECT_EQ(*run(usd_dao->maker_open_short_detail(100, 5))->client_id, "00000125100");
}

TEST_F(BybitV1Test, MarketSizesFollowEachProductsRule) {
  script("createOrder", {reply_step({{"id", 1}})});
  auto coin_dao = coin();
  auto usd_dao = usd();
  usd_dao->amount_precision = 3;
  struct Row {
    const char* name;
    std::function<asio::awaitable<std::optional<Order>>()> call;
    Json qty;  // null: none sent
  };
  const std::vector<Row> rows = {
      {"coin: the quote value wins", [&] { return coin_dao->market_open_short_detail(250, 5, 100); }, "100"},
      {"coin: else the amount", [&] { return coin_dao->market_close_long_detail(250, 5); }, "5"},
      {"usd: value over price", [&] { return usd_dao->market_open_long_detail(250, 5, 50); }, "0.2"},
      {"usd: value over price, closing", [&] { return usd_dao->market_close_short_detail(200, 5, 100); }, "0.5"},
      {"usd: else the amount", [&] { return usd_dao->market_open_long_detail(250, 5); }, "5"},
      {"no size at all", [&] { return coin_dao->market_open_long_detail(250, nullptr); }, nullptr},
  };
  for (const Row& row : rows) {
    run(row.call());
    const Json body = last_order()["sign_data"]["body"];
    if (row.qty.is_null()) {
      EXPECT_FALSE(body.contains("qty")) << row.name;
    } else {
      EXPECT_EQ(body["qty"], row.qty) << row.name;
    }
    EXPECT_FALSE(body.contains("price")) << row.name;
  }
  // A value without a usable price leaves the size null.
  run(usd_dao->market_open_long_detail(0, 5, 50));
  EXPECT_TRUE(last_order()["sign_data"]["body"]["qty"].is_null());
}

TEST_F(BybitV1Test, AnswersWithoutAnIdAndRefusals) {
  auto dao = usd();
  for (const Json& answer : {Json::object(), Json{{"id", nullptr}}, Json::array({1})}) {
    script("createOrder", {reply_step(answer)});
    const std::optional<Order> order = run(dao->taker_open_short_detail(10, 1));
    ASSERT_TRUE(order.has_value()) << answer;
    EXPECT_TRUE(order->order_id.is_null()) << answer;
    EXPECT_EQ(order->code, 200) << answer;
  }
  script("createOrder", {raise_step(10001)});
  expect_retry_refusal(dao->taker_close_long_detail(10, 1));
}

TEST_F(BybitV1Test, TheSetUpLearnsThePositionModeInTheProductsAttempts) {
  const Json oneway{{"positions", {{{"symbol", "BTCUSD"}, {"side", "both"}, {"total", "-1"}, {"free", "-1"}}}}};
  script("position", {reply_step(oneway)});
  auto coin_dao = coin();
  EXPECT_TRUE(run(coin_dao->init_account_conf()));
  EXPECT_EQ(coin_dao->position_mode, "both");
  EXPECT_EQ(coin_dao->position_idx, 0);
  EXPECT_EQ(calls_of("position").size(), 1u);
  EXPECT_TRUE(waits().empty());

  // Refused: the coin-margined object tries three times, the USDT-margined once.
  struct Row {
    const char* name;
    std::function<asio::awaitable<bool>()> call;
    std::size_t attempts;
  };
  auto coin_again = coin();
  auto usd_dao = usd();
  const std::vector<Row> rows = {
      {"coin", [&] { return coin_again->init_account_conf(); }, 3},
      {"usd", [&] { return usd_dao->init_account_conf(); }, 1},
  };
  for (const Row& row : rows) {
    script("position", {raise_step(3001)});
    channel->calls.clear();
    forget_waits();
    try {
      run(row.call());
      ADD_FAILURE() << row.name;
    } catch (const LogException& e) {
      EXPECT_EQ(e.log_key, "getPositionModeRetry") << row.name;
      EXPECT_EQ(e.get_request_code(), 3001) << row.name;
    }
    EXPECT_EQ(calls_of("position").size(), row.attempts) << row.name;
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>(row.attempts, 500ms)) << row.name;
  }
  // A malformed reply ends the set-up at once.
  script("position", {reply_step(Json{{"positions", "none"}})});
  forget_waits();
  try {
    run(usd_dao->init_account_conf());
    ADD_FAILURE() << "no error";
  } catch (const LogException& e) {
    EXPECT_EQ(e.log_key, "positionModeFormat");
    EXPECT_EQ(e.params, Json({{"name", "ETH/USDT永续"}}));
    EXPECT_EQ(e.print_str, "持仓模式配置解析失败");
  }
  EXPECT_TRUE(waits().empty());
  // Closed: nothing is asked.
  usd_dao->close();
  channel->calls.clear();
  EXPECT_TRUE(run(usd_dao->init_account_conf()));
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(BybitV1Test, LeverageGoesAsTheProductAsksIt) {
  script("adjustLeverage", {reply_step(Json::object())});
  auto coin_dao = coin();
  auto usd_dao = usd();
  EXPECT_TRUE(run(coin_dao->adjust_leverage(5, true, "long")));
  EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]), R"({"symbol":"BTCUSD","leverage":5})");
  EXPECT_TRUE(run(usd_dao->adjust_leverage(Json{{"buy_leverage", 5}, {"sell_leverage", 3}}, true, std::nullopt)));
  EXPECT_EQ(text(calls_of("adjustLeverage").back()["sign_data"]["body"]),
            R"({"symbol":"ETHUSDT","buy_leverage":5,"sell_leverage":3})");
  // One number is no pair: refused before anything is sent.
  EXPECT_FALSE(run(usd_dao->adjust_leverage(5, true, std::nullopt)));
  EXPECT_EQ(calls_of("adjustLeverage").size(), 2u);
}

TEST_F(BybitV1Test, RefreshesJudgeOnlyTheObjectsOwnEntries) {
  auto dao = usd();
  struct Row {
    const char* name;
    const char* operation;
    Json reply;
    bool refreshed;
  };
  const std::vector<Row> rows = {
      {"balance, another coin malformed", "balance",
       Json{{"balance", {{"BTC", {{"total", 1}}}, {"USDT", {{"total", "-1.5"}, {"free", "x"}}}}}}, true},
      {"positions, another symbol malformed", "position",
       Json{{"positions",
             {{{"symbol", "BTCUSDT"}, {"free", 1}},
              {{"symbol", "ETHUSDT"}, {"side", "both"}, {"total", -3}, {"free", -3}, {"averagePrice", 200}}}}},
       true},
      {"balance, its own malformed", "balance", Json{{"balance", {{"usdt", {{"free", 1}}}}}}, false},
      {"positions, its own malformed", "position", Json{{"positions", {{{"symbol", "ETHUSDT"}, {"total", 1}}}}}, false},
  };
  for (const Row& row : rows) {
    script(row.operation, {reply_step(row.reply)});
    const bool refreshed = std::string(row.operation) == "balance" ? run(dao->update_balance()) : run(dao->update_position());
    EXPECT_EQ(refreshed, row.refreshed) << row.name;
  }
  EXPECT_EQ(text(dao->cache_balance_data), R"({"usdt":{"total":-1.5,"free":0.0}})");
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long":{"total":0,"free":null,"averagePrice":null,"leverage":null},)"
            R"("short":{"total":3.0,"free":3.0,"averagePrice":200.0,"leverage":0.0}})");
  EXPECT_EQ(dao->position_mode, "both");
  EXPECT_EQ(dao->position_idx, 0);
  EXPECT_EQ(logs_of("balanceFormat").size(), 1u);
  EXPECT_EQ(logs_of("positionFormat").size(), 1u);
  EXPECT_TRUE(calls_of("balance")[0]["sign_data"]["params"].empty());

  // Hedge mode: the last entry's side is the mode; an isolated object's fillers say so.
  dao->isolated = true;
  script("position", {reply_step(Json{{"positions", {{{"symbol", "ETHUSDT"}, {"side", "short"}, {"total", 2},
                                                      {"free", 1}, {"leverage", 4}}}}})});
  EXPECT_TRUE(run(dao->update_position()));
  EXPECT_EQ(dao->position_mode, "short");
  EXPECT_EQ(text(dao->cache_position_data["long"]),
            R"({"total":0,"free":null,"averagePrice":null,"leverage":null,"isolated":true})");
  EXPECT_FALSE(dao->cache_position_data["short"].contains("isolated"));
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 4.0);
}

}  // namespace
