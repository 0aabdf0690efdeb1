#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/dao_test_support.h"
#include "exchange/base.h"
#include "lib/time_util.h"
#include "support/fake_channel.h"

namespace {

using dao_test_support::relay_failure;
using dao_v2::exchange::base::BaseDao;
using exceptions::common_exception::CommonException;
using lib::Json;
using model::order_trade::OrderTradeModel;

constexpr const char* IDENTIFIER = "ethswapusdt:binance";
constexpr double T0 = 1000.0;

// The hooks played from scripts; each records how it was called. A refresh
// hook without a script left fails by answering false.
class AccountDao : public BaseDao {
 public:
  using BaseDao::BaseDao;
  using Step = std::function<bool(AccountDao&)>;
  std::deque<Step> balance_steps;
  std::deque<Step> position_steps;
  std::vector<bool> balance_calls;   // is_update of each call
  std::vector<bool> position_calls;
  std::function<Json()> fill_reply;
  std::vector<std::optional<std::string>> fill_requests;
  std::function<asio::awaitable<void>(AccountDao&)> fill_cache_step;
  int fill_cache_calls = 0;

  asio::awaitable<bool> update_balance(bool is_update) override {
    balance_calls.push_back(is_update);
    co_return take(balance_steps);
  }
  asio::awaitable<bool> update_position(bool is_update) override {
    position_calls.push_back(is_update);
    co_return take(position_steps);
  }
  asio::awaitable<Json> request_order_trade_(std::optional<std::string> order_id) override {
    fill_requests.push_back(order_id);
    co_return fill_reply();
  }
  asio::awaitable<void> _cache_order_trades() override {
    ++fill_cache_calls;
    if (fill_cache_step) co_await fill_cache_step(*this);
  }

 private:
  bool take(std::deque<Step>& steps) {
    if (steps.empty()) return false;
    Step step = std::move(steps.front());
    steps.pop_front();
    return step(*this);
  }
};

const Json BALANCES = {{"eth", {{"total", 2.5}, {"free", 1.5}, {"unrealisedPnl", 0.1}}},
                       {"usdt",
                        {{"total", 100}, {"free", 60}, {"unrealisedPnl", -3}, {"walletBalance", 97},
                         {"crossedLeverage", 5}, {"crossedMargin", 40}, {"crossFree", 55}, {"isolatedFree", 7}}}};

const Json POSITIONS = {
    {"long", {{"total", 3}, {"free", 2}, {"isolated", true}, {"marginRate", 0.2}, {"liab", 1}}},
    {"short", {{"total", 4}, {"free", 1}, {"isolated", false}, {"marginRate", 0.3}, {"liab", 0}}}};

class BaseAccountTest : public dao_test_support::DaoFixture<AccountDao> {
 protected:
  BaseAccountTest() : DaoFixture(IDENTIFIER, T0) {}
  void SetUp() override {
    DaoFixture::SetUp();
    dao->coin_key = "eth";
    dao->currency_key = "usdt";
    dao->balance_key = "usdt";
  }

