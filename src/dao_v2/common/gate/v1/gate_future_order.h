// The order object of Gate dated futures. Besides the coin- and
// currency-unit contracts of the futures rules it serves contracts counted in
// "btc/usd", whose contract value is a coin amount and whose quote value of a
// coin amount is price x amount; every other unit stays unserved (none from
// the conversions, no open check).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/future_base.h"

namespace dao_v2::common::gate::v1::gate_future_order {

using future_base::FutureBase;
using lib::Json;
using lib::decimal_util::Value;

inline constexpr std::string_view BTC_USD_UNIT = "btc/usd";

class GateFutureOrder : public FutureBase {
 public:
  GateFutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                  std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                  std::optional<std::string> margin_coin, std::optional<std::string> key_type = std::nullopt);

  Value cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                        std::optional<int> precision) const override;
  Value cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                        bool is_down) const override;
  Value cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                         bool is_down) const override;
  Value cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                              bool is_down) const override;
  asio::awaitable<void> check_open_long_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                      bool is_update_balance) override;
  asio::awaitable<void> check_open_short_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                       bool is_update_balance) override;
  // The largest size of a "btc/usd" pair: the free margin (else the free
  // balance) times the leverage, in contracts, rounded down; a closing query
  // is sized like an opening one. None for another unit, without a balance
  // or when the automatic leverage cannot be had. The futures base does not
  // consult it.
  asio::awaitable<Value> get_max_free_sheet_other(Value price, bool is_bid, bool is_close, bool is_update = true,
                                                  Json leverage = nullptr, bool auto_leverage = false);
};

// The "btc/usd" rules, shared with the swap class. The first input given
// (0 counts) decides; none without one or for another unit.
bool is_btc_usd(const FutureBase& order);
// amount / contract_value, else trade / (price x contract_value), to `precision` places.
Value btc_usd_sheet(const FutureBase& order, const Value& price, const Value& amount, const Value& trade,
                    bool is_down, bool is_up, std::optional<int> precision);
// price x sheet x contract_value, else price x amount, exact.
Value btc_usd_trade(const FutureBase& order, const Value& price, const Value& sheet, const Value& amount);
// sheet x contract_value, else trade / price, to asset_precision places, a double.
Value btc_usd_amount(const FutureBase& order, const Value& price, const Value& sheet, const Value& trade,
                     bool is_up, bool is_down);
// The whole quote value of an opening against the free balance times the
// leverage; `balance_name` names the asset in the refusal.
asio::awaitable<void> check_btc_usd_open_balance(FutureBase& order, Value price, Value sheet, Value amount,
                                                 Value trade, bool is_update_balance,
                                                 std::optional<std::string> balance_name);

}  // namespace dao_v2::common::gate::v1::gate_future_order
