// The spot-swap hedge's steps that only a coin-margined swap takes: the
// opening that buys the coin, moves it to the swap account as margin and
// only then sells the swap for the value bought, and funding paid in the coin.
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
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
// total moved by the move step's share of it.
constexpr money::MoveRules COIN_MOVE{.attempts = 10, .pause = 1, .reading = money::Reading::spot_coin_total};


}  // namespace

asio::awaitable<bool> leg_allows(asio::awaitable<void> check) {
  try {
    co_await std::move(check);
  } catch (const exceptions::log_exception::LogException&) {
    co_return false;
  } catch (const exceptions::retry_exception::RetryException&) {
    co_return false;
  } catch (const exceptions::common_exception::CommonException&) {
    co_return false;
  }
  co_return true;
}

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
  asio::awaitable<void> spot_check =
      spot_order->check_open_long_balance(Value(spot_price), nullptr, nullptr, Value(spot_trade), false);
  if (!co_await leg_allows(std::move(spot_check))) co_return;
  if (!co_await prepare_first_opening(legs)) co_return;
  if (!co_await check_open_state()) co_return;
  send_for_condition(decision);

  Round round;
  LegPlan& swap_plan = round.seller.emplace(LegPlan{legs.swap, Role::seller, false, swap_open_price_type, swap_price,
                                                    nullptr, nullptr, nullptr, std::nullopt, !legs.high, {}, {}});
  LegPlan& spot_plan =
      round.buyer.emplace(LegPlan{legs.spot, Role::buyer, false, spot_open_price_type, spot_price, nullptr, nullptr,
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
  // One trading account: the coin bought is the short's margin where it lies.
  if (!policy.exchange.moves_funds) co_return amount;
  const std::optional<double> free_coin = co_await accounts->coin_free(legs.spot, true);
  const double coin = spot_swap_margin::coin_to_move(amount, free_coin, booking_accounting().places);
  const std::optional<double> moved = co_await push_coin_to_swap(coin);
  // Coin without a short against it: left to the balancing, which moves it first.
  if (!moved) unmoved_spot_coin = to_nearest(unmoved_spot_coin + coin, amount_precision);
  co_return moved;
}

asio::awaitable<std::optional<double>> SpotSwapHedge::push_coin_to_swap(double coin) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  const std::optional<double> total_coin = co_await accounts->coin_total(legs.spot, false);
  co_return co_await transfer_coin(legs.spot, legs.swap, coin, total_coin, money::TRANSFER_TO_SWAP_UNKNOWN);
}

asio::awaitable<std::optional<double>> SpotSwapHedge::transfer_coin(HedgeLeg& from, HedgeLeg& to, double coin,
                                                                    std::optional<double> spot_total,
                                                                    const money::Line& unknown) {
  const auto self = shared_from_this();
  const OrderPtr& spot_order = roles().spot.order;
  send_transfer(from.order, to.order, Json(coin), spot_order->coin_name.value_or(""));
  money::Transfer transfer{from, to, spot_order->coin_key.value_or(""), coin, spot_total, nullptr};
  const money::Moved moved = co_await money::move_funds(*this, *accounts, std::move(transfer), COIN_MOVE);
  if (moved.confirmed) co_return moved.amount;
  tell_unhedged(unknown, coin);
  co_return std::nullopt;
}

asio::awaitable<bool> SpotSwapHedge::move_unmoved_coin() {
  const auto self = shared_from_this();
  if (!(unmoved_spot_coin > 0)) co_return true;
  const std::optional<double> free_coin = co_await accounts->coin_free(roles().spot, true);
  if (!free_coin) co_return false;
  // What spot no longer holds reached the swap account after all.
  const double coin = lib::number_util::digits_down(std::min(unmoved_spot_coin, *free_coin), amount_precision);
  if (coin > 0 && !co_await push_coin_to_swap(coin)) co_return false;
  unmoved_spot_coin = 0;
  co_return true;
}

