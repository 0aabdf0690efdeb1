// One split order over several accounts: the master holds the pair, the
// direction, the trigger, the price type, the slice sizes and pacing, the
// expiry and the price bounds; one account instance per entry of its
// "config_list" (split_instance::SplitInstance) slices, places and books that
// account's own total.
//
// The master follows the price of a borrowed account's order object, tests
// the trigger and hands each trigger cycle to the running accounts; its run
// check ends it on expiry, when every account failed or ended, or when the
// total is below the exchange's minimum. The account list, the running,
// succeeded and failed sets, the start and stop of one account, the borrowed
// market view, the status merge and the drain are the multi-account base's.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dao_v2/strategy/common/multi_account.h"
#include "dao_v2/strategy/common/price_report.h"
#include "dao_v2/strategy/split/split_instance.h"
#include "lib/json.h"

namespace dao_v2::strategy::split::split_multi {

namespace asio = boost::asio;
using lib::Json;
using split_instance::SplitInstance;
using split_instance::SplitInstancePtr;
using split_instance::SplitShared;

class SplitMulti : public common::multi_account::MultiAccountMaster {
 public:
  SplitMulti(Json params, std::weak_ptr<common::multi_account::StrategyMaster> master, Json strategy_id = nullptr);

  // ---- set-up and live reset (split_multi.cpp) ----
  asio::awaitable<void> init_conf() override;
  common::multi_account::InstancePtr make_instance(const Json& entry, int index) override;
  // Checks every value first and writes only when all passed.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> trigger(Json params = nullptr) override;
  asio::awaitable<void> handler_signal(Json params) override;
  // The settings every account reads, written into each account's body.
  SplitShared shared_settings() const;
  void share_settings();
  SplitInstancePtr split_instance(const Json& key) const;

  // ---- price feed and trigger (split_multi_feed.cpp) ----
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> send_price();
  asio::awaitable<bool> check_trigger(std::optional<double> order_price);
  // The order has fired: the accounts take their cycles from now on.
  void fire();
  // A trigger cycle for every running account.
  void add_trigger_record(std::int64_t number);

  // ---- run check, notices and reports (split_multi_report.cpp) ----
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<void> send_first_order(std::optional<double> order_price);
  asio::awaitable<void> send_long_no_trigger();
  // An account closed cycle `run_key` as finished: "splitSuccess" once no
  // running account holds it open, once per cycle. A cycle another account
  // still held waits in `held_finishes` until that account closes it too or
  // ends.
  asio::awaitable<void> send_one_finish(std::string run_key);
  asio::awaitable<void> send_finish_info();
  // An account's success (none: the run check's), and the master's end when
  // every running account has succeeded.
  void send_success(const Json& api_key_id = nullptr);
  // An account's failure: its "splitFail" warning.
  void add_fail_strategy(const Json& api_key_id, Json warning);
  asio::awaitable<void> send_fail();
  asio::awaitable<void> send_expire();
  asio::awaitable<Json> get_info() override;
  // Hands the master's status push to the core's tasks.
  void post_send_info();

  std::string op = "open";
  std::string order_side = "bid";
  std::string trigger_type;
  std::optional<double> trigger_price = 0;
  std::string trigger_id;
  std::int64_t multi_trigger = 0;
  std::int64_t trigger_num = 0;
  std::string price_type;
  std::optional<double> price = 0;
  std::optional<double> over = 0.0005;
  std::optional<double> queue = 0;
  double total_sheet = 0;
  double total_settle_trade = 0;
  double single_sheet = 0;
  double single_settle_trade = 0;
  double random_quantity_percent = 0;
  double random_time_percent = 0;
  double sleep_time = 1;
  std::int64_t expire_time = 0;
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::int64_t send_long_no_trigger_time = 0;
  std::int64_t send_long_no_trigger_interval = 600;
  // The accounts that reported their success (the master's end test).
  common::multi_account::KeySet success_strategy_list;
  // The accounts that reported their failure, first failed first.
  common::multi_account::KeySet failed_reported;
  // Cycles an account finished while another still held them open, and the
  // cycles whose success has been told.
  std::set<std::string> held_finishes;
  std::set<std::string> told_finishes;
  std::deque<Json> signal_list;
  bool init_success = false;
  std::int64_t last_order_time = 0;
  std::int64_t max_order_number = 5;
  double send_price_sleep_interval = 0.5;
  double send_price_interval = 3;
  double sub_websocket_interval = 3;
  // The "lastPrice" report, on the steady clock.
  common::price_report::PriceReport last_price_report{core, send_price_interval};
  // How each account's set-up builds its order object; empty members: the package's classes.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

 private:
  // One pass of the run check: the expiry, the accounts' ends and the size's minimum.
  asio::awaitable<void> check_pass();
};

// One account's instance under the base: its run is the instance's start.
class SplitAccount : public common::multi_account::AccountInstance {
 public:
  SplitAccount(Json entry, int index, std::weak_ptr<SplitMulti> master, SplitInstancePtr instance);

  asio::awaitable<void> init() override;
  asio::awaitable<bool> run() override;
  void stop() override;
  common::multi_account::OrderPtr order() const override;
  asio::awaitable<Json> status_entry() override;

  SplitInstancePtr split;

 private:
  // The instance's failure record, for the base's reports.
  void take_outcome();
  std::weak_ptr<SplitMulti> master_;
};

}  // namespace dao_v2::strategy::split::split_multi
