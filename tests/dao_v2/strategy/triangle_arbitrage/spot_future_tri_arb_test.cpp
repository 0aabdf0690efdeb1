// The spot-contract triangle's trade-unit check and its sizing: the opening
// cycle on the currency side (the spot leg buys) and on the coin side (it
// sells), the budget's last cycle, the legs' catch-up on the first leg's
// holdings, and the closing slices with the last one. The legs are the
// triangle fixture's: BTC/USDT spot, the BTC/USDT perpetual and a third
// perpetual, here made a contract on USDT where a test needs a leg that
// trades the primary currency. The execution steps are captured, not run.
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/value_text.h"
#include "support/tri_arb_fixture.h"

namespace {

using dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb::SpotFutureTriArb;
using lib::Json;
using support::tri_arb_fixture::OrderPtr;
using support::tri_arb_fixture::TriArbFixture;

// The triangle with its two executions noted instead of placed.
class SizedTri : public SpotFutureTriArb {
 public:
  using SpotFutureTriArb::SpotFutureTriArb;
  std::vector<Json> opens;
  std::vector<Json> closes;

  static Json note_open(const std::string& first_side, double first_trade, double first_sheet, double second_sheet,
                        double third_sheet) {
    return Json{{"side", first_side}, {"trade", first_trade}, {"first", first_sheet},
                {"second", second_sheet}, {"third", third_sheet}};
  }
  static Json note_close(double first_trade, std::optional<double> first_sheet, double second_sheet,
                         double third_sheet, bool is_last) {
    return Json{{"trade", first_trade},
                {"first", first_sheet ? Json(*first_sheet) : Json(nullptr)},
                {"second", second_sheet},
                {"third", third_sheet},
                {"last", is_last}};
  }
  asio::awaitable<void> _execute_open_orders(OrderPtr, Json&, std::string first_side, std::string, double,
                                             double first_open_trade, double first_open_sheet, OrderPtr, Json&,
                                             std::string, std::string, double, double second_open_sheet, OrderPtr,
                                             Json&, std::string, std::string, double, double third_open_sheet,
                                             std::optional<double>) override {
    opens.push_back(note_open(first_side, first_open_trade, first_open_sheet, second_open_sheet, third_open_sheet));
    co_return;
  }
  asio::awaitable<Json> _execute_close_orders(OrderPtr, Json&, std::string, std::string, double,
                                              double first_close_trade, std::optional<double> first_close_sheet,
                                              OrderPtr, Json&, std::string, std::string, double,
                                              double second_close_sheet, OrderPtr, Json&, std::string, std::string,
                                              double, double third_close_sheet, bool is_last, std::optional<double>,
                                              bool) override {
    closes.push_back(note_close(first_close_trade, first_close_sheet, second_close_sheet, third_close_sheet, is_last));
    co_return true;
  }
};

class SpotFutureTriArbTest : public TriArbFixture {
 protected:
  // The spot leg buys BTC with USDT, the BTC perpetual sells and the third
  // leg, a contract on USDT, buys; ample funds everywhere.
  std::shared_ptr<SizedTri> currency_side() {
    sized = bare_tri_kind<SizedTri>();
    tertiary_on_currency();
    sized->primary_side = "bid";
    sized->secondary_side = "ask";
    sized->tertiary_side = "bid";
    ample_funds();
    return sized;
  }
  // The spot leg sells BTC for USDT, both perpetuals buy.
  std::shared_ptr<SizedTri> coin_side() {
    sized = bare_tri_kind<SizedTri>();
    tertiary_on_currency();
    sized->primary_side = "ask";
    sized->secondary_side = "bid";
    sized->tertiary_side = "bid";
    sized->trade_unit = "BTC";
    ample_funds();
    return sized;
  }
  void ample_funds() {
    set_free_balance(100000, 100);
    future_dao->margin_free_balance = Json(100000);
    eth_dao->margin_free_balance = Json(100000);
  }
  void open(double first_price = 1000, double second_price = 1000, double third_price = 1.25) {
    run(sized->_open(sized->primary_order, sized->primary_config, sized->secondary_order, sized->secondary_config,
                     sized->tertiary_order, sized->tertiary_config, first_price, second_price, third_price, 0.01));
  }
  Json close(double first_price = 1000, double second_price = 1000, double third_price = 1.25,
             bool check_end = false) {
    return run(sized->_close(sized->primary_order, sized->primary_config, sized->secondary_order,
                             sized->secondary_config, sized->tertiary_order, sized->tertiary_config, first_price,
                             second_price, third_price, std::nullopt, check_end));
  }
  std::shared_ptr<void> kept_alive() const override { return sized; }

  std::shared_ptr<SizedTri> sized;
};

TEST_F(SpotFutureTriArbTest, TheTradeUnitMustNameTheCycleUnit) {
  struct Case {
    const char* side;
    const char* unit;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"bid", "USDT", true}, {"bid", "usdt", true}, {"bid", "BTC", false}, {"bid", "", false},
      {"ask", "btc", true},  {"ask", "BTC", true},  {"ask", "USDT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + c.unit);
    sized = bare_tri_kind<SizedTri>();
    sized->primary_side = c.side;
    sized->trade_unit = c.unit;
    if (c.accepted) {
      EXPECT_NO_THROW(run(sized->_init_currency()));
      continue;
    }
    try {
      run(sized->_init_currency());
      ADD_FAILURE() << "accepted";
    } catch (const exceptions::common_exception::CommonException& e) {
      EXPECT_EQ(e.code, 10016);
      EXPECT_EQ(e.log_key, std::optional<std::string>("params_error"));
      EXPECT_EQ(e.get_message(), "参数tradeUnit有误");
      EXPECT_EQ(e.params, (Json{{"param", "tradeUnit"}}));
    }
  }
}

// Minimums of 5 (the spot pair's value), 6 (the BTC perpetual's 0.006 coin at
// 1000) and 4 (the USDT contract's 5 at 1.25): a cycle is at least 12.
TEST_F(SpotFutureTriArbTest, ACurrencyCycleIsAtLeastTwiceTheLargestMinimum) {
  struct Case {
    double one_trade;
    Json first_trade;  // booked already; null: none
    std::vector<Json> opens;
  };
  const std::vector<Case> cases = {
      {10, nullptr, {SizedTri::note_open("bid", 12, 0.012, 0.012, 12)}},
      {15, nullptr, {SizedTri::note_open("bid", 15, 0.015, 0.015, 15)}},
      // The budget of 100: 30 left is below 20 + 12, so the cycle takes it all.
      {20, "70", {SizedTri::note_open("bid", 30, 0.03, 0.03, 30)}},
      // 32 left is not below 20 + 12: the cycle stays at 20.
      {20, "68", {SizedTri::note_open("bid", 20, 0.02, 0.02, 20)}},
      // 5 left is below the largest minimum; after the whole budget nothing.
      {20, "95", {}},
      {20, "100", {}},
      {20, "120", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.one_trade);
    currency_side();
    swap_order->min_cost = 6;
    sized->one_trade = c.one_trade;
    sized->total_trade = c.first_trade.is_null() ? 1000 : 100;
    if (!c.first_trade.is_null()) sized->primary_config["trade"] = c.first_trade;
    open();
    EXPECT_EQ(sized->opens, c.opens);
  }
}

TEST_F(SpotFutureTriArbTest, ACurrencyCycleNeedsAMinimumFundsAndRoomOnEveryLeg) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"no minimum anywhere",
       [this] {
         for (const OrderPtr& leg : {OrderPtr(order), OrderPtr(swap_order), OrderPtr(eth_order)}) {
           leg->min_amount.reset();
           leg->min_cost.reset();
         }
       },
       false},
      {"funds of exactly 100", [this] { set_free_balance(100, 0); }, true},
      {"funds of 99.99", [this] { set_free_balance(99.99, 0); }, false},
      {"funds of 50 at leverage 2",
       [this] {
         set_free_balance(50, 0);
         sized->primary_config["leverage"] = "2";
       },
       true},
      {"no funds known", [this] { dao->cache_balance_data.erase("usdt"); }, false},
      // 0.1 BTC needs 100 USDT of margin; 99 carries 0.099 contracts.
      {"second leg short of margin", [this] { future_dao->margin_free_balance = Json(99); },
       false},
      {"second leg's margin exactly enough",
       [this] { future_dao->margin_free_balance = Json(100); }, true},
      {"third leg short of margin", [this] { eth_dao->margin_free_balance = Json(124); },
       false},
      {"no booked price", [this] { sized->primary_config["price"] = "0"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currency_side();
    sized->one_trade = 100;
    c.setup();
    open();
    EXPECT_EQ(sized->opens.size(), c.opens ? 1u : 0u);
  }
  // A first price of 0 gives the coin leg nothing to trade.
  currency_side();
  sized->one_trade = 100;
  open(0);
  EXPECT_TRUE(sized->opens.empty());
}

