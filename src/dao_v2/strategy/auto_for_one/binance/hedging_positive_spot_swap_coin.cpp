#include "dao_v2/strategy/auto_for_one/binance/hedging_positive_spot_swap_coin.h"

#include <utility>

namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin {

namespace {

namespace money = common::one_click_accounts;
namespace hedge = common::spot_swap_hedge;
namespace first_gen = common::one_click_first_gen;

}  // namespace

hedge::ClassRules class_rules() {
  hedge::ClassRules rules;
  // Its text alone, with the default code.
  rules.init_error = {"初始化失败", "", 0};
  rules.auto_balance_ratio = 0.01;
  money::SetUpRules& set_up = rules.set_up;
  set_up.resume_needs_both = false;
  set_up.resumed_close_only_needs_short = true;
  set_up.refuses_contract_coin = true;
  set_up.splits = false;
  set_up.moves_swap_share = false;
  set_up.error_text = money::SET_UP_ERROR_WIDE_MSG;
  rules.raise.splits = false;
  rules.raise.moves_share = false;
  rules.wind_down.moves_funds = false;
  rules.booking = common::spot_swap_booking::BINANCE_COIN_BOOKING;
  // Paid in the coin, booked by the hour, asked until a period's answer came.
  rules.funding = first_gen::FundingRules{first_gen::ONE_HOUR_MS, first_gen::FundingRules::Pace::until_answered, true};
  return rules;
}

HedgingPositiveSpotSwapCoin::HedgingPositiveSpotSwapCoin(lib::Json params,
                                                         std::weak_ptr<common::spot_swap_hedge::StrategyMaster> master)
    : SpotSwapHedge(std::move(params), std::move(master), "binance", hedge::COIN_MARGIN, class_rules()) {}

}  // namespace dao_v2::strategy::auto_for_one::binance::hedging_positive_spot_swap_coin
