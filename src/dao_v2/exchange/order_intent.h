// The order intent of the data-access objects: the neutral record of what an
// order verb asks for, which the exchange clients' parameter builders read
// (exchange_v2/common/order_intent.h), under the names the objects use.
#pragma once

#include "exchange_v2/common/order_intent.h"

namespace dao_v2::exchange::order_intent {

using lib::Json;
using ::exchange_v2::common::order_intent::has_value;
using ::exchange_v2::common::order_intent::Kind;
using ::exchange_v2::common::order_intent::OrderIntent;
using ::exchange_v2::common::order_intent::PositionSide;
using ::exchange_v2::common::order_intent::released_from_reduce_only;
using ::exchange_v2::common::order_intent::Side;
using ::exchange_v2::common::order_intent::side_text;
using ::exchange_v2::common::order_intent::verb_shape;
using ::exchange_v2::common::order_intent::VerbShape;
using ::exchange_v2::common::order_intent::wire_decimal;

}  // namespace dao_v2::exchange::order_intent
