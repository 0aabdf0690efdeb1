// The closing round of the positive coin-margined arbitrage: buy back a
// share of the short contracts and sell the same share of the spot coins
// with what those contracts gained in coin (less what they lost). On one
// account the contracts go first and the coins come back from the contract
// wallet before they are sold.
#include <exception>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_coin {

namespace f = positive_spot_future::figures;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using positive_spot_future::contract_size;
using positive_spot_future::matching_share;
using positive_spot_future::spot_size;

namespace {

// The coins `sheet` contracts are worth at `price`; none without a value.
std::optional<double> coins_of(const OrderPtr& contract, double price, double sheet) {
  return f::number(contract->cal_amount(price, sheet));
}

}  // namespace

asio::awaitable<Json> PositiveSpotFutureCoin::_close(OrderPtr primary_order, Json& primary_conf,
                                                     OrderPtr secondary_order, Json& secondary_conf,
                                                     double primary_price, double secondary_price,
                                                     std::optional<double> cancel_ratio, double close_multiple,
                                                     std::optional<std::string> primary_price_type_given,
                                                     std::optional<std::string> secondary_price_type_given,
                                                     bool check_end) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const int spot_places = static_cast<int>(f::amount_places(secondary_order, ap));
  // ---- sizing, from the booked figures alone
  CloseSizes sizes;
  const double primary_cache_price = f::read(primary_conf, "price");
  sizes.primary_average_price = primary_cache_price;
  sizes.primary_cache_sheet = f::read(primary_conf, "sheet");
  sizes.secondary_cache_amount = f::read(secondary_conf, "amount");
  const double secondary_cache_fee = f::read(secondary_conf, "fee");
  const std::string primary_price_type = f::price_type_of(primary_conf, primary_price_type_given);
  const std::string secondary_price_type = f::price_type_of(secondary_conf, secondary_price_type_given);

  double close_check_trade = one_trade * close_multiple;
  const std::optional<f::RoundMinimum> minimum =
      f::round_minimum(primary_order, primary_price, secondary_order, secondary_price, min_multiple);
  if (!minimum) co_return nullptr;
  if (close_check_trade < minimum->min_trade) close_check_trade = minimum->min_trade;
  // The contracts worth that value at the average opening price; none
  // without a price to value them at.
  const std::optional<double> close_sheet =
      f::number(primary_order->cal_sheet(primary_cache_price, nullptr, close_check_trade));
  if (!close_sheet) co_return nullptr;
  double primary_close_sheet = *close_sheet;
  const std::optional<double> primary_min_sheet = f::number(primary_order->get_min_sheet(primary_price, false));
  if (!primary_min_sheet) co_return nullptr;
  bool is_last = false;
  const double min_sheets = *primary_min_sheet * min_multiple;
  if (primary_close_sheet < min_sheets) primary_close_sheet = min_sheets;
  // What would be left is at most min_multiple minimum orders: close it all.
  if (sizes.primary_cache_sheet <= primary_close_sheet + min_sheets) {
    primary_close_sheet = sizes.primary_cache_sheet;
    is_last = true;
  }
  // Less than the pair's minimum, or nothing at all, is not closed here.
  if (primary_close_sheet < *primary_min_sheet || primary_close_sheet <= 0) co_return false;
  const double secondary_open_sheet = f::floored(sizes.secondary_cache_amount + secondary_cache_fee, ap);
  double secondary_close_sheet = secondary_open_sheet;
  if (!is_last) {
    secondary_close_sheet =
        f::round_to(secondary_open_sheet * primary_close_sheet / sizes.primary_cache_sheet, spot_places);
  }
  // The contracts' coin result at this price rides on the spot sale.
  const std::optional<double> primary_open_amount =
      coins_of(primary_order, sizes.primary_average_price, primary_close_sheet);
  const std::optional<double> primary_close_amount = coins_of(primary_order, primary_price, primary_close_sheet);
  if (!primary_open_amount || !primary_close_amount) co_return nullptr;
  const double primary_profit = f::round_to(*primary_close_amount - *primary_open_amount, ap);
  secondary_close_sheet = f::floored(secondary_close_sheet + primary_profit, spot_places);

  // ---- the free position (and on separate accounts the free coins) confirm
  // the size, or shrink a last round; the cache first, then the exchange. A
  // figure the cache does not know (coins bought after its reply) is left to
  // the exchange's answer.
  for (const bool is_update : {false, true}) {
    const std::optional<double> primary_now_sheet =
        f::number(co_await primary_order->dao->get_short_free_position(is_update));
    if (!primary_now_sheet && is_update) co_return nullptr;
    if (f::short_of(primary_now_sheet, primary_close_sheet)) {
      if (!is_last) co_return false;
      if (is_update) primary_close_sheet = *primary_now_sheet;
    }
    if (is_transfer) continue;
    const std::optional<double> secondary_now_sheet =
        f::number(co_await secondary_order->dao->get_coin_free_balance(is_update));
    if (!secondary_now_sheet && is_update) co_return nullptr;
    if (f::short_of(secondary_now_sheet, secondary_close_sheet)) {
      if (!is_last) co_return false;
      if (is_update) secondary_close_sheet = *secondary_now_sheet;
    }
  }
  sizes.primary_close_sheet = primary_close_sheet;

  // ---- the tests before placing; the close-out at stop skips them
  if (!check_end) {
    // On one account the coins are still in the contract wallet.
    const Json checked = co_await close_checks(primary_order, primary_price, primary_close_sheet, secondary_order,
                                               secondary_price, secondary_close_sheet, !is_transfer);
    if (checked != true) co_return checked;
  } else if (primary_close_sheet <= 0 || secondary_close_sheet <= 0) {
    co_return false;
  }

  // ---- placing
  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(true, primary_price, secondary_price);
  std::exception_ptr failure;
  CoinMove move = CoinMove::moved;
  try {
    const bool primary_market = primary_price_type == PRICE_MARKET;
    const bool secondary_market = secondary_price_type == PRICE_MARKET;
    if (is_transfer) {
      move = co_await close_in_one_account(primary_order, primary_conf, secondary_order, secondary_conf,
                                           primary_price, secondary_price, cancel_ratio, sizes, primary_price_type,
                                           secondary_price_type, primary_response, secondary_response);
    } else if (primary_price_type != PRICE_MAKER && secondary_price_type != PRICE_MAKER) {
      co_await close_together(primary_order, primary_conf, primary_price, contract_size(primary_close_sheet),
                              primary_market, secondary_order, secondary_conf, secondary_price,
                              spot_size(secondary_close_sheet), secondary_market, primary_response, secondary_response,
                              primary_profit);
    } else if (primary_price_type == PRICE_MAKER) {
      primary_response = co_await one_maker_close_short(primary_order, Json(primary_price),
                                                        contract_size(primary_close_sheet), cancel_ratio);
      const std::optional<double> sheet = f::number(primary_response.value("sheet", Json()));
      co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
      if (sheet && *sheet > 0 && !process_error) {
        // The coins (and coin result) of the contracts bought back.
        const double amount = matching_share(secondary_close_sheet, *sheet, primary_close_sheet, spot_places);
        const double profit = matching_share(primary_profit, *sheet, primary_close_sheet, ap);
        secondary_response =
            co_await following_run(secondary_order, secondary_price, spot_size(amount), false, true, secondary_market);
        co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response, profit);
      }
    } else {
      secondary_response = co_await one_maker_close_long(secondary_order, Json(secondary_price),
                                                         spot_size(secondary_close_sheet), cancel_ratio);
      const std::optional<double> sheet = f::number(secondary_response.value("sheet", Json()));
      const double sold = sheet.value_or(0);
      const double profit = matching_share(primary_profit, sold, secondary_close_sheet, ap);
      co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response, profit);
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
  if (move == CoinMove::unknown) co_return false;

  primary_order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr,
                          std::string(positive_spot_future::CLOSE_FINISH_LOG));
  co_await high_close_finish(primary_order, primary_conf, secondary_order, secondary_conf, primary_response,
                             secondary_response, is_last);
  co_return true;
}

