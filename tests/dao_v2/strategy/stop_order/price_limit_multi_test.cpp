// The multi-account plan order's phase tallies: the accounts' reports in the
// order they come, and the group warnings they give. A phase is told once,
// when every account has reported or failed, for the accounts that succeeded
// in it; a failed account only completes the count and stays counted.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/stop_order/price_limit_multi.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"
#include "support/log_dir_test.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

namespace {

namespace asio = boost::asio;
namespace plm = dao_v2::strategy::stop_order::price_limit_multi;
namespace ma = dao_v2::strategy::common::multi_account;
using lib::Json;
using support::test_strategy::RecordingMaster;
using support::test_strategy::TestOrder;

// An account that only stands in the master's list.
class StandIn : public ma::AccountInstance {
 public:
  using AccountInstance::AccountInstance;
  // These overrides finish at once and do no work: the tally tests hand the reports to the master
  // themselves, so an account has to be present in the list but never has to trade.
  asio::awaitable<void> init() override { co_return; }
  asio::awaitable<bool> run() override { co_return true; }
  void stop() override {}
  dao_v2::strategy::base_strategy::OrderPtr order() const override { return nullptr; }
};

// One report of an account, as its instance makes it.
struct Report {
  // The two failing kinds differ in the phase whose tally they set off, opening or close; both put
  // the account among the failed.
  enum class Kind { opened, open_failed, closed, close_failed };
  Kind kind;
  const char* key;
  // A case that names just the kind and the key therefore closes at its profit; a loss has to be
  // spelled out.
  const char* stop_type = "profit";
};

// A warning the master sent: its key and the accounts it lists.
struct Told {
  std::string key;
  Json api_key_ids;
  // The account list is compared as an array, so the order in which the accounts are listed counts
  // as well.
  bool operator==(const Told&) const = default;
};

// Lets a failed comparison print the warnings in readable form.
std::ostream& operator<<(std::ostream& out, const Told& t) { return out << t.key << " " << t.api_key_ids.dump(); }

// Turns one report into the calls on the master. Both arguments are taken by value, so the
// coroutine's frame holds them for as long as it is suspended and the loop variable they came from
// does not matter.
asio::awaitable<void> report(std::shared_ptr<plm::PriceLimitMulti> m, Report r) {
  const Json key = r.key;
  switch (r.kind) {
    case Report::Kind::opened:
      co_await m->add_triggered_strategy(key);
      break;
    case Report::Kind::open_failed:
      // The failure is recorded before the tally is called. The null key adds no successful
      // account; it makes the master look at the count again, which by then includes this failure
      // and may be complete through it.
      m->add_fail_strategy(key);
      co_await m->add_triggered_strategy(nullptr);
      break;
    case Report::Kind::closed:
      co_await m->add_stop_success_strategy(key, r.stop_type);
      break;
    case Report::Kind::close_failed:
      m->add_fail_strategy(key);
      // Same order as for a failed opening, but on the tally of the close. The stop type is passed
      // along even though no account is added under it.
      co_await m->add_stop_success_strategy(nullptr, r.stop_type);
      break;
  }
}

// Holds the loop, the recording master and the manual clock that the tests share, and a helper
// that plays a list of reports against a new plan and returns the warnings it sent.
class PriceLimitMultiTallies : public support::LogDirTest {
 protected:

  // The warnings of a plan over `accounts` given `reports` in order.
  std::vector<Told> run(const std::vector<const char*>& accounts, const std::vector<Report>& reports) {
    auto channel = std::make_shared<support::ReportChannel>();
    // Each call makes its own plan and channel, so no tally or warning carries over from one case
    // to the next.
    auto m = std::make_shared<plm::PriceLimitMulti>(Json{{"identifier", "btc_usdt_swap:binance"}}, master, "pm-1");
    m->conn_dao = channel;
    int index = 0;
    for (const char* key : accounts) {
      auto one = std::make_shared<StandIn>(Json{{"api_key_id", key}}, ++index);
      one->api_key_id = key;
      m->instances.push_back(one);
    }
    // Reports are driven one after another, which makes their place in the list the order in which
    // the master receives them.
    for (const Report& r : reports) clock.drive(loop, report(m, r));
    std::vector<Told> out;
    for (const auto& w : channel->warnings) {
      // A warning without a key or an account list becomes an empty text or a null, so it shows up
      // as a difference in the comparison instead of an exception.
      out.push_back({w.data.value("warningKey", ""), w.data["params"].value("apiKeyIds", Json())});
    }
    return out;
  }

  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<RecordingMaster> master = std::make_shared<RecordingMaster>();
  // The clock is built from the master's engine, so the master must stay declared above it:
  // members are initialised in the order of their declaration.
  support::ManualClock clock{master->engine, 1700000000.0};
};

TEST_F(PriceLimitMultiTallies, EachPhaseIsToldOnceForItsSuccessfulAccountsWhenEveryAccountIsCounted) {
  using K = Report::Kind;
  struct Case {
    const char* name;
    std::vector<const char*> accounts;
    std::vector<Report> reports;
    std::vector<Told> told;
  };
  const Json ab = Json::array({"A", "B"});
  // In the first case the counts go 1 opened, then 1 opened and 1 failed, then 2 and 1: three of
  // three, so A and B are told. In the last case A counts as opened and as failed, so B's opening
  // makes 2 + 1 = 3 of two accounts and passes the total unseen; B's close then makes 1 closed + 1
  // failed = 2, and the take-profit is told for B alone.
  const std::vector<Case> cases = {
      {"a failure in between completes the count",
       {"A", "B", "C"},
       {{K::opened, "A"}, {K::open_failed, "C"}, {K::opened, "B"}},
       {{"triggerSuccess", ab}}},
      {"every account failing tells nothing", {"A", "B"}, {{K::open_failed, "A"}, {K::open_failed, "B"}}, {}},
      {"a second report of one account leaves no trace",
       {"A", "B"},
       {{K::opened, "A"}, {K::opened, "A"}, {K::opened, "B"}, {K::opened, "B"}},
       {{"triggerSuccess", ab}}},
      {"the close: profit told before loss, an account failed at entry still counted",
       {"A", "B", "C"},
       {{K::opened, "A"}, {K::opened, "B"}, {K::open_failed, "C"}, {K::closed, "B", "loss"}, {K::closed, "A"}},
       {{"triggerSuccess", ab}, {"takeProfitSuccess", Json::array({"A"})}, {"stopLossSuccess", Json::array({"B"})}}},
      {"every account at its loss: one loss warning only",
       {"A", "B"},
       {{K::opened, "A"}, {K::opened, "B"}, {K::closed, "A", "loss"}, {K::closed, "B", "loss"}},
       {{"triggerSuccess", ab}, {"stopLossSuccess", ab}}},
      {"the last account's close failing completes the close",
       {"A", "B"},
       {{K::opened, "A"}, {K::opened, "B"}, {K::closed, "A"}, {K::close_failed, "B"}},
       {{"triggerSuccess", ab}, {"takeProfitSuccess", Json::array({"A"})}}},
      {"every close failing tells no close",
       {"A", "B"},
       {{K::opened, "A"}, {K::opened, "B"}, {K::close_failed, "A"}, {K::close_failed, "B", "loss"}},
       {{"triggerSuccess", ab}}},
      // A counted both as opened and as failed: the sum passes the total and the opening is never told.
      {"a close failing before the last opening",
       {"A", "B"},
       {{K::opened, "A"}, {K::close_failed, "A"}, {K::opened, "B"}, {K::closed, "B"}},
       {{"takeProfitSuccess", Json::array({"B"})}}},
  };
  for (const Case& c : cases) {
    // The whole list is compared, so a warning sent twice, left out or sent in another order fails
    // the case.
    EXPECT_EQ(run(c.accounts, c.reports), c.told) << c.name;
  }
}

// An order object whose account set-up before the opening breaks down.
class BrokenOrder : public TestOrder {
 public:
  // The flag picks the error: true for one that brings its own log key and parameters, false for a
  // plain runtime error.
  explicit BrokenOrder(bool known) : known_(known) {}
  asio::awaitable<bool> init_account_conf(Json*, std::optional<std::int64_t>, bool) override {
    if (known_) {
      exceptions::common_exception::CommonExceptionOptions options;
      options.message = "获取交易对btc_usdt_swap:binance配置有误";
      options.log_key = "trading_conf_error";
      options.params = Json{{"trading", "btc_usdt_swap:binance"}};
      options.code = 10013;
      throw exceptions::common_exception::CommonException(options);
    }
    throw std::runtime_error("the account set-up broke");
    // The co_return makes this function a coroutine, so the error surfaces where the result is
    // awaited and not at the call itself.
    co_return false;
  }

