// The opening round of the reverse USDT-margined arbitrage: the spot leg
// sells coin the account holds, the contract buys long for the same value.
#include <exception>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt {

namespace f = positive_spot_future::figures;
using arbitrage_base::LegSizingRequest;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_base::LegSize;

namespace {

// The spot calls below pass is_down as true, the contract calls as false.
LegSize by_trade(double trade, bool is_down) {
  LegSize size;
  size.trade = trade;
  size.is_down = is_down;
  return size;
}

}  // namespace

// One figure, open_trade in USDT, is carried through the sizing: raised to the minimum, fitted to
// what is left of the allotments, then cut to the contract's room and the free coin. Only
// afterwards do the legs part, when the spot leg takes on the booked difference.
asio::awaitable<void> ReverseSpotFutureUsdt::_open(OrderPtr primary_order, Json& primary_conf,
                                                   OrderPtr secondary_order, Json& secondary_conf,
                                                   double primary_price, double secondary_price,
                                                   std::optional<double> cancel_ratio) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const double leverage = f::read(primary_conf, "leverage", 1);
  const std::string primary_price_type = f::price_type_of(primary_conf);
  const std::string secondary_price_type = f::price_type_of(secondary_conf);

  // ---- the round: oneTrade coins at the spot price, at least min_multiple pair minimums
  double open_trade = f::round_to(one_trade * primary_price, ap);
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return;
  // Two floors: min_trade is what an ordinary round is raised to, check_min_trade is what a round
  // must still reach after an allotment or a balance has reduced it.
  const double min_trade = minimum->min_trade;
  const double check_min_trade = minimum->check_min_trade;
  if (open_trade < min_trade) open_trade = min_trade;
  bool is_last = false;
  // A contract leg with an allotment of its own (the budget split between
  // the legs) caps the round by what is left of it, before the spot leg does.
  if (f::read(secondary_conf, "currency") > 0) {
    // What is left is counted in coins, allotment times leverage less the amount already opened,
    // and then valued at the contract's price.
    const double contract_left = f::toward_zero(
        f::read(secondary_conf, "currency") * f::read(secondary_conf, "leverage", 1) - f::read(secondary_conf, "amount"),
        ap);
    const double contract_left_trade = f::toward_zero(contract_left * secondary_price, ap);
    // A remainder of no more than one min_trade beyond this round is taken along, so it is not
    // stranded. With 100 sized and a minimum of 50, 140 left gives 140 <= 150 and the round opens
    // 140.
    if (contract_left_trade <= open_trade + min_trade) {
      open_trade = contract_left_trade;
      is_last = true;
      if (check_min_trade > open_trade) co_return;
    }
  }
  // The same reckoning for the spot leg, in coins first: an allotment of 2 at leverage 1 with 1.5
  // used leaves 0.5, which is 50 at a price of 100.
  const double left_amount =
      f::toward_zero(f::read(primary_conf, "currency") * leverage - f::read(primary_conf, "amount"), ap);
  const double left_currency = f::toward_zero(left_amount * primary_price, ap);
  if (left_currency <= open_trade + min_trade) {
    open_trade = left_currency;
    is_last = true;
    if (check_min_trade > open_trade) co_return;
  }
  // Asks for one value that suits both legs at their own prices. Null means no such figure could
  // be had, and both callers end the round on it.
  const auto equal_trade = [&](double trade, bool is_down) {
    LegSizingRequest request;
    request.primary_trade = trade;
    request.secondary_trade = trade;
    request.is_primary_down = is_down;
    request.is_equal_amount = is_equal_amount;
    return f::number(
        get_equal_data(primary_order, secondary_order, primary_price, secondary_price, request).trade);
  };
  // The last round asks for sizing downwards, since the allotment holds no more than this.
  std::optional<double> sized = equal_trade(open_trade, is_last);
  if (!sized) co_return;
  open_trade = *sized;

  // ---- the free coin (cached first, a round it shows short costs no request) and the contract's margin
  std::optional<double> now_amount = f::number(co_await primary_order->get_coin_free_balance(false));
  if (!now_amount) co_return;
  double now_trade = f::toward_zero(*now_amount * primary_price, ap);
  // Only an ordinary round is given up on the cached balance. The last one goes on and is cut to
  // the fresh balance further down.
  if (open_trade > now_trade * leverage && !is_last) co_return;
  const std::optional<double> room =
      co_await contract_room(secondary_order, secondary_conf, secondary_price, open_trade, is_last);
  if (!room) co_return;
  // Too little room shrinks the round instead of ending it, as long as check_min_trade is still
  // met.
  if (*room < open_trade) {
    open_trade = *room;
    if (open_trade < check_min_trade) {
      if (tells_short_contract_margin()) {
        lib::log_util::info(lib::pyformat(SECONDARY_SHORT_LOG, secondary_order->coin_name.value_or("")));
      }
      co_return;
    }
  }
  // The coin balance is read again, fresh, after the contract's room, and this later figure is
  // also the one that bounds the spot leg once the difference is added.
  now_amount = f::number(co_await primary_order->get_coin_free_balance(true));
  if (!now_amount) co_return;
  now_trade = f::toward_zero(*now_amount * primary_price, ap);
  if (open_trade > now_trade * leverage) {
    open_trade = now_trade * leverage;
    if (open_trade < check_min_trade) {
      lib::log_util::info(lib::pyformat(PRIMARY_SHORT_LOG, primary_order->coin_name.value_or("")));
      co_return;
    }
  }
  // The cuts above may have left a value that no longer suits both legs, so it is fitted again,
  // this time downwards because balances now bound it.
  sized = equal_trade(open_trade, true);
  if (!sized) co_return;
  open_trade = *sized;

  // ---- the spot leg sells what the contract holds more
  const double primary_booked = f::round_to(f::read(primary_conf, "trade") + f::read(primary_conf, "fee"), ap);
  // Positive when the contract has more booked than the spot leg, negative when it has less. With
  // 1000 against 990 the difference is 10, so a round of 100 sells 110 on spot and buys 100 on the
  // contract.
  double diff_trade = f::round_to(f::read(secondary_conf, "trade") - primary_booked, ap);
  const double secondary_open_trade = open_trade;
  double primary_open_trade = f::round_to(open_trade + diff_trade, ap);
  if (primary_open_trade > now_trade * leverage) {
    primary_open_trade = now_trade * leverage;
    // The difference has to shrink with the spot leg, because the follow-up orders use it to
    // convert one leg's fill into the other's size. If the free coin allows 104 of those 110, it
    // becomes 4, and a full sale still leads to a contract order of 104 - 4 = 100.
    diff_trade = f::floored(primary_open_trade - open_trade, ap);
  }

  // ---- order limits and balances; a refusal places nothing and tells nothing
  const lib::decimal_util::Value primary_sheet =
      primary_order->cal_sheet(primary_price, nullptr, Json(primary_open_trade));
  const lib::decimal_util::Value secondary_sheet =
      secondary_order->cal_sheet(secondary_price, nullptr, Json(secondary_open_trade));
  // Each leg is checked with its own size, as the spot leg may differ from the contract by the
  // booked difference.
  if (!fit_order_limits(primary_order, primary_price, primary_sheet, secondary_order, secondary_price,
                        secondary_sheet)) {
    co_return;
  }
  if (!co_await covered(primary_order->check_open_short_balance(primary_price, nullptr, nullptr,
                                                                Json(primary_open_trade), false))) {
    co_return;
  }
  if (!co_await covered(secondary_order->check_open_long_balance(secondary_price, nullptr, nullptr,
                                                                 Json(secondary_open_trade), false))) {
    co_return;
  }
  // The last check before the round is announced; from announce on, the finish state has to
  // follow.
  if (!co_await check_open_state()) co_return;

  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(false, secondary_price, primary_price);
  // ---- placing; the finish state goes out however it ends
  bool moved = true;
  std::exception_ptr failure;
  try {
    const bool primary_market = primary_price_type == PRICE_MARKET;
    const bool secondary_market = secondary_price_type == PRICE_MARKET;
    const bool primary_maker = primary_price_type == PRICE_MAKER;
    const bool secondary_maker = secondary_price_type == PRICE_MAKER;
    // Legs are placed together only on separate accounts with neither resting. On one account the
    // spot sale leads whatever the price types are, because its proceeds fund the contract; a
    // "maker" contract then simply follows.
    if (!is_transfer && !primary_maker && !secondary_maker) {
      asio::awaitable<Json> spot_run = following_run(primary_order, primary_price, by_trade(primary_open_trade, true),
                                                     true, false, primary_market);
      asio::awaitable<Json> contract_run = following_run(secondary_order, secondary_price,
                                                         by_trade(secondary_open_trade, false), false, false,
                                                         secondary_market);
      co_await place_together(std::move(spot_run), std::move(contract_run), false, primary_order, primary_conf,
                              primary_response, secondary_order, secondary_conf, secondary_response);
    } else if (is_transfer || primary_maker) {
      // The spot sale first; the contract follows for what it sold.
      if (primary_maker) {
        primary_response = co_await one_maker_open_short(primary_order, Json(primary_price),
                                                         by_trade(primary_open_trade, true), cancel_ratio);
      } else if (primary_market) {
        primary_response = co_await one_market_open_short(primary_order, Json(primary_price),
                                                          by_trade(primary_open_trade, true), cancel_ratio);
      } else {
        primary_response = co_await one_taker_open_short(primary_order, Json(primary_price),
                                                         by_trade(primary_open_trade, true), cancel_ratio);
      }
      // Booked before any money moves, so the sale is on the books even if the move or the
      // contract order fails.
      co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
      const double sheet = f::read(primary_response, "sheet");
      const double use = f::read(primary_response, "use");
      if (sheet > 0 && !process_error) {
        if (is_transfer) {
          // Moves the proceeds together with the booked fee, not the gross value of the sale.
          double transfer_coin = f::round_to(use + f::read(primary_response, "fee"), ap);
          send_transfer(primary_order, secondary_order, Json(transfer_coin), primary_order->currency_name.value_or(""));
          const std::optional<double> spot_total =
              f::number(co_await primary_order->dao->get_currency_total_balance(true));
          // Caps the amount at the wallet's fresh total. A total that is missing or zero leaves
          // the amount as computed.
          if (spot_total && *spot_total > 0 && transfer_coin > *spot_total) transfer_coin = *spot_total;
          if (co_await move_usdt(primary_order, secondary_order, true, transfer_coin) == Move::unknown) {
            common::one_click_accounts::tell_round_transfer_unknown(
                primary_order, "bid", secondary_order->name, "open", use, secondary_order->currency_name.value_or(""),
                lib::pyformat(TRANSFER_IN_UNKNOWN_LOG, transfer_coin));
            // No contract is bought on funds that may not have arrived; the spot sale stays
            // booked.
            moved = false;
          }
        }
        if (moved) {
          // Sized from what the spot leg really sold, less the part that only made up the
          // difference. With a difference of 10, a sale of 60 out of 110 leads to a contract order
          // of 50.
          secondary_response = co_await following_run(secondary_order, secondary_price,
                                                      by_trade(f::round_to(use - diff_trade, ap), false), false,
                                                      false, secondary_market);
          co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
        }
      }
    } else {
      // The contract rests first; the spot leg sells for what it bought.
      secondary_response = co_await one_maker_open_long(secondary_order, Json(secondary_price),
                                                        by_trade(secondary_open_trade, false), cancel_ratio);
      co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
      if (f::read(secondary_response, "sheet") > 0 && !process_error) {
        // The reverse conversion: a contract fill of 100 with a difference of 10 makes the spot
        // leg sell 110.
        const double trade = f::round_to(f::read(secondary_response, "use") + diff_trade, ap);
        primary_response = co_await following_run(primary_order, primary_price, by_trade(trade, true), true, false,
                                                  primary_market);
        co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
      }
    }
  } catch (...) {
    // Held back because a catch block cannot co_await; send_create_finish has to run before the
    // rethrow.
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  // An unknown move leaves out the finish log and high_open_finish, so fees and used_trade are not
  // refreshed for this round.
  if (!moved) co_return;
  primary_order->send_log(Json("openFinish"), std::nullopt, "log", nullptr, std::string(OPEN_FINISH_LOG));
  co_await high_open_finish(primary_order, primary_conf, secondary_order, secondary_conf, primary_response,
                            secondary_response);
}

asio::awaitable<std::optional<double>> ReverseSpotFutureUsdt::contract_room(const OrderPtr& contract_order,
                                                                            const Json&, double contract_price,
                                                                            double open_trade, bool) {
  // Returning the asked value itself means the caller's comparison with the room cuts nothing.
  if (is_transfer) co_return open_trade;
  const std::optional<double> max_sheet = f::number(
      co_await contract_order->get_max_free_sheet(Json(contract_price), true, false, true, nullptr, true));
  if (!max_sheet) co_return std::nullopt;
  // Contracts are turned into a value at the same price they were counted at. If no value comes
  // out, the result is null and the caller ends the round as it does for a missing count.
  co_return f::number(contract_order->cal_trade(contract_price, Json(*max_sheet), nullptr, false, true));
}

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt
