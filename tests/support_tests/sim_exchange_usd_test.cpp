// The simulated exchange's contracts: placements and fills on one-way and
// hedge accounts, margin, reduce-only and mode refusals, and its USD-M relay
// dialect under the real Binance USD-M data-access object, whose requests
// reach it through a channel that hands each descriptor to the exchange as
// the host would.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/common/future_base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/usd.h"
#include "lib/json_util.h"
#include "model/order_model.h"
#include "support/sim_dao_fixture.h"
#include "support/sim_exchange.h"

namespace {

using lib::Json;
using support::SimError;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimOrder;
using support::SimPair;
using support::SimPlacement;
using support::SimPosition;
using support::SimQuote;

constexpr const char* SWAP = "eth_usdt_swap:binance";

// A tenth of a coin per sheet, so that a sheet is never taken for a coin.
SimPair swap_pair() {
  SimPair pair;
  pair.identifier = SWAP;
  pair.symbol = "ETHUSDT";
  pair.coin = "ETH";
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.contract_value = 0.1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

// ETH/USDT perpetual at 2000, 1000 USDT in the futures wallet, leverage 10.
std::unique_ptr<SimExchange> futures_exchange(bool hedge = false, const std::string& account = "") {
  auto sim = std::make_unique<SimExchange>();
  sim->add_pair(swap_pair());
  sim->set_futures_balance("USDT", 1000, account);
  sim->set_leverage(SWAP, 10, account);
  sim->set_hedge_mode(hedge, account);
  sim->set_price(SWAP, 2000);
  return sim;
}

// One step of a scenario: a placement (with the code it must get) or a price move.
struct Step {
  const char* side = "";
  const char* position_side = "both";
  const char* type = "limit";
  std::optional<double> price;
  double amount = 0;
  bool reduce_only = false;
  int code = 200;
  double move_to = 0;  // > 0: a price move instead of a placement
};

Step place(const char* side, const char* position_side, const char* type, std::optional<double> price, double amount,
           bool reduce_only = false, int code = 200) {
  return Step{side, position_side, type, price, amount, reduce_only, code, 0};
}
Step move(double price) {
  Step step;
  step.move_to = price;
  return step;
}

SimPlacement placement_of(const Step& step) {
  SimPlacement out;
  out.identifier = SWAP;
  out.side = step.side;
  out.type = step.type;
  out.price = step.price;
  out.amount = step.amount;
  out.position_side = step.position_side;
  out.reduce_only = step.reduce_only;
  return out;
}

SimFailure failure(SimFault fault, const char* operation) {
  SimFailure out;
  out.fault = fault;
  out.operation = operation;
  return out;
}

int code_of(SimExchange& sim, const SimPlacement& wanted) {
  try {
    sim.place(wanted);
  } catch (const SimError& e) {
    return e.code;
  }
  return 200;
}

TEST(SimExchangeContracts, PlacementsAndFillsMoveThePositionAndTheWallet) {
  struct Side {
    const char* side;
    double size;
    double entry;
  };
  struct Case {
    const char* name;
    bool hedge;
    std::vector<Step> steps;
    std::vector<Side> positions;
    double wallet;
    const char* state;  // of the watched order
    int watched = -1;   // the accepted placement watched, -1 the last
  };
  // Fees: maker 0.02 %, taker 0.05 % of sheets x price x 0.1.
  const std::vector<Case> cases = {
      {"a resting buy opens where the path reaches it and a reduce-only sell closes it at a profit",
       false,
       {place("buy", "both", "limit", 1990, 10), move(1995), move(1990), place("sell", "both", "limit", 2010, 10, true),
        move(2010)},
       {{"both", 0, 0}},
       1000 + 20 - 0.398 - 0.402,
       "closed"},
      {"a market sell opens short and a marketable buy past it flips to long at the price it finds",
       false,
       {place("sell", "both", "market", std::nullopt, 5), move(1980), place("buy", "both", "limit", 2100, 8)},
       {{"both", 3, 1980}},
       1000 - 0.5 + 10 - 0.792,
       "closed"},
      {"adding to a position averages its entry",
       false,
       {place("buy", "both", "market", std::nullopt, 2), move(2100), place("buy", "both", "market", std::nullopt, 2)},
       {{"both", 4, 2050}},
       1000 - 0.2 - 0.21,
       "closed"},
      {"a reduce-only order that would grow or flip the position is refused",
       false,
       {place("sell", "both", "limit", 2100, 1, true, 10003), place("buy", "both", "market", std::nullopt, 2),
        place("sell", "both", "limit", 2100, 3, true, 10003), place("buy", "both", "limit", 1900, 1, true, 10003),
        place("sell", "both", "limit", 2100, 2, true)},
       {{"both", 2, 2000}},
       1000 - 0.2,
       "open"},
      {"a reduce-only order the position has shrunk under closes what is left and ends",
       false,
       {place("buy", "both", "market", std::nullopt, 4), place("sell", "both", "limit", 2050, 4, true),
        place("sell", "both", "market", std::nullopt, 3), move(2050)},
       {{"both", 0, 0}},
       1000 - 0.4 - 0.3 + 5 - 0.041,
       "partial_canceled",
       1},
      {"hedge sides stay apart and each close takes only its own side",
       true,
       {place("buy", "long", "market", std::nullopt, 3), move(1900), place("sell", "short", "market", std::nullopt, 2),
        place("sell", "long", "limit", 2100, 3), place("sell", "long", "limit", 2200, 1, false, 10003),
        place("buy", "short", "market", std::nullopt, 2), move(2100)},
       {{"long", 0, 0}, {"short", 0, 0}},
       1000 - 0.3 - 0.19 - 0.19 + 30 - 0.126,
       "closed"},
      {"a hedge close may not pass what the side's other closing orders leave",
       true,
       {place("sell", "short", "market", std::nullopt, 4), place("buy", "short", "limit", 1900, 3),
        place("buy", "short", "limit", 1800, 2, false, 10003), place("buy", "short", "limit", 1800, 1)},
       {{"long", 0, 0}, {"short", 4, 2000}},
       1000 - 0.4,
       "open"},
      {"a post-only order that would take is refused",
       false,
       {place("buy", "both", "limit_maker", 2100, 1, false, 10024), place("sell", "both", "limit_maker", 2010, 1)},
       {{"both", 0, 0}},
       1000,
       "open"},
      {"a position side that does not fit the account's mode is refused",
       false,
       {place("buy", "long", "limit", 1900, 1, false, 11002)},
       {{"both", 0, 0}},
       1000,
       ""},
      {"a hedge account wants a side and no reduce-only flag",
       true,
       {place("buy", "both", "limit", 1900, 1, false, 11002), place("sell", "long", "limit", 2100, 1, true, 304)},
       {{"long", 0, 0}, {"short", 0, 0}},
       1000,
       ""},
      {"an opening beyond the margin is refused, a close needs none",
       false,
       {place("buy", "both", "limit", 1900, 52), place("buy", "both", "limit", 1900, 1, false, 10006),
        move(1900), place("sell", "both", "limit", 2100, 52, true)},
       {{"both", 52, 1900}},
       1000 - 1.976,
       "open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = futures_exchange(c.hedge);
    std::vector<std::int64_t> accepted;
    for (const Step& step : c.steps) {
      if (step.move_to > 0) {
        sim->set_price(SWAP, step.move_to);
        continue;
      }
      const int code = code_of(*sim, placement_of(step));
      EXPECT_EQ(code, step.code) << step.side << " " << step.position_side << " " << step.amount;
      if (code == 200) accepted.push_back(sim->orders().back().id);
    }
    for (const Side& side : c.positions) {
      const SimPosition held = sim->position(SWAP, side.side);
      EXPECT_NEAR(held.size, side.size, 1e-9) << side.side;
      EXPECT_NEAR(held.entry_price, side.entry, 1e-9) << side.side;
    }
    EXPECT_NEAR(sim->margin("USDT").wallet, c.wallet, 1e-9);
    if (!accepted.empty()) {
      const std::size_t index = c.watched < 0 ? accepted.size() - 1 : static_cast<std::size_t>(c.watched);
      EXPECT_EQ(sim->order(accepted.at(index))->state, c.state);
    }
    // Contracts leave the spot wallet alone.
    EXPECT_EQ(sim->balance("USDT").total, 0);
  }
}

TEST(SimExchangeContracts, TakersTradeAgainstASetBookAndRestingOrdersFillWhereItsOppositeQuoteReachesThem) {
  struct Case {
    const char* name;
    Step order;
    std::optional<support::SimQuote> then;  // the book moved after the placement
    const char* state;
    double fill_price;  // 0: no fill
    double position;    // the one-way position after it
  };
  // The last trade stays at 2000; the book is 1995 / 2005.
  const std::vector<Case> cases = {
      {"a market buy takes the ask", place("buy", "both", "market", std::nullopt, 3), std::nullopt, "closed", 2005, 3},
      {"a market sell takes the bid", place("sell", "both", "market", std::nullopt, 2), std::nullopt, "closed", 1995,
       -2},
      {"a buy over the last trade but under the ask rests", place("buy", "both", "limit", 2001, 3), std::nullopt,
       "open", 0, 0},
      {"a resting buy the ask comes down to fills at its own price", place("buy", "both", "limit", 2001, 3),
       support::SimQuote{1998, 2000.5}, "closed", 2001, 3},
      {"a resting sell the bid rises to fills at its own price", place("sell", "both", "limit", 2003, 4),
       support::SimQuote{2004, 2006}, "closed", 2003, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = futures_exchange();
    sim->set_book(SWAP, 1995, 2005);
    const SimOrder placed = sim->place(placement_of(c.order));
    if (c.then) sim->set_book(SWAP, c.then->bid, c.then->ask);
    EXPECT_EQ(sim->order(placed.id)->state, c.state);
    const auto fills = sim->fills(placed.id);
    ASSERT_EQ(fills.size(), c.fill_price > 0 ? 1u : 0u);
    if (!fills.empty()) {
      EXPECT_DOUBLE_EQ(fills[0].price, c.fill_price);
    }
    const SimPosition held = sim->position(SWAP, "both");
    EXPECT_DOUBLE_EQ(held.size, c.position);
    if (c.fill_price > 0) {
      EXPECT_DOUBLE_EQ(held.entry_price, c.fill_price);
    }
    EXPECT_EQ(sim->price(SWAP), 2000.0) << "the book moves no trade";
  }
}

TEST(SimExchangeContracts, MarginFollowsPositionsOrdersAndThePrice) {
  auto sim = futures_exchange();
  sim->set_balance("USDT", 500);  // spot, apart
  sim->place(placement_of(place("buy", "both", "market", std::nullopt, 10)));  // 2000 x 1 ETH, fee 1
  sim->place(placement_of(place("buy", "both", "limit", 1900, 5)));
  sim->place(placement_of(place("sell", "both", "limit", 2300, 4, true)));
  sim->set_price(SWAP, 2100);
  const support::SimMargin held = sim->margin("usdt");
  EXPECT_DOUBLE_EQ(held.wallet, 999);
  EXPECT_DOUBLE_EQ(held.unrealized, 100);          // 10 x 0.1 x (2100 - 2000)
  EXPECT_DOUBLE_EQ(held.position_margin, 200);     // 2000 x 1 ETH / 10
  EXPECT_DOUBLE_EQ(held.order_margin, 95);         // the resting buy; the reduce-only sell opens nothing
  EXPECT_DOUBLE_EQ(held.available, 999 + 100 - 200 - 95);
  EXPECT_EQ(sim->balance("USDT").free, 500);

  // The list shows what the closing order leaves free.
  const auto listed = sim->positions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].symbol, "ETHUSDT");
  EXPECT_EQ(listed[0].side, "both");
  EXPECT_DOUBLE_EQ(listed[0].size, 10);
  EXPECT_DOUBLE_EQ(listed[0].free, 6);

  // Settings the venue refuses while something is open.
  EXPECT_THROW(sim->set_hedge_mode(true), SimError);
  EXPECT_THROW(sim->set_isolated(SWAP, true), SimError);
  EXPECT_THROW(sim->set_leverage(SWAP, 126), SimError);
  EXPECT_THROW(sim->set_leverage(SWAP, 0), SimError);
  sim->set_leverage(SWAP, 20);
  EXPECT_DOUBLE_EQ(sim->margin().position_margin, 100);
  EXPECT_FALSE(sim->hedge_mode());

  // A short on the one-way account lists with its sign.
  sim->place(placement_of(place("sell", "both", "market", std::nullopt, 16)));
  EXPECT_DOUBLE_EQ(sim->position(SWAP, "both").size, -6);
  EXPECT_DOUBLE_EQ(sim->positions().at(0).free, -6);
}

// The three pairs of a triangle: ETH/BTC spot on one key, settling in BTC,
// and the ETH and BTC perpetuals on another, each with its own position and
// funding, both drawing on one futures wallet.
TEST(SimExchangeContracts, ASpotPairQuotedInBtcSettlesInBtcAndTwoPerpetualsOnOneKeyKeepTheirOwnPositions) {
  auto sim = futures_exchange(false, "key-f");
  SimPair btc_swap = swap_pair();
  btc_swap.identifier = "btc_usdt_swap:binance";
  btc_swap.symbol = "BTCUSDT";
  btc_swap.coin = "BTC";
  btc_swap.contract_value = 0.01;
  btc_swap.funding_rate = -0.0002;
  sim->add_pair(btc_swap);
  sim->set_leverage(btc_swap.identifier, 5, "key-f");
  sim->set_price(btc_swap.identifier, 40000);
  const SimPair eth_btc = support::coin_quoted_pair("eth", "btc");
  sim->add_pair(eth_btc);
  sim->set_price(eth_btc.identifier, 0.05);
  sim->set_balance("BTC", 1, "key-s");

  // Spot: a buy pays BTC and takes its fee in ETH; a sell brings BTC less its fee.
  auto spot = [&](const char* side, const char* type, std::optional<double> price, double amount) {
    SimPlacement wanted;
    wanted.account = "key-s";
    wanted.identifier = eth_btc.identifier;
    wanted.side = side;
    wanted.type = type;
    wanted.price = price;
    wanted.amount = amount;
    return sim->place(wanted);
  };
  const SimOrder bought = spot("buy", "limit", 0.0502, 2);
  EXPECT_EQ(bought.state, "closed");
  EXPECT_DOUBLE_EQ(bought.cost, 0.1);
  const SimOrder sold = spot("sell", "market", std::nullopt, 0.5);
  EXPECT_EQ(sold.state, "closed");
  EXPECT_EQ(sim->fills(bought.id).at(0).fee_coin, "ETH");
  EXPECT_EQ(sim->fills(sold.id).at(0).fee_coin, "BTC");
  EXPECT_NEAR(sim->balance("ETH", "key-s").total, 2 - 0.002 - 0.5, 1e-12);
  EXPECT_NEAR(sim->balance("BTC", "key-s").total, 1 - 0.1 + 0.025 - 0.000025, 1e-12);
  // A resting buy holds BTC; one under the minimum value, or beyond the BTC held, is refused.
  spot("buy", "limit", 0.04, 1);
  EXPECT_NEAR(sim->balance("BTC", "key-s").free, 0.924975 - 0.04, 1e-12);
  EXPECT_THROW(spot("buy", "limit", 0.04, 0.001), SimError);
  EXPECT_THROW(spot("buy", "limit", 0.04, 30), SimError);
  // The spot key holds no futures wallet, the futures key no spot funds.
  EXPECT_DOUBLE_EQ(sim->margin("USDT", "key-s").wallet, 0);
  EXPECT_DOUBLE_EQ(sim->balance("BTC", "key-f").total, 0);

  // Perpetuals: a short on one and a long on the other stay apart.
  auto contract = [&](const std::string& identifier, const char* side, double amount) {
    SimPlacement wanted;
    wanted.account = "key-f";
    wanted.identifier = identifier;
    wanted.side = side;
    wanted.type = "market";
    wanted.amount = amount;
    sim->place(wanted);
  };
  contract(SWAP, "sell", 10);
  contract(btc_swap.identifier, "buy", 2);
  EXPECT_DOUBLE_EQ(sim->position(SWAP, "both", "key-f").size, -10);
  EXPECT_DOUBLE_EQ(sim->position(SWAP, "both", "key-f").entry_price, 2000);
  EXPECT_DOUBLE_EQ(sim->position(btc_swap.identifier, "both", "key-f").size, 2);
  EXPECT_DOUBLE_EQ(sim->position(btc_swap.identifier, "both", "key-f").entry_price, 40000);
  const auto listed = sim->positions("key-f");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].symbol, "BTCUSDT");
  EXPECT_DOUBLE_EQ(listed[0].size, 2);
  EXPECT_EQ(listed[1].symbol, "ETHUSDT");
  EXPECT_DOUBLE_EQ(listed[1].size, -10);
  // Closing one leaves the other as it is.
  contract(SWAP, "buy", 10);
  EXPECT_DOUBLE_EQ(sim->position(SWAP, "both", "key-f").size, 0);
  EXPECT_DOUBLE_EQ(sim->position(btc_swap.identifier, "both", "key-f").size, 2);
  ASSERT_EQ(sim->positions("key-f").size(), 1u);

