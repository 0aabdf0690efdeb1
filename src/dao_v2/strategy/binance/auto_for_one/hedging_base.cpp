// The funding hedge's settings, spread pass, decisions, reports and commands
// on the two-leg hedge engine.
#include "dao_v2/strategy/binance/auto_for_one/hedging_base.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao/exchange/socket_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/binance/v1/usd.h"
#include "exceptions/common_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_base {

namespace {

namespace lk = conf::log_key;
namespace lc = conf::log_code;
using exceptions::common_exception::CommonException;
using exceptions::common_exception::CommonExceptionOptions;
using lib::number_util::get_int;
using lib::number_util::get_number;
using Book = std::shared_ptr<const dao::exchange::socket_base::CachedBook>;

constexpr std::string_view OPEN_FUND_LESS_MSG = "开仓资金费率需要大于平仓资金费率";
constexpr std::string_view TOTAL_TRADE_MSG = "投入总额不能大于 %s %s";
constexpr std::string_view OPEN_TRADE_MSG = "单次下单金额不能大于 %s %s";
constexpr std::string_view OPEN_MORE_THAN_TOTAL_MSG = "单次下单金额不能大于投入总额";
constexpr std::string_view DECREASE_RATIO_MSG = "距强平价百分比需要在%s%%和%s%%之间";
constexpr std::string_view SAME_SIDE_MSG = "交易对买卖方向需要相反";
constexpr std::string_view OPEN_LESS_MSG = "开仓价差率需要大于平仓价差率";
constexpr std::string_view OPEN_MORE_MSG = "开仓价差率需要小于平仓价差率";
constexpr std::string_view INIT_ERROR_MSG = "策略初始化有误";
constexpr std::string_view NUMBER_ERROR_MSG = "修改价差率检测次数错误，输入为%s%%，应为正整数";
constexpr std::string_view MARGIN_TYPE_FAIL = "getMarginTypeFail";
constexpr std::string_view MARGIN_TYPE_FAIL_MSG = "获取保证金模式失败";
constexpr std::string_view ADJUST_MARGIN_TYPE = "adjustMarginType";
constexpr std::string_view ADJUST_MARGIN_TYPE_MSG = "保证金模式调整为全仓模式";
constexpr std::string_view OPEN_ERROR_LOG = "开仓出错\n";
constexpr std::string_view CLOSE_ERROR_LOG = "平仓出错\n";

// Funding settles on an 8-hour grid from 00:00 UTC; no decision is taken
// within two minutes of a settlement.
constexpr std::int64_t FUND_PERIOD_MS = 28800000;
constexpr std::int64_t FUND_QUIET_MS = 120000;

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

// min and max of the distance to liquidation, in percent, two places.
std::pair<double, double> decrease_bounds(double min_ratio, double max_ratio) {
  return {lib::decimal_util::mul(Json(min_ratio), Json(100), 2, false, false, true).to_double(),
          lib::decimal_util::mul(Json(max_ratio), Json(100), 2, false, false, true).to_double()};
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
                              Json params = Json::object());

bool is_usable(const Book& book) { return book && !book->bids.empty() && !book->asks.empty() && book->time != 0; }

bool is_market(const Book& book) { return book->source.to_json() == "market"; }

void refuse_init(std::string_view message, std::string_view log_key, int code, Json params) {
  refuse_with(std::string(message), log_key, code, std::move(params));
}

}  // namespace

void refuse_with(std::string message, std::string_view log_key, Json code, Json params) {
  CommonExceptionOptions options;
  options.message = std::move(message);
  options.log_key = std::string(log_key);
  options.code = std::move(code);
  options.params = std::move(params);
  throw CommonException(std::move(options));
}

HedgingBase::HedgingBase(Json params_, std::weak_ptr<StrategyMaster> master_)
    : common::hedging_base::HedgingBase(std::move(params_), std::move(master_)) {
  request_origin = conf::process_config::ProcessConfig::auto_request_origin;
  max_number = 3;
  book_market_timeout = 3000;
  is_equal_amount = true;
  decide = [this](Decision decision) { hand_off(run_decision(decision), "decision"); };
}

// ---- initialisation ----

asio::awaitable<void> HedgingBase::init(bool) {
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
      refuse_init(SAME_SIDE_MSG, lk::THE_SAME_ORDER_SIDE, lc::THE_SAME_ORDER_SIDE);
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
    refuse_init(INIT_ERROR_MSG, lk::STRATEGY_INIT_ERROR, lc::STRATEGY_INIT_ERROR, Json::object());
  }
}

