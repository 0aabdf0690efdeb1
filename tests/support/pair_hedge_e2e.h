// The end-to-end fixture of the first-generation spot-and-contract hedges of
// the "3step" runner and of its hedges of two contracts: the engine binary
// against the simulated exchange, a spot pair and one of its Binance
// contracts (USD-M or COIN-M, perpetual or delivery) on one key, or two such
// contracts of one coin, each case on a coin of its own.
#pragma once

#include <cctype>
#include <utility>
#include <string>
#include <vector>

#include "support/hedge_e2e.h"

namespace support::pair_hedge_e2e {

using lib::Json;
using namespace support::strategy_e2e;
using support::SimOrder;
using support::SimPair;
using support::TestHost;

// The contract a hedge trades against spot.
enum class Contract { usdt_swap, usdt_future, coin_swap, coin_future };

struct PairLegs {
  Market spot;
  Market contract;
  // What the runner starts the hedge on; its records come under this id.
  const std::string& strategy_id() const { return spot.strategy_id; }
};

// Two contracts of one coin on one key, the hedge's primary and secondary.
struct ContractLegs {
  Market primary;
  Market secondary;
  const std::string& strategy_id() const { return primary.strategy_id; }
};

// The next request of `operation` is carried out but its answer never
// reaches the relay: its ask `answer_at_ask` (1 the request itself) is
// answered with the host's time-out, 5001.
inline SimFailure lost_answer(const char* operation, int answer_at_ask) {
  SimFailure lost = failure(SimFault::no_answer, operation);
  lost.performed = true;
  lost.answer_at_ask = answer_at_ask;
  lost.answer_code = 5001;
  return lost;
}

// The sizes of the orders, in placement order.
inline std::vector<double> amounts(const std::vector<SimOrder>& orders) {
  std::vector<double> out;
  for (const SimOrder& o : orders) out.push_back(o.amount);
  return out;
}

// What each order that traded filled, in placement order: a taker order the
// book moved away from rests and is placed again.
inline std::vector<double> fills(const std::vector<SimOrder>& orders) {
  std::vector<double> out;
  for (const SimOrder& o : orders) {
    if (o.filled > 0) out.push_back(o.filled);
  }
  return out;
}

// The host's requests of a strategy for `method` ("create_order", ...) from `from` on, by frame index.
inline std::vector<std::size_t> requests_at(const TestHost& host, const std::string& strategy_id, const char* method,
                                            std::size_t from) {
  std::vector<std::size_t> out;
  const auto frames = host.frames();
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (frames[i].type() == "data" && of_strategy(frames[i], strategy_id) &&
        frames[i].payload.value("method", Json()) == method) {
      out.push_back(i);
    }
  }
  return out;
}

// A placement failing on one leg: its answer lost (the order carried out)
// or refused as too many requests (placed again).
struct PlacementCase {
  std::string name;
  bool on_spot;
  SimFault fault;
};
inline std::vector<PlacementCase> placement_cases(const std::string& prefix) {
  return {{prefix + "contract", false, SimFault::no_answer},
          {prefix + "spot", true, SimFault::no_answer},
          {prefix + "toomany", true, SimFault::too_many_requests}};
}

class PairHedgeEndToEnd : public hedge_e2e::HedgeEndToEnd {
 protected:
  // The contract of `coin` (lower case) of `kind`. The USDT ones are in
  // whole sheets of a ten-thousandth of a coin, so 20 sheets are 0.002 coin;
  // the COIN-M ones in whole sheets of 10 USD.
  static SimPair contract_pair(const std::string& coin, Contract kind) {
    SimPair pair;
    switch (kind) {
      case Contract::usdt_swap:
        pair = binance_usd_future(coin);
        pair.identifier = coin + "_usdt_swap:binance";
        pair.symbol = pair.coin + "USDT";
        pair.trade_type = "swap";
        pair.funding_in_conf = true;
        pair.funding_rate = 0.0001;
        break;
      case Contract::usdt_future:
        pair = binance_usd_future(coin);
        break;
      case Contract::coin_swap:
        return binance_coin_swap(coin);
      case Contract::coin_future:
        return binance_coin_future(coin);
    }
    pair.contract_value = 0.0001;
    pair.amount_precision = 0;
    pair.amount_min = 1;
    return pair;
  }

  static bool coin_margined(Contract kind) { return kind == Contract::coin_swap || kind == Contract::coin_future; }

