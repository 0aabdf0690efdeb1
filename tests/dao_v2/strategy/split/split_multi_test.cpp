// The multi-account split order's master: its parameters and its accounts'
// set-up, the live reset, the trigger handed to the running accounts, the
// end of a cycle over all of them, its ends and its status record.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao_v2/strategy/split/split_multi.h"
#include "exceptions/common_exception.h"
#include "support/split_fixture.h"

namespace {

using dao_v2::strategy::split::split_multi::SplitMulti;
using dao_v2::strategy::split::split_instance::SplitInstancePtr;
using exceptions::common_exception::CommonException;
using lib::Json;
using support::split_fixture::IDENTIFIER;

class SplitMultiMaster : public support::split_fixture::SplitFixture {
 protected:
  // Buys 10 sheets at market in slices of 1 over two accounts, 6 and 4, no trigger.
  static Json params_with(Json extra = Json::object()) {
    Json params{{"identifier", IDENTIFIER},
                {"order_side", "bid"},
                {"trigger_type", ""},
                {"price_type", "market"},
                {"total_amount", 10},
                {"single_amount", 1},
                {"config_list", Json::array({Json{{"api_key_id", "A"}, {"total_amount", 6}},
                                             Json{{"api_key_id", "B"}, {"total_amount", 4}}})}};
    for (const auto& [key, value] : extra.items()) {
      if (value.is_null()) {
        params.erase(key);
      } else {
        params[key] = value;
      }
    }
    return params;
  }
  std::shared_ptr<SplitMulti> make_master(Json params) {
    master = std::make_shared<SplitMulti>(std::move(params), runner, Json("multi-1"));
    master->conn_dao = channel;
    support::spot_grid_fixture::script_spot_factory(*master, figures, dao, order);
    return master;
  }
  std::shared_ptr<SplitMulti> ready_master(Json extra = Json::object()) {
    make_master(params_with(std::move(extra)));
    run(master->init());
    return master;
  }
  // The parameter the set-up refused; empty when it was accepted.
  std::string refused_param(Json params) {
    make_master(std::move(params));
    try {
      run(master->init());
    } catch (const CommonException& e) {
      const Json p = e.get_params();
      return p.is_object() && p.contains("param") ? p["param"].get<std::string>() : std::string("?");
    }
    return {};
  }
  std::string reset_refusal(const Json& reset) {
    try {
      run(master->reset_conf(reset));
    } catch (const CommonException& e) {
      return e.get_params().value("param", Json("?")).get<std::string>();
    }
    return {};
  }
  SplitInstancePtr account(const char* key) const { return master->split_instance(Json(key)); }

