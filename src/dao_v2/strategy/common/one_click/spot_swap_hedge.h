// The spot-swap funding hedge: coin held on spot against a short perpetual
// swap of the same coin, earning the short's funding. One body over the
// legs by role (the swap leg sold, the spot leg bought; the primary or the
// secondary by the direction), on the first-generation one-click
// configuration (common/one_click_first_gen). A product class is this body
// with two values, never a body of its own:
//   - its margin (`MarginRules`): USDT-margined (equal coin on both legs, a
//     leveraged swap, both legs at once or the maker leg first, de-leveraging
//     near the liquidation price) or coin-margined (equal value, the spot leg
//     first to open and the swap first to close);
//   - its class values (`ClassRules`): the init error, the balancing
//     tolerance, the rules of the shared money steps (common/one_click_accounts:
//     the preparation of the accounts, the raise, the end of the figures) and
//     of the fill booking (common/spot_swap_booking).
// The exchange (Binance or OKX) comes from the pairs' market, as the
// configuration's policy.
//
// What it does over the configuration:
//   - init: the balancing tolerance before the engine's init, then the legs'
//     leverages and the sizing by coin or by value; an unexpected error is the
//     class's init error;
//   - the start: a second start while a run is up only answers the runner;
//     the account step is the class's preparation of the accounts;
//   - the end: the last record, then the return of funds (or the figures
//     cleared) when the run was in close-only mode, which also makes the end
//     the hedge's own stop; a failed run is told as a process error and
//     reported to the runner as a stop with that error;
//   - the raise of the investment through the shared step;
//   - the four decision hooks over the roles (spot_swap_hedge_trade.cpp);
//   - the balancing pass's de-leveraging and margin re-split.
//
//   spot_swap_hedge.cpp         construction, init, the start and the end, the raise
//   spot_swap_hedge_trade.cpp   the openings and closings over the roles, their bookings
//   spot_swap_hedge_balance.cpp de-leveraging, the margin re-split, the position re-read,
//                               the record's income figures
//   spot_swap_hedge_coin_balance.cpp the coin margin's balancing pass and position re-read
//   spot_swap_hedge_coin_income.cpp  the coin margin's funding coin sale and its figures
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"
#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/common/one_click/one_click_first_gen.h"
#include "dao_v2/strategy/common/hedge/pair_round.h"
#include "dao_v2/strategy/common/one_click/spot_swap_booking.h"
#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::spot_swap_hedge {

namespace asio = boost::asio;
using exceptions::strategy_contract::StrategyMaster;
using lib::Json;

// What the margin of a class decides about its legs.
struct MarginRules {
  // The swap leg's leverage comes from its parameter, within 1 to 3 (else 1).
  bool leveraged_swap = true;
  // Both legs trade equal coin amounts (else equal quote value).
  bool equal_amount = true;
  // How a round places its legs: both at once, unless a leg's price type is
  // "maker", which then goes first and the other follows for what it filled
  // (`together`); or the spot leg first to open and the swap first to close.
  enum class LegOrder { together, spot_first };
  LegOrder leg_order = LegOrder::together;
  // A balancing pass ends with de-leveraging near the liquidation price and
  // the margin re-split.
  bool deleverages = true;
};

inline constexpr MarginRules USDT_MARGIN{true, true, MarginRules::LegOrder::together, true};
// Coin-margined: both legs at 1, equal value, the spot leg first to open
// and the swap first to close, no de-leveraging (a 1x coin-margined short
// carries its own collateral).
inline constexpr MarginRules COIN_MARGIN{false, false, MarginRules::LegOrder::spot_first, false};

// An init error of the class: its text, log key and code.
struct InitError {
  std::string_view text;
  std::string_view log_key;
  int code;
};

// The values that belong to one product class.
struct ClassRules {
  InitError init_error;
  // The balancing's tolerance of unequal legs (a ratio of the short's side).
  double auto_balance_ratio = 0.01;
  one_click_accounts::SetUpRules set_up;
  one_click_accounts::RaiseRules raise;
  // The end of a close-only run: the money moved back to spot (or not) and
  // the figures cleared once that is confirmed.
  one_click_accounts::ReturnRules wind_down;
  spot_swap_booking::BookingRules booking = spot_swap_booking::BINANCE_USDT_BOOKING;
  // How the balancing sizes the excess in direction low: whether it must
  // reach `min_multiple` minimum orders (else one) and whether its sheets
  // round down (else to the nearest).
  bool low_excess_by_multiple = false;
  bool low_excess_rounds_down = true;
  // A USDT closing slice matched on the spot leg is the last when the spot's
  // rest after it would come to at most `min_multiple` minimum orders (else one).
  bool spot_last_by_multiple = false;
  // How funding is collected, when not as the exchange collects it.
  std::optional<one_click_first_gen::FundingRules> funding;
};

