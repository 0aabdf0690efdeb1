// The Binance contract order classes on top of their futures base: the
// dated-contract class stands on the futures base, the perpetual one on the
// swap base, and both add the same four things. They keep the key's account
// type, refuse an opening order larger than the account can open now, hold
// back the first opening order when the exchange keeps the pair in the other
// margin mode, and ask whether the key may trade futures at all.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/binance/v1/binance_order_checks.h"
#include "lib/json.h"

namespace dao_v2::common::binance::v1::binance_contract_order {

namespace asio = boost::asio;
using lib::decimal_util::Value;

// `Base` is the futures base or a class derived from it.
template <class Base>
class BinanceContractOrder : public Base {
 public:
  BinanceContractOrder(std::weak_ptr<void> master, typename Base::Channel conn_dao, std::string identifier,
                       std::optional<std::string> api_key_id, std::string request_origin, lib::Json isolated,
                       std::optional<std::string> margin_coin, std::optional<std::string> key_type_)
      : Base(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
             std::move(request_origin), std::move(isolated), std::move(margin_coin)) {
    this->key_type = std::move(key_type_);
  }

  // Nothing when a position of this size (in sheets, else converted from
  // amount or trade) can be opened at `price`.
  asio::awaitable<void> check_open_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                Value trade = nullptr, bool is_update_balance = false) override {
    return binance_order_checks::check_open_size(*this, std::move(price), std::move(sheet), std::move(amount),
                                                 std::move(trade), is_update_balance, true);
  }
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override {
    return binance_order_checks::check_open_size(*this, std::move(price), std::move(sheet), std::move(amount),
                                                 std::move(trade), is_update_balance, false);
  }
  // The base's first-open check, then the exchange's margin mode of the pair against `isolated`.
  asio::awaitable<bool> check_for_first_open(lib::Json* stop_params = nullptr) override {
    if (!co_await Base::check_for_first_open(stop_params)) co_return false;
    const bool same = co_await binance_order_checks::same_margin_mode(*this);
    co_return same;
  }
  // False, with a user log line, when the key may not trade futures; false
  // too when no permission record came.
  asio::awaitable<bool> check_api_restrictions() override {
    return binance_order_checks::check_futures_permission(*this);
  }
};

}  // namespace dao_v2::common::binance::v1::binance_contract_order
