#include "lib/function_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "conf/process_config.h"
#include "support/manual_clock.h"

using lib::Json;
using lib::function_until::check_okex_account_mode;
using lib::function_until::get_binance_position_mode;
using lib::function_until::OrderLogSender;
using lib::function_until::PositionModeReader;

namespace {

// Plays the answers in turn, then keeps repeating the last one.
class ScriptedReader : public PositionModeReader {
 public:
  explicit ScriptedReader(std::vector<Json> answers) : answers_(std::move(answers)) {}
  struct Read {
    bool is_send;
    bool return_origin;
  };
  std::vector<Read> reads;

 protected:
  asio::awaitable<Json> get_position_mode_impl(bool is_send, bool return_origin) override {
    reads.push_back({is_send, return_origin});
    const std::size_t index = std::min(reads.size(), answers_.size()) - 1;
    co_return answers_.at(index);
  }

 private:
  std::vector<Json> answers_;
};

class RecordingOrder : public OrderLogSender {
 public:
  struct Report {
    std::optional<std::string> log_key;
    std::string trading_name;
    std::string log_type;
    Json params;
    std::optional<std::string> log_str;
    std::optional<std::string> op;
    std::optional<bool> is_send;
  };
  std::vector<Report> reports;

 protected:
  void send_log_impl(const std::optional<std::string>& log_key, const std::string& trading_name,
                     const std::string& log_type, const Json& params, const std::optional<std::string>& log_str,
                     const std::optional<std::string>& op, std::optional<bool> is_send) override {
    reports.push_back({log_key, trading_name, log_type, params, log_str, op, is_send});
  }
};

using Waits = std::vector<std::chrono::milliseconds>;

class AccountModeTest : public ::testing::Test {
 protected:
  void TearDown() override { conf::process_config::reset_for_tests(); }

  // Runs a check on a fresh loop and clock; the clock moves through its
  // waits as they fall due, so `waits` and `elapsed` tell what it waited.
  template <class Check>
  bool run(Check check, std::vector<Json> answers, Json* stop_params = nullptr) {
    reader = std::make_shared<ScriptedReader>(std::move(answers));
    order = std::make_shared<RecordingOrder>();
    const auto loop = std::make_shared<asio::io_context>();
    support::ManualClock clock;
    const bool result = clock.drive(loop, check(reader, order, stop_params));
    waits = clock.waits();
    elapsed = clock.elapsed();
    return result;
  }

  std::shared_ptr<ScriptedReader> reader;
  std::shared_ptr<RecordingOrder> order;
  Waits waits;
  std::chrono::milliseconds elapsed{0};
};

constexpr std::chrono::milliseconds kSecond{1000};

void expect_one_error_report(const RecordingOrder& order, const std::string& key, const std::string& text) {
  ASSERT_EQ(order.reports.size(), 1u);
  const auto& report = order.reports[0];
  EXPECT_EQ(report.log_key, key);
  EXPECT_EQ(report.log_type, "error");
  EXPECT_EQ(report.log_str, text);
  EXPECT_EQ(report.trading_name, "");
  EXPECT_TRUE(report.params.is_null());
  EXPECT_EQ(report.op, std::nullopt);
  EXPECT_EQ(report.is_send, true);
}

}  // namespace

TEST_F(AccountModeTest, BinanceStopsAtTheFirstSuccessfulRead) {
  struct Case {
    std::vector<Json> answers;
    std::size_t reads;
  };
  for (const Case& c : {Case{{true}, 1}, Case{{false, true}, 2}, Case{{false, false, true}, 3}}) {
    Json stop_params = Json::object();
    EXPECT_TRUE(run(get_binance_position_mode, c.answers, &stop_params));
    EXPECT_EQ(reader->reads.size(), c.reads);
    EXPECT_EQ(waits, Waits(c.reads - 1, kSecond));
    EXPECT_EQ(elapsed, kSecond * static_cast<int>(c.reads - 1));
    EXPECT_TRUE(order->reports.empty());
    EXPECT_EQ(stop_params, Json::object());
  }
  // The reads use the data-access object's defaults: it reports its own failures.
  EXPECT_TRUE(reader->reads[0].is_send);
  EXPECT_FALSE(reader->reads[0].return_origin);
}

