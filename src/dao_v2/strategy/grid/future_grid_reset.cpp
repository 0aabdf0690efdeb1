// The live change of a running grid's close and limit settings: every value
// is read and checked before any field is written, so a refused change leaves
// the grid as it was, and the loops see either the old settings or the whole
// new set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace number_util = lib::number_util;
using exceptions::common_exception::CommonException;

using grid_common::given;
using grid_common::GRID_PROFIT_GREATER_THAN_LOSS_MSG;
using grid_common::GRID_PROFIT_LESS_THAN_LOSS_MSG;

// A number sent under `key`; none when absent or unreadable (no error).
std::optional<double> given_number(const Json& params, std::string_view key) {
  const Json* value = given(params, key);
  if (value == nullptr) return std::nullopt;
  const std::optional<double> number = number_util::get_number(*value);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// A price as the grid keeps it: at the pair's precision; 0 or less clears it,
// as at intake (a take-profit of 0 would fire at once).
std::optional<double> staged_price(const Json& params, std::string_view key, const std::optional<double>& current,
                                   const OrderPtr& one_order) {
  const std::optional<double> price = given_number(params, key);
  if (!price) return current;
  if (*price <= 0) return std::nullopt;
  if (one_order && one_order->price_precision) return number_util::plain_round(*price, *one_order->price_precision);
  return price;
}

// The settings of one change, all checked, before any field is written.
struct StagedConf {
  std::string trigger_type;
  std::optional<double> trigger_price;
  std::optional<double> profit_price;
  std::optional<double> loss_price;
  std::optional<double> max_loss_price;
  std::optional<double> min_loss_price;
  std::optional<double> profit_number;
  std::string sell_when_stopped;
  std::int64_t limit_order_number = 0;
};

// A pair of prices that cannot hold together; the host gets no params.
[[noreturn]] void refuse(std::string_view message, int code, std::string_view log_key) {
  throw CommonException(
      {.message = std::string(message), .code = code, .log_key = std::string(log_key), .params = nullptr});
}

StagedConf stage_conf(const FutureGrid& grid, const Json& params) {
  StagedConf staged;

  // The trigger: a type not sent keeps both the type and the price.
  staged.trigger_type = grid.trigger_type;
  staged.trigger_price = grid.trigger_price;
  if (const Json* type = given(params, "triggerType")) {
    const bool known = type->is_string() && std::find(conf::constant_config::TRIGGER_TYPE_LIST.begin(),
                                                      conf::constant_config::TRIGGER_TYPE_LIST.end(),
                                                      type->get_ref<const std::string&>()) !=
                                                conf::constant_config::TRIGGER_TYPE_LIST.end();
    if (!known) FutureGrid::param_error("triggerType");
    staged.trigger_type = type->get<std::string>();
    const double price = given_number(params, "triggerPrice").value_or(0);
    if (staged.trigger_type != conf::constant_config::TRIGGER_TYPE_NONE && price <= 0) {
      FutureGrid::param_error("triggerPrice");
    }
    staged.trigger_price = price;
  }

  staged.profit_price = staged_price(params, "profitPrice", grid.profit_price, grid.one_order);
  staged.loss_price = staged_price(params, "lossPrice", grid.loss_price, grid.one_order);
  staged.max_loss_price = staged_price(params, "maxLossPrice", grid.max_loss_price, grid.one_order);
  staged.min_loss_price = staged_price(params, "minLossPrice", grid.min_loss_price, grid.one_order);

  // A count whose whole part is 0 or less clears it, as at intake: the count
  // check would otherwise take profit at once.
  staged.profit_number = grid.profit_number;
  if (const auto count = given_number(params, "profitNumber")) {
    const double whole = std::trunc(*count);
    staged.profit_number = whole > 0 ? std::optional<double>(whole) : std::nullopt;
  }

  if (staged.profit_price && staged.loss_price) {
    if (grid.order_type == conf::constant_config::ORDER_LONG && *staged.loss_price >= *staged.profit_price) {
      refuse(GRID_PROFIT_LESS_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR,
             conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR);
    }
    if (grid.order_type == conf::constant_config::ORDER_SHORT && *staged.loss_price <= *staged.profit_price) {
      refuse(GRID_PROFIT_GREATER_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_GREATER_THAN_LOSS_ERROR,
             conf::log_key::GRID_PROFIT_GREATER_THAN_LOSS_ERROR);
    }
  }

  // Only the texts: the number 1 is refused here.
  staged.sell_when_stopped = grid.sell_when_stopped;
  if (const Json* sell = given(params, "sellWhenStopped")) {
    const bool known = sell->is_string() && (*sell == "0" || *sell == "1");
    if (!known) FutureGrid::param_error("sellWhenStopped");
    staged.sell_when_stopped = sell->get<std::string>();
  }

  staged.limit_order_number = grid.limit_order_number;
  if (const Json* limit_value = given(params, "limitOrderNumber")) {
    if (const auto limit = number_util::get_int(*limit_value)) {
      if (*limit < 0) FutureGrid::param_error("limitOrderNumber");
      staged.limit_order_number = *limit;
    }
  }
  return staged;
}

}  // namespace

asio::awaitable<void> FutureGrid::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  auto self = shared_from_this();
  try {
    const StagedConf staged = stage_conf(*this, params_);
    // No await from here to the report: nothing sees half of the change.
    trigger_type = staged.trigger_type;
    trigger_price = staged.trigger_price;
    profit_price = staged.profit_price;
    loss_price = staged.loss_price;
    sell_when_stopped = staged.sell_when_stopped;
    max_loss_price = staged.max_loss_price;
    min_loss_price = staged.min_loss_price;
    profit_number = staged.profit_number;
    limit_order_number = staged.limit_order_number;
    if (limit_order_number > 0) {
      // The whole half, at least one order a side: 7 gives 3.
      min_order_number = std::max<std::int64_t>(limit_order_number / 2, 1);
      max_order_number = min_order_number;
    }
    post_send_info(true);
  } catch (CommonException& e) {
    e.strategy_status = strategy_status;
    throw;
  }
}

}  // namespace dao_v2::strategy::grid::future_grid
