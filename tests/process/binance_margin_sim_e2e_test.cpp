// The Binance margin data-access object of the engine binary against the
// simulated exchange behind the test host, on the cross account and on the
// pair's isolated one: the largest borrowable amount, loans and their
// refusal, sales that borrow what the account lacks, what is owed with its
// interest after the exchange's clock has moved on two hours, the loan a
// cancelled sale gives back, a buy that repays with what it brings in, and
// repayments as the object reads and sends them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/probe_script.h"
#include "support/sim_exchange.h"
#include "support/test_host.h"

using lib::Json;
using support::SimExchange;
using support::SimMarginAsset;
using support::SimPair;
using support::TestHost;
using namespace std::chrono_literals;

namespace {

constexpr const char* PAIR = "eth_usdt:binance";
constexpr std::int64_t HOUR_MS = 3600 * 1000;

std::string text(const Json& value) { return lib::json_util::encode(value, "?"); }

Json step(const char* op, Json fields = Json::object()) { return support::probe_step(op, std::move(fields)); }

double number(const Json& value) { return value.is_number() ? value.get<double>() : -1e300; }

class BinanceMarginSimEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SimExchange::Options options;
    offset_ms_ = 0;
    // The wall clock, and as many hours later as a test moves it on.
    options.clock = [] {
      const auto wall = std::chrono::system_clock::now().time_since_epoch();
      return std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() + offset_ms_.load();
    };
    exchange_ = std::make_unique<SimExchange>(options);
    // The probe strategy's own pair, and the margin pair.
    exchange_->add_pair(
        SimPair{.identifier = "btc_usdt:binance", .symbol = "BTCUSDT", .coin = "BTC", .currency = "USDT"});
    exchange_->add_pair(SimPair{.identifier = PAIR, .symbol = "ETHUSDT", .coin = "ETH", .currency = "USDT"});
    exchange_->set_price(PAIR, 2000);
    exchange_->set_margin_interest("ETH", 0.0002);
    TestHost::Options host_options;
    host_options.binary = ENGINE_TEST_HOOKS_BINARY;
    host_options.engine_wait_cap = 300ms;
    host_ = std::make_unique<TestHost>(std::move(host_options));
    exchange_->attach(*host_);
    if (!host_->start("e2e-binance-margin-sim")) host_.reset();
  }
  static void TearDownTestSuite() {
    host_.reset();
    exchange_.reset();
  }

  void SetUp() override { ASSERT_TRUE(host_ && host_->connected()) << "the engine did not come up"; }

  SimExchange& exchange() { return *exchange_; }
  static void move_clock(std::int64_t ms) { offset_ms_ += ms; }

  Json run_script(const std::string& strategy_id, const Json& script) {
    return support::run_probe_script(*host_, strategy_id, script, "btc_usdt:binance", 30000ms);
  }

 private:
  static inline std::unique_ptr<SimExchange> exchange_;
  static inline std::unique_ptr<TestHost> host_;
  static inline std::atomic<std::int64_t> offset_ms_{0};
};

Json margin_dao(const char* key, bool isolated) {
  return step("get_dao", {{"identifier", PAIR},
                          {"api_key_id", key},
                          {"trade_type", "margin"},
                          {"isolated", isolated},
                          {"binding", true},
                          {"as", "m"}});
}

Json on_m(const char* op, Json fields = Json::object()) {
  fields["dao"] = "m";
  return step(op, std::move(fields));
}

Json sale(const char* verb, double price, double amount, const char* as) {
  return on_m("place",
              {{"verb", verb}, {"price", price}, {"amount", amount}, {"auto_borrow", true}, {"as", as}});
}

