#include "dao_v2/strategy/binance/auto_for_one/hedging_positive_spot_swap_usdt.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt {

namespace {

namespace lk = conf::log_key;
namespace lc = conf::log_code;
using exceptions::common_exception::CommonException;
using lib::number_util::get_number;
using runtime::run_steps::Step;
using runtime::run_steps::Steps;

constexpr std::string_view SPOT_COIN_HAS_POSITION = "spotCoinBalanceHasPosition";
constexpr std::string_view FUTURE_HAS_POSITION = "futureHasPosition";
constexpr std::string_view ADJUST_LEVERAGE = "adjustLeverage";
constexpr std::string_view TRANSFER_UNKNOWN = "transferUnknown";
constexpr std::string_view INIT_ERROR_MSG = "策略初始化有误";

double round_half_up(double value, int places) {
  return lib::decimal_util::digits_round(Json(value), places).to_double();
}

double round_down(double value, int places) { return lib::decimal_util::digits_down(Json(value), places).to_double(); }

using hedging_base::refuse_with;

// A position or balance figure above 0; none counts as nothing.
bool above_zero(const Json& value) {
  const std::optional<double> number = get_number(value);
  return number && *number > 0;
}

}  // namespace

double clamp_leverage(std::optional<double> asked) {
  if (!asked) return 3;
  return std::max(1.0, std::min(*asked, 3.0));
}

std::pair<double, double> capital_split(double total, double primary_leverage, double secondary_leverage,
                                        int precision) {
  const double primary_share =
      round_half_up(total * secondary_leverage / (secondary_leverage + primary_leverage), precision);
  return {primary_share, round_half_up(total - primary_share, precision)};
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

// ---- the account set-up ----

void HedgingPositiveSpotSwapUsdt::refuse_set_up(const OrderPtr& order, std::string_view log_key,
                                                const std::string& text, Json log_params) {
  order->send_log(Json(std::string(log_key)), std::nullopt, "error", log_params, text);
  stop_params = Json{{"log_key", log_key}, {"log_type", "error"}};
  if (!log_params.is_null()) stop_params["params"] = std::move(log_params);
}

asio::awaitable<bool> HedgingPositiveSpotSwapUsdt::init_set() {
  const auto self = shared_from_this();
  stop_params = Json::object();
  std::exception_ptr unexpected;
  try {
    const bool directed = high || low;
    if (directed) {
      const bool mode_known = co_await swap_side().order->init_account_conf(&stop_params);
      if (!mode_known) co_return false;
    }
    const bool resumed = primary_figures.currency_init > 0 && secondary_figures.currency_init > 0;
    if (!resumed) {
      if (is_only_close) co_return false;
      double spot_coin = 0;
      if (directed) {
        HedgeLeg& spot = spot_side();
        HedgeLeg& swap = swap_side();
        const std::string currency = spot.order->currency_name.value_or("");
        const Json free = co_await spot.dao->get_currency_free_balance(true);
        const std::optional<double> free_number = get_number(free);
        if (!free_number || *free_number < total_open_trade) {
          refuse_set_up(spot.order, lk::SPOT_BALANCE_NOT_ENOUGH, lib::pyformat(SPOT_BALANCE_NOT_ENOUGH_MSG, currency),
                        Json{{"name", currency}});
          co_return false;
        }
        const Json coin_total = co_await spot.dao->get_coin_total_balance(false);
        if (const std::optional<double> coin = get_number(coin_total)) spot_coin = round_down(*coin, amount_precision);
        const std::optional<double> min_amount = lib::decimal_util::finite_double(spot.order->get_min_amount(nullptr));
        const std::optional<double> coin_number = get_number(coin_total);
        if (min_amount && coin_number && *coin_number > *min_amount) {
          const std::string coin = spot.order->coin_name.value_or("");
          refuse_set_up(spot.order, SPOT_COIN_HAS_POSITION, lib::pyformat(SPOT_COIN_HAS_POSITION_MSG, coin),
                        Json{{"name", coin}});
          co_return false;
        }
        const Json short_total = co_await swap.dao->get_short_total_position(true);
        const Json long_total = co_await swap.dao->get_long_total_position(false);
        if (above_zero(short_total) || above_zero(long_total)) {
          refuse_set_up(primary.order, FUTURE_HAS_POSITION, std::string(FUTURE_HAS_POSITION_MSG), nullptr);
          co_return false;
        }
      }
      const auto [primary_init, secondary_init] =
          capital_split(total_open_trade, primary_leverage, secondary_leverage, assets_precision);
      if (directed) {
        HedgeLeg& spot = spot_side();
        HedgeLeg& swap = swap_side();
        const bool crossed = co_await change_to_crossed(false);
        if (!crossed) co_return false;
        const double exchange_leverage = swap_leverage() + 2;
        swap.order->send_log(Json(std::string(ADJUST_LEVERAGE)), std::nullopt, "log",
                             Json{{"leverage", exchange_leverage}},
                             lib::pyformat(ADJUST_LEVERAGE_MSG, exchange_leverage));
        co_await swap.dao->adjust_leverage(Json(exchange_leverage), true);
        const double swap_share = high ? primary_init : secondary_init;
        send_transfer(spot.order, swap.order, Json(swap_share), swap.order->currency_name.value_or(""));
        bool moved = false;
        try {
          moved = co_await spot.dao->transfer(spot.order->currency_key.value_or(""), Json(swap_share), swap.dao,
                                              nullptr, &stop_params);
        } catch (...) {
          if (lib::exception_util::is_cancellation(std::current_exception())) throw;
          moved = false;
        }
        if (!moved) co_return false;
        stop_params = Json::object();
      }
      const double primary_coin = high ? 0 : spot_coin;
      const double secondary_coin = high ? spot_coin : 0;
      primary_figures.currency_init = primary_init;
      primary_figures.currency_now = primary_init;
      primary_figures.coin_init = primary_coin;
      secondary_figures.currency_init = secondary_init;
      secondary_figures.currency_now = secondary_init;
      secondary_figures.coin_init = secondary_coin;
    }
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const std::string error = lib::exception_util::get_msg(unexpected);
    primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                            Json{{"error", error}}, lib::pyformat(SET_UP_ERROR_MSG, error));
    stop_params = Json{{"log_key", lk::PROCESS_ERROR}, {"log_type", "processError"}, {"params", {{"error", error}}}};
    co_return false;
  }
  if (!create_time || *create_time <= 0) create_time = core.clocks.wall_ms();
  co_return true;
}

