/*
 * Exercises order placement in BaseDao through a subclass whose hooks record their arguments and
 * then return an order, return none, or throw. A test queues steps, runs a placement through the
 * fixture, and compares the result as JSON together with create_order_state, error_time, the logs
 * collected on the channel and the text of the local log files. Steps are consumed from the front,
 * one per hook run, so they must be queued in the order the placements will ask for them. A table
 * pairs each placement call with the name of its hook, so one loop covers the plain and
 * return-code forms.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/dao_test_support.h"

namespace {

using dao_test_support::record;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::OrderWithMessage;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::placed_order;
using dao_v2::exchange::base::ReturnCodeResult;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

// The fraction makes truncation visible: tests expect error_time to be 1700000000, while rounding
// would give 1700000001.
constexpr double NOW = 1700000000.7;
constexpr const char* IDENTIFIER = "ethswapusdt:binance";

// One answer of an order hook: an order (or none), or it raises.
using Step = std::function<std::optional<Order>()>;

// The twelve order hooks, recording what they are handed and answering from
// one script; without a script each places an order named after its hook.
class OrderDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  // A hook that finds this empty falls back to the default order. A step left over from one
  // placement would be taken by the next one in the same test.
  std::deque<Step> steps;
  // Hook name and its arguments as one JSON object, in the order the hooks started, so a test can
  // compare a whole call at once.
  std::vector<std::pair<std::string, Json>> calls;
  bool pause = false;  // let other coroutines run before answering
  // Changed only while pause is set; otherwise both counters stay at 0.
  int in_flight = 0;
  int most_in_flight = 0;

// The hook name is stringised from the same token that names the method, so the recorded name
// cannot drift from the overridden one. The override keyword makes a signature that BaseDao does
// not declare a compile error.
#define LIMIT_HOOK(hook)                                                                                  \
  asio::awaitable<std::optional<Order>> hook(Json price, Json amount, bool auto_repay, bool auto_borrow, \
                                             Json extra) override {                                      \
    return answer(#hook, Json{{"price", price},                                                           \
                              {"amount", amount},                                                         \
                              {"auto_repay", auto_repay},                                                 \
                              {"auto_borrow", auto_borrow},                                               \
                              {"extra", extra}});                                                         \
  }
// Market hooks take trade between amount and auto_repay, hence a second macro. The trade key is
// recorded even when its value is null.
#define MARKET_HOOK(hook)                                                                                 \
  asio::awaitable<std::optional<Order>> hook(Json price, Json amount, Json trade, bool auto_repay,       \
                                             bool auto_borrow, Json extra) override {                    \
    return answer(#hook, Json{{"price", price},                                                           \
                              {"amount", amount},                                                         \
                              {"trade", trade},                                                           \
                              {"auto_repay", auto_repay},                                                 \
                              {"auto_borrow", auto_borrow},                                               \
                              {"extra", extra}});                                                         \
  }
  LIMIT_HOOK(maker_open_long_detail)
  LIMIT_HOOK(taker_open_long_detail)
  MARKET_HOOK(market_open_long_detail)
  LIMIT_HOOK(maker_close_long_detail)
  LIMIT_HOOK(taker_close_long_detail)
  MARKET_HOOK(market_close_long_detail)
  LIMIT_HOOK(maker_open_short_detail)
  LIMIT_HOOK(taker_open_short_detail)
  MARKET_HOOK(market_open_short_detail)
  LIMIT_HOOK(maker_close_short_detail)
  LIMIT_HOOK(taker_close_short_detail)
  MARKET_HOOK(market_close_short_detail)
#undef LIMIT_HOOK
#undef MARKET_HOOK

 private:
  // The call is recorded when the hook runs, not when it is made.
  asio::awaitable<std::optional<Order>> answer(std::string hook, Json args) {
    // Both parameters are taken by value because the hook method has already returned when this
    // body starts, and references to its temporaries would dangle. Recording comes before the
    // pause and the step, so a hook that throws still leaves its call behind.
    calls.emplace_back(hook, std::move(args));
    if (pause) {
      // The counter is raised before the maximum is taken: the first hook gives 1, and a second
      // one arriving while the first is suspended gives 2.
      most_in_flight = std::max(most_in_flight, ++in_flight);
      auto executor = co_await asio::this_coro::executor;
      // Posting to its own executor suspends this coroutine and queues its resumption, which gives
      // a sibling the chance to start. Without it the hook would run to its answer in one go and
      // no overlap could be seen.
      co_await asio::post(executor, asio::use_awaitable);
      --in_flight;
    }
    // The name is still usable here because it was copied into calls, while args was moved.
    if (steps.empty()) co_return Order{.order_id = hook, .client_id = "c1"};
    // The step leaves the queue before it is called, so one that throws is consumed too and the
    // next placement gets the next step. Its exception reaches whoever awaits the hook.
    Step step = std::move(steps.front());
    steps.pop_front();
    co_return step();
  }
};

// The same number goes into code and request_code. The default data is a plain string and not an
// order, so such a refusal has no order to hand back.
CommonException refusal(int code, Json data = "d", std::string message = "refused") {
  return CommonException({.message = std::move(message), .code = code, .data = std::move(data), .request_code = code});
}
// Here data holds an Order, which the placement is expected to return to its caller.
CommonException refusal_with_order(int code, Order order, std::string message = "refused") {
  return CommonException(
      {.message = std::move(message), .code = code, .data = std::move(order), .request_code = code});
}
// Leaves order_id unset, which tells it from a placed order in the retry cases. The code is Json
// because both 10001 and the text "10001" are tried.
Order refused_order(Json code) { return Order{.client_id = "c9", .code = std::move(code)}; }

// A result in either form as one comparable value.
Json form(const PlacementResult& result) {
  // A missing order becomes JSON null, so tests can compare it with nullptr.
  auto order_json = [](const std::optional<Order>& order) { return order ? order->to_json() : Json(nullptr); };
  // get_if gives null when the variant holds something else, which leaves the bare optional order
  // to the std::get below.
  if (const auto* with_message = std::get_if<OrderWithMessage>(&result)) {
    return Json{{"order", order_json(with_message->order)}, {"message", with_message->message}};
  }
  return order_json(std::get<std::optional<Order>>(result));
}
// Wraps the other overload: a refusal with code 10006 and no order becomes code 10006 with a null
// result.
Json form(const ReturnCodeResult<PlacementResult>& result) {
  return Json{{"code", result.code}, {"result", form(result.result)}};
}

// The arguments a verb is called with.
struct Args {
  Json price;
  Json amount;
  // Read by the market verbs only; the limit lambdas ignore it and expected_args leaves the key
  // out for them.
  Json trade;
  bool auto_repay;
  bool auto_borrow;
  Json extra;
};

// One row of the verb table: the hook name expected in calls, whether trade is part of the
// arguments, and the two ways to start the placement. The functions only build the awaitable; the
// hook runs once run drives it.
struct Verb {
  std::string hook;
  bool market;
  std::function<asio::awaitable<PlacementResult>(BaseDao&, const Args&)> plain;
  std::function<asio::awaitable<ReturnCodeResult<PlacementResult>>(BaseDao&, const Args&)> coded;
};

// From maker_open_long this builds the hook name "maker_open_long_detail" and calls to
// maker_open_long and maker_open_long_return_code. The fixed false, nullopt, false are is_retry,
// is_send and return_message.
#define LIMIT_VERB(verb)                                                                                  \
  Verb {                                                                                                  \
    #verb "_detail", false,                                                                               \
        [](BaseDao& d, const Args& a) {                                                                   \
          return d.verb(a.price, a.amount, false, std::nullopt, false, a.auto_repay, a.auto_borrow, a.extra); \
        },                                                                                                \
        [](BaseDao& d, const Args& a) {                                                                   \
          return d.verb##_return_code(a.price, a.amount, false, std::nullopt, false, a.auto_repay,        \
                                      a.auto_borrow, a.extra);                                            \
        }                                                                                                 \
  }
// Same as the limit form, except that trade is passed third, ahead of the three fixed arguments.
#define MARKET_VERB(verb)                                                                                 \
  Verb {                                                                                                  \
    #verb "_detail", true,                                                                                \
        [](BaseDao& d, const Args& a) {                                                                   \
          return d.verb(a.price, a.amount, a.trade, false, std::nullopt, false, a.auto_repay, a.auto_borrow, \
                        a.extra);                                                                         \
        },                                                                                                \
        [](BaseDao& d, const Args& a) {                                                                   \
          return d.verb##_return_code(a.price, a.amount, a.trade, false, std::nullopt, false, a.auto_repay, \
                                      a.auto_borrow, a.extra);                                            \
        }                                                                                                 \
  }

// Each verb must use the macro of its kind, since that also sets the market flag which decides
// whether trade is expected. A hook added to OrderDao needs a row here to be covered by the loop.
std::vector<Verb> verbs() {
  return {LIMIT_VERB(maker_open_long),   LIMIT_VERB(taker_open_long),   MARKET_VERB(market_open_long),
          LIMIT_VERB(maker_close_long),  LIMIT_VERB(taker_close_long),  MARKET_VERB(market_close_long),
          LIMIT_VERB(maker_open_short),  LIMIT_VERB(taker_open_short),  MARKET_VERB(market_open_short),
          LIMIT_VERB(maker_close_short), LIMIT_VERB(taker_close_short), MARKET_VERB(market_close_short)};
}
#undef LIMIT_VERB
#undef MARKET_VERB

// What the hook should have been handed.
Json expected_args(const Args& a, bool market) {
  // Keys are added in the order the hooks record them, so the comparison does not depend on
  // whether the Json type sorts its keys.
  Json args = {{"price", a.price}, {"amount", a.amount}};
  if (market) args["trade"] = a.trade;
  args["auto_repay"] = a.auto_repay;
  args["auto_borrow"] = a.auto_borrow;
  args["extra"] = a.extra;
  return args;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Matches do not overlap, because the search resumes after the whole match: "aa" is found twice
  // in "aaaa". The part must not be empty, or the position would never advance.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class BaseOrdersTest : public dao_test_support::DaoFixture<OrderDao> {
 protected:
  BaseOrdersTest() : DaoFixture(IDENTIFIER, NOW) {}

  void script(Step step) { dao->steps.push_back(std::move(step)); }
  // The exception is captured by value, so the step stays valid after this call returns and throws
  // a copy when it runs.
  void script_refusal(CommonException e) {
    script([e]() -> std::optional<Order> { throw e; });
  }
  // A runtime_error is not a CommonException, so it takes the path of an unexpected error and not
  // that of a refusal.
  void script_error() {
    script([]() -> std::optional<Order> { throw std::runtime_error("boom"); });
  }
  // A plain taker placement with the check's own arguments.
  PlacementResult place(bool is_retry = false, std::optional<bool> is_send = std::nullopt,
                        bool return_message = false) {
    // is_send has three states: nullopt leaves the choice to the placement, true asks for the host
    // log, and false holds it back.
    return run(dao->taker_open_long(100, 1, is_retry, is_send, return_message));
  }
  ReturnCodeResult<PlacementResult> place_coded(bool is_retry = false, std::optional<bool> is_send = std::nullopt,
                                                bool return_message = false) {
    return run(dao->taker_open_long_return_code(100, 1, is_retry, is_send, return_message));
  }
};

TEST_F(BaseOrdersTest, EveryVerbHandsItsArgumentsToTheHookOfItsNameAndPassesTheOrderOn) {
  // The two argument sets differ in every field and have the two flags the opposite way round, so
  // swapped or fixed arguments would show up.
  const Args first{1.5, 2, 7, true, false, Json{{"must_reduce_only", false}}};
  const Args second{3, 0.25, 9.5, false, true, Json{{"k", "v"}}};
  for (const Verb& verb : verbs()) {
    // Cleared for each verb, so index 0 is the plain call and index 1 the return-code call.
    dao->calls.clear();
    PlacementResult plain = run(verb.plain(*dao, first));
    ReturnCodeResult<PlacementResult> coded = run(verb.coded(*dao, second));

    // An ASSERT, because the lines below index into calls.
    ASSERT_EQ(dao->calls.size(), 2u) << verb.hook;
    EXPECT_EQ(dao->calls[0].first, verb.hook);
    EXPECT_EQ(dao->calls[1].first, verb.hook);
    EXPECT_EQ(dao->calls[0].second, expected_args(first, verb.market)) << verb.hook;
    EXPECT_EQ(dao->calls[1].second, expected_args(second, verb.market)) << verb.hook;

    // No step is scripted in this test, so the order carries the hook's own name as its id, which
    // shows which hook answered.
    const Json placed = Order{.order_id = verb.hook, .client_id = "c1"}.to_json();
    EXPECT_EQ(form(plain), placed) << verb.hook;
    EXPECT_EQ(form(coded), (Json{{"code", 200}, {"result", placed}})) << verb.hook;
  }
  // A success while the flag is already up is no recovery, so nothing is logged.
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_TRUE(dao->create_order_state);
  EXPECT_FALSE(dao->error_time.has_value());
}

TEST_F(BaseOrdersTest, MarketVerbsLeaveAmountAndTradeEmptyByDefault) {
  // The third argument is trade: the first call gives 50 with a null amount, the second gives only
  // the price.
  run(dao->market_open_long(10, nullptr, 50));
  run(dao->market_close_short_return_code(11));
  ASSERT_EQ(dao->calls.size(), 2u);
  // Comparing the whole object also fixes the other defaults: both flags false, and extra an empty
  // object and not null.
  EXPECT_EQ(dao->calls[0].second, (Json{{"price", 10}, {"amount", nullptr}, {"trade", 50}, {"auto_repay", false},
                                        {"auto_borrow", false}, {"extra", Json::object()}}));
  EXPECT_EQ(dao->calls[1].first, "market_close_short_detail");
  EXPECT_EQ(dao->calls[1].second, (Json{{"price", 11}, {"amount", nullptr}, {"trade", nullptr},
                                        {"auto_repay", false}, {"auto_borrow", false}, {"extra", Json::object()}}));
}

TEST_F(BaseOrdersTest, TheHookRunsOnlyWhenThePlacementIsAwaited) {
  asio::awaitable<PlacementResult> pending = dao->maker_open_short(1, 1);
  EXPECT_TRUE(dao->calls.empty());
  // An awaitable can only be moved and is awaited once, hence the move into run.
  run(std::move(pending));
  EXPECT_EQ(dao->calls.size(), 1u);
}

TEST_F(BaseOrdersTest, FailedPlacementsLowerTheFlagAndTheFirstSuccessRecoversOnce) {
  // The four steps answer the four placements below in turn: refusal, error, no order, order "7".
  script_refusal(refusal(10006));
  script_error();
  script([] { return std::optional<Order>(); });  // an answer of none counts as a success
  script([] { return std::optional<Order>(Order{.order_id = "7"}); });

  // The refusal's data is no order, so the caller gets null and no exception.
  EXPECT_EQ(form(place()), Json(nullptr));
  EXPECT_FALSE(dao->create_order_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW));
  // Moving the clock gives the second failure its own stamp, 1700000004, which shows that each
  // failure stamps anew.
  later(4);
  // Asking for the message keeps the scripted runtime_error from being raised here and ending the
  // test.
  place(false, std::nullopt, true);
  EXPECT_FALSE(dao->create_order_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 4);
  later(4);
  EXPECT_EQ(form(place_coded()), (Json{{"code", 200}, {"result", nullptr}}));
  EXPECT_TRUE(dao->create_order_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 4);  // a success stamps nothing
  // The flag is already up again, so this success adds no fourth host log and no second recovery
  // line.
  EXPECT_EQ(form(place()), Order{.order_id = "7"}.to_json());

  ASSERT_EQ(channel->logs.size(), 3u);
  EXPECT_EQ(channel->logs[0], record("error", "createOrderFail", {{"msg", "refused"}}));
  // Compared field by field because the logged error text is only known to contain "boom".
  EXPECT_EQ(channel->logs[1]["log_type"], "processError");
  EXPECT_EQ(channel->logs[1]["log_key"], "createOrderError");
  const std::string message = channel->logs[1]["params"]["error"].get<std::string>();
  EXPECT_NE(message.find("boom"), std::string::npos);
  EXPECT_EQ(channel->logs[1]["params"].size(), 1u);
  EXPECT_EQ(channel->logs[2], record("success", "createOrderSuccess", Json::object()));

  const std::string request = local_log("request.log");
  EXPECT_NE(request.find("下单失败 code 10006, message refused, data d"), std::string::npos) << request;
  EXPECT_EQ(occurrences(request, "下单恢复正常"), 1u);
  EXPECT_NE(local_log("process.log").find("下单出错 " + message), std::string::npos);
}

TEST_F(BaseOrdersTest, ARetriedOrderRefusedWithTheRetryCodeStaysLocalUnlessTheCallerSaysOtherwise) {
  struct Case {
    const char* name;
    std::optional<Order> order;  // carried by the refusal; none: its data is no order
    bool is_retry;
    std::optional<bool> is_send;
    bool sent;
  };
  // Carries client id "c9" and the numeric code 10001, but no order id.
  const Order retry = refused_order(10001);
  // Only a retry whose refused order has code 10001, as number or text, and no order id stays
  // local by default. An explicit is_send overrides that both ways, as the fourth and last cases
  // show.
  const std::vector<Case> cases = {
      {"retried, retry code", retry, true, std::nullopt, false},
      {"retried, retry code as text", refused_order("10001"), true, std::nullopt, false},
      {"first attempt", retry, false, std::nullopt, true},
      {"retried, sending asked", retry, true, true, true},
      {"retried, but placed", Order{.order_id = "5", .client_id = "c9", .code = 10001}, true, std::nullopt, true},
      {"retried, other code", refused_order(10006), true, std::nullopt, true},
      {"retried, no order", std::nullopt, true, std::nullopt, true},
      {"first attempt, sending off", retry, false, false, false},
  };
  for (const Case& c : cases) {
    // Host logs are cleared for each case, while the local log file keeps growing; the closing
    // check therefore counts one line per case.
    channel->logs.clear();
    if (c.order) {
      // The refusal itself has code 10001 in every case, so the "other code" case shows that the
      // code inside the order decides, not the one on the exception.
      script_refusal(refusal_with_order(10001, *c.order));
    } else {
      script_refusal(refusal(10001));
    }
    PlacementResult got = place(c.is_retry, c.is_send);
    EXPECT_EQ(channel->logs.size(), c.sent ? 1u : 0u) << c.name;
    const std::optional<Order>& order = placed_order(got);
    ASSERT_EQ(order.has_value(), c.order.has_value()) << c.name;
    if (order) {
      EXPECT_EQ(order->to_json(), c.order->to_json()) << c.name;
    }
  }
  // The local line is written whatever reaches the host.
  EXPECT_EQ(occurrences(local_log("request.log"), "下单失败 code 10001"), cases.size());
}

TEST_F(BaseOrdersTest, EachOutcomeTakesTheFormTheCallerAskedFor) {
  const Json placed = Order{.order_id = "1"}.to_json();
  const Json refused = refused_order(10024).to_json();
  struct Case {
    const char* name;
    Step step;
    Json plain, with_message;  // check_create_order with return_message false / true
    Json code;
  };
  const std::vector<Case> cases = {
      {"placed", [] { return std::optional<Order>(Order{.order_id = "1"}); }, placed,
       Json{{"order", placed}, {"message", ""}}, 200},
      {"refused with the order",
       []() -> std::optional<Order> { throw refusal_with_order(10024, refused_order(10024), "post only"); }, refused,
       Json{{"order", refused}, {"message", "post only"}}, 10024},
      {"refused without an order", []() -> std::optional<Order> { throw refusal(10006, "d", "no"); }, nullptr,
       Json{{"order", nullptr}, {"message", "no"}}, 10006},
  };
  for (const Case& c : cases) {
    // Four copies, one for each of the four forms asked for below.
    for (int i = 0; i < 4; ++i) script(c.step);
    // For the 10024 refusal the four answers are the order, the order with "post only", and each
    // of these again under code 10024.
    EXPECT_EQ(form(place()), c.plain) << c.name;
    EXPECT_EQ(form(place(false, std::nullopt, true)), c.with_message) << c.name;
    EXPECT_EQ(form(place_coded()), (Json{{"code", c.code}, {"result", c.plain}})) << c.name;
    EXPECT_EQ(form(place_coded(false, std::nullopt, true)), (Json{{"code", c.code}, {"result", c.with_message}}))
        << c.name;
  }
  // A post-only order that would have traded at once reaches the host as a plain log.
  EXPECT_EQ(channel->logs[0], record("log", "createOrderFail", {{"msg", "post only"}}));

  // An unexpected error, with return_message: its text instead of an order.
  script_error();
  // Queued twice because the plain and the return-code form each consume one.
  script_error();
  PlacementResult plain = place(false, std::nullopt, true);
  ReturnCodeResult<PlacementResult> coded = place_coded(false, std::nullopt, true);
  // Taken from the later of the two error logs and compared with both results, so both calls must
  // yield the same text.
  const Json& logged = channel->logs.back()["params"]["error"];
  ASSERT_TRUE(logged.is_string());
  EXPECT_EQ(form(plain), (Json{{"order", nullptr}, {"message", logged}}));
  // A runtime_error brings no code of its own; the return-code form is expected to answer 304 for
  // it.
  EXPECT_EQ(form(coded), (Json{{"code", 304}, {"result", {{"order", nullptr}, {"message", logged}}}}));
}

TEST_F(BaseOrdersTest, AnUnexpectedErrorIsRaisedAgainAfterItsLogUnlessAMessageWasAsked) {
  // Both forms must let the error through, including the one that could have put a code in its
  // result.
  for (bool coded : {false, true}) {
    channel->logs.clear();
    script_error();
    try {
      if (coded) {
        place_coded();
      } else {
        place();
      }
      // Reached only if the placement returned normally.
      ADD_FAILURE() << "no error raised, coded " << coded;
    } catch (const std::runtime_error& e) {
      // The exact text shows that the original exception comes out, not the longer wording a log
      // may hold.
      EXPECT_STREQ(e.what(), "boom");
    }
    EXPECT_FALSE(dao->create_order_state);
    EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW));
    ASSERT_EQ(channel->logs.size(), 1u);
    EXPECT_EQ(channel->logs[0]["log_key"], "createOrderError");
  }
  // A refusal never escapes, whatever the caller asked.
  script_refusal(refusal(10030));
  // Called without return_message, the same call that lets an unexpected error escape.
  EXPECT_NO_THROW(place());
}

TEST_F(BaseOrdersTest, WithSendingOffNothingOfThePlacementReachesTheHost) {
  script_refusal(refusal(10006));
  script_error();
  script([] { return std::optional<Order>(Order{.order_id = "1"}); });
  place(false, false);
  // This placement meets the scripted error, so return_message is needed to keep it from being
  // raised.
  place(false, false, true);
  place(false, false);
  // The flag fell and rose again although nothing was sent: the state is kept whether or not the
  // host is told.
  EXPECT_TRUE(dao->create_order_state);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("request.log").find("下单恢复正常"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("下单出错 "), std::string::npos);
}

TEST_F(BaseOrdersTest, PlacementsFinishingTogetherAfterAFailureRecoverOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Set directly and not through a failed placement, so no failure log comes before the recovery.
  dao->create_order_state = false;
  dao->pause = true;
  // The operator runs both placements concurrently and yields a tuple with both results once both
  // are done.
  auto both = run(dao->maker_open_long(1, 1) && dao->taker_open_long_return_code(2, 1));
  // Proves that the hooks really overlapped; had they run one after the other, a single recovery
  // log would say nothing about placements finishing together.
  EXPECT_EQ(dao->most_in_flight, 2);
  EXPECT_TRUE(placed_order(std::get<0>(both)).has_value());
  EXPECT_EQ(std::get<1>(both).code, 200);
  EXPECT_TRUE(dao->create_order_state);
  // Both placements began with the flag down, yet only one recovery may be logged.
  EXPECT_EQ(channel->logs, std::vector<Json>{record("success", "createOrderSuccess", Json::object())});
}

// Without the exchange's own hook the placement is refused, not taken for
// an order the exchange placed.
TEST_F(BaseOrdersTest, AnObjectWithoutOrderHooksRefusesThePlacement) {
  // A plain BaseDao, not the scripted subclass. It is given the fixture's channel, so its logs can
  // be read there.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  bare->name = "ETH/USDT";
  ReturnCodeResult<PlacementResult> got = run(bare->market_open_long_return_code(1, 2));
  // The refusal from the missing hook takes the usual refusal path: its code with a null order,
  // the flag lowered and one failure log.
  EXPECT_EQ(form(got), (Json{{"code", 10030}, {"result", nullptr}}));
  EXPECT_FALSE(bare->create_order_state);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "createOrderFail", {{"msg", "不支持该操作"}})});
}

}  // namespace
