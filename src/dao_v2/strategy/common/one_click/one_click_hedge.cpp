// The one-click hedge's construction, its init and the margin-mode step.
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"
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

constexpr std::string_view OPEN_FUND_LESS_MSG = "开仓资金费率需要大于平仓资金费率";
constexpr std::string_view TOTAL_TRADE_MSG = "投入总额不能大于 %s %s";
constexpr std::string_view OPEN_TRADE_MSG = "单次下单金额不能大于 %s %s";
constexpr std::string_view OPEN_MORE_THAN_TOTAL_MSG = "单次下单金额不能大于投入总额";
// The doubled percent signs come out of pyformat as literal ones, so the two bounds filled in here
// must already be in percent.
constexpr std::string_view DECREASE_RATIO_MSG = "距强平价百分比需要在%s%%和%s%%之间";
constexpr std::string_view OPEN_LESS_MSG = "开仓价差率需要大于平仓价差率";
constexpr std::string_view OPEN_MORE_MSG = "开仓价差率需要小于平仓价差率";
constexpr std::string_view MARGIN_TYPE_FAIL = "getMarginTypeFail";
constexpr std::string_view MARGIN_TYPE_FAIL_MSG = "获取保证金模式失败";
constexpr std::string_view ADJUST_MARGIN_TYPE = "adjustMarginType";
constexpr std::string_view ADJUST_MARGIN_TYPE_MSG = "保证金模式调整为全仓模式";

// The flag parameters: true, the text "true" or a number equal to 1.
bool is_true(const Json& value) {
  // The match is exact: the text "1" or "True" leaves a flag off.
  return value == Json(true) || value == Json("true") || (value.is_number() && value == Json(1));
}