  std::shared_ptr<void> kept_alive() const override { return master; }
  std::shared_ptr<SplitMulti> master;
};

// A master whose start fails once it has borrowed its market view.
class FailingStartSplitMulti : public SplitMulti {
 public:
  using SplitMulti::SplitMulti;
  asio::awaitable<void> sub_websocket_data() override {
    co_await SplitMulti::sub_websocket_data();
    throw std::runtime_error("the book could not be read");
  }
};

// However far the start got, the runner hears one error stop, and no
// account is left running or with its order object open.
TEST_F(SplitMultiMaster, AFailedStartAnswersTheRunnerWithAnErrorStop) {
  master = std::make_shared<FailingStartSplitMulti>(params_with(), runner, Json("multi-1"));
  master->conn_dao = channel;
  support::spot_grid_fixture::script_spot_factory(*master, figures, dao, order);
  run(master->init());
  const std::vector<SplitInstancePtr> accounts{account("A"), account("B")};
  try {
    run(master->start(nullptr));
  } catch (const std::exception&) {
    // The failure may also reach the caller; the runner's answer is what counts.
  }
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const Json told = runner->close_responses[0].stop_params;
  EXPECT_EQ(told.value("strategy_status", Json()), "processError") << told.dump();
  EXPECT_TRUE(runner->start_responses.empty()) << "the start was never answered as a success";
  EXPECT_TRUE(master->running.empty());
  EXPECT_FALSE(master->core.run_state);
  for (const SplitInstancePtr& one : accounts) EXPECT_FALSE(one->running());
}

TEST_F(SplitMultiMaster, ItsParametersAreCheckedInTurnAndMendedWhereTheyMayBe) {
  struct Refusal {
    Json extra;
    const char* param;
  };
  const std::vector<Refusal> refusals = {
      {{{"identifier", nullptr}}, "identifier"},
      {{{"order_side", "buy"}}, "order_side"},
      {{{"trigger_type", nullptr}}, "trigger_type"},
      {{{"trigger_type", "eq"}}, "trigger_type"},
      {{{"trigger_type", "lt"}}, "trigger_price"},
      {{{"trigger_type", "tv"}}, "trigger_id"},
      {{{"trigger_type", "tv"}, {"trigger_id", "7"}, {"multi_trigger", 2}}, "multi_trigger"},
      {{{"price_type", "best"}}, "price_type"},
      {{{"price_type", "limit"}}, "price"},
      {{{"total_amount", 0}}, "total_amount / total_trade"},
      {{{"single_amount", 0}, {"single_trade", 5}}, "single_amount / single_trade"},
      {{{"config_list", nullptr}}, "config_list"},
      {{{"config_list", Json::array()}}, "config_list"},
      {{{"config_list", Json{{"api_key_id", "A"}}}}, "config_list"},
      {{{"config_list", Json::array({Json{{"api_key_id", "A"}, {"total_amount", 1}}, Json{{"total_amount", 1}}})}},
       "config_list.api_key_id"},
      {{{"config_list", Json::array({Json{{"api_key_id", "A"}, {"total_amount", 0}}})}},
       "config_list.total_amount / config_list.total_trade"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.extra.dump());
    order.reset();
    EXPECT_EQ(refused_param(params_with(c.extra)), c.param);
    EXPECT_FALSE(master->init_success);
    // The entries are checked before any account is built.
    EXPECT_EQ(order, nullptr);
  }

  // Both totals: either slice size does.
  EXPECT_EQ(refused_param(params_with({{"single_amount", 0}, {"single_trade", 5}, {"total_trade", 100}})), "");
  ready_master({{"op", "sell"},
                {"over", -1},
                {"queue", -2},
                {"random_quantity_percent", -0.3},
                {"random_time_percent", 1.5},
                {"sleep_time", 0},
                {"expire_time", "12.7"},
                {"max_price", 0},
                {"min_price", -1},
                {"triggered", "0"},
                {"multi_trigger", 1}});
  EXPECT_EQ(master->op, "open");
  EXPECT_EQ(master->over, 0.0005);
  EXPECT_EQ(master->queue, 0);
  EXPECT_EQ(master->random_quantity_percent, 0.3);
  EXPECT_EQ(master->random_time_percent, 1);
  EXPECT_EQ(master->sleep_time, 0.5);
  EXPECT_EQ(master->expire_time, 12);
  EXPECT_FALSE(master->max_price);
  EXPECT_FALSE(master->min_price);
  // No trigger: fired from the start, one cycle only.
  EXPECT_EQ(master->is_triggered, "1");
  EXPECT_EQ(master->multi_trigger, 0);
  EXPECT_EQ(master->strategy_status, "running");
  EXPECT_TRUE(master->init_success);
  ASSERT_EQ(master->instances.size(), 2u);
  // Each account keeps its own total and reads the shared settings.
  EXPECT_EQ(account("A")->body->total_sheet, 6);
  EXPECT_EQ(account("B")->body->total_sheet, 4);
  EXPECT_EQ(account("B")->body->sleep_time, 0.5);
  EXPECT_EQ(account("B")->body->price_type, "market");

  struct Trigger {
    Json extra;
    const char* triggered;
    std::int64_t multi;
    const char* status;
  };
  const std::vector<Trigger> triggers = {
      // Only the text "1" says the order has fired.
      {{{"trigger_type", "lt"}, {"trigger_price", 90}, {"triggered", 1}}, "0", 0, "waitTrigger"},
      {{{"trigger_type", "gt"}, {"trigger_price", 90}, {"multi_trigger", 3}}, "0", 3, "waitTrigger"},
      {{{"trigger_type", "tv"}, {"trigger_id", 7}, {"triggered", "1"}, {"multi_trigger", 1}}, "1", 1, "running"},
  };
  for (const Trigger& c : triggers) {
    SCOPED_TRACE(c.extra.dump());
    ready_master(c.extra);
    EXPECT_EQ(master->is_triggered, c.triggered);
    EXPECT_EQ(master->multi_trigger, c.multi);
    EXPECT_EQ(master->strategy_status, c.status);
  }
  EXPECT_EQ(master->trigger_id, "7");
  EXPECT_EQ(master->trigger_price, 0);
}

// A repeated account would leave an instance behind whose order object stays
// open: the list is refused before any account is built.
TEST_F(SplitMultiMaster, ARepeatedAccountIsRefused) {
  const Json twice = Json::array(
      {Json{{"api_key_id", "A"}, {"total_amount", 6}}, Json{{"api_key_id", "A"}, {"total_amount", 4}}});
  make_master(params_with({{"config_list", twice}}));
  try {
    run(master->init());
    ADD_FAILURE() << "accepted";
  } catch (const CommonException& e) {
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.get_params(), Json({{"param", "config_list.api_key_id"}}));
  }
  EXPECT_TRUE(master->instances.empty());
  EXPECT_EQ(order, nullptr);
}

TEST_F(SplitMultiMaster, ALiveResetChecksEverythingBeforeItWritesAndReachesEveryAccount) {
  ready_master({{"trigger_type", "lt"}, {"trigger_price", 90}, {"max_price", 120}});
  struct Refusal {
    Json reset;
    const char* param;
  };
  const std::vector<Refusal> refusals = {
      {{{"trigger_type", "eq"}}, "trigger_type"},
      {{{"trigger_price", 0}}, "trigger_price"},
      {{{"trigger_type", "tv"}, {"multi_trigger", 2}}, "multi_trigger"},
      {{{"sleep_time", 2}, {"price_type", "limit"}}, "price"},
      {{{"total_amount", 0}, {"total_trade", 0}}, "total_amount / total_trade"},
      {{{"single_amount", 0}, {"single_trade", 5}}, "single_amount / single_trade"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.reset.dump());
    EXPECT_EQ(reset_refusal(c.reset), c.param);
    // Nothing changed, not even what was checked before the refusal.
    EXPECT_EQ(master->sleep_time, 5);
    EXPECT_EQ(master->price_type, "market");
    EXPECT_EQ(master->trigger_type, "lt");
  }

  EXPECT_EQ(reset_refusal(Json{{"price_type", "over"},
                               {"over", -1},
                               {"sleep_time", -3},
                               {"random_quantity_percent", 1.7},
                               {"random_time_percent", -0.2},
                               {"max_price", 0},
                               {"min_price", 80},
                               {"expire_time", -5},
                               {"single_amount", 2},
                               {"total_amount", 0},
                               {"total_trade", 500},
                               {"single_trade", 50}}),
            "");
  EXPECT_EQ(master->price_type, "over");
  EXPECT_EQ(master->over, 0.0005);
  EXPECT_EQ(master->sleep_time, 5);
  EXPECT_EQ(master->random_quantity_percent, 1);
  EXPECT_EQ(master->random_time_percent, 0.2);
  EXPECT_EQ(master->max_price, 120) << "a band is moved, never removed";
  EXPECT_EQ(master->min_price, 80);
  EXPECT_EQ(master->expire_time, 0);
  EXPECT_EQ(master->total_settle_trade, 500);
  // What an account slices by changes with it; its own total does not.
  for (const char* key : {"A", "B"}) {
    const auto& body = *account(key)->body;
    EXPECT_EQ(body.price_type, "over");
    EXPECT_EQ(body.single_sheet, 2);
    EXPECT_EQ(body.min_price, 80);
    EXPECT_EQ(body.random_quantity_percent, 1);
  }
  EXPECT_EQ(account("A")->body->total_sheet, 6);
  // Without them, a price type's own values are written as read: cleared.
  EXPECT_EQ(reset_refusal(Json{{"price_type", "limit"}, {"price", 99}}), "");
  EXPECT_FALSE(master->over);
  EXPECT_FALSE(master->queue);
  EXPECT_EQ(reset_refusal(Json{{"trigger_type", "tv"}, {"trigger_id", 12}}), "");
  EXPECT_EQ(master->trigger_id, "12");
  EXPECT_FALSE(master->trigger_price);
}

