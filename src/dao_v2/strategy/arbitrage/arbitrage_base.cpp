// Construction, the order lock, readiness, the configuration from the host's
// parameters, the investment split, the status record and the live reset.
#include "dao_v2/strategy/arbitrage/arbitrage_base.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in init_conf; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::arbitrage::arbitrage_base {

namespace {

using lib::number_util::get_number;

using common::multi_leg::entry_of;
using common::multi_leg::figure_text;
using common::multi_leg::is_price_type;
using common::multi_leg::leg_figure;

// An absent rate becomes an empty text, which reset_conf reads back as no funding condition, so a
// record from get_info can be sent back unchanged in this field.
std::string fee_text(const std::optional<double>& value, bool loaded) {
  return value ? figure_text(*value, loaded) : std::string();
}

// The funding condition of one side at start: the operator, then (only for
// "and" and "or") the compare type and the rate.
void read_fee_condition(const Json& params, const char* op_key, const char* rate_key, const char* compare_key,
                        std::string& op_type, std::optional<double>& fee_ratio, std::string& compare_type) {
  // An operator that is missing or empty ends the read early: the rate and compare type are then
  // not looked at, and fee_ratio and compare_type keep what they held. The code after each check
  // relies on param_error raising, as get would otherwise run on a value of the wrong type.
  std::string op = "";
  if (params.contains(op_key)) {
    const Json& given = params.at(op_key);
    if (!given.is_string()) BaseStrategy::param_error(op_key);
    op = given.get<std::string>();
  }
  if (op != "and" && op != "or" && !op.empty()) BaseStrategy::param_error(op_key);
  op_type = op;
  if (op.empty()) return;
  // With "and" or "or" the rate is required, while the compare type may stay empty. For example,
  // "and" with "gt" and a rate of 0.0001 is taken, and "and" without a readable rate is refused
  // under the rate's key.
  const std::optional<double> rate = get_number(entry_of(params, rate_key));
  std::string compare;
  if (params.contains(compare_key)) {
    const Json& given = params.at(compare_key);
    if (!given.is_string()) BaseStrategy::param_error(compare_key);
    compare = given.get<std::string>();
  }
  if (compare != "gt" && compare != "lt" && !compare.empty()) BaseStrategy::param_error(compare_key);
  compare_type = compare;
  if (!rate) BaseStrategy::param_error(rate_key);
  fee_ratio = rate;
}

}  // namespace

// The coroutines hold this pointer in their frame, so the strategy outlives each suspension even
// if its other owners let go meanwhile. The strategy must already be owned by a shared_ptr,
// otherwise shared_from_this raises.
std::shared_ptr<ArbitrageBase> self_of(ArbitrageBase& strategy) {
  return std::static_pointer_cast<ArbitrageBase>(strategy.shared_from_this());
}

