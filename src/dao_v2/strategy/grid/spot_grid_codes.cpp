// What a request's relay code means for the whole grid, the grid's own stop
// on failure, and the parameter error.
#include <cmath>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace api = conf::api_code_config;
namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;

// Key and login failures act only once they have lasted this long (seconds).
constexpr std::int64_t PERSIST_SECONDS = 60;

enum class CodeRow { none, server_key, local_key, need_login, symbol_missing, healthy };

// The key groups answer to a code as a number or as its text; the login and
// missing-pair codes only as a number, so "10000" or "10018" counts as healthy.
using grid_common::is_number_code;

CodeRow classify(const Json& code) {
  if (code.is_null()) return CodeRow::none;
  if (code.is_boolean()) return CodeRow::healthy;
  if (conf::constant_config::SERVER_API_KEY_ERROR.contains(code)) return CodeRow::server_key;
  if (conf::constant_config::LOCAL_API_KEY_ERROR.contains(code)) return CodeRow::local_key;
  if (is_number_code(code, api::NEED_LOGIN)) return CodeRow::need_login;
  if (is_number_code(code, api::SYMBOL_NOT_EXIST)) return CodeRow::symbol_missing;
  return CodeRow::healthy;
}

}  // namespace

void SpotGrid::param_error(const std::string& now_key) { grid_common::param_error(now_key); }

void SpotGrid::process_fail(const std::string& msg_key, const std::string& fail_message_, Json params_) {
  grid_common::mark_process_fail(*this, msg_key, fail_message_, std::move(params_));
}

asio::awaitable<bool> SpotGrid::check_response_code(Json code, bool send_now) {
  auto self = shared_from_this();
  const CodeRow row = classify(code);
  switch (row) {
    case CodeRow::none:
      co_return true;
    case CodeRow::server_key:
    case CodeRow::local_key:
    case CodeRow::need_login: {
      std::string error_status(status::NEED_LOGIN);
      if (row == CodeRow::server_key) error_status = status::KEY_ERROR;
      if (row == CodeRow::local_key) error_status = status::KEY_INVALID;
      const auto now = static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds()));
      // The first sighting is kept until a healthy code clears it.
      if (!check_code_time.contains(error_status)) check_code_time[error_status] = now;
      const std::int64_t first_seen = check_code_time[error_status].get<std::int64_t>();
      if (send_now || now - first_seen > PERSIST_SECONDS) {
        strategy_status = error_status;
        // Tested and cleared with no suspension between: only the first task
        // that meets the failure pauses and warns.
        if (run_state) {
          co_await pause(nullptr);
          if (row != CodeRow::need_login) {
            Json warning = co_await get_warning_data();
            co_await send_warn("apiKeyError", "fail", std::move(warning));
          }
        }
      }
      co_return false;
    }
    case CodeRow::symbol_missing: {
      Json warning = co_await get_warning_data();
      co_await send_warn(std::string(conf::log_key::SYMBOL_NOT_EXIST), "fail", std::move(warning));
      process_fail(std::string(conf::log_key::SYMBOL_NOT_EXIST), "币对不存在");
      co_return false;
    }
    case CodeRow::healthy:
      break;
  }
  check_code_time = Json::object();
  co_return true;
}

}  // namespace dao_v2::strategy::grid::spot_grid
