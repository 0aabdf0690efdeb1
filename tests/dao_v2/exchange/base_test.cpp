/*
 * These tests run the shared request handling of BaseDao against a scripted subclass, a recording
 * report channel and a controllable clock, all held by the fixture. A step queued beforehand
 * stands in for the exchange; the public call runs it through the hook and turns its outcome into
 * a result, a health flag, a failure stamp and log entries. The later tests hand coroutines
 * straight to guard, or call the hooks of a plain BaseDao. Steps must be queued in the order the
 * calls will use them, and state carries over between calls inside one test, so many expectations
 * depend on what ran before them.
 */
#include "dao_v2/exchange/base.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/dao_test_support.h"
#include "exchange/socket_dao.h"
#include "exchange_v2/common/server_base.h"
#include "lib/time_util.h"

namespace {

using dao_test_support::record;
using dao_test_support::relay_failure;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::base::ReturnCodeResult;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_model::Order;

// The fraction matters: stamps are expected as 1700000000, so the time is cut to whole seconds,
// and the age of a failure has to be compared in whole seconds too.
constexpr double NOW = 1700000000.4;
constexpr const char* IDENTIFIER = "ethspotusdt:binance";

// A request client with a cancel operation, recording what it is asked.
class CancelClient : public ::exchange::socket_dao::SocketDao {
 public:
  CancelClient() : SocketDao(nullptr, Json(IDENTIFIER)) {}
  // The reply deliberately names another order and a status. A caller that copied the reply would
  // therefore show "other" or CANCELED instead of the id it asked for.
  asio::awaitable<Json> cancel_order(Json order_id) {
    cancelled.push_back(order_id);
    co_return Json{{"orderId", "other"}, {"status", "CANCELED"}};
  }
  void close() override { ++closed; }
  void restart() override { ++restarted; }
  std::vector<Json> cancelled;
  int closed = 0;
  int restarted = 0;
};

// The cancel and close hooks played from a script: each step answers or raises.
class ScriptedDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  // Each call uses up the front step. Once the queue is empty, calls fall through to the hook of
  // BaseDao, which is how the default behaviour is tested with the same fixture.
  std::deque<std::function<Order()>> cancel_steps;
  std::function<Json()> close_step;

  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    // The qualified name bypasses virtual dispatch; an unqualified call would enter this override
    // again without end.
    if (cancel_steps.empty()) co_return co_await BaseDao::cancel_order_detail(std::move(order_id));
    // The step is taken off the queue before it runs. If it ran first and threw, it would stay at
    // the front and the next call would replay the same failure.
    std::function<Order()> step = std::move(cancel_steps.front());
    cancel_steps.pop_front();
    co_return step();
  }
  asio::awaitable<Json> position_close_detail() override {
    // Unlike the cancel steps, this one is not used up: it answers every close until a test
    // assigns another.
    if (!close_step) co_return co_await BaseDao::position_close_detail();
    co_return close_step();
  }
};

class BaseDaoTest : public dao_test_support::DaoFixture<ScriptedDao> {
 protected:
  BaseDaoTest() : DaoFixture(IDENTIFIER, NOW) {}

  // Cancels order "42" and runs the coroutine to its end. An empty result means the cancel failed;
  // the exception itself does not reach the test. The second flag decides whether a 10002 failure
  // is sent to the channel.
  std::optional<Order> cancel(std::optional<bool> is_send = true, bool is_send_by_empty = false) {
    return run(dao->cancel_order("42", is_send, is_send_by_empty));
  }
  void script_cancel(std::function<Order()> step) { dao->cancel_steps.push_back(std::move(step)); }
  void script_cancel_failure(int code) {
    // The throw happens when the hook runs the step, not while the script is built, so it reaches
    // BaseDao as a failed request would. The message "m" and data "d" seen in the expected logs
    // come from the defaults of relay_failure.
    script_cancel([code]() -> Order { throw relay_failure(code); });
  }
  void script_cancel_success() {
    script_cancel([] { return Order{.order_id = "42"}; });
  }
};

TEST_F(BaseDaoTest, ANewObjectStartsHealthyWithItsDefaultSettings) {
  // Built directly rather than taken from the fixture, so that no fixture setup can hide a
  // default. It has neither a channel nor a key.
  auto fresh = std::make_shared<BaseDao>(nullptr, IDENTIFIER, "ETHUSDT", std::nullopt);
  EXPECT_EQ(fresh->identifier, IDENTIFIER);
  EXPECT_EQ(fresh->symbol, "ETHUSDT");
  EXPECT_EQ(fresh->exchange, nullptr);
  EXPECT_TRUE(fresh->run_state);
  for (bool BaseDao::*flag : dao_v2::exchange::base::HEALTH_FLAGS) EXPECT_TRUE((*fresh).*flag);
  EXPECT_FALSE(fresh->error_time.has_value());
  EXPECT_EQ(fresh->price_precision, 8);
  EXPECT_EQ(fresh->amount_precision, 8);
  EXPECT_EQ(fresh->assets_precision, 8);
  EXPECT_EQ(fresh->trade_type, "spot");
  EXPECT_EQ(fresh->api_version, "v1");
  EXPECT_FALSE(fresh->coin_key || fresh->currency_key || fresh->balance_key || fresh->api_type);
  EXPECT_EQ(fresh->balance_interval, 10);
  EXPECT_EQ(fresh->position_interval, 10);
  EXPECT_EQ(fresh->leverage_interval, 30);
  EXPECT_EQ(fresh->cache_position_mode_interval, 5);
  EXPECT_EQ(fresh->kline_update_interval, 20);
  EXPECT_EQ(fresh->balance_update_time, 0);
  EXPECT_FALSE(fresh->cache_order_trades_state);
  EXPECT_EQ(fresh->cache_balance_data, Json::object());
  EXPECT_EQ(fresh->cache_position_data, Json::object());
  EXPECT_TRUE(fresh->cache_position_mode_data.is_null());
  EXPECT_EQ(fresh->request_origin, "");
}

TEST_F(BaseDaoTest, ParseConfTakesTheFivePairSettings) {
  const Json conf = {{"name", "ETH/USDT"}, {"coin", "ETH"}, {"currency", "USDT"}, {"price_precision", 2},
                     {"amount_precision", 4}, {"symbol", "ETHUSDT"}};
  EXPECT_TRUE(dao->parse_conf(conf));
  EXPECT_EQ(dao->name, "ETH/USDT");
  // Coin and currency are stored in lower case, while the pair name keeps its spelling.
  EXPECT_EQ(dao->coin_key, "eth");
  EXPECT_EQ(dao->currency_key, "usdt");
  EXPECT_EQ(dao->price_precision, 2);
  EXPECT_EQ(dao->amount_precision, 4);

  // Each round removes one key from a fresh copy, so the exception can only be due to that key.
  // The symbol is left out of the loop because this test does not require it.
  for (const char* key : {"name", "coin", "currency", "price_precision", "amount_precision"}) {
    Json broken = conf;
    broken.erase(key);
    EXPECT_THROW(dao->parse_conf(broken), std::invalid_argument) << key;
  }
  Json numeric_coin = conf;
  numeric_coin["coin"] = 1;
  // A value of the wrong type must surface as the same exception as a missing key, not as a type
  // error of the JSON library.
  EXPECT_THROW(dao->parse_conf(numeric_coin), std::invalid_argument);
}

TEST_F(BaseDaoTest, HealthIsJudgedByTheSevenTradingFlagsForTenMinutesAfterAFailure) {
  // Without a failure ever, a lowered flag does not count.
  dao->transfer_state = false;
  EXPECT_TRUE(dao->check_api_state());

  const std::int64_t whole_now = static_cast<std::int64_t>(NOW);
  // The limit is inclusive. The clock reads 1700000000.4, so this failure is really 600.4 s old,
  // yet it counts as 600 and still makes the object unhealthy; at 601 the lowered flag no longer
  // matters.
  dao->error_time = whole_now - 600;
  EXPECT_FALSE(dao->check_api_state());
  dao->error_time = whole_now - 601;
  EXPECT_TRUE(dao->check_api_state());
  // The test changes nothing.
  EXPECT_FALSE(dao->transfer_state);
  EXPECT_EQ(dao->error_time, whole_now - 601);

  struct Case {
    // The second member is the expected verdict when only this flag is down and the failure is
    // recent. True marks a flag that is tracked but left out of the verdict, such as the one for
    // cancelling orders.
    bool BaseDao::*flag;
    bool healthy_when_down;
  };
  const std::vector<Case> cases = {
      {&BaseDao::balance_state, false},         {&BaseDao::position_state, false},
      {&BaseDao::create_order_state, true},     {&BaseDao::get_order_state, false},
      {&BaseDao::delete_order_state, true},     {&BaseDao::transfer_state, false},
      {&BaseDao::fund_ratio_state, false},      {&BaseDao::fund_ratio_state_old, false},
      {&BaseDao::adjust_leverage_state, false}, {&BaseDao::orders_state, true},
      {&BaseDao::open_orders_state, true},      {&BaseDao::get_account_conf_state, true},
      {&BaseDao::get_api_restrictions_state, true}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new object per row keeps the other flags up, so the verdict depends on a single flag. The
    // stamp 10 s back keeps the row inside the window; without a stamp every row would come out
    // healthy.
    auto one = std::make_shared<BaseDao>(nullptr, IDENTIFIER, "ETHUSDT", std::nullopt);
    one->error_time = whole_now - 10;
    (*one).*cases[i].flag = false;
    EXPECT_EQ(one->check_api_state(), cases[i].healthy_when_down) << "flag " << i;
  }
}