// A value that is no text, a missing side included, throws here and reaches init as an unexpected
// error. The unsigned char parameter keeps tolower defined for bytes above 127.
std::string lower(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("a text was expected, got " + value.dump());
  std::string text = value.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string text(const Json& value) { return lib::value_text::str(value); }

// Refused leaves its params null when it has none, while the exception gets an empty map in that
// case, so null is turned into one here.
[[noreturn]] void refuse_init(const Refused& refused) {
  refuse_with(refused.text, refused.log_key, refused.code,
              refused.params.is_null() ? Json::object() : refused.params);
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

// The limits and book ages from the policy overwrite the defaults, so init, the passes and the
// live reset read plain members instead of asking for the generation.
OneClickHedge::OneClickHedge(Json params_, std::weak_ptr<StrategyMaster> master_, const OneClickPolicy& policy_)
    : hedging_base::HedgingBase(std::move(params_), std::move(master_)), policy(policy_) {
  request_origin = conf::process_config::ProcessConfig::auto_request_origin;
  max_number = 3;
  max_total_trade = policy.generation.max_total_trade;
  book_timeout = policy.generation.book_timeout;
  book_market_timeout = policy.generation.book_market_timeout;
  is_equal_amount = true;
  if (policy.generation.watches_no_opening) {
    long_no_open_key = std::string(lk::LONG_NO_OPEN);
    long_no_open_log = std::string(first_gen_hedge::FIRST_GEN_LONG_NO_OPEN_LOG);
  }
  // The spread pass is a plain function and cannot await. Calling run_decision only creates the
  // coroutine, and hand_off takes it from there, so the pass goes on without waiting for the
  // orders.
  decide = [this](Decision decision) { hand_off(run_decision(decision), "decision"); };
}

// ---- initialisation ----

namespace {

// The saved figures of the hedge a start reads back (0 when absent or no
// number), and the generations that keep them.
struct SavedRow {
  const char* key;
  double OneClickHedge::*field;
  bool first_only;
};
// The read loop in read_settings walks this table through member pointers. For the second
// generation the rows marked true are skipped, and those fields keep their initial 0.
constexpr SavedRow SAVED_ROWS[] = {
    {"fee_cost", &OneClickHedge::fee_cost, true},
    {"net_income", &OneClickHedge::net_income, true},
    {"fund_income_left_coin", &OneClickHedge::fund_income_left_coin, false},
    {"fund_income", &OneClickHedge::fund_income, false},
    {"total_income", &OneClickHedge::total_income, false},
};

// min and max of the distance to liquidation, in percent, two places.
std::pair<double, double> decrease_bounds(double min_ratio, double max_ratio) {
  // With the default bounds 0.05 and 0.2 this gives 5 and 20, the figures put into the refusal's
  // text and params.
  return {lib::decimal_util::mul(Json(min_ratio), Json(100), 2, false, false, true).to_double(),
          lib::decimal_util::mul(Json(max_ratio), Json(100), 2, false, false, true).to_double()};
}

// Null matches none of the three words, so a missing type is treated like an unknown one and the
// caller keeps its default.
bool is_price_type(const Json& value) { return value == "market" || value == "maker" || value == "over"; }

}  // namespace

const std::vector<FigureRow>& figure_rows() {
  // Built on the first call and shared afterwards, so the reference handed out stays valid. The
  // last five rows are the ones a second-generation hedge neither needs nor reads back.
  static const std::vector<FigureRow> rows = {
      {"currency_init", &LegFigures::currency_init, false}, {"currency_now", &LegFigures::currency_now, false},
      {"coin_init", &LegFigures::coin_init, false},         {"coin_now", &LegFigures::coin_now, false},
      {"open_currency", &LegFigures::open_currency, false}, {"open_coin", &LegFigures::open_coin, false},
      {"open_sheet", &LegFigures::open_sheet, false},       {"open_price", &LegFigures::open_price, false},
      {"open_coin_fee", &LegFigures::open_coin_fee, true},  {"open_currency_fee", &LegFigures::open_currency_fee, true},
      {"close_currency", &LegFigures::close_currency, true}, {"close_coin", &LegFigures::close_coin, true},
      {"close_price", &LegFigures::close_price, true},
  };
  return rows;
}

// keeps(false) is true for both generations, so keeps(true) also serves as the test for the first
// generation.
bool OneClickHedge::keeps(bool first_only) const {
  return !first_only || policy.generation.generation == Generation::first;
}

// Only the levels above the last name are walked here, to tell a malformed record from a missing
// key. The lookup itself, and what is_must does about an absent value, stay with get_params.
const Json& OneClickHedge::param_at(const std::string& key, bool is_must) const {
  // A level that is no map is no missing key but a malformed record.
  const Json* level = &params;
  std::size_t begin = 0;
  // For "primary.side" the first round finds "primary" and moves into it. The second finds no
  // further dot and hands the whole key to get_params. If "primary" holds a number, the loop
  // condition ends the walk instead.
  for (std::size_t dot = key.find('.'); level->is_object(); dot = key.find('.', begin)) {
    if (dot == std::string::npos) return get_params(key, is_must);
    const auto found = level->find(key.substr(begin, dot - begin));
    if (found == level->end() || found->is_null()) return get_params(key, is_must);
    level = &*found;
    begin = dot + 1;
  }
  // The position begin is one past the last dot passed, so for "primary.side" it is 8 and the
  // message names "primary". It is 0 when the parameters themselves are no map, and the name is
  // then empty.
  throw std::invalid_argument("the parameter " + key.substr(0, begin == 0 ? 0 : begin - 1) + " is no map");
}

asio::awaitable<void> OneClickHedge::init(bool) {
  // Holds the hedge alive while the coroutine is suspended on building the legs' orders.
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await read_settings();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) init_failed(failure);
}

// The order of the steps matters: the close-only flag comes before the funding and spread checks,
// the total before the check of one order, the legs before the texts that name the currency, and
// the direction before the spreads. Fields are set along the way, so a refusal leaves the earlier
// ones changed.
asio::awaitable<void> OneClickHedge::read_settings() {
  time_for_cal_no_open = core.clocks.wall();
  // The second generation asks for the thresholds before the amount; the
  // first asks for the amount first and checks the thresholds after it.
  const bool thresholds_first = !keeps(true);
  // With is_must set, a missing threshold is refused right here. Without it the value stays none
  // until the checks below, after the amount has been asked for.
  open_pct = get_number(param_at("open_ratio", thresholds_first));
  close_pct = get_number(param_at("close_ratio", thresholds_first));
  open_fund_ratio = get_number(param_at("open_fund_ratio", thresholds_first));
  close_fund_ratio = get_number(param_at("close_fund_ratio", thresholds_first));
  open_trade = get_number(param_at("trade", true));
  if (keeps(true)) {
    const auto given = params.is_object() ? params.find("version") : params.end();
    version = given != params.end() && given->is_string() ? given->get<std::string>() : std::string("v1");
  }
  for (const SavedRow& row : SAVED_ROWS) {
    if (keeps(row.first_only)) this->*row.field = get_number(param_at(row.key), 0.0).value_or(0);
  }
  // The later dereferences of these optionals rely on param_error leaving this coroutine.
  if (!open_pct) param_error("open_ratio");
  if (!close_pct) param_error("close_ratio");
  if (!open_fund_ratio) param_error("open_fund_ratio");
  if (!close_fund_ratio) param_error("close_fund_ratio");
  if (!open_trade || *open_trade <= 0) param_error("trade");
  // Both flags can only be switched on here. The close-only flag has to be known by now, because
  // funds_refused and spreads_refused let everything pass under it.
  if (is_true(param_at("is_only_close"))) is_only_close = true;
  if (is_true(param_at("is_quick_close"))) is_quick_close = true;
  if (const auto refused = funds_refused(*open_fund_ratio, *close_fund_ratio)) refuse_init(*refused);
  const std::optional<double> total = get_number(param_at("total_trade"));
  if (!total || *total <= 0) param_error("total_trade");
  total_open_trade = *total;
  // Only the first generation falls back on the distance in percent.
  const std::optional<double> leverage =
      keeps(true) ? get_number(param_at("decrease_leverage")) : std::optional<double>();
  // The given ratio wins, then the leverage, then 0.1. The result is checked against its bounds
  // only after the legs are built.
  decrease_ratio = decrease_of(get_number(param_at("decrease_ratio")), leverage, 0.1);
  // Without a count the 3 set by the constructor stays.
  if (const std::optional<std::int64_t> count = get_int(param_at("number"))) {
    // A count of 0 or less would act on every pass, or on none.
    if (*count <= 0) param_error("number");
    max_number = *count;
  }

  for (HedgeLeg* leg : {&primary, &secondary}) {
    leg->identifier = param_at(leg->name_of("identifier"), true);
    leg->api_key_id = param_at(leg->name_of("api_key_id"), true);
    // The order object must exist before the lines below, which take its data access, set its
    // slips and fall back on its symbol.
    leg->order = co_await create_leg_order(*leg, text(leg->identifier));
    leg->dao = leg->order->dao;
    leg->over = get_number(param_at(leg->name_of("over")));
    if (leg->over) {
      // An "over" of 0.002 makes the factors 1.002 for buying and 0.998 for selling. Without one
      // the order keeps its own slips.
      leg->order->bid_taker_slip = 1 + *leg->over;
      leg->order->ask_taker_slip = 1 - *leg->over;
    }
    const Json& symbol = param_at(leg->name_of(policy.generation.symbol_key));
    leg->symbol = symbol.is_null() ? Json(leg->order->symbol) : symbol;
    LegFigures& figure = figures(*leg);
    for (const FigureRow& row : figure_rows()) {
      if (keeps(row.first_only)) figure.*row.field = get_number(param_at(leg->name_of(row.key)), 0.0).value_or(0);
    }
    // Read once, on the primary's turn. Just the text "1" turns balancing on; the number 1 or true
    // gives "0".
    if (leg == &primary && keeps(true)) {
      const Json& balancing = param_at("is_auto_balance");
      is_auto_balance = balancing == "1" ? "1" : "0";
    }
  }

  // An absent creation time stays none instead of 0, because the balance upload depends on there
  // being one.
  create_time = get_int(param_at("create_time"));
  fund_income_time = get_int(param_at("fund_income_time"), 0).value_or(0);
  const Json& kept_list = param_at("fund_list");
  // The list may come as a map or as its JSON text. Anything else becomes an empty map, since the
  // funding pass later writes its entries by key.
  const Json decoded = kept_list.is_string() ? lib::json_util::decode(kept_list.get<std::string>()) : kept_list;
  fund_list = decoded.is_object() ? decoded : Json::object();

  // The currency comes from the secondary's order, so this limit can be told only after the leg
  // loop. A total equal to the limit passes.
  const std::string currency = secondary.order->currency_name.value_or("");
  if (total_open_trade > static_cast<double>(max_total_trade)) {
    refuse_init({lk::TOTAL_TRADE_ERROR, lc::TOTAL_TRADE_ERROR, lib::pyformat(TOTAL_TRADE_MSG, max_total_trade, currency),
                 Json{{"trade", max_total_trade}, {"currency", currency}}});
  }
  if (const auto refused = trade_refused(*open_trade)) refuse_init(*refused);
  if (const auto refused = decrease_refused(decrease_ratio)) refuse_init(*refused);
  const std::string primary_side = lower(param_at("primary.side", true));
  const std::string secondary_side = lower(param_at("secondary.side", true));
  // Selling the primary and buying the secondary is direction high, the reverse is low. Two equal
  // sides, or a word other than "ask" and "bid", end in the refusal below.
  if (primary_side == "ask" && secondary_side == "bid") {
    high = true;
  } else if (primary_side == "bid" && secondary_side == "ask") {
    low = true;
  } else {
    refuse_init({lk::THE_SAME_ORDER_SIDE, lc::THE_SAME_ORDER_SIDE, std::string(hedging_base::SAME_SIDE_MSG)});
  }
  primary.side = primary_side;
  secondary.side = secondary_side;
  // Needs the direction settled above: with neither flag set spreads_refused would let any pair
  // through.
  if (const auto refused = spreads_refused(*open_pct, *close_pct)) refuse_init(*refused);
  // The opening price types by the legs' roles: the sold leg is the swap.
  const Json& primary_type = param_at("primary.price_type");
  const Json& secondary_type = param_at("secondary.price_type");
  const Json& swap_type = high ? primary_type : secondary_type;
  const Json& spot_type = high ? secondary_type : primary_type;
  // An unknown or missing type keeps the member's default, "over" for the swap and "maker" for the
  // spot leg. The closing types are not read here.
  if (is_price_type(swap_type)) swap_open_price_type = swap_type.get<std::string>();
  if (is_price_type(spot_type)) spot_open_price_type = spot_type.get<std::string>();
}

std::optional<Refused> OneClickHedge::spreads_refused(double open_value, double close_value) const {
  if (is_only_close) return std::nullopt;
  const bool equal_passes = policy.generation.equal_spreads_pass;
  // In direction high, opening at 0.003 and closing at 0.001 passes, and the reverse is refused.
  // In direction low the order is mirrored. Two spreads of 0.002 pass for the first generation and
  // are refused for the second.
  if (high && (equal_passes ? open_value < close_value : open_value <= close_value)) {
    return Refused{lk::OPEN_RATIO_LESS_THAN_CLOSE_RATIO, lc::OPEN_RATIO_LESS_THAN_CLOSE_RATIO,
                   std::string(OPEN_LESS_MSG)};
  }
  if (!high && low && (equal_passes ? open_value > close_value : open_value >= close_value)) {
    return Refused{lk::OPEN_RATIO_MORE_THAN_CLOSE_RATIO, lc::OPEN_RATIO_MORE_THAN_CLOSE_RATIO,
                   std::string(OPEN_MORE_MSG)};
  }
  return std::nullopt;
}

std::optional<Refused> OneClickHedge::funds_refused(double open_fund, double close_fund) const {
  // Unlike the spreads, this rule is the same in both directions, and equal limits pass in both
  // generations.
  if (is_only_close || open_fund >= close_fund) return std::nullopt;
  return Refused{lk::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO, lc::OPEN_FUND_RATIO_LESS_THAN_CLOSE_FUND_RATIO,
                 std::string(OPEN_FUND_LESS_MSG)};
}

std::optional<Refused> OneClickHedge::trade_refused(double trade) const {
  // The fixed cap is tested first, so an amount above both limits is told as above the cap. With
  // the cap at 10000 and a total of 300, an order of 500 gets the second refusal and one of 300
  // passes.
  if (trade > static_cast<double>(max_open_trade)) {
    const std::string currency = secondary.order->currency_name.value_or("");
    return Refused{lk::OPEN_TRADE_ERROR, lc::OPEN_TRADE_ERROR, lib::pyformat(OPEN_TRADE_MSG, max_open_trade, currency),
                   Json{{"trade", max_open_trade}, {"currency", currency}}};
  }
  if (trade > total_open_trade) {
    return Refused{lk::OPEN_TRADE_MORE_THAN_TOTAL_TRADE, lc::OPEN_TRADE_MORE_THAN_TOTAL_TRADE,
                   std::string(OPEN_MORE_THAN_TOTAL_MSG)};
  }
  return std::nullopt;
}

std::optional<Refused> OneClickHedge::decrease_refused(double decrease) const {
  // Both bounds are allowed values. Written as the condition for passing, the test also refuses a
  // value that is not a number.
  if (decrease <= max_decrease_ratio && decrease >= min_decrease_ratio) return std::nullopt;
  const auto [low_bound, high_bound] = decrease_bounds(min_decrease_ratio, max_decrease_ratio);
  return Refused{lk::DECREASE_RATIO_ERROR, lc::DECREASE_RATIO_ERROR,
                 lib::pyformat(DECREASE_RATIO_MSG, low_bound, high_bound),
                 Json{{"min_ratio", low_bound}, {"max_ratio", high_bound}}};
}

double OneClickHedge::decrease_of(std::optional<double> ratio, std::optional<double> leverage,
                                  double otherwise) const {
  if (ratio) return *ratio;
  if (!leverage) return otherwise;
  // A leverage of 10 is taken as percent and becomes 0.1, while 0.15 stays as it is. Exactly 1 is
  // not divided and, with the default bounds, is refused afterwards as too large.
  return *leverage > 1 ? lib::number_util::plain_round(*leverage / 100, ratio_precision) : *leverage;
}

asio::awaitable<bool> OneClickHedge::change_to_crossed(bool) {
  const auto self = shared_from_this();
  HedgeLeg* leg = high ? &primary : (low ? &secondary : nullptr);
  // Before init has settled a direction there is no sold leg to switch, and the step counts as
  // done.
  if (!leg) co_return true;
  const Json answer = co_await leg_margin_mode(*leg);
  // An answer that is no map means the mode could not be read. The start must not go on with an
  // unknown mode, so the reason goes into stop_params.
  if (!answer.is_object()) {
    leg->order->send_log(Json(std::string(MARGIN_TYPE_FAIL)), std::string(), "error", nullptr,
                         std::string(MARGIN_TYPE_FAIL_MSG));
    stop_params = Json{{"log_key", MARGIN_TYPE_FAIL}, {"log_type", "error"}};
    co_return false;
  }
  // The contains test has to come first, as indexing a const Json requires the key to exist. Any
  // mode other than "isolated", or none named, needs no switch.
  if (answer.contains("margin_mode") && answer["margin_mode"] == "isolated") {
    leg->order->send_log(Json(std::string(ADJUST_MARGIN_TYPE)), std::string(), "log", nullptr,
                         std::string(ADJUST_MARGIN_TYPE_MSG));
    const Json switched = co_await leg_to_crossed(*leg, &stop_params);
    // Just false or 0 counts as a refused switch, and stop_params then keeps what the hook wrote.
    // After any other answer it is emptied, so that a later stop does not carry a stale reason.
    if (switched == Json(false) || switched == Json(0)) co_return false;
    stop_params = Json::object();
  }
  co_return true;
}


// A configuration that does not override this gets a failed margin step as soon as a direction is
// set.
asio::awaitable<Json> OneClickHedge::leg_margin_mode(HedgeLeg&) { co_return nullptr; }

asio::awaitable<Json> OneClickHedge::leg_to_crossed(HedgeLeg&, Json*) { co_return false; }

}  // namespace dao_v2::strategy::common::one_click_hedge
