// The multi-account order monitor: one order monitor (OrderMonitorDao) per
// entry of "config_list", each watching that account's order on the one pair
// of the master, for the master's time counted from its set-up.
//
// The accounts' cancel warnings come to the master, which merges those of the
// same price and cancel reason into one "orderCanceled" listing the accounts
// ("api_key_list"): a window opens at the first warning held and is sent
// whole by a warning that comes `check_interval` s or more after it opened,
// when the last account ends, and in any case before the close report, so no
// warning is left behind. Each account's warning is taken once.
//
// The master ends when its time is up or every account has ended; it places
// nothing, subscribes to nothing and keeps no status record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/multi_account.h"
#include "lib/json.h"

namespace dao_v2::strategy::order_monitor::order_monitor_multi {

namespace asio = boost::asio;
namespace multi_account = common::multi_account;
using base_strategy::StrategyMaster;
using lib::Json;

// The drain after the watch, in passes of 1 s.
inline constexpr std::int64_t MONITOR_DRAIN_PASSES = 100;

class OrderMonitorMulti : public multi_account::MultiAccountMaster {
 public:
  OrderMonitorMulti(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  multi_account::InstancePtr make_instance(const Json& entry, int index) override;
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<void> start_run_sync_process_list() override;
  asio::awaitable<void> account_ended(const multi_account::InstancePtr& instance, bool ok) override;

  // One account's cancel warning (the single monitor's params): held in its
  // group, and everything held sent when the window is old enough.
  asio::awaitable<void> take_notice(const Json& api_key_id, Json notice);
  // Sends every group held, in order of first arrival, one warning each.
  asio::awaitable<void> flush_notices();

  std::int64_t monitor_duration = 60;
  std::int64_t check_interval = 5;
  // Wall seconds of the set-up: the watch's time counts from there.
  std::int64_t watch_start = 0;

  // Groups held, by price and cancel reason, in order of first arrival.
  std::vector<std::pair<std::string, Json>> held;
  // Wall seconds at which the open window began; 0: none open.
  std::int64_t window_start = 0;
  // Accounts whose warning was taken.
  multi_account::KeySet noticed;
};

}  // namespace dao_v2::strategy::order_monitor::order_monitor_multi
