// A USDT-margined futures grid on the Binance perpetual BTC/USDT (a swap pair
// whose contract unit is its coin, one contract = 1 BTC) over a scripted
// data-access object, run on one loop in virtual time (both clocks start at
// `START`). Two ways in:
//  - bare_grid(): the order object is built and set up from `pair` directly
//    and the grid's pair, layout and money fields are set by hand, without
//    init; a test of one routine sets what else it needs on `grid`.
//  - make_grid() / ready_grid() / init_failure(): the grid's own init with
//    the real factory; the pair's record sits in the pair-configuration cache
//    and the factory builds a ScriptedSwapOrder, whose set-up installs `pair`
//    instead of asking the host.
// The channel keeps every report, warning and log the grid sends; the runner
// its start and close responses; the data-access object what it was asked.
#pragma once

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

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "conf/loop_config.h"
#include "dao/coin.h"
#include "dao_v2/common/binance/v1/binance_swap_order.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "model/order_model.h"
#include "support/fake_order_dao.h"
#include "support/spot_grid_fixture.h"
#include "support/virtual_loop_fixture.h"
#include "support/manual_clock.h"

namespace support::future_grid_fixture {

using dao_v2::strategy::grid::future_usd_grid::CacheOrder;
using dao_v2::strategy::grid::future_usd_grid::FutureUsdGrid;
using dao_v2::strategy::grid::future_usd_grid::LevelPtr;
using dao_v2::strategy::grid::future_usd_grid::OrderList;
using lib::Json;
using model::order_model::Order;
// The report channel and the runner are the spot grid's: the grids talk to the host alike.
using support::spot_grid_fixture::GridChannel;
using support::spot_grid_fixture::RecordingRunner;

inline constexpr double START = support::virtual_loop_fixture::VIRTUAL_START;
inline constexpr const char* IDENTIFIER = "btc_usdt_swap:binance";
inline constexpr const char* API_KEY = "key-1";

// The pair record of the perpetual: prices to 0.01, sizes to 0.001 sheet,
// at least 0.001 sheet and 5 USDT per order, 200 open orders.
inline Json pair_record() {
  return Json{{"name", "BTC/USDT"},    {"coin", "BTC"},         {"currency", "USDT"},      {"type", "swap"},
              {"market", "binance"},   {"dbkey", IDENTIFIER},   {"symbol", "BTCUSDT"},     {"price_precision", 2},
              {"amount_precision", 3}, {"price_step", 0.01},    {"price_min", 0.01},       {"amount_min", 0.001},
              {"cost_min", 5},         {"order_number", 200},   {"unit", "BTC"},           {"contract_val", 1}};
}

// The perpetual counted in its currency (coin-margined): BTC/USD, one
// contract worth 100 USD, whole contracts, at least one.
inline Json coin_margined_record() {
  Json record = pair_record();
  record["name"] = "BTC/USD";
  record["currency"] = "USD";
  record["symbol"] = "BTCUSD_PERP";
  record["unit"] = "USD";
  record["contract_val"] = 100;
  record["amount_precision"] = 0;
  record["amount_min"] = 1;
  return record;
}

// An order record as the exchange reports it; `filled` in sheets, times in ms.
inline Order order_record(std::string order_id, std::string state, double filled = 0, double price = 0,
                          Json finish_time = nullptr) {
  Order order;
  order.order_id = std::move(order_id);
  order.state = std::move(state);
  order.filled = filled;
  order.price = price;
  order.average_price = price;
  order.finish_time = std::move(finish_time);
  return order;
}

// The scripted data-access object of the pair. On top of the order chain's
// double (placements, lookups, balances, position mode, leverage changes):
// positions, leverage readings, candles, cancel answers, the key's
// permission record and the margin mode the exchange reports.
class FutureDao : public support::fake_order_dao::FakeOrderDao {
 public:
  explicit FutureDao(std::shared_ptr<lib::request_channel::RequestChannel> channel)
      : FakeOrderDao(std::move(channel), IDENTIFIER, API_KEY) {
    name = "BTC/USDT";
    coin_key = "btc";
    currency_key = "usdt";
    balance_key = "usdt";
  }

