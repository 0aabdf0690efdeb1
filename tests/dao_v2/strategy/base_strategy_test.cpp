// The strategy base on its own: construction, parameters, init and the
// start-up failures, the runner's commands, the stop state, the run
// information and the sleep that a stop cuts short.
#include "dao_v2/strategy/base_strategy.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "support/fake_channel.h"
#include "support/manual_clock.h"
#include "support/log_dir_test.h"
#include "support/test_strategy.h"

namespace {

namespace fs = std::filesystem;
using dao_v2::strategy::base_strategy::BaseStrategy;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using lib::Json;
using support::test_strategy::RecordingMaster;
using support::test_strategy::TestOrder;
using support::test_strategy::TestStrategy;
using namespace std::chrono_literals;

// The quarter second makes rounding visible: times kept in whole seconds are expected as
// 1700000000, while in milliseconds the clock reads 1700000000250.
constexpr double NOW = 1700000000.25;

// Gives each test a recording master, a loop of its own and a hand-moved clock in the master's
// context, on top of the log directory fixture. Tests build strategies with make, drive their
// coroutines to the end with run, and read the outcome from the strategy's fields, the master's
// answers, the log files or the list of waits the clock was asked for.
class BaseStrategyTest : public support::LogDirTest {
 protected:

  std::shared_ptr<TestStrategy> make(Json params = Json::object()) {
    return std::make_shared<TestStrategy>(std::move(params), master, "s-1");
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    // Waits inside the coroutine move the manual clock instead of taking real time. An exception
    // thrown by the coroutine comes out of this call, which init_error relies on.
    return clock.drive(loop, std::move(work));
  }

  // The exception init raises.
  CommonException init_error(const std::shared_ptr<TestStrategy>& strategy) {
    try {
      run(strategy->init());
    } catch (const CommonException& e) {
      return e;
    }
    // Reached only when init returned normally. The default exception lets the caller's checks go
    // on after the recorded failure, while an exception of another type passes through this helper
    // uncaught.
    ADD_FAILURE() << "init raised no CommonException";
    return CommonException();
  }

  // The lines of one log file, without their time stamps.
  std::vector<std::string> log_lines(const std::string& file) {
    // Lines still waiting to be written would be missing from the file, so the log is flushed
    // before it is opened.
    lib::log_util::flush_for(5s);
    std::ifstream in(temp_.path() / "korvalin_log" / file);
    std::vector<std::string> lines;
    // The stamp takes the first 20 characters. A line no longer than that is kept whole, since
    // substr throws when it starts past the end of the text.
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    return lines;
  }

  // The waits asked since `from` of them had been.
  std::vector<std::chrono::milliseconds> waits_since(std::size_t from) const {
    // The list is taken into a local first so that both iterators belong to the same container.
    // The starting index must not exceed its size.
    const std::vector<std::chrono::milliseconds> all = clock.waits();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }

  std::shared_ptr<RecordingMaster> master = std::make_shared<RecordingMaster>();
  // A loop per fixture keeps work left over from one test from running in the next.
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  // The wall clock reads NOW until a test moves time: the clock of the
  // master's context, declared after the loop so that it goes first.
  support::ManualClock clock{master->engine, NOW};
};

// ---- construction ----

TEST_F(BaseStrategyTest, ANewInstanceHoldsTheDefaultsOfEveryField) {
  // 0.9876 s is 987.6 ms and the sender's first stamp is expected to be 988, so the reading is
  // rounded to the nearest millisecond and not cut to 987.
  clock.set_wall(0.9876);
  clock.set_steady(0.9876);
  const BaseStrategy strategy(Json::object(), {});
  EXPECT_FALSE(strategy.core.run_state);
  EXPECT_EQ(strategy.strategy_status, "");
  EXPECT_EQ(strategy.is_triggered, "0");
  EXPECT_TRUE(strategy.is_check_state);
  EXPECT_EQ(strategy.send_info_interval, 5);
  EXPECT_EQ(strategy.win_percent_interval, 3600);
  EXPECT_EQ(strategy.win_percent_max_number, 100u);
  EXPECT_EQ(strategy.asset_precision, 8);
  EXPECT_EQ(strategy.ratio_precision, 8);
  EXPECT_EQ(strategy.request_index, 1);
  EXPECT_EQ(strategy.request_origin, "quant");
  EXPECT_EQ(strategy.save_table_name, "strategy");
  EXPECT_FALSE(strategy.support_save_to_db);
  // JSON text and JSON numbers never compare equal, so 10004, 10020 and 20004 are listed in both
  // forms. 10000 is there only as a number.
  EXPECT_EQ(strategy.check_code_list, Json::parse(R"([10000, "10004", 10004, "10020", 10020, "20004", 20004])"));
  EXPECT_TRUE(strategy.strategy_id.is_null());
  // The first status interval counts from construction, on the steady clock.
  EXPECT_EQ(strategy.core.status_sender.last_start(), 988);
  EXPECT_EQ(strategy.core.status_sender.requests(), 0u);
  EXPECT_EQ(strategy.sell_when_stopped, "0");
  EXPECT_EQ(strategy.keep_pending_orders, "0");
  EXPECT_EQ(strategy.stop_params, Json::object());
  EXPECT_FALSE(strategy.stop_msg_key.has_value());
  EXPECT_EQ(strategy.win, Json(0));
  EXPECT_TRUE(strategy.profit_ratio.is_null());
  EXPECT_EQ(strategy.win_percent_interval_list, (std::vector<std::int64_t>{600, 1800, 3600, 7200, 14400, 28800, 86400}));
  EXPECT_TRUE(strategy.all_process.empty());
}

TEST_F(BaseStrategyTest, TwoInstancesShareNoListOrMap) {
  auto first = make();
  auto second = make();
  first->cache_trade.emplace_back();
  first->win_percent_list.push_back(Json::array({1, 2}));
  first->win_percent_interval_list.push_back(1);
  // The entry has to be kept in a variable: the name stays registered only as long as the entry
  // lives, and a dropped result would leave nothing for the second instance to be compared
  // against.
  const auto entry = first->all_process.enter("x");
  EXPECT_TRUE(second->cache_trade.empty());
  EXPECT_TRUE(second->win_percent_list.empty());
  EXPECT_EQ(second->win_percent_interval_list.size(), 7u);
  EXPECT_TRUE(second->all_process.empty());
}

// ---- parameters ----

TEST_F(BaseStrategyTest, GetParamsFollowsTheDottedPath) {
  const Json params = Json::parse(R"({"identifier": "ethswapusdt:binance", "primary": {"zero": 0, "empty": "",
      "off": false, "none": null, "list": []}, "number": 5, "text": "x"})");
  auto strategy = make(params);
  struct Case {
    std::string key;
    bool is_must;
    Json expected;         // when it answers
    std::string error_key; // when it raises the parameter error
  };
  // Zero, empty text, false and an empty list count as present even for a required key, while null
  // counts as missing. The error names the first key that could not be resolved, not the whole
  // path: missing.leverage fails as missing, and text.a.b fails as text.a because text holds a
  // string.
  const std::vector<Case> cases = {
      {"identifier", false, "ethswapusdt:binance", ""},
      {"primary.zero", true, 0, ""},
      {"primary.empty", true, "", ""},
      {"primary.off", true, false, ""},
      {"primary.list", true, Json::array(), ""},
      {"primary.leverage", false, nullptr, ""},
      {"primary.none", false, nullptr, ""},
      {"missing.leverage", false, nullptr, ""},
      {"primary.leverage", true, nullptr, "primary.leverage"},
      {"primary.none", true, nullptr, "primary.none"},
      {"missing.leverage", true, nullptr, "missing"},
      // A path through a value that is no map is wrong at that key, whatever is_must says.
      {"number.leverage", false, nullptr, "number.leverage"},
      {"text.a.b", true, nullptr, "text.a"},
      {"primary.list.x", false, nullptr, "primary.list.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.error_key.empty()) {
      EXPECT_EQ(strategy->get_params(c.key, c.is_must), c.expected);
      continue;
    }
    try {
      strategy->get_params(c.key, c.is_must);
      ADD_FAILURE() << "no error";
    } catch (const CommonException& e) {
      EXPECT_EQ(e.get_message(), "参数" + c.error_key + "有误");
      EXPECT_EQ(e.get_params(), (Json{{"param", c.error_key}}));
      EXPECT_EQ(e.get_code(), 10016);
      EXPECT_EQ(e.get_log_key(), "params_error");
    }
  }
  // The nested map itself, not a copy.
  EXPECT_EQ(&strategy->get_params("primary"), &strategy->params["primary"]);
}

TEST_F(BaseStrategyTest, TheParameterErrorKeepsItsOtherFieldsAtTheirDefaults) {
  try {
    // The helper throws by itself, so getting past this block means that it returned, and the
    // failure at the end of the test reports that.
    BaseStrategy::param_error("api_key_id");
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_message(), "参数api_key_id有误");
    EXPECT_EQ(e.get_process_status(), "processError");
    EXPECT_EQ(e.get_strategy_status(), "");
    EXPECT_EQ(e.get_request_code(), 304);
    return;
  }
  ADD_FAILURE();
}

// ---- init ----

TEST_F(BaseStrategyTest, InitRestoresTheFiguresTheHostLastSaw) {
  // These parameters are complete enough for init to succeed. The update lays the host's saved
  // figures over them, so the identifier and the key id checked below come from the base set.
  Json params = support::test_strategy::ready_params(master->engine);
  params.update(Json::parse(R"({"method": "stop", "win": "12.5", "AllTrade": 7, "createTime": "123",
      "requestIndex": 9, "totalProfit": 1, "floatProfit": "x", "openTrade": "3", "openSheet": null,
      "profitRatio": "0", "lossRatio": "0.05", "trade_type": "spot", "isolated": true,
      "margin_coin": "usdt", "account_type": "2"})"));
  auto strategy = make(params);
  EXPECT_TRUE(run(strategy->init()));
  EXPECT_EQ(strategy->last_method, "stop");
  // Figures sent as text are converted: 12.5 here and 3.0 for openTrade. Text that is no number
  // (floatProfit) and null (openSheet) fall back to 0 without failing init, while a profitRatio of
  // "0" ends up null.
  EXPECT_EQ(strategy->win, 12.5);
  // The host sent the integer 7, and it is kept as a float. The kind of number matters once
  // figures are written as text, where an integer zero gives 0 and a float zero gives 0.0.
  EXPECT_TRUE(strategy->all_trade.is_number_float());
  EXPECT_EQ(strategy->create_time, 123);
  // No start time was sent, so the creation time serves for both.
  EXPECT_EQ(strategy->start_time, 123);
  EXPECT_EQ(strategy->request_index, 9);
  EXPECT_FALSE(strategy->trigger_time.has_value());
  EXPECT_EQ(strategy->float_profit, Json(0));
  EXPECT_EQ(strategy->open_trade, 3.0);
  EXPECT_EQ(strategy->open_sheet, Json(0));
  EXPECT_TRUE(strategy->profit_ratio.is_null());
  EXPECT_EQ(strategy->loss_ratio, 0.05);
  EXPECT_EQ(strategy->identifier, "btcusdt:binance");
  EXPECT_EQ(strategy->api_key_id, "key-1");
  EXPECT_EQ(strategy->isolated, true);
  // Kept as sent; readers convert it where they compare it.
  EXPECT_EQ(strategy->account_type, "2");
  // The derived step set the starting status.
  EXPECT_EQ(strategy->strategy_status, "waitTrigger");
}

TEST_F(BaseStrategyTest, InitReadsTheTriggerStateTheCurveAndItsInterval) {
  struct Case {
    Json triggered;
    std::string is_triggered;
  };
  // Only values equal to one count as triggered, whether they come as a number, text or true.
  // Other values that might pass for true, such as 2 or "yes", do not.
  for (const Case& c : std::vector<Case>{{1, "1"}, {"1", "1"}, {true, "1"}, {1.0, "1"}, {2, "0"}, {"2", "0"},
                                         {"yes", "0"}, {nullptr, "0"}, {0, "0"}, {false, "0"}}) {
    SCOPED_TRACE(c.triggered.dump());
    Json params = support::test_strategy::ready_params(master->engine);
    params["triggered"] = c.triggered;
    auto strategy = make(params);
    run(strategy->init());
    EXPECT_EQ(strategy->is_triggered, c.is_triggered);
    // Triggered without a trigger time: now.
    if (c.is_triggered == "1") {
      EXPECT_EQ(strategy->trigger_time, static_cast<std::int64_t>(NOW));
      EXPECT_EQ(strategy->strategy_status, "running");
    } else {
      EXPECT_FALSE(strategy->trigger_time.has_value());
    }
  }

  struct Curve {
    Json text;
    Json expected;
  };
  // The curve arrives as JSON text. Only text that parses to a list is kept: broken text, a map, a
  // bare number and null all give an empty list, and none of them makes init fail.
  for (const Curve& c : std::vector<Curve>{{"[[1, 2.5], [3, 4]]", Json::parse("[[1, 2.5], [3, 4]]")},
                                           {"[]", Json::array()},
                                           {"not json", Json::array()},
                                           {"{\"a\": 1}", Json::array()},
                                           {"5", Json::array()},
                                           {nullptr, Json::array()}}) {
    SCOPED_TRACE(c.text.dump());
    Json params = support::test_strategy::ready_params(master->engine);
    params["winPercentList"] = c.text;
    auto strategy = make(params);
    run(strategy->init());
    EXPECT_EQ(strategy->win_percent_list, c.expected);
  }

  // 1000 is kept although it is not in win_percent_interval_list, so that list does not limit what
  // the host may send. Text is read as a number where it can be, and "x" is treated like a missing
  // value.
  struct Interval {
    Json given;
    std::int64_t expected;
  };
  // Any positive interval is kept; zero, negative or missing gives the smallest rung.
  for (const Interval& c : std::vector<Interval>{{1800, 1800}, {"7200", 7200}, {1000, 1000}, {0, 600}, {-5, 600},
                                                 {nullptr, 600}, {"x", 600}}) {
    SCOPED_TRACE(c.given.dump());
    Json params = support::test_strategy::ready_params(master->engine);
    params["winPercentInterval"] = c.given;
    auto strategy = make(params);
    run(strategy->init());
    EXPECT_EQ(strategy->win_percent_interval, c.expected);
  }
}

TEST_F(BaseStrategyTest, InitWithoutCreateTimeTakesNowAndKeepsInitFailedOnFailure) {
  Json params = support::test_strategy::ready_params(master->engine);
  auto strategy = make(params);
  run(strategy->init());
  EXPECT_EQ(strategy->create_time, static_cast<std::int64_t>(NOW));
  EXPECT_EQ(strategy->start_time, strategy->create_time);

  // The first strategy was given its own copy of the parameters, so removing the key affects only
  // the one built next.
  params.erase("identifier");
  auto failing = make(params);
  const CommonException e = init_error(failing);
  EXPECT_EQ(e.get_message(), "参数identifier有误");
  // A parameter error starts out with an empty strategy status. On its way out of init it gains
  // initFailed, the same value that is left on the strategy.
  EXPECT_EQ(e.get_strategy_status(), "initFailed");
  EXPECT_EQ(e.get_process_status(), "processError");
  EXPECT_EQ(failing->strategy_status, "initFailed");
}

TEST_F(BaseStrategyTest, TheKeyIdIsCheckedOnlyOnceThePairConfigurationWasFound) {
  // No pair record and no key id: the missing configuration is what fails.
  auto strategy = make(Json{{"identifier", "nopair:binance"}});
  // Nothing is prepared on this channel, so the pair lookup finds no record. The result is 30001
  // with a paused process, and the key id, which is missing too, is not mentioned.
  auto channel = std::make_shared<support::FakeChannel>();
  strategy->conn_dao = channel;
  const CommonException e = init_error(strategy);
  EXPECT_EQ(e.get_request_code(), 30001);
  EXPECT_EQ(e.get_process_status(), "processPaused");
  EXPECT_EQ(e.get_strategy_status(), "initFailed");

  Json params = support::test_strategy::ready_params(master->engine);
  params.erase("api_key_id");
  // Now the pair is known and the missing key id is what fails. This one ends the process in
  // processError, where the missing pair only paused it, so the order of the two checks decides
  // which outcome the host sees.
  const CommonException missing_key = init_error(make(params));
  EXPECT_EQ(missing_key.get_params(), (Json{{"param", "api_key_id"}}));
  EXPECT_EQ(missing_key.get_process_status(), "processError");
}

