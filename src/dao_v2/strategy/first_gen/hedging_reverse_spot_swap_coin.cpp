/*
 * Configures the pair template to sell spot against buying a coin contract. The policy starts from
 * the template's defaults, with coin as the unit of slice, transfer and budgets, and the
 * constructor passes it to PairHedge with the host's parameters.
 */
#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"

#include <utility>

#include "dao_v2/strategy/common/one_click/one_click_accounts.h"

namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin {

namespace ph = common::pair_hedge;

ph::PairPolicy policy() {
  ph::PairPolicy made;
  made.legs = {common::spread_engine::Direction::reverse, common::spread_engine::LegKind::spot,
               common::spread_engine::LegKind::coin_contract};
  made.funding = ph::Funding::pre_funded;
  made.leg_order = ph::LegOrder::together;
  made.move.asset = ph::Unit::coin;
  made.move.rules.reading = common::one_click_accounts::Reading::spot_coin_total;
  made.slice = ph::Unit::coin;
  made.equal_amount = false;
  // An empty role means neither leg makes up a lag; settles_fees below is left empty in the same
  // way.
  made.lag = {.corrected = std::nullopt, .counts_coin_fee = false};
  made.value_leg = ph::ValueLeg::seller;
  made.settles_fees = std::nullopt;
  // The spot leg sells: only its coin caps an opening. Both budgets are
  // coin and required, and both legs' open_use keeps the coin.
  made.seller = ph::SPOT_SELLER;
  made.buyer = ph::sized_by_spot(ph::Unit::coin, true, common::pair_booking::OpenUse::coin);
  made.close_reference = ph::CloseReference::contract;
  made.set_up_error = common::one_click_accounts::SET_UP_ERROR_WIDE_MSG;
  return made;
}

// Takes no set-up error text, unlike the positive USDT hedge: the policy fixes the wide one.
HedgingReverseSpotSwapCoin::HedgingReverseSpotSwapCoin(
    Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_)
    : PairHedge(std::move(params_), std::move(master_), hedging_reverse_spot_swap_coin::policy()) {}

}  // namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin
