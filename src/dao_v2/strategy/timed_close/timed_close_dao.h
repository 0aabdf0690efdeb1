// The timed close: at a set time (seconds on the exchange's clock) it places
// one opening or closing order on one pair of one account at the price type
// chosen, reports success, failure or expiry to the host and ends. A placement
// whose answer was lost is looked up by its client id before any new attempt,
// so a lost answer never becomes two orders; a close with nothing free to
// close finishes without an order; no order goes out without a real price.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "lib/json.h"

namespace dao_v2::strategy::timed_close::timed_close_dao {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;

// Attempts at one placement.
inline constexpr int MAX_ATTEMPTS = 5;
// The finish of a close that finds nothing free to close.
inline constexpr const char* NOTHING_TO_CLOSE_TEXT = "nothing to close";

class TimedCloseDao : public BaseStrategy {
 public:
  TimedCloseDao(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> _check_ratio() override;
  // Changes the task's ten parameters the host may change live; a bad value
  // is the parameter error of its key and changes nothing.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;

  asio::awaitable<void> send_expire();
  asio::awaitable<void> send_success();
  asio::awaitable<void> send_fail(std::string error_key, Json error_params);
  // Up to MAX_ATTEMPTS placements; on return an order id is kept, or the
  // failure is reported and the run ends.
  asio::awaitable<void> create_order();
  // The order price of the price type from `last_price` (above 0), at the
  // pair's price places; 0 when none can be had.
  double get_price(double last_price) const;

  std::int64_t op_time = 0;
  std::string op = "open";
  std::string order_side;
  std::string price_type = "market";
  std::vector<std::string> support_price_type{"market", "limit", "over", "queue", "rival"};
  double op_sheet = 0;
  double op_trade = 0;
  std::int64_t expire_time = 0;
  std::string order_id;
  double actual_close_sheet = 0;
  double actual_close_trade = 0;
  double actual_close_amount = 0;
  double actual_close_price = 0;
  double over = 0.0005;
  double queue = 0;
  double limit_price = 0;
  // The client id of a placement whose outcome is not known yet.
  std::optional<std::string> pending_client_id;

 private:
  // The quantity keys both reports and the expiry carry.
  void add_amount(Json& record) const;
  // The head of both reports: the order's pair, side, direction, price type, price and its unit.
  Json outcome_head() const;
  // Gives up: the stop reason, the status and the failure report.
  asio::awaitable<void> give_up(std::string key, std::string text, Json params);
};

}  // namespace dao_v2::strategy::timed_close::timed_close_dao
