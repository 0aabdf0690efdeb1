// A simulated exchange behind the test host: it keeps pairs, accounts,
// orders, fills and a price path per pair, and answers the relay requests the
// data-access objects send with the reply records they parse. A venue's
// dialect (its relay paths and record shapes) is a table of routes over the
// venue-neutral book-keeping here; the Binance spot, USD-M, COIN-M and margin
// dialects, the OKX one, the Gate one and the first generation's flat one are
// built in (sim_binance_spot.cpp, sim_binance_usd.cpp, sim_binance_coin.cpp,
// sim_exchange_margin.cpp, sim_okex.cpp, sim_gate.h, sim_first_gen.cpp),
// other venues add their tables with add_routes.
//
// Tickers carry "timestamp" and trades "date" (wall milliseconds), as the
// host's data server sends them.
//
// Matching: a resting limit order fills whole at its own price once the price
// path reaches it; a marketable limit order and a market order fill at once at
// the current price (a market order met by SimFault::late_fill waits open for
// its delay, then fills at the price of then); a post-only order that would
// trade is refused. A fill the price path did not make (fill_order, or quotes
// set to reach an order) goes out as a public trade at its price. Balances
// and fees follow the fills (the fee is taken from the asset received; a
// spot buy's fee in the quote asset where the pair or account says so).
//
// The book: a tick either side of the last trade, unless the test sets a
// pair's best bid and ask apart from it (set_book). While set, takers trade
// against it (a buy at the ask, a sell at the bid) and a resting order the
// opposite side reaches fills at its own price; the published book is laid out
// from it and never shows the account's own resting orders. fill_order makes
// the partial fills the price path alone would not.
//
// Contracts (a pair of trade type "swap" or "future", margined in its quote
// asset): sizes are sheets of `contract_value` coins; an inverse contract
// (SimPair::inverse) has sheets of `contract_value` quote and is margined,
// charged and paid in its coin. Each account keeps a
// futures wallet per asset apart from its spot balances (one with them on a
// unified account, as OKX's trading account is), a position mode
// (one-way: one signed "both" position per pair; hedge: "long" and "short"
// apart), and per pair a leverage and a margin type. A fill moves the
// position at its price (the entry is the average of what opened it),
// realises the profit of what it closes and pays its fee from the wallet in
// the margin asset. Opening orders and positions hold margin (notional over
// leverage); a placement that opens more than the available margin carries is
// refused with 10006. A reduce-only order that would grow or flip the
// position is refused with 10003, and one the position has shrunk under
// fills what still closes and ends; a hedge close beyond the free position
// (what other closing orders leave) is refused with 10003, and a position
// side that does not fit the account's mode with 11002.
//
// Every public member may be called from any thread: the host answers on its
// own loop thread while a test scripts prices and failures from its own.
//
// In an end-to-end test:
//   SimExchange sim;
//   sim.add_pair({.identifier = "btc_usdt:binance", .symbol = "BTCUSDT", .coin = "BTC", .currency = "USDT"});
//   sim.set_balance("USDT", 1000);
//   sim.set_price("btc_usdt:binance", 100);
//   sim.attach(host);                      // before host.start()
//   SimPriceFeed feed(sim);                // the host's data server; point the engine at
//   host.send_command({{"method", "data_server"}, {"port", feed.port()}});
//   ... start a strategy ...
//   sim.inject({.fault = SimFault::no_answer, .operation = "createOrder", .answer_at_ask = 3});
//   sim.inject({.fault = SimFault::slow_answer, .lasting = 20s, .answer_delay = 3s});  // every answer 3 s late
//   sim.script_prices("btc_usdt:binance", {99, 97, 95});
//   while (sim.advance_all()) feed.publish();
//   EXPECT_EQ(sim.open_orders().size(), 4u);
//   sim.set_book("btc_usdt:binance", 94.5, 95.5);   // best bid and ask, the last trade left at 95
//   sim.fill_order(sim.open_orders()[0].id, 0.1);  // part of a resting order, at its limit or a better price given
//   sim.freeze_book("btc_usdt:binance", sim.now_ms() - 60000);  // the engine finds the book a minute old
//   sim.set_book_source("btc_usdt:binance", "market");         // the book record's "source"
//   sim.inject({.fault = SimFault::unlisted, .operation = "orderTrade", .times = 2,
//               .signed_fields = {{"orderId", std::to_string(id)}}});  // the order's fills show on the third read
//   sim.move_symbol("btc_usdt:binance", "btc_usdt_next:binance", "BTCUSDT2");  // BTCUSDT found under the new one
//
// A USD-M perpetual and its account:
//   sim.add_pair({.identifier = "eth_usdt_swap:binance", .symbol = "ETHUSDT", .coin = "ETH",
//                 .currency = "USDT", .trade_type = "swap"});
//   sim.set_futures_balance("USDT", 1000, "key-1");
//   sim.set_leverage("eth_usdt_swap:binance", 10, "key-1");
//   sim.set_hedge_mode(true, "key-1");     // one-way until set
//   sim.set_funding("eth_usdt_swap:binance", -0.0003, next_funding_ms);
//   sim.settle_funding("eth_usdt_swap:binance");  // pays the positions, listed in the income history
//   ... EXPECT_EQ(sim.position("eth_usdt_swap:binance", "long", "key-1").size, 3);
//   sim.set_liquidation_price("eth_usdt_swap:binance", 2150, "key-1");  // else from the wallet
//
// OKX's coin-margined swap on one trading account:
//   sim.add_pair(support::okex_inverse_swap("eth"));  // "eth_usd_swap:okex", sheets of 10 USD
//   sim.set_unified_account(true, "key-2");           // its ETH margin is the spot ETH
//   sim.set_balance("ETH", 2, "key-2");
//
// Margin (sim_exchange_margin.h): a key's cross margin account and each of its
// isolated ones are wallets of their own beside its spot balances.
//   sim.set_margin_balance("USDT", 500, "key-m");                 // cross
//   sim.set_margin_balance("USDT", 200, "key-m", "ETHUSDT");      // isolated ETHUSDT
//   sim.set_borrow_limit("ETH", 10, "key-m");
//   sim.set_margin_interest("ETH", 0.0001);                       // per full hour a loan is held
//   ... EXPECT_DOUBLE_EQ(sim.margin_asset("ETH", "key-m").borrowed, 0.5);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "conf/loop_config.h"
#include "lib/json.h"
#include "support/sim_exchange_margin.h"
#include "support/test_host.h"

namespace support {

class DataServer;

// One pair the exchange lists. The relay's pair record is built from it.
struct SimPair {
  std::string identifier;  // "btc_usdt:binance"
  std::string symbol;      // the venue's symbol, "BTCUSDT"
  std::string coin;        // base asset, "BTC"
  std::string currency;    // quote asset, "USDT"
  std::string market = "binance";
  std::string trade_type = "spot";
  int amount_precision = 4;
  int price_precision = 2;
  double amount_min = 0.0001;
  double price_min = 0.01;
  // The price grid, when it is coarser than one unit of the last price
  // decimal (a tick of 0.05 on prices of two places); 0: that unit.
  double price_step = 0;
  double cost_min = 0;  // minimum order value in the quote asset; 0: none
  // Above 0: a limit price further than this share of the price from where a
  // taker of its side trades now (the best ask for a buy, the best bid for a
  // sell) is refused with 11001, the relay's code for a price outside the
  // venue's limits. The pair record does not show it, so the engine learns it
  // only from the refusal.
  double price_band = 0;
  double maker_fee = 0.001;
  double taker_fee = 0.001;
  // Spot: a buy's fee charged in the quote asset, the coin received whole (as
  // when the fee is paid from the quote balance); else it comes out of the
  // coin. SimExchange::set_buy_fee_in_quote sets the same for one account.
  bool buy_fee_in_quote = false;
  // Contracts only: the coins one sheet is worth, the highest leverage, and
  // the funding rate and next funding time (wall milliseconds; 0: the next
  // 8-hour boundary of the exchange's clock) the exchange reports.
  double contract_value = 1;
  int leverage_max = 125;
  double funding_rate = 0.0001;
  std::int64_t funding_time = 0;
  // Whether the pair configuration of a perpetual carries "funding_rate" and
  // "funding_time" (the funding query answers either way).
  bool funding_in_conf = true;
  // The coin's type as the pair configuration names it ("base_coin_type");
  // empty: the record carries none.
  std::string base_coin_type;
  // What a contract is a derivative of as the venue names it ("BTC-USDT" for
  // OKX's BTC-USDT-SWAP), the pair record's "underlying"; empty: none.
  std::string underlying;
  // The pair record's "api_type" (a Gate contract's settlement currency); empty: none.
  std::string api_type;
  // A contract valued in the quote asset (Binance COIN-M): a sheet is worth
  // `contract_value` of the quote asset ("USD"), the pair record's unit is
  // that asset, and margin, fees and profit are kept in the coin. A sheet of
  // value V held long from entry to exit earns V/entry - V/exit coins.
  bool inverse = false;
  // The wall second the pair opens for trading (the pair record's
  // "trade_time"): before it every placement is refused as the venue refuses
  // a pair that is not trading yet. 0: trading already, and no opening time.
  std::int64_t trade_time = 0;
  // How long the engine may keep the relay's pair record (seconds, the
  // record's "expiration"): a short life has the order objects read the
  // record afresh within seconds, so a renamed symbol shows soon. 0: the
  // record carries none and the engine keeps it its own default time.
  std::int64_t expiration = 0;
  // Contracts only: the maintenance margin a position must keep, as a share
  // of what it is worth at the price of then; it sets the liquidation price
  // the position query reports (SimExchange::liquidation_price).
  double maint_margin_rate = 0.005;

  bool is_contract() const { return trade_type == "swap" || trade_type == "future"; }
  // The futures wallet asset that margin, fees and profit are kept in.
  const std::string& margin_asset() const { return inverse ? coin : currency; }
  // What `sheets` are worth at `price` in the margin asset (0 without a price).
  double sheet_value(double sheets, double price) const;
  // The profit in the margin asset of `sheets` (below 0 a short) from `entry` to `exit`.
  double profit(double sheets, double entry, double exit) const;
  // The entry of `held` sheets at `entry` joined by `added` sheets at `price`:
  // the average price, by value for linear sheets and by coins for inverse ones.
  double joined_entry(double held, double entry, double added, double price) const;
};

// A Binance spot pair of `coin` quoted in another coin, with the rules of
// ETHBTC: amounts in steps of 0.0001, prices of 5 places, no order worth
// under 0.0001 of the quote coin. "eth", "btc" give "eth_btc:binance", "ETHBTC".
SimPair coin_quoted_pair(const std::string& coin, const std::string& currency);
// An OKX pair of `coin` against USDT as OKX names its instruments: the spot
// pair ("btc", "btc_usdt:okex", "BTC-USDT"), or for `product` "swap" the
// perpetual ("btc_usdt_swap:okex", "BTC-USDT-SWAP", underlying "BTC-USDT")
// and for "future" a quarterly one ("btc_usdt_future:okex",
// "BTC-USDT-270326"), in whole sheets of a hundredth of a coin.
SimPair okex_pair(const std::string& coin, const std::string& product = "spot");
// The coin-margined perpetuals of `coin` against USD, in whole sheets of 100
// USD for BTC and 10 USD for any other coin, margined, charged and paid in
// the coin (the pair record's unit is "USD"): OKX's ("eth" gives
// "eth_usd_swap:okex", "ETH-USD-SWAP", underlying "ETH-USD") and Binance
// COIN-M's ("eth_usd_swap:binance", "ETHUSD_PERP").
SimPair okex_inverse_swap(const std::string& coin);
SimPair binance_coin_swap(const std::string& coin);
// Binance's quarterly delivery contracts of `coin`, pair type "future" with
// no funding in their pair record: the USD-M one ("btc_usdt_future:binance",
// "BTCUSDT_270326"), a sheet of one coin in steps of 0.001 as the USD-M
// perpetual trades, and the COIN-M one ("btc_usd_future:binance",
// "BTCUSD_270326") in whole sheets of USD as binance_coin_swap.
SimPair binance_usd_future(const std::string& coin);
SimPair binance_coin_future(const std::string& coin);

struct SimOrder {
  std::int64_t id = 0;
  std::string client_id;  // empty when the placement named none
  std::string account;    // the account key it was placed on ("" the default account)
  std::string identifier;
  std::string symbol;
  std::string side;  // "buy" or "sell"
  std::string type;  // "limit", "limit_maker" or "market"
  double price = 0;         // the limit price; 0 for a market order
  double amount = 0;        // base amount; for a market buy by value, set when it fills
  double quote_amount = 0;  // a market buy's value in the quote asset, else 0
  double filled = 0;
  double cost = 0;  // quote value of the fills
  double fee = 0;   // fees charged, a positive figure in fee_coin
  std::string fee_coin;
  // A spot buy whose fee was charged in the quote asset.
  bool quote_fee = false;
  // "open", "partial_filled", "closed", "canceled", "partial_canceled" or "failed".
  std::string state = "open";
  std::int64_t timestamp = 0;  // placement, wall milliseconds
  std::int64_t finish_time = 0;
  int cancel_requests = 0;  // cancels asked for, the refused and the ignored ones included
  std::int64_t fill_at = 0;  // a late market order: wall milliseconds it fills at; else 0
  // A limit that rested by SimFault::limit_rests: the last trade price when it
  // rested, which the path repeating it does not reach; else 0.
  double rested_at = 0;
  // Contracts: "both" on a one-way account, "long" or "short" on a hedge
  // one; empty for spot. The amounts are sheets, the cost and fee in the
  // margin asset (the quote asset; an inverse pair's coin).
  std::string position_side;
  bool reduce_only = false;
  double realized_pnl = 0;  // profit of what its fills closed, before fees
  // Margin: "MARGIN_BUY" or "AUTO_REPAY" as the placement asked (else empty),
  // and what the exchange lent for it when it was placed.
  std::string side_effect;
  double borrowed = 0;
  // "open" or "close" as a first-generation placement named it; else empty.
  std::string op = "";

  double remaining() const;
  bool is_open() const { return state == "open" || state == "partial_filled"; }
};

struct SimFill {
  std::int64_t id = 0;
  std::int64_t order_id = 0;
  std::string identifier;
  std::string side;
  double price = 0;
  double amount = 0;
  double fee = 0;  // positive, in fee_coin
  std::string fee_coin;
  bool quote_fee = false;  // a spot buy's fee charged in the quote asset
  bool maker = false;
  std::int64_t time = 0;
  std::string position_side;  // contracts only
  double realized_pnl = 0;
};

// The top of a pair's book.
struct SimQuote {
  double bid = 0;
  double ask = 0;
};

struct SimBalance {
  double total = 0;
  double free = 0;  // total less what open orders hold
};

// One side of a contract position: sheets (signed on the "both" side of a
// one-way account, a short below 0) and the average price it was opened at.
struct SimPosition {
  double size = 0;
  double entry_price = 0;
};

// A position as the exchange lists it: `free` is what the open closing
// orders (reduce-only ones on a one-way account) leave to close, with the
// sign of `size`.
struct SimPositionEntry {
  std::string identifier;
  std::string symbol;
  std::string side;  // "both", "long" or "short"
  double size = 0;
  double free = 0;
  double entry_price = 0;
};

// An account's futures wallet in one asset at the current prices.
struct SimMargin {
  double wallet = 0;           // deposits, realised profit and fees
  double unrealized = 0;       // of the open positions at the current prices
  double position_margin = 0;  // entry notional over leverage
  double order_margin = 0;     // what open orders would open, over leverage
  double available = 0;        // wallet + unrealized - both margins
  // What a move out of the wallet may take (Binance's maxWithdrawAmount):
  // the available margin less any unrealised profit, never below 0, and at
  // most the limit set_withdraw_limit put on it.
  double withdrawable = 0;
};

// One funding payment of an account's income history: the pair and its
// venue symbol, the signed amount received (a charge below 0) in `asset`,
// and the wall milliseconds it was settled at.
struct SimFundingEntry {
  std::string account;
  std::string identifier;
  std::string symbol;
  std::string asset;
  double income = 0;
  std::int64_t time = 0;
};

// What an injected failure does to the request it meets.
enum class SimFault {
  order_not_exist,     // refused with 10002
  retry,               // refused with 10001 (busy, may be repeated)
  too_many_requests,   // refused with 429
  no_answer,           // not answered (see SimFailure::answer_at_ask)
  cancel_leaves_open,  // a cancel answered as done while the order stays open
  // A market placement is taken and answered open, and fills `fill_delay`
  // later at the price of then (at the first request or price move from that
  // time on); a cancel meanwhile is refused with 10002, as for an order that
  // is gone. A placement of any other type passes it by.
  late_fill,
  // A limit placement that would trade at once rests unfilled instead, as
  // when the book moved away before it arrived; it trades later when the
  // price path moves on from where it stood (the same price published again
  // leaves it resting) or by fill_order. Any other placement passes it by.
  limit_rests,
  // A market placement trades `fill_share` of its size at once and the venue
  // lets the rest go: answered and then read "partial_canceled" with the
  // part filled. A placement of any other type passes it by.
  market_partial,
  // A limit placement that would trade at once trades `fill_share` of its
  // size there and the rest rests at its limit, as when the book held less
  // than the order (an IOC then drops the rest: "partial_canceled" with the
  // part filled). Any other placement passes it by.
  limit_partial,
  // A market placement is taken and read "closed" with nothing traded, as a
  // venue that ended an order it could not fill. Any other placement passes it by.
  market_unfilled,
  // Carried out when it comes and answered as usual, `answer_delay` late.
  slow_answer,
  // Refused with SimFailure::refusal_code (a key the venue no longer takes,
  // a leverage it will not carry): nothing is carried out.
  refused,
  // A list of orders (open orders, order history) or of fills answered
  // without any of the account's, as when the venue lost track of them for a
  // while; a balance read answered with the account holding nothing, as a
  // snapshot taken behind its fills. On the fill query with `signed_fields` {"orderId", id} and `times`
  // n, one order's fills stay out of its first n reads while every other
  // read lists as usual.
  unlisted,
  // Carried out and answered, `missing_field` taken out of every record of
  // its answer (a venue answering with a figure left out).
  field_missing,
  // Answered as a success with an empty map, naming nothing (a placement
  // without its ids); carried out first when `performed`.
  empty_answer,
};

struct SimFailure {
  SimFault fault = SimFault::retry;
  // The operation it meets ("createOrder", "getOrder", "cancelOrder",
  // "balance", ... the route's name); empty meets any request.
  std::string operation;
  // How many requests it meets, one after the other.
  int times = 1;
  // The first this many requests it would meet pass it by (2: the third one
  // is the first it meets).
  int passes = 0;
  // Above 0: it meets every request of its operation from the first one it
  // meets until this much later on the exchange's clock, whatever `times`
  // says (a venue refusing lookups for a while).
  std::chrono::milliseconds lasting{0};
  // late_fill: how long a market order waits for its fill.
  std::chrono::milliseconds fill_delay{1000};
  // market_partial, limit_partial: the share of the order's size that
  // trades, rounded down to the pair's amount steps (at least one step).
  double fill_share = 0.5;
  // market_partial: the state the order is read in once the venue has let
  // the rest go (empty: "partial_canceled"; "failed": a venue that ends such
  // an order as failed).
  std::string final_state;
  // late_fill, limit_rests, market_partial, limit_partial, market_unfilled: the pair whose
  // placement it meets; empty: any.
  std::string identifier;
  // no_answer, empty_answer: whether the exchange still carries the request
  // out (a lost answer rather than a lost request).
  bool performed = true;
  // no_answer: the ask (1 the request itself, 2 its first re-ask, ...) that is
  // answered at last, with what the request did when it came; 0: never.
  int answer_at_ask = 0;
  // The refusal's message; empty: the exchange's usual text.
  std::string message;
  // no_answer: the refusal given at answer_at_ask in place of the request's
  // own answer (5001 is the host's request time-out: the exchange's answer
  // never reached the relay); 0 gives the request's own answer.
  int answer_code = 0;
  // refused: the relay code of the refusal.
  int refusal_code = 304;
  // refused: the refusal carries no data at all, not even what the route
  // names the request by (a relay answering a failure without the order).
  bool bare = false;
  // field_missing: the key taken out of the answer's records.
  std::string missing_field;
  // refused: above empty, it meets only a request whose signed body names
  // this symbol ("symbol" or "instId"); the others pass it by.
  std::string symbol;
  // Above empty, it meets only a request whose signed body (a flat request's
  // own keys) holds each of these keys with this text ({"side", "SELL"}: a
  // pair's sells while its buys pass it by). An integer matches its decimal
  // text, so {"orderId", "1000001"} meets an order id sent as a number too.
  std::map<std::string, std::string> signed_fields;
  // Above empty, it meets only the requests made under this API key (one
  // account's failure while the others trade on); the others pass it by.
  std::string api_key_id;
  // Above 0: the answer it gives (a refusal, the request's own answer, or
  // what no_answer gives at last) reaches the engine this much late; re-asks
  // meanwhile go unanswered. The placement faults (late_fill, limit_rests,
  // market_partial, limit_partial) ignore it.
  std::chrono::milliseconds answer_delay{0};
};

// One request as the exchange took it: its operation, the wall milliseconds it
// came at and its payload. The engine reads the answer no sooner than that
// stamp, so a gap from it to a later request's stamp is one the engine waited
// out, whatever the transit.
struct SimRequestEntry {
  std::string operation;
  std::int64_t time = 0;
  Json payload;
};

// A refusal of the exchange: its relay code and message.
struct SimError {
  int code = 304;
  std::string message;
};

class SimExchange;

// One relay operation of a venue: matched by the relay path of a "forward"
// request (or by the request's "method" when by_method), answered by handle,
// which may throw SimError.
struct SimRoute {
  std::string key;
  std::string operation;
  std::function<lib::Json(SimExchange&, const lib::Json& payload)> handle;
  bool by_method = false;
  // Run once per request, before it is carried out or refused, on the copy
  // of the payload that handle and the failures then see (the request stays
  // recorded as sent): what the relay adds itself, such as the client id it
  // names a placement by. What it returns is the data of every refusal of
  // the request; null: none.
  std::function<lib::Json(SimExchange&, lib::Json& payload)> prepare = nullptr;
};

// What a placement asks for, venue-neutral.
struct SimPlacement {
  std::string account;
  std::string identifier;
  std::string side;  // "buy" or "sell"
  std::string type;  // "limit", "limit_maker" or "market"
  std::optional<double> price;
  std::optional<double> amount;
  std::optional<double> quote_amount;  // a market buy's value
  std::string client_id;
  // Contracts: "both", "long" or "short" (empty: "both"), and reduce-only.
  std::string position_side;
  bool reduce_only = false;
  // On a margin wallet: "MARGIN_BUY" borrows what the order lacks when it is
  // placed, "AUTO_REPAY" repays debt with what its fills bring in; ignored elsewhere.
  std::string side_effect;
  // Kept on the order as it is (SimOrder::op).
  std::string op = "";
};

class SimExchange {
 public:
  using Json = lib::Json;