// The values both USDT-margined classes start from: their init error (code
// 10012) and a balancing tolerance of 0.3 %.
ClassRules usdt_class_rules();
// The values both coin-margined classes start from: their init error (its
// text alone), the engine's balancing tolerance, the whole investment on
// spot with nothing moved at the set-up, the raise or the end, and funding
// by the hour in the coin.
ClassRules coin_class_rules();

// Whether a leg's check of a size or a balance let the order through; a
// retry, a log or a common refusal says no, without a word.
asio::awaitable<bool> leg_allows(asio::awaitable<void> check);

// The best price of a side of the leg's cached book, whatever its age; none without one.
std::optional<double> best_of(const hedging_base::HedgeLeg& leg, bool ask);
// The mid of the leg's cached book; none without both sides.
std::optional<double> mid_of(const hedging_base::HedgeLeg& leg);

class SpotSwapHedge : public one_click_first_gen::FirstGenOneClick {
 public:
  // `market` is the pairs' exchange ("okex" for OKX, else Binance).
  SpotSwapHedge(Json params, std::weak_ptr<StrategyMaster> master, std::string_view market,
                const MarginRules& margin, ClassRules rules);

  const MarginRules margin;
  const ClassRules rules;

  // ==== init ====
  // The balancing tolerance, the engine's init, then the swap leg's
  // leverage (the spot leg's is 1) on the hedge and its order objects and
  // the sizing; a refusal of the engine passes on, any other error is the
  // class's init error.
  asio::awaitable<void> init(bool is_continue = false) override;
  // The legs' leverages and the sizing, once the engine's init has set the direction.
  void settle_legs();

  // ==== the start and the end ====
  // The class's preparation of the accounts; false with `stop_params` saying why.
  asio::awaitable<bool> account_step() override;

  // ==== the raise ====
  asio::awaitable<void> change_open_trade(double change) override;

  // ==== funding ====
  // Funding paid in the coin is kept as coin not yet sold; in the quote
  // currency it is the configuration's booking.
  void book_funding(double income) override;
  // The coin kept unsold, sold (spot_swap_hedge_coin_income.cpp): one sale
  // under the order lock, skipped while the lock is held, a balancing pass
  // runs or the run is down, and freed on every way out. Once the unsold coin, cut to the spot pair's
  // places, reaches `min_multiple` spot minimums and a thousandth of the
  // investment, it is moved from the swap account to spot, bounded and
  // confirmed (an unknown move is told and sells nothing), and what the move
  // brought is sold at market at the spot bid; the proceeds net of the fee go
  // to the funding income and the spot leg's currency, the coin sold comes
  // off the unsold coin, and the status record is handed off.
  asio::awaitable<void> sell_fund_income();
  // The periodic sale's pass: a failed sale is told as one process error,
  // and no periodic sale runs again in this run.
  asio::awaitable<void> sell_fund_income_thread();
  // The periodic sale as a process ("sell_fund_income"), its first pass one
  // interval after the start.
  asio::awaitable<void> fund_sale_process();
  // The engine's processes, and the periodic sale when funding comes in the coin.
  void start_processes() override;
  // The engine's funding pass; with funding in the coin, a sale after it.
  asio::awaitable<void> fund_income_pass() override;
  double fund_income_sell_interval = 60;
  bool fund_sale_failed = false;

