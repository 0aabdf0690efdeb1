// The order object of margin trading on a spot pair: the spot rules, with
// borrowing and repaying left to the margin data-access object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common::margin_base {

class MarginBase : public order_base::OrderBase {
 public:
  MarginBase(std::weak_ptr<void> master, Channel conn_dao, std::string identifier, std::optional<std::string> api_key_id,
         std::string request_origin, lib::Json isolated, std::optional<std::string> margin_coin);
};

}  // namespace dao_v2::common::margin_base
