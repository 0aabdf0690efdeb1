// The single-class customized strategy's own rules through the real engine
// binary on the simulated exchange (reached through the test build's runner
// double): the start-up refusals of what the class does not take, its
// version read after the command list; "market" priced from the book; one
// entry per side; the order tags on the wire; a repeated signal id dropped;
// a reset that takes only the loss exit and ignores one without a
// configuration; the host's stop and the loss exit each stamping the finish
// and leaving the tracked orders, the filled stop-loss reported with what it
// sold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/customize_e2e.h"
#include "support/single_customize_double.h"

using namespace support::customize_e2e;

namespace {

Json single_config(Json commands, Json extra = Json::object()) {
  Json config{{"multiEntry", false}, {"over", 0.01},        {"queue", 1},           {"stopType", "ratio"},
              {"profitNumber", 0.1}, {"lossNumber", 0.1},   {"lossExit", "0"},      {"command", std::move(commands)}};
  for (const auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

Json single_params(const Market& m, Json config, Json extra = Json::object()) {
  Json top{{"version", "v2"}, {std::string(support::single_customize_double::SINGLE_CLASS_KEY), true}};
  for (const auto& [key, value] : extra.items()) top[key] = value;
  return customize_params(m, std::move(config), std::move(top));
}

Json commands_of(std::initializer_list<Json> list) { return Json(list); }

// The order notices that say an order was placed, of one side ("bid", "ask").
std::vector<Json> placed_notices(const TestHost& on, const Market& m, const char* side, std::size_t from) {
  std::vector<Json> out;
  for (const Json& w : order_notices(on, m, from)) {
    const Json params = w.value("params", Json::object());
    if (w.value("warningStatus", Json()) == "success" && params.value("side", Json()) == side) out.push_back(params);
  }
  return out;
}

// The tags ("orders") of the account's placements on the exchange, in order.
std::vector<Json> order_tags(const SimExchange& exchange, const Market& m) {
  std::vector<Json> out;
  for (const Json& request : exchange.requests("createOrder")) {
    if (request.value("api_key_id", Json()) != m.key) continue;
    out.push_back(request.value("send_data", Json::object()).value("orders", Json::object()));
  }
  return out;
}

class CustomizeSingleRulesEndToEnd : public CustomizeEndToEnd {
 protected:
  // The end of a start the strategy refused: the runner's error report,
  // which names the parameter.
  Json refused_start(const Market& m, const Json& params) {
    const std::size_t from = host().frame_count();
    send(command("strategy", m.strategy_id, params));
    return end_report(host(), m.strategy_id, from);
  }
};

TEST_F(CustomizeSingleRulesEndToEnd, AStartIsRefusedForWhatTheClassDoesNotTakeAndItsVersionAfterTheCommandList) {
  const Json good = order_command("enter_long", "market", 1, "cont");
  struct Case {
    std::string name;
    Json config;
    Json extra;
    const char* param;
  };
  std::vector<Case> cases = {
      {"nolist", single_config(Json("enter_long")), Json::object(), "orderConfig.command"},
      {"empty", single_config(Json::array()), Json::object(), "orderConfig.command"},
      {"limit", single_config(commands_of({good, order_command("exit_long", "limit", 1, "cont")})), Json::object(),
       "orderConfig.command.price"},
      {"percent", single_config(commands_of({good, order_command("exit_long", "market", 100, "percent")})),
       Json::object(), "orderConfig.command.unitSymbol"},
      // The version is read after the list is found, before its commands.
      {"v3empty", single_config(Json::array()), Json{{"version", "v3"}}, "orderConfig.command"},
      {"v3limit", single_config(commands_of({order_command("enter_long", "limit", 1, "cont")})), Json{{"version", "v3"}},
       "version"},
      {"v9over", single_config(commands_of({good}), Json{{"over", 0}}), Json{{"version", "v9"}}, "orderConfig.over"},
  };
  int n = 0;
  for (const char* base : {"enter_long", "exit_long", "enter_short", "exit_short"}) {
    for (const char* kind : {"_amount", "_percent"}) {
      const std::string action = std::string(base) + kind;
      cases.push_back({"act" + std::to_string(n++),
                       single_config(commands_of({good, order_command(action.c_str(), "market", 1, "cont", "x")})),
                       Json::object(), "orderConfig.command.action"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = contract("czsr" + c.name, 100);
    const Json end = refused_start(m, single_params(m, c.config, c.extra));
    ASSERT_FALSE(end.is_null()) << told(host(), m.strategy_id);
    EXPECT_EQ(end.value("status", Json()), "processError") << text(end);
    EXPECT_EQ(end.value("msg_key", Json()), "params_error") << text(end);
    EXPECT_EQ(end.value("params", Json::object()).value("param", Json()), c.param) << text(end);
    EXPECT_TRUE(orders_of(exchange(), m).empty());
  }
}

TEST_F(CustomizeSingleRulesEndToEnd, MarketIsPricedFromTheBookOneEntryASideTaggedAndARepeatedIdDropped) {
  const Market m = contract("czsrmarket", 100);
  const std::size_t from = host().frame_count();
  // Extra keys of the engine's other classes are no settings of this one.
  const Json config = single_config(
      commands_of({order_command("enter_long", "market", 0.5, "cont"), order_command("exit_long", "market", 0.5, "cont")}),
      Json{{"baseType", "avg"}, {"stopConfigType", "list"}, {"profitList", "not a list"}});
  // The book goes out on the feed before the strategy starts, so no pass of
  // it sees the one around the last trade.
  exchange().set_book(m.identifier, 99.5, 100.5);
  feed_->publish();
  start(m, single_params(m, config));

  // Script signals' "script_id" and "limitPrice" are not read.
  signal(m, script_signal(m, "enter_long", "in-1", "some-script", 50));
  ASSERT_FALSE(wait_stop(m, "0", from).is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  // The TP/SL record is the class's: no base type.
  const Json protected_info = wait_info(m, [](const Json& r) { return !stop_order_list(r).empty(); }, from);
  ASSERT_FALSE(protected_info.is_null()) << text(last_info(m));
  EXPECT_EQ(text(protected_info).find("base_stop_type"), std::string::npos) << text(protected_info);
  // The second opening of the side is refused while the first is counted.
  signal(m, script_signal(m, "enter_long", "in-2"));
  const Json second = wait_outcome(m, "in-2", from);
  ASSERT_FALSE(second.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(second.value("log_key", Json()), "customizeMaxEntryNumber") << text(second);
  EXPECT_EQ(second.value("status", Json()), "4") << text(second);
  EXPECT_EQ(second.value("action", Json()), "ENTER_LONG") << text(second);

  signal(m, script_signal(m, "exit_long", "out-1"));
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  // Delivered again: dropped. A signal of a new id after it is answered.
  signal(m, script_signal(m, "exit_long", "out-1"));
  signal(m, script_signal(m, "exit_long", "out-2"));
  const Json fresh = wait_outcome(m, "out-2", from);
  ASSERT_FALSE(fresh.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_TRUE(outcomes(m, "out-1", from).empty()) << text(outcomes(m, "out-1", from));
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell").size(), 1u) << describe(exchange(), m);

  // A buy priced at the ask, a sale at the bid, not at the last price.
  const std::vector<Json> bought = placed_notices(host(), m, "bid", from);
  const std::vector<Json> sold = placed_notices(host(), m, "ask", from);
  ASSERT_EQ(bought.size(), 1u) << text(order_notices(host(), m, from));
  ASSERT_EQ(sold.size(), 1u) << text(order_notices(host(), m, from));
  EXPECT_DOUBLE_EQ(figure(bought[0], "price"), 100.5) << text(bought[0]);
  EXPECT_DOUBLE_EQ(figure(sold[0], "price"), 99.5) << text(sold[0]);
  const std::vector<SimOrder> buys = placed(m, "buy");
  EXPECT_EQ(buys[0].type, "market");

  // Each order carries the strategy's tags and no others of the engine's.
  const std::vector<Json> tags = order_tags(exchange(), m);
  ASSERT_EQ(tags.size(), 2u);
  const char* signals[] = {"in-1", "out-1"};
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(tags[i].value("strategy_hash", Json()), hash_of(m)) << text(tags[i]);
    EXPECT_EQ(tags[i].value("signal_id", Json()), signals[i]) << text(tags[i]);
    EXPECT_EQ(tags[i].value("closeType", Json()), "auto") << text(tags[i]);
    EXPECT_FALSE(tags[i].contains("tplpId")) << text(tags[i]);
    EXPECT_FALSE(tags[i].contains("strategy_version")) << text(tags[i]);
  }

  stop(m);
}

TEST_F(CustomizeSingleRulesEndToEnd, AHostStopAndALossExitEachStampTheFinishAndLeaveTheTrackedOrders) {
  // An entry at market, and a sale resting above the price for part of it.
  const Json commands =
      commands_of({order_command("enter_long", "market", 0.5, "cont"), order_command("exit_long", "queue", 0.1, "cont")});
  const Json config = single_config(commands, Json{{"queue", 50}});
  const Market stopped = contract("czsrstop", 100);
  const Market lost = contract("czsrloss", 100);
  std::vector<std::size_t> froms;
  for (const Market* m : {&stopped, &lost}) {
    froms.push_back(host().frame_count());
    start(*m, single_params(*m, config));
  }
  // Only the loss exit of the reset takes effect; a reset without a
  // configuration changes nothing.
  const Json reset = send(command(
      "reset", lost.strategy_id,
      Json{{"orderConfig", Json{{"lossExit", "1"}, {"profitNumber", 0.5}, {"stopType", "diff"}, {"over", 0},
                                {"command", commands_of({order_command("enter_long", "limit", 5, "percent")})}}}}));
  ASSERT_EQ(reset.value("success", Json()), true) << text(reset);
  ASSERT_EQ(send(command("reset", lost.strategy_id, Json::object())).value("success", Json()), true);

  for (std::size_t i = 0; i < 2; ++i) {
    const Market& m = i == 0 ? stopped : lost;
    SCOPED_TRACE(m.strategy_id);
    const Json made = enter(m, "in-1", froms[i]);
    ASSERT_FALSE(made.is_null());
    EXPECT_NEAR(figure(made, "tpPrice"), 110, 0.2) << "the take-profit keeps its settings: " << text(made);
    EXPECT_EQ(placed(m, "buy")[0].type, "market") << "the command keeps its settings";
    signal(m, script_signal(m, "exit_long", "rest-1"));
    ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).size() == 1; })) << describe(exchange(), m);
    ASSERT_FALSE(wait_info(m, [](const Json& r) { return order_list(r).size() == 1; }, froms[i]).is_null())
        << text(last_info(m));
    EXPECT_EQ(last_info(m).value("lossExit", Json()), i == 0 ? "0" : "1") << text(last_info(m));
  }
  const SimOrder resting_stopped = orders_of(exchange(), stopped, true).front();
  const SimOrder resting_lost = orders_of(exchange(), lost, true).front();

  stop(stopped);
  move(lost, 89);
  const Json end = wait_end_report(lost, froms[1]);
  ASSERT_FALSE(end.is_null()) << told(host(), lost.strategy_id, froms[1]);
  EXPECT_EQ(end.value("msg_key", Json()), "lossSuccess") << text(end);

  for (std::size_t i = 0; i < 2; ++i) {
    const Market& m = i == 0 ? stopped : lost;
    SCOPED_TRACE(m.strategy_id);
    const Json last = last_info_before_end(host(), m, froms[i]);
    ASSERT_FALSE(last.is_null()) << told(host(), m.strategy_id, froms[i]);
    EXPECT_GT(figure(last, "finishTime"), 0) << text(last);
    EXPECT_EQ(order_list(last).size(), 1u) << "the tracked sale stays tracked: " << text(last);
  }
  EXPECT_TRUE(exchange().order(resting_stopped.id)->is_open()) << describe(exchange(), stopped);
  EXPECT_TRUE(exchange().order(resting_lost.id)->is_open()) << describe(exchange(), lost);

  // The stop-loss closed what the book held beside the resting sale, and its
  // record came back filled with what it sold.
  const std::vector<SimOrder> sells = placed(lost, "sell");
  ASSERT_EQ(sells.size(), 2u) << describe(exchange(), lost);
  const SimOrder& closed = sells[1];
  EXPECT_EQ(closed.type, "market");
  EXPECT_DOUBLE_EQ(closed.filled, 0.4) << describe(exchange(), lost);
  const Json filled = wait_stop(lost, "2", froms[1], [](const Json& r) { return figure(r, "dealAmount") > 0; });
  ASSERT_FALSE(filled.is_null()) << text(stops(lost, "", froms[1]));
  EXPECT_DOUBLE_EQ(figure(filled, "dealAmount"), closed.filled) << text(filled);
  EXPECT_EQ(filled.value("type", Json()), "sl") << text(filled);
  const std::vector<Json> tags = order_tags(exchange(), lost);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[2].value("closeType", Json()), "sl") << text(tags[2]);
  EXPECT_EQ(tags[2].value("tplpId", Json()), filled.value("id", Json())) << text(tags[2]);
}

}  // namespace
