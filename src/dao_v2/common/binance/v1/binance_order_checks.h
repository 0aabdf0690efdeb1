// What the Binance order classes share: the read of the key's permission
// record, the test of one permission in it, and the opening and margin-mode
// checks of the two contract classes, which differ only in their base.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/future_base.h"
#include "dao_v2/common/order_base.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace dao_v2::common::binance::v1::binance_order_checks {

namespace asio = boost::asio;
using lib::Json;
using lib::decimal_util::Value;

// A size or amount as a decimal; std::invalid_argument for one that is no number.
lib::Decimal size_decimal(const Value& size);

// How often the permission record is asked for, and the wait after each empty answer.
inline constexpr int API_RESTRICTIONS_TRIES = 5;
inline constexpr std::chrono::milliseconds API_RESTRICTIONS_RETRY_WAIT{1000};

// The key's permission record, asked for while the object runs, at most
// API_RESTRICTIONS_TRIES times; null when none came.
asio::awaitable<Json> read_api_restrictions(order_base::OrderBase& order);

// Whether `record` is a map whose `key` says false (the boolean or the text
// "false"). A missing, null or other value grants the permission.
bool denies(const Json& record, std::string_view key);

// The contract classes' opening check: the wanted size in sheets against the
// largest the account can open now. RetryException when that cannot be
// worked out; LogException when the size cannot be computed or is too large.
asio::awaitable<void> check_open_size(future_base::FutureBase& order, Value price, Value sheet, Value amount,
                                      Value trade, bool is_update_balance, bool is_bid);

// Whether the margin mode the exchange reports for the pair is the one the
// object was built for; true when it reports none.
asio::awaitable<bool> same_margin_mode(order_base::OrderBase& order);

// The contract classes' permission probe: may the key trade futures?
asio::awaitable<bool> check_futures_permission(order_base::OrderBase& order);

}  // namespace dao_v2::common::binance::v1::binance_order_checks
