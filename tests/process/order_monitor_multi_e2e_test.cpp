// The multi-account order monitor through the real engine binary on the
// simulated Binance USD-M, with two accounts A and B watching an order each
// on one perpetual: orders of both cancelled alike give one "orderCanceled"
// listing both accounts and the end, each account on the master's pair
// whatever its entry names; a warning still held when the watch ends (its
// time up while B's key is refused, B is answered 429 or B's order stands, or
// the host's stop) reaches the host before the close report; the account
// list's faults are refused at the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "conf/constant_config.h"
#include "support/future_grid_e2e.h"
#include "support/spot_dca_e2e.h"
#include "support/strategy_e2e.h"

using namespace support::strategy_e2e;
using namespace std::chrono_literals;

namespace {

class OrderMonitorMultiEndToEnd : public StrategyEndToEnd {
 protected:
  OrderMonitorMultiEndToEnd() : StrategyEndToEnd("orderMonitorMulti", "omm-") {}

  // A perpetual `name`_usdt_swap at 100 with two futures accounts; `m.key` is A.
  struct Accounts {
    Market m;
    std::string a;
    std::string b;
  };
  Accounts contract(const std::string& name) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Accounts out{Market{name + "_usdt_swap:binance", upper, "key-" + name + "-A", "omm-" + name}, "", ""};
    out.a = out.m.key;
    out.b = "key-" + name + "-B";
    const support::SimPair pair = support::spot_dca_e2e::usdm_pair(out.m.identifier, upper + "USDT", upper);
    support::future_grid_e2e::list_contract(exchange(), *publisher_, pair, out.m, 100, 3000, false);
    exchange().set_futures_balance("USDT", 3000, out.b);
    exchange().set_leverage(out.m.identifier, 10, out.b);
    return out;
  }

  // A limit buy of 0.01 at 90 resting on `account`.
  support::SimOrder resting_buy(const Market& m, const std::string& account) {
    return rest_limit(exchange(), account, m.identifier, "buy", 90, 0.01);
  }

  static Json entry(const std::string& key, Json order_id) {
    return Json{{"api_key_id", key}, {"order_id", std::move(order_id)}};
  }
  static Json watch(const Market& m, Json list, Json duration = nullptr) {
    Json params{{"identifier", m.identifier}, {"config_list", std::move(list)}};
    if (!duration.is_null()) params["monitor_duration"] = std::move(duration);
    return params;
  }

  std::vector<Json> cancel_warnings(const Market& m, std::size_t from) {
    return keyed_warnings(host(), m.strategy_id, "orderMonitorMultiWarning", "orderCanceled", from);
  }

  // The place among the frames from `from` on of the strategy's first cancel
  // warning and of its close report; the frame count when none came.
  std::pair<std::size_t, std::size_t> warning_and_close(const Market& m, std::size_t from) {
    const auto frames = host().frames();
    std::size_t warned = frames.size();
    std::size_t closed = frames.size();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (!of_strategy(frames[i], m.strategy_id)) continue;
      const Json& p = frames[i].payload;
      if (warned == frames.size() && frames[i].type() == "warning" &&
          p.value("method", Json()) == "orderMonitorMultiWarning") {
        warned = i;
      }
      const bool stop_report = frames[i].type() == "log" &&
                               (p.value("log_key", Json()) == "processStop" ||
                                (p.value("log_key", Json()) == "status" && p.value("status", Json()) == "processStop"));
      if (closed == frames.size() && stop_report) closed = i;
    }
    return {warned, closed};
  }

  static std::vector<std::string> sorted_keys(const Json& list) {
    std::vector<std::string> out;
    if (list.is_array()) {
      for (const Json& key : list) out.push_back(key.get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(OrderMonitorMultiEndToEnd, OrdersOfBothAccountsCancelledAlikeGiveOneWarningListingBothAndTheEnd) {
  const Accounts acc = contract("ommboth");
  const support::SimOrder a = resting_buy(acc.m, acc.a);
  const support::SimOrder b = resting_buy(acc.m, acc.b);
  const int reads = exchange().asked("getOrder");
  const int cancels = exchange().asked("cancelOrder");
  const int placed = exchange().asked("createOrder");
  const std::size_t from = host().frame_count();
  // B's entry names a pair of its own: the account is watched on the master's all the same.
  Json b_entry = entry(acc.b, std::to_string(b.id));
  b_entry["identifier"] = "ommnosuch_usdt_swap:binance";
  start(acc.m, watch(acc.m, Json::array({entry(acc.a, std::to_string(a.id)), b_entry})));
  // Both orders are read standing before they go.
  ASSERT_TRUE(eventually([&] { return exchange().asked("getOrder") - reads >= 4; }))
      << told(host(), acc.m.strategy_id, from);
  EXPECT_TRUE(cancel_warnings(acc.m, from).empty());
  exchange().cancel(acc.a, a.id);
  exchange().cancel(acc.b, b.id);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), acc.m.strategy_id, "processStop", from); }))
      << told(host(), acc.m.strategy_id, from);
  ended(acc.m);
  const std::vector<Json> warned = cancel_warnings(acc.m, from);
  ASSERT_EQ(warned.size(), 1u) << told(host(), acc.m.strategy_id, from);
  EXPECT_EQ(warned[0].value("warningStatus", Json()), "fail");
  const Json params = warned[0].value("params", Json::object());
  EXPECT_EQ(sorted_keys(params.value("api_key_list", Json())), (std::vector<std::string>{acc.a, acc.b}))
      << text(params);
  EXPECT_EQ(params.value("identifier", Json()), acc.m.identifier);
  EXPECT_EQ(figure(params, "price"), 90) << text(params);
  EXPECT_EQ(figure(params, "amount"), 0.01) << text(params);
  EXPECT_EQ(params.value("side", Json()), "buy");
  EXPECT_FALSE(reported_status(host(), acc.m.strategy_id, "processError", from));
  // The monitor only reads.
  EXPECT_EQ(exchange().asked("cancelOrder"), cancels);
  EXPECT_EQ(exchange().asked("createOrder"), placed);
}

TEST_F(OrderMonitorMultiEndToEnd, AWarningHeldWhenTheWatchEndsReachesTheHostBeforeTheCloseReport) {
  enum class Ends { time_up, host_stop };
  struct Case {
    const char* name;
    // What meets every read of B's order instead of its standing order (B never sees it); none: B's order stands.
    std::optional<support::SimFault> b_fault;
    Ends ends;
  };
  const std::vector<Case> cases = {
      {"ommbrefused", support::SimFault::refused, Ends::time_up},
      {"ommbbusy", support::SimFault::too_many_requests, Ends::time_up},
      {"ommtimeup", std::nullopt, Ends::time_up},
      {"ommstopped", std::nullopt, Ends::host_stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Accounts acc = contract(c.name);
    const support::SimOrder a = resting_buy(acc.m, acc.a);
    const support::SimOrder b = resting_buy(acc.m, acc.b);
    if (c.b_fault) {
      support::SimFailure fault;
      fault.fault = *c.b_fault;
      // The key the venue no longer takes.
      fault.refusal_code = 10004;
      fault.operation = "getOrder";
      fault.api_key_id = acc.b;
      fault.times = 100000;
      exchange().inject(fault);
    }
    const std::size_t from = host().frame_count();
    const Json duration = c.ends == Ends::time_up ? Json(4) : Json(600);
    start(acc.m, watch(acc.m, Json::array({entry(acc.a, std::to_string(a.id)), entry(acc.b, std::to_string(b.id))}),
                       duration));
    const int reads = exchange().asked("getOrder");
    exchange().cancel(acc.a, a.id);
    if (c.ends == Ends::host_stop) {
      // Four reads on: both accounts read at one pace, so A has seen its order gone and ended.
      ASSERT_TRUE(eventually([&] { return exchange().asked("getOrder") - reads >= 4; }))
          << told(host(), acc.m.strategy_id, from);
      EXPECT_TRUE(cancel_warnings(acc.m, from).empty()) << "sent before the watch ended";
      stop(acc.m);
    }
    ASSERT_TRUE(eventually([&] { return reported_status(host(), acc.m.strategy_id, "processStop", from); }))
        << told(host(), acc.m.strategy_id, from);
    ended(acc.m);
    exchange().clear_failures();
    const std::vector<Json> warned = cancel_warnings(acc.m, from);
    ASSERT_EQ(warned.size(), 1u) << told(host(), acc.m.strategy_id, from);
    EXPECT_EQ(warned[0].value("params", Json::object()).value("api_key_list", Json()), Json::array({acc.a}));
    const auto [warning_at, close_at] = warning_and_close(acc.m, from);
    EXPECT_LT(warning_at, close_at) << told(host(), acc.m.strategy_id, from);
    // Trouble on one account is not the master's failure.
    EXPECT_FALSE(reported_status(host(), acc.m.strategy_id, "processError", from))
        << told(host(), acc.m.strategy_id, from);
    EXPECT_EQ(exchange().find_order(acc.b, b.id).state, "open");
  }
}

TEST_F(OrderMonitorMultiEndToEnd, TheAccountListsFaultsAreRefusedAtTheStart) {
  const Accounts acc = contract("ommrefuse");
  struct Case {
    const char* what;
    Json params;
    int code;
    const char* msg;
  };
  const std::vector<Case> cases = {
      {"a repeated key", watch(acc.m, Json::array({entry(acc.a, "1"), entry(acc.b, "2"), entry(acc.a, "3")})), 10016,
       "参数config_list.api_key_id有误"},
      {"an entry without its key", watch(acc.m, Json::array({entry(acc.a, "1"), Json{{"order_id", "2"}}})), 10016,
       "参数config_list.api_key_id有误"},
      {"an empty order id", watch(acc.m, Json::array({entry(acc.a, "1"), entry(acc.b, "")})), 10016,
       "参数config_list.order_id有误"},
      {"no list", watch(acc.m, nullptr), 10016, "参数config_list有误"},
      {"an empty list", watch(acc.m, Json::array()), 10016, "参数config_list有误"},
      {"no pair", Json{{"config_list", Json::array({entry(acc.a, "1")})}}, 10016, "参数identifier有误"},
      {"an entry that is no map", watch(acc.m, Json::array({entry(acc.a, "1"), acc.b})),
       conf::constant_config::COMMON_ERROR_CODE, "初始化失败"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const Json answer = send(command("strategy", acc.m.strategy_id + "-" + std::to_string(++n), c.params));
    EXPECT_EQ(answer.value("success", Json()), false) << c.what << ": " << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << c.what << ": " << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), c.msg) << c.what << ": " << text(answer);
  }
}

}  // namespace
