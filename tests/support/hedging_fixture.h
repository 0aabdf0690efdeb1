// A two-leg hedge over the arbitrage fixture's legs: BTC/USDT on Binance
// spot as the primary leg and the Binance BTC/USDT perpetual (a swap) as the
// secondary, on one loop in virtual time. `ready_hedge` goes through the
// engine's own init and the real factory; `bare_hedge` sets the legs up by
// hand, so a test of one routine depends only on what it sets. The probe
// class fills the four direction hooks: it notes each call and does what the
// test scripts; `RoundHedge` is a small concrete hedge whose hooks run the
// legs through the engine's leg loops and bookings.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/number_util.h"
#include "support/arbitrage_fixture.h"
#include "support/hedge_record_keys.h"

namespace support::hedging_fixture {

using dao_v2::strategy::common::hedging_base::HedgingBase;
using dao_v2::strategy::common::hedging_base::Operation;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

// Sell the spot leg and buy the perpetual to open (the high direction): a
// step of 100 USDT at a spread above 1 %, after 2 hits.
inline Json hedge_params() {
  return Json{{"op", "open"},
              {"open_ratio", 0.01},
              {"close_ratio", 0.002},
              {"number", 2},
              {"trade", 100},
              {"total_trade", 1000},
              {"primary",
               Json{{"identifier", SPOT_ID},
                    {"api_key_id", "key-1"},
                    {"side", "ask"},
                    {"price_type", "maker"},
                    {"leverage", 1},
                    {"total_trade", 500}}},
              {"secondary",
               Json{{"identifier", SWAP_ID},
                    {"api_key_id", "key-1"},
                    {"side", "bid"},
                    {"price_type", "market"},
                    {"leverage", 2},
                    {"total_trade", 500}}}};
}

// One hook call: its name, the prices and ratio handed, whether the lock was held.
struct HookCall {
  std::string hook;
  double primary_price = 0;
  double secondary_price = 0;
  std::optional<double> cancel_ratio;
  bool locked = false;
};

class ProbeHedge : public HedgingBase {
 public:
  using HedgingBase::HedgingBase;
  std::vector<HookCall> calls;
  // What a hook does beyond noting the call (raise, stop the run).
  std::function<void()> on_hook;

  void note(const char* hook, double primary_price, double secondary_price, std::optional<double> cancel_ratio) {
    calls.push_back({hook, primary_price, secondary_price, cancel_ratio, order_locked()});
    if (on_hook) on_hook();
  }
  // The books are the test's: no subscription goes out.
  std::vector<std::string> subscriptions;
  asio::awaitable<void> sub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    leg.order->restart();
    subscriptions.push_back("sub " + leg.role);
    co_return;
  }
  asio::awaitable<void> unsub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    subscriptions.push_back("unsub " + leg.role);
    leg.order->close();
    co_return;
  }
  asio::awaitable<void> _open_high(double p, double s, std::optional<double> r) override {
    note("_open_high", p, s, r);
    co_return;
  }
  asio::awaitable<void> _close_high(double p, double s, std::optional<double> r) override {
    note("_close_high", p, s, r);
    co_return;
  }
  asio::awaitable<void> _open_low(double p, double s, std::optional<double> r) override {
    note("_open_low", p, s, r);
    co_return;
  }
  asio::awaitable<void> _close_low(double p, double s, std::optional<double> r) override {
    note("_close_low", p, s, r);
    co_return;
  }
};

// The spot leg's data-access object as a margin account: its debt, borrowing
// limit, borrowable coin and the borrow and repay calls it answers, each
// noted (null figures: the read failed).
class MarginLegDao : public fake_order_dao::FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  Json need_repay = 0.0;
  Json borrowed = 0.0;
  Json limit = 100.0;
  Json borrowable = 100.0;
  bool borrow_ok = true;
  bool repay_ok = true;
  std::vector<double> borrows;
  std::vector<double> repays;
  // What a borrow or repayment does to the account beyond being noted.
  std::function<void(double)> on_borrow;
  std::function<void(double)> on_repay;
  // What a borrow does to the account whatever its answer (a lost answer).
  std::function<void(double)> borrow_details_hook;

  int need_repay_reads = 0;
  asio::awaitable<Json> get_need_repay(std::string, bool, std::optional<std::int64_t>) override {
    ++need_repay_reads;
    co_return need_repay;
  }
  asio::awaitable<Json> get_borrowed_number(std::string, bool, std::optional<std::int64_t>) override {
    co_return borrowed;
  }
  asio::awaitable<Json> max_borrow_details(std::string, bool) override { co_return borrowable; }
  asio::awaitable<Json> borrow_limit_details(std::string, bool) override { co_return limit; }
  asio::awaitable<bool> borrow_details(std::string, Json amount) override {
    borrows.push_back(amount.get<double>());
    if (borrow_details_hook) borrow_details_hook(amount.get<double>());
    if (borrow_ok && on_borrow) on_borrow(amount.get<double>());
    co_return borrow_ok;
  }
  asio::awaitable<bool> repay_details(std::string, Json amount) override {
    repays.push_back(amount.get<double>());
    if (repay_ok && on_repay) on_repay(amount.get<double>());
    co_return repay_ok;
  }
};

class HedgingFixture : public arbitrage_fixture::ArbitrageFixture {
 protected:
  // A margin account in place of the spot pair's data-access object, with its
  // names and keys; the legs built afterwards trade on it.
  template <class Dao = MarginLegDao>
  std::shared_ptr<Dao> install_margin_dao() {
    auto made = std::make_shared<Dao>(channel, spot_grid_fixture::IDENTIFIER, spot_grid_fixture::API_KEY);
    made->set_engine_context(runner->engine);
    made->name = dao->name;
    made->coin_key = dao->coin_key;
    made->currency_key = dao->currency_key;
    made->balance_key = dao->balance_key;
    dao = made;
    return made;
  }
  // A hedge on `params`, not yet initialised, on the fixture's factory.
  template <class Kind = ProbeHedge>
  std::shared_ptr<Kind> make_hedge(Json params = hedge_params()) {
    auto made = std::make_shared<Kind>(std::move(params), runner, Json("USDT"));
    made->conn_dao = channel;
    bind_factory(*made);
    kept = made;
    return made;
  }
  template <class Kind = ProbeHedge>
  std::shared_ptr<Kind> ready_hedge(Json params = hedge_params(), bool is_continue = false) {
    auto made = make_hedge<Kind>(std::move(params));
    run(made->init(is_continue));
    return made;
  }
  // The CommonException init left with; a failure of the test when it succeeded.
  exceptions::common_exception::CommonException hedge_refusal(Json params) {
    auto made = make_hedge(std::move(params));
    return refusal_of(made->init(false));
  }
  // A running hedge of hedge_params (high or low direction, opening), its
  // legs set up by hand and holding nothing; the books are empty.
  template <class Kind = ProbeHedge>
  std::shared_ptr<Kind> bare_hedge(bool high = true) {
    bare_arb(high);
    auto made = make_hedge<Kind>();
    made->primary.order = arb->primary_order;
    made->primary.dao = arb->primary_dao;
    made->primary.identifier = SPOT_ID;
    made->primary.symbol = "BTCUSDT";
    made->primary.api_key_id = "key-1";
    made->primary.side = high ? "ask" : "bid";
    made->secondary.order = arb->secondary_order;
    made->secondary.dao = arb->secondary_dao;
    made->secondary.identifier = SWAP_ID;
    made->secondary.symbol = "BTCUSDT";
    made->secondary.api_key_id = "key-1";
    made->secondary.side = high ? "bid" : "ask";
    made->open = true;
    made->high = high;
    made->low = !high;
    made->open_pct = 0.01;
    made->close_pct = 0.002;
    if (high) {
      made->high_open_pct = 0.01;
      made->high_close_pct = 0.002;
    } else {
      made->low_open_pct = -0.01;
      made->low_close_pct = 0.002;
    }
    made->max_number = 2;
    made->core.run_state = true;
    return made;
  }
  // A bare hedge whose margin pair sells to open in either direction (high:
  // the margin pair is the primary; low: the perpetual is the primary and
  // the margin pair the secondary), 100 USDT a round from 1000 on each leg,
  // crossing orders, at 100 on both books.
  template <class Kind>
  std::shared_ptr<Kind> margin_round_hedge(bool high = true) {
    const auto hedge = bare_hedge<Kind>(high);
    if (!high) {
      using std::swap;
      swap(hedge->primary.order, hedge->secondary.order);
      swap(hedge->primary.dao, hedge->secondary.dao);
      swap(hedge->primary.identifier, hedge->secondary.identifier);
    }
    hedge->open_trade = 100;
    hedge->primary.price_type = "over";
    hedge->secondary.price_type = "over";
    hedge->primary.currency_init = 1000;
    hedge->secondary.currency_init = 1000;
    order->retry_sleep_time = 0.5;
    swap_order->retry_sleep_time = 0.5;
    set_books(100, 100, 100, 100);
    return hedge;
  }
  // Each order `leg` places fills `share` of its size at its price at the first look.
  static void fill_each_order(fake_order_dao::FakeOrderDao& leg, std::string prefix, double share = 1.0) {
    leg.on_place = [&leg, prefix, share, n = 0](const dao_v2::exchange::order_intent::OrderIntent& intent) mutable {
      const std::string id = prefix + std::to_string(++n);
      model::order_model::Order done = fake_order_dao::order_with(Json(id), "closed");
      done.price = intent.price;
      done.filled = lib::number_util::get_number(intent.amount, 0).value_or(0) * share;
      done.average_price = intent.price;
      done.side = intent.side == dao_v2::exchange::order_intent::Side::buy ? "buy" : "sell";
      leg.order_replies.push_back(done);
      return fake_order_dao::order_with(Json(id));
    };
  }
  // The operations the spread loop handed off, instead of running them.
  struct Dispatched {
    Operation operation;
    double primary_price;
    double secondary_price;
    std::optional<double> cancel_ratio;
  };
  void capture_dispatch(HedgingBase& hedge) {
    hedge.dispatch = [this](Operation operation, double p, double s, std::optional<double> r) {
      dispatched.push_back({operation, p, s, r});
    };
  }
  // The "ratio" frames sent, in order.
  std::vector<Json> ratio_frames() const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.type == "ratio") out.push_back(sent.data);
    }
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return kept; }

  std::shared_ptr<HedgingBase> kept;
  std::vector<Dispatched> dispatched;
};

}  // namespace support::hedging_fixture
