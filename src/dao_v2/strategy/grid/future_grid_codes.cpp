// What a request's relay code means for the whole grid, the classification of
// start-up failures, and the probe of the account key.
#include <exception>
#include <string>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace api = conf::api_code_config;
namespace status = conf::strategy_status_constant;
namespace process_status = conf::process_status_constant;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;

namespace code = runtime::response_code;

// The single codes answer only as a number: their text is an ordinary code.
using grid_common::init_refusal;
using grid_common::InitRefusal;
using grid_common::is_exit_method;
using grid_common::is_number_code;

// The key groups answer to a code as a number or as its text.
constexpr code::Reading READING{.any_form = false, .symbol_missing = true, .account_mode = false,
                                .reduce_leverage = true};

}  // namespace

asio::awaitable<void> FutureGrid::check_init_order_exception(std::exception_ptr e) {
  grid_common::classify_init_failure(*this, e);
  co_return;
}

asio::awaitable<bool> FutureGrid::check_response_code(Json code, bool send_now, OrderPtr order,
                                                         std::optional<std::string> side) {
  auto self = shared_from_this();
  const code::Row row = code::classify(code, READING);
  FutureGrid* g = this;
  const runtime::run_steps::Body key_warning = [g]() -> asio::awaitable<void> {
    co_await g->send_api_key_error_warn();
  };
  // The order object raises that side's leverage itself, at most once a minute.
  const code::Hooks hooks =
      grid_common::code_hooks(*this, key_warning, grid_common::reduce_leverage_hook(*this, std::move(order), side));
  co_return co_await code::judge(row, send_now, hooks);
}

asio::awaitable<bool> FutureGrid::check_api_error() {
  auto self = shared_from_this();
  // Only the answer's code matters: a working key learns that order 1 does not exist.
  Json code = nullptr;
  if (one_dao) {
    auto result = co_await one_dao->cancel_order_return_code(Json(1));
    code = std::move(result.code);
  }
  co_return co_await check_response_code(std::move(code), true);
}

}  // namespace dao_v2::strategy::grid::future_grid
