// The USDT spot-swap funding hedge on Binance: coin bought on spot against
// the same amount sold short on the coin's USDT perpetual, earning the short's
// funding. A policy on the funding hedge engine (auto_for_one/hedging_base):
//   - the leverage of its legs: the swap leg's from its parameter, held within
//     1 to 3 (3 when absent), the spot leg's always 1;
//   - the capital split: of an investment T at swap leverage L, T × L / (L + 1)
//     stays on spot and T / (L + 1) goes to the swap account as margin;
//   - the account set-up before trading (`init_set`): the position mode, the
//     spot USDT and coin, no swap position, the swap leg switched to cross
//     margin at its leverage, and its share moved to the swap account;
//   - the raise of the investment (`change_open_trade`), within the engine's
//     `max_total_trade`;
//   - the return of the funds to spot after a close-and-exit
//     (`transfer_to_spot`), whose figures reset only once the move is
//     confirmed by the swap account's balance;
//   the last three are the shared money steps (common/one_click_accounts)
//   with this class's rules: shares rounded half up, nothing moved by a raise;
//   - its start sequence on the run core: the start, a pause, the runner's
//     answer, the set-up, the status record and the spread loop; at the end
//     the return of funds, the last record (so a confirmed return reaches
//     the host with the shares reset), the legs released and the end reported.
// In direction high the primary leg is the swap and the secondary the spot;
// in direction low the reverse. No runner builds it.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/binance/auto_for_one/hedging_base.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "lib/json.h"

namespace dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt {

namespace asio = boost::asio;
using hedging_base::HedgeLeg;
using lib::Json;

using common::one_click_accounts::clamp_leverage;
// The two shares of `total` (primary, secondary) for the legs' leverages,
// rounded half up to `precision` places; they add up to `total`.
std::pair<double, double> capital_split(double total, double primary_leverage, double secondary_leverage,
                                        int precision);

// Its money steps' rules: the preparation, the raise and the return of funds.
common::one_click_accounts::SetUpRules set_up_rules();
common::one_click_accounts::ReturnRules return_rules();

class HedgingPositiveSpotSwapUsdt : public hedging_base::HedgingBase {
 public:
  HedgingPositiveSpotSwapUsdt(Json params, std::weak_ptr<hedging_base::StrategyMaster> master);

  // The engine's init, then the legs' leverages and equal sizing.
  asio::awaitable<void> init(bool is_continue = false) override;
  // The accounts made ready for trading; false with `stop_params` saying why.
  asio::awaitable<bool> init_set();
  // Raises the investment by `change`, refused past `max_total_trade` or
  // beyond the spot account's free USDT.
  asio::awaitable<void> change_open_trade(double change) override;
  // The swap account's money back to spot once the swap leg is flat; the
  // figures reset only after the move is confirmed.
  asio::awaitable<void> transfer_to_spot();

  // Tries of the free-balance read of a raise, and the pause after each miss.
  int add_assets_reads = 3;
  double add_assets_read_pause = 1;

 protected:
  asio::awaitable<bool> admit_run() override;
  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  runtime::run_steps::Steps wind_down_steps(HedgeRun& run) override;
  // A failed sequence is told on the primary leg as a process error; the
  // runner hears no end of it.
  asio::awaitable<void> report_failure(std::exception_ptr failure) override;
};

}  // namespace dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt
