#include "exceptions/strategy_contract.h"

#include "exceptions/common_exception.h"

namespace exceptions::strategy_contract {

namespace {

[[noreturn]] void refuse() { throw common_exception::not_support_method(); }

}  // namespace

asio::awaitable<void> StrategyContract::pause(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyContract::trigger(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyContract::stop_check(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyContract::reset_conf(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyContract::handler_signal(Json) {
  refuse();
  co_return;
}
asio::awaitable<void> StrategyContract::send_opened_warn() { co_return; }

}  // namespace exceptions::strategy_contract