// Every row of the start-up failure table, with and without an exit command.
TEST_F(BaseStrategyTest, StartUpFailuresMapToTheirStatuses) {
  struct Case {
    std::string name;
    std::function<void()> raise;
    // The host's last command. With stop or init_and_stop the strategy is on its way out, which
    // changes the process status of some rows.
    Json method;
    std::string strategy_status;  // of the strategy and of the error
    std::string message;
    Json log_key;
    std::string process_status;
    Json params;  // null: not compared
  };
  // The code stays a Json value because its type matters: the number 429 is a rate limit, while
  // the text "429" is an unexpected failure. It is captured by value, since the returned function
  // runs long after this helper has returned.
  const auto log_error = [](Json request_code) {
    return [request_code] { throw LogException({.log_key = "x", .request_code = request_code}); };
  };
  // The error carries keyError on purpose. The rows expect initFailed, which shows that init
  // replaces a status the error brought along.
  const auto common_error = [](Json request_code) {
    return [request_code] {
      throw CommonException({.message = "m", .log_key = "k", .strategy_status = "keyError",
                             .request_code = request_code});
    };
  };
  // Key and network failures pause the process, but under an exit command they become
  // processError; a rate limit pauses it either way. 10004 and 10020 lead to keyError and 20004 to
  // keyInvalid, as text or as a number. A CommonException keeps its own message and log key
  // whatever its code, and only the number 30001 makes it pause.
  const std::vector<Case> cases = {
      {"rate limit", log_error(429), nullptr, "tooManyRequest", "请求频率限制", "tooManyRequest", "processPaused", nullptr},
      {"rate limit on exit", log_error(429), "stop", "tooManyRequest", "请求频率限制", "tooManyRequest",
       "processPaused", nullptr},
      {"server key", log_error("10020"), nullptr, "keyError", "api key不可用", "keyError", "processPaused", nullptr},
      {"server key on exit", log_error("10020"), "stop", "keyError", "api key不可用", "keyError", "processError",
       nullptr},
      {"banned key", log_error(10004), "init_and_stop", "keyError", "api key不可用", "keyError", "processError",
       nullptr},
      {"local key", log_error(20004), nullptr, "keyInvalid", "api key不可用", "keyInvalid", "processPaused", nullptr},
      {"local key on exit", log_error("20004"), "stop", "keyInvalid", "api key不可用", "keyInvalid",
       "processError", nullptr},
      {"network", log_error(3001), nullptr, "networkError", "网络不可用", "networkError", "processPaused", nullptr},
      {"network on exit", log_error("10001"), "stop", "networkError", "网络不可用", "networkError", "processError",
       nullptr},
      {"rate limit as text", log_error("429"), nullptr, "initFailed", "初始化失败", "processError", "processError",
       Json::object()},
      {"other request code", log_error(304), nullptr, "initFailed", "初始化失败", "processError", "processError",
       Json::object()},
      {"no request code", log_error(nullptr), nullptr, "initFailed", "初始化失败", "processError", "processError",
       Json::object()},
      {"missing pair", common_error(30001), nullptr, "initFailed", "m", "k", "processPaused", nullptr},
      {"missing pair as text", common_error("30001"), nullptr, "initFailed", "m", "k", "processError", nullptr},
      {"other common error", common_error(10004), nullptr, "initFailed", "m", "k", "processError", nullptr},
      {"anything else", [] { throw std::runtime_error("boom"); }, nullptr, "initFailed", "初始化失败", "processError",
       "processError", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = support::test_strategy::ready_params(master->engine);
    params["method"] = c.method;
    auto strategy = make(params);
    // The failure is raised from the derived step inside init. The parameters are otherwise valid,
    // so the error of the case is the one init has to handle.
    strategy->on_init_conf = [&c](TestStrategy&) { c.raise(); };
    const CommonException e = init_error(strategy);
    EXPECT_EQ(strategy->strategy_status, c.strategy_status);
    // A new error for an unexpected failure keeps the default (empty) status.
    const bool unexpected = c.message == "初始化失败";
    EXPECT_EQ(e.get_strategy_status(), unexpected ? "" : c.strategy_status);
    EXPECT_EQ(e.get_message(), c.message);
    EXPECT_EQ(e.get_log_key(), c.log_key);
    EXPECT_EQ(e.get_process_status(), c.process_status);
    // The unexpected failures carry the failure's text.
    if (c.params.is_object()) {
      // An empty map in the table only marks the rows to look at. The failure's text is not
      // compared, just its presence under the error key.
      EXPECT_TRUE(e.get_params().contains("error"));
    }
  }
}

TEST_F(BaseStrategyTest, AnUnexpectedFailureIsLoggedThroughTheOrderObjectWhenThereIsOne) {
  auto order = std::make_shared<TestOrder>();
  auto strategy = make(support::test_strategy::ready_params(master->engine));
  // The order object is put in place by the same step that throws, so the strategy has it by the
  // time init handles the failure. Set up this way, the log call can only come from that handling.
  strategy->on_init_conf = [order](TestStrategy& s) {
    s.one_order = order;
    throw std::runtime_error("boom");
  };
  const CommonException e = init_error(strategy);
  ASSERT_EQ(order->logs.size(), 1u);
  const TestOrder::Log& log = order->logs.front();
  EXPECT_EQ(log.log_key, "processError");
  EXPECT_EQ(log.log_type, "processError");
  EXPECT_EQ(log.params, e.get_params());
  EXPECT_NE(e.get_params()["error"].get<std::string>().find("boom"), std::string::npos);
  ASSERT_TRUE(log.log_str.has_value());
  // Searching backwards from position 0 can match only at the start, so this asks whether the text
  // begins with "test ", the prefix that the stop messages in the log files carry as well.
  EXPECT_EQ(log.log_str->rfind("test ", 0), 0u);
  EXPECT_TRUE(log.is_send);
}

// ---- runner commands ----

TEST_F(BaseStrategyTest, AStopTakesItsOptionsAndItsMethod) {
  // A stop from the host sets both options, and one that is missing from the map becomes "0"
  // instead of keeping its value: the first row takes keep_pending_orders from "1" to "0". A local
  // stop leaves both options alone but still takes the method. Values are reduced to "1" or "0":
  // "x" and true give "1", while 0, empty text and "0" give "0". A missing or null method keeps
  // the earlier one, and parameters that are no map count as empty.
  struct Case {
    Json params;
    bool local;
    std::string sell_when_stopped;
    std::string keep_pending_orders;
    Json last_method;
  };
  // The strategy starts with "1", "1" and the method "start".
  const std::vector<Case> cases = {
      {Json{{"method", "stop"}, {"sellWhenStopped", true}}, false, "1", "0", "stop"},
      {Json{{"method", "stop"}, {"sellWhenStopped", true}}, true, "1", "1", "stop"},
      {Json{{"method", "stop"}, {"sellWhenStopped", false}}, true, "1", "1", "stop"},
      {Json{{"sellWhenStopped", 0}, {"keepPendingOrders", true}}, false, "0", "1", "start"},
      {Json{{"sellWhenStopped", "x"}, {"keepPendingOrders", ""}, {"method", nullptr}}, false, "1", "0", "start"},
      {Json{{"sellWhenStopped", "0"}, {"keepPendingOrders", "0"}}, false, "0", "0", "start"},
      {Json{{"sellWhenStopped", "1"}, {"keepPendingOrders", 1}}, false, "1", "1", "start"},
      {nullptr, false, "0", "0", "start"},
      {"not a map", false, "0", "0", "start"},
      {nullptr, true, "1", "1", "start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump() + (c.local ? " local" : ""));
    auto strategy = make();
    auto order = std::make_shared<TestOrder>();
    strategy->one_order = order;
    // Both options start at "1" so that a reset shows. From the default "0", an option that was
    // cleared and one that was left alone would look the same.
    strategy->sell_when_stopped = "1";
    strategy->keep_pending_orders = "1";
    strategy->last_method = "start";
    strategy->core.run_state = true;
    run(strategy->close_process(c.params, c.local));
    EXPECT_EQ(strategy->sell_when_stopped, c.sell_when_stopped);
    EXPECT_EQ(strategy->keep_pending_orders, c.keep_pending_orders);
    EXPECT_EQ(strategy->last_method, c.last_method);
    EXPECT_FALSE(strategy->core.run_state);
    EXPECT_TRUE(strategy->exit_state);
    EXPECT_TRUE(strategy->is_exit);
    EXPECT_EQ(strategy->strategy_status, "cancelSuccess");
    EXPECT_TRUE(order->is_stopping);
  }
}

TEST_F(BaseStrategyTest, PauseCancelByUserAndStopCheckChangeOnlyTheirFlags) {
  auto strategy = make();
  auto order = std::make_shared<TestOrder>();
  strategy->one_order = order;
  strategy->strategy_status = "running";
  strategy->core.run_state = true;
  // The method is passed in and must be ignored: last_method stays null. Since is_exit stays down
  // as well, the run state reads pause and not stop.
  run(strategy->pause(Json{{"method", "stop"}}));
  EXPECT_FALSE(strategy->core.run_state);
  EXPECT_TRUE(order->is_stopping);
  EXPECT_FALSE(strategy->is_exit);
  EXPECT_FALSE(strategy->exit_state);
  EXPECT_EQ(strategy->strategy_status, "running");
  EXPECT_TRUE(strategy->last_method.is_null());
  EXPECT_EQ(strategy->get_run_state_info(), "pause");

  run(strategy->stop_check());
  EXPECT_FALSE(strategy->is_check_state);

  auto cancelled = make();
  // The order sits on the primary leg this time, so the stop has to reach more than one_order.
  cancelled->primary_order = std::make_shared<TestOrder>();
  cancelled->sell_when_stopped = "1";
  cancelled->core.run_state = true;
  run(cancelled->cancel_by_user());
  EXPECT_FALSE(cancelled->core.run_state);
  EXPECT_TRUE(cancelled->is_exit);
  EXPECT_TRUE(cancelled->exit_state);
  EXPECT_EQ(cancelled->strategy_status, "exitByCancelOrder");
  EXPECT_TRUE(cancelled->primary_order->is_stopping);
  // This command carries no options, and unlike a host's stop without options it does not reset
  // the ones already set.
  EXPECT_EQ(cancelled->sell_when_stopped, "1");
  // The line says that a manual cancel by the user was detected. As the only line in the file it
  // also shows that pause and stop_check wrote nothing there.
  EXPECT_EQ(log_lines("info.log"), std::vector<std::string>{"检查到用户手动撤单"});
}

TEST_F(BaseStrategyTest, TriggerAnswersOnceAndTheStartAnswerCarriesOnlyARunningStatus) {
  auto strategy = make();
  strategy->strategy_status = "waitTrigger";
  // The first trigger moves the status from waitTrigger to running and sends it. The second finds
  // the strategy triggered already, so the master must hold a single answer at the end.
  run(strategy->trigger());
  run(strategy->trigger());
  EXPECT_EQ(strategy->is_triggered, "1");
  EXPECT_EQ(master->start_responses, std::vector<Json>{(Json{{"strategy_status", "running"}})});

  // An answer goes out for every status here, but keyError and the empty status leave it an empty
  // map. Clearing the list each round keeps the rows apart.
  for (const std::string status : {"keyError", "", "waitTrigger"}) {
    master->start_responses.clear();
    strategy->strategy_status = status;
    run(strategy->send_start_response());
    const Json expected = status == "waitTrigger" ? Json{{"strategy_status", status}} : Json::object();
    EXPECT_EQ(master->start_responses, std::vector<Json>{expected}) << status;
  }
  // Without a master nothing is sent.
  auto orphan = std::make_shared<TestStrategy>(Json::object(), std::weak_ptr<RecordingMaster>());
  run(orphan->send_start_response());
}

// ---- stop state ----

TEST_F(BaseStrategyTest, TheTwoSelfStopsLeaveTheirFields) {
  auto failed = make();
  failed->one_order = std::make_shared<TestOrder>();
  failed->secondary_order = std::make_shared<TestOrder>();
  failed->core.run_state = true;
  // Without a fourth argument the status becomes processError. The later call passes one and gets
  // keyError, so the message key and the status can be chosen separately.
  failed->process_fail("processError", "x", Json{{"error", "x"}});
  EXPECT_FALSE(failed->core.run_state);
  EXPECT_TRUE(failed->stop_by_self);
  EXPECT_TRUE(failed->is_exit);
  // This flag tells the two self-stops apart: a failure leaves it down and a normal finish raises
  // it, while stop_by_self and is_exit are set by both.
  EXPECT_FALSE(failed->exit_state);
  EXPECT_EQ(failed->strategy_status, "processError");
  EXPECT_EQ(failed->stop_msg_key, "processError");
  EXPECT_EQ(failed->fail_message, "x");
  EXPECT_EQ(failed->stop_params, (Json{{"error", "x"}}));
  EXPECT_TRUE(failed->one_order->is_stopping);
  EXPECT_TRUE(failed->secondary_order->is_stopping);
  EXPECT_EQ(log_lines("info.log"), std::vector<std::string>{"test x"});
  // One failure writes the same line to both files. The second process_fail comes after these
  // reads, so its line cannot disturb them.
  EXPECT_EQ(log_lines("content.log"), std::vector<std::string>{"test x"});

  failed->process_fail("keyError", "y", nullptr, "keyError");
  EXPECT_EQ(failed->strategy_status, "keyError");

  auto finished = make();
  finished->one_order = std::make_shared<TestOrder>();
  // Set beforehand to show that a normal finish does not touch the stop reason, where a failure
  // writes its own key over it.
  finished->stop_msg_key = "kept";
  finished->core.run_state = true;
  finished->stop_process_by_finish();
  EXPECT_FALSE(finished->core.run_state);
  EXPECT_TRUE(finished->stop_by_self);
  EXPECT_TRUE(finished->is_exit);
  EXPECT_TRUE(finished->exit_state);
  EXPECT_EQ(finished->strategy_status, "finished");
  EXPECT_EQ(finished->stop_msg_key, "kept");
  EXPECT_TRUE(finished->one_order->is_stopping);
}

TEST_F(BaseStrategyTest, CheckStopTellsAFinalEndFromAPause) {
  struct Case {
    std::string status;
    Json last_method;
    bool final_end;
    bool key_taken;
  };
  // The rows fall into three groups. keyError, keyInvalid and createOrderError are final only
  // after an exit command, and then the status is copied into stop_msg_key. The empty status and
  // running are not final even after a stop. finished, processError, initializing and networkError
  // are final without a command and leave the key unset, so the caller cannot count on a key for
  // every final end.
  const std::vector<Case> cases = {
      {"keyError", "start", false, false}, {"keyError", "stop", true, true},
      {"keyInvalid", "init_and_stop", true, true}, {"needLogin", nullptr, false, false},
      {"createOrderError", "stop", true, true}, {"", "stop", false, false},
      {"waitTrigger", nullptr, false, false}, {"running", "stop", false, false},
      {"finished", nullptr, true, false}, {"processError", nullptr, true, false},
      {"initializing", nullptr, true, false}, {"networkError", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.last_method.dump());
    auto strategy = make();
    strategy->strategy_status = c.status;
    strategy->last_method = c.last_method;
    EXPECT_EQ(strategy->check_stop(), c.final_end);
    EXPECT_EQ(strategy->stop_msg_key.has_value(), c.key_taken);
    if (c.key_taken) {
      EXPECT_EQ(strategy->stop_msg_key, c.status);
    }
  }
}

TEST_F(BaseStrategyTest, SendProcessFailStopsInErrorWithTheFailureText) {
  auto strategy = make();
  strategy->core.run_state = true;
  // The failure is handed over as an exception pointer, and std::current_exception gives one only
  // while an exception is being handled. That is why the error is thrown and caught here first.
  std::exception_ptr error;
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    error = std::current_exception();
  }
  run(strategy->send_process_fail(error));
  EXPECT_EQ(strategy->strategy_status, "processError");
  EXPECT_TRUE(strategy->stop_by_self);
  EXPECT_FALSE(strategy->core.run_state);
  const std::string text = strategy->stop_params["error"].get<std::string>();
  EXPECT_NE(text.find("boom"), std::string::npos);
  // The message is a fixed text for an internal program error followed by the same failure text
  // that stop_params holds.
  EXPECT_EQ(strategy->fail_message, "程序内部错误 " + text);
  EXPECT_EQ(strategy->stop_msg_key, "processError");
}

// ---- run information ----

TEST_F(BaseStrategyTest, TimeInfoWritesTheFiguresAsText) {
  auto strategy = make();
  // The record is updated in place: win is a known figure and its old value must be replaced,
  // while the unrelated key has to survive.
  Json record{{"other", 1}, {"win", "old"}};
  strategy->update_time_info(record);
  // Times that were never set are written as empty text, not as 0 or null, while the untouched
  // figures are integer zeros and give "0".
  EXPECT_EQ(record, Json::parse(R"({"other": 1, "win": "0", "totalProfit": "0", "floatProfit": "0",
      "createTime": "", "startTime": "", "stopTime": ""})"));

  strategy->win = 12.5;
  strategy->total_profit = 0.0;
  // Small floats come out in exponent form, so whoever reads the record has to accept 1e-05. The
  // float zero set above keeps its decimal and gives 0.0, where the integer zero gave 0.
  strategy->float_profit = 0.00001;
  strategy->create_time = 123;
  strategy->start_time = 123;
  strategy->update_time_info(record);
  EXPECT_EQ(record["win"], "12.5");
  EXPECT_EQ(record["totalProfit"], "0.0");
  EXPECT_EQ(record["floatProfit"], "1e-05");
  EXPECT_EQ(record["createTime"], "123");
  EXPECT_EQ(record["startTime"], "123");
  EXPECT_EQ(record["stopTime"], "");
}

TEST_F(BaseStrategyTest, RunStateInfoAndSuccessStatuses) {
  auto strategy = make();
  strategy->core.run_state = true;
  // Raised while the strategy still runs, to show that run_state is looked at first. Only once
  // that is down does is_exit decide between stop and pause.
  strategy->is_exit = true;
  EXPECT_EQ(strategy->get_run_state_info(), "running");
  strategy->core.run_state = false;
  EXPECT_EQ(strategy->get_run_state_info(), "stop");

  std::vector<std::string> statuses = BaseStrategy::get_success_status();
  EXPECT_EQ(statuses, (std::vector<std::string>{"cancelSuccess", "profitSuccess", "lossSuccess", "canceled",
                                                 "finished"}));
  // The list is handed out by value: growing this copy must not lengthen what the next caller
  // gets.
  statuses.push_back("x");
  EXPECT_EQ(BaseStrategy::get_success_status().size(), 5u);
}

// ---- prices ----

model::market_data::TickerSnapshot ticker(std::vector<std::pair<std::string, std::string>> fields) {
  model::market_data::TickerSnapshot made;
  for (const auto& [key, raw] : fields) {
    made.fields.add(key, raw);
    // The last price is held twice, as a raw field and as a number, and both have to agree for the
    // snapshot to look like a real one. Text that does not parse gives 0.
    if (key == "last") made.last = model::market_data::raw_number(raw).value_or(0);
  }
  return made;
}

// Builds a trade from raw texts. An empty date leaves the field out altogether, which is how the
// cases make a trade without a time, and an unreadable price such as "abc" becomes 0.
model::market_data::MarketTrade trade(const std::string& price, const std::string& date) {
  model::market_data::MarketTrade made;
  made.fields.add("price", price);
  if (!date.empty()) made.fields.add("date", date);
  made.price = model::market_data::raw_number(price).value_or(0);
  return made;
}

// The first argument is left null because the price tests use only the object's cached ticker and
// book, which they fill by hand through its handlers.
std::shared_ptr<dao_v2::exchange::base::BaseDao> price_dao() {
  return std::make_shared<dao_v2::exchange::base::BaseDao>(nullptr, "btcusdt:binance", "BTCUSDT", "key-1");
}

TEST_F(BaseStrategyTest, CachePriceMergesTheTickerWithTheTradesSinceTheLastCall) {
  auto strategy = make();
  strategy->cache_trade.push_back(trade("5", "1"));
  // No data-access object: nothing, and the trades stay.
  const auto none = strategy->get_cache_price();
  EXPECT_FALSE(none.price || none.highest || none.lowest || none.time);
  EXPECT_EQ(strategy->cache_trade.size(), 1u);
  strategy->cache_trade.clear();

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> ticker;  // empty: the last one stays
    std::vector<model::market_data::MarketTrade> trades;
    std::optional<double> price, highest, lowest;
    // In seconds. A stamp of 1700000000123 is taken as milliseconds and becomes 1700000000, while
    // 99999999999 is taken as seconds and stays. Without a stamp the time is 0, and timestamp is
    // preferred to ts when both are there.
    std::int64_t time;
  };
  // In the row with trades, 10 at 5, 12 at 4 and 11 at 5 give a range of 10 to 12. The price is
  // 11: time 5 is the latest, and of two trades at the same time the later in the list wins. The
  // unreadable trade is left out although its time of 9 is the newest. The price of 11 also
  // replaces the ticker's 103.
  const std::vector<Case> cases = {
      {"ticker in ms", {{"last", "100.5"}, {"ts", "1700000000123"}}, {}, 100.5, std::nullopt, std::nullopt, 1700000000},
      {"timestamp first", {{"last", "101"}, {"timestamp", "99999999999"}, {"ts", "5"}}, {}, 101, std::nullopt,
       std::nullopt, 99999999999},
      {"no time", {{"last", "102"}}, {}, 102, std::nullopt, std::nullopt, 0},
      {"trades win", {{"last", "103"}, {"ts", "900"}},
       {trade("10", "5"), trade("12", "4"), trade("11", "5"), trade("abc", "9")}, 11, 12, 10, 5},
      {"no new trades", {}, {}, 103, std::nullopt, std::nullopt, 900},
  };
  // One strategy goes through all the rows, so their order matters: the last row has neither
  // ticker nor trades and gets 103 and 900 from the ticker of the row before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache keeps the keys of earlier updates: a fresh object per ticker.
    if (!c.ticker.empty()) {
      strategy->one_dao = price_dao();
      strategy->one_dao->_handler_ticker("btcusdt:binance", ticker(c.ticker));
    }
    strategy->cache_trade = c.trades;
    const auto got = strategy->get_cache_price();
    EXPECT_EQ(got.price, c.price);
    EXPECT_EQ(got.highest, c.highest);
    EXPECT_EQ(got.lowest, c.lowest);
    EXPECT_EQ(got.time, c.time);
    // Each call uses up the trades it has looked at, so a trade counts in one batch only.
    EXPECT_TRUE(strategy->cache_trade.empty());
    EXPECT_EQ(strategy->last_ticker_price, c.price);
    EXPECT_EQ(strategy->last_ticker_time, c.time);
  }
  // The range of the last batch that had trades is remembered.
  EXPECT_EQ(strategy->max_trade_price, 12);
  EXPECT_EQ(strategy->min_trade_price, 10);
}