// ---- the raise of the investment ----

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::change_open_trade(double change) {
  const auto self = shared_from_this();
  if (high || low) {
    HedgeLeg& spot = spot_side();
    hedging_base::LegFigures& spot_figure = spot_figures();
    std::optional<double> free;
    for (int read = 0; read < add_assets_reads && !free; ++read) {
      free = get_number(co_await spot.dao->get_currency_free_balance(true));
      if (!free) co_await core.sleep(add_assets_read_pause);
    }
    const std::string currency = primary.order->currency_name.value_or("");
    if (!free) refuse_with(std::string(ADD_ASSETS_ERROR_MSG), lk::ADD_ASSETS_ERROR, lc::ADD_ASSETS_ERROR);
    const double total = round_half_up(total_open_trade + change, assets_precision);
    // The limit of the investment holds for a raise as it does at init.
    if (total > static_cast<double>(max_total_trade)) {
      refuse_with(lib::pyformat(TOTAL_TRADE_MSG, max_total_trade, currency), lk::ADD_ASSETS_ERROR, lc::ADD_ASSETS_ERROR,
             Json{{"trade", max_total_trade}, {"currency", currency}});
    }
    const auto [primary_init, secondary_init] =
        capital_split(total, primary_leverage, secondary_leverage, assets_precision);
    const double spot_now = round_half_up(spot_figure.currency_now + change, assets_precision);
    const double unused = round_half_up(spot_now - spot_figure.open_currency, assets_precision);
    if (*free < unused) {
      refuse_with(lib::pyformat(SPOT_BALANCE_NOT_ENOUGH_MSG, currency), lk::SPOT_BALANCE_NOT_ENOUGH,
             conf::constant_config::COMMON_ERROR_CODE, Json{{"name", currency}});
    }
    total_open_trade = total;
    primary_figures.currency_init = primary_init;
    secondary_figures.currency_init = secondary_init;
    spot_figure.currency_now = spot_now;
  }
  co_await send_info();
}

// ---- the return of funds ----

asio::awaitable<std::optional<double>> HedgingPositiveSpotSwapUsdt::swap_free_balance() {
  const Json free = co_await swap_side().dao->get_free_balance(true);
  co_return get_number(free);
}

asio::awaitable<void> HedgingPositiveSpotSwapUsdt::transfer_to_spot() {
  const auto self = shared_from_this();
  if (!high && !low) co_return;
  std::exception_ptr unexpected;
  try {
    HedgeLeg& spot = spot_side();
    HedgeLeg& swap = swap_side();
    hedging_base::LegFigures& swap_figure = swap_figures();
    const std::optional<double> short_total = get_number(co_await swap.dao->get_short_total_position(true));
    if (!short_total || *short_total != 0 || swap_figure.open_sheet != 0) co_return;
    const std::optional<double> free = co_await swap_free_balance();
    if (!free) throw std::runtime_error("the swap account's free balance is unknown");
    double amount = swap_figure.currency_now;
    if (amount > *free) amount = round_down(*free, assets_precision);
    bool confirmed = true;
    if (amount > 0) {
      send_transfer(swap.order, spot.order, Json(amount), spot.order->currency_name.value_or(""));
      bool moved = false;
      try {
        moved = co_await spot.dao->transfer(spot.order->currency_key.value_or(""), Json(amount), nullptr, swap.dao);
      } catch (...) {
        if (lib::exception_util::is_cancellation(std::current_exception())) throw;
        moved = false;
      }
      // A refused or unanswered move may still have happened: the swap
      // account's balance tells. Without a confirmation the figures stay,
      // so the next start does not take money for moved that is not.
      if (!moved) {
        const std::optional<double> after = co_await swap_free_balance();
        confirmed = after && *after <= *free - amount + 1e-8;
      }
      if (!confirmed) {
        const Json log_params{{"number", amount}, {"currency", spot.order->currency_name.value_or("")}};
        primary.order->send_log(Json(std::string(TRANSFER_UNKNOWN)), std::nullopt, "error", log_params,
                                lib::pyformat(TRANSFER_BACK_UNKNOWN_MSG, amount));
        co_return;
      }
    }
    primary_figures.currency_now = 0;
    primary_figures.currency_init = 0;
    primary_figures.coin_now = 0;
    primary_figures.coin_init = 0;
    secondary_figures.currency_now = 0;
    secondary_figures.currency_init = 0;
    secondary_figures.coin_init = 0;
    secondary_figures.coin_now = 0;
    create_time = std::nullopt;
    fund_income_time = 0;
    fund_income = 0;
    total_income = 0;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const std::string error = lib::exception_util::get_msg(unexpected);
    primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                            Json{{"error", error}}, lib::pyformat(hedging_base::PROCESS_ERROR_LOG, error));
  }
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
  return {
      Step{"last record", [h]() -> asio::awaitable<void> { co_await h->send_info(); }},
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