  // A balance refresh that stores `records` and succeeds.
  void script_balances(Json records) {
    dao->balance_steps.push_back([records](AccountDao& d) {
      d.cache_balance_data = records;
      return true;
    });
  }
  void script_balance_raise(std::function<void()> raise) {
    dao->balance_steps.push_back([raise](AccountDao&) -> bool {
      raise();
      return true;
    });
  }
  void script_positions(Json records) {
    dao->position_steps.push_back([records](AccountDao& d) {
      d.cache_position_data = records;
      return true;
    });
  }
  // Reads a balance and a position and asks for the fill-cache refresh, the
  // hook of which stamps it; `scripted` refreshes of each kind are made ready.
  void read_each_cache(int scripted = 0) {
    for (int i = 0; i < scripted; ++i) {
      script_balances(BALANCES);
      script_positions(POSITIONS);
    }
    dao->fill_cache_step = [](AccountDao& d) -> asio::awaitable<void> {
      d.cache_order_trades_time = lib::time_util::steady_whole_seconds();
      co_return;
    };
    EXPECT_EQ(run(dao->get_coin_free_balance()), 1.5);
    EXPECT_EQ(run(dao->get_long_free_position()), 2);
    run(dao->cache_order_trades());
  }
  void expect_refreshes(std::size_t balances, std::size_t positions, int fills) {
    EXPECT_EQ(dao->balance_calls.size(), balances);
    EXPECT_EQ(dao->position_calls.size(), positions);
    EXPECT_EQ(dao->fill_cache_calls, fills);
  }
  void script_position_raise(std::function<void()> raise) {
    dao->position_steps.push_back([raise](AccountDao&) -> bool {
      raise();
      return true;
    });
  }
};

// ---- balances -------------------------------------------------------------------

TEST_F(BaseAccountTest, BalanceWindowIsInclusiveOfItsLastSecondAndCountsFromTheFetchEnd) {
  struct Case {
    std::optional<std::int64_t> interval;  // per call; none: the object's 10 s
    double read_at;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {std::nullopt, T0 + 10.9, false}, {std::nullopt, T0 + 11, true}, {0, T0 + 0.9, false},
      {0, T0 + 1, true},                {30, T0 + 30.5, false},        {30, T0 + 31, true},
  };
  for (const Case& c : cases) {
    SetUp();
    // The first read always refreshes; the stamp is taken when the fetch has
    // returned, here half a second later.
    dao->balance_steps.push_back([this](AccountDao& d) {
      d.cache_balance_data = BALANCES;
      set_time(T0 + 0.5);
      return true;
    });
    set_time(T0 - 3);
    EXPECT_EQ(run(dao->get_coin_free_balance()), 1.5);
    EXPECT_EQ(dao->balance_update_time, static_cast<std::int64_t>(T0));
    script_balances(BALANCES);
    set_time(c.read_at);
    EXPECT_EQ(run(dao->get_coin_free_balance(false, c.interval)), 1.5);
    ASSERT_EQ(dao->balance_calls.size(), c.refreshes ? 2u : 1u) << c.read_at;
    // A refresh due to age lets the hook answer from a cache of its own.
    for (bool is_update : dao->balance_calls) EXPECT_FALSE(is_update);
    TearDown();
  }
}

TEST_F(BaseAccountTest, ReadsInOneWindowShareOneRefreshAndForcingRefreshesAnyway) {
  script_balances(BALANCES);
  EXPECT_EQ(run(dao->get_coin_free_balance()), 1.5);
  set_time(T0 + 5);
  EXPECT_EQ(run(dao->get_currency_total_balance()), 100);
  EXPECT_EQ(run(dao->get_wallet_balance()), 97);
  EXPECT_EQ(dao->balance_calls.size(), 1u);

  script_balances(Json{{"eth", {{"free", 9}}}});
  EXPECT_EQ(run(dao->get_coin_free_balance(true)), 9);
  ASSERT_EQ(dao->balance_calls.size(), 2u);
  EXPECT_TRUE(dao->balance_calls[1]);
  EXPECT_EQ(dao->balance_update_time, static_cast<std::int64_t>(T0 + 5));
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseAccountTest, EveryBalanceAccessorReadsItsAssetAndKey) {
  struct Case {
    const char* name;
    asio::awaitable<Json> (BaseDao::*accessor)(bool, std::optional<std::int64_t>);
    Json expected;
  };
  const std::vector<Case> cases = {
      {"coin record", &BaseDao::get_coin_balance, BALANCES["eth"]},
      {"currency record", &BaseDao::get_currency_balance, BALANCES["usdt"]},
      {"coin free", &BaseDao::get_coin_free_balance, 1.5},
      {"currency free", &BaseDao::get_currency_free_balance, 60},
      {"coin total", &BaseDao::get_coin_total_balance, 2.5},
      {"currency total", &BaseDao::get_currency_total_balance, 100},
      {"coin pnl", &BaseDao::get_coin_unrealised_pnl, 0.1},
      {"currency pnl", &BaseDao::get_currency_unrealised_pnl, -3},
      {"total", &BaseDao::get_total_balance, 100},
      {"free", &BaseDao::get_free_balance, 60},
      {"pnl", &BaseDao::get_balance_unrealised_pnl, -3},
      {"crossed leverage", &BaseDao::get_crossed_leverage_from_balance, 5},
      {"crossed margin", &BaseDao::get_crossed_margin_from_balance, 40},
      {"wallet", &BaseDao::get_wallet_balance, 97},
      {"cross free", &BaseDao::get_cross_free_balance, 55},
      {"isolated free", &BaseDao::get_isolated_free_balance, 7},
  };
  script_balances(BALANCES);
  for (const Case& c : cases) EXPECT_EQ(run(((*dao).*c.accessor)(false, std::nullopt)), c.expected) << c.name;
  EXPECT_EQ(dao->balance_calls.size(), 1u);
  // The record keeps its stored kinds: no conversion on the way out.
  EXPECT_TRUE(run(dao->get_total_balance()).is_number_integer());
}

TEST_F(BaseAccountTest, MissingAssetsKeysAndNonFiniteValuesGiveNone) {
  Json records = {{"eth", {{"total", 2}, {"free", std::numeric_limits<double>::quiet_NaN()},
                           {"unrealisedPnl", std::numeric_limits<double>::infinity()}}}};
  script_balances(records);
  EXPECT_EQ(run(dao->get_coin_total_balance()), 2);
  EXPECT_TRUE(run(dao->get_coin_free_balance()).is_null());
  EXPECT_TRUE(run(dao->get_coin_unrealised_pnl()).is_null());
  EXPECT_TRUE(run(dao->get_currency_balance()).is_null());
  EXPECT_TRUE(run(dao->get_currency_free_balance()).is_null());
  EXPECT_EQ(run(dao->get_coin_balance())["total"], 2);
  EXPECT_TRUE(run(dao->_get_coin_balance_by_key("walletBalance", false, std::nullopt)).is_null());
}

TEST_F(BaseAccountTest, WithoutTheMarginAssetKeyNothingIsAskedOrChanged) {
  dao->balance_key.reset();
  dao->balance_state = false;
  for (auto accessor : {&BaseDao::get_total_balance, &BaseDao::get_free_balance, &BaseDao::get_wallet_balance,
                        &BaseDao::get_isolated_free_balance}) {
    EXPECT_TRUE(run(((*dao).*accessor)(true, std::nullopt)).is_null());
  }
  EXPECT_TRUE(dao->balance_calls.empty());
  EXPECT_FALSE(dao->balance_state);
  EXPECT_FALSE(dao->error_time.has_value());
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(BaseAccountTest, AFailedRefreshGivesNoneNotTheOlderRecordAndTheNextReadTriesAgain) {
  script_balances(BALANCES);
  EXPECT_EQ(run(dao->get_coin_free_balance()), 1.5);
  set_time(T0 + 11);
  // The hook answers false: a failure without a log.
  EXPECT_TRUE(run(dao->get_coin_free_balance()).is_null());
  EXPECT_TRUE(run(dao->get_coin_balance()).is_null());
  EXPECT_EQ(dao->balance_calls.size(), 3u);
  EXPECT_FALSE(dao->balance_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(T0 + 11));
  EXPECT_EQ(dao->balance_update_time, static_cast<std::int64_t>(T0));
  EXPECT_FALSE(run(dao->check_update_balance()));
  EXPECT_TRUE(channel->logs.empty());
  // The cache itself is left as the hook left it.
  EXPECT_EQ(dao->cache_balance_data, BALANCES);
}

TEST_F(BaseAccountTest, BalanceFailuresAreLoggedEachTimeAndRecoveryOnce) {
  script_balance_raise([] { throw relay_failure(10001, "busy"); });
  script_balance_raise([] { throw relay_failure(10001, "busy"); });
  script_balance_raise([] { throw std::runtime_error("broken"); });
  script_balances(BALANCES);
  script_balances(BALANCES);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(dao->get_coin_total_balance()).is_null());
  EXPECT_FALSE(dao->balance_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(T0));
  EXPECT_EQ(run(dao->get_coin_total_balance()), 2.5);
  EXPECT_TRUE(dao->balance_state);
  EXPECT_EQ(run(dao->get_coin_total_balance(true)), 2.5);

  ASSERT_EQ(channel->logs.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(channel->logs[i]["log_key"], "balanceFail");
    EXPECT_EQ(channel->logs[i]["log_type"], "error");
    EXPECT_EQ(channel->logs[i]["params"], (Json{{"msg", "busy"}}));
  }
  EXPECT_EQ(channel->logs[2]["log_key"], "balanceError");
  EXPECT_EQ(channel->logs[2]["log_type"], "processError");
  EXPECT_NE(channel->logs[2]["params"]["error"].get<std::string>().find("broken"), std::string::npos);
  EXPECT_EQ(channel->logs[3]["log_key"], "balanceSuccess");
  EXPECT_EQ(channel->logs[3]["log_type"], "success");
  EXPECT_NE(local_log("process.log").find("获取资产出错 broken"), std::string::npos);
  EXPECT_NE(local_log("request.log").find("获取资产失败"), std::string::npos);
}

TEST_F(BaseAccountTest, TheBaseBalanceHookNeverGivesAUsableCache) {
  auto plain = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  plain->coin_key = "eth";
  plain->cache_balance_data = BALANCES;
  for (int i = 0; i < 2; ++i) {
    plain->balance_state = true;
    EXPECT_TRUE(run(plain->get_coin_free_balance()).is_null());
    EXPECT_FALSE(plain->balance_state);
  }
  EXPECT_TRUE(channel->logs.empty());
}

// ---- positions ------------------------------------------------------------------

TEST_F(BaseAccountTest, PositionWindowMatchesTheBalanceOneButAlwaysForcesTheHook) {
  struct Case {
    std::optional<std::int64_t> interval;
    double read_at;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {std::nullopt, T0 + 10, false}, {std::nullopt, T0 + 11, true}, {0, T0, false}, {0, T0 + 1, true},
      {60, T0 + 60, false},           {60, T0 + 61, true},
  };
  for (const Case& c : cases) {
    SetUp();
    set_time(T0);
    script_positions(POSITIONS);
    script_positions(POSITIONS);
    EXPECT_EQ(run(dao->get_long_free_position()), 2);
    set_time(c.read_at);
    EXPECT_EQ(run(dao->get_short_free_position(false, c.interval)), 1);
    ASSERT_EQ(dao->position_calls.size(), c.refreshes ? 2u : 1u) << c.read_at;
    for (bool is_update : dao->position_calls) EXPECT_TRUE(is_update);
    TearDown();
  }
}

TEST_F(BaseAccountTest, EveryPositionAccessorReadsItsSideAndKey) {
  struct Case {
    const char* name;
    asio::awaitable<Json> (BaseDao::*accessor)(bool, std::optional<std::int64_t>);
    Json expected;
  };
  const std::vector<Case> cases = {
      {"long", &BaseDao::get_long_position, POSITIONS["long"]},
      {"short", &BaseDao::get_short_position, POSITIONS["short"]},
      {"long total", &BaseDao::get_long_total_position, 3},
      {"short total", &BaseDao::get_short_total_position, 4},
      {"long free", &BaseDao::get_long_free_position, 2},
      {"short free", &BaseDao::get_short_free_position, 1},
      {"long isolated", &BaseDao::get_long_isolated, true},
      {"short isolated", &BaseDao::get_short_isolated, false},
      {"long margin ratio", &BaseDao::get_long_margin_ratio, 0.2},
      {"short margin ratio", &BaseDao::get_short_margin_ratio, 0.3},
      {"long liab", &BaseDao::get_long_liab, 1},
      {"short liab", &BaseDao::get_short_liab, 0},
  };
  script_positions(POSITIONS);
  for (const Case& c : cases) EXPECT_EQ(run(((*dao).*c.accessor)(false, std::nullopt)), c.expected) << c.name;
  EXPECT_EQ(dao->position_calls.size(), 1u);

  // Only a long entry, without liab, and with a size that is not a number.
  script_positions(Json{{"long", {{"total", 3}, {"free", std::numeric_limits<double>::infinity()}}}});
  // A whole entry is handed on as stored.
  EXPECT_EQ(run(dao->get_long_position(true))["total"], 3);
  EXPECT_TRUE(run(dao->get_long_free_position()).is_null());
  EXPECT_TRUE(run(dao->get_long_liab()).is_null());
  EXPECT_TRUE(run(dao->get_short_position()).is_null());
  EXPECT_TRUE(run(dao->get_short_total_position()).is_null());
}

TEST_F(BaseAccountTest, AFailedForcedPositionRefreshGivesNoneWhileTheWindowServesTheOlderData) {
  script_positions(POSITIONS);
  EXPECT_EQ(run(dao->get_long_total_position()), 3);
  set_time(T0 + 4);
  EXPECT_TRUE(run(dao->get_long_total_position(true)).is_null());
  EXPECT_FALSE(dao->position_state);
  EXPECT_EQ(dao->error_time, static_cast<std::int64_t>(T0 + 4));
  EXPECT_TRUE(channel->logs.empty());
  // The failure did not move the stamp: until T0 + 10 reads come from memory.
  set_time(T0 + 10);
  EXPECT_EQ(run(dao->get_long_total_position()), 3);
  EXPECT_EQ(dao->position_calls.size(), 2u);
  set_time(T0 + 11);
  EXPECT_TRUE(run(dao->get_long_total_position()).is_null());
  EXPECT_EQ(dao->position_calls.size(), 3u);
}

TEST_F(BaseAccountTest, PositionFailuresAreLoggedEachTimeAndRecoveryOnce) {
  script_position_raise([] { throw relay_failure(10001, "busy"); });
  script_position_raise([] { throw relay_failure(10001, "busy"); });
  script_position_raise([] { throw std::runtime_error("broken"); });
  script_positions(POSITIONS);
  script_positions(POSITIONS);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(dao->get_long_position()).is_null());
  EXPECT_FALSE(dao->position_state);
  EXPECT_TRUE(run(dao->check_update_position()));
  EXPECT_TRUE(run(dao->check_update_position(true)));

