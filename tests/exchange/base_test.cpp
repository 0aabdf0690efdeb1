/*
 * Checks that the market client turns its calls into request descriptors and reads the answers
 * back into orders. The tests share a fake channel with the client: it plays back scripted replies
 * or errors and records what was sent, so a test queues an answer, runs one coroutine on the loop,
 * and then looks at the result or the recorded call. Descriptors are compared as exact text, which
 * fixes key order and number format along with the values. The remaining tests cover how missing
 * pair and key values are filled in, how replies and errors become orders, and that the spot, swap
 * and future clients behave like the base.
 */
#include "exchange/base.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/common_exception.h"
#include "exchange/future.h"
#include "exchange/spot.h"
#include "exchange/swap.h"
#include "lib/json_util.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"

namespace {

using exceptions::common_exception::CommonException;
using exchange::base::BaseMarket;
using lib::Json;
using model::order_model::Order;
using support::FakeChannel;

using Operation = std::function<asio::awaitable<void>(BaseMarket&)>;

// One row of the operation table: the name labels a failure, the call runs the operation on a
// client, and the expected text is the whole descriptor that must go out.
struct OperationCase {
  const char* name;
  Operation call;
  const char* expected;
};

// Covers the arguments that the short calls leave at their defaults. The null price goes out as
// null, 1.5e-07 as "0.00000015" without an exponent, and the pair "x:y" replaces the client's own.
asio::awaitable<void> create_close_order(BaseMarket& m) {
  co_await m.create_order("ask", nullptr, 1.5e-07, "close", true, "x:y", "market");
}

// Built in a plain function: GCC 12 refuses brace lists inside coroutine lambdas.
std::vector<OperationCase> operation_table() {
  // The lambdas capture nothing on purpose worth keeping: captures of a coroutine lambda live in
  // the lambda object, not in the coroutine frame, so they would dangle if that object went first.
  // In the expected texts api_key_id usually comes last, because the client appends it to a
  // descriptor that lacks it.
  return {
      {"balance", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_balance(); },
       R"({"method": "balance", "db_key": "btcspotusdt:binance", "is_fresh": true, "api_key_id": "key-1"})"},
      {"balance of another pair",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_balance("ethswapusdt:binance"); },
       R"({"method": "balance", "db_key": "ethswapusdt:binance", "is_fresh": true, "api_key_id": "key-1"})"},
      {"position", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_position(); },
       R"({"method": "position", "db_key": "btcspotusdt:binance", "is_fresh": true, "api_key_id": "key-1"})"},
      {"create_order with decimal texts",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.create_order("bid", 1e-05, 100.0); },
       R"({"method": "create_order", "db_key": "btcspotusdt:binance", "price": "0.00001", "amount": "100", )"
       R"("post_only": false, "side": "bid", "op": "open", "price_type": "limit", "api_key_id": "key-1"})"},
      {"create_order of a closing market order", create_close_order,
       R"({"method": "create_order", "db_key": "x:y", "price": null, "amount": "0.00000015", "post_only": true, )"
       R"("side": "ask", "op": "close", "price_type": "market", "api_key_id": "key-1"})"},
      {"order", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_order("42"); },
       R"({"method": "order", "db_key": "btcspotusdt:binance", "order_id": "42", "api_key_id": "key-1"})"},
      {"order by client id", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_order_by_client_id("c1"); },
       R"({"method": "order_by_client_id", "db_key": "btcspotusdt:binance", "client_id": "c1", "api_key_id": "key-1"})"},
      {"cancel", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.cancel_order(9); },
       R"({"method": "cancel_order", "db_key": "btcspotusdt:binance", "order_id": 9, "api_key_id": "key-1"})"},
      {"transfer to another pair",
       [](BaseMarket& m) -> asio::awaitable<void> {
         // The source is left out, so the client's pair becomes from_db_key. The descriptor has no
         // db_key of its own at that point, which is why the filled-in one follows to_db_key.
         co_await m.transfer("USDT", 10, std::nullopt, "ethswapusdt:binance");
       },
       R"({"method": "transfer", "currency": "USDT", "amount": 10, "from_db_key": "btcspotusdt:binance", )"
       R"("to_db_key": "ethswapusdt:binance", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"trade fee", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_trade_fee(); },
       R"({"method": "trade_fee", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"fills without order id", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_order_trade(); },
       R"({"method": "order_trade", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"fills of one order",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_order_trade(std::nullopt, "123"); },
       R"({"method": "order_trade", "db_key": "btcspotusdt:binance", "orderId": "123", "api_key_id": "key-1"})"},
      {"fund ratio", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_fund_ratio(); },
       R"({"method": "fund_ratio", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"leverage", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_leverage(); },
       R"({"method": "get_leverage", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"adjust leverage", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.adjust_leverage(std::nullopt, 20); },
       R"({"method": "leverage", "db_key": "btcspotusdt:binance", "leverage": 20, "api_key_id": "key-1"})"},
      {"adjust leverage without a value", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.adjust_leverage(); },
       R"({"method": "leverage", "db_key": "btcspotusdt:binance", "leverage": null, "api_key_id": "key-1"})"},
      {"margin type",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.adjust_margin_type(std::nullopt, "crossed"); },
       R"({"method": "margin_type", "db_key": "btcspotusdt:binance", "margin_type": "crossed", "api_key_id": "key-1"})"},
      {"margin mode", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_margin_mode(); },
       R"({"method": "get_margin_mode", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"max withdraw gets the pair from the client",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_max_withdraw("BTC"); },
       R"({"method": "get_max_withdraw", "coin": "BTC", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"max free size", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_max_free_size(); },
       R"({"method": "get_max_free_size", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"position mode", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_position_mode(); },
       R"({"method": "get_position_mode", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"position model",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.adjust_position_model(std::nullopt, "dual"); },
       R"({"method": "position_model", "db_key": "btcspotusdt:binance", "position_model": "dual", "api_key_id": "key-1"})"},
      {"fund history", [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_fund_history(); },
       R"({"method": "fund_history", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})"},
      {"fund history from a time",
       [](BaseMarket& m) -> asio::awaitable<void> { co_await m.get_fund_history("a:b", 1700000000000); },
       R"({"method": "fund_history", "db_key": "a:b", "start_time": 1700000000000, "api_key_id": "key-1"})"},
      {"cache balance goes out as it stands",
       [](BaseMarket& m) -> asio::awaitable<void> {
         // Called on the class with the client's channel, so nothing is filled in from the client:
         // "k9" goes out instead of "key-1", and no db_key is added.
         co_await BaseMarket::get_cache_balance(m.conn_dao, "binance", "k9", "usd", "v1");
       },
       R"({"method": "cache_balance", "api_key_id": "k9", "market": "binance", "api_type": "usd", "version": "v1"})"},
  };
}

// Each test gets a new loop and a new channel, so no scripted reply or recorded call carries over
// from one test to the next.
class BaseMarketTest : public ::testing::Test {
 protected:
  // Drives the loop until the coroutine finishes and hands back its result. An exception from the
  // coroutine comes out of this call, which is what the EXPECT_THROW checks and the catch blocks
  // rely on.
  template <class T>
  T run(asio::awaitable<T> coroutine) {
    return support::run_on(loop, std::move(coroutine));
  }
  // The pair is a Json so that a test can pass null for a client without one; std::nullopt does
  // the same for the key id. The template parameter lets the product classes be built in the same
  // way.
  template <class Market = BaseMarket>
  std::shared_ptr<Market> client(Json identifier = "btcspotusdt:binance",
                                 std::optional<std::string> api_key_id = "key-1") {
    return std::make_shared<Market>(channel, identifier, std::move(api_key_id));
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // Shared with every client the fixture builds, so the test can script answers and read calls
  // after handing the channel over.
  std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
};

TEST_F(BaseMarketTest, EveryOperationSendsItsDescriptor) {
  // Answers that every operation accepts.
  channel->fallback = [](const FakeChannel::Call&) {
    // The reply has to be a map, since lookups and cancels throw on anything else. Operations that
    // do not build an order can ignore its content.
    FakeChannel::Step step;
    step.reply = Json{{"order_id", "1"}};
    return step;
  };
  auto market = client();
  // The table is a temporary, but the range-based for keeps it alive until the loop ends, and with
  // it the function objects whose coroutines are run.
  for (const OperationCase& c : operation_table()) {
    SCOPED_TRACE(c.name);
    // Emptied before each operation, so that the size check counts this call alone and index 0 is
    // its descriptor.
    channel->calls.clear();
    run(c.call(*market));
    ASSERT_EQ(channel->calls.size(), 1u);
    EXPECT_EQ(channel->calls[0].text, c.expected);
    // No operation sets a time-out of its own; the choice is left to the channel.
    EXPECT_EQ(channel->calls[0].timeout, std::nullopt);
  }
}

// Filling works on two keys, db_key and api_key_id: one that is absent or null takes the client's
// value if the client has one, and a value already present stays.
TEST_F(BaseMarketTest, FillingKeepsPresentValuesAndSkipsAbsentOnes) {
  auto anonymous = client(nullptr, std::nullopt);
  // The fee descriptor names db_key itself, so it goes out as null when the client has no pair.
  // The withdraw descriptor below leaves db_key to the filling step, which adds nothing here, so
  // the key is missing altogether.
  run(anonymous->get_trade_fee());
  run(anonymous->get_max_withdraw("BTC"));
  auto empty_pair = client("");
  run(empty_pair->get_fund_ratio());
  auto market = client();
  // The caller's "other" wins over the client's "key-1", so a single request can go out under a
  // different key id.
  run(market->send_request(Json{{"method", "x"}, {"db_key", ""}, {"api_key_id", "other"}}));
  // Null counts as missing: both values are replaced, and the keys keep their places in the text.
  run(market->send_request(Json{{"method", "y"}, {"db_key", nullptr}, {"api_key_id", nullptr}}));
  EXPECT_EQ(channel->texts(), (std::vector<std::string>{
                                  R"({"method": "trade_fee", "db_key": null})",
                                  R"({"method": "get_max_withdraw", "coin": "BTC"})",
                                  R"({"method": "fund_ratio", "db_key": "", "api_key_id": "key-1"})",
                                  R"({"method": "x", "db_key": "", "api_key_id": "other"})",
                                  R"({"method": "y", "db_key": "btcspotusdt:binance", "api_key_id": "key-1"})",
                              }));
}

// A successful placement takes order_id and client_id from the reply and leaves the rest of the
// order at its defaults.
TEST_F(BaseMarketTest, CreateOrderKeepsOnlyThePlacementIds) {
  auto market = client();
  channel->reply(Json{{"order_id", 123}});
  std::optional<Order> placed = run(market->create_order("ask", 1.0, 2.0, "close"));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->order_id, 123);
  EXPECT_EQ(placed->client_id, std::nullopt);
  EXPECT_EQ(placed->code, 200);
  // The call asked for "close", yet op reads "open": the request's arguments are not copied into
  // the result, so callers must not read side, op or price from it.
  EXPECT_EQ(placed->op, "open");
  EXPECT_EQ(placed->side, std::nullopt);
  EXPECT_EQ(placed->price, 0);
  EXPECT_EQ(placed->amount, nullptr);
  EXPECT_EQ(placed->state, std::nullopt);

  // A map is enough to produce an order, even when its order_id is null; the client_id can still
  // identify the placement.
  channel->reply(Json{{"order_id", nullptr}, {"client_id", "c7"}});
  placed = run(market->create_order("bid", 1.0, 2.0));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->order_id, nullptr);
  EXPECT_EQ(placed->client_id, "c7");

  // Three answers are queued and used up in order: null, a list and a text. None of them is a map,
  // so each gives no order, without an error.
  channel->reply_null().reply(Json::array({1})).reply("ok");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(market->create_order("bid", 1.0, 2.0)), std::nullopt);
}

// When a placement fails, the error data decides what the caller gets. A map, even an empty one,
// is replaced by an Order carrying the error's code and any client_id; null or a list stays as the
// Json it was. Code and message are the same either way.
TEST_F(BaseMarketTest, CreateOrderFailuresCarryTheFailedOrder) {
  auto market = client();
  struct FailureCase {
    Json data;
    bool becomes_order;
    std::optional<std::string> client_id;
  };
  const std::vector<FailureCase> cases = {
      {Json{{"client_id", "c1"}, {"msg", "x"}}, true, "c1"},
      {Json::object(), true, std::nullopt},
      {Json{{"client_id", nullptr}}, true, std::nullopt},
      {nullptr, false, std::nullopt},
      {Json::array({"c1"}), false, std::nullopt},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(lib::json_util::encode(c.data).value());
    // Queues an error instead of a reply, so the next create_order call throws with this code,
    // data and message.
    channel->raise(10005, c.data, "资产不足");
    try {
      run(market->create_order("bid", 1.0, 2.0));
      FAIL() << "no error";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10005);
      EXPECT_EQ(e.get_message(), "资产不足");
      if (c.becomes_order) {
        // With {"client_id": "c1", "msg": "x"} the order gets client_id "c1" and code 10005; msg
        // is dropped and order_id stays null, since no id was assigned.
        const Order* order = std::get_if<Order>(&e.get_data());
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->code, 10005);
        EXPECT_EQ(order->client_id, c.client_id);
        EXPECT_EQ(order->order_id, nullptr);
      } else {
        // The Json alternative is checked first because std::get would throw if an Order were held
        // instead.
        ASSERT_TRUE(std::holds_alternative<Json>(e.get_data()));
        EXPECT_EQ(std::get<Json>(e.get_data()), c.data);
      }
    }
  }
}

