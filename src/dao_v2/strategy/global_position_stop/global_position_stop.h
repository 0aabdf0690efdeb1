// The account profit-and-loss stop: it watches the total unrealised profit
// and loss of exchange accounts (every contract position, or every spot
// holding) through each account's position monitor, once per check
// interval, and when an account's total reaches the take-profit line or
// falls below the stop-loss level it warns the host, and in "auto" mode
// first closes every position of that account. An account is judged only on
// a total read in the same check. The watch ends once every account has
// fired (or is paused); a new start re-arms them all. This class watches one
// account; the multi-account stop (global_position_stop_multi.h) is the same
// watch over several.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// One watched account: its monitor, its names and its state within a run.
struct Account {
  std::string api_key_id;
  std::string account_name;
  GlobalPositionDaoPtr dao;
  bool spot = false;
  // Fired on that side (both: stopped by hand).
  bool profit = false;
  bool loss = false;
  bool paused = false;
  bool manual_stop = false;
  // The last read was not available: the next failure is not logged again.
  bool unavailable = false;

  bool watched() const { return !profit && !loss && !paused; }
  bool finished() const { return profit || loss || paused; }
};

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
  // The watch: one check per interval as a loop of the strategy core, until
  // every account is finished or the stop. A start with
  // "_resume_single_account" watches only the account of its "api_key_id".
  asio::awaitable<void> monitor_positions(Json start_params = nullptr);
  // The account's total; none when the monitor or any part of the read is
  // missing (the account is skipped this check, logged once per episode).
  asio::awaitable<std::optional<double>> get_total_positions_pnl(Account& account);
  // True when a threshold of the account fired (its action has run).
  asio::awaitable<bool> check_trigger_conditions(Account& account, double total_pnl);
  asio::awaitable<void> trigger_action(Account& account, std::string action_type, double total_pnl);
  // The warning of a firing.
  virtual asio::awaitable<void> send_trigger_notification(Account& account, std::string action_type,
                                                          double total_pnl, Json close_result);
  // The account of `api_key_id`; none when the stop watches no such account.
  Account* find_account(const Json& api_key_id);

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
  // The watched accounts, in the order they were set up.
  std::vector<Account> accounts;
  // A run has begun: the accounts' states are those of a run.
  bool run_begun = false;

 protected:
  // The settings every form of the stop reads: thresholds, mode,
  // notifications, the monitor's name (`default_name` and the strategy id's
  // last three characters when none is given) and the exchange of the pair
  // "identifier".
  asio::awaitable<std::string> read_watch_settings(const std::string& default_name);
  // One account's monitor through make_monitor.
  asio::awaitable<GlobalPositionDaoPtr> build_monitor(std::string market, std::string key, std::string trade_type,
                                                      Json account_type);
  // "启用(500.0 USDT)" or "禁用", and "enabled" or "disabled".
  static std::string side_text(const Threshold& threshold);
  static std::string side_word(const Threshold& threshold);
  // Log lines of an account: empty for a stop that watches one account.
  virtual std::string account_label(const Account& account) const;

 private:
  bool spot() const;
};

}  // namespace dao_v2::strategy::global_position_stop::global_position_stop
