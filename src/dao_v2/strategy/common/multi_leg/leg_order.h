// The leg order loop of the multi-leg strategies (the arbitrages, the hedges,
// the triangle): one leg of a trade carried through to the end on its order
// object. Each pass prices the next order from the leg's book, sizes it from
// what is still missing, checks the pair's limits (and, where the member asks,
// the spread and the balance), places it, watches it once a second, cancels it
// when it must, and adds its fill to the run's totals; the next pass orders
// the remainder. The members of the family differ only in the rules below.
//
// What the loop never does, whatever the member: place anew while the last
// placement's outcome is unknown (the order object resolves it by its client id),
// retry a failing placement without end, or leave an order it lost sight of
// live and unbooked (it is cancelled and read before the run ends).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/common/spread_check.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::runtime::core {
class Core;
}

namespace dao_v2::strategy::common::leg_order {

using dao_v2::common::order_base::FilledOrder;
using dao_v2::common::order_base::OrderPtr;
using lib::Json;

// Failed placements of one pass before the run gives up.
inline constexpr std::int64_t PLACE_FAILURE_LIMIT = 10;
// Seconds a cancel of an order the loop lost sight of may take.
using dao_v2::common::handler_order::SETTLE_SECONDS;

// One leg run: the order object, the starting price (kept while the book has
// none on the side read), the direction and the target. The target is
// `sheet` when given, else `amount` (coins), else `trade` (quote value).
struct LegRun {
  OrderPtr one_order;
  Json price = nullptr;
  bool is_bid = false;
  bool is_close = false;
  Json amount = nullptr;
  Json trade = nullptr;
  Json sheet = nullptr;
  std::string price_type = "limit";
  // Round a size converted from `amount` or `trade` down, or up.
  bool is_down = false;
  bool is_up = false;
};

// The size of a leg run, in one or more units: `sheet` (the exchange's
// quantity) decides when given, else `amount` (coins), else `trade` (quote
// value); `is_down` rounds a converted size down.
struct LegSize {
  Json amount = nullptr;
  Json trade = nullptr;
  Json sheet = nullptr;
  bool is_down = false;
};

// A run of `size` on `one_order`.
LegRun leg_run(OrderPtr one_order, Json price, bool is_bid, bool is_close, const LegSize& size,
               std::string price_type);

// What a `sheet` given to an opening intent counts for, beside the unit the
// opening is sized by (coins when the leg sizes by amount, else quote value).
enum class OpeningSheet {
  first,       // it decides whenever given
  when_alone,  // it decides only without the opening's own unit
  never,       // it is dropped
};

// The size a leg intent runs for, or none when it has nothing to run. A
// `sheet` is first cut down to the leg's places. A closing keeps all three
// (the run takes sheet, then amount, then trade); an opening keeps its own
// unit alone (`amount` when `equal_amount`, else `trade`), with the sheet as
// `opening_sheet` says. `is_down` passes as given.
std::optional<LegSize> select_target(const dao_v2::common::order_base::OrderBase& leg, bool is_close,
                                     bool equal_amount, LegSize size, OpeningSheet opening_sheet);

// The totals of a run.
struct LegResult {
  Json order_id = nullptr;  // the last order placed
  Json sheet = 0;
  Json amount = 0;
  Json price = 0;  // average fill price; the integer 0 without a fill
  Json fee = 0;
  Json use = 0;
  Json rebate = 0;
  // Ended because the pair's limits refused the remainder, and no size was
  // cut to the free balance on the way.
  bool is_finish = false;
  std::vector<FilledOrder> order_list;
  // The run ended in an error (the owner was told); not part of the record.
  bool failed = false;
  // That error as the host was told it (its log key; null without one) and
  // its text: a refused placement's own text where the exchange gave one.
  Json error_key = nullptr;
  std::string error;
  // The fee ratio of the last order placed (null: none); a size was cut to
  // the free balance; the run ended or gave an order up because of the stop.
  Json fee_ratio = nullptr;
  bool cut = false;
  bool stopped = false;
  // An order's outcome stayed unknown (its placement's answer lost, or its
  // fill unread): nothing more went out for the leg.
  bool unknown = false;
  // The resting order was withdrawn because `yields_after_look` asked it.
  bool gave_way = false;

  // {"order_id", "sheet", "amount", "price", "fee", "use", "rebate",
  // "is_finish"} and, with `with_order_list`, "order_list" (each as
  // {"order": its record, "price": the price it was placed at}).
  Json to_json(bool with_order_list = true) const;
};

// How a member of the family runs the loop.
struct LegRules {
  // Raises LogException when the spread no longer holds; tested before each
  // placement and at each poll of a resting order. Empty: no spread check.
  std::function<void()> check_ratio;
  // The direction's balance check before each placement.
  bool check_balance = false;
  // The free-balance cap of a repeated attempt applies to "maker" too.
  bool cap_maker = true;
  // A refusal after part of a "maker" leg filled goes on as "limit".
  bool maker_falls_back = false;
  // ... and counts the attempts afresh, so the stop test waits one attempt.
  bool recount_on_fall_back = true;
  // A refusal of a "limit" or "market" order ends the run (else it is placed).
  bool refusal_ends_taker = true;
  // The order object's stop ends a "maker" leg too.
  bool check_end_for_maker = true;
  // The watch cancels at once by the caller's price type (else the current one).
  bool cancel_by_first_type = false;
  // The placement's own host line names the leg.
  bool caption_placement = true;
  // One order that rests at the run's own price as given (the verb of its
  // price type, no slip, no working price from the book; `place` when given)
  // for the whole remainder: never priced anew, nor cancelled for a moved
  // book or as a taker after one look. It gives way only to `check_ratio` or
  // the stop, and the run ends once it has finished, whatever it filled.
  bool rest_once = false;
  // With `rest_once`: asked after each look that did not find the order
  // finished; true withdraws it in that same pass (the result's `gave_way`).
  // An order that look found finished ends the run as the venue left it.
  std::function<bool()> yields_after_look;
  bool auto_repay = false;
  // The borrow flag of the next sell, from the remaining size and the pass
  // (1 for the first); empty: the order carries none.
  std::function<asio::awaitable<bool>(Json now_sheet, std::int64_t pass_number)> auto_borrow;
  // The host log key of a stop refusal; null keeps its line local.
  Json stop_log_key;
  // The prefix format of the leg's lines; empty: the direction's own words.
  std::string prefix;
  std::string start_text = "%s 程序开启";
  // The start line also names the starting price ("%s ... %s").
  bool start_names_price = false;
  std::string order_error_text = "下单出错\n%s";
  std::string check_error_text = "检查订单出错，\n%s";
  // The host log key and type of an error while an order is watched or settled.
  std::string check_error_key;
  std::string check_error_type;
  std::int64_t place_failure_limit = PLACE_FAILURE_LIMIT;
  double settle_seconds = SETTLE_SECONDS;
  // The first attempt of the run whose stop test counts (1: the stop is
  // heeded before anything is placed).
  std::int64_t stop_from_attempt = 2;
  // ... counted in passes (orders) instead of attempts, so that a first
  // order retried while the strategy stops still goes out.
  bool stop_by_pass = false;
  // The limits refusal that ends the run goes to the host too.
  bool tell_limit_refusal = false;
  // A placement answered as a success that names no order is told
  // ("createOrderResponseError") and ends the run as an unknown outcome;
  // else it is taken as any other answer of its code.
  bool tell_idless_answer = false;
  // ... and is an error of the strategy too, with the owner told of the
  // unknown outcome through its flag alone.
  bool idless_answer_fails = false;
  // A "limit" or "market" order is cancelled at its first look; else only
  // the stop, the spread or a moved price cancels it.
  bool cancel_taker_at_once = true;
  // A "limit" order that finished with nothing filled makes the next pass "market".
  bool unfilled_limit_goes_market = true;
  // ... only when the caller asked for "limit" (not for a maker gone on as "limit").
  bool market_by_first_type = false;
  // A refusal that names no order, neither its id nor a client id to look
  // it up by, does not prove that nothing was placed: its outcome is unknown
  // and nothing more goes out (else it is placed again).
  bool unnamed_refusal_unknown = false;
  // The relay code of a refusal for a price outside the exchange's limits:
  // once refused with it, the run prices at the plain book price (both
  // hooks below are told so). None: no such code.
  std::optional<std::int64_t> out_of_limit_code;
  // The reference price of the next order of `price_type` from the book
  // (`old_price` without one); empty: the order object's own price.
  std::function<Json(Json old_price, const std::string& price_type, bool out_of_limit)> reference_price;
  // The price `place` sends for the reference price; empty: the reference as it is.
  std::function<Json(Json reference, const std::string& price_type, bool out_of_limit)> order_price;
  // A look that reads nothing while not stopping settles the order (for an
  // order object whose reads give up after a bound).
  bool settle_unread = false;
  // Places one order of `price_type` at `price` as priced, after its host
  // line (`caption`: the leg's prefix); empty: the order object's placement.
  std::function<asio::awaitable<dao_v2::common::order_base::PlacementOutcome>(
      Json price, Json sheet, std::string price_type, std::string caption)>
      place;
  // The fee ratio of an order of `price_type`, read as it is placed; empty: none.
  std::function<Json(const std::string& price_type)> fee_ratio;
  // The fill of a finished order with that ratio; empty: the order object's own.
  std::function<dao_v2::common::order_base::OrderFill(const model::order_model::Order& order, const Json& price,
                                                       const Json& fee_ratio)>
      fill;

