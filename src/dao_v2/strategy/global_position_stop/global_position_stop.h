// The account profit-and-loss stop: it watches the total unrealised profit
// and loss of one exchange account (every contract position, or every spot
// holding) through the account's position monitor, once per check interval,
// and when the total reaches the take-profit line or falls below the
// stop-loss level it warns the host, and in "auto" mode first closes every
// position of the account. The watch ends at the first firing; a new start
// re-arms both thresholds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/global_position_dao.h"
#include "dao_v2/common/global_position_factory.h"
#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"

namespace dao_v2::strategy::global_position_stop::global_position_stop {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using ::dao_v2::common::global_position_dao::GlobalPositionDaoPtr;
using lib::Json;

inline constexpr const char* TRIGGER_WARNING_KEY = "globalPositionTrigger";
// The watch's loop in the registry of running processes.
inline constexpr const char* MONITOR_LOOP = "monitor_positions";
inline constexpr std::chrono::milliseconds CHECK_INTERVAL{5000};
// The pause after a cycle that failed, before the next cycle's own wait.
inline constexpr std::chrono::milliseconds ERROR_PAUSE{5000};

// One armed threshold: "profitValue" or "lossValue" as the host sent it. A
// missing, null or empty value leaves it disarmed; one that is not a number
// is the parameter error of its key.
struct Threshold {
  bool enabled = false;
  double value = 0;
};
Threshold read_threshold(const Json& params, const std::string& key);

// How a take-profit or stop-loss compares: profit at or above its line, loss strictly below its level.
bool profit_fires(const Threshold& profit, double total);
bool loss_fires(const Threshold& loss, double total);

// The warning's record of a firing; `close_result` null when nothing was closed.
Json trigger_record(const std::string& action_type, double total_pnl, double threshold_value,
                    const std::string& execution_mode, std::int64_t timestamp, const Json& monitor_name,
                    const Json& notifications, const Json& close_result);
// "fail" when the close-out counted a failure, else "success".
std::string trigger_status(const Json& close_result);

class GlobalPositionStop : public BaseStrategy {
 public:
  GlobalPositionStop(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<bool> init() override;
  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> start(Json params = nullptr) override;
  asio::awaitable<void> close_process(Json params = nullptr, bool local = false) override;
  std::string log_data() const override;

  // The market of the pair identifier's configuration; none when it has none.
  asio::awaitable<std::optional<std::string>> get_market_from_identifier(std::string identifier);
  // The watch: one check per interval as a loop of the strategy core, to
  // its first firing or the stop.
  asio::awaitable<void> monitor_positions();
  // The total; none when the monitor or any part of the read is missing (the
  // cycle is skipped, and logged once per episode).
  asio::awaitable<std::optional<double>> get_total_positions_pnl();
  // True when a threshold fired (its action has run).
  asio::awaitable<bool> check_trigger_conditions(double total_pnl);
  asio::awaitable<void> trigger_action(std::string action_type, double total_pnl);
  asio::awaitable<void> send_trigger_notification(std::string action_type, double total_pnl, Json close_result);

  // How init_conf builds the monitor; tests hand in their own.
  std::function<asio::awaitable<GlobalPositionDaoPtr>(::dao_v2::common::global_position_factory::DaoArgs)> make_monitor;

  Threshold profit;
  Threshold loss;
  std::string execution_mode = "alert";
  Json notifications = Json{{"app", true}, {"pc", true}, {"email", true}};
  Json monitor_name;
  Json uid;
  std::chrono::milliseconds check_interval = CHECK_INTERVAL;
  bool profit_triggered = false;
  bool loss_triggered = false;
  std::optional<double> last_total_pnl;
  GlobalPositionDaoPtr global_position_dao;

 private:
  bool spot() const;
  // A read that is not available is logged at the start of its episode only.
  bool pnl_unavailable_ = false;
};

}  // namespace dao_v2::strategy::global_position_stop::global_position_stop
