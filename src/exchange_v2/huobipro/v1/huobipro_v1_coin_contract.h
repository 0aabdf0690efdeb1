// The Huobi coin-margined contract clients: dated futures ("/api/v1/contract_*")
// and perpetual swaps ("/swap-api/v1/swap_*") have the same operations and
// differ in their paths and in how a request names the contract: futures by
// the base coin upper-cased ("BTC"), swaps by the contract code. Every
// operation is a signed POST with a JSON body, but the swap's funding query.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/huobipro/v1/huobipro_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::huobipro::v1::huobipro_v1_coin_contract {

using lib::Json;
namespace rt = common::request_table;
using huobipro_v1_base::Product;

const rt::Table& coin_future_table();
const rt::Table& coin_swap_table();

inline constexpr Product HUOBIPRO_COIN_FUTURE{.class_name = "HuobiProCoinFuture", .trade_type = "future",
                                              .table = &coin_future_table};
inline constexpr Product HUOBIPRO_COIN_SWAP{.class_name = "HuobiProCoinSwap", .trade_type = "swap",
                                            .table = &coin_swap_table};

class HuobiProCoinContract : public huobipro_v1_base::HuobiproBase {
 public:
  // coin: the contract's base coin ("btc"), which the futures requests name the contract by.
  HuobiProCoinContract(const Product& product, Channel conn_dao, const Json& identifier,
                       std::optional<std::string> symbol, std::optional<std::string> api_key_id,
                       std::string coin = {});

  using TableClient::get_order;
  asio::awaitable<Json> get_position(Json extra = nullptr) { return send(Op::get_position, {{"extra", extra}}); }
  // The leverage goes as its text ("20").
  asio::awaitable<Json> adjust_leverage(Json leverage, Json extra = nullptr) {
    return send(Op::adjust_leverage, {{"leverage", leverage}, {"extra", extra}});
  }
  asio::awaitable<Json> get_order_by_client_id(Json client_id, bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_order_by_client_id, {{"client_id", client_id}, {"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> get_open_orders(bool is_filter = false, Json extra = nullptr) {
    return send(Op::get_open_orders, {{"is_filter", is_filter}, {"extra", extra}});
  }
  asio::awaitable<Json> get_orders(Json extra = nullptr) { return send(Op::get_orders, {{"extra", extra}}); }
  // The fills of one order; a missing id goes as null.
  asio::awaitable<Json> get_order_trade(Json extra = nullptr, Json order_id = nullptr) {
    return send(Op::get_order_trade, {{"extra", extra}, {"order_id", order_id}});
  }
  // The fee rates of the fields in `body` ({"symbol": "BTC"}, {"contract_code": ...}).
  asio::awaitable<Json> get_trade_fee(Json body, Json extra = nullptr) {
    return send(Op::get_trade_fee, {{"body", body}, {"extra", extra}});
  }
  // Swaps only: the funding-fee records and the current funding rate.
  asio::awaitable<Json> get_fund_ratio(Json extra = nullptr) { return send(Op::get_fund_ratio, {{"extra", extra}}); }

  std::string coin;

 protected:
  void add_state(Json& args) const override { args["coin"] = coin; }
};

class HuobiProCoinFuture : public HuobiProCoinContract {
 public:
  HuobiProCoinFuture(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                     std::optional<std::string> api_key_id, std::string coin = {})
      : HuobiProCoinContract(HUOBIPRO_COIN_FUTURE, std::move(conn_dao), identifier, std::move(symbol),
                             std::move(api_key_id), std::move(coin)) {}
};

class HuobiProCoinSwap : public HuobiProCoinContract {
 public:
  HuobiProCoinSwap(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                   std::optional<std::string> api_key_id, std::string coin = {})
      : HuobiProCoinContract(HUOBIPRO_COIN_SWAP, std::move(conn_dao), identifier, std::move(symbol),
                             std::move(api_key_id), std::move(coin)) {}
};

}  // namespace exchange_v2::huobipro::v1::huobipro_v1_coin_contract
