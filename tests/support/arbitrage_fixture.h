// A spread arbitrage over its two legs: BTC/USDT on Binance spot (the
// primary leg, the spot strategies' scripted order object and data-access
// object) and the Binance BTC/USDT perpetual (the secondary leg, the futures
// grid's scripted ones), on one loop in virtual time. `ready_arb` goes
// through the engine's own init and the real factory; `bare_arb` sets the
// legs up by hand, so a test of one routine depends only on what it sets.
// The probe class fills the hooks a concrete strategy fills: it keeps what
// each was handed and does what the test scripts.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/future_grid_fixture.h"
#include "support/spot_grid_fixture.h"

namespace support::arbitrage_fixture {

using dao_v2::strategy::arbitrage::arbitrage_base::ArbitrageBase;
using dao_v2::strategy::arbitrage::arbitrage_base::OrderPtr;
using lib::Json;
using spot_grid_fixture::START;

inline constexpr const char* SPOT_ID = spot_grid_fixture::IDENTIFIER;
inline constexpr const char* SWAP_ID = future_grid_fixture::IDENTIFIER;

// Sell the spot leg and buy the perpetual when the spread opens (the high
// direction), 1000 USDT in steps of 100, opening at 1 % and closing at 0.2 %.
inline Json fresh_params() {
  return Json{{"primary", Json{{"identifier", SPOT_ID}, {"api_key_id", "key-1"}, {"side", "ask"}, {"priceType", "maker"}}},
              {"secondary",
               Json{{"identifier", SWAP_ID}, {"api_key_id", "key-1"}, {"side", "bid"}, {"priceType", "market"}}},
              {"openRatio", 0.01},
              {"closeRatio", 0.002},
              {"number", 1},
              {"totalTrade", 1000},
              {"oneTrade", 100}};
}

// One call of a hook: its name, the legs' identifiers in the order handed,
// the prices, the ratio and the close-out's extras.
struct HookCall {
  std::string hook;
  std::string first_leg;
  std::string second_leg;
  double first_price = 0;
  double second_price = 0;
  std::optional<double> cancel_ratio;
  double close_multiple = 1;
  std::optional<std::string> first_price_type;
  bool check_end = false;
  // Whether the order lock was held while the hook ran.
  bool locked = false;
};

// The perpetual's data-access object with the funding record it answers
// (null: the request failed), counting the requests.
class FundingDao : public future_grid_fixture::FutureDao {
 public:
  using FutureDao::FutureDao;
  Json fund_reply = nullptr;
  int fund_requests = 0;
  asio::awaitable<Json> get_fund_ratio_detail() override {
    ++fund_requests;
    co_return fund_reply;
  }
};

// The spot leg's order object whose host records of one log key fail to go
// out: an error inside a pass or an operation, where one is needed.
class SpotLeg : public spot_grid_fixture::ScriptedSpotOrder {
 public:
  using ScriptedSpotOrder::ScriptedSpotOrder;
  std::optional<std::string> failing_log_key;
  void send_log(const Json& log_key, const std::optional<std::string>& trading_name, const std::string& log_type,
                const Json& params, const std::optional<std::string>& log_str, const Json& op, bool is_send) override {
    if (failing_log_key && log_key == *failing_log_key) throw std::runtime_error("the record cannot go out");
    ScriptedSpotOrder::send_log(log_key, trading_name, log_type, params, log_str, op, is_send);
  }
};

class ProbeArbitrage : public ArbitrageBase {
 public:
  using ArbitrageBase::ArbitrageBase;
  std::vector<HookCall> calls;
  // What _open and _close do beyond noting the call (raise, change the legs).
  std::function<void()> on_open;
  std::function<Json()> on_close;
  // Manual operations executed: identifier, sheet, side, op.
  std::vector<Json> op_orders;
  std::function<void()> on_op_order;

  // Plain functions: a coroutine builds no braced lists of objects.
  void note(const char* hook, const OrderPtr& first, const OrderPtr& second, double first_price, double second_price,
            std::optional<double> cancel_ratio) {
    HookCall call;
    call.hook = hook;
    call.first_leg = first->identifier;
    call.second_leg = second->identifier;
    call.first_price = first_price;
    call.second_price = second_price;
    call.cancel_ratio = cancel_ratio;
    call.locked = order_state;
    calls.push_back(std::move(call));
  }
  void note_op(const std::string& identifier, double sheet, const std::string& side, const std::string& op) {
    op_orders.push_back(
        Json{{"identifier", identifier}, {"sheet", sheet}, {"side", side}, {"op", op}, {"locked", order_state}});
  }

  asio::awaitable<void> _open(OrderPtr first, Json&, OrderPtr second, Json&, double first_price, double second_price,
                              std::optional<double> cancel_ratio) override {
    note("_open", first, second, first_price, second_price, cancel_ratio);
    if (on_open) on_open();
    co_return;
  }
  asio::awaitable<Json> _close(OrderPtr first, Json&, OrderPtr second, Json&, double first_price, double second_price,
                               std::optional<double> cancel_ratio, double close_multiple,
                               std::optional<std::string> first_price_type, std::optional<std::string>,
                               bool check_end) override {
    note("_close", first, second, first_price, second_price, cancel_ratio);
    calls.back().close_multiple = close_multiple;
    calls.back().first_price_type = first_price_type;
    calls.back().check_end = check_end;
    if (on_close) co_return on_close();
    co_return true;
  }
  asio::awaitable<void> _handler_op_order(std::string identifier, double sheet, std::string side,
                                          std::string op) override {
    note_op(identifier, sheet, side, op);
    if (on_op_order) on_op_order();
    co_return;
  }
};

class ArbitrageFixture : public spot_grid_fixture::SpotPairFixture {
 protected:
  void SetUp() override {
    SpotPairFixture::SetUp();
    runner->engine->get<dao::coin::CoinContext>().store(
        SWAP_ID, std::make_shared<const Json>(future_grid_fixture::pair_record()),
        static_cast<std::int64_t>(START) + 86400 * 30);
    future_dao->set_engine_context(runner->engine);
    future_dao->cache_balance_data["usdt"] = Json{{"total", 100000}, {"free", 100000}};
    future_dao->margin_free_balance = Json(100000);
  }

  // A strategy on `params`, not yet initialised, whose factory builds the
  // scripted spot order object for the spot pair and the perpetual's for the other.
  std::shared_ptr<ProbeArbitrage> make_arb(Json params = fresh_params()) {
    arb = make_kind<ProbeArbitrage>(std::move(params));
    return arb;
  }
  // The same for any class of the family (or of a family on these legs, under its own id).
  template <class Kind>
  std::shared_ptr<Kind> make_kind(Json params, Json strategy_id = Json("arb-1")) {
    auto made = std::make_shared<Kind>(std::move(params), runner, std::move(strategy_id));
    made->conn_dao = channel;
    bind_factory(*made);
    return made;
  }
  // Makes `made`'s factory build the scripted spot order object for the spot
  // pair and the perpetual's for the other, noting what each was built with.
  template <class Kind>
  void bind_factory(Kind& made_ref) {
    Kind* made = &made_ref;
    made->order_factory.construct = [this](const dao_v2::common::order_base::OrderClassChoice&,
                                           const dao_v2::common::order_base::OrderArgs& args)
        -> dao_v2::common::order_base::OrderPtr {
      ++orders_built;
      factory_args.push_back(args);
      if (args.identifier == SWAP_ID) {
        if (swap_build_fails) throw std::runtime_error("the perpetual's order object cannot be built");
        swap_order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
            args.master, args.conn_dao, args.identifier, args.api_key_id, args.request_origin, args.isolated,
            args.margin_coin, args.key_type);
        swap_order->fake_dao = future_dao;
        return swap_order;
      }
      order = std::make_shared<spot_grid_fixture::ScriptedSpotOrder>(args.master, args.conn_dao, args.identifier,
                                                                    args.api_key_id, args.request_origin,
                                                                    args.isolated, args.margin_coin);
      order->figures = figures;
      order->fake_dao = dao;
      return order;
    };
    made->order_factory.check_account_type = spot_grid_fixture::no_account_type_check();
  }
  // A running `Kind` on the legs of bare_arb(high).
  template <class Kind>
  std::shared_ptr<Kind> bare_kind(bool high = true) {
    bare_arb(high);
    auto made = std::make_shared<Kind>(fresh_params(), runner, Json("arb-1"));
    made->conn_dao = channel;
    made->primary_order = arb->primary_order;
    made->primary_dao = arb->primary_dao;
    made->primary_identifier = arb->primary_identifier;
    made->primary_symbol = arb->primary_symbol;
    made->primary_config = arb->primary_config;
    made->secondary_order = arb->secondary_order;
    made->secondary_dao = arb->secondary_dao;
    made->secondary_identifier = arb->secondary_identifier;
    made->secondary_symbol = arb->secondary_symbol;
    made->secondary_config = arb->secondary_config;
    made->primary_side = arb->primary_side;
    made->secondary_side = arb->secondary_side;
    made->is_high = high;
    made->open_ratio = arb->open_ratio;
    made->close_ratio = arb->close_ratio;
    made->number = arb->number;
    made->total_trade = arb->total_trade;
    made->one_trade = arb->one_trade;
    made->conf_loaded = true;
    made->strategy_status = "running";
    made->core.run_state = true;
    return made;
  }
  std::shared_ptr<ProbeArbitrage> ready_arb(Json params = fresh_params()) {
    make_arb(std::move(params));
    run(arb->init());
    return arb;
  }
  // The CommonException init left with; a failure of the test when it succeeded.
  exceptions::common_exception::CommonException init_refusal(Json params) {
    make_arb(std::move(params));
    try {
      run(arb->init());
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }

  // A running strategy of fresh_params (high direction), its legs set up by
  // hand and holding nothing yet; the books are empty.
  std::shared_ptr<ProbeArbitrage> bare_arb(bool high = true) {
    make_arb();
    spot_leg = std::make_shared<SpotLeg>(std::weak_ptr<void>(), channel, SPOT_ID, std::string("key-1"),
                                         std::string("quant:arb"), nullptr, std::nullopt);
    order = spot_leg;
    order->set_engine_context(runner->engine);
    order->figures = figures;
    order->fake_dao = dao;
    run(order->init());
    order->pos_unit = "BTC";
    swap_order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
        std::weak_ptr<void>(), channel, SWAP_ID, std::string("key-1"), std::string("quant:arb"), nullptr, std::nullopt,
        std::nullopt);
    swap_order->set_engine_context(runner->engine);
    swap_order->fake_dao = future_dao;
    run(swap_order->init());
    arb->primary_order = order;
    arb->primary_dao = dao;
    arb->primary_identifier = SPOT_ID;
    arb->primary_symbol = "BTCUSDT";
    arb->secondary_order = swap_order;
    arb->secondary_dao = future_dao;
    arb->secondary_identifier = SWAP_ID;
    arb->secondary_symbol = "BTCUSDT";
    arb->primary_config = fresh_params()["primary"];
    arb->secondary_config = fresh_params()["secondary"];
    arb->primary_side = high ? "ask" : "bid";
    arb->secondary_side = high ? "bid" : "ask";
    arb->is_high = high;
    arb->open_ratio = 0.01;
    arb->close_ratio = 0.002;
    arb->number = 1;
    arb->total_trade = 1000;
    arb->one_trade = 100;
    arb->conf_loaded = true;
    arb->strategy_status = "running";
    arb->core.run_state = true;
    return arb;
  }

