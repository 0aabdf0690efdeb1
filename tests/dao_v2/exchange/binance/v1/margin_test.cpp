#include "dao_v2/exchange/binance/v1/margin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"

namespace {

using binance_dao_test_support::BinanceDaoFixture;
using binance_dao_test_support::IDENTIFIER;
using binance_dao_test_support::intent;
using binance_dao_test_support::reply_file;
using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::margin::BinanceV1MarginDao;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

class BinanceMarginDaoTest : public BinanceDaoFixture {
 protected:
  void SetUp() override {
    BinanceDaoFixture::SetUp();
    channel->fallback = [this](const support::FakeChannel::Call& call) {
      support::FakeChannel::Step step;
      const std::string method = operation_of(call);
      if (method == "getBrokerInfo") step.reply = reply_file("relay_broker_info.json");
      if (method == "createOrder") step = order_step;
      if (method == "balance") step = balance_step;
      if (method == "maxBorrowable") step = borrow_step;
      return step;
    };
  }
  std::shared_ptr<BinanceV1MarginDao> make_dao(bool isolated) {
    auto made = std::make_shared<BinanceV1MarginDao>(channel, IDENTIFIER, "ETHUSDT", "key-1", isolated);
    made->set_engine_context(engine);
    EXPECT_TRUE(run(made->init()));
    return made;
  }

  support::FakeChannel::Step balance_step = reply_step(reply_file("relay_margin_cross_balance.json"));
  support::FakeChannel::Step order_step = reply_step(Json{{"id", 12345}});
  support::FakeChannel::Step borrow_step = reply_step(Json{{"amount", "3"}, {"borrowLimit", 5}});
};

TEST_F(BinanceMarginDaoTest, OrdersGoToTheAccountOfTheMarginMode) {
  auto cross = make_dao(false);
  EXPECT_EQ(cross->client->margin_type, "cross");
  run(cross->taker_open_long_detail(100.0, 0.5, true, false));
  EXPECT_EQ(text(calls_of("createOrder").back()["sign_data"]["body"]),
            R"({"symbol": "ETHUSDT", "isIsolated": "FALSE", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", )"
            R"("quantity": "0.5", "price": "100", "newOrderRespType": "RESULT", )"
            R"("newClientOrderId": "x-RELAY001s00000125101", "sideEffectType": "AUTO_REPAY"})");

  auto isolated = make_dao(true);
  EXPECT_EQ(isolated->client->margin_type, "isolated");
  const std::optional<Order> order = run(isolated->market_close_long_detail(nullptr, 2));
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(order->order_id, 12345);
  EXPECT_EQ(text(calls_of("createOrder").back()["sign_data"]["body"]),
            R"({"symbol": "ETHUSDT", "isIsolated": "TRUE", "side": "SELL", "type": "MARKET", )"
            R"("newOrderRespType": "RESULT", "quantity": "2", "newClientOrderId": "x-RELAY001s00000125102"})");
  EXPECT_EQ(calls_of("createOrder").back()["send_data"]["marginType"], "isolated");

  // The switch changes what later requests carry, and sends nothing.
  const std::size_t sent = channel->calls.size();
  for (const auto& [mode, flag, type] : std::vector<std::tuple<std::string, bool, std::string>>{
           {"isolated", true, "isolated"}, {"cross", false, "cross"}, {"ISOLATED", false, "cross"}}) {
    EXPECT_TRUE(run(cross->adjust_margin_mode_detail(mode)));
    EXPECT_EQ(cross->isolated, flag) << mode;
    EXPECT_EQ(cross->client->margin_type, type) << mode;
  }
  EXPECT_EQ(channel->calls.size(), sent);
}

TEST_F(BinanceMarginDaoTest, ARefusedMarginOrderCarriesItsOrder) {
  auto dao = make_dao(false);
  order_step = raise_step(10001, "network");
  try {
    run(dao->maker_open_short_detail(1, 1, false, true));
    ADD_FAILURE() << "no refusal";
  } catch (const CommonException& e) {
    const auto* order = std::get_if<Order>(&e.get_data());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->code, 10001);
    EXPECT_TRUE(order->is_retry());
    EXPECT_EQ(order->client_id, "x-RELAY001s00000125101");
  }
}

