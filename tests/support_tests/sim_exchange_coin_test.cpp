// The simulated exchange's inverse contracts (sheets of a fixed USD value,
// margin, fees and profit in the coin) and its COIN-M relay dialect under the
// real Binance COIN-M data-access object, whose requests reach it through a
// channel that hands each descriptor to the exchange as the host would.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/common/future_base.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/coin.h"
#include "lib/json.h"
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

constexpr const char* COIN_SWAP = "ethswapusd:binance";

// ETH/USD perpetual of COIN-M: whole sheets of 10 USD, margined in ETH.
SimPair coin_pair() {
  SimPair pair;
  pair.identifier = COIN_SWAP;
  pair.symbol = "ETHUSD_PERP";
  pair.coin = "ETH";
  pair.currency = "USD";
  pair.trade_type = "swap";
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.price_precision = 2;
  pair.contract_value = 10;
  pair.inverse = true;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

SimPlacement order_of(const char* side, const char* position_side, const char* type, double price, double amount,
                      bool reduce_only = false) {
  SimPlacement out;
  out.identifier = COIN_SWAP;
  out.side = side;
  out.position_side = position_side;
  out.type = type;
  out.price = price;
  out.amount = amount;
  out.reduce_only = reduce_only;
  return out;
}

// The coins `sheets` of 10 USD are worth at `price`.
double eth_of(double sheets, double price) { return sheets * 10 / price; }

TEST(SimExchangeInverseContracts, ProfitMarginAndFeesAreInTheCoin) {
  struct Step {
    SimPlacement order;  // placed when its side is set
    double move_to = 0;  // > 0: a price move instead
  };
  struct Case {
    const char* name;
    bool hedge;
    std::vector<Step> steps;
    const char* side;  // the position side read at the end
    double size;
    double entry;
    double wallet;  // ETH, from 1
  };
  auto move = [](double price) { return Step{SimPlacement{}, price}; };
  // Taker 0.05 %, maker 0.02 % of the sheets' value in ETH at the fill price.
  const std::vector<Case> cases = {
      {"a long of 5 sheets from 2150 closed reduce-only at 2300 earns 50/2150 - 50/2300",
       false,
       {{order_of("buy", "both", "limit", 2150, 5)}, {order_of("sell", "both", "limit", 2300, 5, true)}, move(2300)},
       "both",
       0,
       0,
       1 - eth_of(5, 2150) * 0.0005 + (eth_of(5, 2150) - eth_of(5, 2300)) - eth_of(5, 2300) * 0.0002},
      {"a short gains in coins as the price falls",
       true,
       {{order_of("sell", "short", "limit", 2150, 4)}, {order_of("buy", "short", "limit", 2000, 4)}, move(2000)},
       "short",
       0,
       0,
       1 - eth_of(4, 2150) * 0.0005 + (eth_of(4, 2000) - eth_of(4, 2150)) - eth_of(4, 2000) * 0.0002},
      {"sheets opened at two prices enter at the average by coins, not by price",
       false,
       {{order_of("buy", "both", "limit", 2000, 3)}, move(2500), {order_of("buy", "both", "limit", 2500, 1)}},
       "both",
       4,
       40 / (eth_of(3, 2000) + eth_of(1, 2500)),
       1 - eth_of(3, 2000) * 0.0005 - eth_of(1, 2500) * 0.0005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimExchange sim;
    sim.add_pair(coin_pair());
    sim.set_futures_balance("ETH", 1);
    sim.set_leverage(COIN_SWAP, 10);
    sim.set_hedge_mode(c.hedge);
    sim.set_price(COIN_SWAP, c.steps.front().order.price.value_or(2150));
    for (const Step& step : c.steps) {
      if (step.move_to > 0) {
        sim.set_price(COIN_SWAP, step.move_to);
      } else {
        sim.place(step.order);
      }
    }
    EXPECT_DOUBLE_EQ(sim.position(COIN_SWAP, c.side).size, c.size);
    EXPECT_NEAR(sim.position(COIN_SWAP, c.side).entry_price, c.entry, 1e-9);
    EXPECT_NEAR(sim.margin("ETH").wallet, c.wallet, 1e-9);
    // Nothing of it reaches a wallet in the quote asset.
    EXPECT_EQ(sim.margin("USD").wallet, 0);
    for (const SimOrder& order : sim.orders()) EXPECT_EQ(order.fee_coin, "ETH");
  }

  // Margin: sheets' coins at entry over leverage, and at the limit for a resting opener.
  SimExchange sim;
  sim.add_pair(coin_pair());
  sim.set_futures_balance("ETH", 0.05);
  sim.set_leverage(COIN_SWAP, 10);
  sim.set_price(COIN_SWAP, 2000);
  sim.place(order_of("buy", "both", "limit", 2000, 50));
  sim.place(order_of("buy", "both", "limit", 1000, 10));
  const support::SimMargin held = sim.margin("ETH");
  EXPECT_NEAR(held.position_margin, eth_of(50, 2000) / 10, 1e-12);
  EXPECT_NEAR(held.order_margin, eth_of(10, 1000) / 10, 1e-12);
  sim.set_price(COIN_SWAP, 2500);
  EXPECT_NEAR(sim.margin("ETH").unrealized, eth_of(50, 2000) - eth_of(50, 2500), 1e-12);
  // Free: 0.05 less the fee, with 0.05 unrealised, less 0.035 held: 400 sheets
  // more at 2500 (0.16 ETH of margin) do not fit, 40 (0.016) do.
  try {
    sim.place(order_of("buy", "both", "limit", 2500, 400));
    ADD_FAILURE() << "placed beyond the margin";
  } catch (const SimError& e) {
    EXPECT_EQ(e.code, 10006);
  }
  EXPECT_NO_THROW(sim.place(order_of("buy", "both", "limit", 2500, 40)));
}

// ---- under the real Binance COIN-M data-access object

using binance_dao_test_support::text;
using dao_v2::exchange::binance::v1::coin::BinanceV1CoinDao;
using model::order_model::Order;

class SimExchangeUnderTheCoinDao : public support::SimDaoFixture {
 protected:
  void SetUp() override {
    SimDaoFixture::SetUp();
    list_contract(coin_pair(), "ETH", 1, 2150);
  }

  std::shared_ptr<BinanceV1CoinDao> coin_dao(const char* key) {
    return account_dao<BinanceV1CoinDao>(COIN_SWAP, "ETHUSD_PERP", key);
  }
};

TEST_F(SimExchangeUnderTheCoinDao, AOneWayRoundTripReadsInSheetsAndEarnsTheInverseProfitInEth) {
  const auto terms = dao_v2::common::future_base::parse_contract_terms(sim->pair_record(COIN_SWAP), 8);
  EXPECT_EQ(terms.contract_value, 10);
  EXPECT_EQ(terms.unit, "usd");
  auto dao = coin_dao("key-1");
  EXPECT_EQ(dao->balance_key, "eth");
  EXPECT_EQ(run(dao->get_position_mode_str()), "both");

  const Placed opened = placed([&] { return dao->taker_open_long_return_code(2150, 5, false, std::nullopt, true); });
  ASSERT_EQ(opened.code, 200);
  ASSERT_TRUE(opened.order && opened.order->client_id);
  const std::optional<Order> open_read = run(dao->get_order(opened.order->order_id));
  ASSERT_TRUE(open_read);
  EXPECT_EQ(open_read->state, "closed");
  EXPECT_EQ(open_read->filled, 5.0);
  EXPECT_EQ(open_read->average_price, 2150.0);
  EXPECT_NEAR(open_read->cost.get<double>(), eth_of(5, 2150), 1e-9);
  const double open_fee = eth_of(5, 2150) * 0.0005;
  EXPECT_NEAR(open_read->fee.get<double>(), -open_fee, 1e-12);

  // One-way closing is reduce-only; closing more than is held would flip it.
  const Placed closing = placed([&] { return dao->maker_close_long_return_code(2300, 5, false, std::nullopt, true); });
  ASSERT_EQ(closing.code, 200);
  EXPECT_TRUE(sim->orders().back().reduce_only);
  EXPECT_EQ(sim->orders().back().position_side, "both");
  const std::size_t before = sim->orders().size();
  EXPECT_EQ(placed([&] { return dao->taker_close_long_return_code(2100, 6, false, std::nullopt, true); }).code, 10003);
  EXPECT_EQ(sim->orders().size(), before);

  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 5.0, "free": 0.0, "averagePrice": 2150.0, "leverage": 10.0, "isolated": false}, )"
            R"("short": {"total": 0, "free": 0, "averagePrice": 0, "leverage": 0}})");
  sim->set_price(COIN_SWAP, 2200);
  ASSERT_TRUE(run(dao->update_balance(true)));
  const Json& eth = dao->cache_balance_data["eth"];
  EXPECT_NEAR(eth["total"].get<double>(), 1 - open_fee, 1e-9);
  EXPECT_NEAR(eth["unrealisedPnl"].get<double>(), eth_of(5, 2150) - eth_of(5, 2200), 1e-9);
  EXPECT_NEAR(eth["free"].get<double>(), 1 - open_fee + eth_of(5, 2150) - eth_of(5, 2200) - eth_of(5, 2150) / 10, 1e-9);

  now += 5;
  sim->set_price(COIN_SWAP, 2300);
  const std::optional<Order> done = run(dao->get_order(closing.order->order_id));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, "closed");
  EXPECT_EQ(done->filled, 5.0);
  EXPECT_EQ(done->average_price, 2300.0);
  const auto fills = run(dao->get_order_trade(closing.order->order_id));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(sim->fills(closing.order->order_id.get<std::int64_t>()).at(0).fee_coin, "ETH");
  const double profit = eth_of(5, 2150) - eth_of(5, 2300);  // 50/2150 - 50/2300
  EXPECT_NEAR(sim->fills(closing.order->order_id.get<std::int64_t>()).at(0).realized_pnl, profit, 1e-10);
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["total"], 0.0);
  ASSERT_TRUE(run(dao->update_balance(true)));
  EXPECT_NEAR(dao->cache_balance_data["eth"]["total"].get<double>(),
              1 - open_fee + profit - eth_of(5, 2300) * 0.0002, 1e-9);
  EXPECT_TRUE(run(dao->get_open_orders())->empty());
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(SimExchangeUnderTheCoinDao, ADualAccountPlacesBySideAndKeepsItsSidesApart) {
  auto dao = coin_dao("key-2");
  EXPECT_EQ(run(dao->get_position_mode_str()), "dual");
  ASSERT_EQ(placed([&] { return dao->market_open_long_return_code(nullptr, 3, nullptr, false, std::nullopt, true); }).code,
            200);
  ASSERT_EQ(placed([&] { return dao->taker_open_short_return_code(2140, 2, false, std::nullopt, true); }).code, 200);
  ASSERT_EQ(placed([&] { return dao->maker_close_short_return_code(2000, 1, false, std::nullopt, true); }).code, 200);
  EXPECT_EQ(sim->orders().back().position_side, "short");
  EXPECT_FALSE(sim->orders().back().reduce_only);
  EXPECT_EQ(placed([&] { return dao->maker_close_long_return_code(2300, 4, false, std::nullopt, true); }).code, 10003);
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(text(dao->cache_position_data),
            R"({"long": {"total": 3.0, "free": 3.0, "averagePrice": 2150.0, "leverage": 10.0, "isolated": false}, )"
            R"("short": {"total": 2.0, "free": 1.0, "averagePrice": 2150.0, "leverage": 10.0, "isolated": false}})");
  // One account's positions are not another's, and COIN-M's are not USD-M's.
  auto other = coin_dao("key-1");
  ASSERT_TRUE(run(other->update_position(true)));
  EXPECT_EQ(other->cache_position_data["long"]["total"], 0.0);
  const auto usd = sim->answer(support::Request{"raw", "data",
                                                Json{{"method", "forward"}, {"url", "/binance/usd/v6/position"}, {"api_key_id", "key-2"}}, 1});
  ASSERT_TRUE(usd && usd->success);
  EXPECT_TRUE(usd->data["positions"].empty()) << text(usd->data);
}

