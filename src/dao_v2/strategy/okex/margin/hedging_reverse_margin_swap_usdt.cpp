// Construction, init, the account-level check, the residual close and the
// run's steps of the OKX reverse margin-to-swap hedge.
#include "dao_v2/strategy/okex/margin/hedging_reverse_margin_swap_usdt.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/okex/v1/margin.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt {

namespace {

namespace lk = conf::log_key;
using lib::number_util::get_number;

// A figure given and 0 or less.
bool not_positive(const Json& value) {
  const std::optional<double> figure = get_number(value);
  return figure && !(*figure > 0);
}

}  // namespace

std::optional<std::string> account_level(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto info = data.find("info");
  if (info == data.end() || !info->is_array() || info->empty()) return std::nullopt;
  const Json& entry = (*info)[0];
  if (!entry.is_object()) return std::nullopt;
  const auto level = entry.find("acctLv");
  if (level == entry.end() || level->is_null()) return std::nullopt;
  for (const char* accepted : {"2", "3"}) {
    if (*level == Json(accepted) || (level->is_number() && *level == Json(std::stoi(accepted)))) {
      return std::string(accepted);
    }
  }
  return std::string();
}

HedgingReverseMarginSwapUsdt::HedgingReverseMarginSwapUsdt(Json params_, std::weak_ptr<StrategyMaster> master_,
                                                           Json spot_currency_)
    : MarginSwapHedge(std::move(params_), std::move(master_), std::move(spot_currency_)) {}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::init(bool is_continue) {
  const auto self = shared_from_this();
  // Figures of 0 or less would size every order to nothing or a negative
  // amount: each is refused by its key, before anything is built.
  for (const char* key : {"trade", "total_trade", "number", "primary.total_trade", "secondary.total_trade"}) {
    // A leg's budget of exactly 0 keeps the opening's own refusal.
    const bool leg_key = std::string_view(key).find('.') != std::string_view::npos;
    const Json& value = get_params(key);
    if (!not_positive(value)) continue;
    if (leg_key && get_number(value).value_or(0) == 0) continue;
    param_error(key);
  }
  co_await MarginSwapHedge::init(is_continue);
  // The margin pair's orders carry their margin currency.
  HedgeLeg* margin = nullptr;
  if (primary.trade_type == Json("margin")) {
    margin = &primary;
  } else if (secondary.trade_type == Json("margin")) {
    margin = &secondary;
  }
  if (margin) {
    if (auto* okex_margin = dynamic_cast<exchange::okex::v1::margin::OKExV1MarginDao*>(margin->dao.get())) {
      okex_margin->ccy = std::string(MARGIN_CCY);
    }
  }
}

Json HedgingReverseMarginSwapUsdt::failure_params(const std::string& message) const {
  Json out = Json::object();
  out["error"] = message;
  return out;
}

