// The first generation's two-leg maker order on first-generation legs over
// the simulated exchange, in virtual time: its refusals at init (sizes and
// step counts included, a leg that is no map its general error, the legs
// built closed), the prices from a fresh book only, the run from the start
// answer to the close report (both legs filled, the rest of a leg as one
// market order), the process-wide stop in the price wait and in the watch,
// and a run that fails half way.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/strategy/first_gen/maker_order.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/value_text.h"
#include "model/market_data.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/spot_grid_fixture.h"
#include "support/strategy_e2e.h"
#include "support/virtual_loop_fixture.h"

namespace {

using lib::Json;
namespace mo = dao_v2::strategy::first_gen::maker_order;
using dao_v2::strategy::common::maker_pair::MakerLeg;

constexpr const char* KEY = "maker-1";
constexpr const char* BTC = "btc_usdt:binance";
constexpr const char* ETH = "eth_usdt:binance";

// Its books are the test's: no subscription goes out.
class TestMakerOrder : public mo::MakerOrder {
 public:
  using MakerOrder::MakerOrder;
  int subscriptions = 0;
  bool subscribe_fails = false;

 protected:
  asio::awaitable<void> subscribe_books(bool subscribe) override {
    if (subscribe && subscribe_fails) throw std::runtime_error("no book for the pair");
    if (subscribe) ++subscriptions;
    co_return;
  }
};

// A buy of BTC and a sale of ETH, each "limit" at its own price.
Json limit_leg(const char* identifier, const char* side, double price, double amount) {
  return Json{{"identifier", identifier}, {"api_key_id", KEY}, {"price_type", "limit"}, {"price", price},
              {"side", side},             {"op", "open"},      {"amount", amount}};
}
Json pair_params(Json primary, Json secondary) { return Json{{"primary", primary}, {"secondary", secondary}}; }

class MakerOrderTest : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  void SetUp() override {
    support::answer_from(*channel, sim);
    sim.add_pair(support::strategy_e2e::usdt_pair("btc"));
    sim.add_pair(support::strategy_e2e::usdt_pair("eth"));
    sim.set_balance("USDT", 100000, KEY);
    sim.set_balance("ETH", 10, KEY);
    sim.set_price(BTC, 100);
    sim.set_price(ETH, 200);
  }
  void TearDown() override {
    conf::process_config::get().all_strategy_state = true;
    close_legs();
    drain();
  }
  void close_legs() {
    if (!order) return;
    for (MakerLeg* leg : {&order->primary, &order->secondary}) {
      if (leg->order) leg->order->close();
    }
  }
  std::shared_ptr<TestMakerOrder> make(Json params) {
    close_legs();
    order = std::make_shared<TestMakerOrder>(std::move(params), runner);
    order->conn_dao = channel;
    return order;
  }
  std::shared_ptr<TestMakerOrder> ready(Json params) {
    make(std::move(params));
    run(order->init());
    return order;
  }
  // The leg's book at the exchange and in its cache, `age` seconds old.
  void book(MakerLeg& leg, double bid, double ask, double age = 0) {
    const std::string identifier = lib::value_text::str(leg.identifier);
    sim.set_book(identifier, bid, ask);
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    snapshot.time.assign(std::to_string(static_cast<std::int64_t>((time.now() - age) * 1000)));
    leg.dao->_handler_book(identifier, snapshot);
  }
  std::vector<Json> outcomes() const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      const Json key = sent.data.value("log_key", Json());
      if (key == "makerOrderSuccess" || key == "makerOrderFail") out.push_back(sent.data);
    }
    return out;
  }
  std::vector<support::SimOrder> orders_on(const char* identifier) const {
    std::vector<support::SimOrder> out;
    for (const support::SimOrder& one : sim.orders()) {
      if (one.identifier == identifier) out.push_back(one);
    }
    return out;
  }
  std::shared_ptr<void> kept_alive() const override { return order; }

  std::shared_ptr<support::spot_grid_fixture::RecordingRunner> runner =
      std::make_shared<support::spot_grid_fixture::RecordingRunner>();
  std::shared_ptr<support::spot_grid_fixture::GridChannel> channel =
      std::make_shared<support::spot_grid_fixture::GridChannel>();
  support::SimExchange sim{support::SimExchange::Options{
      .clock = [this] { return static_cast<std::int64_t>(std::llround(time.now() * 1000)); }}};
  std::shared_ptr<TestMakerOrder> order;
};

