// The positive USDT-margined arbitrage: its registration with the runner and
// the fill bookkeeping of both rounds, on the arbitrage's two scripted legs
// (the perpetual is the contract leg, the spot pair the spot leg).
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"
#include "exceptions/common_exception.h"
#include "strategy/arb_strategy.h"
#include "strategy/base_strategy_link.h"
#include "strategy/impl_registry.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_registry.h"

namespace {

using support::arbitrage_registry::built_by_runner;
using dao_v2::strategy::arbitrage::positive_spot_future_usdt::PositiveSpotFutureUsdt;
using lib::Json;
using model::order_model::Order;

// The hook tests call the fill hooks directly, without running a round, so what they check is
// plain bookkeeping on Json maps. The figures are kept as decimal strings and compared as text:
// "0" and "0.0" are different results here, and changing how a hook formats a number breaks these
// tests even when the value is equal.
class UsdtBookTest : public support::arbitrage_fixture::ArbitrageFixture {
 protected:
  // Spot primary buying, perpetual secondary selling: the contract leg is
  // the secondary map, the spot leg the primary one.
  void SetUp() override {
    ArbitrageFixture::SetUp();
    usdt = bare_kind<PositiveSpotFutureUsdt>(false);
  }
  // Both accessors return references into the strategy's own maps. Assigning through them sets the
  // book that the hooks work on, and reading them afterwards shows what the hooks wrote.
  Json& contract() { return usdt->secondary_config; }
  Json& spot() { return usdt->primary_config; }
  // Reads the member at call time, so the fixture gets the current strategy even after a test has
  // put a new one in `usdt`.
  std::shared_ptr<void> kept_alive() const override { return usdt; }

  std::shared_ptr<PositiveSpotFutureUsdt> usdt;
};

// The figures of `conf` named in `keys`, as {key: value} (absent: null).
Json pick(const Json& conf, const std::vector<std::string>& keys) {
  // A key that is absent and one that holds null come out the same, so a null in an expected
  // result means only that no figure was booked, not that the hook wrote a null.
  Json out = Json::object();
  for (const std::string& key : keys) out[key] = conf.value(key, Json());
  return out;
}

// The figures compared after an opening fill. CLOSED below drops the price and adds the three
// closing totals, which lets the clearing test walk its keys and expect zero for each one.
const std::vector<std::string> BOOK = {"trade", "amount", "sheet", "price", "fee", "showCost", "showAmount"};
const std::vector<std::string> CLOSED = {"trade",      "amount",      "sheet",      "fee",       "showCost",
                                         "showAmount", "closeAmount", "closeTrade", "closePrice"};

// A fill summary as the leg verbs give it.
Json fill(Json sheet, double amount, double use, Json order_list = Json::array()) {
  // Price and fee are fixed at 0, so a booked price can only come from `use` over `amount`: a fill
  // of 0.3 coins for 90 must book 300. The size is taken as Json so that a case can pass a whole
  // number or a fraction as it is.
  return Json{{"order_id", "1"}, {"sheet", std::move(sheet)}, {"amount", amount}, {"price", 0}, {"fee", 0},
              {"use", use},      {"rebate", 0},               {"is_finish", true}, {"order_list", std::move(order_list)}};
}

TEST(UsdtRegistration, TheEngineShipsTheClassTheRunnerChooses) {
  // Starts from an empty registry of its own, so the keys found below can only have come from this
  // one call of register_classes.
  strategy::impl_registry::ImplRegistry classes;
  strategy::arb_strategy::register_classes(classes);
  EXPECT_TRUE(classes.contains(strategy::arb_strategy::POSITIVE_SPOT_FUTURE_USDT));
  namespace arb = strategy::arb_strategy;
  for (const std::string_view other : {arb::SPOT_SPOT_HEDGE, arb::STATISTICAL_SPOT, arb::FUTURES_COIN,
                                       arb::FUTURES_USDT, arb::FUTURES_USDT_COIN, arb::POSITIVE_SPOT_FUTURE_COIN,
                                       arb::REVERSE_SPOT_FUTURE_USDT, arb::REVERSE_SPOT_FUTURE_COIN}) {
    EXPECT_TRUE(classes.contains(other)) << other;
  }
  // Goes further than the key check: the object must come out as this very class, with nothing
  // counted as in use before its first round.
  const auto made = built_by_runner<PositiveSpotFutureUsdt>(strategy::arb_strategy::POSITIVE_SPOT_FUTURE_USDT);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->process_type_name, "arb");
  EXPECT_FALSE(made->is_equal_amount);
  EXPECT_EQ(made->used_trade, 0);
}