  // Two contracts of the coin of `name` (upper case), the primary of
  // `primary` and the secondary of `secondary`, on one key whose USD-M
  // wallet holds `usdt` USDT and whose COIN-M wallet holds `coins` coin, both
  // at `leverage`. The USDT-margined ones are in whole sheets of a thousandth
  // of a coin, the coin-margined ones in whole sheets of 10 USD; the books
  // are the case's to set (book()).
  ContractLegs contract_legs(const std::string& name, Contract primary, Contract secondary, double usdt = 100000,
                             double coins = 10, int leverage = 2) {
    const std::string key = "key-c-" + name;
    const std::string id = "contracts-" + name;
    std::string coin;
    ContractLegs out;
    for (const auto& [kind, market] : {std::pair{primary, &out.primary}, std::pair{secondary, &out.secondary}}) {
      SimPair pair = contract_pair(name, kind);
      if (!coin_margined(kind)) pair.contract_value = 0.001;
      pair.base_coin_type = pair.coin;
      coin = pair.coin;
      *market = Market{pair.identifier, pair.coin, key, id};
      exchange().add_pair(pair);
      exchange().set_leverage(pair.identifier, leverage, key);
      publisher_->add(pair.identifier);
    }
    exchange().set_futures_balance("USDT", usdt, key);
    exchange().set_futures_balance(coin, coins, key);
    return out;
  }

  // A hedge of two contracts opening in direction high: the primary sold,
  // the secondary bought, each at leverage 2 with its budget, `trade` a
  // round (quote value, or coin for two coin-margined contracts) once three
  // passes in a row find the spread at 1 %; a closing one below 0.1 %.
  static Json contracts(const ContractLegs& l, double primary_total, double secondary_total, double trade) {
    return Json{{"op", "open"},   {"open_ratio", 0.01},
                {"close_ratio", 0.001}, {"number", 3},
                {"trade", trade}, {"primary", leg(l.primary, "ask", 2, primary_total)},
                {"secondary", leg(l.secondary, "bid", 2, secondary_total)}};
  }

  // The spot pair of `name` (its coin upper case) against USDT in steps of
  // 0.0001 coin, and its contract of `kind` at leverage `leverage`, both on
  // one key holding `usdt` USDT and `coins` coin on spot and nothing in its
  // futures wallets; both books are the case's to set (book()).
  PairLegs pair_legs(const std::string& name, Contract kind, double usdt = 1200, double coins = 0,
                     int leverage = 3) {
    SimPair spot = usdt_pair(name);
    spot.base_coin_type = spot.coin;
    SimPair contract = contract_pair(name, kind);
    contract.base_coin_type = spot.coin;
    const std::string key = "key-p-" + name;
    const std::string id = "pair-" + name;
    PairLegs out{Market{spot.identifier, spot.coin, key, id}, Market{contract.identifier, spot.coin, key, id}};
    exchange().add_pair(spot);
    exchange().add_pair(contract);
    exchange().set_balance("USDT", usdt, key);
    exchange().set_balance(spot.coin, coins, key);
    exchange().set_futures_balance(contract.margin_asset(), 0, key);
    exchange().set_leverage(contract.identifier, leverage, key);
    publisher_->add(spot.identifier);
    publisher_->add(contract.identifier);
    return out;
  }

  void book(const Market& m, double bid, double ask) {
    exchange().set_book(m.identifier, bid, ask);
    exchange().set_price(m.identifier, (bid + ask) / 2);
  }

