// The second-generation funding hedge over the hedge fixture's legs, in the
// direction high: the Binance BTC/USDT perpetual (the swap, sold) is the
// primary leg and BTC/USDT spot (bought) the secondary, on one loop in
// virtual time, built through the engine's own init and the fixture's
// factory. The probe classes note each decision hook and what it is handed,
// and answer the margin-mode read and switch as the test scripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/binance/auto_for_one/hedging_base.h"
#include "dao_v2/strategy/binance/auto_for_one/hedging_positive_spot_swap_usdt.h"
#include "support/hedging_fixture.h"

namespace support::funding_engine_fixture {

using dao_v2::strategy::binance::auto_for_one::hedging_base::Decision;
using dao_v2::strategy::binance::auto_for_one::hedging_base::HedgeLeg;
using dao_v2::strategy::common::hedging_base::Operation;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;

// Open above 0.2 % at a funding rate above 0.01 %, close below -0.1 % or at
// a rate below 0.005 %; 100 USDT an order of 1000.
inline Json funding_params() {
  return Json{{"open_ratio", 0.002},
              {"close_ratio", -0.001},
              {"open_fund_ratio", 0.0001},
              {"close_fund_ratio", 0.00005},
              {"trade", 100},
              {"total_trade", 1000},
              {"primary", Json{{"identifier", SWAP_ID}, {"api_key_id", "key-1"}, {"side", "ask"}}},
              {"secondary", Json{{"identifier", SPOT_ID}, {"api_key_id", "key-1"}, {"side", "bid"}}}};
}

// The class under test with its hooks noted and its margin mode scripted.
template <class Base>
class Probe : public Base {
 public:
  using Base::Base;
  std::vector<Decision> hooks;
  // What a hook does beyond noting the call.
  std::function<void()> on_hook;
  Json margin_mode = Json{{"margin_mode", "cross"}};
  Json to_crossed = true;
  Json to_crossed_fail = Json{{"log_key", "adjustMarginTypeFail"}, {"log_type", "error"}, {"params", {{"msg", "x"}}}};
  int switches = 0;

  asio::awaitable<Json> leg_margin_mode(HedgeLeg&) override { co_return margin_mode; }
  asio::awaitable<Json> leg_to_crossed(HedgeLeg&, Json* fail_data) override {
    ++switches;
    if (to_crossed == Json(false) && fail_data) *fail_data = to_crossed_fail;
    co_return to_crossed;
  }
  asio::awaitable<void> _open_high(Decision decision) override { return note(decision); }
  asio::awaitable<void> _close_high(Decision decision) override { return note(decision); }
  asio::awaitable<void> _open_low(Decision decision) override { return note(decision); }
  asio::awaitable<void> _close_low(Decision decision) override { return note(decision); }
  // The books are the test's: no subscription goes out.
  asio::awaitable<void> sub_websocket_order_data(HedgeLeg& leg) override {
    leg.order->restart();
    co_return;
  }
  asio::awaitable<void> unsub_websocket_order_data(HedgeLeg& leg) override {
    leg.order->close();
    co_return;
  }

 private:
  asio::awaitable<void> note(Decision decision) {
    hooks.push_back(decision);
    if (on_hook) on_hook();
    co_return;
  }
};

using ProbeEngine = Probe<dao_v2::strategy::binance::auto_for_one::hedging_base::HedgingBase>;
using ProbeSpotSwap = Probe<dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt>;

class FundingEngineFixture : public hedging_fixture::HedgingFixture {
 protected:
  template <class Kind = ProbeEngine>
  std::shared_ptr<Kind> make_engine(Json params = funding_params()) {
    auto made = std::make_shared<Kind>(std::move(params), runner);
    made->conn_dao = channel;
    bind_factory(*made);
    kept = made;
    return made;
  }
  template <class Kind = ProbeEngine>
  std::shared_ptr<Kind> ready_engine(Json params = funding_params()) {
    auto made = make_engine<Kind>(std::move(params));
    run(made->init(false));
    return made;
  }
  exceptions::common_exception::CommonException engine_refusal(Json params) {
    auto made = make_engine(std::move(params));
    return refusal_of(made->init(false));
  }
  // The decisions a pass handed on, instead of running them.
  void capture(dao_v2::strategy::binance::auto_for_one::hedging_base::HedgingBase& engine) {
    engine.decide = [this](Decision decision) { decisions.push_back(decision); };
  }
  // Books of one level: the perpetual (primary) and spot (secondary).
  void funding_books(double swap_bid, double swap_ask, double spot_bid, double spot_ask, double swap_age_ms = 0) {
    set_book(*future_dao, swap_bid, swap_ask, swap_age_ms);
    set_book(*dao, spot_bid, spot_ask);
  }
  // The frames sent under `type`, in order.
  std::vector<Json> frames_of(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.type == type) out.push_back(sent.data);
    }
    return out;
  }
  std::vector<Decision> decisions;
};

}  // namespace support::funding_engine_fixture
