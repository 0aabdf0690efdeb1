// The multi-coin DCA through the real engine binary on the simulated
// exchange: the host starts it with "multiDca" over three spot pairs of one
// account and forwards indicator signals to it; the manager gives each coin
// whose signal passes a worker, which trades one round of its pair (a market
// buy, a ladder buy, a take-profit sell) on the budget all coins share.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/spot_dca_e2e.h"
#include "support/temp_dir.h"

using namespace support::strategy_e2e;
using support::spot_dca_e2e::open_sell_of;
using support::spot_dca_e2e::placed_orders;
using support::spot_dca_e2e::sellable;

namespace {

constexpr const char* ACCOUNT = "key-multi";

class MultiDcaEndToEnd : public StrategyEndToEnd {
 protected:
  MultiDcaEndToEnd() : StrategyEndToEnd("multiDca", "mdca-") {}

  // The engine writes its logs where the cases can read them: a refused
  // signal shows nowhere else.
  static void SetUpTestSuite() {
    StrategyEndToEnd::SetUpTestSuite();
    if (std::getenv("ENGINE_E2E_LOG_DIR") == nullptr) log_dir_ = std::make_unique<support::TempDir>();
    if (host_ && log_dir_) {
      host_->send_raw(lib::json_util::encode(Json{{"type", "log_path"}, {"data", log_dir_->path().string()}}, "{}"));
    }
  }
  static void TearDownTestSuite() {
    StrategyEndToEnd::TearDownTestSuite();
    log_dir_.reset();
  }
  // Whether a line of the engine's info log holds every one of `parts`.
  static bool logged(const std::vector<std::string>& parts) {
    const char* given = std::getenv("ENGINE_E2E_LOG_DIR");
    const std::filesystem::path dir = log_dir_ ? log_dir_->path() : std::filesystem::path(given ? given : "");
    std::ifstream in(dir / "korvalin_log" / "info.log");
    for (std::string line; std::getline(in, line);) {
      bool all = true;
      for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  static inline std::unique_ptr<support::TempDir> log_dir_;

  // A spot pair `name`_usdt at `price` on the one account of the strategy.
  Market coin(const std::string& name, double price, const std::string& strategy_id) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SimPair pair;
    pair.identifier = name + "_usdt:binance";
    pair.symbol = upper + "USDT";
    pair.coin = upper;
    pair.currency = "USDT";
    pair.base_coin_type = upper;
    pair.amount_precision = 3;
    pair.amount_min = 0.001;
    Market m = list_market(exchange(), *publisher_, pair, name, price, 0, "mdca-");
    m.key = ACCOUNT;
    m.strategy_id = strategy_id;
    return m;
  }

  // First buys of 100 USDT, one ladder buy of 50 USDT 2 % below, a
  // take-profit 1 % above the average, 300 USDT over all coins.
  static Json params(const std::vector<Market>& coins) {
    Json ids = Json::array();
    for (const Market& m : coins) ids.push_back(m.identifier);
    return Json{{"api_key_id", ACCOUNT},   {"identifiers", ids},     {"initCurrency", 300},  {"firstTrade", 100},
                {"dcaTrade", 50},          {"dcaTradeMul", 1},       {"dcaNumber", 1},       {"priceRatio", 0.02},
                {"priceRatioMul", 1},      {"profitRatio", 0.01},    {"runNumber", 3},       {"signalType", "rsi"},
                {"sideType", "long"},      {"orderTradeType", "spot"}, {"openInterval", 1}, {"limitOrderNumber", 2}};
  }

  void signal(const std::string& strategy_id, const Market& m, const std::string& side = "buy") {
    const Json sign{{"method", "signal_trigger"}, {"side", side}, {"coin_type", m.coin}, {"signal_type", "rsi"}};
    send(command("signal", strategy_id, Json{{"sign", sign}}));
  }

  std::vector<SimOrder> placed(const Market& m, const char* side, const char* type) {
    return placed_orders(exchange(), m, side, type);
  }
  std::optional<SimOrder> open_sell(const Market& m) { return open_sell_of(exchange(), m); }
  double coins(const Market& m) { return exchange().balance(m.coin, ACCOUNT).total; }

  // Signals `m` until its first buy is out: the manager learns its pairs
  // from the host shortly after the start, and drops a signal for a pair it
  // does not know yet.
  bool first_buy(const std::string& strategy_id, const Market& m) {
    for (int i = 0; i < 10; ++i) {
      signal(strategy_id, m);
      if (eventually([&] { return !placed(m, "buy", "market").empty(); }, 2000ms)) return true;
    }
    return false;
  }
  // The round of `m` laid out: the take-profit at `take_profit` for what the
  // account holds and the ladder's buy at `ladder` for `ladder_amount`.
  void laid_out(const Market& m, double take_profit, double ladder, double ladder_amount) {
    ASSERT_TRUE(eventually([&] {
      const auto sell = open_sell(m);
      return sell && sell->price == take_profit && open_prices(exchange(), m, "buy") == Prices{ladder};
    })) << describe(exchange(), m);
    EXPECT_DOUBLE_EQ(open_sell(m)->amount, sellable(coins(m)));
    EXPECT_DOUBLE_EQ(open_order_at(exchange(), m, "buy", ladder).amount, ladder_amount);
  }
  Json info(const std::string& strategy_id, std::size_t from = 0) {
    return last_record(host(), strategy_id, "multiDcaInfo", from);
  }
};

TEST_F(MultiDcaEndToEnd, TwoCoinsTradeARoundEachAndTheBudgetRefusesAThird) {
  const std::string id = "mdca-rounds";
  const Market btc = coin("mbtc", 100, id);
  const Market eth = coin("meth", 50, id);
  const Market sol = coin("msol", 20, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  start(btc, params({btc, eth, sol}));

  // A buy signal for the first coin: one market buy of 100 USDT, reported.
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  const Json trigger = wait_record(host(), id, "multiDcaTriggerInfo", [&](const Json& r) {
    return r.value("identifier", Json()) == btc.identifier;
  });
  ASSERT_FALSE(trigger.is_null()) << "no multiDcaTriggerInfo";
  EXPECT_EQ(trigger.value("status", Json()), "success");
  EXPECT_EQ(trigger.value("message_type", Json()), "openOrderSuccess");
  EXPECT_EQ(trigger.value("strategy_type", Json()), "multiDca");
  const std::vector<SimOrder> btc_first = placed(btc, "buy", "market");
  ASSERT_EQ(btc_first.size(), 1u);
  EXPECT_EQ(btc_first[0].quote_amount, 100);
  // Its take-profit at 101 for what it holds, its ladder buy at 98 for 50 USDT.
  laid_out(btc, 101, 98, 0.51);

  // The second coin runs beside it: 100 USDT at 50, take-profit 50.5, ladder 49.
  ASSERT_TRUE(first_buy(id, eth)) << describe(exchange(), eth);
  ASSERT_EQ(placed(eth, "buy", "market").size(), 1u);
  EXPECT_EQ(placed(eth, "buy", "market")[0].quote_amount, 100);
  laid_out(eth, 50.5, 49, 1.02);

  // Both rounds hold their first buys and their ladder buys (98 × 0.51 and
  // 49 × 1.02), 299.96 of the 300 USDT: the third coin's first buy has no
  // room, its worker leaves, and nothing is placed for it.
  std::size_t from = host().frame_count();
  signal(id, sol);
  EXPECT_TRUE(eventually([&] {
    const Json record = info(id, from);
    return record.is_object() && record.value("totalInfo", Json()).contains(sol.identifier) &&
           record["totalInfo"][sol.identifier].value("run", Json()) == "0";
  })) << text(info(id));
  EXPECT_TRUE(orders_of(exchange(), sol).empty()) << describe(exchange(), sol);
  EXPECT_DOUBLE_EQ(figure(info(id), "totalUseTrade"), 299.96);

  // Each take-profit fills: its round is booked as "profit", its worker
  // leaves, and its record stays with "run" "0".
  for (const Market* m : {&btc, &eth}) {
    SCOPED_TRACE(m->identifier);
    from = host().frame_count();
    const SimOrder take_profit = *open_sell(*m);
    move(*m, take_profit.price * 1.005);
    const Json closed = wait_record(
        host(), id, "multiDcaOrders",
        [&](const Json& r) {
          return r.value("identifier", Json()) == m->identifier && r.value("closeType", Json()) == "profit";
        },
        from);
    ASSERT_FALSE(closed.is_null()) << "no multiDcaOrders closing the round";
    EXPECT_EQ(figure(closed, "number"), 1);
    EXPECT_EQ(figure(closed["close"], "price"), take_profit.price);
    EXPECT_GT(figure(closed, "win"), 0);
    EXPECT_TRUE(eventually([&] {
      const Json record = info(id, from);
      return record.is_object() && record["totalInfo"].contains(m->identifier) &&
             record["totalInfo"][m->identifier].value("run", Json()) == "0";
    })) << text(info(id));
    // The ladder's buy is withdrawn with the round.
    EXPECT_TRUE(open_prices(exchange(), *m, "buy").empty()) << describe(exchange(), *m);
  }
  // Nothing is committed once both rounds are over.
  EXPECT_TRUE(eventually([&] { return figure(info(id), "totalUseTrade") == 0; })) << text(info(id));
  EXPECT_GT(figure(info(id), "win"), 0);
}

// Signals that start nothing: a coin past `runNumber` while another runs,
// and a sell against a long strategy.
TEST_F(MultiDcaEndToEnd, ASecondCoinPastTheCapAndASellStartNothing) {
  const std::string id = "mdca-cap";
  const Market btc = coin("cbtc", 100, id);
  const Market eth = coin("ceth", 50, id);
  exchange().set_balance("USDT", 1000, ACCOUNT);
  Json p = params({btc, eth});
  p["runNumber"] = 1;
  start(btc, p);
  ASSERT_TRUE(first_buy(id, btc)) << describe(exchange(), btc);
  signal(id, eth);
  signal(id, eth, "sell");
  // Each refusal is a line of the engine's log, the cap's first.
  EXPECT_TRUE(eventually([&] { return logged({"已达到最大持仓数 1", eth.coin}); }));
  EXPECT_TRUE(eventually([&] { return logged({"信号开仓方向和DCA设置方向不一致", eth.coin, "sell"}); }));
  EXPECT_TRUE(orders_of(exchange(), eth).empty()) << describe(exchange(), eth);
  EXPECT_EQ(placed(btc, "buy", "market").size(), 1u);
  const Json record = info(id);
  EXPECT_FALSE(record.value("totalInfo", Json::object()).contains(eth.identifier)) << text(record);
}

}  // namespace
