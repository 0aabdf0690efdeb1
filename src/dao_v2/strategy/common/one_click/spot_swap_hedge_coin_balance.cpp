// The coin-margined spot-swap hedge's balancing pass and position re-read.
// While the hedge is open the spot coin it bought lies on the swap account as
// the margin of the short, so both legs are read from that one account: the
// legs balance when the short's value equals the value of that coin, both at
// the swap's mark price. An excess short is bought back; excess coin goes
// back to spot and is sold there.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dao_v2/strategy/common/hedge/first_gen_legs.h"
#include "dao_v2/strategy/common/one_click/spot_swap_hedge.h"
#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace {

// The imbalance line shows both values at 4 places.
constexpr int SHOWN_PLACES = 4;

std::optional<double> finite_in(const lib::decimal_util::Value& value) {
  return lib::decimal_util::finite_double(value);
}
std::optional<double> reading_of(const Json& value) { return lib::number_util::get_number(value); }
double round_at(double value, int places) { return lib::number_util::plain_round(value, places); }
double cut_at(double value, int places) { return lib::number_util::digits_down(value, places); }

}  // namespace

// ---- the balancing pass ----

asio::awaitable<void> SpotSwapHedge::balance_coin() {
  namespace margin_of = spot_swap_margin;
  namespace loop = runtime::loop_owner;
  const auto self = shared_from_this();
  const one_click_hedge::Roles legs = roles();
  // The mids at each leg's price places in direction high, at the hedge's
  // asset places in direction low.
  const auto places_of = [this, &legs](const hedging_base::HedgeLeg& leg) -> std::optional<std::int64_t> {
    if (legs.high) return leg.order->price_precision;
    return assets_precision;
  };
  std::optional<double> swap_price, spot_price;
  const auto priced = [&] {
    const std::optional<double> swap_mid = reference_of(legs.swap, places_of(legs.swap));
    const std::optional<double> spot_mid = reference_of(legs.spot, places_of(legs.spot));
    if (!swap_mid || !spot_mid) return false;
    swap_price = swap_mid;
    spot_price = spot_mid;
    return true;
  };
  // Without both books there is nothing to value: wait for them while the run goes on.
  const auto books = [&]() -> asio::awaitable<loop::Try> { co_return priced() ? loop::Try::done : loop::Try::waited; };
  if (co_await loop::retry(core.flag(), loop::UNBOUNDED, std::chrono::seconds(1), books) != loop::Retried::done) {
    co_return;
  }
  // Coin an opening left on spot is the hedge's: on the swap account first, where the pass reads it.
  if (!co_await move_unmoved_coin()) co_return;
  const std::optional<LegReadings> readings = co_await read_legs();
  if (!readings) co_return;
  // The books as they stand after the readings, when they still show both sides.
  priced();
  const std::optional<double> swap_min = finite_in(legs.swap.order->get_min_sheet(*swap_price));
  const std::optional<double> spot_min = finite_in(legs.spot.order->get_min_sheet(*spot_price));
  // Both sides at the swap's mark price; its mid without one.
  double value_price = *swap_price;
  if (const first_gen_legs::FirstGenDaoPtr swap_dao = first_gen_legs::dao_of(legs.swap)) {
    const Json mark = co_await swap_dao->get_short_mark_price(false);
    const std::optional<double> marked = reading_of(mark);
    if (marked && *marked > 0) value_price = *marked;
  }
  const spot_swap_booking::OrderUnits swap_units(*legs.swap.order);
  const spot_swap_booking::OrderUnits spot_units(*legs.spot.order);
  const margin_of::Tolerance tolerance{auto_balance_ratio, amount_precision, ratio_precision};
  const margin_of::Comparison comparison = margin_of::compare_coin(
      swap_units, spot_units, value_price, readings->short_total, readings->coin_total, tolerance);
  // An excess short is sized in contracts at its open price, excess coin at
  // the spot's mid, each capped at what was read.
  margin_of::Verdict verdict;
  if (comparison.leg == margin_of::Excess::swap) {
    verdict = margin_of::measure(comparison,
                                 {swap_units, legs.swap_figures.open_price, readings->short_total, swap_min, 1, true});
  } else if (comparison.leg == margin_of::Excess::spot) {
    verdict = margin_of::measure(comparison, {spot_units, *spot_price, readings->coin_total, spot_min, 1, true});
  }
  if (!verdict.imbalanced) {
    positions_checked(true);
    warn_balance(true);
    co_await sync_position();
    co_return;
  }
  margin_of::Comparison shown = comparison;
  shown.swap_side = round_at(comparison.swap_side, SHOWN_PLACES);
  shown.spot_side = round_at(comparison.spot_side, SHOWN_PLACES);
  tell_imbalance(shown);
  warn_balance(false);
  if (is_auto_balance != "1" || !(verdict.sheet > 0)) co_return;
  if (verdict.leg == margin_of::Excess::swap) {
    co_await buy_back_excess(value_price, verdict.sheet);
  } else {
    co_await sell_excess(*spot_price, verdict.sheet, spot_min);
  }
}

