// The follower base of copy trading: the state both market followers share
// (the followed positions, the finished ones waiting for the host), the checks
// every follow signal passes before its market sees it, the placement of one
// follow order with one more attempt, the walks over all positions (order
// checks, cancels, the close-out), the strategy-wide loss limit, the price
// refresh of a pair and the warnings to the host.
//
// The base trades nothing alone: its eight hooks do nothing, and the spot and
// futures followers replace them. Each follower keeps its own table of order
// objects (`dao_list`): one per pair on spot, one per pair and margin mode on
// futures.
//
// Everything runs on the strategy's loop; the follower is owned by its
// strategy (`master`) and lives as long as it. Positions are plain records
// (Json maps) filed by position id "<db_key>_<order_id>"; walks go over a copy
// of the keys and look each entry up again after every await.
//
// The definitions are split by topic:
//   base_follow.cpp          construction, the restore, the signal checks, the hooks' base forms
//   base_follow_place.cpp    check_create_order, handler_create_order
//   base_follow_checks.cpp   update_ticker, check_orders, cancel_all_orders, close_all, check_all_stop
//   base_follow_report.cpp   the warnings, send_finish_order, get_info
//   base_follow_fills.cpp    the fill checks of pending orders, by status pass and by cancel
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::follow::base_follow {

using lib::Json;
using OrderPtr = dao_v2::common::order_base::OrderPtr;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using follow_dao::FollowDao;

// What a follow placement came to: the exchange order id, or false with the
// log key "followOrderError" and {"msg": the last attempt's failure text}.
struct FollowOrderResult {
  bool success = false;
  Json order_id;
  Json log_key;
  Json log_params;
};

// A pair's prices of one refresh (the strategy's refresh_prices).
using TickerPrices = follow_dao::PriceRefresh;

// The pending orders of one kind in a position record: their map and the
// stamp of their last status pass.
struct PendingKind {
  const char* ids;    // "open_id" or "close_id"
  const char* stamp;  // "create_open_time" or "create_close_time"
  const char* label;  // the word of the fill's log line: "开仓" or "平仓"
};
inline constexpr PendingKind OPENING{"open_id", "create_open_time", "开仓"};
inline constexpr PendingKind CLOSING{"close_id", "create_close_time", "平仓"};
// Seconds between two status passes of one kind of a position's orders.
inline constexpr double FILL_CHECK_SECONDS = 20;

// Books one finished order's fill into the position record; true when the
// position is finished. Called with no wait between the pending test and it.
using FillBooking = std::function<bool(Json& record, const Json& order_details, const std::string& order_id)>;

class BaseFollow : public std::enable_shared_from_this<BaseFollow> {
 public:
  explicit BaseFollow(FollowDao& master);
  virtual ~BaseFollow() = default;
  BaseFollow(const BaseFollow&) = delete;
  BaseFollow& operator=(const BaseFollow&) = delete;

  // ---- signals and placement ----
  // The checks common to every market ("db_key", "trade_side", "amount"),
  // then the market's own processing; a refused signal leaves a log line only.
  virtual asio::awaitable<void> handler_one_signal(Json signal_data);
  // Hook: the market's processing of a signal that passed the common checks.
  virtual asio::awaitable<void> check_other_signal_data(Json signal_data);
  // One market order of `amount` (the pair's order unit) priced off `price`,
  // "bid"/"ask", "open"/"close"; one more attempt when the first gave no order
  // and its code allows it, a timed-out first attempt first looked up by its
  // client id.
  asio::awaitable<FollowOrderResult> check_create_order(OrderPtr one_order, std::string trade_side, std::string op,
                                                        double price, double amount);
  // The verb of side and op at the market price off `order_price`.
  asio::awaitable<ReturnCodeResult<PlacementResult>> handler_create_order(OrderPtr one_order, std::string side,
                                                                          std::string op, double order_price,
                                                                          double order_sheet);

  // Places a closing order of `sheet` for the position filed under
  // `one_index`: the quantity is reserved in `order_sheet` while it is sent
  // and kept under the new order's id (with the id in `close_id`); a failed
  // placement, or one that raises, gives it back.
  asio::awaitable<FollowOrderResult> place_close(std::string one_index, OrderPtr one_order, std::string side,
                                                 std::string op, double price, double sheet);

  // ---- order checks and close-out ----
  // Hook: the orders of the position filed under `one_index`: fills, end,
  // take-profit and stop-loss.
  virtual asio::awaitable<void> check_one_order(std::string one_index);
  // The pair's latest price, the range of its recent trades and the time of
  // that price (the strategy's refresh). `for_check`: a per-position check,
  // whose pass (check_orders) refreshes each pair once and shares the prices
  // among the pair's positions; otherwise (totals, closing) the trade window
  // is read and left for the next check.
  asio::awaitable<TickerPrices> update_ticker(OrderPtr one_order, bool for_check = false);
  // check_one_order for every position; an error of one is logged and the walk goes on.
  virtual asio::awaitable<void> check_orders();
  // close_position for every position (each guarded), 2 s, then
  // cancel_all_orders ("exit") or check_orders (any other type).
  virtual asio::awaitable<void> close_all(std::string close_type);
  // cancel_one_position for every position, guarded like check_orders.
  asio::awaitable<void> cancel_all_orders();
  // Hook: withdraws the position's working orders, books them and ends the position.
  virtual asio::awaitable<void> cancel_one_position(std::string one_index);
  // The strategy's total profit; raises the loss-close flag past the loss limit.
  virtual asio::awaitable<void> check_all_stop();
  // Hook: the follower's position totals and the strategy's floating profit.
  virtual asio::awaitable<void> get_total_position();
  virtual asio::awaitable<bool> check_position_empty();
  // Hook: closes the position filed under `one_index` for the reason `close_type`.
  virtual asio::awaitable<void> close_position(std::string one_index, std::string close_type);
  // Hook: drops the market-data subscriptions of the follower's pairs.
  virtual asio::awaitable<void> unsub_data();

  // ---- reports ----
  // The follower's part of the status record; the base's: {"details"}.
  virtual asio::awaitable<Json> get_info();
  // A market follower's status part: the JSON texts of the positions, of the
  // values of `totals` in their order, and of the history.
  Json status_part(const Json& totals) const;
  asio::awaitable<void> send_order_fail(OrderPtr one_order, Json check_log_key, Json check_log_params);
  asio::awaitable<void> send_profit(OrderPtr one_order, Json profit, Json price);
  asio::awaitable<void> send_loss(OrderPtr one_order, Json profit, Json price);
  // Restores the positions and the history from the saved record ("details", "history").
  virtual asio::awaitable<void> decode_info(Json info);
  // Hook: creates the order objects of the followed positions.
  virtual asio::awaitable<void> init_order();
  // Hook: one queued close command.
  virtual asio::awaitable<void> handler_op(Json op_data);
  // Hands the finished positions to the host one by one, 1 s apart; each one
  // the host took is forgotten. With `check_run` the pass ends once the
  // strategy stops.
  virtual asio::awaitable<void> send_finish_order(bool check_run = true);

  // ---- fill checks of pending orders (shared by both markets) ----
  // The position filed under `one_index`; null when it is gone.
  Json* position(const std::string& one_index);
  // The order is still pending under `kind` in the position.
  bool is_pending(const std::string& one_index, const PendingKind& kind, const std::string& order_id);
  // One status pass of the position's pending orders of `kind`, when it has
  // some and more than FILL_CHECK_SECONDS passed since the last pass (its
  // stamp cut to whole seconds): stamps `now_time`, then fetches each order,
  // oldest first, and hands a finished one's fill to `book` while its id is
  // still pending (an overlapping check that booked it first wins). Ends
  // before the next fetch once the strategy stops. True when a booking
  // finished the position; none when no pass took place.
  asio::awaitable<std::optional<bool>> check_pending(OrderPtr one_order, std::string one_index, PendingKind kind,
                                                     double now_time, FillBooking book);
  // Withdraws each pending order of `kind` (each cancel bounded by the
  // process's order time limit), then books its final state through `book`;
  // an order still working after the bound is read once more and left when
  // it has not finished. True when a booking finished the position.
  asio::awaitable<bool> cancel_pending(OrderPtr one_order, std::string one_index, PendingKind kind, FillBooking book);
  // The close-out's last step for one position, once its pending orders are
  // withdrawn and booked: what it still holds (an opening the close-out had
  // not yet seen filled, a close that filled in part) is closed at once
  // ("exit"), and that close withdrawn and booked through `closing` as well,
  // so that the position never ends with contracts or coins left on the
  // account. False when the position is gone (the close's own check ended it).
  asio::awaitable<bool> close_rest(OrderPtr one_order, std::string one_index, FillBooking closing);
  // Reads each pending opening of the position now, whatever the time since
  // its last status pass and whether the strategy runs, and books a finished
  // one's fill: a close sizes on all the exchange filled, so an opening
  // whose check was missed (a lookup refused, a pass cut short) is sold too.
  asio::awaitable<void> book_openings(OrderPtr one_order, std::string one_index, FillBooking book);

  // Starts `work` beside the caller, on the strategy's task group.
  void hand_off(asio::awaitable<void> work, std::string name);

  // ---- order objects and the end of a position (shared by both markets) ----
  // A new order object of the pair on the strategy's account, built by
  // `order_factory` (`isolated` for a futures margin mode); not yet stored
  // nor subscribed. Creation errors reach the caller.
  asio::awaitable<OrderPtr> build_order(std::string db_key, Json isolated = nullptr);
  // Ends the position filed under `one_index`: it leaves `position_list`, its
  // history entry is filed under its position id, the take-profit or
  // stop-loss result goes out when `send_result` and its close type says so,
  // `log_text` is logged with the record and a status report is started.
  asio::awaitable<void> end_position(std::string one_index, OrderPtr one_order, double now_time,
                                     const char* log_text, bool send_result);
  // ---- the take-profit and stop-loss watch (shared by both markets) ----
  // Tests the position's rules against the pass's prices and the pair's
  // recent candles; the first that fires closes the position.
  asio::awaitable<void> check_stop_order(std::string one_index, TickerPrices prices);
  // One rule against one observed price; closes the position when it fires.
  asio::awaitable<bool> check_stop(std::optional<std::int64_t> check_time, std::optional<double> price_time,
                                   std::optional<double> price, std::optional<double> check_price,
                                   std::string check_type, std::string one_index, std::string stop_type,
                                   std::string log_str);
  // Hook: the order object of a position's pair (none in the base). The
  // record is read before the hook first waits, and never after.
  virtual asio::awaitable<OrderPtr> order_of(const Json& record);
  // Hook: the history entry of a finished position, `finish_time` in whole seconds.
  virtual Json history_entry(const Json& record, const OrderPtr& one_order, std::int64_t finish_time);
  // How order objects are built; empty members: the package's classes.
  dao_v2::common::order_base::OrderFactoryBinding order_factory;

  // ---- state ----
  std::string request_origin;
  FollowDao& master;
  // Position id -> followed position record.
  Json position_list = Json::object();
  // Position id -> finished-position record, until the host took it.
  Json position_history = Json::object();
  // Raised while a send_finish_order pass runs.
  bool send_order_info_lock = false;
  int max_retry_create_number = 5;
  int max_retry_upload_number = 60;
  // The pause of close_all before its last pass, and between two finished
  // positions sent; tests shorten them.
  std::chrono::milliseconds close_all_wait{2000};
  std::chrono::milliseconds finish_order_gap{1000};

 protected:
  // Fetches each of `ids` (pending under `kind`) and books a finished one's
  // fill while its id is still pending; with `while_running` it ends before
  // the next fetch once the strategy stops. True when a booking finished the
  // position.
  asio::awaitable<bool> fetch_and_book(OrderPtr one_order, std::string one_index, PendingKind kind,
                                       std::vector<std::string> ids, FillBooking book, bool while_running);
  // The fill of `order` when it has finished, logged; none otherwise, or
  // when its id is no longer pending once the figures are in.
  asio::awaitable<std::optional<Json>> finished_fill(OrderPtr one_order, std::optional<model::order_model::Order> order,
                                                     std::string one_index, PendingKind kind, std::string order_id);
  // The warning of a position closed by its take-profit or stop-loss.
  asio::awaitable<void> send_stop_warning(OrderPtr one_order, std::string key, std::string status, Json profit,
                                          Json price);
};

}  // namespace dao_v2::strategy::follow::base_follow
