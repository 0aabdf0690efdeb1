// The closing round of the positive USDT-margined arbitrage: buy back a
// share of the short contracts and sell the same share of the spot coins.
#include <algorithm>
#include <exception>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_usdt.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

namespace f = positive_spot_future::figures;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_base::LegSize;

using positive_spot_future::contract_size;
using positive_spot_future::matching_share;
using positive_spot_future::spot_size;

asio::awaitable<Json> PositiveSpotFutureUsdt::_close(OrderPtr primary_order, Json& primary_conf,
                                                     OrderPtr secondary_order, Json& secondary_conf,
                                                     double primary_price, double secondary_price,
                                                     std::optional<double> cancel_ratio, double close_multiple,
                                                     std::optional<std::string> primary_price_type_given,
                                                     std::optional<std::string> secondary_price_type_given,
                                                     bool check_end) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  // ---- sizing, from the booked figures alone
  const double primary_cache_price = f::read(primary_conf, "price");
  const std::string primary_price_type = f::price_type_of(primary_conf, primary_price_type_given);
  const std::string secondary_price_type = f::price_type_of(secondary_conf, secondary_price_type_given);
  const double primary_cache_sheet = f::read(primary_conf, "sheet");
  const double secondary_cache_amount = f::read(secondary_conf, "amount");
  const double secondary_cache_fee = f::read(secondary_conf, "fee");

  double close_check_trade = one_trade * close_multiple;
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return nullptr;
  if (close_check_trade < minimum->min_trade) close_check_trade = minimum->min_trade;
  // The contracts worth that value at the average opening price; none
  // without a price to value them at.
  std::optional<double> close_sheet = f::number(primary_order->cal_sheet(primary_cache_price, nullptr, close_check_trade));
  if (!close_sheet) co_return nullptr;
  double primary_close_sheet = *close_sheet;
  const std::optional<double> primary_min_sheet = f::number(primary_order->get_min_sheet(primary_price, false));
  if (!primary_min_sheet) co_return nullptr;
  bool is_last = false;
  const double min_sheets = *primary_min_sheet * min_multiple;
  if (primary_close_sheet < min_sheets) primary_close_sheet = min_sheets;
  // What would be left is at most min_multiple minimum orders: close it all.
  if (primary_cache_sheet <= primary_close_sheet + min_sheets) {
    primary_close_sheet = primary_cache_sheet;
    is_last = true;
  }
  if (primary_close_sheet < *primary_min_sheet) co_return false;
  const double secondary_open_sheet = f::floored(secondary_cache_amount + secondary_cache_fee, ap);
  double secondary_close_sheet = secondary_open_sheet;
  if (!is_last) {
    secondary_close_sheet = f::round_to(secondary_open_sheet * primary_close_sheet / primary_cache_sheet,
                                        f::amount_places(secondary_order, ap));
  }

  // ---- the free position and coins confirm the size, or shrink a last round.
  // The cached figures first, so that a round they show short costs no
  // request; one the cache does not know (coins bought after its reply) is
  // left to the exchange's answer below.
  std::optional<double> primary_now_sheet = f::number(co_await primary_order->dao->get_short_free_position(false));
  std::optional<double> secondary_now_sheet = f::number(co_await secondary_order->dao->get_coin_free_balance(false));
  if (f::short_of(primary_now_sheet, primary_close_sheet) && !is_last) co_return false;
  if (f::short_of(secondary_now_sheet, secondary_close_sheet) && !is_last) co_return false;
  primary_now_sheet = f::number(co_await primary_order->dao->get_short_free_position(true));
  if (!primary_now_sheet) co_return nullptr;
  secondary_now_sheet = f::number(co_await secondary_order->dao->get_coin_free_balance(true));
  if (!secondary_now_sheet) co_return nullptr;
  if (*primary_now_sheet < primary_close_sheet) {
    if (!is_last) co_return false;
    primary_close_sheet = *primary_now_sheet;
  }
  if (*secondary_now_sheet < secondary_close_sheet) {
    if (!is_last) co_return false;
    secondary_close_sheet = *secondary_now_sheet;
  }

  // ---- the tests before placing; the close-out at stop skips them
  if (!check_end) {
    if (!fit_order_limits(primary_order, primary_price, primary_close_sheet, secondary_order, secondary_price,
                          secondary_close_sheet)) {
      co_return false;
    }
    if (!co_await covered(
            primary_order->check_close_short_balance(primary_price, primary_close_sheet, nullptr, nullptr, false))) {
      co_return false;
    }
    if (!co_await covered(secondary_order->check_close_long_balance(secondary_price, secondary_close_sheet, nullptr,
                                                                    nullptr, false))) {
      co_return false;
    }
    if (!co_await check_open_state()) co_return nullptr;
  } else if (primary_close_sheet <= 0 || secondary_close_sheet <= 0) {
    co_return false;
  }

  // ---- placing
  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(true, primary_price, secondary_price);
  std::exception_ptr failure;
  try {
    const bool primary_market = primary_price_type == PRICE_MARKET;
    const bool secondary_market = secondary_price_type == PRICE_MARKET;
    if (primary_price_type != PRICE_MAKER && secondary_price_type != PRICE_MAKER) {
      co_await close_together(primary_order, primary_conf, primary_price, contract_size(primary_close_sheet),
                              primary_market, secondary_order, secondary_conf, secondary_price,
                              spot_size(secondary_close_sheet), secondary_market, primary_response, secondary_response);
    } else if (primary_price_type == PRICE_MAKER) {
      primary_response = co_await one_maker_close_short(primary_order, Json(primary_price),
                                                        contract_size(primary_close_sheet), cancel_ratio);
      const std::optional<double> sheet = f::number(primary_response.value("sheet", Json()));
      co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
      if (sheet && *sheet > 0 && !process_error) {
        // The coins that hedge the contracts bought back.
        const double amount = matching_share(secondary_close_sheet, *sheet, primary_close_sheet,
                                             static_cast<int>(f::amount_places(secondary_order, ap)));
        secondary_response =
            co_await following_run(secondary_order, secondary_price, spot_size(amount), false, true, secondary_market);
        co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
      }
    } else {
      secondary_response = co_await one_maker_close_long(secondary_order, Json(secondary_price),
                                                         spot_size(secondary_close_sheet), cancel_ratio);
      const std::optional<double> sheet = f::number(secondary_response.value("sheet", Json()));
      co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
      if (sheet && *sheet > 0 && !process_error) {
        // The contracts that the coins sold hedged.
        const double contracts = matching_share(primary_close_sheet, *sheet, secondary_close_sheet,
                                                static_cast<int>(f::amount_places(primary_order, ap)));
        primary_response =
            co_await following_run(primary_order, primary_price, contract_size(contracts), true, true, primary_market);
        co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);

  primary_order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr, std::string(CLOSE_FINISH_LOG));
  co_await high_close_finish(primary_order, primary_conf, secondary_order, secondary_conf, primary_response,
                             secondary_response, is_last);
  co_return nullptr;
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
