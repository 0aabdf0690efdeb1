#include "dao_v2/common/pionex/v1/pionex_swap_order.h"

#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/base.h"

namespace dao_v2::common::pionex::v1::pionex_swap_order {

PionexSwapOrder::PionexSwapOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                                 std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                                 std::optional<std::string> margin_coin, std::optional<std::string> key_type)
    : SwapBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
               std::move(request_origin), std::move(isolated), std::move(margin_coin)) {
  this->key_type = std::move(key_type);
}

asio::awaitable<bool> PionexSwapOrder::check_for_first_open(Json* stop_params) {
  if (!co_await SwapBase::check_for_first_open(stop_params)) co_return false;
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> reading = order_dao();
  // true isolated, false cross, none while the account's mode is unknown.
  const Json now_margin_mode = co_await reading->get_position_isolated();
  // A wish that is neither true nor false never matches a known mode.
  if (!now_margin_mode.is_null() && !isolated.is_null() && isolated != now_margin_mode) co_return false;
  co_return true;
}

}  // namespace dao_v2::common::pionex::v1::pionex_swap_order