  ASSERT_EQ(channel->logs.size(), 4u);
  EXPECT_EQ(channel->logs[0]["log_key"], "positionFail");
  EXPECT_EQ(channel->logs[1]["log_key"], "positionFail");
  EXPECT_EQ(channel->logs[1]["params"], (Json{{"msg", "busy"}}));
  EXPECT_EQ(channel->logs[2]["log_key"], "positionError");
  EXPECT_EQ(channel->logs[2]["log_type"], "processError");
  EXPECT_EQ(channel->logs[3]["log_key"], "positionSuccess");
  EXPECT_EQ(channel->logs[3]["log_type"], "success");
  EXPECT_NE(local_log("process.log").find("获取持仓出错 broken"), std::string::npos);
  EXPECT_NE(local_log("request.log").find("获取持仓恢复正常"), std::string::npos);
}

TEST_F(BaseAccountTest, TheBasePositionHookNeverGivesAUsableCache) {
  auto plain = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  plain->cache_position_data = POSITIONS;
  for (int i = 0; i < 2; ++i) {
    plain->position_state = true;
    EXPECT_TRUE(run(plain->get_long_free_position()).is_null());
    EXPECT_FALSE(plain->position_state);
    EXPECT_TRUE(plain->error_time.has_value());
  }
}

// ---- fills ------------------------------------------------------------------------

