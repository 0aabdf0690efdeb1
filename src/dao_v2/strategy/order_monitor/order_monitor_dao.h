// The order monitor: watches one order that already stands on an exchange
// account for a set time, reading it at a pace that grows from 2 s to 5 s.
// When the order has finished the monitor ends; when it finished by being
// cancelled it also warns the host once ("orderCanceled") with the order's
// price, side, amount, units and cancel reason. It places, changes and
// cancels nothing and subscribes to no market data.
//
// Every read is one request, so the watch never outlasts its duration while
// the exchange keeps failing; a watch that could not read the order once by
// then ends with a failure the host hears of, not as if all were well.
//
// The multi-account monitor runs one of these per account: it hands the
// cancel warning on through `on_cancel` instead of sending it itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace dao_v2::strategy::order_monitor::order_monitor_dao {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;

inline constexpr std::int64_t DEFAULT_MONITOR_DURATION = 60;
// The longest wait between two reads, seconds.
inline constexpr std::int64_t CHECK_INTERVAL = 5;
inline constexpr const char* CANCEL_WARNING_KEY = "orderCanceled";

class OrderMonitorDao : public BaseStrategy {
 public:
  OrderMonitorDao(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> _check_ratio() override;
  // The warning of a cancelled order; an error while building or sending it
  // ends the monitor as a failure.
  asio::awaitable<void> send_cancel_notification(const model::order_model::Order& order);
  // The warning's params, key by key in the host's order.
  Json cancel_params(const model::order_model::Order& order) const;

  std::string order_id;
  std::int64_t monitor_duration = DEFAULT_MONITOR_DURATION;
  std::int64_t check_interval = CHECK_INTERVAL;
  std::int64_t start_time = 0;
  // Set by a master that merges the warnings of several monitors.
  std::function<asio::awaitable<void>(Json params)> on_cancel;

 private:
  // One pass of the watch: true when the order was read.
  asio::awaitable<bool> watch_pass();
  // Reads given by the exchange since the watch began, and the wait before the next.
  bool ever_read_ = false;
  std::int64_t next_wait_ = 1;
  std::int64_t next_read_ms_ = 0;
};

}  // namespace dao_v2::strategy::order_monitor::order_monitor_dao