asio::awaitable<void> SpotSwapHedge::close_coin_slice(Decision decision,
                                                     std::optional<std::pair<std::string, std::string>> price_types,
                                                     bool send_notice) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  const double swap_price = legs.high ? decision.primary_price : decision.secondary_price;
  const double spot_price = legs.high ? decision.secondary_price : decision.primary_price;
  const OrderPtr& swap_order = legs.swap.order;
  const OrderPtr& spot_order = legs.spot.order;
  const spot_swap_booking::Places places = booking_accounting().places;

  // What is open: the short's contracts and the coin held against them.
  const double swap_open = legs.swap_figures.open_sheet;
  const double held = spot_swap_margin::held_spot_coin(legs.swap_figures, legs.spot_figures, places);
  const double spot_open =
      value_of(spot_order->cal_sheet(Value(legs.spot_figures.open_price), Value(held), nullptr, true)).value_or(0);
  if (swap_open <= 0 || spot_open <= 0) {
    if (is_only_close) core.run_state = false;
    co_return;
  }
  // The slice in contracts: the order value, at least the smaller minimum
  // (or `min_multiple` swap minimums), the whole short when at most one
  // swap minimum would stay.
  const std::optional<double> swap_min_sheet = value_of(swap_order->get_min_sheet(Value(swap_price), false));
  const std::optional<double> swap_min = value_of(swap_order->get_min_amount(Value(swap_price), false));
  const std::optional<double> spot_min = value_of(spot_order->get_min_amount(Value(spot_price), false));
  double close_sheet =
      value_of(swap_order->cal_sheet(Value(swap_price), nullptr, Value(open_trade.value_or(0)))).value_or(0);
  std::optional<double> min_amount = swap_min;
  if (spot_min && (!min_amount || *spot_min < *min_amount)) min_amount = spot_min;
  std::optional<double> min_sheet;
  if (min_amount) min_sheet = value_of(swap_order->cal_sheet(Value(swap_price), Value(*min_amount)));
  if (swap_min_sheet && (!min_sheet || *min_sheet < *swap_min_sheet)) min_sheet = *swap_min_sheet * min_multiple;
  if (min_sheet && close_sheet < *min_sheet) close_sheet = *min_sheet;
  bool is_last = false;
  if (swap_open <= close_sheet + swap_min_sheet.value_or(0)) {
    close_sheet = swap_open;
    is_last = true;
  }
  if (conf::process_config::get().auto_sync_position && !co_await sync_position()) co_return;
  // The free short, from a snapshot, then afresh; the last slice closes all of it.
  const first_gen_legs::FirstGenDaoPtr swap_dao = first_gen_legs::dao_of(legs.swap);
  if (!swap_dao) co_return;
  const Json cached_short = co_await swap_dao->get_short_free_position(false, balance_update_interval);
  if (!lib::number_util::get_number(cached_short)) co_return;
  const Json fresh_short = co_await swap_dao->get_short_free_position(true, std::nullopt);
  const std::optional<double> free_short = lib::number_util::get_number(fresh_short);
  if (!free_short) co_return;
  if (is_last || *free_short < close_sheet) close_sheet = *free_short;
  if (!is_last) {
    // The swap account must hold the coin the slice's spot sale stands for.
    const LegFigures& swap_booked = legs.swap_figures;
    const double close_amount =
        value_of(swap_order->cal_amount(Value(swap_price), Value(close_sheet))).value_or(0);
    const double open_amount =
        value_of(swap_order->cal_amount(Value(swap_booked.open_price), Value(close_sheet))).value_or(0);
    const double open_value = value_of(swap_order->cal_trade(Value(swap_booked.open_price), Value(close_sheet),
                                                             nullptr))
                                  .value_or(0);
    double needed = value_of(spot_order->cal_amount(Value(legs.spot_figures.open_price), nullptr, Value(open_value)))
                        .value_or(0);
    const double result = spot_swap_booking::arithmetic::dec_sub(close_amount, open_amount, places.amount);
    if (result < 0) needed = spot_swap_booking::arithmetic::dec_add(result, needed, places.amount);
    const std::optional<double> free_coin = co_await accounts->margin_free(legs.swap, true);
    if (free_coin && *free_coin < needed) co_return;
  }
  asio::awaitable<void> swap_check =
      swap_order->check_close_short_balance(Value(swap_price), Value(close_sheet), nullptr, nullptr, false);
  if (!co_await leg_allows(std::move(swap_check))) co_return;
  if (!co_await check_open_state()) co_return;
  if (send_notice) send_for_condition(decision);

  Round round;
  LegPlan& swap_plan = round.seller.emplace(LegPlan{legs.swap, Role::seller, true, swap_close_price_type, swap_price,
                                                    nullptr, Json(close_sheet), nullptr, decision.cancel_ratio,
                                                    false, {}, {}});
  LegPlan& spot_plan = round.buyer.emplace(LegPlan{legs.spot, Role::buyer, true, spot_close_price_type, spot_price,
                                                   nullptr, nullptr, nullptr, std::nullopt, true, {}, {}});
  if (price_types) {
    swap_plan.price_type = price_types->first;
    spot_plan.price_type = price_types->second;
  }
  // Only a resting buy-back watches the spread.
  if (swap_plan.price_type != hedging_base::PRICE_MAKER) swap_plan.cancel_ratio = std::nullopt;
  const spot_swap_booking::Accounting accounting = booking_accounting();
  std::optional<spot_swap_booking::BuyBack> bought_back;
  spot_swap_margin::SpotSale sale;
  auto booked_legs = [this] {
    const Roles now = roles();
    return std::tuple{now, spot_swap_booking::OrderUnits(*now.swap.order),
                      spot_swap_booking::OrderUnits(*now.spot.order)};
  };
  swap_plan.book = [&bought_back, booked_legs, accounting](const Json& response) {
    auto [now, swap_units, spot_units] = booked_legs();
    const spot_swap_booking::Legs booked{now.swap_figures, now.spot_figures, swap_units, spot_units};
    bought_back = spot_swap_booking::book_swap_close_coin(booked, response, accounting);
    spot_swap_booking::settle_close_figures(booked.swap, booked, accounting);
  };
  spot_plan.book = [this, &sale, &bought_back, booked_legs, accounting](const Json& response) {
    auto [now, swap_units, spot_units] = booked_legs();
    const spot_swap_booking::Legs booked{now.swap_figures, now.spot_figures, swap_units, spot_units};
    Json sold = response;
    if (sold.is_object()) {
      sold["use_fund"] = sale.use_fund;
      sold["win_amount"] = bought_back ? bought_back->win_amount : 0;
    }
    spot_swap_booking::book_spot_close_coin(booked, {fund_income, fund_income_left_coin}, sold, accounting);
    spot_swap_booking::settle_close_figures(booked.spot, booked, accounting);
  };
  // Between the legs the coin the buy-back freed goes back to spot; it is
  // sold only once it is known to be there.
  round.between = [this, &sale, &bought_back, is_last, spot_min](const Json&, LegPlan& selling) -> asio::awaitable<bool> {
    if (!bought_back) co_return false;
    const Roles now = roles();
    const spot_swap_booking::OrderUnits spot_units(*now.spot.order);
    // Funding coin joins a sale above `min_multiple` spot minimums; where one
    // account holds both legs, in direction high above one minimum already.
    const bool top_up_over_multiple = policy.exchange.moves_funds || !now.high;
    const spot_swap_margin::SaleSizing sizing{spot_min, min_multiple, top_up_over_multiple};
    const std::optional<spot_swap_margin::SpotSale> planned = spot_swap_margin::spot_sale_after_buy_back(
        now.swap_figures, now.spot_figures, spot_units, *bought_back, is_last, fund_income_left_coin, sizing,
        booking_accounting().places);
    if (!planned) co_return false;
    sale = *planned;
    const std::optional<double> moved = co_await move_coin_to_spot(sale.amount, spot_min.value_or(0) * min_multiple);
    if (!moved) co_return false;
    double amount = *moved;
    if (is_last) {
      // The last slice sells all the coin the spot account holds. Where one
      // account holds both legs' coin, that is all of it only when the slice
      // falls short of it or would leave less than a sale's minimum.
      const std::optional<double> total = co_await accounts->coin_total(now.spot, true);
      const double least_sale = spot_min.value_or(0) * min_multiple;
      if (total && *total > 0 && (policy.exchange.moves_funds || *total < amount + least_sale)) amount = *total;
    }
    selling.amount = Json(amount);
    selling.sheet = nullptr;
    co_return true;
  };
  round.after = [this] { end_close_only_when_flat(); };
  co_await place_round(round);
}

asio::awaitable<std::optional<double>> SpotSwapHedge::move_coin_to_spot(double amount, double least_sale) {
  const auto self = shared_from_this();
  // One trading account: the coin is already where the spot leg sells it.
  if (!policy.exchange.moves_funds) co_return amount > 0 ? std::optional<double>(amount) : std::nullopt;
  const Roles legs = roles();
  const std::optional<double> spot_total = co_await accounts->coin_total(legs.spot, true);
  const std::optional<double> short_left = co_await accounts->short_total(legs.swap, true);
  const std::optional<double> swap_total = co_await accounts->margin_total(legs.swap, true);
  double coin = amount;
  // With the short gone, what little the swap account holds goes back whole.
  if (short_left && *short_left == 0 && swap_total && *swap_total < coin + least_sale) coin = *swap_total;
  if (!(coin > 0)) co_return std::nullopt;
  const std::optional<double> moved =
      co_await transfer_coin(legs.swap, legs.spot, coin, spot_total, money::TRANSFER_BACK_UNKNOWN);
  if (!moved) co_return std::nullopt;
  co_return coin;
}

void SpotSwapHedge::tell_unhedged(const one_click_accounts::Line& unknown, double coin) {
  const Roles legs = roles();
  const std::string coin_name = legs.spot.order->coin_name.value_or("");
  const Json params{{"number", coin}, {"currency", coin_name}};
  legs.spot.order->send_log(Json(std::string(unknown.key)), std::nullopt, "error", params,
                            lib::pyformat(unknown.text, coin));
  spot_swap_margin::Comparison unhedged;
  unhedged.swap_side = to_nearest(legs.swap_figures.open_coin, amount_precision);
  unhedged.spot_side = to_nearest(legs.spot_figures.open_coin + legs.spot_figures.open_coin_fee, amount_precision);
  unhedged.leg = unhedged.spot_side > unhedged.swap_side ? spot_swap_margin::Excess::spot : spot_swap_margin::Excess::swap;
  tell_imbalance(unhedged);
  need_auto_balance = true;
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
