// A flow-funded round's move between the legs' accounts: what the first leg
// traded moves to the contract account before an opening's second leg, or
// back to spot before a closing's, through the one move step and its rules.
#include "dao_v2/strategy/common/hedge/pair_hedge.h"

#include <optional>
#include <string>
#include <utility>

#include "lib/pyformat.h"

namespace dao_v2::strategy::common::pair_hedge {

asio::awaitable<FlowMoved> PairHedge::flow_move(const PairRoles& pair, bool is_open, double amount,
                                                Json unknown_params) {
  const auto self = shared_from_this();
  if (!is_transfer) co_return FlowMoved::done;
  if (!(amount > 0)) co_return FlowMoved::not_moved;
  HedgeLeg& spot = pair.leg(spot_role());
  HedgeLeg& contract = pair.leg(contract_role());
  HedgeLeg& to = is_open ? contract : spot;
  const bool coin = policy.move.asset == Unit::coin;
  const std::string shown = (coin ? spot.order->coin_name : spot.order->currency_name).value_or("");
  // The spot account's figure before the move, the baseline of the re-reads.
  const std::optional<double> before = co_await one_click_accounts::read_confirming(
      *accounts, one_click_accounts::MoveLegs{spot, contract}, policy.move.rules.reading);
  const one_click_accounts::Moved moved = co_await move_asset(spot, contract, is_open, amount, shown, before);
  if (moved.confirmed) co_return FlowMoved::done;
  // A refusal the run's stop cut short; a lost answer may have moved the money whatever the stop.
  if (moved.stopped && !moved.lost) co_return FlowMoved::stopped;
  is_transfer_unknown = true;
  const one_click_accounts::Line& line =
      is_open ? one_click_accounts::TRANSFER_TO_SWAP_UNKNOWN : one_click_accounts::TRANSFER_BACK_UNKNOWN;
  to.order->send_log(Json(std::string(line.key)), std::nullopt, "error", std::move(unknown_params),
                     lib::pyformat(line.text, amount));
  co_await not_enough_balance(false);
  co_return FlowMoved::unknown;
}

asio::awaitable<one_click_accounts::Moved> PairHedge::move_asset(HedgeLeg& spot, HedgeLeg& contract, bool to_contract,
                                                                 double amount, const std::string& shown,
                                                                 std::optional<double> before) {
  const auto self = shared_from_this();
  HedgeLeg& from = to_contract ? spot : contract;
  HedgeLeg& to = to_contract ? contract : spot;
  const bool coin = policy.move.asset == Unit::coin;
  const std::string asset = (coin ? spot.order->coin_key : spot.order->currency_key).value_or("");
  send_transfer(from.order, to.order, Json(amount), shown);
  Json refusal = Json::object();
  one_click_accounts::Transfer transfer{from, to, asset, amount, before, &refusal};
  co_return co_await one_click_accounts::move_funds(*this, *accounts, one_click_accounts::MoveLegs{spot, contract},
                                                    std::move(transfer), policy.move.rules);
}

}  // namespace dao_v2::strategy::common::pair_hedge
