// The data-access objects in the real engine binary, with the test host as
// the relay: a scripted strategy of the test build runs a data-access script
// (tests/support/engine_test_dao_probe.h) through its runner's request
// channel, and reports the results with its start. The host answers the pair
// configurations and the relay paths, and sees every request and host log.
//
// One engine serves the whole suite; the candle and fee stores are
// process-wide, so each case uses pairs or keys of its own where they matter.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/engine_test_dao_probe.h"
#include "support/engine_test_strategies.h"
#include "support/probe_script.h"
#include "support/test_host.h"

using lib::Json;
using support::ReceivedFrame;
using support::Reply;
using support::TestHost;
namespace probe = support::engine_test_dao_probe;
namespace scripted = support::engine_test_strategies;

namespace {

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

// A relay pair record with the fields the factory and the objects read.
Json pair_record(const char* name, const char* symbol, const char* trade_type, const char* coin,
                 const char* currency, const char* unit, const char* market) {
  return Json{{"name", name},         {"instrument_id", symbol}, {"trade_type", trade_type},
              {"base_id", coin},      {"quote_id", currency},    {"unit", unit},
              {"market", market},     {"amount_precision", 4},   {"price_precision", 2},
              {"amount_min", "0.001"}, {"price_min", "0.01"}};
}

const std::map<std::string, Json>& pair_records() {
  static const std::map<std::string, Json> records = [] {
    std::map<std::string, Json> r;
    r["btc_usdt:binance"] = pair_record("BTC/USDT", "BTCUSDT", "spot", "BTC", "USDT", "BTC", "binance");
    r["eth_usdt:binance"] = pair_record("ETH/USDT", "ETHUSDT", "spot", "ETH", "USDT", "ETH", "binance");
    r["sol_usdt:binance"] = pair_record("SOL/USDT", "SOLUSDT", "spot", "SOL", "USDT", "SOL", "binance");
    r["xrp_usdt:binance"] = pair_record("XRP/USDT", "XRPUSDT", "spot", "XRP", "USDT", "XRP", "binance");
    r["btc_usdt_swap:binance"] = pair_record("BTC/USDT", "BTCUSDT", "swap", "BTC", "USDT", "BTC", "binance");
    r["btc_usd_swap:binance"] = pair_record("BTC/USD", "BTCUSD_PERP", "swap", "BTC", "USD", "USD", "binance");
    r["btc_usdt:okex"] = pair_record("BTC/USDT", "BTC-USDT", "spot", "BTC", "USDT", "BTC", "okex");
    r["btc_usdt_swap:gate"] = pair_record("BTC/USDT", "BTC_USDT", "swap", "BTC", "USDT", "BTC", "gate");
    r["btc_usdt:huobipro"] = pair_record("BTC/USDT", "btcusdt", "spot", "BTC", "USDT", "BTC", "huobipro");
    r["btc_usdt:pionex"] = pair_record("BTC/USDT", "BTC_USDT", "spot", "BTC", "USDT", "BTC", "pionex");
    r["btc_usdt_future:huobipro"] = pair_record("BTC/USDT", "BTC-USDT", "future", "BTC", "USDT", "USDT", "huobipro");
    r["btc_usdt_option:okex"] = pair_record("BTC/USDT", "BTC-USD-O", "option", "BTC", "USDT", "BTC", "okex");
    // Known to the relay, but without an exchange symbol.
    Json nameless = pair_record("ADA/USDT", "ADAUSDT", "spot", "ADA", "USDT", "ADA", "binance");
    nameless.erase("instrument_id");
    r["ada_usdt:binance"] = nameless;
    return r;
  }();
  return records;
}

constexpr const char* UNKNOWN_PAIR = "missing:pair";

Json step(const char* op, Json fields = Json::object()) {
  fields["op"] = op;
  return fields;
}

bool is_log(const ReceivedFrame& frame, const Json& strategy_id, const char* log_key) {
  return frame.type() == "log" && frame.payload.is_object() &&
         frame.payload.value("log_key", Json(nullptr)) == log_key &&
         frame.payload.value("strategy_id", Json(nullptr)) == strategy_id;
}

// The host logs of one strategy whose key is among `keys`, from frame `from`
// on, as (log_key, log_type, params).
std::vector<Json> host_logs(const TestHost& host, const Json& strategy_id, const std::vector<std::string>& keys,
                            std::size_t from = 0) {
  std::vector<Json> out;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    for (const auto& key : keys) {
      if (!is_log(frames[i], strategy_id, key.c_str())) continue;
      const Json& p = frames[i].payload;
      out.push_back(Json::array({p.value("log_key", Json()), p.value("log_type", Json()), p.value("params", Json())}));
    }
  }
  return out;
}

class DaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    host_ = std::make_unique<TestHost>(std::move(options));
    serve(*host_);
    if (!host_->start("e2e-data-access")) host_.reset();
  }
  static void TearDownTestSuite() { host_.reset(); }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  TestHost& host() { return *host_; }

  // What the host was asked, by relay path or method, over the whole suite.
  static int asked(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_[what];
  }
  static Json last_request(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_[what];
  }

  // Runs a script in a new strategy and answers its results (one per step),
  // then stops the strategy.
  Json run_script(const Json& strategy_id, const Json& script) {
    return support::run_probe_script(host(), strategy_id, script);
  }

 private:
  static void count(const std::string& what, const Json& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++asked_[what];
    last_[what] = payload;
  }

  static void serve(TestHost& host) {
    host.on_method("conf", [](const Json& payload) -> std::optional<Reply> {
      Json data = Json::object();
      const Json identifier = payload.value("db_key", Json(nullptr));
      count("conf:" + (identifier.is_string() ? identifier.get<std::string>() : text(identifier)), payload);
      if (identifier.is_string()) {
        const auto found = pair_records().find(identifier.get<std::string>());
        if (found != pair_records().end()) data[found->first] = found->second;
      }
      return Reply::ok(std::move(data));
    });
    // Placements: the price names the relay's answer, the amount tags the message.
    host.on_path(std::string(probe::PLACE_PATH), [](const Json& payload) -> std::optional<Reply> {
      count("place", payload);
      const Json send_data = payload.value("send_data", Json::object());
      const Json price = send_data.value("price", Json());
      const std::string tag = text(send_data.value("amount", Json()));
      if (price == 1) return Reply::fail(10006, "refused " + tag);
      if (price == 2) return Reply::fail(10001, "busy " + tag);
      return Reply::ok(Json{{"order", {{"orderId", "placed-" + tag}, {"clientId", "client-" + tag}}}});
    });
    host.on_path(std::string(probe::ORDER_PATH), [](const Json& payload) -> std::optional<Reply> {
      count("order", payload);
      const Json order_id = payload.value("send_data", Json::object()).value("orderId", Json());
      if (order_id == "gone") return Reply::fail(10002, "no such order");
      if (order_id == "broken") return Reply::fail(10006, "relay down");
      return Reply::ok(Json{{"order", full_order_record()}});
    });
    host.on_path("/v3/minuteKline", [](const Json& payload) -> std::optional<Reply> {
      const Json identifier = payload.value("send_data", Json::object()).value("dbKey", Json());
      count("kline:" + text(identifier), payload);
      return Reply::ok(Json{{"body", Json::array({{{"time", 1700000040}, {"high", "101.5"}, {"low", "99.25"}, {"close", "100"}},
                                                  {{"time", 1700000100}, {"high", 102}, {"low", 100}, {"close", 101}}})}});
    });
    host.on_path(std::string(probe::FEE_PATH), [](const Json& payload) -> std::optional<Reply> {
      count("fee", payload);
      return Reply::ok(Json{{"info", Json::array({{{"symbol", nullptr}, {"openMaker", "0.002"}, {"openTaker", "0.003"},
                                                   {"closeMaker", "0.002"}, {"closeTaker", "0.003"}},
                                                  {{"symbol", "SOLUSDT"}, {"openMaker", "0.0008"}, {"openTaker", "0.001"},
                                                   {"closeMaker", "0.0008"}, {"closeTaker", "0.001"}}})}});
    });
    // The first-generation funding query: fails twice, then answers.
    host.on_method("fund_ratio", [](const Json& payload) -> std::optional<Reply> {
      count("fund_ratio", payload);
      if (asked("fund_ratio") <= 2) return Reply::fail(10006, "funding " + std::to_string(asked("fund_ratio")));
      return Reply::ok(Json{{"fund_ratio", 0.0001}, {"fund_time", 1700028800}});
    });
  }

 public:
  // A relay order record with every field the object reads.
  static Json full_order_record() {
    return Json{{"id", 123456789},          {"pid", "client-7"},    {"side", "buy"},
                {"op", "open"},             {"quantStatus", "partial"}, {"price", "100.5"},
                {"amount", 2},              {"filled", "0.5"},      {"remaining", 1.5},
                {"average", "100.25"},      {"cost", "50.125"},     {"fee", "0.05"},
                {"rebate", "0.01"},         {"timestamp", "1700000000123"}, {"finishTime", nullptr},
                {"feeType", "3"},           {"rebateType", 2},      {"symbol", "BTCUSDT"},
                {"type", "limit"},          {"cancelReason", nullptr}};
  }

 private:
  static inline std::unique_ptr<TestHost> host_;
  static inline std::mutex mutex_;
  static inline std::map<std::string, int> asked_;
  static inline std::map<std::string, Json> last_;
};

