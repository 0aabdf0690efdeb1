/*
 * Configures the pair template to buy spot against a USDT contract. The policy starts from the
 * template's defaults and sets what differs, and the constructor hands it to PairHedge, which
 * takes its behaviour from it. The set-up error text is the one setting a caller varies.
 */
#include "dao_v2/strategy/first_gen/hedging_positive_spot_swap_usdt.h"

#include <utility>

namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt {

namespace ph = common::pair_hedge;

ph::PairPolicy policy(std::string_view set_up_error) {
  ph::PairPolicy made;
  made.legs = {common::spread_engine::Direction::positive, common::spread_engine::LegKind::spot,
               common::spread_engine::LegKind::usdt_contract};
  made.funding = ph::Funding::pre_funded;
  made.leg_order = ph::LegOrder::together;
  made.move.asset = ph::Unit::quote;
  made.move.rules.reading = common::one_click_accounts::Reading::spot_quote_total;
  made.slice = ph::Unit::quote;
  made.low_budget_rounds_half_up = true;
  made.equal_amount = true;
  made.min_cost_raise = 1.2;
  // Members not named here keep their defaults, so only the buyer's coin fee is asked for.
  made.lag = {.corrected = ph::Role::buyer, .counts_coin_fee = true};
  made.value_leg = ph::ValueLeg::seller;
  made.settles_fees = ph::Role::buyer;
  // The spot leg buys: it books its coin fee and takes the rounding down.
  // Both budgets are quote currency and required; open_use keeps the value.
  made.buyer = ph::SPOT_BUYER;
  made.seller = {.sizes_opening = true, .books_fee = false, .counts_by_value = false, .takes_is_down = false};
  made.close_reference = ph::CloseReference::contract;
  made.set_up_error = set_up_error;
  return made;
}

// The qualified name picks this namespace's function even if the base class has a member called
// policy.
HedgingPositiveSpotSwapUsdt::HedgingPositiveSpotSwapUsdt(
    Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_, std::string_view set_up_error)
    : PairHedge(std::move(params_), std::move(master_), hedging_positive_spot_swap_usdt::policy(set_up_error)) {}

}  // namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt
