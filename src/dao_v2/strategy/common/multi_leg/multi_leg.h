// What the multi-leg spread strategies on BaseStrategy (the two-leg
// arbitrage, the triangle) share around their hooks: the leg maps' figures
// and texts, the process error of a failed operation, the order-lock frame
// around a hook, one leg's book subscription, and the order-phase state
// reports with their quiet-time "finish".
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao/exchange/socket_base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::multi_leg {

namespace asio = boost::asio;
using base_strategy::BaseStrategy;
using base_strategy::DaoPtr;
using base_strategy::OrderPtr;
using lib::Json;

// Price types of a leg.
inline constexpr std::string_view PRICE_MARKET = "market";
inline constexpr std::string_view PRICE_MAKER = "maker";
inline constexpr std::string_view PRICE_OVER = "over";

// Texts the spread strategies and the hedges share.
inline constexpr std::string_view SAME_SIDE_MSG = "交易对买卖方向需要相反";
inline constexpr std::string_view TRANSFER_LOG = "%s 转账 %s %s 到 %s";
inline constexpr std::string_view DEPTH_RECOVER_LOG = "深度更新恢复正常";
inline constexpr std::string_view OPEN_START_LOG = "开仓开始，当前价差率为 %s";
inline constexpr std::string_view CLOSE_START_LOG = "平仓开始，当前价差率为 %s";
inline constexpr std::string_view AUTO_POSITION_FAIL_LOG = "检查仓位是否平衡失败: ";

using Book = std::shared_ptr<const dao::exchange::socket_base::CachedBook>;

// Usable for a ratio: both sides with a best price above 0, and a time. A
// best price of 0 or less is an incomplete book, never a division by zero.
bool is_complete(const Book& book);
// The book came from the data server (the shorter age limit).
bool is_market_source(const Book& book);

// `key` of `map`; null when either is missing.
const Json& entry_of(const Json& map, const char* key);

// "market", "maker" or "over".
bool is_price_type(const Json& value);

// The number text of the leg maps and records: a double keeps its fraction
// (3.0, 0.5, 1e-05).
std::string number_text(double value);

// A figure the order object worked out, as the leg maps and reports write
// it: none as null, a decimal as its double.
Json value_json(const lib::decimal_util::Value& value);

// The run figures the spread strategies read at start, in the host's order:
// the thresholds, the hits needed, the budget, its slice, what was used and
// its unit. The first bad one is refused with 10016 naming it.
struct RunFigures {
  double open_ratio = 0;
  double close_ratio = 0;
  double number = 0;
  double total_trade = 0;
  double one_trade = 0;
  double used_trade = 0;
  std::string trade_unit;
};
RunFigures read_run_figures(const Json& params);
// Reads them into the strategy's own fields of the same names.
template <class Strategy>
void take_run_figures(Strategy& strategy, const Json& params) {
  const RunFigures run = read_run_figures(params);
  strategy.open_ratio = run.open_ratio;
  strategy.close_ratio = run.close_ratio;
  strategy.number = run.number;
  strategy.total_trade = run.total_trade;
  strategy.one_trade = run.one_trade;
  strategy.used_trade = run.used_trade;
  strategy.trade_unit = run.trade_unit;
}

// A leg figure with its whole-number default: the parsed number, and its
// text in the leg map (the default keeps no fraction).
std::pair<double, Json> leg_figure(const Json& value, int default_value);

// The text of a reported figure: before the host's parameters are read the
// fields hold whole-number defaults, reported without a fraction.
std::string figure_text(double value, bool loaded);

// The status rows of the spread settings both arbitrages report (the two-leg
// one and the triangle), in the host's order, each figure as figure_text writes it.
template <class Strategy>
inline constexpr runtime::rows::Row<Strategy> SPREAD_ROWS[] = {
    {"openRatio", [](const Strategy& s) { return Json(figure_text(s.open_ratio, s.conf_loaded)); }},
    {"closeRatio", [](const Strategy& s) { return Json(figure_text(s.close_ratio, s.conf_loaded)); }},
    {"number", [](const Strategy& s) { return Json(figure_text(s.number, s.conf_loaded)); }},
    {"totalTrade", [](const Strategy& s) { return Json(figure_text(s.total_trade, s.conf_loaded)); }},
    {"oneTrade", [](const Strategy& s) { return Json(figure_text(s.one_trade, s.conf_loaded)); }},
    {"usedTrade", [](const Strategy& s) { return Json(figure_text(s.used_trade, s.conf_loaded)); }},
    {"tradeUnit", runtime::rows::value<Strategy, &Strategy::trade_unit>},
};

// The failure of an operation or a pass: reported through `primary_order`
// (when there is one) and the strategy stopped as a process error.
void fail_process(BaseStrategy& strategy, const OrderPtr& primary_order, std::exception_ptr error);

// What the lock frame reaches of its strategy.
struct LockFrame {
  std::function<bool()> lock;
  std::function<void()> unlock;
  std::function<void(std::exception_ptr)> fail;
};

// Takes the lock (nothing when refused), awaits `hook` and frees the lock.
// A failed hook is reported through `fail` first; the lock then goes free
// too, and since the lock refuses a stopped strategy nothing trades again.
asio::awaitable<void> under_lock(std::shared_ptr<BaseStrategy> self, LockFrame frame,
                                 std::function<asio::awaitable<void>()> hook);

// under_lock on the strategy's own order lock (`lock_for_order`,
// `unlock_for_order`), a failed hook reported by fail_process on the primary
// leg the strategy holds when it fails.
template <class Strategy>
asio::awaitable<void> dispatch_locked(Strategy& strategy, std::function<asio::awaitable<void>()> hook) {
  Strategy* s = &strategy;
  LockFrame frame;
  frame.lock = [s] { return s->lock_for_order(); };
  frame.unlock = [s] { s->unlock_for_order(); };
  frame.fail = [s](std::exception_ptr error) { fail_process(*s, s->primary_order, std::move(error)); };
  return under_lock(s->shared_from_this(), std::move(frame), std::move(hook));
}

// Subscribes (or ends) one leg's book and re-arms (or closes) its order
// object; a failure stays in the local log as `failure_text` and the error.
asio::awaitable<void> leg_subscription(std::shared_ptr<BaseStrategy> self, OrderPtr order, DaoPtr dao,
                                       bool subscribe, std::string failure_text);

// A queued manual position operation ("closePosition" of the host).
struct PositionOp {
  std::string op_type = "opPosition";
  std::string identifier;
  double sheet = 0;
  std::string side;
  std::string op = "close";

  Json to_json() const;
};

// What a position-imbalance record names: the difference, in `unit`, and
// the order on `order`'s pair that would even it out.
struct Imbalance {
  double change = 0;
  std::string unit;
  const dao_v2::common::order_base::OrderBase* order = nullptr;
  Json sheet;
  std::string side;
  bool close = false;
};
// The record's params, in the order the host reads them.
Json imbalance_params(const Imbalance& imbalance);

// The transfer record between two legs' accounts: its params and its line.
struct TransferLine {
  Json params;
  std::string text;
};
TransferLine transfer_line(const dao_v2::common::order_base::OrderBase& from,
                           const dao_v2::common::order_base::OrderBase& to, const Json& number,
                           const std::string& currency);

// One order-phase state report ("start" or "finish"); a failure to deliver
// it reaches nobody but the log.
asio::awaitable<void> send_state(std::shared_ptr<BaseStrategy> self, std::string state);

// A balance or position check of the order chain: false when it refuses
// (RetryException, LogException or CommonException: the balance cannot be
// read, does not cover the order, or its value cannot be computed); any
// other error goes on.
asio::awaitable<bool> covered(asio::awaitable<void> check);

// The pairs' order limits for both legs' sizes (each leg's check_open_order):
// false when either refuses.
bool fit_order_limits(const OrderPtr& primary_order, double primary_price,
                      const lib::decimal_util::Value& primary_sheet, const OrderPtr& secondary_order,
                      double secondary_price, const lib::decimal_util::Value& secondary_sheet);

// The share of `planned` that matches a first leg filling `filled` of its
// `first_planned`, rounded down at `places`: all of it once the first leg
// filled its whole size.
double matching_share(double planned, double filled, double first_planned, int places);

}  // namespace dao_v2::strategy::common::multi_leg
