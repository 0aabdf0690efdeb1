// The placement of a two-leg round once its hook has sized and checked it:
// both legs at once, or a maker leg first and the other following for what
// it filled, with the order-phase states around it and the round's end.
#include <exception>
#include <utility>
#include <variant>

#include "dao_v2/strategy/arbitrage/positive_base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::positive_base {

namespace f = positive_spot_future::figures;
using arbitrage_base::PRICE_MAKER;
using arbitrage_base::PRICE_MARKET;
using common::multi_leg::matching_share;

LegSize leg_size(const std::optional<double>& amount, const std::optional<double>& trade, bool is_down) {
  LegSize size;
  size.amount = f::arg(amount);
  size.trade = f::arg(trade);
  size.is_down = is_down;
  return size;
}

asio::awaitable<void> HedgingPositive::open_together(OrderPtr primary_order, Json& primary_conf, double primary_price,
                                                     LegSize primary_size, bool primary_market,
                                                     OrderPtr secondary_order, Json& secondary_conf,
                                                     double secondary_price, LegSize secondary_size,
                                                     bool secondary_market, Json& primary_response,
                                                     Json& secondary_response) {
  const auto self = arbitrage_base::self_of(*this);
  asio::awaitable<Json> primary_run =
      following_run(primary_order, primary_price, std::move(primary_size), true, false, primary_market);
  asio::awaitable<Json> secondary_run =
      following_run(secondary_order, secondary_price, std::move(secondary_size), false, false, secondary_market);
  co_await place_together(std::move(primary_run), std::move(secondary_run), false, primary_order, primary_conf,
                          primary_response, secondary_order, secondary_conf, secondary_response);
}

asio::awaitable<void> HedgingPositive::close_together(OrderPtr primary_order, Json& primary_conf, double primary_price,
                                                      LegSize primary_size, bool primary_market,
                                                      OrderPtr secondary_order, Json& secondary_conf,
                                                      double secondary_price, LegSize secondary_size,
                                                      bool secondary_market, Json& primary_response,
                                                      Json& secondary_response, double primary_profit) {
  const auto self = arbitrage_base::self_of(*this);
  asio::awaitable<Json> primary_run =
      following_run(primary_order, primary_price, std::move(primary_size), true, true, primary_market);
  asio::awaitable<Json> secondary_run =
      following_run(secondary_order, secondary_price, std::move(secondary_size), false, true, secondary_market);
  co_await place_together(std::move(primary_run), std::move(secondary_run), true, primary_order, primary_conf,
                          primary_response, secondary_order, secondary_conf, secondary_response, primary_profit);
}

asio::awaitable<Json> HedgingPositive::close_checks(OrderPtr primary_order, double primary_price, double primary_sheet,
                                                    OrderPtr secondary_order, double secondary_price,
                                                    double secondary_sheet, bool secondary_balance) {
  const auto self = arbitrage_base::self_of(*this);
  if (!fit_order_limits(primary_order, primary_price, primary_sheet, secondary_order, secondary_price,
                        secondary_sheet)) {
    co_return false;
  }
  if (!co_await covered(primary_order->check_close_short_balance(primary_price, primary_sheet, nullptr, nullptr, false))) {
    co_return false;
  }
  if (secondary_balance) {
    if (!co_await covered(
            secondary_order->check_close_long_balance(secondary_price, secondary_sheet, nullptr, nullptr, false))) {
      co_return false;
    }
  }
  if (!co_await check_open_state()) co_return nullptr;
  co_return true;
}

asio::awaitable<void> HedgingPositive::place_open_round(RoundLegs legs, OpenPlan plan) {
  co_await place_round(std::move(legs), std::move(plan));
}

asio::awaitable<void> HedgingPositive::place_close_round(RoundLegs legs, ClosePlan plan) {
  co_await place_round(std::move(legs), std::move(plan));
}

