// The order object of Bitget contract pairs (perpetual and dated alike): the
// futures rules, except that it cannot trade without a margin coin and that
// the exchange itself works out the largest openable size from the free
// margin and the leverage.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/future_base.h"
#include "dao_v2/exchange/bitget/v2/texts.h"

namespace dao_v2::common::bitget::v2::bitget_future_order {

using future_base::FutureBase;
using lib::Json;
using lib::decimal_util::Value;

using dao_v2::exchange::bitget::v2::texts::MARGIN_COIN_REQUIRED_TEXT;

class BitgetV2FutureOrder : public FutureBase {
 public:
  BitgetV2FutureOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier,
                      std::optional<std::string> api_key_id, std::string request_origin, Json isolated,
                      std::optional<std::string> margin_coin);

  // The order object's own initialisation; raises CommonException (304)
  // when it succeeded but no margin coin was given.
  asio::awaitable<bool> init() override;
  // Closing: the free position of the side, as read. Opening: the size the
  // exchange allows for the free margin (else the free balance) at the
  // settled leverage; 0 for no free margin, without asking; none when a
  // figure cannot be had.
  asio::awaitable<Value> get_max_free_sheet(Value price, bool is_bid, bool is_close = false, bool is_update = true,
                                            Json leverage = nullptr, bool auto_leverage = false) override;
};

// What both Bitget contract classes do, shared so the twin stays identical:
// `init` after the order object's own initialisation has given `ready`, and
// the largest size.
bool require_margin_coin(const FutureBase& order, bool ready);
asio::awaitable<Value> exchange_max_free_sheet(FutureBase& order, Value price, bool is_bid, bool is_close,
                                               bool is_update, Json leverage, bool auto_leverage);

}  // namespace dao_v2::common::bitget::v2::bitget_future_order