asio::awaitable<CoinMove> PositiveSpotFutureCoin::close_in_one_account(
    OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order, Json& secondary_conf, double primary_price,
    double secondary_price, std::optional<double> cancel_ratio, CloseSizes sizes, const std::string& primary_price_type,
    const std::string& secondary_price_type, Json& primary_response, Json& secondary_response) {
  const auto self = arbitrage_base::self_of(*this);
  const int ap = asset_precision;
  const int spot_places = static_cast<int>(f::amount_places(secondary_order, ap));
  // ---- the contracts first, whatever the price types
  const positive_base::LegSize contracts = contract_size(sizes.primary_close_sheet);
  if (primary_price_type == PRICE_MAKER) {
    primary_response = co_await one_maker_close_short(primary_order, Json(primary_price), contracts, cancel_ratio);
  } else if (primary_price_type == PRICE_MARKET) {
    primary_response = co_await one_market_close_short(primary_order, Json(primary_price), contracts, cancel_ratio);
  } else {
    primary_response = co_await one_taker_close_short(primary_order, Json(primary_price), contracts, cancel_ratio);
  }
  co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
  const double filled_sheet = f::read(primary_response, "sheet");
  if (filled_sheet <= 0 || process_error) co_return CoinMove::moved;

  // ---- the coins to bring back: the spot share of the filled contracts
  // and their coin result, as filled
  double secondary_close_sheet =
      f::round_to(sizes.secondary_cache_amount * filled_sheet / sizes.primary_cache_sheet, spot_places);
  const double primary_open_amount =
      coins_of(primary_order, sizes.primary_average_price, filled_sheet).value_or(0);
  const double primary_profit = f::round_to(f::read(primary_response, "amount") - primary_open_amount, ap);
  secondary_close_sheet = f::round_to(secondary_close_sheet + primary_profit, ap);

  // ---- capped by the contract wallet's free coin
  std::optional<double> secondary_total_amount =
      f::number(co_await secondary_order->dao->get_coin_total_balance(true));
  const std::optional<double> primary_free_amount = f::number(co_await primary_order->get_margin_free_balance(true));
  const std::optional<double> primary_now_sheet =
      f::number(co_await primary_order->dao->get_short_total_position(true));
  if (primary_free_amount) {
    if (primary_now_sheet && *primary_now_sheet == 0) {
      // The short is gone: what would stay behind below the spot minimum comes back too.
      const std::optional<double> secondary_min_amount =
          f::number(secondary_order->get_min_amount(secondary_price, false));
      if (secondary_min_amount && *primary_free_amount - secondary_close_sheet < *secondary_min_amount) {
        secondary_close_sheet = *primary_free_amount;
      }
    } else if (secondary_close_sheet > *primary_free_amount) {
      secondary_close_sheet = *primary_free_amount;
    }
  }

  // ---- the move
  double transfer_coin = secondary_close_sheet;
  send_transfer(primary_order, secondary_order, Json(transfer_coin), secondary_order->coin_name.value_or(""));
  if (transfer_coin > 0) {
    const CoinMove move = co_await move_coin(secondary_order, primary_order, false, transfer_coin,
                                             secondary_total_amount);
    if (move == CoinMove::unknown) {
      tell_coin_transfer_unknown(secondary_order, "", transfer_coin, secondary_order->coin_name.value_or(""),
                                 lib::pyformat(CLOSE_TRANSFER_UNKNOWN_LOG, arbitrage_base::number_text(transfer_coin)));
      co_return CoinMove::unknown;
    }
  }

  // ---- the sale, at most the free coins, all of them when less than the
  // spot minimum would stay
  double now_close_amount = transfer_coin;
  const std::optional<double> secondary_free_amount = f::number(co_await secondary_order->dao->get_coin_free_balance(true));
  if (secondary_free_amount && *secondary_free_amount > 0) {
    const double secondary_min_amount = f::number(secondary_order->get_min_amount(secondary_price)).value_or(0);
    const double diff_amount =
        lib::number_util::digits_up(secondary_min_amount + now_close_amount - *secondary_free_amount, ap);
    if (diff_amount > 0) now_close_amount = *secondary_free_amount;
  }
  const bool secondary_market = secondary_price_type == PRICE_MARKET;
  secondary_response =
      co_await following_run(secondary_order, secondary_price, spot_size(now_close_amount), false, true, secondary_market);
  co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response, primary_profit);
  co_return CoinMove::moved;
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_coin
