// The closing round of the reverse USDT-margined arbitrage: the contract
// sells a share of the long, the spot leg buys the coin back for that share
// of the opening's proceeds and the contract's profit.
#include <exception>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "exceptions/log_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt {

namespace f = positive_spot_future::figures;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_base::LegSize;

namespace {

// Sizes the buy-back by value and leaves the coin count unset, because the budget is a sum of USDT
// and not a number of coins.
LegSize spot_spend(double trade) {
  LegSize size;
  size.trade = trade;
  size.is_down = true;
  return size;
}

LegSize contracts(double sheet) {
  LegSize size;
  size.sheet = sheet;
  return size;
}

}  // namespace

asio::awaitable<Json> ReverseSpotFutureUsdt::_close(OrderPtr primary_order, Json& primary_conf,
                                                    OrderPtr secondary_order, Json& secondary_conf,
                                                    double primary_price, double secondary_price,
                                                    std::optional<double> cancel_ratio, double close_multiple,
                                                    std::optional<std::string> primary_price_type_given,
                                                    std::optional<std::string> secondary_price_type_given,
                                                    bool check_end) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  // Opening price and contract count are copied before any fill is booked. The bookings below take
  // secondary_conf by reference, while the one-account path still needs the figures from before
  // the round to work out its share and profit.
  const double cache_price = f::read(secondary_conf, "price");
  const double cache_sheet = f::read(secondary_conf, "sheet");
  const std::string primary_price_type = f::price_type_of(primary_conf, primary_price_type_given);
  const std::string secondary_price_type = f::price_type_of(secondary_conf, secondary_price_type_given);

  // ---- the round's contracts
  double close_check_trade = f::round_to(one_trade * primary_price * close_multiple, ap);
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return nullptr;
  // A configured slice below the pair's minimum is raised to it rather than refused.
  if (close_check_trade < minimum->min_trade) close_check_trade = minimum->min_trade;
  // No opening price booked gives no contract count: nothing to size.
  std::optional<double> close_sheet = f::number(secondary_order->cal_sheet(cache_price, nullptr, close_check_trade));
  if (!close_sheet) co_return nullptr;
  const std::optional<double> min_sheet = f::number(secondary_order->get_min_sheet(secondary_price, false));
  if (!min_sheet) co_return nullptr;
  bool is_last = false;
  // The count was derived from the opening price, so it is checked again in contracts and lifted
  // to min_multiple minimums if it falls short.
  if (*close_sheet < *min_sheet * min_multiple) close_sheet = *min_sheet * min_multiple;
  // If what would stay open is no more than min_multiple minimums, the round takes everything, so
  // no remainder too small for another round is left. With a minimum of 1, min_multiple 5 and 16
  // contracts sized, a long of 20 gives 20 <= 21 and all 20 are closed. This also catches a sized
  // count above the holding.
  if (cache_sheet <= *close_sheet + *min_sheet * min_multiple) {
    close_sheet = cache_sheet;
    is_last = true;
  }
  // Reached when the whole holding is under one minimum, an empty leg included. Past this point
  // cache_sheet is at least min_sheet, which the divisions by cache_sheet below depend on.
  if (*close_sheet < *min_sheet) co_return false;

  // ---- the spot buy-back: the share of the open value plus the contract's profit
  const double primary_open_trade = f::floored(f::read(primary_conf, "trade") + f::read(primary_conf, "fee"), ap);
  // The last round takes the full open value without a division, so rounding leaves nothing
  // behind. Otherwise the share is pro rata: 1000 open over 50 contracts, closing 10, gives 200.
  double close_trade = is_last ? primary_open_trade
                               : f::round_to(primary_open_trade * *close_sheet / cache_sheet,
                                             f::amount_places(primary_order, ap));
  const auto contract_value = [&](double price, double sheet) {
    return f::number(secondary_order->cal_trade(price, Json(sheet))).value_or(0);
  };
  // An estimate at the round's price. A profit of 12 turns a share of 200 into a spend of 212, and
  // a loss shrinks it. The same figure goes to the spot booking, which needs it to tell the share
  // of the open value from the profit spent on top; the one-account path replaces it with the
  // actual one.
  double secondary_profit = close_profit(secondary_order, cache_price, secondary_price, *close_sheet);
  close_trade = f::floored(close_trade + secondary_profit, ap);

  // ---- positions and balances, cached first, then fresh
  for (const bool fresh : {false, true}) {
    const std::optional<double> free_sheet =
        f::number(co_await secondary_order->dao->get_long_free_position(fresh));
    if (!free_sheet) co_return nullptr;
    // A short position refuses an ordinary round, already on the cached figure. The last round
    // passes over a short cached figure, which may be stale, and is cut only to the fresh one.
    if (*free_sheet < *close_sheet) {
      if (!is_last) co_return false;
      if (fresh) close_sheet = *free_sheet;
    }
    // On one account the buy-back is paid out of what the contract sale frees, so the spot
    // wallet's present balance says nothing about it.
    if (is_transfer) continue;
    const std::optional<double> free_trade = f::number(co_await primary_order->dao->get_currency_free_balance(fresh));
    if (!free_trade) co_return nullptr;
    if (*free_trade < close_trade) {
      if (!is_last) co_return false;
      if (fresh) close_trade = *free_trade;
    }
  }
  const lib::decimal_util::Value primary_close_sheet =
      primary_order->cal_sheet(primary_price, nullptr, close_trade, true);

  // With check_end set, the order limits, both balance checks and the trading-state check are
  // skipped; only a round with an empty leg is refused.
  if (!check_end) {
    if (!fit_order_limits(primary_order, primary_price, primary_close_sheet, secondary_order, secondary_price,
                          Json(*close_sheet))) {
      co_return false;
    }
    if (!co_await covered(primary_order->check_close_short_balance(primary_price, nullptr, nullptr,
                                                                   Json(close_trade), false))) {
      co_return false;
    }
    if (!co_await covered(secondary_order->check_close_long_balance(secondary_price, Json(*close_sheet), nullptr,
                                                                    nullptr, false))) {
      co_return false;
    }
    // Null rather than false: trading is not allowed at the moment, which the caller can tell from
    // a round refused on its figures.
    if (!co_await check_open_state()) co_return nullptr;
  } else if (close_trade == 0 || *close_sheet == 0) {
    co_return false;
  }

  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(true, secondary_price, primary_price);
  bool moved = true;
  std::exception_ptr failure;
  try {
    const bool primary_market = primary_price_type == PRICE_MARKET;
    const bool secondary_market = secondary_price_type == PRICE_MARKET;
    const bool primary_maker = primary_price_type == PRICE_MAKER;
    const bool secondary_maker = secondary_price_type == PRICE_MAKER;
    // Three ways to place. Separate accounts with no resting leg run both legs together; a resting
    // spot leg on separate accounts goes first; everything else sells the contract first. If both
    // legs are "maker" on separate accounts, the spot leg rests and the contract follows.
    if (!is_transfer && !primary_maker && !secondary_maker) {
      // Creating these coroutines places no order yet: an asio awaitable starts when it is
      // awaited, so both are handed to place_together to be run.
      asio::awaitable<Json> spot_run =
          following_run(primary_order, primary_price, spot_spend(close_trade), true, true, primary_market);
      asio::awaitable<Json> contract_run =
          following_run(secondary_order, secondary_price, contracts(*close_sheet), false, true, secondary_market);
      co_await place_together(std::move(spot_run), std::move(contract_run), true, primary_order, primary_conf,
                              primary_response, secondary_order, secondary_conf, secondary_response, 0,
                              secondary_profit);
    } else if (!is_transfer && primary_maker) {
      primary_response = co_await one_maker_close_short(primary_order, Json(primary_price), spot_spend(close_trade),
                                                        cancel_ratio);
      // The spot fill is booked before the contract order goes out, so it is on the books even if
      // the second leg fails. Without a fill, or with process_error set, the contract is left
      // alone.
      co_await primary_close_high_finish(primary_order, primary_conf, primary_response, secondary_profit);
      if (f::read(primary_response, "sheet") > 0 && !process_error) {
        secondary_response = co_await following_run(secondary_order, secondary_price, contracts(*close_sheet), false,
                                                    true, secondary_market);
        co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
      }
    } else {
      // The contract first: resting for "maker", else at market or as a taker.
      if (secondary_maker) {
        secondary_response = co_await one_maker_close_long(secondary_order, Json(secondary_price),
                                                           contracts(*close_sheet), cancel_ratio);
      } else if (secondary_market) {
        secondary_response = co_await one_market_close_long(secondary_order, Json(secondary_price),
                                                            contracts(*close_sheet), cancel_ratio);
      } else {
        secondary_response = co_await one_taker_close_long(secondary_order, Json(secondary_price),
                                                           contracts(*close_sheet), cancel_ratio);
      }
      co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
      // One account needs proceeds to move, so it asks for a filled value; separate accounts ask
      // for filled contracts.
      const bool first_filled = is_transfer ? f::read(secondary_response, "use") > 0
                                            : f::read(secondary_response, "sheet") > 0;
      if (first_filled && !process_error) {
        double spend = close_trade;
        if (is_transfer) {
          // What the contracts actually sold stand for, and their actual profit.
          const double sold = f::read(secondary_response, "sheet");
          // Reckoned from the fill, not the plan. With 1000 open over 50 contracts and 8 sold, the
          // share is 160; if those 8 cost 160 at the opening price and brought 168, the profit is
          // 8 and the spend 168.
          spend = f::floored(primary_open_trade * sold / cache_sheet, ap);
          secondary_profit = f::round_to(f::read(secondary_response, "use") - contract_value(cache_price, sold), ap);
          spend = f::floored(spend + secondary_profit, ap);
          const std::optional<double> margin_free =
              f::number(co_await secondary_order->get_margin_free_balance(true));
          const std::optional<double> long_total =
              f::number(co_await secondary_order->dao->get_long_total_position(true));
          if (margin_free) {
            const std::optional<double> spot_min = f::number(primary_order->get_min_trade(primary_price, false));
            // The difference may also be negative, so this caps the spend as well. With 168 to
            // spend and a spot minimum of 10, a free margin of 173 moves 173 and one of 160 moves
            // 160.
            if (long_total && *long_total == 0) {
              // No contract left: a remainder too small to trade goes along.
              if (spot_min && *margin_free - spend < *spot_min) spend = *margin_free;
            } else if (spend > *margin_free) {
              spend = *margin_free;
            }
          }
          send_transfer(secondary_order, primary_order, Json(spend), primary_order->currency_name.value_or(""));
          if (spend > 0 && co_await move_usdt(primary_order, secondary_order, false, spend) == Move::unknown) {
            common::one_click_accounts::tell_round_transfer_unknown(
                secondary_order, "bid", primary_order->name, "", spend, primary_order->currency_name.value_or(""),
                lib::pyformat(TRANSFER_OUT_UNKNOWN_LOG, spend));
            // The coin is not bought back with funds that may not have arrived. The contract sale
            // stays booked.
            moved = false;
          }
          if (moved) {
            const std::optional<double> spot_free =
                f::number(co_await primary_order->dao->get_currency_free_balance(true));
            const std::optional<double> spot_min = f::number(primary_order->get_min_trade(primary_price, false));
            // Read fresh after the move. A spend that would leave less than one spot minimum takes
            // the whole free balance, and one above the balance is cut to it: with 175 free and a
            // minimum of 10, a spend of 168 becomes 175.
            if (spot_free && *spot_free > 0 && spot_min && spend > *spot_free - *spot_min) spend = *spot_free;
          }
        }
        if (moved) {
          primary_response = co_await following_run(primary_order, primary_price, spot_spend(spend), true, true,
                                                    primary_market);
          co_await primary_close_high_finish(primary_order, primary_conf, primary_response, secondary_profit);
        }
      }
    }
  } catch (...) {
    // A catch block cannot co_await, so the exception is kept and rethrown once send_create_finish
    // has run.
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  // After an unknown move the round stops here: no finish log, and no high_close_finish with its
  // clearing of the legs.
  if (!moved) co_return false;
  primary_order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr, std::string(CLOSE_FINISH_LOG));
  // A leg that was not placed passes its response as null.
  co_await high_close_finish(primary_order, primary_conf, secondary_order, secondary_conf, primary_response,
                             secondary_response, is_last);
  co_return true;
}

// Both values are taken for the same count, so the result is the price move alone: contracts worth
// 200 at the opening and 212 now give 12, and a loss comes out negative. A value that cannot be
// computed counts as 0.
double ReverseSpotFutureUsdt::close_profit(const OrderPtr& contract_order, double opening_price,
                                           double closing_price, double sheet) const {
  const auto contract_value = [&](double price) {
    return f::number(contract_order->cal_trade(price, Json(sheet))).value_or(0);
  };
  return f::round_to(contract_value(closing_price) - contract_value(opening_price), asset_precision);
}

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt
