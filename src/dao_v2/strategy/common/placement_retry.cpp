#include "dao_v2/strategy/common/placement_retry.h"

#include <cstdint>
#include <utility>
#include <variant>

#include "conf/api_code_config.h"
#include "conf/order_state.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::placement_retry {

using dao_v2::exchange::base::OrderWithMessage;

PlacementAttempt attempt_of(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> result) {
  PlacementAttempt attempt;
  attempt.code = std::move(result.code);
  if (auto* with_message = std::get_if<OrderWithMessage>(&result.result)) {
    attempt.order = std::move(with_message->order);
    attempt.message = std::move(with_message->message);
  } else {
    attempt.order = std::move(std::get<std::optional<model::order_model::Order>>(result.result));
  }
  return attempt;
}

bool is_retry_code(const Json& code) {
  const std::optional<std::int64_t> value = lib::number_util::get_int(code);
  if (!value) return false;
  for (const int retry : conf::order_state::get_retry_code()) {
    if (*value == retry) return true;
  }
  return false;
}

bool is_timeout(const Json& code) {
  return lib::number_util::get_int(code) == std::optional<std::int64_t>(conf::api_code_config::PC_REQUEST_TIMEOUT);
}

asio::awaitable<TimedOutLookup> look_up_timed_out(dao_v2::common::order_base::OrderBase& one_order,
                                                  const PlacementAttempt& attempt) {
  TimedOutLookup lookup;
  if (!is_timeout(attempt.code) || !attempt.order || !attempt.order->client_id) co_return lookup;
  const Json client_id = *attempt.order->client_id;
  const std::optional<model::order_model::Order> found =
      co_await one_order.get_order_details_by_client_id(client_id, false, 1, true);
  if (!found) {
    lookup.resend = false;
    lookup.unknown = true;
  } else if (!found->order_id.is_null()) {
    lookup.resend = false;
    lookup.order_id = found->order_id;
  }
  co_return lookup;
}

}  // namespace dao_v2::strategy::common::placement_retry
