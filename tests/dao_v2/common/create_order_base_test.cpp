#include "dao_v2/common/create_order_base.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "exceptions/common_exception.h"
#include "support/loop_runner.h"
#include "support/order_chain_dao.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return a placement; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using dao_v2::common::create_order_base::CreateOrderBase;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using dao_v2::exchange::order_intent::verb_shape;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

// What one form of a verb answered, in one shape for both kinds of result.
struct Answer {
  Json code = nullptr;  // none for the forms without a code
  PlacementResult result;
};

asio::awaitable<Answer> answer_of(asio::awaitable<PlacementResult> call) {
  PlacementResult result = co_await std::move(call);
  co_return Answer{nullptr, std::move(result)};
}
asio::awaitable<Answer> answer_of(asio::awaitable<ReturnCodeResult<PlacementResult>> call) {
  ReturnCodeResult<PlacementResult> got = co_await std::move(call);
  co_return Answer{got.code, std::move(got.result)};
}

// One of the 48 verbs, called with a price of 101.5, a size of 3 and the given options.
struct Verb {
  std::string name;
  std::string base;
  bool no_reduce_only;
  bool return_code;
  bool market;
  std::function<asio::awaitable<Answer>(CreateOrderBase&, bool return_message, Json extra)> call;
};

std::vector<Verb> all_verbs() {
  std::vector<Verb> verbs;
#define LIMIT_FORM(base, form, no_reduce, code)                                                               \
  verbs.push_back({#form, #base, no_reduce, code, false, [](CreateOrderBase& o, bool return_message, Json extra) { \
                     return answer_of(o.form(101.5, 3, false, std::nullopt, return_message, std::nullopt,    \
                                             std::nullopt, std::move(extra)));                               \
                   }});
#define MARKET_FORM(base, form, no_reduce, code)                                                              \
  verbs.push_back({#form, #base, no_reduce, code, true, [](CreateOrderBase& o, bool return_message, Json extra) { \
                     return answer_of(o.form(101.5, 3, nullptr, false, std::nullopt, return_message,         \
                                             std::nullopt, std::nullopt, std::move(extra)));                 \
                   }});