asio::awaitable<void> SpotSwapHedge::buy_back_excess(double price, double sheet) {
  const auto self = shared_from_this();
  const spot_swap_booking::Accounting accounting = booking_accounting();
  const int places = amount_precision;
  co_await close_at_market(
      true, price, sheet, [accounting, places](const spot_swap_booking::Legs& booked, const Json& response) {
        const std::optional<spot_swap_booking::BuyBack> bought =
            spot_swap_booking::book_swap_close_coin(booked, response, accounting);
        // Nothing is sold against it: the coin gained stays on the
        // swap account, counted with the coin held.
        if (bought) {
          booked.swap.open_coin_fee = round_at(booked.swap.open_coin_fee + bought->win_amount, places);
        }
      });
}

asio::awaitable<void> SpotSwapHedge::sell_excess(double price, double coin, std::optional<double> spot_min) {
  const auto self = shared_from_this();
  const one_click_hedge::Roles legs = roles();
  double moving = cut_at(coin, amount_precision);
  const std::optional<double> free_coin = co_await accounts->margin_free(legs.swap, true);
  if (free_coin && *free_coin < moving) moving = cut_at(*free_coin, amount_precision);
  const std::optional<double> moved = co_await move_coin_to_spot(moving, 0);
  if (!moved) co_return;
  const double open_price = legs.spot_figures.open_price;
  const auto sheets_of = [&legs, open_price](double amount) {
    return finite_in(legs.spot.order->cal_sheet(open_price, amount, nullptr, true)).value_or(0);
  };
  double selling = sheets_of(*moved);
  const std::optional<double> spot_free = co_await accounts->coin_free(legs.spot, true);
  if (!spot_free) co_return;
  if (*spot_free < selling) selling = sheets_of(*spot_free);
  // Coin below one sale stays on spot until a later pass finds more.
  if (spot_min ? selling < *spot_min : !(selling > 0)) co_return;
  const spot_swap_booking::Accounting accounting = booking_accounting();
  co_await close_at_market(
      false, price, selling, [this, accounting](const spot_swap_booking::Legs& booked, const Json& response) {
        // Unsold funding coin is sold first, up to what the sale filled.
        Json sold = response;
        const double filled_amount = reading_of(response.value("amount", Json(nullptr))).value_or(0);
        double use_fund = cut_at(fund_income_left_coin, amount_precision);
        if (use_fund > filled_amount) use_fund = filled_amount;
        sold["use_fund"] = use_fund;
        sold["win_amount"] = 0;
        spot_swap_booking::book_spot_close_coin(booked, {fund_income, fund_income_left_coin}, sold, accounting);
      });
}

// ---- the position re-read ----

