// The order object's log record and where its local line goes, its close and
// restart; its account configuration, trading kinds and fee refresh.
#include "dao_v2/common/order_base.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/constant_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/market_cache.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"
#include "support/order_fixture.h"

namespace {

using dao_v2::common::order_base::OrderBase;
using lib::Json;

// Keeps the log records the order object hands over.
class LogChannel : public support::FakeChannel {
 public:
  std::vector<Json> logs;

 protected:
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string, bool, lib::request_channel::ProcessPtr) override {
    logs.push_back(std::move(log));
    co_return true;
  }
};

TEST(OrderBaseTest, TheLogRecordNamesThePairAndKeepsOnlyTheKeysGiven) {
  OrderBase order({}, {}, "btcusdt:binance");
  order.name = "BTC/USDT";
  struct Case {
    std::optional<std::string> trading_name;
    Json params;
    Json op;
    Json expected;
  };
  const std::vector<Case> cases = {
      {std::string(), nullptr, nullptr,
       Json::parse(R"({"log_type": "bid", "log_key": "k", "trading_name": "BTC/USDT", "params": {}})")},
      {std::nullopt, Json{{"a", 1}}, "open",
       Json::parse(R"({"log_type": "bid", "log_key": "k", "trading_name": "", "op": "open", "params": {"a": 1}})")},
      {std::string("other"), nullptr, nullptr,
       Json::parse(R"({"log_type": "bid", "log_key": "k", "trading_name": "other", "params": {}})")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order.log_record("k", c.trading_name, "bid", c.params, c.op), c.expected);
  }
}

TEST(OrderBaseTest, SendLogHandsTheRecordToTheLoopOnlyWhenAskedAndKeyed) {
  auto channel = std::make_shared<LogChannel>();
  OrderBase order({}, channel, "btcusdt:binance");
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::run_on(loop, [](OrderBase& o) -> asio::awaitable<void> {
    o.send_log("a");
    o.send_log("b", std::string(), "log", nullptr, std::nullopt, nullptr, false);
    o.send_log(nullptr);
    co_return;
  }(order));
  loop->restart();
  loop->run();
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0]["log_key"], "a");

  // Without a channel only the local line is written.
  OrderBase alone({}, {}, "btcusdt:binance");
  alone.send_log("a", std::string(), "processError", nullptr, std::string("line"));
}

TEST(OrderBaseTest, CloseEndsTheWorkAndRestartResumesIt) {
  OrderBase order({}, {}, "btcusdt:binance");
  order.is_stopping = true;
  order.close();
  EXPECT_FALSE(order.run_state);
  order.restart();
  EXPECT_TRUE(order.run_state);
  EXPECT_FALSE(order.is_stopping);
}

}  // namespace

// ---- set-up: account configuration, trading kinds, fee refresh ---------------