TEST_F(SimExchangeUnderTheCoinDao, LeverageAndMarginTypeAreSetOnTheExchangeAndReadFromThePositions) {
  auto dao = coin_dao("key-1");
  // Without a position the empty side still carries the pair's leverage.
  EXPECT_EQ(run(dao->get_leverage_detail("long")), 10);
  EXPECT_EQ(run(dao->get_position_isolated(true)), false);
  EXPECT_TRUE(run(dao->adjust_leverage_detail(7.6, "long")));
  EXPECT_EQ(sim->leverage(COIN_SWAP, "key-1"), 7);
  EXPECT_TRUE(run(dao->adjust_margin_mode("isolated")));
  EXPECT_TRUE(sim->isolated(COIN_SWAP, "key-1"));
  ASSERT_TRUE(run(dao->update_position(true)));
  EXPECT_EQ(dao->cache_position_data["long"]["leverage"], 7);
  EXPECT_EQ(dao->cache_position_data["long"]["isolated"], true);
  EXPECT_EQ(dao->margin_mode, "isolated");
  // A leverage beyond the pair's maximum and a change of margin type with a position open are refused.
  EXPECT_FALSE(run(dao->adjust_leverage(Json(500), true, std::string("long"))));
  EXPECT_EQ(sim->leverage(COIN_SWAP, "key-1"), 7);
  ASSERT_EQ(placed([&] { return dao->taker_open_long_return_code(2150, 1, false, std::nullopt, true); }).code, 200);
  EXPECT_FALSE(run(dao->adjust_margin_mode("cross")));
  EXPECT_TRUE(sim->isolated(COIN_SWAP, "key-1"));
  const Json ratio = run(dao->get_fund_ratio_detail());
  EXPECT_EQ(ratio.value("fund_ratio", Json()), 0.0001);
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(SimExchangeUnderTheCoinDao, InjectedRefusalsReachTheObjectAsUnderUsdM) {
  auto dao = coin_dao("key-1");
  auto open = [&](double price) {
    return placed([&] { return dao->maker_open_long_return_code(price, 1, false, std::nullopt, true); });
  };
  struct Case {
    SimFault fault;
    int code;
  };
  for (const Case& c : std::vector<Case>{{SimFault::retry, 10001}, {SimFault::too_many_requests, 429}}) {
    SimFailure refusal;
    refusal.fault = c.fault;
    refusal.operation = "createOrder";
    sim->inject(refusal);
    const std::size_t before = sim->orders().size();
    EXPECT_EQ(open(2000).code, c.code);
    EXPECT_EQ(sim->orders().size(), before);
  }
  // Placed, but the answer never came: the order is found by its client id.
  SimFailure lost_answer;
  lost_answer.fault = SimFault::no_answer;
  lost_answer.operation = "createOrder";
  sim->inject(lost_answer);
  const Placed lost = open(1950);
  EXPECT_NE(lost.code, 200);
  ASSERT_EQ(sim->orders().size(), 1u);
  ASSERT_TRUE(lost.order && lost.order->client_id);
  const auto found = run(dao->get_order_by_client_id(*lost.order->client_id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->order_id, Json(sim->orders().back().id));
  EXPECT_EQ(found->state, "open");
  EXPECT_EQ(sim->pending_failures(), 0u);
}

}  // namespace