 private:
  bool known_;
};

// Fires the account's opening, then lets the plan's clock run on for a second so that the warning
// is out before the test counts it. Holding both pointers by value keeps the plan and the account
// alive across the waits.
asio::awaitable<void> fire_then_settle(std::shared_ptr<plm::PriceLimitMulti> m,
                                       std::shared_ptr<plm::PriceLimitInstance> account) {
  co_await account->fire(100);
  // The warning goes out as a hand-off of the master.
  co_await m->core.sleep(1.0);
}

TEST_F(PriceLimitMultiTallies, AnOpeningThatRaisesFailsItsAccountWhichLeavesTheRunningSetAndWarnsOfItself) {
  struct Case {
    const char* name;
    bool known;
    Json log_key;
    Json log_params;  // for a plain error: null, its text told under "error"
    std::string message;  // how the account's failure text begins
  };
  // Both errors take the same way through the account and differ in what the warning tells: the
  // known one passes on its own key and parameters, the other gets a general key and its text
  // under "error".
  const std::vector<Case> cases = {
      {"a known error keeps its key", true, "trading_conf_error", Json{{"trading", "btc_usdt_swap:binance"}},
       "获取交易对btc_usdt_swap:binance配置有误"},
      {"any other error is the process error", false, "processError", nullptr, "程序内部错误 the account set-up broke"},
  };
  for (const Case& c : cases) {
    auto channel = std::make_shared<support::ReportChannel>();
    auto m = std::make_shared<plm::PriceLimitMulti>(Json{{"identifier", "btc_usdt_swap:binance"}}, master, "pm-2");
    m->conn_dao = channel;
    // The plan is never started here, so the run flags of the plan and of the account are set by
    // hand.
    m->core.run_state = true;
    auto account = std::make_shared<plm::PriceLimitInstance>(Json{{"api_key_id", "A"}}, m, 1);
    account->api_key_id = "A";
    account->one_order = std::make_shared<BrokenOrder>(c.known);
    account->core.run_state = true;
    auto entry = std::make_shared<plm::PlanAccount>(Json{{"api_key_id", "A"}}, 1, account);
    entry->api_key_id = "A";
    m->instances.push_back(entry);
    // A is entered first so that the empty running set checked below shows a removal and not a set
    // that was never filled.
    m->enter("A");
    clock.drive(loop, fire_then_settle(m, account));
    EXPECT_FALSE(account->core.run_state) << c.name;
    // The status is the process error in both cases; a known error's own key appears in the
    // warning, not here.
    EXPECT_EQ(account->strategy_status, "processError") << c.name;
    // Finding the text at position 0 is a test for a prefix, so whatever follows it in the failure
    // text is left open.
    EXPECT_EQ(account->fail_text.rfind(c.message, 0), 0u) << c.name << ": " << account->fail_text;
    EXPECT_TRUE(m->running.empty()) << c.name;
    EXPECT_TRUE(m->failed.contains(Json("A"))) << c.name;
    // One warning in all: the failed account tells of itself, and the group tally, with no account
    // that succeeded, adds none.
    ASSERT_EQ(channel->warnings.size(), 1u) << c.name;
    const Json& told = channel->warnings.front().data;
    EXPECT_EQ(told.value("warningKey", Json()), "triggerFail") << c.name;
    EXPECT_EQ(told["params"].value("api_key_id", Json()), "A") << c.name;
    EXPECT_EQ(told["params"].value("log_key", Json()), c.log_key) << c.name;
    const Json params = told["params"].value("log_params", Json());
    if (c.log_params.is_null()) {
      // Again a prefix test, since the text under "error" may go on after the message.
      EXPECT_EQ(params.value("error", std::string()).rfind("the account set-up broke", 0), 0u) << c.name;
    } else {
      EXPECT_EQ(params, c.log_params) << c.name;
    }
  }
}

// A plan whose status set-up breaks as its watch begins.
class BrokenStartPlan : public plm::PriceLimitMulti {
 public:
  using PriceLimitMulti::PriceLimitMulti;
  asio::awaitable<void> init_strategy_status() override {
    throw std::runtime_error("the status set-up broke");
    // Keeps the function a coroutine, so the error is raised when the start awaits it.
    co_return;
  }
};

// An account that runs until its stop.
class UntilStopped : public StandIn {
 public:
  UntilStopped(Json entry_, int index_, const dao_v2::strategy::runtime::core::Clocks& clocks)
      : StandIn(std::move(entry_), index_), clocks_(clocks) {}
  // Looks at the flag every 100 ms of the plan's clock, so it ends within one such wait after the
  // stop. An account that is never stopped keeps looping, which is what makes a forgotten stop
  // visible.
  asio::awaitable<bool> run() override {
    while (!stopped) co_await clocks_.wait(std::chrono::milliseconds(100));
    co_return true;
  }
  void stop() override { stopped = true; }
  bool stopped = false;

 private:
  // Held by reference: the plan whose core owns these clocks has to outlive the run.
  const dao_v2::strategy::runtime::core::Clocks& clocks_;
};

// A start that fails before the watch runs still answers the runner, once,
// with an error stop, and leaves no account running behind it.
TEST_F(PriceLimitMultiTallies, AFailedStartAnswersTheRunnerWithAnErrorStopAndStopsEveryAccount) {
  auto channel = std::make_shared<support::ReportChannel>();
  auto m = std::make_shared<BrokenStartPlan>(Json{{"identifier", "btc_usdt_swap:binance"}}, master, "pm-3");
  m->conn_dao = channel;
  // Both waits are cut to zero, so the test spends no time on the subscriptions.
  m->timing.subscribe_wait = std::chrono::milliseconds(0);
  m->timing.unsubscribe_wait = std::chrono::milliseconds(0);
  std::vector<std::shared_ptr<UntilStopped>> accounts;
  int index = 0;
  for (const char* key : {"A", "B"}) {
    auto one = std::make_shared<UntilStopped>(Json{{"api_key_id", key}}, ++index, m->core.clocks);
    // The inherited init sets no key, so it is given here; it also names the account in the
    // failure message below.
    one->api_key_id = key;
    accounts.push_back(one);
    m->instances.push_back(one);
  }
  // An error leaving start would leave the drive call too, as the refusals of the live-change test
  // do, so coming back normally shows that the plan dealt with the failure itself.
  clock.drive(loop, m->start(nullptr));
  // Exactly one close: none would leave the runner without an answer, and two would end the same
  // plan twice.
  ASSERT_EQ(master->closes.size(), 1u);
  EXPECT_TRUE(master->closes[0].is_stop);
  EXPECT_EQ(master->closes[0].stop_params.value("error", Json()), true);
  EXPECT_EQ(master->closes[0].stop_params.value("strategy_status", Json()), "processError");
  EXPECT_TRUE(m->running.empty());
  for (const auto& one : accounts) EXPECT_TRUE(one->stopped) << one->api_key_id;
  // The plan's own run flag has to be down as well, not just those of its accounts.
  EXPECT_FALSE(m->core.run_state);
}

// A live change checks every value before it writes any, keeps what it cannot
// read, mends what has a default, and reaches every account's plan.
TEST_F(PriceLimitMultiTallies, ALiveChangeChecksEverythingBeforeItWritesAndReachesEveryAccount) {
  auto m = std::make_shared<plm::PriceLimitMulti>(Json{{"identifier", "btc_usdt_swap:binance"}}, master, "pm-4");
  m->conn_dao = std::make_shared<support::ReportChannel>();
  m->core.run_state = true;
  m->order_side = "bid";
  m->trigger_price = 100;
  m->trigger_type = "lt";
  m->price_type = "market";
  // This is 100 seconds after the time the fixture's clock starts at, so the plan has not expired
  // while the changes come in.
  m->expire_time = 1700000100;
  m->take_profit_price = 110;
  m->stop_loss_price = 90;
  auto account = std::make_shared<plm::PriceLimitInstance>(Json{{"api_key_id", "A"}}, m, 1);
  auto entry = std::make_shared<plm::PlanAccount>(Json{{"api_key_id", "A"}}, 1, account);
  entry->api_key_id = "A";
  m->instances.push_back(entry);
  // Applies one change and gives the name of the parameter it was refused for, or an empty text
  // when it went through. An exception that names no parameter gives "?", so it cannot pass for an
  // accepted change.
  const auto refusal = [&](Json change) -> std::string {
    try {
      clock.drive(loop, m->reset_conf(std::move(change)));
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016);
      return e.get_params().value("param", Json("?")).get<std::string>();
    }
    return {};
  };
  struct Refused {
    Json change;
    const char* param;
  };
  // Each change joins a valid value to a bad one. Were values written as they are checked, the
  // valid one could stay behind: in the first case trigger_type would have become "gt" although
  // trigger_price 0 is refused. "GT" shows that the type is matched by case.
  const std::vector<Refused> refused = {
      {Json{{"trigger_type", "gt"}, {"trigger_price", 0}}, "trigger_price"},
      {Json{{"trigger_price", 95}, {"trigger_type", "GT"}}, "trigger_type"},
      {Json{{"trigger_price", 95}, {"price_type", "best"}}, "price_type"},
      {Json{{"stop_loss_price", 80}, {"take_profit_price", -1}}, "take_profit_price"},
      {Json{{"take_profit_price", 120}, {"stop_loss_price", -1}}, "stop_loss_price"},
  };
  for (const Refused& c : refused) {
    EXPECT_EQ(refusal(c.change), c.param) << c.change.dump();
    // The same plan serves all cases, so every value is checked after each refusal; one that
    // slipped through would also spoil the cases after it.
    EXPECT_EQ(m->trigger_price, 100) << c.change.dump();
    EXPECT_EQ(m->trigger_type, "lt") << c.change.dump();
    EXPECT_EQ(m->price_type, "market") << c.change.dump();
    EXPECT_EQ(m->take_profit_price, 110) << c.change.dump();
    EXPECT_EQ(m->stop_loss_price, 90) << c.change.dump();
  }
  // Not a mapping, or values that cannot be read: nothing changes.
  for (const Json& change : {Json(nullptr), Json::array({1}), Json("text"),
                             Json{{"trigger_price", "abc"}, {"expire_time", -1}, {"order_side", "ask"}}}) {
    // An empty answer means that nothing was raised. Unlike the zero price or the negative
    // take-profit above, which refuse the change, the unreadable price "abc" and the expiry -1 are
    // passed over, and so is the order side.
    EXPECT_EQ(refusal(change), "") << change.dump();
    EXPECT_EQ(m->trigger_price, 100) << change.dump();
    EXPECT_EQ(m->expire_time, 1700000100) << change.dump();
    EXPECT_EQ(m->order_side, "bid") << change.dump();
  }
  // The price is tested against the price type in force before the change.
  EXPECT_EQ(refusal(Json{{"price_type", "limit"}, {"price", 0}}), "");
  EXPECT_EQ(m->price_type, "limit");
  // The change before was tested while the plan was still at market, so its price 0 passed and the
  // type became limit. Now limit is in force, and the same price 0 is refused.
  EXPECT_EQ(refusal(Json{{"price", 0}}), "price");
  EXPECT_EQ(refusal(Json{{"trigger_price", "95"}, {"trigger_type", "gt"}, {"price", 101}, {"over", -1},
                         {"expire_time", 0}, {"take_profit_price", 0}, {"stop_loss_price", 85}}),
            "");
  // The price came as the text "95" and is stored as a number.
  EXPECT_EQ(m->trigger_price, 95);
  EXPECT_EQ(m->trigger_type, "gt");
  EXPECT_EQ(m->price, 101);
  // The -1 sent for this value is replaced by the default 0.0005 and does not refuse the change.
  EXPECT_EQ(m->over, 0.0005);
  EXPECT_EQ(m->expire_time, 0) << "0 removes the expiry";
  EXPECT_EQ(m->take_profit_price, 0) << "0 removes the take-profit";
  EXPECT_EQ(m->stop_loss_price, 85);
  // The limit type came with an earlier change than the other values, so the account has to hold
  // the outcome of all accepted changes, not just the last.
  EXPECT_EQ(account->price_type, "limit");
  EXPECT_EQ(account->price, 101);
  EXPECT_EQ(account->trigger_price, 95);
  EXPECT_EQ(account->take_profit_price, 0);
  EXPECT_EQ(account->stop_loss_price, 85);
  // The "ask" offered earlier was dropped, so the account has the plan's own side.
  EXPECT_EQ(account->order_side, "bid");
}

// The size keys of a warning: the first size above 0 decides, its unit read
// from the order object when there is one.
TEST(PriceLimitMultiWarning, TheSizeKeysComeFromTheFirstSizeAbove0) {
  auto order = std::make_shared<TestOrder>();
  // The contract flag and its unit go with a size given as an amount; a size given as a value
  // takes the currency name and is never marked as contracts.
  order->is_cont = true;
  order->pos_unit = "张";
  order->currency_name = "USDT";
  struct Case {
    const char* name;
    double amount, trade, percent;
    bool with_order;
    Json expected;  // the three keys, or null for none
  };
  // With amount 2, trade 300 and percent 0.5 the amount decides and the others are not looked at.
  // With amount 0 and trade -1 neither is above 0, so the share decides: it is told as 0.5 with
  // the unit "%", not multiplied by 100.
  const std::vector<Case> cases = {
      {"no size", 0, 0, 0, true, nullptr},
      {"an amount before a value", 2, 300, 0.5, true, Json{{"amount", 2.0}, {"amountIsCont", true}, {"amountUnit", "张"}}},
      {"an amount without an order object", 2, 0, 0, false,
       Json{{"amount", 2.0}, {"amountIsCont", false}, {"amountUnit", ""}}},
      {"a value", 0, 300, 0.5, true, Json{{"amount", 300.0}, {"amountIsCont", false}, {"amountUnit", "USDT"}}},
      {"a value without an order object", 0, 300, 0, false,
       Json{{"amount", 300.0}, {"amountIsCont", false}, {"amountUnit", ""}}},
      {"a share of the free balance", 0, -1, 0.5, false,
       Json{{"amount", 0.5}, {"amountIsCont", false}, {"amountUnit", "%"}}},
  };
  for (const Case& c : cases) {
    // The record starts with a key of its own, to show that the size keys are added behind it and
    // that it survives when there is no size.
    Json out = Json{{"identifier", "x"}};
    plm::put_amount(out, c.amount, c.trade, c.percent, c.with_order ? order : nullptr);
    // The size keys follow the others, in their order.
    Json expected = Json{{"identifier", "x"}};
    if (!c.expected.is_null()) {
      for (const char* key : {"amount", "amountIsCont", "amountUnit"}) expected[key] = c.expected[key];
    }
    // Comparing the printed text makes the key order and the form of the numbers count too: 2.0 is
    // not the same as 2 here.
    EXPECT_EQ(out.dump(), expected.dump()) << c.name;
  }
}

// Writes the record through a pointer, so the target must live until the coroutine is done; the
// tests drive it to its end before they read.
asio::awaitable<void> record_of(std::shared_ptr<plm::PriceLimitMulti> m, Json* out) { *out = co_await m->get_info(); }

// The status record carries the plan as text, and each entry as the host sent
// it when its account has no instance.
TEST_F(PriceLimitMultiTallies, TheStatusRecordCarriesThePlanAsTextAndTheEntriesAsSent) {
  Json params{{"identifier", "btc_usdt_swap:binance"}};
  auto m = std::make_shared<plm::PriceLimitMulti>(params, master, "pm-5");
  m->conn_dao = std::make_shared<support::ReportChannel>();
  m->identifier = "btc_usdt_swap:binance";
  m->trigger_price = 100;
  m->trigger_type = "lt";
  // Neither entry has an instance, and the second has no account key at all; both must come back.
  m->config_list = Json::array({Json{{"api_key_id", "Z"}, {"total_amount", 2}}, Json{{"total_trade", 5}}});
  Json record;
  clock.drive(loop, record_of(m, &record));
  EXPECT_EQ(record.value("identifier", Json()), "btc_usdt_swap:binance");
  // The expected text comes from the library's own formatting, so this checks that the price goes
  // out as a float's text without fixing how that looks.
  EXPECT_EQ(record.value("trigger_price", Json()), lib::value_text::str(Json(100.0)));
  // The test never set this value, so it is the plan's default.
  EXPECT_EQ(record.value("over", Json()), "0.0005");
  EXPECT_EQ(record.value("take_profit_price", Json()), lib::value_text::str(Json(0.0)));
  EXPECT_EQ(record.value("trigger_type", Json()), "lt");
  // These were not set by the test; it asks just that the keys are there.
  for (const char* key : {"order_side", "op", "price", "price_type", "expire_time", "stop_loss_price", "strategyStatus"}) {
    EXPECT_TRUE(record.contains(key)) << key;
  }
  // The entries come back with their numbers as numbers, for instance total_amount 2, though the
  // plan's own figures become text.
  EXPECT_EQ(record.value("config_list", Json()), m->config_list);
}

// An account's record: its 19 keys in the order a restart reads them back,
// every value but the key as text (floats with a point, integers plain, no
// failure key as None, the failure's params in their printed form), and the
// master's record carries it in place of the account's entry.
TEST_F(PriceLimitMultiTallies, AnAccountsRecordIsItsStateAsTextInTheOrderARestartReadsIt) {
  auto m = std::make_shared<plm::PriceLimitMulti>(Json{{"identifier", "btc_usdt_swap:binance"}}, master, "pm-6");
  m->conn_dao = std::make_shared<support::ReportChannel>();
  m->identifier = "btc_usdt_swap:binance";
  const Json entry{{"api_key_id", "A"}, {"total_trade", 200}};
  m->config_list = Json::array({entry});
  auto plan = std::make_shared<plm::PriceLimitInstance>(entry, m, 1);
  plan->api_key_id = "A";
  // The entry holds the integer 200, but the plan keeps a float, which is why the record below
  // reads "200.0".
  plan->total_trade = 200;
  // The master's list holds this wrapper; through it the master reaches the plan instance and can
  // put its record in the list.
  auto account = std::make_shared<plm::PlanAccount>(entry, 1, plan);
  account->api_key_id = "A";
  m->instances.push_back(account);

  Json fresh;
  // The lambda captures nothing and gets the plan and the target as arguments: arguments are
  // copied into the coroutine's frame, while captures would go with the temporary lambda object.
  clock.drive(loop, [](std::shared_ptr<plm::PriceLimitInstance> p, Json* out) -> asio::awaitable<void> {
    *out = co_await p->get_info();
  }(plan, &fresh));
  const Json expected_fresh = Json{{"api_key_id", "A"},       {"total_amount", "0.0"},  {"total_trade", "200.0"},
                                   {"free_percent", "0.0"},   {"order_id", ""},         {"open_order_time", "0"},
                                   {"order_time", "0"},       {"open_price", "0.0"},    {"open_cost", "0.0"},
                                   {"open_amount", "0.0"},    {"open_sheet", "0.0"},    {"open_fee", "0.0"},
                                   {"close_order_id", ""},    {"close_order_time", "0"}, {"close_stop_type", ""},
                                   {"open_client_id", ""},    {"close_client_id", ""},
                                   {"strategyStatus", ""},    {"fail_log_key", "None"}, {"fail_log_params", "{}"},
                                   {"fail_message", ""}};
  // Comparing the printed text checks the order of the keys as well as their values; comparing key
  // by key would miss a changed order.
  EXPECT_EQ(fresh.dump(), expected_fresh.dump());

  plan->order_id = "991";
  plan->open_order_time = 1700000000;
  plan->fill.price = 60000.5;
  // Small enough to be printed with an exponent: it reads "1.234e-05" in the record.
  plan->fill.fee = 0.00001234;
  plan->strategy_status = "createOrderError";
  // With a failure set, the key becomes its plain text in place of "None", and the parameters
  // replace the empty "{}".
  plan->failure = plm::AccountFailure{Json("createOrderError"), Json{{"error", "bad"}, {"code", 7}}};
  plan->fail_text = "余额不足";
  Json record;
  // This time the record is read through the master, which shows that the account's current state
  // reaches the plan's record and not the entry it was made from.
  clock.drive(loop, record_of(m, &record));
  ASSERT_TRUE(record["config_list"].is_array());
  ASSERT_EQ(record["config_list"].size(), 1u);
  const Json one = record["config_list"][0];
  EXPECT_EQ(one.value("order_id", Json()), "991");
  EXPECT_EQ(one.value("open_order_time", Json()), "1700000000");
  EXPECT_EQ(one.value("open_price", Json()), "60000.5");
  EXPECT_EQ(one.value("open_fee", Json()), "1.234e-05");
  EXPECT_EQ(one.value("strategyStatus", Json()), "createOrderError");
  EXPECT_EQ(one.value("fail_log_key", Json()), "createOrderError");
  // Single quotes around texts and none around the number 7: this form is not JSON, so whatever
  // reads it back cannot use a JSON parser on it.
  EXPECT_EQ(one.value("fail_log_params", Json()), "{'error': 'bad', 'code': 7}");
  EXPECT_EQ(one.value("fail_message", Json()), "余额不足");
}

}  // namespace