std::string HedgingReverseMarginSwapUsdt::tell_inner_error(const std::exception_ptr& failure) const {
  const std::string msg = lib::exception_util::get_msg(failure);
  if (primary.order) {
    primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                            failure_params(msg), lib::pyformat(common::hedging_base::INNER_ERROR_LOG, msg));
  }
  return msg;
}

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::guarded(asio::awaitable<bool> body) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_return co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  tell_inner_error(failure);
  co_return false;
}

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::init_set_okex() { return guarded(account_check()); }

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::account_check() {
  stop_params = Json::object();
  if (!co_await primary.order->init_account_conf(&stop_params)) co_return false;
  if (!co_await secondary.order->init_account_conf(&stop_params)) co_return false;
  Json data = nullptr;
  std::string name;
  for (int attempt = 0; core.run_state && attempt < ACCOUNT_CONF_ATTEMPTS; ++attempt) {
    if (high || low) {
      HedgeLeg& leg = margin_leg();
      data = co_await leg.dao->get_account_conf();
      name = leg.order->name;
    }
    if (!data.is_null()) break;
    co_await core.sleep(1.0);
  }
  const std::optional<std::string> level = account_level(data);
  if (!level) {
    Json params = Json::object();
    params["name"] = name;
    primary.order->send_log(Json(std::string(lk::ACCOUNT_CONF_FORMAT)), std::string(), "error", params,
                            std::string(ACCOUNT_CONF_FORMAT_LOG));
    co_return false;
  }
  if (level->empty()) {
    primary.order->send_log(Json(std::string(lk::OK_REVERSE_ORMELO_SUPPORT_SINGLE)), std::string(), "error",
                            Json::object(), std::string(SINGLE_CURRENCY_ONLY_LOG));
    co_return false;
  }
  account_type = *level;
  // The legs' order objects size a closing buy by the level (the coin owed
  // on cross margin of level 3, the short liability otherwise).
  const std::weak_ptr<HedgingReverseMarginSwapUsdt> weak =
      std::static_pointer_cast<HedgingReverseMarginSwapUsdt>(shared_from_this());
  const auto level_of = [weak]() -> Json {
    const auto owner = weak.lock();
    return owner ? Json(owner->account_type) : Json(nullptr);
  };
  for (HedgeLeg* leg : {&primary, &secondary}) {
    if (leg->order) leg->order->master_account_type = level_of;
  }
  co_return true;
}

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::residual_close() { return guarded(settle_residual()); }

asio::awaitable<bool> HedgingReverseMarginSwapUsdt::settle_residual() {
  if (!close || !is_finish || (!high && !low)) co_return true;
  HedgeLeg& margin = margin_leg();
  if (!margin.position_close) co_return true;
  const Json need_repay = co_await margin.dao->get_short_liab(true);
  const std::optional<double> liability = get_number(need_repay);
  if (!liability) throw std::runtime_error("short liability unreadable: " + need_repay.dump());
  if (*liability > 0) {
    Json params = Json::object();
    params["name"] = margin.order->name;
    margin.order->send_log(Json(std::string(lk::POSITION_CLOSE)), std::string(), "log", params,
                           std::string(POSITION_CLOSE_LOG));
    co_await margin.dao->position_close();
  }
  co_return true;
}

runtime::run_steps::Steps HedgingReverseMarginSwapUsdt::start_steps(HedgeRun& run) {
  using runtime::run_steps::Step;
  HedgingReverseMarginSwapUsdt* h = this;
  HedgeRun* r = &run;
  runtime::run_steps::Steps steps = MarginSwapHedge::start_steps(run);
  // The margin hedge's sequence, with the OKX account set-up in place of its own.
  for (Step& step : steps) {
    if (step.name != std::string_view("account set-up")) continue;
    step.body = [h, r]() -> asio::awaitable<void> {
      r->ready = co_await h->init_set_okex();
      if (!r->ready) h->core.run_state = false;
    };
  }
  return steps;
}

runtime::run_steps::Steps HedgingReverseMarginSwapUsdt::wind_down_steps(HedgeRun& run) {
  using runtime::run_steps::Step;
  HedgingReverseMarginSwapUsdt* h = this;
  runtime::run_steps::Steps steps = MarginSwapHedge::wind_down_steps(run);
  // The residual close runs on every way out, a failed run's too.
  steps.push_back(Step{"residual close", [h]() -> asio::awaitable<void> { co_await h->residual_close(); }});
  return steps;
}

asio::awaitable<void> HedgingReverseMarginSwapUsdt::report_failure(std::exception_ptr failure) {
  const auto self = shared_from_this();
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  const std::string msg = tell_inner_error(failure);
  stop_params = Json::object();
  stop_params["log_key"] = std::string(lk::PROCESS_ERROR);
  stop_params["log_type"] = "processError";
  stop_params["params"] = failure_params(msg);
  if (const auto runner = master.lock()) co_await runner->close_response(true, stop_params);
}

}  // namespace dao_v2::strategy::okex::margin::hedging_reverse_margin_swap_usdt
