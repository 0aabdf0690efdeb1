// The closing of one slice: its size from the legs' books (the currency
// side when the primary leg was bought, the coin side when it was sold), the
// last slice taking everything, the free balances and positions first from
// the cache and then fresh, the admission checks, and the execution with
// its three legs and bookings.
#include <algorithm>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb_sizing.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb {

using base_tri_arb::leg_number;
namespace sizing = spot_future_tri_arb_sizing;

namespace {

bool is_bid(const std::optional<std::string>& side) { return side == std::string(conf::constant_config::SIDE_BID); }

// The side a leg's closing order takes: the other one.
std::string close_side(const std::optional<std::string>& side) {
  return std::string(is_bid(side) ? conf::constant_config::SIDE_ASK : conf::constant_config::SIDE_BID);
}

// A contract leg's free position on the side it was opened on.
asio::awaitable<std::optional<double>> free_position(const OrderPtr& order, const std::optional<std::string>& side,
                                                     bool is_update) {
  Json position;
  if (is_bid(side)) {
    position = co_await order->dao->get_long_free_position(is_update);
  } else {
    position = co_await order->dao->get_short_free_position(is_update);
  }
  co_return lib::number_util::get_number(position);
}

// A contract leg's share of the slice: in proportion to the first leg,
// rounded to the leg's precision and never above what it holds; all of it
// on the last slice.
double contract_share(const OrderPtr& order, double held, double first_sheet, double first_held, bool is_last,
                      int fallback_places) {
  if (is_last) return held;
  const double share = lib::number_util::plain_round(held * first_sheet / first_held,
                                                     order->amount_precision.value_or(fallback_places));
  return std::min(share, held);
}

// One slice of either side. `with_currency`: the first leg was bought and
// the slice is measured in its currency; otherwise sold, in its coin.
asio::awaitable<Json> close_slice(SpotFutureTriArb& self, bool with_currency, OrderPtr first_order, Json& first_conf,
                                  OrderPtr second_order, Json& second_conf, OrderPtr third_order, Json& third_conf,
                                  double first_price, double second_price, double third_price,
                                  std::optional<double> cancel_ratio, bool check_end) {
  const int ap = self.asset_precision;
  const sizing::Units units{with_currency, first_price, trades_first_coin(first_order, second_order),
                            trades_first_currency(first_order, third_order)};
  // ---- what the books hold; the first leg in coin
  const double first_cache_price = leg_number(first_conf, "price");
  if (!(first_cache_price > 0)) co_return false;
  double first_cache_sheet = 0;
  if (with_currency) {
    first_cache_sheet = lib::number_util::digits_down(
        leg_number(first_conf, "amount") + leg_number(first_conf, "coinFee"),
        static_cast<int>(first_order->amount_precision.value_or(ap)));
  } else {
    const double held_trade = leg_number(first_conf, "trade") + leg_number(first_conf, "currencyFee");
    first_cache_sheet = value_number(first_order->cal_sheet(first_cache_price, nullptr, held_trade, true)).value_or(0);
  }
  const double second_cache_sheet = leg_number(second_conf, "sheet");
  const double third_cache_sheet = leg_number(third_conf, "sheet");
  if (first_cache_sheet <= 0 || second_cache_sheet <= 0 || third_cache_sheet <= 0) co_return false;

  // ---- the slice: at least twice the largest leg minimum
  const lib::decimal_util::Value first_min =
      with_currency ? first_order->get_min_trade(first_price, false) : first_order->get_min_amount(first_price, false);
  const std::optional<sizing::CycleMinimum> minimum = sizing::cycle_minimum(
      units, value_number(first_min), value_number(second_order->get_min_amount(second_price, false)),
      value_number(third_order->get_min_amount(third_price, false)), self.min_multiple);
  if (!minimum) co_return false;
  const double close_check = std::max(self.one_trade, minimum->min_size);
  // The currency bought that much coin at the booked average price.
  std::optional<double> first_close_amount = close_check;
  if (with_currency) first_close_amount = value_number(first_order->cal_amount(first_cache_price, nullptr, close_check));
  const std::optional<double> first_min_amount = value_number(first_order->get_min_amount(first_price, false));
  if (!first_min_amount || !first_close_amount) co_return false;
  // At most one more slice left: this one takes it all.
  bool is_last = false;
  if (first_cache_sheet <= *first_close_amount + *first_close_amount) {
    first_close_amount = first_cache_sheet;
    is_last = true;
  }
  if (*first_close_amount < *first_min_amount) co_return false;
  std::optional<double> first_close_sheet =
      value_number(first_order->cal_sheet(first_price, *first_close_amount, nullptr, true));
  if (!first_close_sheet) co_return false;
  double first_close_trade = *first_close_amount * first_price;
  double second_close_sheet =
      contract_share(second_order, second_cache_sheet, *first_close_sheet, first_cache_sheet, is_last, ap);
  double third_close_sheet =
      contract_share(third_order, third_cache_sheet, *first_close_sheet, first_cache_sheet, is_last, ap);

  // ---- the funds: the first leg's coin (or currency), the others' free positions
  const auto first_funds = [&](bool is_update) -> asio::awaitable<std::optional<double>> {
    Json free;
    if (with_currency) {
      free = co_await first_order->dao->get_coin_free_balance(is_update);
    } else {
      free = co_await first_order->dao->get_currency_free_balance(is_update);
    }
    co_return lib::number_util::get_number(free);
  };
  const double first_needed = with_currency ? *first_close_sheet : first_close_trade;
  // From the cache: short funds refuse a slice that is not the last. The
  // close-out at exit skips this: a refusal ends it, and a cache taken before
  // the last opening filled would leave every leg open; the fresh figures
  // below decide there.
  if (!check_end) {
    const std::optional<double> cached_first = co_await first_funds(false);
    if (!cached_first) co_return false;
    if (*cached_first < first_needed && !is_last) co_return false;
    const std::optional<double> cached_second = co_await free_position(second_order, self.secondary_side, false);
    if (!is_last && (!cached_second || *cached_second < second_close_sheet)) co_return false;
    const std::optional<double> cached_third = co_await free_position(third_order, self.tertiary_side, false);
    if (!is_last && (!cached_third || *cached_third < third_close_sheet)) co_return false;
  }
  // Fresh: the last slice shrinks to what is free.
  const std::optional<double> fresh_first = co_await first_funds(true);
  if (!fresh_first) co_return false;
  if (*fresh_first < first_needed) {
    if (!is_last) co_return false;
    if (with_currency) {
      first_close_sheet = value_number(first_order->cal_sheet(first_price, *fresh_first, nullptr, true));
    } else {
      first_close_sheet = value_number(first_order->cal_sheet(first_price, nullptr, *fresh_first, true));
    }
    if (!first_close_sheet) co_return false;
    // The coin side's value rounds down.
    first_close_trade =
        value_number(first_order->cal_trade(first_price, *first_close_sheet, nullptr, false, !with_currency))
            .value_or(0);
  }
  const std::array<std::pair<const OrderPtr*, double*>, 2> contracts{
      {{&second_order, &second_close_sheet}, {&third_order, &third_close_sheet}}};
  const std::array<double, 2> contract_prices{second_price, third_price};
  const std::array<const std::optional<std::string>*, 2> contract_sides{&self.secondary_side, &self.tertiary_side};
  for (std::size_t i = 0; i < contracts.size(); ++i) {
    const OrderPtr& order = *contracts[i].first;
    double& close_sheet = *contracts[i].second;
    const std::optional<double> fresh = co_await free_position(order, *contract_sides[i], true);
    if (!fresh) co_return false;
    if (!is_last && *fresh < close_sheet) co_return false;
    if (is_last) {
      // Short by a minimum order or more: only what is free.
      const std::optional<double> min_sheet = value_number(order->get_min_sheet(contract_prices[i], false));
      if (min_sheet && close_sheet >= *fresh + *min_sheet) close_sheet = *fresh;
    }
  }

  // ---- admission; the close-out at exit only refuses an empty leg
  if (check_end) {
    if (*first_close_sheet == 0 || second_close_sheet == 0 || third_close_sheet == 0) co_return false;
  } else {
    try {
      first_order->check_open_order(first_price, *first_close_sheet);
      second_order->check_open_order(second_price, second_close_sheet);
      third_order->check_open_order(third_price, third_close_sheet);
    } catch (const exceptions::log_exception::LogException&) {
      co_return false;
    }
    bool fits = false;
    if (with_currency) {
      fits = co_await common::multi_leg::covered(
          first_order->check_close_long_balance(first_price, *first_close_sheet, nullptr, nullptr, false));
    } else {
      fits = co_await common::multi_leg::covered(
          first_order->check_open_long_balance(first_price, *first_close_sheet, nullptr, nullptr, false));
    }
    if (!fits) co_return false;
    for (std::size_t i = 0; i < contracts.size(); ++i) {
      const OrderPtr& order = *contracts[i].first;
      if (is_bid(*contract_sides[i])) {
        fits = co_await common::multi_leg::covered(
            order->check_close_long_balance(contract_prices[i], *contracts[i].second, nullptr, nullptr, false));
      } else {
        fits = co_await common::multi_leg::covered(
            order->check_close_short_balance(contract_prices[i], *contracts[i].second, nullptr, nullptr, false));
      }
      if (!fits) co_return false;
    }
    if (!co_await self.check_open_state()) co_return false;
  }

  // The coin side buys the first leg back by value.
  std::optional<double> first_sheet_arg = first_close_sheet;
  if (!with_currency) first_sheet_arg.reset();
  co_return co_await self._execute_close_orders(
      first_order, first_conf, close_side(self.primary_side), sizing::price_type_of(first_conf), first_price,
      first_close_trade, first_sheet_arg, second_order, second_conf, close_side(self.secondary_side),
      sizing::price_type_of(second_conf), second_price, second_close_sheet, third_order, third_conf,
      close_side(self.tertiary_side), sizing::price_type_of(third_conf), third_price, third_close_sheet, is_last,
      cancel_ratio, check_end);
}

}  // namespace

asio::awaitable<Json> SpotFutureTriArb::_close(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                               Json& second_conf, OrderPtr third_order, Json& third_conf,
                                               double first_price, double second_price, double third_price,
                                               std::optional<double> cancel_ratio, bool check_end) {
  const auto self = base_tri_arb::self_of(*this);
  if (is_bid(primary_side)) {
    co_return co_await _close_with_currency(first_order, first_conf, second_order, second_conf, third_order,
                                            third_conf, first_price, second_price, third_price, cancel_ratio,
                                            check_end);
  }
  co_return co_await _close_with_coin(first_order, first_conf, second_order, second_conf, third_order, third_conf,
                                      first_price, second_price, third_price, cancel_ratio, check_end);
}

asio::awaitable<Json> SpotFutureTriArb::_close_with_currency(OrderPtr first_order, Json& first_conf,
                                                             OrderPtr second_order, Json& second_conf,
                                                             OrderPtr third_order, Json& third_conf,
                                                             double first_price, double second_price,
                                                             double third_price, std::optional<double> cancel_ratio,
                                                             bool check_end) {
  const auto self = base_tri_arb::self_of(*this);
  co_return co_await close_slice(*this, true, first_order, first_conf, second_order, second_conf, third_order,
                                 third_conf, first_price, second_price, third_price, cancel_ratio, check_end);
}

