#include "dao_v2/common/gate/v1/gate_swap_order.h"

#include <utility>

#include "dao_v2/common/gate/v1/gate_future_order.h"

namespace dao_v2::common::gate::v1::gate_swap_order {

namespace rules = gate_future_order;

GateSwapOrder::GateSwapOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                             std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                             std::optional<std::string> margin_coin, std::optional<std::string> key_type)
    : SwapBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
               std::move(request_origin), std::move(isolated), std::move(margin_coin)) {
  this->key_type = std::move(key_type);
}

Value GateSwapOrder::cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down,
                                     bool is_up, std::optional<int> precision) const {
  return rules::btc_usd_sheet(*this, price, amount, trade, is_down, is_up, precision);
}

Value GateSwapOrder::cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool,
                                     bool) const {
  return rules::btc_usd_trade(*this, price, sheet, amount);
}

Value GateSwapOrder::cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                                      bool is_down) const {
  return rules::btc_usd_amount(*this, price, sheet, trade, is_up, is_down);
}

asio::awaitable<void> GateSwapOrder::check_open_long_balance_other(Value price, Value sheet, Value amount,
                                                                   Value trade, bool is_update_balance) {
  return rules::check_btc_usd_open_balance(*this, std::move(price), std::move(sheet), std::move(amount),
                                           std::move(trade), is_update_balance, balance_key);
}

asio::awaitable<void> GateSwapOrder::check_open_short_balance_other(Value price, Value sheet, Value amount,
                                                                    Value trade, bool is_update_balance) {
  return rules::check_btc_usd_open_balance(*this, std::move(price), std::move(sheet), std::move(amount),
                                           std::move(trade), is_update_balance, currency_name);
}

}  // namespace dao_v2::common::gate::v1::gate_swap_order