Json fill_reply(Json records) { return Json{{"info", {{IDENTIFIER, std::move(records)}, {"other:pair", Json::array({{{"id", 99}}})}}}}; }

TEST_F(BaseAccountTest, FillRecordsOfEitherKeySpellingBecomeModels) {
  const Json records = Json::array({
      {{"id", 1}, {"orderId", 123}, {"price", "10.5"}, {"amount", 2}, {"feeType", "1"}, {"side", "buy"},
       {"fee", "0.01"}, {"finishTime", "1700000000123"}, {"maker", "1"}, {"feeCoin", "usdt"}},
      {{"id", "2"}, {"orderId", nullptr}, {"order_id", "123"}, {"price", 11}, {"amount", "x"}, {"fee_type", 2},
       {"side", "sell"}, {"fee", nullptr}, {"finish_time", 1700000000456}, {"maker", "0"}},
      // Both spellings: the camel-case key wins while it converts.
      {{"id", 3}, {"orderId", "123"}, {"order_id", "999"}, {"feeType", 1}, {"fee_type", 2}, {"side", "BUY"},
       {"finishTime", 5}, {"finish_time", 6}},
      // A camel-case value that does not convert gives way to the other spelling.
      {{"id", 4}, {"feeType", "n/a"}, {"fee_type", "2.5"}, {"finishTime", "soon"}, {"finish_time", "7"},
       {"price", "nan"}, {"amount", "inf"}},
  });
  dao->fill_reply = [&] { return fill_reply(records); };
  std::vector<OrderTradeModel> trades = run(dao->get_order_trade(123));
  ASSERT_EQ(dao->fill_requests.size(), 1u);
  EXPECT_EQ(dao->fill_requests[0], "123");
  ASSERT_EQ(trades.size(), 4u);

  EXPECT_EQ(trades[0].to_json(), (OrderTradeModel{.trade_id = 1, .order_id = 123, .side = "bid", .price = 10.5,
                                                  .amount = 2.0, .fee = 0.01, .fee_type = 1,
                                                  .timestamp = 1700000000123, .role = "1", .fee_coin = "usdt"})
                                     .to_json());
  EXPECT_EQ(trades[1].to_json(), (OrderTradeModel{.trade_id = "2", .order_id = "123", .side = "ask", .price = 11.0,
                                                  .amount = nullptr, .fee = nullptr, .fee_type = 2.0,
                                                  .timestamp = 1700000000456, .role = "0"})
                                     .to_json());
  EXPECT_EQ(trades[2].order_id, "123");
  EXPECT_EQ(trades[2].fee_type, 1);
  EXPECT_EQ(trades[2].side, "ask");
  EXPECT_EQ(trades[2].timestamp, 5);
  EXPECT_EQ(trades[3].order_id, nullptr);  // no order id at all: never filtered out
  EXPECT_EQ(trades[3].fee_type, 2.5);
  EXPECT_EQ(trades[3].timestamp, 7);
  EXPECT_TRUE(trades[3].price.is_null());   // not-a-number is no price
  EXPECT_TRUE(trades[3].amount.is_null());  // nor infinity an amount
  EXPECT_FALSE(trades[3].side.has_value());
  EXPECT_FALSE(trades[3].role.has_value());
}

