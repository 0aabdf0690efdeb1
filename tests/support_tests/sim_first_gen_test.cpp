// The simulated exchange's first-generation dialect under the real
// first-generation market client, whose flat descriptors reach it through a
// channel that hands each one to the exchange as the host would: placements
// by side and open/close on spot, one-way and hedge contracts of Binance and
// OKX pairs, the order replies, the refusals that carry the relay's client
// id, the injected failures, and the account replies.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/first_gen.h"
#include "exceptions/common_exception.h"
#include "exchange/base.h"
#include "lib/json.h"
#include "model/order_model.h"
#include "strategy/three_strategy.h"
#include "support/engine_context.h"
#include "support/fake_channel.h"
#include "support/loop_runner.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/strategy_e2e.h"

namespace {

using exceptions::common_exception::CommonException;
using exchange::base::BaseMarket;
using lib::Json;
using model::order_model::Order;
using support::SimError;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimOrder;
using support::SimPair;

constexpr const char* KEY = "fg-1";
constexpr const char* SPOT = "btc_usdt:binance";
constexpr const char* USD = "eth_usdt_swap:binance";
constexpr const char* OKX_SPOT = "btc_usdt:okex";
constexpr const char* OKX_SWAP = "btc_usdt_swap:okex";
constexpr const char* ETH_SPOT = "eth_usdt:binance";
constexpr const char* COIN_M = "eth_usd_swap:binance";
constexpr const char* OKX_COIN = "eth_usd_swap:okex";

// A tenth of a coin per sheet in whole sheets, so that a sheet is never taken for a coin.
SimPair binance_swap() {
  SimPair pair = support::strategy_e2e::usd_perpetual(USD, "ETH");
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.contract_value = 0.1;
  return pair;
}

// A failure meeting the next placement; `code` for a refusal.
SimFailure on_placement(SimFault fault, int code = 304) {
  SimFailure failure;
  failure.fault = fault;
  failure.operation = "createOrder";
  failure.refusal_code = code;
  return failure;
}

// A failure meeting the next move: refused with `code`, or its answer lost
// (5001) once it was carried out or not.
SimFailure on_move(SimFault fault, bool performed, int code) {
  SimFailure failure = support::strategy_e2e::failure(fault, "transfer");
  failure.refusal_code = code;
  failure.performed = performed;
  failure.answer_at_ask = 1;
  failure.answer_code = fault == SimFault::no_answer ? code : 0;
  return failure;
}

// An order id as the engine may send it back: its decimal text.
std::string id_text(const Json& order_id) { return std::to_string(order_id.get<std::int64_t>()); }

// One exchange, its channel and a loop to run the market client on; the
// exchange's clock moves only when the case moves it.
class SimFirstGen : public ::testing::Test {
 protected:
  void SetUp() override {
    support::answer_from(*channel, sim);
    sim.add_pair(support::strategy_e2e::usdt_pair("btc"));
    sim.add_pair(binance_swap());
    sim.add_pair(support::okex_pair("btc"));
    sim.add_pair(support::okex_pair("btc", "swap"));
    sim.add_pair(support::strategy_e2e::usdt_pair("eth"));
    sim.add_pair(support::binance_coin_swap("eth"));
    sim.add_pair(support::okex_inverse_swap("eth"));
    for (const char* eth : {ETH_SPOT, COIN_M, OKX_COIN}) sim.set_price(eth, 2000);
    sim.set_price(SPOT, 20000);
    sim.set_price(USD, 2000);
    sim.set_price(OKX_SPOT, 20000);
    sim.set_price(OKX_SWAP, 20000);
    sim.set_balance("USDT", 10000, KEY);
    sim.set_balance("BTC", 1, KEY);
    sim.set_futures_balance("USDT", 1000, KEY);
    sim.set_leverage(USD, 10, KEY);
    sim.set_leverage(OKX_SWAP, 10, KEY);
  }

  std::shared_ptr<BaseMarket> market(const char* identifier, const std::string& key = KEY) {
    return std::make_shared<BaseMarket>(channel, Json(identifier), key);
  }
  template <class T>
  T run(asio::awaitable<T> call) {
    return support::run_on(loop, std::move(call));
  }
  // The refusal a call ends with; fails the case when it succeeds.
  template <class T>
  CommonException refusal(asio::awaitable<T> call) {
    try {
      run(std::move(call));
    } catch (const CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "the call was not refused";
    return CommonException({.message = "none"});
  }
  // The failed placement's order as the client raises it.
  static Order failed_order(const CommonException& e) {
    const Order* order = std::get_if<Order>(&e.get_data());
    return order ? *order : Order{.code = nullptr};
  }
  Order placed(const char* identifier, const char* side, double price, double amount, const char* op = "open",
               bool post_only = false, const char* price_type = "limit", const std::string& key = KEY) {
    std::optional<Order> order = run(market(identifier, key)->create_order(side, price, amount, op, post_only,
                                                                           std::nullopt, price_type));
    EXPECT_TRUE(order);
    return order.value_or(Order{});
  }

  std::int64_t now = 1'800'000'000'000;
  SimExchange sim{SimExchange::Options{.clock = [this] { return now; }}};
  conf::loop_config::Loop loop = std::make_shared<asio::io_context>();
  std::shared_ptr<support::FakeChannel> channel = std::make_shared<support::FakeChannel>();
};

TEST_F(SimFirstGen, SidesAndOpenCloseMapOntoTheBookAndThePositionSide) {
  struct Case {
    const char* name;
    const char* identifier;
    bool hedge;
    const char* side;
    const char* op;
    const char* booked_side;  // the exchange's buy or sell
    const char* position_side;
    bool reduce_only;
  };
  const std::vector<Case> cases = {
      {"spot bid opens", SPOT, false, "bid", "open", "buy", "", false},
      {"spot ask closes", SPOT, false, "ask", "close", "sell", "", false},
      {"spot ask opens a short", SPOT, false, "ask", "open", "sell", "", false},
      {"okx spot bid closes a short", OKX_SPOT, false, "bid", "close", "buy", "", false},
      {"one-way bid opens", USD, false, "bid", "open", "buy", "both", false},
      {"one-way ask opens", USD, false, "ask", "open", "sell", "both", false},
      {"one-way ask closes, reduce-only", USD, false, "ask", "close", "sell", "both", true},
      {"one-way bid closes, reduce-only", USD, false, "bid", "close", "buy", "both", true},
      {"hedge bid opens long", USD, true, "bid", "open", "buy", "long", false},
      {"hedge ask opens short", USD, true, "ask", "open", "sell", "short", false},
      {"hedge ask closes long", USD, true, "ask", "close", "sell", "long", false},
      {"hedge bid closes short", USD, true, "bid", "close", "buy", "short", false},
      {"okx hedge ask closes long", OKX_SWAP, true, "ask", "close", "sell", "long", false},
      {"okx one-way bid closes, reduce-only", OKX_SWAP, false, "bid", "close", "buy", "both", true},
  };
  int accounts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An account of its own, so that no case holds another's position.
    const std::string key = "map-" + std::to_string(++accounts);
    sim.set_balance("USDT", 10000, key);
    sim.set_balance("BTC", 1, key);
    sim.set_futures_balance("USDT", 1000, key);
    sim.set_hedge_mode(c.hedge, key);
    const bool contract = sim.pair(c.identifier)->is_contract();
    const double price = *sim.price(c.identifier);
    const double amount = contract ? 2 : 0.01;
    // A close needs something to close: the side it closes, opened at once.
    if (contract && std::string(c.op) == "close") {
      placed(c.identifier, std::string(c.side) == "bid" ? "ask" : "bid", 0, amount, "open", false, "market", key);
    }
    // Resting away from the price, so that the order stays as it was booked.
    const double away = std::string(c.side) == "bid" ? price * 0.9 : price * 1.1;
    const Order order = placed(c.identifier, c.side, away, amount, c.op, false, "limit", key);
    const SimOrder booked = sim.orders().back();
    EXPECT_EQ(order.order_id, booked.id);
    EXPECT_EQ(order.client_id, booked.client_id);
    EXPECT_EQ(booked.side, c.booked_side);
    EXPECT_EQ(booked.position_side, c.position_side);
    EXPECT_EQ(booked.reduce_only, c.reduce_only);
    EXPECT_EQ(booked.type, "limit");
    EXPECT_EQ(booked.state, "open");

    EXPECT_EQ(booked.account, key);
    const Order read = run(market(c.identifier, key)->get_order(order.order_id));
    EXPECT_EQ(read.side, c.side);
    EXPECT_EQ(read.op, c.op);
    EXPECT_EQ(read.state, "open");
    EXPECT_EQ(read.amount, amount);
  }
}

TEST_F(SimFirstGen, OrderRepliesReadAsTheOrdersTheExchangeBooked) {
  // A market buy of 3 sheets fills at once, a post-only bid rests, a limit
  // ask that reaches the price trades.
  const Order taken = placed(USD, "bid", 2000, 3, "open", false, "market");
  const Order resting = placed(USD, "bid", 1900, 1, "open", true);
  const Order spot = placed(SPOT, "ask", 19000, 0.01, "close");

  const Order filled = run(market(USD)->get_order(taken.order_id));
  EXPECT_EQ(filled.state, "closed");
  EXPECT_EQ(filled.filled, 3.0);
  EXPECT_EQ(filled.remaining, 0.0);
  EXPECT_DOUBLE_EQ(filled.average_price.get<double>(), 2000);
  EXPECT_DOUBLE_EQ(filled.cost.get<double>(), 600);
  EXPECT_DOUBLE_EQ(filled.fee.get<double>(), -600 * 0.0005);
  EXPECT_EQ(filled.price, 0.0);
  EXPECT_EQ(filled.timestamp, now);

  const Order open = run(market(USD)->get_order_by_client_id(*resting.client_id));
  EXPECT_EQ(open.order_id, resting.order_id);
  EXPECT_EQ(open.state, "open");
  EXPECT_EQ(open.price, 1900.0);
  EXPECT_EQ(open.remaining, 1.0);
  EXPECT_EQ(open.average_price, 0.0);

  const Order sold = run(market(SPOT)->get_order(spot.order_id));
  EXPECT_EQ(sold.state, "closed");
  EXPECT_DOUBLE_EQ(sold.cost.get<double>(), 200);
  EXPECT_DOUBLE_EQ(sold.average_price.get<double>(), 20000);

  // A cancel answers the order's ids; the order reads cancelled after it.
  const std::optional<Order> cancelled = run(market(USD)->cancel_order(resting.order_id));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->order_id, resting.order_id);
  EXPECT_EQ(cancelled->client_id, resting.client_id);
  EXPECT_EQ(sim.order(resting.order_id.get<std::int64_t>())->state, "canceled");

