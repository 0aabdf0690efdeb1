// The positive coin-margined arbitrage: its registration with the runner,
// the budget and the one-account flag it sets up, the spot leg's closing
// fills net of the contract's coin result, and the capital in use, on the
// arbitrage's two scripted legs (spot primary buying, the perpetual
// secondary selling).
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "strategy/arb_strategy.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_registry.h"

namespace {

using support::arbitrage_registry::built_by_runner;
using dao_v2::strategy::arbitrage::positive_spot_future_coin::PositiveSpotFutureCoin;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

class CoinBookTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    // The spot pair's sizes to four places, its prices to two.
    figures.amount_precision = 4;
    coin = bare_kind<PositiveSpotFutureCoin>(false);
  }
  Json& contract() { return coin->secondary_config; }
  Json& spot() { return coin->primary_config; }
  std::shared_ptr<void> kept_alive() const override { return coin; }

  std::shared_ptr<PositiveSpotFutureCoin> coin;
};

Json pick(const Json& conf, const std::vector<std::string>& keys) {
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = conf.value(key, Json());
  return out;
}

const std::vector<std::string> CLOSED = {"trade",      "amount",      "sheet",      "fee",       "showCost",
                                         "showAmount", "closeAmount", "closeTrade", "closePrice"};

// A fill summary as the leg verbs give it.
Json fill(Json sheet, double amount, double use) {
  return Json{{"order_id", "1"}, {"sheet", std::move(sheet)}, {"amount", amount}, {"price", 0}, {"fee", 0},
              {"use", use},      {"rebate", 0},               {"is_finish", true}, {"order_list", Json::array()}};
}

TEST(CoinRegistration, TheRunnerBuildsTheClassItChoosesForASpotLegAgainstACoinMarginedContract) {
  Json spot = Json{{"type", "spot"}, {"coin", "BTC"}, {"currency", "USDT"}, {"base_coin_type", "BTC"}};
  Json contract = Json{{"type", "swap"},  {"coin", "BTC"},           {"currency", "USD"},
                       {"unit", "USD"},   {"base_coin_type", "BTC"}};
  EXPECT_EQ(strategy::arb_strategy::choose_class(spot, contract, "bid").class_name,
            strategy::arb_strategy::POSITIVE_SPOT_FUTURE_COIN);
  const auto made = built_by_runner<PositiveSpotFutureCoin>(strategy::arb_strategy::POSITIVE_SPOT_FUTURE_COIN);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->process_type_name, "arb");
  EXPECT_FALSE(made->is_equal_amount);
  EXPECT_FALSE(made->is_transfer);
  EXPECT_EQ(made->used_trade, 0);
}

// The engine's own start-up under either naming of the legs gives the whole
// budget to the spot leg; both legs on one key of one exchange share a wallet.
TEST_F(CoinBookTest, StartsUnderEitherNamingWithTheBudgetOnTheSpotLeg) {
  struct Case {
    const char* primary;
    const char* primary_side;
    const char* secondary;
    const char* secondary_side;
    const char* secondary_key;
    Json primary_currency;
    Json secondary_currency;
    bool is_transfer;
  };
  const std::vector<Case> cases = {
      {SWAP_ID, "ask", SPOT_ID, "bid", "key-1", Json("0"), Json("1000.0"), true},
      {SPOT_ID, "bid", SWAP_ID, "ask", "key-1", Json("1000.0"), Json("0"), true},
      {SPOT_ID, "bid", SWAP_ID, "ask", "key-2", Json("1000.0"), Json("0"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary) + " " + c.secondary_key);
    Json params = support::arbitrage_fixture::fresh_params();
    params["primary"] =
        Json{{"identifier", c.primary}, {"api_key_id", "key-1"}, {"side", c.primary_side}, {"priceType", "over"}};
    params["secondary"] = Json{{"identifier", c.secondary}, {"api_key_id", c.secondary_key},
                               {"side", c.secondary_side}, {"priceType", "over"}, {"leverage", 3}};
    coin = make_kind<PositiveSpotFutureCoin>(params);
    EXPECT_FALSE(coin->is_transfer);
    run(coin->init());
    EXPECT_EQ(coin->primary_config["currency"], c.primary_currency);
    EXPECT_EQ(coin->secondary_config["currency"], c.secondary_currency);
    EXPECT_EQ(coin->is_transfer, c.is_transfer);
  }
}

// The one-account flag needs the same exchange and the same key, and once
// set it stays through a new budget.
TEST_F(CoinBookTest, TheOneAccountFlagNeedsExchangeAndKeyAndStays) {
  struct Case {
    const char* name;
    Json contract_market;
    std::optional<std::string> contract_key;
    bool is_transfer;
  };
  const std::vector<Case> cases = {
      {"one exchange, one key", Json("binance"), "key-1", true},
      {"one exchange, two keys", Json("binance"), "key-2", false},
      {"one key on two exchanges", Json("okx"), "key-1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coin = bare_kind<PositiveSpotFutureCoin>(false);
    swap_order->market_type = c.contract_market;
    swap_order->api_key_id = c.contract_key;
    run(coin->_init_currency());
    EXPECT_EQ(coin->is_transfer, c.is_transfer);
  }
  coin->is_transfer = true;
  coin->total_trade = 2500;
  run(coin->_init_currency());
  EXPECT_TRUE(coin->is_transfer);
  EXPECT_EQ(spot()["currency"], Json("2500.0"));
  EXPECT_EQ(contract()["currency"], Json("0"));
}

struct CloseCase {
  const char* name;
  Json before;
  Json response;
  double primary_profit;
  Json after;  // the CLOSED figures
};

// The coins sold less the contract's coin result, rounded down at the
// pair's four places, are the share of the holding closed; the closing
// totals count every coin sold.
TEST_F(CoinBookTest, TheSpotLegClosesNetOfTheContractsCoinResult) {
  const Json held{{"trade", "100"}, {"amount", "1"}, {"fee", "0"}, {"sheet", "1"}, {"price", "100"}};
  const Json quarter{{"trade", "75.0"}, {"amount", "0.75"}, {"sheet", "0.75"}, {"fee", "0.0"}, {"showCost", "75.0"},
                     {"showAmount", "0.75"}};
  auto with = [](Json figures, const Json& totals) {
    figures.update(totals);
    return figures;
  };
  const std::vector<CloseCase> cases = {
      {"no fill summary", held, nullptr, 0.01, pick(held, CLOSED)},
      {"nothing sold", held, fill(0, 0, 0), 0.01, pick(held, CLOSED)},
      {"a gain sold on top", held, fill(0.26, 0.26, 28.6), 0.01,
       with(quarter, Json{{"closeAmount", "0.26"}, {"closeTrade", "28.6"}, {"closePrice", "110.0"}})},
      {"a loss held back", held, fill(0.24, 0.24, 26.4), -0.01,
       with(quarter, Json{{"closeAmount", "0.24"}, {"closeTrade", "26.4"}, {"closePrice", "110.0"}})},
      {"coins held net of the fee",
       Json{{"trade", "100"}, {"amount", "1.002"}, {"fee", "-0.002"}, {"sheet", "1"}, {"price", "100"}},
       fill(0.51, 0.51, 51), 0.01,
       Json{{"trade", "50.0"}, {"amount", "0.501"}, {"sheet", "0.5"}, {"fee", "-0.001"}, {"showCost", "50.0"},
            {"showAmount", "0.5"}, {"closeAmount", "0.51"}, {"closeTrade", "51.0"}, {"closePrice", "100.0"}}},
      // Finer than the pair's step: only the rounded-down part closes.
      {"a sale finer than the step", held, fill(0.12345, 0.12345, 12.345), 0,
       Json{{"trade", "87.66"}, {"amount", "0.8766"}, {"sheet", "0.8766"}, {"fee", "0.0"}, {"showCost", "87.66"},
            {"showAmount", "0.8766"}, {"closeAmount", "0.12345"}, {"closeTrade", "12.345"}, {"closePrice", "100.0"}}},
      {"only the gain sold", held, fill(0.01, 0.01, 1), 0.01,
       Json{{"trade", "100.0"}, {"amount", "1.0"}, {"sheet", "1.0"}, {"fee", "0.0"}, {"showCost", "100.0"},
            {"showAmount", "1.0"}, {"closeAmount", "0.01"}, {"closeTrade", "1.0"}, {"closePrice", "100.0"}}},
      {"the holding and the gain", held, fill(1.01, 1.01, 111.1), 0.01,
       Json{{"trade", "0"}, {"amount", "0"}, {"sheet", "0"}, {"fee", "0"}, {"showCost", "0"}, {"showAmount", "0"},
            {"closeAmount", "1.01"}, {"closeTrade", "111.1"}, {"closePrice", "110.0"}}},
      // A gain above the sale grows the holding by the difference.
      {"a gain above the sale", held, fill(0.005, 0.005, 0.55), 0.01,
       Json{{"trade", "100.5"}, {"amount", "1.005"}, {"sheet", "1.005"}, {"fee", "0.0"}, {"showCost", "100.5"},
            {"showAmount", "1.005"}, {"closeAmount", "0.005"}, {"closeTrade", "0.55"}, {"closePrice", "110.0"}}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json conf = c.before;
    run(coin->secondary_close_high_finish(order, conf, c.response, c.primary_profit));
    EXPECT_EQ(pick(conf, CLOSED), c.after);
  }
}

TEST_F(CoinBookTest, ASpotHoldingBelowOneStepFailsWithNothingWritten) {
  Json conf{{"trade", "1"}, {"amount", "0.00005"}, {"fee", "0"}, {"sheet", "0.00005"}, {"price", "100"}};
  const Json before = conf;
  EXPECT_THROW(run(coin->secondary_close_high_finish(order, conf, fill(0.00005, 0.00005, 0.005), 0)),
               std::domain_error);
  EXPECT_EQ(conf, before);
}

// The capital in use is the spot leg's value alone, whatever the contract
// holds and whatever the leverages; a last round that left the contract
// flat clears it.
TEST_F(CoinBookTest, TheCapitalInUseIsTheSpotLegsValue) {
  struct Case {
    const char* name;
    std::function<void()> finish;
    double used_trade;
  };
  const std::vector<Case> cases = {
      {"after an opening",
       [this] { run(coin->high_open_finish(swap_order, contract(), order, spot(), nullptr, nullptr)); }, 300},
      {"after a closing",
       [this] { run(coin->high_close_finish(swap_order, contract(), order, spot(), nullptr, nullptr, false)); }, 300},
      {"after a last closing with contracts left",
       [this] { run(coin->high_close_finish(swap_order, contract(), order, spot(), nullptr, nullptr, true)); }, 300},
      {"after a last closing that left the contract flat",
       [this] {
         contract()["sheet"] = "0";
         run(coin->high_close_finish(swap_order, contract(), order, spot(), nullptr, nullptr, true));
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    contract() = Json{{"trade", "500.0"}, {"amount", "5.0"}, {"sheet", "5.0"}, {"leverage", "2"}};
    spot() = Json{{"trade", "300.0"}, {"amount", "3.0"}, {"sheet", "3.0"}, {"price", "100.0"}, {"leverage", "3"}};
    coin->used_trade = -1;
    c.finish();
    EXPECT_EQ(coin->used_trade, c.used_trade);
  }
}

}  // namespace
