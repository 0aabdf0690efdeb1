// Placement, lookup and cancellation of the first-generation object: each is
// its row of the operation table run through the one wrapper; what differs
// is how the outcome is read.
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "dao_v2/exchange/first_gen.h"

namespace dao_v2::exchange::first_gen {

namespace {

std::shared_ptr<Market> client_of(const std::shared_ptr<Market>& market) {
  if (!market) throw std::logic_error("the data-access object has no market client");
  return market;
}

asio::awaitable<std::optional<Order>> create_on(std::shared_ptr<Market> market, Json side, Json price, Json amount,
                                                Json op, bool post_only, std::string identifier, Json price_type) {
  std::shared_ptr<Market> client = client_of(market);
  co_return co_await client->create_order(std::move(side), std::move(price), std::move(amount), std::move(op),
                                          post_only, std::move(identifier), std::move(price_type));
}

template <class T>
using MarketOrderCall = asio::awaitable<T> (Market::*)(Json, std::optional<std::string>);

template <class T>
asio::awaitable<T> order_on(std::shared_ptr<Market> market, MarketOrderCall<T> method, Json id,
                            std::string identifier) {
  std::shared_ptr<Market> client = client_of(market);
  co_return co_await ((*client).*method)(std::move(id), std::move(identifier));
}

// An answer that names no order id leaves the placement's outcome open.
bool names_order(const std::optional<Order>& order) { return order.has_value() && !order->order_id.is_null(); }

template <class T>
asio::awaitable<std::optional<Order>> follow(FirstGenDao& dao, Kind kind, asio::awaitable<T> market_call, Call call) {
  base::Outcome<T> outcome = co_await dao.remote(row(kind), std::move(call), std::move(market_call));
  if (!outcome.ok()) co_return std::nullopt;
  co_return std::optional<Order>(std::move(*outcome.value));
}

}  // namespace

asio::awaitable<Placement> FirstGenDao::place(Json side, Json op, bool post_only, Json price_type, Json price,
                                              Json amount, bool is_retry, std::optional<bool> is_send,
                                              bool return_message) {
  // An answer that names no order is no success and no failure: the flag stays as it was.
  Call call{.is_send = is_send, .rejected_keeps_flag = true};
  // A retried order refused again with the retry code is the caller's to
  // retry once more; the host hears of it only when the caller says so.
  call.fail_is_send_of = [is_send, is_retry](const base::CommonException& e) -> std::optional<bool> {
    if (is_send) return is_send;
    const Order* refused = std::get_if<Order>(&e.get_data());
    return !(is_retry && refused != nullptr && refused->is_retry());
  };
  asio::awaitable<std::optional<Order>> market_call =
      create_on(market, std::move(side), std::move(price), std::move(amount), std::move(op), post_only, identifier,
                std::move(price_type));
  base::Outcome<std::optional<Order>> outcome =
      co_await remote(row(Kind::create_order), std::move(call), std::move(market_call), &names_order);
  Placement placement;
  switch (outcome.kind) {
    case base::OutcomeKind::success:
      placement.outcome = PlacementOutcome::placed;
      placement.order = std::move(*outcome.value);
      break;
    case base::OutcomeKind::rejected:
      placement.outcome = PlacementOutcome::unknown;
      placement.order = std::move(*outcome.value);
      break;
    case base::OutcomeKind::relay_failure:
      placement.outcome = PlacementOutcome::refused;
      placement.code = outcome.relay_error->get_code();
      if (const Order* refused = std::get_if<Order>(&outcome.relay_error->get_data())) placement.order = *refused;
      placement.message = outcome.relay_error->get_message();
      placement.fail_log = std::move(outcome.fail_log);
      break;
    case base::OutcomeKind::error:
      if (!return_message) std::rethrow_exception(outcome.error);
      placement.outcome = PlacementOutcome::refused;
      placement.message = outcome.fail_log->params.value("error", std::string());
      placement.fail_log = std::move(outcome.fail_log);
      break;
  }
  co_return placement;
}

// side, op, post-only, price type ("limit" is the client's own default).
#define FIRST_GEN_ORDER_VERBS(VERB)                  \
  VERB(maker_open_long, "bid", "open", true, "limit")    \
  VERB(taker_open_long, "bid", "open", false, "limit")   \
  VERB(market_open_long, "bid", "open", false, "market") \
  VERB(maker_close_long, "ask", "close", true, "limit")  \
  VERB(taker_close_long, "ask", "close", false, "limit") \
  VERB(market_close_long, "ask", "close", false, "market") \
  VERB(maker_open_short, "ask", "open", true, "limit")   \
  VERB(taker_open_short, "ask", "open", false, "limit")  \
  VERB(market_open_short, "ask", "open", false, "market") \
  VERB(maker_close_short, "bid", "close", true, "limit") \
  VERB(taker_close_short, "bid", "close", false, "limit") \
  VERB(market_close_short, "bid", "close", false, "market")

#define FIRST_GEN_ORDER_VERB(verb, side, op, post_only, price_type)                                              \
  asio::awaitable<Placement> FirstGenDao::verb(Json price, Json amount, bool is_retry, std::optional<bool> is_send, \
                                               bool return_message) {                                            \
    return place(side, op, post_only, price_type, std::move(price), std::move(amount), is_retry, is_send,        \
                 return_message);                                                                                \
  }
FIRST_GEN_ORDER_VERBS(FIRST_GEN_ORDER_VERB)
#undef FIRST_GEN_ORDER_VERB
#undef FIRST_GEN_ORDER_VERBS

asio::awaitable<std::optional<Order>> FirstGenDao::get_order(Json order_id, std::optional<bool> is_send,
                                                             bool is_send_by_empty) {
  asio::awaitable<Order> market_call = order_on<Order>(market, &Market::get_order, std::move(order_id), identifier);
  return follow(*this, Kind::get_order, std::move(market_call),
                Call{.is_send = is_send, .is_send_by_empty = is_send_by_empty});
}

asio::awaitable<std::optional<Order>> FirstGenDao::get_order_by_client_id(Json order_id, std::optional<bool> is_send,
                                                                          bool is_send_by_empty) {
  asio::awaitable<Order> market_call =
      order_on<Order>(market, &Market::get_order_by_client_id, std::move(order_id), identifier);
  return follow(*this, Kind::get_order, std::move(market_call),
                Call{.is_send = is_send,
                     .is_send_by_empty = is_send_by_empty,
                     .error_text = base::ORDER_BY_CLIENT_ID_ERROR_TEXT});
}

asio::awaitable<std::optional<Order>> FirstGenDao::cancel_order(Json order_id, std::optional<bool> is_send,
                                                                bool is_send_by_empty) {
  asio::awaitable<std::optional<Order>> market_call =
      order_on<std::optional<Order>>(market, &Market::cancel_order, std::move(order_id), identifier);
  return follow(*this, Kind::delete_order, std::move(market_call),
                Call{.is_send = is_send, .is_send_by_empty = is_send_by_empty});
}

asio::awaitable<Json> FirstGenDao::get_order_trade(Json order_id) {
  return unlogged(
      [](Market& m, std::string id, Json value) { return m.get_order_trade(std::move(id), std::move(value)); },
      std::move(order_id));
}

}  // namespace dao_v2::exchange::first_gen