  LegRules();
};

// The two legs of a spread trade. The leg ordered first checks the spread
// (`check_ratio`, empty: none) and the balance before each placement, may
// rest as "maker" (never cut to the free balance, nor ended by the order
// object's stop) and goes on as "limit" when refused after part of it filled.
LegRules priority_rules(std::function<void()> check_ratio);
// The leg ordered second (or legs placed at once) has neither check nor
// fall-back, and the caller's price type decides whether the watch cancels at once.
LegRules following_rules();

// The leg verbs, X(name, is_bid, is_close, price type): the side, opening or
// closing and the price type are in the name (open long and close short
// buy). The priority leg's twelve run on priority_rules, the following
// leg's eight (no "maker") on following_rules.
#define LEG_ORDER_PRIORITY_VERBS(X)               \
  X(one_maker_open_long, true, false, "maker")    \
  X(one_maker_close_long, false, true, "maker")   \
  X(one_taker_open_long, true, false, "limit")    \
  X(one_taker_close_long, false, true, "limit")   \
  X(one_market_open_long, true, false, "market")  \
  X(one_market_close_long, false, true, "market") \
  X(one_maker_open_short, false, false, "maker")  \
  X(one_maker_close_short, true, true, "maker")   \
  X(one_taker_open_short, false, false, "limit")  \
  X(one_taker_close_short, true, true, "limit")   \
  X(one_market_open_short, false, false, "market") \
  X(one_market_close_short, true, true, "market")
#define LEG_ORDER_FOLLOWING_VERBS(X)              \
  X(two_taker_open_long, true, false, "limit")    \
  X(two_taker_close_long, false, true, "limit")   \
  X(two_market_open_long, true, false, "market")  \
  X(two_market_close_long, false, true, "market") \
  X(two_taker_open_short, false, false, "limit")  \
  X(two_taker_close_short, true, true, "limit")   \
  X(two_market_open_short, false, false, "market") \
  X(two_market_close_short, true, true, "market")

// What the loop reads and writes of its strategy.
struct LegOwner {
  // True once the strategy is stopping.
  std::function<bool()> stopping;
  // Marks the strategy's program error.
  std::function<void()> fail;
  // The pause between tries and looks: the strategy's sleep, which its stop
  // ends at once. Empty: a plain wait on the process's clock.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  // A placement whose outcome stays unknown: the owner tells the host and
  // marks it. Empty: reported as an order error, and `fail`.
  std::function<void()> unknown = {};
};

// A LegOwner's sleep on `core`, which outlives the run.
std::function<asio::awaitable<void>(std::chrono::milliseconds)> core_sleep(runtime::core::Core& core);

// The direction's words for the leg's lines: "%s 买入开多" and so on.
std::string direction_prefix(bool is_bid, bool is_close);

// Runs one leg to its end. Refusals and the errors of placing and watching
// end the run with the totals so far; what escapes comes from outside them.
asio::awaitable<LegResult> run_leg(LegRun run, LegRules rules, LegOwner owner);
// A run with nothing to do: its start and end lines, and nothing done.
LegResult idle_leg(const LegRun& run, const LegRules& rules);

// The spread test, shared with the order objects.
using dao_v2::common::spread_check::Compare;
using dao_v2::common::spread_check::check_spread;
using dao_v2::common::spread_check::default_compare;

}  // namespace dao_v2::strategy::common::leg_order