TEST_F(BaseAccountTest, FillsOfOtherOrdersAreLeftOutAndNoneAsksForAll) {
  const Json records = Json::array({{{"id", 1}, {"orderId", "7"}}, {{"id", 2}, {"order_id", 8}},
                                    {{"id", 3}}, {{"id", 4}, {"orderId", 7}}});
  dao->fill_reply = [&] { return fill_reply(records); };
  std::vector<Json> ids;
  for (const OrderTradeModel& trade : run(dao->get_order_trade("7"))) ids.push_back(trade.trade_id);
  EXPECT_EQ(ids, (std::vector<Json>{1, 3, 4}));
  EXPECT_EQ(run(dao->get_order_trade()).size(), 4u);
  EXPECT_EQ(dao->fill_requests.back(), std::nullopt);
}

TEST_F(BaseAccountTest, APagedReplyThatRepeatsItsResumingFillBooksItOnce) {
  // The second page starts inclusively at the last fill of the first.
  const Json records = Json::array({{{"id", 10}, {"orderId", 5}, {"amount", 1}},
                                    {{"id", 11}, {"orderId", 5}, {"amount", 2}},
                                    {{"id", 11}, {"orderId", 5}, {"amount", 2}},
                                    {{"id", "12"}, {"orderId", 5}, {"amount", 3}},
                                    {{"id", 12}, {"orderId", 5}, {"amount", 3}},
                                    {{"orderId", 5}, {"amount", 4}},
                                    {{"orderId", 5}, {"amount", 4}}});
  dao->fill_reply = [&] { return fill_reply(records); };
  std::vector<OrderTradeModel> trades = run(dao->get_order_trade(5));
  double booked = 0;
  for (const OrderTradeModel& trade : trades) booked += trade.amount.get<double>();
  // Fills without an id cannot be told apart, so both stay.
  EXPECT_EQ(trades.size(), 5u);
  EXPECT_EQ(booked, 14);
}

