// One account of a multi-account signal order: the single-account body under
// its master's policy. Its trigger outcomes go to the master's round, its
// warnings name the account, a size it cannot place is refused before any
// order, its key probe ends it on a key refusal, its watch reads the master's
// market, its entry carries its figures, and its end reaches the master once.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/signal/signal_instance.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "support/signal_order_fixture.h"

namespace {

using dao_v2::strategy::signal::signal_instance::InstanceMaster;
using dao_v2::strategy::signal::signal_instance::Market;
using dao_v2::strategy::signal::signal_instance::SignalInstance;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::order_with;
using support::signal_order_fixture::API_KEY;
using support::signal_order_fixture::IDENTIFIER;
using support::signal_order_fixture::SignalOrderFixture;

namespace signal_instance = dao_v2::strategy::signal::signal_instance;
namespace base_strategy = dao_v2::strategy::base_strategy;

// The master as an account sees it: it keeps what it is told.
class KeepingMaster : public InstanceMaster {
 public:
  struct Outcome {
    Json api_key_id;
    std::string run_key;
    bool placed;
  };
  std::vector<Outcome> outcomes;
  int status_changes = 0;
  std::optional<double> price = 30000;
  const base_strategy::BaseStrategy* view = nullptr;
  std::vector<std::pair<Json, bool>> ends;
  lib::engine_context::EngineContextPtr engine;

  void round_outcome(const Json& api_key_id, const std::string& run_key, bool placed) override {
    outcomes.push_back({api_key_id, run_key, placed});
  }
  void status_changed() override { ++status_changes; }
  asio::awaitable<std::optional<double>> order_price() override { co_return price; }
  const base_strategy::BaseStrategy* market_view() const override { return view; }
  void account_closed(const Json& api_key_id, bool ok) override { ends.emplace_back(api_key_id, ok); }
  lib::engine_context::EngineContextPtr context() const override { return engine; }
};

// Answers the cancel of the key probe with a relay code.
class ProbedDao : public support::fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  Json code = nullptr;
  std::vector<Json> cancelled;
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    cancelled.push_back(order_id);
    if (!code.is_null()) throw exceptions::common_exception::CommonException({.message = "refused", .code = code});
    co_return order_with(order_id);
  }
};

class SignalMultiInstanceTest : public SignalOrderFixture {
 protected:
  // A running account "A" over the fixture's body, sized by value.
  std::shared_ptr<SignalInstance> account(Json entry = Json{{"api_key_id", API_KEY}, {"totalTrade", 100}}) {
    bare_signal();
    master->engine = runner->engine;
    instance = std::make_shared<SignalInstance>(std::move(entry), master, 1);
    instance->body = signal;
    signal->account = instance;
    signal->process_type_name = "signalMulti";
    return instance;
  }
  // The whole warnings with `key`, as sent (status and params).
  std::vector<Json> sent_warnings(const std::string& key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->warnings) {
      if (sent.data.value("warningKey", Json()) == key) out.push_back(sent.data);
    }
    return out;
  }
  std::shared_ptr<KeepingMaster> master = std::make_shared<KeepingMaster>();
  std::shared_ptr<SignalInstance> instance;
};

TEST_F(SignalMultiInstanceTest, APlacedOrderTellsTheRoundAndAGivenUpOneWarnsUnderTheAccount) {
  account();
  signal->multi_trigger = 1;
  add_waiting("1");
  EXPECT_EQ(run(signal->create_order("1")), Json("1"));
  ASSERT_EQ(master->outcomes.size(), 1u);
  EXPECT_EQ(master->outcomes[0].api_key_id, API_KEY);
  EXPECT_EQ(master->outcomes[0].run_key, "1");
  EXPECT_TRUE(master->outcomes[0].placed);
  // The round report is the master's; the account's status goes in its master's record.
  EXPECT_TRUE(sent_warnings("signalOrderSuccess").empty());
  EXPECT_GT(master->status_changes, 0);
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_TRUE(run(signal->get_info()).is_null());

  // A single trigger the balance does not cover: warned under the account, and the account ends.
  signal->multi_trigger = 0;
  set_free_balance(1, 0);
  add_waiting("2");
  EXPECT_TRUE(run(signal->create_order("2")).is_null());
  ASSERT_EQ(master->outcomes.size(), 2u);
  EXPECT_FALSE(master->outcomes[1].placed);
  const std::vector<Json> failures = sent_warnings("signalOrderError");
  ASSERT_EQ(failures.size(), 1u);
  const Json& params = failures[0]["params"];
  ASSERT_TRUE(params.is_object());
  EXPECT_EQ(params.begin().key(), "api_key_id");
  EXPECT_EQ(params["api_key_id"], API_KEY);
  EXPECT_EQ(params["identifier"], IDENTIFIER);
  EXPECT_EQ(params["log_key"], "balanceNotEnough");
  EXPECT_TRUE(instance->ended_by_order);
  EXPECT_FALSE(signal->core.run_state);
  EXPECT_FALSE(signal->order_list.contains("2"));
}

TEST_F(SignalMultiInstanceTest, ASizeTheAccountCannotPlaceIsRefusedBeforeAnyOrder) {
  struct Case {
    const char* name;
    double total_sheet;
    std::int64_t places;
    const char* log_key;  // none: placed
  };
  const std::vector<Case> cases = {
      // Truncated to the pair's places, nothing is left.
      {"nothing", 0.0000004, 6, "orderAmountError"},
      // Above nothing, below the pair's least quantity of 0.00001.
      {"below the least", 0.000005, 6, "cancelByMinAmount"},
      {"placed", 0.01, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account(Json{{"api_key_id", API_KEY}, {"totalSheet", c.total_sheet}});
    signal->multi_trigger = 1;
    signal->total_settle_trade = 0;
    signal->total_sheet = c.total_sheet;
    order->amount_precision = c.places;
    add_waiting("1");
    run(signal->create_order("1"));
    ASSERT_EQ(master->outcomes.empty(), false);
    const KeepingMaster::Outcome outcome = master->outcomes.back();
    master->outcomes.clear();
    if (!c.log_key) {
      EXPECT_TRUE(outcome.placed);
      EXPECT_EQ(dao->placed.size(), 1u);
      continue;
    }
    EXPECT_FALSE(outcome.placed);
    EXPECT_TRUE(dao->placed.empty());
    const std::vector<Json> failures = sent_warnings("signalOrderError");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["params"]["log_key"], c.log_key);
    EXPECT_FALSE(signal->order_list.contains("1"));
    // Multiple triggers: the account stays for the next one.
    EXPECT_TRUE(signal->core.run_state);
  }
}

TEST_F(SignalMultiInstanceTest, TheKeyProbeCancelsOrderOneAndEndsTheAccountOnAKeyRefusal) {
  struct Case {
    Json code;
    const char* status;  // none: the account goes on
    const char* log_key;
  };
  const std::vector<Case> cases = {
      {10004, "keyError", "keyError"},      {"10020", "keyError", "keyError"},
      {20004, "keyInvalid", "keyInvalid"},  {"10000", "needLogin", "needLogin"},
      {429, nullptr, nullptr},              {10002, nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.dump());
    account();
    auto probed = std::make_shared<ProbedDao>(channel, IDENTIFIER, API_KEY);
    probed->set_engine_context(runner->engine);
    probed->code = c.code;
    signal->one_dao = probed;
    const bool healthy = run(instance->probe_key(*signal));
    ASSERT_EQ(probed->cancelled.size(), 1u);
    EXPECT_EQ(probed->cancelled[0], Json(1));
    EXPECT_EQ(healthy, c.status == nullptr);
    EXPECT_EQ(signal->core.run_state, c.status == nullptr);
    if (!c.status) continue;
    EXPECT_EQ(signal->strategy_status, c.status);
    EXPECT_EQ(signal->stop_msg_key.value_or(""), c.log_key);
    EXPECT_EQ(signal->stop_params, Json::object());
  }
}

