// A triangle over the arbitrage fixture's two legs plus a third: BTC/USDT on
// Binance spot (the primary leg), the BTC/USDT perpetual (the secondary) and
// an ETH/USDT perpetual (the tertiary, the perpetual's scripted order object
// and data-access object on another pair), on one loop in virtual time.
// `ready_tri` goes through the engine's own init and the real factory;
// `bare_tri` sets the legs up by hand. The probe class fills the hooks a
// concrete triangle fills: it keeps what each was handed and does what the
// test scripts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/triangle_arbitrage/base_tri_arb.h"
#include "support/arbitrage_fixture.h"

namespace support::tri_arb_fixture {

using dao_v2::strategy::triangle_arbitrage::base_tri_arb::BaseTriArb;
using dao_v2::strategy::triangle_arbitrage::base_tri_arb::OrderPtr;
using lib::Json;

inline constexpr const char* SPOT_ID = arbitrage_fixture::SPOT_ID;
inline constexpr const char* SWAP_ID = arbitrage_fixture::SWAP_ID;
inline constexpr const char* ETH_SWAP_ID = "eth_usdt_swap:binance";

// The ETH/USDT perpetual's pair record: the BTC perpetual's rules on ETH.
inline Json eth_swap_record() {
  Json record = future_grid_fixture::pair_record();
  record["name"] = "ETH/USDT";
  record["coin"] = "ETH";
  record["dbkey"] = ETH_SWAP_ID;
  record["symbol"] = "ETHUSDT";
  record["unit"] = "ETH";
  return record;
}

// Sell the spot leg and buy both perpetuals to open, opening at 1 % and
// closing at 0.2 %, 1000 USDT in steps of 100.
inline Json fresh_params() {
  Json params = arbitrage_fixture::fresh_params();
  params["tertiary"] =
      Json{{"identifier", ETH_SWAP_ID}, {"api_key_id", "key-2"}, {"side", "bid"}, {"priceType", "market"}};
  params["tradeUnit"] = "USDT";
  return params;
}

// One call of a hook: the legs' identifiers in the order handed, the
// prices, the ratio and the close-out's flag.
struct TriHookCall {
  std::string hook;
  std::vector<std::string> legs;
  std::vector<double> prices;
  std::optional<double> cancel_ratio;
  bool check_end = false;
  // Whether the order lock was held while the hook ran.
  bool locked = false;
};

class ProbeTriArb : public BaseTriArb {
 public:
  using BaseTriArb::BaseTriArb;
  std::vector<TriHookCall> calls;
  // What _open and _close do beyond noting the call (raise, change the legs).
  std::function<void()> on_open;
  std::function<Json()> on_close;
  std::vector<Json> op_orders;
  std::function<void()> on_op_order;
  int currency_checks = 0;
  std::function<void()> on_init_currency;

  // Plain functions: a coroutine builds no braced lists of objects.
  void note(const char* hook, const OrderPtr& first, const OrderPtr& second, const OrderPtr& third,
            double first_price, double second_price, double third_price, std::optional<double> cancel_ratio) {
    TriHookCall call;
    call.hook = hook;
    for (const OrderPtr& leg : {first, second, third}) call.legs.push_back(leg ? leg->identifier : std::string());
    call.prices = {first_price, second_price, third_price};
    call.cancel_ratio = cancel_ratio;
    call.locked = order_state;
    calls.push_back(std::move(call));
  }
  void note_op(const std::string& identifier, double sheet, const std::string& side, const std::string& op) {
    op_orders.push_back(
        Json{{"identifier", identifier}, {"sheet", sheet}, {"side", side}, {"op", op}, {"locked", order_state}});
  }