// The class is built on the engine's own start-up under either naming of the
// legs; the budget is split over the legs by their leverages.
TEST_F(UsdtBookTest, StartsUnderEitherNamingOfTheLegs) {
  struct Case {
    const char* primary;
    const char* primary_side;
    const char* secondary;
    const char* secondary_side;
    bool is_high;
  };
  // The expected budgets are the same in both rows although the legs swap places. The leverage of
  // 3 sits on the secondary leg each time, and the split follows the leverage, not the kind of
  // leg: 750 at 1 and 250 at 3 both carry 750.
  const std::vector<Case> cases = {
      {support::arbitrage_fixture::SWAP_ID, "ask", support::arbitrage_fixture::SPOT_ID, "bid", true},
      {support::arbitrage_fixture::SPOT_ID, "bid", support::arbitrage_fixture::SWAP_ID, "ask", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary);
    Json params = support::arbitrage_fixture::fresh_params();
    params["primary"] =
        Json{{"identifier", c.primary}, {"api_key_id", "key-1"}, {"side", c.primary_side}, {"priceType", "over"}};
    params["secondary"] = Json{{"identifier", c.secondary}, {"api_key_id", "key-1"}, {"side", c.secondary_side},
                               {"priceType", "over"}, {"leverage", 3}};
    // A new strategy for each row, so that nothing loaded by the previous start can decide the
    // second one.
    usdt = make_kind<PositiveSpotFutureUsdt>(params);
    run(usdt->init());
    // True when the contract is the primary leg, false when the spot pair is. The sides are the
    // same in both rows, so only the naming decides it.
    EXPECT_EQ(usdt->is_high, c.is_high);
    EXPECT_EQ(usdt->primary_config["currency"], Json("750.0"));
    EXPECT_EQ(usdt->secondary_config["currency"], Json("250.0"));
  }
}

// Every positive round takes its selling leg for the short contract, so a
// spot leg that sells against a contract that buys would open and never
// close. Both positive classes refuse that start (10014, naming the sides),
// under either naming of the legs, with both order objects closed and no
// order placed.
TEST_F(UsdtBookTest, ASpotLegThatSellsAgainstAContractIsRefusedAtStart) {
  using dao_v2::strategy::arbitrage::positive_spot_future::PositiveSpotFuture;
  using dao_v2::strategy::arbitrage::positive_spot_future_coin::PositiveSpotFutureCoin;
  using Make = std::function<std::shared_ptr<PositiveSpotFuture>(Json)>;
  // The two classes have different types but share a base, so each factory returns the base
  // pointer and one loop body can check both.
  const std::vector<std::pair<const char*, Make>> classes = {
      {"usdt", [this](Json p) { return make_kind<PositiveSpotFutureUsdt>(std::move(p)); }},
      {"coin", [this](Json p) { return make_kind<PositiveSpotFutureCoin>(std::move(p)); }},
  };
  struct Arrangement {
    const char* primary;
    const char* primary_side;
    const char* secondary;
    const char* secondary_side;
  };
  // Both rows describe the same trade, spot selling and contract buying, with the names of the
  // legs exchanged. That is why one set of expected sides serves for both.
  const std::vector<Arrangement> arrangements = {
      {support::arbitrage_fixture::SPOT_ID, "ask", support::arbitrage_fixture::SWAP_ID, "bid"},
      {support::arbitrage_fixture::SWAP_ID, "bid", support::arbitrage_fixture::SPOT_ID, "ask"},
  };
  for (const auto& [name, make] : classes) {
    for (const Arrangement& a : arrangements) {
      SCOPED_TRACE(std::string(name) + " " + a.primary);
      Json params = support::arbitrage_fixture::fresh_params();
      params["primary"] = Json{{"identifier", a.primary}, {"api_key_id", "key-1"}, {"side", a.primary_side},
                               {"priceType", "over"}};
      params["secondary"] = Json{{"identifier", a.secondary}, {"api_key_id", "key-1"}, {"side", a.secondary_side},
                                 {"priceType", "over"}};
      const std::shared_ptr<PositiveSpotFuture> made = make(params);
      // The exception is copied out so that the checks run after the try block. An init() that
      // succeeds leaves this empty, and an exception of another type is not caught and fails the
      // test by itself.
      std::optional<exceptions::common_exception::CommonException> refusal;
      try {
        run(made->init());
      } catch (const exceptions::common_exception::CommonException& e) {
        refusal = e;
      }
      // Has to be an ASSERT: the lines below dereference the optional, which is undefined when no
      // refusal was caught.
      ASSERT_TRUE(refusal) << "started the other way round";
      EXPECT_EQ(refusal->code, 10014);
      EXPECT_EQ(refusal->get_log_key(), std::optional<std::string>("the_same_order_side"));
      // The parameters name the legs by role, spot and contract, so they do not change when
      // primary and secondary are exchanged.
      EXPECT_EQ(refusal->get_params(), (Json{{"spot_side", "ask"}, {"contract_side", "bid"}}));
      EXPECT_EQ(refusal->get_message(), "正向套利需要现货买入、合约卖出，当前现货ask、合约bid");
      EXPECT_FALSE(made->conf_loaded);
      EXPECT_FALSE(static_cast<bool>(order->run_state));
      EXPECT_FALSE(static_cast<bool>(swap_order->run_state));
      EXPECT_TRUE(dao->placed.empty());
      EXPECT_TRUE(future_dao->placed.empty());
    }
  }
}

