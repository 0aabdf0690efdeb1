#include "dao_v2/common/gate/v1/gate_spot_order.h"

#include <utility>

namespace dao_v2::common::gate::v1::gate_spot_order {

GateSpotOrder::GateSpotOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                             std::optional<std::string> api_key_id, std::string request_origin, lib::Json isolated,
                             std::optional<std::string> margin_coin, std::optional<std::string> key_type)
    : SpotBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
               std::move(request_origin), std::move(isolated), std::move(margin_coin)) {
  this->key_type = std::move(key_type);
}

}  // namespace dao_v2::common::gate::v1::gate_spot_order
