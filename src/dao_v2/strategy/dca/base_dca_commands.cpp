// The runner commands, the ticker subscription, the price caps and the round end.
#include "dao_v2/strategy/dca/base_dca.h"

namespace dao_v2::strategy::dca::base_dca {

asio::awaitable<double> BaseDca::get_order_bid_price(double bid_price) { co_return bid_price; }
asio::awaitable<double> BaseDca::get_order_ask_price(double ask_price) { co_return ask_price; }
asio::awaitable<void> BaseDca::finish_round() { co_return; }
asio::awaitable<void> BaseDca::handler_signal(Json) { co_return; }
asio::awaitable<void> BaseDca::close_process(Json, bool) { co_return; }
asio::awaitable<void> BaseDca::sub_websocket_one_order_data() { co_return; }
asio::awaitable<void> BaseDca::unsub_websocket_one_order_data() { co_return; }

}  // namespace dao_v2::strategy::dca::base_dca
