// The order object of Gate spot pairs: the spot rules, carrying the
// account's key type to the data-access layer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/spot_base.h"

namespace dao_v2::common::gate::v1::gate_spot_order {

class GateSpotOrder : public spot_base::SpotBase {
 public:
  GateSpotOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                std::optional<std::string> api_key_id, std::string request_origin, lib::Json isolated,
                std::optional<std::string> margin_coin, std::optional<std::string> key_type = std::nullopt);
};

}  // namespace dao_v2::common::gate::v1::gate_spot_order
