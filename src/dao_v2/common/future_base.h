// The order object of dated futures, and the base of the perpetual-swap and
// the exchanges' contract classes: orders are sized in contracts. A pair whose
// contract unit is its coin (linear) is sized by quote value and keeps its
// margin in the quote currency; one whose unit is its quote currency
// (inverse) is sized by coin amount and keeps its margin in the coin. Any
// other unit goes to the `_other` hooks, which the exchange classes that
// serve such pairs override.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common::future_base {

using lib::Json;
using lib::decimal_util::Value;
using order_base::OrderArgs;
using order_base::OrderBase;
using order_base::OrderFill;
using model::order_model::Order;

// What a pair record says of its contracts: the face value and the unit it is
// counted in (lower case).
struct ContractTerms {
  double contract_value = 0;
  std::string unit;
};
// The contract terms of `record`, the face value rounded to `asset_precision`
// places (ties to even); std::invalid_argument for a record without a
// numeric "contract_val" or a textual "unit".
ContractTerms parse_contract_terms(const Json& record, int asset_precision);

// The position check of a closing for any contract order object: the free
// position `read` gives (RetryException without one), then `sheet`, or the
// order's conversion of `amount` or `trade`, against it. A size that cannot
// be had is refused with BALANCE_CAL_ERROR, one above the position with
// POSITION_NOT_ENOUGH.
asio::awaitable<void> check_close_position(const OrderBase& order, Value price, Value sheet, Value amount,
                                           Value trade, asio::awaitable<Json> read);
// The margin check of an opening for any contract order object: `required`
// (none: not computable, refused with BALANCE_CAL_ERROR before any read)
// against the order's free balance times its leverage; the line names `label`.
// The free figure is the order's free_margin for that side and price.
asio::awaitable<void> check_open_margin(OrderBase& order, Value required, bool is_update_balance,
                                        const std::optional<std::string>& label, bool is_bid = true,
                                        Value price = nullptr);
// The free position a closing may take: a buy closes the short one, a sell
// the long one; as the data-access object reads it.
asio::awaitable<Value> free_close_position(const OrderBase& order, bool is_bid, bool is_update);

// The texts of the margin refusals of an opening.
inline constexpr std::string_view OPEN_CAL_ERROR_TEXT = "开仓总额计算有误";
inline constexpr std::string_view MARGIN_NOT_ENOUGH_TEXT = "资金不足，要求资金大于 %s %s，当前资金 %s %s";

class FutureBase : public OrderBase {
 public:
  FutureBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
             std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
             std::optional<std::string> margin_coin);

  // The value of one contract, in `unit`; none until the pair configuration is applied.
  std::optional<double> contract_value;

  // ---- configuration -------------------------------------------------------
  // The contract terms, the margin asset and the pair members of one record
  // are installed together or not at all: a record that does not parse
  // leaves the previous configuration whole.
  void parse_conf() override;
  // The pair members with the margin asset of the record's unit case.
  base_conf::PairConf parse_pair_conf(const Json& record, base_conf::PairConf current) const override;

  // ---- sizes -----------------------------------------------------------------
  Value cal_sheet(const Value& price, const Value& amount = nullptr, const Value& trade = nullptr,
                  bool is_down = false, bool is_up = false,
                  std::optional<int> precision = std::nullopt) const override;
  virtual Value cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down,
                                bool is_up, std::optional<int> precision) const;
  Value cal_trade(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr,
                  bool is_up = false, bool is_down = false) const override;
  virtual Value cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                bool is_down) const;
  Value cal_use_balance(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr,
                        bool is_up = false, bool is_down = false) const override;
  virtual Value cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                      bool is_down) const;
  Value cal_amount(const Value& price, const Value& sheet = nullptr, const Value& trade = nullptr,
                   bool is_up = false, bool is_down = false) const override;
  virtual Value cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                                 bool is_down) const;
  std::optional<std::string> get_balance_key() const override;

  // ---- balance and position checks -------------------------------------------
  asio::awaitable<void> check_open_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                Value trade = nullptr, bool is_update_balance = false) override;
  virtual asio::awaitable<void> check_open_long_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                              bool is_update_balance);
  asio::awaitable<void> check_close_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
  virtual asio::awaitable<void> check_open_short_balance_other(Value price, Value sheet, Value amount,
                                                               Value trade, bool is_update_balance);
  asio::awaitable<void> check_close_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                  Value trade = nullptr, bool is_update_balance = false) override;
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json leverage = nullptr, bool auto_leverage = false) override;

  // ---- fills -------------------------------------------------------------------
  OrderFill cal_bid_order(const std::optional<Order>& order, Json price) override;
  OrderFill cal_ask_order(const std::optional<Order>& order, Json price) override;

 protected:
  // The unit cases: the unit is the coin (linear), the quote currency (inverse), or neither.
  bool is_coin_unit() const { return unit == coin_key; }
  bool is_currency_unit() const { return !is_coin_unit() && unit == currency_key; }

};

}  // namespace dao_v2::common::future_base
