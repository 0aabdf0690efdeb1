// The copy-trading strategy: one account follows the trades of a signal
// source. It holds the user's settings, queues the host's follow signals and
// close commands, and hands them from its run loop (a pass every 0.5 s) to its
// one follower, the spot or the futures follower, chosen by "followTradeType"
// for the strategy's whole life. It keeps no local storage: its state travels
// to the host in every status record and comes back as start parameters.
//
// It also keeps the market data of the followed pairs: each order object of
// the follower is subscribed to its pair's ticker and trades, the trades since
// the pair's last refresh are kept as a window (its lowest, highest and
// latest price), and a refresh turns ticker, window, the pair's price memo
// and, for stale data, the relay's one-minute candles into the prices the
// followers use.
//
// Everything runs on the strategy's loop; the command handlers only append to
// the queues, the run loop is their only consumer.
//
// The definitions are split by topic:
//   follow_dao.cpp          construction, init_conf, reset_conf, the follower factory
//   follow_dao_run.cpp      the run's tables, the main loop, the close-out on stop
//   follow_dao_signal.cpp   signal intake, one signal, the close commands, handler_op
//   follow_dao_report.cpp   get_info, send_finish_order and its periodic reporter
//   follow_dao_market.cpp   sub_data, unsub_data, the trade window, refresh_prices
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/core.h"
#include "lib/json.h"
#include "model/market_data.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::follow::base_follow {
class BaseFollow;
}

namespace dao_v2::strategy::follow::follow_dao {

using base_strategy::BaseStrategy;
using base_strategy::OrderPtr;
using base_strategy::StrategyMaster;
using lib::Json;
using FollowerPtr = std::shared_ptr<base_follow::BaseFollow>;

inline constexpr std::string_view PROCESS_TYPE_NAME = "follow";
inline constexpr std::string_view FOLLOW_POSITION_INFO = "followPosition";
inline constexpr std::string_view FINISH_ORDER_PROCESS = "send_finish_order_thread";
// The status record's key of the handled signal ids.
inline constexpr const char* HANDLED_SIGNAL_IDS_KEY = "handledSignalIds";
// A time above this is in milliseconds.
inline constexpr std::int64_t LARGEST_SECONDS = 99999999999;
// Prices older than this (seconds) are replaced by the relay's newest candle.
inline constexpr std::int64_t STALE_PRICE_SECONDS = 60;

// What a price refresh gives: the latest price of the pair and its time
// (whole seconds, 0 when no source gave one), and the lowest and highest
// trade price of the window it read (none without a trade).
struct PriceRefresh {
  std::optional<double> last_price;
  std::optional<double> min_price;
  std::optional<double> max_price;
  std::int64_t last_time = 0;
};

// How a refresh treats the pair's trade window.
enum class PriceUse {
  // A per-position check: the first refresh of a pair in a check pass takes
  // the window; the pair's other positions in that pass get the same prices.
  check,
  // Anything else (totals, a closing, the status report): reads the window
  // and leaves it for the next check.
  look,
};

// The trades of one pair since its last check: only what a refresh reads.
struct TradeWindow {
  std::optional<double> min_price;
  std::optional<double> max_price;
  // The latest trade that carried a time; a trade without one counts for
  // the extremes only.
  std::optional<double> latest_price;
  std::int64_t latest_time = 0;
  bool empty() const { return !min_price.has_value(); }
};

// The last price known for a pair and its time (seconds); both absent until
// first written.
struct PriceMemo {
  std::optional<double> last;
  std::optional<std::int64_t> time;
};

class FollowDao : public BaseStrategy {
 public:
  FollowDao(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
  ~FollowDao() override;

  // ---- parameters and construction ----
  // Reads and checks the start parameters, creates the one follower and
  // restores its positions from "positions"; raises the parameter error.
  asio::awaitable<void> init_conf() override;
  // The six live settings; nothing is stored unless every one is settled.
  asio::awaitable<void> reset_conf(Json params = nullptr) override;

  // ---- the run ----
  asio::awaitable<void> _check_ratio() override;
  // The main loop's sub-timers, on the steady clock.
  struct LoopTimers {
    runtime::core::Every send_info;
    runtime::core::Every check_stop;
    runtime::core::Every check_orders;
  };
  // The timers of a run of the loop, counting from now.
  LoopTimers loop_timers();
  // One pass of the main loop.
  asio::awaitable<void> loop_pass(LoopTimers& timers);
  // Closes every followed position on the way out, when asked to.
  asio::awaitable<void> sell_all();

  // ---- signals and commands ----
  // The host's "signal": queues "sign" while the strategy runs.
  asio::awaitable<void> handler_signal(Json params) override;
  // One queued signal, decoded, checked and handed to the follower; a signal
  // that fails there is refused alone.
  asio::awaitable<void> handler_one_signal(Json signal);
  // The host's "closePosition": checked, then queued as a close record.
  asio::awaitable<void> close_position(Json params);
  // The host's "closeAllPosition": each follower closes all, as a hand-off.
  asio::awaitable<void> close_all_position(Json params);
  // Every queued close record, oldest first, to each follower.
  asio::awaitable<void> handler_op();
  // Whether a signal id was handled before; a new one is kept (bounded).
  bool signal_seen(const Json& signal_id);

  // ---- reports ----
  asio::awaitable<Json> get_info() override;
  // The record get_info returns, of the fields as they stand, with the
  // follower's part `positions`.
  Json status_record(Json positions) const;
  // One finished position to the host as "followPosition"; false when the
  // send failed (the follower keeps it). The record gets its "requestId"
  // before the first suspension and keeps it: a retry sends the same id, so a
  // host that took the first copy can tell the repeat. Only that stamp
  // touches `one_position`; a copy is sent.
  asio::awaitable<bool> send_finish_order(Json& one_position);
  // The finished-order reporter: every 5 s each follower's pass.
  asio::awaitable<void> send_finish_order_thread();

  // ---- market data of the followed pairs ----
  asio::awaitable<void> sub_data(OrderPtr one_order);
  asio::awaitable<void> unsub_data(OrderPtr one_order);
  asio::awaitable<void> trade_handler(std::string identifier,
                                      std::shared_ptr<const model::market_data::TradeList> data) override;
  // The trade stream's subscriber.
  void on_trades(const std::string& identifier, const model::market_data::TradeList& data);
  // The prices of the order object's pair (the followers' update_ticker).
  asio::awaitable<PriceRefresh> refresh_prices(OrderPtr one_order, PriceUse use = PriceUse::look);
  // A new check pass: each pair's next check refresh takes its window again.
  void begin_check_pass();

  // ---- settings ----
  double total_stop_loss = 0;
  std::optional<std::string> close_type = std::string("market");
  std::string is_loss_close = "0";
  double leverage = 0;
  std::string margin_mode;
  std::string follow_trade_type = "future";
  std::optional<std::string> follow_type;
  double open_ratio = 0;
  // The base's figures init_conf sets, each stored as a floating number:
  // init_currency, open_trade, profit_ratio, loss_ratio, float_profit.

  // ---- queues ----
  // Raw "sign" values (texts or maps), oldest first.
  Json signal_list = Json::array();
  // Close command records, oldest first.
  Json op_list = Json::array();
  // Ids of the signals handled, oldest first, at most max_handled_signal_ids;
  // reported, so a redelivery after a restart is dropped too.
  Json handled_signal_ids = Json::array();
  std::size_t max_handled_signal_ids = 1000;

  // ---- the follower: exactly one of them ----
  FollowerPtr spot_follow;
  FollowerPtr futures_follow;
  // Builds the follower of a market ("spot", "future"); empty: the package's classes.
  std::function<FollowerPtr(FollowDao& master, const std::string& market)> follower_factory;

  // ---- figures ----
  double total_margin = 0;

  // ---- market data, keyed by pair identifier ----
  std::map<std::string, TradeWindow> all_cache_trade;
  std::map<std::string, PriceMemo> all_tickers;
  // Check pass -> the prices each pair's check refresh gave in it.
  std::uint64_t check_pass = 0;
  std::map<std::string, std::pair<std::uint64_t, PriceRefresh>> pass_prices;

  // ---- the run's pace (tests shorten them) ----
  double loop_pass_seconds = 0.5;
  double finish_order_seconds = 5;

  // The follower that takes the signals; none before init_conf.
  base_follow::BaseFollow* follower() const;

 protected:
  asio::awaitable<void> start_run_async_process_list() override;
  asio::awaitable<void> start_run_sync_process_list() override;
  asio::awaitable<void> run_exit_sync_process_list() override;
  asio::awaitable<void> unsub_websocket_data() override;

 private:
  FollowerPtr make_follower(const std::string& market);
  // init_conf's and reset_conf's checks and stores, with no suspension.
  void read_start_settings(const Json& p);
  void apply_reset(const Json& p);
  // `body`, its failure written to the process log (a cancellation passes).
  asio::awaitable<void> guarded(const std::function<asio::awaitable<void>()>& body);
  // One follower's close-out on the way out and its last finished-order pass.
  asio::awaitable<void> close_out(FollowerPtr one);
  // A signal refused after the checks: a log line and "createOrderFail".
  asio::awaitable<void> refuse_signal(Json signal, std::exception_ptr failure);
};

// The package's follower of a market: "future" the futures follower, "spot" the spot one.
FollowerPtr package_follower(FollowDao& master, const std::string& market);

}  // namespace dao_v2::strategy::follow::follow_dao
