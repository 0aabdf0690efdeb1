/*
 * These tests drive the market half of BaseDao: transfers between accounts, funding rates and
 * history, trade fees and candles. A test queues what the exchange or relay will answer, runs one
 * call to its end on the fixture's loop, then checks the returned value and the traces it left.
 * Those traces are the state flags, error_time, the records in channel->logs, the local log files
 * and the number of requests in channel->calls. Answers are consumed in the order they were
 * queued, so the calls must follow the same order. Time is set by the test, which is how stamps
 * and expiry limits can be checked to the second.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/log_key.h"
#include "conf/loop_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "dao_v2/exchange/market_cache.h"
#include "exchange_v2/common/server_base.h"
#include "support/fake_channel.h"

namespace {

using dao_test_support::record;
using dao_test_support::relay_failure;
using dao_v2::exchange::base::BaseDao;
using dao_v2::exchange::init_base::InitBaseDao;
using dao_v2::exchange::market_cache::KlineList;
using dao_v2::exchange::market_cache::ServerKlineCandle;
using dao_v2::exchange::market_cache::trade_fee_key;
using dao_v2::exchange::market_cache::TradeFeeRecord;
using exceptions::common_exception::CommonException;
using exchange_v2::common::server_base::ServerBase;
using lib::Json;
using namespace std::chrono_literals;

constexpr const char* IDENTIFIER = "ethswapusdt:binance";
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

using Step = std::function<Json()>;

// The transfer and funding hooks play from a script (none: the base hook);
// the fee list and the relay candles go through the channel, as the request
// client would send them.
class ScriptedDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  // Each call takes one step from the front, and a step may return a value or throw. An empty
  // queue sends the call to the base hook, so a test that queues too few steps gets base behaviour
  // and not an error.
  std::deque<Step> transfer_steps;
  // Raw pointers are enough because the tests compare them by identity while the objects are still
  // held by the fixture.
  std::vector<std::pair<InitBaseDao*, InitBaseDao*>> transfer_ends;  // to, from
  std::deque<Step> fund_ratio_steps;
  std::deque<Step> fund_history_steps;
  std::optional<Json> kline_answer;
  // When false, the fee request falls back to the base hook, which stands for a class without a
  // fee list.
  bool fee_through_channel = true;

  asio::awaitable<bool> transfer_detail(std::string currency, Json amount, std::shared_ptr<InitBaseDao> to_dao,
                                        std::shared_ptr<InitBaseDao> from_dao) override {
    // The base case returns before the ends are noted, so transfer_ends counts the scripted
    // transfers alone.
    if (transfer_steps.empty()) co_return co_await BaseDao::transfer_detail(currency, amount, to_dao, from_dao);
    transfer_ends.emplace_back(to_dao.get(), from_dao.get());
    co_return next(transfer_steps).get<bool>();
  }
  asio::awaitable<Json> get_fund_ratio_detail() override {
    if (fund_ratio_steps.empty()) co_return co_await BaseDao::get_fund_ratio_detail();
    co_return next(fund_ratio_steps);
  }
  asio::awaitable<Json> get_fund_history_detail() override {
    if (fund_history_steps.empty()) co_return co_await BaseDao::get_fund_history_detail();
    co_return next(fund_history_steps);
  }
  asio::awaitable<Json> request_trade_fee_() override {
    if (!fee_through_channel) co_return co_await BaseDao::request_trade_fee_();
    // The key id goes into the request so that a test can tell from channel->calls which account
    // asked. Both api_key_id and conn_dao are dereferenced here and must be set.
    Json descriptor = Json::object();
    descriptor["method"] = "trade_fee";
    descriptor["api_key_id"] = *api_key_id;
    co_return co_await conn_dao->send_request(std::move(descriptor));
  }
  asio::awaitable<Json> get_kline_details(Json interval, Json start_time, Json end_time) override {
    if (!kline_answer) co_return co_await BaseDao::get_kline_details(interval, start_time, end_time);
    // The arguments are returned behind the answer, which lets a test see that they arrived
    // unchanged.
    co_return Json{*kline_answer, interval, start_time, end_time};
  }

 private:
  // Needs a queue that is not empty. The step is taken out before it runs, so a step that throws
  // is used up too and the next call meets the next step.
  static Json next(std::deque<Step>& steps) {
    Step step = std::move(steps.front());
    steps.pop_front();
    return step();
  }
};

Step answer(Json value) {
  // The value is captured by copy because the step runs long after this function has returned.
  return [value] { return value; };
}
Step fail(Json code, Json request_code = nullptr) {
  // The return type must be spelled out: a lambda that only throws would be deduced as void and
  // would not fit Step.
  return [code, request_code]() -> Json { throw relay_failure(code, "m", "d", request_code); };
}
// A plain runtime_error is not a relay failure, so it takes the transferError path where fail()
// leads to transferFail.
Step crash() {
  return []() -> Json { throw std::runtime_error("boom"); };
}

ServerKlineCandle candle(std::int64_t time, double high, double low, double close) {
  return ServerKlineCandle{time, high, low, close};
}
Json body(Json items) { return Json{{"body", std::move(items)}}; }
// The maker rate fills both the open and the close side, while the taker rates are fixed. A null
// symbol leaves the key out altogether, which makes the item an account default.
Json fee_item(Json symbol, double maker) {
  Json item = {{"openMaker", maker}, {"openTaker", 0.0005}, {"closeMaker", maker}, {"closeTaker", 0.0005}};
  if (!symbol.is_null()) item["symbol"] = std::move(symbol);
  return item;
}
Json fee_reply(std::vector<Json> items) { return Json{{"info", Json(std::move(items))}}; }

class BaseMarketTest : public dao_test_support::DaoFixture<ScriptedDao> {
 protected:
  // The start time has a fraction on purpose: error_time is expected as 1000, so the stamp must
  // drop the .4.
  BaseMarketTest() : DaoFixture(IDENTIFIER, 1000.4) {}

  std::shared_ptr<ScriptedDao> fixture_dao() override { return make_dao("key-1"); }

  // A fresh object with its own request client, so its requests reach the channel.
  std::shared_ptr<ScriptedDao> make_dao(std::string api_key_id, std::string identifier = IDENTIFIER) {
    auto made = new_dao(api_key_id, identifier);
    // The clients share the fixture's one channel, so channel->calls counts the requests of all
    // objects made here together, and queued replies go to whichever object asks first.
    auto client = std::make_shared<ServerBase>(channel, Json(identifier), api_key_id);
    client->market = "binance";
    client->trade_type = "swap";
    made->attach_exchange(client);
    return made;
  }

  // Runs the coroutines side by side on the one loop until both are done.
  void run_together(conf::loop_config::Coroutine first, conf::loop_config::Coroutine second) {
    run(both(std::move(first), std::move(second)));
  }
  static asio::awaitable<void> both(conf::loop_config::Coroutine first, conf::loop_config::Coroutine second) {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator finishes when both are done. If one throws, the other is cancelled and the
    // exception comes out of the run.
    co_await (std::move(first) && std::move(second));
  }
  static conf::loop_config::Coroutine fee_into(std::shared_ptr<ScriptedDao> dao, std::optional<TradeFeeRecord>& out) {
    // The lambda takes its data as parameters and captures nothing, because the closure is gone
    // before the coroutine first runs, while parameters live in the coroutine's own frame. The
    // result is still a reference, so the caller's variable must outlive the run.
    return [](std::shared_ptr<ScriptedDao> dao, std::optional<TradeFeeRecord>& out) -> asio::awaitable<void> {
      out = co_await dao->get_trade_fee();
    }(std::move(dao), out);
  }
  static conf::loop_config::Coroutine kline_into(std::shared_ptr<ScriptedDao> dao, KlineList& out) {
    // Same pattern as fee_into, with the same demand that the list outlives the run.
    return [](std::shared_ptr<ScriptedDao> dao, KlineList& out) -> asio::awaitable<void> {
      out = co_await dao->get_server_kline();
    }(std::move(dao), out);
  }
  // By default the other object receives and the end left null is the sender, which the called
  // object has to fill in itself. Without fail_data the caller asks for no failure record.
  bool transfer(Json* fail_data = nullptr, bool to = true, bool from = false) {
    return run(dao->transfer("USDT", 5, to ? other : nullptr, from ? other : nullptr, fail_data));
  }

  std::shared_ptr<InitBaseDao> other = std::make_shared<ScriptedDao>(nullptr, IDENTIFIER, "ETHUSDT", "key-1");
};

// ---- transfers ----------------------------------------------------------------

TEST_F(BaseMarketTest, TransferStandsInForTheMissingEndAndNeedsOneEnd) {
  for (int i = 0; i < 3; ++i) dao->transfer_steps.push_back(answer(true));
  EXPECT_TRUE(transfer(nullptr, true, false));
  EXPECT_TRUE(transfer(nullptr, false, true));
  EXPECT_TRUE(transfer(nullptr, true, true));
  ASSERT_EQ(dao->transfer_ends.size(), 3u);
  // The casts give the expected pairs the same pointer type as the recorded ones.
  EXPECT_EQ(dao->transfer_ends[0], std::make_pair(other.get(), static_cast<InitBaseDao*>(dao.get())));
  EXPECT_EQ(dao->transfer_ends[1], std::make_pair(static_cast<InitBaseDao*>(dao.get()), other.get()));
  EXPECT_EQ(dao->transfer_ends[2], std::make_pair(other.get(), other.get()));

  // Neither end: no hook, no log, but a flag that is down is dated again.
  Json fail_data = Json::object();
  EXPECT_FALSE(transfer(&fail_data, false, false));
  EXPECT_FALSE(dao->error_time);
  // No hook has failed yet, so the flag is lowered by hand. The same call that left error_time
  // unset a moment ago now stamps it with 1000.
  dao->transfer_state = false;
  EXPECT_FALSE(transfer(&fail_data, false, false));
  EXPECT_EQ(dao->error_time, 1000);
  EXPECT_EQ(dao->transfer_ends.size(), 3u);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_EQ(fail_data, Json::object());
}

TEST_F(BaseMarketTest, TransferFailureIsRecordedForTheCallerAndRecoversOnce) {
  dao->transfer_steps = {fail(10005), answer(true), answer(false)};
  // The entry already in the map must survive: the failure is merged into the caller's record and
  // does not replace it.
  Json fail_data = {{"mine", 1}};
  EXPECT_FALSE(transfer(&fail_data));
  EXPECT_FALSE(dao->transfer_state);
  EXPECT_EQ(dao->error_time, 1000);
  EXPECT_EQ(fail_data, (Json{{"mine", 1}, {"log_key", "transferFail"}, {"log_type", "error"}, {"params", {{"msg", "m"}}}}));
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], record("error", "transferFail", {{"msg", "m"}}));

  // Success is the hook's answer, false included; only the first one after
  // the failure is reported, and the caller's record is left as it was.
  set_time(1500);
  // An empty map would show any key written on success.
  Json untouched = Json::object();
  EXPECT_TRUE(transfer(&untouched));
  // This false is the hook's own answer and no failure, so the flag stays up and nothing more is
  // logged.
  EXPECT_FALSE(transfer(&untouched));
  EXPECT_TRUE(dao->transfer_state);
  EXPECT_EQ(untouched, Json::object());
  ASSERT_EQ(channel->logs.size(), 2u);
  EXPECT_EQ(channel->logs[1], record("success", "transferSuccess", Json::object()));
  // The clock stands at 1500 by now, so the old 1000 shows that a recovery raises the flag without
  // touching the stamp.
  EXPECT_EQ(dao->error_time, 1000);
}

TEST_F(BaseMarketTest, TransferRaisesServerNetworkErrorsAgainAfterLoggingThem) {
  // The code may arrive as a number or as text, and both forms must be recognised.
  for (Json code : {Json(10001), Json("10001")}) {
    SCOPED_TRACE(code.dump());
    channel->logs.clear();
    // Moving the clock gives each round its own stamp, 1010 and then 1020, so the second round
    // cannot pass on the stamp of the first.
    later(10);
    dao->transfer_steps = {fail(code)};
    Json fail_data = Json::object();
    // The exception reaches the caller, but the flag, the stamp, the caller's record and the log
    // must already be in place when it does.
    EXPECT_THROW(transfer(&fail_data), CommonException);
    EXPECT_FALSE(dao->transfer_state);
    EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(clock.steady()));
    EXPECT_EQ(fail_data["log_key"], "transferFail");
    ASSERT_EQ(channel->logs.size(), 1u);
    EXPECT_EQ(channel->logs[0]["log_key"], "transferFail");
  }

  // The host's own network trouble is no server network error: logged under
  // its own key without params, recorded as the transfer's failure, not raised.
  channel->logs.clear();
  // The code alone would be an ordinary failure with its message in params, as in the recovery
  // test. The request code is what changes the log key and empties the params.
  dao->transfer_steps = {fail(10005, conf::api_code_config::PC_REQUEST_NETWORK_ERROR)};
  Json fail_data = Json::object();
  EXPECT_FALSE(transfer(&fail_data));
  EXPECT_EQ(fail_data, (Json{{"log_key", "transferFail"}, {"log_type", "error"}, {"params", Json::object()}}));
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], record("error", std::string(conf::log_key::PC_REQUEST_NETWORK_ERROR).c_str(),
                                     Json::object()));
}

TEST_F(BaseMarketTest, TransferErrorGivesTheErrorLogAndOnlyAMapIsFilled) {
  dao->transfer_steps = {crash(), crash(), crash()};
  Json fail_data = Json::object();
  EXPECT_FALSE(transfer(&fail_data));
  ASSERT_EQ(channel->logs.size(), 1u);
  // The error text is not fixed, so it is taken from the log. The caller's record must then carry
  // exactly the same params.
  const Json params = channel->logs[0]["params"];
  EXPECT_EQ(channel->logs[0]["log_key"], "transferError");
  EXPECT_EQ(channel->logs[0]["log_type"], "processError");
  EXPECT_NE(params["error"].get<std::string>().find("boom"), std::string::npos);
  EXPECT_EQ(fail_data, (Json{{"log_key", "transferError"}, {"log_type", "processError"}, {"params", params}}));
  EXPECT_NE(local_log("process.log").find("转账出错\n"), std::string::npos);

  // An array cannot take named keys, so it must come back untouched, and the failure is still
  // answered with false.
  Json not_a_map = Json::array({1});
  EXPECT_FALSE(transfer(&not_a_map));
  EXPECT_EQ(not_a_map, Json::array({1}));
  EXPECT_FALSE(transfer(nullptr));
  EXPECT_FALSE(dao->transfer_state);
}

// ---- funding ------------------------------------------------------------------

TEST_F(BaseMarketTest, FundRatioFlagsMoveApartAndTheCurrentFormAlwaysReportsItsRecovery) {
  const Json rate = {{"fund_ratio", 0.0001}, {"fund_time", 1700000000000}};
  // One failure and two successes: the second success finds the flag already up and must not log a
  // second recovery.
  dao->fund_ratio_steps = {fail(10005), answer(rate), answer(rate)};
  EXPECT_EQ(run(dao->get_fund_ratio(false)), nullptr);
  EXPECT_FALSE(dao->fund_ratio_state);
  // Each form keeps its own flag, so a failure of one leaves the other up, although both write the
  // same error_time.
  EXPECT_TRUE(dao->fund_ratio_state_old);
  EXPECT_EQ(dao->error_time, 1000);
  EXPECT_TRUE(channel->logs.empty());  // the failure stays local
  EXPECT_EQ(run(dao->get_fund_ratio(false)), rate);
  EXPECT_EQ(run(dao->get_fund_ratio(false)), rate);
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], record("success", "getFundRatioSuccess", Json::object()));

  // The first-generation form asks the client for the pair; its recovery follows is_send.
  channel->raise(10005).reply(rate).raise(10005).reply(rate);
  // With is_send false this form keeps both the failure and the recovery out of the channel, so
  // the log count stays at the one record from above.
  EXPECT_EQ(run(dao->get_fund_ratio_old(false)), nullptr);
  EXPECT_FALSE(dao->fund_ratio_state_old);
  EXPECT_TRUE(dao->fund_ratio_state);
  EXPECT_EQ(channel->calls.back().data["method"], "fund_ratio");
  EXPECT_EQ(channel->calls.back().data["db_key"], IDENTIFIER);
  EXPECT_EQ(run(dao->get_fund_ratio_old(false)), rate);
  EXPECT_TRUE(dao->fund_ratio_state_old);
  EXPECT_EQ(channel->logs.size(), 1u);
  // Without an argument both the failure and the recovery are sent, which takes the count from one
  // to three.
  EXPECT_EQ(run(dao->get_fund_ratio_old()), nullptr);
  EXPECT_EQ(run(dao->get_fund_ratio_old()), rate);
  ASSERT_EQ(channel->logs.size(), 3u);
  EXPECT_EQ(channel->logs[1], record("error", "getFundRatioFail", {{"msg", "refused"}}));
  EXPECT_EQ(channel->logs[2], record("success", "getFundRatioSuccess", Json::object()));
}

TEST_F(BaseMarketTest, NonFiniteFundingRatesAreRefused) {
  for (double bad : {NaN, INF, -INF}) {
    // The later call in the loop may log as well, so the count has to start from zero in each
    // round.
    channel->logs.clear();
    dao->fund_ratio_steps = {answer(Json{{"fund_ratio", bad}, {"fund_time", 1}})};
    EXPECT_EQ(run(dao->get_fund_ratio()), nullptr);
    EXPECT_FALSE(dao->fund_ratio_state);
    ASSERT_EQ(channel->logs.size(), 1u);
    EXPECT_EQ(channel->logs[0]["log_key"], "getFundRatioError");

    // Here the rate is fine and the bad number sits in fund_time, which must be refused just the
    // same.
    channel->reply(Json{{"fund_ratio", 0.0001}, {"fund_time", bad}});
    EXPECT_EQ(run(dao->get_fund_ratio_old()), nullptr);
    EXPECT_FALSE(dao->fund_ratio_state_old);
  }
}

TEST_F(BaseMarketTest, FundHistoryKeepsThePairsFundingEntries) {
  const Json mine = {{"symbol", "ETHUSDT"}, {"type", "fund"}, {"time", 1}, {"income", "0.5"}};
  // The wanted entry stands first and last. Each of the six between them breaks one condition:
  // another symbol, another type, or a symbol or type that is missing or null. Getting the entry
  // back twice shows that order is kept and duplicates are not merged.
  const Json lists = Json::array({mine,
                                  Json{{"symbol", "BTCUSDT"}, {"type", "fund"}},
                                  Json{{"symbol", "ETHUSDT"}, {"type", "trade"}},
                                  Json{{"symbol", "ETHUSDT"}},
                                  Json{{"type", "fund"}},
                                  Json{{"symbol", nullptr}, {"type", "fund"}},
                                  Json{{"symbol", "ETHUSDT"}, {"type", nullptr}},
                                  mine});
  struct Case {
    Json reply;
    Json expected;
  };
  // An empty list is a valid answer and stays an empty list. A reply whose list is missing, null
  // or of another type gives null, so a caller can tell "no entries" from "no usable answer".
  const std::vector<Case> cases{
      {Json{{"lists", lists}}, Json::array({mine, mine})},
      {Json{{"lists", Json::array()}}, Json::array()},
      {Json::object(), nullptr},
      {Json{{"lists", nullptr}}, nullptr},
      {Json{{"lists", "x"}}, nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    dao->fund_history_steps = {answer(c.reply)};
    EXPECT_EQ(run(dao->get_fund_history()), c.expected);
  }
  // One entry that is no record fails the whole reply; the log stays local.
  dao->fund_history_steps = {answer(Json{{"lists", Json::array({mine, 7})}})};
  // The good entry in front of the 7 is not returned either, as a partial list could pass for a
  // complete one.
  EXPECT_EQ(run(dao->get_fund_history()), nullptr);
  EXPECT_NE(local_log("process.log").find("获取资金费列表失败, "), std::string::npos);
  EXPECT_EQ(run(dao->get_fund_history()), nullptr);  // the base hook
  EXPECT_TRUE(channel->logs.empty());
  // Unlike the funding rate, a failed history does not stamp error_time.
  EXPECT_FALSE(dao->error_time);
}

TEST_F(BaseMarketTest, EachFailedFlagKeepsTheObjectUnhealthyForItsWindow) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::function<void()> succeed;
  };
  // The three cases run on one object, so each must end with its flag raised again; a flag left
  // down would spoil the health checks of the next case.
  const std::vector<Case> cases{
      {"transfer",
       [this] {
         dao->transfer_steps = {fail(10005)};
         transfer();
       },
       [this] {
         dao->transfer_steps = {answer(true)};
         transfer();
       }},
      {"fund ratio",
       [this] {
         dao->fund_ratio_steps = {fail(10005)};
         run(dao->get_fund_ratio());
       },
       [this] {
         dao->fund_ratio_steps = {answer(Json{{"fund_ratio", 0.0001}})};
         run(dao->get_fund_ratio());
       }},
      {"fund ratio old",
       [this] {
         channel->raise(10005);
         run(dao->get_fund_ratio_old());
       },
       [this] {
         channel->reply(Json{{"fund_ratio", 0.0001}});
         run(dao->get_fund_ratio_old());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_time(1000.4);
    c.fail();
    EXPECT_EQ(dao->error_time, 1000);
    // The stamp is 1000. At 1600.9, which is 600.9 seconds later, the object still counts as
    // unhealthy, and at 1601 the window is over.
    set_time(1600.9);
    EXPECT_FALSE(dao->check_api_state());
    set_time(1601);
    EXPECT_TRUE(dao->check_api_state());
    // Up again: healthy at once, whatever the stamp's age.
    set_time(1100);
    // At 1100 the stamp is just 100 seconds old, well inside the window, so a healthy answer here
    // can come only from the raised flag.
    c.succeed();
    EXPECT_TRUE(dao->check_api_state());
    EXPECT_EQ(dao->error_time, 1000);
  }
}

// ---- trade fees ---------------------------------------------------------------

TEST_F(BaseMarketTest, FeeItemOfThePairWinsOverTheAccountDefault) {
  struct Case {
    const char* name;
    Json reply;
    std::optional<double> maker;  // none: no record
  };
  // In the first case the pair's item with 2 beats the earlier default 1, and the later item with
  // 3 is ignored, so the first match wins. Among defaults the last wins: 1 gives way to 4. In the
  // third case the 7 is skipped as no record, and "ethusdt" does not match because case counts.
  const std::vector<Case> cases{
      {"match after default", fee_reply({fee_item(nullptr, 1), fee_item("ETHUSDT", 2), fee_item("ETHUSDT", 3)}), 2},
      {"last default", fee_reply({fee_item(nullptr, 1), fee_item("BTCUSDT", 5), fee_item(nullptr, 4)}), 4},
      {"null symbol is a default", fee_reply({7, fee_item("ethusdt", 5), Json{{"symbol", nullptr}, {"openMaker", 6}}}), 6},
      {"others only", fee_reply({fee_item("BTCUSDT", 5)}), std::nullopt},
      {"info no list", Json{{"info", Json::object()}}, std::nullopt},
      {"no map", Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A record found by one case would be served to the next from the store, leaving that case's
    // reply unread in the queue.
    renew_engine();
    channel->reply(c.reply);
    std::optional<TradeFeeRecord> got = run(dao->get_trade_fee());
    // This must stop the test on a mismatch, since the next check dereferences the record.
    ASSERT_EQ(got.has_value(), c.maker.has_value());
    if (c.maker) {
      EXPECT_EQ(got->open_maker, *c.maker);
    }
  }
  // A missing rate is null; the others are taken as given.
  renew_engine();
  channel->reply(fee_reply({Json{{"symbol", "ETHUSDT"}, {"openMaker", "0.001"}, {"closeTaker", 0.002}}}));
  // The rate given as text stays text and the number stays a number; nothing is converted on the
  // way through.
  EXPECT_EQ(run(dao->get_trade_fee())->to_json(),
            (Json{{"open_maker", "0.001"}, {"open_taker", nullptr}, {"close_maker", nullptr}, {"close_taker", 0.002}}));
}

// The store is the context's: an object of another context asks for itself
// and leaves the first context's record alone.
TEST_F(BaseMarketTest, AnotherContextKeepsItsOwnFees) {
  // Key and pair are the same as the fixture object's, so the context is the one thing that can
  // keep the two records apart.
  auto elsewhere = make_dao("key-1");
  elsewhere->set_engine_context(std::make_shared<lib::engine_context::EngineContext>());
  channel->reply(fee_reply({fee_item("ETHUSDT", 0.0002)})).reply(fee_reply({fee_item("ETHUSDT", 0.0003)}));
  EXPECT_EQ(run(dao->get_trade_fee())->open_maker, 0.0002);
  EXPECT_EQ(run(elsewhere->get_trade_fee())->open_maker, 0.0003);
  // This third read is served from the first context's store, which is why two requests are
  // enough.
  EXPECT_EQ(run(dao->get_trade_fee())->open_maker, 0.0002);
  EXPECT_EQ(channel->calls.size(), 2u);
}

TEST_F(BaseMarketTest, FeesAreSharedPerKeyAndPairForEightHours) {
  // The twin shares key and pair, while each of the other two differs from the fixture object in
  // one of them.
  auto twin = make_dao("key-1");
  auto other_key = make_dao("key-2");
  auto other_pair = make_dao("key-1", "btcswapusdt:binance");
  // Two strategies asking at once: one request, one record for both.
  channel->reply(fee_reply({fee_item("ETHUSDT", 0.0002)}), 300ms);
  // The reply above is held back for 300 ms, so the second caller asks while the first request is
  // still under way and has to wait for its result.
  std::optional<TradeFeeRecord> a, b;
  run_together(fee_into(dao, a), fee_into(twin, b));
  ASSERT_EQ(channel->calls.size(), 1u);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(market().get_trade_fee_cache_info(trade_fee_key("key-1", IDENTIFIER))->data, a);

  // Another key or pair is its own entry.
  channel->reply(fee_reply({fee_item("ETHUSDT", 0.0003)})).reply(fee_reply({fee_item(nullptr, 0.0004)}));
  EXPECT_EQ(run(other_key->get_trade_fee())->open_maker, 0.0003);
  // This reply carries no symbol, so it applies as the account default to a pair other than
  // ETHUSDT.
  EXPECT_EQ(run(other_pair->get_trade_fee())->open_maker, 0.0004);
  EXPECT_EQ(channel->calls.size(), 3u);
  EXPECT_EQ(channel->calls[1].data["api_key_id"], "key-2");

  // One second short of eight hours (28800 s) the stored record still serves; one more second
  // makes the next call ask again.
  later(28799);
  EXPECT_EQ(run(twin->get_trade_fee()), a);
  EXPECT_EQ(channel->calls.size(), 3u);
  later(1);
  channel->reply(fee_reply({fee_item("ETHUSDT", 0.0005)}));
  EXPECT_EQ(run(twin->get_trade_fee())->open_maker, 0.0005);
  EXPECT_EQ(channel->calls.size(), 4u);
}

TEST_F(BaseMarketTest, NoFeeAndFailedFeesAreFetchedAgainWithoutALog) {
  // The three replies are a list without the pair, a refusal and a server network error. A
  // transfer raises the last one again, but here it ends as no fee like the other two.
  channel->reply(fee_reply({fee_item("BTCUSDT", 1)})).raise(10005).raise(10001);
  EXPECT_FALSE(run(dao->get_trade_fee()));
  EXPECT_FALSE(run(dao->get_trade_fee()));
  EXPECT_FALSE(run(dao->get_trade_fee()));
  EXPECT_EQ(channel->calls.size(), 3u);
  // Had an empty result been stored, this call would find it and never ask for the fee now on
  // offer.
  channel->reply(fee_reply({fee_item("ETHUSDT", 0.0002)}));
  EXPECT_TRUE(run(dao->get_trade_fee()));
  EXPECT_EQ(channel->calls.size(), 4u);
  EXPECT_TRUE(channel->logs.empty());

  // A class without a fee list: none, quietly.
  auto plain = make_dao("key-3");
  plain->fee_through_channel = false;
  EXPECT_FALSE(run(plain->get_trade_fee()));
  EXPECT_TRUE(channel->logs.empty());
}

// ---- candles ------------------------------------------------------------------

TEST_F(BaseMarketTest, CandlesAreSharedPerIdentifierAcrossAccountsOnePerWindow) {
  // The twin has another key on purpose: candles are stored by identifier alone, so both accounts
  // share them.
  auto twin = make_dao("key-2");
  // The second item has no close, which is allowed and read as 0. The 100 ms delay keeps the
  // request open while the twin asks.
  channel->reply(body(Json::array({Json{{"time", 60}, {"high", 2}, {"low", 1}, {"close", 1.5}},
                                   Json{{"time", 120}, {"high", 3}, {"low", 2}}})),
                 100ms);
  KlineList a, b;
  run_together(kline_into(dao, a), kline_into(twin, b));
  const KlineList first{candle(60, 2, 1, 1.5), candle(120, 3, 2, 0)};
  EXPECT_EQ(a, first);
  EXPECT_EQ(b, first);
  ASSERT_EQ(channel->calls.size(), 1u);
  // No candle has been seen yet, so the check time starts at zero, and it is sent as text.
  EXPECT_EQ(channel->calls[0].data["send_data"]["checkTime"], "0");

  later(19);
  EXPECT_EQ(run(twin->get_server_kline()), first);
  EXPECT_EQ(channel->calls.size(), 1u);
  // Stale at 20 s: the next fetch carries the newest candle time seen.
  later(1);
  channel->reply(body(Json::array({Json{{"time", 180}, {"high", 4}, {"low", 3}, {"close", 3.5}}})));
  // The result is the new reply alone; the candles at 60 and 120 are replaced and not joined to
  // it.
  EXPECT_EQ(run(dao->get_server_kline()), (KlineList{candle(180, 4, 3, 3.5)}));
  ASSERT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(channel->calls[1].data["send_data"]["checkTime"], "120");
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseMarketTest, CandleTimeOutIsQuietAndServesTheStoredCandles) {
  const KlineList stored{candle(60, 2, 1, 1)};
  // The entry is dated 900 and carries 60 as its last check time. At the test's 1000.4 it is about
  // 100 seconds old, past the 20 second limit, so the call has to ask the relay.
  market().set_kline_cache(IDENTIFIER, stored, 900, 60);
  channel->raise(3001, nullptr, "请求超时 10");
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  // The date stays at 900, so the entry is still stale and the next call asks again.
  EXPECT_EQ(market().get_kline_cache(IDENTIFIER)->update_time, 900);
  // Only what the other refresh writes shows in the local log.
  channel->raise(10005, nullptr, "marker");
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  const std::string log = local_log("request.log");
  EXPECT_EQ(log.find("请求超时"), std::string::npos);
  // This line shows that the log is being written at all, which gives the missing time-out text
  // above its meaning.
  EXPECT_NE(log.find("获取k线数据失败 "), std::string::npos);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseMarketTest, CandleFailuresAreLoggedLocallyAndServeTheStaleCandles) {
  const KlineList stored{candle(60, 2, 1, 1)};
  market().set_kline_cache(IDENTIFIER, stored, 900, 60);
  // A relay refusal, then an item without a high: both serve the stored
  // candles, leave the entry's time, and the next call asks again.
  channel->raise(10005).reply(body(Json::array({Json{{"time", 120}, {"high", 3}, {"low", 2}},
                                                Json{{"time", 180}, {"low", 2}}})));
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  EXPECT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(market().get_kline_cache(IDENTIFIER)->update_time, 900);
  // The first item of the broken reply was good and had time 120, yet the check time stays 60: a
  // reply that fails halfway changes nothing in the entry.
  EXPECT_EQ(market().get_kline_cache(IDENTIFIER)->last_check_time, 60);
  // The refusal is written to the request log, the unreadable item to the process log.
  EXPECT_NE(local_log("request.log").find("获取k线数据失败 "), std::string::npos);
  EXPECT_NE(local_log("process.log").find("获取k线数据失败, "), std::string::npos);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_FALSE(dao->error_time);

  // A reply without a list keeps the candles fresh for 5 more seconds.
  channel->reply(Json{{"body", nullptr}});
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  // Four seconds is still inside the extra five, so the third request made just above remains the
  // last one.
  later(4);
  EXPECT_EQ(run(dao->get_server_kline()), stored);
  EXPECT_EQ(channel->calls.size(), 3u);
}

TEST_F(BaseMarketTest, ExchangeCandlesComeFromTheHookUnchanged) {
  // With kline_answer unset the call reaches the base hook, which gives null and logs nothing.
  EXPECT_EQ(run(dao->get_kline("1m", 1, 2)), nullptr);  // no hook of its own
  EXPECT_TRUE(channel->logs.empty());
  dao->kline_answer = Json("k");
  // The scripted hook echoes its arguments, so this one comparison covers both the answer and the
  // interval, start and end passed along with it.
  EXPECT_EQ(run(dao->get_kline("1m", 1, 2)), (Json{"k", "1m", 1, 2}));
}

}  // namespace
