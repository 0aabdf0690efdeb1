// Answers to the host's script requests (发送自定义指标策略数据).
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "lib/json.h"
#include "lib/request_channel.h"

namespace asio = boost::asio;

namespace lib::response_util {

// The answer of a script request, before it is sent.
Json script_response(const Json& params, int code, const Json& data);

// Sends {"method": "response", "code", "id", "extra", "data"} as a
// "script_request" frame without waiting for a reply; "id" and "extra" echo
// the request's own, the empty text when absent or when `params` is no map.
// Errors of the channel reach the caller.
asio::awaitable<void> send_script_response(std::shared_ptr<request_channel::RequestChannel> conn_dao,
                                           Json params, int code, Json data);

}  // namespace lib::response_util
