// A spot DCA on BTC/USDT (Binance spot) over the scripted order object and
// data-access object the spot grid's tests use, run on one loop in virtual
// time (both clocks start at `START`). The order object is built through the
// strategy's own init and the real factory: the pair's record sits in the
// pair-configuration cache and the factory constructs a ScriptedSpotOrder
// whose set-up fills the pair's figures from `figures`. The channel keeps
// every report, warning and log the strategy sends; the runner keeps its
// start and close responses.
#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"
#include "support/spot_grid_fixture.h"
#include "support/virtual_loop_fixture.h"

namespace support::spot_dca_fixture {

using dao_v2::strategy::dca::spot_dca::SpotDCA;
using lib::Json;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::GridChannel;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::PairFigures;
using spot_grid_fixture::RecordingRunner;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;
using support::fake_order_dao::FakeOrderDao;

// The host's parameters of a fresh strategy: a first buy of 10 USDT, three
// ladder levels of 10, 20 and 40 USDT, 1% apart and 1.5 times wider each
// level, a take-profit 1% above the average, no trigger and no signals.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"firstTrade", 10},  {"dcaTrade", 10},
              {"dcaTradeMul", 2},         {"dcaNumber", 3},        {"priceRatio", 0.01}, {"priceRatioMul", 1.5},
              {"profitRatio", 0.01},      {"triggerType", ""},     {"signalType", ""},   {"addSignalType", ""}};
}

// A spot DCA whose hooks record their calls (dloop; defined below).
class HookedDca;
// A spot DCA whose round pass a test runs (defined below).
class PassDca;

class SpotDcaFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  // A strategy on `params`, not yet initialised, whose factory builds ScriptedSpotOrder.
  std::shared_ptr<SpotDCA> make_dca(Json params = fresh_params()) {
    dca = std::make_shared<SpotDCA>(std::move(params), runner, Json("dca-1"));
    dca->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*dca, figures, dao, order);
    return dca;
  }
  // make_dca and its init, which must succeed.
  std::shared_ptr<SpotDCA> ready_dca(Json params = fresh_params()) {
    make_dca(std::move(params));
    run(dca->init());
    return dca;
  }
  // The exception init raised; none when it succeeded.
  std::exception_ptr init_failure(Json params) { return init_failure_of(make_dca(std::move(params))); }

  std::shared_ptr<void> kept_alive() const override { return dca; }

  // ==== dloop: additions ====
  // `strategy` with its order object set up by hand, without the init that
  // reads the host's parameters: a test of the loop, the commands or the
  // reports then depends on nothing but the state it sets.
  template <class Strategy>
  std::shared_ptr<Strategy> bare(std::shared_ptr<Strategy> strategy) {
    strategy->conn_dao = channel;
    order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::string("dca"), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    order->coin_type = "BTC";
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->identifier = IDENTIFIER;
    strategy->init_currency = 100;
    dca = strategy;
    return strategy;
  }
  // A bare HookedDca (below) created an hour ago, running, waiting for its trigger.
  std::shared_ptr<HookedDca> hooked_dca();
  // The lookups by client id each of `passes` round passes of `s` made.
  std::vector<std::size_t> client_id_asks(PassDca& s, int passes);
  // ==== end dloop ====

  // ==== dconf: additions ====
  // The CommonException init left with.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_dca(std::move(params));
    return refusal_of(dca->init());
  }
  // ==== end dconf ====
  // ==== dprofit: additions ====
  // A finished order of the exchange: `filled` of `sheet` at `average`, its
  // fee (negative: paid) charged in the quote currency.
  static dao_v2::exchange::base::Order filled_order(Json order_id, std::string side, double average, double filled,
                                                    double fee = 0) {
    dao_v2::exchange::base::Order finished;
    finished.order_id = std::move(order_id);
    finished.side = std::move(side);
    finished.price = average;
    finished.average_price = average;
    finished.filled = filled;
    finished.amount = filled;
    finished.state = "closed";
    finished.fee = fee;
    finished.fee_type = 1;
    return finished;
  }
  // ==== end dprofit ====

  std::shared_ptr<SpotDCA> dca;

  // ==== dladder: additions ====
  // A running strategy with its order object set up from `figures`, the
  // ladder settings of fresh_params and 80 USDT invested, without the init
  // that reads the host's parameters, so a test of one routine does not
  // depend on the whole start-up.
  // `T`: the strategy's class, or a test's subclass of it.
  template <class T = SpotDCA>
  std::shared_ptr<T> bare_dca(Json params = fresh_params()) {
    auto made = bare(std::make_shared<T>(std::move(params), runner, Json("dca-1")));
    spot_grid_fixture::script_spot_factory(*made, figures, dao, order);
    dca->price_ratio = 0.01;
    dca->price_ratio_mul = 1.5;
    dca->first_trade = 10;
    dca->dca_trade = 10;
    dca->dca_trade_mul = 2;
    dca->dca_number = 3;
    dca->init_total = 80;
    dca->init_currency = 80;
    dca->core.run_state = true;
    return made;
  }
  // A ladder entry as the ladder builds it, at `price` for `sheet` coins.
  static Json ladder_entry(const std::string& key, const std::string& price, const std::string& sheet,
                           Json id = "") {
    return Json{{"type", "dca"},        {"key", key},        {"id", std::move(id)}, {"price", price},
                {"orderPrice", ""},     {"sheet", sheet},    {"sheetUnit", "BTC"},  {"priceRatio", "0.01"},
                {"finishAmount", "0"},  {"finishTrade", "0"}, {"finishFee", "0"},    {"state", "0"},
                {"checkNumber", 0},     {"createTime", 0},   {"check_interval", 1}};
  }
  // ==== end dladder ====
};