  static Json leg(const Market& m, const char* side, double leverage, double total_trade,
                  const char* price_type = "market") {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key},       {"side", side},
                {"price_type", price_type},   {"leverage", leverage}, {"total_trade", total_trade}};
  }

  // An opening in direction high of `trade` a round once five passes in a
  // row find the spread above 0.3 %, the `seller` leg as the primary, the
  // share of `total` by the legs' leverages moved at start.
  static Json opening(const Json& seller, const Json& buyer, double trade, double total) {
    return Json{{"op", "open"},         {"open_ratio", 0.003}, {"close_ratio", -0.001},
                {"number", 5},          {"trade", trade},      {"total_trade", total},
                {"is_transfer", true},  {"primary", seller},   {"secondary", buyer}};
  }
  // The positive USDT hedge: the contract sells (leverage 3, 300 USDT),
  // spot buys (leverage 1, 750 USDT), 100 USDT a round; the contract's
  // share of the 1200 USDT, 300, moves at start.
  static Json usdt_params(const PairLegs& l) {
    return opening(leg(l.contract, "ask", 3, 300), leg(l.spot, "bid", 1, 750), 100, 1200);
  }
  // The reverse coin-margined hedge: spot sells its coin (leverage 1, 0.75
  // coin), the COIN-M contract buys (leverage 3, 0.25 coin), 0.01 coin a
  // round; the coin's share of the 1 coin invested, 0.25, moves to the
  // COIN-M wallet at start.
  static Json coin_params(const PairLegs& l) {
    return opening(leg(l.spot, "ask", 1, 0.75), leg(l.contract, "bid", 3, 0.25), 0.01, 1);
  }

  // The spot pair trades free of fees, so each round's figures read plainly.
  void fee_free(const Market& m) {
    SimPair pair = *exchange().pair(m.identifier);
    pair.maker_fee = 0;
    pair.taker_fee = 0;
    exchange().add_pair(pair);
  }
  // A 0.4 % spread in direction high: the contract bid at 50000 against the spot ask at 49800.
  void spread(const PairLegs& l) {
    book(l.spot, 49799.99, 49800);
    book(l.contract, 50000, 50000.01);
  }
  // No spread to open on or close at.
  void level(const PairLegs& l) {
    book(l.spot, 49999.99, 50000);
    book(l.contract, 50000, 50000.01);
  }
  std::size_t run_to_end(const PairLegs& l, const Json& p) { return market_run_to_end(l.spot, p); }
  std::size_t run_to_end(const ContractLegs& l, const Json& p) { return market_run_to_end(l.primary, p); }
  // The hedge started on `m` runs to its own end: the frames from its start on.
  std::size_t market_run_to_end(const Market& m, const Json& p) {
    const std::size_t from = host().frame_count();
    start(m, p);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << strategy_frames(m.strategy_id, from);
    ended(m);
    return from;
  }
  // The host continues the hedge from `record` and the run ends by itself:
  // the frames from the continued start on.
  std::size_t continue_to_end(const PairLegs& l, const Json& record) { return market_continue_to_end(l.spot, record); }
  std::size_t continue_to_end(const ContractLegs& l, const Json& record) {
    return market_continue_to_end(l.primary, record);
  }
  std::size_t market_continue_to_end(const Market& m, const Json& record) {
    const std::size_t from = host().frame_count();
    const Json answer = send(command("start_or_continue", m.strategy_id, record));
    EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
    running_.push_back(m.strategy_id);
    EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << strategy_frames(m.strategy_id, from);
    ended(m);
    return from;
  }
  template <class Legs>
  Json last_record(const Legs& l, std::size_t from) {
    const auto sent = records(host(), l.strategy_id(), "info", from);
    return sent.empty() ? Json(nullptr) : sent.back();
  }
  // A placement on `hit` that fails with `fault`: a lost answer (the order
  // carried out, found by its client id) or a refusal.
  static SimFailure placement_failure(const Market& hit, SimFault fault) {
    SimFailure placement =
        fault == SimFault::no_answer ? lost_answer("createOrder", 3) : failure(fault, "createOrder");
    placement.signed_fields = {{"db_key", hit.identifier}};
    return placement;
  }
  // Every fill of the key's orders read back without its fee: an opening's
  // fee settlement raises out of its round.
  void fills_without_fee(const Market& m) {
    SimFailure broken = failure(SimFault::field_missing, "orderTrade");
    broken.missing_field = "fee";
    broken.times = 1000;
    broken.api_key_id = m.key;
    exchange().inject(broken);
  }
  // The run started at `from` ends by an error out of its first round: one
  // opening error, one order a leg and nothing after, the runner's end naming it.
  void expect_ended_by_open_error(const PairLegs& l, std::size_t from) {
    ASSERT_TRUE(eventually([&] { return reported_status(host(), l.strategy_id(), "processStop", from); }))
        << told_frames(l, from);
    ended(l.spot);
    exchange().clear_failures();
    EXPECT_EQ(keyed_logs(host(), l.strategy_id(), "openError", from).size(), 1u) << told_frames(l, from);
    EXPECT_EQ(orders_of(exchange(), l.contract).size(), 1u);
    EXPECT_EQ(orders_of(exchange(), l.spot).size(), 1u);
    const Json end = keyed_logs(host(), l.strategy_id(), "processStop", from).at(0);
    EXPECT_EQ(end.value("message_key", Json()), "openError") << text(end);
    EXPECT_EQ(end.value("message_type", Json()), "processError") << text(end);
  }
  // The hedge's own frames from `from` on, for a failure's message.
  template <class Legs>
  std::string told_frames(const Legs& l, std::size_t from) {
    return strategy_frames(l.strategy_id(), from);
  }
};

}  // namespace support::pair_hedge_e2e
