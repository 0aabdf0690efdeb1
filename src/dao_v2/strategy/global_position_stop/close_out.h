// The close-out of a whole account through its position monitor, shared by
// the single-account and the multi-account stop: the listing refreshed, every
// long and then every short position closed with one order each, and the
// positions read again afterwards, so that an order that filled nothing, or
// only part, counts as a failure with what is left.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/global_position_dao.h"
#include "lib/json.h"

namespace dao_v2::strategy::global_position_stop::close_out {

namespace asio = boost::asio;
using lib::Json;

// The close-out of a monitor that is missing.
inline constexpr const char* NO_MONITOR_TEXT = "global_position_dao未初始化，无法执行平仓操作";
// The close-out that could not list the positions; nothing was sent.
inline constexpr const char* LISTING_FAILED_TEXT = "获取全仓位明细失败，未执行平仓";
// The close-out of an account whose position mode is unknown; nothing was sent.
inline constexpr const char* MODE_UNKNOWN_TEXT = "持仓模式未知，未执行平仓";

// {"success", "fail", "skip", "error"}: the counts and the failures' texts
// joined with "; " (null when none). `prefix` starts each log line;
// `spot` words them for holdings; `action_name` is "止盈" or "止损".
asio::awaitable<Json> close_all_positions(::dao_v2::common::global_position_dao::GlobalPositionDaoPtr dao, bool spot,
                                          std::string prefix, std::string action_name);

// A close-out that failed as a whole, before any order.
Json failed_whole(const std::string& text);

}  // namespace dao_v2::strategy::global_position_stop::close_out
