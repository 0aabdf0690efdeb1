// The positive coin-margined arbitrage's budget, its coin moves between the
// wallets of one account, the spot leg's closing fills and the capital in use.
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"

#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_coin {

namespace f = positive_spot_future::figures;
namespace money = common::one_click_accounts;

asio::awaitable<void> PositiveSpotFutureCoin::_init_currency() {
  const std::string budget = arbitrage_base::number_text(total_trade);
  if (primary_order->trade_type == "spot") {
    primary_config["currency"] = budget;
    secondary_config["currency"] = "0";
  } else if (secondary_order->trade_type == "spot") {
    primary_config["currency"] = "0";
    secondary_config["currency"] = budget;
  }
  if (primary_order->market_type == secondary_order->market_type &&
      primary_order->api_key_id == secondary_order->api_key_id) {
    is_transfer = true;
  }
  co_return;
}

asio::awaitable<CoinMove> PositiveSpotFutureCoin::move_coin(const OrderPtr& spot_order, const OrderPtr& contract_order,
                                                            bool to_contract, double& transfer_coin,
                                                            std::optional<double> baseline) {
  const auto self = arbitrage_base::self_of(*this);
  // Tried once a second for as long as the run goes on; a lost answer that
  // the spot wallet's coin does not show moved may still move it.
  money::MoveRules rules;
  rules.attempts = money::UNBOUNDED_TRIES;
  rules.pause = 1;
  rules.reading = money::Reading::spot_coin_total;
  rules.lost = money::LostAnswer::ends;
  rules.rereads_baseline = true;
  rules.caps_to_baseline = true;
  const money::MoveRun run{core, &spot_order->is_stopping};
  const money::Moved moved = co_await money::move_between_wallets(run, spot_order, contract_order, to_contract,
                                                                  spot_order->coin_key.value_or(""), transfer_coin,
                                                                  baseline, rules);
  transfer_coin = moved.asked;
  if (moved.confirmed) co_return CoinMove::moved;
  if (moved.lost) co_return CoinMove::unknown;
  co_return CoinMove::given_up;
}

void tell_coin_transfer_unknown(const OrderPtr& order, std::string_view op, double left_balance,
                                const std::string& balance_key, std::string text) {
  money::tell_round_transfer_unknown(order, "ask", order->name, op, left_balance, balance_key, std::move(text));
}

asio::awaitable<void> PositiveSpotFutureCoin::secondary_close_high_finish(OrderPtr secondary_order,
                                                                          Json& secondary_conf,
                                                                          Json secondary_response,
                                                                          double primary_profit) {
  if (!positive_spot_future::filled(secondary_response)) co_return;
  // The coins the contract gained were never bought: they leave the sale
  // before its share of the holding is taken (a loss adds them back).
  const int places = static_cast<int>(f::amount_places(secondary_order, asset_precision));
  const double closed_coins = f::floored(f::read(secondary_response, "sheet") - primary_profit, places);
  book_spot_close(secondary_order, secondary_conf, secondary_response, closed_coins);
}

void PositiveSpotFutureCoin::settle_used_trade(const Json&, const Json& secondary_conf) {
  used_trade = f::read(secondary_conf, "trade");
  hand_offs::send_info(*this);
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_coin