  // ==== the record's figures (spot_swap_hedge_balance.cpp) ====
  // Each figure by the margin: the USDT margin's here, the coin margin's
  // (spot_swap_hedge_coin_income.cpp) with everything it holds in the coin
  // valued at the spot leg's prices.
  // The value and net income at both legs' book mids, stored; while a leg
  // has no usable mid, or before a direction is set, the stored pair stands.
  std::pair<double, double> get_now_currency_and_net_income() const override;
  // The funding collected.
  double get_total_income() const override;
  // The quote currency both legs hold beyond their open value over their leverage.
  double get_left_trade() const override;
  // One settlement's funding in the quote currency: the engine's for USDT;
  // the coin at the spot bid (else the spot leg's open price), 0 before a
  // direction is set.
  std::optional<double> get_fund(double fund) const override;
  // The capital in use: the engine's for USDT; what the spot leg spent.
  double get_total_use() const override;
  // The last day's funding: the engine's for USDT; its coin at the spot bid
  // (else the spot leg's open price).
  double get_income_24H(std::int64_t now_seconds) const override;
  // The coin margin's value and net income: the spot coin, the short's gain
  // in coin at the swap mid, both legs' coin fees and the unsold funding coin
  // at the spot mid, the fee cost and the funding sold added; the stored pair
  // stands without both mids above 0 or a direction.
  std::pair<double, double> coin_now_currency_and_net_income() const;
  // The funding sold and the unsold coin at the spot bid (without one, what was sold).
  double coin_total_income() const;
  // The spot leg's currency not yet spent, at 2 places, never below 0.
  double coin_left_trade() const;
  spot_swap_booking::Places figure_places() const;
  // The legs by role as the record's figures read them; none before a direction is set.
  struct FigureLegs {
    const hedging_base::HedgeLeg& swap;
    const hedging_base::HedgeLeg& spot;
    const one_click_hedge::LegFigures& swap_figures;
    const one_click_hedge::LegFigures& spot_figures;
  };
  std::optional<FigureLegs> figure_legs() const;

  // ==== openings and closings (spot_swap_hedge_trade.cpp) ====
  // One slice opened: the value of one order within the legs' minimums,
  // budgets and free balances, the spot leg making up for the coin the
  // short holds beyond it, the legs' limits and balances, the swap account
  // made ready before the first opening, the announcement, then both legs.
  asio::awaitable<void> open_slice(one_click_hedge::Decision decision);
  // One slice closed: the order value at the swap's price, at least
  // `min_multiple` of the larger minimum, the whole position when little
  // would stay; within what the accounts hold free. `price_types` (swap,
  // spot) replace the close price types; `send_notice` false keeps the
  // announcement back. In close-only mode a flat leg ends the run.
  asio::awaitable<void> close_slice(one_click_hedge::Decision decision,
                                    std::optional<std::pair<std::string, std::string>> price_types = std::nullopt,
                                    bool send_notice = true);
  // The coin margin's slice (spot_swap_hedge_coin.cpp): the spot buy's value
  // within the minimums, the spot leg's budget and free quote, the value the
  // short holds beyond the coin added; the coin bought moved to the swap
  // account, then the swap sold for the value bought less that excess.
  asio::awaitable<void> open_coin_slice(one_click_hedge::Decision decision);
  // The coin a spot buy bought moved to the swap account, bounded and
  // confirmed by the spot coin total: the amount moved, or none with the
  // unknown move and the imbalance told and a balancing asked for. Where one
  // account holds both legs (no money moves), the amount bought, untouched.
  asio::awaitable<std::optional<double>> move_coin_to_swap(const Json& bought);
  // Coin an opening bought whose move to the swap account was never
  // confirmed: it may still lie on spot, where the balancing, which reads
  // the swap account, would not see it. The next pass moves it first.
  double unmoved_spot_coin = 0;
  // The unmoved coin still on spot moved to the swap account, bounded and
  // confirmed; false while it stays unknown (the pass then measures nothing).
  asio::awaitable<bool> move_unmoved_coin();
  // `coin` moved from spot to the swap account, bounded and confirmed by the
  // spot coin total: the amount moved, or none with the unknown move told.
  asio::awaitable<std::optional<double>> push_coin_to_swap(double coin);
  // `coin` moved between the legs' accounts, told first, bounded and confirmed
  // by the spot coin total (`spot_total` as read before): the amount moved,
  // or none with `unknown` and the imbalance told and a balancing asked for.
  asio::awaitable<std::optional<double>> transfer_coin(hedging_base::HedgeLeg& from, hedging_base::HedgeLeg& to,
                                                       double coin, std::optional<double> spot_total,
                                                       const one_click_accounts::Line& unknown);
  // The coin margin's closing slice: the contracts of the order value (the
  // whole short near its end), bought back; the coin that freed moved back
  // to spot, bounded and confirmed by the spot coin total, then sold with
  // its share of unsold funding coin.
  // In close-only mode the run ends once a closing round left a leg flat.
  void end_close_only_when_flat();
  asio::awaitable<void> close_coin_slice(one_click_hedge::Decision decision,
                                         std::optional<std::pair<std::string, std::string>> price_types,
                                         bool send_notice);
  // `amount` of coin moved from the swap account to spot (all it holds when
  // the short is gone and it falls short of `amount` and `least_sale`): the
  // amount moved, or none with the unknown move told. Where one account
  // holds both legs, `amount` at once (none when nothing), nothing read or moved.
  asio::awaitable<std::optional<double>> move_coin_to_spot(double amount, double least_sale);
  // A coin move not known to have arrived: the line, the imbalance, and a balancing asked for.
  void tell_unhedged(const one_click_accounts::Line& unknown, double coin);
  asio::awaitable<void> _open_high(one_click_hedge::Decision decision) override;
  asio::awaitable<void> _close_high(one_click_hedge::Decision decision) override;
  asio::awaitable<void> _open_low(one_click_hedge::Decision decision) override;
  asio::awaitable<void> _close_low(one_click_hedge::Decision decision) override;
  // Before the first opening: Binance reads the swap's position mode (none:
  // a pause and no opening) and switches it to cross margin (refused: the
  // run ends); OKX checks the account mode (refused: the run ends).
  asio::awaitable<bool> prepare_first_opening(const one_click_hedge::Roles& legs);

