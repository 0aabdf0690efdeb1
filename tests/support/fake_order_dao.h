// A scripted data-access object of ETH/USDT for the order chain's tests: it
// answers placements, order lookups, cancels, balances, fees, the position
// mode and the account configuration from what the test sets, and keeps
// what it was asked (with the clock's time for the lookups).
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/json.h"
#include "lib/request_channel.h"
#include "lib/time_util.h"
#include "model/order_model.h"

namespace support::fake_order_dao {

using dao_v2::exchange::market_cache::TradeFeeRecord;
using dao_v2::exchange::order_intent::OrderIntent;
using lib::Json;
using model::order_model::Order;

// An Order with only its id (and state) set.
inline Order order_with(Json order_id, std::optional<std::string> state = std::nullopt) {
  Order order;
  order.order_id = std::move(order_id);
  order.state = std::move(state);
  return order;
}

// A finished order `order_id` of `filled` at the average `average`, bought
// or sold (`side` "buy" or "sell"), its fee `fee` (negative when charged)
// booked in the quote currency (fee type 1) or the coin (2): its accounting
// needs no fill lookup.
inline Order filled_order(std::string order_id, std::string side, double filled, double average, double fee = 0,
                          int fee_type = 1, std::string state = "closed") {
  Order order = order_with(Json(std::move(order_id)), std::move(state));
  order.side = std::move(side);
  order.price = average;
  order.average_price = average;
  order.filled = filled;
  order.amount = filled;
  order.fee = fee;
  order.fee_type = fee_type;
  return order;
}

// An Order the exchange gave no id yet, only the client's.
inline Order order_with_client_id(std::string client_id) {
  Order order;
  order.client_id = std::move(client_id);
  return order;
}

class FakeOrderDao;
// Makes `dao`'s placements answer in turn: a code raises the refusal (with
// `order` attached when given), 200 places the order "1"; the last answer
// repeats. Defined after FakeOrderDao.
void answer_placements(FakeOrderDao& dao, std::vector<std::pair<int, std::optional<Order>>> answers);

class FakeOrderDao : public dao_v2::exchange::base::BaseDao {
 public:
  explicit FakeOrderDao(std::shared_ptr<lib::request_channel::RequestChannel> channel = nullptr,
                        std::string identifier = "ethusdt:binance", std::optional<std::string> key = "key-1")
      : BaseDao(std::move(channel), std::move(identifier), "ETHUSDT", std::move(key)) {
    name = "ETH/USDT";
    coin_key = "eth";
    currency_key = "usdt";
    balance_key = "usdt";
  }

  // ---- placements: every verb ends here -----------------------------------
  std::vector<OrderIntent> placed;
  // Answers a placement; none set: an order with id "1".
  std::function<std::optional<Order>(const OrderIntent&)> on_place;
  asio::awaitable<std::optional<Order>> place_order_detail(OrderIntent intent) override {
    placed.push_back(intent);
    if (on_place) co_return on_place(intent);
    co_return order_with("1");
  }

  // ---- lookups: each answers the front of its script, none when it is empty
  struct Call {
    std::string what;  // "get_order", "by_client_id", "open_orders", "orders", "cancel"
    Json arg;
    double time;
  };
  std::vector<Call> calls;
  // Told of each lookup as it is made (to stop the object after some, say).
  std::function<void(const Call&)> on_call;
  std::deque<std::optional<Order>> order_replies;
  std::deque<std::optional<Order>> client_id_replies;
  std::deque<std::optional<std::vector<Order>>> open_orders_replies;
  std::deque<std::optional<std::vector<Order>>> orders_replies;

  std::size_t count(const std::string& what) const {
    std::size_t n = 0;
    for (const Call& call : calls) n += call.what == what;
    return n;
  }
  std::vector<double> times(const std::string& what) const {
    std::vector<double> result;
    for (const Call& call : calls) {
      if (call.what == what) result.push_back(call.time);
    }
    return result;
  }

  // What each order lookup carried beside the id: {"is_filter", "extra"}.
  std::vector<Json> order_lookup_tags;
  // Called as an order lookup is asked, before its request exists: what it
  // raises is a fault of the object itself, past the lookup's own guard.
  std::function<void(const Json& order_id)> order_lookup_fault;
  asio::awaitable<std::optional<Order>> get_order_detail(Json order_id, bool is_filter, Json extra) override {
    if (order_lookup_fault) order_lookup_fault(order_id);
    return answer_order(std::move(order_id), is_filter, std::move(extra));
  }
  asio::awaitable<std::optional<Order>> answer_order(Json order_id, bool is_filter, Json extra) {
    Json tags = Json::object();
    tags["is_filter"] = is_filter;
    tags["extra"] = std::move(extra);
    order_lookup_tags.push_back(std::move(tags));
    note("get_order", order_id);
    co_return pop(order_replies);
  }
  asio::awaitable<std::optional<Order>> get_order_by_client_id_detail(std::string client_id, bool) override {
    note("by_client_id", client_id);
    co_return pop(client_id_replies);
  }
  asio::awaitable<std::optional<std::vector<Order>>> get_open_orders_details(bool) override {
    note("open_orders", nullptr);
    co_return pop(open_orders_replies);
  }
  asio::awaitable<std::optional<std::vector<Order>>> get_orders_details() override {
    note("orders", nullptr);
    co_return pop(orders_replies);
  }
  asio::awaitable<Order> cancel_order_detail(Json order_id) override {
    note("cancel", order_id);
    co_return order_with(order_id);
  }

  // ---- candles: none set, asked of the request client as the base asks -------
  std::function<Json(const Json& last_time)> on_server_kline;
  asio::awaitable<Json> _get_server_kline_details(Json last_time) override {
    if (!on_server_kline) co_return co_await BaseDao::_get_server_kline_details(std::move(last_time));
    note("server_kline", last_time);
    co_return on_server_kline(last_time);
  }

  // ---- balances: the test fills cache_balance_data ----------------------------
  std::vector<bool> balance_updates;  // is_update of each refresh
  bool balance_ok = true;
  // Called on each refresh before it answers, to change what it finds.
  std::function<void(bool is_update)> on_balance_update;
  asio::awaitable<bool> update_balance(bool is_update) override {
    balance_updates.push_back(is_update);
    if (on_balance_update) on_balance_update(is_update);
    co_return balance_ok;
  }
  // None set: refused as the base refuses it.
  std::optional<Json> margin_free_balance;
  asio::awaitable<Json> get_margin_free_balance(bool is_update, std::optional<std::int64_t> interval) override {
    if (!margin_free_balance) co_return co_await BaseDao::get_margin_free_balance(is_update, interval);
    co_return *margin_free_balance;
  }

  // ---- modes, leverage, fees, account ---------------------------------------------
  std::optional<std::string> position_mode;
  asio::awaitable<std::optional<std::string>> get_position_mode_str() override { co_return position_mode; }

  std::vector<std::pair<Json, std::optional<std::string>>> leverage_changes;
  bool leverage_raises = false;
  asio::awaitable<bool> adjust_leverage_detail(Json leverage, std::optional<std::string> side) override {
    leverage_changes.emplace_back(leverage, side);
    if (leverage_raises) throw std::runtime_error("leverage refused");
    co_return true;
  }

  // The margin modes the account was asked to switch to, in order; each switch succeeds.
  std::vector<std::string> margin_mode_changes;
  asio::awaitable<bool> adjust_margin_mode_detail(std::string margin_mode) override {
    margin_mode_changes.push_back(margin_mode);
    co_return true;
  }

  std::deque<std::function<std::optional<TradeFeeRecord>()>> fee_replies;
  int fee_reads = 0;
  asio::awaitable<std::optional<TradeFeeRecord>> get_trade_fee_detail() override {
    ++fee_reads;
    if (fee_replies.empty()) co_return std::nullopt;
    auto reply = std::move(fee_replies.front());
    fee_replies.pop_front();
    co_return reply();
  }

  // Each attempt answers (or raises from) the front; none left: false.
  std::deque<std::function<bool()>> account_conf_replies;
  std::vector<double> account_conf_times;
  asio::awaitable<bool> init_account_conf() override {
    account_conf_times.push_back(lib::time_util::steady_seconds());
    if (account_conf_replies.empty()) co_return false;
    auto reply = std::move(account_conf_replies.front());
    account_conf_replies.pop_front();
    co_return reply();
  }

  // ---- transfers between the wallets of the key: each answers (or raises
  // from) the front, with the amount asked; none set: refused as the base
  // refuses it. `transfers` keeps the amounts asked, in order.
  std::deque<std::function<bool(double amount)>> transfer_replies;
  std::vector<double> transfers;
  asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                        std::shared_ptr<dao_v2::exchange::init_base::InitBaseDao> to_dao,
                                        std::shared_ptr<dao_v2::exchange::init_base::InitBaseDao> from_dao) override {
    if (transfer_replies.empty()) {
      co_return co_await BaseDao::transfer_detail(std::move(currency), std::move(amount), std::move(to_dao),
                                                  std::move(from_dao));
    }
    const double asked = amount.is_number() ? amount.get<double>() : 0;
    transfers.push_back(asked);
    auto reply = std::move(transfer_replies.front());
    transfer_replies.pop_front();
    co_return reply(asked);
  }

 protected:
  // Keeps one lookup of the kind `what`, for doubles that answer it themselves.
  void note(std::string what, Json arg) {
    calls.push_back({std::move(what), std::move(arg), lib::time_util::steady_seconds()});
    if (on_call) on_call(calls.back());
  }
  template <class T>
  static T pop(std::deque<T>& script) {
    T front{};
    if (script.empty()) return front;
    front.swap(script.front());
    script.pop_front();
    return front;
  }
};

inline void answer_placements(FakeOrderDao& dao, std::vector<std::pair<int, std::optional<Order>>> answers) {
  auto script = std::make_shared<std::vector<std::pair<int, std::optional<Order>>>>(std::move(answers));
  auto turn = std::make_shared<std::size_t>(0);
  dao.on_place = [script, turn](const OrderIntent&) -> std::optional<Order> {
    const auto& [code, attached] = script->at(std::min(*turn, script->size() - 1));
    ++*turn;
    if (code == 200) return order_with("1");
    using exceptions::common_exception::CommonException;
    if (attached) throw CommonException("refused " + std::to_string(code), code, *attached);
    throw CommonException("refused " + std::to_string(code), code);
  };
}

}  // namespace support::fake_order_dao
