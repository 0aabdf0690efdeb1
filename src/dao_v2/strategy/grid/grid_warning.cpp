#include "dao_v2/strategy/grid/grid_warning.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "conf/constant_config.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::grid_warning {

namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;
using lib::number_util::plain_round;

void log_failure(const std::exception_ptr& error) {
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  lib::log_util::process_error(lib::exception_util::get_msg(error));
}

asio::awaitable<void> send_warning(std::shared_ptr<lib::request_channel::RequestChannel> channel, std::string key,
                                   std::string status_, Json params, std::string info_type) {
  if (!channel) {
    throw CommonException(std::string(grid_common::SEND_FAIL_MSG), conf::constant_config::LOCAL_NET_ERROR_CODE);
  }
  Json warning = Json::object();
  warning["warningKey"] = std::move(key);
  warning["warningStatus"] = std::move(status_);
  warning["params"] = std::move(params);
  const bool sent = co_await channel->connect_send_warning(std::move(warning), std::move(info_type));
  if (!sent) {
    throw CommonException({.message = std::string(grid_common::SEND_FAIL_MSG),
                           .code = conf::constant_config::LOCAL_NET_ERROR_CODE,
                           .request_code = conf::constant_config::LOCAL_NET_ERROR_CODE});
  }
}

namespace {

// What the close warning's parameters read: the run's figures, the price the
// run closed at and whether the warning shows the profit's share.
struct CloseView {
  const CloseFigures& figures;
  Json price;
  bool with_percent;
};

double win_share(const CloseFigures& f) { return plain_round(grid_common::share(f.total_profit, f.init_currency), 6); }

bool shows_percent(const CloseView& v) { return v.with_percent; }

constexpr runtime::rows::Row<CloseView> CLOSE_PARAMS[] = {
    {"dbKey", [](const CloseView& v) -> Json { return v.figures.identifier; }},
    {"investment", [](const CloseView& v) -> Json { return lib::number_util::format_number(*v.figures.init_currency); }},
    {"win", [](const CloseView& v) -> Json { return lib::number_util::format_number(v.figures.total_profit); }},
    {"currency", [](const CloseView& v) -> Json { return v.figures.currency; }},
    {"price", [](const CloseView& v) -> Json { return v.price; }},
    {"winPercent", [](const CloseView& v) -> Json { return plain_round(win_share(v.figures) * 100, 2); }, shows_percent},
    {"yearWinPercent",
     [](const CloseView& v) -> Json {
       const double year = plain_round(v.figures.total_year_profit_ratio * 100, 2);
       // Past 1000 % a year the fraction says nothing.
       return year > 1000 ? Json(static_cast<std::int64_t>(std::trunc(year))) : Json(year);
     },
     shows_percent},
};

}  // namespace

bool closes_with_warning(std::string_view strategy_status) {
  return strategy_status == status::PROFIT_SUCCESS || strategy_status == status::LOSS_SUCCESS ||
         strategy_status == status::EXIT_BY_CANCEL_ORDER;
}

std::optional<CloseWarning> close_warning(const CloseFigures& f) {
  bool with_percent = true;
  Json price = nullptr;
  CloseWarning w;
  if (f.strategy_status == status::PROFIT_SUCCESS) {
    w = {"profit", "success", nullptr};
    price = f.profit_price;
  } else if (f.strategy_status == status::LOSS_SUCCESS) {
    w = {"loss", "success", nullptr};
    price = f.loss_price;
  } else if (f.strategy_status == status::EXIT_BY_CANCEL_ORDER) {
    w = {"cancelOrder", "fail", nullptr};
    with_percent = false;
  } else {
    return std::nullopt;
  }
  if (!f.init_currency) throw std::invalid_argument("the grid has no investment");
  Json p = Json::object();
  runtime::rows::put(p, CloseView{f, std::move(price), with_percent}, CLOSE_PARAMS);
  w.params = std::move(p);
  return w;
}

}  // namespace dao_v2::strategy::grid::grid_warning