  // One wallet: both perpetuals' fees and margins, each at its own leverage and price.
  sim->set_price(btc_swap.identifier, 41000);
  const support::SimMargin held = sim->margin("USDT", "key-f");
  EXPECT_NEAR(held.wallet, 1000 - 1 - 1 - 0.4, 1e-9);  // two ETH fills of 2000 USDT, one BTC fill of 800
  EXPECT_NEAR(held.unrealized, 2 * 0.01 * 1000, 1e-9);  // the BTC long 1000 up
  EXPECT_NEAR(held.position_margin, 800.0 / 5, 1e-9);
  // Each perpetual keeps its own funding.
  EXPECT_DOUBLE_EQ(sim->pair(SWAP)->funding_rate, 0.0001);
  EXPECT_DOUBLE_EQ(sim->pair(btc_swap.identifier)->funding_rate, -0.0002);
}

// ---- under the real Binance USD-M data-access object

using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao;
using model::order_model::Order;

class SimExchangeUnderTheUsdDao : public support::SimDaoFixture {
 protected:
  void SetUp() override {
    SimDaoFixture::SetUp();
    list_contract(swap_pair(), "USDT", 1000, 2000);
  }

  std::shared_ptr<BinanceV1UsdDao> usd_dao(const char* key) { return account_dao<BinanceV1UsdDao>(SWAP, "ETHUSDT", key); }
};

TEST_F(SimExchangeUnderTheUsdDao, AOneWayPositionAndWalletReadAsTheObjectParsesThem) {
  // The pair record sizes orders in sheets of a tenth of a coin.
  const auto terms = dao_v2::common::future_base::parse_contract_terms(sim->pair_record(SWAP), 8);
  EXPECT_EQ(terms.contract_value, 0.1);
  EXPECT_EQ(terms.unit, "eth");
  auto dao = usd_dao("key-1");
  EXPECT_EQ(run(dao->get_position_mode_str()), "both");
  EXPECT_EQ(dao->multi_margin, false);
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10.0);
  EXPECT_EQ(dao->margin_mode, "cross");

  const Placed opened = placed([&] { return dao->taker_open_long_return_code(2000, 10, false, std::nullopt, true); });
  ASSERT_EQ(opened.code, 200);
  ASSERT_TRUE(opened.order && opened.order->client_id);
  EXPECT_EQ(opened.order->client_id->rfind("x-SIMFUT", 0), 0u) << *opened.order->client_id;
  const Placed closing = placed([&] { return dao->maker_close_long_return_code(2050, 4, false, std::nullopt, true); });
  ASSERT_EQ(closing.code, 200);
  const SimOrder resting = sim->orders().back();
  EXPECT_TRUE(resting.reduce_only);
  EXPECT_EQ(resting.type, "limit_maker");
  EXPECT_EQ(resting.position_side, "both");
  // Closing more than is held would flip the position: refused, nothing placed.
  const std::size_t before = sim->orders().size();
  EXPECT_EQ(placed([&] { return dao->taker_close_long_return_code(1990, 20, false, std::nullopt, true); }).code, 10003);
  EXPECT_EQ(sim->orders().size(), before);

  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 10.0, "free": 6.0, "averagePrice": 2000.0}, )"
            R"("short": {"total": 0, "free": 0, "averagePrice": 0}})");
  sim->set_price(SWAP, 2020);
  ASSERT_TRUE(run(dao->update_balance(true)));
  // Wallet 1000 less the taker fee 1; 10 sheets of 0.1 up 20 each; margin 200.
  EXPECT_EQ(text(dao->cache_balance_data), R"({"usdt": {"total": 999.0, "free": 819.0, "unrealisedPnl": 20.0}})");
  EXPECT_EQ(run(dao->get_margin_free_balance(true)), 819.0);

  now += 5;
  sim->set_price(SWAP, 2050);
  const std::optional<Order> done = run(dao->get_order(closing.order->order_id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "closed");
  EXPECT_EQ(done->filled, 4.0);
  EXPECT_EQ(done->average_price, 2050.0);
  EXPECT_EQ(done->cost, 820.0);
  EXPECT_EQ(done->fee, -0.164);
  EXPECT_EQ(done->finish_time, 1700000005125);
  const auto fills = sim->fills(closing.order->order_id.get<std::int64_t>());
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].fee_coin, "USDT");
  EXPECT_TRUE(fills[0].maker);
  EXPECT_DOUBLE_EQ(fills[0].realized_pnl, 20);
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 6.0);
  EXPECT_NEAR(sim->margin("USDT", "key-1").wallet, 999 + 20 - 0.164, 1e-9);
  EXPECT_TRUE(run(dao->get_open_orders())->empty());

  // Leverage and margin type as the exchange keeps them.
  EXPECT_TRUE(run(dao->adjust_leverage_detail(5.9, "long")));
  EXPECT_EQ(sim->leverage(SWAP, "key-1"), 5);
  EXPECT_FALSE(run(dao->adjust_margin_mode("isolated")));  // a position is open
  EXPECT_FALSE(sim->isolated(SWAP, "key-1"));
  const Json ratio = run(dao->get_fund_ratio_detail());
  EXPECT_EQ(ratio.value("fund_ratio", Json()), 0.0001);
  EXPECT_EQ(ratio.value("fund_time", Json()), 1700006400000);
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(SimExchangeUnderTheUsdDao, AHedgeAccountKeepsItsSidesApart) {
  auto dao = usd_dao("key-2");
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  ASSERT_EQ(placed([&] { return dao->market_open_long_return_code(nullptr, 3, nullptr, false, std::nullopt, true); }).code,
            200);
  ASSERT_EQ(placed([&] { return dao->taker_open_short_return_code(1990, 2, false, std::nullopt, true); }).code, 200);
  ASSERT_EQ(placed([&] { return dao->maker_close_short_return_code(1900, 1, false, std::nullopt, true); }).code, 200);
  EXPECT_EQ(sim->orders().back().position_side, "short");
  EXPECT_FALSE(sim->orders().back().reduce_only);
  // The long side cannot be closed by more than it holds.
  EXPECT_EQ(placed([&] { return dao->maker_close_long_return_code(2100, 4, false, std::nullopt, true); }).code, 10003);
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 2000.0}, )"
            R"("short": {"total": 2.0, "free": 1.0, "averagePrice": 2000.0}})");
  // One account's positions are not another's.
  auto other = usd_dao("key-1");
  ASSERT_TRUE(run(other->update_position(true)));
  EXPECT_EQ(other->cache_position_data["long"]["total"], 0);
}

// Binance gives a market order no price of its own ("0") and its fills'
// average as "avgPrice"; whoever reads the price for a market order's fill
// must take the average instead.
TEST_F(SimExchangeUnderTheUsdDao, OrderRecordsCarryBinancesPriceAndAverage) {
  using Verb = std::function<Placed(BinanceV1UsdDao&)>;
  struct Case {
    const char* name;
    Verb place;
    std::optional<SimQuote> book;  // best bid and ask apart from the last trade at 2000
    Json price;                    // the record's "price" as sent
    double parsed_price;
    std::optional<double> average;  // none: no fill yet
    const char* avg_price;          // Binance's "avgPrice" text
  };
  const std::vector<Case> cases = {
      {"a market buy fills at the last trade",
       [&](BinanceV1UsdDao& d) { return placed([&] { return d.market_open_long_return_code(nullptr, 3, nullptr, false, std::nullopt, true); }); },
       std::nullopt, "0", 0, 2000, "2000.0"},
      {"a market sell fills at the book's bid, not at the last trade",
       [&](BinanceV1UsdDao& d) { return placed([&] { return d.market_open_short_return_code(nullptr, 2, nullptr, false, std::nullopt, true); }); },
       SimQuote{1995.5, 2004.5}, "0", 0, 1995.5, "1995.5"},
      {"a marketable limit keeps its limit and shows the price it found",
       [&](BinanceV1UsdDao& d) { return placed([&] { return d.taker_open_long_return_code(2100, 1, false, std::nullopt, true); }); },
       std::nullopt, 2100.0, 2100, 2000, "2000.0"},
      {"a resting limit has no average yet",
       [&](BinanceV1UsdDao& d) { return placed([&] { return d.maker_open_long_return_code(1900, 1, false, std::nullopt, true); }); },
       std::nullopt, 1900.0, 1900, std::nullopt, "0"},
  };
  auto dao = usd_dao("key-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.book) {
      sim->set_book(SWAP, c.book->bid, c.book->ask);
    } else {
      sim->clear_book(SWAP);
    }
    const Placed made = c.place(*dao);
    ASSERT_EQ(made.code, 200);
    ASSERT_TRUE(made.order && made.order->client_id);
    // The lookups by id and by client id and the order list read alike.
    std::vector<std::optional<Order>> read = {run(dao->get_order(made.order->order_id)),
                                              run(dao->get_order_by_client_id(*made.order->client_id))};
    const auto listed = run(dao->get_orders());
    ASSERT_TRUE(listed);
    for (const Order& order : *listed) {
      if (order.order_id == made.order->order_id) read.push_back(order);
    }
    ASSERT_EQ(read.size(), 3u);
    for (const std::optional<Order>& order : read) {
      ASSERT_TRUE(order);
      EXPECT_EQ(order->price, c.parsed_price);
      if (c.average) {
        EXPECT_EQ(order->average_price, *c.average);
      } else {
        EXPECT_TRUE(order->average_price.is_null()) << text(order->average_price);
      }
    }
    // What went over the wire for the last lookup by id.
    const std::vector<Json> asked = sim->requests("getOrder");
    ASSERT_FALSE(asked.empty());
    const auto raw = sim->answer(support::Request{"raw", "data", asked.back(), 1});
    ASSERT_TRUE(raw && raw->success);
    const Json& record = raw->data["order"];
    EXPECT_EQ(record["price"], c.price) << text(record);
    EXPECT_EQ(record["avgPrice"], c.avg_price) << text(record);
  }
}