  // ---- positions: the test fills cache_position_data (or set_position)
  std::vector<bool> position_updates;  // is_update of each refresh
  bool position_ok = true;
  // Outcomes of the next refreshes, front first; position_ok once spent.
  std::deque<bool> position_results;
  asio::awaitable<bool> update_position(bool is_update) override {
    position_updates.push_back(is_update);
    if (!position_results.empty()) {
      const bool result = position_results.front();
      position_results.pop_front();
      co_return result;
    }
    co_return position_ok;
  }
  // Both sides as the exchange reports them, in sheets.
  void set_position(double long_total, double long_free, double short_total, double short_free) {
    cache_position_data = Json{{"long", Json{{"total", long_total}, {"free", long_free}}},
                               {"short", Json{{"total", short_total}, {"free", short_free}}}};
  }

  // ---- the account's position mode ("both", "dual", none) and the free margin, counted
  int position_mode_reads = 0;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override {
    ++position_mode_reads;
    co_return position_mode;
  }
  int margin_reads = 0;
  asio::awaitable<Json> get_margin_free_balance(bool is_update, std::optional<std::int64_t> interval) override {
    ++margin_reads;
    co_return co_await FakeOrderDao::get_margin_free_balance(is_update, interval);
  }

  // ---- leverage per side; null: none can be had
  Json leverage_reply = nullptr;
  std::vector<std::string> leverage_sides;
  asio::awaitable<Json> get_leverage_detail(std::string side) override {
    leverage_sides.push_back(side);
    co_return leverage_reply;
  }

  // ---- one-minute candles of the relay: {"time" (ms or s), "high", "low", "close"}
  Json candles = Json::array();
  int candle_fetches = 0;
  // Seconds each candle request takes before it answers (a slow relay).
  double candle_seconds = 0;
  asio::awaitable<Json> _get_server_kline_details(Json) override {
    ++candle_fetches;
    if (candle_seconds > 0) {
      co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(candle_seconds * 1000)));
    }
    co_return Json{{"body", candles}};
  }

  // ---- cancels: each answers (or raises from) the front; none left: the order with its id
  std::deque<std::function<Order(const Json& order_id)>> cancel_replies;
// GCC 12 misreads asio's recycling frame allocator in a coroutine that
// returns an Order; the allocation and release do match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    // Recorded as the base double records it.
    Order answer = co_await FakeOrderDao::cancel_order_detail(order_id);
    if (!cancel_replies.empty()) {
      auto reply = std::move(cancel_replies.front());
      cancel_replies.pop_front();
      answer = reply(order_id);
    }
    co_return answer;
  }
#pragma GCC diagnostic pop

  // ---- the key's permission record (futures allowed unless a test says otherwise)
  Json restriction_reply = Json{{"enableFuturesTrading", true}};
  asio::awaitable<Json> get_api_restrictions_details() override { co_return restriction_reply; }

  // ---- the margin mode the exchange keeps for the pair: true isolated, false cross, null unknown
  Json position_isolated = nullptr;
  asio::awaitable<Json> get_position_isolated(bool, std::optional<std::int64_t>) override {
    co_return position_isolated;
  }
  // Seconds each order lookup takes before it answers (a slow exchange).
  double order_lookup_seconds = 0;
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter, Json extra) override {
    if (order_lookup_seconds > 0) {
      co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(order_lookup_seconds * 1000)));
    }
    co_return co_await FakeOrderDao::get_order_detail(std::move(order_id), is_filter, std::move(extra));
  }
};

// Binance's perpetual order class, set up from the fixture's record.
class ScriptedSwapOrder : public dao_v2::common::binance::v1::binance_swap_order::BinanceSwapOrder {
 public:
  using BinanceSwapOrder::BinanceSwapOrder;
  Json record = pair_record();
  std::shared_ptr<FutureDao> fake_dao;
  int closes = 0;
  bool restart_fails = false;
  bool close_fails = false;
  // How often the key's account configuration was read, and whether reading it fails.
  int account_confs = 0;
  bool account_conf_fails = false;

  asio::awaitable<bool> init() override {
    coin_conf = std::make_shared<const Json>(record);
    parse_conf();
    dao = fake_dao;
    co_return true;
  }
  asio::awaitable<bool> init_account_conf(Json*, std::optional<std::int64_t>, bool) override {
    ++account_confs;
    co_return !account_conf_fails;
  }
  void restart() override {
    if (restart_fails) throw std::runtime_error("the order object cannot restart");
    BinanceSwapOrder::restart();
  }
  void close() override {
    ++closes;
    if (close_fails) throw std::runtime_error("the order object cannot close");
    BinanceSwapOrder::close();
  }
};

// The strategy's factory builds a ScriptedSwapOrder set up from `record` over
// `dao`, kept in `order`; `built` counts them. All four outlive the strategy's init.
template <class Strategy>
void script_swap_factory(Strategy& strategy, const Json& record, const std::shared_ptr<FutureDao>& dao,
                         std::shared_ptr<ScriptedSwapOrder>& order, int& built) {
  strategy.order_factory.construct = [&record, &dao, &order, &built](
                                         const dao_v2::common::order_base::OrderClassChoice&,
                                         const dao_v2::common::order_base::OrderArgs& args) {
    ++built;
    order = std::make_shared<ScriptedSwapOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                args.request_origin, args.isolated, args.margin_coin, args.key_type);
    order->record = record;
    order->fake_dao = dao;
    return order;
  };
  strategy.order_factory.check_account_type = support::spot_grid_fixture::no_account_type_check();
}

// The host's parameters of a fresh long arithmetic grid from 100 to 200 in
// 10 levels with 1000 USDT at leverage 1, last price 150; tests change what they need.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"maxPrice", 200},     {"minPrice", 100},
              {"gridNumber", 10},         {"gridType", "1"},       {"initCurrency", 1000}, {"leverage", 1},
              {"lastPrice", 150},         {"orderType", "long"},   {"triggerType", ""}};
}

// The fixture over any futures grid built as `GridClass(params, master, strategy_id)`;
// FutureGridFixture is the USDT-margined grid's.
template <class GridClass>
class BasicFutureGridFixture : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  // The name derived fixtures call their base by (FutureGridFixture::SetUp()).
  using FutureGridFixture = BasicFutureGridFixture;

  void SetUp() override {
    store_pair_record();
    // Built by hand, as the factory would not: it lives in the runner's context.
    dao->set_engine_context(runner->engine);
    set_free_margin(10000);
  }

  // The candle and fee store of the runner's context.
  dao_v2::exchange::market_cache::MarketDataCache& market() {
    return runner->engine->get<dao_v2::exchange::market_cache::MarketDataCache>();
  }
  // The pair's record in the cache, valid for the whole test.
  void store_pair_record() {
    runner->engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(pair),
                                                        static_cast<std::int64_t>(START) + 86400 * 30);
  }
  // The free and total USDT the data-access object holds, and the free margin it reports.
  void set_free_margin(double usdt) {
    dao->cache_balance_data["usdt"] = Json{{"total", usdt}, {"free", usdt}};
    dao->margin_free_balance = Json(usdt);
  }

  // A grid on `params`, not yet initialised, whose factory builds ScriptedSwapOrder.
  std::shared_ptr<GridClass> make_grid(Json params = fresh_params()) {
    grid = std::make_shared<GridClass>(std::move(params), runner, Json("grid-1"));
    grid->conn_dao = channel;
    script_swap_factory(*grid, pair, dao, order, orders_built);
    return grid;
  }
  // make_grid and its init, which must succeed.
  std::shared_ptr<GridClass> ready_grid(Json params = fresh_params()) {
    make_grid(std::move(params));
    run(grid->init());
    return grid;
  }
  // The exception init raised; none when it succeeded.
  std::exception_ptr init_failure(Json params) { return init_failure_of(make_grid(std::move(params))); }

  // A grid whose order object is set up directly (no init): a long arithmetic
  // grid of 100 to 200 in 10 steps of 10, 1000 USDT invested and held at
  // leverage 1, triggered and running status, no levels yet. Tests file their
  // own levels (add_level) and set run_state when a routine needs it.
  std::shared_ptr<GridClass> bare_grid(std::string order_type = "long") {
    make_grid();
    order = std::make_shared<ScriptedSwapOrder>(std::weak_ptr<void>(grid), channel, IDENTIFIER,
                                                std::string(API_KEY), std::string("grid"), nullptr, std::nullopt,
                                                std::nullopt);
    order->set_engine_context(runner->engine);
    order->record = pair;
    order->fake_dao = dao;
    run(order->init());
    grid->one_order = order;
    grid->one_dao = dao;
    grid->identifier = IDENTIFIER;
    grid->api_key_id = API_KEY;
    grid->trade_type = "swap";
    grid->order_type = std::move(order_type);
    grid->type = "1";
    grid->max_price = 200;
    grid->min_price = 100;
    grid->number = 10;
    grid->init_max_price = 200;
    grid->init_min_price = 100;
    grid->init_number = 10;
    grid->price_interval = 10;
    grid->init_currency = 1000;
    grid->original_currency = 1000;
    grid->now_currency = 1000;
    grid->now_position = 0;
    grid->leverage = 1;
    grid->last_price = 150;
    grid->is_init = "1";
    grid->is_triggered = "1";
    grid->trigger_type = "";
    grid->profit_state = "";
    grid->create_time = static_cast<std::int64_t>(START);
    grid->strategy_status = "running";
    return grid;
  }

  // A level filed under `id` in `table`: a long level ("l") opens with its
  // bid half, a short one ("s") with its ask half; `amount` sheets on the
  // opening half.
  LevelPtr add_level(OrderList& table, const std::string& id, double bid_price, double ask_price, double amount,
                     const std::string& order_type = "l") {
    auto level = std::make_shared<CacheOrder>();
    level->id = id;
    level->bid_price = bid_price;
    level->ask_price = ask_price;
    level->order_type = order_type;
    if (order_type == "l") {
      level->bid_amount = amount;
      level->order_side = "0";
    } else {
      level->ask_amount = amount;
      level->order_side = "1";
    }
    table.set(id, level);
    return level;
  }
  LevelPtr add_level(const std::string& id, double bid_price, double ask_price, double amount,
                     const std::string& order_type = "l") {
    return add_level(grid->order_list, id, bid_price, ask_price, amount, order_type);
  }

  // A ticker of the pair on the data-server route, as the data-access cache keeps it.
  void push_ticker(double last, std::optional<double> ts_ms = std::nullopt) {
    support::spot_grid_fixture::push_ticker_to(*dao, IDENTIFIER, last, ts_ms.value_or(time.now() * 1000));
  }
  // Trades at `prices`, as the trade stream hands them to the grid.
  model::market_data::TradeList trades(const std::vector<double>& prices) const {
    return support::spot_grid_fixture::trades_at(prices, time.now());
  }

  std::shared_ptr<void> kept_alive() const override { return grid; }

  std::shared_ptr<GridChannel> channel = std::make_shared<GridChannel>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::shared_ptr<FutureDao> dao = std::make_shared<FutureDao>(channel);
  // The record the order object is set up from; change it before make_grid or bare_grid.
  Json pair = pair_record();
  int orders_built = 0;
  std::shared_ptr<ScriptedSwapOrder> order;
  std::shared_ptr<GridClass> grid;
};
using FutureGridFixture = BasicFutureGridFixture<FutureUsdGrid>;

}  // namespace support::future_grid_fixture