// Number fields accept numbers and numeric text and come out as floats. Text that is no number
// becomes null instead of raising an error, so one bad field does not lose the whole order.
TEST_F(BaseMarketTest, OrderLookupsReadTheReply) {
  auto market = client();
  channel->reply(Json{{"order_id", "42"}, {"client_id", "c1"}, {"side", "bid"}, {"op", "close"},
                      {"state", "partial_filled"}, {"price", "12.5"}, {"amount", 3}, {"filled", 1.5},
                      {"remaining", "abc"}, {"price_average", "12.25"}, {"cost", 18.375}, {"fee", "0.01"},
                      {"rebate", nullptr}, {"timestamp", 1700000000123}, {"extra", 1}});
  Order order = run(market->get_order("42"));
  EXPECT_EQ(order.order_id, "42");
  EXPECT_EQ(order.client_id, "c1");
  EXPECT_EQ(order.side, "bid");
  EXPECT_EQ(order.op, "close");
  EXPECT_EQ(order.state, "partial_filled");
  EXPECT_EQ(lib::json_util::encode(order.price).value(), "12.5");
  // Compared as encoded text to show the kind: the integer 3 from the reply is held as a float and
  // prints as 3.0.
  EXPECT_EQ(lib::json_util::encode(order.amount).value(), "3.0");
  EXPECT_EQ(order.filled, 1.5);
  // The reply had "abc" here, which cannot be read as a number, so the field is null and not 0.
  EXPECT_EQ(order.remaining, nullptr);
  // The reply calls this price_average while the order calls it average_price; the two names must
  // stay matched.
  EXPECT_EQ(order.average_price, 12.25);
  EXPECT_EQ(order.cost, 18.375);
  EXPECT_EQ(order.fee, 0.01);
  EXPECT_EQ(order.rebate, nullptr);
  EXPECT_EQ(order.timestamp, 1700000000123);
  EXPECT_FALSE(order.is_empty);
  EXPECT_EQ(order.code, 200);

  // Absent keys are absent fields, even where the record's default is 0.
  channel->reply(Json::object());
  order = run(market->get_order_by_client_id("c1"));
  EXPECT_EQ(order.price, nullptr);
  EXPECT_EQ(order.average_price, nullptr);
  EXPECT_EQ(order.filled, nullptr);
  // A lookup does not fall back to "open" as a placement result does, so a missing op stays
  // visible as missing.
  EXPECT_EQ(order.op, std::nullopt);
  // The id used for the lookup is not copied into the order when the reply leaves it out.
  EXPECT_EQ(order.client_id, std::nullopt);
}

// Error 10002 during a lookup is turned into a result: an order in state "canceled" with is_empty
// set and code 200. Callers that must tell it from a real cancellation have to check is_empty.
TEST_F(BaseMarketTest, AnOrderTheRelayNoLongerKnowsIsAnEmptyCancelledOrder) {
  auto market = client();
  channel->raise(10002);
  Order gone = run(market->get_order("42"));
  EXPECT_EQ(gone.order_id, "42");
  // Only the id that was asked for is filled in: order_id here, client_id in the second lookup,
  // with the other left unset.
  EXPECT_EQ(gone.client_id, std::nullopt);
  EXPECT_EQ(gone.state, "canceled");
  EXPECT_TRUE(gone.is_empty);
  EXPECT_EQ(gone.code, 200);

  channel->raise(10002);
  gone = run(market->get_order_by_client_id("c1"));
  EXPECT_EQ(gone.client_id, "c1");
  EXPECT_EQ(gone.order_id, nullptr);
  EXPECT_EQ(gone.state, "canceled");
  EXPECT_TRUE(gone.is_empty);

  // Other codes, such as 3001 for a time-out or 10001, are passed on. Treating them as a cancelled
  // order would report an order as gone while its state is unknown.
  channel->raise(3001, nullptr, "请求超时 300");
  EXPECT_THROW(run(market->get_order("42")), CommonException);
  channel->raise(10001);
  EXPECT_THROW(run(market->get_order_by_client_id("c1")), CommonException);
  // An answer that is no map is an error of its own kind, never the placeholder.
  channel->reply(Json::array({1}));
  EXPECT_THROW(run(market->get_order("42")), std::invalid_argument);
  channel->reply_null();
  EXPECT_THROW(run(market->get_order_by_client_id("c1")), std::invalid_argument);
}

