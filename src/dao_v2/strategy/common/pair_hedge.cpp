// Construction, the roles, init and its refusals, the live reset, the start
// and its move of the contract's share, a start that dies, the wind-down.
#include "dao_v2/strategy/common/pair_hedge.h"

#include <utility>

#include "dao_v2/strategy/common/one_click_first_gen_accounts.h"

namespace dao_v2::strategy::common::pair_hedge {

Role other(Role role) { return role == Role::seller ? Role::buyer : Role::seller; }

// A high round sells the primary leg and a low round buys it, so the two flags agreeing means the
// role trades the primary. With prices of 101 primary and 100 secondary, the low round's seller
// compares false with true and gets 100, while its buyer gets 101.
double PairRoles::price(Role role, const PairPrices& prices) const {
  // High sells the primary leg.
  const bool is_primary = is_high == (role == Role::seller);
  return is_primary ? prices.primary : prices.secondary;
}

// The order of the tests matters: a missing order has to be ruled out before its fields are read,
// and margin on either the leg or its order wins over the order's own type.
LegKind kind_of(const HedgeLeg& leg) {
  const OrderPtr& order = leg.order;
  if (!order) return LegKind::spot;
  if (leg.trade_type == Json("margin") || order->trade_type == Json("margin")) return LegKind::margin;
  if (order->trade_type != Json("swap") && order->trade_type != Json("future")) return LegKind::spot;
  // An unset unit_key gives usdt_contract, even when currency_key is unset too.
  return order->unit_key && order->unit_key == order->currency_key ? LegKind::coin_contract : LegKind::usdt_contract;
}

PairHedge::PairHedge(Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_,
                     PairPolicy policy_, Json spot_currency_)
    : FirstGenHedge(std::move(params_), std::move(master_), std::move(spot_currency_)),
      policy(std::move(policy_)),
      accounts(std::make_shared<one_click_first_gen_accounts::FirstGenAccounts>(
          one_click_hedge::ExchangePolicy::Account::cross_margin)) {
  // Reads the member because policy_ has already been moved from. open_round takes its matching by
  // coin or by value from this copy, so changing the policy later would not switch it.
  is_equal_amount = policy.equal_amount;
}

// ---- roles ----

PairRoles PairHedge::roles(bool is_high) {
  // Binds references to the hedge's own legs, not copies: open_round and its helpers compare leg
  // addresses with primary to tell which leg a role holds. The result must therefore not outlive
  // the hedge.
  HedgeLeg& seller = is_high ? primary : secondary;
  HedgeLeg& buyer = is_high ? secondary : primary;
  return PairRoles{is_high, seller, buyer, seller.book(is_high), buyer.book(is_high), policy.seller, policy.buyer};
}

// In an ordered opening, open_round places this role's leg first.
Role PairHedge::spot_role() const {
  return policy.legs.direction == Direction::positive ? Role::buyer : Role::seller;
}

Role PairHedge::contract_role() const { return other(spot_role()); }

// The primary and secondary choices swap roles with the direction, since high sells the primary: a
// primary reference is the seller on high and the buyer on low. The contract choice ignores
// is_high and falls through to the return after the switch.
Role PairHedge::reference_role(bool is_high) const {
  switch (policy.close_reference) {
    case CloseReference::primary:
      return is_high ? Role::seller : Role::buyer;
    case CloseReference::secondary:
      return is_high ? Role::buyer : Role::seller;
    case CloseReference::contract:
      break;
  }
  return contract_role();
}

// ---- the hooks ----

asio::awaitable<void> PairHedge::_open_high(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio) {
  // The round takes its roles and prices by value, so these temporaries are kept in its coroutine
  // frame and survive its suspensions. Taking them by reference would leave them dangling once
  // this function returns.
  return open_round(roles(true), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_close_high(double primary_price, double secondary_price,
                                             std::optional<double> cancel_ratio) {
  return close_round(roles(true), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_open_low(double primary_price, double secondary_price,
                                           std::optional<double> cancel_ratio) {
  return open_round(roles(false), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

asio::awaitable<void> PairHedge::_close_low(double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio) {
  return close_round(roles(false), PairPrices{primary_price, secondary_price}, cancel_ratio);
}

// ---- init, the reset, the start ----

asio::awaitable<void> PairHedge::init(bool is_continue) { return FirstGenHedge::init(is_continue); }

asio::awaitable<void> PairHedge::reset_conf(Json reset) { return FirstGenHedge::reset_conf(std::move(reset)); }

asio::awaitable<bool> PairHedge::init_set() { return FirstGenHedge::init_set(); }

asio::awaitable<bool> PairHedge::start_move() { co_return true; }

runtime::run_steps::Steps PairHedge::wind_down_steps(HedgeRun& run) { return FirstGenHedge::wind_down_steps(run); }

asio::awaitable<void> PairHedge::report_failure(std::exception_ptr failure) {
  return FirstGenHedge::report_failure(std::move(failure));
}

}  // namespace dao_v2::strategy::common::pair_hedge
