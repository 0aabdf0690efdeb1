// The trade-unit check, the unit rule of the legs and the placing of one
// cycle's three legs through the leg-order handler.
#include "dao_v2/strategy/triangle_arbitrage/spot_future_tri_arb.h"

#include <cctype>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "lib/number_util.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb {

namespace {

using common::leg_task::finish_leg;
using common::leg_task::start_leg;
using common::leg_task::StartedLeg;
using common::multi_leg::PRICE_MAKER;
using common::multi_leg::PRICE_MARKET;
using common::positive_base::PositiveOrderHandler;

std::string lowered(const std::optional<std::string>& text) {
  std::string out = text.value_or("");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The leg's planned size in the unit the maker leg's fill is measured in:
// its sheets, or its value when it is sized by value.
struct Planned {
  double size = 0;
  bool by_sheet = true;
};
Planned planned_of(const LegSize& size) {
  const std::optional<double> sheet = lib::number_util::get_number(size.sheet);
  if (sheet) return {*sheet, true};
  return {lib::number_util::get_number(size.trade, 0).value_or(0), false};
}

}  // namespace

std::optional<double> value_number(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return lib::number_util::get_number(dao_v2::common::base_conf::value_json(value));
}

bool trades_first_coin(const OrderPtr& first_order, const OrderPtr& second_order) {
  return second_order->coin_key == first_order->coin_key;
}

bool trades_first_currency(const OrderPtr& first_order, const OrderPtr& third_order) {
  return third_order->coin_key == first_order->currency_key;
}

asio::awaitable<void> SpotFutureTriArb::_init_currency() {
  const bool buys = primary_side == std::string(conf::constant_config::SIDE_BID);
  const std::optional<std::string>& unit = buys ? primary_order->currency_key : primary_order->coin_key;
  if (lowered(trade_unit) != lowered(unit)) param_error("tradeUnit");
  co_return;
}

asio::awaitable<Json> SpotFutureTriArb::leg_verb(bool is_close, CycleLeg leg, bool is_first,
                                                std::optional<double> cancel_ratio) {
  using Verb = asio::awaitable<LegOrderResult> (PositiveOrderHandler::*)(OrderPtr, Json, LegSize,
                                                                          std::optional<double>,
                                                                          std::optional<std::string>);
  // By opening or closing, then long (bought to open) or short, then maker,
  // taker or market.
  static constexpr Verb verbs[2][2][3] = {
      {{&PositiveOrderHandler::one_maker_open_long, &PositiveOrderHandler::one_taker_open_long,
        &PositiveOrderHandler::one_market_open_long},
       {&PositiveOrderHandler::one_maker_open_short, &PositiveOrderHandler::one_taker_open_short,
        &PositiveOrderHandler::one_market_open_short}},
      {{&PositiveOrderHandler::one_maker_close_long, &PositiveOrderHandler::one_taker_close_long,
        &PositiveOrderHandler::one_market_close_long},
       {&PositiveOrderHandler::one_maker_close_short, &PositiveOrderHandler::one_taker_close_short,
        &PositiveOrderHandler::one_market_close_short}},
  };
  // Only the first leg rests as a maker; every other type but "market" takes.
  const bool maker = is_first && leg.price_type == PRICE_MAKER;
  const int style = maker ? 0 : (leg.price_type == PRICE_MARKET ? 2 : 1);
  const Verb verb = verbs[is_close ? 1 : 0][leg.buys ? 0 : 1][style];
  std::optional<double> guard;
  std::optional<std::string> compare;
  if (maker) {
    guard = cancel_ratio;
    compare = "gt";
  }
  const LegOrderResult result =
      co_await ((*order_handler).*verb)(leg.order, Json(leg.price), leg.size, guard, compare);
  co_return result.to_json();
}

asio::awaitable<CycleResult> SpotFutureTriArb::place_cycle(
    bool is_close, std::array<CycleLeg, 3> legs, std::optional<double> cancel_ratio,
    std::function<asio::awaitable<void>(const CycleResult&)> settle) {
  const auto self = base_tri_arb::self_of(*this);
  CycleResult cycle;
  std::array<bool, 3> launch{true, true, true};
  if (legs[0].price_type == PRICE_MAKER) {
    // The maker leg alone; the others only for what it filled.
    cycle.responses[0] = co_await leg_verb(is_close, legs[0], true, cancel_ratio);
    const Planned first = planned_of(legs[0].size);
    const Json& answer = cycle.responses[0];
    const double filled = lib::number_util::get_number(answer.value(first.by_sheet ? "sheet" : "use", Json()), 0)
                              .value_or(0);
    if (!(lib::number_util::get_number(answer.value("sheet", Json()), 0).value_or(0) > 0)) co_return cycle;
    cycle.first_whole = filled >= first.size;
    for (std::size_t i = 1; i < legs.size(); ++i) {
      const double planned = planned_of(legs[i].size).size;
      const int places = static_cast<int>(legs[i].order->amount_precision.value_or(asset_precision));
      const double share = common::multi_leg::matching_share(planned, filled, first.size, places);
      legs[i].size.sheet = share;
      launch[i] = legs[i].order->broken_limit(legs[i].price, share, is_close) ==
                  dao_v2::common::base_conf::OrderLimit::none;
    }
    launch[0] = false;
  }
  cycle.placed = true;
  std::array<StartedLeg, 3> started;
  static constexpr const char* names[] = {"primary leg", "secondary leg", "tertiary leg"};
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (!launch[i]) continue;
    asio::awaitable<Json> run = leg_verb(is_close, legs[i], i == 0, cancel_ratio);
    started[i] = start_leg(core.tasks, std::move(run), names[i]);
  }
  // Every started leg is awaited, in leg order, whatever another one did.
  std::exception_ptr failure;
  for (std::size_t i = 0; i < legs.size(); ++i) {
    if (!launch[i]) continue;
    try {
      cycle.responses[i] = co_await finish_leg(started[i]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  try {
    co_await settle(cycle);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  co_return cycle;
}

asio::awaitable<CycleResult> SpotFutureTriArb::phase_cycle(
    bool is_close, std::array<CycleLeg, 3> legs, std::optional<double> cancel_ratio,
    std::function<asio::awaitable<void>(const CycleResult&)> settle) {
  const auto self = base_tri_arb::self_of(*this);
  CycleResult cycle;
  std::exception_ptr failure;
  try {
    cycle = co_await place_cycle(is_close, std::move(legs), cancel_ratio, std::move(settle));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await send_create_finish();
  if (failure) std::rethrow_exception(failure);
  co_return cycle;
}

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb
