// The queued user operations: the whole queue per pass, in order; cancels of
// TP/SL records; partial, whole and clean closes; adds under the open limits;
// an operation that fails is reported and the queue goes on.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/order_intent.h"
#include "support/customize_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::strategy::customize::CloseSize;
using lib::Json;
using support::customize_fixture::CustomizeFixture;

Json close_op(Json fields) {
  Json op{{"method", "close"}, {"order_type", "market"}, {"close_all", false}, {"price", 0.0},
          {"sheet", 0.5},      {"position_mode", "long"}, {"clean", "0"}};
  for (auto& [key, value] : fields.items()) op[key] = value;
  return op;
}

Json add_op(Json fields) {
  Json op{{"method", "add"}, {"order_type", "market"}, {"price", 0.0}, {"sheet", 0.5}, {"position_mode", "long"}};
  for (auto& [key, value] : fields.items()) op[key] = value;
  return op;
}

class OpsTest : public CustomizeFixture {
 protected:
  void SetUp() override {
    CustomizeFixture::SetUp();
    bare_strategy();
  }
  void handle(std::vector<Json> ops, double last_price = 100) {
    for (Json& op : ops) strategy->op_list.push_back(std::move(op));
    run(strategy->handler_op(last_price));
  }
  std::vector<Json> entries() const {
    std::vector<Json> out;
    for (const auto& [id, entry] : strategy->order_list.items()) out.push_back(entry);
    return out;
  }
};

TEST_F(OpsTest, TheWholeQueueGoesInOrderOnOneClock) {
  handle({});
  EXPECT_TRUE(strategy->order_list.empty());
  handle({nullptr, Json{{"method", "sell"}}, Json::object(), close_op({}),
          add_op({{"order_type", "limit"}, {"price", 99.5}}), close_op({{"position_mode", "short"}})});
  EXPECT_TRUE(strategy->op_list.empty());
  const auto made = entries();
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0]["side"], "ask");
  EXPECT_EQ(made[1]["op"], "open");
  EXPECT_EQ(made[2]["side"], "bid");
  for (const Json& entry : made) EXPECT_EQ(entry["create_time"], made[0]["create_time"]);
  ASSERT_EQ(dao->placed.size(), 3u);
  EXPECT_EQ(dao->placed[0].kind, Kind::market);
  EXPECT_EQ(dao->placed[1].kind, Kind::limit);
  EXPECT_EQ(dao->placed[1].price, 99.5);
  EXPECT_EQ(strategy->checked.size(), 3u);
}

TEST_F(OpsTest, CancelsEveryRecordOfTheIdOrReportsTheIdAlone) {
  const Json record{{"signal_id", "tp-1"}, {"side", "ask"}};
  strategy->stop_order_list = Json{{"1", record}, {"2", record}, {"3", {{"signal_id", "tp-2"}}}};
  handle({Json{{"method", "cancel_stop"}, {"stop_id", "tp-1"}}});
  EXPECT_EQ(strategy->stop_order_list.size(), 1u);
  auto messages = stop_messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const Json& message : messages) EXPECT_EQ(message["triggerType"], "3");

  handle({Json{{"method", "cancel_stop"}, {"stop_id", "tp-9"}}});
  EXPECT_EQ(strategy->stop_order_list.size(), 1u);
  messages = stop_messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[2]["id"], "tp-9");
  EXPECT_EQ(messages[2]["triggerType"], "3");
}

TEST_F(OpsTest, ClosesOfPartAndOfEverything) {
  struct Case {
    std::string name;
    Json op;
    double book;                                // the book's long sheets
    std::vector<std::optional<double>> left;    // the exchange's closable answers
    CloseSize close_all;
    std::optional<double> max_amount;
    std::optional<double> placed;               // none: nothing placed
    Json entry;                                 // sheet, cache_sheet, clean, order_id; null: no entry
  };
  const auto sized = [](bool status, std::optional<double> sheet) {
    CloseSize size;
    size.status = status;
    size.sheet = sheet;
    return size;
  };
  const std::vector<Case> cases = {
      {"part, as queued", close_op({{"clean", "1"}}), 5, {}, {}, {}, 0.5,
       {{"sheet", 0.5}, {"cache_sheet", 0}, {"clean", "1"}, {"order_id", "1"}}},
      {"clean, capped by the exchange", close_op({{"close_all", true}, {"clean", "1"}}), 5, {3.0}, {}, {}, 3,
       {{"sheet", 3.0}, {"cache_sheet", 5.0}, {"clean", "1"}, {"order_id", "1"}}},
      {"clean, the book below the exchange", close_op({{"close_all", true}, {"clean", "1"}}), 2, {7.0}, {}, {}, 2,
       {{"sheet", 2.0}, {"cache_sheet", 2.0}, {"clean", "1"}, {"order_id", "1"}}},
      {"clean, the exchange silent twice", close_op({{"close_all", true}, {"clean", "1"}}), 2, {}, {}, {}, 2,
       {{"sheet", 2.0}, {"cache_sheet", 2.0}, {"clean", "1"}, {"order_id", "1"}}},
      {"clean, nothing closable", close_op({{"close_all", true}, {"clean", "1"}}), 2, {0.0}, {}, {}, {},
       {{"sheet", 0.0}, {"cache_sheet", 2.0}, {"clean", "1"}, {"order_id", ""}}},
      {"clean, a rest below the least size", close_op({{"close_all", true}, {"clean", "1"}}), 0.000001, {}, {}, {},
       {}, {{"sheet", 0.000001}, {"cache_sheet", 0.000001}, {"clean", "1"}, {"order_id", ""}}},
      // The position stays open on the exchange: the book keeps it.
      {"clean, above the largest size", close_op({{"close_all", true}, {"clean", "1"}}), 5, {5.0}, {}, 1, {},
       nullptr},
      {"whole by the market class", close_op({{"close_all", true}}), 5, {}, sized(true, 4), {}, 4,
       {{"sheet", 4.0}, {"cache_sheet", 0}, {"clean", "0"}, {"order_id", "1"}}},
      {"whole refused by the market class", close_op({{"close_all", true}}), 5, {}, sized(false, std::nullopt), {},
       {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    channel->warnings.clear();
    SetUp();
    strategy->positions = Json{{"long", {{"sheet", c.book}}}};
    for (const auto& left : c.left) strategy->left_sheets.push_back(left);
    strategy->close_all_answer = c.close_all;
    order->max_amount = c.max_amount;
    handle({c.op});
    if (c.placed) {
      ASSERT_EQ(dao->placed.size(), 1u);
      EXPECT_EQ(dao->placed[0].amount, *c.placed);
    } else {
      EXPECT_TRUE(dao->placed.empty());
    }
    if (c.entry.is_null()) {
      EXPECT_TRUE(strategy->order_list.empty());
      continue;
    }
    const auto made = entries();
    ASSERT_EQ(made.size(), 1u);
    for (const auto& [key, value] : c.entry.items()) EXPECT_EQ(made[0][key], value) << key;
    EXPECT_EQ(made[0]["op"], "close");
    EXPECT_EQ(made[0]["side"], "ask");
  }
}

TEST_F(OpsTest, ACleanCloseAsksTheExchangeAgainAfterAPause) {
  strategy->positions = Json{{"long", {{"sheet", 2}}}};
  const double before = time.now();
  handle({close_op({{"close_all", true}, {"clean", "1"}})});
  EXPECT_EQ(strategy->left_sheet_calls, 2);
  EXPECT_GE(time.now() - before, 2);
}

TEST_F(OpsTest, AnAddPassesTheOpenLimitsWhateverTheVersion) {
  strategy->version = "v1";
  handle({add_op({})});
  ASSERT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(dao->placed[0].trade, 50.0);
  strategy->version = "v2";
  strategy->entry_number = 1;
  handle({add_op({})});
  EXPECT_EQ(dao->placed.size(), 1u);
  EXPECT_EQ(strategy->order_list.size(), 1u);
  EXPECT_EQ(outcome_keys(), std::vector<std::string>{"customizeMaxEntryNumber"});
}

TEST_F(OpsTest, AFailingOperationIsReportedAndTheQueueGoesOn) {
  int checks = 0;
  strategy->on_check = [&checks](auto&, const std::string&) {
    if (++checks == 1) throw std::runtime_error("the order check failed");
  };
  handle({close_op({}), close_op({})});
  EXPECT_EQ(strategy->order_list.size(), 2u);
  const std::vector<std::string> keys = outcome_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], "processError");
  const Json first_signal = entries()[0]["signal_id"];
  const Json records = outcomes(first_signal.get<std::string>());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["status"], "4");
  EXPECT_EQ(records[0]["type"], "1");
}

}  // namespace