TEST_F(BinanceMarginDaoTest, TheBorrowSlotServesOneAssetForTenSeconds) {
  auto dao = make_dao(false);
  EXPECT_EQ(run(dao->borrow_limit_details("btc")), 5.0);
  later(5);
  EXPECT_EQ(run(dao->max_borrow_details("btc")), 3.0);
  EXPECT_EQ(calls_of("maxBorrowable").size(), 1u);
  // Another asset asks for itself and never sees the first one's figures.
  borrow_step = reply_step(Json{{"amount", 7}, {"borrowLimit", "0.5"}});
  EXPECT_EQ(run(dao->max_borrow_details("usdt")), 0.5);
  EXPECT_EQ(run(dao->borrow_limit_details("usdt")), 0.5);
  EXPECT_EQ(calls_of("maxBorrowable").size(), 2u);
  EXPECT_EQ(text(calls_of("maxBorrowable").back()["sign_data"]["params"]), R"({"asset": "USDT"})");
  // The 10 s run from the request's start: 11 s later it asks again.
  later(11);
  borrow_step = reply_step(Json{{"amount", 4}});
  EXPECT_EQ(run(dao->max_borrow_details("usdt")), 0.5);  // an unusable reply keeps the slot
  EXPECT_EQ(run(dao->max_borrow_details("usdt")), 0.5);
  EXPECT_EQ(calls_of("maxBorrowable").size(), 4u);
  EXPECT_EQ(run(dao->max_borrow_details("btc")), nullptr);
  // is_update always asks.
  borrow_step = reply_step(Json{{"amount", 2}, {"borrowLimit", 2}});
  EXPECT_EQ(run(dao->max_borrow_details("usdt")), 2.0);
  EXPECT_EQ(run(dao->max_borrow_details("usdt", true)), 2.0);
  EXPECT_EQ(calls_of("maxBorrowable").size(), 7u);

  borrow_step = raise_step(3001);
  EXPECT_THROW(run(dao->max_borrow_details("usdt", true)), CommonException);
  EXPECT_EQ(dao->cache_max_amount, 2.0);
}

TEST_F(BinanceMarginDaoTest, CrossBalancesCarryWhatIsOwedAndBorrowed) {
  auto dao = make_dao(false);
  ASSERT_TRUE(run(dao->update_balance(false)));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"eth": {"total": 2.0, "free": 1.5, "repay": 1.50000012, "borrowed": 1.5}, )"
            R"("usdt": {"total": 300.0, "free": 250.0, "repay": 0.0, "borrowed": 0.0}})");
  EXPECT_EQ(calls_of("balance").back()["url"], "/binance/margin/v6/balance");
  EXPECT_EQ(run(dao->get_need_repay("eth")), 1.50000012);
  EXPECT_EQ(run(dao->get_borrowed_number("usdt")), 0.0);
  EXPECT_EQ(run(dao->get_need_repay("btc")), nullptr);

  // A missing asset: repay and borrowed read none. A failed refresh: none.
  balance_step = reply_step(Json{{"balance", Json::object()}});
  EXPECT_EQ(run(dao->get_need_repay("eth", true)), nullptr);
  EXPECT_EQ(text(dao->cache_balance_data["eth"]), R"({"total": 0, "free": null, "repay": null, "borrowed": null})");
  balance_step = raise_step(3001);
  EXPECT_EQ(run(dao->get_borrowed_number("eth", true)), nullptr);
}

TEST_F(BinanceMarginDaoTest, IsolatedBalancesComeFromThePairsOwnAccount) {
  auto dao = make_dao(true);
  balance_step = reply_step(reply_file("relay_margin_isolated_balance.json"));
  // Another symbol's malformed entry is not read.
  ASSERT_TRUE(run(dao->update_balance(false)));
  EXPECT_EQ(text(dao->cache_balance_data),
            R"({"eth": {"total": 1.0, "free": 0.5, "repay": 0.12445679, "borrowed": 0.123456789}, )"
            R"("usdt": {"total": 100.0, "free": 90.0, "repay": 10.0, "borrowed": 10.0}})");
  EXPECT_FALSE(calls_of("balance").back()["send_data"].contains("forward"));

  balance_step = reply_step(Json{{"balance", {{"BTCUSDT", Json::object()}}}});
  EXPECT_FALSE(run(dao->update_balance(true)));
  balance_step = reply_step(Json{{"balance", {{"ETHUSDT", Json::object()}}}});
  EXPECT_TRUE(run(dao->update_balance(true)));
  EXPECT_EQ(dao->cache_balance_data["usdt"]["total"], 0);
}

}  // namespace
