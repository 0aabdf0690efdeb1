#include "dao_v2/strategy/order_monitor/order_monitor_multi.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/order_monitor/order_monitor_dao.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::order_monitor::order_monitor_multi {

namespace status = conf::strategy_status_constant;
using base_strategy::BaseStrategy;
using order_monitor_dao::OrderMonitorDao;

namespace {

// One account: the single order monitor on the master's pair, its cancel
// warning handed to the master.
class MonitorAccount : public multi_account::BodyInstance {
 public:
  MonitorAccount(Json entry, int index, const std::shared_ptr<OrderMonitorMulti>& master)
      : BodyInstance(std::move(entry), index, master), master_(master) {}

  std::shared_ptr<BaseStrategy> make_body(const std::weak_ptr<StrategyMaster>& relay_) override {
    const std::shared_ptr<OrderMonitorMulti> master = master_.lock();
    if (!master) return nullptr;
    // The account is watched on the master's pair, whatever its entry names.
    Json own = entry;
    own["identifier"] = master->identifier;
    own["monitor_duration"] = master->monitor_duration;
    auto monitor = std::make_shared<OrderMonitorDao>(std::move(own), relay_, master->strategy_id);
    monitor->check_interval = master->check_interval;
    const std::weak_ptr<OrderMonitorMulti> to = master_;
    const Json key = api_key_id;
    monitor->on_cancel = [to, key](Json notice) -> asio::awaitable<void> {
      if (const std::shared_ptr<OrderMonitorMulti> held = to.lock()) co_await held->take_notice(key, std::move(notice));
    };
    return monitor;
  }

 private:
  std::weak_ptr<OrderMonitorMulti> master_;
};

std::string text_of(const Json& value) { return value.is_null() ? std::string() : lib::value_text::str(value); }

}  // namespace

OrderMonitorMulti::OrderMonitorMulti(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : MultiAccountMaster(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "orderMonitorMulti";
  request_origin = conf::process_config::ProcessConfig::default_request_origin;
  drain_passes = MONITOR_DRAIN_PASSES;
}

asio::awaitable<void> OrderMonitorMulti::init_conf() {
  identifier = params.value("identifier", Json(nullptr));
  if (identifier.is_null()) param_error("identifier");
  co_await require_fresh_conf(lib::value_text::str(identifier));
  monitor_duration = lib::number_util::get_int(params.value("monitor_duration", Json(nullptr)))
                         .value_or(order_monitor_dao::DEFAULT_MONITOR_DURATION);
  if (monitor_duration <= 0) monitor_duration = order_monitor_dao::DEFAULT_MONITOR_DURATION;
  const multi_account::EntryCheck order_id = [](const Json& entry) {
    const Json id = entry.value("order_id", Json(nullptr));
    if (id.is_null() || (id.is_string() && id.get<std::string>().empty())) param_error("config_list.order_id");
  };
  config_list = check_config_list(params.value("config_list", Json(nullptr)), order_id);
  watch_start = core.clocks.wall_seconds();
  co_await build_instances();
  strategy_status = std::string(status::RUNNING);
}

multi_account::InstancePtr OrderMonitorMulti::make_instance(const Json& entry, int index) {
  const auto self = std::static_pointer_cast<OrderMonitorMulti>(shared_from_this());
  return std::make_shared<MonitorAccount>(entry, index, self);
}

asio::awaitable<void> OrderMonitorMulti::_check_ratio() {
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = std::chrono::milliseconds(5000);
  OrderMonitorMulti* me = this;
  // The watch ends at its time, or once every account has ended.
  co_await core.loop(runtime::loop_owner::Hold([] {}), std::move(loop), [me]() -> asio::awaitable<void> {
    if (me->core.clocks.wall_seconds() - me->watch_start >= me->monitor_duration) {
      me->log_info("监控时长已到，程序退出", true);
      co_await me->close_process();
    } else if (me->all_ended()) {
      co_await me->close_process();
    }
  });
}

asio::awaitable<void> OrderMonitorMulti::start_run_sync_process_list() {
  std::exception_ptr failure;
  try {
    co_await MultiAccountMaster::start_run_sync_process_list();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  // Whatever ended the watch, the host hears of every cancelled order before the close report.
  co_await flush_notices();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> OrderMonitorMulti::account_ended(const multi_account::InstancePtr&, bool) {
  if (all_ended()) co_await flush_notices();
}

asio::awaitable<void> OrderMonitorMulti::take_notice(const Json& key, Json notice) {
  // An account's order is cancelled once: a second warning of it is not news.
  if (!noticed.insert(key)) co_return;
  if (!notice.is_object()) notice = Json::object();
  // The group lists its accounts; the first one's own key would name only it.
  notice.erase("api_key_id");
  const std::string group_key =
      text_of(notice.value("price", Json(nullptr))) + ":" + text_of(notice.value("cancelReason", Json(nullptr)));
  const std::int64_t now = core.clocks.wall_seconds();
  if (window_start == 0) window_start = now;
  const auto it = std::find_if(held.begin(), held.end(), [&](const auto& one) { return one.first == group_key; });
  if (it == held.end()) {
    notice["api_key_list"] = Json::array({key});
    held.emplace_back(group_key, std::move(notice));
  } else {
    it->second["api_key_list"].push_back(key);
  }
  if (now - window_start >= check_interval) co_await flush_notices();
}

asio::awaitable<void> OrderMonitorMulti::flush_notices() {
  // Taken whole before the first send: a warning coming meanwhile opens a new window.
  std::vector<std::pair<std::string, Json>> groups = std::move(held);
  held.clear();
  window_start = 0;
  for (auto& [group_key, group] : groups) {
    group["identifier"] = identifier;
    co_await send_warn(order_monitor_dao::CANCEL_WARNING_KEY, "fail", std::move(group));
  }
}

}  // namespace dao_v2::strategy::order_monitor::order_monitor_multi