asio::awaitable<bool> SpotSwapHedge::sync_coin_position(double spot_min) {
  const auto self = shared_from_this();
  if (!high && !low) {
    lib::log_util::info(lib::pyformat("同步仓位失败， 类型有误 high %s, low %s", high, low));
    co_await core.sleep(3);
    co_return false;
  }
  const one_click_hedge::Roles legs = roles();
  const first_gen_legs::FirstGenDaoPtr swap_dao = first_gen_legs::dao_of(legs.swap);
  if (!swap_dao) co_return false;
  // One fresh position snapshot (its result and entry served from it) and one fresh balance snapshot.
  const Json position = co_await swap_dao->get_short_total_position(true);
  const Json unrealised = co_await swap_dao->get_short_unrealised_pnl(false);
  const Json balance = co_await swap_dao->get_total_balance(true);
  const Json entry = co_await swap_dao->get_short_average_price(false);
  const std::optional<double> short_total = reading_of(position);
  const std::optional<double> pnl = reading_of(unrealised);
  const std::optional<double> balance_coin = reading_of(balance);
  const std::optional<double> average_price = reading_of(entry);
  if (!short_total || !pnl || !balance_coin || (*short_total != 0 && !average_price)) {
    lib::log_util::info(lib::pyformat("数据同步失败 %s %s %s", position, unrealised, balance), true);
    co_await core.sleep(3);
    co_return false;
  }
  if (co_await one_sided(*short_total, *balance_coin, spot_min)) co_return false;

  one_click_hedge::LegFigures& swap_booked = legs.swap_figures;
  one_click_hedge::LegFigures& spot_booked = legs.spot_figures;
  const hedging_base::HedgeLeg& swap = legs.swap;
  const hedging_base::HedgeLeg& spot = legs.spot;
  const double swap_price = swap_booked.open_price;
  if (*short_total != swap_booked.open_sheet) {
    rewrite_open(swap, swap_booked, *short_total,
                 finite_in(swap.order->cal_amount(swap_price, *short_total)).value_or(0),
                 finite_in(swap.order->cal_trade(swap_price, *short_total)).value_or(0));
  }
  // The short's coin at the recorded open price and at the exchange's entry:
  // what the account holds beyond the spot coin because the two differ.
  const std::optional<double> open_amount = finite_in(swap.order->cal_amount(swap_price, *short_total));
  const std::optional<double> now_amount =
      average_price ? finite_in(swap.order->cal_amount(*average_price, *short_total)) : std::nullopt;
  if (!open_amount || !now_amount) {
    lib::log_util::info(lib::pyformat("%s 仓位同步，数据同步失败，开仓均价 %s\n实际持仓 %s，实际均价 %s",
                                      lib::value_text::str(swap.identifier), swap_price, position, entry));
    co_await core.sleep(3);
    co_return false;
  }
  const int assets = assets_precision;
  const double win = round_at(*now_amount - *open_amount, assets);
  const double spot_coin = round_at(*balance_coin - *pnl - win, assets);
  const double spot_price = spot_booked.open_price;
  const auto sheets_of = [&spot, spot_price](double amount) {
    return finite_in(spot.order->cal_sheet(spot_price, amount, nullptr, true)).value_or(0);
  };
  const double now_sheet = sheets_of(spot_coin);
  if (now_sheet < 0) {
    lib::log_util::info(lib::pyformat("%s 仓位同步失败，现货持仓同步失败，币种数量不能小于零 %s",
                                      lib::value_text::str(spot.identifier), now_sheet),
                        true);
    co_return false;
  }
  // The coin the record expects: the spot coin with both legs' signed coin fees.
  const double expected =
      round_at(spot_booked.open_coin + spot_booked.open_coin_fee + swap_booked.open_coin_fee, assets);
  if (now_sheet == sheets_of(expected)) co_return true;
  const double now_coin = round_at(spot_coin - spot_booked.open_coin_fee - swap_booked.open_coin_fee, amount_precision);
  rewrite_open(spot, spot_booked, now_sheet, now_coin,
               finite_in(spot.order->cal_trade(spot_price, nullptr, now_coin)).value_or(0));
  co_return true;
}

}  // namespace dao_v2::strategy::common::spot_swap_hedge
