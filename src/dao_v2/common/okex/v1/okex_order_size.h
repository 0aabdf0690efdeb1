// What the OKX order classes share: the exchange reports, for the account,
// the largest order it would take now on each side (in the pair's order
// units), and their opening checks and largest opening size rest on that
// figure instead of on the balance arithmetic of their market bases.
#pragma once

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common::okex::v1::okex_order_size {

namespace asio = boost::asio;
using lib::Json;
using lib::decimal_util::Value;
using order_base::OrderBase;

// The exchange's largest buy (is_bid) or sell size at `price`, as the
// data-access object answers it; none when it has no answer.
asio::awaitable<Json> max_open_size(OrderBase& order, Value price, bool is_bid, bool is_update);

// Nothing when the exchange's largest size on the side covers the order:
// `sheet`, or when it is absent the order's own conversion of `amount` or
// `trade`. An order that cannot be sized is refused before anything is
// asked; no figure means try again; a figure below the size refuses it.
// `trading_name` is what the refusals carry as their trading name.
asio::awaitable<void> check_open_size(OrderBase& order, Value price, Value sheet, Value amount, Value trade,
                                      bool is_update_balance, bool is_bid, std::string trading_name);

// A contract market base (futures, swap, option) whose opening checks and
// largest opening size are the exchange's: the checks name the pair as their
// trading name. The largest closing size stays the base's, the free position
// the order reduces; `leverage` and `auto_leverage` change nothing.
template <class Base>
class ExchangeSizedOrder : public Base {
 public:
  using Base::Base;

  asio::awaitable<void> check_open_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                Value trade = nullptr, bool is_update_balance = false) override {
    return check_open_size(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                           is_update_balance, true, this->name);
  }
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override {
    return check_open_size(*this, std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                           is_update_balance, false, this->name);
  }
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json = nullptr, bool = false) override {
    if (is_close) return Base::get_max_free_sheet(std::move(price), is_bid, true, is_update);
    return opening_size(std::move(price), is_bid, is_update);
  }

 private:
  asio::awaitable<Value> opening_size(Value price, bool is_bid, bool is_update) {
    const Json limit = co_await max_open_size(*this, std::move(price), is_bid, is_update);
    co_return Value(limit);
  }
};

}  // namespace dao_v2::common::okex::v1::okex_order_size