TEST_F(DaoEndToEnd, TheFactoryBuildsTheClassOfEachPairFromTheRelaysRecord) {
  struct Case {
    Json step;
    Json expected;  // {"class", "extra"}, {"none": true} or the error's code and request code
  };
  const Json none = nullptr;
  const std::vector<Case> cases = {
      {step("get_dao", {{"identifier", "btc_usdt:binance"}, {"api_key_id", "key-f"}}),
       {{"class", "BinanceV1SpotDao"}, {"extra", Json::object()}}},
      {step("get_dao", {{"identifier", "btc_usdt:binance"}, {"trade_type", "margin"}, {"isolated", true}}),
       {{"class", "BinanceV1MarginDao"}, {"extra", {{"isolated", true}}}}},
      {step("get_dao", {{"identifier", "btc_usdt:binance"}, {"trade_type", "margin"}, {"key_type", "unified"}}),
       {{"class", "BinanceV1UnifiedDao"}, {"extra", {{"api_type", "margin"}}}}},
      {step("get_dao", {{"identifier", "btc_usdt_swap:binance"}}), {{"class", "BinanceV1UsdDao"}, {"extra", Json::object()}}},
      {step("get_dao", {{"identifier", "btc_usdt_swap:binance"}, {"key_type", "unified"}}),
       {{"class", "BinanceV1UnifiedDao"}, {"extra", {{"api_type", "usdt"}}}}},
      {step("get_dao", {{"identifier", "btc_usd_swap:binance"}}), {{"class", "BinanceV1CoinDao"}, {"extra", Json::object()}}},
      {step("get_dao", {{"identifier", "btc_usdt:okex"}, {"trade_type", "margin"}, {"margin_coin", "usdt"}}),
       {{"class", "OKExV1MarginDao"}, {"extra", {{"isolated", none}, {"ccy", "USDT"}}}}},
      {step("get_dao", {{"identifier", "btc_usdt_option:okex"}, {"isolated", false}}),
       {{"class", "OKExV1OptionDao"}, {"extra", {{"isolated", false}}}}},
      {step("get_dao", {{"identifier", "btc_usdt_swap:gate"}, {"key_type", "normal"}}),
       {{"class", "GateV1SwapDao"}, {"extra", {{"key_type", "normal"}}}}},
      // No symbol: no object, and no error.
      {step("get_dao", {{"identifier", "ada_usdt:binance"}}), {{"none", true}}},
      {step("get_dao", {{"identifier", UNKNOWN_PAIR}}),
       {{"code", 304}, {"request_code", 30001}, {"message", "获取交易对missing:pair配置失败"}}},
      // Through the package's own classes: every class a pair chooses is built, the Huobi coin-margined
      // future's included; a row the package lists without a maker is refused rather than answered empty.
      {step("get_dao", {{"identifier", "btc_usdt_future:huobipro"}, {"binding", true}, {"as", "huobi-future"}}),
       {{"class", "HuobiproV1CoinFutureDao"}, {"extra", {{"isolated", none}}}}},
      {step("get_dao", {{"identifier", "btc_usdt_future:huobipro"}, {"binding", true}, {"class", "BinanceV1BaseDao"}}),
       {{"code", 10030}, {"request_code", 304}, {"message", "不支持该操作"}}},
      {step("get_dao", {{"identifier", "btc_usdt_swap:gate"}, {"key_type", "normal"}, {"binding", true}, {"as", "gate"}}),
       {{"class", "GateV1SwapDao"}, {"extra", {{"key_type", "normal"}}}}},
  };
  Json script = Json::array();
  for (const auto& c : cases) script.push_back(c.step);
  const Json results = run_script("dao-factory", script);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& got = results[i];
    const Json& want = cases[i].expected;
    SCOPED_TRACE(text(cases[i].step) + " -> " + text(got));
    if (want.contains("class")) {
      EXPECT_EQ(got.value("class", Json()), want["class"]);
      EXPECT_EQ(got.value("extra", Json()), want["extra"]);
    } else if (want.contains("none")) {
      EXPECT_EQ(got, want);
    } else {
      const Json error = got.value("error", Json::object());
      EXPECT_EQ(error.value("code", Json()), want["code"]);
      EXPECT_EQ(error.value("request_code", Json()), want["request_code"]);
      EXPECT_EQ(error.value("message", Json()), want["message"]);
    }
  }
  // The built object took its name and symbol from the record.
  EXPECT_EQ(results[0].value("name", Json()), "BTC/USDT");
  EXPECT_EQ(results[0].value("symbol", Json()), "BTCUSDT");
  // Every pair was asked for once: the configuration cache serves the repeats.
  EXPECT_EQ(asked("conf:btc_usdt_swap:binance"), 1);
  EXPECT_GE(asked("conf:" + std::string(UNKNOWN_PAIR)), 1);
}

