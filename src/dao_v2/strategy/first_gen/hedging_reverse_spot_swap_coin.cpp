#include "dao_v2/strategy/first_gen/hedging_reverse_spot_swap_coin.h"

#include <utility>

#include "dao_v2/strategy/common/one_click_accounts.h"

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
  made.budget = ph::Unit::coin;
  made.slice = ph::Unit::coin;
  made.equal_amount = false;
  made.lag = {.corrected = std::nullopt, .counts_coin_fee = false};
  made.value_leg = ph::ValueLeg::seller;
  made.settles_fees = std::nullopt;
  // The spot leg sells: only its coin caps an opening; it counts in quote
  // value, books its fee and takes the rounding down.
  made.seller = {.sizes_opening = true, .books_fee = true, .counts_by_value = true, .takes_is_down = true};
  made.buyer = {.sizes_opening = false, .books_fee = false, .counts_by_value = false, .takes_is_down = false};
  made.close_reference = ph::CloseReference::contract;
  made.set_up_error = common::one_click_accounts::SET_UP_ERROR_WIDE_MSG;
  return made;
}

HedgingReverseSpotSwapCoin::HedgingReverseSpotSwapCoin(
    Json params_, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master_)
    : PairHedge(std::move(params_), std::move(master_), hedging_reverse_spot_swap_coin::policy()) {}

}  // namespace dao_v2::strategy::first_gen::hedging_reverse_spot_swap_coin