// The second and third legs make up what their holdings lag behind the
// first leg's, valued at its booked price.
TEST_F(SpotFutureTriArbTest, TheContractLegsCatchUpWithTheSpotLeg) {
  struct Case {
    const char* name;
    const char* second_amount;
    const char* third_amount;
    std::vector<Json> opens;
  };
  const std::vector<Case> cases = {
      // 990 against 1000: the BTC perpetual trades 110 (0.11 coin).
      {"second behind", "0.99", "1000", {SizedTri::note_open("bid", 100, 0.1, 0.11, 100)}},
      {"in line", "1", "1000", {SizedTri::note_open("bid", 100, 0.1, 0.1, 100)}},
      // Holding 1100 against 1000: the third leg trades 100 less, nothing.
      {"third ahead by a cycle", "1", "1100", {}},
      {"third ahead", "1", "1050", {SizedTri::note_open("bid", 100, 0.1, 0.1, 50)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currency_side();
    sized->one_trade = 100;
    sized->primary_config["amount"] = "1";
    sized->primary_config["coinFee"] = "0";
    sized->primary_config["price"] = "1000";
    sized->secondary_config["amount"] = c.second_amount;
    sized->tertiary_config["amount"] = c.third_amount;
    open();
    EXPECT_EQ(sized->opens, c.opens);
  }
}

// Minimums of 0.25 coin (the spot pair), 0.5 (the BTC perpetual) and 250 USDT
// (the USDT contract, 0.25 coin at 1000): a cycle is at least 1 coin, and
// what is left at most 1 more is opened whole.
TEST_F(SpotFutureTriArbTest, ACoinCycleIsSizedFromTheCoin) {
  struct Case {
    double first_amount;
    std::vector<Json> opens;
  };
  const std::vector<Case> cases = {
      {0, {SizedTri::note_open("ask", 1000, 1, 1, 1000)}},
      {7.5, {SizedTri::note_open("ask", 1000, 1, 1, 1000)}},
      {8, {SizedTri::note_open("ask", 2000, 2, 2, 2000)}},
      {9.75, {}},
      {11, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_amount);
    coin_side();
    order->min_amount = 0.25;
    swap_order->min_amount = 0.5;
    eth_order->min_amount = 250;
    sized->one_trade = 0.75;
    sized->total_trade = 10;
    sized->primary_config["amount"] = lib::value_text::double_repr(c.first_amount);
    // In line: each leg holds what the first sold.
    sized->primary_config["price"] = "1000";
    sized->secondary_config["amount"] = lib::value_text::double_repr(c.first_amount);
    sized->tertiary_config["amount"] = lib::value_text::double_repr(c.first_amount * 1000);
    open(1000, 1000, 1);
    EXPECT_EQ(sized->opens, c.opens);
  }
}

TEST_F(SpotFutureTriArbTest, ACoinCycleCatchesUpAndNeedsTheCoinToSell) {
  struct Case {
    const char* name;
    const char* second_amount;
    double first_price;
    double free_coin;
    std::vector<Json> opens;
  };
  const std::vector<Case> cases = {
      // 750 against 1000: the BTC perpetual buys 0.75, the USDT contract 500.
      {"second behind", "0.75", 1000, 100, {SizedTri::note_open("ask", 500, 0.5, 0.75, 500)}},
      // All three worth 1000 at the booked price: no catch-up at 1200.
      {"in line", "1", 1200, 100, {SizedTri::note_open("ask", 600, 0.5, 0.5, 600)}},
      {"coin to sell exactly", "1", 1000, 0.5, {SizedTri::note_open("ask", 500, 0.5, 0.5, 500)}},
      {"too little coin to sell", "1", 1000, 0.49, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    coin_side();
    set_free_balance(100000, c.free_coin);
    sized->one_trade = 0.5;
    sized->total_trade = 10;
    sized->primary_config["amount"] = "1";
    sized->primary_config["currencyFee"] = "0";
    sized->primary_config["price"] = "1000";
    sized->secondary_config["amount"] = c.second_amount;
    sized->tertiary_config["amount"] = "1000";
    open(c.first_price, 1000, 1);
    EXPECT_EQ(sized->opens, c.opens);
  }
}

// A closing slice of the bought spot leg: 300 USDT at the booked 1000 is
// 0.3 coin, the contracts in proportion; at most twice that left closes all.
TEST_F(SpotFutureTriArbTest, AClosingSliceAndTheLastOne) {
  struct Case {
    const char* name;
    const char* first_amount;
    double free_coin;
    double second_free;
    bool check_end;
    Json answer;
    std::vector<Json> closes;
  };
  const std::vector<Case> cases = {
      {"a slice", "1", 1, 1, false, true, {SizedTri::note_close(300, 0.3, 0.3, 300, false)}},
      {"the last, all of it", "0.6", 1, 1, false, true, {SizedTri::note_close(600, 0.6, 1, 1000, true)}},
      // The last slice shrinks to the free coin (its value at 1000).
      {"the last, short of coin", "0.6", 0.59999, 1, false, true,
       {SizedTri::note_close(599.99, 0.59999, 1, 1000, true)}},
      // Short of a minimum order (0.005) or more: only the free contracts.
      {"the last, short of contracts", "0.6", 1, 0.9, false, true, {SizedTri::note_close(600, 0.6, 0.9, 1000, true)}},
      // Short of less: as planned, which the position check then refuses;
      // the close-out at exit skips that check.
      {"the last, barely short", "0.6", 1, 0.996, false, false, {}},
      {"the last at exit, barely short", "0.6", 1, 0.996, true, true, {SizedTri::note_close(600, 0.6, 1, 1000, true)}},
      {"a slice short of coin", "1", 0.2, 1, false, false, {}},
      {"a slice short of contracts", "1", 1, 0.2, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    currency_side();
    sized->one_trade = 300;
    sized->primary_config["amount"] = c.first_amount;
    sized->primary_config["coinFee"] = "0";
    sized->primary_config["price"] = "1000";
    sized->secondary_config["sheet"] = "1";
    sized->tertiary_config["sheet"] = "1000";
    set_free_balance(100000, c.free_coin);
    future_dao->set_position(0, 0, 1, c.second_free);
    eth_dao->set_position(1000, 1000, 0, 0);
    EXPECT_EQ(close(1000, 1000, 1.25, c.check_end), c.answer);
    EXPECT_EQ(sized->closes, c.closes);
  }
}

// A cached balance older than the last opening's fill refuses a running
// slice until the cache is renewed; the close-out at exit, which ends at the
// first refusal, asks the exchange instead.
TEST_F(SpotFutureTriArbTest, TheCloseOutAtExitIsNotRefusedByAnOutdatedCachedBalance) {
  for (const bool check_end : {false, true}) {
    SCOPED_TRACE(check_end ? "close-out at exit" : "running slice");
    currency_side();
    sized->one_trade = 300;
    sized->primary_config["amount"] = "1";
    sized->primary_config["coinFee"] = "0";
    sized->primary_config["price"] = "1000";
    sized->secondary_config["sheet"] = "1";
    sized->tertiary_config["sheet"] = "1000";
    set_free_balance(100000, 0.2);  // the cache, before the coins came in
    dao->on_balance_update = [this](bool is_update) {
      if (is_update) set_free_balance(100000, 1);
    };
    future_dao->set_position(0, 0, 1, 1);
    eth_dao->set_position(1000, 1000, 0, 0);
    EXPECT_EQ(close(1000, 1000, 1.25, check_end), Json(check_end));
    if (check_end) {
      EXPECT_EQ(sized->closes, (std::vector<Json>{SizedTri::note_close(300, 0.3, 0.3, 300, false)}));
    } else {
      EXPECT_TRUE(sized->closes.empty());
    }
    dao->on_balance_update = nullptr;
  }
}

// The sold spot leg is bought back by value: no first sheet.
TEST_F(SpotFutureTriArbTest, ACoinSliceBuysTheFirstLegBackByValue) {
  coin_side();
  sized->one_trade = 0.3;
  sized->primary_config["trade"] = "1000";
  sized->primary_config["currencyFee"] = "0";
  sized->primary_config["price"] = "1000";
  sized->secondary_config["sheet"] = "1";
  sized->tertiary_config["sheet"] = "1000";
  future_dao->set_position(1, 1, 0, 0);
  eth_dao->set_position(1000, 1000, 0, 0);
  EXPECT_EQ(close(), Json(true));
  EXPECT_EQ(sized->closes, (std::vector<Json>{SizedTri::note_close(300, std::nullopt, 0.3, 300, false)}));
  // Without a booked price no slice is made.
  coin_side();
  sized->primary_config["trade"] = "1000";
  sized->secondary_config["sheet"] = "1";
  sized->tertiary_config["sheet"] = "1000";
  EXPECT_EQ(close(), Json(false));
  EXPECT_TRUE(sized->closes.empty());
}

}  // namespace