TEST_F(BaseDaoTest, SettingTheWallClockNeitherShortensNorStretchesTheTenMinutes) {
  // A failure stamps the object; the wall clock is set meanwhile. A lowered
  // trading flag counts for exactly 600 s after the failure all the same.
  for (const double jump : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(jump);
    // Every jump needs a fresh object and log state, so the loop pairs its own SetUp and TearDown.
    // The test framework also calls both around the whole body, so they have to tolerate being
    // repeated.
    SetUp();
    clock.set_steady(NOW);
    clock.set_wall(NOW);
    script_cancel_failure(10006);
    EXPECT_FALSE(cancel().has_value());
    ASSERT_TRUE(dao->error_time.has_value());
    // The failed cancel supplied the stamp, but the flag it lowers is not among those judged. A
    // judged flag has to be lowered by hand for the age of the failure to show.
    dao->transfer_state = false;

    clock.shift_wall(jump);
    // With a jump of +3600, an age taken from the wall clock would already be past 600 s here and
    // the object would wrongly look healthy. With a negative jump it would stay unhealthy far too
    // long.
    EXPECT_FALSE(dao->check_api_state());
    set_time(NOW + 600);
    EXPECT_FALSE(dao->check_api_state());
    set_time(NOW + 601);
    EXPECT_TRUE(dao->check_api_state());
    TearDown();
  }
}

TEST_F(BaseDaoTest, ARelayFailureBecomesOneFailureLogWithTheErrorData) {
  dao_v2::exchange::base::FailLog got;
  // The closure is a temporary whose captured references the coroutine uses. It lives until the
  // end of the full expression, and run finishes the coroutine within it; storing the awaitable
  // and running it later would leave those references dangling.
  run([&]() -> asio::awaitable<void> {
    got = dao->_handle_common_exception(relay_failure(10005));
    co_return;
  }());
  EXPECT_EQ(got.log_type, "error");
  EXPECT_EQ(got.log_key, "createOrderFail");
  EXPECT_EQ(got.params, (Json{{"msg", "m"}}));
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "createOrderFail", {{"msg", "m"}})});
  // The code and the data go into the local line only; the record sent to the channel carries just
  // the message.
  EXPECT_NE(local_log("request.log").find("下单失败 code 10005, message m, data d"), std::string::npos);
}

