// The customized signal strategy on a spot pair: one long book counted in
// coins and quote value, with the fees of each fill booked in the coin or in
// the quote currency where they were charged.
//
// Beside the engine's counters (long_open_sheet: bought and not yet sold;
// long_position: coins held net of coin fees; long_open_balance: quote paid
// for them) the class keeps, while `cal_position` is "1", the position record
// under positions["long"]: a map of the eight figures `default_position`
// lists. A booking keeps `sheet` = amount + coin_fee rounded down to the
// pair's amount step and `price` = trade / amount; a booking that leaves no
// coins replaces the record by a fresh one.
//
// The definitions are split by topic:
//   spot_customize.cpp        the record, the unrealised profit, the signal
//                             filter and the script's position data
//   spot_customize_size.cpp   order sizing, the position check, close sizing
//   spot_customize_fills.cpp  the fill bookkeeping and the close of the whole position
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/json.h"

namespace dao_v2::strategy::customize::spot_customize {

using lib::Json;

// The strategy's own long quantity still free to sell: what it bought less
// the sells it has pending (`open_sheet` = long less short; spot opens no short).
struct OpenPosition {
  double open_sheet = 0;
  double now_long_sheet = 0;
  double now_short_sheet = 0;
};

class SpotCustomize : public BaseCustomize {
 public:
  using BaseCustomize::BaseCustomize;

  // ---- the record, profit, signals, script data ----
  void init_default_position() override;
  Json default_position() override;
  asio::awaitable<void> cal_pnl() override;
  // Long-only: the enter_long, exit_long and cancel_all_orders families.
  asio::awaitable<bool> check_signal_support(SignalAction signal_conf) override;
  asio::awaitable<void> handler_script_request(ChannelPtr conn_dao, Json params) override;

  // ---- order sizing and the position check ----
  asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount, double order_price,
                                                       std::string side, Json signal_id, std::string signal_type,
                                                       std::string op, bool allow_global_positions = false) override;
  // Raises `max_cost` to the cost figures of the pending closes when they sum higher.
  OpenPosition get_open_position();
  asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                       Json signal_id, Json stop_id = nullptr, int op_type = 0,
                                                       bool allow_global_positions = false) override;
  asio::awaitable<double> adjust_order_sheet(double order_price, double sheet, std::string side) override;

  // ---- close sizing ----
  asio::awaitable<double> get_close_sheet(bool position_status, double check_sheet, double order_price) override;
  asio::awaitable<CloseSize> get_close_all_sheet(Json signal_id, double order_price, std::string order_side,
                                                 std::string op, std::string position_mode) override;
  asio::awaitable<std::optional<double>> get_left_sheet(Json signal_id, double order_price, std::string order_side,
                                                        std::string op, std::string position_mode,
                                                        bool send_error = true) override;

  // ---- fills ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  // Books a close that cleans the record: `cache_sheet` leaves the books,
  // whatever the order itself sold. Called by check_one_order under its mark.
  asio::awaitable<void> check_close_all(std::string one_index);

  // ==== the pace of the close's order polling; tests shorten it ====
  int close_poll_attempts = 10;
  double close_poll_seconds = 0.5;
  // A percentage buy waits this long after a close, so the sold coin's quote is free.
  double percent_buy_close_gap = 5;
  double percent_buy_close_wait = 5;
  double percent_buy_retry_seconds = 0.5;
  int percent_read_attempts = 10;
};

}  // namespace dao_v2::strategy::customize::spot_customize
