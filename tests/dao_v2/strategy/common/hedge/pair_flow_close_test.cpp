// The flow-funded closing of the pair template, over the positive
// coin-margined and the reverse USDT policies on the simulated exchange, in
// virtual time: the contract leg sized alone and closed first, what its fill
// freed moved back to spot (within what the futures wallet releases, all of
// it once the position is gone), the spot leg trading what arrived with the
// carry of earlier closings, a move whose outcome nobody knows, and the
// opening figures given up by what the contract's sheets stood for.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_coin.h"
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_usdt.h"
#include "lib/number_util.h"
#include "support/pair_hedge_fixture.h"

namespace {

using namespace support::pair_hedge_fixture;
namespace positive_coin = dao_v2::strategy::first_gen::hedging_positive_spot_swap_coin;
namespace reverse_usdt = dao_v2::strategy::first_gen::hedging_reverse_spot_swap_usdt;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using lib::number_util::get_number;

// Which hedge closes, and in which direction.
enum class Flow { coin_high, coin_low, usdt_high, usdt_low };

struct FlowCase {
  const char* name;
  Flow flow;
};

const std::vector<FlowCase> EVERY_FLOW{{"coin_high", Flow::coin_high},
                                       {"coin_low", Flow::coin_low},
                                       {"usdt_high", Flow::usdt_high},
                                       {"usdt_low", Flow::usdt_low}};

double number(const Json& value) { return get_number(value).value_or(-1); }

// The template whose spot leg's closing booking (direction high) sees a
// stop asked, as the host's stop arriving while the leg trades.
class FlowPair : public TestPair {
 public:
  using TestPair::TestPair;
  bool stops_at_spot_close = false;

  asio::awaitable<void> secondary_close_high_finish(Json response) override {
    if (stops_at_spot_close) is_stopping = true;
    return PairHedge::secondary_close_high_finish(std::move(response));
  }
};

class FlowCloseTest : public PairHedgeFixture {
 protected:
  void SetUp() override {
    PairHedgeFixture::SetUp();
    // What the openings moved to the futures wallets, the contracts' margin at leverage 3.
    for (const auto& [asset, wallet] : {std::pair<const char*, double>{"BTC", 0.1}, {"USDT", 10000}}) {
      sim.set_futures_balance(asset, wallet, KEY);
    }
    for (const char* contract : {COIN_SWAP, SWAP}) sim.set_leverage(contract, 3, KEY);
  }

  bool coin() const { return flow_ == Flow::coin_high || flow_ == Flow::coin_low; }
  bool high() const { return flow_ == Flow::coin_high || flow_ == Flow::usdt_high; }
  const char* contract_id() const { return coin() ? COIN_SWAP : SWAP; }
  // What moves between the accounts: the coin, or USDT.
  const char* asset() const { return coin() ? "BTC" : "USDT"; }

  // A running closing of `flow`: the contract holds `booked` (contracts of
  // 100 USD short on the coin hedge, 10 of them unless told, or coin long on
  // the USDT one, 0.05) on the exchange and in its book, closed a slice
  // (slice_of()) at a time; the contract opened at `contract_open` (unless
  // set, 25000 on the coin hedge, else 20000), the spot leg at `spot_open`
  // (20000, or 20100); both books 19999 / 20000.
  void closing(Flow flow, std::optional<double> booked = std::nullopt, bool spot_at_market = false) {
    flow_ = flow;
    if (!contract_open) contract_open = coin() ? 25000 : 20000;
    if (!spot_open) spot_open = coin() ? 20000 : 20100;
    Json params = coin() ? positive_coin_params() : reverse_usdt_params();
    if (!high()) params = low_params(std::move(params));
    params = close_params(std::move(params), contract_id());
    if (spot_at_market) {
      for (const char* one : {"primary", "secondary"}) {
        if (params[one]["identifier"] == SPOT) params[one]["price_type"] = "market";
      }
    }
    close_legs_of(pair);
    flow_pair = std::make_shared<FlowPair>(std::move(params), runner,
                                           coin() ? positive_coin::policy() : reverse_usdt::policy());
    flow_pair->conn_dao = channel;
    pair = flow_pair;
    run(pair->init(false));
    ASSERT_TRUE(pair->close);
    pair->core.run_state = true;
    book(contract_leg(), 19999, 20000);
    book(spot_leg(), 19999, 20000);
    const double held = booked.value_or(coin() ? 10 : 0.05);
    // The exchange's position made `held`, whatever earlier cases left.
    const double change = held - std::fabs(sim.position(contract_id(), "both", KEY).size);
    if (std::fabs(change) > 1e-12) {
      support::SimPlacement placement;
      placement.account = KEY;
      placement.identifier = contract_id();
      placement.side = (change > 0) == coin() ? "sell" : "buy";
      placement.type = "market";
      placement.amount = std::fabs(change);
      sim.place(placement);
    }
    ph::DirectionBook& contract_book = contract_leg().book(high());
    contract_book.sheet = held;
    contract_book.close_one_sheet = slice_of();
    contract_book.use_open_price = contract_open;
    spot_leg().book(high()).use_open_price = spot_open;
  }
  ph::PairRoles roles() { return pair->roles(high()); }
  HedgeLeg& contract_leg() { return roles().leg(pair->contract_role()); }
  HedgeLeg& spot_leg() { return roles().leg(pair->spot_role()); }
  // The contract buys back at its ask (the coin hedge) or sells at its bid, the spot leg the other way.
  ph::PairPrices prices() {
    const double contract_price = coin() ? 20000 : 19999;
    const double spot_price = coin() ? 19999 : 20000;
    return &contract_leg() == &pair->primary ? ph::PairPrices{contract_price, spot_price}
                                             : ph::PairPrices{spot_price, contract_price};
  }
  void close_once() { run(pair->close_round(roles(), prices(), std::nullopt)); }