TEST_F(BaseDaoTest, ANetworkFailureIsSentUnderItsOwnKeyWithoutParams) {
  dao_v2::exchange::base::FailLog got;
  run([&]() -> asio::awaitable<void> {
    // The caller's key and params are passed on purpose to show that a network failure discards
    // both: the result has the key networkError and an empty object, with neither "a" nor "msg" in
    // it.
    got = dao->_handle_common_exception(relay_failure(304, "m", "d", 20504), true, "createOrderFail", "下单失败",
                                        Json{{"a", 1}});
    co_return;
  }());
  EXPECT_EQ(got.log_key, "networkError");
  EXPECT_EQ(got.params, Json::object());
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "networkError", Json::object())});
  const std::string text = local_log("request.log");
  // The line break right after the text proves that nothing is appended to it, as the code,
  // message and data would be for other relay failures.
  EXPECT_NE(text.find("下单失败，网络错误\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("code 304"), std::string::npos);
}

TEST_F(BaseDaoTest, ARejectedPostOnlyOrderIsSentAsALogButReportedAsAnError) {
  dao_v2::exchange::base::FailLog got;
  run([&]() -> asio::awaitable<void> {
    got = dao->_handle_common_exception(relay_failure(10024));
    co_return;
  }());
  EXPECT_EQ(got.log_type, "error");
  // The two types differ for this code: the channel gets "log", while the returned entry still
  // says "error", so a caller that looks at the result goes on treating the order as failed.
  EXPECT_EQ(channel->logs, std::vector<Json>{record("log", "createOrderFail", {{"msg", "m"}})});
}

TEST_F(BaseDaoTest, SendLogWritesTheLocalLineWhereItsTypeSaysAndSendsWhenAllowed) {
  run([&]() -> asio::awaitable<void> {
    // The type defaults to "error", which the first expected record relies on. An empty local text
    // writes no line but does not stop the sending.
    dao->send_log({.log_key = "k1"});                                              // no local line
    dao->send_log({.log_key = "k2", .log_type = "success", .log_str = "ok-line"});  // request log
    dao->send_log({.log_key = "k3", .log_type = "processError", .log_str = "bad-line"});
    dao->send_log({.log_key = "k4", .log_str = "quiet-line", .is_send = false});
    // An is_send without a value still sends here; only the explicit false of the entry before it
    // keeps a log local. The trading name given here ends up in the record.
    dao->send_log({.log_key = "k5", .trading_name = "other", .params = {{"x", 1}}, .is_send = std::nullopt});
    co_return;
  }());
  EXPECT_EQ(channel->logs, (std::vector<Json>{record("error", "k1", Json::object()),
                                              record("success", "k2", Json::object()),
                                              record("processError", "k3", Json::object()),
                                              record("error", "k5", {{"x", 1}}, "other")}));
  const std::string request = local_log("request.log");
  // The type alone picks the local file: processError goes to process.log, and the success and
  // error lines go to request.log.
  const std::string process = local_log("process.log");
  EXPECT_NE(request.find("ok-line"), std::string::npos);
  EXPECT_NE(request.find("quiet-line"), std::string::npos);
  EXPECT_EQ(request.find("bad-line"), std::string::npos);
  EXPECT_NE(process.find("bad-line"), std::string::npos);
  EXPECT_EQ(process.find("ok-line"), std::string::npos);

  // Without a report channel only the local line is written.
  auto silent = std::make_shared<BaseDao>(nullptr, IDENTIFIER, "ETHUSDT", std::nullopt);
  run([&]() -> asio::awaitable<void> {
    silent->send_log("k6", "", "error", nullptr, std::string("lonely-line"));
    co_return;
  }());
  // Still the four records from before: the object without a channel added nothing, but its line
  // did reach the local log.
  EXPECT_EQ(channel->logs.size(), 4u);
  EXPECT_NE(local_log("request.log").find("lonely-line"), std::string::npos);
}

TEST_F(BaseDaoTest, FailuresLowerTheFlagAndTheFirstSuccessAfterThemRecoversOnce) {
  // The four steps match the four cancels below. The flag goes down at the first, stays down at
  // the second, comes up at the third and is already up at the fourth, which is why the last
  // success is silent.
  script_cancel_failure(10006);
  script_cancel_failure(10006);
  script_cancel_success();
  script_cancel_success();

  EXPECT_FALSE(cancel().has_value());
  EXPECT_FALSE(dao->delete_order_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW));
  later(5);
  EXPECT_FALSE(cancel().has_value());
  // The stamp follows the latest failure, not the first, so repeated failures keep extending the
  // ten-minute window.
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 5);
  later(5);
  std::optional<Order> third = cancel();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->order_id, "42");
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 5);  // a success stamps nothing
  EXPECT_TRUE(cancel().has_value());

  const Json fail = record("error", "cancelOrderFail", {{"msg", "m"}});
  // Four calls leave three records: every failure is reported, but a success only when it finds
  // the flag down.
  EXPECT_EQ(channel->logs,
            (std::vector<Json>{fail, fail, record("success", "cancelOrderSuccess", Json::object())}));
  const std::string text = local_log("request.log");
  EXPECT_NE(text.find("撤单失败 code 10006, message m, data d"), std::string::npos);
  EXPECT_NE(text.find("撤单恢复正常"), std::string::npos);
}

TEST_F(BaseDaoTest, AnOrderThatNoLongerExistsKeepsTheFlagAndLogsOnlyWhenAskedTo) {
  script_cancel_failure(10002);
  EXPECT_FALSE(cancel().has_value());
  // Code 10002 says something about the order, not about the health of the cancel request, so it
  // neither lowers the flag nor stamps the object. It is still written to the local log.
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("request.log").find("撤单失败 code 10002"), std::string::npos);

  script_cancel_failure(10002);
  cancel(true, true);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("error", "cancelOrderFail", {{"msg", "m"}})});

  // With the flag already down the stamp is renewed.
  dao->delete_order_state = false;
  later(30);
  script_cancel_failure(10002);
  cancel();
  EXPECT_FALSE(dao->delete_order_state);
  // The same code is no proof of recovery either: a flag that is already down stays down, and the
  // stamp moves from NOW to 30 s later.
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 30);
}

TEST_F(BaseDaoTest, OtherErrorsAreLoggedAsProcessErrorsAndNothingReachesTheHostWhenSendingIsOff) {
  script_cancel([]() -> Order { throw std::runtime_error("boom"); });
  EXPECT_FALSE(cancel().has_value());
  // An exception that is not a relay failure lowers the flag as well, but is reported under a
  // different type and key, with its text under "error" instead of "msg".
  EXPECT_FALSE(dao->delete_order_state);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["log_type"], "processError");
  EXPECT_EQ(channel->logs[0]["log_key"], "cancelOrderError");
  const std::string message = channel->logs[0]["params"]["error"].get<std::string>();
  EXPECT_NE(message.find("boom"), std::string::npos);
  EXPECT_NE(local_log("process.log").find("撤单出错\n" + message), std::string::npos);

  // Failure, error and recovery all stay local with is_send false.
  channel->logs.clear();
  // The flag is still down from the first cancel. These steps therefore cover a failure, an
  // unexpected error and a recovery in turn, each with sending switched off.
  script_cancel_failure(10006);
  script_cancel([]() -> Order { throw std::runtime_error("boom"); });
  script_cancel_success();
  cancel(false);
  cancel(false);
  cancel(false);
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("request.log").find("撤单恢复正常"), std::string::npos);
}

TEST_F(BaseDaoTest, TheReturnCodeFormCarriesTheFailureCode) {
  // The script order fixes the indexes checked below: 0 succeeds, 1 and 2 are relay failures and 3
  // is an ordinary exception.
  script_cancel_success();
  script_cancel_failure(10002);
  script_cancel_failure(10006);
  script_cancel([]() -> Order { throw std::runtime_error("boom"); });
  std::vector<ReturnCodeResult<std::optional<Order>>> results;
  for (int i = 0; i < 4; ++i) results.push_back(run(dao->cancel_order_return_code("42")));
  EXPECT_EQ(results[0].code, 200);
  ASSERT_TRUE(results[0].result.has_value());
  EXPECT_EQ(results[0].result->order_id, "42");
  EXPECT_EQ(results[1].code, 10002);
  EXPECT_EQ(results[2].code, 10006);
  // An ordinary exception has no code of its own, so it is answered with 304; the relay failures
  // keep theirs, including 10002, which leaves the flag alone.
  EXPECT_EQ(results[3].code, 304);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(results[i].result.has_value()) << i;
}

TEST_F(BaseDaoTest, TheDefaultCancelHookAsksTheClientAndAnswersOnlyTheId) {
  auto client = std::make_shared<CancelClient>();
  // No cancel step is queued in this test, so each cancel reaches the default hook and through it
  // whichever client is attached.
  dao->attach_exchange(client);
  std::optional<Order> got = cancel();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->order_id, "42");
  // Comparing the whole JSON shows that nothing of the reply leaks into the order: its id is the
  // requested "42", not "other", and the status is absent.
  EXPECT_EQ(got->to_json(), (Order{.order_id = "42"}).to_json());
  EXPECT_EQ(client->cancelled, std::vector<Json>{"42"});

  // A client without a cancel operation, or none at all: the refusal is logged.
  dao->attach_exchange(std::make_shared<::exchange::socket_dao::SocketDao>(nullptr, Json(IDENTIFIER)));
  ReturnCodeResult<std::optional<Order>> refused = run(dao->cancel_order_return_code("42"));
  EXPECT_EQ(refused.code, 10030);
  // The template argument is spelled out because a bare nullptr gives nothing to deduce the client
  // type from.
  dao->attach_exchange<::exchange::socket_dao::SocketDao>(nullptr);
  EXPECT_EQ(run(dao->cancel_order_return_code("42")).code, 10030);
  // A refusal counts as a real failure of the request, unlike 10002, so the flag goes down.
  EXPECT_FALSE(dao->delete_order_state);
  EXPECT_EQ(channel->logs.back(), record("error", "cancelOrderFail", {{"msg", "不支持该操作"}}));
}

TEST_F(BaseDaoTest, PositionCloseLogsWithThePairNameAndNeverTouchesHealth) {
  // Not offered: empty, and nothing is logged.
  EXPECT_TRUE(run(dao->position_close()).is_null());
  EXPECT_TRUE(channel->logs.empty());

  dao->close_step = [] { return Json{{"closed", true}}; };
  // A successful close hands the hook's answer on unchanged and writes no success record: the
  // channel holds only the two failures at the end.
  EXPECT_EQ(run(dao->position_close()), (Json{{"closed", true}}));

  dao->close_step = []() -> Json { throw relay_failure(10006); };
  // Both kinds of failure end in a null answer, the same as a close that is not offered. Only the
  // logs tell these cases apart.
  EXPECT_TRUE(run(dao->position_close()).is_null());
  dao->close_step = []() -> Json { throw std::runtime_error("boom"); };
  EXPECT_TRUE(run(dao->position_close()).is_null());

  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[0], record("error", "positionCloseFail", {{"msg", "m"}, {"name", "ETH/USDT"}}));
  EXPECT_EQ(channel->logs[1]["log_type"], "processError");
  EXPECT_EQ(channel->logs[1]["log_key"], "positionCloseError");
  const Json& params = channel->logs[1]["params"];
  // Together with the two lookups around it, the size proves that the params hold the error and
  // the pair name and nothing else.
  EXPECT_EQ(params.size(), 2u);
  EXPECT_EQ(params["name"], "ETH/USDT");
  const std::string message = params["error"].get<std::string>();
  EXPECT_NE(local_log("process.log").find("市价全平失败, " + message), std::string::npos);
  // Closing has no health flag of its own, so after two failures every flag must still be up and
  // no stamp set.
  for (bool BaseDao::*flag : dao_v2::exchange::base::HEALTH_FLAGS) EXPECT_TRUE((*dao).*flag);
  EXPECT_FALSE(dao->error_time.has_value());
}

asio::awaitable<bool> answer(bool value) { co_return value; }
// The co_return after the throw is never reached, but it makes this a coroutine. Without it the
// exception would leave the plain call while the arguments of guard are being built, and guard
// would never see it.
asio::awaitable<Json> raise_relay(int code) {
  throw relay_failure(code);
  co_return nullptr;
}
asio::awaitable<Json> raise_cancelled() {
  // This is the error asio reports for a cancelled operation, so it stands for the caller giving
  // up rather than for a failed request.
  throw boost::system::system_error(asio::error::operation_aborted);
  co_return nullptr;
}

TEST_F(BaseDaoTest, TheFrameCountsARejectedRefreshAsAFailureWithoutALog) {
  using namespace dao_v2::exchange::base;
  const Frame frame = flag_frame(&BaseDao::balance_state, BALANCE_LOGS, "获取资产出错 %s", true);
  // The predicate decides whether an answer that arrived counts as a success. With it, a plain
  // false becomes a rejection even though nothing was thrown.
  auto accepted = [](const bool& fresh) { return fresh; };
  Outcome<bool> stale = run(dao->guard(frame, answer(false), accepted));
  EXPECT_EQ(stale.kind, OutcomeKind::rejected);
  EXPECT_FALSE(stale.ok());
  // A rejection lowers the flag and stamps the object like any failure, but there is no error to
  // report, so the channel stays empty. The accepted answer that follows still sends the recovery
  // record, because it finds the flag down.
  EXPECT_FALSE(dao->balance_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW));
  EXPECT_TRUE(channel->logs.empty());

  Outcome<bool> fresh = run(dao->guard(frame, answer(true), accepted));
  EXPECT_TRUE(fresh.ok());
  EXPECT_EQ(fresh.code, 200);
  EXPECT_TRUE(dao->balance_state);
  EXPECT_EQ(channel->logs, std::vector<Json>{record("success", "balanceSuccess", Json::object())});
}

TEST_F(BaseDaoTest, TheFrameWithoutAFlagStampsEveryFailureAndCanSwitchTheFailureKey) {
  using namespace dao_v2::exchange::base;
  Frame frame;
  frame.fail_key = "getBorrowLimitFail";
  frame.fail_text = "获取平台限制额度失败";
  // A relay failure with this code is logged under the second key. The two calls below show both
  // sides: 10005 switches the key, 10006 keeps the usual one.
  frame.other_fail_code = 10005;
  frame.other_fail_key = "borrowLimitFailAndContinue";
  // No flag is attached to this frame, so the stamp has to be requested explicitly; it moves with
  // each failure while the health flags stay up.
  frame.error_time = ErrorTime::on_failure;

  Outcome<Json> other = run(dao->guard(frame, raise_relay(10005)));
  EXPECT_EQ(other.kind, OutcomeKind::relay_failure);
  EXPECT_EQ(other.code, 10005);
  ASSERT_TRUE(other.fail_log.has_value());
  EXPECT_EQ(other.fail_log->log_key, "borrowLimitFailAndContinue");
  EXPECT_EQ(other.relay_error->get_code(), 10005);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW));
  later(3);
  Outcome<Json> plain = run(dao->guard(frame, raise_relay(10006)));
  EXPECT_EQ(plain.fail_log->log_key, "getBorrowLimitFail");
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(NOW) + 3);
  for (bool BaseDao::*flag : HEALTH_FLAGS) EXPECT_TRUE((*dao).*flag);

  // Cancellation of the caller is no failure of the request.
  const Frame cancel = flag_frame(&BaseDao::delete_order_state, CANCEL_ORDER_LOGS, "%s", true);
  // The cancellation passes through guard instead of becoming an outcome. Swallowing it would keep
  // a stopped caller running, and counting it would lower the flag. The two records checked below
  // are the ones from the earlier failures.
  EXPECT_THROW(run(dao->guard(cancel, raise_cancelled())), boost::system::system_error);
  EXPECT_TRUE(dao->delete_order_state);
  EXPECT_EQ(channel->logs.size(), 2u);
}

