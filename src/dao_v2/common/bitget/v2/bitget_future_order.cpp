#include "dao_v2/common/bitget/v2/bitget_future_order.h"

#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"

namespace dao_v2::common::bitget::v2::bitget_future_order {

BitgetV2FutureOrder::BitgetV2FutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                                         std::optional<std::string> api_key_id, std::string request_origin,
                                         Json isolated, std::optional<std::string> margin_coin)
    : FutureBase(std::move(master), std::move(conn_dao), std::move(identifier), std::move(api_key_id),
                 std::move(request_origin), std::move(isolated), std::move(margin_coin)) {}

asio::awaitable<bool> BitgetV2FutureOrder::init() {
  const bool ready = co_await FutureBase::init();
  co_return require_margin_coin(*this, ready);
}

asio::awaitable<Value> BitgetV2FutureOrder::get_max_free_sheet(Value price, bool is_bid, bool is_close,
                                                               bool is_update, Json leverage, bool auto_leverage) {
  return exchange_max_free_sheet(*this, std::move(price), is_bid, is_close, is_update, std::move(leverage),
                                 auto_leverage);
}

bool require_margin_coin(const FutureBase& order, bool ready) {
  // A failed initialisation answers first: the margin coin is not looked at.
  if (!ready) return false;
  if (!order.margin_coin) {
    throw exceptions::common_exception::CommonException(std::string(MARGIN_COIN_REQUIRED_TEXT));
  }
  return true;
}

asio::awaitable<Value> exchange_max_free_sheet(FutureBase& order, Value price, bool is_bid, bool is_close,
                                               bool is_update, Json leverage, bool auto_leverage) {
  const std::shared_ptr<dao_v2::exchange::base::BaseDao> dao = order.order_dao();
  if (is_close) {
    // A buy closes the short position, a sell the long one.
    Json position = nullptr;
    if (is_bid) {
      position = co_await dao->get_short_free_position(is_update);
    } else {
      position = co_await dao->get_long_free_position(is_update);
    }
    co_return Value(position);
  }
  // The leverage is settled before any balance is read: a given one wins
  // over auto_leverage.
  if (leverage.is_null()) {
    if (auto_leverage) {
      std::string side(is_bid ? conf::constant_config::POSITION_SIDE_LONG
                              : conf::constant_config::POSITION_SIDE_SHORT);
      leverage = co_await dao->get_leverage(std::move(side), true, is_update);
      if (leverage.is_null()) co_return Value(nullptr);
    } else {
      leverage = order.leverage;
    }
  }
  Json free_amount = co_await dao->get_margin_free_balance(is_update);
  // Only a missing figure falls back; a free margin of zero stands.
  if (free_amount.is_null()) free_amount = co_await dao->get_free_balance(is_update);
  if (free_amount.is_null()) co_return Value(nullptr);
  if (free_amount.is_number() && free_amount.get<double>() == 0) co_return Value(0);
  const Json size = co_await dao->max_size(base_conf::value_json(price), free_amount, leverage);
  co_return Value(size);
}

}  // namespace dao_v2::common::bitget::v2::bitget_future_order
