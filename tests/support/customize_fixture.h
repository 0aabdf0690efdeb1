// A customized strategy on BTC/USDT (Binance spot) over the scripted order
// object and data-access object every spot strategy's tests share, on one
// loop in virtual time. The base trades nothing alone, so the fixture's class
// answers the market hooks from what a test scripts and keeps what it was
// asked: the fill check, the closable size, the sizing, the signal filter.
// `bare_strategy` sets the order object up by hand, so a test of one routine
// depends on nothing but the fields it sets. The local log goes to a fresh
// directory, for the tests that read its lines.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/json.h"
#include "lib/log_util.h"
#include "support/fake_order_dao.h"
#include "support/log_dir_test.h"
#include "support/spot_grid_fixture.h"
#include "support/temp_dir.h"

namespace support::customize_fixture {

using dao_v2::strategy::customize::BaseCustomize;
using dao_v2::strategy::customize::CloseSize;
using dao_v2::strategy::customize::OrderSize;
using dao_v2::strategy::customize::PositionCheck;
using dao_v2::strategy::customize::SignalAction;
using lib::Json;
using spot_grid_fixture::API_KEY;
using spot_grid_fixture::IDENTIFIER;
using spot_grid_fixture::ScriptedSpotOrder;
using spot_grid_fixture::START;

inline constexpr const char* HASH = "hash-1";

// The host's start parameters of a "v4" strategy with one market command per
// base action and no take-profit/stop-loss.
inline Json fresh_params() {
  Json commands = Json::array();
  for (const char* action : {"enter_long", "exit_long", "enter_short", "exit_short"}) {
    commands.push_back(Json{{"action", action}, {"price", "market"}, {"amount", 1}, {"unitSymbol", "cont"}});
  }
  return Json{{"identifier", IDENTIFIER},
              {"api_key_id", API_KEY},
              {"strategyHash", HASH},
              {"version", "v4"},
              {"orderConfig", Json{{"over", 0.01}, {"queue", 0}, {"command", commands}}}};
}

// A script signal of this strategy.
inline Json script_signal(const std::string& action, Json id, Json script_id = nullptr) {
  Json signal{{"method", "script_signal"}, {"action", action}, {"hash", HASH}, {"id", std::move(id)}};
  if (!script_id.is_null()) signal["script_id"] = std::move(script_id);
  return signal;
}

// The base with scripted market hooks.
class ScriptedCustomize : public BaseCustomize {
 public:
  using BaseCustomize::BaseCustomize;

  // ---- the fill check: the keys it was asked for, and what it does then
  std::vector<std::string> checked;
  std::function<void(ScriptedCustomize&, const std::string&)> on_check;
  asio::awaitable<void> check_one_order(std::string one_index) override {
    checked.push_back(one_index);
    if (on_check) on_check(*this, one_index);
    co_return;
  }

  // ---- the closable size: one answer per call, none when the script is out
  std::deque<std::optional<double>> left_sheets;
  int left_sheet_calls = 0;
  asio::awaitable<std::optional<double>> get_left_sheet(Json, double, std::string, std::string, std::string,
                                                        bool) override {
    ++left_sheet_calls;
    if (left_sheets.empty()) co_return std::nullopt;
    std::optional<double> answer = left_sheets.front();
    left_sheets.pop_front();
    co_return answer;
  }

  // ---- sizing: what the signal order path asked; no size, so nothing is placed
  struct SizeAsk {
    std::string unit_symbol;
    double amount;
    double order_price;
    std::string side;
    Json signal_id;
    std::string signal_type;
    std::string op;
    bool allow_global_positions;
  };
  std::vector<SizeAsk> size_asks;
  std::optional<double> scripted_sheet;
  asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount, double order_price,
                                                       std::string side, Json signal_id, std::string signal_type,
                                                       std::string op, bool allow_global_positions) override {
    size_asks.push_back({unit_symbol, amount, order_price, side, signal_id, signal_type, op, allow_global_positions});
    OrderSize size;
    size.status = scripted_sheet.has_value();
    size.sheet = scripted_sheet;
    size.trade = scripted_trade;
    co_return size;
  }
  std::optional<double> scripted_trade;