// ==== dloop: additions ====
// A spot DCA whose hooks only record their calls and run what the test
// scripts, so a test of the loop sets exactly the state a pass reads.
class HookedDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;
  using Script = std::function<void(HookedDca&)>;

  std::vector<std::string> calls;
  std::vector<std::int64_t> first_order_times;
  std::vector<bool> check_signal_flags;
  std::size_t info_calls = 0;
  // Run at the matching hook (prices: where a pass reads the market).
  Script script_prices, on_profit_order, on_dca_orders, on_check_loss, on_check_dca_orders;

  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const std::string& call : calls) n += call == name;
    return n;
  }

  asio::awaitable<void> refresh_prices() override {
    calls.push_back("refresh_prices");
    if (script_prices) script_prices(*this);
    co_return;
  }
  asio::awaitable<void> create_first_order(std::int64_t minute_time) override {
    calls.push_back("create_first_order");
    first_order_times.push_back(minute_time);
    co_return;
  }
  asio::awaitable<void> finish_order(std::optional<dao_v2::strategy::dca::base_dca::Order>, Json, bool) override {
    calls.push_back("finish_order");
    co_return;
  }
  asio::awaitable<void> profit_order(std::string, std::optional<double>) override {
    calls.push_back("profit_order");
    if (on_profit_order) on_profit_order(*this);
    co_return;
  }
  asio::awaitable<void> dca_orders() override {
    calls.push_back("dca_orders");
    if (on_dca_orders) on_dca_orders(*this);
    co_return;
  }
  asio::awaitable<void> check_dca_orders(bool signal_triggered) override {
    calls.push_back("check_dca_orders");
    check_signal_flags.push_back(signal_triggered);
    if (on_check_dca_orders) on_check_dca_orders(*this);
    co_return;
  }
  asio::awaitable<void> cancel_dca_orders(bool) override {
    calls.push_back("cancel_dca_orders");
    co_return;
  }
  asio::awaitable<void> check_loss() override {
    calls.push_back("check_loss");
    if (on_check_loss) on_check_loss(*this);
    // A pass made slow by the exchange's answers.
    if (slow_check_ms > 0) co_await core.sleep(std::chrono::milliseconds(slow_check_ms));
  }
  std::int64_t slow_check_ms = 0;
  asio::awaitable<void> check_max_hold_period() override {
    calls.push_back("check_max_hold_period");
    co_return;
  }
  asio::awaitable<void> check_price_terminate_condition() override {
    calls.push_back("check_price_terminate_condition");
    co_return;
  }
  asio::awaitable<void> get_profit_data(std::optional<double>) override {
    calls.push_back("get_profit_data");
    co_return;
  }
  asio::awaitable<Json> get_info() override {
    ++info_calls;
    co_return Json{{"strategy_id", strategy_id}};
  }
};