// The first bad value is refused by its path (sizes and step counts
// included); a leg that is no map, or a pair without a record, is no
// parameter error; whatever was built is closed.
TEST_F(MakerOrderTest, InitRefusesTheFirstBadValueAndClosesTheLegsItBuilt) {
  struct Case {
    const char* name;
    Json params;
    int code;
    std::string message;
    std::size_t built;
  };
  const Json good = pair_params(limit_leg(BTC, "bid", 100, 0.1), limit_leg(ETH, "ask", 200, 0.1));
  Json no_primary = good;
  no_primary.erase("primary");
  Json no_price = good;
  no_price["primary"].erase("price");
  Json bad_side = good;
  bad_side["secondary"]["side"] = "sell";
  Json zero = good;
  zero["primary"]["amount"] = 0;
  Json below_zero_steps = good;
  below_zero_steps["secondary"]["price_number"] = -1;
  Json no_map = good;
  no_map["primary"] = 5;
  Json unknown_pair = good;
  unknown_pair["secondary"]["identifier"] = "nope_usdt:binance";
  const std::vector<Case> cases = {
      {"primary missing", no_primary, 10016, "参数primary有误", 0},
      {"a limit leg without price", no_price, 10016, "参数primary.price_number / primary.price有误", 1},
      {"a bad secondary side", bad_side, 10016, "参数secondary.side有误", 2},
      {"an amount of 0", zero, 10016, "参数primary.amount有误", 1},
      {"steps below 0", below_zero_steps, 10016, "参数secondary.price_number有误", 2},
      {"a leg that is no map", no_map, 10012, "策略初始化有误", 0},
      {"a pair without a record", unknown_pair, -1, "获取交易对nope_usdt:binance配置失败", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.params);
    const exceptions::common_exception::CommonException refusal = refusal_of(order->init());
    if (c.code > 0) EXPECT_EQ(refusal.get_code(), c.code);
    EXPECT_EQ(refusal.get_message(), c.message);
    std::size_t built = 0;
    for (MakerLeg* leg : {&order->primary, &order->secondary}) {
      if (!leg->order) continue;
      ++built;
      EXPECT_FALSE(leg->order->run_state) << leg->name << " left running";
    }
    EXPECT_EQ(built, c.built);
  }
}

// A buy stands its steps below the best bid, a sale above the best ask, at
// the leg's own precision; a book older than 10 s is no book, and the
// fallback best price applies.
TEST_F(MakerOrderTest, PricesComeFromAFreshBookOrTheFallback) {
  ready(pair_params(limit_leg(BTC, "bid", 100, 0.1), limit_leg(ETH, "ask", 200, 0.1)));
  MakerLeg& leg = order->primary;
  struct Case {
    const char* side;
    double age;  // seconds; below 0: no book at all
    std::optional<double> fallback;
    double steps;
    double lot;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"bid", 0, std::nullopt, 2, 0.01, 99.98},
      {"ask", 0, std::nullopt, 2, 0.01, 100.07},
      {"bid", 0, std::nullopt, 0, 0.01, 100.0},
      {"bid", 10, 50, 1, 0.5, 99.5},
      {"bid", 11, 50, 1, 0.5, 49.5},
      {"bid", 11, std::nullopt, 1, 0.5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.age));
    book(leg, 100.0, 100.05, c.age);
    leg.side = c.side;
    leg.bid_price = c.fallback;
    leg.order->price_lot = c.lot;
    leg.order->price_precision = 2;
    EXPECT_EQ(order->book_price(leg, c.steps), c.expected);
  }
}

// Both "limit" legs cross the book and fill at once: the start is answered
// once, one success with both legs' records (the first record's keys in
// their order), both legs closed and the close report given once.
TEST_F(MakerOrderTest, BothLegsFillingGiveOneSuccessAndOneCloseReport) {
  ready(pair_params(limit_leg(BTC, "bid", 101, 0.1), limit_leg(ETH, "ask", 199, 0.5)));
  channel->logs.clear();
  run(order->start(), 600);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderSuccess") << sent[0].dump();
  EXPECT_EQ(sent[0].value("log_type", Json()), "log");
  EXPECT_EQ(sent[0].value("trading_name", Json()), "");
  const Json primary = sent[0]["params"]["primary"];
  std::vector<std::string> keys;
  for (const auto& item : primary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"log_key", "name", "log_type", "amount", "filled"}));
  EXPECT_EQ(primary.value("log_key", Json()), "orderStateClose");
  EXPECT_EQ(sent[0]["params"]["secondary"].value("filled", Json()), 0.5) << sent[0].dump();
  for (MakerLeg* leg : {&order->primary, &order->secondary}) EXPECT_FALSE(leg->order->run_state);
  // A second start after the run is admitted as a run of its own; one during
  // a run changes nothing (the run owns the pair).
  order->is_running = true;
  run(order->start(), 10);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses.size(), 1u);
  order->is_running = false;
}

