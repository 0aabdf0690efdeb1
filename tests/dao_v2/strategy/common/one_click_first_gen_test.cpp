// The first-generation one-click hedge on the simulated exchange, in virtual
// time: a BTC perpetual sold against BTC spot bought (the high direction) on
// Binance and on OKX, on first-generation legs. The fee booking of a leg
// action, the account step of the start, the balancing and funding-income
// processes, a leg switch and a restart from the last status record.
#include "dao_v2/strategy/common/one_click_first_gen.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "support/first_gen_hedge_fixture.h"

namespace {

using dao_v2::strategy::common::hedging_base::HedgeLeg;
using dao_v2::strategy::common::one_click_first_gen::FirstGenOneClick;
using dao_v2::strategy::common::one_click_hedge::LegFigures;
using lib::Json;
using support::first_gen_hedge_fixture::KEY;

constexpr const char* BINANCE_SPOT = support::first_gen_hedge_fixture::SPOT;
constexpr const char* BINANCE_SWAP = support::first_gen_hedge_fixture::SWAP;
constexpr const char* OKX_SPOT = "btc_usdt:okex";
constexpr const char* OKX_SWAP = "btc_usdt_swap:okex";

// A venue's two pairs: the perpetual is the primary leg and is sold.
struct Venue {
  const char* market;
  const char* swap;
  const char* spot;
};
constexpr Venue BINANCE{"binance", BINANCE_SWAP, BINANCE_SPOT};
constexpr Venue OKX{"okex", OKX_SWAP, OKX_SPOT};

Json params_of(const Venue& venue) {
  return Json{{"open_ratio", 0.001},
              {"close_ratio", -0.001},
              {"open_fund_ratio", 0.0001},
              {"close_fund_ratio", 0},
              {"trade", 200},
              {"total_trade", 1000},
              {"primary", Json{{"identifier", venue.swap}, {"api_key_id", KEY}, {"side", "ask"}}},
              {"secondary", Json{{"identifier", venue.spot}, {"api_key_id", KEY}, {"side", "bid"}}}};
}

// A product that places nothing: the books are the test's, no subscription
// goes out, and the balancing verdict is the test's.
class Product : public FirstGenOneClick {
 public:
  using FirstGenOneClick::FirstGenOneClick;
  std::optional<bool> equal;
  std::function<void()> on_check;
  int checks = 0;

  asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg) override { return on_leg(leg, true); }
  asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg) override { return on_leg(leg, false); }
  static asio::awaitable<void> on_leg(HedgeLeg& leg, bool restart) {
    if (restart) {
      leg.order->restart();
    } else {
      leg.order->close();
    }
    co_return;
  }
  asio::awaitable<std::optional<bool>> check_positions() override {
    ++checks;
    if (on_check) on_check();
    co_return equal;
  }
};

class OneClickFirstGenTest : public support::first_gen_hedge_fixture::FirstGenHedgeFixture {
 protected:
  void SetUp() override {
    FirstGenHedgeFixture::SetUp();
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    sim.set_leverage(OKX_SWAP, 10, KEY);
  }
  void TearDown() override {
    close_product_legs();
    FirstGenHedgeFixture::TearDown();
  }
  std::shared_ptr<void> kept_alive() const override { return product; }

  void close_product_legs() {
    if (!product) return;
    for (HedgeLeg* leg : {&product->primary, &product->secondary}) {
      if (leg->order) leg->order->close();
    }
  }
  std::shared_ptr<Product> ready(const Venue& venue, Json params = nullptr) {
    close_product_legs();
    if (params.is_null()) params = params_of(venue);
    product = std::make_shared<Product>(std::move(params), runner, venue.market);
    product->conn_dao = channel;
    run(product->init());
    return product;
  }
  // Both books one tick wide, asking `price`.
  void prices(double price) {
    book(product->primary, price - 1, price);
    book(product->secondary, price - 1, price);
  }
  // Starts the run beside the test; `done` once it has ended.
  void start(bool& done) {
    prices(20000);
    in_background(product->start(nullptr), done);
  }
  void stop(bool& done) {
    run(product->close_process(nullptr));
    for (int i = 0; i < 10 && !done; ++i) advance(1);
    ASSERT_TRUE(done);
  }
  std::vector<Json> warnings_of_type(const std::string& type) const {
    return kept_of(channel->warnings, [&type](const auto& one) {
      return one.type == type ? std::optional<Json>(one.data) : std::nullopt;
    });
  }

  std::shared_ptr<Product> product;
};

// ---- the fees ----

// In "v2" a leg action's fees, read back from its fills, go by the leg's
// kind: the spot buy's coin fee into the open coin fee, the USDT-margined
// sale's currency fee into the current currency; each raises the fee cost
// by its value. "v1" books nothing.
TEST_F(OneClickFirstGenTest, AFinishedLegActionBooksItsFeesByTheLegsKind) {
  struct Case {
    const char *name, *version;
    bool spot_leg;
    double open_coin_fee, currency_now, fee_cost;
  };
  const Case cases[] = {
      {"spot buy at 20000", "v2", true, -0.00001, 0, 0.2},
      {"USDT-margined sale at 19999", "v2", false, 0, -0.19999, 0.19999},
      {"v1", "v1", true, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = params_of(BINANCE);
    params["version"] = c.version;
    ready(BINANCE, params);
    prices(20000);
    product->core.run_state = true;
    HedgeLeg& leg = c.spot_leg ? product->secondary : product->primary;
    const Json result = run(product->leg_orders.one_create_order(leg.order, Json(20000), c.spot_leg, false,
                                                                 Json(0.01), nullptr, nullptr, std::nullopt, "limit"));
    ASSERT_EQ(result["order_list"].size(), 1u) << result.dump();
    product->book_leg_fees(leg, result, c.spot_leg);
    run(product->core.tasks.wait());
    const LegFigures& figures = product->figures(leg);
    EXPECT_DOUBLE_EQ(figures.open_coin_fee, c.open_coin_fee);
    EXPECT_DOUBLE_EQ(figures.currency_now, c.currency_now);
    EXPECT_DOUBLE_EQ(product->fee_cost, c.fee_cost);
    product->core.run_state = false;
  }
}

// A placement whose answer is lost but which the exchange carried out is
// found by its client id: one order, in the result. A network code without
// an order id leaves the outcome unknown: nothing more is placed, and the
// hedge asks for a balancing without an error of its own.
TEST_F(OneClickFirstGenTest, APlacementOfUnknownOutcomeIsPlacedOnceAndAsksForABalancing) {
  struct Case {
    const char* name;
    support::SimFailure failure;
    std::size_t orders;
    bool needs_balancing;
  };
  support::SimFailure lost;
  lost.fault = support::SimFault::no_answer;
  lost.operation = "createOrder";
  lost.answer_at_ask = 1;
  lost.answer_code = 5001;
  support::SimFailure network;
  network.fault = support::SimFault::refused;
  network.operation = "createOrder";
  network.refusal_code = 5001;
  for (const Case& c : {Case{"answer lost", lost, 1, false}, Case{"network code", network, 0, true}}) {
    SCOPED_TRACE(c.name);
    ready(BINANCE);
    prices(20000);
    product->core.run_state = true;
    const std::size_t before = sim.orders().size();
    const std::size_t asked = sim.requests("createOrder").size();
    sim.inject(c.failure);
    const Json result = run(product->leg_orders.one_create_order(product->primary.order, Json(20000), false, false,
                                                                 Json(0.01), nullptr, nullptr, std::nullopt, "limit"),
                            600);
    EXPECT_EQ(sim.orders().size() - before, c.orders);
    EXPECT_EQ(result["order_list"].size(), c.orders) << result.dump();
    EXPECT_EQ(sim.requests("createOrder").size() - asked, 1u) << "placed once";
    EXPECT_EQ(product->need_auto_balance, c.needs_balancing);
    EXPECT_FALSE(product->process_error);
    product->core.run_state = false;
  }
}

// ---- the account step ----

// Binance switches an isolated sold leg to cross margin and trades; a
// refused switch, like OKX's simple account mode on every one of its ten
// reads, ends the run as the hedge's own stop with the step's reason.
TEST_F(OneClickFirstGenTest, TheAccountStepLetsTheRunTradeOrStopsItWithItsReason) {
  struct Case {
    const char* name;
    Venue venue;
    std::function<void(support::SimExchange&)> account;
    const char* stop_key;  // none: the run goes on
  };
  const Case cases[] = {
      {"Binance isolated", BINANCE, [](support::SimExchange& s) { s.set_isolated(BINANCE_SWAP, true, KEY); }, nullptr},
      {"Binance switch refused", BINANCE,
       [](support::SimExchange& s) {
         s.set_isolated(BINANCE_SWAP, true, KEY);
         support::SimFailure refused;
         refused.fault = support::SimFault::refused;
         refused.operation = "setMarginMode";
         s.inject(refused);
       },
       "adjustMarginTypeFail"},
      {"OKX advanced mode", OKX, [](support::SimExchange& s) { s.set_account_level(2, KEY); }, nullptr},
      {"OKX simple mode", OKX, [](support::SimExchange& s) { s.set_account_level(1, KEY); }, "okAccountModeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.account(sim);
    ready(c.venue);
    runner->close_responses.clear();
    channel->logs.clear();
    bool done = false;
    const double started = time.now();
    start(done);
    for (int i = 0; i < 15 && !done; ++i) advance(1);
    if (c.stop_key) {
      ASSERT_TRUE(done);
      ASSERT_EQ(runner->close_responses.size(), 1u);
      EXPECT_TRUE(runner->close_responses[0].is_stop);
      EXPECT_EQ(runner->close_responses[0].stop_params["log_key"], c.stop_key);
      EXPECT_EQ(runner->close_responses[0].stop_params["log_type"], "error");
      EXPECT_EQ(logs_of(c.stop_key).size(), 1u);
      EXPECT_TRUE(logs_of_type("autoRatio").empty()) << "no spread loop";
      if (c.venue.market == OKX.market) EXPECT_NEAR(time.now() - started, 9, 1) << "ten reads, a second apart";
    } else {
      EXPECT_FALSE(done);
      EXPECT_FALSE(logs_of_type("autoRatio").empty()) << "the spread loop runs";
      stop(done);
    }
    if (c.venue.market == BINANCE.market) {
      EXPECT_EQ(logs_of("adjustMarginType").size(), 1u) << "told before the switch";
      EXPECT_EQ(sim.isolated(BINANCE_SWAP, KEY), c.stop_key != nullptr);
      sim.set_isolated(BINANCE_SWAP, false, KEY);
    }
  }
}

// ---- the balancing ----

// A pass stamps its start and hands the verdict to the body; a change
// between equal and unequal is warned once; a pass while an action holds the
// lock is skipped; a failed pass is told and no later pass runs.
TEST_F(OneClickFirstGenTest, BalancingPassesStampTheirStartAndWarnOfAChange) {
  ready(BINANCE);
  bool done = false;
  product->equal = false;
  start(done);
  advance(0.5);
  EXPECT_EQ(product->checks, 1) << "the first pass at once";
  EXPECT_EQ(product->check_auto_balance_time, static_cast<std::int64_t>(time.now()));
  EXPECT_FALSE(product->is_position_equal);
  EXPECT_EQ(warnings_of_type("autoPositionNotEqual").size(), 1u);

  product->process_error = true;
  product->equal = true;
  advance(30);
  EXPECT_EQ(product->checks, 2);
  EXPECT_TRUE(product->is_position_equal);
  EXPECT_FALSE(product->process_error) << "equal legs clear it";
  EXPECT_EQ(logs_of("processErrorClear").size(), 1u);
  EXPECT_EQ(warnings_of_type("autoPositionEqual").size(), 1u);
  advance(30);
  EXPECT_EQ(warnings_of_type("autoPositionEqual").size(), 1u) << "no change, no warning";

  ASSERT_TRUE(product->lock_for_order());
  const std::int64_t stamped = product->check_auto_balance_time;
  advance(30);
  EXPECT_EQ(product->check_auto_balance_time, stamped) << "skipped under the lock";
  product->unlock_for_order();

  product->on_check = [] { throw std::runtime_error("no positions"); };
  advance(30);
  EXPECT_EQ(logs_of("processError").size(), 1u);
  EXPECT_FALSE(product->auto_balance);
  const int checks = product->checks;
  advance(60);
  EXPECT_EQ(product->checks, checks) << "a failed balancing runs no more";
  stop(done);
}

// ---- the funding income ----

// Each payment of the swap leg's history is booked once, in its settlement
// second; a fresh one is told ("fundIncome" and "autoFund") and the record
// follows; one older than ten minutes is booked without a notice.
TEST_F(OneClickFirstGenTest, EachFundingPaymentIsBookedOnceAndAFreshOneTold) {
  for (const Venue& venue : {BINANCE, OKX}) {
    SCOPED_TRACE(venue.market);
    ready(venue);
    channel->logs.clear();
    channel->warnings.clear();
    const std::string symbol = product->primary.order->symbol.get<std::string>();
    const auto pay = [&](double income, std::int64_t age_ms) {
      const std::int64_t at = sim.now_ms() - age_ms;
      sim.add_funding_entry({KEY, venue.swap, symbol, "USDT", income, at});
      return at;
    };
    pay(0.5, 3600000);
    bool done = false;
    start(done);
    advance(0.5);
    const std::int64_t fresh = pay(1.5, 1000);
    advance(30);
    advance(30);
    EXPECT_DOUBLE_EQ(product->fund_income, 2);
    EXPECT_EQ(product->fund_list.size(), 2u);
    EXPECT_EQ(product->fund_income_time, fresh);
    EXPECT_DOUBLE_EQ(product->now_hour_fund, 1.5);
    const std::vector<Json> told = logs_of("fundIncome");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["params"]["income"], 1.5);
    ASSERT_EQ(warnings_of_type("autoFund").size(), 1u);
    EXPECT_EQ(warnings_of_type("autoFund")[0]["income"], 1.5);
    EXPECT_GE(channel->of_type("autoInfo").size(), 2u);
    const std::string second = std::to_string(fresh / 1000);
    EXPECT_EQ(product->fund_list.value(second, Json()), 1.5) << product->fund_list.dump();
    stop(done);
  }
}

// A history read the relay refuses books nothing and the next pass books
// the payment once; a booking drops the kept payments older than 31 days,
// and a pass whose booking fails is told while the next pass runs.
TEST_F(OneClickFirstGenTest, AFailedPassBooksNothingAndTheNextPassBooksOnce) {
  ready(OKX);
  const std::string old_second = std::to_string(sim.now_ms() / 1000 - 2678400 - 1);
  product->fund_list = Json{{old_second, 9}};
  support::SimFailure refused;
  refused.fault = support::SimFault::refused;
  refused.operation = "fundDetails";
  sim.inject(refused);
  const std::string symbol = product->primary.order->symbol.get<std::string>();
  sim.add_funding_entry({KEY, OKX_SWAP, symbol, "USDT", 1.5, sim.now_ms() - 1000});
  bool done = false;
  start(done);
  advance(0.5);
  EXPECT_DOUBLE_EQ(product->fund_income, 0) << "the refused read";
  EXPECT_EQ(product->success_request_fund_time, 0);
  advance(30);
  EXPECT_DOUBLE_EQ(product->fund_income, 1.5);
  EXPECT_FALSE(product->fund_list.contains(old_second)) << product->fund_list.dump();
  EXPECT_EQ(product->success_request_fund_time, sim.now_ms() - 500);

  sim.add_funding_entry({KEY, OKX_SWAP, symbol, "USDT", 2, sim.now_ms() - 1000});
  product->fund_list = "no map";
  channel->logs.clear();
  advance(30);
  EXPECT_EQ(logs_of("processError").size(), 1u) << "the failed booking is told";
  product->fund_list = Json::object();
  advance(30);
  EXPECT_DOUBLE_EQ(product->fund_income, 3.5) << "the next pass books it";
  stop(done);
}

// ---- the legs ----

// A leg whose pair now carries another symbol moves, from the spread loop,
// to the pair that carries its own once every process has held still; the
// hedge's figures of the leg stay as they were.
TEST_F(OneClickFirstGenTest, ALegSwitchOnAChangedSymbolKeepsTheFigures) {
  ready(BINANCE);
  product->primary_figures.open_sheet = 0.03;
  product->primary_figures.open_price = 20000;
  product->primary_figures.open_coin_fee = -0.00002;
  product->fee_cost = 1.25;
  const LegFigures before = product->primary_figures;
  bool done = false;
  start(done);
  advance(1);
  sim.move_symbol(BINANCE_SWAP, "btc_usdt_swap2:binance", "BTCUSDT2");
  // The relay's record of the leg's pair read afresh, as the leg's own
  // refresh reads it, names the next instrument.
  ASSERT_TRUE(run(dao::coin::Coin::get_conf_by_identifier(product->engine_context, channel, BINANCE_SWAP, true)));
  product->primary.order->symbol = "BTCUSDT2";
  for (int i = 0; i < 90 && product->primary.identifier == BINANCE_SWAP; ++i) advance(1);
  EXPECT_EQ(product->primary.identifier, "btc_usdt_swap2:binance");
  EXPECT_EQ(product->primary.order->symbol, "BTCUSDT");
  EXPECT_EQ(product->primary_figures.open_sheet, before.open_sheet);
  EXPECT_EQ(product->primary_figures.open_price, before.open_price);
  EXPECT_EQ(product->primary_figures.open_coin_fee, before.open_coin_fee);
  EXPECT_EQ(product->fee_cost, 1.25);
  advance(1);
  const std::vector<Json> records = channel->of_type("autoInfo");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back()["primary"]["identifier"], "btc_usdt_swap2:binance");
  EXPECT_EQ(records.back()["primary"]["open_sheet"], 0.03);
  EXPECT_EQ(records.back()["primary"]["checkSymbol"], "BTCUSDT");
  stop(done);
}

// A hedge built again from its last "autoInfo" record carries on with its
// figures and its funding history.
TEST_F(OneClickFirstGenTest, ARestartFromTheLastStatusRecordKeepsTheFigures) {
  for (const Venue& venue : {BINANCE, OKX}) {
    SCOPED_TRACE(venue.market);
    Json params = params_of(venue);
    params["version"] = "v2";
    ready(venue, params);
    product->primary_figures = {1000, 990, 0, 0.05, 1000, 0.05, 0.05, 20000, -0.00001, -0.4, 0, 0, 0};
    product->secondary_figures = {1000, 5, 0.05, 0.05, 1000, 0.05, 0.05, 20000, -0.00005, 0, 0, 0, 0};
    product->fee_cost = 0.6;
    product->fund_income = 1.5;
    product->fund_list = Json{{"1699999200", 1.5}};
    product->create_time = 1699990000000;
    run(product->send_info());
    const Json record = channel->of_type("autoInfo").back();

    Json again = params_of(venue);
    again.update(record, true);
    const LegFigures primary = product->primary_figures;
    const LegFigures secondary = product->secondary_figures;
    ready(venue, again);
    for (const auto& [restored, kept] : {std::pair{product->primary_figures, primary},
                                        std::pair{product->secondary_figures, secondary}}) {
      for (const auto& row : dao_v2::strategy::common::one_click_hedge::figure_rows()) {
        EXPECT_EQ(restored.*row.field, kept.*row.field) << row.key;
      }
    }
    EXPECT_EQ(product->version, "v2");
    EXPECT_DOUBLE_EQ(product->fee_cost, 0.6);
    EXPECT_DOUBLE_EQ(product->fund_income, 1.5);
    EXPECT_EQ(product->fund_list, (Json{{"1699999200", 1.5}}));
    EXPECT_EQ(product->create_time.value_or(0), 1699990000000);
    EXPECT_EQ(product->primary.symbol, record["primary"]["checkSymbol"]);
  }
}

}  // namespace
