// The spot-swap hedge's balancing pass over the legs by role: the legs read
// and measured against each other, the verdict told and, when allowed, the
// excess closed at market; then the de-leveraging near the short's
// liquidation price and the margin re-split between the two accounts, both
// moving the spot account's spare quote currency to the swap account as a
// confirmed move (where one account holds both legs, nothing moves and the
// re-split is of the figures alone); the re-read of the positions into the legs' open figures;
// and the income figures of the status record.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

namespace money = one_click_accounts;
using hedging_base::HedgeLeg;
using one_click_hedge::Decision;
using one_click_hedge::Roles;

constexpr std::string_view DECREASE_START_LOG = "仓位距离强平价 %s%%, 开始减仓";
constexpr std::string_view DECREASE_FINISH_LOG = "减仓结束";
constexpr std::string_view CLOSE_ERROR_LOG = "平仓出错\n";

double to_places(double value, int places) { return lib::number_util::plain_round(value, places); }

}  // namespace

std::optional<double> best_of(const HedgeLeg& leg, bool ask) {
  const auto book = leg.dao->get_book_price();
  if (!book) return std::nullopt;
  const auto& side = ask ? book->asks : book->bids;
  if (side.empty()) return std::nullopt;
  return side.front().price;
}

std::optional<double> mid_of(const HedgeLeg& leg) {
  return spot_swap_margin::mid_price(best_of(leg, false), best_of(leg, true));
}

asio::awaitable<void> SpotSwapHedge::balance_cycle() {
  const auto self = shared_from_this();
  co_await send_info();
  if (!high && !low) co_return;
  if (margin.equal_amount) {
    const std::optional<LegReadings> readings = co_await read_legs();
    if (readings) {
      const Measurement measured = co_await measure_usdt(*readings);
      const bool equal = !measured.verdict.imbalanced;
      if (equal) {
        positions_checked(true);
        warn_balance(true);
        co_await sync_position();
      } else {
        // An imbalance holds no gate of its own: only a failed leg does,
        // until a pass finds the legs equal.
        tell_imbalance(measured.comparison);
        warn_balance(false);
        if (is_auto_balance == "1") co_await close_excess(measured.verdict);
      }
    }
  } else {
    co_await balance_coin();
  }
  if (!margin.deleverages) co_return;
  const std::optional<double> now_ratio = co_await deleverage();
  co_await resplit(now_ratio);
}

namespace {

std::chrono::milliseconds seconds_of(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

// ---- the balancing: readings, measurement, correction ----

asio::awaitable<std::optional<SpotSwapHedge::LegReadings>> SpotSwapHedge::read_legs() {
  namespace loop = runtime::loop_owner;
  const Roles legs = roles();
  std::optional<LegReadings> read;
  const auto attempt = [&]() -> asio::awaitable<loop::Try> {
    read.reset();
    const std::optional<double> short_total = co_await accounts->short_total(legs.swap, true);
    // A close-only run with no short left has nothing to balance.
    if (is_only_close && short_total && *short_total == 0 && legs.swap_figures.open_sheet == 0) {
      co_return loop::Try::done;
    }
    // The coin margin holds the coin on the swap account, as the short's
    // margin; read afresh like the short, since a snapshot taken before a
    // coin move would make a short just sold look like an excess.
    std::optional<double> coin_total;
    if (margin.equal_amount) {
      coin_total = co_await accounts->coin_total(legs.spot, true);
    } else {
      coin_total = co_await accounts->margin_total(legs.swap, true);
    }
    if (!short_total || !coin_total) co_return loop::Try::done;
    read = LegReadings{*short_total, *coin_total};
    // A side reading 0 while the short is recorded open may be a snapshot
    // behind a fill: read again, then take what the last attempt shows.
    const bool settled = (*short_total != 0 && *coin_total != 0) || legs.swap_figures.open_sheet == 0;
    co_return settled ? loop::Try::done : loop::Try::failed;
  };
  const loop::Retried retried =
      co_await loop::retry(core.flag(), max_auto_check_retry_number + 1, seconds_of(auto_check_sleep_interval), attempt);
  if (retried == loop::Retried::stopped) co_return std::nullopt;
  co_return read;
}

asio::awaitable<SpotSwapHedge::Measurement> SpotSwapHedge::measure_usdt(const LegReadings& readings) {
  namespace margin_of = spot_swap_margin;
  const Roles legs = roles();
  const spot_swap_booking::OrderUnits swap_units(*legs.swap.order);
  const spot_swap_booking::OrderUnits spot_units(*legs.spot.order);
  const margin_of::Tolerance tolerance{auto_balance_ratio, amount_precision, ratio_precision};
  Measurement measured;
  measured.comparison = margin_of::compare_usdt(swap_units, legs.swap_figures.open_price, readings.short_total,
                                                readings.coin_total, tolerance);
  if (measured.comparison.leg == margin_of::Excess::none) co_return measured;
  // The leg in excess is sized at the price its close would go out at: a
  // buy-back of the short, a sale of the spot coin.
  const bool on_swap = measured.comparison.leg == margin_of::Excess::swap;
  const HedgeLeg& leg = on_swap ? legs.swap : legs.spot;
  const double open_price = on_swap ? legs.swap_figures.open_price : legs.spot_figures.open_price;
  const Json quoted = co_await leg.order->get_price(Json(open_price), on_swap, "limit");
  const double price = lib::number_util::get_number(quoted).value_or(open_price);
  const bool by_low_rules = !legs.high;
  const margin_of::ExcessQuote quote{
      on_swap ? static_cast<const spot_swap_booking::LegUnits&>(swap_units) : spot_units,
      price,
      on_swap ? readings.short_total : readings.coin_total,
      lib::decimal_util::finite_double(leg.order->get_min_sheet(price)),
      by_low_rules && rules.low_excess_by_multiple ? min_multiple : 1,
      !(by_low_rules && !rules.low_excess_rounds_down)};
  measured.verdict = margin_of::measure(measured.comparison, quote);
  co_return measured;
}

void SpotSwapHedge::tell_imbalance(const spot_swap_margin::Comparison& comparison) {
  const Roles legs = roles();
  // Sides compared by value are in the quote currency, else in the coin.
  const auto unit_of = [&comparison](const hedging_base::OrderPtr& order) {
    return (comparison.by_value ? order->currency_name : order->coin_name).value_or("");
  };
  const double change = to_places(std::fabs(comparison.swap_side - comparison.spot_side), amount_precision);
  pair_round::tell_imbalance(primary.order, {legs.swap.order->name, comparison.swap_side, unit_of(legs.swap.order)},
                             {legs.spot.order->name, comparison.spot_side, unit_of(legs.spot.order)}, change);
}

asio::awaitable<void> SpotSwapHedge::close_excess(const spot_swap_margin::Verdict& verdict) {
  const auto self = shared_from_this();
  if (verdict.leg == spot_swap_margin::Excess::none || !(verdict.sheet > 0)) co_return;
  const Roles legs = roles();
  const bool on_swap = verdict.leg == spot_swap_margin::Excess::swap;
  const HedgeLeg& leg = on_swap ? legs.swap : legs.spot;
  const std::optional<double> price = reference_of(leg, leg.order->price_precision);
  if (!price) co_return;
  const spot_swap_booking::Accounting accounting = booking_accounting();
  co_await close_at_market(on_swap, *price, verdict.sheet,
                           [on_swap, accounting](const spot_swap_booking::Legs& booked, const Json& response) {
                             if (on_swap) {
                               spot_swap_booking::book_swap_close_usdt(booked, response, accounting);
                             } else {
                               spot_swap_booking::book_spot_close_usdt(booked, response, accounting);
                             }
                           });
}

std::optional<double> SpotSwapHedge::reference_of(const HedgeLeg& leg, std::optional<std::int64_t> places) {
  const std::optional<double> bid = best_of(leg, false);
  const std::optional<double> ask = best_of(leg, true);
  if (!places) return spot_swap_margin::mid_price(bid, ask);
  return spot_swap_margin::reference_price(bid, ask, static_cast<int>(*places));
}

asio::awaitable<bool> SpotSwapHedge::close_at_market(bool on_swap, double price, double sheet,
                                                     const CloseBooking& book) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  HedgeLeg& leg = on_swap ? legs.swap : legs.spot;
  send_start_position(leg.order);
  Json response;
  if (on_swap) {
    response = co_await leg_orders.two_market_close_short(leg.order, Json(price), nullptr, nullptr, Json(sheet));
  } else {
    response = co_await leg_orders.two_market_close_long(leg.order, Json(price), nullptr, nullptr, Json(sheet));
  }
  if (!filled(response)) co_return false;
  {
    const spot_swap_booking::OrderUnits swap_units(*legs.swap.order);
    const spot_swap_booking::OrderUnits spot_units(*legs.spot.order);
    const spot_swap_booking::Legs booked{legs.swap_figures, legs.spot_figures, swap_units, spot_units};
    book(booked, response);
    spot_swap_booking::settle_close_figures(on_swap ? booked.swap : booked.spot, booked, booking_accounting());
  }
  close_finish(response, leg.identifier, leg.order);
  // The fees are booked before the record reports the close.
  co_await leg_fees(leg, response, !on_swap);
  hand_off(send_info(), "send info");
  co_return true;
}

namespace {

// One account holds both legs' money: their currency is split again, the
// swap's share first, so that each leg's currency times its leverage is the
// same on both; nothing moves.
void split_figures(const Roles& legs, int places) {
  const double total = spot_swap_booking::arithmetic::dec_add(legs.spot_figures.currency_now,
                                                              legs.swap_figures.currency_now, places);
  const double swap_share = money::round_to(total * legs.spot_leverage / (legs.spot_leverage + legs.swap_leverage),
                                            places, money::Rounding::half_up);
  legs.swap_figures.currency_now = swap_share;
  legs.spot_figures.currency_now = money::round_to(total - swap_share, places, money::Rounding::half_up);
}

}  // namespace

asio::awaitable<void> SpotSwapHedge::top_up_swap(double amount, double threshold) {
  const Roles legs = roles();
  const std::optional<double> before = co_await accounts->quote_total(legs.spot, true);
  const std::optional<double> free = co_await accounts->free_quote(legs.spot, false);
  if (free && *free < amount) amount = lib::number_util::digits_down(*free, assets_precision);
  if (!(amount > threshold)) co_return;
  const std::string currency = legs.spot.order->currency_name.value_or("");
  send_transfer(legs.spot.order, legs.swap.order, Json(amount), currency);
  money::Transfer transfer{legs.spot, legs.swap, legs.spot.order->currency_key.value_or(""), amount, before, nullptr};
  const money::Moved moved = co_await money::move_funds(*this, *accounts, std::move(transfer), money::MoveRules{});
  if (!moved.confirmed) co_return;
  legs.spot_figures.currency_now =
      spot_swap_booking::arithmetic::dec_sub(legs.spot_figures.currency_now, amount, assets_precision);
  legs.swap_figures.currency_now =
      spot_swap_booking::arithmetic::dec_add(legs.swap_figures.currency_now, amount, assets_precision);
}

asio::awaitable<std::optional<double>> SpotSwapHedge::deleverage() {
  const auto self = shared_from_this();
  const Roles legs = roles();
  namespace loop = runtime::loop_owner;
  std::optional<double> now_ratio;
  // A stop ends the cycles on either side, at the next test or in a pause.
  loop::Flag while_short = core.flag();
  while_short.on = [this, &legs] { return core.run_state && legs.swap_figures.open_sheet > 0; };
  const auto cycle = [&]() -> asio::awaitable<loop::Try> {
    std::optional<double> last = legs.high ? primary_last_price : secondary_last_price;
    // Where the pass keeps no last prices, the short's own record gives one.
    if (!policy.exchange.keeps_last_prices) last = co_await accounts->short_last_price(legs.swap);
    const std::optional<double> liquidation = co_await accounts->short_liq_price(legs.swap);
    if (!last || !(*last > 0) || !liquidation || !(*liquidation > 0)) co_return loop::Try::done;
    now_ratio = to_places(*liquidation / *last - 1, 4);
    if (*now_ratio > decrease_ratio) co_return loop::Try::done;
    const double percent = to_places(*now_ratio * 100, 2);
    legs.swap.order->send_log(Json("decreaseStart"), std::string(), "log", Json{{"percent", percent}},
                              lib::pyformat(DECREASE_START_LOG, percent));
    std::exception_ptr failure;
    try {
      const std::optional<double> swap_ask = best_of(legs.swap, true);
      const std::optional<double> spot_bid = best_of(legs.spot, false);
      if (swap_ask && spot_bid) {
        Decision decision;
        decision.operation = legs.high ? hedging_base::Operation::close_high : hedging_base::Operation::close_low;
        decision.primary_price = legs.high ? *swap_ask : *spot_bid;
        decision.secondary_price = legs.high ? *spot_bid : *swap_ask;
        co_await close_slice(decision, std::pair<std::string, std::string>{"market", "market"}, false);
      }
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      failure = std::current_exception();
    }
    if (failure) {
      const std::string error = lib::exception_util::get_msg(failure);
      legs.swap.order->send_log(Json(std::string(conf::log_key::CLOSE_ERROR)), std::nullopt, "processError",
                                Json{{"error", error}}, std::string(CLOSE_ERROR_LOG) + error);
    }
    legs.swap.order->send_log(Json("decreaseFinish"), std::string(), "log", nullptr,
                              std::string(DECREASE_FINISH_LOG));
    // The quote currency the sale released goes to the swap account as
    // margin, where the legs' money sits in two accounts.
    if (policy.exchange.moves_funds) {
      const double spare =
          to_places(legs.spot_figures.currency_now - legs.spot_figures.open_currency, assets_precision);
      co_await top_up_swap(spare, 0);
    }
    co_return loop::Try::waited;
  };
  co_await loop::retry(while_short, loop::UNBOUNDED, seconds_of(auto_decrease_sleep_interval), cycle);
  co_return now_ratio;
}

asio::awaitable<void> SpotSwapHedge::resplit(std::optional<double> now_ratio) {
  const auto self = shared_from_this();
  const Roles legs = roles();
  if (!policy.exchange.moves_funds) {
    split_figures(legs, assets_precision);
    co_return;
  }
  const double leverage_ratio = to_places(1 / legs.swap_leverage, ratio_precision);
  if (!now_ratio || !(*now_ratio - leverage_ratio > decrease_ratio)) co_return;
  // The larger of the legs' minimum order values at their open prices (10 without either).
  std::optional<double> min_trade;
  for (const HedgeLeg* leg : {&primary, &secondary}) {
    const std::optional<double> leg_min =
        lib::decimal_util::finite_double(leg->order->get_min_trade(figures(*leg).open_price));
    if (leg_min && (!min_trade || *min_trade < *leg_min)) min_trade = leg_min;
  }
  namespace arithmetic = spot_swap_booking::arithmetic;
  const int places = assets_precision;
  const double total = to_places(primary_figures.currency_now + secondary_figures.currency_now, places);
  const double one_share = to_places(total / to_places(primary_leverage + secondary_leverage, places), places);
  const double spot_share =
      lib::number_util::digits_down(arithmetic::dec_mul(one_share, legs.swap_leverage, places + 4), places);
  const double spot_excess = arithmetic::dec_sub(legs.spot_figures.currency_now, spot_share, places);
  // An excess of the swap account stays where it is.
  if (spot_excess > 0) co_await top_up_swap(spot_excess, min_trade.value_or(10));
}

// ---- the position re-read ----

namespace {

void clear_open(one_click_hedge::LegFigures& booked) {
  booked.open_sheet = 0;
  booked.open_coin = 0;
  booked.open_currency = 0;
  booked.open_coin_fee = 0;
  booked.open_currency_fee = 0;
}

}  // namespace

void SpotSwapHedge::rewrite_open(const HedgeLeg& leg, one_click_hedge::LegFigures& booked, double sheet, double coin,
                                 double currency) {
  lib::log_util::info(lib::pyformat("%s 仓位同步， 开仓均价 %s\n原来仓位 %s, 现在仓位 %s\n原来开仓价值 %s, 现在开仓价值 %s\n"
                                    "原来开仓数量 %s, 现在开仓数量 %s",
                                    lib::value_text::str(leg.identifier), booked.open_price, booked.open_sheet, sheet,
                                    booked.open_currency, currency, booked.open_coin, coin));
  booked.open_sheet = sheet;
  booked.open_coin = coin;
  booked.open_currency = currency;
}

asio::awaitable<bool> SpotSwapHedge::one_sided(double short_total, double coin_total, double spot_min) {
  if (!((short_total != 0 && coin_total == 0) || (short_total == 0 && coin_total > spot_min))) co_return false;
  const std::string secondary_name = lib::value_text::str(secondary.identifier);
  lib::log_util::info(lib::pyformat(short_total != 0 ? "%s 合约存在仓位，现货数量为零，仓位不平衡，不进行同步处理"
                                                     : "%s 合约不存在仓位，现货有数量，仓位不平衡，不进行同步处理",
                                    secondary_name));
  co_await core.sleep(3);
  co_return true;
}

asio::awaitable<bool> SpotSwapHedge::sync_position() {
  const auto self = shared_from_this();
  // A leg recorded empty or below one minimum order: the other leg's
  // position is cleared, nothing read.
  std::optional<double> min_sheets[2] = {0.0, 0.0};
  bool clear[2] = {false, false};
  HedgeLeg* const both[2] = {&primary, &secondary};
  for (int i = 0; i < 2; ++i) {
    const one_click_hedge::LegFigures& booked = figures(*both[i]);
    if (booked.open_sheet == 0) {
      clear[i] = true;
      continue;
    }
    min_sheets[i] = lib::decimal_util::finite_double(both[i]->order->get_min_sheet(booked.open_price, false));
    if (!min_sheets[i]) co_return false;
    clear[i] = *min_sheets[i] > booked.open_sheet;
  }
  if (clear[0] || clear[1]) {
    if (!(clear[0] && clear[1])) clear_open(figures(clear[0] ? secondary : primary));
    co_return true;
  }
  // The spot leg's minimum: the secondary's in direction high, the primary's otherwise.
  const double spot_min = min_sheets[high ? 1 : 0].value_or(0);
  if (!margin.equal_amount) co_return co_await sync_coin_position(spot_min);
  const Roles legs = roles();
  const std::optional<double> short_total = co_await accounts->short_total(legs.swap, true);
  const std::optional<double> coin_total = co_await accounts->coin_total(legs.spot, true);
  if (!short_total || !coin_total) co_return false;
  if (co_await one_sided(*short_total, *coin_total, spot_min)) co_return false;
  auto number_of = [](const lib::decimal_util::Value& value) {
    return lib::decimal_util::finite_double(value).value_or(0);
  };
  one_click_hedge::LegFigures& swap_booked = legs.swap_figures;
  one_click_hedge::LegFigures& spot_booked = legs.spot_figures;
  if (*short_total != swap_booked.open_sheet) {
    const double price = swap_booked.open_price;
    rewrite_open(legs.swap, swap_booked, *short_total, number_of(legs.swap.order->cal_amount(price, *short_total)),
            number_of(legs.swap.order->cal_trade(price, *short_total)));
  }
  const double spot_price = spot_booked.open_price;
  const double sheet = number_of(legs.spot.order->cal_sheet(spot_price, *coin_total, nullptr, true));
  if (sheet == spot_booked.open_sheet) co_return true;
  const double coin = to_places(*coin_total - spot_booked.open_coin_fee, amount_precision);
  rewrite_open(legs.spot, spot_booked, sheet, coin, number_of(legs.spot.order->cal_trade(spot_price, nullptr, coin)));
  co_return true;
}

// ---- the record's figures ----

std::optional<SpotSwapHedge::FigureLegs> SpotSwapHedge::figure_legs() const {
  // The swap leg is the one sold: the primary in direction high.
  if (high) return FigureLegs{primary, secondary, primary_figures, secondary_figures};
  if (low) return FigureLegs{secondary, primary, secondary_figures, primary_figures};
  return std::nullopt;
}

std::pair<double, double> SpotSwapHedge::get_now_currency_and_net_income() const {
  if (!margin.equal_amount) return coin_now_currency_and_net_income();
  if (const std::optional<FigureLegs> legs = figure_legs()) {
    const auto valued = spot_swap_margin::usdt_value_and_net_income(
        legs->swap_figures, legs->spot_figures, mid_of(legs->swap), mid_of(legs->spot), fee_cost, figure_places());
    if (valued) {
      net_income = valued->net_income;
      now_currency = valued->now_currency;
    }
  }
  return {now_currency, net_income};
}

double SpotSwapHedge::get_total_income() const {
  if (!margin.equal_amount) return coin_total_income();
  return fund_income;
}

double SpotSwapHedge::get_left_trade() const {
  if (!margin.equal_amount) return coin_left_trade();
  // The sum takes no direction: the legs stand in either order.
  return spot_swap_margin::usdt_left_trade(primary_figures, primary_leverage, secondary_figures, secondary_leverage);
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
