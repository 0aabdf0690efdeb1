// The strategy runners through the real engine binary, driven as the host
// drives them: the creating command reaches the runner factory, the runner
// asks the host for its pairs' configurations, and its refusals and status
// reports come back over the connection.
//
// The shipped binary builds no implementing class, so a creation that passes
// its runner's checks is refused as unsupported there. The lifecycle runs in
// the test build of the binary, which adds a scripted class for the spot
// dollar-cost averaging runner (tests/support/engine_test_strategies.h).
//
// Each fixture launches one engine for all its tests; strategy ids differ per
// case, so the cases do not meet.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/json_util.h"
#include "support/engine_test_strategies.h"
#include "support/test_host.h"

using lib::Json;
using support::ReceivedFrame;
using support::Reply;
using support::TestHost;
using namespace std::chrono_literals;
namespace scripted = support::engine_test_strategies;

namespace {

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

// The relay's pair records, by identifier, with the fields the runners read.
Json pair_record(const char* trade_type, const char* coin, const char* currency, const char* unit,
                 const char* market) {
  return Json{{"trade_type", trade_type}, {"base_id", coin},         {"quote_id", currency}, {"unit", unit},
              {"market", market},         {"base_coin_type", coin}, {"amount_min", "0.001"}, {"price_min", "0.01"}};
}

const std::map<std::string, Json>& pair_records() {
  static const std::map<std::string, Json> records = {
      {"btc_usdt:binance", pair_record("spot", "BTC", "USDT", "BTC", "binance")},
      {"btc_usdt:okex", pair_record("spot", "BTC", "USDT", "BTC", "okex")},
      {"eth_btc:binance", pair_record("spot", "ETH", "BTC", "ETH", "binance")},
      {"btc_usdt_swap:binance", pair_record("swap", "BTC", "USDT", "BTC", "binance")},
      {"eth_usdt_swap:binance", pair_record("swap", "ETH", "USDT", "ETH", "binance")},
      {"btc_usdt_swap:okex", pair_record("swap", "BTC", "USDT", "BTC", "okex")},
      // Coin-margined: counted in its quote currency.
      {"btc_usd_swap:binance", pair_record("swap", "BTC", "USD", "USD", "binance")},
  };
  return records;
}

constexpr const char* UNKNOWN_PAIR = "missing:pair";

// Answers the engine's single-pair configuration requests: the record under
// its identifier, or an answer without it for a pair the relay does not know.
void serve_pairs(TestHost& host) {
  host.on_method("conf", [](const Json& payload) -> std::optional<Reply> {
    Json data = Json::object();
    const Json identifier = payload.value("db_key", Json(nullptr));
    if (identifier.is_string()) {
      const auto found = pair_records().find(identifier.get<std::string>());
      if (found != pair_records().end()) data[found->first] = found->second;
    }
    return Reply::ok(std::move(data));
  });
}

Json leg(const char* identifier, const char* side) { return Json{{"identifier", identifier}, {"side", side}}; }

Json command(const std::string& method, const Json& strategy_type, const Json& strategy_id,
             Json params = Json::object()) {
  params["method"] = method;
  params["strategy_type"] = strategy_type;
  params["strategy_id"] = strategy_id;
  return params;
}

bool is_log(const ReceivedFrame& frame, const Json& strategy_id, const char* log_key) {
  return frame.type() == "log" && frame.payload.is_object() &&
         frame.payload.value("log_key", Json(nullptr)) == log_key &&
         frame.payload.value("strategy_id", Json(nullptr)) == strategy_id;
}

bool is_status(const ReceivedFrame& frame, const Json& strategy_id, const std::string& status) {
  return is_log(frame, strategy_id, "status") && frame.payload.value("status", Json(nullptr)) == status;
}

// The status reports of one strategy from frame `from` on, as (status, msg_key, params).
std::vector<Json> status_reports(const TestHost& host, const Json& strategy_id, std::size_t from = 0) {
  std::vector<Json> reports;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (!is_log(frames[i], strategy_id, "status")) continue;
    const Json& p = frames[i].payload;
    reports.push_back(Json::array({p.value("status", Json()), p.value("msg_key", Json()), p.value("params", Json())}));
  }
  return reports;
}

// A shared engine per fixture, up and keyed for the whole suite.
class EngineFixture : public ::testing::Test {
 protected:
  static void launch(TestHost::Options options, const std::string& connect_id) {
    host_ = std::make_unique<TestHost>(std::move(options));
    serve_pairs(*host_);
    if (!host_->start(connect_id)) host_.reset();
  }
  static void TearDownTestSuite() { host_.reset(); }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  TestHost& host() { return *host_; }

  // Sends a command and returns its answer, failing the test when none comes.
  Json send(const Json& payload) {
    const auto answer = host_->send_command(payload);
    if (!answer) {
      ADD_FAILURE() << "no answer to " << text(payload);
      return Json::object();
    }
    return *answer;
  }

  // has_strategy answers success while the connection's channel serves a strategy.
  bool has_strategy() { return send(Json{{"method", "has_strategy"}}).value("success", Json()) == true; }

  static inline std::unique_ptr<TestHost> host_;
};

// ---- the shipped binary: every type to its runner, and the runners' refusals

class RunnerDispatch : public EngineFixture {
 protected:
  static void SetUpTestSuite() { launch(TestHost::Options{}, "e2e-runner-dispatch"); }
};

TEST_F(RunnerDispatch, AnUnknownTypeIsRefusedBeforeAnyRunner) {
  struct Case {
    Json type;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"nope", "策略类型有误"},
      // Types are matched exactly.
      {"DCA", "策略类型有误"},
      {"gridopen", "策略类型有误"},
      {"", "策略类型有误"},
      {7, "策略类型有误"},
  };
  int id = 0;
  for (const auto& c : cases) {
    const Json answer = send(command("strategy", c.type, "unknown-" + std::to_string(++id)));
    EXPECT_EQ(answer.value("success", Json()), false) << text(c.type);
    EXPECT_EQ(answer.value("code", Json()), 10003) << text(c.type);
    EXPECT_EQ(answer.value("msg", Json()), c.msg) << text(c.type);
    EXPECT_EQ(answer.value("log_key", Json()), "strategy_type_miss") << text(c.type);
  }
  // Without any type the command server refuses it itself, with its own text.
  Json untyped = command("strategy", nullptr, "unknown-untyped");
  untyped.erase("strategy_type");
  const Json answer = send(untyped);
  EXPECT_EQ(answer.value("code", Json()), 10003);
  EXPECT_EQ(answer.value("msg", Json()), "策略类型缺失");
  EXPECT_FALSE(has_strategy());
}

TEST_F(RunnerDispatch, EveryTypeReachesItsRunnerAndItsClassAnswers) {
  // Parameters that pass each runner's own checks; the pairs are served by the host.
  const Json one_pair{{"identifier", "btc_usdt:binance"}, {"api_key_id", "key-1"}};
  // The "3step" runner builds the spot hedges against a USDT perpetual and
  // against a COIN-M perpetual, either direction, and the hedge of a USDT
  // perpetual against a COIN-M one: their own start-up checks answer (here
  // no operation).
  const std::vector<std::pair<std::string, Json>> pair_hedges = {
      {"usdt against coin",
       {{"primary", leg("btc_usdt_swap:binance", "ask")}, {"secondary", leg("btc_usd_swap:binance", "bid")}}},
      {"positive usdt",
       {{"primary", leg("btc_usdt:binance", "bid")}, {"secondary", leg("btc_usdt_swap:binance", "ask")}}},
      {"reverse coin", {{"primary", leg("btc_usdt:binance", "ask")}, {"secondary", leg("btc_usd_swap:binance", "bid")}}},
      {"positive coin", {{"primary", leg("btc_usdt:binance", "bid")}, {"secondary", leg("btc_usd_swap:binance", "ask")}}},
      {"reverse usdt",
       {{"primary", leg("btc_usdt:binance", "ask")}, {"secondary", leg("btc_usdt_swap:binance", "bid")}}},
  };
  for (const auto& [name, legs] : pair_hedges) {
    const Json hedge = send(command("strategy", "3step", "type-3step-" + name, legs));
    EXPECT_EQ(hedge.value("success", Json()), false) << name << ": " << text(hedge);
    EXPECT_EQ(hedge.value("code", Json()), 10016) << name << ": " << text(hedge);
    EXPECT_EQ(hedge.value("msg", Json()), "参数op有误") << name << ": " << text(hedge);
  }
  // The one-click runner builds the Binance USDT hedge for a spot pair and
  // its USDT perpetual: its own start-up checks answer (here no investment).
  const Json one_click = send(command("strategy", "auto_one", "type-auto_one-binance",
                                      Json{{"primary", {{"identifier", "btc_usdt:binance"}, {"side", "bid"},
                                                        {"api_key_id", "key-1"}}},
                                           {"secondary", leg("btc_usdt_swap:binance", "ask")}}));
  EXPECT_EQ(one_click.value("success", Json()), false) << text(one_click);
  EXPECT_EQ(one_click.value("code", Json()), 10016) << text(one_click);
  EXPECT_EQ(one_click.value("msg", Json()), "参数trade有误") << text(one_click);
  // And the OKX USDT hedge for a spot pair and its USDT perpetual.
  const Json okx_one_click = send(command("strategy", "auto_one", "type-auto_one",
                                          Json{{"primary", {{"identifier", "btc_usdt:okex"}, {"side", "bid"},
                                                            {"api_key_id", "key-1"}}},
                                               {"secondary", leg("btc_usdt_swap:okex", "ask")}}));
  EXPECT_EQ(okx_one_click.value("success", Json()), false) << text(okx_one_click);
  EXPECT_EQ(okx_one_click.value("code", Json()), 10016) << text(okx_one_click);
  EXPECT_EQ(okx_one_click.value("msg", Json()), "参数trade有误") << text(okx_one_click);
  // The multi-account split builds its master: its own start-up checks
  // answer (here no side).
  const Json split_multi = send(command("strategy", "splitMulti", "type-splitMulti", one_pair));
  EXPECT_EQ(split_multi.value("success", Json()), false) << text(split_multi);
  EXPECT_EQ(split_multi.value("code", Json()), 10016) << text(split_multi);
  EXPECT_EQ(split_multi.value("msg", Json()), "参数order_side有误") << text(split_multi);
  // The maker-market runner builds its pair: its own start-up checks answer
  // (here the primary leg's key missing).
  const Json maker = send(command("strategy", "profession_maker_order", "type-profession_maker_order",
                                  Json{{"primary", leg("btc_usdt:binance", "bid")}}));
  EXPECT_EQ(maker.value("success", Json()), false) << text(maker);
  EXPECT_EQ(maker.value("code", Json()), 10016) << text(maker);
  EXPECT_EQ(maker.value("msg", Json()), "参数primary.api_key_id有误") << text(maker);
  // The multi-account signal runner builds its strategy: its own start-up
  // checks answer (here no account list).
  const Json signal_multi = send(command("strategy", "signal_multi", "type-signal_multi", one_pair));
  EXPECT_EQ(signal_multi.value("success", Json()), false) << text(signal_multi);
  EXPECT_EQ(signal_multi.value("code", Json()), 10016) << text(signal_multi);
  EXPECT_EQ(signal_multi.value("msg", Json()), "参数config_list有误") << text(signal_multi);
  // The opening grab's runner builds its strategy: its own start-up checks
  // answer (here no order list).
  const Json grab = send(command("strategy", "grab_open", "type-grab_open", one_pair));
  EXPECT_EQ(grab.value("success", Json()), false) << text(grab);
  EXPECT_EQ(grab.value("code", Json()), 10016) << text(grab);
  EXPECT_EQ(grab.value("msg", Json()), "参数order_list有误") << text(grab);
  // The triangle runner builds the spot-contract triangle for a spot pair and
  // two contracts closing a triangle: its own start-up checks answer.
  const Json triangle = send(command("strategy", "triArb", "type-triArb",
                                     Json{{"primary", leg("eth_btc:binance", "bid")},
                                          {"secondary", leg("eth_usdt_swap:binance", "ask")},
                                          {"tertiary", leg("btc_usdt_swap:binance", "ask")}}));
  EXPECT_EQ(triangle.value("success", Json()), false) << text(triangle);
  EXPECT_EQ(triangle.value("code", Json()), 10016) << text(triangle);
  EXPECT_EQ(triangle.value("strategyStatus", Json()), "initFailed") << text(triangle);
  // The spot spread's runner builds its strategy for a spot secondary pair:
  // both legs' pairs are found, then the traded leg's account is missing.
  const Json spread = send(command("strategy", "spread", "type-spread",
                                   Json{{"primary", leg("btc_usdt:okex", "bid")},
                                        {"secondary", leg("btc_usdt:binance", "ask")}}));
  EXPECT_EQ(spread.value("success", Json()), false) << text(spread);
  EXPECT_EQ(spread.value("code", Json()), 10016) << text(spread);
  EXPECT_EQ(spread.value("msg", Json()), "参数api_key_id有误") << text(spread);
  EXPECT_EQ(spread.value("strategyStatus", Json()), "initFailed") << text(spread);
  // The spread runner builds the spot-to-spot spread for two spot pairs: its
  // own start-up checks answer (here the legs' price type missing).
  const Json spot_spread = send(command("strategy", "arb", "type-arb",
                                        Json{{"primary", leg("btc_usdt:binance", "bid")},
                                             {"secondary", leg("btc_usdt:okex", "ask")}}));
  EXPECT_EQ(spot_spread.value("success", Json()), false) << text(spot_spread);
  EXPECT_EQ(spot_spread.value("code", Json()), 10016) << text(spot_spread);
  EXPECT_EQ(spot_spread.value("msg", Json()), "参数primary.priceType有误") << text(spot_spread);
  // The hedged runner builds the hedged grid for a spot pair and its USDT
  // swap: its own start-up checks answer (here the swap leg's leverage missing).
  const Json hedged = send(command("strategy", "hedgedGrid", "type-hedgedGrid",
                                   Json{{"spot", {{"identifier", "btc_usdt:binance"}}},
                                        {"future", {{"identifier", "btc_usdt_swap:binance"}}}}));
  EXPECT_EQ(hedged.value("success", Json()), false) << text(hedged);
  EXPECT_EQ(hedged.value("code", Json()), 10016) << text(hedged);
  EXPECT_EQ(hedged.value("msg", Json()), "参数future.leverage有误") << text(hedged);
  EXPECT_EQ(hedged.value("strategyStatus", Json()), "initFailed") << text(hedged);
  // The account stop's runner builds its strategy: its own start-up checks
  // answer (here a take-profit that is no number).
  Json stop_params = one_pair;
  stop_params["profitValue"] = "abc";
  const Json account_stop = send(command("strategy", "globalPositionStop", "type-globalPositionStop", stop_params));
  EXPECT_EQ(account_stop.value("success", Json()), false) << text(account_stop);
  EXPECT_EQ(account_stop.value("code", Json()), 10016) << text(account_stop);
  EXPECT_EQ(account_stop.value("msg", Json()), "参数profitValue有误") << text(account_stop);
  // So does the multi-account stop's (here no account listed).
  const Json multi_stop =
      send(command("strategy", "globalPositionStopMulti", "type-globalPositionStopMulti", one_pair));
  EXPECT_EQ(multi_stop.value("success", Json()), false) << text(multi_stop);
  EXPECT_EQ(multi_stop.value("code", Json()), 10016) << text(multi_stop);
  EXPECT_EQ(multi_stop.value("msg", Json()), "参数config_list有误") << text(multi_stop);
  // The subscription buy's runner builds its strategy: its own start-up
  // checks answer (here no investment).
  const Json ieo = send(command("strategy", "ieo", "type-ieo", one_pair));
  EXPECT_EQ(ieo.value("success", Json()), false) << text(ieo);
  EXPECT_EQ(ieo.value("code", Json()), 10016) << text(ieo);
  EXPECT_EQ(ieo.value("msg", Json()), "参数initCurrency有误") << text(ieo);
  // And the timed close's (here no time set).
  const Json timed = send(command("strategy", "timedClose", "type-timedClose", one_pair));
  EXPECT_EQ(timed.value("success", Json()), false) << text(timed);
  EXPECT_EQ(timed.value("code", Json()), 10016) << text(timed);
  EXPECT_EQ(timed.value("msg", Json()), "参数opTime有误") << text(timed);
  // And the plan order's (here no side given).
  const Json plan = send(command("strategy", "stop_order", "type-stop_order", one_pair));
  EXPECT_EQ(plan.value("success", Json()), false) << text(plan);
  EXPECT_EQ(plan.value("code", Json()), 10016) << text(plan);
  EXPECT_EQ(plan.value("msg", Json()), "参数order_side有误") << text(plan);
  // And the order monitor's (here no order named).
  const Json monitor = send(command("strategy", "orderMonitor", "type-orderMonitor", one_pair));
  EXPECT_EQ(monitor.value("success", Json()), false) << text(monitor);
  EXPECT_EQ(monitor.value("code", Json()), 10016) << text(monitor);
  EXPECT_EQ(monitor.value("msg", Json()), "参数order_id有误") << text(monitor);
  // And the drawn-line order's (here no side given).
  const Json draw = send(command("strategy", "draw", "type-draw", one_pair));
  EXPECT_EQ(draw.value("success", Json()), false) << text(draw);
  EXPECT_EQ(draw.value("code", Json()), 10016) << text(draw);
  EXPECT_EQ(draw.value("msg", Json()), "参数order_side有误") << text(draw);
  // The script runner builds the spot class for a spot pair: its own start-up
  // checks answer (here the account key missing).
  const Json customize = send(command("strategy", "customize", "type-customize",
                                      Json{{"identifier", "btc_usdt:binance"}, {"strategyHash", "script-1"}}));
  EXPECT_EQ(customize.value("success", Json()), false) << text(customize);
  EXPECT_EQ(customize.value("code", Json()), 10016) << text(customize);
  EXPECT_EQ(customize.value("msg", Json()), "参数api_key_id有误");
  EXPECT_EQ(customize.value("strategyStatus", Json()), "initFailed");
  // The copy-trading runner builds its strategy: its own start-up checks
  // answer (here the followed market missing).
  const Json follow = send(command("strategy", "follow", "type-follow", one_pair));
  EXPECT_EQ(follow.value("success", Json()), false) << text(follow);
  EXPECT_EQ(follow.value("code", Json()), 10016) << text(follow);
  EXPECT_EQ(follow.value("msg", Json()), "参数followTradeType有误");
  EXPECT_EQ(follow.value("strategyStatus", Json()), "initFailed");
  // The grid runner builds the spot grid for a spot pair: its own start-up
  // checks answer (here the first grid parameter missing).
  const Json grid = send(command("strategy", "gridOpen", "type-gridOpen", one_pair));
  EXPECT_EQ(grid.value("success", Json()), false) << text(grid);
  EXPECT_EQ(grid.value("code", Json()), 10016) << text(grid);
  EXPECT_EQ(grid.value("msg", Json()), "参数maxPrice有误");
  EXPECT_EQ(grid.value("strategyStatus", Json()), "initFailed");
  // The DCA runner builds the spot DCA for a spot pair: its own start-up
  // checks answer (here the first DCA parameter missing).
  const Json dca = send(command("strategy", "dca", "type-dca", one_pair));
  EXPECT_EQ(dca.value("success", Json()), false) << text(dca);
  EXPECT_EQ(dca.value("code", Json()), 10016) << text(dca);
  EXPECT_EQ(dca.value("msg", Json()), "参数priceRatio有误");
  EXPECT_EQ(dca.value("strategyStatus", Json()), "initFailed");
  // The multi-coin DCA runner builds its manager: its own start-up checks
  // answer (here the list of pairs missing).
  const Json multi_dca = send(command("strategy", "multiDca", "type-multiDca", one_pair));
  EXPECT_EQ(multi_dca.value("success", Json()), false) << text(multi_dca);
  EXPECT_EQ(multi_dca.value("code", Json()), 10016) << text(multi_dca);
  EXPECT_EQ(multi_dca.value("msg", Json()), "参数identifiers有误");
  EXPECT_EQ(multi_dca.value("strategyStatus", Json()), "initFailed");
  // The TWAP runner builds the time-weighted execution: its own start-up
  // checks answer (here the side missing).
  const Json twap = send(command("strategy", "twap", "type-twap", one_pair));
  EXPECT_EQ(twap.value("success", Json()), false) << text(twap);
  EXPECT_EQ(twap.value("code", Json()), 10016) << text(twap);
  EXPECT_EQ(twap.value("msg", Json()), "参数orderSide有误");
  // The split runner builds the split order: its own start-up checks answer
  // (here the side of the order missing).
  const Json split = send(command("strategy", "split_order", "type-split_order", one_pair));
  EXPECT_EQ(split.value("success", Json()), false) << text(split);
  EXPECT_EQ(split.value("code", Json()), 10016) << text(split);
  EXPECT_EQ(split.value("msg", Json()), "参数order_side有误");
  // The iceberg runner builds the iceberg: its own start-up checks answer.
  const Json iceberg = send(command("strategy", "iceberg", "type-iceberg", one_pair));
  EXPECT_EQ(iceberg.value("success", Json()), false) << text(iceberg);
  EXPECT_EQ(iceberg.value("code", Json()), 10016) << text(iceberg);
  EXPECT_EQ(iceberg.value("msg", Json()), "参数op有误");
  EXPECT_EQ(iceberg.value("strategyStatus", Json()), "initFailed");
  // The signal order runner builds the spot variant for a spot pair: its own
  // start-up checks answer (here the side missing).
  const Json signal = send(command("strategy", "signal_order", "type-signal_order", one_pair));
  EXPECT_EQ(signal.value("success", Json()), false) << text(signal);
  EXPECT_EQ(signal.value("code", Json()), 10016) << text(signal);
  EXPECT_EQ(signal.value("msg", Json()), "参数side有误");
  EXPECT_EQ(signal.value("strategyStatus", Json()), "initFailed");
  // A refused creation leaves nothing registered.
  EXPECT_FALSE(has_strategy());
}