// Hooks whose neutral answer would pass for the exchange's own refuse with
// 10030; the ones meaning "nothing to do" keep their answer.
using Call = std::function<asio::awaitable<Json>(BaseDao&)>;

std::vector<std::pair<std::string, Call>> refused_hooks() {
  // The hooks return different types, so small coroutines bring them all to Json; an empty order
  // becomes null. The awaitable is taken by value and moved because it can be awaited only once
  // and cannot be copied.
  auto order = [](asio::awaitable<std::optional<Order>> hook) -> asio::awaitable<Json> {
    std::optional<Order> got = co_await std::move(hook);
    co_return got ? got->to_json() : Json(nullptr);
  };
  auto flag = [](asio::awaitable<bool> hook) -> asio::awaitable<Json> { co_return co_await std::move(hook); };
  return {
      {"get_margin_free_balance", [](BaseDao& d) { return d.get_margin_free_balance(); }},
      {"get_position_isolated", [](BaseDao& d) { return d.get_position_isolated(); }},
      {"get_position_mode_str",
       [](BaseDao& d) -> asio::awaitable<Json> {
         // The optional has to be awaited here before it can become Json, so this entry is a
         // coroutine itself. It captures nothing and therefore does not depend on the lifetime of
         // the closure.
         std::optional<std::string> got = co_await d.get_position_mode_str();
         co_return got ? Json(*got) : Json(nullptr);
       }},
      {"maker_open_long_detail", [order](BaseDao& d) { return order(d.maker_open_long_detail(1, 1)); }},
      {"taker_open_long_detail", [order](BaseDao& d) { return order(d.taker_open_long_detail(1, 1)); }},
      {"market_open_long_detail", [order](BaseDao& d) { return order(d.market_open_long_detail(1, 1)); }},
      {"maker_close_long_detail", [order](BaseDao& d) { return order(d.maker_close_long_detail(1, 1)); }},
      {"taker_close_long_detail", [order](BaseDao& d) { return order(d.taker_close_long_detail(1, 1)); }},
      {"market_close_long_detail", [order](BaseDao& d) { return order(d.market_close_long_detail(1, 1)); }},
      {"maker_open_short_detail", [order](BaseDao& d) { return order(d.maker_open_short_detail(1, 1)); }},
      {"taker_open_short_detail", [order](BaseDao& d) { return order(d.taker_open_short_detail(1, 1)); }},
      {"market_open_short_detail", [order](BaseDao& d) { return order(d.market_open_short_detail(1, 1)); }},
      {"maker_close_short_detail", [order](BaseDao& d) { return order(d.maker_close_short_detail(1, 1)); }},
      {"taker_close_short_detail", [order](BaseDao& d) { return order(d.taker_close_short_detail(1, 1)); }},
      {"market_close_short_detail", [order](BaseDao& d) { return order(d.market_close_short_detail(1, 1)); }},
      {"get_leverage_detail", [](BaseDao& d) { return d.get_leverage_detail("long"); }},
      {"adjust_leverage_detail", [flag](BaseDao& d) { return flag(d.adjust_leverage_detail(10, "long")); }},
      {"transfer_detail", [flag](BaseDao& d) { return flag(d.transfer_detail("usdt", 1)); }},
      {"borrow_details", [flag](BaseDao& d) { return flag(d.borrow_details("usdt", 1)); }},
      {"repay_details", [flag](BaseDao& d) { return flag(d.repay_details("usdt", 1)); }},
      {"max_borrow_details", [](BaseDao& d) { return d.max_borrow_details("usdt"); }},
      {"borrow_limit_details", [](BaseDao& d) { return d.borrow_limit_details("usdt"); }},
      {"get_fund_ratio_detail", [](BaseDao& d) { return d.get_fund_ratio_detail(); }},
      {"get_fund_history_detail", [](BaseDao& d) { return d.get_fund_history_detail(); }},
      {"init_position_mode_return_code_details",
       [](BaseDao& d) { return d.init_position_mode_return_code_details(); }},
      {"init_margin_mode_return_code_details", [](BaseDao& d) { return d.init_margin_mode_return_code_details(); }},
      {"init_asset_mode_return_code_details", [](BaseDao& d) { return d.init_asset_mode_return_code_details(); }},
      {"get_account_conf_details", [](BaseDao& d) { return d.get_account_conf_details(); }},
      {"get_api_restrictions_details", [](BaseDao& d) { return d.get_api_restrictions_details(); }},
      {"get_kline_details", [](BaseDao& d) { return d.get_kline_details("1m", 1, 2); }},
      {"_get_server_kline_details", [](BaseDao& d) { return d._get_server_kline_details(); }},
  };
}