  // A book of one level a side on `leg`'s data-access object, `age_ms` old,
  // from the data server ("market") or the exchange's own stream (no source).
  void set_book(dao_v2::exchange::base::BaseDao& leg, double bid, double ask, double age_ms = 0,
                bool market_source = true) {
    auto& slot = leg.cache_book_data[leg.identifier];
    auto& book = slot.next();
    book.bids.clear();
    book.asks.clear();
    if (bid != 0) book.bids.push_back({bid, 1});
    if (ask != 0) book.asks.push_back({ask, 1});
    book.time = static_cast<std::int64_t>(time.now() * 1000 - age_ms);
    book.source = market_source ? model::market_data::RawValue("\"market\"") : model::market_data::RawValue();
    slot.publish();
  }
  void set_books(double primary_bid, double primary_ask, double secondary_bid, double secondary_ask) {
    set_book(*dao, primary_bid, primary_ask);
    set_book(*future_dao, secondary_bid, secondary_ask);
  }

  // The host's logs with `log_key`, their records, in order.
  std::vector<Json> logs_of(const std::string& log_key) const {
    std::vector<Json> out;
    for (const auto& sent : channel->logs) {
      if (sent.data.value("log_key", Json()) == log_key) out.push_back(sent.data);
    }
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& sent : channel->states) out.push_back(sent.data.value("state", ""));
    return out;
  }

  std::shared_ptr<void> kept_alive() const override { return arb; }

  std::shared_ptr<FundingDao> future_dao = std::make_shared<FundingDao>(channel);
  std::shared_ptr<future_grid_fixture::ScriptedSwapOrder> swap_order;
  std::shared_ptr<ProbeArbitrage> arb;
  // The spot leg of bare_arb.
  std::shared_ptr<SpotLeg> spot_leg;
  int orders_built = 0;
  std::vector<dao_v2::common::order_base::OrderArgs> factory_args;
  bool swap_build_fails = false;
};

}  // namespace support::arbitrage_fixture
