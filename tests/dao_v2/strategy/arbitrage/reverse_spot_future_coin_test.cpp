// The reverse coin-margined arbitrage on the arbitrage's two scripted legs:
// the spot pair sells coin the account holds to open, the perpetual buys
// long. What differs from the USDT-margined class is tested here: the
// budget split between the legs, the contract leg's allotment and free
// margin capping a round, a buy-back that takes nothing from the contract's
// result, and the capital in use over both legs.
#include "dao_v2/strategy/arbitrage/reverse_spot_future_coin.h"

#include <chrono>
#include <fstream>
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
#include "support/arbitrage_round_fixture.h"
#include "support/temp_dir.h"
#include "conf/process_config.h"
#include "lib/log_util.h"

namespace {

using support::arbitrage_registry::built_by_runner;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::reverse_spot_future_coin::ReverseSpotFutureCoin;
using lib::Json;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::placed_on;

Json fill(double sheet, double amount, double use) {
  return Json{{"order_id", "1"}, {"sheet", sheet}, {"amount", amount}, {"price", 0}, {"fee", 0},
              {"use", use},      {"rebate", 0},    {"is_finish", true}, {"order_list", Json::array()}};
}

class ReverseCoinTest : public support::arbitrage_round_fixture::ReverseRoundFixture<ReverseSpotFutureCoin> {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    figures.amount_precision = 4;
    fresh();
  }
  // 5 coins for the spot leg and 5 for the contract.
  void fresh() { ReverseRoundFixture::fresh("5", "5"); }
  double sold_value() const {
    double value = 0;
    for (const auto& sale : placed_on(*dao)) value += sale.amount * sale.price;
    return value;
  }
};

TEST_F(ReverseCoinTest, TheEngineSplitsTheBudgetByLeverageAndNoWalletMoveIsSetUp) {
  // One exchange and one key: still no move between wallets.
  swap_order->api_key_id = order->api_key_id;
  reverse->total_trade = 12;
  spot()["leverage"] = "1";
  contract()["leverage"] = "5";
  run(reverse->_init_currency());
  EXPECT_EQ(spot()["currency"], "10.0");
  EXPECT_EQ(contract()["currency"], "2.0");
  EXPECT_FALSE(reverse->is_transfer);
}

// An opening of one coin's worth, capped by what is left of the contract
// leg's allotment or refused by its free margin; the capital in use counts
// both legs.
TEST_F(ReverseCoinTest, TheContractLegsAllotmentAndMarginBoundTheOpening) {
  struct Case {
    const char* name;
    const char* contract_currency;
    double margin_free;
    double sold;  // the spot sale's value; 0: no order at all
  };
  const std::vector<Case> cases = {
      {"room on both legs", "5", 100000, 100},
      {"the contract's allotment nearly used: its rest in one round", "0.8", 100000, 80},
      {"the contract's free margin short of the round", "5", 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    contract()["currency"] = c.contract_currency;
    future_dao->margin_free_balance = Json(c.margin_free);
    open();
    if (c.sold == 0) {
      EXPECT_TRUE(placed_on(*dao).empty());
      EXPECT_TRUE(placed_on(*future_dao).empty());
      EXPECT_TRUE(channel->logs.empty());
      continue;
    }
    EXPECT_NEAR(sold_value(), c.sold, 0.5);
    ASSERT_EQ(placed_on(*future_dao).size(), 1u);
    EXPECT_EQ(placed_on(*future_dao)[0].side, Side::buy);
    EXPECT_DOUBLE_EQ(reverse->used_trade, number(spot()["amount"]) + number(contract()["amount"]));
  }
}

// The contract's free coin margin was enough when cached and is short when
// asked again: the round ends before its first order, the host hears
// nothing, and the local log says which leg fell short.
TEST_F(ReverseCoinTest, AContractMarginShortWhenAskedAgainIsToldLocally) {
  support::TempDir log_dir;
  conf::process_config::get().log_path.set(log_dir.path().string());
  struct ShrinkingMargin : support::arbitrage_fixture::FundingDao {
    using FundingDao::FundingDao;
    asio::awaitable<Json> get_margin_free_balance(bool is_update, std::optional<std::int64_t>) override {
      co_return Json(is_update ? 0.01 : 100000.0);
    }
  };
  auto shrinking = std::make_shared<ShrinkingMargin>(channel);
  shrinking->set_engine_context(runner->engine);
  swap_order->fake_dao = shrinking;
  swap_order->dao = shrinking;
  open();
  EXPECT_TRUE(placed_on(*dao).empty());
  EXPECT_TRUE(shrinking->placed.empty());
  EXPECT_TRUE(channel->logs.empty());
  lib::log_util::flush_for(std::chrono::seconds(5));
  std::ifstream in(log_dir.path() / "korvalin_log" / "info.log");
  int told = 0;
  for (std::string line; std::getline(in, line);) told += line.find("BTC secondary 可用余额不足") != std::string::npos;
  EXPECT_EQ(told, 1);
  lib::log_util::reset_for_tests();
  conf::process_config::reset_for_tests();
}

// The contract's price rose since the opening: the USDT class would spend
// the contract's profit on the buy-back too; this one spends the open value.
TEST_F(ReverseCoinTest, TheLastBuyBackSpendsTheOpenValueWhateverTheContractGained) {
  open();
  const double open_value = number(spot()["trade"]) + number(spot()["fee"]);
  future_dao->set_position(number(contract()["sheet"]), number(contract()["sheet"]), 0, 0);
  set_free_balance(1000, 10);
  set_books(100, 100, 120, 120);
  dao->placed.clear();
  future_dao->placed.clear();
  EXPECT_EQ(run(reverse->_close(order, spot(), swap_order, contract(), 100, 120, std::nullopt)), Json(true));
  ASSERT_EQ(placed_on(*dao).size(), 1u);
  EXPECT_EQ(placed_on(*dao)[0].side, Side::buy);
  // The coins the open value buys at the round's spot price, to a size step (with the
  // contract's 20 % gain added it would be about 1.2).
  EXPECT_NEAR(placed_on(*dao)[0].amount, open_value / 100, 0.001);
  EXPECT_EQ(spot()["amount"], "0");
  EXPECT_DOUBLE_EQ(reverse->used_trade, 0);
}

TEST_F(ReverseCoinTest, FillBookings) {
  // The contract sale takes its share of the open figures per contract.
  contract() = Json{{"trade", "100"}, {"amount", "0.5"}, {"sheet", "10"}};
  run(reverse->secondary_close_high_finish(swap_order, contract(), fill(4, 0.16, 40)));
  EXPECT_EQ(contract()["trade"], "60.0");
  EXPECT_EQ(contract()["amount"], "0.3");
  EXPECT_EQ(contract()["sheet"], "6.0");
  EXPECT_EQ(contract()["showCost"], "60.0");
  EXPECT_EQ(contract()["showAmount"], "0.3");
  EXPECT_EQ(contract()["closeAmount"], "0.16");
  EXPECT_EQ(contract()["closeTrade"], "40.0");
  EXPECT_EQ(contract()["closePrice"], "250.0");

  // The spot buy-back shares out what it spent, whatever profit is passed.
  spot() = Json{{"trade", "199.8"}, {"fee", "0.2"}, {"amount", "2"}, {"sheet", "2"}, {"price", "99.9"}};
  run(reverse->primary_close_high_finish(order, spot(), fill(1.1, 1.1, 100), 10));
  EXPECT_EQ(spot()["trade"], "99.9");
  EXPECT_EQ(spot()["amount"], "1.0");
  EXPECT_EQ(spot()["sheet"], "1.0");
  EXPECT_EQ(spot()["fee"], "0.1");
  EXPECT_EQ(spot()["showCost"], "100.0");
  EXPECT_EQ(spot()["showAmount"], "1.001001");
  EXPECT_EQ(spot()["closeTrade"], "100.0");
  EXPECT_EQ(spot()["closePrice"], "90.91");
}

// The capital in use, in coin, over both legs' leverages; a leverage of 0
// leaves it and reaches the caller.
TEST_F(ReverseCoinTest, TheCapitalInUseCountsBothLegsOverTheirLeverages) {
  struct Case {
    const char* name;
    Json spot_leverage;
    Json contract_leverage;
    double used;  // negative: the hook raises
  };
  const std::vector<Case> cases = {
      {"spot 1, contract 5", "1", "5", 0.6},
      {"no leverage on either leg", nullptr, nullptr, 1.0},
      {"a contract leverage of 0", "1", "0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reverse->used_trade = 7;
    spot() = Json{{"amount", "0.5"}, {"trade", "50"}, {"price", "100"}};
    contract() = Json{{"amount", "0.5"}, {"sheet", "5"}};
    if (!c.spot_leverage.is_null()) spot()["leverage"] = c.spot_leverage;
    if (!c.contract_leverage.is_null()) contract()["leverage"] = c.contract_leverage;
    const auto finish = [&] {
      run(reverse->high_close_finish(order, spot(), swap_order, contract(), nullptr, nullptr, false));
    };
    if (c.used < 0) {
      EXPECT_THROW(finish(), std::domain_error);
      EXPECT_DOUBLE_EQ(reverse->used_trade, 7);
      // The spot leg's shown figures are already written.
      EXPECT_EQ(spot()["showCost"], "50.0");
    } else {
      finish();
      EXPECT_DOUBLE_EQ(reverse->used_trade, c.used);
    }
  }
}

TEST(ReverseCoinRegistration, TheEngineShipsTheClassTheRunnerChooses) {
  const auto made = built_by_runner<ReverseSpotFutureCoin>(strategy::arb_strategy::REVERSE_SPOT_FUTURE_COIN);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->is_equal_amount);
  EXPECT_EQ(made->used_trade, 0);
  EXPECT_EQ(made->min_multiple, 2);
}

}  // namespace
