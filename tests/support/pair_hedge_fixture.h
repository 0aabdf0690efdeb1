// The pair template (common/pair_hedge) on the simulated exchange of the
// first-generation hedge fixture, in virtual time: Binance BTC spot, its
// USDT perpetual and its COIN-M perpetual, one key. `TestPair` is the
// template on a policy, its books fed by the test; the parameters are the
// positive USDT hedge's and the reverse coin-margined hedge's in direction
// high, and a closing run of the first.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_usdt.h"
#include "lib/log_util.h"
#include "support/first_gen_hedge_fixture.h"
#include "support/temp_dir.h"

namespace support::pair_hedge_fixture {

namespace ph = dao_v2::strategy::common::pair_hedge;
namespace positive_usdt = dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt;
using first_gen_hedge_fixture::KEY;
using first_gen_hedge_fixture::SPOT;
using first_gen_hedge_fixture::SWAP;
using dao_v2::strategy::common::hedging_base::Operation;
using lib::Json;

inline constexpr const char* COIN_SWAP = "btc_usd_swap:binance";

// The template on a policy, its books fed by the test instead of subscriptions.
class TestPair : public first_gen_hedge_fixture::BooklessHedge<ph::PairHedge> {
 public:
  using BooklessHedge::BooklessHedge;
  int init_sheets = 0;
  bool init_sheet_fails = false;

  void init_sheet() override {
    ++init_sheets;
    if (init_sheet_fails) throw std::runtime_error("no sizes");
    PairHedge::init_sheet();
  }
};

inline Json leg_params(const char* identifier, const char* side, double leverage, Json total_trade) {
  return Json{{"identifier", identifier}, {"api_key_id", KEY},         {"side", side},
              {"price_type", "over"},     {"leverage", leverage}, {"total_trade", std::move(total_trade)}};
}

// An opening run of a slice `trade` over two legs, with is_transfer; an
// investment `total_trade` when given.
inline Json opening_params(double trade, Json primary, Json secondary, std::optional<double> total_trade = {}) {
  Json params{{"op", "open"}, {"open_ratio", 0.003}, {"close_ratio", -0.001}, {"number", 5}, {"trade", trade}};
  if (total_trade) params["total_trade"] = *total_trade;
  params["is_transfer"] = true;
  params["primary"] = std::move(primary);
  params["secondary"] = std::move(secondary);
  return params;
}

// The positive USDT hedge in direction high: the perpetual sells (primary,
// leverage 3), spot buys (secondary, leverage 1); 1000 USDT, moved at start.
inline Json usdt_params() {
  return opening_params(100, leg_params(SWAP, "ask", 3, 750), leg_params(SPOT, "bid", 1, 250), 1000);
}

// The reverse coin-margined hedge in direction high: spot sells its coin
// (primary, leverage 1), the COIN-M perpetual buys (secondary, leverage 3); 1 BTC.
inline Json coin_params() {
  return opening_params(0.01, leg_params(SPOT, "ask", 1, 0.75), leg_params(COIN_SWAP, "bid", 3, 0.25), 1);
}

// A closing run of the positive hedge in direction high, the opening prices known.
inline Json usdt_close_params() {
  Json params = usdt_params();
  params["op"] = "close";
  params["primary"]["total_sheet"] = 10;
  params["primary"]["sheet"] = 2;
  params["primary"]["price_average"] = 20000;
  params["primary"]["open_amount"] = 10;
  params["secondary"]["total_sheet"] = 10;
  params["secondary"]["price_average"] = 20010;
  params["secondary"]["open_amount"] = 10;
  return params;
}

// The positive coin-margined hedge, flow-funded, in direction high: the
// COIN-M perpetual sells (primary, leverage 3, a budget of 0.25 BTC), spot
// buys for 100 USDT a slice (secondary, a budget of 800 USDT).
inline Json positive_coin_params() {
  return opening_params(100, leg_params(COIN_SWAP, "ask", 3, 0.25), leg_params(SPOT, "bid", 1, 800));
}

// The reverse USDT hedge, flow-funded, in direction high: spot sells 0.01
// BTC a slice (primary, a budget of 0.5 BTC), the USDT perpetual buys
// (secondary, leverage 3, a budget of 1000 USDT).
inline Json reverse_usdt_params() {
  return opening_params(0.01, leg_params(SPOT, "ask", 1, 0.5), leg_params(SWAP, "bid", 3, 1000));
}

// The same hedge in direction low: its legs swapped, each keeping its side.
inline Json low_params(Json params) {
  std::swap(params["primary"], params["secondary"]);
  return params;
}

// A closing run of `params`, both legs holding 10 opened at known prices,
// the contract's slice 2.
inline Json close_params(Json params, const char* contract) {
  params["op"] = "close";
  for (const char* leg : {"primary", "secondary"}) {
    Json& one = params[leg];
    one["total_sheet"] = 10;
    one["price_average"] = 20000;
    one["open_amount"] = 10;
    if (one["identifier"] == contract) one["sheet"] = 2;
  }
  return params;
}

class PairHedgeFixture : public first_gen_hedge_fixture::FirstGenHedgeFixture {
 protected:
  void SetUp() override {
    conf::process_config::reset_for_tests();
    conf::process_config::get().log_path.set(logs.path().string());
    FirstGenHedgeFixture::SetUp();
    sim.add_pair(binance_coin_swap("btc"));
    sim.set_balance("USDT", 1000, KEY);
    sim.set_balance("BTC", 1, KEY);
    sim.set_futures_balance("USDT", 0, KEY);
    sim.set_futures_balance("BTC", 0, KEY);
  }
  void TearDown() override {
    close_legs_of(pair);
    FirstGenHedgeFixture::TearDown();
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }
  // The engine's process log as written so far.
  std::string process_log() {
    EXPECT_TRUE(lib::log_util::flush_for(std::chrono::seconds(20)));
    const std::filesystem::path file = logs.path() / lib::log_util::DIR_NAME / "process.log";
    return std::filesystem::exists(file) ? read_file(file) : std::string();
  }
  std::shared_ptr<void> kept_alive() const override { return pair; }