inline std::shared_ptr<HookedDca> SpotDcaFixture::hooked_dca() {
  auto s = bare(std::make_shared<HookedDca>(fresh_params(), runner, Json("dca-1")));
  s->create_time = static_cast<std::int64_t>(START) - 3600;
  s->core.run_state = true;
  s->strategy_status = "waitTrigger";
  return s;
}
// ==== end dloop ====

// ==== dexit: additions ====
// The data-access object with the relay's one-minute candles:
// {"time" (s), "high", "low", "close"}.
// A spot DCA whose round pass a test runs: the round's state checked, then
// the first order when no round is in progress (the gates left open).
class PassDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;
  using SpotDCA::check_round_state;
  asio::awaitable<void> round_pass() {
    bool stopped = false;
    const bool is_create = co_await check_round_state(stopped);
    if (is_create) co_await create_first_order(0);
  }
};

inline std::vector<std::size_t> SpotDcaFixture::client_id_asks(PassDca& s, int passes) {
  std::vector<std::size_t> asked;
  for (int pass = 0; pass < passes; ++pass) {
    const std::size_t before = dao->count("by_client_id");
    run(s.round_pass());
    asked.push_back(dao->count("by_client_id") - before);
  }
  return asked;
}

class CandleOrderDao : public FakeOrderDao {
 public:
  using FakeOrderDao::FakeOrderDao;
  Json candles = Json::array();
  asio::awaitable<Json> _get_server_kline_details(Json) override { co_return Json{{"body", candles}}; }
};

// A spot DCA whose neighbours of the exit rules and the close-out are
// scripted: the sell of the whole position, its booking, the ladder's
// cancel, the round end and the stop record their calls and keep the
// position as the real ones would, so the rules are seen on their own.
class ScriptedExitDca : public SpotDCA {
 public:
  using SpotDCA::SpotDCA;

  struct Sell {
    std::string close_type;
    std::optional<double> price;
  };
  struct Booking {
    std::optional<model::order_model::Order> order;
    std::string close_type;
  };
  std::vector<Sell> sells;
  std::vector<Booking> bookings;
  std::vector<bool> ladder_cancels;  // can_stop of each
  int round_ends = 0;
  std::vector<Json> stops;
  // What each sell placed by profit_order has filled when it is read back
  // (the front, once); none left: nothing. Its record is queued on `book_dao`.
  std::deque<double> sell_fills;
  std::shared_ptr<FakeOrderDao> book_dao;
  // False: profit_order places nothing, as with too little coin free.
  bool places_sells = true;
  // Called at each profit_order, before it does anything (a test's stop or failure).
  std::function<void(ScriptedExitDca&)> on_sell;
  // What the subscription and the booking raise, when set.
  std::optional<std::string> subscribe_error;
  std::optional<std::string> booking_error;
  // How many of the next profit figures' refreshes fail (a feed that drops
  // for a moment), each with "no candles".
  int profit_data_failures = 0;