// A venue refusing lookups for a while: every lookup of the kind fails until
// the window has passed, the other kinds go on, and then the kind is served again.
TEST_F(SimExchangeUnderTheUsdDao, LookupsRefusedForAWhileComeBackAfterIt) {
  auto dao = usd_dao("key-1");
  const Placed resting = placed([&] { return dao->maker_open_long_return_code(1900, 1, false, std::nullopt, true); });
  ASSERT_EQ(resting.code, 200);
  ASSERT_TRUE(resting.order && resting.order->client_id);
  const Json id = resting.order->order_id;
  const std::string client_id = *resting.order->client_id;
  auto by_id = [&] { return run(dao->get_order(id)).has_value(); };
  auto by_client_id = [&] { return run(dao->get_order_by_client_id(client_id)).has_value(); };
  auto open = [&] { return run(dao->get_open_orders()).has_value(); };
  struct Case {
    const char* operation;
    std::function<bool()> refused;
    std::function<bool()> other;
  };
  const std::vector<Case> cases = {
      {"getOrder", by_id, open}, {"getOrderByClientId", by_client_id, by_id}, {"getOpenOrders", open, by_client_id}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    SimFailure refusal = failure(SimFault::retry, c.operation);
    refusal.lasting = std::chrono::milliseconds(3000);
    sim->inject(refusal);
    const int before = sim->asked(c.operation);
    EXPECT_FALSE(c.refused());
    now += 2;
    EXPECT_FALSE(c.refused());
    EXPECT_TRUE(c.other());
    EXPECT_GE(sim->asked(c.operation), before + 2);
    now += 1.5;
    EXPECT_TRUE(c.refused());
    EXPECT_EQ(sim->pending_failures(), 0u);
  }
}

TEST_F(SimExchangeUnderTheUsdDao, InjectedFailuresReachTheObjectAsTheRelaysWould) {
  auto dao = usd_dao("key-1");
  auto open = [&](double price) {
    return placed([&] { return dao->maker_open_long_return_code(price, 1, false, std::nullopt, true); });
  };
  for (const auto& [fault, code] : std::vector<std::pair<SimFault, int>>{{SimFault::retry, 10001},
                                                                         {SimFault::too_many_requests, 429}}) {
    sim->inject(failure(fault, "createOrder"));
    const std::size_t before = sim->orders().size();
    EXPECT_EQ(open(1900).code, code);
    EXPECT_EQ(sim->orders().size(), before);
  }
  const Placed resting = open(1900);
  ASSERT_EQ(resting.code, 200);
  sim->inject(failure(SimFault::order_not_exist, "getOrder"));
  const auto unknown = run(dao->get_order(resting.order->order_id));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->state, "canceled");
  EXPECT_TRUE(unknown->is_empty);

  sim->inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));
  EXPECT_EQ(run(dao->cancel_order_return_code(resting.order->order_id)).code, 200);
  EXPECT_EQ(run(dao->get_order(resting.order->order_id))->state, "open");
  EXPECT_EQ(run(dao->cancel_order_return_code(resting.order->order_id)).code, 200);
  EXPECT_EQ(run(dao->get_order(resting.order->order_id))->state, "canceled");

  // Placed, but the answer never came: the order is found by its client id.
  sim->inject(failure(SimFault::no_answer, "createOrder"));
  const std::size_t before = sim->orders().size();
  const Placed lost = open(1850);
  EXPECT_NE(lost.code, 200);
  ASSERT_EQ(sim->orders().size(), before + 1);
  ASSERT_TRUE(lost.order && lost.order->client_id);
  const auto found = run(dao->get_order_by_client_id(*lost.order->client_id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->order_id, Json(sim->orders().back().id));
  EXPECT_EQ(found->state, "open");

  // A position read that fails keeps what was read before.
  ASSERT_TRUE(run(dao->update_position(true)));
  sim->inject(failure(SimFault::retry, "position"));
  EXPECT_FALSE(run(dao->check_update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0);
  EXPECT_EQ(sim->pending_failures(), 0u);
}

// A market order ending partly filled moves the position by what traded
// only, and the object reads it as finished with that part.
TEST_F(SimExchangeUnderTheUsdDao, APartialMarketFaultOpensOnlyWhatTraded) {
  auto dao = usd_dao("key-1");
  SimFailure partial = failure(SimFault::market_partial, "createOrder");
  partial.fill_share = 0.3;
  sim->inject(partial);
  const Placed opened =
      placed([&] { return dao->market_open_long_return_code(nullptr, 10, nullptr, false, std::nullopt, true); });
  ASSERT_EQ(opened.code, 200);
  ASSERT_EQ(sim->orders().size(), 1u);
  const SimOrder order = sim->orders()[0];
  EXPECT_EQ(order.state, "partial_canceled");
  EXPECT_DOUBLE_EQ(order.filled, 3);
  EXPECT_DOUBLE_EQ(sim->position(SWAP, "both", "key-1").size, 3);
  EXPECT_NEAR(sim->margin("USDT", "key-1").order_margin, 0, 1e-9);
  const auto detail = run(dao->get_order(Json(order.id)));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "partial_canceled");
  EXPECT_DOUBLE_EQ(detail->filled, 3);
  EXPECT_TRUE(detail->check_finish());
  EXPECT_EQ(sim->pending_failures(), 0u);
}

SimPlacement contract_order(const char* account, const char* side, const char* position_side, const char* type,
                            std::optional<double> price, double amount, bool reduce_only = false) {
  SimPlacement out;
  out.account = account;
  out.identifier = SWAP;
  out.side = side;
  out.position_side = position_side;
  out.type = type;
  out.price = price;
  out.amount = amount;
  out.reduce_only = reduce_only;
  return out;
}

TEST_F(SimExchangeUnderTheUsdDao, PartialFillsOnDemandMoveThePositionAndReadAsTheVenueReportsThem) {
  struct Fill {
    double amount;
    std::optional<double> price;  // empty: the order's own limit
    bool trades = true;           // false: nothing of the order can trade any more
  };
  struct Case {
    const char* name;
    const char* account;  // key-1 one-way, key-2 hedge
    std::vector<SimPlacement> before;
    SimPlacement order;
    std::vector<SimPlacement> between;  // after the order rests, before its fills
    std::vector<Fill> fills;
    const char* state;
    double filled;
    double average;
    const char* side;  // of the position read back
    double size;
    double entry;
    double realized;  // of the order's fills
  };
  const std::vector<Case> cases = {
      {"an opening buy in two parts, one at a better price",
       "key-1",
       {},
       contract_order("key-1", "buy", "both", "limit", 1990, 10),
       {},
       {{4, std::nullopt}, {3, 1985}},
       "partial_filled",
       7,
       13915.0 / 7,
       "long",
       7,
       13915.0 / 7,
       0},
      {"a hedge short filled whole by more than remains",
       "key-2",
       {},
       contract_order("key-2", "sell", "short", "limit", 2010, 5),
       {},
       {{8, std::nullopt}},
       "closed",
       5,
       2010,
       "short",
       5,
       2010,
       0},
      {"a reduce-only close in part realises its part",
       "key-1",
       {contract_order("key-1", "buy", "both", "market", std::nullopt, 10)},
       contract_order("key-1", "sell", "both", "limit", 2050, 6, true),
       {},
       {{2, std::nullopt}},
       "partial_filled",
       2,
       2050,
       "long",
       8,
       2000,
       10},
      {"a reduce-only close the position shrank under ends without a fill",
       "key-1",
       {contract_order("key-1", "buy", "both", "market", std::nullopt, 5)},
       contract_order("key-1", "sell", "both", "limit", 2100, 5, true),
       {contract_order("key-1", "sell", "both", "market", std::nullopt, 5, true)},
       {{2, std::nullopt, false}},
       "canceled",
       0,
       0,
       "long",
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh exchange per case
    for (const SimPlacement& first : c.before) sim->place(first);
    const SimOrder resting = sim->place(c.order);
    ASSERT_EQ(resting.state, "open");
    for (const SimPlacement& next : c.between) sim->place(next);
    const std::size_t fills_before = sim->fills().size();
    for (const Fill& fill : c.fills) {
      now += 1;
      const auto made = sim->fill_order(resting.id, fill.amount, fill.price);
      ASSERT_EQ(made.has_value(), fill.trades);
      if (!made) continue;
      EXPECT_EQ(made->order_id, resting.id);
      EXPECT_TRUE(made->maker);
      EXPECT_DOUBLE_EQ(made->price, fill.price.value_or(*c.order.price));
    }
    auto dao = usd_dao(c.account);
    const std::optional<Order> detail = run(dao->get_order(Json(resting.id)));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, c.state);
    EXPECT_NEAR(detail->filled.get<double>(), c.filled, 1e-9);
    if (c.filled > 0) {
      EXPECT_NEAR(detail->average_price.get<double>(), c.average, 1e-9);
    }
    const auto fills = sim->fills(resting.id);
    EXPECT_EQ(sim->fills().size() - fills_before, fills.size()) << "a fill of another order";
    double realized = 0;
    for (const auto& fill : fills) realized += fill.realized_pnl;
    EXPECT_NEAR(realized, c.realized, 1e-9);
    // Still listed open while some remains.
    EXPECT_EQ(run(dao->get_open_orders())->size(), std::string(c.state) == "partial_filled" ? 1u : 0u);
    ASSERT_TRUE(run(dao->update_position(true)));
    EXPECT_NEAR(dao->cache_position_data[c.side]["total"].get<double>(), c.size, 1e-9) << text(dao->cache_position_data);
    if (c.size > 0) {
      EXPECT_NEAR(dao->cache_position_data[c.side]["averagePrice"].get<double>(), c.entry, 1e-9);
    }
  }
}

TEST_F(SimExchangeUnderTheUsdDao, TheFundingSetForAPerpetualIsWhatItsFundingQueryAnswers) {
  auto dao = usd_dao("key-1");
  struct Case {
    const char* name;
    std::optional<std::pair<double, std::int64_t>> set;  // rate and next time
    double hours_later;
    double rate;
    std::int64_t time;
  };
  // The clock starts at 1700000000.125 s; the 8-hour boundaries fall at multiples of 28800 s.
  const std::vector<Case> cases = {
      {"the pair's own rate, due at the next boundary", std::nullopt, 0, 0.0001, 1700006400000},
      {"a negative rate due at a time given", std::make_pair(-0.00025, std::int64_t{1700003600000}), 0, -0.00025,
       1700003600000},
      {"a time given stays as the clock passes it", std::nullopt, 2, -0.00025, 1700003600000},
      {"no time: the next boundary of the clock of then", std::make_pair(0.0003, std::int64_t{0}), 8, 0.0003,
       1700064000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    now += c.hours_later * 3600;
    if (c.set) sim->set_funding(SWAP, c.set->first, c.set->second);
    const Json record = run(dao->get_fund_ratio());
    EXPECT_EQ(record.value("fund_ratio", Json()), c.rate) << text(record);
    EXPECT_EQ(record.value("fund_time", Json()), c.time) << text(record);
  }
  // A failed query is the object's to report: none, and the next one reads again.
  sim->inject(failure(SimFault::retry, "getFundRatio"));
  EXPECT_TRUE(run(dao->get_fund_ratio()).is_null());
  EXPECT_EQ(run(dao->get_fund_ratio()).value("fund_ratio", Json()), 0.0003);
}


// The free margin follows an open short as the price moves; each funding
// time pays the short while the rate is above 0 and charges it once the rate
// turns, and the income history the object reads lists each payment of its
// own pair once, oldest first.
TEST_F(SimExchangeUnderTheUsdDao, FundingSettlesOnTheShortAndTheIncomeHistoryListsEachPayment) {
  auto dao = usd_dao("key-1");
  const Placed shorted = placed([&] { return dao->taker_open_short_return_code(2000, 10, false, std::nullopt, true); });
  ASSERT_EQ(shorted.code, 200);
  ASSERT_DOUBLE_EQ(sim->position(SWAP, "both", "key-1").size, -10);
  // The hedge account holds both sides: 10 sheets long, 4 short.
  SimPlacement hedge_long;
  hedge_long.account = "key-2";
  hedge_long.identifier = SWAP;
  hedge_long.side = "buy";
  hedge_long.type = "market";
  hedge_long.amount = 10;
  hedge_long.position_side = "long";
  sim->place(hedge_long);
  SimPlacement hedge_short = hedge_long;
  hedge_short.side = "sell";
  hedge_short.amount = 4;
  hedge_short.position_side = "short";
  sim->place(hedge_short);

  // Wallet 1000 less the taker fee 1, margin 200: the short's profit frees more, its loss less.
  struct Moved {
    double price;
    double free;
  };
  for (const Moved& c : {Moved{1980, 819}, Moved{2030, 769}, Moved{2000, 799}}) {
    sim->set_price(SWAP, c.price);
    EXPECT_DOUBLE_EQ(sim->margin("USDT", "key-1").available, c.free) << c.price;
    EXPECT_EQ(run(dao->get_margin_free_balance(true)), c.free) << c.price;
  }
  EXPECT_TRUE(run(dao->get_fund_history()).empty());

  // At 2000 a sheet is worth 200: the short of 10 receives 2000 x 0.0001;
  // the hedge account pays on its long and receives on its short.
  const std::int64_t first_time = 1700006400000;
  const auto first = sim->settle_funding(SWAP, first_time);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].account, "key-1");
  EXPECT_DOUBLE_EQ(first[0].income, 0.2);
  EXPECT_EQ(first[1].account, "key-2");
  EXPECT_DOUBLE_EQ(first[1].income, -0.12);
  EXPECT_DOUBLE_EQ(sim->margin("USDT", "key-1").wallet, 999.2);

  // The rate turns during the run: the next funding time charges the short.
  sim->set_funding(SWAP, -0.0003);
  EXPECT_EQ(run(dao->get_fund_ratio()).value("fund_ratio", Json()), -0.0003);
  sim->set_price(SWAP, 1980);
  const std::int64_t second_time = first_time + 28800000;
  sim->settle_funding(SWAP, second_time);
  EXPECT_DOUBLE_EQ(sim->margin("USDT", "key-1").wallet, 999.2 - 0.594);
  // A payment of another perpetual stays out of this pair's history.
  sim->add_funding_entry({"key-1", "btc_usdt_swap:binance", "BTCUSDT", "USDT", 5, second_time + 1});

  const Json history = run(dao->get_fund_history());
  EXPECT_EQ(text(history), std::string("[") +
                               R"({"symbol": "ETHUSDT", "type": "fund", "incomeType": "FUNDING_FEE", "income": "0.20000000", )"
                               R"("asset": "USDT", "time": 1700006400000}, )"
                               R"({"symbol": "ETHUSDT", "type": "fund", "incomeType": "FUNDING_FEE", "income": "-0.59400000", )"
                               R"("asset": "USDT", "time": 1700035200000}])");
  EXPECT_EQ(sim->funding_history("key-1").size(), 3u);
  EXPECT_EQ(sim->requests("fundDetails").back()["sign_data"]["params"]["incomeType"], "FUNDING_FEE");
  // Settling a pair that is no contract is refused.
  EXPECT_THROW(sim->settle_funding("eth_usdt:binance"), SimError);
}

}  // namespace

