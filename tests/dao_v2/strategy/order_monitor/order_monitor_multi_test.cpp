// The multi-account order monitor's merge of the accounts' cancel warnings on
// the manual clock: warnings of one price and cancel reason go out as one,
// listing the accounts in arrival order; a window is sent whole by a warning
// that comes 5 s or more after it opened, and otherwise held for the flush;
// an account's second warning is dropped.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao_v2/strategy/order_monitor/order_monitor_multi.h"
#include "lib/json.h"
#include "lib/time_util.h"
#include "support/manual_clock.h"
#include "support/report_channel.h"
#include "support/test_strategy.h"

namespace {

using lib::Json;
namespace omm = dao_v2::strategy::order_monitor::order_monitor_multi;

// A cancel warning of the single monitor, as it hands it on.
Json notice(const std::string& key, Json price, const std::string& reason) {
  return Json{{"identifier", "eth_usdt:binance"}, {"api_key_id", key}, {"price", std::move(price)},
              {"priceUnit", "USDT"}, {"side", "buy"}, {"op", "open"}, {"amount", "0.5"},
              {"amountIsCont", false}, {"amountUnit", "ETH"}, {"cancelReason", reason}};
}

struct Arrival {
  double at;  // seconds after the first
  std::string key;
  Json price;
  std::string reason;
};

struct Sent {
  // Warnings out by each arrival (running count), then after the flush.
  std::vector<std::size_t> after_each;
  std::size_t after_flush;
  // api_key_list of each warning, in sending order.
  std::vector<Json> lists;
};

class OrderMonitorMergeTest : public ::testing::Test {
 protected:
  void TearDown() override { lib::time_util::reset_for_tests(); }

  Sent play(const std::vector<Arrival>& arrivals) {
    auto master = std::make_shared<support::test_strategy::RecordingMaster>();
    auto channel = std::make_shared<support::ReportChannel>();
    conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
    support::ManualClock clock{master->engine, 1700000000.0};
    auto m = std::make_shared<omm::OrderMonitorMulti>(Json::object(), master, "omm-1");
    m->conn_dao = channel;
    m->identifier = "eth_usdt:binance";
    Sent out;
    double now = 0;
    for (const Arrival& a : arrivals) {
      clock.shift(a.at - now);
      now = a.at;
      clock.drive(loop, m->take_notice(a.key, notice(a.key, a.price, a.reason)));
      out.after_each.push_back(channel->warnings.size());
    }
    clock.drive(loop, m->flush_notices());
    out.after_flush = channel->warnings.size();
    for (const auto& w : channel->warnings) {
      EXPECT_EQ(w.type, "orderMonitorMultiWarning");
      EXPECT_EQ(w.data.value("warningKey", Json()), "orderCanceled");
      EXPECT_EQ(w.data.value("warningStatus", Json()), "fail");
      const Json params = w.data.value("params", Json::object());
      EXPECT_EQ(params.value("identifier", Json()), "eth_usdt:binance");
      EXPECT_FALSE(params.contains("api_key_id")) << params.dump();
      out.lists.push_back(params.value("api_key_list", Json()));
    }
    last_warnings = channel->warnings;
    // Nothing is held after a flush: a second one sends nothing.
    clock.drive(loop, m->flush_notices());
    EXPECT_EQ(channel->warnings.size(), out.after_flush);
    return out;
  }

  std::vector<support::ReportChannel::Report> last_warnings;
};

TEST_F(OrderMonitorMergeTest, WarningsOfOnePriceAndReasonGoOutAsOneAndAWindowIsSentWholeWhenOld) {
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
    Sent expected;
  };
  const std::vector<Case> cases = {
      {"one group held to the flush",
       {{0, "A", 2000, "user"}, {2, "B", 2000, "user"}, {3, "C", 2000, "user"}},
       {{0, 0, 0}, 1, {Json::array({"A", "B", "C"})}}},
      {"two reasons, the second 6 s on, send both in arrival order",
       {{0, "A", 2000, "user"}, {6, "B", 2000, "expired"}},
       {{0, 2}, 2, {Json::array({"A"}), Json::array({"B"})}}},
      {"an empty price and reason group together",
       {{0, "A", "", ""}, {1, "B", "", ""}, {1, "C", 2000, ""}},
       {{0, 0, 0}, 2, {Json::array({"A", "B"}), Json::array({"C"})}}},
      {"a new window after a flush",
       {{0, "A", 2000, "user"}, {5, "B", 2000, "user"}, {7, "C", 2000, "user"}},
       {{0, 1, 1}, 2, {Json::array({"A", "B"}), Json::array({"C"})}}},
      {"an account's second warning is dropped",
       {{0, "A", 2000, "user"}, {1, "A", 1900, "user"}, {2, "B", 2000, "user"}},
       {{0, 0, 0}, 1, {Json::array({"A", "B"})}}},
  };
  for (const Case& c : cases) {
    const Sent got = play(c.arrivals);
    EXPECT_EQ(got.after_each, c.expected.after_each) << c.what;
    EXPECT_EQ(got.after_flush, c.expected.after_flush) << c.what;
    EXPECT_EQ(got.lists, c.expected.lists) << c.what;
  }
}

TEST_F(OrderMonitorMergeTest, AGroupKeepsTheFiguresOfItsFirstWarning) {
  play({{0, "A", 2000, "user"}, {1, "B", 2000, "user"}});
  ASSERT_EQ(last_warnings.size(), 1u);
  const Json params = last_warnings[0].data.value("params", Json::object());
  std::vector<std::string> keys;
  for (auto it = params.begin(); it != params.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "price", "priceUnit", "side", "op", "amount", "amountIsCont",
                                            "amountUnit", "cancelReason", "api_key_list"}));
  EXPECT_EQ(params.value("price", Json()), 2000);
  EXPECT_EQ(params.value("amountUnit", Json()), "ETH");
}

}  // namespace
