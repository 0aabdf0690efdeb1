// The earlier Bitget contract order object: the twin of the current one,
// step for step; the package exports it, but nothing builds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/future_base.h"

namespace dao_v2::common::bitget::v1::bitget_future_order {

using future_base::FutureBase;
using lib::Json;
using lib::decimal_util::Value;

class BitgetFutureOrder : public FutureBase {
 public:
  BitgetFutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                    std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                    std::optional<std::string> margin_coin);

  asio::awaitable<bool> init() override;
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json leverage = nullptr, bool auto_leverage = false) override;
};

}  // namespace dao_v2::common::bitget::v1::bitget_future_order