TEST_F(SignalMultiInstanceTest, TheWatchClosesAtTheMastersMarket) {
  account();
  signal->multi_trigger = 1;
  signal->take_profit_price = 31000;
  set_free_balance(100000, 1);
  run(signal->create_stop_loss_config("1", 30000, 0.1, 0));
  ASSERT_EQ(signal->stop_loss_list.size(), 1u);
  // The account's own data shows nothing; the master's view has passed the level.
  base_strategy::BaseStrategy view(Json::object(), runner);
  view.last_ticker_price = 31500;
  view.last_ticker_time = signal->core.clocks.wall_seconds() + 1;
  master->view = &view;
  run(signal->check_stop_loss());
  ASSERT_EQ(dao->placed.size(), 1u);
  const std::vector<Json> closed = sent_warnings("takeProfitSuccess");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["params"].begin().key(), "api_key_id");
  EXPECT_TRUE(signal->stop_loss_list.empty());
}

TEST_F(SignalMultiInstanceTest, TheEndReachesTheMasterOnceAndAFailureOfItsOwnIsWarned) {
  struct Case {
    const char* name;
    void (*end)(SignalInstance&);
    bool ok;
    const char* warned_key;  // the "statusWarn" log key; none: no warning
  };
  const std::vector<Case> cases = {
      {"finished", [](SignalInstance& i) { i.body->stop_process_by_finish(); }, true, nullptr},
      {"key refused",
       [](SignalInstance& i) { i.body->process_fail("keyError", "api key失效或者无权限", Json::object(), "keyError"); },
       false, "keyError"},
      {"a placement given up",
       [](SignalInstance& i) {
         i.trigger_outcome("1", false);
         i.body->process_fail("createOrderError", "信号触发下单失败 余额不足", Json("余额不足"), "createOrderError");
       },
       false, nullptr},
      {"expired", [](SignalInstance& i) { i.expire(); }, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account();
    master->ends.clear();
    channel->warnings.clear();
    c.end(*instance);
    run(instance->close_response(true, Json::object()));
    run(instance->close_response(true, Json::object()));
    ASSERT_EQ(master->ends.size(), 1u);
    EXPECT_EQ(master->ends[0].first, API_KEY);
    EXPECT_EQ(master->ends[0].second, c.ok);
    const std::vector<Json> warned = sent_warnings("statusWarn");
    if (!c.warned_key) {
      EXPECT_TRUE(warned.empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0]["warningStatus"], "fail");
    const Json expected{{"api_key_id", API_KEY}, {"identifier", IDENTIFIER}, {"priceType", "market"},
                        {"orderSide", "bid"},    {"op", "open"},            {"log_key", c.warned_key},
                        {"log_params", Json::object()}};
    EXPECT_EQ(warned[0]["params"], expected);
  }
}

// An init that fails leaves the account's failure record and is raised: a
// refused parameter as a failed start, an error of its own as a failed init.
TEST_F(SignalMultiInstanceTest, AFailedInitLeavesTheAccountsFailureRecord) {
  struct Case {
    const char* name;
    Json changes;
    bool order_breaks;  // the order object cannot be built
    const char* status;
    Json log_key;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no size", Json{{"totalTrade", 0}, {"totalSheet", 0}}, false, "initFailed", "params_error", "初始化启动失败"},
      {"the order object breaks", Json::object(), true, "processError", "processError", "初始化失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = support::signal_order_fixture::fresh_params();
    params.update(c.changes);
    make_signal(params);
    if (c.order_breaks) {
      signal->order_factory.construct = [](const auto&, const auto&) -> dao_v2::common::order_base::OrderPtr {
        throw std::runtime_error("no order object");
      };
    }
    instance = std::make_shared<SignalInstance>(Json{{"api_key_id", API_KEY}}, master, 1);
    instance->body = signal;
    signal->account = instance;
    EXPECT_THROW(run(instance->init()), exceptions::common_exception::CommonException);
    EXPECT_EQ(instance->strategy_status, c.status);
    EXPECT_EQ(instance->fail_log_key, c.log_key);
    EXPECT_EQ(instance->fail_message, c.message);
    EXPECT_TRUE(instance->fail_log_params.is_object());
    EXPECT_FALSE(instance->fail_log_params.empty());
  }
  // A good init takes the body's status.
  make_signal();
  instance = std::make_shared<SignalInstance>(Json{{"api_key_id", API_KEY}}, master, 1);
  instance->body = signal;
  signal->account = instance;
  run(instance->init());
  EXPECT_EQ(instance->strategy_status, signal->strategy_status);
  EXPECT_TRUE(instance->fail_message.empty());
}

// A run or main check that dies ends as a process error; an account words it
// as a failed start of the account, the single order as an internal error.
TEST_F(SignalMultiInstanceTest, ARunThatDiesFailsTheAccountAsAFailedStart) {
  struct Case {
    const char* name;
    bool as_account;
    std::string message;  // followed by the error text
  };
  const std::vector<Case> cases = {
      {"an account", true, "程序启动异常: "},
      {"the single order", false, "程序内部错误 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.as_account) {
      account();
    } else {
      bare_signal();
    }
    const std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("lookup broke"));
    const std::string text = lib::exception_util::get_msg(failure);
    run(signal->send_process_fail(failure));
    EXPECT_EQ(signal->strategy_status, "processError");
    EXPECT_EQ(signal->fail_message, c.message + text);
    EXPECT_EQ(signal->stop_params, Json({{"error", text}}));
    EXPECT_FALSE(signal->core.run_state);
  }
}

// An account whose watch cannot read its master's market.
class BrokenWatchInstance : public SignalInstance {
 public:
  using SignalInstance::SignalInstance;
  void refresh_market(dao_v2::strategy::signal::signal_order_base::SignalOrderBase&) override {
    throw std::runtime_error("watch broke");
  }
};

// A step of the account's check that dies is an internal error of the account
// (not a failed start), and ends its check loop.
TEST_F(SignalMultiInstanceTest, ACheckStepThatDiesFailsTheAccountAsAnInternalError) {
  bare_signal();
  master->engine = runner->engine;
  instance = std::make_shared<BrokenWatchInstance>(Json{{"api_key_id", API_KEY}, {"totalTrade", 100}}, master, 1);
  instance->body = signal;
  signal->account = instance;
  signal->process_type_name = "signalMulti";
  signal->stop_loss_list["1"] = Json{{"key", "1"}, {"open_price", 100}, {"amount", 1}};
  run(signal->_check_ratio(), 30);
  const std::string text = lib::exception_util::get_msg(std::make_exception_ptr(std::runtime_error("watch broke")));
  EXPECT_EQ(signal->strategy_status, "processError");
  EXPECT_EQ(signal->fail_message, "程序内部错误: " + text);
  EXPECT_EQ(signal->stop_params, Json({{"error", text}}));
  EXPECT_FALSE(signal->core.run_state);
}

TEST_F(SignalMultiInstanceTest, TheEntryCarriesTheAccountsFiguresInTheFormItIsRestoredFrom) {
  account(Json{{"api_key_id", API_KEY}, {"totalTrade", 100}, {"note", "kept"}});
  signal->trigger_num = 3;
  signal->expected_total_trade = 300;
  signal->leverage = 5;
  add_waiting("3");
  const Json record = instance->entry_record();
  EXPECT_EQ(record["note"], "kept");
  EXPECT_EQ(record["api_key_id"], API_KEY);
  EXPECT_EQ(record["triggerNum"], "3");
  EXPECT_EQ(record["expectedTotalTrade"], "300.0");
  EXPECT_EQ(record["totalSheet"], "0.0");
  EXPECT_EQ(record["leverage"], "5.0");
  EXPECT_EQ(record["strategyStatus"], "waitTrigger");
  EXPECT_EQ(record["stopLossList"], "{}");
  EXPECT_EQ(lib::json_util::decode(record["orderList"].get<std::string>()), signal->order_list);

  // A body built from the master's parameters under that entry takes the
  // account's figures, never the master's, and leaves the expiry to the master.
  const Json master_params{{"identifier", IDENTIFIER}, {"side", "bid"},        {"triggerNum", 9},
                           {"expireTime", 5},          {"totalSheet", 1},      {"config_list", Json::array()},
                           {"orderList", "{\"9\": {}}"}};
  const Json params = signal_instance::body_params(master_params, record);
  EXPECT_EQ(params["side"], "bid");
  EXPECT_EQ(params["identifier"], IDENTIFIER);
  EXPECT_EQ(params["triggerNum"], "3");
  EXPECT_EQ(params["totalSheet"], "0.0");
  EXPECT_EQ(params["orderList"], record["orderList"]);
  EXPECT_EQ(params["expireTime"], 0);
  EXPECT_FALSE(params.contains("config_list"));
  const Json bare = signal_instance::body_params(master_params, Json{{"api_key_id", "B"}, {"totalTrade", 5}});
  EXPECT_FALSE(bare.contains("triggerNum"));
  EXPECT_FALSE(bare.contains("orderList"));
  EXPECT_FALSE(bare.contains("totalSheet"));
}

TEST_F(SignalMultiInstanceTest, AnAccountsLevelsFollowItsMarketsFormAndItsOwnLeverage) {
  bare_signal();
  order->price_precision = 2;
  struct Case {
    Market market;
    const char* side;
    double leverage;
    double take_profit;
    double stop_loss;
  };
  // A ratio of 0.5 from an opening at 100: linear on spot and USDT-margined,
  // reciprocal on coin-margined; over the account's leverage either way.
  const std::vector<Case> cases = {
      {Market::spot, "bid", 10, 105.0, 95.0},
      {Market::usd_futures, "bid", 10, 105.0, 95.0},
      {Market::usd_futures, "ask", 5, 90.0, 110.0},
      {Market::coin_futures, "bid", 10, 105.26, 95.24},
      {Market::coin_futures, "ask", 10, 95.24, 105.26},
  };
  const Json params{{"identifier", IDENTIFIER}, {"takeProfitRatio", 0.5}, {"stopLossRatio", 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.market)) + c.side);
    const auto one = SignalInstance::make(c.market, Json{{"api_key_id", "A"}, {"leverage", c.leverage}}, params,
                                          master, 1, channel, Json("signal-1"));
    auto& body = *one->body;
    body.one_order = order;
    body.side = c.side;
    body.leverage = c.leverage;
    body.take_profit_ratio = 0.5;
    body.stop_loss_ratio = 0.5;
    EXPECT_TRUE(body._has_stop_loss_config());
    const auto [tp, sl] = body.calculate_stop_loss_prices(100);
    EXPECT_DOUBLE_EQ(tp, c.take_profit);
    EXPECT_DOUBLE_EQ(sl, c.stop_loss);
    // Read at each call: a live reset to nothing (a negative value is none) leaves no watch.
    body.take_profit_ratio = -1;
    body.stop_loss_ratio = 0;
    EXPECT_FALSE(body._has_stop_loss_config());
  }
}

TEST(SignalMultiMarket, TheAccountsBodyFollowsThePair) {
  struct Case {
    const char* trade_type;
    Json pair;
    std::optional<Market> market;
  };
  const std::vector<Case> cases = {
      {"spot", Json{{"unit", "BTC"}, {"coin", "BTC"}, {"currency", "USDT"}}, Market::spot},
      {"swap", Json{{"unit", "btc"}, {"coin", "BTC"}, {"currency", "USDT"}}, Market::usd_futures},
      {"future", Json{{"unit", "USD"}, {"coin", "BTC"}, {"currency", "usd"}}, Market::coin_futures},
      {"swap", Json{{"unit", "cont"}, {"coin", "BTC"}, {"currency", "USDT"}}, Market::usd_futures},
      {"margin", Json{{"unit", "BTC"}, {"coin", "BTC"}, {"currency", "USDT"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trade_type + c.pair.dump());
    EXPECT_EQ(signal_instance::market_of(c.trade_type, c.pair), c.market);
  }
}

}  // namespace