  // The fills of one order, and of the pair.
  const Json fills = run(market(USD)->get_order_trade(std::nullopt, taken.order_id));
  ASSERT_EQ(fills["info"][USD].size(), 1u);
  EXPECT_EQ(fills["info"][USD][0]["orderId"], taken.order_id);
  EXPECT_EQ(fills["info"][USD][0]["amount"], 3.0);
  EXPECT_EQ(run(market(SPOT)->get_order_trade())["info"][SPOT].size(), 1u);
}

// What a settlement of fees reads from an order's fills: its id, its amount,
// the fee as a cost and the asset it went in (1 the coin, 2 the currency).
TEST_F(SimFirstGen, AnOrdersFillsTellItsAmountFeeAndTheAssetTheFeeWentIn) {
  sim.set_balance("USDT", 10000, "fg-quote");
  sim.set_buy_fee_in_quote(true, "fg-quote");
  struct Case {
    const char* name;
    const char* identifier;
    const char* side;
    double amount;
    int fee_type;
    std::string key = KEY;  // the account placing it
  };
  const std::vector<Case> cases = {
      {"a spot buy pays in the coin", SPOT, "bid", 0.01, 1},
      {"a spot sell pays in the currency", SPOT, "ask", 0.01, 2},
      {"a spot buy paid from the quote balance", SPOT, "bid", 0.01, 2, "fg-quote"},
      {"a contract buy pays in the currency", USD, "bid", 3, 2},
      {"an okx contract sell pays in the currency", OKX_SWAP, "ask", 2, 2},
      {"a coin-m contract sell pays in the coin", COIN_M, "ask", 20, 1},
      {"an okx coin-margined buy pays in the coin", OKX_COIN, "bid", 20, 1},
  };
  sim.set_futures_balance("ETH", 1, KEY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Order order = placed(c.identifier, c.side, 0, c.amount, "open", false, "market", c.key);
    // The pair has other orders' fills by now: only this one's are listed.
    const Json fills = run(market(c.identifier, c.key)->get_order_trade(std::nullopt, order.order_id));
    ASSERT_EQ(fills["info"][c.identifier].size(), 1u) << fills;
    const Json& fill = fills["info"][c.identifier][0];
    const SimPair pair = *sim.pair(c.identifier);
    EXPECT_EQ(fill["orderId"], order.order_id);
    EXPECT_EQ(fill["amount"], c.amount);
    EXPECT_EQ(fill["feeType"], c.fee_type);
    EXPECT_EQ(fill["feeCoin"], c.fee_type == 1 ? pair.coin : pair.currency);
    // What the fill is worth in the asset its fee is paid in.
    const double price = fill["price"].get<double>();
    const double worth = pair.is_contract() ? pair.sheet_value(c.amount, price)
                         : c.fee_type == 1  ? c.amount
                                            : c.amount * price;
    EXPECT_NEAR(fill["fee"].get<double>(), -worth * pair.taker_fee, 1e-12);
    // The id's text reads the same fills.
    EXPECT_EQ(run(market(c.identifier, c.key)->get_order_trade(std::nullopt, id_text(order.order_id))), fills);
  }
  // Unfiltered, the pair's fills of the key.
  EXPECT_EQ(run(market(SPOT)->get_order_trade())["info"][SPOT].size(), 2u);
}

// Fills the venue shows late: one order's stay out of its first reads, by
// its id sent as a number or as text, while other reads list as usual.
TEST_F(SimFirstGen, AnOrdersFillsCanStayOutOfItsFirstReads) {
  const Order late = placed(SPOT, "bid", 0, 0.01, "open", false, "market");
  const Order other = placed(SPOT, "ask", 0, 0.01, "open", false, "market");
  SimFailure hidden;
  hidden.fault = SimFault::unlisted;
  hidden.operation = "orderTrade";
  hidden.times = 2;
  hidden.signed_fields = {{"orderId", id_text(late.order_id)}};
  sim.inject(hidden);
  auto read = [&](const Json& order_id) {
    return run(market(SPOT)->get_order_trade(std::nullopt, order_id))["info"][SPOT].size();
  };
  EXPECT_EQ(read(other.order_id), 1u);
  EXPECT_EQ(read(nullptr), 2u);
  EXPECT_EQ(read(late.order_id), 0u);
  EXPECT_EQ(read(id_text(late.order_id)), 0u);
  EXPECT_EQ(read(late.order_id), 1u) << "visible on the third read";
  EXPECT_EQ(sim.pending_failures(), 0u);
  EXPECT_EQ(sim.asked("orderTrade"), 5);
}

// A venue takes limit prices only within a band around where its side
// trades: a taker priced past the book by its slip is refused with 11001 and
// nothing is placed, the book's own price is taken, and the band follows the
// book.
TEST_F(SimFirstGen, ALimitPriceOutsideThePairsBandIsRefusedWithItsOwnCode) {
  for (const char* identifier : {USD, SPOT}) {
    SimPair banded = *sim.pair(identifier);
    banded.price_band = 0.003;
    sim.add_pair(banded);
  }
  sim.set_book(USD, 1999, 2001);
  struct Case {
    const char* name;
    bool taken;
    const char* identifier;
    const char* side;
    double price;
    bool post_only;
  };
  const std::vector<Case> cases = {
      {"a buy at the ask times a taker slip", false, USD, "bid", 2001 * 1.005, false},
      {"a sell at the bid times a taker slip", false, USD, "ask", 1999 * 0.995, false},
      {"a maker bid far under the ask", false, USD, "bid", 1900, true},
      {"a maker ask far over the bid", false, USD, "ask", 2100, true},
      {"a spot buy past the band", false, SPOT, "bid", 20100, false},
      {"a buy at the ask itself", true, USD, "bid", 2001, false},
      {"a sell at the bid itself", true, USD, "ask", 1999, false},
      {"a maker bid a lot under the ask", true, USD, "bid", 2000.99, true},
      {"a maker ask at the edge of the band", true, USD, "ask", 1999 * 1.003, true},
      {"a spot buy at the price", true, SPOT, "bid", 20000.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sim.orders().size();
    const auto client = market(c.identifier);
    const double amount = sim.pair(c.identifier)->is_contract() ? 1 : 0.01;
    auto placing = client->create_order(c.side, c.price, amount, "open", c.post_only);
    if (c.taken) {
      EXPECT_TRUE(run(std::move(placing)));
      EXPECT_EQ(sim.orders().size(), before + 1);
      continue;
    }
    const CommonException e = refusal(std::move(placing));
    EXPECT_EQ(e.get_code(), 11001);
    EXPECT_EQ(sim.refusals().back().code, 11001);
    EXPECT_EQ(sim.orders().size(), before);
    const Order failed = failed_order(e);
    ASSERT_TRUE(failed.client_id);
    EXPECT_TRUE(run(market(c.identifier)->get_order_by_client_id(*failed.client_id)).is_empty);
  }
  // A market order has no price to judge.
  EXPECT_TRUE(run(market(USD)->create_order("bid", 0, 1, "open", false, std::nullopt, "market")));
  // The book moves on and the band with it.
  sim.set_book(USD, 2099, 2101);
  EXPECT_EQ(refusal(market(USD)->create_order("bid", 2001, 1)).get_code(), 11001);
  EXPECT_TRUE(run(market(USD)->create_order("bid", 2101, 1)));
}

// An instrument that moves to another identifier: the look-up by its symbol
// finds the new identifier, whose record carries the symbol and the pair's
// terms, while the old identifier's record names the next instrument and its
// orders stay with it.
TEST_F(SimFirstGen, AMovedSymbolIsFoundUnderItsNewIdentifier) {
  struct Case {
    const char* name;
    SimPair pair;
    const char* new_identifier;
    const char* next_symbol;
  };
  const std::vector<Case> cases = {
      {"a quarterly contract rolls", support::okex_pair("btc", "future"), "btc_usdt_270326:okex", "BTC-USDT-270625"},
      {"a spot pair", support::strategy_e2e::usdt_pair("eth"), "eth_usdt_old:binance", "ETHUSDT2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimPair& pair = c.pair;
    const char* identifier = pair.identifier.c_str();
    sim.add_pair(pair);
    sim.set_price(identifier, 2000);
    if (pair.is_contract()) sim.set_leverage(identifier, 10, KEY);
    const Json symbol = pair.symbol;
    const Json market_name = pair.market;
    const Json trade_type = pair.trade_type;
    const auto engine = support::fresh_engine();
    auto lookup = [&] {
      return run(dao::coin::Coin::get_identifier_by_symbol(engine, channel, symbol, market_name, trade_type));
    };
    EXPECT_EQ(lookup(), identifier);
    const double amount = pair.is_contract() ? 1 : 0.01;
    const Order resting = placed(identifier, "bid", 1900, amount);

    sim.move_symbol(identifier, c.new_identifier, c.next_symbol);
    // The old identifier's record, read afresh as a leg's refresh does, names the next instrument.
    const auto old_conf = run(dao::coin::Coin::get_conf_by_identifier(engine, channel, identifier, true));
    ASSERT_TRUE(old_conf);
    EXPECT_EQ((*old_conf)["symbol"], c.next_symbol);
    EXPECT_EQ(lookup(), c.new_identifier);
    const auto new_conf = run(dao::coin::Coin::get_conf_by_identifier(engine, channel, c.new_identifier));
    ASSERT_TRUE(new_conf);
    for (const char* key : {"type", "market", "coin", "currency", "price_precision", "amount_precision"}) {
      EXPECT_EQ((*new_conf)[key], (*old_conf)[key]) << key;
    }
    EXPECT_EQ((*new_conf)["symbol"], symbol);

    // Priced as the instrument was; orders placed there carry its symbol, the old ones stay.
    EXPECT_EQ(sim.price(c.new_identifier), sim.price(identifier));
    placed(c.new_identifier, "bid", 1900, amount);
    EXPECT_EQ(sim.orders().back().symbol, symbol);
    EXPECT_EQ(sim.order(resting.order_id.get<std::int64_t>())->identifier, identifier);
    EXPECT_THROW(sim.move_symbol(identifier, c.new_identifier, "ANY"), SimError);
  }
  EXPECT_THROW(sim.move_symbol("xrp_usdt:binance", "xrp_usdt_next:binance", "ANY"), SimError);
  EXPECT_EQ(sim.asked(std::string(SimExchange::UNSERVED)), 0);
}

TEST_F(SimFirstGen, OrdersTheKeyDoesNotHoldOnThePairAreUnknown) {
  const Order resting = placed(USD, "bid", 1900, 1);
  struct Case {
    const char* name;
    const char* identifier;
    Json order_id;
  };
  const std::vector<Case> cases = {
      {"an id never given", USD, 999},
      {"an id that is no number", USD, "abc"},
      {"an order of another pair", OKX_SWAP, resting.order_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The client turns 10002 into the empty cancelled placeholder; a cancel raises it.
    const Order read = run(market(c.identifier)->get_order(c.order_id));
    EXPECT_TRUE(read.is_empty);
    EXPECT_EQ(read.state, "canceled");
    EXPECT_EQ(refusal(market(c.identifier)->cancel_order(c.order_id)).get_code(), 10002);
  }
  EXPECT_TRUE(run(market(USD)->get_order_by_client_id("relay999")).is_empty);
  EXPECT_EQ(sim.order(resting.order_id.get<std::int64_t>())->state, "open");
}

TEST_F(SimFirstGen, EveryRefusedPlacementCarriesTheRelaysClientId) {
  struct Case {
    const char* name;
    std::optional<SimFailure> failure;
    const char* side;
    double price;
    double amount;
    bool post_only;
    int code;
  };
  const std::vector<Case> cases = {
      {"a post-only bid at the price would trade", std::nullopt, "bid", 2000, 1, true, 10024},
      {"a post-only ask below the price would trade", std::nullopt, "ask", 1990, 1, true, 10024},
      {"beyond the margin", std::nullopt, "bid", 1900, 1000, false, 10006},
      {"under a sheet", std::nullopt, "bid", 1900, 0.5, false, 10010},
      {"busy", on_placement(SimFault::retry), "bid", 1900, 1, false, 10001},
      {"too many requests", on_placement(SimFault::too_many_requests), "bid", 1900, 1, false, 429},
      {"a key refused", on_placement(SimFault::refused, 20004), "bid", 1900, 1, false, 20004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure) sim.inject(*c.failure);
    const std::size_t before = sim.orders().size();
    const CommonException e = refusal(market(USD)->create_order(c.side, c.price, c.amount, "open", c.post_only));
    EXPECT_EQ(e.get_code(), c.code);
    const Order failed = failed_order(e);
    EXPECT_EQ(failed.code, c.code);
    ASSERT_TRUE(failed.client_id);
    EXPECT_EQ(failed.client_id->rfind("relay", 0), 0u);
    EXPECT_EQ(sim.orders().size(), before);
    // Nothing was placed under it.
    EXPECT_TRUE(run(market(USD)->get_order_by_client_id(*failed.client_id)).is_empty);
  }
  // A retry refusal is one the leg may repeat itself.
  sim.inject(on_placement(SimFault::retry));
  EXPECT_TRUE(failed_order(refusal(market(USD)->create_order("bid", 1900, 1))).is_retry());
  // A post-only bid below the price rests; the client ids differ per placement.
  const Order first = placed(USD, "bid", 1990, 1, "open", true);
  const Order second = placed(USD, "bid", 1980, 1, "open", true);
  EXPECT_NE(first.client_id, second.client_id);
  EXPECT_EQ(sim.orders().back().type, "limit_maker");
}

TEST_F(SimFirstGen, AnOrderWhoseAnswerWasLostIsFoundByTheClientIdOfTheTimeOut) {
  struct Case {
    const char* name;
    bool performed;
    bool found;
  };
  for (const Case& c : {Case{"carried out, the answer lost", true, true},
                        Case{"lost on its way to the venue", false, false}}) {
    SCOPED_TRACE(c.name);
    SimFailure lost = on_placement(SimFault::no_answer);
    lost.performed = c.performed;
    lost.answer_at_ask = 1;
    lost.answer_code = 5001;
    sim.inject(lost);
    const CommonException e = refusal(market(OKX_SWAP)->create_order("bid", 19000, 2));
    EXPECT_EQ(e.get_code(), 5001);
    const Order failed = failed_order(e);
    ASSERT_TRUE(failed.client_id);
    const Order found = run(market(OKX_SWAP)->get_order_by_client_id(*failed.client_id));
    EXPECT_EQ(!found.is_empty, c.found);
    if (c.found) {
      EXPECT_EQ(found.order_id, sim.orders().back().id);
      EXPECT_EQ(found.state, "open");
      EXPECT_EQ(found.client_id, failed.client_id);
    }
  }
  // An answer that never comes at all is the channel's own time-out, with nothing to look up.
  sim.inject(on_placement(SimFault::no_answer));
  EXPECT_TRUE(std::holds_alternative<Json>(refusal(market(OKX_SWAP)->create_order("bid", 19000, 2)).get_data()));
}

TEST_F(SimFirstGen, PlacementFaultsMeetFirstGenerationOrdersToo) {
  // A late market fill: open when answered, refused as gone when cancelled, filled at the price of then.
  SimFailure late_fill = on_placement(SimFault::late_fill);
  late_fill.fill_delay = std::chrono::seconds(2);
  sim.inject(late_fill);
  const Order late = placed(USD, "bid", 2000, 2, "open", false, "market");
  EXPECT_EQ(run(market(USD)->get_order(late.order_id)).state, "open");
  EXPECT_EQ(refusal(market(USD)->cancel_order(late.order_id)).get_code(), 10002);
  sim.set_price(USD, 2010);
  now += 2000;
  const Order filled = run(market(USD)->get_order(late.order_id));
  EXPECT_EQ(filled.state, "closed");
  EXPECT_DOUBLE_EQ(filled.average_price.get<double>(), 2010);

  // A refusal of one side only, by the request's own keys.
  SimFailure asks = on_placement(SimFault::refused, 10005);
  asks.signed_fields = {{"side", "ask"}};
  sim.inject(asks);
  placed(USD, "bid", 1900, 1);
  EXPECT_EQ(refusal(market(USD)->create_order("ask", 2100, 1)).get_code(), 10005);
  EXPECT_EQ(sim.pending_failures(), 0u);
  EXPECT_EQ(sim.asked("createOrder"), 3);
}

TEST_F(SimFirstGen, BalancesPositionsAndFreeSizesReadTheAccount) {
  // 4 sheets of a tenth of a coin held long at 2000 on leverage 10: 80 of margin.
  placed(USD, "bid", 0, 4, "open", false, "market");
  placed(USD, "ask", 2100, 1, "close");  // one sheet of it spoken for
  sim.set_price(USD, 2050);             // 20 of profit
  const double fee = 800 * 0.0005;

  const Json contract = run(market(USD)->get_balance());
  ASSERT_EQ(contract.size(), 1u);
  const Json& entry = contract[USD];
  EXPECT_DOUBLE_EQ(entry["walletBalance"].get<double>(), 1000 - fee);
  EXPECT_DOUBLE_EQ(entry["unrealisedPnl"].get<double>(), 20);
  EXPECT_DOUBLE_EQ(entry["total"].get<double>(), 1020 - fee);
  EXPECT_DOUBLE_EQ(entry["crossedMargin"].get<double>(), 80);
  EXPECT_DOUBLE_EQ(entry["free"].get<double>(), sim.margin("USDT", KEY).available);
  EXPECT_DOUBLE_EQ(entry["maxWithdraw"].get<double>(), entry["free"].get<double>() - 20) << "the profit stays";

  const Json position = run(market(USD)->get_position());
  EXPECT_EQ(position["long"]["total"], 4.0);
  EXPECT_EQ(position["long"]["free"], 3.0);
  EXPECT_EQ(position["long"]["price_average"], 2000.0);
  EXPECT_EQ(position["long"]["isolated"], false);
  EXPECT_EQ(position["long"]["last"], 2050.0);
  EXPECT_EQ(position["long"]["mark_price"], 2050.0);
  EXPECT_DOUBLE_EQ(position["long"]["unrealisedPnl"].get<double>(), 20);
  EXPECT_EQ(position["short"]["total"], 0.0);
  EXPECT_EQ(position["short"]["free"], 0.0);

  const Json free = run(market(USD)->get_max_free_size());
  EXPECT_EQ(free["usable"], true);
  EXPECT_DOUBLE_EQ(free["availBuy"].get<double>(), sim.margin("USDT", KEY).available);
  EXPECT_EQ(free["availSell"], free["availBuy"]);

  // Spot: every asset held and the pair's own, the free part what open orders leave.
  placed(SPOT, "bid", 19000, 0.1);
  const Json spot = run(market(SPOT)->get_balance());
  EXPECT_EQ(spot["BTC"], (Json{{"total", 1.0}, {"free", 1.0}}));
  EXPECT_EQ(spot["USDT"], (Json{{"total", 10000.0}, {"free", 8100.0}}));
  const Json spot_free = run(market(SPOT)->get_max_free_size());
  EXPECT_EQ(spot_free["availBuy"], 8100.0);
  EXPECT_EQ(spot_free["availSell"], 1.0);
  EXPECT_EQ(run(market(SPOT)->get_max_withdraw("usdt"))["maxWithdraw"], 8100.0);
  sim.add_pair(support::coin_quoted_pair("eth", "btc"));
  EXPECT_EQ(run(market("eth_btc:binance")->get_balance())["ETH"], (Json{{"total", 0.0}, {"free", 0.0}}));

  // A spot pair has no position; a hedge account lists its short apart.
  EXPECT_EQ(refusal(market(SPOT)->get_position()).get_code(), 10018);
  sim.set_hedge_mode(true, "fg-2");
  sim.set_futures_balance("USDT", 1000, "fg-2");
  auto hedged = std::make_shared<BaseMarket>(channel, Json(OKX_SWAP), "fg-2");
  run(hedged->create_order("ask", 0, 3, "open", false, std::nullopt, "market"));
  sim.set_price(OKX_SWAP, 19000);
  const Json shorts = run(hedged->get_position());
  EXPECT_EQ(shorts["short"]["total"], 3.0);
  EXPECT_EQ(shorts["long"]["total"], 0.0);
  EXPECT_DOUBLE_EQ(shorts["short"]["unrealisedPnl"].get<double>(), 3 * 0.01 * 1000);
}

TEST_F(SimFirstGen, TransfersMoveBetweenTheSpotBalancesAndTheFuturesWallet) {
  auto spot = market(SPOT);
  EXPECT_EQ(run(spot->transfer("USDT", 300, std::nullopt, USD))["tranId"], now);
  EXPECT_EQ(sim.balance("USDT", KEY).total, 9700);
  EXPECT_EQ(sim.margin("USDT", KEY).wallet, 1300);
  run(spot->transfer("USDT", 100, USD, std::nullopt));
  EXPECT_EQ(sim.balance("USDT", KEY).total, 9800);
  EXPECT_EQ(sim.margin("USDT", KEY).wallet, 1200);

  struct Case {
    const char* name;
    const char* from;
    const char* to;
    Json amount;
    int code;
  };
  const std::vector<Case> cases = {
      {"beyond the wallet's free margin", USD, SPOT, 1200.5, 10006},
      {"beyond the spot balance", SPOT, USD, 9800.5, 10006},
      {"two pairs of one wallet", SPOT, SPOT, 1, 304},
      {"across venues", SPOT, OKX_SWAP, 1, 304},
      {"a pair not listed", SPOT, "xrp_usdt:binance", 1, 10018},
      {"nothing", SPOT, USD, 0, 304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(spot->transfer("USDT", c.amount, c.from, c.to)).get_code(), c.code);
  }
  EXPECT_EQ(sim.balance("USDT", KEY).total, 9800);
  EXPECT_EQ(sim.margin("USDT", KEY).wallet, 1200);
}

// The coin-margined perpetuals as the venues list them: sheets of 10 USD (100
// for BTC) counted in USD, which is what tells a runner the coin-margined
// class apart from the USDT one.
TEST_F(SimFirstGen, CoinMarginedSwapsAreListedInSheetsOfUsd) {
  const Json usd = Json{{"trade_type", "swap"}, {"quote_id", "USD"}, {"unit", "USD"}, {"amount_precision", "0"}};
  auto listed = [&usd](const char* instrument, const char* coin, double sheet) {
    Json record = usd;
    record["instrument_id"] = instrument;
    record["base_id"] = coin;
    record["contract_val"] = sheet;
    return record;
  };
  const std::vector<std::pair<SimPair, Json>> cases = {
      {support::okex_inverse_swap("eth"), listed("ETH-USD-SWAP", "ETH", 10)},
      {support::okex_inverse_swap("btc"), listed("BTC-USD-SWAP", "BTC", 100)},
      {support::binance_coin_swap("eth"), listed("ETHUSD_PERP", "ETH", 10)},
      {support::binance_coin_swap("btc"), listed("BTCUSD_PERP", "BTC", 100)},
  };
  for (const auto& [pair, expected] : cases) {
    SCOPED_TRACE(pair.identifier);
    sim.add_pair(pair);
    const Json record = sim.pair_record(pair.identifier);
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(record[key], value) << key;
    EXPECT_EQ(pair.margin_asset(), pair.coin);
    // OKX names what the swap is a derivative of.
    EXPECT_EQ(record.value("underlying", Json()), pair.market == "okex" ? Json(pair.coin + "-USD") : Json());
  }
  EXPECT_EQ(sim.pair(OKX_COIN)->identifier, OKX_COIN);
  EXPECT_EQ(sim.pair(COIN_M)->symbol, "ETHUSD_PERP");
}

// Binance's delivery contracts: pair type "future" with no funding in their
// record, which the pair cache, the runner's class choice and the
// first-generation data access all take as a delivery contract; a delivery
// trades on the futures wallet of its margin asset as the perpetual does,
// its free size in the quote currency where it is coin-margined.
TEST_F(SimFirstGen, DeliveryContractsAreFuturesWithoutFunding) {
  struct Case {
    SimPair pair;
    const char* symbol;
    const char* unit;
    double sheet;
    // The spot leg's side against the contract's: a positive hedge buys spot.
    const char* spot_side;
    const char* hedge;
  };
  const std::vector<Case> cases = {
      {support::binance_usd_future("btc"), "BTCUSDT_270326", "BTC", 1, "bid", "HedgingPositiveSpotFutureUsdt"},
      {support::binance_coin_future("btc"), "BTCUSD_270326", "USD", 100, "ask", "HedgingReverseSpotFutureCoin"},
  };
  // The runner pairs a spot leg and a contract of one coin type only.
  SimPair spot = *sim.pair(SPOT);
  spot.base_coin_type = "BTC";
  sim.add_pair(spot);
  const auto engine = support::fresh_engine();
  for (Case c : cases) {
    SCOPED_TRACE(c.pair.identifier);
    c.pair.base_coin_type = "BTC";
    sim.add_pair(c.pair);
    sim.set_price(c.pair.identifier, 20000);
    const Json record = sim.pair_record(c.pair.identifier);
    EXPECT_EQ(record["trade_type"], "future");
    EXPECT_EQ(record["instrument_id"], c.symbol);
    EXPECT_EQ(record["unit"], c.unit);
    EXPECT_EQ(record["contract_val"], c.sheet);
    EXPECT_FALSE(record.contains("funding_rate"));
    EXPECT_FALSE(record.contains("funding_time"));

    const auto conf = run(dao::coin::Coin::get_conf_by_identifier(engine, channel, c.pair.identifier));
    ASSERT_TRUE(conf);
    EXPECT_EQ((*conf)["type"], "future");
    const auto spot_conf = run(dao::coin::Coin::get_conf_by_identifier(engine, channel, SPOT));
    ASSERT_TRUE(spot_conf);
    const char* contract_side = std::string(c.spot_side) == "bid" ? "ask" : "bid";
    const Json params{{"primary", {{"identifier", SPOT}, {"side", c.spot_side}}},
                      {"secondary", {{"identifier", c.pair.identifier}, {"side", contract_side}}}};
    EXPECT_EQ(strategy::three_strategy::choose_class(params, *spot_conf, *conf).class_name, c.hedge);

    const auto dao = run(dao_v2::exchange::first_gen::FirstGenDao::get_dao(engine, channel, c.pair.identifier, KEY));
    ASSERT_TRUE(std::dynamic_pointer_cast<dao_v2::exchange::first_gen::FutureDao>(dao));
    // Margined in its own asset's futures wallet, one sheet sold at market.
    const std::string asset = c.pair.margin_asset();
    sim.set_futures_balance(asset, asset == "BTC" ? 1 : 1000, KEY);
    sim.set_leverage(c.pair.identifier, 10, KEY);
    // What the wallet has free for it, in the quote currency on Binance's coin-margined contracts.
    const Json free = run(market(c.pair.identifier.c_str())->get_max_free_size());
    const double margin = sim.margin(asset, KEY).available;
    EXPECT_DOUBLE_EQ(free["availBuy"].get<double>(), c.pair.inverse ? margin * 20000 : margin);
    EXPECT_EQ(free["availSell"], free["availBuy"]);
    placed(c.pair.identifier.c_str(), "ask", 0, c.pair.amount_min, "open", false, "market");
    EXPECT_DOUBLE_EQ(sim.position(c.pair.identifier, "both", KEY).size, -c.pair.amount_min);
    dao->close();
  }
}

// Each side's liquidation price: where what backs the position has fallen to
// the maintenance margin. Every case checks that at the price reported the
// account's equity in the position is that margin, beside the figure itself.
TEST_F(SimFirstGen, ThePositionReportsWhereEachSideIsLiquidated) {
  struct Case {
    const char* name;
    const char* identifier;
    const char* asset;
    double wallet;  // the spot balance on one trading account, else the futures wallet
    int leverage;
    bool isolated;
    bool unified;
    const char* side;  // the opening order's
    double sheets;
    double liquidation;  // 0: none
  };
  // Fees of 0.0005 come off the wallet: 0.4 USDT on 4 sheets of 0.1 ETH at
  // 2000, 0.00005 ETH on 20 sheets of 10 USD, 1 USDT on 10 sheets of 0.01 BTC at 20000.
  const std::vector<Case> cases = {
      // (999.6 + 800) / (0.4 x 1.005)
      {"usd-m short, cross", USD, "USDT", 1000, 10, false, false, "ask", 4, 4476.6169154228855},
      // (800 - 99.6) / (0.4 x 0.995)
      {"usd-m long, cross", USD, "USDT", 100, 10, false, false, "bid", 4, 1759.7989949748742},
      // the position's own margin, 80: (80 + 800) / (0.4 x 1.005)
      {"usd-m short, isolated", USD, "USDT", 1000, 10, true, false, "ask", 4, 2189.054726368159},
      {"usd-m long backed beyond its value", USD, "USDT", 1000, 10, false, false, "bid", 4, 0},
      // 0.995 x 200 / (0.1 - 0.04995)
      {"coin-m short", COIN_M, "ETH", 0.05, 20, false, false, "ask", 20, 3976.0239760239756},
      // 1.005 x 200 / (0.04995 + 0.1)
      {"coin-m long", COIN_M, "ETH", 0.05, 20, false, false, "bid", 20, 1340.4468156052014},
      {"coin-m short its coins cover", COIN_M, "ETH", 1, 1, false, false, "ask", 20, 0},
      // (999 + 2000) / (0.1 x 1.005)
      {"okx short on one trading account", OKX_SWAP, "USDT", 1000, 10, false, true, "ask", 10, 29840.7960199005},
      {"okx coin-margined short on one trading account", OKX_COIN, "ETH", 0.05, 20, false, true, "ask", 20,
       3976.0239760239756},
  };
  int accounts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "liq-" + std::to_string(++accounts);
    sim.set_unified_account(c.unified, key);
    if (c.unified) {
      sim.set_balance(c.asset, c.wallet, key);
    } else {
      sim.set_futures_balance(c.asset, c.wallet, key);
    }
    sim.set_leverage(c.identifier, c.leverage, key);
    sim.set_isolated(c.identifier, c.isolated, key);
    placed(c.identifier, c.side, 0, c.sheets, "open", false, "market", key);

    const bool long_side = std::string(c.side) == "bid";
    const Json position = run(market(c.identifier, key)->get_position());
    const Json& held = position[long_side ? "long" : "short"];
    EXPECT_EQ(held["total"], c.sheets);
    EXPECT_NEAR(held["liq_price"].get<double>(), c.liquidation, 1e-6);
    EXPECT_EQ(position[long_side ? "short" : "long"]["liq_price"], 0.0);
    if (c.liquidation == 0) continue;

    // There, equity is the maintenance margin.
    const SimPair pair = *sim.pair(c.identifier);
    const double entry = held["price_average"].get<double>();
    const double before = *sim.price(c.identifier);
    sim.set_price(c.identifier, c.liquidation);
    const support::SimMargin wallet = sim.margin(c.asset, key);
    const double backing = c.isolated ? pair.sheet_value(c.sheets, entry) / c.leverage : wallet.wallet;
    EXPECT_NEAR(backing + wallet.unrealized, pair.maint_margin_rate * pair.sheet_value(c.sheets, c.liquidation),
                1e-9);
    // A lone position's figure stays where it is as the price moves.
    sim.set_price(c.identifier, before * 1.05);
    const Json moved = run(market(c.identifier, key)->get_position())[long_side ? "long" : "short"];
    EXPECT_NEAR(moved["liq_price"].get<double>(), c.liquidation, 1e-6);
    sim.set_price(c.identifier, before);
  }
}

// A case puts a position near liquidation by setting the price it reports:
// on every open side, until it goes back to the wallet's figure.
TEST_F(SimFirstGen, ASetLiquidationPriceOverridesTheWalletsFigure) {
  sim.set_hedge_mode(true, KEY);
  placed(USD, "ask", 0, 4, "open", false, "market");
  placed(USD, "bid", 0, 2, "open", false, "market");
  auto sides = [this] {
    const Json position = run(market(USD)->get_position());
    return std::pair{position["long"]["liq_price"].get<double>(), position["short"]["liq_price"].get<double>()};
  };
  const auto [long_figure, short_figure] = sides();
  EXPECT_GT(short_figure, 2000);
  EXPECT_EQ(long_figure, 0);  // backed beyond its value

  sim.set_liquidation_price(USD, 2100, KEY);
  EXPECT_EQ(sides(), (std::pair{2100.0, 2100.0}));
  // Another account's position keeps its own figure.
  sim.set_futures_balance("USDT", 1000, "fg-2");
  placed(USD, "ask", 0, 4, "open", false, "market", "fg-2");
  EXPECT_GT(run(market(USD, "fg-2")->get_position())["short"]["liq_price"].get<double>(), 4000);
  sim.set_liquidation_price(USD, 0.0, KEY);
  EXPECT_EQ(sides(), (std::pair{0.0, 0.0}));
  sim.set_liquidation_price(USD, std::nullopt, KEY);
  EXPECT_EQ(sides(), (std::pair{long_figure, short_figure}));

  EXPECT_THROW(sim.set_liquidation_price(SPOT, 2100, KEY), SimError);
}

// On one trading account a swap draws its margin from the balance the spot
// pair reads and pays its fees, profit and funding into it; each side sees
// what the other holds. Two pots refuse the same swap order for want of margin.
TEST_F(SimFirstGen, OneTradingAccountCarriesTheSpotPairAndTheSwap) {
  const std::string two_pots = "okx-apart";
  const std::string one = "okx-one";
  sim.set_balance("USDT", 1000, two_pots);
  sim.set_unified_account(true, one);
  sim.set_balance("USDT", 1000, one);
  for (const std::string& key : {two_pots, one}) sim.set_leverage(OKX_SWAP, 10, key);
  EXPECT_EQ(refusal(market(OKX_SWAP, two_pots)->create_order("ask", 0, 10, "open", false, std::nullopt, "market"))
                .get_code(),
            10006);

  // 10 sheets of 0.01 BTC at 20000: 200 of margin, a fee of 1.
  placed(OKX_SWAP, "ask", 0, 10, "open", false, "market", one);
  EXPECT_EQ(run(market(OKX_SPOT, one)->get_balance())["USDT"], (Json{{"total", 999.0}, {"free", 799.0}}));
  const Json swap = run(market(OKX_SWAP, one)->get_balance())[OKX_SWAP];
  EXPECT_EQ(swap["walletBalance"], 999.0);
  EXPECT_EQ(swap["free"], 799.0);
  EXPECT_TRUE(sim.futures_assets(one).empty());

  // A resting spot buy holds 190 of it, which no swap order can use.
  placed(OKX_SPOT, "bid", 19000, 0.01, "open", false, "limit", one);
  EXPECT_EQ(run(market(OKX_SWAP, one)->get_max_free_size())["availBuy"], 609.0);
  EXPECT_EQ(refusal(market(OKX_SWAP, one)->create_order("ask", 0, 31, "open", false, std::nullopt, "market"))
                .get_code(),
            10006);
  EXPECT_EQ(refusal(market(OKX_SPOT, one)->create_order("bid", 19000, 0.033)).get_code(), 10006);

  // A loss on the short is no more free for spot; funding and a close pay into the one balance.
  sim.set_price(OKX_SWAP, 20500);  // 50 lost
  EXPECT_EQ(run(market(OKX_SPOT, one)->get_balance())["USDT"], (Json{{"total", 999.0}, {"free", 559.0}}));
  sim.set_funding(OKX_SWAP, 0.0001);
  sim.settle_funding(OKX_SWAP);  // 2050 x 0.0001 received
  EXPECT_NEAR(sim.balance("USDT", one).total, 999.205, 1e-9);
  placed(OKX_SWAP, "bid", 0, 10, "close", false, "market", one);  // 50 lost, a fee of 1.025
  EXPECT_NEAR(sim.balance("USDT", one).total, 999.205 - 50 - 1.025, 1e-9);
  EXPECT_NEAR(sim.balance("USDT", one).free, sim.balance("USDT", one).total - 190, 1e-9);

  // A move between spot and the swap moves nothing; an account made one
  // trading account later brings its futures wallet along.
  const double total = sim.balance("USDT", one).total;
  run(market(OKX_SPOT, one)->transfer("USDT", 100, std::nullopt, OKX_SWAP));
  EXPECT_EQ(sim.balance("USDT", one).total, total);
  sim.set_futures_balance("USDT", 300, two_pots);
  sim.set_unified_account(true, two_pots);
  EXPECT_EQ(sim.balance("USDT", two_pots).total, 1300);
  EXPECT_EQ(sim.margin("USDT", two_pots).wallet, 1300);
}

// A coin-margined swap on one trading account: the coins the spot pair
// bought are its margin, and a short of their value at leverage 1 leaves the
// rest of them free.
TEST_F(SimFirstGen, ACoinMarginedSwapOnOneTradingAccountIsMarginedByTheSpotCoin) {
  const std::string key = "okx-coin";
  sim.set_unified_account(true, key);
  sim.set_balance("ETH", 0.5, key);
  sim.set_leverage(OKX_COIN, 1, key);
  // 101 sheets of 10 USD at 2000 need 0.505 ETH of margin; 50 hold 0.25 and pay 0.000125.
  EXPECT_EQ(refusal(market(OKX_COIN, key)->create_order("ask", 0, 101, "open", false, std::nullopt, "market"))
                .get_code(),
            10006);
  placed(OKX_COIN, "ask", 0, 50, "open", false, "market", key);
  const support::SimBalance eth = sim.balance("ETH", key);
  EXPECT_NEAR(eth.total, 0.5 - 0.000125, 1e-12);
  EXPECT_NEAR(eth.free, 0.25 - 0.000125, 1e-12);
  const Json swap = run(market(OKX_COIN, key)->get_balance())[OKX_COIN];
  EXPECT_NEAR(swap["free"].get<double>(), eth.free, 1e-12);
  EXPECT_EQ(run(market(OKX_COIN, key)->get_position())["short"]["liq_price"], 0.0);
}

// Funding of a coin-margined swap is paid in its coin, into the wallet the
// coin is margined in, and listed under that asset; a linear swap's in USDT.
TEST_F(SimFirstGen, FundingIsPaidAndListedInTheSwapsMarginAsset) {
  // A short's income at 0.0002, OKX's on one trading account: 20 sheets of
  // 10 USD at 2000 are 0.1 ETH, 5 sheets of 0.01 BTC at 20000 are 1000 USDT.
  const std::vector<std::tuple<const char*, const char*, double, double>> cases = {
      {COIN_M, "ETH", 20, 0.00002},
      {OKX_COIN, "ETH", 20, 0.00002},
      {OKX_SWAP, "USDT", 5, 0.2},
  };
  for (const auto& [identifier, asset, sheets, income] : cases) {
    SCOPED_TRACE(identifier);
    const std::string key = std::string("fund-") + identifier;
    const bool unified = sim.pair(identifier)->market == "okex";
    sim.set_unified_account(unified, key);
    sim.set_futures_balance(asset, std::string(asset) == "ETH" ? 1 : 1000, key);
    placed(identifier, "ask", 0, sheets, "open", false, "market", key);
    sim.set_funding(identifier, 0.0002);
    const double before = sim.margin(asset, key).wallet;
    now += 1000;
    sim.settle_funding(identifier);

    EXPECT_NEAR(sim.margin(asset, key).wallet - before, income, 1e-12);
    if (unified) EXPECT_NEAR(sim.balance(asset, key).total, sim.margin(asset, key).wallet, 1e-12);
    const Json lists = run(market(identifier, key)->get_fund_history(std::nullopt, now))["lists"];
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["symbol"], sim.pair(identifier)->symbol);
    EXPECT_EQ(lists[0]["asset"], asset);
    EXPECT_NEAR(lists[0]["income"].get<double>(), income, 1e-12);
    EXPECT_EQ(lists[0]["time"], now);
  }
}

// The coin moves between spot and the coin-margined wallet, as the coin class
// moves it; a move the venue refuses moves nothing, one whose answer is lost
// has moved once all the same, and one lost on its way has not.
TEST_F(SimFirstGen, CoinMovesToTheCoinMarginedWalletAndTheirFailures) {
  sim.set_balance("ETH", 2, KEY);
  auto spot = market(ETH_SPOT);
  run(spot->transfer("ETH", 0.5, std::nullopt, COIN_M));
  EXPECT_EQ(sim.balance("ETH", KEY).total, 1.5);
  EXPECT_EQ(sim.margin("ETH", KEY).wallet, 0.5);
  run(market(COIN_M)->transfer("eth", 0.2, std::nullopt, ETH_SPOT));
  EXPECT_NEAR(sim.balance("ETH", KEY).total, 1.7, 1e-12);
  EXPECT_NEAR(sim.margin("ETH", KEY).wallet, 0.3, 1e-12);
  EXPECT_EQ(refusal(spot->transfer("ETH", 1.8, std::nullopt, COIN_M)).get_code(), 10006);

  struct Case {
    const char* name;
    SimFault fault;
    bool performed;
    int code;
    double moved;
  };
  const std::vector<Case> cases = {
      {"refused", SimFault::refused, false, 10005, 0},
      {"carried out, the answer lost", SimFault::no_answer, true, 5001, 0.1},
      {"lost on its way", SimFault::no_answer, false, 5001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.inject(on_move(c.fault, c.performed, c.code));
    const double spot_before = sim.balance("ETH", KEY).total;
    const double wallet_before = sim.margin("ETH", KEY).wallet;
    EXPECT_EQ(refusal(spot->transfer("ETH", 0.1, std::nullopt, COIN_M)).get_code(), c.code);
    EXPECT_NEAR(sim.balance("ETH", KEY).total, spot_before - c.moved, 1e-12);
    EXPECT_NEAR(sim.margin("ETH", KEY).wallet, wallet_before + c.moved, 1e-12);
  }
  EXPECT_EQ(sim.pending_failures(), 0u);
}

// What a futures wallet can release (Binance's maxWithdrawAmount): its
// available margin less an unrealised profit, at most a limit set on it.
// The balance and get_max_withdraw read it, on a contract whatever coin it
// is asked by, and a move out beyond it is refused.
TEST_F(SimFirstGen, AFuturesWalletReleasesItsAvailableMarginLessItsProfit) {
  placed(USD, "bid", 0, 4, "open", false, "market");
  sim.set_price(USD, 2050);  // 20 of profit
  const support::SimMargin held = sim.margin("USDT", KEY);
  EXPECT_DOUBLE_EQ(held.withdrawable, held.available - 20);
  EXPECT_DOUBLE_EQ(run(market(USD)->get_balance())[USD]["maxWithdraw"].get<double>(), held.withdrawable);
  for (const Json& coin : {Json("usdt"), Json(USD), Json(nullptr)}) {
    EXPECT_DOUBLE_EQ(run(market(USD)->get_max_withdraw(coin))["maxWithdraw"].get<double>(), held.withdrawable)
        << coin;
  }
  sim.set_price(USD, 1950);  // 20 of loss: the whole available margin
  EXPECT_DOUBLE_EQ(sim.margin("USDT", KEY).withdrawable, sim.margin("USDT", KEY).available);

  sim.set_withdraw_limit("usdt", 100, KEY);
  EXPECT_EQ(sim.margin("USDT", KEY).withdrawable, 100);
  EXPECT_EQ(run(market(USD)->get_max_withdraw("USDT"))["maxWithdraw"], 100.0);
  auto spot = market(SPOT);
  EXPECT_EQ(refusal(spot->transfer("USDT", 100.5, USD, std::nullopt)).get_code(), 10006);
  run(spot->transfer("USDT", 100, USD, std::nullopt));
  EXPECT_EQ(sim.balance("USDT", KEY).total, 10100);
  EXPECT_EQ(sim.margin("USDT", KEY).withdrawable, 100) << "the limit stays until lifted";
  sim.set_withdraw_limit("USDT", std::nullopt, KEY);
  EXPECT_DOUBLE_EQ(sim.margin("USDT", KEY).withdrawable, sim.margin("USDT", KEY).available);
  // Nothing held back from a wallet without positions or a spot balance.
  EXPECT_EQ(run(spot->get_max_withdraw("usdt"))["maxWithdraw"], 10100.0);
}

// A move into or out of either futures wallet, USD-M or COIN-M, is refused
// or lost on command: the failure picks its wallet by the pair the request
// names, so the other wallet's moves pass it by.
TEST_F(SimFirstGen, MovesOfEitherFuturesWalletFailOnCommand) {
  sim.set_balance("ETH", 2, KEY);
  sim.set_futures_balance("ETH", 1, KEY);
  struct Case {
    const char* name;
    SimFault fault;
    bool performed;
    int code;
    bool into_wallet;
    const char* wallet;
    const char* spot_pair;
    const char* asset;
  };
  const std::vector<Case> cases = {
      {"into USD-M, refused", SimFault::refused, false, 10005, true, USD, SPOT, "USDT"},
      {"out of USD-M, carried out and its answer lost", SimFault::no_answer, true, 5001, false, USD, SPOT, "USDT"},
      {"into COIN-M, lost on its way", SimFault::no_answer, false, 5001, true, COIN_M, ETH_SPOT, "ETH"},
      {"out of COIN-M, refused", SimFault::refused, false, 10005, false, COIN_M, ETH_SPOT, "ETH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* other_wallet = c.wallet == USD ? COIN_M : USD;
    const char* other_spot = c.wallet == USD ? ETH_SPOT : SPOT;
    const char* other_asset = c.wallet == USD ? "ETH" : "USDT";
    SimFailure failure = on_move(c.fault, c.performed, c.code);
    failure.signed_fields = {{c.into_wallet ? "to_db_key" : "from_db_key", c.wallet}};
    sim.inject(failure);
    // The other wallet's move, and this wallet's move the other way, pass it by.
    const double other_before = sim.margin(other_asset, KEY).wallet;
    run(market(other_spot)->transfer(other_asset, 0.1, std::nullopt, other_wallet));
    EXPECT_NEAR(sim.margin(other_asset, KEY).wallet, other_before + 0.1, 1e-12);
    const double before = sim.margin(c.asset, KEY).wallet;
    const double sign = c.into_wallet ? 1 : -1;
    auto spot = market(c.spot_pair);
    run(c.into_wallet ? spot->transfer(c.asset, 0.1, c.wallet, std::nullopt)
                      : spot->transfer(c.asset, 0.1, std::nullopt, c.wallet));
    EXPECT_NEAR(sim.margin(c.asset, KEY).wallet, before - sign * 0.1, 1e-12);
    ASSERT_EQ(sim.pending_failures(), 1u);
    const double spot_before = sim.balance(c.asset, KEY).total;
    const double wallet_before = sim.margin(c.asset, KEY).wallet;
    const CommonException refused = c.into_wallet
                                        ? refusal(spot->transfer(c.asset, 0.1, std::nullopt, c.wallet))
                                        : refusal(spot->transfer(c.asset, 0.1, c.wallet, std::nullopt));
    EXPECT_EQ(refused.get_code(), c.code);
    const double moved = c.performed ? 0.1 : 0;
    EXPECT_NEAR(sim.margin(c.asset, KEY).wallet, wallet_before + sign * moved, 1e-12);
    EXPECT_NEAR(sim.balance(c.asset, KEY).total, spot_before - sign * moved, 1e-12);
  }
  EXPECT_EQ(sim.pending_failures(), 0u);
}

TEST_F(SimFirstGen, LeverageMarginTypeAndPositionModeAreTheAccountsSettings) {
  auto swap = market(USD);
  EXPECT_EQ(run(swap->get_leverage()), (Json{{"leverage", 10}}));
  EXPECT_EQ(run(swap->adjust_leverage(std::nullopt, "20")), (Json{{"leverage", 20}}));
  EXPECT_EQ(sim.leverage(USD, KEY), 20);
  EXPECT_EQ(refusal(swap->adjust_leverage(std::nullopt, 0)).get_code(), 304);
  EXPECT_EQ(refusal(swap->adjust_leverage()).get_code(), 304);

  EXPECT_EQ(run(swap->get_margin_mode()), (Json{{"margin_type", "CROSSED"}, {"margin_mode", "cross"}}));
  EXPECT_EQ(run(swap->adjust_margin_type(std::nullopt, "ISOLATED")), (Json{{"margin_type", "ISOLATED"}}));
  EXPECT_TRUE(sim.isolated(USD, KEY));
  EXPECT_EQ(refusal(swap->adjust_margin_type(std::nullopt, "crossed")).get_code(), 304);

  EXPECT_EQ(run(swap->get_position_mode()), (Json{{"position_model", "false"}}));
  EXPECT_EQ(run(swap->adjust_position_model(std::nullopt, "true")), (Json{{"position_model", "true"}}));
  EXPECT_TRUE(sim.hedge_mode(KEY));
  EXPECT_EQ(refusal(swap->adjust_position_model(std::nullopt, true)).get_code(), 304);
  // Not while the account holds a contract.
  placed(USD, "bid", 0, 1, "open", false, "market");
  EXPECT_EQ(refusal(swap->adjust_position_model(std::nullopt, "false")).get_code(), 11002);
  EXPECT_EQ(refusal(swap->adjust_margin_type(std::nullopt, "CROSSED")).get_code(), 304);

  for (const char* contract_only : {"get_leverage", "get_margin_mode", "get_position_mode", "fund_history"}) {
    SCOPED_TRACE(contract_only);
    EXPECT_EQ(refusal(market(SPOT)->send_request(Json{{"method", contract_only}})).get_code(), 10018);
  }
}

// What a hedge reads before it trades: the margin mode of its swap in both
// spellings, and a switch to cross that the venue refuses leaving the pair
// isolated, so that a later read still asks for the switch.
TEST_F(SimFirstGen, TheMarginModeReadFollowsTheSwitchAndARefusedSwitchChangesNothing) {
  struct Case {
    const char* name;
    const char* identifier;
    bool isolated;
    const char* margin_type;
    const char* margin_mode;
  };
  const std::vector<Case> cases = {
      {"binance cross", USD, false, "CROSSED", "cross"},
      {"binance isolated", USD, true, "ISOLATED", "isolated"},
      {"okx isolated", OKX_SWAP, true, "ISOLATED", "isolated"},
      {"okx cross", OKX_SWAP, false, "CROSSED", "cross"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_isolated(c.identifier, c.isolated, KEY);
    EXPECT_EQ(run(market(c.identifier)->get_margin_mode()),
              (Json{{"margin_type", c.margin_type}, {"margin_mode", c.margin_mode}}));
  }

  sim.set_isolated(USD, true, KEY);
  SimFailure refused = support::strategy_e2e::failure(SimFault::refused, "setMarginMode");
  refused.refusal_code = 10005;
  sim.inject(refused);
  EXPECT_EQ(refusal(market(USD)->adjust_margin_type(std::nullopt, "CROSSED")).get_code(), 10005);
  EXPECT_TRUE(sim.isolated(USD, KEY));
  EXPECT_EQ(run(market(USD)->get_margin_mode())["margin_mode"], "isolated");
  // The venue takes the next one.
  EXPECT_EQ(run(market(USD)->adjust_margin_type(std::nullopt, "CROSSED")), (Json{{"margin_type", "CROSSED"}}));
  EXPECT_EQ(run(market(USD)->get_margin_mode())["margin_mode"], "cross");
}

// On an OKX pair, spot as well as swap, the position-mode read is the
// account's configuration: its level as text and its position mode, each
// account its own. A Binance contract keeps the relay's one key.
TEST_F(SimFirstGen, TheOkxPositionModeReadIsTheAccountsConfigurationOnSpotAndSwap) {
  struct Case {
    const char* name;
    const char* identifier;
    std::optional<int> level;  // none: never set
    bool hedge;
    const char* acct_lv;
    const char* pos_mode;
  };
  const std::vector<Case> cases = {
      {"swap, an account never set", OKX_SWAP, std::nullopt, false, "2", "net_mode"},
      {"spot, an account never set", OKX_SPOT, std::nullopt, false, "2", "net_mode"},
      {"spot, simple mode", OKX_SPOT, 1, false, "1", "net_mode"},
      {"swap, simple mode", OKX_SWAP, 1, false, "1", "net_mode"},
      {"spot, multi-currency margin, two-way", OKX_SPOT, 3, true, "3", "long_short_mode"},
      {"swap, portfolio margin, two-way", OKX_SWAP, 4, true, "4", "long_short_mode"},
  };
  int accounts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "mode-" + std::to_string(++accounts);
    if (c.level) sim.set_account_level(*c.level, key);
    sim.set_hedge_mode(c.hedge, key);
    const Json row = Json{{"acctLv", c.acct_lv}, {"posMode", c.pos_mode}};
    EXPECT_EQ(run(market(c.identifier, key)->get_position_mode()),
              (Json{{"position_model", c.hedge ? "true" : "false"}, {"info", Json::array({row})}}));
  }
  // The level is the account's: the fixture's key reads its own, not the last case's.
  EXPECT_EQ(run(market(OKX_SPOT)->get_position_mode())["info"][0]["acctLv"], "2");
  sim.set_account_level(1, KEY);
  EXPECT_EQ(run(market(OKX_SWAP)->get_position_mode())["info"][0]["acctLv"], "1");
  EXPECT_EQ(run(market(USD)->get_position_mode()), (Json{{"position_model", "false"}}));
  // The position-mode switch stays a contract's.
  EXPECT_EQ(refusal(market(OKX_SPOT)->adjust_position_model(std::nullopt, "true")).get_code(), 10018);
}

// Funding settled on an OKX swap is listed for the account that held it,
// under the swap's symbol, at the settlement's milliseconds, a long paying
// and a short receiving at a rate above 0; nothing of another pair shows.
TEST_F(SimFirstGen, FundingSettledOnAnOkxSwapIsListedUnderItsSymbol) {
  sim.set_hedge_mode(true, "fg-2");
  sim.set_futures_balance("USDT", 1000, "fg-2");
  placed(OKX_SWAP, "bid", 0, 5, "open", false, "market");          // 5 x 0.01 BTC at 20000: 1000
  placed(OKX_SWAP, "ask", 0, 3, "open", false, "market", "fg-2");  // 600
  sim.add_funding_entry({KEY, USD, "ETHUSDT", "USDT", -0.5, now - 1000});
  sim.set_funding(OKX_SWAP, 0.0002);
  const double wallet = sim.margin("USDT", KEY).wallet;
  sim.settle_funding(OKX_SWAP);
  now += 28'800'000;
  sim.settle_funding(OKX_SWAP);

  struct Case {
    const char* name;
    std::string key;
    Json start_time;
    std::vector<std::int64_t> times;
    double income;
  };
  const std::int64_t first = now - 28'800'000;
  const std::vector<Case> cases = {
      {"the long, all of it", KEY, nullptr, {first, now}, -0.2},
      {"the long, from the second", KEY, first + 1, {now}, -0.2},
      {"the short, from the first in milliseconds", "fg-2", first, {first, now}, 0.12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json lists = run(market(OKX_SWAP, c.key)->get_fund_history(std::nullopt, c.start_time))["lists"];
    ASSERT_EQ(lists.size(), c.times.size());
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(lists[i], (Json{{"symbol", "BTC-USDT-SWAP"}, {"type", "fund"}, {"income", c.income},
                                {"asset", "USDT"}, {"time", c.times[i]}}));
    }
  }
  EXPECT_NEAR(sim.margin("USDT", KEY).wallet, wallet - 0.4, 1e-9);
}

TEST_F(SimFirstGen, FeesAndFundingReadThePair) {
  EXPECT_EQ(run(market(USD)->get_trade_fee()),
            (Json{{"open_maker", 0.0002}, {"open_taker", 0.0005}, {"close_maker", 0.0002}, {"close_taker", 0.0005}}));
  // The host's funding record, the relay's own route.
  EXPECT_EQ(run(market(USD)->get_fund_ratio())["fund_ratio"], 0.0001);

  for (const std::int64_t time : {now - 7'200'000, now - 3'600'000}) {
    sim.add_funding_entry({KEY, USD, "ETHUSDT", "USDT", -0.5, time});
  }
  struct Case {
    const char* name;
    Json start_time;
    std::size_t listed;
  };
  const std::vector<Case> cases = {
      {"all of them", nullptr, 2},
      {"from a time in milliseconds", now - 3'600'000, 1},
      {"from a time in seconds", (now - 3'600'000) / 1000, 1},
      {"from now", now, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json lists = run(market(USD)->get_fund_history(std::nullopt, c.start_time))["lists"];
    ASSERT_EQ(lists.size(), c.listed);
    if (c.listed > 0) {
      EXPECT_EQ(lists.back(), (Json{{"symbol", "ETHUSDT"}, {"type", "fund"}, {"income", -0.5}, {"asset", "USDT"},
                                    {"time", now - 3'600'000}}));
    }
  }
}

TEST_F(SimFirstGen, MalformedPlacementsAreRefusedAsTheRelayWould) {
  struct Case {
    const char* name;
    Json descriptor;
    int code;
  };
  const Json good = Json{{"method", "create_order"}, {"db_key", USD},          {"price", "1900"}, {"amount", "1"},
                         {"post_only", false},       {"side", "bid"},         {"op", "open"},   {"price_type", "limit"}};
  auto with = [&good](const Json& changes) {
    Json out = good;
    for (const auto& [key, value] : changes.items()) out[key] = value;
    return out;
  };
  const std::vector<Case> cases = {
      {"a side of buy", with({{"side", "buy"}}), 304},
      {"an op of neither", with({{"op", "both"}}), 304},
      {"a price type of its own", with({{"price_type", "ioc"}}), 304},
      {"a post-only market order", with({{"price_type", "market"}, {"post_only", true}}), 304},
      {"a post-only flag that is text", with({{"post_only", "true"}}), 304},
      {"no amount", with({{"amount", nullptr}}), 304},
      {"a limit without a price", with({{"price", nullptr}}), 304},
      {"a pair not listed", with({{"db_key", "xrp_usdt:binance"}}), 10018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(market(USD)->send_request(c.descriptor)).get_code(), c.code);
  }
  EXPECT_TRUE(sim.orders().empty());
  // The request is kept as the engine sent it; the relay's client id is its own.
  EXPECT_FALSE(sim.requests("createOrder").front().contains("client_id"));
}

}  // namespace