TEST_F(RunnerDispatch, ParameterErrorsComeBackWithTheirFields) {
  struct Case {
    const char* name;
    const char* type;
    Json params;
    int code;
    std::string msg;
    std::string log_key;
    Json params_out;
    std::string process_status;
    // Second-generation runners report the failure before the answer; the others do not.
    bool reported;
  };
  const Json none = nullptr;
  const Json spot = Json{{"identifier", "btc_usdt:binance"}};
  const Json swap = Json{{"identifier", "btc_usdt_swap:binance"}};
  const std::vector<Case> cases = {
      {"dca without pair", "dca", Json::object(), 10013, "获取交易对None配置有误", "trading_conf_error",
       {{"trading", none}}, "processPaused", true},
      {"dca unknown pair", "dca", {{"identifier", UNKNOWN_PAIR}}, 10013, "获取交易对missing:pair配置有误",
       "trading_conf_error", {{"trading", UNKNOWN_PAIR}}, "processPaused", true},
      {"dca coin-margined", "dca", {{"identifier", "btc_usd_swap:binance"}}, 10015, "暂不支持该类型套利策略",
       "strategy_not_support", Json::object(), "processError", true},
      {"grid without pair", "gridOpen", Json::object(), 10013, "获取交易对None配置有误", "trading_conf_error",
       {{"trading", none}}, "processError", true},
      {"signal without pair", "signal_order", Json::object(), 10013, "获取交易对None配置有误", "trading_conf_error",
       {{"trading", none}}, "processError", true},
      {"customize without script", "customize", {{"identifier", "btc_usdt:binance"}}, 10016, "参数strategyHash有误",
       "params_error", {{"param", "strategyHash"}}, "processError", true},
      {"arb without primary", "arb", {{"secondary", leg("btc_usdt:okex", "ask")}}, 10016, "参数primary有误",
       "params_error", {{"param", "primary"}}, "processError", true},
      {"arb primary side", "arb", {{"primary", leg("btc_usdt:binance", "buy")}, {"secondary", leg("btc_usdt:okex", "ask")}},
       10016, "参数primary.side有误", "params_error", {{"param", "primary.side"}}, "processError", true},
      {"arb secondary identifier", "arb", {{"primary", leg("btc_usdt:binance", "bid")}, {"secondary", {{"side", "ask"}}}},
       10016, "参数secondary.identifier有误", "params_error", {{"param", "secondary.identifier"}}, "processError", true},
      {"arb same sides", "arb", {{"primary", leg("btc_usdt:binance", "bid")}, {"secondary", leg("btc_usdt:okex", "bid")}},
       10014, "交易对买卖方向需要相反", "the_same_order_side", Json::object(), "processError", true},
      {"arb unknown pair", "arb", {{"primary", leg("btc_usdt:binance", "bid")}, {"secondary", leg(UNKNOWN_PAIR, "ask")}},
       10013, "获取交易对missing:pair配置有误", "trading_conf_error", {{"trading", UNKNOWN_PAIR}}, "processPaused", true},
      {"hedge without secondary", "3step", {{"primary", leg("btc_usdt:binance", "bid")}}, 10016, "参数secondary有误",
       "params_error", {{"param", "secondary"}}, "processError", false},
      {"hedge primary identifier", "3step", {{"primary", {{"side", "bid"}}}, {"secondary", leg("btc_usdt_swap:binance", "ask")}},
       10016, "参数primary.identifier有误", "params_error", {{"param", "primary.identifier"}}, "processError", false},
      {"one-click hedge same sides", "auto_one",
       {{"primary", {{"identifier", "btc_usdt:binance"}, {"side", "bid"}, {"api_key_id", "key-1"}}},
        {"secondary", leg("btc_usdt_swap:binance", "bid")}},
       10014, "交易对买卖方向需要相反", "the_same_order_side", Json::object(), "processError", false},
      {"one-click hedge unknown pair", "auto_one",
       {{"primary", {{"identifier", UNKNOWN_PAIR}, {"side", "bid"}, {"api_key_id", "key-1"}}},
        {"secondary", leg("btc_usdt_swap:binance", "ask")}},
       10013, "获取交易对missing:pair配置有误", "trading_conf_error", {{"trading", UNKNOWN_PAIR}}, "processError", false},
      {"hedged grid without future", "hedgedGrid", {{"spot", spot}}, 10016, "参数future有误", "params_error",
       {{"param", "future"}}, "processError", true},
      {"hedged grid spot identifier", "hedgedGrid", {{"spot", {{"side", "bid"}}}, {"future", swap}}, 10016,
       "参数spot.identifier有误", "params_error", {{"param", "spot.identifier"}}, "processError", true},
      {"hedged grid unknown future", "hedgedGrid", {{"spot", spot}, {"future", {{"identifier", UNKNOWN_PAIR}}}}, 10013,
       "获取交易对missing:pair配置有误", "trading_conf_error", {{"trading", UNKNOWN_PAIR}}, "processError", true},
      {"triangle tertiary side", "triArb",
       {{"primary", leg("eth_btc:binance", "bid")}, {"secondary", leg("eth_usdt_swap:binance", "ask")},
        {"tertiary", {{"identifier", "btc_usdt_swap:binance"}}}},
       10016, "参数tertiary.side有误", "params_error", {{"param", "tertiary.side"}}, "processError", true},
      {"triangle not closed", "triArb",
       {{"primary", leg("eth_btc:binance", "bid")}, {"secondary", leg("btc_usdt_swap:binance", "ask")},
        {"tertiary", leg("btc_usdt_swap:binance", "ask")}},
       10016, "参数identifier有误", "params_error", {{"param", "identifier"}}, "processError", true},
      {"spread without secondary pair", "spread", {{"secondary", {{"side", "ask"}}}}, 10013, "获取交易对None配置有误",
       "trading_conf_error", {{"trading", none}}, "processError", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const Json strategy_id = "param-" + std::to_string(++n);
    const std::size_t from = host().frame_count();
    const Json id = host().send_command_nowait(command("strategy", c.type, strategy_id, c.params));
    const auto answer = host().wait_response(id);
    ASSERT_TRUE(answer) << c.name << ": no answer";
    EXPECT_EQ(answer->value("success", Json()), false) << c.name;
    EXPECT_EQ(answer->value("code", Json()), c.code) << c.name << ": " << text(*answer);
    EXPECT_EQ(answer->value("msg", Json()), c.msg) << c.name;
    EXPECT_EQ(answer->value("log_key", Json()), c.log_key) << c.name;
    EXPECT_EQ(text(answer->value("params", Json())), text(c.params_out)) << c.name;
    EXPECT_EQ(answer->value("processStatus", Json()), c.process_status) << c.name;

    // The report, when there is one, came before the answer.
    const auto reports = status_reports(host(), strategy_id, from);
    if (c.reported) {
      ASSERT_EQ(reports.size(), 1u) << c.name;
      EXPECT_EQ(text(reports[0]), text(Json::array({c.process_status, c.log_key, c.params_out}))) << c.name;
    } else {
      EXPECT_TRUE(reports.empty()) << c.name << ": " << text(reports);
    }
  }
  EXPECT_FALSE(has_strategy());
}

// ---- the test build: a scripted implementation through its whole life

class RunnerLifecycle : public EngineFixture {
 protected:
  static void SetUpTestSuite() {
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    launch(std::move(options), "e2e-runner-lifecycle");
  }

  // The scripted class serves the spot pair of the DCA runner.
  Json create(const Json& strategy_id, std::string_view behaviour = scripted::RUN) {
    Json params{{"identifier", "btc_usdt:binance"}};
    params[std::string(scripted::BEHAVIOUR_KEY)] = std::string(behaviour);
    return send(command("strategy", "dca", strategy_id, std::move(params)));
  }

  // The first status report of the strategy with this status from frame `from` on.
  std::optional<ReceivedFrame> status(const Json& strategy_id, const std::string& value, std::size_t from) {
    return host().wait_frame([&](const ReceivedFrame& f) { return is_status(f, strategy_id, value); }, from);
  }
  std::optional<ReceivedFrame> log(const Json& strategy_id, const char* log_key, std::size_t from) {
    return host().wait_frame([&](const ReceivedFrame& f) { return is_log(f, strategy_id, log_key); }, from);
  }

  // Whether has_strategy turns false within a short while: the runner leaves
  // the server right after its last report.
  bool deregistered() {
    for (int i = 0; i < 20; ++i) {
      if (!has_strategy()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static std::size_t index_of(const std::optional<ReceivedFrame>& frame, const TestHost& host) {
    const auto frames = host.frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].text == frame->text) return i;
    }
    return frames.size();
  }
};

TEST_F(RunnerLifecycle, StartPauseResumeStopOnTheSameObject) {
  const Json id = "life-1";
  const std::size_t from = host().frame_count();
  const Json created = create(id);
  ASSERT_EQ(created.value("success", Json()), true) << text(created);
  EXPECT_EQ(created.value("code", Json()), 200);

  const auto started = status(id, "processRunning", from);
  ASSERT_TRUE(started) << "no start report";
  EXPECT_EQ(started->payload.value("msg_key", Json()), "running");
  EXPECT_EQ(started->payload.value("strategy_type", Json()), "dca");
  const Json first = started->payload.value("params", Json());
  ASSERT_TRUE(first.is_object()) << started->payload;
  EXPECT_EQ(first.value("starts", Json()), 1);
  const Json object = first.value("object", Json());
  EXPECT_TRUE(has_strategy());

  // Pause: the receipt, then "processPausing", then "processPaused"; the runner stays.
  const std::size_t before_pause = host().frame_count();
  const Json paused_answer = send(command("pause", "dca", id));
  EXPECT_EQ(paused_answer.value("success", Json()), true) << text(paused_answer);
  const auto receipt = log(id, "receivePause", before_pause);
  const auto pausing = status(id, "processPausing", before_pause);
  const auto paused = status(id, "processPaused", before_pause);
  ASSERT_TRUE(receipt && pausing && paused) << text(status_reports(host(), id, before_pause));
  EXPECT_LT(index_of(receipt, host()), index_of(pausing, host()));
  EXPECT_LT(index_of(pausing, host()), index_of(paused, host()));
  EXPECT_EQ(pausing->payload.value("msg_key", Json()), "");
  EXPECT_EQ(paused->payload.value("msg_key", Json()), "");
  EXPECT_TRUE(has_strategy()) << "a paused runner must stay registered";

  // Resume: the very object that was paused starts a second time.
  const std::size_t before_resume = host().frame_count();
  const Json resumed_answer = send(command("start", "dca", id));
  EXPECT_EQ(resumed_answer.value("success", Json()), true) << text(resumed_answer);
  const auto resumed = status(id, "processRunning", before_resume);
  ASSERT_TRUE(resumed) << "no report of the resumed start";
  EXPECT_EQ(text(resumed->payload.value("params", Json())), text(Json{{"object", object}, {"starts", 2}}));

  // Stop: the receipt, "processStopping", "processStop", and the runner is gone.
  const std::size_t before_stop = host().frame_count();
  const Json stopped_answer = send(command("stop", "dca", id));
  EXPECT_EQ(stopped_answer.value("success", Json()), true) << text(stopped_answer);
  const auto stop_receipt = log(id, "receiveStop", before_stop);
  const auto stopping = status(id, "processStopping", before_stop);
  const auto stopped = status(id, "processStop", before_stop);
  ASSERT_TRUE(stop_receipt && stopping && stopped) << text(status_reports(host(), id, before_stop));
  EXPECT_LT(index_of(stop_receipt, host()), index_of(stopping, host()));
  EXPECT_LT(index_of(stopping, host()), index_of(stopped, host()));
  EXPECT_EQ(stopped->payload.value("msg_key", Json()), "");
  EXPECT_TRUE(deregistered()) << "has_strategy still lists the stopped strategy";
  const Json again = send(command("start", "dca", id));
  EXPECT_EQ(again.value("code", Json()), 10005) << text(again);
  EXPECT_EQ(again.value("msg", Json()), "策略不存在");
  // Nothing else was reported for it: the whole life in order.
  const auto reports = status_reports(host(), id, from);
  std::vector<std::string> seen;
  for (const Json& r : reports) seen.push_back(r[0].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"processRunning", "processPausing", "processPaused", "processRunning",
                                            "processStopping", "processStop"}));
}

TEST_F(RunnerLifecycle, AFailedEndIsReportedAsAnErrorAndDeregisters) {
  const Json id = "life-error-stop";
  const std::size_t from = host().frame_count();
  const Json created = create(id, scripted::ERROR_STOP);
  ASSERT_EQ(created.value("success", Json()), true) << text(created);
  const auto error = status(id, "processError", from);
  ASSERT_TRUE(error) << text(status_reports(host(), id, from));
  EXPECT_EQ(error->payload.value("msg_key", Json()), std::string(scripted::ERROR_STOP_KEY));
  EXPECT_EQ(error->payload.value("params", Json()).value("starts", Json()), 1);
  EXPECT_TRUE(deregistered());
  const auto reports = status_reports(host(), id, from);
  ASSERT_EQ(reports.size(), 2u) << text(reports);
  EXPECT_EQ(reports[0][0], "processRunning");
  const Json stop = send(command("stop", "dca", id));
  EXPECT_EQ(stop.value("code", Json()), 10005) << text(stop);
}

TEST_F(RunnerLifecycle, AFailingRunIsReportedAndTheRunnerCanStillBeStopped) {
  const Json id = "life-fail-start";
  const std::size_t from = host().frame_count();
  // The run is queued: the creation itself succeeds.
  const Json created = create(id, scripted::FAIL_START);
  ASSERT_EQ(created.value("success", Json()), true) << text(created);
  const auto error = status(id, "processError", from);
  ASSERT_TRUE(error) << text(status_reports(host(), id, from));
  EXPECT_EQ(error->payload.value("msg_key", Json()), "processError");
  EXPECT_EQ(text(error->payload.value("params", Json())), text(Json{{"error", std::string(scripted::FAIL_START_TEXT)}}));
  EXPECT_TRUE(has_strategy()) << "the failed runner is still the host's to stop";

  // Stopping a strategy that no longer runs ends it at once.
  const std::size_t before_stop = host().frame_count();
  const Json stopped = send(command("stop", "dca", id));
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  ASSERT_TRUE(status(id, "processStop", before_stop)) << text(status_reports(host(), id, before_stop));
  EXPECT_TRUE(deregistered());
  const auto reports = status_reports(host(), id, from);
  ASSERT_EQ(reports.size(), 3u) << text(reports);
  EXPECT_EQ(reports[1][0], "processStopping");
}

TEST_F(RunnerLifecycle, AnImplementationThatRefusesItsParametersIsReportedAndNotRegistered) {
  const Json id = "life-fail-init";
  const std::size_t from = host().frame_count();
  const Json answer = create(id, scripted::FAIL_INIT);
  EXPECT_EQ(answer.value("success", Json()), false);
  EXPECT_EQ(answer.value("code", Json()), 10016) << text(answer);
  EXPECT_EQ(answer.value("msg", Json()), "参数amount有误");
  EXPECT_EQ(answer.value("log_key", Json()), "params_error");
  EXPECT_EQ(text(answer.value("params", Json())), text(Json{{"param", "amount"}}));
  const auto reports = status_reports(host(), id, from);
  ASSERT_EQ(reports.size(), 1u) << text(reports);
  EXPECT_EQ(text(reports[0]), text(Json::array({"processError", "params_error", Json{{"param", "amount"}}})));
  EXPECT_FALSE(has_strategy());
}

}  // namespace
