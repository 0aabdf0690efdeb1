// The positive coin-margined arbitrage's budget, its coin moves between the
// wallets of one account, the spot leg's closing fills and the capital in use.
#include "dao_v2/strategy/arbitrage/positive_spot_future_coin.h"

#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/hand_offs.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future_coin {

namespace f = positive_spot_future::figures;

Json transfer_unknown_params(const dao_v2::common::order_base::OrderBase& order, const char* op, Json left_balance,
                             const std::string& balance_key) {
  return Json{{"side", "ask"},
              {"trading_name", order.name},
              {"op", op},
              {"left_balance", std::move(left_balance)},
              {"balance_key", balance_key}};
}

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
                                                            std::optional<double>& baseline) {
  const auto self = arbitrage_base::self_of(*this);
  const std::string coin = spot_order->coin_key.value_or("");
  for (;;) {
    bool state = false;
    bool is_state_unknown = false;
    bool done = false;
    try {
      if (to_contract) {
        state = co_await spot_order->dao->transfer(coin, Json(transfer_coin), contract_order->dao, nullptr);
      } else {
        state = co_await spot_order->dao->transfer(coin, Json(transfer_coin), nullptr, contract_order->dao);
      }
    } catch (...) {
      is_state_unknown = true;
    }
    if (state) {
      done = true;
    } else if (baseline && *baseline > 0) {
      const std::optional<double> now_total = f::number(co_await spot_order->dao->get_coin_total_balance(true));
      if (now_total) {
        const double moved = to_contract ? *baseline - *now_total : *now_total - *baseline;
        if (moved / transfer_coin > 0.99) {
          done = true;
          is_state_unknown = false;
        }
      }
    }
    if (is_state_unknown) co_return CoinMove::unknown;
    if (done) co_return CoinMove::moved;
    if (!core.run_state) co_return CoinMove::given_up;
    co_await core.sleep(1);
    if (!baseline || *baseline <= 0) {
      baseline = f::number(co_await spot_order->dao->get_coin_total_balance(true));
      if (to_contract && baseline && transfer_coin > *baseline && *baseline > 0) transfer_coin = *baseline;
    }
  }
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