// A signal opens a cycle on every running account, and only on those; a
// second one opens another only with multi_trigger.
TEST_F(SplitMultiMaster, ASignalOpensACycleOnEveryRunningAccount) {
  for (const std::int64_t multi : {0, 1}) {
    SCOPED_TRACE(multi);
    channel->warnings.clear();
    ready_master({{"trigger_type", "tv"}, {"trigger_id", "7"}, {"multi_trigger", multi}});
    master->enter(Json("A"));
    master->enter(Json("B"));
    run(master->handler_signal(Json{{"sign", R"({"method":"trading_view","id":7,"op":"start"})"}}));
    run(master->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "8"}, {"op", "start"}}}}));
    run(master->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "7"}, {"op", "stop"}}}}));
    run(master->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "7"}, {"op", "start"}}}}));
    EXPECT_EQ(master->signal_list.size(), 4u);
    std::vector<bool> opened;
    for (int i = 0; i < 4; ++i) {
      opened.push_back(run(master->check_trigger(100)));
      if (opened.back()) master->is_triggered = "1";
    }
    EXPECT_EQ(opened, (std::vector<bool>{true, false, false, multi == 1})) << "a foreign id and a stop are dropped";
    const std::size_t cycles = multi == 1 ? 2 : 1;
    EXPECT_EQ(master->trigger_num, static_cast<std::int64_t>(cycles));
    for (const char* key : {"A", "B"}) {
      const auto& body = *account(key)->body;
      EXPECT_EQ(body.finish_data.size(), cycles) << key;
      EXPECT_EQ(body.finish_data["1"]["ts"], key == std::string("A") ? 6 : 4) << "each account's own total";
    }
    EXPECT_EQ(channel->warnings_of("splitStart").size(), cycles);
  }
  // An account that is not running is not handed the cycle.
  ready_master({{"trigger_type", "tv"}, {"trigger_id", "7"}});
  master->enter(Json("B"));
  master->add_trigger_record(1);
  EXPECT_TRUE(account("A")->body->finish_data.empty());
  EXPECT_TRUE(account("B")->body->finish_data.contains("1"));
}

// A start read second in a pass, behind a refused signal, fires the master
// and hands the cycle to the running accounts as one read first does.
TEST_F(SplitMultiMaster, AStartQueuedBehindARefusedSignalFiresTheMaster) {
  ready_master({{"trigger_type", "tv"}, {"trigger_id", "7"}, {"multi_trigger", 1}});
  master->enter(Json("A"));
  master->one_order = account("A")->order();
  master->one_dao = dao;
  push_ticker(101);
  run(master->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "7"}, {"op", "stop"}}}}));
  run(master->handler_signal(Json{{"sign", Json{{"method", "trading_view"}, {"id", "7"}, {"op", "start"}}}}));
  advance(0.5);
  run(master->send_price());
  drain();
  EXPECT_EQ(master->is_triggered, "1");
  EXPECT_EQ(master->trigger_num, 1);
  EXPECT_EQ(account("A")->body->is_trigger, "1") << "the accounts read the fired state";
  EXPECT_TRUE(account("A")->body->finish_data.contains("1"));
  EXPECT_TRUE(master->signal_list.empty());
}

