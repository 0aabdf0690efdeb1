#include "lib/response_util.h"

#include <utility>

namespace lib::response_util {
namespace {

Json echoed(const Json& params, const char* key) {
  if (!params.is_object()) return "";
  const auto value = params.find(key);
  if (value == params.end() || value->is_null()) return "";
  return *value;
}

}  // namespace

Json script_response(const Json& params, int code, const Json& data) {
  return Json{{"method", "response"},
              {"code", code},
              {"id", echoed(params, "id")},
              {"extra", echoed(params, "extra")},
              {"data", data}};
}

asio::awaitable<void> send_script_response(std::shared_ptr<request_channel::RequestChannel> conn_dao,
                                           Json params, int code, Json data) {
  co_await conn_dao->send_request(script_response(params, code, data), "script_request", std::nullopt, false);
}

}  // namespace lib::response_util
