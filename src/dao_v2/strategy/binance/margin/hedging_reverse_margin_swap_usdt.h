// The reverse margin-to-swap hedge on Binance: short the coin on a margin
// pair (borrowed, then sold) against a long USDT-margined perpetual of the
// same coin. The margin leg is the primary in the high direction and the
// secondary in the low one; it always sells to open and buys back to close,
// the swap leg always opens and closes a long.
//
// On the engine it adds what the margin account needs: each opening round
// borrows the coin it lacks before the margin leg sells it (with the
// exchange's automatic borrowing on every sale after the first), the coin
// borrowed and not yet sold is counted in `margin_borrow`, and the end of a
// run pays it back; a closing round buys back the debt with a fee allowance
// and repays what the automatic repayment left.
//
// Definitions:
//   hedging_reverse_margin_swap_usdt.cpp        init, settings, the run, the
//                                               repayment, the margin sell loop
//   hedging_reverse_margin_swap_usdt_open.cpp   the opening rounds
//   hedging_reverse_margin_swap_usdt_close.cpp  the closing rounds
#pragma once

#include <memory>
#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt {

using common::hedging_base::HedgeLeg;
using common::hedging_base::HedgingBase;
using common::hedging_base::OrderPtr;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;
namespace leg_sizing = common::leg_sizing;

inline constexpr std::string_view OPEN_TOTAL_ERROR_MSG = "开仓金额需要大于零";
inline constexpr std::string_view AVERAGE_PRICE_ERROR_MSG = "开仓均价不能为空";
inline constexpr std::string_view CLOSE_SHEET_ERROR_MSG = "平仓总仓位或者单次平仓仓位为空";
inline constexpr std::string_view REPAY_LOG = "偿还%s%s";
inline constexpr std::string_view BORROW_LOG = "成功借入%s%s";
inline constexpr std::string_view OPEN_DONE_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_DONE_LOG = "平仓结束";
inline constexpr std::string_view MARGIN_SHORT_LOG = "资金不足，要求资金大于 %s %s， 当前资金 %s %s";
inline constexpr std::string_view BORROWED_SHORT_LOG = "资金不足, 要求资金大于 %s %s, 当前资金 %s %s";
inline constexpr std::string_view HIGH_HEADROOM_LOG = "账户剩余可借数量不足以下单";
inline constexpr std::string_view LOW_HEADROOM_LOG = "达到最大可借上限";
inline constexpr std::string_view HIGH_BORROWABLE_LOG = "账户剩余可借数量不足以下单";
inline constexpr std::string_view LOW_BORROWABLE_LOG = "账户当前可借数量不满足下单";
inline constexpr std::string_view LEFT_LOG = "剩余数量 %s %s";
inline constexpr std::string_view NAKED_LEG_LOG = "legs unbalanced: %s filled on %s and its partner not placed";
inline constexpr std::string_view BORROW_UNCONFIRMED_LOG = "borrow of %s %s not confirmed: borrowed %s before, %s after";

// A figure of the sizing, none when absent.
inline std::optional<double> figure_of(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}
// The filled quantity of a leg's result record; 0 when it has none.
inline double sheet_of(const Json& response) {
  if (!response.is_object()) return 0;
  return lib::number_util::get_number(response.value("sheet", Json(nullptr))).value_or(0);
}
// The pair's decimal places of quantities, 8 when unknown.
inline int places_of(const OrderPtr& order) { return static_cast<int>(order->amount_precision.value_or(8)); }
inline std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The params of the log lines (built outside the coroutines that send them).
inline Json coin_params(double amount, const std::string& currency, const std::string& name) {
  Json out = Json::object();
  out["amount"] = amount;
  out["currency"] = currency;
  out["name"] = name;
  return out;
}
inline Json name_currency_params(const std::string& name, const std::string& currency) {
  Json out = Json::object();
  out["name"] = name;
  out["currency"] = currency;
  return out;
}
inline Json error_params(const std::string& msg) {
  Json out = Json::object();
  out["error"] = msg;
  return out;
}
inline Json balance_params(double now_balance, double limit_balance) {
  Json out = Json::object();
  out["now_balance"] = now_balance;
  out["limit_balance"] = limit_balance;
  return out;
}
inline Json margin_short_params(const std::string& limit_balance, const std::string& balance_name,
                                double now_balance) {
  Json out = Json::object();
  out["limit_balance"] = limit_balance;
  out["balance_name"] = balance_name;
  out["now_balance"] = now_balance;
  return out;
}

class HedgingReverseMarginSwapUsdt : public HedgingBase {
 public:
  HedgingReverseMarginSwapUsdt(Json params, std::weak_ptr<StrategyMaster> master, Json spot_currency = nullptr);

  // The engine's init with the reverse request origin, equal coin sizing
  // and the legs' budgets; an opening needs both budgets, a closing the
  // direction's open prices and close sizes (its single close size is
  // paired to whole steps of the margin leg).
  asio::awaitable<void> init(bool is_continue) override;
  asio::awaitable<void> reset_conf(Json params) override;
  // Both legs' permissions, then both accounts' set-up; false (logged) on failure.
  asio::awaitable<bool> init_set();
  // Pays back the borrowed coin still unsold, capped at the free coin.
  asio::awaitable<bool> repay();
  // The run: the engine's start, a settling pause, the start report, the
  // account set-up, the spread loop; then the wait for the periodic
  // processes and the repayment before the engine's exit. A start beside a
  // run is answered and goes no further; a failure is logged, not reported.
  asio::awaitable<bool> admit_run() override;
  runtime::run_steps::Steps start_steps(HedgeRun& run) override;
  runtime::run_steps::Steps wind_down_steps(HedgeRun& run) override;
  asio::awaitable<void> report_failure(std::exception_ptr failure) override;

  asio::awaitable<void> _open_high(double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _open_low(double primary_price, double secondary_price,
                                  std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _close_high(double primary_price, double secondary_price,
                                    std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _close_low(double primary_price, double secondary_price,
                                   std::optional<double> cancel_ratio) override;
  // The margin leg's opening fills: the sold coin leaves `margin_borrow`.
  asio::awaitable<void> primary_open_high_finish(Json primary_response) override;
  asio::awaitable<void> secondary_open_low_finish(Json secondary_response) override;
  // The margin sell loop: the engine's, with the borrow flag on every sale
  // except a first one the free coin covers.
  asio::awaitable<Json> margin_open(OrderPtr one_order, Json price, Json amount = nullptr,
                                    std::optional<double> cancel_ratio = std::nullopt,
                                    std::string price_type = "limit") override;

  bool is_finish = false;
  double check_stop_interval = 2;
  double min_multiple = 2;
  double max_fee_ratio = 0.002;
  double close_taker_fee_ratio = 0.001;
  double primary_left = 0;
  double secondary_left = 0;
  // Coin borrowed for opening and not yet sold; memory only.
  double margin_borrow = 0;

 protected:
  // The legs of a direction: the margin pair and the swap.
  struct Roles {
    HedgeLeg& margin;
    HedgeLeg& swap;
    bool high;
    bool margin_is_primary() const { return high; }
  };
  Roles roles(bool is_high) { return is_high ? Roles{primary, secondary, true} : Roles{secondary, primary, false}; }
  // The smallest round both legs accept at their prices: twice the larger
  // leg minimum value and amount (none when neither leg has one), and the
  // larger leg's own minimum amount.
  struct RoundMinimums {
    std::optional<double> min_trade;
    std::optional<double> min_amount;
    std::optional<double> limit_min_amount;
  };
  RoundMinimums round_minimums(double primary_price, double secondary_price) const;
  // A sizing request of `value` as the margin leg's (or the swap leg's)
  // "trade" or "amount", named by the legs' places in the direction.
  static leg_sizing::LegSizingRequest role_request(const Roles& legs, bool on_margin, std::string_view what,
                                                   double value);
  // How many times its funds the margin leg may open: one step of its
  // leverage short of it here, the borrowed coin's cover.
  virtual double margin_capacity_factor(const HedgeLeg& margin) const;
  void pair_close_size(bool is_high, std::optional<double> swap_sheet);
  // The budget left on the margin leg, then the swap leg; true when the
  // strategy finished for it.
  asio::awaitable<bool> budget_used_up(Roles legs, double& open_trade, std::optional<double> min_trade,
                                       double open_check_trade, bool touch_balance_flag);
  virtual asio::awaitable<void> open_round(bool is_high, double primary_price, double secondary_price,
                                           std::optional<double> cancel_ratio);
  virtual asio::awaitable<void> close_round(bool is_high, double primary_price, double secondary_price,
                                            std::optional<double> cancel_ratio);
  asio::awaitable<void> book_margin_sale(const Json& response);
  // A closing round's step before the account is read: the legs' minimum
  // amounts, the swap leg's minimum in sheets, and its step (at least two
  // minimums; the whole rest when little more than that is left, which
  // rounds down and takes no remainder).
  struct CloseStep {
    std::optional<double> min_amount;
    std::optional<double> margin_min_amount;
    double swap_check_sheet = 0;
    double close_sheet = 0;
    bool is_down = false;
    bool is_add_left = true;
  };
  CloseStep close_step(bool is_high, double primary_price, double secondary_price) const;
  // `request` paired at the direction's open prices into both legs' sheets.
  void pair_close(bool is_high, leg_sizing::LegSizingRequest request, double& margin_sheet, double& swap_sheet);
  static leg_sizing::LegSizingRequest swap_sheet_request(const Roles& legs, double sheet, bool is_down);
  // The margin leg's last buy-back: the whole debt, with the taker fee on top.
  double buy_back_sheet(const OrderPtr& margin_order, double margin_price, double need_repay, bool is_down,
                        bool is_up) const;
  // The swap's free long, read fresh; none when the round ends for it (an
  // unreadable position waits first, the first round on no position stops).
  asio::awaitable<std::optional<double>> swap_free_long(Roles legs);
  // A closing round's orders are over: the end line, the books, then the
  // strategy's end once less than two minimums stay open (with the figures
  // in its line when `tell_figures`).
  asio::awaitable<void> end_close_round(bool is_high, Json primary_response, Json secondary_response,
                                        double swap_check_sheet, bool tell_figures);
  // True, the strategy finished, when a leg's order limits refuse its size.
  asio::awaitable<bool> order_limits_refuse(double primary_price, double secondary_price, double primary_sheet,
                                            double secondary_sheet);
  // What earlier rounds left unclosed joins this one, in whole steps of the pair.
  void fold_left(double& sheet, double& left, const OrderPtr& order) const;
  // A closing round's orders: both legs at once unless a leg rests as maker,
  // else the flagged leg first (with the spread limit) and the other once it
  // filled; each leg's unfilled part carries to its remainder.
  asio::awaitable<void> dispatch_close(bool is_high, double primary_price, double secondary_price,
                                       double primary_close_sheet, double secondary_close_sheet,
                                       std::optional<double> cancel_ratio, Json& primary_response,
                                       Json& secondary_response);
  // The first leg of a round filled and its partner was not placed (an
  // order error held it back): the legs now differ, which is logged, and
  // the balance flag is cleared.
  void note_naked_leg(const Json& first_response, const OrderPtr& first_order);
  // A round's orders are over: the create-state report, the failure passed
  // on, else the end line and the budget test after the round.
  asio::awaitable<void> end_open_round(Roles legs, std::exception_ptr failure, std::optional<double> min_trade,
                                       double open_check_trade);
  // A borrow the exchange did not confirm: the borrowed coin read again;
  // true when it grew by `need` over `borrowed_before`. Otherwise the
  // figures stay and a warning is logged.
  asio::awaitable<bool> borrow_landed(HedgeLeg& margin, const std::string& coin, double need,
                                      double borrowed_before);
  // Both legs at once on the task group, booked primary first; a leg whose
  // partner failed is still awaited and booked before the failure goes on.
  using Booking = std::function<asio::awaitable<void>(Json)>;
  asio::awaitable<void> both_legs(asio::awaitable<Json> primary_run, asio::awaitable<Json> secondary_run,
                                  Booking book_primary, Booking book_secondary, Json& primary_response,
                                  Json& secondary_response);
  // The last balance checks of a round: true to go on; a retry waits and
  // gives up, a refusal (which clears `balance_enough` when asked) or any
  // other check failure stops the strategy. `retry_waits` false: a retry
  // gives up at once.
  asio::awaitable<bool> balance_checks_pass(std::function<asio::awaitable<void>()> checks, bool refusal_clears_flag,
                                            bool retry_waits = true);
  // The inner error's line through the primary leg, to the host.
  void report_inner_error(const std::exception_ptr& failure) const;
};

}  // namespace dao_v2::strategy::binance::margin::hedging_reverse_margin_swap_usdt