TEST_F(BaseAccountTest, EmptyRepliesGiveNoFillsAndMisshapenOnesReachTheCaller) {
  for (const Json& reply : {Json(nullptr), Json::object(), Json{{"info", nullptr}}, Json{{"info", Json::object()}},
                            Json{{"info", {{IDENTIFIER, nullptr}}}}}) {
    dao->fill_reply = [&] { return reply; };
    EXPECT_TRUE(run(dao->get_order_trade("1")).empty()) << reply.dump();
  }
  for (const Json& reply : {Json::array(), Json{{"info", Json::array()}}, Json{{"info", {{IDENTIFIER, 3}}}},
                            Json{{"info", {{IDENTIFIER, Json::array({1})}}}}}) {
    dao->fill_reply = [&] { return reply; };
    EXPECT_THROW(run(dao->get_order_trade("1")), std::invalid_argument) << reply.dump();
  }
  dao->fill_reply = []() -> Json { throw relay_failure(10001); };
  EXPECT_THROW(run(dao->get_order_trade("1")), CommonException);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_FALSE(dao->error_time.has_value());
}

TEST_F(BaseAccountTest, TheBaseFillFetchAsksTheRelayClientForTheOrderIdText) {
  auto relay = std::make_shared<support::FakeChannel>();
  relay->reply(fill_reply(Json::array({{{"id", 1}, {"orderId", 42}}})));
  auto plain = std::make_shared<BaseDao>(channel, IDENTIFIER, "ETHUSDT", "key-1");
  plain->exchange = std::make_shared<::exchange::base::BaseMarket>(relay, Json(IDENTIFIER), "key-1");
  EXPECT_EQ(run(plain->get_order_trade(42)).size(), 1u);
  ASSERT_EQ(relay->calls.size(), 1u);
  EXPECT_EQ(relay->calls[0].data["method"], "order_trade");
  EXPECT_EQ(relay->calls[0].data["orderId"], "42");

  plain->exchange = nullptr;
  EXPECT_THROW(run(plain->get_order_trade(42)), CommonException);
}

