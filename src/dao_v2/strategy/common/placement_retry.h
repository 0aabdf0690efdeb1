// What the strategies' one-more-attempt placements share: the record of one
// attempt, the codes after which a second attempt may succeed, and the lookup
// of a timed-out first attempt by its client id, so that a lost answer never
// becomes a second order.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::placement_retry {

namespace asio = boost::asio;
using lib::Json;

// What one attempt came to: the relay's code, the order record (none when
// the exchange gave none) and the failure text (empty on success).
struct PlacementAttempt {
  Json code;
  std::optional<model::order_model::Order> order;
  std::string message;
};

// The attempt of a verb's answer, in either of its forms.
PlacementAttempt attempt_of(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> result);

// The code is one after which the placement may be repeated.
bool is_retry_code(const Json& code);
// The code says the request timed out: the order may stand on the exchange.
bool is_timeout(const Json& code);

// A first attempt without an order id, resolved by its client id before it is
// sent again: `resend` false with the id found, or false with none when the
// exchange does not tell (`unknown`); true when the attempt did not time out,
// carries no client id, or the exchange holds no order of it.
struct TimedOutLookup {
  bool resend = true;
  bool unknown = false;
  Json order_id;
};
asio::awaitable<TimedOutLookup> look_up_timed_out(dao_v2::common::order_base::OrderBase& one_order,
                                                  const PlacementAttempt& attempt);

}  // namespace dao_v2::strategy::common::placement_retry