  // ==== balancing steps (spot_swap_hedge_balance.cpp) ====
  // The status record; the legs read and measured by the margin (the coin
  // margin's in balance_coin), the verdict told, the excess corrected when
  // allowed, the position re-read when equal; then, for a margin that
  // de-leverages, the de-leveraging and the margin re-split on the distance
  // it measured.
  asio::awaitable<void> balance_cycle() override;
  // The short and the coin against it (on spot, or on the swap account for
  // the coin margin) read afresh, up to
  // `max_auto_check_retry_number` more times `auto_check_sleep_interval`
  // apart while one side reads 0 and the short is recorded open; none when a
  // reading failed, the run stopped, or a close-only run holds no short.
  struct LegReadings {
    double short_total = 0;
    double coin_total = 0;
  };
  asio::awaitable<std::optional<LegReadings>> read_legs();
  // USDT: the legs compared and the verdict, the excess sized in the sheets
  // of the leg that holds it at its order price.
  struct Measurement {
    spot_swap_margin::Comparison comparison;
    spot_swap_margin::Verdict verdict;
  };
  asio::awaitable<Measurement> measure_usdt(const LegReadings& readings);
  // The "positionImbalance" line of unequal legs, through the primary leg.
  void tell_imbalance(const spot_swap_margin::Comparison& comparison);
  // One market close of the excess on the leg that holds it at its book's
  // rounded mid; a fill booked, its fees awaited, then the status record.
  asio::awaitable<void> close_excess(const spot_swap_margin::Verdict& verdict);
  // A leg's mid price from its cached book, at `places` (none: unrounded);
  // none while the book lacks a side.
  static std::optional<double> reference_of(const hedging_base::HedgeLeg& leg, std::optional<std::int64_t> places);
  // One market close of `sheet` on the swap (a buy-back) or the spot leg (a
  // sale) at `price`, announced; a fill booked by `book`, the leg's close
  // settled and told, its fees awaited, then the status record handed off.
  // False when nothing filled.
  using CloseBooking = std::function<void(const spot_swap_booking::Legs& booked, const Json& response)>;
  asio::awaitable<bool> close_at_market(bool on_swap, double price, double sheet, const CloseBooking& book);
  // The coin margin's pass (spot_swap_hedge_coin_balance.cpp): the short and
  // the swap account's coin read, both valued at the swap's mark price (its
  // rounded mid without one) and the verdict told; when allowed, the excess
  // short bought back, or the excess coin moved to spot, bounded and
  // confirmed, and sold there; the position re-read when equal.
  asio::awaitable<void> balance_coin();
  // `sheet` contracts of the short bought back at `price`, the coin they
  // gained kept on the swap leg as coin held.
  asio::awaitable<void> buy_back_excess(double price, double sheet);
  // `coin` moved from the swap account to spot (at most what it holds free)
  // and, once known to be there, sold at `price` within the spot's free coin
  // when at least `spot_min`, unsold funding coin booked first.
  asio::awaitable<void> sell_excess(double price, double coin, std::optional<double> spot_min);
  int max_auto_check_retry_number = 10;
  double auto_check_sleep_interval = 1;
  // While a run is up and the short is open within `decrease_ratio` of its
  // liquidation price (its distance rounded to 4 places): one slice of both
  // legs closed at market (a failure told as "closeError"), the spot's spare
  // quote currency moved to the swap account, a pause. A stop ends it on
  // either side. The last distance measured, none when none was.
  asio::awaitable<std::optional<double>> deleverage();
  // When the distance exceeds 1 / the swap leverage by more than
  // `decrease_ratio`: the spot account's excess over its share by leverage
  // moved to the swap account when larger than the legs' minimum order value.
  asio::awaitable<void> resplit(std::optional<double> now_ratio);
  // `amount` (capped by the spot's free quote, cut to the hedge's places)
  // moved from spot to the swap account when above `threshold`, and booked
  // on both legs once the move is confirmed.
  asio::awaitable<void> top_up_swap(double amount, double threshold);
  // The legs' open figures brought in line with the accounts: a leg recorded
  // empty or below one minimum clears the other (no read); else the short and
  // the spot coin read afresh, a one-sided position refused (a line, a 3 s
  // pause, false), and each leg that differs rewritten at its open price;
  // the coin margin reads both legs from the swap account (sync_coin_position).
  // False: the figures may not follow the accounts.
  asio::awaitable<bool> sync_position();
  // The coin margin's re-read (spot_swap_hedge_coin_balance.cpp): both legs
  // read from the swap leg's account, the short giving the swap leg and the
  // account's coin, less the short's unrealised result and its gain between
  // the recorded and the entry price, the spot leg; incomplete readings and a
  // one-sided position refused with a 3 s pause. `spot_min`: the spot leg's
  // minimum at its open price.
  asio::awaitable<bool> sync_coin_position(double spot_min);
  // A one-sided position (a short without coin, or coin above `spot_min`
  // without a short) told on the local log after a 3 s pause: true.
  asio::awaitable<bool> one_sided(double short_total, double coin_total, double spot_min);
  // A leg's figures rewritten to what the account holds, told on the local log first.
  static void rewrite_open(const hedging_base::HedgeLeg& leg, one_click_hedge::LegFigures& booked, double sheet,
                           double coin, double currency);
  double auto_decrease_sleep_interval = 1;