TEST_F(BaseStrategyTest, ACachedTickerAtZeroCountsAsNone) {
  auto strategy = make();
  auto dao = price_dao();
  strategy->one_dao = dao;
  // A price from an earlier call. The zero ticker is passed over as a whole: the time stays 0
  // although ts says 5, and this 7 must not be overwritten.
  strategy->last_ticker_price = 7;
  dao->_handler_ticker("btcusdt:binance", ticker({{"last", "0"}, {"ts", "5"}}));
  const auto got = strategy->get_cache_price();
  EXPECT_FALSE(got.price.has_value());
  EXPECT_EQ(got.time, 0);
  EXPECT_EQ(strategy->last_ticker_price, 7);
  // A trade without a time is taken, and a timed one after it wins.
  strategy->cache_trade = {trade("3", ""), trade("4", "8")};
  EXPECT_EQ(strategy->get_cache_price().price, 4);
  // The same two kinds of trade in the other order. The one without a time comes last and is taken
  // even though the one before it has a time of 8, and the answer then carries no time either.
  strategy->cache_trade = {trade("3", "8"), trade("4", "")};
  const auto untimed = strategy->get_cache_price();
  EXPECT_EQ(untimed.price, 4);
  EXPECT_EQ(untimed.time, 0);
}

TEST_F(BaseStrategyTest, BookPriceRefusesABookOlderThanItsTimeout) {
  auto strategy = make();
  // Without a data-access object the answer is empty and no error is raised.
  EXPECT_FALSE(strategy->get_book_price().bid.has_value());
  auto dao = price_dao();
  strategy->one_dao = dao;
  model::market_data::BookSnapshot book;
  book.bids = {{99, 1}, {98, 2}};
  book.asks = {{101, 1}};
  // The book is stamped 600 ms before the clock, at 1699999999650. It passes with the default
  // timeout, is too old for 500 and still passes for exactly 600, so the limit itself counts as
  // fresh.
  book.ts.assign(std::to_string(static_cast<std::int64_t>(NOW * 1000) - 600));
  dao->_handler_book("btcusdt:binance", book);
  const auto fresh = strategy->get_book_price();
  // The price comes from the first level of each side: 99, not the 98 behind it.
  EXPECT_EQ(fresh.bid, 99);
  EXPECT_EQ(fresh.ask, 101);
  const auto stale = strategy->get_book_price(500);
  EXPECT_FALSE(stale.bid.has_value());
  EXPECT_FALSE(stale.ask.has_value());
  EXPECT_EQ(strategy->get_book_price(600).bid, 99);
}

