// What the round tests of the arbitrage classes share: the orders a leg
// placed as plain figures, and a leg whose orders fill at their own price
// and size (in whole or in part, after resting a few polls).
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dao_v2/exchange/order_intent.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "lib/value_text.h"
#include "model/order_model.h"
#include "support/arbitrage_fixture.h"
#include "support/fake_order_dao.h"

namespace support::arbitrage_round_fixture {

using dao_v2::exchange::order_intent::Kind;
using dao_v2::exchange::order_intent::OrderIntent;
using dao_v2::exchange::order_intent::Side;
using lib::Json;
using model::order_model::Order;
using support::fake_order_dao::FakeOrderDao;

inline double number(const Json& value) { return lib::number_util::get_number(value, 0).value_or(0); }

// What a leg placed: side, kind, price and size as numbers.
struct Placed {
  Side side;
  Kind kind;
  bool reduce_only;
  double price;
  double amount;
  bool operator==(const Placed&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << (p.side == Side::buy ? "buy " : "sell ") << (p.kind == Kind::maker ? "maker " : "limit ")
             << (p.reduce_only ? "reduce " : "") << p.price << " x " << p.amount;
}
// The host's log keys of a round, the order lines left out.
template <class Channel>
std::vector<std::string> round_keys(const Channel& channel) {
  std::vector<std::string> out;
  for (const auto& sent : channel.logs) {
    const std::string key = sent.data.value("log_key", "");
    if (key != "createOrder" && key != "orderDetails") out.push_back(key);
  }
  return out;
}
inline std::vector<Placed> placed_on(const FakeOrderDao& leg) {
  std::vector<Placed> out;
  for (const OrderIntent& intent : leg.placed) {
    out.push_back({intent.side, intent.kind, intent.reduce_only, number(intent.price), number(intent.amount)});
  }
  return out;
}

// Each order `leg` places fills whole at its price, after `open_polls`
// polls that find it resting; `fill_share` of it fills when below 1. The
// fee is a tenth of a percent of the size, charged in the coin.
inline void fill_each_order(FakeOrderDao& leg, std::string prefix, int open_polls = 0, double fill_share = 1) {
  leg.on_place = [&leg, prefix, open_polls, fill_share, n = 0](const OrderIntent& intent) mutable {
    const std::string id = prefix + std::to_string(++n);
    Order resting = support::fake_order_dao::order_with(Json(id), "open");
    resting.price = intent.price;
    for (int i = 0; i < open_polls; ++i) leg.order_replies.push_back(resting);
    Order done = resting;
    done.state = fill_share < 1 ? "canceled" : "closed";
    done.filled = number(intent.amount) * fill_share;
    done.average_price = intent.price;
    done.side = intent.side == Side::buy ? "buy" : "sell";
    done.fee = -number(done.filled) * 0.001;
    done.fee_type = 2;
    leg.order_replies.push_back(done);
    return support::fake_order_dao::order_with(Json(id));
  };
}

// The reverse classes' rounds on the arbitrage's two legs: a `Kind` holding
// nothing, one coin a round, both legs "over" with the given allotments, on
// separate accounts, 10 coins free on spot and every order filling whole.
template <class Kind>
class ReverseRoundFixture : public arbitrage_fixture::ArbitrageFixture {
 protected:
  void fresh(const char* spot_currency, const char* contract_currency) {
    for (FakeOrderDao* leg : {static_cast<FakeOrderDao*>(dao.get()), static_cast<FakeOrderDao*>(future_dao.get())}) {
      leg->placed.clear();
      leg->order_replies.clear();
    }
    channel->logs.clear();
    channel->states.clear();
    future_dao->position_ok = true;
    future_dao->margin_free_balance = Json(100000);
    future_dao->leverage_reply = Json(5);
    reverse = bare_kind<Kind>(true);
    reverse->one_trade = 1;
    order->retry_sleep_time = 0.5;
    swap_order->retry_sleep_time = 0.5;
    spot() = Json{{"currency", spot_currency}, {"priceType", "over"}};
    contract() = Json{{"currency", contract_currency}, {"priceType", "over"}};
    set_free_balance(0, 10);
    set_books(100, 100, 100, 100);
    fill_each_order(*dao, "s");
    fill_each_order(*future_dao, "c");
  }
  Json& spot() { return reverse->primary_config; }
  Json& contract() { return reverse->secondary_config; }
  std::shared_ptr<void> kept_alive() const override { return reverse; }

