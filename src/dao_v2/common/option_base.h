// The order object of option pairs: orders are sized in option contracts of
// `contract_value` coins each. Its own sizing serves the pairs whose contract
// unit is the base coin, margined in the quote currency; any other unit goes
// to the `_other` hooks, which give nothing here, for an exchange class that
// serves such pairs to override. The factory builds no object of this kind.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common::option_base {

using lib::Json;
using lib::decimal_util::Value;
using model::order_model::Order;
using order_base::OrderBase;
using order_base::OrderFill;

class OptionBase : public OrderBase {
 public:
  OptionBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
             std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
             std::optional<std::string> margin_coin);

  // The coins one contract stands for, in `unit`; none until the pair configuration is applied.
  std::optional<double> contract_value;

  // ---- configuration -------------------------------------------------------
  // The contract terms and the pair members of one record are installed
  // together or not at all: a record without its terms leaves the previous
  // configuration whole.
  void parse_conf() override;
  // The pair members with the margin asset and position unit of the record's unit.
  base_conf::PairConf parse_pair_conf(const Json& record, base_conf::PairConf current) const override;

  // ---- sizes (decimal arithmetic, rounded once; none for a missing input or a zero divisor)
  Value cal_sheet(const Value& price, const Value& amount = nullptr, const Value& trade = nullptr, bool is_down = false,
                  bool is_up = false, std::optional<int> precision = std::nullopt) const override;
  virtual Value cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                                std::optional<int> precision) const;
  Value cal_trade(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr, bool is_up = false,
                  bool is_down = false) const override;
  Value cal_use_balance(const Value& price, const Value& sheet = nullptr, const Value& amount = nullptr,
                        bool is_up = false, bool is_down = false) const override;
  // The quote value, as on a coin-unit pair.
  virtual Value cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                      bool is_down) const;
  virtual Value cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                bool is_down) const;
  Value cal_amount(const Value& price, const Value& sheet = nullptr, const Value& trade = nullptr, bool is_up = false,
                   bool is_down = false) const override;
  virtual Value cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                                 bool is_down) const;
  std::optional<std::string> get_balance_key() const override;

  // ---- balance and position checks -------------------------------------------
  // Openings: the quote value against the free balance times the leverage.
  asio::awaitable<void> check_open_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                Value trade = nullptr, bool is_update_balance = false) override;
  virtual asio::awaitable<void> check_open_long_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                              bool is_update_balance);
  // Closings, for every unit: the size in contracts against the free position,
  // read before the size is worked out.
  asio::awaitable<void> check_close_long_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
  asio::awaitable<void> check_open_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                 Value trade = nullptr, bool is_update_balance = false) override;
  virtual asio::awaitable<void> check_open_short_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                               bool is_update_balance);
  asio::awaitable<void> check_close_short_balance(Value price, Value sheet = nullptr, Value amount = nullptr,
                                                  Value trade = nullptr, bool is_update_balance = false) override;
  // Opening: the free margin (else the free balance) times the leverage, in
  // contracts rounded down, none for a unit other than the coin; closing: the
  // free position as the data-access object gives it. `auto_leverage` is not used.
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json leverage = nullptr, bool auto_leverage = false) override;

  // ---- fills -------------------------------------------------------------------
  // Both sides alike; an option fill reports no rebate.
  OrderFill cal_bid_order(const std::optional<Order>& order, Json price) override;
  OrderFill cal_ask_order(const std::optional<Order>& order, Json price) override;

 protected:
  bool is_coin_unit() const { return unit == coin_key; }
};

}  // namespace dao_v2::common::option_base
