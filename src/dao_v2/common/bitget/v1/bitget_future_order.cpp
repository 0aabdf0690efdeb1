#include "dao_v2/common/bitget/v1/bitget_future_order.h"

#include <utility>

#include "dao_v2/common/bitget/v2/bitget_future_order.h"

namespace dao_v2::common::bitget::v1::bitget_future_order {

namespace current = bitget::v2::bitget_future_order;

BitgetFutureOrder::BitgetFutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                                     std::optional<std::string> api_key_id, std::string request_origin,
                                     Json isolated, std::optional<std::string> margin_coin)
    : FutureBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
                 std::move(request_origin), std::move(isolated), std::move(margin_coin)) {}

asio::awaitable<bool> BitgetFutureOrder::init() {
  const bool ready = co_await FutureBase::init();
  co_return current::require_margin_coin(*this, ready);
}

asio::awaitable<Value> BitgetFutureOrder::get_max_free_sheet(Value price, bool is_bid, bool is_close,
                                                             bool is_update, Json leverage, bool auto_leverage) {
  return current::exchange_max_free_sheet(*this, std::move(price), is_bid, is_close, is_update, std::move(leverage),
                                          auto_leverage);
}

}  // namespace dao_v2::common::bitget::v1::bitget_future_order