// A cancel gives an order only if the reply map holds an order_id that is not null. Unlike a
// lookup it lets error 10002 through, and unlike a placement it throws on a reply that is not a
// map.
TEST_F(BaseMarketTest, CancelOrderNeedsAnOrderIdInTheAnswer) {
  auto market = client();
  channel->reply(Json::object()).reply(Json{{"order_id", nullptr}});
  EXPECT_EQ(run(market->cancel_order("9")), std::nullopt);
  EXPECT_EQ(run(market->cancel_order("9")), std::nullopt);
  channel->reply(Json{{"order_id", "9"}, {"client_id", "c2"}, {"state", "canceled"}});
  std::optional<Order> cancelled = run(market->cancel_order("9"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->order_id, "9");
  EXPECT_EQ(cancelled->client_id, "c2");
  // The reply's state is ignored: the result confirms the ids, and the actual state has to come
  // from a lookup.
  EXPECT_EQ(cancelled->state, std::nullopt);
  EXPECT_FALSE(cancelled->is_empty);
  channel->reply_null();
  EXPECT_THROW(run(market->cancel_order("9")), std::invalid_argument);
  channel->raise(10002);
  EXPECT_THROW(run(market->cancel_order("9")), CommonException);
}

// At least one side must be named, and the other becomes the client's own pair. With neither
// named, both sides would be that same pair.
TEST_F(BaseMarketTest, TransferNamingNeitherPairIsRefusedWithoutSending) {
  auto market = client();
  // The refusal is a returned list of false, null and a message, not an exception, so callers have
  // to inspect the result.
  EXPECT_EQ(run(market->transfer("USDT", 10)), Json::array({false, nullptr, "参数有误"}));
  EXPECT_TRUE(channel->calls.empty());
  channel->reply(Json{{"ok", true}});
  EXPECT_EQ(run(market->transfer("USDT", 10, "a:b")), (Json{{"ok", true}}));
  // Only the source "a:b" was given, so the target is the client's pair, the reverse of the
  // transfer row in the operation table.
  EXPECT_EQ(channel->calls[0].data["to_db_key"], "btcspotusdt:binance");
}

// The three product classes are run through base pointers with the same pair and key, and must
// produce identical requests. The pair names a swap market for all of them, so the class does not
// alter it.
TEST_F(BaseMarketTest, TheProductClassesBehaveAsTheBase) {
  auto spot = client<exchange::spot::SpotMarket>("ethswapusdt:binance", "k");
  auto swap = client<exchange::swap::SwapMarket>("ethswapusdt:binance", "k");
  auto future = client<exchange::future::FutureMarket>("ethswapusdt:binance", "k");
  // Building a client sends nothing; the first request comes with the first operation.
  EXPECT_TRUE(channel->calls.empty());
  // The casts give the braced list a single element type, which three different pointer types
  // would not. The shared pointers above own the clients for the whole loop.
  for (BaseMarket* market : {static_cast<BaseMarket*>(spot.get()), static_cast<BaseMarket*>(swap.get()),
                             static_cast<BaseMarket*>(future.get())}) {
    EXPECT_EQ(market->socket, nullptr);
    EXPECT_EQ(market->identifier, "ethswapusdt:binance");
    run(market->create_order("bid", 0.1, 2));
    run(market->get_balance());
  }
  // Three clients with two operations each make six calls, stored in the order they were sent.
  ASSERT_EQ(channel->calls.size(), 6u);
  // Even indexes hold the placements and odd ones the balance requests, so i % 2 picks the spot
  // client's matching call: call 4 is compared with call 0, and call 5 with call 1.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(channel->calls[i].text, channel->calls[i % 2].text);
  EXPECT_EQ(channel->calls[0].text,
            R"({"method": "create_order", "db_key": "ethswapusdt:binance", "price": "0.1", "amount": "2", )"
            R"("post_only": false, "side": "bid", "op": "open", "price_type": "limit", "api_key_id": "k"})");
}

}  // namespace
