// One account of a multi-account split order. The account runs the split
// order's own body (split::Split: its slice loop, sizing, pricing,
// placement, slice check and bookings) under a policy: its master follows the
// price and the trigger, keeps the book, watches the expiry and reports for
// the group, so the body takes the last price and the book from the master
// and hands its ends (a run finished, its success, its failure) and its status
// pushes to it. What stays the account's own: its totals and progress, read
// back from its entry of the master's list, its order object, its key checks
// and its status record.
//
// The master holds the settings every account shares and writes them into
// each body whenever they change (`share`: the set-up, a live reset, the
// trigger), so an account slices by the master's current values while its
// totals stay its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/strategy/split/split.h"
#include "lib/json.h"

namespace dao_v2::strategy::split::split_instance {

namespace asio = boost::asio;
using lib::Json;
using split::DaoPtr;
using split::OrderPtr;
using split::Split;

// The settings of a multi-account split that every account shares.
struct SplitShared {
  std::string op = "open";
  std::string order_side = "bid";
  std::string trigger_type;
  double trigger_price = 0;
  std::string trigger_id;
  std::int64_t multi_trigger = 0;
  std::string price_type;
  double price = 0;
  double over = 0.0005;
  double queue = 0;
  double single_sheet = 0;
  double single_settle_trade = 0;
  double random_quantity_percent = 0;
  double sleep_time = 5;
  double random_time_percent = 0;
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::int64_t max_order_number = 5;
  // "1" once the split has fired (from the start without a trigger).
  std::string is_triggered = "0";
};

// What an account asks of its master. Each call returns at once: what the
// master sends in answer, it hands to its own tasks.
struct MasterLink {
  // Printed first in every log line of the account.
  Json strategy_id;
  // The master's last price and the data-access object whose book it keeps.
  std::function<std::optional<double>()> last_price;
  std::function<DaoPtr()> book;
  // The master's status push.
  std::function<void()> send_info;
  // The account closed run `run_key` as finished.
  std::function<void(const std::string& run_key)> run_finished;
  // The account's end: its success, or its failure with the params of its
  // "splitFail" warning.
  std::function<void(const std::string& api_key_id)> succeeded;
  std::function<void(const std::string& api_key_id, Json warning)> failed;
  // The account's run begins and has ended (the master's register).
  std::function<void(const std::string& api_key_id)> run_begins;
  std::function<void(const std::string& api_key_id)> run_ended;
};

class SplitInstance : public std::enable_shared_from_this<SplitInstance> {
 public:
  // `entry`: the account's entry of the master's list; `strategy_index`: its
  // place there, 1 for the first; `runner` and `channel`: the master's.
  SplitInstance(Json entry, int strategy_index, MasterLink link,
                std::weak_ptr<exceptions::strategy_contract::StrategyMaster> runner,
                std::weak_ptr<lib::request_channel::RequestChannel> channel);

  // Reads the account's totals and progress back from its entry and builds
  // its order object on pair `identifier`. A failure is recorded as the
  // account's status and raised on; the order object, when built, is closed.
  asio::awaitable<void> init(std::string identifier, const SplitShared& shared);
  // Writes the shared settings into the body.
  void share(const SplitShared& shared);

  // The account's run: registered with the master, the slice check and the
  // slice loop until the account or the master stops, then every open slice
  // cancelled and booked. On every way out the account reports its end once,
  // closes its order object, has the master push its last status and leaves
  // the master's register.
  asio::awaitable<void> start();
  // Stops the account (the master's stop, a key failure): its loops end.
  void stop();
  // A trigger cycle `number` for the account.
  void triggerred(std::int64_t number);
  // The split expired: the account stops, its open slices are cancelled and
  // its runs marked expired.
  asio::awaitable<void> send_expire();

  // The key probe: a cancel of an order id that names no order, for its code.
  asio::awaitable<void> check_api_error();
  // False when `code` marks the account's key unusable (the account then
  // stops and fails) or it was marked so before.
  asio::awaitable<bool> check_response_code(Json code);

  // The account's status record: its entry with its progress written in;
  // `fallback` gives the unit keys while the account has no order object.
  Json get_info(const OrderPtr& fallback = nullptr) const;

  bool running() const { return body->core.run_state; }
  bool ended() const { return end_reported; }
  OrderPtr order() const { return body->one_order; }
  DaoPtr dao() const { return body->one_dao; }
  const std::string& fail_message() const { return body->fail_message; }

  Json params;
  int strategy_index;
  MasterLink link;
  std::string api_key_id;
  std::shared_ptr<Split> body;
  bool init_success = false;
  std::string strategy_status;
  std::string fail_log_key;
  Json fail_log_params = Json::object();

 private:
  void log_info(const std::string& msg, bool is_print = false, bool import_data = false) const;
  // The body's ends, through the policy.
  void report_success();
  void report_failure(const std::string& status);
  // The failure the caller recorded, reported once.
  void fail_with(std::string status, std::string message, std::string log_key, Json log_params);

  bool end_reported = false;
  bool started = false;
};

using SplitInstancePtr = std::shared_ptr<SplitInstance>;

}  // namespace dao_v2::strategy::split::split_instance
