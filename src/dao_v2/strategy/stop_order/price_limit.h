// The plan order: on one pair of one account it waits until the price rises
// to ("gt") or falls to ("lt") its trigger price, then places one order of
// its price type ("limit", "trigger", "market", "over") that opens or closes
// a position. An opening with a take-profit or stop-loss price books its fill
// and then closes that quantity at market once either price is reached. It
// expires at a set time when it has not triggered, follows a change of its
// pair's exchange symbol, takes new trigger, size, expiry and close prices
// while it runs, and reports a status record ("stopOrderInfo") that the host
// hands back to resume it.
//
// A placement whose answer was lost is resolved by its client id before
// anything is placed again; an opening order the exchange cannot find is
// reconciled the same way before it counts as gone. The client id of each
// placement is in a status record the host holds before the request goes
// out, so a restart resolves a placement whose answer never came the same way.
//
// The multi-account plan order runs one of these per account, through the
// hooks below: its master watches the trigger, the expiry and the prices, and
// the account's outcomes reach the host through the master.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/trigger_watch.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/common/price_report.h"
#include "lib/json.h"

namespace dao_v2::strategy::stop_order::price_limit {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::StrategyMaster;
using lib::Json;
namespace trigger_watch = dao_v2::strategy::common::trigger_watch;

// Whether the plan's trigger is reached in `view`: "gt" as a long's
// take-profit is (at or above the price), "lt" as its stop-loss is (at or
// below); candles from before `since` do not count. Any other type never fires.
std::optional<trigger_watch::Fired> trigger_reached(const std::string& trigger_type, double trigger_price,
                                                    std::int64_t since, const trigger_watch::MarketView& view,
                                                    int price_places);

// The parameter error of a size given none of the three ways.
inline constexpr const char* SIZE_KEYS = "total_amount / total_trade / free_percent";
// Tries of the share sizing, and the pause after a retry signal.
inline constexpr int SHARE_TRIES = 6;
// Rechecks of a placement whose outcome is not known yet, a second apart.
inline constexpr int UNKNOWN_RECHECKS = 5;
// How long an opening order the exchange cannot find must stay missing before it counts as gone.
inline constexpr std::int64_t MISSING_GRACE_SECONDS = 300;

// The fill of the opening order as booked.
struct OpenFill {
  double price = 0;
  double cost = 0;
  double amount = 0;
  double sheet = 0;
  double fee = 0;
};

class PriceLimit : public BaseStrategy {
 public:
  PriceLimit(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<void> init_conf() override;
  asio::awaitable<void> reset_conf(Json params = nullptr) override;
  asio::awaitable<void> _check_ratio() override;
  asio::awaitable<Json> get_info() override;
  asio::awaitable<void> close_process(Json params = nullptr, bool local = false) override;
  asio::awaitable<void> pause(Json params = nullptr) override;
  asio::awaitable<void> trigger(Json params = nullptr) override;
  asio::awaitable<void> sub_websocket_one_order_data() override;
  asio::awaitable<void> unsub_websocket_one_order_data() override;

  // ---- sizing and the fill (price_limit_orders.cpp) ----
  // The order quantity in sheets at `price`: a share of the free size, a
  // fixed quantity or a quote value, in that order; none when none can be had.
  asio::awaitable<std::optional<double>> get_sheet(double price);
  // Books the opening order's fill once the exchange shows it finished; a
  // cancelled order without a fill ends the plan.
  asio::awaitable<void> check_finish();
  // A contract position that has gone ends the plan.
  asio::awaitable<void> check_position();

  // ---- the orders ----
  // The order of the price type at the trigger price `price`, one retry.
  asio::awaitable<void> trigger_strategy(double price);
  // The take-profit ("profit") or stop-loss close at market, one retry.
  asio::awaitable<void> trigger_stop_order(double order_price, std::string stop_type = "profit");

  // ---- reports ----
  void send_success();
  void send_fail(bool is_send = true);
  void send_stop_success(const std::string& stop_type);
  void send_stop_fail(const std::string& stop_type, bool is_send = true);
  // The relay code of the last placement answer (null: none yet).
  const Json& last_answer_code() const { return last_code_; }
  // The client ids of the opening and of the close whose fate the exchange
  // has not told yet (none: no such placement).
  const std::optional<std::string>& pending_opening() const { return pending_open_; }
  const std::optional<std::string>& pending_closing() const { return pending_close_; }

  // ---- the plan ----
  std::string op = "open";
  std::string order_side;
  double trigger_price = 0;
  std::string trigger_type;
  double price = 0;
  std::string price_type;
  double total_amount = 0;
  double total_trade = 0;
  double free_percent = 0;
  std::int64_t expire_time = 0;
  double over = 0.0005;
  double take_profit_price = 0;
  double stop_loss_price = 0;
  std::int64_t plan_create_time = 0;

  // ---- the opening order and its fill ----
  std::string order_id;
  std::int64_t open_order_time = 0;
  std::int64_t order_time = 0;
  OpenFill fill;

  // ---- the close ----
  std::string close_order_id;
  std::int64_t close_order_time = 0;
  std::string close_stop_type;

  bool is_finish = false;
  bool is_fail = false;
  std::string fail_text;

 protected:
  // The runner hears the end from the status: a pause before the fill is
  // waiting, anything else an end for good.
  std::pair<bool, Json> close_verdict(Json record) const override;

  // ---- what differs for one account of a multi-account plan ----
  // On its own the plan watches its trigger, its expiry and its pair's
  // symbol, and reports its last price; an account leaves them to its master.
  virtual bool on_its_own() const { return true; }
  // The checks are on (a stop-check command turns them off).
  virtual bool checks_on() const { return is_check_state; }
  // The plan is past its trigger: its opening stands (an account's, also
  // once its master has triggered).
  virtual bool past_trigger() const { return !order_id.empty(); }
  // The market of one pass; its candles stay in pass_candles_ for the pass.
  virtual asio::awaitable<trigger_watch::MarketView> pass_market();
  // How each outcome reaches the host, after the plan's state has taken it:
  // on its own, as a log line of its order object.
  virtual void tell_success();
  virtual void tell_fail(bool is_send);
  virtual void tell_stop_success(const std::string& stop_type);
  virtual void tell_stop_fail(const std::string& stop_type, bool is_send);
  // A status record is due.
  virtual void request_info();
  // A status record sent now, awaited until the host has it.
  virtual asio::awaitable<void> save_record_now();

  // The candles of the pass that fetched them.
  dao_v2::exchange::market_cache::KlineList pass_candles_;
  // The pair-limit check's refusal of the last close attempt, its log key
  // and params; none when that attempt was not refused by the check.
  struct Refusal {
    std::string log_key;
    Json params;
  };
  std::optional<Refusal> close_refusal_;
  // The last opening attempt found no size to place ("余额不足": a size of
  // nothing or below the pair's least; "获取下单数量有误": none at all).
  bool sizing_failed_ = false;

 private:
  // One pass of the watch.
  asio::awaitable<void> watch_pass();
  // The market order, limit order or over-priced order of the price type.
  asio::awaitable<std::optional<exchange::base::PlacementResult>> place_opening(double price);
  // One close attempt; none when nothing was sent.
  asio::awaitable<std::optional<exchange::base::PlacementResult>> create_stop_order(double order_price);
  // `placing`, with the client id of the request it sends kept in `pending`
  // and in a status record before the request goes out.
  asio::awaitable<std::optional<exchange::base::PlacementResult>> keeping_client_id(
      std::optional<std::string>& pending, asio::awaitable<std::optional<exchange::base::PlacementResult>> placing);
  asio::awaitable<void> keep_client_id(std::string client_id, std::optional<std::string>* pending);
  // What a placement came to: its exchange id, or none, with the client id
  // kept pending while the exchange has not told whether it holds the order.
  asio::awaitable<std::optional<std::string>> resolve(std::optional<exchange::base::PlacementResult> data,
                                                      std::optional<std::string>& pending);
  // A pending placement asked again, a second apart while unknown: its id,
  // none once the exchange says it holds no such order; still unknown after
  // the rechecks keeps it pending.
  asio::awaitable<std::optional<std::string>> recheck(std::optional<std::string>& pending);
  // The closable position of the opening's side, read afresh.
  asio::awaitable<Json> free_position();
  int price_places() const;
  int amount_places() const;

  // Client ids whose placement's fate is still unknown.
  std::optional<std::string> pending_open_;
  std::optional<std::string> pending_close_;
  // An opening or a close is under way: a second one waits its outcome.
  bool opening_busy_ = false;
  bool closing_busy_ = false;
  // When the opening order was first found missing at the exchange.
  std::optional<std::int64_t> missing_since_;
  // The watch's sub-timers.
  std::optional<runtime::core::Every> info_timer_;
  std::optional<runtime::core::Every> kline_timer_;
  std::optional<common::price_report::PriceReport> price_report_;
  std::optional<runtime::core::Every> finish_timer_;
  std::optional<runtime::core::Every> position_timer_;
  std::optional<double> last_trade_price_;
  Json last_code_;
};

}  // namespace dao_v2::strategy::stop_order::price_limit
