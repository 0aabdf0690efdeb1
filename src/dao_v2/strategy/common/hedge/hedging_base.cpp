// Construction, parameter access, init (the run's settings, both legs, the
// direction and its restored bookkeeping), the funding conditions, the order
// lock, readiness and the live reset.
#include "dao_v2/strategy/common/hedge/hedging_base.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/init_failure.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

using exceptions::common_exception::CommonException;
using lib::number_util::get_int;
using lib::number_util::get_number;

// Boolean-like: the text "true" or true (and the number 1), "false" or false (0).
bool is_true_like(const Json& value) {
  return value == Json("true") || value == Json(true) || (value.is_number() && value == Json(1));
}
// A value that matches neither helper, such as null or another text, leaves the caller's setting
// at the default it had before the read.
bool is_false_like(const Json& value) {
  return value == Json("false") || value == Json(false) || (value.is_number() && value == Json(0));
}

// Anything but a text, null included, throws; in init that exception is caught and leaves through
// init_failed. The cast to unsigned char matters because std::tolower is undefined for the
// negative values a plain char can hold.
std::string lower(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("a text was expected");
  std::string text = value.get<std::string>();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool is_price_type(const std::string& value) {
  return value == PRICE_MARKET || value == PRICE_MAKER || value == PRICE_OVER;
}

// A text setting of the funding conditions; none counts as "".
std::string text_or_empty(const Json& value) {
  if (value.is_null()) return {};
  // A number becomes its text, so an operator given as 5 reads as "5" and is refused by read_side
  // as the parameter error of its key, not as a type error.
  if (!value.is_string()) return lib::value_text::str(value);
  return value.get<std::string>();
}

}  // namespace

std::string number_text(double value) { return lib::value_text::double_repr(value); }

std::string percent_text(double ratio, int precision) {
  // With a ratio of 0.01234 and a precision of 2, the product 1.234 is shown as "1.23".
  return number_text(lib::number_util::plain_round(ratio * 100, precision));
}

std::string ratio_line(std::string_view head, double ratio) {
  std::string out(head);
  out += number_text(ratio);
  return out;
}

// The kind comes from the order object, as the leg's own trade_type holds just "margin" or null.
// Before set_up_leg has built the order the answer is false, so callers that depend on it must run
// after both legs are set up.
bool HedgeLeg::is_swap() const { return order && order->trade_type == "swap"; }

// engine_context is made from the member master, because the parameter has already been moved
// from. Members initialise in the order the class declares them, so master must stay declared
// ahead of engine_context, and engine_context ahead of core, which takes it in turn.
HedgingBase::HedgingBase(Json params_, std::weak_ptr<StrategyMaster> master_, Json spot_currency_)
    : params(std::move(params_)),
      master(std::move(master_)),
      spot_currency(std::move(spot_currency_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      request_origin(conf::process_config::ProcessConfig::default_request_origin) {
  // A hedge sizes its legs to one coin amount unless its parameters say otherwise.
  is_equal_amount = true;
  // The callable captures this and lives inside the object, so a copied hedge would dispatch to
  // the one it was copied from; the class deletes copying.
  dispatch = [this](Operation operation, double primary_price, double secondary_price,
                    std::optional<double> cancel_ratio) {
    switch (operation) {
      case Operation::open_high:
        // Calling open_high only creates the coroutine. Its body does not start until hand_off
        // awaits or spawns it, and the same holds for the other three cases.
        hand_off(open_high(primary_price, secondary_price, cancel_ratio), "open_high");
        break;
      case Operation::close_high:
        hand_off(close_high(primary_price, secondary_price, cancel_ratio), "close_high");
        break;
      case Operation::open_low:
        hand_off(open_low(primary_price, secondary_price, cancel_ratio), "open_low");
        break;
      case Operation::close_low:
        hand_off(close_low(primary_price, secondary_price, cancel_ratio), "close_low");
        break;
    }
  };
}

// ---- parameters ----

// The strategies' one walk: a level that is no map is the parameter error of
// the path up to the key it could not look up.
const Json& HedgingBase::get_params(const std::string& data_key, bool is_must) const {
  return base_strategy::BaseStrategy::params_at(params, data_key, is_must);
}

// The strategies' one parameter error.
void HedgingBase::param_error(const std::string& now_key) { base_strategy::BaseStrategy::param_error(now_key); }

// ---- init ----

asio::awaitable<void> HedgingBase::set_up_leg(HedgeLeg& leg) {
  // The settings up to the margin coin must be read before the order object is built, because
  // create_leg_order copies them into the factory arguments. Leverage, slippage and symbol come
  // after it, since they are written to or read from the finished order. Keys carry the role, as
  // in "primary.identifier".
  leg.identifier = get_params(leg.name_of("identifier"), true);
  leg.api_key_id = get_params(leg.name_of("api_key_id"), true);
  const Json trade_type = get_params(leg.name_of("trade_type"));
  // Every value but "margin" is dropped to null, "swap" included.
  leg.trade_type = trade_type == Json("margin") ? trade_type : Json(nullptr);
  const Json isolated = get_params(leg.name_of("isolated"));
  if (is_true_like(isolated)) {
    leg.isolated = true;
  } else if (is_false_like(isolated)) {
    leg.isolated = false;
  }
  const Json position_close = get_params(leg.name_of("position_close"));
  if (is_true_like(position_close)) {
    leg.position_close = true;
  } else if (is_false_like(position_close)) {
    leg.position_close = false;
  }
  const Json margin = get_params(leg.name_of("margin_coin"));
  // The hedge's spot currency stands in for a missing margin coin. It may be null itself, in which
  // case create_leg_order leaves the factory's margin coin unset.
  leg.margin = margin.is_null() ? spot_currency : margin;
  leg.order = co_await create_leg_order(leg, lib::value_text::str(leg.identifier));
  // The leg shares the data access its order object holds, so replacing the order means replacing
  // this pointer with it.
  leg.dao = leg.order->dao;
  const std::optional<double> leverage = get_number(get_params(leg.name_of("leverage"), true));
  // A present key is not enough, the value must also read as a number. param_error does not
  // return, so the dereference below is reached only with a value.
  if (!leverage) param_error(leg.name_of("leverage"));
  leg.leverage = *leverage;
  leg.order->leverage = *leverage;
  leg.over = get_number(get_params(leg.name_of("over")));
  // An allowance of 1 or more would price a sell at 0 or below.
  if (leg.over && !(*leg.over >= 0 && *leg.over < 1)) param_error(leg.name_of("over"));
  // An allowance of 0.02 gives a buy factor of 1.02 and a sell factor of 0.98. Without one the
  // order object keeps the factors it came with.
  if (leg.over) {
    leg.order->bid_taker_slip = 1 + *leg.over;
    leg.order->ask_taker_slip = 1 - *leg.over;
  }
  const Json check_symbol = get_params(leg.name_of("checkSymbol"));
  // A symbol given by the host wins over the order object's own. The two can therefore differ from
  // the start, and that difference is what check_identifier looks for.
  leg.symbol = check_symbol.is_null() ? leg.order->symbol : check_symbol;
}

asio::awaitable<OrderPtr> HedgingBase::create_leg_order(HedgeLeg& leg, std::string identifier) {
  dao_v2::common::order_base::FactoryArgs args;
  args.identifier = std::move(identifier);
  // A null setting leaves the factory's field untouched instead of being passed on as text.
  if (!leg.api_key_id.is_null()) args.api_key_id = lib::value_text::str(leg.api_key_id);
  args.request_origin = request_origin;
  args.trade_type = leg.trade_type;
  args.isolated = leg.isolated;
  if (!leg.margin.is_null()) args.margin_coin = lib::value_text::str(leg.margin);
  // The order gets a weak owner because the hedge already holds the order strongly; a strong
  // pointer back would form a cycle that keeps both alive.
  std::weak_ptr<void> owner = weak_from_this();
  co_return co_await dao_v2::common::order_base::OrderBase::get_order_base(engine_context, owner, conn_dao,
                                                                            std::move(args), order_factory);
}

asio::awaitable<void> HedgingBase::init(bool is_continue) {
  // The local pointer keeps the hedge alive while the coroutine is suspended in the leg set-up. It
  // requires that a shared_ptr already owns the hedge.
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    time_for_cal_no_open = core.clocks.wall();
    // Both thresholds are read whatever the mode, but only the one belonging to the mode must be a
    // number.
    open_pct = get_number(get_params("open_ratio"));
    close_pct = get_number(get_params("close_ratio"));
    const Json number = get_params("number");
    const std::optional<std::int64_t> hit_count = get_int(number);
    const std::string op = lower(get_params("op", true));
    if (op == "open") {
      if (!open_pct) param_error("open_ratio");
      open = true;
      close = false;
      open_trade = get_number(get_params("trade", true));
      if (!open_trade) param_error("trade");
    } else if (op == "close") {
      if (!close_pct) param_error("close_ratio");
      close = true;
      open = false;
    } else {
      param_error("op");
    }
    // A count of 0 or less would act on every pass whatever the spread.
    if (hit_count && *hit_count < 1) param_error("number");
    // Without a usable count the default of 5 stays. A live reset is stricter and refuses a
    // missing count.
    if (hit_count) max_number = *hit_count;
    const Json equal = get_params("is_equal_amount");
    if (is_false_like(equal)) {
      is_equal_amount = false;
    } else if (is_true_like(equal)) {
      is_equal_amount = true;
    }

    // The legs are built one after the other, so a failure in the second leaves the first already
    // built; init_failed closes it. The funding checks further down need both order objects to
    // tell which leg is a swap.
    co_await set_up_leg(primary);
    co_await set_up_leg(secondary);

    primary.side = lower(get_params("primary.side", true));
    secondary.side = lower(get_params("secondary.side", true));
    // The sides name the direction as it was opened, in a closing run too: ask and bid mean high
    // whether op is open or close. Exactly one of high and low goes up, and the other direction's
    // thresholds stay none.
    if (*primary.side == "ask" && *secondary.side == "bid") {
      high_open_pct = open_pct;
      high_close_pct = close_pct;
      high = true;
    } else if (*primary.side == "bid" && *secondary.side == "ask") {
      low_open_pct = open_pct;
      low_close_pct = close_pct;
      low = true;
    } else {
      // Reached by two equal sides and also by a text that is neither ask nor bid.
      throw CommonException({.message = std::string(SAME_SIDE_MSG),
                             .code = conf::log_code::THE_SAME_ORDER_SIDE,
                             .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE)});
    }
    // The books must be restored before the lines below, which take the held position or the
    // closing prices from them.
    restore_book(primary, is_continue);
    restore_book(secondary, is_continue);
    // With high false this selects the low book, which is right because a run without either
    // direction has already thrown.
    DirectionBook& primary_book = primary.book(high);
    DirectionBook& secondary_book = secondary.book(high);
    if (open) {
      primary_book.sheet = primary_book.open_sheet;
      secondary_book.sheet = secondary_book.open_sheet;
    } else {
      // One decision serves both legs, so a real average on one side is never set against a plain
      // one on the other.
      const bool use_real = use_real_open_prices(primary_book, secondary_book);
      primary_book.use_open_price = use_real ? primary_book.real_open_price : primary_book.open_price;
      secondary_book.use_open_price = use_real ? secondary_book.real_open_price : secondary_book.open_price;
    }

    // This has to follow the leg set-up and the sides, as it asks each leg whether it is a swap
    // and on which side it stands.
    check_fee_ratio_params();

    const Json primary_type = get_params("primary.price_type", true);
    const Json secondary_type = get_params("secondary.price_type", true);
    // The type is tested first because reading a non-text as a string would throw a different
    // error than the one naming the key.
    if (!primary_type.is_string() || !is_price_type(primary_type.get<std::string>())) {
      param_error("primary.price_type");
    }
    if (!secondary_type.is_string() || !is_price_type(secondary_type.get<std::string>())) {
      param_error("secondary.price_type");
    }
    primary.price_type = primary_type.get<std::string>();
    secondary.price_type = secondary_type.get<std::string>();
    // False in one case: the secondary is a maker and the primary is not. A maker primary gives
    // true with any secondary, and so do two legs that are both no makers. All four operations get
    // the same value.
    const bool state = !(primary.price_type != PRICE_MAKER && secondary.price_type == PRICE_MAKER);
    high_open_check_ratio_state = state;
    high_close_check_ratio_state = state;
    low_open_check_ratio_state = state;
    low_close_check_ratio_state = state;

    is_transfer = is_true_like(get_params("is_transfer"));
    // Passing open as the must flag makes the per-leg totals mandatory for an opening run and
    // optional for a closing one.
    primary.total_trade = get_number(get_params("primary.total_trade", open));
    secondary.total_trade = get_number(get_params("secondary.total_trade", open));
    open_total_trade = get_number(get_params("total_trade"));
  } catch (...) {
    // The failure is only kept here, whether it is a parameter error or something thrown during
    // the leg set-up, and one exit after the handler deals with it.
    failure = std::current_exception();
  }
  if (failure) init_failed(failure);
}

void HedgingBase::init_failed(std::exception_ptr failure) {
  // Their refresh loops would run on for a hedge that never starts.
  close_built_legs();
  // This call leaves by throwing, so the legs have to be closed before it.
  init_failure::raise(failure);
}

bool HedgingBase::use_real_open_prices(const DirectionBook& primary_book, const DirectionBook& secondary_book) const {
  // A missing price counts as 0 and fails the test. A primary at 100 with no real price on the
  // secondary therefore sends both legs back to their plain opening prices.
  return primary_book.real_open_price.value_or(0) > 0 &&
         (high ? secondary_book.real_open_price.value_or(0) != 0 : secondary_book.real_open_price.value_or(0) > 0);
}

void HedgingBase::close_built_legs() {
  for (HedgeLeg* leg : {&primary, &secondary}) {
    // When init failed early, one or both legs have no order object yet.
    if (leg->order) leg->order->close();
  }
}

// ---- the funding conditions ----

void HedgingBase::check_fee_ratio_params() {
  const auto side_test = [this](const char* compare_key, const std::string& compare, bool is_close) {
    // The side that earns the rate: the one perpetual's, or with two
    // perpetuals the primary's (the figure is its rate less the secondary's).
    const HedgeLeg* swap_leg = nullptr;
    if (primary.is_swap()) swap_leg = &primary;
    if (secondary.is_swap() && !primary.is_swap()) swap_leg = &secondary;
    // Without a swap leg, or with an empty comparison, there is nothing to hold against the side.
    if (!swap_leg || compare.empty()) return;
    const bool ask = swap_leg->side == std::optional<std::string>("ask");
    const bool bid = swap_leg->side == std::optional<std::string>("bid");
    // Opening: a short swap leg earns a rate above the threshold, a long one below it.
    const char* ask_allows = is_close ? "lt" : "gt";
    const char* bid_allows = is_close ? "gt" : "lt";
    // Take a swap leg on the ask side: opening accepts "gt" and refuses "lt", closing accepts "lt"
    // and refuses "gt". A leg on the bid side has the two reversed.
    if (ask && compare != ask_allows) param_error(compare_key);
    if (bid && compare != bid_allows) param_error(compare_key);
  };
  const auto read_side = [this, &side_test](const char* op_key, const char* rate_key, const char* compare_key,
                                            bool is_close, std::string& op_type, std::optional<double>& fee_ratio,
                                            bool& fee_given, std::string& compare_type, bool& compare_read) {
    op_type = text_or_empty(get_params(op_key));
    if (op_type != "and" && op_type != "or" && !op_type.empty()) param_error(op_key);
    // An empty operator switches the condition off. Its rate and comparison are then not even
    // read, so bad values there raise no error and both flags stay false.
    if (op_type.empty()) return;
    fee_ratio = get_number(get_params(rate_key));
    // Set even when the value is no number, which keeps a given but empty rate distinct from a
    // condition that was never read.
    fee_given = true;
    compare_type = text_or_empty(get_params(compare_key));
    compare_read = true;
    if (compare_type != "gt" && compare_type != "lt" && !compare_type.empty()) param_error(compare_key);
    side_test(compare_key, compare_type, is_close);
  };
  read_side("openOperator", "openFeeRate", "openFeeOperator", false, open_op_type, open_fee_ratio, open_fee_given,
            open_compare_type, open_compare_read);
  read_side("closeOperator", "closeFeeRate", "closeFeeOperator", true, close_op_type, close_fee_ratio,
            close_fee_given, close_compare_type, close_compare_read);
}