#define FOUR(FORM, verb)                          \
  FORM(verb, verb, false, false)                  \
  FORM(verb, verb##_no_reduce_only, true, false)  \
  FORM(verb, verb##_return_code, false, true)     \
  FORM(verb, verb##_no_reduce_only_return_code, true, true)
#define LIMIT(verb) FOUR(LIMIT_FORM, verb)
#define MARKET(verb) FOUR(MARKET_FORM, verb)
  DAO_V2_ORDER_VERBS(LIMIT, MARKET)
#undef LIMIT
#undef MARKET
#undef FOUR
#undef LIMIT_FORM
#undef MARKET_FORM
  return verbs;
}

class CreateOrderBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { order->dao = dao; }
  Answer run(const Verb& verb, bool return_message = false, Json extra = nullptr) {
    return support::run_on(loop, verb.call(*order, return_message, std::move(extra)));
  }
  const Verb& verb(const std::string& name) {
    for (const Verb& one : verbs) {
      if (one.name == name) return one;
    }
    throw std::invalid_argument(name);
  }

  conf::loop_config::Loop loop = conf::loop_config::get_event_loop();
  std::shared_ptr<support::OrderChainDao> dao = std::make_shared<support::OrderChainDao>();
  std::shared_ptr<CreateOrderBase> order =
      std::make_shared<CreateOrderBase>(std::weak_ptr<void>(), CreateOrderBase::Channel(), "BTC_USDT");
  const std::vector<Verb> verbs = all_verbs();
};

TEST_F(CreateOrderBaseTest, EveryVerbPlacesTheOrderOfItsName) {
  ASSERT_EQ(verbs.size(), 48u);
  for (const Verb& one : verbs) {
    dao->intents.clear();
    const Answer answer = run(one, false, Json{{"must_reduce_only", true}, {"tag", 1}});
    ASSERT_EQ(dao->intents.size(), 1u) << one.name;
    const auto& intent = dao->intents[0];
    const auto shape = verb_shape(one.base);
    EXPECT_EQ(intent.kind, shape.kind) << one.name;
    EXPECT_EQ(intent.side, shape.side) << one.name;
    EXPECT_EQ(intent.position_side, shape.position_side) << one.name;
    EXPECT_EQ(intent.reduce_only, shape.reduce_only) << one.name;
    EXPECT_EQ(intent.price, 101.5) << one.name;
    EXPECT_EQ(intent.amount, 3) << one.name;
    EXPECT_TRUE(intent.trade.is_null()) << one.name;
    EXPECT_FALSE(intent.auto_repay) << one.name;
    EXPECT_FALSE(intent.auto_borrow) << one.name;
    // The no-reduce-only forms overwrite the caller's flag; the others pass it through.
    EXPECT_EQ(intent.extra, (Json{{"must_reduce_only", !one.no_reduce_only}, {"tag", 1}})) << one.name;
    if (one.return_code) {
      EXPECT_EQ(answer.code, 200) << one.name;
    } else {
      EXPECT_TRUE(answer.code.is_null()) << one.name;
    }
    const auto& placed = dao_v2::exchange::base::placed_order(answer.result);
    ASSERT_TRUE(placed) << one.name;
    EXPECT_EQ(placed->order_id, "1") << one.name;
  }
}

TEST_F(CreateOrderBaseTest, AVerbWithoutOptionsSendsAnEmptyMapOrOnlyTheFlag) {
  support::run_on(loop, order->maker_close_long(101.5, 3));
  support::run_on(loop, order->maker_close_long_no_reduce_only(101.5, 3));
  support::run_on(loop, order->market_open_short(100));
  ASSERT_EQ(dao->intents.size(), 3u);
  EXPECT_EQ(dao->intents[0].extra, Json::object());
  EXPECT_EQ(dao->intents[1].extra, (Json{{"must_reduce_only", false}}));
  // A market verb with a price only: no size, no value.
  EXPECT_TRUE(dao->intents[2].amount.is_null());
  EXPECT_TRUE(dao->intents[2].trade.is_null());
  EXPECT_EQ(dao->intents[2].price, 100);
}

TEST_F(CreateOrderBaseTest, MarginOptionsAndTheMarketValueReachTheDataAccessObject) {
  support::run_on(loop, order->market_open_long(100, nullptr, 250, false, std::nullopt, false, true, true));
  ASSERT_EQ(dao->intents.size(), 1u);
  EXPECT_EQ(dao->intents[0].trade, 250);
  EXPECT_TRUE(dao->intents[0].auto_repay);
  EXPECT_TRUE(dao->intents[0].auto_borrow);
}

TEST_F(CreateOrderBaseTest, ARefusalComesBackWithItsCodeAndOrder) {
  dao->place = [](const auto&) -> std::optional<Order> {
    throw CommonException({.message = "余额不足", .code = 10005, .data = Order{.client_id = "c1", .code = 10005}});
  };
  const Answer plain = run(verb("taker_open_long"));
  ASSERT_TRUE(dao_v2::exchange::base::placed_order(plain.result));
  EXPECT_EQ(dao_v2::exchange::base::placed_order(plain.result)->client_id, "c1");
  const Answer coded = run(verb("taker_open_long_no_reduce_only_return_code"), true);
  EXPECT_EQ(coded.code, 10005);
  const auto& with_message = std::get<OrderWithMessage>(coded.result);
  EXPECT_EQ(with_message.message, "余额不足");
  EXPECT_EQ(with_message.order->client_id, "c1");

  // A refusal without an order: a plain verb answers none, a coded one still two items.
  dao->place = [](const auto&) -> std::optional<Order> { throw CommonException({.message = "x", .code = 10001}); };
  EXPECT_FALSE(dao_v2::exchange::base::placed_order(run(verb("maker_open_short")).result));
  EXPECT_EQ(run(verb("maker_open_short_return_code")).code, 10001);
}

TEST_F(CreateOrderBaseTest, AnUnexpectedFailurePassesUnlessAMessageIsAskedFor) {
  dao->place = [](const auto&) -> std::optional<Order> { throw std::runtime_error("boom"); };
  for (const char* name : {"taker_close_short", "taker_close_short_no_reduce_only", "taker_close_short_return_code",
                           "taker_close_short_no_reduce_only_return_code"}) {
    EXPECT_THROW(run(verb(name)), std::runtime_error) << name;
  }
  const Answer coded = run(verb("market_close_long_return_code"), true);
  EXPECT_EQ(coded.code, 304);
  EXPECT_NE(std::get<OrderWithMessage>(coded.result).message.find("boom"), std::string::npos);
  EXPECT_FALSE(std::get<OrderWithMessage>(coded.result).order);
}

TEST_F(CreateOrderBaseTest, AVerbNeedsTheDataAccessObject) {
  order->dao.reset();
  EXPECT_THROW(run(verb("maker_open_long")), std::logic_error);
}

}  // namespace
