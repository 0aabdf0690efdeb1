// The futures spreads with coin-margined legs, through the engine binary
// against the simulated exchange: two COIN-M perpetuals of one coin type
// (sheets of 10 USD, margined in their coins), and a USD-M perpetual against
// a COIN-M one. Each leg is on an account of its own; the dearer leg is sold
// to open and the cheaper bought, and the spread's return closes both.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "lib/number_util.h"
#include "support/arbitrage_e2e.h"

namespace {

using namespace support::arbitrage_e2e;
namespace fe = support::future_grid_e2e;

class ArbCoinFutures : public ArbEndToEnd {
 protected:
  // A COIN-M perpetual "<name>swapusd:binance" of the coin `name` names, of
  // the coin type `coin_type`, at `price`, on the account "key-" and the name
  // with `coins` of it in the futures wallet.
  Market coin_contract(const std::string& name, double price, const std::string& coin_type, double coins) {
    std::string coin;
    for (char c : name) coin += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Market m{name + "swapusd:binance", coin, "key-" + name, ID_PREFIX + name};
    SimPair pair = fe::coin_contract_pair(m.identifier, coin, 10);
    pair.base_coin_type = coin_type;
    exchange().add_pair(pair);
    exchange().set_futures_balance(coin, coins, m.key);
    exchange().set_leverage(m.identifier, 5, m.key);
    exchange().set_price(m.identifier, price);
    publisher_->add(m.identifier);
    return m;
  }
  double size_of(const Market& m) { return exchange().position(m.identifier, "both", m.key).size; }
  // The orders of `m`'s account and pair: side, sheets filled, and
  // "reduce" for a reduce-only one.
  std::vector<std::string> orders(const Market& m) {
    std::vector<std::string> out;
    for (const auto& o : exchange().account_orders(m.key, m.identifier, false)) {
      out.push_back(o.side + " " + text(Json(o.filled)) + (o.reduce_only ? " reduce" : ""));
    }
    return out;
  }
  // Runs one opening round and one closing round, reporting what each placed.
  void open_and_close(const Market& sold, const Market& bought, const Json& params) {
    const Legs l{bought, sold};
    const std::size_t from = host().frame_count();
    start(l, params);
    ASSERT_TRUE(eventually([&] { return !logs(l, "openFinish", from).empty(); }, 60000ms)) << told(l, from);
    ASSERT_TRUE(eventually([&] { return states_of(l, from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
        << text(Json(states_of(l, from)));
    opened_sold = orders(sold);
    opened_bought = orders(bought);
    open_starts = logs(l, "openStart", from);
    opened_info = wait_info(
        l, [](const Json& r) { return leg_figure(r, "primary", "sheet") > 0 && leg_figure(r, "secondary", "sheet") > 0; },
        from);
    const std::size_t closing_from = host().frame_count();
    exchange().set_price(sold.identifier, exchange().price(bought.identifier).value_or(0));
    ASSERT_TRUE(eventually([&] { return !logs(l, "closeFinish", closing_from).empty(); }, 60000ms))
        << told(l, closing_from);
    ASSERT_TRUE(
        eventually([&] { return states_of(l, closing_from) == std::vector<std::string>{"start", "finish"}; }, 30000ms))
        << text(Json(states_of(l, closing_from)));
    closed_sold = orders(sold);
    closed_bought = orders(bought);
    close_starts = logs(l, "closeStart", closing_from);
    closed_info = wait_info(l, [](const Json& r) { return leg_of(r, "primary").value("closeAmount", "") == "0"; },
                            closing_from);
    stop(l);
  }
  static double number_of(const Json& value) { return lib::number_util::get_number(value, 0).value_or(-1); }
  std::vector<std::string> opened_sold, opened_bought, closed_sold, closed_bought;
  std::vector<Json> open_starts, close_starts;
  Json opened_info, closed_info;
};

// The coin-margined class counts its rounds in coin: half a coin a leg of
// the budget of one. The cheaper leg carries the round, its half coin at
// 2000 being 100 sheets of 10 USD; the dearer leg sells as much value, 100
// sheets too. The capital in use is both legs' coins.
TEST_F(ArbCoinFutures, TwoCoinMarginedLegsOpenAndCloseOneRoundOfOneValue) {
  const Market sold = coin_contract("fca", 2040, "FCX", 1);
  const Market bought = coin_contract("fcb", 2000, "FCX", 1);
  open_and_close(sold, bought, spread_params(sold, bought, 1, 100));
  EXPECT_EQ(opened_sold, std::vector<std::string>{"sell 100.0"});
  EXPECT_EQ(opened_bought, std::vector<std::string>{"buy 100.0"});
  ASSERT_EQ(open_starts.size(), 1u);
  EXPECT_EQ(open_starts[0]["params"], (Json{{"ratio", "1.99999"}}));
  EXPECT_EQ(opened_info["primary"]["sheet"], "100.0") << text(opened_info);
  EXPECT_EQ(opened_info["primary"]["amount"], "0.49019608") << text(opened_info);
  EXPECT_EQ(opened_info["secondary"]["sheet"], "100.0") << text(opened_info);
  EXPECT_EQ(opened_info["secondary"]["amount"], "0.5") << text(opened_info);
  EXPECT_EQ(opened_info["usedTrade"], "0.99019608") << text(opened_info);
  // The spread back: both legs closed whole, reduce-only.
  EXPECT_EQ(closed_sold, (std::vector<std::string>{"sell 100.0", "buy 100.0 reduce"}));
  EXPECT_EQ(closed_bought, (std::vector<std::string>{"buy 100.0", "sell 100.0 reduce"}));
  ASSERT_EQ(close_starts.size(), 1u);
  EXPECT_EQ(close_starts[0]["params"], (Json{{"ratio", "0.0"}}));
  ASSERT_FALSE(closed_info.is_null());
  for (const char* role : {"primary", "secondary"}) {
    EXPECT_EQ(number_of(closed_info[role]["sheet"]), 0) << role;
    for (const char* key : {"closeAmount", "closeTrade", "closePrice"}) {
      EXPECT_EQ(closed_info[role][key], "0") << role << " " << key;
    }
  }
  EXPECT_EQ(closed_info["usedTrade"], "0.0") << text(closed_info);
}

// The USDT-to-coin class on a fresh strategy: the whole budget of 1000 USDT
// is the USDT-margined leg's, 4.9 sheets of 0.1 coin at 2040 (999.6); the
// coin-margined leg, with no opening price booked yet, is valued at the
// round's price and buys 100 sheets of 10 USD. Only the USDT leg counts in
// the capital in use; the last closing clears both legs.
TEST_F(ArbCoinFutures, AUsdtLegAgainstACoinMarginedLegOpensFromAFreshStartAndCloses) {
  const Market sold = usdt_contract("fua", 2040, "FUX", 10000);
  const Market bought = coin_contract("fub", 2000, "FUX", 1);
  open_and_close(sold, bought, spread_params(sold, bought, 1000, 100000));
  EXPECT_EQ(opened_sold, std::vector<std::string>{"sell 4.9"});
  EXPECT_EQ(opened_bought, std::vector<std::string>{"buy 100.0"});
  ASSERT_EQ(open_starts.size(), 1u);
  EXPECT_EQ(open_starts[0]["params"], (Json{{"ratio", "1.99999"}}));
  EXPECT_EQ(opened_info["primary"]["currency"], "1000.0") << text(opened_info);
  EXPECT_EQ(opened_info["secondary"]["currency"], "0") << text(opened_info);
  EXPECT_EQ(opened_info["primary"]["trade"], "999.6") << text(opened_info);
  EXPECT_EQ(opened_info["secondary"]["sheet"], "100.0") << text(opened_info);
  EXPECT_EQ(opened_info["usedTrade"], "999.6") << text(opened_info);
  EXPECT_EQ(closed_sold, (std::vector<std::string>{"sell 4.9", "buy 4.9 reduce"}));
  EXPECT_EQ(closed_bought, (std::vector<std::string>{"buy 100.0", "sell 100.0 reduce"}));
  ASSERT_EQ(close_starts.size(), 1u);
  ASSERT_FALSE(closed_info.is_null());
  for (const char* role : {"primary", "secondary"}) {
    for (const char* key : {"trade", "amount", "sheet", "closeAmount", "closeTrade", "closePrice"}) {
      EXPECT_EQ(closed_info[role][key], "0") << role << " " << key;
    }
  }
  EXPECT_EQ(closed_info["usedTrade"], "0.0") << text(closed_info);
}

}  // namespace
