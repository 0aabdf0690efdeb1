// The Bitget contract order objects, the current one and its earlier twin,
// which must behave alike: the margin coin their initialisation requires and
// the largest size they let the exchange work out.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/common/bitget/v1/bitget_future_order.h"
#include "dao_v2/common/bitget/v2/bitget_future_order.h"
#include "exceptions/common_exception.h"
#include "support/venue_order_dao.h"

namespace {

using dao_v2::common::bitget::v1::bitget_future_order::BitgetFutureOrder;
using dao_v2::common::bitget::v2::bitget_future_order::BitgetV2FutureOrder;
using exceptions::common_exception::CommonException;
using lib::Json;
using lib::decimal_util::Value;

template <class Order>
class BitgetFutureOrderTest : public support::venue_order_dao::VenueFixture {
 protected:
  std::shared_ptr<Order> make(std::optional<std::string> margin_coin = std::string("USDT")) {
    auto made = std::make_shared<Order>(std::weak_ptr<void>(), channel, "ethusdt:bitget", std::string("key-1"),
                                        std::string("grid"), Json(nullptr), std::move(margin_coin));
    made->set_engine_context(engine);
    return made;
  }
  void SetUp() override { venue = adopt(make()); }
  std::shared_ptr<Order> venue;
};

using Classes = ::testing::Types<BitgetV2FutureOrder, BitgetFutureOrder>;
TYPED_TEST_SUITE(BitgetFutureOrderTest, Classes);

// A result as the test compares it: its Json, null for none.
Json json_of(const Value& value) {
  if (value.is_absent()) return nullptr;
  return dao_v2::common::base_conf::value_json(value);
}

TYPED_TEST(BitgetFutureOrderTest, TheConstructorPassesItsArgumentsOnAndMarksAFuture) {
  auto order = std::make_shared<TypeParam>(std::weak_ptr<void>(), this->channel, "ethusdt:bitget",
                                           std::optional<std::string>(), std::string("grid"), Json(true),
                                           std::optional<std::string>("USDT"));
  EXPECT_EQ(order->identifier, "ethusdt:bitget");
  EXPECT_FALSE(order->api_key_id);
  EXPECT_EQ(order->request_origin, "grid");
  EXPECT_EQ(order->isolated, true);
  EXPECT_EQ(order->margin_coin, "USDT");
  EXPECT_EQ(order->trade_type, "future");
  EXPECT_FALSE(order->key_type);
}

TYPED_TEST(BitgetFutureOrderTest, ClosingGivesTheFreePositionOfTheSideAsRead) {
  auto& dao = *this->venue_dao;
  dao.cache_position_data = Json{{"long", {{"free", 2.345678}}}, {"short", {{"free", 3}}}};
  // A buy closes the short position, a sell the long one; nothing is converted or rounded.
  EXPECT_EQ(json_of(this->run(this->venue->get_max_free_sheet(2000, true, true, true, 20, true))), 3);
  EXPECT_EQ(json_of(this->run(this->venue->get_max_free_sheet(2000, false, true))), 2.345678);
  EXPECT_TRUE(dao.leverage_asks.empty());
  EXPECT_TRUE(dao.margin_reads.empty());
  EXPECT_TRUE(dao.size_requests.empty());

  dao.position_ok = false;
  EXPECT_TRUE(this->run(this->venue->get_max_free_sheet(2000, true, true)).is_absent());
  dao.position_ok = true;
  dao.cache_position_data = Json{{"long", {{"free", 1}}}};
  EXPECT_TRUE(this->run(this->venue->get_max_free_sheet(2000, true, true)).is_absent());
}

TYPED_TEST(BitgetFutureOrderTest, OpeningSettlesTheLeverageBeforeAnyBalance) {
  struct Case {
    const char* what;
    Json leverage;
    bool auto_leverage;
    bool is_bid;
    double own_leverage;
    std::vector<std::string> asks;  // the sides whose leverage is asked
    Json sent;                      // the leverage the size request carries
  };
  const std::vector<Case> cases = {
      {"a given leverage wins over auto", 20, true, true, 1, {}, 20},
      {"the object's own", nullptr, false, true, 1, {}, 1},
      {"the object's own, changed", nullptr, false, false, 7, {}, 7},
      {"the long side's for a buy", nullptr, true, true, 1, {"long"}, 8},
      {"the short side's for a sell", nullptr, true, false, 1, {"short"}, 3},
  };
  for (const Case& c : cases) {
    this->venue_dao = std::make_shared<support::venue_order_dao::VenueOrderDao>();
    this->venue = this->adopt(this->make());
    this->venue->leverage = c.own_leverage;
    auto& dao = *this->venue_dao;
    dao.leverage_of = {{"long", 8}, {"short", 3}};
    dao.margin_free_balance = Json(50);
    dao.size_reply = 12.345;
    const Value size = this->run(this->venue->get_max_free_sheet(2000.5, c.is_bid, false, true, c.leverage,
                                                                  c.auto_leverage));
    // The exchange's answer unchanged: no conversion, no rounding.
    EXPECT_EQ(json_of(size), 12.345) << c.what;
    EXPECT_EQ(dao.leverage_asks, c.asks) << c.what;
    ASSERT_EQ(dao.size_requests.size(), 1u) << c.what;
    EXPECT_EQ(dao.size_requests[0].open_price, 2000.5) << c.what;
    EXPECT_EQ(dao.size_requests[0].open_amount, 50) << c.what;
    EXPECT_EQ(dao.size_requests[0].leverage, c.sent) << c.what;
  }
}

TYPED_TEST(BitgetFutureOrderTest, AnAutomaticLeverageThatCannotBeHadGivesNoneBeforeAnyBalance) {
  auto& dao = *this->venue_dao;
  dao.margin_free_balance = Json(50);
  this->free_balance(100);
  EXPECT_TRUE(this->run(this->venue->get_max_free_sheet(2000, true, false, true, nullptr, true)).is_absent());
  EXPECT_EQ(dao.leverage_asks, std::vector<std::string>{"long"});
  EXPECT_TRUE(dao.margin_reads.empty());
  EXPECT_TRUE(dao.balance_updates.empty());
  EXPECT_TRUE(dao.size_requests.empty());
}

TYPED_TEST(BitgetFutureOrderTest, TheFreeMarginFallsBackOnTheFreeBalanceOnlyWhenMissing) {
  struct Case {
    const char* what;
    Json margin;   // the free margin read
    Json balance;  // the free balance of the margin asset; null: none
    bool falls_back;
    Json amount;  // open_amount of the size request; null: no request
    Json result;
  };
  const std::vector<Case> cases = {
      {"the margin", 50, 100, false, 50, 4},
      {"no margin: the balance", nullptr, 100, true, 100, 4},
      {"a zero margin stands, without a request", 0, 100, false, nullptr, 0},
      {"a zero balance too", nullptr, 0.0, true, nullptr, 0},
      {"neither", nullptr, nullptr, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    this->venue_dao = std::make_shared<support::venue_order_dao::VenueOrderDao>();
    this->venue = this->adopt(this->make());
    auto& dao = *this->venue_dao;
    dao.margin_free_balance = c.margin;
    if (!c.balance.is_null()) this->free_balance(c.balance);
    dao.size_reply = 4;
    const Value size = this->run(this->venue->get_max_free_sheet(2000, false, false, false));
    EXPECT_EQ(json_of(size), c.result) << c.what;
    EXPECT_EQ(dao.margin_reads, std::vector<bool>{false}) << c.what;  // is_update passes through
    EXPECT_EQ(dao.balance_updates.size(), c.falls_back ? 1u : 0u) << c.what;
    if (c.amount.is_null()) {
      EXPECT_TRUE(dao.size_requests.empty()) << c.what;
    } else {
      ASSERT_EQ(dao.size_requests.size(), 1u) << c.what;
      EXPECT_EQ(dao.size_requests[0].open_amount, c.amount) << c.what;
    }
  }
  // The integer zero, as the strategies compare it.
  EXPECT_TRUE(json_of(Value(0)).is_number_integer());
}

TYPED_TEST(BitgetFutureOrderTest, AFailedSizeRequestGivesNoneAndTheUnitCaseDoesNotMatter) {
  auto& dao = *this->venue_dao;
  dao.margin_free_balance = Json(50);
  dao.size_reply = nullptr;
  EXPECT_TRUE(this->run(this->venue->get_max_free_sheet(2000, true, false)).is_absent());
  // A pair of another unit is sized by the exchange all the same.
  this->venue->unit = "btc/usd";
  this->venue->contract_value = std::nullopt;
  dao.size_reply = 9;
  EXPECT_EQ(json_of(this->run(this->venue->get_max_free_sheet(2000, true, false))), 9);
}

TYPED_TEST(BitgetFutureOrderTest, ADataAccessObjectWithoutTheSizeRequestRefusesIt) {
  // What every data-access class answers until the Bitget one computes it.
  auto plain = std::make_shared<support::fake_order_dao::FakeOrderDao>();
  plain->margin_free_balance = Json(50);
  this->venue->dao = plain;
  try {
    this->run(this->venue->get_max_free_sheet(2000, true, false));
    ADD_FAILURE() << "no raise";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10030);
  }
}

// The order object's own initialisation, on a pair record of `type` and `market`,
// in a context of its own.
void store_pair(lib::engine_context::EngineContextPtr& engine, const char* market, const char* type) {
  engine = std::make_shared<lib::engine_context::EngineContext>();
  const Json record{{"name", "ETH/USDT"},  {"coin", "ETH"},        {"currency", "USDT"},   {"price_precision", 2},
                    {"amount_precision", 0},
                    {"price_step", 0.01},  {"symbol", "ETHUSDT"},  {"type", type},         {"market", market},
                    {"amount_min", 1},     {"price_min", 0.01},    {"contract_val", 0.01}, {"unit", "ETH"},
                    {"pos_currency_cont", false}};
  engine->get<dao::coin::CoinContext>().store("ethusdt:bitget", std::make_shared<const Json>(record),
                                              static_cast<std::int64_t>(support::order_fixture::START) + 3600);
}

TYPED_TEST(BitgetFutureOrderTest, InitRequiresAMarginCoinOnlyAfterTheObjectIsReady) {
  // No data-access class serves the pair: false, and the missing coin is not looked at.
  store_pair(this->engine, "nosuch", "swap");
  auto without = this->make(std::nullopt);
  EXPECT_FALSE(this->run(without->init()));
  without->close();

  // A pair whose data-access object comes up: ready with a margin coin,
  // refused without one.
  store_pair(this->engine, "binance", "spot");
  auto with = this->make();
  EXPECT_TRUE(this->run(with->init()));
  with->close();
  auto bare = this->make(std::nullopt);
  try {
    this->run(bare->init());
    ADD_FAILURE() << "no raise";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "需要传入保证金币种");
    EXPECT_EQ(e.get_code(), 304);
    EXPECT_FALSE(e.get_log_key());
  }
  bare->close();
  this->clock.advance(*this->loop, std::chrono::seconds(120));
}

}  // namespace
