// The simulated exchange on its own (matching, balances, refusals, the price
// path, what it publishes) and under the real Binance spot data-access object,
// whose requests reach it through a channel that hands each descriptor to the
// exchange as the host would.
#include "support/sim_dao_fixture.h"
#include "support/sim_exchange.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/binance_dao_test_support.h"
#include "dao_v2/exchange/binance/v1/spot.h"
#include "exchange/socket.h"
#include "lib/json_util.h"
#include "model/order_model.h"
#include "model/order_trade.h"

namespace {

using lib::Json;
using support::SimError;
using support::SimExchange;
using support::SimFailure;
using support::SimFault;
using support::SimOrder;
using support::SimPair;
using support::SimPlacement;

// The identifier is the key used across the exchange's calls and in the "data" of its frames;
// "BTCUSDT" is the symbol that forwarded requests carry for the same pair. The two must stay
// matched with btc_pair(), or a request would be looked up under a symbol nobody listed.
constexpr const char* BTC = "btc_usdt:binance";

// The maker and taker fees differ so that a balance shows which role was charged: 1 BTC bought at
// rest leaves 2.999 in the account, the same amount taken at once leaves 2.998. The limits not set
// here keep the defaults of SimPair, and several tests lean on them: prices rounded to 0.01, and
// the refusals of an amount of 0.00001 and a price of 0.001.
SimPair btc_pair() {
  SimPair pair;
  pair.identifier = BTC;
  pair.symbol = "BTCUSDT";
  pair.coin = "btc";
  pair.currency = "usdt";
  pair.maker_fee = 0.001;
  pair.taker_fee = 0.002;
  return pair;
}

// An argument left empty is a field the order does not carry: a market order has no price, and a
// market buy by value has a quote amount but no amount. The identifier is fixed to BTC, so a test
// that wants another pair has to overwrite it on the result.
SimPlacement placement(const char* side, const char* type, std::optional<double> price, std::optional<double> amount,
                       std::optional<double> quote_amount = std::nullopt, std::string client_id = "") {
  SimPlacement out;
  out.identifier = BTC;
  out.side = side;
  out.type = type;
  out.price = price;
  out.amount = amount;
  out.quote_amount = quote_amount;
  out.client_id = std::move(client_id);
  return out;
}

// A BTC/USDT exchange at 100 with 1000 USDT and 2 BTC in the default account.
std::unique_ptr<SimExchange> funded_exchange(SimExchange::Options options = {}) {
  // The pair is listed before its price is set. With a clock in the options, that clock is read
  // during this call, so the opening 100 belongs to the minute at which the test starts its clock,
  // and the candle tests count on it. Tests that look at published trades first call
  // take_trades_frame() to drop what this setup produced.
  auto sim = std::make_unique<SimExchange>(std::move(options));
  sim->add_pair(btc_pair());
  sim->set_balance("USDT", 1000);
  sim->set_balance("BTC", 2);
  sim->set_price(BTC, 100);
  return sim;
}

// Turns the outcome into one number that a table can hold: the code of the SimError, or 200 when
// the order was taken. In the 200 case the order really is placed on `sim` and keeps its funds, so
// this is no dry run.
int refusal_code(SimExchange& sim, const SimPlacement& wanted) {
  try {
    sim.place(wanted);
  } catch (const SimError& e) {
    return e.code;
  }
  return 200;
}

// None when `price` is 0, else one fill at that price and role.
void expect_single_fill(const std::vector<support::SimFill>& fills, double price, bool maker) {
  if (price == 0) {
    EXPECT_TRUE(fills.empty());
    return;
  }
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on. That
  // keeps the index below it in range, but a caller that indexes the fills itself has to check the
  // size again.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_DOUBLE_EQ(fills[0].price, price);
  EXPECT_EQ(fills[0].maker, maker);
}

// Expected totals follow from 1000 USDT and 2 BTC. A buy of 1 resting at 95 costs 95 and pays
// 0.001 BTC: 905 and 2.999. A sell of 1 at 105 brings 105 less 0.105: 1104.895. A market buy for
// 250 at 100 gets 2.5 less 0.005 BTC: 4.495. A market sell of 0.5 brings 50 less 0.1: 1049.9.
TEST(SimExchangeMatching, OrdersFillWhereThePricePathReachesThemAndBalancesFollow) {
  struct Case {
    const char* name;
    SimPlacement order;
    std::vector<double> path;  // prices after the placement
    const char* state;
    double fill_price;  // 0: no fill
    bool maker;
    double usdt_total;
    double btc_total;
  };
  const std::vector<Case> cases = {
      {"a resting buy fills at its own price when the path comes down to it",
       placement("buy", "limit", 95, 1), {97, 95}, "closed", 95, true, 905, 2.999},
      {"a gap through a resting buy still fills it at its own price",
       placement("buy", "limit", 95, 1), {90}, "closed", 95, true, 905, 2.999},
      {"a path that moves away leaves it resting", placement("buy", "limit", 95, 1), {99, 101}, "open", 0, false, 1000, 2},
      {"a resting sell fills at its own price when the path comes up",
       placement("sell", "limit", 105, 1), {104, 110}, "closed", 105, true, 1104.895, 1},
      {"a marketable buy trades at once at the price it finds", placement("buy", "limit", 120, 1), {}, "closed", 100,
       false, 900, 2.998},
      {"a market buy by value trades at the current price", placement("buy", "market", std::nullopt, std::nullopt, 250),
       {}, "closed", 100, false, 750, 4.495},
      {"a market sell by amount trades at the current price", placement("sell", "market", std::nullopt, 0.5), {},
       "closed", 100, false, 1049.9, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = funded_exchange();
    const SimOrder placed = sim->place(c.order);
    // Resting orders are matched inside set_price(), so the order has to be read again afterwards;
    // `placed` is a copy from the moment of placement. A price equal to the limit is enough: the
    // path 97, 95 closes the buy at 95.
    for (double price : c.path) sim->set_price(BTC, price);
    const SimOrder order = *sim->order(placed.id);
    EXPECT_EQ(order.state, c.state);
    const auto fills = sim->fills(placed.id);
    expect_single_fill(fills, c.fill_price, c.maker);
    // Guards the indexing below, since a failed size check in expect_single_fill() does not stop
    // this test.
    if (c.fill_price != 0 && fills.size() == 1u) {
      // The fee is charged in the asset the order receives.
      EXPECT_EQ(fills[0].fee_coin, c.order.side == std::string("buy") ? "BTC" : "USDT");
      // Holds for the buy by value too, which was placed without an amount: 250 at 100 makes both
      // the amount and the filled part 2.5.
      EXPECT_DOUBLE_EQ(order.filled, order.amount);
    }
    // These are totals, which count held funds as well. That is why the order left resting still
    // shows 1000 and 2; the amounts set aside appear in `free`, checked in the next test.
    EXPECT_NEAR(sim->balance("usdt").total, c.usdt_total, 1e-9);
    EXPECT_NEAR(sim->balance("btc").total, c.btc_total, 1e-9);
  }
}

// A buy holds amount times limit in the currency, a sell holds its amount in the coin. Here 2 at
// 90 holds 180 and leaves 820 USDT free, and 1.5 held by the sell leaves 0.5 BTC free. Totals move
// with fills, free balances with placements and cancels.
TEST(SimExchangeMatching, OpenOrdersHoldFundsUntilTheyFillOrAreCancelled) {
  auto sim = funded_exchange();
  const SimOrder buy = sim->place(placement("buy", "limit", 90, 2));
  const SimOrder sell = sim->place(placement("sell", "limit", 110, 1.5));
  EXPECT_DOUBLE_EQ(sim->balance("USDT").free, 820);
  EXPECT_DOUBLE_EQ(sim->balance("BTC").free, 0.5);
  // What is held cannot be spent twice.
  EXPECT_EQ(refusal_code(*sim, placement("sell", "limit", 120, 1)), 10006);
  // 10 at 91 needs 910: less than the total of 1000 but more than the 820 free, so the check has
  // to be made against the free balance.
  EXPECT_EQ(refusal_code(*sim, placement("buy", "limit", 91, 10)), 10006);

  // The part trades at the order's own limit, as no price is given: 0.5 at 90 takes 45 from the
  // total. Free stays at 820, because the 45 spent came out of the 180 held, leaving 1.5 times 90,
  // or 135.
  sim->fill_order(buy.id, 0.5);
  EXPECT_EQ(sim->order(buy.id)->state, "partial_filled");
  EXPECT_DOUBLE_EQ(sim->balance("USDT").total, 955);
  EXPECT_DOUBLE_EQ(sim->balance("USDT").free, 820);  // 135 still held for the 1.5 left

  const SimOrder cancelled = sim->cancel("", buy.id);
  EXPECT_EQ(cancelled.state, "partial_canceled");
  EXPECT_DOUBLE_EQ(sim->balance("USDT").free, 955);
  // A finished order is unknown to a cancel, as on the venue.
  EXPECT_THROW(sim->cancel("", buy.id), SimError);
  sim->cancel("", sell.id);
  EXPECT_DOUBLE_EQ(sim->balance("BTC").free, sim->balance("BTC").total);
  EXPECT_TRUE(sim->open_orders().empty());
  // Nothing fills once cancelled.
  sim->set_price(BTC, 80);
  // The one fill is the 0.5 made on demand. The price of 80 lies under the buy's limit of 90 and
  // would have filled the remaining 1.5 had the cancel left the order in the matching.
  EXPECT_EQ(sim->fills().size(), 1u);
}

// A refusal has to leave no order behind and exactly one entry in refusals(), which is why the
// table runs on a fresh exchange per case. The first case asks for 20 at 90, or 1800, against 1000
// held; the post-only buy at 101 would cross the price of 100.
TEST(SimExchangeMatching, RefusalsPlaceNothing) {
  struct Case {
    const char* name;
    SimPlacement order;
    int code;
  };
  SimPlacement unknown = placement("buy", "limit", 90, 1);
  unknown.identifier = "eth_usdt:binance";
  const std::vector<Case> cases = {
      {"more than the account holds", placement("buy", "limit", 90, 20), 10006},
      {"below the pair's minimum amount", placement("buy", "limit", 90, 0.00001), 10010},
      {"a pair the exchange does not list", unknown, 10018},
      {"a post-only order that would trade", placement("buy", "limit_maker", 101, 1), 10024},
      {"a price below the pair's minimum", placement("buy", "limit", 0.001, 1), 10016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = funded_exchange();
    EXPECT_EQ(refusal_code(*sim, c.order), c.code);
    EXPECT_TRUE(sim->orders().empty());
    ASSERT_EQ(sim->refusals().size(), 1u);
    EXPECT_EQ(sim->refusals()[0].code, c.code);
  }
  // The client id makes a placement repeatable without harm: the second one with the same id is
  // refused with 304 and the first order stays as the single one.
  auto sim = funded_exchange();
  sim->place(placement("buy", "limit", 90, 1, std::nullopt, "cid-1"));
  EXPECT_EQ(refusal_code(*sim, placement("buy", "limit", 90, 1, std::nullopt, "cid-1")), 304);
  EXPECT_EQ(sim->orders().size(), 1u);
}

TEST(SimExchangePricePath, ARandomWalkIsSeededBoundedAndRoundedAndFillsWhatItCrosses) {
  // Builds a new exchange for a seed, queues 200 steps from 100 and takes them until advance()
  // returns false, which is how an empty queue is reported. The collected prices are what the
  // caller compares.
  auto walk = [](std::uint64_t seed) {
    SimExchange::Options options;
    options.seed = seed;
    auto sim = funded_exchange(options);
    sim->random_walk(BTC, 200, 0.01);
    std::vector<double> prices;
    while (sim->advance(BTC)) prices.push_back(*sim->price(BTC));
    return prices;
  };
  const std::vector<double> first = walk(7);
  ASSERT_EQ(first.size(), 200u);
  // Compared as exact doubles, so a seed has to give the same path bit for bit and not merely a
  // close one. A change in how the walk draws or rounds its steps is fine as long as two runs
  // still agree.
  EXPECT_EQ(walk(7), first);
  EXPECT_NE(walk(8), first);
  double last = 100;
  std::set<double> seen;
  for (double price : first) {
    // The step is bounded by 0.01 of the price. The extra 0.0001 is room for rounding: at a price
    // near 100, rounding to 0.01 shifts it by up to 0.005, which is 0.00005 of it, and both prices
    // in the ratio are rounded.
    EXPECT_LE(std::fabs(price / last - 1), 0.01 + 0.0001) << price << " after " << last;
    EXPECT_DOUBLE_EQ(price, std::round(price * 100) / 100);
    seen.insert(price);
    last = price;
  }
  // Without this, a walk that stood still or flipped between two prices would pass the bound and
  // the rounding checks.
  EXPECT_GT(seen.size(), 20u);

  // A scripted path is taken one price per step, and what it crosses fills.
  auto sim = funded_exchange();
  const SimOrder buy = sim->place(placement("buy", "limit", 98, 1));
  const SimOrder sell = sim->place(placement("sell", "limit", 102, 1));
  // One step at a time: 99 reaches neither order, 97.5 passes the buy at 98, 101 stops short of
  // the sell at 102, and 103 passes it. The queue is then empty and the last advance() returns
  // false.
  sim->script_prices(BTC, {99, 97.5, 101, 103});
  EXPECT_EQ(sim->queued_prices(BTC), 4u);
  EXPECT_EQ(sim->advance_all(), 1);
  EXPECT_EQ(sim->order(buy.id)->state, "open");
  sim->advance(BTC);
  EXPECT_EQ(sim->order(buy.id)->state, "closed");
  EXPECT_EQ(sim->order(sell.id)->state, "open");
  sim->advance(BTC);
  sim->advance(BTC);
  EXPECT_EQ(sim->order(sell.id)->state, "closed");
  EXPECT_FALSE(sim->advance(BTC));
}

// The decoder asks such an object which channels and pairs to keep. Saying yes to everything lets
// a test count items() and so learn what the frame really held; a narrower filter would hide a
// pair published by mistake.
struct Wanted : exchange::socket::FrameDecoder::Wanted {
  bool any(std::string_view) const override { return true; }
  bool wants(std::string_view, std::string_view) const override { return true; }
};

TEST(SimExchangePublishing, ItsFramesDecodeAsTheDataServersToTheCurrentPrices) {
  auto sim = funded_exchange();
  SimPair eth = btc_pair();
  eth.identifier = "eth_usdt:binance";
  eth.symbol = "ETHUSDT";
  eth.coin = "ETH";
  // Gives this pair a tick of 0.1 beside the 0.01 of BTC, so the depth check below shows that
  // levels are spaced by the precision of their own pair.
  eth.price_precision = 1;
  sim->add_pair(eth);
  sim->set_price(BTC, 101.5);
  sim->set_price("eth_usdt:binance", 20);
  // Drops the trades made while the prices were being set up. The move from 101.5 to 101 that
  // follows is then the one trade left for the check at the end.
  sim->take_trades_frame();
  sim->set_price(BTC, 101);

  exchange::socket::FrameDecoder decoder;
  Wanted wanted;
  using Type = exchange::socket::FrameDecoder::Type;
  // The frame goes through its JSON text and the engine's own decoder, so a field the real reader
  // cannot take fails here. A new decode replaces items(), and what a test wants from a frame must
  // be read before the next call.
  const auto decode = [&](const Json& frame) { return decoder.decode(lib::json_util::encode(frame, ""), false, wanted); };

  ASSERT_EQ(decode(sim->ticker_frame()), Type::ticker);
  ASSERT_EQ(decoder.items().size(), 2u);
  for (const auto& item : decoder.items()) {
    const Json ticker = decoder.ticker(item).to_json();
    EXPECT_EQ(ticker.value("last", Json()), item.identifier == BTC ? "101.0" : "20.0") << item.identifier;
  }

  ASSERT_EQ(decode(sim->depth_frame()), Type::depth);
  ASSERT_EQ(decoder.items().size(), 2u);
  for (const auto& item : decoder.items()) {
    const auto& book = decoder.book(item);
    ASSERT_EQ(book.bids.size(), 5u);
    ASSERT_EQ(book.asks.size(), 5u);
    const double price = item.identifier == BTC ? 101 : 20;
    const double tick = item.identifier == BTC ? 0.01 : 0.1;
    // With no book set, the top sits one tick to either side of the last trade: 100.99 and 101.01
    // for BTC, 19.9 and 20.1 for the other pair. Bids then fall and asks rise from there.
    EXPECT_NEAR(book.bids[0].price, price - tick, 1e-9);
    EXPECT_NEAR(book.asks[0].price, price + tick, 1e-9);
    EXPECT_GT(book.bids[0].price, book.bids[4].price);
    EXPECT_LT(book.asks[0].price, book.asks[4].price);
  }

  // Trades: each move once, the down move as a sell.
  ASSERT_EQ(decode(sim->take_trades_frame()), Type::trades);
  ASSERT_EQ(decoder.items().size(), 1u);
  const Json trades = decoder.trades(decoder.items()[0]).to_json();
  ASSERT_EQ(trades.size(), 1u) << lib::json_util::encode(trades, "");
  EXPECT_EQ(trades[0].value("price", Json()), "101.0");
  EXPECT_EQ(trades[0].value("trade_type", Json()), "ask");
  // Taking the frame empties the queue, so a trade is published once and a second take finds no
  // data. A test that calls it twice has to keep the first result.
  EXPECT_TRUE(sim->take_trades_frame()["data"].empty());
}

// A fill the price path did not make is what the venue's trades show: one
// public trade at the fill's price and amount, the taker on the other side,
// the last price left where it was.
TEST(SimExchangePublishing, AFillThePathDidNotMakeGoesOutAsATrade) {
  auto sim = funded_exchange();
  const SimOrder buy = sim->place(placement("buy", "limit", 90, 2));
  const SimOrder sell = sim->place(placement("sell", "limit", 110, 1));
  sim->take_trades_frame();
  // Reduces the frame to price, amount and side, leaving out fields that change from run to run or
  // do not matter here. Calling it takes the trades, so two calls in a row do not return the same
  // list.
  auto published = [&sim] {
    Json out = Json::array();
    const Json frame = sim->take_trades_frame();
    for (const auto& [pair, trades] : frame["data"].items()) {
      for (const Json& trade : trades) out.push_back(Json::array({trade["price"], trade["amount"], trade["trade_type"]}));
    }
    return out;
  };
  // The resting buy is the maker, so the public trade is reported from the seller's side as "ask":
  // 0.5 at 90. The last price stays at 100 because a fill on demand is not a step of the price
  // path.
  ASSERT_TRUE(sim->fill_order(buy.id, 0.5));
  EXPECT_EQ(published(), Json::array({Json::array({"90.0", "0.5", "ask"})}));
  EXPECT_EQ(sim->price(BTC), 100);
  // Quotes that reach the sell fill it whole.
  sim->set_book(BTC, 109, 109.5);
  // The bid of 110.2 reaches the sell at 110, while the 109 before it did not. The fill is the
  // whole 1 at the order's own 110, and as the taker was a buyer the trade reads "bid".
  sim->set_book(BTC, 110.2, 110.5);
  EXPECT_EQ(sim->order(sell.id)->state, "closed");
  EXPECT_EQ(published(), Json::array({Json::array({"110.0", "1.0", "bid"})}));
  sim->clear_book(BTC);
  // A fill by the path's own trade adds none.
  sim->set_price(BTC, 89);
  EXPECT_EQ(sim->order(buy.id)->state, "closed");
  // The price of 89 closes the 1.5 left of the buy. The trade that moved the price is already
  // public, so publishing the fill as well would show the same trade twice.
  EXPECT_EQ(published().size(), 1u);
}

// ---- a book set apart from the last trade

TEST(SimExchangeBook, TakersTradeAgainstTheSetQuotesAndRestingOrdersFillWhereTheOppositeQuoteReachesThem) {
  struct Case {
    const char* name;
    SimPlacement order;
    std::optional<support::SimQuote> then;  // the book moved after the placement
    const char* state;
    double fill_price;  // 0: no fill
    bool maker;
    double filled;
  };
  // The last trade stays at 100 throughout; the book is 99 / 101.
  const std::vector<Case> cases = {
      {"a buy over the last trade but under the ask rests", placement("buy", "limit", 100.5, 1), std::nullopt, "open",
       0, false, 0},
      {"a sell under the last trade but over the bid rests", placement("sell", "limit", 99.5, 1), std::nullopt, "open",
       0, false, 0},
      {"a buy at the ask takes it", placement("buy", "limit", 101, 1), std::nullopt, "closed", 101, false, 1},
      {"a buy over the ask takes at the ask, not its limit", placement("buy", "limit", 103, 1), std::nullopt, "closed",
       101, false, 1},
      {"a market sell takes the bid", placement("sell", "market", std::nullopt, 0.5), std::nullopt, "closed", 99, false,
       0.5},
      {"a market buy by value is sized at the ask", placement("buy", "market", std::nullopt, std::nullopt, 202),
       std::nullopt, "closed", 101, false, 2},
      {"a post-only buy under the ask rests", placement("buy", "limit_maker", 100.9, 1), std::nullopt, "open", 0,
       false, 0},
      {"a resting buy the ask comes down to fills at its own price", placement("buy", "limit", 100.5, 1),
       support::SimQuote{100, 100.4}, "closed", 100.5, true, 1},
      {"a resting sell the bid rises to fills at its own price", placement("sell", "limit", 101.5, 1),
       support::SimQuote{101.6, 101.8}, "closed", 101.5, true, 1},
      {"a bid rising past a resting buy leaves it resting: the buy is not in the book",
       placement("buy", "limit", 100.5, 1), support::SimQuote{100.6, 100.8}, "open", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = funded_exchange();
    // Set before the placement, so that the order meets 99 / 101. Placed first, a buy at 100.5
    // would have met the last trade of 100 and filled at once.
    sim->set_book(BTC, 99, 101);
    const SimOrder placed = sim->place(c.order);
    // SimQuote lists the bid first. Moving the book is what matches the resting order in the last
    // cases; the rows without a second book are judged on the placement alone.
    if (c.then) sim->set_book(BTC, c.then->bid, c.then->ask);
    const SimOrder order = *sim->order(placed.id);
    EXPECT_EQ(order.state, c.state);
    EXPECT_DOUBLE_EQ(order.filled, c.filled);
    expect_single_fill(sim->fills(placed.id), c.fill_price, c.maker);
    EXPECT_EQ(sim->price(BTC), 100.0) << "the book moves no trade";
  }
  // A post-only order that would take the set ask is refused.
  auto sim = funded_exchange();
  // A post-only order exactly at the opposite quote counts as one that would trade. One tick less
  // is not tested here, but the table shows a post-only buy at 100.9 resting under the ask of 101.
  sim->set_book(BTC, 99, 101);
  EXPECT_EQ(refusal_code(*sim, placement("buy", "limit_maker", 101, 1)), 10024);
  EXPECT_EQ(refusal_code(*sim, placement("sell", "limit_maker", 99, 1)), 10024);
  // A market buy is paid for at the ask: 9.95 at 101 is over the 1000 held, at the last trade it is not.
  EXPECT_EQ(refusal_code(*sim, placement("buy", "market", std::nullopt, 9.95)), 10006);
}

TEST(SimExchangeBook, TheBookIsPublishedFromTheSetQuotesWithoutTheOwnOrdersUntilCleared) {
  auto sim = funded_exchange();
  // Placed while the last trade is 100, so it rests at 99.5. The ask of 101 set next does not
  // reach it, and the order stays open above the set bid of 99, which is the situation the
  // published book is checked in.
  const SimOrder buy = sim->place(placement("buy", "limit", 99.5, 1));
  sim->set_book(BTC, 99, 101);
  EXPECT_EQ(sim->order(buy.id)->state, "open");

  exchange::socket::FrameDecoder decoder;
  Wanted wanted;
  using Type = exchange::socket::FrameDecoder::Type;
  // This lambda returns a value, and the fatal ASSERT macros do not compile in a function that
  // does. It therefore records failures with EXPECT and returns {0, 0} before an index could go
  // out of range; that pair matches none of the expected tops.
  auto published_top = [&]() -> std::pair<double, double> {
    EXPECT_EQ(decoder.decode(lib::json_util::encode(sim->depth_frame(), ""), false, wanted), Type::depth);
    EXPECT_EQ(decoder.items().size(), 1u);
    if (decoder.items().size() != 1u) return {0, 0};
    const auto& book = decoder.book(decoder.items()[0]);
    EXPECT_EQ(book.bids.size(), 5u);
    EXPECT_EQ(book.asks.size(), 5u);
    if (book.bids.size() < 2u || book.asks.size() < 2u) return {0, 0};
    // Laid out a tick a level outward from the top.
    EXPECT_NEAR(book.bids[0].price - book.bids[1].price, 0.01, 1e-9);
    EXPECT_NEAR(book.asks[1].price - book.asks[0].price, 0.01, 1e-9);
    return {book.bids[0].price, book.asks[0].price};
  };
  // The resting buy at 99.5 outbids the set bid, yet the book shows the set one.
  EXPECT_EQ(published_top(), std::make_pair(99.0, 101.0));
  ASSERT_TRUE(sim->quote(BTC));
  EXPECT_DOUBLE_EQ(sim->quote(BTC)->bid, 99);
  EXPECT_DOUBLE_EQ(sim->quote(BTC)->ask, 101);
  ASSERT_EQ(decoder.decode(lib::json_util::encode(sim->ticker_frame(), ""), false, wanted), Type::ticker);
  EXPECT_EQ(decoder.ticker(decoder.items()[0]).to_json().value("last", Json()), "100.0");

  // A trade still fills what it reaches while the book stands.
  sim->set_price(BTC, 99.4);
  // The trade at 99.4 passes the buy at 99.5 although the set ask is still 101. Resting orders are
  // thus reached by either route, the price path or the quotes, and the trade leaves the published
  // 99 / 101 in place.
  EXPECT_EQ(sim->order(buy.id)->state, "closed");
  EXPECT_EQ(published_top(), std::make_pair(99.0, 101.0));

  // Cleared: back to a tick either side of the last trade, and takers trade at it.
  sim->clear_book(BTC);
  EXPECT_EQ(published_top(), std::make_pair(99.39, 99.41));
  const SimOrder taker = sim->place(placement("buy", "limit", 99.6, 1));
  // The published ask is now 99.41, yet the taker pays 99.4. Without a set book the ticks around
  // the last trade are for show, and trades are made at the last price itself.
  EXPECT_DOUBLE_EQ(sim->fills(taker.id).at(0).price, 99.4);

  // Quotes the exchange cannot hold are refused and change nothing.
  for (const auto& [bid, ask] : std::vector<std::pair<double, double>>{{101, 99}, {100, 100}, {0, 1}, {-1, 1}}) {
    EXPECT_THROW(sim->set_book(BTC, bid, ask), SimError) << bid << " / " << ask;
  }
  EXPECT_THROW(sim->set_book("eth_usdt:binance", 1, 2), SimError);
  // Still the tick under 99.4 derived after clear_book(), so a refused call did not leave half a
  // book behind. For a pair not listed, quote() gives an empty result where set_book() throws.
  EXPECT_DOUBLE_EQ(sim->quote(BTC)->bid, 99.39);
  EXPECT_FALSE(sim->quote("eth_usdt:binance"));
}

// ---- the age and source of a published book

TEST(SimExchangeBook, AFrozenBookKeepsItsTimeAndEachBookCarriesTheSourceSetForIt) {
  std::int64_t now = 1700000000000;
  SimExchange::Options options;
  // The exchange reads the test's variable through this reference, so adding to `now` moves its
  // time. The variable is declared before the exchange and so outlives it.
  options.clock = [&now] { return now; };
  auto sim = funded_exchange(options);
  SimPair eth = btc_pair();
  eth.identifier = "eth_usdt:binance";
  eth.symbol = "ETHUSDT";
  eth.coin = "ETH";
  sim->add_pair(eth);
  sim->set_price("eth_usdt:binance", 20);

  exchange::socket::FrameDecoder decoder;
  Wanted wanted;
  struct Published {
    std::int64_t time = 0;
    Json source;
    double bid = 0;
  };
  // The book of each pair as the engine's decoder reads it from the frame.
  auto published = [&]() {
    std::map<std::string, Published> out;
    EXPECT_EQ(decoder.decode(lib::json_util::encode(sim->depth_frame(), ""), false, wanted),
              exchange::socket::FrameDecoder::Type::depth);
    for (const auto& item : decoder.items()) {
      const auto& book = decoder.book(item);
      // A book without a time becomes -1, which no case expects, instead of raising an error here.
      // The source is kept as JSON so that its absence compares equal to null.
      out[item.identifier] = {static_cast<std::int64_t>(book.time.number().value_or(-1)), book.source.to_json(),
                              book.bids.empty() ? 0 : book.bids[0].price};
    }
    return out;
  };
  // One row holds an action and what both books must look like after it. The second pair is
  // checked in every row to show that an action on BTC leaves it alone; a null source means the
  // book carries none.
  struct Case {
    const char* name;
    std::function<void()> act;
    std::int64_t btc_time;
    Json btc_source;
    double btc_bid;
    std::int64_t eth_time;
    Json eth_source;
  };
  // Each case goes on from the one before it; the clock moves a second a case.
  const std::vector<Case> cases = {
      {"stamped with the time of publication, no source", [] {}, 1700000001000, nullptr, 99.99, 1700000001000,
       nullptr},
      {"a source set for one pair alone", [&] { sim->set_book_source(BTC, "market"); }, 1700000002000, "market",
       99.99, 1700000002000, nullptr},
      {"frozen now: the time stays while the clock goes on", [&] { sim->freeze_book(BTC); }, 1700000003000, "market",
       99.99, 1700000003000, nullptr},
      {"a frozen book's levels still follow the quotes", [&] { sim->set_book(BTC, 98, 102); }, 1700000003000,
       "market", 98, 1700000004000, nullptr},
      {"frozen at a time given, the other pair too", [&] {
         sim->freeze_book(BTC, 1699999000000);
         sim->freeze_book("eth_usdt:binance", 1699999500000);
       },
       1699999000000, "market", 98, 1699999500000, nullptr},
      {"unfrozen: stamped again; a new source replaces the old",
       [&] {
         sim->unfreeze_book(BTC);
         sim->set_book_source(BTC, "exchange");
       },
       1700000006000, "exchange", 98, 1699999500000, nullptr},
      {"an empty source takes it away", [&] { sim->set_book_source(BTC, ""); }, 1700000007000, nullptr, 98,
       1699999500000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock moves before the action, so a freeze without a time takes the new second. The
    // third case freezes BTC at 1700000003000; in the fourth the clock stands at 1700000004000,
    // the other pair follows it, and BTC keeps 1700000003000 while its bid changes to 98.
    now += 1000;
    // The actions build on each other: the book set to 98 / 102 in the fourth case is still there
    // in the last one. Moving or removing a row changes what the later rows must expect.
    c.act();
    const auto books = published();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books.at(BTC).time, c.btc_time);
    EXPECT_EQ(books.at(BTC).source, c.btc_source);
    EXPECT_DOUBLE_EQ(books.at(BTC).bid, c.btc_bid);
    EXPECT_EQ(books.at("eth_usdt:binance").time, c.eth_time);
    EXPECT_EQ(books.at("eth_usdt:binance").source, c.eth_source);
  }
  // The ticker keeps the clock's time: only the book is held back.
  EXPECT_EQ(sim->ticker_frame()["data"]["eth_usdt:binance"].value("timestamp", Json()), now);
  // A pair not listed is refused, and so is a funding rate for a spot pair.
  EXPECT_THROW(sim->freeze_book("xrp_usdt:binance"), SimError);
  // Listing is checked for these calls by throwing, unlike trade_unseen() and trade_spike(), which
  // the tests below call for an unlisted pair without an error.
  EXPECT_THROW(sim->set_book_source("xrp_usdt:binance", "market"), SimError);
  EXPECT_THROW(sim->set_funding(BTC, 0.001), SimError);
  EXPECT_THROW(sim->set_funding("xrp_usdt:binance", 0.001), SimError);
}

TEST(SimExchangeRelay, CandlesAreTheMinutesOfThePricePath) {
  // The clock counts milliseconds and the candles count seconds. Starting on a whole minute makes
  // the offsets below fall where they read: 10, 50 and 59 in the first minute, 61 in the second,
  // 150 in the third.
  std::int64_t clock = 1700000040000;  // a whole minute
  SimExchange::Options options;
  options.clock = [&clock] { return clock; };
  auto sim = funded_exchange(options);  // 100 at 0 s
  // The first candle also contains the opening 100, which lies between 99 and 104 and so shows in
  // neither. Its close is 101, the last price before the minute ended, and the 102 set two seconds
  // later starts the next candle.
  for (const auto& [at, price] : std::vector<std::pair<int, double>>{{10, 104}, {50, 99}, {59, 101}, {61, 102}, {150, 98}}) {
    clock = 1700000040000 + at * 1000;
    sim->set_price(BTC, price);
  }
  const Json expected = Json::parse(
      R"([{"time": 1700000040, "high": 104.0, "low": 99.0, "close": 101.0},)"
      R"( {"time": 1700000100, "high": 102.0, "low": 102.0, "close": 102.0},)"
      R"( {"time": 1700000160, "high": 98.0, "low": 98.0, "close": 98.0}])");
  // Comparing the dumped text also fixes the order of the fields and the number format: a high
  // written as 104 instead of 104.0 would fail.
  EXPECT_EQ(sim->candles(BTC, std::nullopt).dump(), expected.dump());
  // The start time is given in seconds and is inclusive: the candle stamped 1700000100 is returned
  // together with the one after it.
  EXPECT_EQ(sim->candles(BTC, 1700000100).size(), 2u);
}

TEST(SimExchangeRelay, AnUnseenTradeMarksItsCandleAloneAndAClockRunAheadStampsLaterMinutes) {
  std::int64_t clock = 1700000040000;
  SimExchange::Options options;
  options.clock = [&clock] { return clock; };
  auto sim = funded_exchange(options);  // 100 at 0 s
  sim->take_trades_frame();
  clock += 5000;
  // The two trades widen the candle to 107 and 93 and do nothing else: the close stays 100, the
  // price stays 100, and nothing is published. This lets a test make candles disagree with what
  // the engine saw in the frames.
  sim->trade_unseen(BTC, 93);
  sim->trade_unseen(BTC, 107);
  sim->trade_unseen("eth_usdt:binance", 50);  // not listed
  EXPECT_EQ(sim->price(BTC), 100);
  EXPECT_TRUE(sim->open_orders().empty());
  // An exchange with no pairs gives the reference for an empty trades frame. The opening price was
  // taken out of the queue above, or it would show up here.
  EXPECT_EQ(sim->take_trades_frame().dump(), SimExchange().take_trades_frame().dump());
  // A minute and a half ahead: the next price stands in the next minute's candle.
  sim->advance_clock(std::chrono::milliseconds(90000));
  // The clock stood 5 s into the test; 90 s on top make 1700000040000 + 95000. That lies in the
  // minute stamped 1700000100, where the 101 set next opens a candle of its own.
  EXPECT_EQ(sim->now_ms(), 1700000135000);
  sim->set_price(BTC, 101);
  const Json expected = Json::parse(
      R"([{"time": 1700000040, "high": 107.0, "low": 93.0, "close": 100.0},)"
      R"( {"time": 1700000100, "high": 101.0, "low": 101.0, "close": 101.0}])");
  EXPECT_EQ(sim->candles(BTC, std::nullopt).dump(), expected.dump());
}

// A spike: the trades frame shows the spike and the return to the last
// price, the candle counts it, the ticker and the resting orders never see it.
TEST(SimExchangePublishing, ASpikeShowsInTheTradesAndTheCandleButLeavesThePriceAndTheOrders) {
  std::int64_t clock = 1700000040000;
  SimExchange::Options options;
  options.clock = [&clock] { return clock; };
  auto sim = funded_exchange(options);
  const SimOrder sell = sim->place(placement("sell", "limit", 110, 1));
  sim->take_trades_frame();
  // A spike is published as two trades, out and back. After 120 and 85 the frame therefore reads
  // 120, 100, 85, 100, and the candle closes at 100 with both extremes in it. The sell at 110
  // stays open though 120 is past it, since resting orders are matched by the price path and not
  // by this.
  sim->trade_spike(BTC, 120);
  sim->trade_spike(BTC, 85);
  sim->trade_spike("eth_usdt:binance", 50);  // not listed
  EXPECT_EQ(sim->price(BTC), 100);
  EXPECT_EQ(sim->order(sell.id)->state, "open");
  Json prices = Json::array();
  const Json frame = sim->take_trades_frame();
  ASSERT_EQ(frame["data"].size(), 1u);
  for (const Json& trade : frame["data"][BTC]) prices.push_back(trade["price"]);
  EXPECT_EQ(prices, (Json{"120.0", "100.0", "85.0", "100.0"}));
  EXPECT_NE(sim->ticker_frame().dump().find("\"100.0\""), std::string::npos);
  const Json expected = Json::parse(R"([{"time": 1700000040, "high": 120.0, "low": 85.0, "close": 100.0}])");
  EXPECT_EQ(sim->candles(BTC, std::nullopt).dump(), expected.dump());
}

// `asked` numbers the asks for one request: the same id with a higher number is the engine asking
// again for the same answer, not a new request. The tests for withheld answers depend on the two
// being kept apart.
support::Request request(std::string id, Json payload, int asked = 1) {
  return support::Request{std::move(id), "data", std::move(payload), asked};
}

// Wraps an operation the way the relay gets it: the signed fields go under "sign_data", while
// `extra` is merged into the top level, as "api_key_id" is in the test of a failure bound to one
// key. A key in `extra` that exists already replaces the one built here.
Json forward(const char* url, Json sign_params, Json extra = Json::object()) {
  Json payload = Json{{"method", "forward"}, {"url", url}, {"market", "binance"},
                      {"sign_data", {{"is_sign", true}, {"params", std::move(sign_params)}}}};
  for (auto& [key, value] : extra.items()) payload[key] = value;
  return payload;
}

TEST(SimExchangeRelay, AWithheldAnswerComesAtItsAskWithWhatTheRequestDid) {
  auto sim = funded_exchange();
  SimFailure lost;
  lost.fault = SimFault::no_answer;
  lost.operation = "cancelOrder";
  // Asks 1 and 2 get nothing and ask 3 gets the answer. The cancel itself is carried out at the
  // first ask, so the engine's ignorance of the result and the state of the order are tested
  // apart.
  lost.answer_at_ask = 3;
  sim->inject(lost);
  const SimOrder buy = sim->place(placement("buy", "limit", 90, 1));
  const Json cancel = forward("/binance/v6/cancelOrder", {{"symbol", "BTCUSDT"}, {"orderId", buy.id}});
  EXPECT_FALSE(sim->answer(request("c1", cancel, 1)));
  // Carried out when it came, though not answered yet.
  EXPECT_EQ(sim->order(buy.id)->state, "canceled");
  EXPECT_FALSE(sim->answer(request("c1", cancel, 2)));
  const auto reply = sim->answer(request("c1", cancel, 3));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->success);
  EXPECT_EQ(reply->data["order"].value("quantStatus", Json()), "canceled");
  // Three asks of one request count as one operation. Had the cancel been carried out again at a
  // later ask, it would have been refused, since a cancelled order is unknown to a cancel.
  EXPECT_EQ(sim->asked("cancelOrder"), 1);
  EXPECT_EQ(sim->pending_failures(), 0u);

  // Never answered, and not carried out either.
  lost.operation = "createOrder";
  // Here 0 means that no ask is answered, and with `performed` off the placement does not happen
  // either. The object is reused from above, so its fault is still no_answer, and what the next
  // injection needs different has to be set.
  lost.answer_at_ask = 0;
  lost.performed = false;
  sim->inject(lost);
  const Json body = {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "91"}};
  Json place = forward("/binance/v6/createOrder", nullptr);
  // An order travels under "body", where the other operations here use "params", so the sign data
  // built by forward() is replaced as a whole.
  place["sign_data"] = Json{{"is_sign", true}, {"body", body}};
  for (int ask = 1; ask <= 4; ++ask) EXPECT_FALSE(sim->answer(request("p1", place, ask)));
  // The single order is the cancelled buy: orders() keeps finished ones. After four asks without
  // an answer nothing was added, which sets this case apart from the one below.
  EXPECT_EQ(sim->orders().size(), 1u);
  // The next request is answered again.
  const auto placed = sim->answer(request("p2", place));
  ASSERT_TRUE(placed && placed->success);
  EXPECT_EQ(sim->orders().size(), 2u);

  // Carried out, but the relay gives up on the answer: its time-out comes at the second ask.
  lost.answer_at_ask = 2;
  lost.performed = true;
  lost.answer_code = 5001;
  sim->inject(lost);
  EXPECT_FALSE(sim->answer(request("p3", place, 1)));
  // The order exists after the first ask although the engine will be told of a time-out. At the
  // second ask the count is still 3: asking again returns the stored outcome and does not place a
  // second order.
  EXPECT_EQ(sim->orders().size(), 3u);
  const auto timed_out = sim->answer(request("p3", place, 2));
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(timed_out->success);
  EXPECT_EQ(timed_out->status, 5001);
  EXPECT_EQ(sim->orders().size(), 3u);
  // A request of a path the exchange does not serve is a failure, not silence.
  const auto unknown = sim->answer(request("u", forward("/binance/v6/nothing", Json::object())));
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->success);
  // Requests for paths that are not served are counted under a name of their own, so a test can
  // notice that the engine called something the exchange does not know.
  EXPECT_EQ(sim->asked(std::string(SimExchange::UNSERVED)), 1);
}

TEST(SimExchangeRelay, ASlowExchangeCarriesRequestsOutAtOnceAndAnswersThemLate) {
  using namespace std::chrono_literals;
  std::int64_t clock = 1700000000000;
  SimExchange::Options options;
  options.clock = [&clock] { return clock; };
  auto sim = funded_exchange(options);
  // Refused lookups come late as well; the refusal comes first, as injected.
  SimFailure refused;
  refused.fault = SimFault::order_not_exist;
  refused.operation = "getOrder";
  // The delay is returned in the reply for the caller to apply; answer() itself does not wait. The
  // 2 s also shows which failure was met, because the window injected after it would give 3 s.
  refused.answer_delay = 2s;
  sim->inject(refused);
  SimFailure slow;
  slow.fault = SimFault::slow_answer;
  slow.lasting = 10s;
  slow.answer_delay = 3s;
  sim->inject(slow);

  const SimOrder buy = sim->place(placement("buy", "limit", 90, 1));
  const Json details = forward("/binance/v6/orderDetails", {{"symbol", "BTCUSDT"}, {"orderId", buy.id}});
  const auto lookup = sim->answer(request("g1", details));
  ASSERT_TRUE(lookup);
  EXPECT_FALSE(lookup->success);
  EXPECT_EQ(lookup->status, 10002);
  EXPECT_EQ(lookup->delay, 2s);

  const Json cancel = forward("/binance/v6/cancelOrder", {{"symbol", "BTCUSDT"}, {"orderId", buy.id}});
  const auto cancelled = sim->answer(request("c1", cancel));
  ASSERT_TRUE(cancelled && cancelled->success);
  EXPECT_EQ(cancelled->delay, 3s);
  EXPECT_EQ(sim->order(buy.id)->state, "canceled") << "carried out when it came";
  const auto again = sim->answer(request("g2", details));
  ASSERT_TRUE(again && again->success);
  EXPECT_EQ(again->delay, 3s) << "every request of the window";
  EXPECT_EQ(again->data["order"].value("quantStatus", Json()), "canceled");

  // Past the window the exchange answers at once again.
  clock += 10001;
  const auto later = sim->answer(request("g3", details));
  ASSERT_TRUE(later && later->success);
  EXPECT_EQ(later->delay, 0ms);
  EXPECT_EQ(sim->pending_failures(), 0u);

  // Failures a case leaves unused are dropped.
  sim->inject(slow);
  sim->inject(refused);
  sim->clear_failures();
  EXPECT_EQ(sim->pending_failures(), 0u);
  const auto plain = sim->answer(request("g4", details));
  ASSERT_TRUE(plain && plain->success);
  EXPECT_EQ(plain->delay, 0ms);
}

Json create_order(Json body) {
  Json payload = forward("/binance/v6/createOrder", nullptr);
  payload["sign_data"] = Json{{"is_sign", true}, {"body", std::move(body)}};
  return payload;
}

// The order record of a reply (a placement answers with the bare record); an
// empty record when it was refused or withheld.
Json order_of(const std::optional<support::Reply>& reply) {
  // A reply that should have been good but was not is reported here with its message. The empty
  // object returned lets the caller's value() look-ups fall back to their defaults, so the test
  // fails on its checks with a readable cause.
  if (!reply || !reply->success) {
    ADD_FAILURE() << (reply ? lib::json_util::encode(reply->message.value_or(""), "") : std::string("no answer"));
    return Json::object();
  }
  return reply->data.contains("order") ? reply->data["order"] : reply->data;
}

// A late market order is accepted at once, holds its funds, and trades when its time has come, at
// the price in force then. The clock decides the moment: nothing fills at 1999 ms, and the first
// call at 2000 ms finds it done.
TEST(SimExchangeRelay, ALateMarketOrderWaitsOpenThenFillsAtThePriceOfThen) {
  std::int64_t clock = 1700000000000;
  SimExchange::Options options;
  options.clock = [&clock] { return clock; };
  auto sim = funded_exchange(options);
  SimFailure late;
  late.fault = SimFault::late_fill;
  late.operation = "createOrder";
  // The failure is to meet two market orders, the buy and the sell below. The limit order sent
  // first does not use one up, but the pending count stays 1 in any case, as it counts failures
  // and not the times they have left.
  late.times = 2;
  late.fill_delay = std::chrono::milliseconds(2000);
  sim->inject(late);

  // A limit placement passes the failure by and trades as always.
  const Json limit = order_of(sim->answer(request(
      "l", create_order({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "90"}}))));
  EXPECT_EQ(limit.value("quantStatus", Json()), "open");
  EXPECT_EQ(sim->pending_failures(), 1u);

  const Json buy = order_of(sim->answer(
      request("b", create_order({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "MARKET"}, {"quoteOrderQty", "250"}}))));
  ASSERT_TRUE(buy.is_object());
  EXPECT_EQ(buy.value("quantStatus", Json()), "open");
  EXPECT_EQ(buy.value("filled", Json()), 0.0);
  const std::int64_t buy_id = buy.value("id", Json()).get<std::int64_t>();
  // While it waits, it holds its value beside the resting buy.
  EXPECT_DOUBLE_EQ(sim->balance("USDT").free, 1000 - 90 - 250);
  const Json details = forward("/binance/v6/orderDetails", {{"symbol", "BTCUSDT"}, {"orderId", buy_id}});
  clock += 1000;
  sim->set_price(BTC, 125);
  clock += 999;
  EXPECT_EQ(order_of(sim->answer(request("d1", details))).value("quantStatus", Json()), "open");
  EXPECT_TRUE(sim->fills(buy_id).empty());
  clock += 1;
  const Json filled = order_of(sim->answer(request("d2", details)));
  EXPECT_EQ(filled.value("quantStatus", Json()), "closed");
  // Sized when it fills: 250 at 125 gives 2, where the price at placement would have given 2.5.
  // The taker fee of 0.002 then takes 0.004 BTC, leaving 3.996 in the account.
  EXPECT_EQ(filled.value("filled", Json()), 2.0) << "250 at the price of now";
  EXPECT_EQ(filled.value("average", Json()), 125.0);
  ASSERT_EQ(sim->fills(buy_id).size(), 1u);
  EXPECT_FALSE(sim->fills(buy_id)[0].maker);
  EXPECT_NEAR(sim->balance("USDT").total, 750, 1e-9);
  EXPECT_NEAR(sim->balance("BTC").total, 2 + 2 - 0.004, 1e-9);

  // A market order in flight is not taken back: the cancel is refused and the fill comes.
  const Json sell = order_of(sim->answer(
      request("s", create_order({{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "MARKET"}, {"quantity", "0.5"}}))));
  EXPECT_EQ(sell.value("quantStatus", Json()), "open");
  const std::int64_t sell_id = sell.value("id", Json()).get<std::int64_t>();
  EXPECT_NEAR(sim->balance("BTC").free, 3.996 - 0.5, 1e-9);
  clock += 500;
  const auto cancel = sim->answer(
      request("c", forward("/binance/v6/cancelOrder", {{"symbol", "BTCUSDT"}, {"orderId", sell_id}})));
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(cancel->success);
  EXPECT_EQ(cancel->status, 10002);
  EXPECT_EQ(sim->order(sell_id)->state, "open");
  // Together with the 500 above this makes 2000 ms, so the sell is due when set_price() is called.
  // Due orders have to be settled before the new price is taken, or the sell would trade at 130
  // instead of 125.
  clock += 1500;
  sim->set_price(BTC, 130);
  EXPECT_EQ(sim->order(sell_id)->state, "closed");
  ASSERT_EQ(sim->fills(sell_id).size(), 1u);
  EXPECT_DOUBLE_EQ(sim->fills(sell_id)[0].price, 125) << "due before the move, it trades at the price it found";
  EXPECT_NEAR(sim->balance("BTC").total, 3.496, 1e-9);
  EXPECT_EQ(sim->pending_failures(), 0u);

  // Used up: the next market order trades at once.
  const Json next = order_of(sim->answer(
      request("n", create_order({{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "MARKET"}, {"quantity", "0.5"}}))));
  EXPECT_EQ(next.value("quantStatus", Json()), "closed");
}