// ---- sleep ----

TEST_F(BaseStrategyTest, SleepIsOneWaitAndAStopEndsItAtOnce) {
  auto strategy = make();
  strategy->core.run_state = true;
  // The clock's list only grows, so every part of this test marks where its own waits begin.
  std::size_t from = clock.waits().size();
  run(strategy->core.sleep(2.5));
  EXPECT_EQ(waits_since(from), (std::vector<std::chrono::milliseconds>{2500ms}));

  from = clock.waits().size();
  run(strategy->core.sleep(0.5));
  // Zero and negative totals ask for no wait at all, which is why these four sleeps leave only two
  // entries in the list.
  run(strategy->core.sleep(0));
  run(strategy->core.sleep(-1));
  // A step that is not positive would never reach the total: one wait.
  run(strategy->core.sleep(3, 0));
  EXPECT_EQ(waits_since(from), (std::vector<std::chrono::milliseconds>{500ms, 3000ms}));

  // A strategy already stopped still sleeps one step: the exit work keeps its pace.
  from = clock.waits().size();
  strategy->core.run_state = false;
  run(strategy->core.sleep(0.5));
  // On a stopped strategy a longer sleep is cut to a single step of one second, while the half
  // second before it is shorter than a step and is waited in full.
  run(strategy->core.sleep(2.5));
  EXPECT_EQ(waits_since(from), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));

  strategy->core.run_state = true;
  // A pause 1.5 s into a 5 s sleep ends it then, not at the end of the step.
  from = clock.waits().size();
  const double began = clock.steady();
  bool returned = false;
  auto sleeper = [](std::shared_ptr<TestStrategy> s, bool& done) -> asio::awaitable<void> {
    co_await s->core.sleep(5);
    done = true;
  };
  auto pauser = [](std::shared_ptr<TestStrategy> s, bool& done) -> asio::awaitable<void> {
    co_await lib::time_util::wait_for(1500ms);
    // Makes sure the sleep is still going just before the pause. Without this check a sleep that
    // had ended too early would pass as one that the stop had cut short.
    EXPECT_FALSE(done);
    co_await s->pause();
  };
  using namespace boost::asio::experimental::awaitable_operators;
  // The operator runs both coroutines on the same loop and completes once both have finished, so
  // the flag they share by reference outlives them.
  run(sleeper(strategy, returned) && pauser(strategy, returned));
  EXPECT_TRUE(returned);
  // The sleep asked for its full 5 s in one wait and the pauser for 1.5 s. That the clock moved
  // only 1.5 s shows the stop ended the longer wait and did not let it run out.
  EXPECT_EQ(waits_since(from), (std::vector<std::chrono::milliseconds>{5000ms, 1500ms}));
  EXPECT_DOUBLE_EQ(clock.steady() - began, 1.5);
}

}  // namespace
