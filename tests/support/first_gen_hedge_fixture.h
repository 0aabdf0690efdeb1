// A first-generation hedge on the simulated exchange, in virtual time: BTC
// on Binance spot as the primary leg and the Binance BTC perpetual as the
// secondary, both first-generation legs the hedge's own factory builds over
// the relay the exchange answers. The books are the test's (`books` feeds
// both legs' caches and the exchange alike); no subscription goes out.
//
// `TestHedge` is a small concrete hedge: each action runs a priority leg
// (the primary) and then a following leg (the secondary) through the
// first-generation leg orders, like the round hedge of the engine's tests.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"
#include "lib/number_util.h"
#include "model/market_data.h"
#include "support/sim_channel.h"
#include "support/sim_exchange.h"
#include "support/spot_grid_fixture.h"
#include "support/strategy_e2e.h"
#include "support/virtual_loop_fixture.h"

namespace support::first_gen_hedge_fixture {

using dao_v2::strategy::common::first_gen_hedge::FirstGenHedge;
using dao_v2::strategy::common::hedging_base::HedgeLeg;
using dao_v2::strategy::common::hedging_base::Operation;
using lib::Json;

inline constexpr const char* KEY = "hedge-1";
inline constexpr const char* SPOT = "btc_usdt:binance";
inline constexpr const char* SWAP = "btc_usdt_swap:binance";

// The perpetual as Binance USD-M lists it, a sheet of one coin.
inline SimPair swap_pair() {
  SimPair pair = strategy_e2e::usdt_pair("btc");
  pair.identifier = SWAP;
  pair.trade_type = "swap";
  return pair;
}

// Sell spot BTC and buy the perpetual to open (the high direction): 200 USDT
// a step at a spread above 0.1 %, after 5 hits.
inline Json hedge_params() {
  return Json{{"op", "open"},
              {"open_ratio", 0.001},
              {"close_ratio", -0.001},
              {"number", 5},
              {"trade", 200},
              {"total_trade", 1000},
              {"primary",
               Json{{"identifier", SPOT},
                    {"api_key_id", KEY},
                    {"side", "ask"},
                    {"price_type", "over"},
                    {"leverage", 1},
                    {"total_trade", 1000}}},
              {"secondary",
               Json{{"identifier", SWAP},
                    {"api_key_id", KEY},
                    {"side", "bid"},
                    {"price_type", "over"},
                    {"leverage", 10},
                    {"total_trade", 1000}}}};
}

// A hedge of class `Hedge` whose legs subscribe no books (the test feeds
// them), each subscription and its end noted.
template <class Hedge>
class BooklessHedge : public Hedge {
 public:
  using Hedge::Hedge;
  std::vector<std::string> subscriptions;
  // The subscription of the secondary leg raises.
  bool secondary_sub_fails = false;

  asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg) override {
    if (secondary_sub_fails && &leg == &this->secondary) throw std::runtime_error("no book for the secondary");
    leg.order->restart();
    subscriptions.push_back("sub " + leg.role);
    co_return;
  }
  asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg) override {
    subscriptions.push_back("unsub " + leg.role);
    leg.order->close();
    co_return;
  }
};

class TestHedge : public BooklessHedge<FirstGenHedge> {
 public:
  using BooklessHedge::BooklessHedge;
  // The hooks that ran, and what a hook does first (raise, stop the run).
  std::vector<std::string> hooks;
  std::function<void()> on_hook;
  // Each leg's result, in order.
  std::vector<Json> results;
  int init_sheets = 0;

  void init_sheet() override {
    ++init_sheets;
    is_init_open_price = true;
  }
  // The balancing hook's passes, and what each does (raise, look at the lock).
  int auto_positions = 0;
  std::function<void()> on_auto_position;
  asio::awaitable<void> _auto_position() override {
    ++auto_positions;
    if (on_auto_position) on_auto_position();
    co_return;
  }

  asio::awaitable<void> _open_high(double p, double s, std::optional<double> r) override {
    return round("_open_high", true, false, p, s, r);
  }
  asio::awaitable<void> _close_high(double p, double s, std::optional<double> r) override {
    return round("_close_high", false, true, p, s, r);
  }
  asio::awaitable<void> _open_low(double p, double s, std::optional<double> r) override {
    return round("_open_low", true, true, p, s, r);
  }
  asio::awaitable<void> _close_low(double p, double s, std::optional<double> r) override {
    return round("_close_low", false, false, p, s, r);
  }

 private:
  static std::string loop_type(const std::string& price_type) {
    if (price_type == "maker") return "maker";
    return price_type == "market" ? "market" : "limit";
  }
  // The primary leg first for the step's size, then the secondary for what
  // it filled, unless a leg failed or its outcome is unknown.
  asio::awaitable<void> round(const char* hook, bool is_open, bool primary_bid, double primary_price,
                              double secondary_price, std::optional<double> cancel_ratio) {
    hooks.push_back(hook);
    if (on_hook) on_hook();
    if (!co_await check_open_state()) co_return;
    if (is_open) {
      send_for_open(primary_price, secondary_price);
    } else {
      send_for_close(primary_price, secondary_price);
    }
    co_await send_create_start();
    const auto orders = leg_orders(dao_v2::strategy::common::first_gen_leg_order::LegOrderStyle::positive);
    Json amount = nullptr;
    Json sheet = nullptr;
    if (is_open) {
      amount = lib::number_util::plain_round(open_trade.value_or(0) / primary_price, 4);
    } else {
      sheet = primary.book(high).open_sheet;
    }
    const Json first = co_await orders.one_create_order(primary.order, Json(primary_price), primary_bid, !is_open,
                                                        amount, nullptr, sheet, cancel_ratio,
                                                        loop_type(primary.price_type));
    results.push_back(first);
    finished(is_open, first, primary);
    const Json filled = first.value("amount", Json(0));
    if (lib::number_util::get_number(filled, 0).value_or(0) > 0 && !process_error && !order_trade_state) {
      const Json second = co_await orders.two_create_order(secondary.order, Json(secondary_price), !primary_bid,
                                                           !is_open, filled, nullptr, nullptr,
                                                           loop_type(secondary.price_type));
      results.push_back(second);
      finished(is_open, second, secondary);
    }
    co_await send_create_finish();
  }
  void finished(bool is_open, const Json& result, HedgeLeg& leg) {
    if (is_open) {
      open_finish(result, leg.identifier, leg.order);
    } else {
      close_finish(result, leg.identifier, leg.order);
    }
  }
};

class FirstGenHedgeFixture : public virtual_loop_fixture::VirtualLoopFixture {
 protected:
  void SetUp() override {
    answer_from(*channel, sim);
    sim.add_pair(strategy_e2e::usdt_pair("btc"));
    sim.add_pair(swap_pair());
    sim.set_balance("USDT", 100000, KEY);
    sim.set_balance("BTC", 10, KEY);
    sim.set_futures_balance("USDT", 100000, KEY);
    sim.set_leverage(SWAP, 10, KEY);
  }
  void TearDown() override {
    close_legs();
    drain();
  }
  void close_legs() { close_legs_of(hedge); }
  // The order objects of a hedge's legs closed, when there is a hedge.
  template <class Hedge>
  static void close_legs_of(const std::shared_ptr<Hedge>& made) {
    if (!made) return;
    for (HedgeLeg* leg : {&made->primary, &made->secondary}) {
      if (leg->order) leg->order->close();
    }
  }

  // A hedge on `params`, not yet initialised (the last one's legs closed).
  std::shared_ptr<TestHedge> make_hedge(Json params = hedge_params()) {
    close_legs();
    hedge = std::make_shared<TestHedge>(std::move(params), runner, Json("USDT"));
    hedge->conn_dao = channel;
    return hedge;
  }
  std::shared_ptr<TestHedge> ready_hedge(Json params = hedge_params(), bool is_continue = false) {
    make_hedge(std::move(params));
    run(hedge->init(is_continue));
    return hedge;
  }
  // Best bid and ask on both pairs, for the legs' caches and the exchange.
  void books(double primary_bid, double primary_ask, double secondary_bid, double secondary_ask) {
    book(hedge->primary, primary_bid, primary_ask);
    book(hedge->secondary, secondary_bid, secondary_ask);
  }
  // Both legs of a hedge booked one tick wide, asking `price`.
  template <class Hedge>
  void prices_of(Hedge& made, double price) {
    book(made.primary, price - 1, price);
    book(made.secondary, price - 1, price);
  }
  void book(HedgeLeg& leg, double bid, double ask) {
    const std::string identifier = lib::value_text::str(leg.identifier);
    sim.set_book(identifier, bid, ask);
    model::market_data::BookSnapshot snapshot;
    snapshot.bids = {{bid, 1}};
    snapshot.asks = {{ask, 1}};
    leg.dao->_handler_book(identifier, snapshot);
  }
  // The operations the spread loop handed off, instead of running them.
  void capture_dispatch() {
    hedge->dispatch = [this](Operation operation, double, double, std::optional<double>) {
      dispatched.push_back(operation);
    };
  }
  // What the channel kept of one kind, as `take` reads each (none: left out).
  template <class Take>
  static std::vector<Json> kept_of(const std::vector<spot_grid_fixture::GridChannel::Sent>& sent, Take take) {
    std::vector<Json> out;
    for (const auto& one : sent) {
      if (std::optional<Json> taken = take(one)) out.push_back(std::move(*taken));
    }
    return out;
  }
  // The host's log frames of one type ("ratio", "log"), and the log records with `log_key`.
  std::vector<Json> logs_of_type(const std::string& type) const {
    return kept_of(channel->logs, [&type](const auto& one) {
      return one.type == type ? std::optional<Json>(one.data) : std::nullopt;
    });
  }
  std::vector<Json> logs_of(const std::string& log_key) const {
    return kept_of(channel->logs, [&log_key](const auto& one) {
      return one.data.value("log_key", Json()) == log_key ? std::optional<Json>(one.data) : std::nullopt;
    });
  }
  // The phase states sent, in order.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const Json& state : kept_of(channel->states, [](const auto& one) { return std::optional<Json>(one.data); })) {
      out.push_back(state.value("state", ""));
    }
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return hedge; }

  std::shared_ptr<spot_grid_fixture::RecordingRunner> runner = std::make_shared<spot_grid_fixture::RecordingRunner>();
  std::shared_ptr<spot_grid_fixture::GridChannel> channel = std::make_shared<spot_grid_fixture::GridChannel>();
  SimExchange sim{SimExchange::Options{
      .clock = [this] { return static_cast<std::int64_t>(std::llround(time.now() * 1000)); }}};
  std::shared_ptr<TestHedge> hedge;
  std::vector<Operation> dispatched;
};

}  // namespace support::first_gen_hedge_fixture
