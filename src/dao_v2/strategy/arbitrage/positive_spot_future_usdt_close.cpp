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

  const std::optional<f::CloseSize> sized =
      f::close_size(primary_order, primary_price, close_sizing_price(primary_price, primary_cache_price),
                    primary_cache_sheet, secondary_order, secondary_price, one_trade * close_multiple, min_multiple);
  if (!sized) co_return nullptr;
  double primary_close_sheet = sized->sheet;
  const bool is_last = sized->is_last;
  if (primary_close_sheet < sized->min_sheet) co_return false;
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
  std::optional<double> primary_now_sheet = co_await primary_free_sheet(primary_order, primary_price, false);
  std::optional<double> secondary_now_sheet = f::number(co_await secondary_order->dao->get_coin_free_balance(false));
  if (f::short_of(primary_now_sheet, primary_close_sheet) && !is_last) co_return false;
  if (f::short_of(secondary_now_sheet, secondary_close_sheet) && !is_last) co_return false;
  primary_now_sheet = co_await primary_free_sheet(primary_order, primary_price, true);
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
    const Json checked = co_await close_checks(primary_order, primary_price, primary_close_sheet, secondary_order,
                                               secondary_price, secondary_close_sheet);
    if (checked != true) co_return checked;
  } else if (primary_close_sheet <= 0 || secondary_close_sheet <= 0) {
    co_return false;
  }

  // ---- placing
  positive_base::RoundLegs legs{primary_order,   &primary_conf,          primary_price, primary_price_type,
                                secondary_order, &secondary_conf,        secondary_price, secondary_price_type,
                                cancel_ratio};
  LegSize (*const primary_size)(double) = primary_is_spot() ? spot_size : contract_size;
  co_await place_close_round(std::move(legs), positive_base::ClosePlan{primary_close_sheet, secondary_close_sheet,
                                                                       primary_size, spot_size, is_last});
  co_return nullptr;
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