  // ---- the position check of a close: what it was asked; refused while no answer is set
  struct PositionAsk {
    double order_price;
    std::string side;
    double sheet;
    Json signal_id;
    Json stop_id;
    int op_type;
    bool allow_global_positions;
  };
  std::vector<PositionAsk> position_asks;
  std::optional<PositionCheck> position_answer;
  asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                       Json signal_id, Json stop_id, int op_type,
                                                       bool allow_global_positions) override {
    position_asks.push_back({order_price, side, sheet, signal_id, stop_id, op_type, allow_global_positions});
    co_return position_answer.value_or(PositionCheck{});
  }
  // A check that lets the close go ahead with `sheet`.
  static PositionCheck position_ok(double sheet) {
    PositionCheck check;
    check.status = true;
    check.use_sheet = sheet;
    return check;
  }

  // ---- the last adjustment of a size, the close sizes and the profit figure
  std::function<double(double)> adjust_sheet;
  asio::awaitable<double> adjust_order_sheet(double order_price, double sheet, std::string side) override {
    co_return adjust_sheet ? adjust_sheet(sheet) : sheet;
  }
  CloseSize close_all_answer;
  asio::awaitable<CloseSize> get_close_all_sheet(Json, double, std::string, std::string, std::string) override {
    co_return close_all_answer;
  }
  std::optional<double> close_sheet_answer;
  asio::awaitable<double> get_close_sheet(bool, double check_sheet, double) override {
    co_return close_sheet_answer.value_or(check_sheet);
  }
  int pnl_calls = 0;
  asio::awaitable<void> cal_pnl() override {
    ++pnl_calls;
    co_return;
  }

  // ---- the signal filter: keys refused
  std::set<std::string> unsupported;
  asio::awaitable<bool> check_signal_support(SignalAction signal_conf) override {
    co_return unsupported.count(signal_conf.key) == 0;
  }

  // ---- saves: each record about to be stored, as the saving hook made it
  std::vector<Json> saved;
  asio::awaitable<Json> update_db_data(Json info_data) override {
    Json record = co_await BaseCustomize::update_db_data(std::move(info_data));
    saved.push_back(record);
    co_return record;
  }

  // ---- the market data: only noted
  std::vector<std::string> subscriptions;
  asio::awaitable<void> sub_websocket_one_order_data() override {
    subscriptions.push_back("sub");
    co_return;
  }
  asio::awaitable<void> unsub_websocket_one_order_data() override {
    subscriptions.push_back("unsub");
    if (one_order) one_order->close();
    co_return;
  }
};

class CustomizeFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    set_free_balance(100000, 100);
    conf::process_config::get().log_path.set(log_dir.path().string());
  }
  void TearDown() override {
    lib::log_util::reset_for_tests();
    conf::process_config::reset_for_tests();
  }

  // How many lines of the local info log hold `part`.
  int info_count(const std::string& part) { return support::info_log_count(log_dir.path(), part); }

  // A strategy of `params` with its order object set up by hand, running,
  // without the start-up that reads the host's parameters.
  std::shared_ptr<ScriptedCustomize> bare_strategy(Json params = fresh_params()) {
    strategy = std::make_shared<ScriptedCustomize>(std::move(params), runner, Json("customize-1"));
    strategy->conn_dao = channel;
    set_up_order("quant:customize");
    order->pos_unit = "BTC";
    order->retry_sleep_time = 0.001;
    strategy->one_order = order;
    strategy->one_dao = dao;
    strategy->identifier = IDENTIFIER;
    strategy->symbol = "BTCUSDT";
    strategy->api_key_id = API_KEY;
    strategy->strategy_hash = HASH;
    strategy->version = "v4";
    strategy->core.run_state = true;
    return strategy;
  }

  // A strategy of `params`, not yet initialised, whose factory builds a
  // ScriptedSpotOrder over the fixture's data-access object.
  std::shared_ptr<ScriptedCustomize> make_strategy(Json params = fresh_params()) {
    strategy = std::make_shared<ScriptedCustomize>(std::move(params), runner, Json("customize-1"));
    strategy->conn_dao = channel;
    spot_grid_fixture::script_spot_factory(*strategy, figures, dao, order);
    return strategy;
  }
  // make_strategy and its init, which must succeed.
  std::shared_ptr<ScriptedCustomize> ready_strategy(Json params = fresh_params()) {
    make_strategy(std::move(params));
    EXPECT_TRUE(run(strategy->init()));
    return strategy;
  }

  // The outcome records queued for the host under `signal_id`.
  Json outcomes(const std::string& signal_id) const { return strategy->new_signal_list.value(signal_id, Json::array()); }
  // The log keys of all outcome records queued, in the order of their ids.
  std::vector<std::string> outcome_keys() const {
    std::vector<std::string> keys;
    for (const auto& [id, records] : strategy->new_signal_list.items()) {
      for (const Json& record : records) keys.push_back(record.value("log_key", Json("")).get<std::string>());
    }
    return keys;
  }
  // The TP/SL messages queued for the host, in order.
  std::vector<Json> stop_messages() const {
    std::vector<Json> out;
    for (const auto& [id, messages] : strategy->new_stop_list.items()) {
      for (const Json& message : messages) out.push_back(message);
    }
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return strategy; }

  std::shared_ptr<ScriptedCustomize> strategy;
  support::TempDir log_dir;
};

}  // namespace support::customize_fixture
