// The deliveries: pending records go one at a time as copies, a failed one
// stays queued (and its list enters the update map), a record is sent once
// even when both maps hold it, the exit's deliveries are saved; the order
// completion pass by the entries' age, a broken entry left for the next pass;
// the saving hook.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/customize_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::strategy::customize::BaseCustomize;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::START;
using Kind = BaseCustomize::PendingKind;

Json outcome(const std::string& key) {
  return Json{{"log_key", key}, {"status", "4"}, {"signalId", "s1"}, {"_send_type", "signalStatus"}};
}

class RecordsTest : public CustomizeFixture {
 protected:
  // Refuses the info sends of `type` while `refusing` holds.
  void refuse(const std::string& type, const std::function<bool()>& refusing) {
    channel->before_send = [type, refusing](const std::string& kind, const std::string& sent) {
      if (kind == "info" && sent == type && refusing()) throw std::runtime_error("refused");
    };
  }
};

TEST_F(RecordsTest, EmptyListLeavesAtOnce) {
  bare_strategy();
  strategy->new_signal_list = Json{{"s1", Json::array()}};
  const double before = lib::time_util::local_seconds();
  run(strategy->async_new_list(Kind::signals));
  EXPECT_TRUE(strategy->new_signal_list.empty());
  EXPECT_DOUBLE_EQ(lib::time_util::local_seconds(), before);
  EXPECT_TRUE(channel->infos.empty());
}

TEST_F(RecordsTest, RecordGoesAsACopyAndKeepsItsTypeWhileOnItsWay) {
  bare_strategy();
  strategy->new_signal_list = Json{{"s1", Json::array({outcome("a")})}};
  Json queued_while_sent;
  channel->before_send = [this, &queued_while_sent](const std::string& kind, const std::string&) {
    if (kind == "info") queued_while_sent = strategy->new_signal_list;
  };
  run(strategy->async_new_list(Kind::signals));
  const std::vector<Json> sent = channel->of_type("signalStatus");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("_send_type"));
  EXPECT_EQ(sent[0]["log_key"], "a");
  // A save in the middle of the send stores it as still queued.
  EXPECT_EQ(queued_while_sent["s1"][0]["_send_type"], "signalStatus");
  EXPECT_EQ(strategy->new_signal_list["s1"], Json::array());
  // Sent, then a pause and a save.
  ASSERT_FALSE(strategy->saved.empty());
  EXPECT_EQ(strategy->saved.back()["newSignal"], "{\"s1\": []}");
}

TEST_F(RecordsTest, FailedRecordStaysAndItsListEntersTheUpdateMap) {
  bare_strategy();
  strategy->new_signal_list = Json{{"s1", Json::array({outcome("a"), outcome("b")})}};
  bool refusing = true;
  refuse("signalStatus", [&refusing] { return refusing; });
  run(strategy->async_new_list(Kind::signals));
  EXPECT_EQ(strategy->new_signal_list["s1"], Json::array({outcome("a"), outcome("b")}));
  EXPECT_EQ(strategy->update_signal_list["s1"], strategy->new_signal_list["s1"]);
  EXPECT_TRUE(channel->infos.empty());
  refusing = false;
  run(strategy->async_new_list(Kind::signals));
  ASSERT_EQ(channel->of_type("signalStatus").size(), 2u);
  EXPECT_EQ(channel->of_type("signalStatus")[0]["log_key"], "a");
  // Delivered through the new map, the records left the update map too.
  EXPECT_EQ(strategy->update_signal_list["s1"], Json::array());
}

TEST_F(RecordsTest, RecordHeldByBothMapsGoesOnce) {
  bare_strategy();
  strategy->core.run_state = false;
  // As restored after a restart: equal lists, no longer one.
  strategy->new_stop_list = Json{{"t1", Json::array({Json{{"id", "t1"}, {"_send_type", "stopOrder"}}})}};
  strategy->update_stop_config = strategy->new_stop_list;
  run(strategy->send_one(Kind::stops));
  EXPECT_EQ(channel->of_type("stopOrder").size(), 1u);
}

TEST_F(RecordsTest, UpdatePhaseGoesOnPastAFailedRecord) {
  bare_strategy();
  strategy->update_signal_list = Json{{"s1", Json::array({outcome("a"), outcome("b")})}};
  int sends = 0;
  channel->before_send = [&sends](const std::string& kind, const std::string&) {
    if (kind == "info" && sends++ == 0) throw std::runtime_error("refused");
  };
  run(strategy->send_one(Kind::signals));
  EXPECT_EQ(strategy->update_signal_list["s1"], Json::array({outcome("a")}));
}

TEST_F(RecordsTest, RecordWithoutTypeCountsAsDelivered) {
  bare_strategy();
  strategy->new_signal_list = Json{{"s1", Json::array({Json{{"log_key", "a"}}})}};
  run(strategy->async_new_list(Kind::signals));
  EXPECT_TRUE(channel->infos.empty());
  EXPECT_EQ(strategy->new_signal_list["s1"], Json::array());
}

TEST_F(RecordsTest, ExitDeliveryEndsWhenNothingIsLeftAndSavesWhatItSent) {
  bare_strategy();
  strategy->core.run_state = false;
  const double before = lib::time_util::local_seconds();
  run(strategy->async_offline_update(Kind::signals));
  // One cycle of ten flush steps.
  EXPECT_NEAR(lib::time_util::local_seconds() - before, 10, 0.5);
  strategy->new_signal_list = Json{{"s1", Json::array({outcome("a")})}};
  run(strategy->async_offline_update(Kind::signals));
  EXPECT_EQ(channel->of_type("signalStatus").size(), 1u);
  ASSERT_FALSE(strategy->saved.empty());
  EXPECT_EQ(strategy->saved.back()["newSignal"], "{\"s1\": []}");
}

TEST_F(RecordsTest, CompletionNoticesByTheEntryAge) {
  struct Case {
    double age_at_look;  // seconds between the entry's time and the pass's clock
    bool noticed;
    bool removed;
  };
  // The pass pauses 10 s before the entry: the entry's time is set back so
  // that the clock read after the pause gives the age.
  const std::vector<Case> cases = {
      {5.9, false, false}, {11, true, true}, {600, false, false}, {601, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_at_look);
    bare_strategy();
    channel->infos.clear();
    const double now = lib::time_util::local_seconds() + 10;
    const auto time = static_cast<std::int64_t>(std::trunc(now - c.age_at_look));
    strategy->order_id_list = Json{{"9", {{"order_id", "9"}, {"time", time}, {"status", "closed"}}}};
    run(strategy->send_one_order());
    EXPECT_EQ(channel->of_type("orderDone").size(), c.noticed ? 1u : 0u);
    EXPECT_EQ(strategy->order_id_list.contains("9"), !c.removed);
  }
}

TEST_F(RecordsTest, RefusedNoticeIsOfferedAgainUntilTheLastOne) {
  bare_strategy();
  refuse("orderDone", [] { return true; });
  const double now = lib::time_util::local_seconds() + 10;
  strategy->order_id_list = Json{{"9", {{"order_id", "9"}, {"time", std::int64_t(now - 20)}, {"status", "closed"}}},
                                 {"10", {{"order_id", nullptr}}}};
  run(strategy->send_one_order());
  EXPECT_TRUE(strategy->order_id_list.contains("9"));
  EXPECT_FALSE(strategy->order_id_list.contains("10"));
  strategy->order_id_list["9"]["time"] = std::int64_t(now - 700);
  run(strategy->send_one_order());
  EXPECT_TRUE(strategy->order_id_list.empty());
}

TEST_F(RecordsTest, FailingOrderEntryStaysAndThePassGoesOn) {
  bare_strategy();
  const double now = lib::time_util::local_seconds() + 10;
  // "8" comes of an older saved record (no time, no status): its lookup breaks.
  const Json old_entry{{"order_id", "8"}};
  strategy->order_id_list = Json{{"8", old_entry},
                                 {"9", {{"order_id", "9"}, {"time", std::int64_t(now - 20)}, {"status", "closed"}}}};
  std::vector<Json> faulted;
  dao->order_lookup_fault = [&faulted](const Json& order_id) {
    faulted.push_back(order_id);
    throw std::runtime_error("lookup broke");
  };
  run(strategy->send_one_order());
  EXPECT_EQ(faulted, std::vector<Json>{"8"});
  // The broken entry waits for the next pass as it was; the later one was handled.
  EXPECT_EQ(strategy->order_id_list, Json({{"8", old_entry}}));
  ASSERT_EQ(channel->of_type("orderDone").size(), 1u);
  EXPECT_EQ(channel->of_type("orderDone")[0]["orderId"], "9");
  EXPECT_TRUE(strategy->core.run_state);
  EXPECT_EQ(info_count("同步订单有误 lookup broke"), 1);
  // Once the lookup answers, the entry takes the normal path.
  dao->order_lookup_fault = nullptr;
  dao->order_replies.push_back(support::fake_order_dao::order_with("8", "closed"));
  run(strategy->send_one_order());
  EXPECT_EQ(strategy->order_id_list["8"]["status"], "closed");
  EXPECT_TRUE(strategy->order_id_list["8"].contains("time"));
}

TEST_F(RecordsTest, SavingHookAddsThePendingMapsToACopy) {
  bare_strategy();
  const Json info{{"a", 1}, {"newStop", "old"}};
  const Json record = run(strategy->BaseCustomize::update_db_data(info));
  const Json expected{{"a", 1}, {"newStop", "{}"}, {"stopCache", "{}"}, {"signalCache", "{}"}, {"newSignal", "{}"}};
  EXPECT_EQ(record, expected);
  EXPECT_EQ(info, Json({{"a", 1}, {"newStop", "old"}}));
}

}  // namespace