// The price feed on the borrowed order object: a candle since the creation
// through the level fires the trigger once, the start reporting that low,
// and hands cycle 1 to the running accounts; a wait past its deadline sends
// the no-trigger notice once instead.
TEST_F(SplitMultiMaster, ThePriceFeedFiresOnceFromTheCandlesOrTellsOfALongWait) {
  ready_master({{"trigger_type", "lt"}, {"trigger_price", 100}});
  master->enter(Json("A"));
  master->one_order = account("A")->order();
  master->one_dao = dao;
  dao_v2::exchange::market_cache::ServerKlineCandle candle;
  candle.check_time = master->create_time.value_or(0) + 60;
  candle.high = 102;
  candle.low = 99.5;
  market().set_kline_cache(IDENTIFIER, {candle}, static_cast<std::int64_t>(support::spot_grid_fixture::START), 0);
  push_ticker(101);
  for (int i = 0; i < 3; ++i) {
    advance(0.5);
    run(master->send_price());
  }
  drain();
  EXPECT_EQ(master->is_triggered, "1");
  EXPECT_EQ(master->strategy_status, "running");
  EXPECT_EQ(account("A")->body->is_trigger, "1") << "the accounts read the fired state";
  EXPECT_TRUE(account("A")->body->finish_data.contains("1"));
  EXPECT_TRUE(account("B")->body->finish_data.empty()) << "B is not running";
  const auto starts = channel->warnings_of("splitStart");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["price"], 99.5);
  EXPECT_EQ(starts[0]["trigger_price"], 100);

  channel->warnings.clear();
  ready_master({{"trigger_type", "gt"}, {"trigger_price", 500}});
  master->one_order = account("A")->order();
  master->one_dao = dao;
  master->send_long_no_trigger_time = static_cast<std::int64_t>(support::spot_grid_fixture::START) + 2;
  for (int i = 0; i < 12; ++i) {
    advance(0.5);
    run(master->send_price());
  }
  drain();
  EXPECT_EQ(master->is_triggered, "0");
  ASSERT_EQ(channel->warnings_of("splitLongNoTrigger").size(), 1u);
  EXPECT_EQ(master->send_long_no_trigger_time, -1);
  const Json notice = channel->warnings_of("splitLongNoTrigger")[0];
  EXPECT_FALSE(notice.contains("op")) << notice.dump();
  EXPECT_FALSE(notice.contains("price")) << notice.dump();
  EXPECT_EQ(notice["unit"], "BTC");
}

// "splitSuccess" for a cycle goes out once no running account holds it; the
// master ends when every running account has succeeded.
TEST_F(SplitMultiMaster, ACycleEndsOverAllRunningAccountsAndTheMasterWithTheLast) {
  ready_master({{"trigger_type", "tv"}, {"trigger_id", "7"}, {"multi_trigger", 1}});
  master->core.run_state = true;
  master->enter(Json("A"));
  master->enter(Json("B"));
  auto& b = *account("B")->body;
  b.now_run_num = "3";
  run(master->send_one_finish("3"));
  EXPECT_TRUE(channel->warnings_of("splitSuccess").empty()) << "B still runs cycle 3";
  // B has cycle 3 queued but runs cycle 2: it does not hold 3 open.
  b.now_run_num = "2";
  b.run_list = Json::array({"3"});
  run(master->send_one_finish("3"));
  ASSERT_EQ(channel->warnings_of("splitSuccess").size(), 1u);
  const Json params = channel->warnings_of("splitSuccess")[0];
  EXPECT_EQ(params["multi_trigger"], "1");
  EXPECT_EQ(params["total_amount"], 10);
  EXPECT_EQ(params["unit"], "BTC");

  master->send_success(Json("A"));
  EXPECT_TRUE(master->core.run_state) << "B has not succeeded";
  master->send_success(Json("B"));
  EXPECT_FALSE(master->core.run_state);
  EXPECT_EQ(master->strategy_status, "finished");
  // With no account running, the run check's call ends it at once.
  ready_master();
  master->core.run_state = true;
  master->send_success();
  EXPECT_FALSE(master->core.run_state);
}

// A cycle finished by one account while another holds it open is told once
// the other ends failed instead, and only once; an account that has ended
// holds no cycle open.
TEST_F(SplitMultiMaster, ACycleHeldByAnAccountThatFailsIsToldWhenItFails) {
  ready_master({{"trigger_type", "tv"}, {"trigger_id", "7"}, {"multi_trigger", 1}});
  master->core.run_state = true;
  master->enter(Json("A"));
  master->enter(Json("B"));
  account("B")->body->now_run_num = "3";
  run(master->send_one_finish("3"));
  EXPECT_TRUE(channel->warnings_of("splitSuccess").empty()) << "B still runs cycle 3";
  // The venue refuses B's key: B stops and fails.
  account("B")->body->core.run_state = true;
  EXPECT_FALSE(run(account("B")->check_response_code(Json(10004))));
  drain();
  EXPECT_EQ(channel->warnings_of("splitFail").size(), 1u);
  ASSERT_EQ(channel->warnings_of("splitSuccess").size(), 1u) << "A's cycle, once B has failed";
  // Told once: B's end leaves nothing held, and a second look at the cycle
  // (two accounts closing it in one turn each hand one off) tells nothing.
  run(master->send_one_finish("3"));
  EXPECT_EQ(channel->warnings_of("splitSuccess").size(), 1u);
  EXPECT_TRUE(master->held_finishes.empty());
}

TEST_F(SplitMultiMaster, ItsStatusRecordCarriesTheSettingsAsTextAndEachAccountsRecord) {
  ready_master({{"trigger_type", "tv"}, {"trigger_id", 7}, {"multi_trigger", 1}, {"sleep_time", 5}});
  master->config_list.push_back(Json{{"note", "no key"}});
  const Json info = run(master->get_info());
  EXPECT_EQ(info["trigger_price"], "0.0");
  EXPECT_EQ(info["multi_trigger"], "1");
  EXPECT_EQ(info["sleep_time"], "5.0");
  EXPECT_EQ(info["over"], "0.0005");
  EXPECT_EQ(info["max_price"], "None");
  EXPECT_EQ(info["triggered"], "0");
  EXPECT_EQ(info["strategy_status"], "waitTrigger");
  const Json& entries = info["config_list"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["api_key_id"], "A");
  EXPECT_EQ(entries[0]["total_amount"], 6);
  EXPECT_EQ(entries[0]["strategy_status"], "waitTrigger");
  EXPECT_EQ(entries[1]["order_list"], "{}");
  EXPECT_EQ(entries[2], Json({{"note", "no key"}})) << "an entry without an account stays as it is";
}

// The run check ends the master: every account failed (with the reason of
// the first to fail), the total below the pair's minimum, or the expiry.
TEST_F(SplitMultiMaster, TheRunCheckEndsTheMasterOnFailureMinimumAndExpiry) {
  ready_master();
  master->core.run_state = true;
  for (const char* key : {"B", "A"}) {
    auto one = account(key);
    one->strategy_status = "keyError";
    one->fail_log_key = "keyError";
    one->fail_log_params = Json{{"from", key}};
    master->add_fail_strategy(Json(key), Json{{"api_key_id", key}});
  }
  run(master->_check_ratio());
  EXPECT_FALSE(master->core.run_state);
  EXPECT_EQ(master->strategy_status, "keyError");
  EXPECT_EQ(master->stop_params, Json({{"from", "B"}}));
  const auto fails = channel->warnings_of("splitFail");
  ASSERT_EQ(fails.size(), 3u) << "each account's and the master's";
  EXPECT_EQ(fails.back(), Json({{"identifier", IDENTIFIER}, {"log_key", "keyError"}, {"log_params", {{"from", "B"}}}}));

  figures.min_amount = 20;
  ready_master();
  master->core.run_state = true;
  master->enter(Json("A"));
  master->last_ticker_price = 100;
  master->one_order = account("A")->order();
  run(master->_check_ratio());
  EXPECT_EQ(master->strategy_status, "initFailed");
  EXPECT_EQ(master->stop_msg_key, "splitAmountTooSmall");
  EXPECT_EQ(master->fail_message, "总量过少");

  figures.min_amount = 1;
  ready_master({{"expire_time", time.now() + 5}});
  master->core.run_state = true;
  master->enter(Json("A"));
  account("A")->body->core.run_state = true;
  run(master->_check_ratio());
  EXPECT_EQ(master->strategy_status, "expired");
  EXPECT_EQ(master->stop_msg_key, "expired");
  EXPECT_EQ(master->fail_message, "拆单过期");
  EXPECT_EQ(channel->warnings_of("splitExpire").size(), 1u);
  EXPECT_FALSE(account("A")->running()) << "the running account is told";
}

}  // namespace
