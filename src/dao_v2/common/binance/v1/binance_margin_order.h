// The order object of Binance pairs traded on margin. Beyond its base it
// keeps the key's account type (a portfolio-margin key gets its own
// data-access object), counts what the account can still borrow in the
// largest opening size and in the short-sale check, and asks whether the key
// may trade on margin and borrow.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/margin_base.h"

namespace dao_v2::common::binance::v1::binance_margin_order {

namespace asio = boost::asio;
using lib::decimal_util::Value;

class BinanceMarginOrder : public margin_base::MarginBase {
 public:
  BinanceMarginOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                     std::optional<std::string> api_key_id, std::string request_origin, lib::Json isolated,
                     std::optional<std::string> margin_coin, std::optional<std::string> key_type);

  // The free balance's size plus, for an opening order, the borrowable
  // one: quote currency for a buy, base coin for a sell. None without a
  // free balance (or, for a buy, at price 0); the free size alone when the
  // borrowable amount cannot be had. `leverage` and `auto_leverage` are unused.
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            lib::Json leverage = nullptr, bool auto_leverage = false) override;
  // False, with a user log line for each permission missing, when the key
  // may not trade on margin or may not borrow; false too when no permission
  // record came.
  asio::awaitable<bool> check_api_restrictions() override;
  // Nothing when the free coin plus the borrowable coin covers the sale.
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
};

}  // namespace dao_v2::common::binance::v1::binance_margin_order