// ---- fill-cache refresh ---------------------------------------------------------------

TEST_F(BaseAccountTest, FillCacheRefreshWaitsThirtySecondsAfterTheHookStampsIt) {
  dao->fill_cache_step = [](AccountDao& d) -> asio::awaitable<void> {
    d.cache_order_trades_time = lib::time_util::steady_whole_seconds();
    co_return;
  };
  run(dao->cache_order_trades());
  EXPECT_EQ(dao->fill_cache_calls, 1);
  for (double at : {T0, T0 + 29.9}) {
    set_time(at);
    run(dao->cache_order_trades());
  }
  EXPECT_EQ(dao->fill_cache_calls, 1);
  set_time(T0 + 30);
  run(dao->cache_order_trades());
  EXPECT_EQ(dao->fill_cache_calls, 2);
  EXPECT_FALSE(dao->cache_order_trades_state);
}

TEST_F(BaseAccountTest, SettingTheWallClockNeitherExpiresNorProlongsTheWindows) {
  // Balances, positions and the fill cache stamped at T0, then the wall clock
  // set while they are fresh: each window still ends after its own seconds
  // have passed, not before and not later.
  for (const double jump : {3600.0, -3600.0, 86400.0, -86400.0}) {
    SCOPED_TRACE(jump);
    SetUp();
    clock.set_steady(T0);
    clock.set_wall(T0);
    read_each_cache(2);
    clock.shift_wall(jump);
    set_time(T0 + 10);
    read_each_cache();
    expect_refreshes(1, 1, 1);
    set_time(T0 + 11);
    read_each_cache();
    expect_refreshes(2, 2, 1);
    set_time(T0 + 29);
    run(dao->cache_order_trades());
    expect_refreshes(2, 2, 1);
    set_time(T0 + 30);
    run(dao->cache_order_trades());
    expect_refreshes(2, 2, 2);
    TearDown();
  }
}

TEST_F(BaseAccountTest, FirstReadsRefreshHoweverYoungTheSteadyClockIs) {
  // Just after the machine started, the steady clock reads a few seconds: the
  // never-stamped caches still count as stale.
  set_time(3);
  read_each_cache(1);
  expect_refreshes(1, 1, 1);
}

TEST_F(BaseAccountTest, FillCacheRefreshesNeverOverlapAndAFailureOnlyReachesTheLocalLog) {
  dao->fill_cache_step = [](AccountDao&) -> asio::awaitable<void> {
    co_await lib::time_util::wait_for(std::chrono::milliseconds(200));
    throw std::runtime_error("relay store unavailable");
  };
  auto together = [](std::shared_ptr<AccountDao> d) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, d->cache_order_trades(), asio::detached);
    co_await asio::post(executor, asio::use_awaitable);
    EXPECT_TRUE(d->cache_order_trades_state);
    co_await d->cache_order_trades();  // returns at once
    EXPECT_EQ(d->fill_cache_calls, 1);
    co_await lib::time_util::wait_for(std::chrono::milliseconds(1000));
  };
  EXPECT_NO_THROW(run(together(dao)));
  EXPECT_EQ(dao->fill_cache_calls, 1);
  EXPECT_FALSE(dao->cache_order_trades_state);
  // Without a stamp only the overlap guard holds: the next call runs again.
  EXPECT_NO_THROW(run(dao->cache_order_trades()));
  EXPECT_EQ(dao->fill_cache_calls, 2);
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_NE(local_log("process.log").find("relay store unavailable"), std::string::npos);
}

}  // namespace