asio::awaitable<void> HedgingPositive::place_round(RoundLegs legs, std::variant<OpenPlan, ClosePlan> plan) {
  const auto self = arbitrage_base::self_of(*this);
  const ClosePlan* closing = std::get_if<ClosePlan>(&plan);
  Json primary_response = nullptr;
  Json secondary_response = nullptr;
  co_await announce(closing != nullptr, legs.primary_price, legs.secondary_price);

  // ---- placing; the finish state goes out however it ends
  std::exception_ptr failure;
  try {
    if (closing) {
      co_await place_close_legs(legs, *closing, primary_response, secondary_response);
    } else {
      co_await place_open_legs(legs, std::get<OpenPlan>(plan), primary_response, secondary_response);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);

  if (closing) {
    legs.primary_order->send_log(Json("closeFinish"), std::nullopt, "log", nullptr, std::string(CLOSE_FINISH_LOG));
    co_await high_close_finish(legs.primary_order, *legs.primary_conf, legs.secondary_order, *legs.secondary_conf,
                               primary_response, secondary_response, closing->is_last);
  } else {
    legs.primary_order->send_log(Json("openFinish"), std::nullopt, "log", nullptr, std::string(OPEN_FINISH_LOG));
    co_await high_open_finish(legs.primary_order, *legs.primary_conf, legs.secondary_order, *legs.secondary_conf,
                              primary_response, secondary_response);
  }
}

asio::awaitable<void> HedgingPositive::place_open_legs(const RoundLegs& legs, const OpenPlan& plan,
                                                       Json& primary_response, Json& secondary_response) {
  const int ap = asset_precision;
  OrderPtr primary_order = legs.primary_order;
  OrderPtr secondary_order = legs.secondary_order;
  Json& primary_conf = *legs.primary_conf;
  Json& secondary_conf = *legs.secondary_conf;
  const LegSize primary_size = leg_size(plan.primary_amount, plan.primary_trade, plan.primary_is_down);
  const LegSize secondary_size = leg_size(plan.secondary_amount, plan.secondary_trade, plan.secondary_is_down);
  const bool primary_market = legs.primary_price_type == PRICE_MARKET;
  const bool secondary_market = legs.secondary_price_type == PRICE_MARKET;
  if (legs.primary_price_type != PRICE_MAKER && legs.secondary_price_type != PRICE_MAKER) {
    co_await open_together(primary_order, primary_conf, legs.primary_price, primary_size, primary_market,
                           secondary_order, secondary_conf, legs.secondary_price, secondary_size, secondary_market,
                           primary_response, secondary_response);
  } else {
    // The maker leg first; the other follows for what it filled (its
    // value, or its coins in equal-amount sizing) and the difference.
    const bool primary_first = legs.primary_price_type == PRICE_MAKER;
    Json first_response = nullptr;
    if (primary_first) {
      primary_response =
          co_await one_maker_open_short(primary_order, Json(legs.primary_price), primary_size, legs.cancel_ratio);
      first_response = primary_response;
      co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
    } else {
      secondary_response = co_await one_maker_open_long(secondary_order, Json(legs.secondary_price),
                                                        secondary_size, legs.cancel_ratio);
      first_response = secondary_response;
      co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
    }
    const std::optional<double> sheet = f::number(first_response.value("sheet", Json()));
    if (sheet && *sheet > 0 && !process_error) {
      std::optional<double> amount = f::number(first_response.value("amount", Json()));
      std::optional<double> trade = f::number(first_response.value("use", Json()));
      if (is_equal_amount) {
        trade.reset();
      } else {
        amount.reset();
      }
      const double sign = primary_first ? 1 : -1;
      if (amount) amount = f::round_to(*amount + sign * plan.diff_amount, ap);
      if (trade) trade = f::round_to(*trade + sign * plan.diff_trade, ap);
      if (primary_first) {
        const LegSize follow = leg_size(amount, trade, plan.secondary_is_down);
        secondary_response =
            co_await following_run(secondary_order, legs.secondary_price, follow, false, false, secondary_market);
        co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
      } else {
        const LegSize follow = leg_size(amount, trade, plan.primary_is_down);
        primary_response =
            co_await following_run(primary_order, legs.primary_price, follow, true, false, primary_market);
        co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
      }
    }
  }
}

asio::awaitable<void> HedgingPositive::place_close_legs(const RoundLegs& legs, const ClosePlan& plan,
                                                        Json& primary_response, Json& secondary_response) {
  const int ap = asset_precision;
  OrderPtr primary_order = legs.primary_order;
  OrderPtr secondary_order = legs.secondary_order;
  Json& primary_conf = *legs.primary_conf;
  Json& secondary_conf = *legs.secondary_conf;
  const bool primary_market = legs.primary_price_type == PRICE_MARKET;
  const bool secondary_market = legs.secondary_price_type == PRICE_MARKET;
  if (legs.primary_price_type != PRICE_MAKER && legs.secondary_price_type != PRICE_MAKER) {
    co_await close_together(primary_order, primary_conf, legs.primary_price, plan.primary_size(plan.primary_sheet),
                            primary_market, secondary_order, secondary_conf, legs.secondary_price,
                            plan.secondary_size(plan.secondary_sheet), secondary_market, primary_response,
                            secondary_response);
  } else if (legs.primary_price_type == PRICE_MAKER) {
    primary_response = co_await one_maker_close_short(primary_order, Json(legs.primary_price),
                                                      plan.primary_size(plan.primary_sheet), legs.cancel_ratio);
    const std::optional<double> sheet = f::number(primary_response.value("sheet", Json()));
    co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
    if (sheet && *sheet > 0 && !process_error) {
      // The second leg's share that hedges what the first bought back.
      const double size = matching_share(plan.secondary_sheet, *sheet, plan.primary_sheet,
                                         static_cast<int>(f::amount_places(secondary_order, ap)));
      secondary_response = co_await following_run(secondary_order, legs.secondary_price, plan.secondary_size(size),
                                                  false, true, secondary_market);
      co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
    }
  } else {
    secondary_response = co_await one_maker_close_long(secondary_order, Json(legs.secondary_price),
                                                       plan.secondary_size(plan.secondary_sheet), legs.cancel_ratio);
    const std::optional<double> sheet = f::number(secondary_response.value("sheet", Json()));
    co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response);
    if (sheet && *sheet > 0 && !process_error) {
      // The first leg's share that the second leg's sale hedged.
      const double size = matching_share(plan.primary_sheet, *sheet, plan.secondary_sheet,
                                         static_cast<int>(f::amount_places(primary_order, ap)));
      primary_response = co_await following_run(primary_order, legs.primary_price, plan.primary_size(size), true,
                                                true, primary_market);
      co_await primary_close_high_finish(primary_order, primary_conf, primary_response);
    }
  }
}

}  // namespace dao_v2::strategy::arbitrage::positive_base
