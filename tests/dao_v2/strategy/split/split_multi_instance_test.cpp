// One account of a multi-account split order: the split body run under its
// master's policy, its set-up from its entry and its status record read back,
// its key checks, its bookings and its ways out of a run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dao_v2/strategy/split/split_instance.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "support/fake_order_dao.h"
#include "support/split_fixture.h"

namespace {

using dao_v2::strategy::split::split_instance::MasterLink;
using dao_v2::strategy::split::split_instance::SplitInstance;
using dao_v2::strategy::split::split_instance::SplitShared;
using lib::Json;
using support::fake_order_dao::order_with;
using support::fake_order_dao::order_with_client_id;
using support::split_fixture::finished_order;

class SplitMultiInstance : public support::split_fixture::SplitFixture {
 protected:
  // What the account told its master, in order.
  struct Told {
    std::vector<std::string> begins, ends, succeeded, finished_runs;
    std::vector<Json> failed;
    int infos = 0;
  };

  // An account buying `total` sheets of BTC at market in slices of 3.
  static Json entry_of(double total, const std::string& key = support::split_fixture::API_KEY) {
    return Json{{"api_key_id", key}, {"total_amount", total}, {"total_trade", 0}};
  }

  std::shared_ptr<SplitInstance> make_instance(Json entry) {
    MasterLink link;
    link.strategy_id = "multi-1";
    link.last_price = [this] { return master_price; };
    link.book = [this] { return book_source; };
    link.send_info = [this] { ++told.infos; };
    link.run_finished = [this](const std::string& run) { told.finished_runs.push_back(run); };
    link.succeeded = [this](const std::string& key) { told.succeeded.push_back(key); };
    link.failed = [this](const std::string&, Json warning) { told.failed.push_back(std::move(warning)); };
    link.run_begins = [this](const std::string& key) { told.begins.push_back(key); };
    link.run_ended = [this](const std::string& key) { told.ends.push_back(key); };
    instance = std::make_shared<SplitInstance>(std::move(entry), 2, std::move(link), runner, channel);
    split = instance->body;
    support::spot_grid_fixture::script_spot_factory(*instance->body, figures, dao, order);
    return instance;
  }
  std::shared_ptr<SplitInstance> ready_instance(Json entry = entry_of(10)) {
    make_instance(std::move(entry));
    run(instance->init(support::split_fixture::IDENTIFIER, shared));
    return instance;
  }
  // A running account buying at the limit 100, its run "1" under way.
  std::shared_ptr<SplitInstance> limit_run() {
    auto s = ready_instance();
    auto& b = *s->body;
    b.core.run_state = true;
    b.price_type = "limit";
    b.price = 100;
    b.add_trigger_record(1);
    b.run_list = Json::array();
    b.now_run_num = "1";
    return s;
  }
  // One pass of the account's slice loop after a price was seen.
  void pass() {
    std::optional<double> last = 100;
    instance->body->sleep_time = 0.5;
    run(instance->body->check_ratio_pass(last));
  }

  SplitShared shared = [] {
    SplitShared s;
    s.price_type = "market";
    s.single_sheet = 3;
    s.sleep_time = 1;
    s.is_triggered = "1";
    return s;
  }();
  std::optional<double> master_price = 100;
  std::shared_ptr<dao_v2::exchange::base::BaseDao> book_source;
  Told told;
  std::shared_ptr<SplitInstance> instance;
};

// What the account's status record holds is what its set-up reads back: a
// restart goes on from the same progress, the filled sheets and coin each
// back in their own field.
TEST_F(SplitMultiInstance, ItsStatusRecordRestoresTheSameProgress) {
  auto first = ready_instance();
  auto& b = *first->body;
  b.order_index = 7;
  b.order_list["7"] = slice("7", 3, "o-7");
  b.run_list = Json::array({"3"});
  b.add_trigger_record(2);
  b.expected_total_sheet = 20;
  b.used_sheet = 3;
  b.used_amount = 0.5;
  b.used_trade = 300;
  b.average_price = 600;
  b.filled_order_num = 4;
  b.trigger_num = 2;
  b.finish_trigger_num = 1;
  b.now_run_num = "2";
  b.last_order_time = 1700000000;
  const Json record = first->get_info();
  EXPECT_EQ(record["used_amount"], "3");
  EXPECT_EQ(record["used_real_amount"], "0.5");
  EXPECT_EQ(record["total_amount"], 10);
  EXPECT_EQ(record["strategy_status"], "running");
  EXPECT_EQ(record["total_sheet_unit"], "BTC");

  auto second = ready_instance(record);
  const auto& r = *second->body;
  EXPECT_EQ(r.order_index, 7);
  EXPECT_EQ(r.order_list, b.order_list);
  EXPECT_EQ(r.run_list, b.run_list);
  EXPECT_EQ(r.finish_data, b.finish_data);
  EXPECT_EQ(r.expected_total_sheet, 20);
  EXPECT_EQ(r.used_sheet, 3);
  EXPECT_EQ(r.used_amount, 0.5);
  EXPECT_EQ(r.used_trade, 300);
  EXPECT_EQ(r.average_price, 600);
  EXPECT_EQ(r.filled_order_num, 4);
  EXPECT_EQ(r.trigger_num, 2);
  EXPECT_EQ(r.finish_trigger_num, 1);
  EXPECT_EQ(r.now_run_num, "2");
  EXPECT_EQ(r.last_order_time, 1700000000);
  EXPECT_EQ(r.total_sheet, 10);
  EXPECT_EQ(r.symbol, b.symbol);
}

TEST_F(SplitMultiInstance, ABadEntryFailsItsSetUpAndClosesWhatItBuilt) {
  struct Case {
    Json entry;
    const char* param;
    bool builds_order;
  };
  const std::vector<Case> cases = {
      {Json{{"total_amount", 10}}, "config_list.api_key_id", false},
      {Json{{"api_key_id", "A"}, {"total_amount", 10}, {"used_amount", 2}}, "config_list.average_price", false},
      {Json{{"api_key_id", "A"}, {"used_amount", 0}, {"used_trade", 0}, {"average_price", 100}},
       "config_list.average_price", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    order.reset();
    make_instance(c.entry);
    EXPECT_THROW(run(instance->init(support::split_fixture::IDENTIFIER, shared)),
                 exceptions::common_exception::CommonException);
    EXPECT_FALSE(instance->init_success);
    EXPECT_EQ(instance->strategy_status, "initFailed");
    EXPECT_EQ(instance->fail_log_key, "params_error");
    EXPECT_EQ(instance->fail_log_params, Json({{"param", c.param}}));
    EXPECT_EQ(instance->fail_message(), "初始化启动失败");
    EXPECT_EQ(order != nullptr, c.builds_order);
    // An account that never set up never runs.
    run(instance->start());
    EXPECT_TRUE(told.begins.empty());
  }
}

TEST_F(SplitMultiInstance, KeyCodesStopTheAccountAndReportItOnce) {
  struct Case {
    Json code;
    bool goes_on;
    const char* status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {nullptr, true, "running", ""},
      {200, true, "running", ""},
      {10004, false, "keyError", "api key失效或者无权限"},
      {"10004", false, "keyError", "api key失效或者无权限"},
      {10020, false, "keyError", "api key失效或者无权限"},
      {20004, false, "keyInvalid", "本地api key数据异常"},
      {"20004", false, "keyInvalid", "本地api key数据异常"},
      {10000, false, "needLogin", "需要重新登录"},
      // The login code answers only as a number.
      {"10000", true, "running", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.dump());
    told = Told{};
    ready_instance();
    instance->body->core.run_state = true;
    EXPECT_EQ(run(instance->check_response_code(c.code)), c.goes_on);
    EXPECT_EQ(instance->strategy_status, c.status);
    EXPECT_EQ(instance->running(), c.goes_on);
    if (c.goes_on) {
      EXPECT_TRUE(told.failed.empty());
      continue;
    }
    EXPECT_EQ(instance->fail_message(), c.message);
    EXPECT_TRUE(order->is_stopping);
    ASSERT_EQ(told.failed.size(), 1u);
    EXPECT_EQ(told.failed[0], Json({{"identifier", support::split_fixture::IDENTIFIER},
                                    {"api_key_id", support::split_fixture::API_KEY},
                                    {"price_type", "market"},
                                    {"order_side", "bid"},
                                    {"log_key", c.status},
                                    {"log_params", Json::object()}}));
    // A key already refused stays refused, and is not reported again.
    EXPECT_FALSE(run(instance->check_response_code(nullptr)));
    EXPECT_EQ(told.failed.size(), 1u);
  }
}

// The account prices and sizes by the master's last price and its share of
// the total; the master, not the account, checks the total against the
// pair's minimum and the expiry.
TEST_F(SplitMultiInstance, APassTakesTheMastersPriceAndLeavesItsChecksToIt) {
  figures.min_amount = 20;
  figures.min_cost = std::nullopt;
  auto s = ready_instance();
  s->body->core.run_state = true;
  s->body->expire_time = 1;
  s->body->add_trigger_record(1);
  s->body->run_list = Json::array();
  s->body->now_run_num = "1";
  push_ticker(50);
  master_price = std::nullopt;
  pass();
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_EQ(s->body->finish_data["1"]["s"], "running");
  EXPECT_TRUE(s->running());

  figures.min_amount = 1;
  s = ready_instance();
  s->body->core.run_state = true;
  s->body->add_trigger_record(1);
  s->body->run_list = Json::array();
  s->body->now_run_num = "1";
  master_price = 200;
  dao->order_replies.push_back(finished_order("1", 3, 200));
  pass();
  advance(1);
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(s->body->used_sheet, 3);
  EXPECT_EQ(s->body->used_trade, 600);
}

// The slice loop's room and finish tests and the sizing's last-slice rule
// agree on the end of a run: the last slice is the whole remainder, a
// remainder of exactly the minimum is still placed, and a remainder below
// it closes the run as finished with nothing placed.
TEST_F(SplitMultiInstance, TheLastSliceIsTheWholeRemainderAndARemainderBelowTheMinimumFinishesTheRun) {
  figures.min_amount = 1;
  figures.min_cost = std::nullopt;
  struct Case {
    double used;
    std::optional<double> slice;  // none: nothing placed and the run finished
  };
  for (const Case& c : {Case{0, 3}, Case{6, 4}, Case{8, 2}, Case{9, 1}, Case{9.5, std::nullopt}}) {
    SCOPED_TRACE(c.used);
    dao->placed.clear();
    told = Told{};
    auto s = limit_run();
    auto& b = *s->body;
    b.used_sheet = c.used;
    b.finish_data["1"]["us"] = c.used;
    dao->on_place = [](const auto&) { return order_with("o-1"); };
    pass();
    advance(1);
    if (c.slice) {
      ASSERT_EQ(dao->placed.size(), 1u);
      EXPECT_DOUBLE_EQ(lib::number_util::get_number(dao->placed[0].amount).value_or(-1), *c.slice);
      EXPECT_EQ(b.finish_data["1"]["s"], "running");
    } else {
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(b.finish_data["1"]["s"], "finished");
    }
    s->stop();
    drain();
  }
}

// A finished slice that filled nothing leaves every total as it was (no
// average is worked out of nothing) and frees its room; a fill is reported
// under the account's own key.
TEST_F(SplitMultiInstance, AZeroFillTakesTheCancelledPath) {
  auto s = ready_instance();
  auto& b = *s->body;
  b.add_trigger_record(1);
  b.order_list["1"] = slice("1", 3, "o-1");
  EXPECT_TRUE(b.order_finish(finished_order("o-1", 0, 0, 100, "canceled"), std::string("1")));
  EXPECT_TRUE(b.order_list.empty());
  EXPECT_EQ(b.used_sheet, 0);
  EXPECT_EQ(b.average_price, 0);
  EXPECT_EQ(b.finish_data["1"]["ap"], 0);
  EXPECT_EQ(b.filled_order_num, 0);

  b.order_list["2"] = slice("2", 3, "o-2");
  EXPECT_TRUE(b.order_finish(finished_order("o-2", 2, 100), std::string("2")));
  drain();
  EXPECT_EQ(b.average_price, 100);
  EXPECT_EQ(b.finish_data["1"]["ap"], 100);
  ASSERT_FALSE(channel->infos.empty());
  EXPECT_EQ(channel->infos.back().type, "splitMultiOrderCache");
  EXPECT_EQ(channel->infos.back().data["api_key_id"], support::split_fixture::API_KEY);
}

// A placed order whose check meets an error keeps its slice with its id: it
// is never dropped, and no second order goes out while it stands.
TEST_F(SplitMultiInstance, APlacedOrderMeetingALateErrorStaysTracked) {
  auto s = limit_run();
  auto& b = *s->body;
  dao->on_place = [](const auto&) { return order_with("o-1"); };
  dao->order_lookup_fault = [](const Json&) { throw std::runtime_error("relay gone"); };
  run(b.create_order(100, "1"));
  ASSERT_TRUE(b.order_list.contains("1"));
  EXPECT_EQ(b.order_list["1"]["order_id"], "o-1");
  pass();
  drain();
  EXPECT_EQ(dao->placed.size(), 1u);

  // A lost answer is kept by its client id the same way.
  dao->placed.clear();
  b.order_list = Json::object();
  dao->order_lookup_fault = nullptr;
  dao->on_place = [](const auto&) { return order_with_client_id("c-2"); };
  run(b.create_order(100, "1"));
  ASSERT_TRUE(b.order_list.contains("2"));
  EXPECT_EQ(b.order_list["2"]["client_id"], "c-2");
  pass();
  drain();
  EXPECT_EQ(dao->placed.size(), 1u);
}

// A placement the venue refuses for the key (its code on the refused
// record) stops the account with the key failure, reported once.
TEST_F(SplitMultiInstance, APlacementRefusedForTheKeyEndsTheAccount) {
  auto s = limit_run();
  auto& b = *s->body;
  dao->on_place = [](const auto&) {
    auto refused = order_with(nullptr);
    refused.code = 10004;
    return std::optional<dao_v2::exchange::base::Order>(refused);
  };
  run(b.create_order(100, "1"));
  EXPECT_EQ(s->strategy_status, "keyError");
  EXPECT_FALSE(s->running());
  ASSERT_EQ(told.failed.size(), 1u);
  EXPECT_EQ(told.failed[0]["log_key"], "keyError");
  EXPECT_TRUE(b.order_list.empty());
}

// Whatever ends the account's run, it leaves the master's register once,
// with at most one verdict, its order object closed and its last status pushed.
TEST_F(SplitMultiInstance, EveryWayOutLeavesTheRegisterOnce) {
  enum class Way { filled, key_refused, stopped };
  struct Case {
    Way way;
    std::size_t succeeded, failed;
  };
  const std::vector<Case> cases = {{Way::filled, 1, 0}, {Way::key_refused, 0, 1}, {Way::stopped, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.way));
    told = Told{};
    dao->placed.clear();
    figures.min_amount = 1;
    figures.min_cost = std::nullopt;
    auto s = ready_instance(entry_of(3));
    int placed = 0;
    dao->on_place = [&placed, &c](const auto&) {
      ++placed;
      if (c.way == Way::key_refused) return std::optional<dao_v2::exchange::base::Order>();
      return std::optional(order_with("o-" + std::to_string(placed)));
    };
    for (int i = 1; i <= 3; ++i) dao->order_replies.push_back(finished_order("o-" + std::to_string(i), 3, 100));
    if (c.way == Way::key_refused) {
      // The probe's code refuses the key.
      s->body->policy = std::make_shared<dao_v2::strategy::split::split::SplitPolicy>([&] {
        auto policy = *s->body->policy;
        SplitInstance* raw = s.get();
        policy.probe = [raw]() -> asio::awaitable<void> { co_await raw->check_response_code(10004); };
        return policy;
      }());
    }
    bool done = false;
    in_background(s->start(), done);
    if (c.way == Way::stopped) {
      advance(0.1);
      s->stop();
    }
    advance(60);
    EXPECT_TRUE(done);
    EXPECT_EQ(told.begins.size(), 1u);
    EXPECT_EQ(told.ends.size(), 1u);
    EXPECT_EQ(told.succeeded.size(), c.succeeded);
    EXPECT_EQ(told.failed.size(), c.failed);
    EXPECT_GT(told.infos, 0);
    EXPECT_FALSE(order->run_state);
    if (c.way == Way::filled) {
      EXPECT_EQ(told.finished_runs, std::vector<std::string>{"1"});
      EXPECT_EQ(s->strategy_status, "finished");
    }
    if (c.way == Way::key_refused) EXPECT_EQ(placed, 0);
  }
}

TEST_F(SplitMultiInstance, AnExpiryStopsTheAccountAndMarksItsRuns) {
  auto s = ready_instance();
  auto& b = *s->body;
  b.core.run_state = true;
  b.add_trigger_record(1);
  b.add_trigger_record(2);
  b.run_list = Json::array({"2", "9"});
  b.now_run_num = "1";
  b.order_list["1"] = slice("1", 3, "o-1");
  dao->order_replies.push_back(finished_order("o-1", 1, 100, 100, "canceled"));
  run(s->send_expire());
  EXPECT_EQ(s->strategy_status, "expired");
  EXPECT_EQ(s->fail_log_key, "expired");
  EXPECT_EQ(s->fail_message(), "拆单程序过期");
  EXPECT_FALSE(s->running());
  EXPECT_TRUE(b.order_list.empty());
  EXPECT_EQ(b.used_sheet, 1);
  EXPECT_EQ(b.finish_data["1"]["s"], "expired");
  EXPECT_EQ(b.finish_data["2"]["s"], "expired");
  EXPECT_EQ(b.finish_trigger_num, 2);
  EXPECT_TRUE(b.run_list.empty());

  // An account already ended keeps its status.
  s->strategy_status = "finished";
  run(s->send_expire());
  EXPECT_EQ(s->strategy_status, "finished");
}

}  // namespace