// The third element is the neutral answer expected from each hook: true where there is nothing to
// set up, false where no refresh took place, null where there is no value to give.
std::vector<std::tuple<std::string, Call, Json>> kept_hooks() {
  auto flag = [](asio::awaitable<bool> hook) -> asio::awaitable<Json> { co_return co_await std::move(hook); };
  return {
      {"init", [flag](BaseDao& d) { return flag(d.init()); }, true},
      {"init_account_conf", [flag](BaseDao& d) { return flag(d.init_account_conf()); }, true},
      {"update_balance", [flag](BaseDao& d) { return flag(d.update_balance(true)); }, false},
      {"update_position", [flag](BaseDao& d) { return flag(d.update_position(true)); }, false},
      {"adjust_margin_mode_detail", [flag](BaseDao& d) { return flag(d.adjust_margin_mode_detail("cross")); }, true},
      {"get_need_repay", [](BaseDao& d) { return d.get_need_repay("usdt"); }, nullptr},
      {"get_borrowed_number", [](BaseDao& d) { return d.get_borrowed_number("usdt"); }, nullptr},
      {"max_sell", [](BaseDao& d) { return d.max_sell(1); }, nullptr},
      {"max_buy", [](BaseDao& d) { return d.max_buy(1, true, 5, false); }, nullptr},
      {"position_close_detail", [](BaseDao& d) { return d.position_close_detail(); }, nullptr},
      {"_cache_order_trades",
       [](BaseDao& d) -> asio::awaitable<Json> {
         // This hook returns nothing, so the fixed word after it only proves that it finished
         // without a refusal.
         co_await d._cache_order_trades();
         co_return "done";
       },
       "done"},
  };
}

TEST_F(BaseDaoTest, HooksTheClassDoesNotProvideAreRefusedUnlessTheirAnswerMeansNothingToDo) {
  // A plain BaseDao is used so that no scripted override can answer. It gets the recording channel
  // so that a log sent by a hook would show up at the end.
  auto bare = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  for (auto& [name, call] : refused_hooks()) {
    try {
      Json got = run(call(*bare));
      // Reached only when a hook answers instead of refusing. The failure is recorded without
      // leaving the loop, so one run names all such hooks. Only the project's own exception is
      // caught; any other type ends the test.
      ADD_FAILURE() << name << " answered " << got;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_code(), 10030) << name;
      EXPECT_EQ(e.get_message(), "不支持该操作") << name;
      EXPECT_EQ(e.get_log_key(), "notSupportMethod") << name;
    }
  }
  for (auto& [name, call, expected] : kept_hooks()) EXPECT_EQ(run(call(*bare)), expected) << name;
  // A refusal is not an answer: no hook sent anything by itself.
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseDaoTest, CloseAndRestartSwitchTheRunStateAndReachTheClient) {
  // Without a client, close and restart still switch the run state; they must not depend on one
  // being attached.
  dao->close();
  EXPECT_FALSE(dao->run_state);
  dao->restart();
  EXPECT_TRUE(dao->run_state);

  auto client = std::make_shared<CancelClient>();
  dao->attach_exchange(client);
  dao->close();
  EXPECT_FALSE(dao->run_state);
  // Exactly one, because the earlier close ran before the client was attached.
  EXPECT_EQ(client->closed, 1);
  EXPECT_EQ(dao->exchange, client);  // the object keeps its client
  dao->restart();
  EXPECT_TRUE(dao->run_state);
  EXPECT_EQ(client->restarted, 1);
}

TEST_F(BaseDaoTest, TheClockFindsTheRelayClientAndTheCandleHookUsesIt) {
  EXPECT_EQ(dao->exchange_client(), nullptr);
  dao->attach_exchange(std::make_shared<CancelClient>());
  // An attached client is not enough: this one cannot serve as the source of server time, so the
  // lookup stays null, just as it is with no client at all.
  EXPECT_EQ(dao->exchange_client(), nullptr);

  auto client = std::make_shared<exchange_v2::common::server_base::ServerBase>(channel, Json(IDENTIFIER), "key-1");
  dao->attach_exchange(client);
  // The cast matters because the base part of an object can have a different address than the
  // object itself; comparing the raw pointers without it could fail for the same client.
  EXPECT_EQ(dao->exchange_client().get(), static_cast<lib::time_util::ServerTimeSource*>(client.get()));
  // The reply has to be queued before the hook runs. The hook then hands it back whole, including
  // the "body" wrapper, after a single request.
  channel->reply(Json{{"body", Json::array()}});
  EXPECT_EQ(run(dao->_get_server_kline_details(123)), (Json{{"body", Json::array()}}));
  ASSERT_EQ(channel->calls.size(), 1u);
}

}  // namespace
