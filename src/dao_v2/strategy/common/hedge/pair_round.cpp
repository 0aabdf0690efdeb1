// One round's legs placed by role, booked as each ends, and the imbalance line.
#include "dao_v2/strategy/common/hedge/pair_round.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::pair_round {

namespace {

using first_gen_leg_order::FirstGenLegOrders;

constexpr std::string_view IMBALANCE_KEY = "positionImbalance";
constexpr std::string_view IMBALANCE_LOG = "%s 仓位价值 %s %s, %s 仓位价值 %s %s, 相差 %s %s, 仓位不平衡";

std::optional<double> figure(const Json& response, const char* key) {
  if (!response.is_object()) return std::nullopt;
  return lib::number_util::get_number(response.value(key, Json(nullptr)));
}

bool is_maker(const LegPlan& plan) { return plan.price_type == hedging_base::PRICE_MAKER; }

// The leg order's price type of a leg's verb: maker, market, else a limit at the taker price.
std::string loop_type(const std::string& price_type) {
  if (price_type == hedging_base::PRICE_MAKER) return "maker";
  return price_type == hedging_base::PRICE_MARKET ? "market" : "limit";
}

// Where a leg stands in its round: it leads, follows a leader, or goes beside the other.
enum class Turn { leads, follows, at_once };

asio::awaitable<Json> place_as(const FirstGenLegOrders& orders, LegPlan& plan, Turn turn) {
  const bool is_bid = (plan.role == Role::buyer) != plan.is_close;
  const std::string type = loop_type(plan.price_type);
  if (turn == Turn::leads) {
    Json placed = co_await orders.one_create_order(plan.leg.order, Json(plan.price), is_bid, plan.is_close,
                                                   plan.amount, plan.trade, plan.sheet, plan.cancel_ratio, type,
                                                   plan.is_down);
    co_return placed;
  }
  // A leg that does not lead never rests as a maker order.
  const std::string taker = type == "market" ? "market" : "limit";
  if (turn == Turn::follows && plan.first_leg_verbs) {
    Json placed = co_await orders.one_create_order(plan.leg.order, Json(plan.price), is_bid, plan.is_close,
                                                   plan.amount, plan.trade, plan.sheet, std::nullopt, taker,
                                                   plan.is_down);
    co_return placed;
  }
  Json placed = co_await orders.two_create_order(plan.leg.order, Json(plan.price), is_bid, plan.is_close,
                                                 plan.amount, plan.trade, plan.sheet, taker, plan.is_down);
  co_return placed;
}

// The leg's result kept for the round's end, then booked: by the round's
// hook, else the plan's figures and the leg's finish line.
asio::awaitable<void> book(HedgingBase& hedge, Round& round, LegPlan& plan, Json response, bool last, Json& kept) {
  kept = response;
  if (round.booked) {
    co_await round.booked(plan, std::move(response), last);
    co_return;
  }
  if (plan.book) plan.book(response);
  if (plan.is_close) {
    hedge.close_finish(response, plan.leg.identifier, plan.leg.order);
  } else {
    hedge.open_finish(response, plan.leg.identifier, plan.leg.order);
  }
}

int amount_places(const HedgingBase& hedge, const LegPlan& plan) {
  return static_cast<int>(plan.leg.order->amount_precision.value_or(hedge.amount_precision));
}

double rest_of(double planned, double done, int places) {
  return std::max(0.0, lib::number_util::plain_round(planned - done, places));
}

}  // namespace

bool filled(const Json& response) {
  const std::optional<double> sheet = figure(response, "sheet");
  return sheet && *sheet > 0;
}

