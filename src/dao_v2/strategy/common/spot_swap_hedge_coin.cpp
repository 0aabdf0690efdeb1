// The spot-swap hedge's steps that only a coin-margined swap takes: the
// opening that buys the coin, moves it to the swap account as margin and
// only then sells the swap for the value bought, and funding paid in the coin.
#include "dao_v2/strategy/common/spot_swap_hedge.h"

#include <optional>
#include <string>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/common/spot_swap_margin.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

namespace du = lib::decimal_util;
namespace money = one_click_accounts;
using hedging_base::HedgeLeg;
using hedging_base::OrderPtr;
using one_click_hedge::Decision;
using one_click_hedge::LegFigures;
using one_click_hedge::Roles;
using Value = du::Value;

std::optional<double> value_of(const Value& value) { return du::finite_double(value); }
double to_nearest(double value, int places) { return lib::number_util::plain_round(value, places); }

// A coin move between the accounts: tried up to ten times a second apart
// while the run goes on, and counted once answered or once the spot coin
// total fell by more than 99 % of it.
constexpr money::MoveRules COIN_MOVE{10, 1, money::Reading::spot_coin_total, 0.99, 0};

}  // namespace

asio::awaitable<void> SpotSwapHedge::open_coin_slice(Decision decision) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  const double swap_price = legs.high ? decision.primary_price : decision.secondary_price;
  const double spot_price = legs.high ? decision.secondary_price : decision.primary_price;
  const int assets = assets_precision;
  const OrderPtr& swap_order = legs.swap.order;
  const OrderPtr& spot_order = legs.spot.order;
  const LegFigures& spot_booked = legs.spot_figures;

  // The value of the slice and its least value: the larger minimum order
  // value times `min_multiple`, the slice's own value without any minimum.
  double value = open_trade.value_or(0);
  std::optional<double> least;
  for (const auto& [order, price] : {std::pair{&swap_order, swap_price}, std::pair{&spot_order, spot_price}}) {
    const std::optional<double> min_trade = value_of((*order)->get_min_trade(Value(price), false));
    if (min_trade && (!least || *least < *min_trade)) least = *min_trade;
  }
  if (least) {
    least = *least * min_multiple;
    if (value < *least) value = *least;
  } else {
    least = value;
  }
  // The investment left on the spot leg; the last slice takes all of it.
  const double left = value_of(du::digits_round(
                                 Value(spot_booked.currency_now * legs.spot_leverage - spot_booked.open_currency), assets))
                          .value_or(0);
  if (left < value + *least) {
    if (*least > left) {
      balance_enough = false;
      co_return;
    }
    value = left;
  }
  const std::optional<double> cached_free = co_await accounts->free_quote(legs.spot, false);
  if (!cached_free) co_return;
  if (lib::number_util::digits_down(*cached_free * legs.spot_leverage, assets) < *least) {
    balance_enough = false;
    co_return;
  }
  if (conf::process_config::get().auto_sync_position && !co_await sync_position()) co_return;
  // The value the short holds beyond the held coin: bought more, sold less.
  double carry = 0;
  if (conf::process_config::get().auto_imbalance_buy_next_op) {
    const spot_swap_booking::OrderUnits spot_units(*spot_order);
    carry = spot_swap_margin::coin_carry_over(legs.swap_figures, spot_booked, spot_units, booking_accounting().places);
  }
  RoleSizing by_swap;
  by_swap.swap_trade = value;
  value = value_of(equal_by_role(legs, swap_price, spot_price, by_swap).trade).value_or(0);
  double spot_trade = to_nearest(value + carry, assets);
  const std::optional<double> fresh_free = co_await accounts->free_quote(legs.spot, true);
  if (!fresh_free) co_return;
  const double now_trade = lib::number_util::digits_down(*fresh_free * legs.spot_leverage, assets);
  if (spot_trade > now_trade) {
    value = to_nearest(now_trade - carry, assets);
    if (value < *least) co_return;
    RoleSizing by_spot;
    by_spot.spot_trade = value;
    by_spot.down = true;
    value = value_of(equal_by_role(legs, swap_price, spot_price, by_spot).trade).value_or(0);
    spot_trade = value;
  }
  try {
    const Value spot_sheet = spot_order->cal_sheet(Value(spot_price), nullptr, Value(spot_trade));
    spot_order->check_open_order(Value(spot_price), spot_sheet);
  } catch (const exceptions::log_exception::LogException&) {
    co_return;
  }
  try {
    co_await spot_order->check_open_long_balance(Value(spot_price), nullptr, nullptr, Value(spot_trade), false);
  } catch (const exceptions::log_exception::LogException&) {
    co_return;
  } catch (const exceptions::retry_exception::RetryException&) {
    co_return;
  } catch (const exceptions::common_exception::CommonException&) {
    co_return;
  }
  if (!co_await prepare_first_opening(legs)) co_return;
  if (!co_await check_open_state()) co_return;
  send_for_condition(decision);

  Round round;
  LegPlan& swap_plan = round.swap_plan.emplace(LegPlan{legs.swap, true, false, swap_open_price_type, swap_price,
                                                       nullptr, nullptr, nullptr, std::nullopt, !legs.high, {}, {}});
  LegPlan& spot_plan =
      round.spot_plan.emplace(LegPlan{legs.spot, false, false, spot_open_price_type, spot_price, nullptr, nullptr,
                                      Json(spot_trade), decision.cancel_ratio, false, {}, {}});
  const spot_swap_booking::Accounting accounting = booking_accounting();
  spot_plan.book = [this, accounting](const Json& response) {
    const Roles now = roles();
    const spot_swap_booking::OrderUnits units(*now.spot.order);
    spot_swap_booking::book_spot_open(now.spot_figures, units, response, accounting);
  };
  swap_plan.book = [this, accounting](const Json& response) {
    const Roles now = roles();
    const spot_swap_booking::OrderUnits swap_units(*now.swap.order);
    const spot_swap_booking::OrderUnits spot_units(*now.spot.order);
    spot_swap_booking::book_swap_open_coin({now.swap_figures, now.spot_figures, swap_units, spot_units}, response,
                                           accounting);
  };
  // Between the legs the coin bought goes to the swap account; the swap is
  // sold for the value bought only once it is known to be there.
  round.between = [this, carry](const Json& bought, LegPlan& sale) -> asio::awaitable<bool> {
    const std::optional<double> moved = co_await move_coin_to_swap(bought);
    if (!moved) co_return false;
    const double use = lib::number_util::get_number(bought.value("use", Json(nullptr))).value_or(0);
    sale.trade = Json(to_nearest(use - carry, assets_precision));
    sale.amount = nullptr;
    co_return true;
  };
  co_await place_round(round);
}

