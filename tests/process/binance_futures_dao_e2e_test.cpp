// The Binance USD-M data-access object in the real engine binary, with the
// test host as the relay: the API key's account type, read from the host,
// picks the classic USD-M object or the portfolio-margin one, and a USD-M
// order reaches the host exactly as Binance's new-order request wants it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/test_host.h"

using lib::Json;
using support::probe_step;
using support::Reply;
using support::TestHost;

namespace {

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

constexpr const char* PAIR = "eth_usdt_swap:binance";
constexpr const char* CLASSIC_KEY = "key-classic";
constexpr const char* PORTFOLIO_KEY = "key-portfolio";

Json pair_record() {
  return Json{{"name", "ETH/USDT"},     {"instrument_id", "ETHUSDT"}, {"trade_type", "swap"},
              {"base_id", "ETH"},       {"quote_id", "USDT"},         {"unit", "ETH"},
              {"market", "binance"},    {"amount_precision", 3},      {"price_precision", 2},
              {"amount_min", "0.001"},  {"price_min", "0.01"},        {"contract_val", 1}};
}

constexpr const char* STRATEGY_PAIR = "btc_usdt:binance";

Json strategy_pair_record() {
  return Json{{"name", "BTC/USDT"},    {"instrument_id", "BTCUSDT"}, {"trade_type", "spot"},
              {"base_id", "BTC"},      {"quote_id", "USDT"},         {"unit", "BTC"},
              {"market", "binance"},   {"amount_precision", 4},      {"price_precision", 2},
              {"amount_min", "0.001"}, {"price_min", "0.01"}};
}

class BinanceFuturesDaoEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestHost::Options options;
    options.binary = ENGINE_TEST_HOOKS_BINARY;
    host_ = std::make_unique<TestHost>(std::move(options));
    serve(*host_);
    if (!host_->start("e2e-binance-futures")) host_.reset();
  }
  static void TearDownTestSuite() { host_.reset(); }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  static std::vector<Json> requests(const std::string& url) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[url];
  }

  static TestHost& host() { return *host_; }

 private:
  static void keep(const std::string& url, const Json& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_[url].push_back(payload);
  }

  static void serve(TestHost& host) {
    host.on_method("conf", [](const Json& payload) -> std::optional<Reply> {
      Json data = Json::object();
      const Json identifier = payload.value("db_key", Json(nullptr));
      if (identifier == PAIR) data[PAIR] = pair_record();
      // The probe strategy's own pair.
      if (identifier == STRATEGY_PAIR) data[STRATEGY_PAIR] = strategy_pair_record();
      return Reply::ok(std::move(data));
    });
    // The portfolio account query tells the two kinds of key apart.
    host.on_path("/binance/v6/account", [](const Json& payload) -> std::optional<Reply> {
      keep("/binance/v6/account", payload);
      const bool portfolio = payload.value("api_key_id", Json()) == PORTFOLIO_KEY;
      return Reply::ok(Json{{"accountType", portfolio ? "PM_1" : "classic"}});
    });
    host.on_path("/binance/usd/v6/account", [](const Json& payload) -> std::optional<Reply> {
      keep("/binance/usd/v6/account", payload);
      return Reply::ok(Json{{"multiAssetsMargin", false}, {"dualSidePosition", false}, {"feeTier", 0}});
    });
    host.on_path("/binance/v6/getBrokerInfo", [](const Json& payload) -> std::optional<Reply> {
      keep("/binance/v6/getBrokerInfo", payload);
      return Reply::ok(Json{{"spotBrokerid", "x-E2ESPOT"}, {"futuresBrokerid", "x-E2EFUT"}});
    });
    host.on_path("/binance/usd/v6/createOrder", [](const Json& payload) -> std::optional<Reply> {
      keep("/binance/usd/v6/createOrder", payload);
      return Reply::ok(Json{{"id", 777001}});
    });
  }

  static inline std::unique_ptr<TestHost> host_;
  static inline std::mutex mutex_;
  static inline std::map<std::string, std::vector<Json>> requests_;
};

TEST_F(BinanceFuturesDaoEndToEnd, TheKeysAccountTypePicksTheObjectAndAUsdMOrderGoesOutWhole) {
  const Json script = Json::array({
      probe_step("account_dao", {{"identifier", PAIR}, {"api_key_id", CLASSIC_KEY}, {"as", "usd"}}),
      probe_step("account_dao", {{"identifier", PAIR}, {"api_key_id", PORTFOLIO_KEY}, {"as", "pm"}}),
      probe_step("init_account_conf", {{"dao", "usd"}}),
      probe_step("place", {{"dao", "usd"}, {"verb", "taker_close_long"}, {"price", 2500.5}, {"amount", 0.012}}),
  });
  const Json results = support::run_probe_script(host(), "binance-futures-dao", script);
  ASSERT_EQ(results.size(), script.size()) << text(results);

  EXPECT_EQ(text(results[0]), R"({"account_type": "normal", "class": "BinanceV1UsdDao", "extra": {}})");
  EXPECT_EQ(text(results[1]), R"({"account_type": "unified", "class": "BinanceV1UnifiedDao", "extra": {"api_type": "usdt"}})");
  EXPECT_EQ(text(results[2]), R"({"result": true, "position_mode": "both"})");
  // Each key was asked its type once.
  EXPECT_EQ(requests("/binance/v6/account").size(), 2u);
  ASSERT_EQ(requests("/binance/usd/v6/account").size(), 1u);
  EXPECT_EQ(requests("/binance/usd/v6/account")[0].value("api_key_id", Json()), CLASSIC_KEY);

  const Json& placed = results[3];
  EXPECT_EQ(placed.value("code", Json()), 200) << text(placed);
  ASSERT_TRUE(placed["order"].is_object()) << text(placed);
  EXPECT_EQ(placed["order"].value("order_id", Json()), 777001);
  const std::string client_id = placed["order"].value("client_id", std::string());
  // Broker tag, no strategy prefix, "s", eight clock digits, the running index.
  EXPECT_TRUE(std::regex_match(client_id, std::regex("x-E2EFUTs[0-9]{8}[0-9]{3}"))) << client_id;

  const std::vector<Json> orders = requests("/binance/usd/v6/createOrder");
  ASSERT_EQ(orders.size(), 1u);
  const Json& request = orders[0];
  EXPECT_EQ(request.value("api_key_id", Json()), CLASSIC_KEY) << text(request);
  const Json sign_data = request.value("sign_data", Json::object());
  EXPECT_EQ(sign_data.value("request_url", Json()), "/fapi/v1/order") << text(request);
  EXPECT_EQ(sign_data.value("request_method", Json()), "POST") << text(request);
  // One-way close: position side BOTH and reduce-only, flags as texts.
  EXPECT_EQ(text(sign_data.value("body", Json())),
            R"({"symbol": "ETHUSDT", "newOrderRespType": "RESULT", "quantity": "0.012", "price": "2500.5", )"
            R"("side": "SELL", "positionSide": "BOTH", "reduceOnly": "true", "type": "LIMIT", "timeInForce": "GTC", )"
            R"("newClientOrderId": ")" + client_id + R"("})")
      << text(request);
  EXPECT_EQ(text(request.value("send_data", Json::object()).value("orders", Json())),
            R"({"dbkey": "eth_usdt_swap:binance", "isDual": "false"})")
      << text(request);
}

}  // namespace