asio::awaitable<bool> HedgingBase::change_to_crossed(bool) {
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

asio::awaitable<Json> HedgingBase::leg_margin_mode(HedgeLeg& leg) {
  auto* usd = dynamic_cast<dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao*>(leg.dao.get());
  if (!usd) co_return nullptr;
  Json answer = co_await usd->get_margin_mode();
  co_return answer;
}

asio::awaitable<Json> HedgingBase::leg_to_crossed(HedgeLeg& leg, Json* fail_data) {
  auto* usd = dynamic_cast<dao_v2::exchange::binance::v1::usd::BinanceV1UsdDao*>(leg.dao.get());
  if (!usd) co_return false;
  Json switched = co_await usd->adjust_margin_type_to_crossed(true, fail_data);
  co_return switched;
}

// ---- the funding feed ----

asio::awaitable<void> HedgingBase::update_fund_ratio() {
  const auto self = shared_from_this();
  co_await common::hedging_base::HedgingBase::update_fund_ratio();
  const HedgeLeg& swap = swap_leg();
  if (swap.fund_ratio) now_fund_ratio = swap.fund_ratio;
  if (swap.fund_time) now_fund_time = swap.fund_time;
}

// ---- the spread pass ----

void HedgingBase::check_ratio_pass(bool&) {
  if ((primary_figures.open_sheet <= 0 || secondary_figures.open_sheet <= 0) && is_only_close && !order_locked() &&
      !auto_balance) {
    core.run_state = false;
    return;
  }
  const Book primary_book = primary.dao->get_book_price();
  const Book secondary_book = secondary.dao->get_book_price();
  if (!is_usable(primary_book) || !is_usable(secondary_book)) return;
  const double primary_bid = primary_book->bids.front().price;
  const double primary_ask = primary_book->asks.front().price;
  const double secondary_bid = secondary_book->bids.front().price;
  const double secondary_ask = secondary_book->asks.front().price;
  const auto ratio_of = [this](double numerator, double denominator) {
    return lib::number_util::plain_round(numerator / denominator - 1, ratio_precision);
  };
  const std::string coin = primary.order->coin_name.value_or("None");
  if (high) {
    high_open_ratio = ratio_of(primary_bid, secondary_ask);
    high_close_ratio = ratio_of(primary_ask, secondary_bid);
    send_spread_ratio(*high_open_ratio, *high_close_ratio,
                      lib::pyformat(HIGH_RATIO_LOG, coin, common::hedging_base::number_text(*high_open_ratio),
                                    common::hedging_base::number_text(*high_close_ratio)));
  } else if (low) {
    low_open_ratio = ratio_of(primary_ask, secondary_bid);
    low_close_ratio = ratio_of(primary_bid, secondary_ask);
    send_spread_ratio(*low_open_ratio, *low_close_ratio,
                      lib::pyformat(LOW_RATIO_LOG, coin, common::hedging_base::number_text(*low_open_ratio),
                                    common::hedging_base::number_text(*low_close_ratio)));
  }
  const std::int64_t now_time = core.clocks.wall_ms();
  const auto stale = [&](const Book& book, const HedgeLeg& leg) {
    const bool market = is_market(book);
    if (!(book->time + (market ? book_market_timeout : book_timeout) < now_time)) return false;
    lib::log_util::info(lib::pyformat("%s %s %s 深度数据超时 %s %s", leg.order->coin_name.value_or("None"), leg.role,
                                      market ? "market" : "other", book->time, now_time));
    return true;
  };
  if (stale(primary_book, primary) || stale(secondary_book, secondary)) return;
  if (!now_fund_ratio) return;
  const double fund = *now_fund_ratio;

  double check_close_ratio = *close_pct;
  const double quick = std::abs(conf::process_config::get().quick_close_ratio);
  if (high) {
    high_open_number = *high_open_ratio > *open_pct ? high_open_number + 1 : 0;
    if (is_only_close && is_quick_close) check_close_ratio = quick;
    high_close_number = *high_close_ratio < check_close_ratio ? high_close_number + 1 : 0;
  } else if (low) {
    low_open_number = *low_open_ratio < *open_pct ? low_open_number + 1 : 0;
    if (is_only_close && is_quick_close) check_close_ratio = lib::number_util::plain_round(0 - quick, 8);
    low_close_number = *low_close_ratio > check_close_ratio ? low_close_number + 1 : 0;
  }
  const bool is_check_fund = now_fund_time && *now_fund_time > now_time &&
                             *now_fund_time - now_time < fund_check_interval;
  const std::int64_t elapsed = now_time % FUND_PERIOD_MS;
  const bool fund_op = FUND_QUIET_MS < elapsed && elapsed < FUND_PERIOD_MS - FUND_QUIET_MS;
  if (!fund_op) return;
  const bool fund_close = close_fund_ratio && is_check_fund && fund < *close_fund_ratio;
  const auto closing = [&](std::int64_t count, Operation operation, double primary_price, double secondary_price) {
    if (count >= max_number) {
      decide({operation, primary_price, secondary_price, check_close_ratio, check_close_ratio, fund, close_fund_ratio});
    } else if (fund_close) {
      decide({operation, primary_price, secondary_price, std::nullopt, check_close_ratio, fund, close_fund_ratio});
    }
  };
  if (high) {
    if (high_open_number >= max_number && fund > *open_fund_ratio && !is_only_close) {
      decide({Operation::open_high, primary_bid, secondary_ask, open_pct, open_pct, fund, open_fund_ratio});
    }
    closing(high_close_number, Operation::close_high, primary_ask, secondary_bid);
  } else if (low) {
    if (low_open_number >= max_number && fund > *open_fund_ratio && !is_only_close) {
      decide({Operation::open_low, primary_ask, secondary_bid, open_pct, open_pct, fund, open_fund_ratio});
    }
    closing(low_close_number, Operation::close_low, primary_bid, secondary_ask);
  }
}

// ---- the decisions ----

asio::awaitable<void> HedgingBase::run_decision(Decision decision) {
  const auto self = shared_from_this();
  if (auto_balance || need_auto_balance || lock_kept || !is_position_equal) {
    const auto flag = [](bool value) { return value ? "True" : "False"; };
    lib::log_util::info(lib::pyformat(STATE_ERROR_LOG, primary.order->coin_name.value_or("None"),
                                      flag(auto_balance), flag(need_auto_balance), flag(lock_kept),
                                      flag(is_position_equal)));
    co_return;
  }
  if (!lock_for_order()) co_return;
  const bool is_open = decision.operation == Operation::open_high || decision.operation == Operation::open_low;
  std::exception_ptr failure;
  try {
    switch (decision.operation) {
      case Operation::open_high:
        co_await _open_high(decision);
        break;
      case Operation::close_high:
        co_await _close_high(decision);
        break;
      case Operation::open_low:
        co_await _open_low(decision);
        break;
      case Operation::close_low:
        co_await _close_low(decision);
        break;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    unlock_for_order();
    co_return;
  }
  try {
    const std::string error = lib::exception_util::get_msg(failure);
    // A failed operation latches: the lock stays taken and every later
    // decision is refused. The loop's end does not wait for this lock.
    lock_kept = true;
    primary.order->send_log(Json(std::string(is_open ? lk::OPEN_ERROR : lk::CLOSE_ERROR)), std::nullopt,
                            "processError", Json{{"error", error}},
                            std::string(is_open ? OPEN_ERROR_LOG : CLOSE_ERROR_LOG) + error);
  } catch (...) {
    lock_kept = false;
    unlock_for_order();
    throw;
  }
}

asio::awaitable<void> HedgingBase::_open_high(Decision) { co_return; }
asio::awaitable<void> HedgingBase::_close_high(Decision) { co_return; }
asio::awaitable<void> HedgingBase::_open_low(Decision) { co_return; }
asio::awaitable<void> HedgingBase::_close_low(Decision) { co_return; }

// ---- reports ----

namespace {

asio::awaitable<void> deliver_ratio(std::weak_ptr<lib::request_channel::RequestChannel> conn_dao, Json record) {
  const auto channel = conn_dao.lock();
  if (!channel) co_return;
  co_await channel->connect_send_log(std::move(record), "autoRatio", false);
}

}  // namespace

void HedgingBase::send_spread_ratio(double open_ratio, double close_ratio, const std::string& print_str) {
  Json record{{"open_ratio", common::hedging_base::percent_text(open_ratio, ratio_precision)},
              {"close_ratio", common::hedging_base::percent_text(close_ratio, ratio_precision)}};
  if (!print_str.empty()) lib::log_util::info(print_str);
  hand_off(deliver_ratio(conn_dao, std::move(record)), "send ratio");
}

void HedgingBase::send_for_condition(const Decision& decision) const {
  struct Notice {
    std::string_view key;
    std::string_view text;
  };
  static constexpr Notice notices[] = {
      {lk::OPEN_HIGH_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足开仓条件: 价差率>%s%% 且 资金费率>%s%%, 开始下单开仓"},
      {lk::CLOSE_HIGH_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足平仓条件: 价差率<%s%% 或 资金费率<%s%%, 开始下单平仓"},
      {lk::OPEN_LOW_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足开仓条件: 价差率<%s%% 且 资金费率>%s%%, 开始下单开仓"},
      {lk::CLOSE_LOW_BY_RATIO_AND_FUND,
       "当前价差率%s%%, 资金费率%s%%, 满足平仓条件: 价差率>%s%% 或 资金费率<%s%%, 开始下单平仓"},
  };
  const Notice& notice = notices[static_cast<int>(decision.operation)];
  using lib::number_util::plain_round;
  const double spread = plain_round(decision.primary_price / decision.secondary_price - 1, ratio_precision);
  const double ratio = plain_round(spread * 100, ratio_precision);
  const double limit = plain_round(decision.ratio_limit.value_or(0) * 100, ratio_precision);
  const double fund = plain_round(decision.fund_ratio.value_or(0) * 100, 8);
  const double fund_limit = plain_round(decision.fund_ratio_limit.value_or(0) * 100, 8);
  using common::hedging_base::number_text;
  primary.order->send_log(
      Json(std::string(notice.key)), std::nullopt, "log",
      Json{{"ratio", ratio}, {"fund_ratio", fund}, {"ratio_limit", limit}, {"fund_ratio_limit", fund_limit}},
      lib::pyformat(notice.text, number_text(ratio), number_text(fund), number_text(limit), number_text(fund_limit)));
}

std::int64_t HedgingBase::get_year_interval(std::int64_t now_seconds) {
  const std::time_t now = static_cast<std::time_t>(now_seconds);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  const auto new_year = [](int year) {
    std::tm start{};
    start.tm_year = year - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&start));
  };
  const int year = local.tm_year + 1900;
  return new_year(year + 1) - new_year(year);
}

double HedgingBase::get_fund_year_income(double fund, std::int64_t now_seconds) const {
  const lib::decimal_util::Value product =
      lib::decimal_util::mul(Json(fund), Json(get_year_interval(now_seconds)), assets_precision);
  return lib::decimal_util::div_not_none(product, Json(28800), assets_precision, false, false, true).to_double();
}

double HedgingBase::get_total_use() const {
  return lib::number_util::plain_round(primary_figures.open_currency / primary_leverage +
                                           secondary_figures.open_currency / secondary_leverage,
                                       assets_precision);
}

double HedgingBase::get_income_24H(std::int64_t now_seconds) const {
  const std::int64_t window_start = now_seconds - (now_seconds % 28800) - 86400;
  double income = 0;
  for (auto entry = fund_list.begin(); entry != fund_list.end(); ++entry) {
    const std::int64_t time = std::stoll(entry.key());
    if (time > window_start) {
      income = lib::number_util::plain_round(income + get_number(entry.value(), 0.0).value_or(0), assets_precision);
    }
  }
  return income;
}

Json HedgingBase::status_record() const {
  const std::int64_t now_seconds = core.clocks.wall_seconds();
  const auto [currency_now, net_income] = get_now_currency_and_net_income();
  (void)currency_now;
  const double income = get_total_income();
  const std::int64_t created = create_time && *create_time > 0 ? *create_time / 1000 : now_seconds;
  std::int64_t run_interval = now_seconds - created;
  double apy = 0;
  if (run_interval > 0) {
    run_interval = std::max<std::int64_t>(run_interval, 28800);
    if (total_open_trade == 0) throw std::domain_error("float division by zero");
    apy = lib::number_util::plain_round(
        income * static_cast<double>(get_year_interval(now_seconds)) / static_cast<double>(run_interval) /
            total_open_trade,
        6);
  }
  const auto leg_info = [this](const HedgeLeg& leg, double leverage) {
    const LegFigures& f = &leg == &primary ? primary_figures : secondary_figures;
    return Json{{"identifier", leg.identifier}, {"symbol", leg.symbol},
                {"leverage", leverage},         {"currency_init", f.currency_init},
                {"currency_now", f.currency_now}, {"coin_init", f.coin_init},
                {"coin_now", f.coin_now},       {"open_currency", f.open_currency},
                {"open_coin", f.open_coin},     {"open_sheet", f.open_sheet},
                {"open_price", f.open_price}};
  };
  const auto optional_number = [](const std::optional<double>& value) { return value ? Json(*value) : Json(); };
  Json record = Json::object();
  record["open_ratio"] = optional_number(open_pct);
  record["close_ratio"] = optional_number(close_pct);
  record["open_fund_ratio"] = optional_number(open_fund_ratio);
  record["close_fund_ratio"] = optional_number(close_fund_ratio);
  record["trade"] = optional_number(open_trade);
  record["decrease_ratio"] = decrease_ratio;
  record["decrease_leverage"] = lib::number_util::plain_round(decrease_ratio * 100, ratio_precision);
  record["create_time"] = create_time ? Json(*create_time) : Json();
  record["fund_income_time"] = fund_income_time;
  record["fund_income"] = fund_income;
  record["fund_income_left_coin"] = fund_income_left_coin;
  record["total_income"] = income;
  record["net_income"] = net_income;
  record["income_24H"] = get_income_24H(now_seconds);
  record["apy"] = apy;
  record["total_open_trade"] = total_open_trade;
  record["total_use_trade"] = get_total_use();
  record["left_trade"] = get_left_trade();
  record["fund_list"] = lib::json_util::encode(fund_list, "{}");
  record["is_only_close"] = is_only_close;
  record["is_quick_close"] = is_quick_close;
  record["primary"] = leg_info(primary, primary_leverage);
  record["secondary"] = leg_info(secondary, secondary_leverage);
  return record;
}

asio::awaitable<void> HedgingBase::send_info() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Json record = status_record();
    if (const auto channel = conn_dao.lock()) co_await channel->connect_send_info(std::move(record), "autoInfo");
  } catch (const CommonException&) {
    co_return;
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (!failure || !primary.order) co_return;
  const std::string error = lib::exception_util::get_msg(failure);
  primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(PROCESS_ERROR_LOG, error));
}

asio::awaitable<void> HedgingBase::send_warn(double fund) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    using lib::number_util::plain_round;
    const double income = fund;
    const double year_income = get_fund_year_income(income, core.clocks.wall_seconds());
    const double total_use = get_total_use();
    const double total_input = total_use > 0 ? total_use : total_open_trade;
    const double apy = plain_round(year_income / total_input, 6);
    const std::string currency = primary.order->currency_name.value_or("");
    const double total = get_total_income();
    const double net_income = get_now_currency_and_net_income().second;
    Json data{{"income", income}, {"apy", apy}, {"total_income", total}, {"net_profit", net_income},
              {"currency", currency}};
    const double format_income = plain_round(income, 4);
    const double format_apy = plain_round(apy * 100, 2);
    const double format_total = plain_round(total, 4);
    const double format_net = plain_round(net_income, 4);
    using common::hedging_base::number_text;
    primary.order->send_log(
        Json(std::string(lk::FUND_INCOME)), std::string(), "log",
        Json{{"income", format_income},
             {"currency", currency},
             {"apy", format_apy},
             {"total_income", format_total},
             {"net_income", format_net}},
        lib::pyformat("本次资金费收益: %s%s, 本次年化: %s%%, 累计收益%s%s, 净利润: %s%s", number_text(format_income), currency,
                      number_text(format_apy), number_text(format_total), currency, number_text(format_net),
                      currency));
    if (const auto channel = conn_dao.lock()) co_await channel->connect_send_warning(std::move(data), "autoFund");
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const std::string error = lib::exception_util::get_msg(failure);
  primary.order->send_log(Json(std::string(lk::PROCESS_ERROR)), std::string(), "processError",
                          Json{{"error", error}}, lib::pyformat(PROCESS_ERROR_LOG, error));
}

void HedgingBase::send_sell_fund(double amount, const std::string& coin) const {
  primary.order->send_log(Json(std::string(lk::SELL_FUND)), std::nullopt, "log", Json{{"amount", amount}, {"coin", coin}},
                          lib::pyformat("资金费收益达到%s %s", common::hedging_base::number_text(amount), coin));
}

// ---- live reconfiguration ----

void HedgingBase::refuse(std::string_view log_key, std::string_view line, Json log_params) const {
  primary.order->send_log(Json(std::string(log_key)), std::string(), "error", std::move(log_params),
                          std::string(line));
}

asio::awaitable<void> HedgingBase::reset_conf(Json new_params) {
  if (!new_params.is_object()) co_return;
  const auto read = [&new_params](const char* key) {
    return new_params.contains(key) ? get_number(new_params[key]) : std::nullopt;
  };
  const double open_value = read("open_ratio").value_or(open_pct.value());
  const double close_value = read("close_ratio").value_or(close_pct.value());
  if (!is_only_close && high && open_value <= close_value) {
    {
    refuse(lk::OPEN_RATIO_LESS_THAN_CLOSE_RATIO, OPEN_LESS_MSG, nullptr);
    co_return;
  }
  }
  if (!is_only_close && !high && low && open_value >= close_value) {
    {
    refuse(lk::OPEN_RATIO_MORE_THAN_CLOSE_RATIO, OPEN_MORE_MSG, nullptr);
    co_return;
  }
  }
  const double open_fund = read("open_fund_ratio").value_or(open_fund_ratio.value());
  const double close_fund = read("close_fund_ratio").value_or(close_fund_ratio.value());
  if (!is_only_close && open_fund < close_fund) {
    {
    refuse(lk::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO, OPEN_FUND_LESS_MSG, nullptr);
    co_return;
  }
  }
  const double trade = read("trade").value_or(open_trade.value());
  const std::string currency = secondary.order->currency_name.value_or("");
  if (trade > static_cast<double>(max_open_trade)) {
    {
    refuse(lk::OPEN_TRADE_ERROR, lib::pyformat(OPEN_TRADE_MSG, max_open_trade, currency),
                     Json{{"trade", max_open_trade}, {"currency", currency}});
    co_return;
  }
  }
  if (trade > total_open_trade) {
    {
    refuse(lk::OPEN_TRADE_MORE_THAN_TOTAL_TRADE, OPEN_MORE_THAN_TOTAL_MSG, nullptr);
    co_return;
  }
  }
  double decrease = decrease_ratio;
  if (const std::optional<double> given = read("decrease_ratio")) {
    decrease = *given;
  } else if (const std::optional<double> leverage = read("decrease_leverage")) {
    decrease = *leverage > 1 ? lib::number_util::plain_round(*leverage / 100, ratio_precision) : *leverage;
  }
  if (decrease > max_decrease_ratio || decrease < min_decrease_ratio) {
    const auto [low_bound, high_bound] = decrease_bounds(min_decrease_ratio, max_decrease_ratio);
    {
    refuse(lk::DECREASE_RATIO_ERROR, lib::pyformat(DECREASE_RATIO_MSG, low_bound, high_bound),
                     Json{{"min_ratio", low_bound}, {"max_ratio", high_bound}});
    co_return;
  }
  }
  const Json raw_number = new_params.contains("number") ? new_params["number"] : Json();
  const std::optional<std::int64_t> count = get_int(raw_number);
  if (!count || *count < 1) {
    {
    refuse(lk::NUMBER_ERROR, lib::pyformat(NUMBER_ERROR_MSG, raw_number), Json{{"number", raw_number}});
    co_return;
  }
  }
  close_pct = close_value;
  open_pct = open_value;
  open_fund_ratio = open_fund;
  close_fund_ratio = close_fund;
  open_trade = trade;
  decrease_ratio = decrease;
  max_number = *count;
}

// ---- commands ----

void HedgingBase::close_and_exit() { is_only_close = true; }

void HedgingBase::quick_close() {
  if (is_only_close) is_quick_close = true;
}

void HedgingBase::cancel_close_exit() {
  if (core.run_state) {
    is_only_close = false;
    is_quick_close = false;
    return;
  }
  primary.order->send_log(Json(std::string(lk::CANCEL_CLOSE_STOP_ERROR)), std::string(), "error", nullptr,
                          std::string(CANCEL_CLOSE_STOP_ERROR_LOG));
}

asio::awaitable<void> HedgingBase::add_assets(Json command) {
  const auto self = shared_from_this();
  const std::optional<double> add =
      command.is_object() && command.contains("add_assets") ? get_number(command["add_assets"]) : std::nullopt;
  if (!add) param_error("add_assets");
  if (*add <= 0) co_return;
  try {
    co_await change_open_trade(*add);
  } catch (const CommonException& e) {
    if (!e.get_log_key()) co_return;
    const Json& given = e.get_params();
    const Json log_params = given.is_object() && !given.empty() ? given : Json();
    primary.order->send_log(Json(*e.get_log_key()), std::string(), "error", log_params, e.get_message());
  }
}

asio::awaitable<void> HedgingBase::change_open_trade(double) { co_return; }

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_base