// The sale fills while the buy rests with 0.3 of 1.0 filled: the buy is
// cancelled and the rest, 0.7, goes as one market order; both close.
TEST_F(MakerOrderTest, TheOtherLegsCloseSendsTheRestAsOneMarketOrder) {
  Json params = pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5));
  ready(params);
  book(order->primary, 99.5, 100.5);
  book(order->secondary, 199.5, 200.5);
  channel->logs.clear();
  bool done = false;
  in_background(order->start(), done);
  advance(3);
  ASSERT_EQ(orders_on(BTC).size(), 1u);
  ASSERT_EQ(orders_on(ETH).size(), 1u);
  ASSERT_TRUE(sim.fill_order(orders_on(BTC)[0].id, 0.3));
  ASSERT_TRUE(sim.fill_order(orders_on(ETH)[0].id, 0.5));
  advance(30);
  ASSERT_TRUE(done);
  const std::vector<support::SimOrder> btc = orders_on(BTC);
  ASSERT_EQ(btc.size(), 2u);
  EXPECT_EQ(btc[0].state, "partial_canceled");
  EXPECT_EQ(btc[1].type, "market");
  EXPECT_DOUBLE_EQ(btc[1].amount, 0.7);
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderSuccess") << sent[0].dump();
  EXPECT_DOUBLE_EQ(sent[0]["params"]["primary"].value("filled", 0.0), 1.0) << sent[0].dump();
}

// The venue ends the resting buy with part or none of it filled: the leg
// ends by what filled against the pair's least order, and a leg that did not
// close fails the pair while the resting sale gives way.
TEST_F(MakerOrderTest, ALegTheVenueEndsIsJudgedByWhatFilled) {
  struct Case {
    const char* name;
    double filled;  // of 1.0
    const char* primary_key;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"unfilled", 0, "orderStateCancel", "makerOrderFail"},
      {"part", 0.4, "orderStatePartial", "makerOrderFail"},
      // The rest, 0.0005, is under the least order of 0.001: done.
      {"all but a least order", 0.9995, "orderStateClose", "makerOrderSuccess"},
  };
  support::SimPair btc = *sim.pair(BTC);
  btc.amount_min = 0.001;
  sim.add_pair(btc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
    book(order->primary, 99.5, 100.5);
    book(order->secondary, 199.5, 200.5);
    channel->logs.clear();
    const std::size_t btc_before = orders_on(BTC).size();
    const std::size_t eth_before = orders_on(ETH).size();
    bool done = false;
    in_background(order->start(), done);
    advance(3);
    ASSERT_EQ(orders_on(BTC).size(), btc_before + 1);
    ASSERT_EQ(orders_on(ETH).size(), eth_before + 1);
    const std::int64_t buy = orders_on(BTC).back().id;
    if (c.filled > 0) ASSERT_TRUE(sim.fill_order(buy, c.filled));
    sim.cancel(KEY, buy);
    if (std::string(c.outcome) == "makerOrderSuccess") {
      ASSERT_TRUE(sim.fill_order(orders_on(ETH).back().id, 0.5));
    }
    advance(30);
    ASSERT_TRUE(done);
    // Nothing of the buy is placed again.
    EXPECT_EQ(orders_on(BTC).size(), btc_before + 1);
    const std::vector<Json> sent = outcomes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("log_key", Json()), c.outcome) << sent[0].dump();
    const Json primary = sent[0]["params"]["primary"];
    EXPECT_EQ(primary.value("log_key", Json()), c.primary_key) << sent[0].dump();
    EXPECT_DOUBLE_EQ(primary.value("filled", 0.0), c.filled) << sent[0].dump();
    if (std::string(c.outcome) == "makerOrderFail") {
      EXPECT_EQ(sent[0].value("log_type", Json()), "error");
      EXPECT_FALSE(orders_on(ETH).back().is_open()) << "the sale gave way";
    }
  }
}

// The process-wide stop, in the price wait (a maker leg without a book) and
// in the watch (both resting): the wait ends, the resting orders are
// cancelled and their fills booked; one failure report, then the close report.
TEST_F(MakerOrderTest, TheProcessWideStopEndsThePriceWaitAndTheWatch) {
  for (const bool resting : {false, true}) {
    SCOPED_TRACE(resting ? "in the watch" : "in the price wait");
    Json params = pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5));
    if (!resting) {
      params["secondary"]["price_type"] = "maker";
      params["secondary"]["price_number"] = 1;
    }
    ready(params);
    if (resting) {
      book(order->primary, 99.5, 100.5);
      book(order->secondary, 199.5, 200.5);
    }
    channel->logs.clear();
    runner->close_responses.clear();
    const std::size_t placed_before = sim.orders().size();
    bool done = false;
    in_background(order->start(), done);
    advance(5);
    ASSERT_FALSE(done);
    if (resting) {
      ASSERT_EQ(sim.orders().size(), placed_before + 2);
      ASSERT_TRUE(sim.fill_order(orders_on(BTC).back().id, 0.2));
    }
    conf::process_config::get().all_strategy_state = false;
    advance(30);
    conf::process_config::get().all_strategy_state = true;
    ASSERT_TRUE(done);
    EXPECT_EQ(sim.orders().size(), placed_before + (resting ? 2 : 0));
    for (const support::SimOrder& one : sim.orders()) EXPECT_FALSE(one.state == "open" || one.state == "partial_filled");
    const std::vector<Json> sent = outcomes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
    EXPECT_DOUBLE_EQ(sent[0]["params"]["primary"].value("filled", 0.0), resting ? 0.2 : 0.0) << sent[0].dump();
    if (!resting) {
      EXPECT_EQ(order->primary.state, "cancel");
      EXPECT_EQ(order->secondary.state, "cancel");
    }
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
  }
}

// A leg that gives way before it places anything (the pair already failed,
// or the run stopped) ends "cancel" with its first record as it stood, and
// nothing goes out on its pair.
TEST_F(MakerOrderTest, ALegThatGivesWayBeforePlacingKeepsItsFirstRecord) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "the run stopped" : "the pair failed");
    ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
    book(order->secondary, 199.5, 200.5);
    const Json first = order->secondary.log;
    const std::size_t before = orders_on(ETH).size();
    order->core.run_state = !stopped;
    order->is_cancel = !stopped;
    run([](std::shared_ptr<TestMakerOrder> kept) -> asio::awaitable<void> {
      co_await kept->work_leg(kept->secondary, 210);
    }(order));
    order->core.run_state = false;
    EXPECT_EQ(order->secondary.state, "cancel");
    EXPECT_EQ(order->secondary.log, first) << order->secondary.log.dump();
    EXPECT_EQ(orders_on(ETH).size(), before);
  }
}

// The primary's placement is refused before the secondary goes out: the
// secondary places nothing and its record stays its first one.
TEST_F(MakerOrderTest, AFailedLegBeforeTheOtherPlacesLeavesTheOtherAsItStood) {
  ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
  book(order->primary, 99.5, 100.5);
  book(order->secondary, 199.5, 200.5);
  const Json first = order->secondary.log;
  support::SimFailure refused;
  refused.fault = support::SimFault::refused;
  refused.operation = "createOrder";
  refused.signed_fields = {{"db_key", BTC}};
  sim.inject(refused);
  channel->logs.clear();
  run(order->start(), 600);
  EXPECT_TRUE(orders_on(BTC).empty());
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  EXPECT_EQ(sent[0]["params"]["primary"].value("log_key", Json()), "createOrderFail") << sent[0].dump();
  EXPECT_TRUE(orders_on(ETH).empty());
  EXPECT_EQ(sent[0]["params"]["secondary"], first) << sent[0].dump();
  EXPECT_EQ(order->secondary.state, "cancel");
}

// A placement whose answer is lost and whose order the venue never shows:
// the leg fails as an unknown outcome ("createOrderError", a program error)
// and is never placed again; the other leg gives way.
TEST_F(MakerOrderTest, AnUnknownPlacementOutcomeFailsTheLegWithoutASecondOrder) {
  ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
  book(order->primary, 99.5, 100.5);
  book(order->secondary, 199.5, 200.5);
  support::SimFailure lost;
  lost.fault = support::SimFault::no_answer;
  lost.operation = "createOrder";
  lost.performed = false;
  lost.signed_fields = {{"db_key", BTC}};
  sim.inject(lost);
  channel->logs.clear();
  bool done = false;
  in_background(order->start(), done);
  advance(120);
  ASSERT_TRUE(done);
  std::size_t btc_placements = 0;
  for (const Json& request : sim.requests("createOrder")) btc_placements += request.value("db_key", Json()) == BTC;
  EXPECT_EQ(btc_placements, 1u);
  EXPECT_TRUE(orders_on(BTC).empty());
  for (const support::SimOrder& one : orders_on(ETH)) EXPECT_FALSE(one.is_open());
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  const Json primary = sent[0]["params"]["primary"];
  EXPECT_EQ(primary.value("log_key", Json()), "createOrderError") << primary.dump();
  EXPECT_EQ(primary.value("log_type", Json()), "processError") << primary.dump();
  EXPECT_TRUE(primary["params"].contains("error")) << primary.dump();
  EXPECT_EQ(primary.value("filled", Json()), 0) << primary.dump();
  EXPECT_EQ(order->primary.state, "cancel");
  EXPECT_EQ(order->secondary.state, "cancel");
}

// The runner's stop while a maker leg waits for a price: the wait ends at
// once, nothing is placed, both legs end "cancel" and one failure goes out
// before the close report.
TEST_F(MakerOrderTest, TheRunnersStopEndsThePriceWait) {
  Json params = pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5));
  params["secondary"]["price_type"] = "maker";
  params["secondary"]["price_number"] = 1;
  ready(params);
  channel->logs.clear();
  bool done = false;
  in_background(order->start(), done);
  advance(5);
  ASSERT_FALSE(done);
  run(order->close_process(nullptr));
  advance(0.1);
  ASSERT_TRUE(done);
  EXPECT_TRUE(sim.orders().empty());
  EXPECT_EQ(order->primary.state, "cancel");
  EXPECT_EQ(order->secondary.state, "cancel");
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  EXPECT_EQ(sent[0]["params"]["secondary"].value("log_key", Json()), "orderStateCancel") << sent[0].dump();
  ASSERT_EQ(runner->close_responses.size(), 1u);
}

// The venue ends the resting sale with 0.2 of 0.5 filled in the same moment
// the buy fills: whichever look comes first, the sale is judged by what it
// filled ("orderStatePartial") and its rest is not sent at market.
TEST_F(MakerOrderTest, AnOrderTheVenueEndedAsTheOtherLegClosedIsJudgedByItsFill) {
  ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
  book(order->primary, 99.5, 100.5);
  book(order->secondary, 199.5, 200.5);
  channel->logs.clear();
  bool done = false;
  in_background(order->start(), done);
  advance(2.5);
  ASSERT_EQ(orders_on(BTC).size(), 1u);
  ASSERT_EQ(orders_on(ETH).size(), 1u);
  const std::int64_t sale = orders_on(ETH)[0].id;
  ASSERT_TRUE(sim.fill_order(orders_on(BTC)[0].id, 1.0));
  ASSERT_TRUE(sim.fill_order(sale, 0.2));
  sim.cancel(KEY, sale);
  advance(30);
  ASSERT_TRUE(done);
  EXPECT_EQ(orders_on(ETH).size(), 1u) << "nothing of the sale went at market";
  const std::vector<Json> sent = outcomes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("log_key", Json()), "makerOrderFail") << sent[0].dump();
  EXPECT_EQ(sent[0]["params"]["primary"].value("log_key", Json()), "orderStateClose") << sent[0].dump();
  const Json secondary = sent[0]["params"]["secondary"];
  EXPECT_EQ(secondary.value("log_key", Json()), "orderStatePartial") << secondary.dump();
  EXPECT_DOUBLE_EQ(secondary.value("filled", 0.0), 0.2) << secondary.dump();
}

// A run that fails half way (a book that cannot be subscribed) tells the
// error on the primary leg, closes both legs and gives the close report.
TEST_F(MakerOrderTest, ARunThatFailsHalfWayStillClosesTheLegsAndReports) {
  ready(pair_params(limit_leg(BTC, "bid", 99, 1.0), limit_leg(ETH, "ask", 210, 0.5)));
  order->subscribe_fails = true;
  channel->logs.clear();
  run(order->start(), 600);
  std::vector<Json> errors;
  for (const auto& sent : channel->logs) {
    if (sent.data.value("log_key", Json()) == "processError") errors.push_back(sent.data);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value("log_type", Json()), "processError");
  EXPECT_NE(errors[0]["params"].value("error", std::string()).find("no book"), std::string::npos) << errors[0].dump();
  for (MakerLeg* leg : {&order->primary, &order->secondary}) EXPECT_FALSE(leg->order->run_state);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(sim.orders().empty());
  EXPECT_FALSE(order->is_running);
}

}  // namespace