// ---- the live reset ----

asio::awaitable<void> HedgingBase::reset_conf(Json reset) {
  // A reset that is no map is ignored without an error.
  if (!reset.is_object()) co_return;
  // An absent key and an explicit null look the same to the code below.
  const auto entry = [&reset](const char* key) {
    const auto it = reset.find(key);
    return it == reset.end() ? Json(nullptr) : *it;
  };
  const Json raw_number = entry("number");
  const std::optional<std::int64_t> number = get_int(raw_number);
  // The count is mandatory in a reset: absent, not an integer or below 1, it is first reported to
  // the host and then raised as the parameter error. Past this line number holds a value of at
  // least 1.
  if (number_refused(raw_number)) param_error("number");
  // A ratio that is absent or no number is not refused here; it gives none and the current
  // threshold stays.
  const std::optional<double> now_open_pct = get_number(entry("open_ratio"));
  const std::optional<double> now_close_pct = get_number(entry("close_ratio"));
  // Null keeps the current rate, the empty text clears it to none, a number replaces it, and
  // anything else is refused.
  const auto rate_of = [&entry](const char* key, const std::optional<double>& current) {
    const Json given = entry(key);
    if (given.is_null()) return current;
    if (given == Json("")) return std::optional<double>();
    const std::optional<double> rate = get_number(given);
    if (!rate) param_error(key);
    return rate;
  };
  const std::optional<double> now_open_fee = rate_of("openFeeRate", open_fee_ratio);
  const std::optional<double> now_close_fee = rate_of("closeFeeRate", close_fee_ratio);
  // The empty text is a valid operator and switches the condition off. The comparisons "gt" and
  // "lt" are not read from a reset, so they keep what init found.
  const auto operator_of = [&entry](const char* key, const std::string& current) {
    const Json given = entry(key);
    if (given.is_null()) return current;
    if (given != Json("and") && given != Json("or") && given != Json("")) param_error(key);
    return given.get<std::string>();
  };
  const std::string now_open_op = operator_of("openOperator", open_op_type);
  const std::string now_close_op = operator_of("closeOperator", close_op_type);

  // Everything checked: commit.
  max_number = *number;
  // The threshold is held twice, in open_pct and in the field of the run's direction, and both
  // must move together. There is no suspension anywhere in this coroutine, so other work on the
  // same loop never sees the settings half changed.
  if (now_open_pct) {
    open_pct = now_open_pct;
    if (high) {
      high_open_pct = now_open_pct;
    } else if (low) {
      low_open_pct = now_open_pct;
    }
  }
  if (now_close_pct) {
    close_pct = now_close_pct;
    if (high) {
      high_close_pct = now_close_pct;
    } else if (low) {
      low_close_pct = now_close_pct;
    }
  }
  // The clock and the sent flag are reset as a pair, so the wait for the long-no-open warning
  // starts anew and it can be sent again.
  time_for_cal_no_open = core.clocks.wall();
  is_send_long_no_open = false;
  // The raw entry is tested, not now_open_fee, because the latter also carries the old rate when
  // the key is absent. An empty text therefore counts as given although it leaves no rate.
  if (!entry("openFeeRate").is_null()) open_fee_given = true;
  if (!entry("closeFeeRate").is_null()) close_fee_given = true;
  open_fee_ratio = now_open_fee;
  close_fee_ratio = now_close_fee;
  open_op_type = now_open_op;
  close_op_type = now_close_op;
}

// It only reports and answers; raising the error is left to the caller. A count of 3 gives false,
// while 0 or null is logged and gives true.
bool HedgingBase::number_refused(const Json& raw_number) const {
  const std::optional<std::int64_t> number = get_int(raw_number);
  if (number && *number >= 1) return false;
  const std::string shown = raw_number.is_null() ? std::string("None") : lib::value_text::str(raw_number);
  const Json log_params{{"number", raw_number}};
  log(Json(std::string(conf::log_key::NUMBER_ERROR)), "error", log_params, lib::pyformat(NUMBER_ERROR_LOG, shown));
  return true;
}

// ---- readiness ----

bool HedgingBase::check_state() {
  api_state = primary.dao->check_api_state();
  // The secondary is asked only when the primary is up, and api_state keeps the joint result. The
  // run flag is tested separately, so a stopped run does not show up as an API failure. Both data
  // accesses must exist, which holds once set_up_leg has run for each leg.
  if (api_state) api_state = secondary.dao->check_api_state();
  if (!api_state) return false;
  return static_cast<bool>(core.run_state);
}

asio::awaitable<bool> HedgingBase::check_open_state() { co_return check_state(); }

void HedgingBase::log(const Json& log_key, const std::string& log_type, const Json& log_params,
                      const std::optional<std::string>& log_str) const {
  // Lines travel through the primary's order object, so those logged before it is built are
  // dropped silently.
  if (!primary.order) return;
  primary.order->send_log(log_key, std::nullopt, log_type, log_params, log_str);
}

}  // namespace dao_v2::strategy::common::hedging_base
