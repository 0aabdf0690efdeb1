#include "exchange_v2/gate/v1/gate_v1_spot_websocket.h"

#include <string>

#include "conf/exchange_domain.h"

namespace exchange_v2::gate::v1::gate_v1_spot_websocket {

GateSpotWs::GateSpotWs(const lib::Json&, Periods periods) : GateBaseWs(SPOT_CHANNELS, periods) {
  url = std::string(conf::exchange_domain::GATE_SPOT_DOMAIN);
}

}  // namespace exchange_v2::gate::v1::gate_v1_spot_websocket
