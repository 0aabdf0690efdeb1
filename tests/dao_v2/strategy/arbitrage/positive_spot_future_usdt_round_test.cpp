// The opening and closing rounds of the positive USDT-margined arbitrage on
// the arbitrage's two scripted legs: the perpetual sells to open (the
// contract leg), the spot pair buys (the spot leg). Every order the legs
// place fills at its own price and size unless a test scripts otherwise.
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"
#include "lib/value_text.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::arbitrage::positive_spot_future_usdt::PositiveSpotFutureUsdt;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;

// trade, amount and sheet of a leg.
Json pick3(const Json& conf) {
  return Json{{"trade", conf.value("trade", Json())}, {"amount", conf.value("amount", Json())},
              {"sheet", conf.value("sheet", Json())}};
}

using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::number;
using support::arbitrage_round_fixture::Placed;
using support::arbitrage_round_fixture::placed_on;

class UsdtRoundTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    fresh();
  }
  // A strategy holding nothing, with 500 USDT a leg, both legs "over".
  void fresh() {
    for (FakeOrderDao* leg : {static_cast<FakeOrderDao*>(dao.get()), static_cast<FakeOrderDao*>(future_dao.get())}) {
      leg->placed.clear();
      leg->order_replies.clear();
    }
    channel->logs.clear();
    channel->states.clear();
    future_dao->position_ok = true;
    future_dao->margin_free_balance = Json(100000);
    usdt = bare_kind<PositiveSpotFutureUsdt>(false);
    order->retry_sleep_time = 0.5;
    swap_order->retry_sleep_time = 0.5;
    contract() = Json{{"currency", "500"}, {"priceType", "over"}};
    spot() = Json{{"currency", "500"}, {"priceType", "over"}};
    set_free_balance(10000, 0);
    set_books(100, 100, 100, 100);
    fill_each_order(*dao, "s");
    fill_each_order(*future_dao, "c");
  }
  Json& contract() { return usdt->secondary_config; }
  Json& spot() { return usdt->primary_config; }
  std::shared_ptr<void> kept_alive() const override { return usdt; }

  void open(double contract_price = 100, double spot_price = 100) {
    run(usdt->_open(swap_order, contract(), order, spot(), contract_price, spot_price, std::nullopt));
  }
  Json close(double contract_price = 100, double spot_price = 100, bool check_end = false) {
    std::optional<std::string> over;
    if (check_end) over = "over";
    return run(usdt->_close(swap_order, contract(), order, spot(), contract_price, spot_price, std::nullopt,
                            check_end ? 10 : 1, over, over, check_end));
  }

  // The host's log keys of the round and its order-phase states.
  std::vector<std::string> round_keys() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->logs) {
      const std::string key = sent.data.value("log_key", "");
      if (key != "createOrder" && key != "orderDetails") out.push_back(key);
    }
    return out;
  }
  // Books a contract leg of `sheets` short at 100 and the matching spot coins.
  void hold(double sheets, double coins) {
    contract() = Json{{"currency", "500"}, {"priceType", "over"}, {"trade", std::to_string(sheets * 100)},
                      {"amount", std::to_string(sheets)}, {"sheet", std::to_string(sheets)}, {"price", "100"}};
    spot() = Json{{"currency", "500"}, {"priceType", "over"}, {"trade", std::to_string(coins * 100)},
                  {"amount", std::to_string(coins)}, {"sheet", std::to_string(coins)}, {"fee", "0"}, {"price", "100"}};
    future_dao->set_position(0, 0, sheets, sheets);
    set_free_balance(10000, coins);
  }

  std::shared_ptr<PositiveSpotFutureUsdt> usdt;
};

// A class whose contract booking fails, for the failure of a round placed at once.
class FailingContractBook : public PositiveSpotFutureUsdt {
 public:
  using PositiveSpotFutureUsdt::PositiveSpotFutureUsdt;
  asio::awaitable<void> primary_open_high_finish(dao_v2::common::order_base::OrderPtr, Json&, Json) override {
    throw std::runtime_error("the contract fill cannot be booked");
    co_return;
  }
};

const Placed SELL_TAKER_CONTRACT{Side::sell, Kind::limit, false, 99.9, 1.001};
const Placed SELL_MAKER_CONTRACT{Side::sell, Kind::maker, false, 100.01, 1};

// The price types decide the order of the legs: takers and market orders go
// at once; a maker leg rests first and the other follows for the value it
// filled (a maker on both legs: the contract rests, the spot leg takes).
TEST_F(UsdtRoundTest, AnOpeningPlacesBothLegsByTheirPriceTypes) {
  struct Case {
    const char* contract_type;
    const char* spot_type;
    std::vector<Placed> contract_orders;
    std::vector<Placed> spot_orders;
  };
  const Placed spot_taker{Side::buy, Kind::limit, false, 100.11, 0.9995};
  // 100.01 filled on the contract, bought at the taker's 100.05.
  const Placed spot_following{Side::buy, Kind::limit, false, 100.11, 0.9996};
  const std::vector<Case> cases = {
      {"over", "over", {SELL_TAKER_CONTRACT}, {spot_taker}},
      {"market", "over", {{Side::sell, Kind::limit, false, 99.5, 1}}, {spot_taker}},
      {"over", "market", {SELL_TAKER_CONTRACT}, {{Side::buy, Kind::limit, false, 100.5, 1}}},
      {"maker", "over", {SELL_MAKER_CONTRACT}, {spot_following}},
      {"maker", "maker", {SELL_MAKER_CONTRACT}, {spot_following}},
      // The spot maker's 1.0001 coins at 99.99 are worth 100.0: 1.001 contracts at 99.9.
      {"over", "maker", {SELL_TAKER_CONTRACT}, {{Side::buy, Kind::maker, false, 99.99, 1.0001}}},
      // No price type: a market leg.
      {nullptr, "over", {{Side::sell, Kind::limit, false, 99.5, 1}}, {spot_taker}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.contract_type ? c.contract_type : "none") + "/" + c.spot_type);
    fresh();
    if (c.contract_type) {
      contract()["priceType"] = c.contract_type;
    } else {
      contract().erase("priceType");
    }
    spot()["priceType"] = c.spot_type;
    // A maker leg rests two polls before it fills.
    const bool contract_rests = contract().value("priceType", "") == "maker";
    fill_each_order(*future_dao, "c", contract_rests ? 2 : 0);
    fill_each_order(*dao, "s", std::string(c.spot_type) == "maker" && !contract_rests ? 2 : 0);
    open();
    EXPECT_EQ(placed_on(*future_dao), c.contract_orders);
    EXPECT_EQ(placed_on(*dao), c.spot_orders);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"openStart", "openFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
    // Both fills are booked.
    EXPECT_EQ(contract()["amount"], Json(lib::value_text::double_repr(c.contract_orders[0].amount)));
    EXPECT_EQ(spot()["amount"], Json(lib::value_text::double_repr(c.spot_orders[0].amount)));
  }
}

// The booked figures of an opening over both legs at once, fees from the
// fill history included.
TEST_F(UsdtRoundTest, AnOpeningBooksBothLegs) {
  open();
  EXPECT_EQ(contract(), (Json{{"currency", "500"}, {"priceType", "over"}, {"trade", "99.9999"}, {"amount", "1.001"},
                              {"sheet", "1.001"}, {"price", "99.9"}, {"showCost", "99.9999"},
                              {"showAmount", "1.001"}}));
  EXPECT_EQ(spot(), (Json{{"currency", "500"}, {"priceType", "over"}, {"trade", "100.059945"},
                          {"amount", "0.9995"}, {"sheet", "0.9995"}, {"price", "100.11"},
                          {"showCost", "99.95988506"}, {"showAmount", "0.9985005"}, {"fee", "-0.0009995"}}));
  EXPECT_EQ(usdt->used_trade, 200.059845);
}

// The spot leg makes up what it lags behind the contract (holding 0.05 coin
// at 1900, worth 95, against a contract leg of 100).
TEST_F(UsdtRoundTest, TheSpotLegCatchesUpWithTheContract) {
  contract()["trade"] = "100";
  spot()["amount"] = "0.0495";
  spot()["fee"] = "0.0005";
  spot()["price"] = "1900";
  open();
  EXPECT_EQ(placed_on(*future_dao), std::vector<Placed>{SELL_TAKER_CONTRACT});
  // 105 at 100.05.
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::buy, Kind::limit, false, 100.11, 1.04947}}));
}

