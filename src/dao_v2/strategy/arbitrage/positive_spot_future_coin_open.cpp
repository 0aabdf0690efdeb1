// The opening round of the positive coin-margined arbitrage: on separate
// accounts both legs by their price types, on one account the spot leg
// first, its coin moved into the contract wallet, then the short.
#include <exception>
#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_coin {

namespace f = positive_spot_future::figures;
using arbitrage_base::LegSizingRequest;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_base::LegSize;
using positive_spot_future::leg_size;

namespace {

// Both legs sized to `open_trade` in value; the spot leg rounded down on a last round.
LegSizingRequest equal_value(double open_trade, bool is_last, bool is_equal_amount) {
  LegSizingRequest request;
  request.primary_trade = open_trade;
  request.secondary_trade = open_trade;
  request.is_secondary_down = is_last;
  request.is_equal_amount = is_equal_amount;
  return request;
}

}  // namespace

asio::awaitable<void> PositiveSpotFutureCoin::_open(OrderPtr primary_order, Json& primary_conf,
                                                    OrderPtr secondary_order, Json& secondary_conf,
                                                    double primary_price, double secondary_price,
                                                    std::optional<double> cancel_ratio) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  // ---- the spot leg's figures; it holds the budget
  const double secondary_leverage = f::read(secondary_conf, "leverage", 1);
  const double secondary_cache_trade = f::read(secondary_conf, "trade");
  const double secondary_cache_amount = f::read(secondary_conf, "amount");
  const double secondary_cache_price = f::read(secondary_conf, "price");
  const double secondary_cache_fee = f::read(secondary_conf, "fee");
  const double secondary_total_currency = f::read(secondary_conf, "currency");
  const std::string primary_price_type = f::price_type_of(primary_conf);
  const std::string secondary_price_type = f::price_type_of(secondary_conf);

  // ---- the round's minimum: the larger pair minimum, min_multiple times
  double open_check_trade = one_trade;
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return;
  const double min_trade = minimum->min_trade;
  const double check_min_trade = minimum->check_min_trade;
  if (open_check_trade < min_trade) open_check_trade = min_trade;
  double open_trade = open_check_trade;
  bool is_last = false;
  // A budget that holds at most one round and one minimum more is emptied now.
  const double secondary_left_currency =
      f::toward_zero(secondary_total_currency * secondary_leverage - secondary_cache_trade, ap);
  if (secondary_left_currency <= open_trade + min_trade) {
    open_trade = secondary_left_currency;
    is_last = true;
    if (check_min_trade > open_trade) co_return;
  }
  std::optional<double> sized = f::number(
      get_equal_data(primary_order, secondary_order, primary_price, secondary_price,
                     equal_value(open_trade, is_last, is_equal_amount))
          .trade);
  if (!sized) co_return;
  open_trade = *sized;

  // ---- the spot funds (cached: a regular round they do not cover opens nothing)
  std::optional<double> secondary_now_trade = f::number(co_await secondary_order->get_currency_free_balance(false));
  if (!secondary_now_trade) co_return;
  if (open_trade > *secondary_now_trade * secondary_leverage && !is_last) co_return;
  // ---- on separate accounts the contract's free margin caps the round
  if (!is_transfer) {
    const std::optional<double> primary_max_sheet = f::number(
        co_await primary_order->get_max_free_sheet(primary_price, false, false, true, nullptr, true));
    if (!primary_max_sheet) co_return;
    const std::optional<double> primary_open_trade =
        f::number(primary_order->cal_trade(primary_price, *primary_max_sheet, nullptr, false, true));
    if (!primary_open_trade) co_return;
    if (*primary_open_trade < open_trade) {
      open_trade = *primary_open_trade;
      if (check_min_trade > open_trade) co_return;
    }
  }
  // ---- the fresh spot funds cut the round
  secondary_now_trade = f::number(co_await secondary_order->get_currency_free_balance(true));
  if (!secondary_now_trade) co_return;
  const double secondary_capacity = *secondary_now_trade * secondary_leverage;
  if (open_trade > secondary_capacity) {
    open_trade = secondary_capacity;
    if (open_trade < check_min_trade) co_return;
  }
  sized = f::number(
      get_equal_data(primary_order, secondary_order, primary_price, secondary_price,
                     equal_value(open_trade, is_last, is_equal_amount))
          .trade);
  if (!sized) co_return;
  open_trade = *sized;

  // ---- the legs' values: the spot leg makes up what it lags behind the contract
  const double secondary_amount = f::round_to(secondary_cache_amount + secondary_cache_fee, ap);
  const double secondary_trade =
      f::number(secondary_order->cal_trade(secondary_cache_price, nullptr, secondary_amount)).value_or(0);
  double diff_trade = f::round_to(f::read(primary_conf, "trade") - secondary_trade, ap);
  const double primary_open_trade = open_trade;
  double secondary_open_trade = f::round_to(open_trade + diff_trade, ap);
  if (secondary_open_trade > secondary_capacity) {
    secondary_open_trade = secondary_capacity;
    diff_trade = f::floored(secondary_open_trade - open_trade, ap);
  }

  // ---- the pairs' order limits; the sizes serve only this check
  const lib::decimal_util::Value primary_sheet = primary_order->cal_sheet(primary_price, nullptr, primary_open_trade);
  const lib::decimal_util::Value secondary_sheet =
      secondary_order->cal_sheet(secondary_price, nullptr, secondary_open_trade);
  if (!fit_order_limits(primary_order, primary_price, primary_sheet, secondary_order, secondary_price,
                        secondary_sheet)) {
    co_return;
  }
  // ---- the funds, for the round's common value; one account: the spot leg's alone
  if (!co_await covered(secondary_order->check_open_long_balance(secondary_price, nullptr, nullptr, open_trade, false))) {
    co_return;
  }
  if (!is_transfer) {
    if (!co_await covered(primary_order->check_open_short_balance(primary_price, nullptr, nullptr, open_trade, false))) {
      co_return;
    }
  }
  if (!co_await check_open_state()) co_return;

  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(false, primary_price, secondary_price);

  // ---- placing; the finish state goes out however it ends
  std::exception_ptr failure;
  CoinMove move = CoinMove::moved;
  try {
    const bool primary_market = primary_price_type == PRICE_MARKET;
    const bool secondary_market = secondary_price_type == PRICE_MARKET;
    if (is_transfer) {
      move = co_await open_in_one_account(primary_order, primary_conf, secondary_order, secondary_conf, primary_price,
                                          secondary_price, cancel_ratio, secondary_open_trade, diff_trade,
                                          primary_price_type, secondary_price_type, primary_response,
                                          secondary_response);
    } else if (primary_price_type != PRICE_MAKER && secondary_price_type != PRICE_MAKER) {
      const LegSize primary_size = leg_size(std::nullopt, primary_open_trade, false);
      const LegSize secondary_size = leg_size(std::nullopt, secondary_open_trade, true);
      co_await open_together(primary_order, primary_conf, primary_price, primary_size, primary_market, secondary_order,
                             secondary_conf, secondary_price, secondary_size, secondary_market, primary_response,
                             secondary_response);
    } else {
      // The maker leg first (the contract when both are makers); the other
      // follows for the value it filled and the spot leg's lag.
      const bool primary_first = primary_price_type == PRICE_MAKER;
      Json first_response = nullptr;
      if (primary_first) {
        primary_response = co_await one_maker_open_short(
            primary_order, Json(primary_price), leg_size(std::nullopt, primary_open_trade, false), cancel_ratio);
        first_response = primary_response;
        co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
      } else {
        secondary_response = co_await one_maker_open_long(
            secondary_order, Json(secondary_price), leg_size(std::nullopt, secondary_open_trade, true), cancel_ratio);
        first_response = secondary_response;
        co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
      }
      const std::optional<double> sheet = f::number(first_response.value("sheet", Json()));
      if (sheet && *sheet > 0 && !process_error) {
        const double used = f::read(first_response, "use");
        if (primary_first) {
          const LegSize follow = leg_size(std::nullopt, f::round_to(used + diff_trade, ap), true);
          secondary_response =
              co_await following_run(secondary_order, secondary_price, follow, false, false, secondary_market);
          co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
        } else {
          const LegSize follow = leg_size(std::nullopt, f::round_to(used - diff_trade, ap), false);
          primary_response = co_await following_run(primary_order, primary_price, follow, true, false, primary_market);
          co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  if (move == CoinMove::unknown) co_return;

  primary_order->send_log(Json("openFinish"), std::nullopt, "log", nullptr,
                          std::string(positive_spot_future::OPEN_FINISH_LOG));
  co_await high_open_finish(primary_order, primary_conf, secondary_order, secondary_conf, primary_response,
                            secondary_response);
}

asio::awaitable<CoinMove> PositiveSpotFutureCoin::open_in_one_account(
    OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order, Json& secondary_conf, double primary_price,
    double secondary_price, std::optional<double> cancel_ratio, double secondary_open_trade, double diff_trade,
    const std::string& primary_price_type, const std::string& secondary_price_type, Json& primary_response,
    Json& secondary_response) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  // ---- the spot leg first, whatever the price types
  const LegSize spot = leg_size(std::nullopt, secondary_open_trade, true);
  if (secondary_price_type == PRICE_MAKER) {
    secondary_response = co_await one_maker_open_long(secondary_order, Json(secondary_price), spot, cancel_ratio);
  } else if (secondary_price_type == PRICE_MARKET) {
    secondary_response = co_await one_market_open_long(secondary_order, Json(secondary_price), spot, cancel_ratio);
  } else {
    secondary_response = co_await one_taker_open_long(secondary_order, Json(secondary_price), spot, cancel_ratio);
  }
  co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
  const std::optional<double> sheet = f::number(secondary_response.value("sheet", Json()));
  if (!sheet || *sheet <= 0 || process_error) co_return CoinMove::moved;
  const double used = f::read(secondary_response, "use");

  // ---- its coins (the fee counted in) into the contract wallet
  double transfer_coin = f::round_to(f::read(secondary_response, "amount") + f::read(secondary_response, "fee"), ap);
  std::optional<double> coin_total = f::number(co_await secondary_order->dao->get_coin_total_balance(true));
  send_transfer(secondary_order, primary_order, Json(transfer_coin), secondary_order->coin_name.value_or(""));
  // The move asks at most the coin the spot wallet holds.
  if (transfer_coin > 0) {
    const CoinMove move = co_await move_coin(secondary_order, primary_order, true, transfer_coin, coin_total);
    if (move == CoinMove::unknown) {
      tell_coin_transfer_unknown(primary_order, "open", used, primary_order->currency_name.value_or(""),
                                 lib::pyformat(OPEN_TRANSFER_UNKNOWN_LOG, arbitrage_base::number_text(transfer_coin)));
      co_return CoinMove::unknown;
    }
  }

  // ---- the short, for the value the spot leg bought less its lag
  const LegSize follow = leg_size(std::nullopt, f::round_to(used - diff_trade, ap), false);
  const bool primary_market = primary_price_type == PRICE_MARKET;
  primary_response = co_await following_run(primary_order, primary_price, follow, true, false, primary_market);
  co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
  co_return CoinMove::moved;
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_coin
