// A spot grid on BTC/USDT (Binance spot) over a scripted order object and
// data-access object, run on one loop in virtual time (both clocks start at
// `START`). The order object is built through the grid's own init and the
// real factory: the pair's record sits in the pair-configuration cache and
// the factory constructs a SpotBase whose set-up fills the pair's figures
// from `pair` instead of asking the host. The channel keeps every report,
// warning and log the grid sends; the runner keeps its start and close
// responses.
#pragma once

#include <chrono>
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
#include "dao_v2/common/spot_base.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "dao_v2/strategy/runtime/status_sender.h"
#include "exceptions/common_exception.h"
#include "dao_v2/exchange/market_cache.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/time_util.h"
#include "model/market_data.h"
#include "support/fake_channel.h"
#include "support/fake_order_dao.h"
#include "support/virtual_loop_fixture.h"
#include "support/manual_clock.h"

namespace support::spot_grid_fixture {

using dao_v2::strategy::grid::spot_grid::SpotGrid;
using lib::Json;
using support::fake_order_dao::FakeOrderDao;

inline constexpr double START = support::virtual_loop_fixture::VIRTUAL_START;
inline constexpr const char* IDENTIFIER = "btcusdt:binance";
inline constexpr const char* API_KEY = "key-1";

// The figures a parsed BTC/USDT record would give the order object.
struct PairFigures {
  std::int64_t price_precision = 2;
  std::int64_t amount_precision = 5;
  double price_lot = 0.01;
  std::optional<double> min_amount = 0.00001;
  std::optional<double> min_cost = 5;
  std::optional<double> max_amount;
  std::optional<double> max_cost;
  std::optional<std::int64_t> total_order_number = 200;
  // The market kind the order object reports.
  std::string trade_type = "spot";
};

// Trades at `prices` stamped `now` (seconds), as the trade stream hands them to a grid.
inline model::market_data::TradeList trades_at(const std::vector<double>& prices, double now) {
  model::market_data::TradeList list;
  for (const double price : prices) {
    model::market_data::MarketTrade& trade = list.add();
    trade.price = price;
    trade.fields.add("price", lib::json_util::encode(Json(price), std::string("0")));
    trade.fields.add("amount", "1");
    trade.fields.add("date", std::to_string(static_cast<std::int64_t>(now * 1000)));
  }
  return list;
}

// A ticker of `identifier` at `last` on the data-server route, as `dao`'s cache keeps it.
inline void push_ticker_to(dao_v2::exchange::base::BaseDao& dao, const std::string& identifier, double last,
                           double ts_ms) {
  model::market_data::TickerSnapshot ticker;
  ticker.last = last;
  const std::string last_text = lib::json_util::encode(Json(last), std::string("0"));
  ticker.fields.add("last", last_text);
  ticker.fields.add("ts", std::to_string(static_cast<std::int64_t>(ts_ms)));
  dao._handler_ticker(identifier, ticker);
}

// What the grid sends the host, by kind, in order.
class GridChannel : public support::FakeChannel {
 public:
  struct Sent {
    std::string type;
    Json data;
  };
  std::vector<Sent> infos;     // connect_send_info: "gridInfo", "gridOrderInfo", ...
  std::vector<Sent> warnings;  // connect_send_warning: "gridWarning"
  std::vector<Sent> logs;      // connect_send_log
  std::vector<Sent> states;    // connect_send_state
  // Told of each send before it is kept ("info", "warning", "log", "state"
  // and the type); what it raises the send raises.
  std::function<void(const std::string& kind, const std::string& type)> before_send;
  // How long a state send takes to return once it is kept (on the test's clock).
  std::chrono::milliseconds state_wait{0};

  // The infos of one type.
  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const Sent& sent : infos) {
      if (sent.type == type) out.push_back(sent.data);
    }
    return out;
  }
  // The params of the warnings with `key` ("warningKey"), in order.
  std::vector<Json> warnings_of(const std::string& key) const {
    std::vector<Json> out;
    for (const Sent& sent : warnings) {
      if (sent.data.value("warningKey", Json()) == key) out.push_back(sent.data.value("params", Json()));
    }
    return out;
  }
  // The requests of one data type ("script_request", ...), as sent.
  std::vector<Json> requests_of(const std::string& data_type) const {
    std::vector<Json> out;
    for (const Call& call : calls) {
      if (call.data_type == data_type) out.push_back(call.data);
    }
    return out;
  }

 protected:
  asio::awaitable<Json> connect_send_info_impl(Json info, std::string info_type, std::optional<double>,
                                               lib::request_channel::ProcessPtr) override {
    if (before_send) before_send("info", info_type);
    infos.push_back({std::move(info_type), std::move(info)});
    co_return nullptr;
  }
  asio::awaitable<bool> connect_send_warning_impl(Json info, std::string info_type,
                                                  lib::request_channel::ProcessPtr) override {
    if (before_send) before_send("warning", info_type);
    warnings.push_back({std::move(info_type), std::move(info)});
    co_return true;
  }
  asio::awaitable<bool> connect_send_log_impl(Json log, std::string log_type, bool,
                                              lib::request_channel::ProcessPtr) override {
    if (before_send) before_send("log", log_type);
    logs.push_back({std::move(log_type), std::move(log)});
    co_return true;
  }
  asio::awaitable<bool> connect_send_state_impl(Json log, std::string log_type, bool,
                                                lib::request_channel::ProcessPtr) override {
    if (before_send) before_send("state", log_type);
    states.push_back({std::move(log_type), std::move(log)});
    if (state_wait.count() > 0) co_await lib::time_util::wait_for(state_wait);
    co_return true;
  }
};

// The grid's master, as the runner is to it: keeps the start and close
// responses it is given.
class RecordingRunner : public dao_v2::strategy::base_strategy::StrategyMaster {
 public:
  struct Close {
    bool is_stop;
    Json stop_params;
  };
  std::vector<Json> start_responses;
  std::vector<Close> close_responses;
  // Told of each answer ("start", "close") before it is kept; what it raises
  // the answer raises. Attempts count the answers it was told of.
  std::function<void(const std::string& answer)> before_answer;
  int start_attempts = 0;
  int close_attempts = 0;

  asio::awaitable<void> start_response(Json params) override {
    ++start_attempts;
    if (before_answer) before_answer("start");
    start_responses.push_back(std::move(params));
    co_return;
  }
  asio::awaitable<void> close_response(bool is_stop, Json stop_params) override {
    ++close_attempts;
    if (before_answer) before_answer("close");
    close_responses.push_back({is_stop, std::move(stop_params)});
    co_return;
  }
  // Ends told to the runner to judge by its own stop flag.
  int command_closes = 0;
  asio::awaitable<void> close_response_on_command(Json stop_params) override {
    ++command_closes;
    co_await close_response(true, std::move(stop_params));
  }
  // The runner's context, a fresh one per runner, as the server's would be.
  lib::engine_context::EngineContextPtr engine = std::make_shared<lib::engine_context::EngineContext>();
  lib::engine_context::EngineContextPtr engine_context() const override { return engine; }
};

// Binance's spot order class, set up from the test's figures.
class ScriptedSpotOrder : public dao_v2::common::spot_base::SpotBase {
 public:
  using SpotBase::SpotBase;
  PairFigures figures;
  std::shared_ptr<FakeOrderDao> fake_dao;
  int closes = 0;
  bool restart_fails = false;
  bool close_fails = false;

  asio::awaitable<bool> init() override {
    name = "BTC/USDT";
    coin_key = "btc";
    coin_name = "BTC";
    currency_key = "usdt";
    currency_name = "USDT";
    balance_key = "usdt";
    trade_type = figures.trade_type;
    market_type = "binance";
    symbol = "BTCUSDT";
    price_precision = figures.price_precision;
    amount_precision = figures.amount_precision;
    price_lot = figures.price_lot;
    min_amount = figures.min_amount;
    min_cost = figures.min_cost;
    max_amount = figures.max_amount;
    max_cost = figures.max_cost;
    total_order_number = figures.total_order_number;
    dao = fake_dao;
    co_return true;
  }
  // Told of each refresh of the account configuration.
  std::function<void()> on_account_conf;
  asio::awaitable<bool> init_account_conf(Json*, std::optional<std::int64_t>, bool) override {
    if (on_account_conf) on_account_conf();
    co_return true;
  }
  void restart() override {
    if (restart_fails) throw std::runtime_error("the order object cannot restart");
    SpotBase::restart();
  }
  void close() override {
    ++closes;
    if (close_fails) throw std::runtime_error("the order object cannot close");
    SpotBase::close();
  }
};

// A factory's account-type check that asks the host nothing: the key has none.
inline std::function<asio::awaitable<std::optional<std::string>>(
    std::optional<std::string>, std::shared_ptr<lib::request_channel::RequestChannel>, std::string,
    std::optional<std::string>)>
no_account_type_check() {
  return [](std::optional<std::string>, std::shared_ptr<lib::request_channel::RequestChannel>, std::string,
            std::optional<std::string>) -> asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
}

// Makes `strategy`'s order factory build a ScriptedSpotOrder of `figures`
// over `dao`, kept in `order`, and ask the host no account type.
template <class Strategy>
void script_spot_factory(Strategy& strategy, const PairFigures& figures, const std::shared_ptr<FakeOrderDao>& dao,
                         std::shared_ptr<ScriptedSpotOrder>& order) {
  strategy.order_factory.construct = [&figures, &dao, &order](const dao_v2::common::order_base::OrderClassChoice&,
                                                             const dao_v2::common::order_base::OrderArgs& args) {
    order = std::make_shared<ScriptedSpotOrder>(args.master, args.conn_dao, args.identifier, args.api_key_id,
                                                args.request_origin, args.isolated, args.margin_coin);
    order->figures = figures;
    order->fake_dao = dao;
    return order;
  };
  strategy.order_factory.check_account_type = no_account_type_check();
}

// The host's parameters of a fresh arithmetic grid from 100 to 200 in 10
// levels with 1000 USDT; tests change what they need.
inline Json fresh_params() {
  return Json{{"identifier", IDENTIFIER}, {"api_key_id", API_KEY}, {"maxPrice", 200},    {"minPrice", 100},
              {"gridNumber", 10},         {"gridType", "1"},       {"initCurrency", 1000}, {"triggerType", ""}};
}

// BTC/USDT on Binance spot as every spot strategy's tests see it: the pair's
// record in the runner's context, the scripted data-access object with ample
// balances, the channel and the runner that keep what the strategy sends, the
// pair's figures for the scripted order object.
class SpotPairFixture : public support::virtual_loop_fixture::VirtualLoopFixture {
 protected:
  void SetUp() override {
    store_pair_record();
    // Built by hand, as the factory would not: it lives in the runner's context.
    dao->set_engine_context(runner->engine);
    dao->name = "BTC/USDT";
    dao->coin_key = "btc";
    dao->currency_key = "usdt";
    dao->balance_key = "usdt";
    set_free_balance(10000, 0);
  }
  // The candle and fee store of the runner's context.
  dao_v2::exchange::market_cache::MarketDataCache& market() {
    return runner->engine->get<dao_v2::exchange::market_cache::MarketDataCache>();
  }
  // The pair's record in the cache, valid for the whole test.
  void store_pair_record() {
    Json record{{"type", "spot"}, {"market", "binance"}, {"dbkey", IDENTIFIER}};
    runner->engine->get<dao::coin::CoinContext>().store(IDENTIFIER, std::make_shared<const Json>(std::move(record)),
                                                        static_cast<std::int64_t>(START) + 86400 * 30);
  }

  // Free and total balances of the quote and the coin as the data-access object holds them.
  void set_free_balance(double usdt, double btc) {
    dao->cache_balance_data["usdt"] = Json{{"total", usdt}, {"free", usdt}};
    dao->cache_balance_data["btc"] = Json{{"total", btc}, {"free", btc}};
  }

  // A ticker of the pair on the data-server route, as the data-access cache keeps it.
  void push_ticker(double last, std::optional<double> ts_ms = std::nullopt) {
    push_ticker_to(*dao, IDENTIFIER, last, ts_ms.value_or(time.now() * 1000));
  }

  // The order object of `request_origin` built and set up by hand from
  // `figures` over `dao`, as a strategy's start-up would leave it; kept in `order`.
  std::shared_ptr<ScriptedSpotOrder> set_up_order(std::string request_origin) {
    order = std::make_shared<ScriptedSpotOrder>(std::weak_ptr<void>(), channel, IDENTIFIER, std::string(API_KEY),
                                                std::move(request_origin), nullptr, std::nullopt);
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    return order;
  }

  // The host's warnings with `key`, their params.
  std::vector<Json> warnings_of(const std::string& key) const { return channel->warnings_of(key); }

  std::shared_ptr<GridChannel> channel = std::make_shared<GridChannel>();
  std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
  std::shared_ptr<FakeOrderDao> dao = std::make_shared<FakeOrderDao>(channel, IDENTIFIER, API_KEY);
  PairFigures figures;
  std::shared_ptr<ScriptedSpotOrder> order;
};

class SpotGridFixture : public SpotPairFixture {
 protected:
  // The grid under test, built plainly; a fixture of another grid on the spot body builds that grid.
  virtual std::shared_ptr<SpotGrid> new_grid(Json params) {
    return std::make_shared<SpotGrid>(std::move(params), runner, Json("grid-1"));
  }
  // A grid on `params`, not yet initialised, whose factory builds ScriptedSpotOrder.
  std::shared_ptr<SpotGrid> make_grid(Json params = fresh_params()) {
    grid = new_grid(std::move(params));
    grid->conn_dao = channel;
    script_spot_factory(*grid, figures, dao, order);
    return grid;
  }
  // make_grid and its init, which must succeed.
  std::shared_ptr<SpotGrid> ready_grid(Json params = fresh_params()) {
    make_grid(std::move(params));
    run(grid->init());
    return grid;
  }
  // The exception init raised; none when it succeeded.
  std::exception_ptr init_failure(Json params) { return init_failure_of(make_grid(std::move(params))); }
  // fresh_params() with `extra` put in; a null value removes its key.
  static Json with(Json extra) {
    Json params = fresh_params();
    for (auto& [key, value] : extra.items()) {
      if (value.is_null()) {
        params.erase(key);
      } else {
        params[key] = value;
      }
    }
    return params;
  }
  // The CommonException init left with.
  exceptions::common_exception::CommonException failure_of(Json params) {
    std::exception_ptr failure = init_failure(std::move(params));
    if (!failure) {
      ADD_FAILURE() << "init succeeded";
      return {};
    }
    try {
      std::rethrow_exception(failure);
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not a CommonException: " << e.what();
    }
    return {};
  }


  // ==== gstop: additions ====
  // A grid of 100 to 200 in 10 steps of 10 with its order object set up and
  // 1000 USDT invested, without the init that reads the host's parameters,
  // so a test of one routine does not depend on the whole start-up.
  std::shared_ptr<SpotGrid> bare_grid() {
    make_grid();
    set_up_order("grid");
    grid->one_order = order;
    grid->one_dao = dao;
    grid->identifier = IDENTIFIER;
    grid->type = "1";
    grid->max_price = 200;
    grid->min_price = 100;
    grid->number = 10;
    grid->init_max_price = 200;
    grid->init_min_price = 100;
    grid->init_number = 10;
    grid->price_interval = 10;
    grid->init_currency = 1000;
    grid->now_currency = 1000;
    grid->now_coin = 0;
    grid->is_init = "1";
    return grid;
  }
  // ==== end gstop ====

  std::shared_ptr<void> kept_alive() const override { return grid; }

  // ==== gcycle: additions ====
  // An initialised grid that trades from a clean slate: its layout removed
  // (each test files its own levels), running and triggered, 1000 USDT
  // invested and held, no coin, an empty pool, and ample free balances.
  void trading_grid() {
    set_free_balance(10000, 100);
    ready_grid();
    grid->order_list.clear();
    grid->core.run_state = true;
    grid->is_triggered = "1";
    grid->is_check_state = true;
    grid->init_currency = 1000;
    grid->now_currency = 1000;
    grid->now_coin = 0;
    grid->left_coin = 0;
    grid->left_currency = 0;
    grid->currency_used = 0;
  }
  // ==== end gcycle ====

  std::shared_ptr<SpotGrid> grid;
};

}  // namespace support::spot_grid_fixture