ArbitrageBase::ArbitrageBase(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : SpreadEngine(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  // Has to be set before init_conf runs, which hands it to both order objects.
  request_origin = conf::process_config::ProcessConfig::arb_request_origin;
  process_type_name = std::string(PROCESS_TYPE_NAME);
}

// ---- readiness ----

bool ArbitrageBase::check_state() {
  // The secondary leg is asked only when the primary is usable, so api_state ends as the "and" of
  // both. It is updated even while the strategy is not running, because run_state is looked at
  // last. Both data-access objects must exist, so init_conf has to come first.
  api_state = primary_dao->check_api_state();
  if (api_state) api_state = secondary_dao->check_api_state();
  if (!api_state) return false;
  return core.run_state;
}

// The awaitable form of check_state; it finishes without suspending.
asio::awaitable<bool> ArbitrageBase::check_open_state() { co_return check_state(); }

// A missing or unreadable amount counts as 0. close_high and close_low ask this before they build
// a hook or take the lock, so one empty leg is enough to make them return with nothing done.
bool ArbitrageBase::both_legs_hold() const {
  const double primary_amount = get_number(entry_of(primary_config, "amount"), 0).value_or(0);
  const double secondary_amount = get_number(entry_of(secondary_config, "amount"), 0).value_or(0);
  return primary_amount > 0 && secondary_amount > 0;
}

// ---- configuration ----

asio::awaitable<void> ArbitrageBase::init_conf() {
  const auto self = self_of(*this);
  // A failure is kept here and rethrown at the end, so that one cleanup path below serves every
  // step of the start.
  std::exception_ptr failure;
  try {
    if (!params.is_object()) throw std::invalid_argument("arbitrage parameters are no map");
    // From here on the strategy works on its own copies of the leg maps; the normalised figures
    // are written there and params keeps the host's values. A missing leg fails the map check that
    // follows.
    primary_config = entry_of(params, "primary");
    secondary_config = entry_of(params, "secondary");
    if (!primary_config.is_object()) throw std::invalid_argument("primary leg is no map");
    if (!secondary_config.is_object()) throw std::invalid_argument("secondary leg is no map");

    const auto side_of = [](const Json& leg, const char* name) {
      // A side that is no text compares unequal to both words and is refused, so the get below
      // always finds a string.
      const Json& side = entry_of(leg, "side");
      if (side != "bid" && side != "ask") param_error(name);
      return side.get<std::string>();
    };
    primary_side = side_of(primary_config, "primary.side");
    secondary_side = side_of(secondary_config, "secondary.side");
    if (!is_price_type(entry_of(primary_config, "priceType"))) param_error("primary.priceType");
    if (!is_price_type(entry_of(secondary_config, "priceType"))) param_error("secondary.priceType");

    read_fee_condition(params, "openOperator", "openFeeRate", "openFeeOperator", open_op_type, open_fee_ratio,
                       open_compare_type);
    read_fee_condition(params, "closeOperator", "closeFeeRate", "closeFeeOperator", close_op_type, close_fee_ratio,
                       close_compare_type);

    common::multi_leg::take_run_figures(*this, params);

    // A leg without leverage gets 1. The test is written as a negation so that NaN is refused
    // along with 0 and negatives; _init_currency divides by the sum of both leverages and needs
    // them positive. The map keeps the text, the returned number goes to the order object.
    const auto leverage_of = [](Json& leg, const char* name) {
      auto [value, text] = leg_figure(entry_of(leg, "leverage"), 1);
      if (!(value > 0)) param_error(name);
      leg["leverage"] = std::move(text);
      return value;
    };
    const double primary_leverage = leverage_of(primary_config, "primary.leverage");
    const double secondary_leverage = leverage_of(secondary_config, "secondary.leverage");
    // Missing figures start at 0 and zero is allowed, as on a first start with no position. A
    // negative one is refused under its full key, such as "primary.amount".
    for (const char* key : {"trade", "price", "amount", "sheet"}) {
      for (Json* leg : {&primary_config, &secondary_config}) {
        auto [value, text] = leg_figure(entry_of(*leg, key), 0);
        const std::string leg_name = leg == &primary_config ? "primary." : "secondary.";
        if (value < 0) param_error(leg_name + key);
        (*leg)[key] = std::move(text);
      }
    }
    // The fee is kept apart from the loop above because its sign is not checked: a negative fee is
    // accepted.
    for (Json* leg : {&primary_config, &secondary_config}) (*leg)["fee"] = leg_figure(entry_of(*leg, "fee"), 0).second;

    // The sides fix the direction for the whole run. Primary "ask" with secondary "bid" is high:
    // the primary leg sells to open. Primary "bid" with secondary "ask" is low, and the roles
    // swap. Two equal sides leave no spread to trade and are refused before any order object is
    // built.
    if (*primary_side == "bid" && *secondary_side == "ask") {
      is_high = false;
    } else if (*primary_side == "ask" && *secondary_side == "bid") {
      is_high = true;
    } else {
      throw exceptions::common_exception::CommonException(
          {.message = std::string(SAME_SIDE_MSG),
           .code = conf::log_code::THE_SAME_ORDER_SIDE,
           .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE)});
    }

    // The order objects get a weak owner, since the strategy holds them by shared pointers and a
    // strong one back would keep both alive for good.
    std::weak_ptr<void> owner = weak_from_this();
    // The legs are built one after the other. If the second fails, the first is already in its
    // member and is closed by the cleanup at the end.
    primary_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), primary_config, request_origin, true, order_factory);
    primary_dao = primary_order->dao;
    primary_order->leverage = primary_leverage;
    secondary_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), secondary_config, request_origin, true, order_factory);
    secondary_dao = secondary_order->dao;
    secondary_order->leverage = secondary_leverage;
    primary_identifier = primary_order->identifier;
    secondary_identifier = secondary_order->identifier;
    // A "checkSymbol" in the leg map takes precedence over the symbol of the order object.
    // get_info writes the chosen symbol back under the same key.
    const Json& primary_check = entry_of(primary_config, "checkSymbol");
    primary_symbol = primary_check.is_null() ? primary_order->symbol : primary_check;
    const Json& secondary_check = entry_of(secondary_config, "checkSymbol");
    secondary_symbol = secondary_check.is_null() ? secondary_order->symbol : secondary_check;

    for (auto [leg, order] : {std::pair{&primary_config, primary_order}, std::pair{&secondary_config, secondary_order}}) {
      // A small allowance replaces the order's taker slips: 0.0005 gives 1.0005 for bids and
      // 0.9995 for asks. Both bounds are exclusive, so 0 and 0.001 or more leave the order's own
      // slips in place.
      const double over = get_number(entry_of(*leg, "over"), 0).value_or(0);
      if (over > 0 && over < 0.001) {
        order->bid_taker_slip = lib::number_util::plain_round(1 + over, 6);
        order->ask_taker_slip = lib::number_util::plain_round(1 - over, 6);
      }
    }
    // These two facts are known only once the order objects exist. They go into the leg maps
    // because get_info returns those maps; an order without a position unit gives null.
    for (auto [leg, order] : {std::pair{&primary_config, primary_order}, std::pair{&secondary_config, secondary_order}}) {
      (*leg)["sheetIsCont"] = order->is_cont;
      (*leg)["sheetUnit"] = order->pos_unit ? Json(*order->pos_unit) : Json(nullptr);
    }
    check_leg_roles();
    conf_loaded = true;
    // Needs the leverage texts written above and total_trade. The call is virtual, so a concrete
    // class can share the investment out in its own way.
    co_await _init_currency();
    // Set last, so that a start which failed at any step above does not report itself as running.
    strategy_status = std::string(conf::strategy_status_constant::RUNNING);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Either pointer may still be null, depending on how far the start came. What was built is
  // closed before the caller sees the failure.
  if (primary_order) primary_order->close();
  if (secondary_order) secondary_order->close();
  std::rethrow_exception(failure);
}

asio::awaitable<void> ArbitrageBase::_init_currency() {
  const double primary_leverage = get_number(entry_of(primary_config, "leverage"), 1).value_or(1);
  const double secondary_leverage = get_number(entry_of(secondary_config, "leverage"), 1).value_or(1);
  // Weighting each leg by the other's leverage gives both the same leveraged value. With 1000 in
  // total and leverages 2 and 3, the primary gets 1000 * 3 / 5 = 600 and the secondary 400, and
  // 600 * 2 equals 400 * 3.
  const double primary_now_currency = lib::number_util::plain_round(
      total_trade * secondary_leverage / (primary_leverage + secondary_leverage), asset_precision);
  // The second share is the remainder of the rounded first, not a rounded share of its own, so the
  // two add up to the total. At two decimals, 100 with leverages 1 and 2 splits into 66.67 and
  // 33.33.
  const double secondary_now_currency = lib::number_util::plain_round(total_trade - primary_now_currency, asset_precision);
  primary_config["currency"] = number_text(primary_now_currency);
  secondary_config["currency"] = number_text(secondary_now_currency);
  co_return;
}

namespace {

using InfoRow = runtime::rows::Row<ArbitrageBase>;
using A = ArbitrageBase;
// Each row pairs a key of the record with a reader of the strategy, so a new field of the record
// needs one more row here.
constexpr InfoRow LEG_ROWS[] = {
    {"primary", runtime::rows::value<A, &A::primary_config>},
    {"secondary", runtime::rows::value<A, &A::secondary_config>},
};
// The two rates have their own readers because they are optional and pass through fee_text; the
// other rows read their member directly.
constexpr InfoRow FEE_ROWS[] = {
    {"openOperator", runtime::rows::value<A, &A::open_op_type>},
    {"openFeeRate", [](const A& a) { return Json(fee_text(a.open_fee_ratio, a.conf_loaded)); }},
    {"openFeeOperator", runtime::rows::value<A, &A::open_compare_type>},
    {"closeOperator", runtime::rows::value<A, &A::close_op_type>},
    {"closeFeeRate", [](const A& a) { return Json(fee_text(a.close_fee_ratio, a.conf_loaded)); }},
    {"closeFeeOperator", runtime::rows::value<A, &A::close_compare_type>},
};
constexpr auto INFO_ROWS = runtime::rows::join(LEG_ROWS, common::multi_leg::SPREAD_ROWS<A>, FEE_ROWS);

}  // namespace

