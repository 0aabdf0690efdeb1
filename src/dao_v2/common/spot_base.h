// The order object of spot trading: the order chain's own spot rules (a size
// counted in coin, checks against the free quote currency and coin).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common::spot_base {

class SpotBase : public order_base::OrderBase {
 public:
  SpotBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id,
         std::string request_origin, lib::Json isolated, std::optional<std::string> margin_coin);
};

}  // namespace dao_v2::common::spot_base