  std::shared_ptr<TestPair> make_pair(Json params, ph::PairPolicy policy = positive_usdt::policy()) {
    close_legs_of(pair);
    pair = std::make_shared<TestPair>(std::move(params), runner, std::move(policy));
    pair->conn_dao = channel;
    return pair;
  }
  std::shared_ptr<TestPair> ready_pair(Json params, ph::PairPolicy policy = positive_usdt::policy()) {
    make_pair(std::move(params), std::move(policy));
    run(pair->init(false));
    return pair;
  }
  double spot(const char* asset) const { return sim.balance(asset, KEY).total; }
  double futures(const char* asset) const { return sim.margin(asset, KEY).wallet; }
  // A failure of the next move; `answer_code` 10001 answers it as the
  // server's network error, which the data access raises.
  static SimFailure on_transfer(SimFault fault, bool performed = true, int answer_code = 0) {
    SimFailure failure;
    failure.fault = fault;
    failure.operation = "transfer";
    failure.performed = performed;
    failure.answer_at_ask = answer_code ? 1 : 0;
    failure.answer_code = answer_code;
    return failure;
  }
  // Starts the pair in the background, its books quiet (no spread), and
  // moves time until its run has ended or `seconds` have passed.
  void start_pair(bool& done, double seconds = 30) {
    pair->dispatch = [](Operation, double, double, std::optional<double>) {};
    prices_of(*pair, 20000);
    in_background(pair->start(nullptr), done);
    for (int i = 0; i < seconds && !done; ++i) advance(1);
  }

  TempDir logs;
  std::shared_ptr<TestPair> pair;
};

}  // namespace support::pair_hedge_fixture