asio::awaitable<Json> ArbitrageBase::get_info() {
  // This writes into the live leg map, not into a copy. The guards leave a leg alone that
  // init_conf has not filled yet.
  if (!primary_symbol.is_null() && primary_config.is_object()) primary_config["checkSymbol"] = primary_symbol;
  if (!secondary_symbol.is_null() && secondary_config.is_object()) secondary_config["checkSymbol"] = secondary_symbol;
  co_return runtime::rows::record_of(*this, INFO_ROWS);
}

// ---- the live reset ----

asio::awaitable<void> ArbitrageBase::reset_conf(Json params_) {
  const auto self = self_of(*this);
  // Anything but a map, including the default null, changes nothing.
  if (!params_.is_object()) co_return;
  // A value the reset carries is checked; what it leaves out stays as it is.
  const auto number_or = [&params_](const char* key, double current) {
    return get_number(entry_of(params_, key)).value_or(current);
  };
  // Every new value is first worked out in a local, and the members are assigned only after the
  // last check. A bad key therefore raises with the running configuration untouched. The two
  // ratios have no range check, so negative ones are taken.
  const double now_open_ratio = number_or("openRatio", open_ratio);
  const double now_close_ratio = number_or("closeRatio", close_ratio);
  const std::optional<double> given_number = get_number(entry_of(params_, "number"));
  if (given_number && *given_number < 1) param_error("number");
  const std::optional<double> given_total = get_number(entry_of(params_, "totalTrade"));
  // Zero, negatives and NaN are refused; a missing total is no error and keeps the current one.
  if (given_total && !(*given_total > 0)) param_error("totalTrade");
  const std::optional<double> given_one = get_number(entry_of(params_, "oneTrade"));
  if (given_one && !(*given_one > 0)) param_error("oneTrade");

  // An empty rate is no funding condition.
  const auto fee_or = [&params_](const char* key, const std::optional<double>& current) {
    // Three cases: a missing key keeps the current rate, an empty text clears it, and anything
    // else must be a number. A rate of 0 is a real rate and does not clear the condition.
    const Json& given = entry_of(params_, key);
    if (given.is_null()) return current;
    if (given == "") return std::optional<double>();
    const std::optional<double> rate = get_number(given);
    if (!rate) param_error(key);
    return rate;
  };
  const std::optional<double> now_open_fee_ratio = fee_or("openFeeRate", open_fee_ratio);
  const std::optional<double> now_close_fee_ratio = fee_or("closeFeeRate", close_fee_ratio);
  // Missing keeps the current operator, while an empty text is a valid value that replaces it.
  const auto operator_or = [&params_](const char* key, const std::string& current) {
    const Json& given = entry_of(params_, key);
    if (given.is_null()) return current;
    if (given != "or" && given != "and" && given != "") param_error(key);
    return given.get<std::string>();
  };
  const std::string now_open_type = operator_or("openOperator", open_op_type);
  const std::string now_close_type = operator_or("closeOperator", close_op_type);
  // The price type is the one key a reset takes from the nested leg maps; a side or leverage given
  // there has no effect. The result is null when neither the reset nor the current leg has one.
  const auto price_type_or = [](const Json& leg, const Json& current, const char* key) {
    const Json& given = entry_of(leg, "priceType");
    if (given.is_null()) return current;
    if (!is_price_type(given)) param_error(key);
    return given;
  };
  const Json now_primary_price_type =
      price_type_or(entry_of(params_, "primary"), entry_of(primary_config, "priceType"), "primary.priceType");
  const Json now_secondary_price_type =
      price_type_or(entry_of(params_, "secondary"), entry_of(secondary_config, "priceType"), "secondary.priceType");

  // No step from here to the split suspends, so another coroutine on the same thread cannot meet a
  // half-applied reset.
  open_ratio = now_open_ratio;
  close_ratio = now_close_ratio;
  if (given_number) number = *given_number;
  if (given_total) total_trade = *given_total;
  if (given_one) one_trade = *given_one;
  // A null price type is skipped so that the leg map does not gain an empty entry.
  if (primary_config.is_object() && !now_primary_price_type.is_null()) primary_config["priceType"] = now_primary_price_type;
  if (secondary_config.is_object() && !now_secondary_price_type.is_null()) {
    secondary_config["priceType"] = now_secondary_price_type;
  }
  open_fee_ratio = now_open_fee_ratio;
  close_fee_ratio = now_close_fee_ratio;
  open_op_type = now_open_type;
  close_op_type = now_close_type;
  // The shares depend on total_trade, so they are worked out again from the leverages already in
  // the leg maps.
  co_await _init_currency();
}

}  // namespace dao_v2::strategy::arbitrage::arbitrage_base
