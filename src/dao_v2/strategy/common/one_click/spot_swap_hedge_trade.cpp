// The spot-swap hedge's openings and closings, written once over the legs by
// role: the sizing of one slice, the placement of its two legs through the
// shared round (common/pair_round: both at once, or the maker leg first and
// the other for what it filled), each leg booked into its figures as it ends,
// its fees read back in a task of its own and awaited before the closing
// status record.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

using hedging_base::HedgeLeg;
using hedging_base::OrderPtr;
using lib::decimal_util::Value;
using one_click_hedge::Decision;
using one_click_hedge::LegFigures;
using one_click_hedge::Roles;

std::optional<double> number(const Value& value) { return lib::decimal_util::finite_double(value); }
double cut(double value, int places) { return lib::number_util::digits_down(value, places); }
double rounded(double value, int places) { return lib::number_util::plain_round(value, places); }
double up(double value, int places) { return number(lib::decimal_util::digits_up(Value(value), places)).value_or(0); }
// A leg's refusal of a size or a balance ends the slice without a word.
template <class Check>
asio::awaitable<bool> passes(Check check) {
  asio::awaitable<void> checked = check();
  co_return co_await leg_allows(std::move(checked));
}

}  // namespace

// ---- sizing by role ----

lib::decimal_util::Value SpotSwapHedge::swap_of(const Roles& legs, const leg_sizing::LegSizingResult& sized) {
  return legs.high ? sized.primary_sheet : sized.secondary_sheet;
}

lib::decimal_util::Value SpotSwapHedge::spot_of(const Roles& legs, const leg_sizing::LegSizingResult& sized) {
  return legs.high ? sized.secondary_sheet : sized.primary_sheet;
}

leg_sizing::LegSizingResult SpotSwapHedge::equal_by_role(const Roles& legs, double swap_price, double spot_price,
                                                         const RoleSizing& by_role) const {
  leg_sizing::LegSizingRequest request;
  request.is_equal_amount = std::nullopt;
  auto& swap_sheet = legs.high ? request.primary_sheet : request.secondary_sheet;
  auto& spot_sheet = legs.high ? request.secondary_sheet : request.primary_sheet;
  auto& swap_trade = legs.high ? request.primary_trade : request.secondary_trade;
  auto& spot_trade = legs.high ? request.secondary_trade : request.primary_trade;
  swap_sheet = by_role.swap_sheet;
  spot_sheet = by_role.spot_sheet;
  swap_trade = by_role.swap_trade;
  spot_trade = by_role.spot_trade;
  request.is_primary_down = by_role.down;
  request.is_secondary_down = by_role.down;
  const double primary_price = legs.high ? swap_price : spot_price;
  const double secondary_price = legs.high ? spot_price : swap_price;
  return get_equal_data(primary_price, secondary_price, request);
}

// ---- the legs of a round ----

asio::awaitable<void> SpotSwapHedge::book_leg(LegPlan& plan, Json response, bool is_send_info, Round& round) {
  if (plan.book) plan.book(response);
  if (plan.is_close) {
    close_finish(response, plan.leg.identifier, plan.leg.order);
  } else {
    open_finish(response, plan.leg.identifier, plan.leg.order);
  }
  if (is_send_info && filled(response)) hand_off(send_info(), "send info");
  // The leg's fees, read back from its fills beside the rest of the round.
  auto self = std::static_pointer_cast<SpotSwapHedge>(shared_from_this());
  auto fees = [](std::shared_ptr<SpotSwapHedge> hedge, HedgeLeg* leg, Json answer,
                 bool is_spot) -> asio::awaitable<Json> {
    co_await hedge->leg_fees(*leg, std::move(answer), is_spot);
    co_return nullptr;
  };
  const bool is_spot = plan.role == Role::buyer;
  round.fee_tasks.push_back(
      leg_task::start_leg(core.tasks, fees(std::move(self), &plan.leg, std::move(response), is_spot), "fees"));
  co_return;
}