TEST(SimExchangeRelay, ARestingLimitFaultLeavesOneCrossingLimitOfItsPairUnfilled) {
  auto sim = funded_exchange();
  SimPair eth = btc_pair();
  eth.identifier = "eth_usdt:binance";
  eth.symbol = "ETHUSDT";
  eth.coin = "ETH";
  sim->add_pair(eth);
  sim->set_price(eth.identifier, 10);
  SimFailure rests;
  rests.fault = SimFault::limit_rests;
  rests.operation = "createOrder";
  // Binds the fault to one pair, so that the crossing limit on the other pair below trades and
  // leaves the fault in place for the one that matches.
  rests.identifier = BTC;
  sim->inject(rests);

  // A market order, and a crossing limit of another pair, pass it by.
  const Json market = order_of(sim->answer(
      request("m", create_order({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "MARKET"}, {"quoteOrderQty", "100"}}))));
  EXPECT_EQ(market.value("quantStatus", Json()), "closed");
  const Json other = order_of(sim->answer(request(
      "o", create_order({{"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "11"}}))));
  EXPECT_EQ(other.value("quantStatus", Json()), "closed");
  EXPECT_EQ(sim->pending_failures(), 1u);

  // The pair's crossing limit rests with nothing filled, holding its funds.
  const Json rested = order_of(sim->answer(request(
      "r", create_order({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "101"}}))));
  EXPECT_EQ(rested.value("quantStatus", Json()), "open");
  EXPECT_EQ(rested.value("filled", Json()), 0.0);
  EXPECT_EQ(sim->pending_failures(), 0u);
  // The other pair's limit bought at the price it found, 10.
  EXPECT_NEAR(sim->balance("USDT").free, 1000 - 100 - 10 - 101, 1e-9);
  // The next one trades at once again.
  const Json next = order_of(sim->answer(request(
      "n", create_order({{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "101"}}))));
  EXPECT_EQ(next.value("quantStatus", Json()), "closed");
  // The price it rested at, published again, leaves it resting; it trades
  // once the path moves on to it.
  const std::int64_t rested_id = rested.value("id", Json()).get<std::int64_t>();
  // The order rests at 101 with the price at 100, a state ordinary matching would not leave.
  // Publishing 100 again must not undo it; the move to 100.5 is a new price, still under the
  // limit, and closes it.
  sim->set_price(BTC, *sim->price(BTC));
  EXPECT_EQ(sim->order(rested_id)->state, "open");
  sim->set_price(BTC, 100.5);
  EXPECT_EQ(sim->order(rested.value("id", Json()).get<std::int64_t>())->state, "closed");
}

// A market order the venue lets go after part of it traded: it is answered
// with the part filled and reads "partial_canceled" from then on; a limit
// placement and the next market order pass the fault by.
TEST(SimExchangeRelay, APartialMarketFaultEndsOneMarketOrderWithPartOfItFilled) {
  struct Case {
    const char* name;
    Json body;
    double share;
    double filled;  // BTC
    double cost;    // USDT
  };
  // The share applies to the amount: 0.4 of 1.5 is 0.6, costing 60; 250 at 100 is 2.5, half of it
  // 1.25, costing 125. A tenth of 0.0003 is 0.00003, less than one step, and comes out as one step
  // of 0.0001 so that something trades.
  const std::vector<Case> cases = {
      {"a sell by quantity", Json{{"side", "SELL"}, {"quantity", "1.5"}}, 0.4, 0.6, 60},
      {"a buy by value", Json{{"side", "BUY"}, {"quoteOrderQty", "250"}}, 0.5, 1.25, 125},
      {"a share under one step", Json{{"side", "SELL"}, {"quantity", "0.0003"}}, 0.1, 0.0001, 0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = funded_exchange();
    SimFailure partial;
    partial.fault = SimFault::market_partial;
    partial.operation = "createOrder";
    partial.fill_share = c.share;
    sim->inject(partial);
    const Json resting = Json{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "90"}};
    const Json limit = order_of(sim->answer(request("l", create_order(resting))));
    EXPECT_EQ(limit.value("quantStatus", Json()), "open");
    EXPECT_EQ(sim->pending_failures(), 1u);

    Json body = c.body;
    body["symbol"] = "BTCUSDT";
    body["type"] = "MARKET";
    const Json placed = order_of(sim->answer(request("m", create_order(body))));
    EXPECT_EQ(placed.value("quantStatus", Json()), "partial_canceled");
    EXPECT_NEAR(placed.value("filled", Json(0)).get<double>(), c.filled, 1e-9);
    EXPECT_NEAR(placed.value("cost", Json(0)).get<double>(), c.cost, 1e-9);
    // Nothing is reported as remaining although part of the order did not trade: the order is
    // over, and the untraded part is gone. The state and `filled` tell that it ended early.
    EXPECT_EQ(placed.value("remaining", Json()), 0.0);
    EXPECT_FALSE(placed.value("finishTime", Json()).is_null());
    EXPECT_EQ(sim->pending_failures(), 0u);
    const std::int64_t id = placed.value("id", Json()).get<std::int64_t>();
    EXPECT_FALSE(sim->order(id)->is_open());
    ASSERT_EQ(sim->fills(id).size(), 1u);
    // Only what traded moved the balances; the resting buy still holds its 90.
    const bool buy = c.body.value("side", Json()) == "BUY";
    // A buy gives up its fee in BTC, so the fee lowers what the buy received. A sell pays it in
    // USDT and loses exactly the filled amount of BTC, which is why the fee moves to the other
    // balance check there.
    EXPECT_NEAR(sim->balance("BTC").total, 2 + (buy ? c.filled - sim->fills(id)[0].fee : -c.filled), 1e-9);
    EXPECT_NEAR(sim->balance("USDT").free, 1000 - 90 + (buy ? -c.cost : c.cost - sim->fills(id)[0].fee), 1e-9);

    const Json sell = Json{{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "MARKET"}, {"quantity", "0.1"}};
    const Json next = order_of(sim->answer(request("n", create_order(sell))));
    EXPECT_EQ(next.value("quantStatus", Json()), "closed");
  }
}

// A market order the venue ends with nothing traded reads "closed" with no
// fill and moves no balance; a limit placement and the next market order pass it by.
TEST(SimExchangeRelay, AnUnfilledMarketFaultClosesOneMarketOrderWithNothingTraded) {
  // The order ends as "closed", the same state a full fill has, but with a filled amount of 0. A
  // reader that takes "closed" to mean traded would be wrong here, so the fills and balances are
  // checked too.
  auto sim = funded_exchange();
  SimFailure unfilled;
  unfilled.fault = SimFault::market_unfilled;
  unfilled.operation = "createOrder";
  sim->inject(unfilled);
  const Json resting = Json{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "90"}};
  EXPECT_EQ(order_of(sim->answer(request("l", create_order(resting)))).value("quantStatus", Json()), "open");
  EXPECT_EQ(sim->pending_failures(), 1u);
  const Json sell = Json{{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "MARKET"}, {"quantity", "0.5"}};
  const Json placed = order_of(sim->answer(request("m", create_order(sell))));
  EXPECT_EQ(placed.value("quantStatus", Json()), "closed");
  // The fallback is -1 so that a reply without the field fails; with 0 as the fallback a missing
  // field would pass for an order that filled nothing.
  EXPECT_EQ(placed.value("filled", Json(-1)), 0.0);
  EXPECT_FALSE(placed.value("finishTime", Json()).is_null());
  EXPECT_EQ(sim->pending_failures(), 0u);
  const std::int64_t id = placed.value("id", Json()).get<std::int64_t>();
  EXPECT_FALSE(sim->order(id)->is_open());
  EXPECT_TRUE(sim->fills(id).empty());
  EXPECT_NEAR(sim->balance("BTC").total, 2, 1e-9);
  const Json next = order_of(sim->answer(request("n", create_order(sell))));
  EXPECT_EQ(next.value("quantStatus", Json()), "closed");
  EXPECT_EQ(sim->fills(next.value("id", Json()).get<std::int64_t>()).size(), 1u);
}

// With `lasting` set, a failure is not used up by one request but refuses its operation for a span
// of time. The first request it meets starts that span, and the end is exclusive: refused at 2999
// ms, answered at 3000 ms.
TEST(SimExchangeRelay, ALastingFailureRefusesItsOperationFromTheFirstRequestItMeetsUntilItsWindowEnds) {
  const std::vector<std::pair<SimFault, int>> faults = {
      {SimFault::retry, 10001}, {SimFault::too_many_requests, 429}, {SimFault::order_not_exist, 10002},
      {SimFault::refused, 10004}};
  for (const auto& [fault, code] : faults) {
    SCOPED_TRACE(code);
    std::int64_t clock = 1700000000000;
    SimExchange::Options options;
    options.clock = [&clock] { return clock; };
    auto sim = funded_exchange(options);
    const SimOrder resting = sim->place(placement("buy", "limit", 90, 1, std::nullopt, "cid-1"));
    SimFailure refused;
    refused.fault = fault;
    refused.refusal_code = code;  // what SimFault::refused answers; the others have their own
    refused.operation = "getOrder";
    refused.lasting = std::chrono::milliseconds(3000);
    sim->inject(refused);
    const Json details = forward("/binance/v6/orderDetails", {{"symbol", "BTCUSDT"}, {"orderId", resting.id}});
    const Json by_client =
        forward("/binance/v6/orderDetailsByClientId", {{"symbol", "BTCUSDT"}, {"origClientOrderId", "cid-1"}});
    // Folds the outcomes into one comparable value: null for no answer, 200 for success, and the
    // relay's code for a refusal. The return type is spelled out because the branches give
    // different types.
    auto status = [&](const Json& payload) -> Json {
      const auto reply = sim->answer(request("r", payload));
      if (!reply) return nullptr;
      return reply->success ? Json(200) : reply->status;
    };
    // The window opens with the first request it meets, not at the injection.
    clock += 10000;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(status(details), code);
    EXPECT_EQ(status(by_client), 200) << "another operation is answered";
    clock += 2999;
    EXPECT_EQ(status(details), code);
    EXPECT_EQ(sim->pending_failures(), 1u);
    clock += 1;
    EXPECT_EQ(status(details), 200);
    EXPECT_EQ(sim->pending_failures(), 0u);
    // Three refused look-ups, one more at 2999 ms and the good one at 3000 ms. Refused requests
    // count as asked, and the look-up by client id counts under an operation of its own.
    EXPECT_EQ(sim->asked("getOrder"), 5);
  }
}

// A failure bound to one API key meets only that key's requests: the other
// accounts on the venue trade on.
TEST(SimExchangeRelay, AFailureBoundToOneKeyMeetsOnlyThatKeysRequests) {
  auto sim = funded_exchange();
  sim->set_balance("USDT", 1000, "key-a");
  sim->set_balance("USDT", 1000, "key-b");
  SimFailure refused;
  refused.fault = SimFault::refused;
  refused.refusal_code = 10004;
  refused.operation = "balance";
  refused.api_key_id = "key-b";
  // Two refusals for the bound key. The request by key-a between them is answered and does not use
  // one up, so the second refusal is still there for key-b, and the third request of that key gets
  // through.
  refused.times = 2;
  sim->inject(refused);
  auto status = [&](const char* key) -> Json {
    const auto reply = sim->answer(request("b", forward("/binance/v6/balance", Json::object(), {{"api_key_id", key}})));
    if (!reply) return nullptr;
    return reply->success ? Json(200) : reply->status;
  };
  EXPECT_EQ(status("key-a"), 200);
  EXPECT_EQ(status("key-b"), 10004);
  EXPECT_EQ(status("key-a"), 200);
  EXPECT_EQ(status("key-b"), 10004);
  EXPECT_EQ(status("key-b"), 200) << "used up after its times";
  EXPECT_EQ(sim->pending_failures(), 0u);
}

// A failure bound to signed fields meets only the requests that sign them:
// a pair's sells are refused while its buys are placed.
TEST(SimExchangeRelay, AFailureBoundToSignedFieldsMeetsOnlyTheRequestsSigningThem) {
  auto sim = funded_exchange();
  SimFailure refused;
  refused.fault = SimFault::refused;
  refused.refusal_code = 10004;
  refused.operation = "createOrder";
  // Both fields have to match. A market sell shares the side but not the type, so it is placed and
  // the failure stays pending until a limit sell comes.
  refused.signed_fields = {{"side", "SELL"}, {"type", "LIMIT"}};
  sim->inject(refused);
  auto status = [&](const char* side, const char* type) -> Json {
    // Here the order goes in as signed "params" rather than as a "body", and is placed all the
    // same: the first two requests are answered with 200.
    const Json order{{"symbol", "BTCUSDT"}, {"side", side}, {"type", type}, {"quantity", "0.1"}, {"price", "100"}};
    const auto reply = sim->answer(request("c", forward("/binance/v6/createOrder", order)));
    if (!reply) return nullptr;
    return reply->success ? Json(200) : reply->status;
  };
  EXPECT_EQ(status("BUY", "LIMIT"), 200);
  EXPECT_EQ(status("SELL", "MARKET"), 200) << "one field of two signed";
  EXPECT_EQ(sim->pending_failures(), 1u);
  EXPECT_EQ(status("SELL", "LIMIT"), 10004);
  EXPECT_EQ(sim->pending_failures(), 0u);
}

// A marketable limit met by limit_partial trades its share at once; an IOC
// drops the rest, a good-till-cancelled one leaves it resting at its limit,
// which the price it met does not fill again.
TEST(SimExchangeRelay, ALimitThatPartlyFillsDropsItsRestAsAnIocOrLeavesItResting) {
  struct Case {
    const char* name;
    const char* time_in_force;  // empty: none
    const char* state;
    double remaining;
  };
  const std::vector<Case> cases = {
      {"ioc", "IOC", "partial_canceled", 0},
      {"gtc", "", "partial_filled", 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = funded_exchange();
    SimFailure partial;
    partial.fault = SimFault::limit_partial;
    partial.operation = "createOrder";
    partial.fill_share = 0.4;
    sim->inject(partial);
    // A limit that does not trade at once passes it by.
    const Json resting = Json{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "90"}};
    EXPECT_EQ(order_of(sim->answer(request("l", create_order(resting)))).value("quantStatus", Json()), "open");
    EXPECT_EQ(sim->pending_failures(), 1u);

    Json body = Json{{"symbol", "BTCUSDT"}, {"side", "SELL"}, {"type", "LIMIT"}, {"quantity", "2"}, {"price", "99"}};
    // Tests the first character, so an empty string sends no "timeInForce" field at all, rather
    // than an empty one.
    if (*c.time_in_force) body["timeInForce"] = c.time_in_force;
    const Json placed = order_of(sim->answer(request("s", create_order(body))));
    EXPECT_EQ(placed.value("quantStatus", Json()), c.state);
    EXPECT_NEAR(placed.value("filled", Json(0)).get<double>(), 0.8, 1e-9);
    EXPECT_NEAR(placed.value("remaining", Json(0)).get<double>(), c.remaining, 1e-9);
    EXPECT_EQ(sim->pending_failures(), 0u);
    const std::int64_t id = placed.value("id", Json()).get<std::int64_t>();
    // The part traded at the price it met, the rest not at all.
    ASSERT_EQ(sim->fills(id).size(), 1u);
    EXPECT_EQ(sim->fills(id)[0].price, 100);
    EXPECT_NEAR(sim->balance("BTC").total, 1.2, 1e-9);
    // The same price again is at or above the limit of 99 and would fill a resting sell in
    // ordinary matching. The rest is passed over until the price differs from the one it was left
    // at.
    sim->set_price(BTC, 100);
    EXPECT_NEAR(sim->order(id)->filled, 0.8, 1e-9);
    // A price that moves on reaches what rests.
    sim->set_price(BTC, 101);
    // At 101 the resting 1.2 trades and the order reaches 2. The order whose rest was dropped
    // stays at 0.8, which shows that it was taken out of the matching and not just reported as
    // ended.
    EXPECT_NEAR(sim->order(id)->filled, c.remaining > 0 ? 2 : 0.8, 1e-9);
  }
}

// A withheld answer belongs to the engine whose request it is: another
// engine's request of the same id (its numbering starts afresh) is a request
// of its own, answered as usual.
TEST(SimExchangeRelay, AWithheldAnswerIsKeptForTheChannelOfItsRequest) {
  auto sim = funded_exchange();
  SimFailure lost;
  lost.fault = SimFault::no_answer;
  lost.operation = "createOrder";
  lost.performed = false;
  sim->inject(lost);
  const Json body = {{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"quantity", "1"}, {"price", "91"}};
  // The second argument of answer() tells whose request it is. An answer is withheld per channel
  // and id, so id "7" on channel 2 is placed while id "7" on channel 1 stays without an answer,
  // even at the ask after the other was served.
  EXPECT_FALSE(sim->answer(request("7", create_order(body)), 1));
  EXPECT_FALSE(sim->answer(request("7", create_order(body), 2), 1)) << "the first engine's re-ask is still withheld";
  const auto other = sim->answer(request("7", create_order(body)), 2);
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->success);
  EXPECT_EQ(sim->orders().size(), 1u);
  EXPECT_FALSE(sim->answer(request("7", create_order(body), 3), 1));
}

// ---- under the real Binance spot data-access object

using dao_v2::exchange::binance::v1::spot::BinanceV1SpotDao;
using dao_v2::exchange::base::OrderWithMessage;
using model::order_model::Order;

constexpr const char* ETH = "eth_usdt:binance";

// An identifier pointed at another instrument: its record and the look-ups
// by symbol follow the new name, its price and orders stay with it, and the
// old symbol is free for another identifier to carry.
TEST(SimExchangeRelay, ARenamedSymbolIsFoundUnderItsNewNameOnly) {
  auto sim = funded_exchange();
  const SimOrder before = sim->place(placement("buy", "limit", 90, 1));
  sim->rename_symbol(BTC, "BTCUSDT2");
  EXPECT_EQ(sim->pair_record(BTC).value("instrument_id", Json()), "BTCUSDT2");
  ASSERT_TRUE(sim->pair_by_symbol("binance", "BTCUSDT2"));
  EXPECT_EQ(sim->pair_by_symbol("binance", "BTCUSDT2")->identifier, BTC);
  EXPECT_FALSE(sim->pair_by_symbol("binance", "BTCUSDT"));
  EXPECT_EQ(sim->price(BTC), 100);
  EXPECT_EQ(sim->find_order("", before.id).state, "open");
  // A placement made after the rename takes the new symbol from the pair. The order placed before
  // it is still found by its id, so the rename does not cut open orders off.
  EXPECT_EQ(sim->place(placement("buy", "limit", 95, 1)).symbol, "BTCUSDT2");
  EXPECT_FALSE(sim->pair_record(BTC).contains("expiration"));

  // Carries "BTCUSDT", which the rename above has freed, so the look-up by symbol leads to the new
  // identifier. The record shows "expiration" when the pair has one and omits the key otherwise,
  // as checked just before.
  SimPair carrier = btc_pair();
  carrier.identifier = "btc_usdt_next:binance";
  carrier.expiration = 1;
  sim->add_pair(carrier);
  EXPECT_EQ(sim->pair_by_symbol("binance", "BTCUSDT")->identifier, "btc_usdt_next:binance");
  EXPECT_EQ(sim->pair_record("btc_usdt_next:binance").value("expiration", Json()), 1);
  EXPECT_THROW(sim->rename_symbol("nope:binance", "NOPE"), SimError);
}

// Puts the real object in front of the simulated exchange with 1000 USDT and 1 ETH under "key-1",
// the account its orders arrive in. The base SetUp() runs first, since `sim` is used right after
// it, and the pair, balances and price are in place before init(). The pair keeps the default
// fees, 0.001 for maker and taker alike. SetUp() can be called again within a test to start
// afresh.
class SimExchangeUnderTheSpotDao : public support::SimDaoFixture {
 protected:
  void SetUp() override {
    SimDaoFixture::SetUp();
    SimPair pair;
    pair.identifier = ETH;
    pair.symbol = "ETHUSDT";
    pair.coin = "ETH";
    pair.currency = "USDT";
    sim->add_pair(pair);
    sim->set_balance("USDT", 1000, "key-1");
    sim->set_balance("ETH", 1, "key-1");
    sim->set_price(ETH, 100);
    spot = new_dao();
    ASSERT_TRUE(run(spot->init()));
  }

  // Places a limit buy. Despite the name of the method called, it is not forced to trade: a price
  // under the market, such as 95 with the price at 100, rests on the exchange.
  Placed buy(Json price, Json amount) {
    return placed([&] { return spot->taker_open_long_return_code(price, amount, false, std::nullopt, true); });
  }

  std::shared_ptr<BinanceV1SpotDao> spot;
};

// A buy whose fee is charged in USDT, for one account or for the pair: the
// coin comes whole, the fee leaves the USDT, and the order and its fill name
// the quote asset as the fee's, as the engine reads them.
TEST_F(SimExchangeUnderTheSpotDao, ABuyFeeChargedInTheQuoteAssetIsReadAsAQuoteFee) {
  for (const bool by_pair : {false, true}) {
    SCOPED_TRACE(by_pair ? "by pair" : "by account");
    // Balances and price are set again because the first round spent USDT and left the price at
    // 94, where a buy at 95 would trade at once.
    sim->set_balance("USDT", 1000, "key-1");
    sim->set_balance("ETH", 1, "key-1");
    sim->set_price(ETH, 100);
    if (by_pair) {
      // Switches the account's setting off first, so that in this round the pair's own flag is the
      // one reason for the quote fee. Adding the pair again under the same identifier replaces its
      // record.
      sim->set_buy_fee_in_quote(false, "key-1");
      SimPair pair = *sim->pair(ETH);
      pair.buy_fee_in_quote = true;
      sim->add_pair(pair);
    } else {
      sim->set_buy_fee_in_quote(true, "key-1");
    }
    const Placed placed = buy(95, "0.5");
    ASSERT_EQ(placed.code, 200);
    sim->set_price(ETH, 94);
    const std::optional<Order> detail = run(spot->get_order(placed.order->order_id));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, "closed");
    // 0.5 at the limit of 95 costs 47.5, and 0.001 of that is 0.0475. The object reports a fee
    // paid as a negative number.
    EXPECT_EQ(detail->fee, -0.0475);
    EXPECT_EQ(detail->fee_type, 1);
    const auto fills = run(spot->get_order_trade(placed.order->order_id));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].fee, -0.0475);
    // The order and its trade number the fee asset differently: for a quote fee the order says 1
    // and the trade 2, and in the test below, with a fee in the coin, it is the other way round.
    // Do not compare one with the other.
    EXPECT_EQ(fills[0].fee_type, 2);
    EXPECT_EQ(fills[0].fee_coin, "USDT");
    EXPECT_NEAR(sim->balance("ETH", "key-1").total, 1.5, 1e-12);
    EXPECT_NEAR(sim->balance("USDT", "key-1").total, 1000 - 47.5 - 0.0475, 1e-9);
  }
}

TEST_F(SimExchangeUnderTheSpotDao, ALimitBuyRestsFillsAndShowsInDetailsFillsAndBalances) {
  const Placed placed = buy(95, "0.5");
  ASSERT_EQ(placed.code, 200);
  ASSERT_TRUE(placed.order && placed.order->client_id);
  // The client order id carries the broker tag the exchange handed out.
  EXPECT_EQ(placed.order->client_id->rfind("x-SIMSPOT", 0), 0u) << *placed.order->client_id;
  const SimOrder resting = sim->orders().at(0);
  EXPECT_EQ(Json(resting.id), placed.order->order_id);
  EXPECT_EQ(resting.client_id, *placed.order->client_id);
  EXPECT_EQ(resting.account, "key-1");

  std::optional<Order> detail = run(spot->get_order(placed.order->order_id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "open");
  EXPECT_EQ(run(spot->get_open_orders())->size(), 1u);
  // 0.5 at 95 holds 47.5 of the 1000.
  EXPECT_EQ(run(spot->get_currency_free_balance(true)), 952.5);

  // The fixture's `now` counts seconds, where the clocks of the tests above count milliseconds.
  // Five are added so that the finish time, given in milliseconds, can be told from the time of
  // placement.
  now += 5;
  sim->set_price(ETH, 94);
  detail = run(spot->get_order(placed.order->order_id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "closed");
  EXPECT_EQ(detail->filled, 0.5);
  EXPECT_EQ(detail->average_price, 95.0);
  EXPECT_EQ(detail->cost, 47.5);
  // The fee is taken from the coin received: 0.001 of 0.5 is 0.0005, so the ETH balance checked
  // below is 1 + 0.5 - 0.0005, or 1.4995.
  EXPECT_EQ(detail->fee, -0.0005);
  EXPECT_EQ(detail->fee_type, 2);
  EXPECT_EQ(detail->finish_time, 1700000005125);
  EXPECT_TRUE(detail->check_finish());
  EXPECT_EQ(run(spot->get_order_by_client_id(*placed.order->client_id))->order_id, placed.order->order_id);

  const auto fills = run(spot->get_order_trade(placed.order->order_id));
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].price, 95.0);
  EXPECT_EQ(fills[0].amount, 0.5);
  EXPECT_EQ(fills[0].fee, -0.0005);
  EXPECT_EQ(fills[0].fee_type, 1);
  EXPECT_EQ(fills[0].side, "bid");
  EXPECT_EQ(fills[0].fee_coin, "ETH");

  EXPECT_EQ(run(spot->get_currency_total_balance(true)), 952.5);
  EXPECT_EQ(run(spot->get_coin_total_balance(true)), 1.4995);
  EXPECT_TRUE(run(spot->get_open_orders())->empty());

  const auto fee = run(spot->get_trade_fee());
  ASSERT_TRUE(fee);
  EXPECT_EQ(fee->to_json().value("open_maker", Json()), "0.001");
}

TEST_F(SimExchangeUnderTheSpotDao, EachInjectedFailureReachesTheObjectAsTheRelaysWould) {
  // Placements refused for a while place nothing.
  for (const auto& [fault, code] : std::vector<std::pair<SimFault, int>>{{SimFault::retry, 10001},
                                                                         {SimFault::too_many_requests, 429}}) {
    SimFailure failure;
    failure.fault = fault;
    failure.operation = "createOrder";
    sim->inject(failure);
    // Compared before and after the refused placement, because the list grows: the retry after a
    // refusal succeeds and leaves an order resting at 90 in each round.
    const std::size_t before = sim->orders().size();
    EXPECT_EQ(buy(90, 1).code, code);
    EXPECT_EQ(sim->orders().size(), before);
    EXPECT_EQ(buy(90, 1).code, 200) << "the failure is used up";
  }

  const Placed resting = buy(80, 1);
  ASSERT_EQ(resting.code, 200);
  // Unknown to the exchange: the object takes it as cancelled and keeps its health.
  SimFailure missing;
  missing.fault = SimFault::order_not_exist;
  missing.operation = "getOrder";
  sim->inject(missing);
  const auto unknown = run(spot->get_order(resting.order->order_id));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->state, "canceled");
  EXPECT_TRUE(unknown->is_empty);
  EXPECT_TRUE(spot->get_order_state);

  // A cancel answered as done that left the order open.
  SimFailure stays;
  stays.fault = SimFault::cancel_leaves_open;
  stays.operation = "cancelOrder";
  sim->inject(stays);
  // The code of 200 reports the answer and not the outcome: the order is open on the exchange and
  // reads open when asked for. Code that relies on a cancel has to look the order up afterwards.
  const auto cancelled = run(spot->cancel_order_return_code(resting.order->order_id));
  EXPECT_EQ(cancelled.code, 200);
  EXPECT_EQ(sim->order(resting.order->order_id.get<std::int64_t>())->state, "open");
  EXPECT_EQ(run(spot->get_order(resting.order->order_id))->state, "open");
  // A list that leaves the account's orders out, once; the order itself is untouched.
  const std::size_t listed = run(spot->get_open_orders())->size();
  ASSERT_GE(listed, 1u);
  SimFailure unlisted;
  unlisted.fault = SimFault::unlisted;
  unlisted.operation = "getOpenOrders";
  sim->inject(unlisted);
  EXPECT_TRUE(run(spot->get_open_orders())->empty());
  EXPECT_EQ(run(spot->get_open_orders())->size(), listed);
  // The next cancel takes.
  EXPECT_EQ(run(spot->cancel_order_return_code(resting.order->order_id)).code, 200);
  EXPECT_EQ(run(spot->get_order(resting.order->order_id))->state, "canceled");

  // A placement whose answer was lost: placed once, found by its client order id.
  SimFailure lost;
  lost.fault = SimFault::no_answer;
  lost.operation = "createOrder";
  sim->inject(lost);
  const std::size_t before = sim->orders().size();
  // The answer is lost but the order was placed, as the count goes up by one. The returned order
  // has its client id even without a good code, and that id is the way to find out what became of
  // the placement; sending it afresh could buy twice.
  const Placed unanswered = buy(85, 1);
  EXPECT_NE(unanswered.code, 200);
  ASSERT_EQ(sim->orders().size(), before + 1);
  ASSERT_TRUE(unanswered.order && unanswered.order->client_id);
  const auto found = run(spot->get_order_by_client_id(*unanswered.order->client_id));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->order_id, Json(sim->orders().back().id));
  EXPECT_EQ(found->state, "open");
  EXPECT_EQ(sim->pending_failures(), 0u);
}

TEST_F(SimExchangeUnderTheSpotDao, MarketOrdersTradeAtTheCurrentPrice) {
  // The third argument is the value to spend, the second the amount. The buy spends 200 at 100 for
  // 2 ETH less 0.002, and the sell of 0.5 brings 50 less 0.05, which leaves 849.95 USDT and 2.498
  // ETH.
  auto market_buy = run(spot->market_open_long_return_code(nullptr, nullptr, 200, false, std::nullopt, true));
  ASSERT_EQ(market_buy.code, 200);
  auto market_sell = run(spot->market_close_long_return_code(nullptr, "0.5", nullptr, false, std::nullopt, true));
  ASSERT_EQ(market_sell.code, 200);
  const auto orders = sim->orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].state, "closed");
  EXPECT_DOUBLE_EQ(orders[0].filled, 2);
  EXPECT_EQ(orders[1].state, "closed");
  EXPECT_DOUBLE_EQ(sim->balance("USDT", "key-1").total, 1000 - 200 + 50 - 0.05);
  EXPECT_DOUBLE_EQ(sim->balance("ETH", "key-1").total, 1 + 2 - 0.002 - 0.5);
}

TEST_F(SimExchangeUnderTheSpotDao, ALateMarketBuyReadsOpenUntilItsFillComesAtThePriceOfThen) {
  SimFailure late;
  late.fault = SimFault::late_fill;
  late.operation = "createOrder";
  late.fill_delay = std::chrono::milliseconds(3000);
  sim->inject(late);
  auto placed = run(spot->market_open_long_return_code(nullptr, nullptr, 200, false, std::nullopt, true));
  ASSERT_EQ(placed.code, 200);
  ASSERT_EQ(sim->orders().size(), 1u);
  const Json id = sim->orders()[0].id;
  std::optional<Order> detail = run(spot->get_order(id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "open");
  EXPECT_EQ(detail->filled, 0.0);
  EXPECT_FALSE(detail->check_finish());

  now += 1;
  sim->set_price(ETH, 80);
  // Brings the time to 3 s after the placement, exactly when the fill is due. The price was moved
  // to 80 after 1 s while the order was still waiting, so 200 buys 2.5 rather than the 2 it would
  // have bought at 100.
  now += 2;
  detail = run(spot->get_order(id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "closed");
  EXPECT_EQ(detail->filled, 2.5);
  EXPECT_EQ(detail->average_price, 80.0);
  EXPECT_TRUE(detail->check_finish());
  EXPECT_EQ(run(spot->get_order_trade(id)).size(), 1u);
  EXPECT_DOUBLE_EQ(sim->balance("USDT", "key-1").total, 800);
}

TEST_F(SimExchangeUnderTheSpotDao, PartialFillsOnDemandReadAsTheVenueReportsThem) {
  struct Step {
    double amount;
    std::optional<double> price;  // empty: the order's own limit
  };
  struct Case {
    const char* name;
    bool sell;
    std::vector<Step> steps;
    const char* state;
    double filled;
    double average;
    double usdt_total;
    double eth_total;
  };
  // A buy of 1 at 95 or a sell of 1 at 105; 1000 USDT and 1 ETH, fees 0.001 of what is received.
  const std::vector<Case> cases = {
      {"one part at the limit", false, {{0.3, std::nullopt}}, "partial_filled", 0.3, 95, 971.5, 1.2997},
      {"two parts, one at a better price, average by value", false, {{0.3, std::nullopt}, {0.2, 94}},
       "partial_filled", 0.5, 94.6, 952.7, 1.4995},
      {"more than remains fills what remains and closes", false, {{0.6, std::nullopt}, {0.6, 90}}, "closed", 1, 93,
       907, 1.999},
      {"a sell filled in part above its limit", true, {{0.4, 106}}, "partial_filled", 0.4, 106, 1042.3576, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh exchange and object per case
    auto placed = c.sell ? run(spot->taker_close_long_return_code(105, "1", false, false, true))
                         : run(spot->taker_open_long_return_code(95, "1", false, std::nullopt, true));
    ASSERT_EQ(placed.code, 200);
    // The result holds an order on success, and std::get would throw on anything else, so the code
    // is asserted first.
    const Json id = std::get<OrderWithMessage>(placed.result).order->order_id;
    std::vector<std::int64_t> fill_ids;
    for (const Step& step : c.steps) {
      now += 1;
      const auto fill = sim->fill_order(id.get<std::int64_t>(), step.amount, step.price);
      ASSERT_TRUE(fill);
      // A fill on demand hits an order that was already resting, so it carries the maker role,
      // also when it trades at a better price than the limit.
      EXPECT_TRUE(fill->maker);
      fill_ids.push_back(fill->id);
    }
    const std::optional<Order> detail = run(spot->get_order(id));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->state, c.state);
    EXPECT_NEAR(detail->filled.get<double>(), c.filled, 1e-9);
    EXPECT_NEAR(detail->average_price.get<double>(), c.average, 1e-9);
    EXPECT_EQ(detail->check_finish(), std::string(c.state) == "closed");

    const auto fills = run(spot->get_order_trade(id));
    // One trade per step, even where the second was cut down to what remained. They come back in
    // the order they were made, which the comparison by index below depends on.
    ASSERT_EQ(fills.size(), c.steps.size());
    double amount = 0;
    for (std::size_t i = 0; i < fills.size(); ++i) {
      EXPECT_EQ(fills[i].price, c.steps[i].price.value_or(c.sell ? 105 : 95));
      EXPECT_EQ(Json(fill_ids[i]), fills[i].trade_id);
      EXPECT_EQ(fills[i].role, "1");
      amount += fills[i].amount.get<double>();
    }
    EXPECT_NEAR(amount, c.filled, 1e-9);
    // Still open while some remains, and the rest stays held.
    EXPECT_EQ(run(spot->get_open_orders())->size(), std::string(c.state) == "closed" ? 0u : 1u);
    EXPECT_NEAR(sim->balance("USDT", "key-1").total, c.usdt_total, 1e-9);
    EXPECT_NEAR(sim->balance("ETH", "key-1").total, c.eth_total, 1e-9);
  }
}

TEST_F(SimExchangeUnderTheSpotDao, AFillTheOrderCannotTakeIsRefusedAndAFinishedOrderTakesNone) {
  const Placed resting = buy(95, "1");
  ASSERT_EQ(resting.code, 200);
  const std::int64_t id = resting.order->order_id.get<std::int64_t>();
  auto market = run(spot->market_open_long_return_code(nullptr, nullptr, 50, false, std::nullopt, true));
  ASSERT_EQ(market.code, 200);
  const std::int64_t market_id = sim->orders().back().id;
  struct Case {
    const char* name;
    std::int64_t order;
    double amount;
    std::optional<double> price;
  };
  // These requests make no sense for the order and raise an error. A limit order that has simply
  // finished is a different matter: the last part of the test gets an empty result for it, without
  // an exception.
  const std::vector<Case> cases = {
      {"a buy filled over its limit", id, 0.5, 95.01},
      {"an amount of 0", id, 0, std::nullopt},
      {"a negative amount", id, -1, std::nullopt},
      {"a price of 0", id, 0.5, 0},
      {"a market order", market_id, 0.5, std::nullopt},
      {"an order the exchange never took", 42, 0.5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(sim->fill_order(c.order, c.amount, c.price), SimError);
  }
  // A refused fill must not have been applied in part before the check that stopped it.
  EXPECT_DOUBLE_EQ(sim->order(id)->filled, 0);

  // A part filled, then the order cancelled: it reads partial_canceled and takes no more.
  ASSERT_TRUE(sim->fill_order(id, 0.25));
  EXPECT_EQ(run(spot->get_order(resting.order->order_id))->state, "partial_filled");
  ASSERT_EQ(run(spot->cancel_order_return_code(resting.order->order_id)).code, 200);
  const auto detail = run(spot->get_order(resting.order->order_id));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->state, "partial_canceled");
  EXPECT_EQ(detail->filled, 0.25);
  // The amount would have fitted the 0.75 that was left, so it is the cancelled state that turns
  // the fill away, and the list of fills stays at one.
  EXPECT_FALSE(sim->fill_order(id, 0.25));
  EXPECT_EQ(sim->fills(id).size(), 1u);
}

TEST_F(SimExchangeUnderTheSpotDao, ThePairRecordIsReadByThePairCache) {
  SimPair pair;
  pair.identifier = "sol_usdt:binance";
  pair.symbol = "SOLUSDT";
  pair.coin = "SOL";
  pair.currency = "USDT";
  pair.amount_precision = 2;
  pair.price_precision = 3;
  pair.amount_min = 0.01;
  pair.cost_min = 5;
  sim->add_pair(pair);
  const auto conf = run(dao::coin::Coin::get_conf_by_identifier(engine, channel, "sol_usdt:binance"));
  ASSERT_TRUE(conf);
  // The name is put together from coin and currency, and the price step follows from the
  // precision: 3 digits give 0.001. Only the keys listed here are compared, so the record may hold
  // others.
  const Json expected = {{"name", "SOL/USDT"},  {"symbol", "SOLUSDT"},  {"type", "spot"},
                                       {"coin", "SOL"},       {"currency", "USDT"},   {"market", "binance"},
                                       {"amount_precision", 2}, {"price_precision", 3}, {"amount_min", 0.01},
                                       {"price_step", 0.001}, {"cost_min", 5.0}};
  for (const auto& [key, value] : expected.items()) {
    EXPECT_EQ(conf->value(key, Json()), value) << key << " in " << lib::json_util::encode(*conf, "");
  }
  // The unlisted identifier is left out of the result rather than failing the whole look-up, so a
  // caller has to check what it got back.
  const auto listed =
      run(dao::coin::Coin::get_conf_by_identifiers(engine, channel, {"sol_usdt:binance", "nope:binance"}));
  EXPECT_EQ(listed.size(), 1u);
}

}  // namespace