namespace {

using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
namespace cc = conf::constant_config;

class OrderSetUpTest : public support::order_fixture::OrderFixture<> {
 protected:
  static std::vector<double> gaps(const std::vector<double>& times) {
    std::vector<double> result;
    for (std::size_t i = 1; i < times.size(); ++i) result.push_back(times[i] - times[i - 1]);
    return result;
  }
};

TEST_F(OrderSetUpTest, AccountConfigurationAttemptsAreHalfASecondApart) {
  dao->account_conf_replies = {[] { return false; }, []() -> bool { throw std::runtime_error("first"); },
                               [] { return true; }};
  EXPECT_TRUE(run(order->init_account_conf(nullptr, 3)));
  EXPECT_EQ(gaps(dao->account_conf_times), (std::vector<double>{0.5, 0.5}));

  for (const std::optional<std::int64_t>& number :
       {std::optional<std::int64_t>(1), std::optional<std::int64_t>(0), std::optional<std::int64_t>()}) {
    dao->account_conf_times.clear();
    EXPECT_FALSE(run(order->init_account_conf(nullptr, number)));
    EXPECT_EQ(dao->account_conf_times.size(), 1u);
  }
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(OrderSetUpTest, OnlyTheLastAttemptReports) {
  auto refusal = []() -> bool {
    throw LogException({.log_key = "accountModeError", .params = Json{{"mode", "x"}}, .print_str = "账户模式错误"});
  };
  dao->account_conf_replies = {refusal, refusal};
  Json stop_params = Json::object();
  EXPECT_FALSE(run(order->init_account_conf(&stop_params, 2)));
  EXPECT_EQ(stop_params, (Json{{"log_key", "accountModeError"}, {"log_type", "error"}, {"params", {{"mode", "x"}}}}));
  ASSERT_EQ(channel->logs.size(), 1u);
  EXPECT_EQ(channel->logs[0], (Json{{"log_type", "error"},
                                    {"log_key", "accountModeError"},
                                    {"trading_name", "ETH/USDT"},
                                    {"params", {{"mode", "x"}}}}));

  // With throw_exception the failure raises 9902 after the record went out.
  dao->account_conf_replies = {refusal};
  try {
    run(order->init_account_conf(nullptr, std::nullopt, true));
    ADD_FAILURE() << "no raise";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 9902);
    EXPECT_EQ(e.get_message(), "初始化账户配置失败");
    EXPECT_EQ(e.get_log_key(), "initAccountInfoError");
    EXPECT_EQ(e.get_params(), (Json{{"error", "Failed to initialize account configuration. Please try again."}}));
  }
  EXPECT_EQ(channel->logs.size(), 2u);
  EXPECT_THROW(run(order->init_account_conf(nullptr, std::nullopt, true)), CommonException);

  // Any other error of the last attempt passes unchanged.
  dao->account_conf_replies = {[]() -> bool { throw std::runtime_error("down"); }};
  EXPECT_THROW(run(order->init_account_conf()), std::runtime_error);
  dao->account_conf_replies = {[] { return true; }};
  EXPECT_TRUE(run(order->check_for_first_open()));
  EXPECT_TRUE(run(order->check_api_restrictions()));
}

TEST_F(OrderSetUpTest, InitWithoutADataAccessClassForThePairGivesFalse) {
  const Json record{{"coin", "ETH"},         {"currency", "USDT"},  {"price_precision", 2}, {"amount_precision", 4},
                    {"price_step", 0.01},     {"symbol", "ETHUSDT"}, {"type", "swap"},       {"market", "nosuch"},
                    {"amount_min", 0.001},     {"price_min", 0.01},   {"pos_currency_cont", false}};
  coins().store("ethusdt:binance", std::make_shared<const Json>(record),
                static_cast<std::int64_t>(support::order_fixture::START) + 3600);
  auto fresh = std::make_shared<OrderBase>(std::weak_ptr<void>(), channel, "ethusdt:binance", std::string("key-1"));
  fresh->set_engine_context(engine);
  EXPECT_FALSE(run(fresh->init()));
  EXPECT_FALSE(fresh->dao);
  EXPECT_EQ(fresh->trade_type, "swap");  // the pair's type, as the data-access factory was asked
  fresh->close();
  clock.advance(*loop, std::chrono::seconds(120));
}

TEST_F(OrderSetUpTest, TradingKindSupport) {
  struct Case {
    const char* trade_type;
    std::optional<std::string> unit;
    std::vector<std::string> list;
    bool supported;
  };
  const std::string spot(cc::TRADE_TYPE_SPOT), usd(cc::TRADE_TYPE_USD), coin(cc::TRADE_TYPE_COIN),
      swap_usd(cc::TRADE_TYPE_SWAP_USD), swap_coin(cc::TRADE_TYPE_SWAP_COIN), future_usd(cc::TRADE_TYPE_FUTURE_USD),
      future_coin(cc::TRADE_TYPE_FUTURE_COIN);
  const std::vector<Case> cases = {
      {"spot", std::nullopt, {spot, usd, coin}, true},
      {"spot", std::nullopt, {usd, coin}, false},
      {"swap", "eth", {spot, usd, coin}, true},
      {"swap", "usdt", {spot, usd, coin}, true},
      {"swap", "eth", {swap_usd}, true},
      {"future", "eth", {swap_usd}, false},
      {"future", "eth", {future_usd}, true},
      {"future", "usdt", {future_coin}, true},
      {"swap", "usdt", {swap_usd, future_coin}, false},
      {"swap", "btc", {spot, usd, coin}, false},
      {"margin", std::nullopt, {spot, usd, coin, swap_usd, swap_coin, future_usd, future_coin}, false},
  };
  for (const Case& c : cases) {
    order->trade_type = c.trade_type;
    order->unit = c.unit;
    EXPECT_EQ(run(order->check_support_trading(c.list)), c.supported) << c.trade_type << " " << c.unit.value_or("-");
  }
}

TEST_F(OrderSetUpTest, FeeRatiosComeFromTheFeeRecord) {
  using dao_v2::exchange::market_cache::TradeFeeRecord;
  order->open_maker_fee_ratio = 0.1;
  dao->fee_replies = {[] { return std::nullopt; }};
  run(order->update_fee_ratio());
  EXPECT_EQ(order->open_maker_fee_ratio, 0.1);

  // Another key, so the context's fee cache does not answer for it.
  auto fresh = std::make_shared<support::fake_order_dao::FakeOrderDao>(nullptr, "ethusdt:binance", "key-2");
  fresh->set_engine_context(engine);
  fresh->fee_replies = {[] { return TradeFeeRecord{0.0002, "0.0004", nullptr, "abc"}; }};
  order->dao = fresh;
  run(order->update_fee_ratio());
  EXPECT_EQ(order->open_maker_fee_ratio, 0.0002);
  EXPECT_EQ(order->open_taker_fee_ratio, 0.0004);
  EXPECT_FALSE(order->close_maker_fee_ratio);
  EXPECT_FALSE(order->close_taker_fee_ratio);
}

TEST_F(OrderSetUpTest, TheFeeRefreshRunsAtOnceThenHourlyUntilClosed) {
  using dao_v2::exchange::market_cache::TradeFeeRecord;
  order->api_key_must = false;
  run(order->update_fee_ratio_thread());
  EXPECT_EQ(dao->fee_reads, 0);

  order->api_key_must = true;
  dao->fee_replies = {[] { return TradeFeeRecord{0.001, 0.002, 0.003, 0.004}; }};
  bool ended = false;
  asio::co_spawn(
      *loop,
      [](std::shared_ptr<OrderBase> o, bool& done) -> asio::awaitable<void> {
        co_await o->update_fee_ratio_thread();
        done = true;
      }(order, ended),
      asio::detached);
  clock.advance(*loop, std::chrono::seconds(1));
  EXPECT_EQ(dao->fee_reads, 1);
  EXPECT_EQ(order->close_taker_fee_ratio, 0.004);
  clock.advance(*loop, std::chrono::seconds(3600));
  EXPECT_FALSE(ended);
  order->close();
  clock.advance(*loop, std::chrono::seconds(2));
  EXPECT_TRUE(ended);
}

}  // namespace