  // Shares of the remaining budget and of the free balance an opening may use,
  // the age of a balance the first test accepts (s), and the pause after an
  // unread position mode before the first opening (s).
  // The multiple of a leg's minimum order a slice must reach.
  double min_multiple = 2;
  double left_use_ratio = 0.99;
  double balance_use_ratio = 0.95;
  std::int64_t balance_update_interval = 30;
  double first_open_mode_pause = 30;

 protected:
  // A sizing by role: the budget on the swap or the spot leg, in sheets or value.
  struct RoleSizing {
    lib::decimal_util::Value swap_sheet, spot_sheet, swap_trade, spot_trade;
    bool down = false;
  };
  leg_sizing::LegSizingResult equal_by_role(const one_click_hedge::Roles& legs, double swap_price, double spot_price,
                                            const RoleSizing& by_role) const;
  static lib::decimal_util::Value swap_of(const one_click_hedge::Roles& legs,
                                          const leg_sizing::LegSizingResult& sized);
  static lib::decimal_util::Value spot_of(const one_click_hedge::Roles& legs,
                                          const leg_sizing::LegSizingResult& sized);
  // A round's legs by role (the swap leg sells to open, the spot leg buys),
  // placed through the shared round (common/pair_round) in the margin's
  // order; each leg's fees are read back in a task of their own.
  using LegPlan = pair_round::LegPlan;
  using Role = pair_round::Role;
  struct Round : pair_round::Round {
    std::vector<leg_task::StartedLeg> fee_tasks;
  };
  // The round's legs in the margin's order, each booked and its fees started;
  // between "start" and "finish", the fees awaited, then the status record.
  asio::awaitable<void> place_round(Round& round);
  asio::awaitable<void> book_leg(LegPlan& plan, Json response, bool is_send_info, Round& round);
  // The round's fee reads awaited, then the status record when there were any.
  asio::awaitable<void> settle_fees(Round& round);
  static bool filled(const Json& response) { return pair_round::filled(response); }
  spot_swap_booking::Accounting booking_accounting() const;

  asio::awaitable<bool> admit_run() override;
  runtime::run_steps::Steps wind_down_steps(HedgeRun& run) override;
  // The failure told through the primary leg as a process error, and the
  // run's end reported to the runner as a stop carrying that error.
  asio::awaitable<void> report_failure(std::exception_ptr failure) override;
};

}  // namespace dao_v2::strategy::common::spot_swap_hedge
