// The order object of Gate perpetual swaps: the swap rules, with the Gate
// rules of "btc/usd" contracts (the conversions and the open checks of the
// futures class; the balance an opening uses comes back to the same
// conversion through the base, and there is no largest size of its own).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/swap_base.h"

namespace dao_v2::common::gate::v1::gate_swap_order {

using lib::Json;
using lib::decimal_util::Value;
using swap_base::SwapBase;

class GateSwapOrder : public SwapBase {
 public:
  GateSwapOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                std::optional<std::string> margin_coin, std::optional<std::string> key_type = std::nullopt);

  Value cal_sheet_other(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                        std::optional<int> precision) const override;
  Value cal_trade_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                        bool is_down) const override;
  Value cal_amount_other(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                         bool is_down) const override;
  asio::awaitable<void> check_open_long_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                      bool is_update_balance) override;
  asio::awaitable<void> check_open_short_balance_other(Value price, Value sheet, Value amount, Value trade,
                                                       bool is_update_balance) override;
};

}  // namespace dao_v2::common::gate::v1::gate_swap_order