  struct Options {
    std::uint64_t seed = 1;
    // Wall milliseconds the exchange stamps with; the real clock when empty.
    std::function<std::int64_t()> clock;
    std::string spot_broker_id = "x-SIMSPOT";
    std::string future_broker_id = "x-SIMFUT";
    std::string account_type = "classic";
    // The one partner code the OKX broker query answers (OKX takes up to 16
    // letters and digits).
    std::string okex_broker_id = "SIMOKXBROKER0016";
    // Refuse placements the account cannot pay for (10006).
    bool check_balance = true;
    // The book published around the price: levels per side and amount per level.
    int book_levels = 5;
    double book_amount = 1;
  };

  SimExchange();
  explicit SimExchange(Options options);
  SimExchange(const SimExchange&) = delete;
  SimExchange& operator=(const SimExchange&) = delete;

  // ---- pairs, accounts, prices

  void add_pair(SimPair pair);
  std::optional<SimPair> pair(const std::string& identifier) const;
  // The pairs listed, of one market when given.
  std::vector<SimPair> pairs(const std::string& market = "") const;
  // A spot pair before a contract of the same symbol.
  std::optional<SimPair> pair_by_symbol(const std::string& market, const std::string& symbol) const;
  // The same among the contract pairs only (a spot pair may share the symbol).
  std::optional<SimPair> contract_by_symbol(const std::string& market, const std::string& symbol) const;
  // The relay's record of a pair, with the relay's key names.
  Json pair_record(const std::string& identifier) const;
  // The pair of `identifier` is listed under `new_symbol` from now on, as
  // when the relay points an identifier at another instrument: its pair
  // record names the new symbol, the look-ups by symbol and the venue's
  // requests that name a symbol find it under the new one and no longer
  // under the old, and orders placed from now on carry the new symbol. Its
  // prices, book, orders and positions stay with the identifier, and the
  // host's data server keeps publishing it under the identifier. SimError
  // 304 for a pair not listed.
  void rename_symbol(const std::string& identifier, const std::string& new_symbol);
  // The instrument of `identifier` moves to `new_identifier`, as when the
  // relay lists a contract afresh under another identifier and points the old
  // one at the next instrument: `new_identifier` is listed with the pair's
  // symbol and terms, at its last price and book, so that the look-ups by the
  // symbol find it; `identifier` comes to name `next_symbol` as
  // rename_symbol says, its orders and positions staying with it. SimError
  // 304 for a pair not listed or a new identifier listed already.
  void move_symbol(const std::string& identifier, const std::string& new_identifier, const std::string& next_symbol);

  // Sets an asset's total in an account (assets in any case; held upper case).
  // An account named here is used for requests under that API key; requests
  // under any other key use the default account "".
  void set_balance(const std::string& asset, double total, const std::string& account = "");
  SimBalance balance(const std::string& asset, const std::string& account = "") const;
  // The account a request under this API key uses.
  std::string account_of(const Json& api_key_id) const;

  // Moves the price; the resting orders it reaches fill at their own price.
  // A pair not listed, or a price of 0 or less, is ignored.
  void set_price(const std::string& identifier, double price);
  std::optional<double> price(const std::string& identifier) const;
  // The pair trades again at its last price, as set_price with the price it
  // holds, in one step: a move made meanwhile is never undone by it. A pair
  // not listed or never priced is ignored.
  void trade_at_last(const std::string& identifier);
  // A trade at `price` that the pair's candles count while the published
  // ticker and trades never show it (a print the stream missed): the last
  // price stays as it is and no order fills. Ignored as set_price ignores.
  void trade_unseen(const std::string& identifier, double price);
  // A trade at `price` that the published trades and the candles show,
  // followed at once by one back at the last price: a spike the ticker never
  // shows, in the same trades frame. No order fills. Ignored as set_price ignores.
  void trade_spike(const std::string& identifier, double price);
  // Queues prices for advance() to take one by one.
  void script_prices(const std::string& identifier, const std::vector<double>& prices);
  // Queues a seeded random walk of `steps` moves from the last price (queued
  // or current, else `start`), each a relative move of at most `step_ratio`,
  // rounded to the pair's price precision.
  void random_walk(const std::string& identifier, int steps, double step_ratio, std::optional<double> start = std::nullopt);
  // Takes the next queued price of the pair; false when none is queued.
  bool advance(const std::string& identifier);
  // One step on every pair with a queued price; how many moved.
  int advance_all();
  std::size_t queued_prices(const std::string& identifier) const;

  // Sets a pair's best bid and ask apart from its last trade, which stays as
  // it is; the resting orders the new quotes reach fill at their own price.
  // Held until set again or cleared. SimError 304 for a pair not listed or
  // quotes not 0 < bid < ask.
  void set_book(const std::string& identifier, double bid, double ask);
  // Back to the book around the last trade.
  void clear_book(const std::string& identifier);
  // The best bid and ask the published book shows: the quotes set, else a
  // tick either side of the last trade; none before either.
  std::optional<SimQuote> quote(const std::string& identifier) const;

  // Fills `amount` of an open limit order (at most what remains) as a maker,
  // at `price` (its own limit when not given): the partial fills the price
  // path alone would not make. The order reads "partial_filled" while some
  // remains, its average and fills as the venue reports them. On a contract
  // the fill moves the position and the wallet as any other; a reduce-only
  // order the position has shrunk under fills what still closes and ends.
  // None when the order is no longer open (it may have just been cancelled)
  // or nothing of it could trade; SimError 304
  // for an unknown or market order, an amount of 0 or less, or a price worse
  // than the order's limit.
  std::optional<SimFill> fill_order(std::int64_t order_id, double amount, std::optional<double> price = std::nullopt);

  // ---- the age and source of a published book, and funding: what a spread
  // between two markets is judged on beside the prices (SimError 304 for a
  // pair not listed)

  // The pair's published book keeps "time" at `time` (wall milliseconds; the
  // exchange's now when not given) until unfrozen, so that the engine finds
  // it as old as a feed that went quiet; its levels still follow the quotes.
  void freeze_book(const std::string& identifier, std::optional<std::int64_t> time = std::nullopt);
  // Stamped with the time of each publication again.
  void unfreeze_book(const std::string& identifier);
  // The "source" the pair's published book record carries (the engine keeps
  // it with the book); empty: the record carries none, as until set.
  void set_book_source(const std::string& identifier, std::string source);
  // A perpetual's funding rate and next funding time (wall milliseconds; 0:
  // the next 8-hour boundary), as the funding query answers them; SimError
  // 304 for a pair that is not a contract.
  void set_funding(const std::string& identifier, double rate, std::int64_t next_time = 0);
  // The next funding time reported for a perpetual: the one set, else the
  // next 8-hour boundary of the exchange's clock.
  std::int64_t next_funding_time(const SimPair& pair) const;
  // Settles a perpetual's funding at its current rate and price on every
  // account holding a position in it, as the venue does at each funding
  // time: a position worth N in the margin asset pays N x rate when long
  // and receives it when short (a negative rate turns both round). The
  // payment moves the futures wallet and is listed in the account's income
  // history at `time` (the exchange's now when not given). The payments
  // made, by account; SimError 304 for a pair that is not a contract.
  std::vector<SimFundingEntry> settle_funding(const std::string& identifier,
                                              std::optional<std::int64_t> time = std::nullopt);
  // Lists one payment as given (any symbol, any time, a case's own figure)
  // and moves the account's futures wallet in its asset by its income.
  void add_funding_entry(SimFundingEntry entry);
  // An account's income history of funding, oldest first; of one pair when given.
  std::vector<SimFundingEntry> funding_history(const std::string& account = "", const std::string& identifier = "") const;

  // ---- contract accounts (SimError where the venue refuses)

