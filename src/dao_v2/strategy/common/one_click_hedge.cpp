// The one-click hedge's construction, its init and the margin-mode step.
#include "dao_v2/strategy/common/one_click_hedge.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::one_click_hedge {

namespace {

namespace lk = conf::log_key;
namespace lc = conf::log_code;
using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;

constexpr std::string_view MARGIN_TYPE_FAIL = "getMarginTypeFail";
constexpr std::string_view MARGIN_TYPE_FAIL_MSG = "获取保证金模式失败";
constexpr std::string_view ADJUST_MARGIN_TYPE = "adjustMarginType";
constexpr std::string_view ADJUST_MARGIN_TYPE_MSG = "保证金模式调整为全仓模式";

// The flag parameters: true, the text "true" or a number equal to 1.
bool is_true(const Json& value) {
  return value == Json(true) || value == Json("true") || (value.is_number() && value == Json(1));
}

std::string lower(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("a text was expected, got " + value.dump());
  std::string text = value.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The figures of an earlier run, by their key under the leg.
struct FigureKey {
  const char* key;
  double LegFigures::*field;
};
constexpr FigureKey FIGURE_KEYS[] = {
    {"currency_init", &LegFigures::currency_init}, {"currency_now", &LegFigures::currency_now},
    {"coin_init", &LegFigures::coin_init},         {"coin_now", &LegFigures::coin_now},
    {"open_currency", &LegFigures::open_currency}, {"open_coin", &LegFigures::open_coin},
    {"open_sheet", &LegFigures::open_sheet},       {"open_price", &LegFigures::open_price},
};

std::string text(const Json& value) { return lib::value_text::str(value); }

[[noreturn]] void refuse_init(std::string_view message, std::string_view log_key, int code,
                              Json params = Json::object()) {
  refuse_with(std::string(message), log_key, code, std::move(params));
}

}  // namespace

void refuse_with(std::string message, std::string_view log_key, Json code, Json params) {
  exceptions::common_exception::CommonExceptionOptions options;
  options.message = std::move(message);
  options.log_key = std::string(log_key);
  options.code = std::move(code);
  options.params = std::move(params);
  throw CommonException(std::move(options));
}

// min and max of the distance to liquidation, in percent, two places.
std::pair<double, double> decrease_bounds(double min_ratio, double max_ratio) {
  return {lib::decimal_util::mul(Json(min_ratio), Json(100), 2, false, false, true).to_double(),
          lib::decimal_util::mul(Json(max_ratio), Json(100), 2, false, false, true).to_double()};
}

OneClickHedge::OneClickHedge(Json params_, std::weak_ptr<StrategyMaster> master_, const OneClickPolicy& policy_)
    : hedging_base::HedgingBase(std::move(params_), std::move(master_)), policy(policy_) {
  request_origin = conf::process_config::ProcessConfig::auto_request_origin;
  max_number = 3;
  max_total_trade = policy.generation.max_total_trade;
  book_timeout = policy.generation.book_timeout;
  book_market_timeout = policy.generation.book_market_timeout;
  is_equal_amount = true;
  decide = [this](Decision decision) { hand_off(run_decision(decision), "decision"); };
}

// ---- initialisation ----

asio::awaitable<void> OneClickHedge::init(bool) {
  const auto self = shared_from_this();
  std::exception_ptr unexpected;
  try {
    open_pct = get_number(get_params("open_ratio", true));
    close_pct = get_number(get_params("close_ratio", true));
    open_fund_ratio = get_number(get_params("open_fund_ratio", true));
    close_fund_ratio = get_number(get_params("close_fund_ratio", true));
    open_trade = get_number(get_params("trade", true));
    if (!open_pct) param_error("open_ratio");
    if (!close_pct) param_error("close_ratio");
    if (!open_fund_ratio) param_error("open_fund_ratio");
    if (!close_fund_ratio) param_error("close_fund_ratio");
    if (!open_trade || *open_trade <= 0) param_error("trade");
    if (is_true(get_params("is_only_close"))) is_only_close = true;
    if (is_true(get_params("is_quick_close"))) is_quick_close = true;
    if (!is_only_close && *open_fund_ratio < *close_fund_ratio) {
      refuse_init(OPEN_FUND_LESS_MSG, lk::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO,
                  lc::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO);
    }
    const std::optional<double> total = get_number(get_params("total_trade"));
    if (!total || *total <= 0) param_error("total_trade");
    total_open_trade = *total;
    decrease_ratio = get_number(get_params("decrease_ratio")).value_or(0.1);
    if (const std::optional<std::int64_t> count = get_int(get_params("number"))) max_number = *count;

    for (HedgeLeg* leg : {&primary, &secondary}) {
      leg->identifier = get_params(leg->name_of("identifier"), true);
      leg->api_key_id = get_params(leg->name_of("api_key_id"), true);
      leg->order = co_await create_leg_order(*leg, text(leg->identifier));
      leg->dao = leg->order->dao;
      leg->over = get_number(get_params(leg->name_of("over")));
      if (leg->over) {
        leg->order->bid_taker_slip = 1 + *leg->over;
        leg->order->ask_taker_slip = 1 - *leg->over;
      }
      LegFigures& figure = figures(*leg);
      for (const FigureKey& key : FIGURE_KEYS) {
        figure.*key.field = get_number(get_params(leg->name_of(key.key)), 0.0).value_or(0);
      }
    }
    for (HedgeLeg* leg : {&primary, &secondary}) {
      const Json& symbol = get_params(leg->name_of("symbol"));
      leg->symbol = symbol.is_null() ? Json(leg->order->symbol) : symbol;
    }

    create_time = get_int(get_params("create_time"));
    fund_income_time = get_int(get_params("fund_income_time"), 0).value_or(0);
    fund_income_left_coin = get_number(get_params("fund_income_left_coin"), 0.0).value_or(0);
    fund_income = get_number(get_params("fund_income"), 0.0).value_or(0);
    total_income = get_number(get_params("total_income"), 0.0).value_or(0);
    const Json& kept_list = get_params("fund_list");
    const Json decoded = kept_list.is_string() ? lib::json_util::decode(kept_list.get<std::string>()) : Json();
    fund_list = decoded.is_object() ? decoded : Json::object();

    const std::string currency = secondary.order->currency_name.value_or("");
    if (total_open_trade > static_cast<double>(max_total_trade)) {
      refuse_init(lib::pyformat(TOTAL_TRADE_MSG, max_total_trade, currency), lk::TOTAL_TRADE_ERROR,
                  lc::TOTAL_TRADE_ERROR, Json{{"trade", max_total_trade}, {"currency", currency}});
    }
    if (*open_trade > static_cast<double>(max_open_trade)) {
      refuse_init(lib::pyformat(OPEN_TRADE_MSG, max_open_trade, currency), lk::OPEN_TRADE_ERROR,
                  lc::OPEN_TRADE_ERROR, Json{{"trade", max_open_trade}, {"currency", currency}});
    }
    if (*open_trade > total_open_trade) {
      refuse_init(OPEN_MORE_THAN_TOTAL_MSG, lk::OPEN_TRADE_MORE_THAN_TOTAL_TRADE, lc::OPEN_TRADE_MORE_THAN_TOTAL_TRADE);
    }
    if (decrease_ratio > max_decrease_ratio || decrease_ratio < min_decrease_ratio) {
      const auto [low_bound, high_bound] = decrease_bounds(min_decrease_ratio, max_decrease_ratio);
      refuse_init(lib::pyformat(DECREASE_RATIO_MSG, low_bound, high_bound), lk::DECREASE_RATIO_ERROR,
                  lc::DECREASE_RATIO_ERROR, Json{{"min_ratio", low_bound}, {"max_ratio", high_bound}});
    }
    const std::string primary_side = lower(get_params("primary.side", true));
    const std::string secondary_side = lower(get_params("secondary.side", true));
    if (primary_side == "ask" && secondary_side == "bid") {
      high = true;
    } else if (primary_side == "bid" && secondary_side == "ask") {
      low = true;
    } else {
      refuse_init(hedging_base::SAME_SIDE_MSG, lk::THE_SAME_ORDER_SIDE, lc::THE_SAME_ORDER_SIDE);
    }
    primary.side = primary_side;
    secondary.side = secondary_side;
    if (!is_only_close && high && *open_pct <= *close_pct) {
      refuse_init(OPEN_LESS_MSG, lk::OPEN_RATIO_LESS_THAN_CLOSE_RATIO, lc::OPEN_RATIO_LESS_THAN_CLOSE_RATIO);
    }
    if (!is_only_close && low && *open_pct >= *close_pct) {
      refuse_init(OPEN_MORE_MSG, lk::OPEN_RATIO_MORE_THAN_CLOSE_RATIO, lc::OPEN_RATIO_MORE_THAN_CLOSE_RATIO);
    }
  } catch (const CommonException&) {
    throw;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    unexpected = std::current_exception();
  }
  if (unexpected) {
    lib::log_util::process_error(lib::exception_util::get_msg(unexpected));
    refuse_init(hedging_base::INIT_ERROR_MSG, lk::STRATEGY_INIT_ERROR, lc::STRATEGY_INIT_ERROR, Json::object());
  }
}

asio::awaitable<bool> OneClickHedge::change_to_crossed(bool) {
  const auto self = shared_from_this();
  HedgeLeg* leg = high ? &primary : (low ? &secondary : nullptr);
  if (!leg) co_return true;
  const Json answer = co_await leg_margin_mode(*leg);
  if (!answer.is_object()) {
    leg->order->send_log(Json(std::string(MARGIN_TYPE_FAIL)), std::nullopt, "error", nullptr,
                         std::string(MARGIN_TYPE_FAIL_MSG));
    stop_params = Json{{"log_key", MARGIN_TYPE_FAIL}, {"log_type", "error"}};
    co_return false;
  }
  if (answer.contains("margin_mode") && answer["margin_mode"] == "isolated") {
    leg->order->send_log(Json(std::string(ADJUST_MARGIN_TYPE)), std::nullopt, "log", nullptr,
                         std::string(ADJUST_MARGIN_TYPE_MSG));
    const Json switched = co_await leg_to_crossed(*leg, &stop_params);
    if (switched == Json(false) || switched == Json(0)) co_return false;
    stop_params = Json::object();
  }
  co_return true;
}


asio::awaitable<Json> OneClickHedge::leg_margin_mode(HedgeLeg&) { co_return nullptr; }

asio::awaitable<Json> OneClickHedge::leg_to_crossed(HedgeLeg&, Json*) { co_return false; }

}  // namespace dao_v2::strategy::common::one_click_hedge
