#include "dao_v2/strategy/binance/auto_for_one/hedging_positive_spot_swap_usdt.h"

#include <exception>
#include <string>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace lc = conf::log_code;
namespace money = common::one_click_accounts;
using exceptions::common_exception::CommonException;
using lib::number_util::get_number;
using runtime::run_steps::Step;
using runtime::run_steps::Steps;

constexpr std::string_view INIT_ERROR_MSG = "策略初始化有误";

using hedging_base::refuse_with;

}  // namespace

std::pair<double, double> capital_split(double total, double primary_leverage, double secondary_leverage,
                                        int precision) {
  return money::capital_split(total, primary_leverage, secondary_leverage, precision, money::Rounding::half_up);
}

money::SetUpRules set_up_rules() {
  money::SetUpRules rules;
  rules.fresh_version = std::nullopt;
  rules.position_line_on_primary = true;
  rules.rounding = money::Rounding::half_up;
  return rules;
}

money::ReturnRules return_rules() {
  // The move back counts once the swap account's free balance fell by it.
  return {true, money::MoveRules{1, 1, money::Reading::swap_margin_free, 1, 1e-8}};
}

HedgingPositiveSpotSwapUsdt::HedgingPositiveSpotSwapUsdt(Json params_,
                                                         std::weak_ptr<hedging_base::StrategyMaster> master_)
    : hedging_base::HedgingBase(std::move(params_), std::move(master_)) {}

// ---- init ----

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::init(bool is_continue) {
  const auto self = shared_from_this();
  co_await hedging_base::HedgingBase::init(is_continue);
  std::exception_ptr unexpected;
  try {
    const std::optional<double> primary_asked = get_number(get_params("primary.leverage"));
    const std::optional<double> secondary_asked = get_number(get_params("secondary.leverage"));
    primary_leverage = high ? clamp_leverage(primary_asked) : 1;
    secondary_leverage = high ? 1 : clamp_leverage(secondary_asked);
    primary.leverage = primary_leverage;
    primary.order->leverage = primary_leverage;
    secondary.leverage = secondary_leverage;
    secondary.order->leverage = secondary_leverage;
    is_equal_amount = true;
  } catch (const CommonException&) {
    throw;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  if (unexpected) {
    lib::log_util::process_error(lib::exception_util::get_msg(unexpected));
    refuse_with(std::string(INIT_ERROR_MSG), lk::STRATEGY_INIT_ERROR, lc::STRATEGY_INIT_ERROR);
  }
}

// ---- the money steps ----

asio::awaitable<bool> HedgingPositiveSpotSwapUsdt::init_set() {
  const auto self = shared_from_this();
  const bool ready = co_await money::prepare_accounts(*this, *accounts, set_up_rules());
  co_return ready;
}

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::change_open_trade(double change) {
  const auto self = shared_from_this();
  money::RaiseRules rules;
  rules.reads = add_assets_reads;
  rules.read_pause = add_assets_read_pause;
  rules.total_key = lk::ADD_ASSETS_ERROR;
  rules.total_code = lc::ADD_ASSETS_ERROR;
  rules.rounding = money::Rounding::half_up;
  co_await money::raise_investment(*this, *accounts, change, rules);
}

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::transfer_to_spot() {
  const auto self = shared_from_this();
  co_await money::return_funds(*this, *accounts, return_rules());
}

// ---- the start sequence ----

asio::awaitable<bool> HedgingPositiveSpotSwapUsdt::admit_run() {
  if (is_running) {
    // A second start while one runs only answers the runner.
    if (const auto runner = master.lock()) co_await runner->start_response(Json::object());
    co_return false;
  }
  const bool admitted = co_await hedging_base::HedgingBase::admit_run();
  co_return admitted;
}

Steps HedgingPositiveSpotSwapUsdt::start_steps(HedgeRun& run) {
  HedgingPositiveSpotSwapUsdt* h = this;
  HedgeRun* r = &run;
  return {
      Step{"start", [h, r]() -> asio::awaitable<void> { co_await h->start_run(r->params); }},
      Step{"pause", [h]() -> asio::awaitable<void> { co_await h->core.sleep(h->check_stop_interval); }},
      Step{"answer the start",
           [h]() -> asio::awaitable<void> {
             if (const auto runner = h->master.lock()) co_await runner->start_response(Json::object());
           }},
      Step{"set-up",
           [h, r]() -> asio::awaitable<void> {
             r->ready = co_await h->init_set();
             if (!r->ready) {
               h->core.run_state = false;
               co_return;
             }
             h->stop_params = Json::object();
             co_await h->send_info();
           }},
      Step{"spread loop",
           [h, r]() -> asio::awaitable<void> {
             if (r->ready) co_await h->check_ratio();
           }},
  };
}

Steps HedgingPositiveSpotSwapUsdt::wind_down_steps(HedgeRun& run) {
  HedgingPositiveSpotSwapUsdt* h = this;
  HedgeRun* r = &run;
  // The last record goes out after the return of funds: a confirmed return
  // resets the shares, and the host, which starts the hedge again from that
  // record, must not resume a hedge whose money is back on spot.
  return {
      Step{"return of funds",
           [h, r]() -> asio::awaitable<void> {
             // A close-and-exit ends as a stop; a failed set-up as a pause;
             // otherwise the runner's own command ended the run.
             if (h->is_only_close) {
               h->stop_by_self = true;
               co_await h->transfer_to_spot();
             } else if (!r->ready) {
               h->stop_by_self = false;
             }
           }},
      Step{"last record", [h]() -> asio::awaitable<void> { co_await h->send_info(); }},
  };
}

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::report_failure(std::exception_ptr failure) {
  const std::string error = lib::exception_util::get_msg(failure);
  if (primary.order) {
    primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                            Json{{"error", error}}, lib::pyformat(hedging_base::PROCESS_ERROR_LOG, error));
  }
  co_return;
}

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt
