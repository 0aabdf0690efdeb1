// The customized signal strategy in its single-class form: one pair on one
// account, spot or contract, with its own long and short book counted twice
// (`long_position`/`short_position` and `long_open_sheet`/`short_open_sheet`)
// on the shared ledger (common/position_book). The engine supplies signals,
// commands, the loop, placement with retry, TP/SL and the record deliveries;
// this class is its policy:
//   - versions "v1" and "v2" only: "v1" books nothing and makes no TP/SL;
//   - its start-up rules in their own order: the entry limit, "over" and
//     "queue", a TP/SL distance ("diff") or ratio ("ratio") from
//     "profitNumber" and "lossNumber", the command list, the version, then
//     each command: five actions, the prices "last", "over", "queue" and
//     "market" and the units "cont", "coin" and "usd", keyed by the action
//     alone (no base types, ladders or global positions; a signal's
//     "script_id" and "limitPrice" are ignored);
//   - a reset that takes only "lossExit";
//   - its pass: the operations, the TP/SL watch, the order check every 5 s,
//     then one signal, and only with the last price and both best prices;
//     no status record from the pass;
//   - "market" priced from the ask (a buy, rounded up) or the bid (a sale,
//     rounded down);
//   - a stop for good that leaves the tracked orders as they are;
//   - the pair's trades followed as well, so the TP/SL watch sees every
//     price since the last pass;
//   - sizes: "cont" cut to the pair's steps, "coin" and "usd" to the nearest
//     step; only a spot order carries a quote value, that of the command;
//   - a close limited to the own book of the side it closes, less the closes
//     pending on it and, in one-way mode, less the other side's book, and
//     never below the pair's smallest order by size or value;
//   - the status record of its own rows, with the four queues of records not
//     yet delivered always in the stored snapshot.
//
// No runner builds it: the class is registered under its module name only.
//
// The definitions are split by topic:
//   customize.cpp        construction, start-up rules, the reset, the pass,
//                        the exit, the status record, the signal filter,
//                        pricing, order sizing and the position check
//   customize_close.cpp  the size of a spot sale, what the exchange leaves
//                        free to close
//   customize_fills.cpp  the fill check and the book
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/position_book.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/json.h"

namespace dao_v2::strategy::customize::customize {

using lib::Json;
namespace position_book = common::position_book;

// The name the class is registered under.
inline constexpr std::string_view CLASS_NAME = "customize.Customize";

// The keys of the status record, in their order.
const std::vector<std::string>& status_rows();

// An order-tracking map from a saved "orderIdList": a list of ids gives one
// entry {"order_id": id} per distinct id, in list order; a map is kept as it
// stands; anything else gives an empty map.
Json order_ids_of(const Json& saved);

// The five actions a signal or a command of this class may name.
const SignalActionTable& single_signal_conf();
// What a command of this class may say.
const CommandRules& single_command_rules();

class Customize : public BaseCustomize {
 public:
  Customize(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  // ---- start-up, the reset and the status record ----
  // The version is one of the settings here, read after the command list.
  void read_start_version(const Json& params) override;
  void read_settings(const Json& use_params, const Json& config) override;
  // Only "lossExit" ("1", else "0") takes effect; a reset without
  // "orderConfig" changes nothing.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<Json> get_info() override;

  // ---- the run ----
  asio::awaitable<void> main_pass(LoopTimers& timers) override;
  // A stop for good cancels nothing and closes nothing.
  asio::awaitable<void> run_exit_sync_process_list() override;

  // ---- signals, sizing, the position check ----
  asio::awaitable<bool> check_signal_support(SignalAction signal_conf) override;
  asio::awaitable<std::optional<double>> get_signal_order_price(std::string price_type, std::string side,
                                                                Json signal_id, std::string signal_type,
                                                                std::optional<double> last_price,
                                                                std::optional<double> bid_price,
                                                                std::optional<double> ask_price,
                                                                std::optional<double> limit_price) override;
  // A unit the class does not size is refused with its outcome and notice.
  asio::awaitable<OrderSize> get_order_sheet_and_trade(std::string unit_symbol, double amount, double order_price,
                                                       std::string side, Json signal_id, std::string signal_type,
                                                       std::string op, bool allow_global_positions = false) override;
  // The own sheets still closable: the book of each side less the pending
  // closes on it (long, short), to `sheet_places()`.
  std::pair<double, double> open_sheets() const;
  int sheet_places() const;
  asio::awaitable<PositionCheck> check_position_enough(double order_price, std::string side, double sheet,
                                                       Json signal_id, Json stop_id = nullptr, int op_type = 0,
                                                       bool allow_global_positions = false) override;

  // ---- the size of a spot sale ----
  // On spot a sale takes its coins from the own book in proportion, since
  // the book holds the coins net of their fees: `sheet` of
  // `long_open_sheet` sells that share of `long_position`, its coins taken
  // to 8 places (to the nearest with `nearest_coins`, else cut down) and
  // then cut to the pair's step. Elsewhere, or with no sheets booked, the
  // size stands.
  double own_sale_sheet(double order_price, double sheet, bool nearest_coins) const;
  // A fired TP/SL record's sale: the coins' share cut down.
  asio::awaitable<double> get_close_sheet(bool position_status, double check_sheet, double order_price) override;
  // A signal's sale: in "v1", which keeps no book, trimmed to the free
  // coins when they fall just short of it; else its share of the book, the
  // coins to the nearest.
  asio::awaitable<double> adjust_order_sheet(double order_price, double sheet, std::string side) override;

  // ---- what the exchange leaves to close ----
  // One read of what is free to close: the free coins in sheets on spot,
  // else the free size of `position_mode` ("long", "short"); none when it
  // cannot be read.
  asio::awaitable<std::optional<double>> read_free_sheet(double order_price, std::string position_mode);
  asio::awaitable<CloseSize> get_close_all_sheet(Json signal_id, double order_price, std::string order_side,
                                                 std::string op, std::string position_mode) override;
  asio::awaitable<std::optional<double>> get_left_sheet(Json signal_id, double order_price, std::string order_side,
                                                        std::string op, std::string position_mode,
                                                        bool send_error = true) override;

  // ---- fills ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  // Books one priced fill of a finished order into the own book; true when
  // it opened (or added to) a side. Nothing waits inside.
  bool book_fill(const Json& entry, const Json& details);

  bool on_spot() const;

 private:
  position_book::Places places() const;
};

}  // namespace dao_v2::strategy::customize::customize
