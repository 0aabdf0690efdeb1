#include "dao_v2/strategy/arbitrage/reverse_spot_future_coin.h"

#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"

namespace dao_v2::strategy::arbitrage::reverse_spot_future_coin {

namespace f = positive_spot_future::figures;

asio::awaitable<void> ReverseSpotFutureCoin::_init_currency() { co_await ArbitrageBase::_init_currency(); }

asio::awaitable<void> ReverseSpotFutureCoin::primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                                       Json primary_response, double) {
  co_await ReverseSpotFutureUsdt::primary_close_high_finish(std::move(primary_order), primary_conf,
                                                            std::move(primary_response), 0);
}

asio::awaitable<std::optional<double>> ReverseSpotFutureCoin::contract_room(const OrderPtr& contract_order,
                                                                            const Json& contract_conf,
                                                                            double contract_price, double open_trade,
                                                                            bool is_last) {
  const double leverage = f::read(contract_conf, "leverage", 1);
  std::optional<double> room;
  for (const bool fresh : {false, true}) {
    const std::optional<double> margin = f::number(co_await contract_order->get_margin_free_balance(fresh));
    if (!margin) co_return std::nullopt;
    room = f::toward_zero(*margin * contract_price, asset_precision) * leverage;
    if (!fresh && open_trade > *room && !is_last) co_return std::nullopt;
  }
  co_return room;
}

double ReverseSpotFutureCoin::close_profit(const OrderPtr&, double, double, double) const { return 0; }

void ReverseSpotFutureCoin::settle_used_trade(const Json& spot_conf, const Json& contract_conf) {
  const double spot_leverage = f::read(spot_conf, "leverage", 1);
  const double contract_leverage = f::read(contract_conf, "leverage", 1);
  if (spot_leverage == 0 || contract_leverage == 0) throw std::domain_error("a leg's leverage is 0");
  used_trade = f::round_to(
      f::read(spot_conf, "amount") / spot_leverage + f::read(contract_conf, "amount") / contract_leverage,
      asset_precision);
}

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_coin
