// The order object of perpetual swaps: the dated-futures rules, marked "swap".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/future_base.h"

namespace dao_v2::common::swap_base {

class SwapBase : public future_base::FutureBase {
 public:
  SwapBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id,
         std::string request_origin, lib::Json isolated, std::optional<std::string> margin_coin);
};

}  // namespace dao_v2::common::swap_base
