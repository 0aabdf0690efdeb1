// The order object of Pionex contract pairs (perpetual and dated alike): the
// swap rules, with the account's key type kept, and a first opening that
// also requires the account's margin mode to be the one the strategy asked
// for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/swap_base.h"

namespace dao_v2::common::pionex::v1::pionex_swap_order {

using lib::Json;

class PionexSwapOrder : public swap_base::SwapBase {
 public:
  PionexSwapOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                  std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                  std::optional<std::string> margin_coin, std::optional<std::string> key_type);

  // The order object's check, then: false when the account holds a margin
  // mode and the strategy asked for the other one. Logs nothing of its own;
  // errors of the margin-mode read pass through.
  asio::awaitable<bool> check_for_first_open(Json* stop_params = nullptr) override;
};

}  // namespace dao_v2::common::pionex::v1::pionex_swap_order
