#include "support/test_strategy.h"

#include <stdexcept>

#include "dao/coin.h"
#include "lib/time_util.h"

namespace support::test_strategy {

asio::awaitable<void> RecordingMaster::start_response(Json params) {
  events->push_back("start");
  start_responses.push_back(std::move(params));
  co_return;
}

asio::awaitable<void> RecordingMaster::close_response(bool is_stop, Json stop_params) {
  events->push_back("close");
  closes.push_back({is_stop, std::move(stop_params)});
  if (fail_close) throw std::runtime_error("close report failed");
  co_return;
}

void TestStrategy::record(const std::string& event) {
  events->push_back(event);
  if (event == fail_at) throw std::runtime_error(event + " failed");
}

TestStrategy::TestStrategy(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id)
    : BaseStrategy(std::move(params), std::move(master), std::move(strategy_id)) {
  process_type_name = "test";
}

asio::awaitable<void> TestStrategy::init_conf() {
  events->push_back("init_conf");
  co_await BaseStrategy::init_conf();
  if (on_init_conf) {
    on_init_conf(*this);
  } else {
    co_await init_strategy_status();
  }
}

asio::awaitable<void> TestStrategy::_check_ratio() {
  events->push_back("check_ratio");
  if (on_check_ratio) on_check_ratio(*this);
  co_return;
}

asio::awaitable<void> TestStrategy::sub_websocket_one_order_data() {
  record("sub");
  co_return;
}

asio::awaitable<void> TestStrategy::unsub_websocket_one_order_data() {
  record("unsub");
  co_return;
}

asio::awaitable<void> TestStrategy::start_run_async_process_list() {
  record("start_async");
  co_return;
}

asio::awaitable<void> TestStrategy::run_exit_sync_process_list() {
  record("exit_sync");
  co_await BaseStrategy::run_exit_sync_process_list();
}

asio::awaitable<void> TestStrategy::run_exit_async_process_list() {
  record("exit_async");
  co_return;
}

Json ready_params(const lib::engine_context::EngineContextPtr& engine, const std::string& identifier) {
  const auto end_time = static_cast<std::int64_t>(lib::time_util::local_seconds()) + 3600;
  engine->get<dao::coin::CoinContext>().store(
      identifier,
      std::make_shared<const Json>(Json{{"type", "spot"}, {"coin", "btc"}, {"currency", "usdt"}, {"market", "binance"},
                                        {"symbol", "BTCUSDT"}}),
      end_time);
  return Json{{"identifier", identifier}, {"api_key_id", "key-1"}};
}

}  // namespace support::test_strategy
