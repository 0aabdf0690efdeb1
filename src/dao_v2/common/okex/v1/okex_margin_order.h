// The order object of OKX margin pairs. A sell that opens a short is checked
// against the exchange's largest sell size instead of the coin balance, and
// the largest size of an order is the exchange's largest buy or sell size
// when opening and, when closing, what the account owes: a buy that closes
// repays the coin, a sell the quote currency.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/margin_base.h"

namespace dao_v2::common::okex::v1::okex_margin_order {

namespace asio = boost::asio;
using lib::Json;
using lib::decimal_util::Value;

// The owner's account type of a multi-currency margin account: on cross
// margin a closing buy then repays what the account owes in the coin, not
// only the pair's short liability.
inline constexpr const char* MULTI_CURRENCY_ACCOUNT_TYPE = "3";

class OKExMarginOrder : public margin_base::MarginBase {
 public:
  OKExMarginOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                  std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                  std::optional<std::string> margin_coin);

  // Nothing when the exchange's largest sell size at `price` covers the
  // size: `sheet`, else converted from `amount` or `trade`. Its refusals
  // carry no trading name.
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
  // The data-access object's figure as it comes: opening, the largest buy or
  // sell size; closing buy, the coin owed when the owner's account type is
  // the text "3" on cross margin, else the short liability; closing sell, the
  // long liability. `leverage` and `auto_leverage` change nothing.
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json leverage = nullptr, bool auto_leverage = false) override;
};

}  // namespace dao_v2::common::okex::v1::okex_margin_order