  asio::awaitable<void> profit_order(std::string close_type, std::optional<double> close_price) override {
    sells.push_back({close_type, close_price});
    if (on_sell) on_sell(*this);
    // Nothing to sell: the real one ends the round itself.
    if (total_amount <= 0) {
      co_await finish_round();
      co_return;
    }
    if (!places_sells) co_return;
    const std::string id = "sell-" + std::to_string(sells.size());
    order_profit_id = id;
    order_profit_time = core.clocks.wall_seconds();
    model::order_model::Order record = fake_order_dao::order_with(id, "canceled");
    record.price = close_price.value_or(0);
    if (!sell_fills.empty()) {
      record.filled = sell_fills.front();
      record.average_price = close_price.value_or(0);
      sell_fills.pop_front();
    }
    book_dao->order_replies.push_back(record);
  }
  asio::awaitable<void> profit_finish(std::optional<model::order_model::Order> order, std::string close_type) override {
    if (booking_error) throw std::runtime_error(*booking_error);
    bookings.push_back({order, close_type});
    const double filled = order ? lib::number_util::get_number(order->filled).value_or(0) : 0;
    if (filled <= 0) co_return;
    const double share = filled / total_amount;
    total_trade = lib::number_util::plain_round(total_trade * (1 - share), 8);
    total_amount = lib::number_util::plain_round(total_amount - filled, 8);
    total_sheet = lib::number_util::plain_round(total_sheet - filled, 8);
    if (total_amount <= 0) total_amount = total_sheet = total_trade = total_coin_fee = 0;
  }
  asio::awaitable<void> cancel_dca_orders(bool can_stop) override {
    ladder_cancels.push_back(can_stop);
    orders = Json::object();
    co_return;
  }
  asio::awaitable<void> finish_round() override {
    ++round_ends;
    ++finish_number;
    ++open_index;
    create_profit = "0";
    co_return;
  }
  asio::awaitable<void> close_process(Json params = nullptr, bool local = false) override {
    stops.push_back(params);
    co_await BaseStrategy::close_process(params, local);
    // The DCA's own rule: only 1 or "1" asks for the sale.
    if (!local) {
      const Json flag = params.is_object() ? params.value("sellWhenStopped", Json()) : Json();
      sell_when_stopped = flag == 1 || flag == "1" ? "1" : "0";
    }
  }
  asio::awaitable<void> sub_websocket_one_order_data() override {
    if (subscribe_error) throw std::runtime_error(*subscribe_error);
    co_return;
  }
  asio::awaitable<void> get_profit_data(std::optional<double> last_price) override {
    if (profit_data_failures > 0) {
      --profit_data_failures;
      throw std::runtime_error("no candles");
    }
    co_await SpotDCA::get_profit_data(last_price);
  }
};

// The DCA fixture with a scripted exit strategy: an order object set up by
// hand (no init), a round of 0.1 BTC bought for 10 USDT (average 100), the
// first fill booked at `OPEN` and a take-profit under way.
class ExitDcaFixture : public SpotDcaFixture {
 protected:
  static constexpr std::int64_t OPEN = static_cast<std::int64_t>(START) - 600;

  std::shared_ptr<ScriptedExitDca> exit_dca() {
    candle_dao = std::make_shared<CandleOrderDao>(channel, IDENTIFIER, API_KEY);
    dao = candle_dao;
    dao->set_engine_context(runner->engine);
    dao->name = "BTC/USDT";
    dao->coin_key = "btc";
    dao->currency_key = "usdt";
    dao->balance_key = "usdt";
    set_free_balance(10000, 1);
    auto strategy = std::make_shared<ScriptedExitDca>(fresh_params(), runner, Json("dca-1"));
    strategy->conn_dao = channel;
    dca = strategy;
    order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::string("quant:dca"), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    strategy->book_dao = dao;
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->identifier = IDENTIFIER;
    strategy->total_amount = 0.1;
    strategy->total_sheet = 0.1;
    strategy->total_trade = 10;
    strategy->open_price = 100;
    strategy->open_order_time = OPEN;
    strategy->create_profit = "1";
    strategy->order_profit_id = "tp-1";
    strategy->order_profit_time = OPEN;
    strategy->finish_orders["1"] = Json{{"first", Json{{"time", std::to_string(OPEN)}}}};
    strategy->core.run_state = true;
    strategy->is_triggered = "1";
    strategy->strategy_status = "running";
    exit = strategy;
    return strategy;
  }
  // The take-profit's final record, as the next read of it answers.
  void take_profit_reads(double filled, std::string state = "canceled") {
    model::order_model::Order record = fake_order_dao::order_with("tp-1", std::move(state));
    record.filled = filled;
    record.price = 101;
    record.average_price = 101;
    dao->order_replies.push_back(record);
  }

  std::shared_ptr<CandleOrderDao> candle_dao;
  std::shared_ptr<ScriptedExitDca> exit;
};
// ==== end dexit ====

}  // namespace support::spot_dca_fixture