asio::awaitable<std::optional<double>> SpotSwapHedge::move_coin_to_swap(const Json& bought) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  const double amount = lib::number_util::get_number(bought.value("amount", Json(nullptr))).value_or(0);
  const std::optional<double> free_coin = co_await accounts->coin_free(legs.spot, true);
  const std::optional<double> total_coin = co_await accounts->coin_total(legs.spot, false);
  const double coin = spot_swap_margin::coin_to_move(amount, free_coin, booking_accounting().places);
  const std::string coin_name = legs.spot.order->coin_name.value_or("");
  send_transfer(legs.spot.order, legs.swap.order, Json(coin), coin_name);
  money::Transfer transfer{legs.spot, legs.swap, legs.spot.order->coin_key.value_or(""), coin, total_coin, nullptr};
  const money::Moved moved = co_await money::move_funds(*this, *accounts, std::move(transfer), COIN_MOVE);
  if (moved.confirmed) co_return moved.amount;
  // Coin without a short against it: said, and left to the balancing.
  const Json params{{"number", coin}, {"currency", coin_name}};
  legs.spot.order->send_log(Json(std::string(money::TRANSFER_TO_SWAP_UNKNOWN.key)), std::nullopt, "error", params,
                            lib::pyformat(money::TRANSFER_TO_SWAP_UNKNOWN.text, coin));
  spot_swap_margin::Comparison unhedged;
  unhedged.leg = spot_swap_margin::Excess::spot;
  unhedged.swap_side = to_nearest(legs.swap_figures.open_coin, amount_precision);
  unhedged.spot_side = to_nearest(legs.spot_figures.open_coin + legs.spot_figures.open_coin_fee, amount_precision);
  tell_imbalance(unhedged);
  need_auto_balance = true;
  co_return std::nullopt;
}

void SpotSwapHedge::book_funding(double income) {
  if (!funding.in_coin) {
    FirstGenOneClick::book_funding(income);
    return;
  }
  // The coin stays unsold until the sale realises it in the quote currency.
  fund_income_left_coin =
      du::add(Json(fund_income_left_coin), Json(income), amount_precision, false, false, true).to_double();
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