  // The money the last contract slice freed: the coin its buy-back of 2
  // contracts brought in less what their 200 USD stood for at the
  // contract's opening price (0.008 at 25000), plus the spot coin 200 USD
  // bought at the spot's (0.01 at 20000); or the USDT its sale of 0.01 coin
  // brought in less what that coin stood for at the contract's opening price
  // (200 at 20000), plus what it cost on spot at the spot's (201 at 20100).
  double freed(double closed_before = 0) {
    const ph::DirectionBook& closed = contract_leg().book(high());
    const double brought = (coin() ? closed.close_coin : closed.close_currency) - closed_before;
    const double opened = coin() ? lib::number_util::plain_round(200 / contract_open, 8) : 0.01 * contract_open;
    const double spot_opened = coin() ? lib::number_util::plain_round(200 / spot_open, 8) : 0.01 * spot_open;
    return lib::number_util::digits_down(brought - opened + spot_opened, 8);
  }
  double closed_so_far() {
    const ph::DirectionBook& closed = contract_leg().book(high());
    return coin() ? closed.close_coin : closed.close_currency;
  }
  double slice_of() const { return coin() ? 2 : 0.01; }

  std::vector<support::SimOrder> orders_of(const char* identifier) const {
    std::vector<support::SimOrder> found;
    for (const support::SimOrder& order : sim.orders()) {
      if (order.identifier == identifier) found.push_back(order);
    }
    return found;
  }
  // What a spot order traded in the moved asset: its coin, or its value.
  double spot_traded(const support::SimOrder& order) const { return coin() ? order.filled : order.cost; }

  Flow flow_ = Flow::coin_high;
  std::shared_ptr<FlowPair> flow_pair;
  double contract_open = 0;
  double spot_open = 0;
};

// ---- the slice ----

// The contract leg alone is sized: its close size raised to min_multiple of
// the legs' least orders and of its own least order, the last slice taking
// what is booked once at most that floor would stay, cut to the free
// position and widened to it within one least order; the spot leg, which
// holds nothing in its own account here, is neither read nor sized.
TEST_F(FlowCloseTest, TheSliceSizesTheContractLegAlone) {
  struct Case {
    const char* name;
    Flow flow;
    // The contract's booked sheets, its free position and its close size.
    double booked, held, one_close;
    // None: the first closing finds no free position and stops.
    std::optional<double> size;
    bool is_down = false;
  };
  // Whole contracts of least 1 on the coin hedge (floor 2), 0.0001 coin on the USDT one (floor 0.0002).
  for (const Case& c : {Case{"a_slice", Flow::coin_high, 20, 20, 5, 5},
                        Case{"the_last_takes_what_is_booked", Flow::coin_high, 6, 6, 5, 6, true},
                        Case{"raised_to_the_floor", Flow::coin_low, 20, 20, 1, 2},
                        Case{"cut_to_the_free_position", Flow::coin_high, 20, 4, 6, 4},
                        Case{"a_least_order_left_free", Flow::coin_high, 20, 6, 5, 5},
                        Case{"usdt_a_slice", Flow::usdt_high, 0.05, 0.05, 0.01, 0.01},
                        Case{"usdt_cut_to_the_free_position", Flow::usdt_low, 0.05, 0.008, 0.01, 0.008},
                        Case{"no_free_position_at_first", Flow::usdt_high, 0.05, 0, 0.01, std::nullopt}}) {
    closing(c.flow, c.held);
    sim.set_balance(asset(), 0, KEY);
    ph::DirectionBook& contract_book = contract_leg().book(high());
    contract_book.sheet = c.booked;
    contract_book.close_one_sheet = c.one_close;
    const std::size_t stops_before = logs_of("positionNotEnoughFirst").size();
    const std::optional<ph::PairHedge::CloseSizes> sizes = run(pair->close_slice(roles(), prices()));
    ASSERT_EQ(sizes.has_value(), c.size.has_value()) << c.name;
    if (!sizes) {
      EXPECT_EQ(logs_of("positionNotEnoughFirst").size(), stops_before + 1) << c.name;
      continue;
    }
    EXPECT_NEAR(sizes->of(pair->contract_role()), *c.size, 1e-9) << c.name;
    EXPECT_EQ(sizes->of(pair->spot_role()), 0) << c.name;
    EXPECT_EQ(sizes->is_down, c.is_down) << c.name;
    EXPECT_NEAR(sizes->reference_min_sheet, coin() ? 1 : 0.0001, 1e-12) << c.name;
    EXPECT_FALSE(pair->check_first_open_close) << c.name;
  }
}

// ---- the round on the wire ----

class FlowCloseWire : public FlowCloseTest, public ::testing::WithParamInterface<FlowCase> {};

// The contract leg closes its slice first; what that freed moves back to
// spot ("transfer", from the contract to the spot account); then the spot
// leg trades what arrived: the coin sold, or the USDT spent on coin.
TEST_P(FlowCloseWire, TheContractClosesTheMoneyMovesBackAndSpotTradesWhatArrived) {
  closing(GetParam().flow);
  const double spot_before = spot(asset());
  close_once();

  const std::vector<support::SimOrder> contract_orders = orders_of(contract_id());
  ASSERT_EQ(contract_orders.size(), 2u) << "the position, then its closing slice";
  EXPECT_EQ(contract_orders[1].side, coin() ? "buy" : "sell");
  EXPECT_NEAR(contract_orders[1].filled, slice_of(), 1e-9);

  const double money = freed();
  EXPECT_NEAR(money, coin() ? 0.012 : 200.99, 0.0001) << "the freed money at these books";
  const std::vector<Json> moves = logs_of("transfer");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_NEAR(number(moves[0]["params"]["number"]), money, 1e-9);
  EXPECT_EQ(moves[0]["params"]["from_name"], contract_leg().order->name);
  EXPECT_EQ(moves[0]["params"]["to_name"], spot_leg().order->name);

  const std::vector<support::SimOrder> spot_orders = orders_of(SPOT);
  ASSERT_EQ(spot_orders.size(), 1u);
  EXPECT_EQ(spot_orders[0].side, coin() ? "sell" : "buy");
  if (coin()) {
    EXPECT_NEAR(spot_orders[0].filled, money, 1e-9) << "all the coin that arrived";
    EXPECT_NEAR(spot(asset()), spot_before + money - spot_orders[0].filled, 1e-9);
  } else {
    // By value, rounded down to the pair's coin steps.
    EXPECT_LE(spot_orders[0].cost, money + 1e-9);
    EXPECT_GT(spot_orders[0].cost, money - 2.01);
  }
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
  EXPECT_TRUE(logs_of("transferUnknown").empty());
  EXPECT_TRUE(pair->core.run_state) << "most of the position is still open";
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowCloseWire, ::testing::ValuesIn(EVERY_FLOW),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what the futures wallet releases ----

// The move never asks more than the wallet releases; once the position is
// gone, it takes all the wallet releases when moving only the freed money
// would leave less than a spot least order (0.0001 coin) behind.
TEST_F(FlowCloseTest, TheMoveStaysWithinWhatTheWalletReleasesAndSweepsItAtTheEnd) {
  struct Case {
    const char* name;
    double booked;
    double limit;
    double moved;
  };
  for (const Case& c : {Case{"capped", 10, 0.005, 0.005}, Case{"swept_once_closed", 2, 0.01205, 0.01205},
                        Case{"not_swept_while_open", 10, 0.01205, 0.012},
                        Case{"not_swept_with_a_least_order_left", 2, 0.0122, 0.012}}) {
    closing(Flow::coin_high, c.booked);
    sim.set_withdraw_limit("BTC", c.limit, KEY);
    const std::size_t moves_before = logs_of("transfer").size();
    const std::size_t sales_before = orders_of(SPOT).size();
    close_once();
    const std::vector<Json> moves = logs_of("transfer");
    ASSERT_EQ(moves.size(), moves_before + 1) << c.name;
    EXPECT_NEAR(number(moves.back()["params"]["number"]), c.moved, 1e-9) << c.name;
    const std::vector<support::SimOrder> sales = orders_of(SPOT);
    ASSERT_EQ(sales.size(), sales_before + 1) << c.name;
    // The sale in the spot pair's coin steps, the rest carried.
    EXPECT_NEAR(sales.back().filled, lib::number_util::digits_down(c.moved, 4), 1e-9) << c.name;
    EXPECT_NEAR(pair->coin_left, lib::number_util::plain_round(c.moved - sales.back().filled, 8), 1e-9) << c.name;
    sim.set_withdraw_limit("BTC", std::nullopt, KEY);
  }
}

// ---- the carries ----

// What the spot leg did not trade of its size (its order cut to the pair's
// coin steps, or filled short) waits as the policy's carry (coin_left, or
// left_currency) and rides on the next closing's trade, never below 0.
TEST_F(FlowCloseTest, WhatTheSpotLegDidNotTradeRidesOnTheNextClose) {
  struct Case {
    const char* name;
    Flow flow;
    double contract_opened;
    double spot_opened;
    // Each closing's spot fill (its coin) and the carry after it.
    double first_fill, first_carry, second_fill, second_carry;
  };
  // 0.01 - 0.00833333 + 0.01 coin freed: 0.0116 sold, 0.00006667 left;
  // then 0.01173334 with it: 0.0117 sold.
  // 199.99 - 200 + 201.5 USDT freed: 0.01 coin bought for 200, 1.49 left;
  // then 202.98 with it: 0.0101 coin for 202 (without it 0.01 again).
  for (const Case& c : {Case{"coin_left", Flow::coin_high, 24000, 20000, 0.0116, 0.00006667, 0.0117, 0.00003334},
                        Case{"left_currency", Flow::usdt_low, 20000, 20150, 0.01, 1.49, 0.0101, 0.98}}) {
    contract_open = c.contract_opened;
    spot_open = c.spot_opened;
    closing(c.flow);
    const std::size_t trades_before = orders_of(SPOT).size();
    double* carried = coin() ? &pair->coin_left : &pair->left_currency;
    close_once();
    std::vector<support::SimOrder> trades = orders_of(SPOT);
    ASSERT_EQ(trades.size(), trades_before + 1) << c.name;
    EXPECT_NEAR(trades.back().filled, c.first_fill, 1e-9) << c.name;
    EXPECT_NEAR(*carried, c.first_carry, 1e-9) << c.name;
    EXPECT_EQ(coin() ? pair->left_currency : pair->coin_left, 0) << c.name << ": one carry per policy";
    close_once();
    trades = orders_of(SPOT);
    ASSERT_EQ(trades.size(), trades_before + 2) << c.name;
    EXPECT_NEAR(trades.back().filled, c.second_fill, 1e-9) << c.name << ": the carry traded with the next close";
    EXPECT_NEAR(*carried, c.second_carry, 1e-9) << c.name;
  }
}

// The USDT hedge's spot account holds only what arrived (200.01 USDT): the
// buy, sized at the ask, reserves its coin at its limit price above it, so
// it is placed within what that price leaves free, fills, and what it could
// not spend is carried; sized on all that arrived, the exchange refused it
// for want of balance on every try.
TEST_F(FlowCloseTest, ASpotBuyOfAllThatArrivedFitsItsLimitPrice) {
  spot_open = 20002;
  closing(Flow::usdt_high);
  sim.set_balance("USDT", 0, KEY);
  close_once();
  const std::vector<support::SimOrder> buys = orders_of(SPOT);
  ASSERT_EQ(buys.size(), 1u);
  const double money = freed();
  EXPECT_NEAR(money, 200.01, 1e-9);
  EXPECT_EQ(buys[0].side, "buy");
  EXPECT_NEAR(buys[0].filled, 0.0099, 1e-12);
  EXPECT_LE(buys[0].amount * buys[0].price, money) << "what its limit price reserves";
  EXPECT_NEAR(pair->left_currency, money - buys[0].cost, 1e-9);
  EXPECT_TRUE(logs_of("createOrderFail").empty());
}

// A stop asked while the spot leg trades: the carry taken into that trade
// is not recorded again, and the stop has the last word.
TEST_F(FlowCloseTest, TheCarryIsNotRecordedAgainAfterAStop) {
  contract_open = 24000;
  closing(Flow::coin_high);
  pair->coin_left = 0.003;
  flow_pair->stops_at_spot_close = true;
  close_once();
  const std::vector<support::SimOrder> trades = orders_of(SPOT);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_NEAR(trades[0].filled, 0.0146, 1e-9) << "0.01166667 freed and 0.003 carried, in coin steps";
  EXPECT_EQ(pair->coin_left, 0) << "the 0.00006667 left is not carried";
  EXPECT_NE(pair->stop_by_self, std::optional<bool>(true)) << "the stop's verdict, not the closing's own end";
}

// ---- moves that raise ----

// The low side's move back raises though the coin arrived: the spot coin
// total, read afresh, confirms it and the sale follows, with no
// "transferUnknown" and no second move.
TEST_F(FlowCloseTest, ALostAnswerOfTheLowSidesMoveIsConfirmedByTheFreshCoinTotal) {
  closing(Flow::coin_low);
  sim.inject(on_transfer(support::SimFault::no_answer, true, 10001));
  const double spot_before = spot("BTC");
  close_once();
  const double money = freed();
  EXPECT_TRUE(logs_of("transferUnknown").empty());
  EXPECT_FALSE(pair->is_transfer_unknown);
  EXPECT_EQ(logs_of("transfer").size(), 1u);
  const std::vector<support::SimOrder> sales = orders_of(SPOT);
  ASSERT_EQ(sales.size(), 1u);
  EXPECT_NEAR(sales[0].filled, money, 1e-9);
  EXPECT_NEAR(spot("BTC"), spot_before + money - sales[0].filled, 1e-9) << "moved once";
  EXPECT_EQ(logs_of("closeFinish").size(), 1u);
}

// A move back whose answer is lost and that the spot total does not show:
// "transferUnknown" with what was to move, through the spot leg; no spot
// trade; the contract's close is booked and gives up its opening figures,
// the legs left apart are told, and the run pauses without the close-out
// line, the carry kept.
TEST_P(FlowCloseWire, AMoveBackNobodyCanConfirmPausesWithTheContractsCloseBooked) {
  closing(GetParam().flow);
  // Both legs opened: the contract 10 contracts (0.05 coin) at 20000, or
  // 0.05 coin for 1000; the spot leg the same coin for 1000 (1005 at 20100).
  ph::DirectionBook& opened = contract_leg().book(high());
  opened.open_sheet = opened.real_open_sheet = coin() ? 10 : 0.05;
  opened.open_coin = opened.real_open_coin = 0.05;
  opened.open_currency = opened.real_open_currency = 1000;
  opened.open_price = opened.real_open_price = 20000;
  ph::DirectionBook& spot_opened = spot_leg().book(high());
  spot_opened.open_coin = spot_opened.real_open_coin = 0.05;
  spot_opened.open_currency = spot_opened.real_open_currency = coin() ? 1000 : 1005;
  spot_opened.open_sheet = spot_opened.real_open_sheet = coin() ? 0.05 : 1005;
  spot_opened.open_price = spot_opened.real_open_price = coin() ? 20000 : 20100;
  pair->coin_left = coin() ? 0.003 : 0;
  pair->left_currency = coin() ? 0 : 3;
  sim.inject(on_transfer(support::SimFault::no_answer, false, 10001));
  close_once();

  const double money = freed();
  const std::vector<Json> unknown = logs_of("transferUnknown");
  ASSERT_EQ(unknown.size(), 1u);
  const Json expected{{"side", coin() ? "ask" : "bid"},
                      {"trading_name", spot_leg().order->name},
                      {"op", ""},
                      {"left_balance", money},
                      {"balance_key", asset()}};
  EXPECT_EQ(unknown[0]["params"].dump(), expected.dump());
  EXPECT_TRUE(pair->is_transfer_unknown);
  EXPECT_TRUE(orders_of(SPOT).empty()) << "no spot trade";
  EXPECT_NEAR(contract_leg().book(high()).sheet, (coin() ? 10 : 0.05) - slice_of(), 1e-9) << "the close booked";
  EXPECT_NEAR(contract_leg().book(high()).real_open_coin, 0.04, 1e-9) << "and its opening figures given up";
  EXPECT_EQ(logs_of("positionImbalance").size(), 1u);
  EXPECT_TRUE(logs_of("closeFinish").empty());
  EXPECT_FALSE(pair->core.run_state);
  EXPECT_EQ(pair->stop_by_self, false) << "paused, not finished";
  EXPECT_EQ(coin() ? pair->coin_left : pair->left_currency, coin() ? 0.003 : 3) << "the carry kept";
}

// ---- the opening figures a closing gives up ----

// The contract leg gives up its closed sheets at each set's average; the
// spot leg, once its own fill lets it, gives up what those sheets stood for
// at its own averages: their value on the coin hedge, their coin on the
// USDT one. Its own fill's size changes nothing.
TEST_F(FlowCloseTest, TheClosingsFiguresAreGivenUpByWhatTheContractsSheetsStoodFor) {
  struct Case {
    const char* name;
    Flow flow;
    double spot_filled;
    // The contract's open sheet total, currency and coin, then the spot leg's.
    double contract_after[3];
    double spot_after[3];
  };
  // The coin hedge: 5 contracts of 100 USD at 20000 are 500 USD, 0.025 coin;
  // 500 USD at the spot's 19900 are 0.02512563 coin, 0.0251 in its steps.
  // The USDT hedge: 0.05 coin at 20000 is 1000; the same coin at the spot's
  // 20100 is 1005.
  const Case cases[] = {
      {"coin", Flow::coin_high, 0.0251, {15, 1500, 0.075}, {0.0749, 1490, 0.07487437}},
      {"coin_any_spot_fill", Flow::coin_high, 0.09, {15, 1500, 0.075}, {0.0749, 1490, 0.07487437}},
      {"coin_spot_unfilled", Flow::coin_high, 0, {15, 1500, 0.075}, {0.1, 1990, 0.1}},
      {"usdt", Flow::usdt_high, 0.05, {0.05, 1000, 0.05}, {1005, 1005, 0.05}},
  };
  for (const Case& c : cases) {
    closing(c.flow);
    ph::DirectionBook& contract_book = contract_leg().book(high());
    ph::DirectionBook& spot_book = spot_leg().book(high());
    contract_book.open_sheet = contract_book.real_open_sheet = coin() ? 20 : 0.1;
    contract_book.open_currency = contract_book.real_open_currency = 2000;
    contract_book.open_coin = contract_book.real_open_coin = 0.1;
    contract_book.open_price = contract_book.real_open_price = 20000;
    spot_book.open_sheet = spot_book.real_open_sheet = coin() ? 0.1 : 2010;
    spot_book.open_currency = spot_book.real_open_currency = coin() ? 1990 : 2010;
    spot_book.open_coin = spot_book.real_open_coin = 0.1;
    spot_book.open_price = spot_book.real_open_price = coin() ? 19900 : 20100;
    const Json contract_fill = coin() ? Json{{"sheet", 5}, {"amount", 0.025}, {"use", 500}}
                                      : Json{{"sheet", 0.05}, {"amount", 0.05}, {"use", 1000}};
    const Json spot_fill{{"sheet", c.spot_filled}, {"amount", c.spot_filled}, {"use", c.spot_filled * 20000}};
    const bool contract_primary = &contract_leg() == &pair->primary;
    pair->handler_close_high_finish(contract_primary ? contract_fill : spot_fill,
                                    contract_primary ? spot_fill : contract_fill);
    for (const ph::DirectionBook* one : {&contract_book, &spot_book}) {
      const double* after = one == &contract_book ? c.contract_after : c.spot_after;
      const double open[3] = {one->open_sheet, one->open_currency, one->open_coin};
      const double real[3] = {one->real_open_sheet, one->real_open_currency, one->real_open_coin};
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(open[i], after[i], 1e-9) << c.name << " open figure " << i;
        EXPECT_NEAR(real[i], after[i], 1e-9) << c.name << " real figure " << i;
      }
    }
  }
}

}  // namespace