namespace {

// The host keeps a perpetual's funding in its pair configuration and answers
// its own funding record by the pair's key, as the venue's query does.
TEST_F(SimExchangeUnderTheUsdDao, ThePairConfigurationAndTheHostsFundingRecordCarryTheFundingSet) {
  sim->add_pair(SimPair{.identifier = "eth_usdt:binance", .symbol = "ETHUSDT", .coin = "ETH", .currency = "USDT"});
  SimPair silent = swap_pair();
  silent.identifier = "btc_usdt_swap:binance";
  silent.symbol = "BTCUSDT";
  silent.funding_in_conf = false;
  sim->add_pair(silent);
  auto dao = usd_dao("key-1");
  struct Case {
    const char* name;
    std::optional<std::pair<double, std::int64_t>> set;
    const char* rate_text;
    double rate;
    std::int64_t time;
  };
  const std::vector<Case> cases = {
      {"the pair's own rate, due at the next boundary", std::nullopt, "0.0001", 0.0001, 1700006400000},
      {"a rate and time set", std::make_pair(-0.00025, std::int64_t{1700003600000}), "-0.00025", -0.00025,
       1700003600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) sim->set_funding(SWAP, c.set->first, c.set->second);
    const Json record = sim->pair_record(SWAP);
    EXPECT_EQ(record.value("funding_rate", Json()), c.rate_text) << text(record);
    EXPECT_EQ(record.value("funding_time", Json()), c.time) << text(record);
    EXPECT_EQ(text(run(dao->get_fund_ratio_old())), text(Json{{"fund_ratio", c.rate}, {"fund_time", c.time}}));
  }
  // A configuration without funding, and a spot pair's, carry none; the host
  // has no funding record of a spot pair.
  for (const char* identifier : {"btc_usdt_swap:binance", "eth_usdt:binance"}) {
    const Json record = sim->pair_record(identifier);
    EXPECT_FALSE(record.contains("funding_rate") || record.contains("funding_time")) << text(record);
  }
  const Json spot_funding = Json{{"method", "fund_ratio"}, {"db_key", "eth_usdt:binance"}};
  const auto refused = sim->answer(support::Request{"spot", "data", spot_funding, 1});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->status, 10018);
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
}

// A leg moved to another symbol finds its pair by the symbol and the trade
// type it asks with: a contract's type the contract, any other the spot pair.
TEST_F(SimExchangeUnderTheUsdDao, TheSymbolLookupFindsThePairOfTheTypeAsked) {
  sim->add_pair(SimPair{.identifier = "eth_usdt:binance", .symbol = "ETHUSDT", .coin = "ETH", .currency = "USDT"});
  struct Case {
    const char* symbol;
    Json trade_type;
    std::optional<std::string> identifier;
  };
  const std::vector<Case> cases = {
      {"ETHUSDT", "swap", std::string(SWAP)},
      {"ETHUSDT", "spot", std::string("eth_usdt:binance")},
      {"ETHUSDT", "margin", std::string("eth_usdt:binance")},
      {"ETHUSDT", nullptr, std::string("eth_usdt:binance")},
      {"ETHUSDT", "future", std::nullopt},
      {"XRPUSDT", "spot", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.symbol) + " " + text(c.trade_type));
    const std::optional<std::string> found = run(dao::coin::Coin::get_identifier_by_symbol(
        engine, channel, Json(c.symbol), Json("binance"), c.trade_type, nullptr, nullptr));
    EXPECT_EQ(found, c.identifier);
  }
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
}

}  // namespace
