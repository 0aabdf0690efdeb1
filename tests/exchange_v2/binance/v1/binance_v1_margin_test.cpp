#include "exchange_v2/binance/v1/binance_v1_margin.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange_v2/binance/v1/binance_test_support.h"

namespace {

using exchange_v2::binance::v1::binance_v1_margin::BinanceMargin;
using lib::Json;

std::shared_ptr<BinanceMargin> margin_client(const char* margin_type,
                                             std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr) {
  auto made = std::make_shared<BinanceMargin>(std::move(channel), Json("ethmarginusdt:binance"), "ETHUSDT", "key-7");
  made->margin_type = margin_type;
  return made;
}

TEST(BinanceMarginDescriptors, ConstructionStartsOnTheCrossAccount) {
  BinanceMargin made(nullptr, Json("ethmarginusdt:binance"), "ETHUSDT", "key-7");
  EXPECT_EQ(made.trade_type, "margin");
  EXPECT_EQ(made.market, "binance");
  EXPECT_EQ(made.margin_type, "cross");
  EXPECT_FALSE(made.sub_market);
  EXPECT_EQ(made.coin_key, std::nullopt);
  EXPECT_EQ(made.currency_key, std::nullopt);
}

class BinanceMarginTest : public binance_test_support::ChannelFixture {};

TEST_F(BinanceMarginTest, EveryRequestLeavesAsAMarginRequest) {
  auto c = margin_client("isolated", channel);
  channel->reply(Json{{"amount", "1.5"}, {"borrowLimit", "60"}});
  EXPECT_EQ(run(c->max_borrow("usdt")), (Json{{"amount", "1.5"}, {"borrowLimit", "60"}}));
  run(c->get_balance());
  run(c->create_order());
  run(c->get_order(1));
  run(c->get_order_by_client_id("c"));
  run(c->cache_order_trade());
  run(c->get_order_trade());
  run(c->get_open_orders());
  run(c->get_orders());
  run(c->cancel_order(1));
  run(c->get_trade_fee());
  run(c->borrow("usdt", 1));
  run(c->repay("usdt", 1));
  ASSERT_EQ(channel->calls.size(), 13u);
  for (const auto& call : channel->calls) {
    const std::string url = call.data["url"];
    const bool multi = url == "/binance/margin/v6/balance" || url == "/binance/margin/v6/orderDetails" ||
                       url == "/binance/margin/v6/cancelOrder";
    EXPECT_EQ(call.data.contains("accMultiMode"), multi) << url;
    EXPECT_EQ(call.data["trade_type"], "margin") << url;
    EXPECT_EQ(call.data["market"], "binance") << url;
    EXPECT_EQ(call.data["method"], "forward") << url;
  }
}

}  // namespace