asio::awaitable<Json> SpotFutureTriArb::_close_with_coin(OrderPtr first_order, Json& first_conf,
                                                         OrderPtr second_order, Json& second_conf,
                                                         OrderPtr third_order, Json& third_conf, double first_price,
                                                         double second_price, double third_price,
                                                         std::optional<double> cancel_ratio, bool check_end) {
  const auto self = base_tri_arb::self_of(*this);
  co_return co_await close_slice(*this, false, first_order, first_conf, second_order, second_conf, third_order,
                                 third_conf, first_price, second_price, third_price, cancel_ratio, check_end);
}

asio::awaitable<Json> SpotFutureTriArb::_execute_close_orders(
    OrderPtr first_order, Json& first_conf, std::string, std::string first_price_type, double first_price,
    double first_close_trade, std::optional<double> first_close_sheet, OrderPtr second_order, Json& second_conf,
    std::string, std::string second_price_type, double second_price, double second_close_sheet, OrderPtr third_order,
    Json& third_conf, std::string, std::string third_price_type, double third_price, double third_close_sheet,
    bool is_last, std::optional<double> cancel_ratio, bool) {
  const auto self = base_tri_arb::self_of(*this);
  // Each leg closes the side the strategy opened it on.
  std::array<CycleLeg, 3> legs;
  legs[0] = CycleLeg{first_order, is_bid(primary_side), first_price_type, first_price, {}};
  if (first_close_sheet) legs[0].size.sheet = *first_close_sheet;
  legs[0].size.trade = first_close_trade;
  legs[1] = CycleLeg{second_order, is_bid(secondary_side), second_price_type, second_price, {}};
  legs[1].size.sheet = second_close_sheet;
  legs[2] = CycleLeg{third_order, is_bid(tertiary_side), third_price_type, third_price, {}};
  legs[2].size.sheet = third_close_sheet;

  co_await send_for_close(first_price, second_price, third_price);
  co_await send_create_start();
  // A maker first leg that filled only part of the slice leaves the rest
  // held: the slice is then not the last.
  const std::function<asio::awaitable<void>(const CycleResult&)> settle =
      [this, first_order, &first_conf, second_order, &second_conf, third_order, &third_conf,
       is_last](const CycleResult& cycle) -> asio::awaitable<void> {
    const bool closes_all = is_last && cycle.first_whole;
    co_await primary_close_finish(first_order, first_conf, cycle.responses[0], closes_all);
    co_await secondary_close_finish(second_order, second_conf, cycle.responses[1], closes_all);
    co_await tri_close_finish(third_order, third_conf, cycle.responses[2], closes_all);
  };
  const CycleResult cycle = co_await phase_cycle(true, legs, cancel_ratio, settle);
  if (!cycle.placed) co_return nullptr;

  first_order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr, std::string(CLOSE_FINISH_LOG));
  hand_offs::send_info(*this);
  co_return true;
}

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb
