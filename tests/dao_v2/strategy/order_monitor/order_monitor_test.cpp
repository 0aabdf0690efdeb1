// The order monitor's set-up refusals that need no exchange, and the cancel
// warning's figures: a price or amount of 0 or none, and a missing cancel
// reason, are sent as empty texts; the others as the exchange reported them.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao_v2/strategy/order_monitor/order_monitor_dao.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

using lib::Json;
namespace om = dao_v2::strategy::order_monitor::order_monitor_dao;

TEST(OrderMonitorSetUp, AMissingOrEmptyOrderIdOrPairIsTheParameterErrorOfItsKey) {
  struct Case {
    Json params;
    // The key that the error must name, since the code is the same for each row.
    const char* refused;
  };
  // An order_id that is absent, empty or null is refused alike. The last row has a good order_id
  // of "12", so the check gets past it and stops at the missing identifier.
  const std::vector<Case> cases = {
      {Json{{"identifier", "btc_usdt:binance"}, {"api_key_id", "k"}}, "order_id"},
      {Json{{"order_id", ""}, {"identifier", "btc_usdt:binance"}, {"api_key_id", "k"}}, "order_id"},
      {Json{{"order_id", nullptr}, {"identifier", "btc_usdt:binance"}}, "order_id"},
      {Json{{"order_id", "12"}, {"api_key_id", "k"}}, "identifier"},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  support::ManualClock clock{master->engine, 1700000000.0};
  for (const Case& c : cases) {
    // A new monitor for each row, so nothing set by an earlier init_conf can carry over.
    auto monitor = std::make_shared<om::OrderMonitorDao>(c.params, master, "m1");
    monitor->conn_dao = std::make_shared<support::ReportChannel>();
    try {
      clock.drive(loop, monitor->init_conf());
      // Reached only if init_conf ends without throwing; the failure is recorded and the remaining
      // rows still run.
      ADD_FAILURE() << c.params.dump() << " was taken";
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_EQ(e.get_code(), 10016) << c.params.dump();
      // Compares the whole object, so an extra entry beside param fails too.
      EXPECT_EQ(e.params, (Json{{"param", c.refused}})) << c.params.dump();
    }
  }
  // There is no fixture with a TearDown here, so the reset is done by hand. An ASSERT in the loop
  // would return before it; the EXPECTs go on.
  lib::time_util::reset_for_tests();
}

TEST(OrderMonitorWarning, FiguresOfNoneOrZeroAreEmptyTexts) {
  using model::order_model::Order;
  struct Case {
    Order order;
    Json price;
    Json amount;
    Json reason;
  };
  // The first row keeps its types: 2000.5 stays a number and "0.3" a text. The others cover zero
  // as 0 and 0.0, a null amount, an already empty price, and a reason that is nullopt or left out.
  const std::vector<Case> cases = {
      {Order{.side = "sell", .price = 2000.5, .amount = "0.3", .cancel_reason = "expired"}, 2000.5, "0.3", "expired"},
      {Order{.side = "buy", .price = 0, .amount = nullptr, .cancel_reason = std::nullopt}, "", "", ""},
      {Order{.side = "buy", .price = "", .amount = 0.0}, "", "", ""},
  };
  auto master = std::make_shared<support::test_strategy::RecordingMaster>();
  auto monitor = std::make_shared<om::OrderMonitorDao>(Json::object(), master, "m1");
  monitor->identifier = "eth_usdt:binance";
  monitor->api_key_id = "k";
  for (const Case& c : cases) {
    const Json params = monitor->cancel_params(c.order);
    // A key left out reads as null, which differs from "", so an empty figure must really be
    // present.
    EXPECT_EQ(params.value("price", Json()), c.price) << params.dump();
    EXPECT_EQ(params.value("amount", Json()), c.amount) << params.dump();
    EXPECT_EQ(params.value("cancelReason", Json()), c.reason) << params.dump();
    // Every row has to set side, as value() throws on an empty optional.
    EXPECT_EQ(params.value("side", Json()), c.order.side.value()) << params.dump();
    EXPECT_EQ(params.value("identifier", Json()), "eth_usdt:binance");
  }
}