  void open() { run(reverse->_open(order, spot(), swap_order, contract(), 100, 100, std::nullopt)); }

  std::shared_ptr<Kind> reverse;
};

// The spot-to-spot classes' rounds on two spot legs on two accounts: the
// strategy's spot leg (BTC/USDT) sells coins it holds to open and buys them
// back to close; a second spot leg of its own (`buy_name`, `buy_coin`) buys
// with the budget and sells. Both legs "over", the budget 1000 on the buying
// leg, books at 100 and every order filling whole.
template <class Kind>
class SpotSpotRoundFixture : public arbitrage_fixture::ArbitrageFixture {
 protected:
  void SetUp() override {
    ArbitrageFixture::SetUp();
    buy_dao->set_engine_context(runner->engine);
    buy_dao->name = buy_name;
    buy_dao->coin_key = buy_coin;
    buy_dao->currency_key = "usdt";
    buy_dao->balance_key = "usdt";
    fresh();
  }
  // The selling leg holds `coins` and `quote`, the buying leg 10000 USDT.
  void fresh(double coins = 10, double quote = 10000) {
    for (FakeOrderDao* leg : {dao.get(), buy_dao.get()}) {
      leg->placed.clear();
      leg->order_replies.clear();
    }
    channel->logs.clear();
    channel->states.clear();
    hedge = bare_kind<Kind>(true);
    buy_leg = std::make_shared<spot_grid_fixture::ScriptedSpotOrder>(
        std::weak_ptr<void>(), channel, arbitrage_fixture::SPOT_ID, std::string("key-2"), std::string("quant:arb"),
        nullptr, std::nullopt);
    buy_leg->set_engine_context(runner->engine);
    buy_leg->figures = figures;
    buy_leg->fake_dao = buy_dao;
    run(buy_leg->init());
    hedge->secondary_order = buy_leg;
    hedge->secondary_dao = buy_dao;
    order->retry_sleep_time = 0.5;
    buy_leg->retry_sleep_time = 0.5;
    run(hedge->_init_currency());
    sell_conf()["priceType"] = "over";
    buy_conf()["priceType"] = "over";
    set_free_balance(quote, coins);
    buy_dao->cache_balance_data["usdt"] = Json{{"total", 10000}, {"free", 10000}};
    buy_dao->cache_balance_data[buy_coin] = Json{{"total", 0}, {"free", 0}};
    set_book(*dao, 100, 100);
    set_book(*buy_dao, 100, 100);
    fill_each_order(*dao, "a");
    fill_each_order(*buy_dao, "b");
  }
  Json& sell_conf() { return hedge->primary_config; }
  Json& buy_conf() { return hedge->secondary_config; }
  std::shared_ptr<void> kept_alive() const override { return hedge; }

  void open(double sell_price = 100, double buy_price = 100) {
    run(hedge->_open(order, sell_conf(), buy_leg, buy_conf(), sell_price, buy_price, std::nullopt));
  }
  Json close(double sell_price = 100, double buy_price = 100) {
    return run(hedge->_close(order, sell_conf(), buy_leg, buy_conf(), sell_price, buy_price, std::nullopt, 1,
                             std::nullopt, std::nullopt, false));
  }
  std::vector<std::string> round_keys() const { return arbitrage_round_fixture::round_keys(*channel); }
  // `coins` sold on the first leg and bought on the second at 100.
  void hold(double coins) {
    const std::string text = lib::value_text::double_repr(coins);
    const std::string value = lib::value_text::double_repr(coins * 100);
    sell_conf() = Json{{"currency", "0"}, {"priceType", "over"}, {"trade", value}, {"amount", text},
                       {"sheet", text},   {"price", "100"}};
    buy_conf() = Json{{"currency", "1000"}, {"priceType", "over"}, {"trade", value}, {"amount", text},
                      {"sheet", text},      {"fee", "0"},          {"price", "100"}};
    buy_dao->cache_balance_data[buy_coin] = Json{{"total", coins}, {"free", coins}};
  }

  // The buying leg's pair and coin; a fixture of other coins sets them in
  // its constructor.
  std::string buy_name = "BTC/USDT";
  std::string buy_coin = "btc";
  std::shared_ptr<FakeOrderDao> buy_dao =
      std::make_shared<FakeOrderDao>(channel, arbitrage_fixture::SPOT_ID, std::string("key-2"));
  std::shared_ptr<spot_grid_fixture::ScriptedSpotOrder> buy_leg;
  std::shared_ptr<Kind> hedge;
};

}  // namespace support::arbitrage_round_fixture