TEST_F(AccountModeTest, BinanceGivesUpAfterTheConfiguredTriesAndWaitsAfterTheLast) {
  Json stop_params = Json{{"keep", 1}};
  EXPECT_FALSE(run(get_binance_position_mode, {false}, &stop_params));
  EXPECT_EQ(reader->reads.size(), 3u);
  EXPECT_EQ(waits, Waits(3, kSecond));
  EXPECT_EQ(elapsed, 3 * kSecond);
  expect_one_error_report(*order, "getPositionModeRetry", "获取持仓模式配置失败，请重试");
  EXPECT_EQ(stop_params, (Json{{"keep", 1}, {"log_key", "getPositionModeRetry"}, {"log_type", "error"}}));
}

TEST_F(AccountModeTest, BinanceWithNoTriesAllowedReportsAtOnce) {
  conf::process_config::get().binance_position_mode_retry_max_number = 0;
  EXPECT_FALSE(run(get_binance_position_mode, {true}));
  EXPECT_TRUE(reader->reads.empty());
  EXPECT_TRUE(waits.empty());
  expect_one_error_report(*order, "getPositionModeRetry", "获取持仓模式配置失败，请重试");
}

TEST_F(AccountModeTest, StopParamsAreWrittenOnlyWhenTheyAreAMap) {
  for (Json stop_params : {Json::array({1}), Json("text"), Json(nullptr)}) {
    const Json before = stop_params;
    EXPECT_FALSE(run(check_okex_account_mode, {Json{{"info", Json::array({Json{{"acctLv", "1"}}})}}},
                     &stop_params));
    EXPECT_EQ(stop_params, before);
    EXPECT_EQ(order->reports.size(), 1u);
  }
  EXPECT_FALSE(run(get_binance_position_mode, {false}, nullptr));
  EXPECT_EQ(order->reports.size(), 1u);
}

TEST_F(AccountModeTest, OkexJudgesTheFirstAnswerThatCarriesAnAccountLevel) {
  auto answer = [](Json level) { return Json{{"info", Json::array({Json{{"acctLv", level}}, Json::object()})}}; };
  auto no_level = Json{{"info", Json::array({Json{{"uid", "7"}}})}};
  struct Case {
    std::vector<Json> answers;
    bool allowed;
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {{answer("2")}, true, 1},
      {{answer(3)}, true, 1},
      {{answer("4")}, true, 1},
      {{answer(1)}, false, 1},
      {{answer(1.0)}, false, 1},
      {{answer("1")}, false, 1},
      {{answer(nullptr)}, false, 1},
      {{no_level}, false, 1},
      {{false, false, answer("3")}, true, 3},
      {{Json{{"info", Json::array()}}, Json{{"info", nullptr}}, Json::array(), answer("1")}, false, 4},
  };
  for (const Case& c : cases) {
    Json stop_params = Json::object();
    EXPECT_EQ(run(check_okex_account_mode, c.answers, &stop_params), c.allowed) << c.answers.back().dump();
    EXPECT_EQ(reader->reads.size(), c.reads);
    EXPECT_EQ(waits, Waits(c.reads - 1, kSecond));
    EXPECT_EQ(elapsed, kSecond * static_cast<int>(c.reads - 1));
    for (const auto& read : reader->reads) {
      EXPECT_FALSE(read.is_send);
      EXPECT_TRUE(read.return_origin);
    }
    if (c.allowed) {
      EXPECT_TRUE(order->reports.empty());
      EXPECT_EQ(stop_params, Json::object());
    } else {
      expect_one_error_report(*order, "okAccountModeError", "OK的账户模式不能是简单交易模式");
      EXPECT_EQ(stop_params, (Json{{"log_key", "okAccountModeError"}, {"log_type", "error"}}));
    }
  }
}

