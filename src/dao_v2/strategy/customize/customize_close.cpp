// The size of a spot sale, and what the exchange leaves free to close for a
// manual close of everything and a whole side's close-out: the free coins on
// spot (in sheets), the free size of the side on contracts.
#include <optional>
#include <string>
#include <string_view>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/customize/customize.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::customize {

namespace {

namespace lk = conf::log_key;
using lib::number_util::get_number;

constexpr std::string_view FREE_SIZE_ERROR_LOG = "获取可用仓位有误";

}  // namespace

// The size goes through coins and back: its share of `long_position` is rounded to the coin's
// places, then `cal_sheet` turns those coins into sheets at `order_price`.
double Customize::own_sale_sheet(double order_price, double sheet, bool nearest_coins) const {
  // The negated test also catches a NaN, and it keeps the division below from a zero or negative
  // book.
  if (!on_spot() || !(long_open_sheet > 0)) return sheet;
  // With 10 sheets booked and 9.99 coins held, a sale of 5 sheets gives 9.99 * 5 / 10 = 4.995
  // coins.
  const double share = long_position * sheet / long_open_sheet;
  const int coin_places = static_cast<int>(asset_precision);
  const double coins = nearest_coins ? lib::number_util::plain_round(share, coin_places)
                                     : lib::number_util::digits_down(share, coin_places);
  // When the conversion gives no finite number, the size asked for is returned unchanged.
  return lib::decimal_util::finite_double(one_order->cal_sheet(order_price, coins, nullptr, true)).value_or(sheet);
}

asio::awaitable<double> Customize::get_close_sheet(bool, double check_sheet, double order_price) {
  co_return own_sale_sheet(order_price, check_sheet, false);
}

asio::awaitable<double> Customize::adjust_order_sheet(double order_price, double sheet, std::string side) {
  // Holds the object alive while the coroutine is suspended; the object must already be owned by a
  // shared_ptr, or this throws.
  auto self = shared_from_this();
  if (!on_spot() || side != "ask") co_return sheet;
  if (version != VERSION_V1) co_return own_sale_sheet(order_price, sheet, true);
  const std::optional<double> coins = get_number(co_await one_dao->get_coin_free_balance(true));
  // An unreadable balance leaves the size as it is, and the size must be above zero before it
  // divides.
  if (!coins || !(sheet > 0)) co_return sheet;
  const double ratio = *coins / sheet;
  // Only a shortfall under 1% is trimmed: 99.5 free for 100 gives 0.995 and sells the free coins,
  // while 98 gives 0.98 and leaves the 100 standing, as does a balance that covers the order.
  if (!(ratio > 0.99 && ratio < 1)) co_return sheet;
  co_return lib::decimal_util::finite_double(one_order->cal_sheet(order_price, *coins, nullptr, true)).value_or(sheet);
}

asio::awaitable<std::optional<double>> Customize::read_free_sheet(double order_price, std::string position_mode) {
  auto self = shared_from_this();
  if (on_spot()) {
    const std::optional<double> coins = get_number(co_await one_dao->get_coin_free_balance(true));
    if (!coins) co_return std::nullopt;
    co_return lib::decimal_util::finite_double(one_order->cal_sheet(order_price, *coins, nullptr, true));
  }
  // Stays null for a mode other than the two below, which then reads as none, like a failed read.
  Json free_size;
  if (position_mode == position_book::LONG) {
    free_size = co_await one_dao->get_long_free_position(true);
  } else if (position_mode == position_book::SHORT) {
    free_size = co_await one_dao->get_short_free_position(true);
  }
  co_return get_number(free_size);
}

asio::awaitable<CloseSize> Customize::get_close_all_sheet(Json signal_id, double order_price, std::string order_side,
                                                          std::string op, std::string position_mode) {
  auto self = shared_from_this();
  // A read that fails is tried once more.
  std::optional<double> free_sheet = co_await read_free_sheet(order_price, position_mode);
  if (!free_sheet) free_sheet = co_await read_free_sheet(order_price, position_mode);
  // A free size of zero is a good read, so it is not tried again but refused below.
  if (free_sheet && *free_sheet > 0) co_return CloseSize{true, free_sheet};
  // Two refusals are kept apart: nothing free to close, and a size that could not be read, which
  // replaces the first and is logged as well.
  std::string_view refusal = on_spot() ? lk::CUSTOMIZE_EXCHANGE_COIN_NOT_ENOUGH : lk::CUSTOMIZE_EXCHANGE_POSITION_NOT_ENOUGH;
  if (!free_sheet) {
    log_info(std::string(FREE_SIZE_ERROR_LOG), true, true);
    refusal = on_spot() ? lk::CUSTOMIZE_COIN_AMOUNT_ERROR : lk::CUSTOMIZE_POSITION_ERROR;
  }
  const Json info_key = std::string(refusal);
  co_await signal_error(4, info_key, signal_id, nullptr, nullptr, nullptr, order_side, op, 1);
  co_await send_order_warn(order_price, "0", "0", order_side, op, false, false, info_key);
  co_return CloseSize{};
}

// One read, with no retry, signal error or warning. A size of zero is returned as zero, so the
// caller can tell it from a failed read, which gives none.
asio::awaitable<std::optional<double>> Customize::get_left_sheet(Json, double order_price, std::string, std::string,
                                                                 std::string position_mode, bool) {
  auto self = shared_from_this();
  const std::optional<double> free_sheet = co_await read_free_sheet(order_price, position_mode);
  if (!free_sheet) log_info(std::string(FREE_SIZE_ERROR_LOG), true, true);
  co_return free_sheet;
}

}  // namespace dao_v2::strategy::customize::customize
