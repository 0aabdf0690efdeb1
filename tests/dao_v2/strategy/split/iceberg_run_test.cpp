// A whole run through the framework's start: the tips laid once the run has
// started, and what a host stop and a pause leave on the book.
#include <gtest/gtest.h>

#include "exchange/socket_dao.h"
#include "support/engine_context.h"
#include "support/iceberg_fixture.h"

namespace {

using lib::Json;

class IcebergRun : public support::iceberg_fixture::IcebergFixture {
 protected:
  void SetUp() override {
    IcebergFixture::SetUp();
    // A stream client without an exchange stream: the subscriptions only register.
    dao->exchange = support::in_engine(
        std::make_shared<exchange::socket_dao::SocketDao>(nullptr, Json(support::iceberg_fixture::IDENTIFIER)),
        runner->engine);
  }
  // A started run with its three tips resting; `done` turns true when the run is over.
  void started(bool& done) {
    ready_iceberg();
    book(100.0, 100.02);
    in_background(iceberg->start(Json::object()), done);
    advance(10);
    ASSERT_EQ(tips->resting_prices().size(), 3u);
    ASSERT_EQ(runner->start_responses.size(), 1u);
    EXPECT_EQ(runner->start_responses[0]["strategy_status"], "running");
  }
};

TEST_F(IcebergRun, AHostStopCancelsTheTipsAndBooksTheirFills) {
  bool done = false;
  started(done);
  tips->fill("t-3", 0.03, 100.04, false);
  run(iceberg->close_process(Json{{"method", "stop"}}));
  advance(30);
  ASSERT_TRUE(done);
  EXPECT_TRUE(tips->resting_prices().empty());
  EXPECT_TRUE(iceberg->order_list.empty());
  EXPECT_EQ(iceberg->open_sheet, 0.03);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  // The last status record shows what was booked.
  const std::vector<Json> records = channel->of_type("icebergInfo");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["orderList"], "{}");
}

TEST_F(IcebergRun, APauseLeavesTheTipsResting) {
  bool done = false;
  started(done);
  run(iceberg->pause());
  advance(30);
  ASSERT_TRUE(done);
  EXPECT_EQ(tips->resting_prices().size(), 3u);
  EXPECT_EQ(iceberg->order_list.size(), 3u);
}

}  // namespace
