// The positive spot hedge against a USDT-margined contract: an opening buys
// the coin on spot and sells the contract for as many coins; the contract's
// share of the investment moves to its account at the start of an opening
// run. A policy of the pair template (common/pair_hedge), nothing more.
//
// Its twin on a USDT-margined delivery contract, HedgingPositiveSpotFutureUsdt,
// is this class built with FUTURE_SET_UP_ERROR: the text of a failed set-up is
// all that differs.
#pragma once

#include <memory>
#include <string_view>

#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "exceptions/strategy_contract.h"
#include "lib/json.h"

namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt {

using lib::Json;

inline constexpr std::string_view SWAP_SET_UP_ERROR = common::one_click_accounts::SET_UP_ERROR_MSG;
inline constexpr std::string_view FUTURE_SET_UP_ERROR = common::one_click_accounts::SET_UP_ERROR_WIDE_MSG;

// The class's policy with its set-up error text.
common::pair_hedge::PairPolicy policy(std::string_view set_up_error = SWAP_SET_UP_ERROR);

class HedgingPositiveSpotSwapUsdt : public common::pair_hedge::PairHedge {
 public:
  HedgingPositiveSpotSwapUsdt(Json params, std::weak_ptr<exceptions::strategy_contract::StrategyMaster> master,
                              std::string_view set_up_error = SWAP_SET_UP_ERROR);
};

}  // namespace dao_v2::strategy::first_gen::hedging_positive_spot_swap_usdt