// One fill on one leg: the hook named by `contract` gets a copy of `before` together with
// `response`, and the chosen figures of that copy must equal `after`.
struct FillCase {
  const char* name;
  bool contract;  // the contract leg's hook, else the spot leg's
  Json before;
  Json response;
  Json after;  // the BOOK figures
};

TEST_F(UsdtBookTest, OpeningFillsAddToTheirLeg) {
  const Json empty = Json::object();
  const Json held{{"trade", "90.0"}, {"amount", "0.3"}, {"sheet", "3.0"}, {"price", "300.0"}, {"fee", "-0.001"}};
  // The first three rows must leave the book alone, including the shown figures, which stay unset.
  // The size decides this: sizes of 0 and -1 book nothing even though their coins and value are
  // above zero. In the row that adds to a holding, 90 + 31 = 121 over 0.3 + 0.1 = 0.4 coins gives
  // the new average price of 302.5.
  const std::vector<FillCase> cases = {
      {"no fill summary", true, held, nullptr, pick(held, BOOK)},
      {"nothing filled", true, held, fill(0, 0.1, 30), pick(held, BOOK)},
      {"a negative size", false, held, fill(-1, 0.1, 30), pick(held, BOOK)},
      {"contract on an empty leg", true, empty, fill(3, 0.3, 90),
       Json{{"trade", "90.0"}, {"amount", "0.3"}, {"sheet", "3.0"}, {"price", "300.0"}, {"fee", nullptr},
            {"showCost", "90.0"}, {"showAmount", "0.3"}}},
      {"contract added to what it holds", true, held, fill(1, 0.1, 31),
       Json{{"trade", "121.0"}, {"amount", "0.4"}, {"sheet", "4.0"}, {"price", "302.5"}, {"fee", "-0.001"},
            {"showCost", "121.0"}, {"showAmount", "0.4"}}},
      // The spot size keeps eight places whatever the pair's step.
      {"a third of a coin on spot", false, empty, fill(1.0 / 3, 1.0 / 3, 100),
       Json{{"trade", "100.0"}, {"amount", "0.33333333"}, {"sheet", "0.33333333"}, {"price", "300.0"},
            {"fee", nullptr}, {"showCost", "99.999999"}, {"showAmount", "0.33333333"}}},
      // The shown coins count the booked fee.
      {"spot with a booked fee", false, Json{{"trade", "100"}, {"amount", "0.5"}, {"price", "200"}, {"fee", "-0.001"}},
       fill(1, 1, 200),
       Json{{"trade", "300.0"}, {"amount", "1.5"}, {"sheet", "1.0"}, {"price", "200.0"}, {"fee", "-0.001"},
            {"showCost", "299.8"}, {"showAmount", "1.499"}}},
      // No coins: the price stays as booked and values the shown figures.
      {"spot without coins", false, Json{{"price", "250"}}, fill(1, 0, 0),
       Json{{"trade", "0.0"}, {"amount", "0.0"}, {"sheet", "1.0"}, {"price", "250"}, {"fee", nullptr},
            {"showCost", "0.0"}, {"showAmount", "0.0"}}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json conf = c.before;
    if (c.contract) {
      // The hook names count the contract as primary and the spot pair as secondary, the opposite
      // of this fixture's maps, where contract() is the secondary one. The order object has to
      // match the leg: swap_order here, order for spot. The hook writes into `conf` in place.
      run(usdt->primary_open_high_finish(swap_order, conf, c.response));
    } else {
      run(usdt->secondary_open_high_finish(order, conf, c.response));
    }
    EXPECT_EQ(pick(conf, BOOK), c.after);
  }
}

TEST_F(UsdtBookTest, ClosingFillsTakeTheClosedShareOut) {
  const Json contract_held{{"trade", "30"}, {"amount", "0.1"}, {"sheet", "10"}};
  const Json spot_held{{"trade", "100"}, {"amount", "1"}, {"fee", "0"}, {"sheet", "1"}, {"price", "100"}};
  // The contract's share is contracts sold over contracts held: 4 of 10 leaves 60 %, so 30 becomes
  // 18. The spot share is counted in coins after the fee: 0.4 sold of 1 - 0.2 = 0.8 is one half,
  // which halves the fee too, and 0.5 - 0.1 = 0.4 coins at 100 are shown as 40. The closing price
  // is the value received over the coins closed: 11.8 / 0.04 = 295.
  const std::vector<FillCase> cases = {
      {"no fill summary", true, contract_held, nullptr, pick(contract_held, CLOSED)},
      {"nothing sold", false, spot_held, fill(0, 0.1, 10), pick(spot_held, CLOSED)},
      {"four of ten contracts", true, contract_held, fill(4, 0.04, 11.8),
       Json{{"trade", "18.0"}, {"amount", "0.06"}, {"sheet", "6.0"}, {"fee", nullptr}, {"showCost", "18.0"},
            {"showAmount", "0.06"}, {"closeAmount", "0.04"}, {"closeTrade", "11.8"}, {"closePrice", "295.0"}}},
      {"all the contracts", true, contract_held, fill(10, 0.1, 29),
       Json{{"trade", "0.0"}, {"amount", "0.0"}, {"sheet", "0.0"}, {"fee", nullptr}, {"showCost", "0.0"},
            {"showAmount", "0.0"}, {"closeAmount", "0.1"}, {"closeTrade", "29.0"}, {"closePrice", "290.0"}}},
      {"a quarter of the coins", false, spot_held, fill(0.25, 0.25, 26),
       Json{{"trade", "75.0"}, {"amount", "0.75"}, {"sheet", "0.75"}, {"fee", "0.0"}, {"showCost", "75.0"},
            {"showAmount", "0.75"}, {"closeAmount", "0.25"}, {"closeTrade", "26.0"}, {"closePrice", "104.0"}}},
      // The share is the coins sold over the coins held, fee counted in.
      {"coins held net of the fee", false,
       Json{{"trade", "100"}, {"amount", "1"}, {"fee", "-0.2"}, {"sheet", "1"}, {"price", "100"}},
       fill(0.4, 0.4, 40),
       Json{{"trade", "50.0"}, {"amount", "0.5"}, {"sheet", "0.5"}, {"fee", "-0.1"}, {"showCost", "40.0"},
            {"showAmount", "0.4"}, {"closeAmount", "0.4"}, {"closeTrade", "40.0"}, {"closePrice", "100.0"}}},
      {"all the coins", false, spot_held, fill(1, 1, 101),
       Json{{"trade", "0"}, {"amount", "0"}, {"sheet", "0"}, {"fee", "0"}, {"showCost", "0"}, {"showAmount", "0"},
            {"closeAmount", "1.0"}, {"closeTrade", "101.0"}, {"closePrice", "101.0"}}},
      // No coins closed yet: no closing price.
      {"a size without coins", true, contract_held, fill(4, 0, 0),
       Json{{"trade", "18.0"}, {"amount", "0.06"}, {"sheet", "6.0"}, {"fee", nullptr}, {"showCost", "18.0"},
            {"showAmount", "0.06"}, {"closeAmount", "0.0"}, {"closeTrade", "0.0"}, {"closePrice", nullptr}}},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json conf = c.before;
    if (c.contract) {
      run(usdt->primary_close_high_finish(swap_order, conf, c.response));
    } else {
      run(usdt->secondary_close_high_finish(order, conf, c.response));
    }
    // A spot leg closed in full is expected as "0", a contract closed in full as "0.0"; the text
    // comparison tells them apart.
    EXPECT_EQ(pick(conf, CLOSED), c.after);
  }
}

// A fill on a leg whose book cannot be shared out fails before it writes.
TEST_F(UsdtBookTest, AClosingFillWithoutABookFailsWithNothingWritten) {
  struct Case {
    const char* name;
    bool contract;
    Json before;
  };
  // Each row leaves the share without a usable divisor: zero contracts, or a holding smaller than
  // one step.
  const std::vector<Case> cases = {
      {"no contracts booked", true, Json{{"trade", "30"}, {"amount", "0.1"}, {"sheet", "0"}}},
      // Below one step of the pair (0.00001 coin).
      {"coins below the step", false, Json{{"trade", "1"}, {"amount", "0.000009"}, {"sheet", "0.000009"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json conf = c.before;
    if (c.contract) {
      EXPECT_ANY_THROW(run(usdt->primary_close_high_finish(swap_order, conf, fill(1, 0.01, 3))));
    } else {
      // The fill equals the whole holding and still fails, so closing everything does not get
      // round the step.
      EXPECT_ANY_THROW(run(usdt->secondary_close_high_finish(order, conf, fill(0.000009, 0.000009, 0.001))));
    }
    // Compares the whole map instead of a selection, so a half-finished booking shows up in
    // whatever key it touched, even a newly added one.
    EXPECT_EQ(conf, c.before);
  }
}

// A filled spot order whose record says its fee was charged in the coin.
Json coin_fee_entry(const char* id, double filled, double fee) {
  // The fee is given as a negative number, the sign the book uses as well, so adding it to the
  // coins lowers them.
  Order record;
  record.order_id = id;
  record.side = "buy";
  record.state = "closed";
  record.filled = filled;
  record.price = 100;
  record.average_price = 100;
  record.fee = fee;
  record.fee_type = 2;
  // The record is nested under "order" with a price beside it, the shape of one entry in a fill
  // summary's order list.
  return Json{{"order", record.to_json()}, {"price", 100}};
}

TEST_F(UsdtBookTest, AfterAnOpeningTheSpotFeesComeFromTheFillHistory) {
  struct Case {
    const char* name;
    Json spot_before;
    Json response;
    Json spot_after;  // fee, showCost, showAmount
  };
  const Json spot_held{{"trade", "200"}, {"amount", "2"}, {"price", "100"}, {"fee", "-0.001"}};
  Json two_orders = Json::array();
  two_orders.push_back(coin_fee_entry("a", 1, -0.001));
  two_orders.push_back(coin_fee_entry("b", 1, -0.0005));
  // Fees found in the order list are added to the one already booked: -0.001 - 0.001 - 0.0005 =
  // -0.0025. The shown figures follow from the new fee: 2 - 0.0025 = 1.9975 coins, worth 199.75 at
  // 100. Because the fee is added to and not replaced, one summary must be passed in only once.
  const std::vector<Case> cases = {
      {"two filled orders", spot_held, fill(2, 2, 200, two_orders),
       Json{{"fee", "-0.0025"}, {"showCost", "199.75"}, {"showAmount", "1.9975"}}},
      {"no order list", Json{{"amount", "1"}, {"price", "100"}, {"fee", "0"}}, Json{{"sheet", 1}},
       Json{{"fee", "0.0"}, {"showCost", "100.0"}, {"showAmount", "1.0"}}},
      {"no fee booked", Json{{"amount", "1"}, {"price", "100"}}, fill(1, 1, 100),
       Json{{"fee", "0"}, {"showCost", "100.0"}, {"showAmount", "1.0"}}},
      // Only the contract traded: nothing is recounted, the shown figures are.
      {"no spot run", Json{{"amount", "1"}, {"price", "100"}, {"fee", "-0.5"}}, nullptr,
       Json{{"fee", "-0.5"}, {"showCost", "50.0"}, {"showAmount", "0.5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spot() = c.spot_before;
    // The last argument is the spot leg's fill summary; the null before it stands in the
    // contract's place. Only the spot book is examined afterwards.
    run(usdt->high_open_finish(swap_order, contract(), order, spot(), nullptr, c.response));
    EXPECT_EQ(pick(spot(), {"fee", "showCost", "showAmount"}), c.spot_after);
  }
}

TEST_F(UsdtBookTest, UsedTradeCountsEachLegAtItsLeverage) {
  struct Case {
    Json contract_leg;
    Json spot_leg;
    double used;
  };
  // Each leg counts its open value over its leverage: 90 / 3 + 90 / 1 = 120. In the second row the
  // spot leg has no leverage and counts as 1, so 100 / 5 + 50 = 70. Empty legs give 0, not an
  // error.
  const std::vector<Case> cases = {
      {Json{{"trade", "90"}, {"leverage", "3"}}, Json{{"trade", "90"}, {"leverage", "1"}}, 120.0},
      {Json{{"trade", "100"}, {"leverage", "5"}}, Json{{"trade", "50"}}, 70.0},
      {Json::object(), Json::object(), 0.0},
  };
  for (const Case& c : cases) {
    contract() = c.contract_leg;
    spot() = c.spot_leg;
    // A value that no row expects, so a hook that fails to write the figure is caught, above all
    // in the row where the right answer is 0.
    usdt->used_trade = -1;
    run(usdt->high_open_finish(swap_order, contract(), order, spot()));
    EXPECT_EQ(usdt->used_trade, c.used);
    usdt->used_trade = -1;
    // With no fill summaries the legs keep their values, so the closing hook must reach the same
    // figure as the opening one.
    run(usdt->high_close_finish(swap_order, contract(), order, spot()));
    EXPECT_EQ(usdt->used_trade, c.used);
  }
  // The status goes out with the new figure.
  advance(6);
  // Guards the back() below, which is undefined on an empty list. The last row had empty legs, so
  // the newest status must carry 0, sent as text although the member is a double.
  ASSERT_FALSE(channel->infos.empty());
  EXPECT_EQ(channel->infos.back().data.value("usedTrade", Json()), Json("0.0"));
}

// A last round that left the contract flat clears the spot book and both
// closing totals; otherwise the spot fees are recounted.
TEST_F(UsdtBookTest, AfterTheLastCloseAFlatContractClearsTheBook) {
  struct Case {
    const char* name;
    bool is_last;
    Json contract_sheet;
    bool cleared;
  };
  // Clearing needs both conditions, and the last two rows each lack one of them. The first two
  // show that flatness is judged by value, since "0.0" and "0" are both accepted.
  const std::vector<Case> cases = {
      {"flat as a double", true, "0.0", true},
      {"flat as a whole zero", true, "0", true},
      {"contracts left", true, "1", false},
      {"not the last round", false, "0.0", false},
  };
  Json one_order = Json::array();
  one_order.push_back(coin_fee_entry("a", 0.5, -0.0001));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contract's open value is zero in every row, so the capital in use comes from the spot
    // leg alone: 50 / 1 = 50 while its book stands.
    contract() = Json{{"sheet", c.contract_sheet}, {"trade", "0.0"}, {"closeAmount", "1"}, {"closeTrade", "100"},
                      {"closePrice", "100"}, {"price", "100"}, {"leverage", "2"}};
    spot() = Json{{"trade", "50"}, {"amount", "0.5"}, {"fee", "0"}, {"sheet", "0.5"}, {"price", "100"},
                  {"closeAmount", "1"}, {"closeTrade", "100"}, {"closePrice", "100"}, {"leverage", "1"}};
    // The sold half coin is not taken out of the book here; that is the work of the leg's own
    // closing hook. This one only adds the fee, so 0.5 - 0.0001 = 0.4999 coins are shown, worth
    // 49.99.
    run(usdt->high_close_finish(swap_order, contract(), order, spot(), nullptr, fill(0.5, 0.5, 50, one_order),
                                c.is_last));
    if (c.cleared) {
      for (const std::string& key : CLOSED) EXPECT_EQ(spot()[key], Json("0")) << key;
      // Only the closing totals of the contract are reset. Its price stays, unlike the spot
      // figures above, which all go to zero.
      EXPECT_EQ(pick(contract(), {"closeAmount", "closeTrade", "closePrice", "price"}),
                (Json{{"closeAmount", "0"}, {"closeTrade", "0"}, {"closePrice", "0"}, {"price", "100"}}));
      // Shows the order inside the hook: the capital is counted after the clearing. Counted before
      // it, the spot leg's 50 would still be in the figure.
      EXPECT_EQ(usdt->used_trade, 0.0);
    } else {
      EXPECT_EQ(pick(spot(), {"fee", "showAmount", "showCost", "closeAmount"}),
                (Json{{"fee", "-0.0001"}, {"showAmount", "0.4999"}, {"showCost", "49.99"}, {"closeAmount", "1"}}));
      EXPECT_EQ(contract()["closeAmount"], Json("1"));
      EXPECT_EQ(usdt->used_trade, 50.0);
    }
  }
}

}  // namespace