  // Sets the futures wallet of an account in an asset ("USDT").
  void set_futures_balance(const std::string& asset, double wallet, const std::string& account = "");
  SimMargin margin(const std::string& asset = "USDT", const std::string& account = "") const;
  // Holds what the futures wallet releases of an asset to at most `limit`
  // (none: the wallet's own figure again), as a venue that keeps part of it back.
  void set_withdraw_limit(const std::string& asset, std::optional<double> limit, const std::string& account = "");
  // The assets the account's futures wallet holds, upper case (none on a
  // unified account: its spot balances are the wallet).
  std::vector<std::string> futures_assets(const std::string& account = "") const;
  // Hedge mode (true) or one-way (false, the default); refused with 11002
  // while the account holds a contract position or an open contract order.
  void set_hedge_mode(bool hedge, const std::string& account = "");
  bool hedge_mode(const std::string& account = "") const;
  void set_multi_assets(bool on, const std::string& account = "");
  // Spot buys of the account pay their fee in the quote asset (SimPair::buy_fee_in_quote for one pair).
  void set_buy_fee_in_quote(bool on, const std::string& account = "");
  bool multi_assets(const std::string& account = "") const;
  // The account's level as OKX numbers its modes (1 spot, 2 spot and futures,
  // 3 multi-currency margin, 4 portfolio margin); 2 until set.
  void set_account_level(int level, const std::string& account = "");
  int account_level(const std::string& account = "") const;
  // One trading account for spot and contracts, as an OKX key has (off until
  // set): the futures wallet of an asset is the spot balance of it, so a
  // contract's margin, fees, profit and funding draw on and pay into the
  // same balance the spot pairs trade. What the contracts hold (the margin
  // of positions and opening orders, and an unrealised loss) is not free for
  // spot orders, and what spot orders hold is not available as margin. A
  // move between spot and the futures wallet moves nothing.
  void set_unified_account(bool on, const std::string& account = "");
  bool unified_account(const std::string& account = "") const;
  // A pair's leverage (20 until set; 1 to the pair's leverage_max, else 304).
  void set_leverage(const std::string& identifier, int leverage, const std::string& account = "");
  int leverage(const std::string& identifier, const std::string& account = "") const;
  // A pair's margin type (cross until set); a change is refused with 304
  // while the pair has a position or an open order.
  void set_isolated(const std::string& identifier, bool isolated, const std::string& account = "");
  bool isolated(const std::string& identifier, const std::string& account = "") const;
  // One side of a pair's position: "both" on a one-way account, "long" or "short" on a hedge one.
  SimPosition position(const std::string& identifier, const std::string& side, const std::string& account = "") const;
  // The sides of the mode of every contract pair the account holds a
  // position or an open order in.
  std::vector<SimPositionEntry> positions(const std::string& account = "") const;
  // The price at which one side of a pair's position is liquidated: where
  // what backs it falls to the maintenance margin (SimPair::maint_margin_rate
  // of its value then). What backs a cross position is the futures wallet
  // of its margin asset with the unrealised profit of the account's other
  // positions in it (less what spot orders hold on a unified account); an
  // isolated one, its own margin (its entry value over the leverage). With
  // W that backing, m the rate, e the entry and
  //   linear, q coins:   short (W + q e) / (q (1 + m)), long (q e - W) / (q (1 - m));
  //   inverse, N quote:  short (1 - m) N / (N / e - W), long (1 + m) N / (W + N / e).
  // None for an empty side, and where no price reaches it (a long backed
  // beyond its value; a coin-margined short whose coins cover its value, as
  // at leverage 1). A price set by set_liquidation_price is reported instead.
  std::optional<double> liquidation_price(const std::string& identifier, const std::string& side,
                                          const std::string& account = "") const;
  // Reports `price` as the liquidation price of every open side of the
  // account's position in the pair, whatever the wallet says, so that a case
  // puts a position near liquidation without tuning its wallet (0: never
  // liquidated); std::nullopt returns to the formula. SimError 304 for a
  // pair that is not a contract.
  void set_liquidation_price(const std::string& identifier, std::optional<double> price,
                             const std::string& account = "");

  // ---- the key's permissions, as the API restrictions query answers them:
  // "enableMarginTrading", "enableMarginBorrow", "enableFuturesTrading"
  // (granted until taken away)
  void set_permission(const std::string& name, bool granted, const std::string& account = "");
  bool permitted(const std::string& name, const std::string& account = "") const;

  // ---- margin accounts (sim_exchange_margin.cpp; SimError where the venue refuses)
  //
  // A key's cross margin account and each of its isolated ones (by the
  // pair's symbol) are wallets apart from its spot balances; orders placed on
  // a wallet trade the spot pair against its balances. A loan adds to the
  // asset's total and to what is borrowed; interest is charged on what is
  // borrowed at the asset's hourly rate for each full hour of the exchange's
  // clock the loan is held, to 8 places. A repayment pays the interest first.

  // The account name of a key's margin wallet: cross, or the isolated one of `isolated_symbol`.
  static std::string margin_wallet(const std::string& account, const std::string& isolated_symbol = "");
  static bool is_margin_wallet(const std::string& account);
  // Sets an asset's total in a margin wallet (what is borrowed stays as it is).
  void set_margin_balance(const std::string& asset, double total, const std::string& account = "",
                          const std::string& isolated_symbol = "");
  SimMarginAsset margin_asset(const std::string& asset, const std::string& account = "",
                              const std::string& isolated_symbol = "") const;
  // The account level's limit of what may be borrowed of an asset at once (0 until set).
  void set_borrow_limit(const std::string& asset, double limit, const std::string& account = "",
                        const std::string& isolated_symbol = "");
  double borrow_limit(const std::string& asset, const std::string& account = "",
                      const std::string& isolated_symbol = "") const;
  // What the venue has to lend of an asset, to every wallet; no bound until set.
  void set_borrow_inventory(const std::string& asset, double amount);
  // Interest per full hour on what is borrowed of an asset (0 until set).
  void set_margin_interest(const std::string& asset, double hourly_rate);
  // What can be borrowed now: the limit less what is borrowed, within the inventory.
  double max_borrowable(const std::string& asset, const std::string& account = "",
                        const std::string& isolated_symbol = "") const;
  // 304 for an amount of 0 or less, 10005 beyond max_borrowable.
  void borrow(const std::string& asset, double amount, const std::string& account = "",
              const std::string& isolated_symbol = "");
  // 304 for an amount of 0 or less or beyond what is owed, 10006 beyond the free balance.
  void repay(const std::string& asset, double amount, const std::string& account = "",
             const std::string& isolated_symbol = "");

  // ---- failures

  void inject(SimFailure failure);
  // Injected failures not yet used up.
  std::size_t pending_failures() const;
  // Drops them, for a case that ends before its strategy met them all.
  void clear_failures();
  // Every answer withheld so far (no_answer) goes out at its request's next
  // ask, with what the request did when it came: a case releases a held
  // answer once it has seen what must happen while it is held.
  void release_withheld();

  // ---- what the engine did

  // Requests by operation, counted as they came (re-asks not counted);
  // requests no route serves count under UNSERVED and are refused with 304.
  static constexpr std::string_view UNSERVED = "unserved";
  int asked(const std::string& operation) const;
  std::vector<Json> requests(const std::string& operation) const;
  // Every request, re-asks not counted (those no route serves under
  // UNSERVED), in the order they came.
  std::vector<SimRequestEntry> request_log() const;
  // Accepted orders in placement order.
  std::vector<SimOrder> orders() const;
  std::vector<SimOrder> open_orders(const std::string& identifier = "") const;
  std::optional<SimOrder> order(std::int64_t id) const;
  std::optional<SimOrder> order_by_client_id(const std::string& client_id) const;
  std::vector<SimFill> fills(std::optional<std::int64_t> order_id = std::nullopt) const;
  // Placements refused, as (code, message), in order.
  std::vector<SimError> refusals() const;

  // ---- the relay

  // Answers one request as the host's handler: a reply, or none to leave it
  // unanswered. A withheld answer is kept under the request's id on its
  // `channel` (each attached host is one), so another engine's request of the
  // same id is not taken for a re-ask.
  std::optional<Reply> answer(const Request& request, int channel = 0);
  // Registers every route (the pair configuration query among them) with the
  // host; the exchange must outlive the host's connection.
  void attach(TestHost& host);
  // A venue's dialect; later tables do not shadow earlier keys.
  void add_routes(std::vector<SimRoute> routes);

  // ---- book-keeping for the venue dialects (throw SimError)

  SimOrder place(const SimPlacement& placement);
  SimOrder cancel(const std::string& account, std::int64_t order_id);
  // An order of the account, or SimError 10002.
  SimOrder find_order(const std::string& account, std::int64_t order_id) const;
  SimOrder find_order_by_client_id(const std::string& account, const std::string& client_id) const;
  std::vector<SimOrder> account_orders(const std::string& account, const std::string& identifier, bool open_only) const;
  std::vector<SimFill> account_fills(const std::string& account, const std::string& identifier,
                                     std::optional<std::int64_t> order_id, std::optional<std::int64_t> from_id) const;
  std::map<std::string, SimBalance> balances(const std::string& account) const;
  // Candles of one minute since `since` (seconds): {time, high, low, close}.
  Json candles(const std::string& identifier, std::optional<std::int64_t> since) const;
  std::int64_t now_ms() const;
  // The exchange's clock runs `by` further ahead from now on (a candle of a
  // later minute without waiting for it); the engine follows at its next
  // time check.
  void advance_clock(std::chrono::milliseconds by);
  const Options& options() const { return options_; }

  // ---- the prices the host's data server publishes, keyed by identifier

  Json ticker_frame() const;
  Json depth_frame() const;
  // The trades since the last call (each price move is one trade), then forgotten.
  Json take_trades_frame();
  // Pushes ticker, book and the new trades of every priced pair; call on the server's loop.
  boost::asio::awaitable<int> publish(DataServer& server);

 private:
  struct Account {
    std::map<std::string, double> totals;
    // Contracts.
    std::map<std::string, double> futures;  // the futures wallet per asset
    std::map<std::string, double> withdraw_limits;  // set_withdraw_limit, per asset
    bool hedge = false;
    bool multi_assets = false;
    bool buy_fee_in_quote = false;
    int level = 2;
    std::map<std::string, int> leverage;   // per identifier
    std::map<std::string, bool> isolated;  // per identifier
    std::map<std::pair<std::string, std::string>, SimPosition> positions;  // (identifier, side)
    std::map<std::string, bool> permissions;  // those taken away or given back
    bool unified = false;
    std::map<std::string, double> liquidation;  // set_liquidation_price, per identifier
    // Margin wallets.
    std::map<std::string, SimLoan> loans;  // per asset
    std::map<std::string, double> borrow_limits;
  };
  // What a contract order does to its position: the sheets it closes and
  // those it opens, at the current position.
  struct ContractEffect {
    double closes = 0;
    double opens = 0;
  };
  struct Withheld {
    int answer_at_ask = 0;
    std::optional<Reply> reply;
  };
  struct PendingFailure {
    SimFailure failure;
    std::int64_t until = 0;  // a lasting failure: the end of its window once it has met a request
  };
  using Failures = std::deque<PendingFailure>;

  Account& account_ref(const std::string& account);
  // The futures wallet of an asset: the spot balance of it on a unified account.
  static double& wallet_ref(Account& account, const std::string& asset);
  static double wallet_of(const Account& account, const std::string& asset);
  // What a unified account's contracts hold of an asset's spot balance:
  // the margin of positions and opening orders and an unrealised loss; else 0.
  double contract_hold(const std::string& account, const std::string& asset) const;
  double locked(const std::string& account, const std::string& asset) const;
  // What an open spot order holds: quote for a buy, coins for a sell.
  double held_by(const SimOrder& order) const;
  // Fills the late market orders whose time has come.
  void settle_late_fills();
  void apply_fill(SimOrder& order, double amount, double price, bool maker);
  // A contract fill: the reduce-only part a shrunk position no longer takes ends the order.
  void apply_contract_fill(SimOrder& order, double amount, double price, bool maker);
  void check_contract_placement(const SimPlacement& placement, const SimPair& pair, double amount, double reference,
                                const std::function<SimError(int, std::string)>& refuse) const;
  ContractEffect contract_effect(const std::string& account, const SimPair& pair, const std::string& position_side,
                                 const std::string& side, double amount) const;
  SimPosition position_of(const std::string& account, const std::string& identifier, const std::string& side) const;
  double closing_held(const std::string& account, const std::string& identifier, const std::string& side) const;
  int leverage_of(const std::string& account, const std::string& identifier) const;
  bool holds_contracts(const std::string& account, const std::string& identifier) const;
  // Fills the resting orders of the pair the book's quotes reach, and with
  // `by_trade` those the last trade reached.
  void match_resting(const std::string& identifier, bool by_trade);
  // The price a taker on `side` trades at: the set book's ask or bid, else the last trade.
  std::optional<double> taker_price(const std::string& identifier, const std::string& side) const;
  std::optional<SimQuote> quote_of(const std::string& identifier) const;
  void record_price(const std::string& identifier, double price);
  // A public trade of `amount` at `price` for the next trades frame, the last
  // price left as it is: what the venue shows of a maker fill the price path
  // did not make (`maker_side`: the resting order's side).
  void record_trade(const std::string& identifier, double price, double amount, const std::string& maker_side);
  // The first failure waiting for the operation; windows that have passed are dropped.
  Failures::iterator find_failure(const std::string& operation, const Json& payload = Json());
  // One request met: a counted failure is used up after its `times`, a lasting one opens its window.
  void use_failure(Failures::iterator failure);
  bool expired(const PendingFailure& failure) const;
  const SimRoute* find_route(const Json& payload) const;
  // Keeps a request as it comes (the caller holds the lock).
  void log_request(const std::string& operation, const Json& payload);
  SimOrder& order_ref(std::int64_t id);
  // Margin book-keeping on a wallet's account name (sim_exchange_margin.cpp).
  SimLoan loan_now(const std::string& wallet, const std::string& asset) const;
  SimLoan& settled_loan(const std::string& wallet, const std::string& asset);
  double borrowable(const std::string& wallet, const std::string& asset) const;
  void lend(const std::string& wallet, const std::string& asset, double amount);
  // Pays off up to `amount` of the asset's debt from the wallet's free balance; what was paid.
  double pay_back(const std::string& wallet, const std::string& asset, double amount);
  // A MARGIN_BUY placement: lends what the order lacks, or refuses it (10006); what was lent.
  double borrow_for(const SimPlacement& placement, const SimPair& pair, double amount, double reference,
                    const std::function<SimError(int, std::string)>& refuse);
  // After a fill: AUTO_REPAY repays the asset received.
  void margin_after_fill(const SimOrder& order, const std::string& received, double amount);
  // After a cancel: a MARGIN_BUY order repays what it borrowed of what it held.
  void margin_after_cancel(const SimOrder& order, double released);

  Options options_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, SimPair> pairs_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, double> prices_;
  std::map<std::string, SimQuote> books_;  // the quotes a test set apart from the last trade
  std::map<std::string, std::int64_t> frozen_books_;  // the "time" a frozen book keeps
  std::map<std::string, std::string> book_sources_;
  std::map<std::string, std::deque<double>> queued_;
  std::map<std::string, std::vector<std::pair<std::int64_t, double>>> history_;
  Json recent_trades_ = Json::object();
  std::vector<SimOrder> orders_;
  std::vector<SimFill> fills_;
  std::vector<SimError> refusals_;
  Failures failures_;
  std::map<std::pair<int, std::string>, Withheld> withheld_;  // by channel and request id
  int channels_ = 0;  // the hosts attached so far
  std::vector<SimRequestEntry> request_log_;
  std::map<std::string, int> asked_;  // the log's entries by operation
  std::map<std::string, double> margin_interest_;   // hourly, per asset
  std::map<std::string, double> borrow_inventory_;  // per asset; none: no bound
  std::vector<SimFundingEntry> funding_history_;
  std::vector<SimRoute> routes_;
  std::mt19937_64 random_;
  std::int64_t next_order_id_ = 1000001;
  std::int64_t next_fill_id_ = 5000001;
  bool keep_cancelled_open_ = false;
  // SimFault::unlisted: the request being answered lists no orders.
  bool hide_listed_ = false;
  std::atomic<std::int64_t> clock_ahead_{0};  // advance_clock, milliseconds
  // While a late_fill, limit_rests, market_partial or limit_partial failure meets a placement: the failure,
  // and whether the placement took it.
  std::optional<SimFailure> placement_fault_;
  bool placement_fault_taken_ = false;
};

// The host's data server publishing a simulated exchange's prices, on a loop
// thread of its own, so that a test thread can push the current prices to the
// engine whenever it moves them. The engine is pointed at it by the host's
// "data_server" command with port().
class SimPriceFeed {
 public:
  explicit SimPriceFeed(SimExchange& exchange);
  SimPriceFeed(const SimPriceFeed&) = delete;
  SimPriceFeed& operator=(const SimPriceFeed&) = delete;
  ~SimPriceFeed();

  std::uint16_t port() const { return port_; }
  // Pushes ticker, book and new trades to every open connection and waits
  // until they are sent; how many frames reached a connection.
  int publish();
  // Connections the engine has opened so far.
  int accepted();
  // Messages the engine has sent the data server so far, by their "type"
  // ("" for one without a text type).
  std::map<std::string, int> received_by_type();

 private:
  template <class T>
  T on_loop(std::function<boost::asio::awaitable<T>()> work);

  SimExchange& exchange_;
  conf::loop_config::ThreadLoop loop_;
  std::unique_ptr<DataServer> server_;
  std::uint16_t port_ = 0;
};

// The Binance spot dialect of the relay: placement, details, cancels, open
// orders, fills and their cache, fees, balances, account type and broker tags.
std::vector<SimRoute> sim_binance_spot_routes();
// The Binance USD-M dialect: placement by position mode, details, cancels,
// open orders, fills, fees, the futures wallet, positions, the account
// configuration, position and multi-assets modes, leverage, margin type,
// funding (the rate set, and the income history settle_funding and
// add_funding_entry fill) and the key's permissions. Operations share the spot table's names
// where the action is the same ("createOrder", "getOrder",
// "getOrderByClientId", "getOpenOrders", "getOrders", "orderTrade",
// "cancelOrder", "getTradeFee", "balance"); the others are "position",
// "usdAccountConfig", "positionMode", "multiAssetsMargin", "leverage",
// "adjustLeverage", "setMarginMode", "getFundRatio", "fundDetails" and
// "apiRestrictions".
std::vector<SimRoute> sim_binance_usd_routes();
// The Binance COIN-M dialect (sim_binance_coin.cpp) for inverse pairs: the
// USD-M table's operations and names on the COIN-M paths, less the account
// configuration, multi-assets mode, leverage query and key permissions; and
// "transfer", the key's move of an asset between spot and the futures wallet.
std::vector<SimRoute> sim_binance_coin_routes();
// The Binance margin dialect (cross and isolated): the spot table's order,
// fill and fee operations on the margin paths, the margin balances with what
// is owed, and "borrow", "repay" and "maxBorrowable" (sim_exchange_margin.cpp).
std::vector<SimRoute> sim_binance_margin_routes();
// The OKX dialect (sim_okex.cpp): one trading account per key for every
// product; operations share the names above where the action is the same,
// the others are "positionClose", "maxSize" and "maxFreeSize".
std::vector<SimRoute> sim_okex_routes();
// What every venue shares: pair configurations, the host's funding record
// ("fund_ratio"), the relay clock, candles.
std::vector<SimRoute> sim_relay_routes();
// The first-generation dialect (sim_first_gen.cpp): the flat descriptors
// {"method", its keys, "db_key", "api_key_id"} of the first-generation market
// client on any listed pair; operations share the names above where the
// action is the same, the others are "maxWithdraw" and "setPositionMode".
std::vector<SimRoute> sim_first_gen_routes();

}  // namespace support