TEST_F(AccountModeTest, OkexGivesUpAfterTenReadsWithoutAnAnswerToJudge) {
  for (const Json& unusable :
       {Json{{"info", Json::array()}}, Json{{"info", "x"}}, Json{{"data", 1}}, Json(false), Json::array({1})}) {
    Json stop_params = Json::object();
    EXPECT_FALSE(run(check_okex_account_mode, {unusable}, &stop_params)) << unusable.dump();
    EXPECT_EQ(reader->reads.size(), 10u);
    EXPECT_EQ(waits, Waits(9, kSecond));
    EXPECT_EQ(elapsed, 9 * kSecond);
    expect_one_error_report(*order, "getAccountMode", "获取OK账户模式失败");
    EXPECT_EQ(stop_params, (Json{{"log_key", "getAccountMode"}, {"log_type", "error"}}));
  }
}

TEST_F(AccountModeTest, OkexFirstElementThatIsNoMapRaisesToTheCaller) {
  EXPECT_THROW(run(check_okex_account_mode, {Json{{"info", Json::array({"1"})}}}), std::runtime_error);
  EXPECT_TRUE(order->reports.empty());
}

// The one-click rule reads until an allowed level or the last read, and
// tells the reason of the last read; a first element that is no map is only
// an unusable answer.
TEST_F(AccountModeTest, OkexOneClickRuleReadsOnAndReportsTheLastReason) {
  const auto check = [](std::shared_ptr<PositionModeReader> reader, std::shared_ptr<OrderLogSender> order,
                        Json* stop_params) {
    return lib::function_until::check_okex_account_mode_by(lib::function_until::ONE_CLICK_ACCOUNT_MODE_RULE,
                                                           std::move(reader), std::move(order), stop_params);
  };
  auto answer = [](Json level) { return Json{{"info", Json::array({Json{{"acctLv", level}}})}}; };
  const Json no_info = Json{{"data", 1}};
  struct Case {
    const char* name;
    std::vector<Json> answers;
    bool allowed;
    std::size_t reads;
    const char* log_key;
    std::string log_str;
  };
  std::vector<Json> simple_then_unusable(9, answer("1"));
  simple_then_unusable.push_back(no_info);
  std::vector<Json> unusable_then_simple(9, no_info);
  unusable_then_simple.push_back(answer(1));
  const std::string unusable_text = "获取账户模式数据有误 {'data': 1}";
  const std::vector<Case> cases = {
      {"allowed at once", {answer("2")}, true, 1, nullptr, ""},
      {"simple, then allowed", {answer("1"), answer(3)}, true, 2, nullptr, ""},
      {"simple on every read", {answer("1")}, false, 10, "okAccountModeError", "OK的账户模式不能是简单交易模式"},
      {"no level on every read", {Json{{"info", Json::array({Json{{"uid", "7"}}})}}}, false, 10,
       "okAccountModeError", "OK的账户模式不能是简单交易模式"},
      {"no info on every read", {no_info}, false, 10, "getAccountMode", unusable_text},
      {"unusable last", simple_then_unusable, false, 10, "getAccountMode", unusable_text},
      {"simple last", unusable_then_simple, false, 10, "okAccountModeError", "OK的账户模式不能是简单交易模式"},
      {"first element no map", {Json{{"info", Json::array({"1"})}}}, false, 10, "getAccountMode",
       "获取账户模式数据有误 {'info': ['1']}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json stop_params = Json::object();
    EXPECT_EQ(run(check, c.answers, &stop_params), c.allowed);
    EXPECT_EQ(reader->reads.size(), c.reads);
    EXPECT_EQ(waits, Waits(c.reads - 1, kSecond));
    if (c.allowed) {
      EXPECT_TRUE(order->reports.empty());
      EXPECT_EQ(stop_params, Json::object());
    } else {
      expect_one_error_report(*order, c.log_key, c.log_str);
      EXPECT_EQ(stop_params, (Json{{"log_key", c.log_key}, {"log_type", "error"}}));
    }
  }
}