// A maker leg given up on the spread before it filled, or a program error
// of an earlier order, leaves the other leg unplaced; the round still ends in
// order.
TEST_F(UsdtRoundTest, NoFollowingLegWithoutAFillOfTheFirst) {
  struct Case {
    const char* name;
    bool earlier_error;
    std::vector<Placed> contract_orders;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"the spread moved back", false, {}, {"openStart", "ratioLow", "openFinish"}},
      {"an earlier program error", true, {SELL_MAKER_CONTRACT}, {"openStart", "openFinish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    contract()["priceType"] = "maker";
    fill_each_order(*future_dao, "c", 1);
    usdt->process_error = c.earlier_error;
    // The low direction's opening wants the ratio at most 0.01.
    usdt->current_open_ratio = c.earlier_error ? 0.005 : 0.02;
    run(usdt->_open(swap_order, contract(), order, spot(), 100, 100, 0.01));
    EXPECT_EQ(placed_on(*future_dao), c.contract_orders);
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_EQ(round_keys(), c.keys);
    EXPECT_FALSE(spot().contains("trade"));
  }
}

// A round that cannot be placed ends before its first order and tells the
// host nothing.
TEST_F(UsdtRoundTest, AnOpeningRefusedOnItsFiguresPlacesNothing) {
  struct Case {
    const char* name;
    std::function<void()> set;
    int margin_reads;  // -1: not counted
  };
  auto no_minimums = [this] {
    for (const auto& leg : {dao_v2::common::order_base::OrderPtr(order), dao_v2::common::order_base::OrderPtr(swap_order)}) {
      leg->min_cost.reset();
      leg->min_amount.reset();
    }
  };
  const std::vector<Case> cases = {
      {"neither pair has a minimum", no_minimums, 0},
      // 4 USDT left on the spot leg against a minimum order of 5.
      {"funds left below the minimum", [this] { spot()["trade"] = "496"; }, 0},
      // Not the last round: the cached margin decides, nothing is read afresh.
      {"cached margin short", [this] { future_dao->margin_free_balance = Json(50); }, 1},
      // The last round shrinks to the fresh margin: 3 is below the minimum.
      {"fresh margin below the minimum",
       [this] {
         spot()["trade"] = "400";
         future_dao->margin_free_balance = Json(3);
       },
       2},
      {"spot quote currency short", [this] { set_free_balance(50, 0); }, -1},
      {"a stopped strategy", [this] { usdt->core.run_state = false; }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    future_dao->margin_reads = 0;
    c.set();
    open();
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_TRUE(channel->logs.empty());
    EXPECT_TRUE(channel->states.empty());
    if (c.margin_reads >= 0) EXPECT_EQ(future_dao->margin_reads, c.margin_reads);
  }
}

// The closing rounds: the last one closes every contract and every coin and
// leaves both books flat; an earlier one closes the contracts of oneTrade
// and the same share of the coins.
TEST_F(UsdtRoundTest, AClosingRoundBuysBackAndSells) {
  struct Case {
    const char* name;
    double sheets;
    double coins;
    std::vector<Placed> contract_orders;
    std::vector<Placed> spot_orders;
    Json contract_after;  // trade, amount, sheet
    Json spot_after;      // trade, amount, sheet
  };
  const std::vector<Case> cases = {
      {"the last round", 1.05, 1.05, {{Side::buy, Kind::limit, true, 100.11, 1.05}},
       {{Side::sell, Kind::limit, true, 99.9, 1.05}},
       Json{{"trade", "0.0"}, {"amount", "0.0"}, {"sheet", "0.0"}},
       Json{{"trade", "0"}, {"amount", "0"}, {"sheet", "0"}}},
      {"one round of four", 4, 4, {{Side::buy, Kind::limit, true, 100.11, 1}},
       {{Side::sell, Kind::limit, true, 99.9, 1}},
       Json{{"trade", "300.0"}, {"amount", "3.0"}, {"sheet", "3.0"}},
       Json{{"trade", "300.0"}, {"amount", "3.0"}, {"sheet", "3.0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    hold(c.sheets, c.coins);
    EXPECT_EQ(close(), Json(nullptr));
    EXPECT_EQ(placed_on(*future_dao), c.contract_orders);
    EXPECT_EQ(placed_on(*dao), c.spot_orders);
    EXPECT_EQ(pick3(contract()), c.contract_after);
    EXPECT_EQ(pick3(spot()), c.spot_after);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
    EXPECT_EQ(states(), std::vector<std::string>{"start"});
  }
}

// A resting first leg that fills in part and is given up on the spread is
// hedged for that part: the other leg follows with the matching share, not
// the whole plan.
TEST_F(UsdtRoundTest, APartFillOfTheRestingLegIsHedgedForThatPart) {
  struct Case {
    bool contract_rests;
    std::vector<Placed> contract_orders;
    std::vector<Placed> spot_orders;
  };
  const std::vector<Case> cases = {
      {true, {{Side::buy, Kind::maker, true, 99.99, 1}}, {{Side::sell, Kind::limit, true, 99.9, 0.5}}},
      {false, {{Side::buy, Kind::limit, true, 100.11, 0.5}}, {{Side::sell, Kind::maker, true, 100.01, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contract_rests);
    fresh();
    hold(4, 4);
    contract()["priceType"] = c.contract_rests ? "maker" : "over";
    spot()["priceType"] = c.contract_rests ? "over" : "maker";
    FakeOrderDao& resting = c.contract_rests ? static_cast<FakeOrderDao&>(*future_dao) : *dao;
    // The resting order fills half, and the spread moves back meanwhile (the
    // low direction's close wants the ratio at least 0.001).
    usdt->current_close_ratio = 0.002;
    fill_each_order(resting, "r", 1, 0.5);
    auto place_half = resting.on_place;
    resting.on_place = [this, place_half](const OrderIntent& intent) {
      usdt->current_close_ratio = 0.0;
      return place_half(intent);
    };
    run(usdt->_close(swap_order, contract(), order, spot(), 100, 100, 0.001));
    EXPECT_EQ(placed_on(*future_dao), c.contract_orders);
    EXPECT_EQ(placed_on(*dao), c.spot_orders);
    EXPECT_EQ(contract()["sheet"], Json("3.5"));
    EXPECT_EQ(spot()["sheet"], Json("3.5"));
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "cancelOrder", "ratioHigh", "closeFinish"}));
  }
}

TEST_F(UsdtRoundTest, AClosingRoundRefusedOnItsFiguresPlacesNothing) {
  struct Case {
    const char* name;
    std::function<void()> set;
    Json result;
    bool check_end = false;
  };
  auto no_minimums = [this] {
    for (const auto& leg : {dao_v2::common::order_base::OrderPtr(order), dao_v2::common::order_base::OrderPtr(swap_order)}) {
      leg->min_cost.reset();
      leg->min_amount.reset();
    }
  };
  const std::vector<Case> cases = {
      {"neither pair has a minimum", no_minimums, nullptr},
      // 0.04 contracts against a minimum order of 0.05.
      {"less than one minimum order left", [this] { hold(0.04, 0.04); }, false},
      {"no contracts booked", [this] { hold(0, 4); }, false},
      {"free position short", [this] { future_dao->set_position(0, 0, 4, 0.5); }, false},
      {"free coins short", [this] { set_free_balance(10000, 0.5); }, false},
      {"a stopped strategy", [this] { usdt->core.run_state = false; }, nullptr},
      // The close-out at stop with nothing free in the last round.
      {"nothing free at stop",
       [this] {
         hold(1, 1);
         future_dao->set_position(0, 0, 1, 0);
       },
       false, true},
      // Last: the next read that succeeds is reported as a recovery.
      {"position unreadable", [this] { future_dao->position_ok = false; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    hold(4, 4);
    c.set();
    EXPECT_EQ(close(100, 100, c.check_end), c.result);
    EXPECT_TRUE(future_dao->placed.empty());
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_EQ(round_keys(), std::vector<std::string>{});
  }
}

// The spot wallet's cached reply may predate the coins (one taken before the
// opening bought them leaves them out: their record has no free figure) and
// be served for half a minute. The cache cannot refuse the round then: the
// exchange's answer decides at once, and the round goes out on its first
// pass, at stop and in a regular round alike; only an answer that does not
// know the coins either leaves the round to the next pass.
TEST_F(UsdtRoundTest, CoinsMissingFromTheCachedReplyAreAskedOfTheExchange) {
  struct Case {
    const char* name;
    double sheets;
    bool check_end;
    bool exchange_knows;
    double closed;  // contracts bought back and coins sold; 0: nothing placed
  };
  const std::vector<Case> cases = {
      {"the close-out at stop", 4, true, true, 4},
      {"a regular round of four", 4, false, true, 1},
      {"the exchange does not know them either", 4, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    hold(c.sheets, c.sheets);
    const Json answer{{"total", c.sheets}, {"free", c.sheets}};
    dao->cache_balance_data["btc"] = Json{{"total", 0}, {"free", nullptr}};
    dao->balance_updates.clear();
    dao->on_balance_update = [this, answer, knows = c.exchange_knows](bool is_update) {
      if (is_update && knows) dao->cache_balance_data["btc"] = answer;
    };
    const Json result = close(100, 100, c.check_end);
    dao->on_balance_update = nullptr;
    EXPECT_EQ(result, Json(nullptr));
    EXPECT_GE(std::count(dao->balance_updates.begin(), dao->balance_updates.end(), true), 1)
        << "the coins were not asked of the exchange";
    if (c.closed == 0) {
      EXPECT_TRUE(future_dao->placed.empty());
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_EQ(round_keys(), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(placed_on(*future_dao).size(), 1u);
    EXPECT_EQ(placed_on(*future_dao)[0].amount, c.closed);
    ASSERT_EQ(placed_on(*dao).size(), 1u);
    EXPECT_EQ(placed_on(*dao)[0].side, Side::sell);
    EXPECT_EQ(placed_on(*dao)[0].amount, c.closed);
    EXPECT_EQ(round_keys(), (std::vector<std::string>{"closeStart", "closeFinish"}));
  }
}

// The close-out at stop closes ten rounds' worth at once over both legs.
TEST_F(UsdtRoundTest, TheCloseOutClosesTenRoundsAtOnce) {
  hold(20, 20);
  contract()["priceType"] = "maker";
  EXPECT_EQ(close(100, 100, true), Json(nullptr));
  EXPECT_EQ(placed_on(*future_dao), (std::vector<Placed>{{Side::buy, Kind::limit, true, 100.11, 10}}));
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::sell, Kind::limit, true, 99.9, 10}}));
}

// The engine's opening of the low direction hands the contract leg first:
// the perpetual sells, the spot pair buys.
TEST_F(UsdtRoundTest, TheEngineHandsTheContractLegFirst) {
  run(usdt->open_low(100, 100, std::nullopt));
  EXPECT_EQ(placed_on(*future_dao), std::vector<Placed>{SELL_TAKER_CONTRACT});
  EXPECT_EQ(placed_on(*dao), (std::vector<Placed>{{Side::buy, Kind::limit, false, 100.11, 0.9995}}));
  EXPECT_EQ(usdt->secondary_config["sheet"], Json("1.001"));
  EXPECT_FALSE(usdt->order_state);
}

// Both legs at once: when the first leg's booking fails, the second leg has
// traded too and is booked before the failure leaves the round, without the
// round's end line.
TEST_F(UsdtRoundTest, AFailureOfTheFirstLegStillBooksTheSecond) {
  usdt = bare_kind<FailingContractBook>(false);
  contract() = Json{{"currency", "500"}, {"priceType", "over"}};
  spot() = Json{{"currency", "500"}, {"priceType", "over"}};
  EXPECT_THROW(open(), std::runtime_error);
  EXPECT_EQ(future_dao->placed.size(), 1u);
  EXPECT_EQ(spot()["amount"], Json("0.9995"));
  EXPECT_EQ(round_keys(), std::vector<std::string>{"openStart"});
  // The order phase still ends: "finish" follows once it has been quiet.
  advance(12);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
}

}  // namespace