TEST_F(BinanceMarginSimEndToEnd, EachAccountBorrowsSellsOwesInterestAndRepays) {
  struct Case {
    const char* name;
    const char* key;
    bool isolated;
  };
  for (const Case& c : {Case{"cross", "key-margin-cross", false}, Case{"isolated", "key-margin-isolated", true}}) {
    SCOPED_TRACE(c.name);
    const std::string symbol = c.isolated ? "ETHUSDT" : "";
    const std::string wallet = SimExchange::margin_wallet(c.key, symbol);
    exchange().set_margin_balance("USDT", 1000, c.key, symbol);
    exchange().set_margin_balance("ETH", 0.25, c.key, symbol);
    exchange().set_borrow_limit("ETH", 3, c.key, symbol);

    // Borrowing, and a sale that borrows the rest of what it sells.
    const Json first = Json::array({margin_dao(c.key, c.isolated), on_m("max_borrow"),
                                    on_m("borrow", {{"amount", 0.5}}), on_m("borrow", {{"amount", 5}}),
                                    sale("taker_open_short", 1990, 1, "sold"), on_m("open_orders"),
                                    on_m("margin_balance")});
    const Json opened = run_script(std::string("margin-open-") + c.name, first);
    ASSERT_EQ(opened.size(), first.size());
    EXPECT_EQ(opened[0].value("symbol", Json()), "ETHUSDT") << text(opened[0]);
    EXPECT_EQ(text(opened[1]), R"({"max": 3.0, "limit": 3.0})");
    EXPECT_EQ(text(opened[2]), R"({"result": true})");
    EXPECT_EQ(text(opened[3]), R"({"result": false})");
    EXPECT_EQ(opened[4].value("code", Json()), 200) << text(opened[4]);
    EXPECT_EQ(text(opened[5]), "[]");
    EXPECT_EQ(text(opened[6]["balance"]["eth"]), R"({"total": 0.0, "free": 0.0, "repay": 0.75, "borrowed": 0.75})");
    const std::vector<support::SimOrder> orders = exchange().orders();
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(orders.back().account, wallet);
    EXPECT_EQ(orders.back().side_effect, "MARGIN_BUY");
    EXPECT_DOUBLE_EQ(orders.back().borrowed, 0.25);
    const std::vector<Json> placements = exchange().requests("createOrder");
    ASSERT_FALSE(placements.empty());
    EXPECT_EQ(placements.back().value("url", Json()), "/binance/margin/v6/createOrder");
    const Json& body = placements.back()["sign_data"]["body"];
    EXPECT_EQ(body.value("sideEffectType", Json()), "MARGIN_BUY") << text(body);
    EXPECT_EQ(body.value("isIsolated", Json()), c.isolated ? "TRUE" : "FALSE") << text(body);

    // Two hours on: 0.75 owed at 0.0002 an hour.
    move_clock(2 * HOUR_MS);
    const Json second = Json::array({margin_dao(c.key, c.isolated), on_m("margin_balance"),
                                     sale("maker_open_short", 2100, 0.5, "rest"), on_m("max_borrow"),
                                     on_m("cancel", {{"order", "rest"}}),
                                     on_m("place", {{"verb", "taker_open_long"},
                                                    {"price", 2000},
                                                    {"amount", 0.8},
                                                    {"auto_repay", true},
                                                    {"as", "buy"}}),
                                     on_m("margin_balance"), on_m("borrow", {{"amount", 0.2}}),
                                     on_m("margin_balance"), on_m("repay", {{"amount", 0.2}}),
                                     on_m("margin_balance"), on_m("repay", {{"amount", 0.01}})});
    const Json closed = run_script(std::string("margin-close-") + c.name, second);
    ASSERT_EQ(closed.size(), second.size());
    EXPECT_EQ(number(closed[1]["repay"]), 0.7503) << text(closed[1]);
    EXPECT_EQ(number(closed[1]["borrowed"]), 0.75) << text(closed[1]);
    EXPECT_EQ(closed[2].value("code", Json()), 200) << text(closed[2]);
    EXPECT_EQ(text(closed[3]), R"({"max": 1.75, "limit": 3.0})");
    EXPECT_EQ(closed[4].value("code", Json()), 200) << text(closed[4]);
    // The cancelled sale gave its 0.5 back, the interest first.
    EXPECT_EQ(closed[5].value("code", Json()), 200) << text(closed[5]);
    // 0.8 bought less its fee, 0.7503 of it repaying the debt.
    EXPECT_NEAR(number(closed[6]["balance"]["eth"]["total"]), 0.0489, 1e-12) << text(closed[6]);
    EXPECT_EQ(number(closed[6]["repay"]), 0) << text(closed[6]);
    EXPECT_EQ(number(closed[8]["borrowed"]), 0.2) << text(closed[8]);
    EXPECT_EQ(text(closed[9]), R"({"result": true})");
    EXPECT_EQ(number(closed[10]["repay"]), 0) << text(closed[10]);
    EXPECT_NEAR(number(closed[10]["balance"]["eth"]["total"]), 0.0489, 1e-12) << text(closed[10]);
    EXPECT_EQ(text(closed[11]), R"({"result": false})") << "nothing is owed";
    const SimMarginAsset eth = exchange().margin_asset("ETH", c.key, symbol);
    EXPECT_EQ(eth.borrowed, 0);
    EXPECT_EQ(eth.interest, 0);
    // The spot balances of the key never saw any of it.
    EXPECT_EQ(exchange().balance("ETH", c.key).total, 0);
  }
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

// The host's funding record of a perpetual and its pair configuration, as
// the hedge's swap leg reads them.
TEST_F(BinanceMarginSimEndToEnd, ThePerpetualsFundingReachesTheObjectFromTheHost) {
  const SimPair swap{.identifier = "eth_usdt_swap:binance", .symbol = "ETHUSDT", .coin = "ETH", .currency = "USDT",
                     .trade_type = "swap", .contract_value = 0.1};
  exchange().add_pair(swap);
  exchange().set_price(swap.identifier, 2001);
  const std::int64_t next = exchange().now_ms() / 1000 * 1000 + HOUR_MS;
  exchange().set_funding(swap.identifier, -0.00031, next);
  const Json script = Json::array(
      {step("get_dao", {{"identifier", swap.identifier}, {"api_key_id", "key-swap"}, {"binding", true}, {"as", "s"}}),
       step("fund_ratio_old", {{"dao", "s"}})});
  const Json results = run_script("margin-funding", script);
  ASSERT_EQ(results.size(), script.size());
  EXPECT_EQ(text(results[1]), text(Json{{"fund_ratio", -0.00031}, {"fund_time", next}}));
  const std::vector<Json> asked = exchange().requests("fund_ratio");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value("db_key", Json()), swap.identifier);
  EXPECT_EQ(exchange().pair_record(swap.identifier).value("funding_rate", Json()), "-0.00031");
  EXPECT_EQ(exchange().asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