  asio::awaitable<void> _init_currency() override {
    ++currency_checks;
    if (on_init_currency) on_init_currency();
    co_return;
  }
  asio::awaitable<void> _open(OrderPtr first, Json&, OrderPtr second, Json&, OrderPtr third, Json&,
                              double first_price, double second_price, double third_price,
                              std::optional<double> cancel_ratio) override {
    note("_open", first, second, third, first_price, second_price, third_price, cancel_ratio);
    if (on_open) on_open();
    co_return;
  }
  asio::awaitable<Json> _close(OrderPtr first, Json&, OrderPtr second, Json&, OrderPtr third, Json&,
                               double first_price, double second_price, double third_price,
                               std::optional<double> cancel_ratio, bool check_end) override {
    note("_close", first, second, third, first_price, second_price, third_price, cancel_ratio);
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

class TriArbFixture : public arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    runner->engine->get<dao::coin::CoinContext>().store(ETH_SWAP_ID, std::make_shared<const Json>(eth_swap_record()),
                                                        static_cast<std::int64_t>(arbitrage_fixture::START) +
                                                            86400 * 30);
    eth_dao->identifier = ETH_SWAP_ID;
    eth_dao->name = "ETH/USDT";
    eth_dao->coin_key = "eth";
    eth_dao->set_engine_context(runner->engine);
    eth_dao->cache_balance_data["usdt"] = Json{{"total", 100000}, {"free", 100000}};
    eth_dao->margin_free_balance = Json(100000);
  }

  // A triangle on `params`, not yet initialised, whose factory builds the
  // scripted order objects of the three pairs.
  // `T`: the probe class, or a test's subclass of it.
  template <class T = ProbeTriArb>
  std::shared_ptr<T> make_tri(Json params = fresh_params()) {
    auto made = make_tri_kind<T>(std::move(params));
    tri = made;
    return made;
  }
  // The same for any class of the family (a concrete triangle), kept by the caller.
  template <class Kind>
  std::shared_ptr<Kind> make_tri_kind(Json params) {
    auto made = make_kind<Kind>(std::move(params), Json("tri-1"));
    const auto two_legs = made->order_factory.construct;
    made->order_factory.construct = [this, two_legs](const dao_v2::common::order_base::OrderClassChoice& choice,
                                                    const dao_v2::common::order_base::OrderArgs& args)
        -> dao_v2::common::order_base::OrderPtr {
      if (args.identifier != ETH_SWAP_ID) return two_legs(choice, args);
      ++orders_built;
      factory_args.push_back(args);
      if (eth_build_fails) throw std::runtime_error("the third leg's order object cannot be built");
      eth_order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
          args.master, args.conn_dao, args.identifier, args.api_key_id, args.request_origin, args.isolated,
          args.margin_coin, args.key_type);
      eth_order->record = eth_swap_record();
      eth_order->fake_dao = eth_dao;
      eth_order->account_conf_fails = eth_account_conf_fails;
      return eth_order;
    };
    return made;
  }
  std::shared_ptr<ProbeTriArb> ready_tri(Json params = fresh_params()) {
    make_tri(std::move(params));
    run(tri->init());
    return tri;
  }
  // The CommonException init left with; a failure of the test when it succeeded.
  exceptions::common_exception::CommonException tri_refusal(Json params) {
    make_tri(std::move(params));
    try {
      run(tri->init());
    } catch (const exceptions::common_exception::CommonException& e) {
      return e;
    }
    ADD_FAILURE() << "accepted";
    return {};
  }

  // A running triangle of fresh_params, its legs set up by hand and holding
  // nothing yet; the books are empty and the host has heard nothing.
  std::shared_ptr<ProbeTriArb> bare_tri() {
    bare_arb();
    channel->logs.clear();
    channel->states.clear();
    make_tri();
    eth_order = std::make_shared<future_grid_fixture::ScriptedSwapOrder>(
        std::weak_ptr<void>(), channel, ETH_SWAP_ID, std::string("key-2"), std::string("quant:triArb"), nullptr,
        std::nullopt, std::nullopt);
    eth_order->record = eth_swap_record();
    eth_order->set_engine_context(runner->engine);
    eth_order->fake_dao = eth_dao;
    run(eth_order->init());
    const Json params = fresh_params();
    tri->primary_order = arb->primary_order;
    tri->primary_dao = arb->primary_dao;
    tri->primary_identifier = SPOT_ID;
    tri->primary_symbol = "BTCUSDT";
    tri->primary_config = params["primary"];
    tri->primary_side = "ask";
    tri->secondary_order = arb->secondary_order;
    tri->secondary_dao = arb->secondary_dao;
    tri->secondary_identifier = SWAP_ID;
    tri->secondary_symbol = "BTCUSDT";
    tri->secondary_config = params["secondary"];
    tri->secondary_side = "bid";
    tri->tertiary_order = eth_order;
    tri->tertiary_dao = eth_dao;
    tri->tertiary_identifier = ETH_SWAP_ID;
    tri->tertiary_symbol = "ETHUSDT";
    tri->tertiary_config = params["tertiary"];
    tri->tertiary_side = "bid";
    tri->open_ratio = 0.01;
    tri->close_ratio = 0.002;
    tri->number = 1;
    tri->total_trade = 1000;
    tri->one_trade = 100;
    tri->trade_unit = "USDT";
    tri->conf_loaded = true;
    tri->strategy_status = "running";
    tri->core.run_state = true;
    return tri;
  }

  // A running `Kind` (a concrete triangle) on the legs of bare_tri().
  template <class Kind>
  std::shared_ptr<Kind> bare_tri_kind() {
    bare_tri();
    auto made = std::make_shared<Kind>(fresh_params(), runner, Json("tri-1"));
    made->conn_dao = channel;
    auto from = tri->legs();
    auto to = made->legs();
    for (std::size_t i = 0; i < from.size(); ++i) {
      to[i].config = from[i].config;
      to[i].side = from[i].side;
      to[i].order = from[i].order;
      to[i].dao = from[i].dao;
      to[i].identifier = from[i].identifier;
      to[i].symbol = from[i].symbol;
    }
    made->open_ratio = tri->open_ratio;
    made->close_ratio = tri->close_ratio;
    made->number = tri->number;
    made->total_trade = tri->total_trade;
    made->one_trade = tri->one_trade;
    made->trade_unit = tri->trade_unit;
    made->conf_loaded = true;
    made->strategy_status = "running";
    made->core.run_state = true;
    return made;
  }
  // The tertiary perpetual as a contract on the primary pair's quote
  // currency (its coin and contract unit USDT), so that leg trades the
  // primary currency.
  void tertiary_on_currency() {
    eth_order->coin_key = "usdt";
    eth_order->unit = "usdt";
  }

  // One level a side on each leg's book, fresh, from the data server.
  void set_tri_books(double primary_bid, double primary_ask, double secondary_bid, double secondary_ask,
                     double tertiary_bid, double tertiary_ask) {
    set_book(*dao, primary_bid, primary_ask);
    set_book(*future_dao, secondary_bid, secondary_ask);
    set_book(*eth_dao, tertiary_bid, tertiary_ask);
  }
  // Every leg holds `amount`.
  void hold(const char* amount) {
    tri->primary_config["amount"] = amount;
    tri->secondary_config["amount"] = amount;
    tri->tertiary_config["amount"] = amount;
  }

  std::shared_ptr<void> kept_alive() const override { return tri; }

  std::shared_ptr<arbitrage_fixture::FundingDao> eth_dao = std::make_shared<arbitrage_fixture::FundingDao>(channel);
  std::shared_ptr<future_grid_fixture::ScriptedSwapOrder> eth_order;
  std::shared_ptr<ProbeTriArb> tri;
  bool eth_build_fails = false;
  // Whether reading the third leg's account configuration fails.
  bool eth_account_conf_fails = false;
};

}  // namespace support::tri_arb_fixture