asio::awaitable<void> SpotSwapHedge::settle_fees(Round& round) {
  // The fee bookings end before the closing record reports them.
  std::exception_ptr failure;
  for (leg_task::StartedLeg& task : round.fee_tasks) {
    try {
      co_await leg_task::finish_leg(task);
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      if (!failure) failure = std::current_exception();
    }
  }
  if (!round.fee_tasks.empty()) hand_off(send_info(), "send info");
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> SpotSwapHedge::place_round(Round& round) {
  // Both legs at once (the maker leg first), or, for a margin that orders
  // its legs, the spot leg first to open and the swap first to close.
  const bool together = margin.leg_order == MarginRules::LegOrder::together;
  round.placement = together ? pair_round::Placement::together : pair_round::Placement::in_order;
  round.first = round.seller->is_close ? Role::seller : Role::buyer;
  Round* r = &round;
  round.booked = [this, r](LegPlan& plan, Json response, bool last) {
    return book_leg(plan, std::move(response), last, *r);
  };
  round.settled = [this, r] { return settle_fees(*r); };
  co_await pair_round::place_round(*this, leg_orders, round);
}

// ---- the first opening ----

asio::awaitable<bool> SpotSwapHedge::prepare_first_opening(const Roles& legs) {
  if (legs.swap_figures.open_sheet != 0) co_return true;
  if (policy.exchange.account == one_click_hedge::ExchangePolicy::Account::cross_margin) {
    const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(legs.swap);
    Json mode = nullptr;
    if (dao) mode = co_await dao->get_position_mode();
    if (mode.is_null() || mode == Json(false) || (mode.is_object() && mode.empty())) {
      co_await core.sleep(first_open_mode_pause);
      co_return false;
    }
    const bool crossed = co_await change_to_crossed(true);
    if (!crossed) {
      core.run_state = false;
      co_return false;
    }
    co_return true;
  }
  Json stop;
  const bool allowed = co_await accounts->account_ok(legs.swap, &stop);
  if (!allowed) {
    stop_params = std::move(stop);
    core.run_state = false;
  }
  co_return allowed;
}

// ---- openings ----

asio::awaitable<void> SpotSwapHedge::_open_high(Decision decision) { co_await open_slice(std::move(decision)); }
asio::awaitable<void> SpotSwapHedge::_open_low(Decision decision) { co_await open_slice(std::move(decision)); }
asio::awaitable<void> SpotSwapHedge::_close_high(Decision decision) { co_await close_slice(std::move(decision)); }
asio::awaitable<void> SpotSwapHedge::_close_low(Decision decision) { co_await close_slice(std::move(decision)); }

asio::awaitable<void> SpotSwapHedge::open_slice(Decision decision) {
  const auto self = shared_from_this();
  if (margin.leg_order == MarginRules::LegOrder::spot_first) {
    co_await open_coin_slice(std::move(decision));
    co_return;
  }
  const Roles legs = roles();
  const double swap_price = legs.high ? decision.primary_price : decision.secondary_price;
  const double spot_price = legs.high ? decision.secondary_price : decision.primary_price;
  const int assets = assets_precision;
  const int amounts = amount_precision;
  HedgeLeg& first_leg = primary;
  HedgeLeg& second_leg = secondary;
  auto price_of = [&](const HedgeLeg& leg) { return &leg == &legs.swap ? swap_price : spot_price; };

  // The value of the slice and its least value.
  double value = open_trade.value_or(0);
  std::optional<double> least;
  for (HedgeLeg* leg : {&first_leg, &second_leg}) {
    const std::optional<double> min_trade = number(leg->order->get_min_trade(Value(price_of(*leg)), false));
    if (min_trade && (!least || *least < *min_trade * min_multiple)) least = *min_trade * min_multiple;
  }
  if (!least) least = value;
  if (value < *least) value = *least;
  // Each leg's budget left, primary first.
  for (HedgeLeg* leg : {&first_leg, &second_leg}) {
    const LegFigures& booked = figures(*leg);
    const double budget = cut((booked.currency_now * leg->leverage - booked.open_currency) * left_use_ratio, assets);
    if (budget < value + *least) {
      if (*least > budget) {
        balance_enough = false;
        co_return;
      }
      value = budget;
    }
  }
  // The free balances, a cached reading first.
  auto free_of = [&](HedgeLeg& leg, bool fresh) -> asio::awaitable<std::optional<double>> {
    const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(leg);
    if (!dao) co_return std::nullopt;
    const std::optional<double> age =
        fresh ? std::nullopt : std::optional<double>(static_cast<double>(balance_update_interval));
    Json free = nullptr;
    if (&leg == &legs.swap) {
      free = co_await dao->get_free_balance(fresh, age);
    } else {
      free = co_await dao->get_currency_free_balance(fresh, age);
    }
    co_return lib::number_util::get_number(free);
  };
  // Where one account holds both legs' money, one free balance carries the
  // swap's margin and the spot's cost of a slice together.
  const bool one_account = !policy.exchange.moves_funds;
  const auto both_legs_need = [&](double swap_value, double spot_value) {
    return up(up(swap_value / legs.swap_leverage, assets) + spot_value, assets);
  };
  if (one_account) {
    const std::optional<double> free = co_await free_of(legs.spot, false);
    if (!free) co_return;
    if (cut(*free * balance_use_ratio, assets) < both_legs_need(*least, *least)) {
      balance_enough = false;
      co_return;
    }
  } else {
    const std::optional<double> first_free = co_await free_of(first_leg, false);
    const std::optional<double> second_free = co_await free_of(second_leg, false);
    for (const auto& [leg, balance] : {std::pair{&first_leg, first_free}, std::pair{&second_leg, second_free}}) {
      if (!balance) co_return;
      if (cut(*balance * leg->leverage * balance_use_ratio, assets) < *least) {
        balance_enough = false;
        co_return;
      }
    }
  }
  if (conf::process_config::get().auto_sync_position && !co_await sync_position()) co_return;
  // The coin the short holds beyond the spot's, which the spot leg makes up for.
  double carry = 0;
  if (conf::process_config::get().auto_imbalance_buy_next_op) {
    const double swap_coin = rounded(legs.swap_figures.open_coin + legs.swap_figures.open_coin_fee, amounts);
    const double spot_coin = rounded(legs.spot_figures.open_coin + legs.spot_figures.open_coin_fee, amounts);
    carry = rounded(swap_coin - spot_coin, amounts);
  }
  const OrderPtr& swap_order = legs.swap.order;
  const OrderPtr& spot_order = legs.spot.order;
  RoleSizing by_spot;
  by_spot.spot_trade = value;
  double amount = number(equal_by_role(legs, swap_price, spot_price, by_spot).amount).value_or(0);
  double swap_value = number(swap_order->cal_trade(Value(swap_price), nullptr, Value(amount))).value_or(0);
  double spot_value = number(spot_order->cal_trade(Value(spot_price), nullptr, Value(amount))).value_or(0);
  const double carry_value = number(spot_order->cal_trade(Value(spot_price), nullptr, Value(carry))).value_or(0);
  // Fresh balances: both accounts', or the one account's.
  HedgeLeg& swap_account = one_account ? legs.spot : legs.swap;
  const std::optional<double> swap_free = co_await free_of(swap_account, true);
  if (!swap_free) co_return;
  std::optional<double> spot_free = swap_free;
  if (!one_account) spot_free = co_await free_of(legs.spot, true);
  if (!spot_free) co_return;
  // A leg whose free balance does not carry its planned value resizes the
  // slice to what it may use there (true); below the least value, after
  // `offset`, the slice ends with a local line (none).
  auto resized = [&](bool on_swap, double free, double leverage, double planned,
                     double offset) -> std::optional<bool> {
    const double usable = rounded(free * leverage * balance_use_ratio, assets);
    if (planned <= usable) return false;
    value = usable;
    if (rounded(value - offset, assets) < *least) {
      const bool on_primary = on_swap == legs.high;
      const std::string name = (on_primary ? primary : secondary).order->coin_name.value_or("");
      lib::log_util::info(lib::pyformat(on_primary ? "%s primary 可用余额不足" : "%s secondary 可用余额不足", name));
      return std::nullopt;
    }
    RoleSizing by;
    (on_swap ? by.swap_trade : by.spot_trade) = value;
    by.down = true;
    amount = number(equal_by_role(legs, swap_price, spot_price, by).amount).value_or(0);
    return true;
  };
  // One account: a slice whose legs need more together than it carries is
  // cut to what it carries, its swap margin and spot cost by the legs'
  // leverages, the spot's make-up first.
  const auto resized_together = [&](double free) -> std::optional<bool> {
    const double now_trade = cut(free * balance_use_ratio, assets);
    if (both_legs_need(swap_value, rounded(spot_value + carry_value, assets)) <= now_trade) return false;
    const double left = rounded(now_trade - carry_value, assets);
    const double one_trade = cut(left / (legs.swap_leverage + legs.spot_leverage), assets);
    value = cut(one_trade * legs.swap_leverage, assets);
    if (value < *least) {
      const std::string name = primary.order->coin_name.value_or("");
      lib::log_util::info(lib::pyformat("%s primary 可用余额不足", name));
      return std::nullopt;
    }
    RoleSizing by;
    by.swap_trade = value;
    by.down = true;
    amount = number(equal_by_role(legs, swap_price, spot_price, by).amount).value_or(0);
    return true;
  };
  const std::optional<bool> swap_short =
      one_account ? resized_together(*swap_free) : resized(true, *swap_free, legs.swap_leverage, swap_value, 0);
  if (!swap_short) co_return;
  if (*swap_short) spot_value = number(spot_order->cal_trade(Value(spot_price), nullptr, Value(amount))).value_or(0);
  double swap_amount = amount;
  double spot_amount = rounded(amount + carry, amounts);
  spot_value = rounded(spot_value + carry_value, assets);
  const std::optional<bool> spot_short =
      one_account ? swap_short : resized(false, *spot_free, legs.spot_leverage, spot_value, carry_value);
  if (!spot_short) co_return;
  if (*spot_short) {
    swap_amount = amount;
    // Cut together, nothing is left for the make-up unless the balance says so.
    if (one_account) spot_amount = amount;
    if (carry < 0) {
      spot_amount = rounded(amount + carry, amounts);
    } else {
      // What the cut slice leaves for the make-up: of the one account's
      // balance, or of the spot's value; where none is left, the spot
      // amount stays as it is.
      double left = 0;
      const double bought = number(spot_order->cal_trade(Value(spot_price), nullptr, Value(amount))).value_or(0);
      if (one_account) {
        const double sold = number(swap_order->cal_trade(Value(swap_price), nullptr, Value(amount))).value_or(0);
        const double used = rounded(sold / legs.swap_leverage + bought / legs.spot_leverage, assets);
        left = rounded(cut(*spot_free * balance_use_ratio, assets) - used, assets);
      } else {
        left = rounded(value - bought, assets);
      }
      if (left > 0) {
        const double allowance = number(spot_order->cal_amount(Value(spot_price), nullptr, Value(left))).value_or(0);
        spot_amount = allowance > carry ? rounded(amount + carry, amounts) : rounded(amount + allowance, amounts);
      }
    }
  }
  // The legs' limits and balances.
  const Value swap_sheet = swap_order->cal_sheet(Value(swap_price), Value(swap_amount));
  const Value spot_sheet = spot_order->cal_sheet(Value(spot_price), Value(spot_amount));
  try {
    swap_order->check_open_order(Value(swap_price), swap_sheet);
    spot_order->check_open_order(Value(spot_price), spot_sheet);
  } catch (const exceptions::log_exception::LogException&) {
    co_return;
  }
  const bool balances = co_await passes([&]() -> asio::awaitable<void> {
    if (legs.high) {
      co_await swap_order->check_open_short_balance(Value(swap_price), nullptr, Value(swap_amount), nullptr, false);
      co_await spot_order->check_open_long_balance(Value(spot_price), nullptr, Value(spot_amount), nullptr, false);
    } else {
      co_await spot_order->check_open_long_balance(Value(spot_price), nullptr, Value(spot_amount), nullptr, false);
      co_await swap_order->check_open_short_balance(Value(swap_price), nullptr, Value(swap_amount), nullptr, false);
    }
  });
  if (!balances) co_return;
  // The account's state, and the swap account made ready before the first opening.
  if (legs.high) {
    if (!co_await check_open_state()) co_return;
    if (!co_await prepare_first_opening(legs)) co_return;
  } else {
    if (!co_await prepare_first_opening(legs)) co_return;
    if (!co_await check_open_state()) co_return;
  }
  send_for_condition(decision);

  Round round;
  LegPlan& swap_plan =
      round.seller.emplace(LegPlan{legs.swap, Role::seller, false, swap_open_price_type, swap_price, Json(swap_amount),
                                   nullptr, Json(value), decision.cancel_ratio, false, {}, {}});
  LegPlan& spot_plan =
      round.buyer.emplace(LegPlan{legs.spot, Role::buyer, false, spot_open_price_type, spot_price, Json(spot_amount),
                                  nullptr, Json(value), decision.cancel_ratio, false, {}, {}});
  // In direction low every swap order rounds its size down.
  swap_plan.is_down = !legs.high;
  swap_plan.follow = [carry, amounts](double filled) { return rounded(filled - carry, amounts); };
  spot_plan.follow = [carry, amounts](double filled) { return rounded(filled + carry, amounts); };
  const spot_swap_booking::Accounting accounting = booking_accounting();
  swap_plan.book = [this, accounting](const Json& response) {
    const Roles now = roles();
    spot_swap_booking::book_swap_open_usdt(now.swap_figures, response, accounting);
  };
  spot_plan.book = [this, accounting](const Json& response) {
    const Roles now = roles();
    const spot_swap_booking::OrderUnits units(*now.spot.order);
    spot_swap_booking::book_spot_open(now.spot_figures, units, response, accounting);
  };
  co_await place_round(round);
}

spot_swap_booking::Accounting SpotSwapHedge::booking_accounting() const {
  spot_swap_booking::Accounting accounting;
  accounting.v2 = version == "v2";
  accounting.rules = rules.booking;
  accounting.places = {amount_precision, assets_precision, price_precision};
  return accounting;
}

// ---- closings ----

void SpotSwapHedge::end_close_only_when_flat() {
  const Roles now = roles();
  if (is_only_close && (now.swap_figures.open_sheet <= 0 || now.spot_figures.open_sheet <= 0)) core.run_state = false;
}

asio::awaitable<void> SpotSwapHedge::close_slice(Decision decision,
                                                std::optional<std::pair<std::string, std::string>> price_types,
                                                bool send_notice) {
  const auto self = shared_from_this();
  if (margin.leg_order == MarginRules::LegOrder::spot_first) {
    co_await close_coin_slice(std::move(decision), std::move(price_types), send_notice);
    co_return;
  }
  const Roles legs = roles();
  const double swap_price = legs.high ? decision.primary_price : decision.secondary_price;
  const double spot_price = legs.high ? decision.secondary_price : decision.primary_price;
  const OrderPtr& swap_order = legs.swap.order;
  const OrderPtr& spot_order = legs.spot.order;
  LegFigures& swap_booked = legs.swap_figures;
  LegFigures& spot_booked = legs.spot_figures;

  // What is open: the short's sheets and the spot coin held, in its sheets.
  const double swap_open = swap_booked.open_sheet;
  const double spot_coin = rounded(spot_booked.open_coin + spot_booked.open_coin_fee, amount_precision);
  const double spot_open =
      number(spot_order->cal_sheet(Value(spot_booked.open_price), Value(spot_coin), nullptr, true)).value_or(0);
  if (swap_open <= 0 || spot_open <= 0) {
    if (is_only_close) core.run_state = false;
    co_return;
  }
  // The slice: the order value at the swap's price, at least `min_multiple`
  // of the larger minimum, the whole position when little would stay open.
  const std::optional<double> swap_min = number(swap_order->get_min_amount(Value(swap_price), false));
  const std::optional<double> spot_min = number(spot_order->get_min_amount(Value(spot_price), false));
  double swap_close = number(swap_order->cal_sheet(Value(swap_price), nullptr, Value(open_trade.value_or(0)))).value_or(0);
  std::optional<double> min_amount = swap_min;
  if (spot_min && (!min_amount || *min_amount < *spot_min)) min_amount = spot_min;
  // Without a minimum on either leg nothing is folded in.
  const double swap_check =
      min_amount ? number(swap_order->cal_sheet(Value(swap_price), Value(*min_amount))).value_or(0) : 0;
  const double spot_check =
      min_amount ? number(spot_order->cal_sheet(Value(spot_price), Value(*min_amount))).value_or(0) : 0;
  bool is_last = false;
  double spot_close = 0;
  if (swap_close < swap_check * min_multiple) swap_close = swap_check * min_multiple;
  if (swap_open <= swap_close + swap_check * min_multiple) {
    swap_close = swap_open;
    spot_close = spot_open;
    is_last = true;
  } else {
    RoleSizing by_swap;
    by_swap.swap_sheet = swap_close;
    const auto matched = equal_by_role(legs, swap_booked.open_price, spot_booked.open_price, by_swap);
    swap_close = number(swap_of(legs, matched)).value_or(0);
    spot_close = number(spot_of(legs, matched)).value_or(0);
    if (spot_open <= spot_close + spot_check * (rules.spot_last_by_multiple ? min_multiple : 1)) {
      spot_close = spot_booked.open_sheet;
      is_last = true;
    }
    if (is_last) swap_close = swap_open;
  }
  if (swap_close <= 0 || spot_close <= 0) co_return;
  if (swap_open < swap_close || spot_open < spot_close) co_return;

  if (conf::process_config::get().auto_sync_position && !co_await sync_position()) co_return;
  // What the accounts hold free, from a snapshot first.
  auto held_free = [&](bool is_swap, bool fresh) -> asio::awaitable<std::optional<double>> {
    const first_gen_legs::FirstGenDaoPtr dao = first_gen_legs::dao_of(is_swap ? legs.swap : legs.spot);
    if (!dao) co_return std::nullopt;
    const std::optional<double> age =
        fresh ? std::nullopt : std::optional<double>(static_cast<double>(balance_update_interval));
    Json held = nullptr;
    if (is_swap) {
      held = co_await dao->get_short_free_position(fresh, age);
    } else {
      held = co_await dao->get_coin_free_balance(fresh, age);
    }
    co_return lib::number_util::get_number(held);
  };
  std::optional<double> swap_now = co_await held_free(true, false);
  std::optional<double> spot_now = co_await held_free(false, false);
  if (!swap_now || !spot_now) co_return;
  // A slice that is not the last needs each leg's own size free. Held against
  // a multiple of the spot's slice, the coin of two slices less the buys'
  // coin fees would refuse the second-last slice on every pass, and a
  // close-and-exit would never end.
  if ((*swap_now < swap_close || *spot_now < spot_close) && !is_last) co_return;
  swap_now = co_await held_free(true, true);
  if (!swap_now) co_return;
  spot_now = co_await held_free(false, true);
  if (!spot_now) co_return;
  auto follow_reading = [&](RoleSizing by) {
    by.down = true;
    const auto matched = equal_by_role(legs, swap_booked.open_price, spot_booked.open_price, by);
    swap_close = number(swap_of(legs, matched)).value_or(0);
    spot_close = number(spot_of(legs, matched)).value_or(0);
  };
  if (swap_close > *swap_now) {
    RoleSizing by;
    by.swap_sheet = *swap_now;
    follow_reading(by);
  }
  if (!is_last && spot_close > *spot_now) {
    RoleSizing by;
    by.spot_sheet = *spot_now;
    follow_reading(by);
  }
  if (*spot_now < spot_close + spot_min.value_or(0) * min_multiple) spot_close = *spot_now;
  spot_close = number(spot_order->cal_sheet(Value(spot_price), Value(spot_close), nullptr, true)).value_or(0);

  try {
    swap_order->check_open_order(Value(swap_price), Value(swap_close));
    spot_order->check_open_order(Value(spot_price), Value(spot_close));
  } catch (const exceptions::log_exception::LogException&) {
    co_return;
  }
  const bool balances = co_await passes([&]() -> asio::awaitable<void> {
    co_await swap_order->check_close_short_balance(Value(swap_price), Value(swap_close), nullptr, nullptr, false);
    co_await spot_order->check_close_long_balance(Value(spot_price), Value(spot_close), nullptr, nullptr, false);
  });
  if (!balances) co_return;
  if (!co_await check_open_state()) co_return;
  if (send_notice) send_for_condition(decision);

  Round round;
  LegPlan& swap_plan = round.seller.emplace(
      LegPlan{legs.swap, Role::seller, true, swap_close_price_type, swap_price, nullptr, Json(swap_close), nullptr,
              std::nullopt, false, {}, {}});
  LegPlan& spot_plan = round.buyer.emplace(
      LegPlan{legs.spot, Role::buyer, true, spot_close_price_type, spot_price, nullptr, Json(spot_close), nullptr,
              std::nullopt, false, {}, {}});
  if (price_types) {
    swap_plan.price_type = price_types->first;
    spot_plan.price_type = price_types->second;
  }
  spot_plan.is_down = true;
  // A following leg closes the coin the first one closed.
  swap_plan.follow = [](double filled) { return filled; };
  spot_plan.follow = [](double filled) { return filled; };
  const spot_swap_booking::Accounting accounting = booking_accounting();
  auto book_with = [this, accounting](auto book) {
    return [this, accounting, book](const Json& response) {
      const Roles now = roles();
      const spot_swap_booking::OrderUnits swap_units(*now.swap.order);
      const spot_swap_booking::OrderUnits spot_units(*now.spot.order);
      const spot_swap_booking::Legs booked{now.swap_figures, now.spot_figures, swap_units, spot_units};
      book(booked, response, accounting);
    };
  };
  swap_plan.book = book_with([](const spot_swap_booking::Legs& booked, const Json& response,
                                 const spot_swap_booking::Accounting& how) {
    spot_swap_booking::book_swap_close_usdt(booked, response, how);
    spot_swap_booking::settle_close_figures(booked.swap, booked, how);
  });
  spot_plan.book = book_with([](const spot_swap_booking::Legs& booked, const Json& response,
                                 const spot_swap_booking::Accounting& how) {
    spot_swap_booking::book_spot_close_usdt(booked, response, how);
    spot_swap_booking::settle_close_figures(booked.spot, booked, how);
  });
  // In close-only mode the run ends once a leg is flat.
  round.after = [this] { end_close_only_when_flat(); };
  co_await place_round(round);
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