asio::awaitable<RoundEnd> run_round(HedgingBase& hedge, const FirstGenLegOrders& orders, Round& round) {
  const auto self = hedge.shared_from_this();
  LegPlan& seller = *round.seller;
  LegPlan& buyer = *round.buyer;
  LegPlan& primary_plan = &seller.leg == &hedge.primary ? seller : buyer;
  LegPlan& secondary_plan = &primary_plan == &seller ? buyer : seller;
  RoundEnd end;
  const auto result_of = [&end](const LegPlan& plan) -> Json& {
    return plan.role == Role::seller ? end.seller : end.buyer;
  };
  const auto rest_at = [&end](const LegPlan& plan) -> double& {
    return plan.role == Role::seller ? end.seller_rest : end.buyer_rest;
  };
  const bool together = round.placement == Placement::together;
  if (together && !is_maker(primary_plan) && !is_maker(secondary_plan)) {
    // Both legs at once, booked in the order primary, secondary; a leg that
    // traded is booked whatever became of the other.
    asio::awaitable<Json> first = place_as(orders, primary_plan, Turn::at_once);
    asio::awaitable<Json> second = place_as(orders, secondary_plan, Turn::at_once);
    HedgingBase* h = &hedge;
    Round* r = &round;
    LegPlan* p = &primary_plan;
    LegPlan* q = &secondary_plan;
    Json* p_kept = &result_of(primary_plan);
    Json* q_kept = &result_of(secondary_plan);
    leg_task::BookLeg book_first = [h, r, p, p_kept](Json result) {
      return book(*h, *r, *p, std::move(result), false, *p_kept);
    };
    leg_task::BookLeg book_second = [h, r, q, q_kept](Json result) {
      return book(*h, *r, *q, std::move(result), true, *q_kept);
    };
    co_await leg_task::run_pair(hedge.core.tasks, std::move(first), std::move(second), std::move(book_first),
                                std::move(book_second));
    co_return end;
  }
  // The maker leg leads (the primary when both are), or, in order, the leg the round names.
  LegPlan* leader = is_maker(primary_plan) || !is_maker(secondary_plan) ? &primary_plan : &secondary_plan;
  if (!together) leader = round.first == Role::seller ? &seller : &buyer;
  LegPlan& follower = leader == &primary_plan ? secondary_plan : primary_plan;
  const Json led = co_await place_as(orders, *leader, Turn::leads);
  co_await book(hedge, round, *leader, led, false, result_of(*leader));
  if (!filled(led)) {
    end.stop = Stop::nothing_filled;
    co_return end;
  }
  if (round.may_follow && !round.may_follow()) {
    end.stop = Stop::gated;
    co_return end;
  }
  if (follower.is_close && round.close_by_share) {
    // The follower closes what hedges the leader's fill; both carry the rest.
    const double planned = lib::number_util::get_number(follower.sheet).value_or(0);
    const double leader_planned = lib::number_util::get_number(leader->sheet).value_or(0);
    const double closed = figure(led, "sheet").value_or(0);
    const int places = amount_places(hedge, follower);
    const double share = multi_leg::matching_share(planned, closed, leader_planned, places);
    follower.sheet = Json(share);
    follower.amount = nullptr;
    follower.trade = nullptr;
    rest_at(*leader) = rest_of(leader_planned, closed, amount_places(hedge, *leader));
    rest_at(follower) = rest_of(planned, share, places);
  } else if (!round.between) {
    const std::optional<double> got = figure(led, "amount");
    if (!got) {
      end.stop = Stop::refused;
      co_return end;
    }
    follower.amount = Json(follower.follow(*got));
    follower.sheet = nullptr;
    follower.trade = nullptr;
  }
  if (round.between && !co_await round.between(led, follower)) {
    end.stop = Stop::refused;
    co_return end;
  }
  const Json following = co_await place_as(orders, follower, Turn::follows);
  end.follower_unfilled = !filled(following);
  co_await book(hedge, round, follower, following, true, result_of(follower));
  co_return end;
}

asio::awaitable<RoundEnd> place_round(HedgingBase& hedge, const FirstGenLegOrders& orders, Round& round) {
  const auto self = hedge.shared_from_this();
  co_await hedge.send_create_start();
  std::exception_ptr failure;
  RoundEnd end;
  try {
    end = co_await run_round(hedge, orders, round);
    if (round.after) round.after();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  co_await hedge.send_create_finish();
  if (round.settled) {
    try {
      co_await round.settled();
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return end;
}

void tell_imbalance(const hedging_base::OrderPtr& via, const ImbalanceLeg& first, const ImbalanceLeg& second,
                    double change) {
  const Json params{{"primary_name", first.name},       {"primary_value", first.value},
                    {"primary_currency", first.unit},   {"secondary_name", second.name},
                    {"secondary_value", second.value},  {"secondary_currency", second.unit},
                    {"change", change},                 {"change_currency", second.unit}};
  via->send_log(Json(std::string(IMBALANCE_KEY)), std::string(), "error", params,
                lib::pyformat(IMBALANCE_LOG, first.name, first.value, first.unit, second.name, second.value,
                              second.unit, change, second.unit));
}

}  // namespace dao_v2::strategy::common::pair_round