TEST_F(DaoEndToEnd, PlacementFailuresReachTheHostEachTimeAndTheRecoveryOnce) {
  const Json id = "dao-placement";
  auto buy = [](int price, int amount, bool is_retry = false) {
    return step("taker_open_long", {{"dao", "d"}, {"price", price}, {"amount", amount}, {"is_retry", is_retry}});
  };
  const Json script = Json::array({step("get_dao", {{"identifier", "eth_usdt:binance"}, {"api_key_id", "key-p"}, {"as", "d"}}),
                                   buy(1, 1), buy(1, 2), buy(3, 3), buy(3, 4),
                                   // A retried order refused with the retry code is the caller's to retry.
                                   buy(2, 5, true),
                                   // Not a retry: the same refusal is news for the host.
                                   buy(2, 6),
                                   step("state", {{"dao", "d"}})});
  const std::size_t from = host().frame_count();
  const Json results = run_script(id, script);
  ASSERT_EQ(results.size(), script.size());

  const std::vector<Json> codes = {10006, 10006, 200, 200, 10001, 10001};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(results[i + 1].value("code", Json()), codes[i]) << text(results[i + 1]);
  }
  EXPECT_EQ(results[1].value("message", Json()), "refused 1");
  // The refused order carries the relay's code, so the order chain can read it.
  EXPECT_EQ(results[1]["order"].value("code", Json()), 10006);
  EXPECT_EQ(results[3]["order"].value("order_id", Json()), "placed-3");
  EXPECT_EQ(results[3]["order"].value("client_id", Json()), "client-3");
  EXPECT_EQ(results[3].value("message", Json()), "");
  EXPECT_EQ(results[7].value("create_order_state", Json()), false);

  // The relay saw every placement with the object's pair and key.
  const Json sent = last_request("place");
  EXPECT_EQ(sent.value("method", Json()), "forward") << text(sent);
  EXPECT_EQ(sent.value("send_data", Json::object()).value("symbol", Json()), "ETHUSDT") << text(sent);

  const auto logs = host_logs(host(), id, {"createOrderFail", "createOrderSuccess"}, from);
  const std::vector<Json> expected = {
      Json::array({"createOrderFail", "error", {{"msg", "refused 1"}}}),
      Json::array({"createOrderFail", "error", {{"msg", "refused 2"}}}),
      Json::array({"createOrderSuccess", "success", Json::object()}),
      Json::array({"createOrderFail", "error", {{"msg", "busy 6"}}}),
  };
  EXPECT_EQ(text(Json(logs)), text(Json(expected)));
}

TEST_F(DaoEndToEnd, TheRelaysOrderRecordIsReadFieldByField) {
  const Json script = Json::array({step("get_dao", {{"identifier", "eth_usdt:binance"}, {"api_key_id", "key-o"}, {"as", "d"}}),
                                   step("get_order", {{"dao", "d"}, {"order_id", "full"}}),
                                   // Unknown to the exchange: the cancelled stand-in, health kept.
                                   step("get_order", {{"dao", "d"}, {"order_id", "gone"}}),
                                   step("state", {{"dao", "d"}}),
                                   // Any other failure: no order, and the flag goes down.
                                   step("get_order", {{"dao", "d"}, {"order_id", "broken"}}),
                                   step("state", {{"dao", "d"}})});
  const Json results = run_script("dao-order", script);
  ASSERT_EQ(results.size(), script.size());

  const Json order = results[1];
  const Json expected = {
      {"order_id", 123456789}, {"client_id", "client-7"}, {"side", "buy"},     {"op", "open"},
      {"price", 100.5},        {"average_price", 100.25}, {"amount", 2.0},     {"filled", 0.5},
      {"remaining", 1.5},      {"state", "partial"},      {"timestamp", 1700000000123}, {"finish_time", 0},
      {"fee", 0.05},           {"fee_type", 3},           {"cost", 50.125},    {"rebate", 0.01},
      {"rebate_type", 2},      {"code", 200},             {"symbol", "BTCUSDT"}, {"type", "limit"},
      {"cancel_reason", nullptr}, {"is_empty", false}};
  EXPECT_EQ(text(order), text(expected));
  // The request named the order.
  EXPECT_EQ(last_request("order").value("send_data", Json::object()).value("orderId", Json()), "broken");

  EXPECT_EQ(results[2].value("state", Json()), "canceled") << text(results[2]);
  EXPECT_EQ(results[2].value("is_empty", Json()), true);
  EXPECT_EQ(results[2].value("order_id", Json()), "gone");
  EXPECT_EQ(results[3].value("get_order_state", Json()), true) << text(results[3]);
  EXPECT_EQ(results[4], nullptr);
  EXPECT_EQ(results[5].value("get_order_state", Json()), false) << text(results[5]);
  EXPECT_EQ(results[5].value("check_api_state", Json()), false) << text(results[5]);
}

TEST_F(DaoEndToEnd, StrategiesOnOnePairShareOneCandleAndOneFeeRequest) {
  auto script = [](const char* key) {
    return Json::array({step("get_dao", {{"identifier", "sol_usdt:binance"}, {"api_key_id", key}, {"as", "d"}}),
                        step("kline", {{"dao", "d"}}), step("fee", {{"dao", "d"}})});
  };
  const Json first = run_script("dao-share-1", script("key-s"));
  const Json second = run_script("dao-share-2", script("key-s"));
  // Another key: its own fee, the pair's candles all the same.
  const Json third = run_script("dao-share-3", script("key-t"));
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  ASSERT_EQ(third.size(), 3u);

  const Json candles = Json::array({{{"check_time", 1700000040}, {"high", 101.5}, {"low", 99.25}, {"close", 100.0}},
                                    {{"check_time", 1700000100}, {"high", 102.0}, {"low", 100.0}, {"close", 101.0}}});
  for (const Json* results : {&first, &second, &third}) {
    EXPECT_EQ(text((*results)[1].value("candles", Json())), text(candles)) << text(*results);
  }
  // The pair's own fee item, not the fallback.
  for (const Json* results : {&first, &second, &third}) {
    EXPECT_EQ(text((*results)[2]), text(Json{{"open_maker", "0.0008"}, {"open_taker", "0.001"},
                                              {"close_maker", "0.0008"}, {"close_taker", "0.001"}}))
        << text(*results);
  }

  EXPECT_EQ(asked("kline:\"sol_usdt:binance\""), 1);
  EXPECT_EQ(asked("fee"), 2);
}

TEST_F(DaoEndToEnd, FundingFailuresAreLoggedEachTimeAndTheRecoveryOnce) {
  const Json id = "dao-funding";
  const Json read = step("fund_ratio_old", {{"dao", "d"}});
  const Json state = step("state", {{"dao", "d"}});
  const Json script = Json::array({step("get_dao", {{"identifier", "xrp_usdt:binance"}, {"api_key_id", "key-r"}, {"as", "d"}}),
                                   read, read, state, read, read, state});
  const std::size_t from = host().frame_count();
  const Json results = run_script(id, script);
  ASSERT_EQ(results.size(), script.size());

  EXPECT_EQ(results[1], nullptr);
  EXPECT_EQ(results[2], nullptr);
  EXPECT_EQ(results[3].value("fund_ratio_state_old", Json()), false) << text(results[3]);
  EXPECT_EQ(results[3].value("check_api_state", Json()), false);
  EXPECT_EQ(text(results[4]), text(Json{{"fund_ratio", 0.0001}, {"fund_time", 1700028800}}));
  EXPECT_EQ(results[6].value("fund_ratio_state_old", Json()), true) << text(results[6]);
  EXPECT_EQ(results[6].value("check_api_state", Json()), true);
  // The old form names the pair itself.
  EXPECT_EQ(last_request("fund_ratio").value("db_key", Json()), "xrp_usdt:binance");

  const auto logs = host_logs(host(), id, {"getFundRatioFail", "getFundRatioSuccess"}, from);
  const std::vector<Json> expected = {
      Json::array({"getFundRatioFail", "error", {{"msg", "funding 1"}}}),
      Json::array({"getFundRatioFail", "error", {{"msg", "funding 2"}}}),
      Json::array({"getFundRatioSuccess", "success", Json::object()}),
  };
  EXPECT_EQ(text(Json(logs)), text(Json(expected)));
}

}  // namespace
