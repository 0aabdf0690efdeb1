// The leg order loop: passes (one order each, for the remainder), attempts
// inside a pass (until an order stands), and the watch of the standing order.
#include "dao_v2/strategy/common/multi_leg/leg_order.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/runtime/core.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::leg_order {

namespace lk = conf::log_key;
using dao_v2::common::base_conf::value_json;
using dao_v2::common::order_base::OrderBase;
using dao_v2::common::order_base::OrderFill;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using exceptions::log_exception::LogException;
using exceptions::retry_exception::RetryException;
using lib::decimal_util::Value;
using model::order_model::Order;

namespace {

// The texts with %s go through lib::pyformat, so the number and order of placeholders must match
// the arguments at each use. STOP_TEXT takes none and is used as it stands.
constexpr std::string_view STOP_TEXT = "程序暂停，下单程序结束";
constexpr std::string_view END_TEXT = "%s 程序结束";
constexpr std::string_view DONE_TEXT = "%s 剩余数量 %s，下单完成";
constexpr std::string_view GIVE_UP_TEXT = "下单 %s 次均未成功";
constexpr std::string_view UNKNOWN_TEXT = "下单结果未知，客户端订单号 %s";
constexpr std::string_view UNSETTLED_TEXT = "订单 %s 撤单后仍无法确认";
constexpr std::string_view FILL_UNKNOWN_TEXT = "订单 %s 已结束但成交数量未知";
constexpr std::string_view IDLESS_ANSWER_TEXT = "创建订单时，返回信息有误";

// A value that yields no number counts as 0 here, so a caller for whom null must not mean "nothing
// left" has to test the type first, as place_pass does for the remainder.
double number(const Json& value) { return lib::number_util::get_number(value).value_or(0); }

// a ± b rounded to `places`; two integers stay an integer.
Json rounded_sum(const Json& a, const Json& b, double sign, int places) {
  // The totals start as the integer 0, so whole-number fills keep them integers in the record: a
  // target of 10 less 4 filled gives the integer 6.
  if (a.is_number_integer() && b.is_number_integer()) {
    return Json(a.get<std::int64_t>() + static_cast<std::int64_t>(sign) * b.get<std::int64_t>());
  }
  // Rounding removes binary noise before it can reach an order size: 0.3 less 0.1 comes out as
  // 0.19999999999999998 in doubles and as 0.2 here.
  return lib::number_util::digits_round(Json(number(a) + sign * number(b)), Json(places));
}

// A pair without a stated precision is rounded to 8 places.
int places_of(const std::optional<std::int64_t>& places) { return static_cast<int>(places.value_or(8)); }

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// The loop catches everything, and cancellation arrives as an exception too. Each handler calls
// this first, so that a cancelled run unwinds to its caller instead of being reported as a failed
// leg.
void rethrow_cancellation(const std::exception_ptr& error) {
  if (error && lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
}

// Made by a plain function: GCC 12 warns falsely when a coroutine makes these tasks itself.
asio::awaitable<std::optional<Order>> cancel_within(OrderBase& order, Json order_id, double seconds) {
  return order.cancel_one_order(std::move(order_id), true, std::nullopt, nullptr, seconds);
}

// One run's state; it lives in run_leg's frame for the length of the run.
class Loop {
 public:
  // order_ refers into the object held by run_, so it must be initialised from run_ (the parameter
  // has been moved from by then), and run_ must stay declared before it.
  Loop(LegRun run, LegRules rules, LegOwner owner)
      : run_(std::move(run)), rules_(std::move(rules)), owner_(std::move(owner)), order_(*run_.one_order) {
    order_price_ = run_.price;
    now_price_type_ = run_.price_type;
    // A prefix given by the rules is a format too: its one placeholder takes the order object's
    // name.
    const std::string format = rules_.prefix.empty() ? direction_prefix(run_.is_bid, run_.is_close) : rules_.prefix;
    prefix_ = lib::pyformat(format, order_.name);
  }

  // Alternates placing and watching until something closes open_. At most one order is live at a
  // time, because watch returns once its order is booked, settled or given up as unresolved, and
  // the last of these also closes open_. With rest_once a single round is run.
  asio::awaitable<LegResult> go() {
    log_start();
    while (open_) {
      const Json order_id = co_await place_pass();
      if (order_id.is_null()) break;
      co_await watch(order_id);
      if (rules_.rest_once) break;
    }
    co_return finish();
  }

  // Gives the same lines and record as a real run with all totals at 0; is_finish stays false
  // because nothing set it.
  LegResult idle() {
    log_start();
    return finish();
  }

 private:
  void log_start() const {
    if (rules_.start_names_price) {
      lib::log_util::info(lib::pyformat(rules_.start_text, prefix_, run_.price));
    } else {
      lib::log_util::info(lib::pyformat(rules_.start_text, prefix_));
    }
  }
  // Without an owner callback the run counts as not stopping.
  bool stopping() const { return owner_.stopping && owner_.stopping(); }
  asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    if (owner_.sleep) {
      co_await owner_.sleep(duration);
    } else {
      co_await runtime::core::Clocks().wait(duration);
    }
  }
  void fail() {
    failed_ = true;
    if (owner_.fail) owner_.fail();
  }
  int amount_places() const { return places_of(order_.amount_precision); }
  int asset_places() const { return order_.asset_precision; }
  bool maker() const { return now_price_type_ == "maker"; }
  bool ends_by_order_stop() const { return !maker() || rules_.check_end_for_maker; }

  void report_error(const Json& log_key, const std::string& format, const std::string& message,
                    const std::string& log_type = "processError") {
    // The result keeps the first error of the run, since later ones are often its consequence, for
    // example a failed settle after a failed look. Each of them still goes to the host below.
    if (error_key_.is_null()) {
      error_key_ = log_key;
      error_ = message;
    }
    order_.send_log(log_key, std::string(), log_type, Json{{"error", message}}, lib::pyformat(format, message));
  }
  void report_check_error(const std::string& message) {
    report_error(Json(rules_.check_error_key), rules_.check_error_text, message, rules_.check_error_type);
  }

  // The reference price of the next order (or of a resting one's moved book).
  asio::awaitable<Json> reference_price() {
    // The last order price is handed in as the fallback for a book with nothing on the side read.
    // Both callers skip this for a rest_once run, whose price stays as given.
    if (rules_.reference_price) co_return rules_.reference_price(order_price_, now_price_type_, out_of_limit_);
    co_return co_await order_.get_price(order_price_, run_.is_bid, now_price_type_);
  }

  // What is still missing, in sheets.
  Json remainder() const {
    // The target is reduced in its own unit and converted only afterwards, at the current price. A
    // trade of 1000 with 400 used leaves 600, which becomes sheets at the price of the next order,
    // so earlier fills at other prices do not distort what is left.
    if (!run_.sheet.is_null()) return rounded_sum(run_.sheet, total_sheet_, -1, amount_places());
    Json now_amount = nullptr;
    Json now_trade = nullptr;
    if (!run_.amount.is_null()) {
      now_amount = rounded_sum(run_.amount, total_amount_, -1, asset_places());
    } else if (!run_.trade.is_null()) {
      now_trade = rounded_sum(run_.trade, total_use_, -1, asset_places());
    }
    return value_json(
        order_.cal_sheet(Value(order_price_), Value(now_amount), Value(now_trade), run_.is_down, run_.is_up));
  }

  asio::awaitable<void> check_balance(const Json& now_sheet) {
    const Value price(order_price_);
    const Value sheet(now_sheet);
    // A buy closes a short or opens a long; a sell closes a long or opens a short. Each check
    // throws when it refuses, and place_pass turns that into a refusal.
    if (run_.is_bid && run_.is_close) {
      co_await order_.check_close_short_balance(price, sheet);
    } else if (run_.is_bid) {
      co_await order_.check_open_long_balance(price, sheet);
    } else if (run_.is_close) {
      co_await order_.check_close_long_balance(price, sheet);
    } else {
      co_await order_.check_open_short_balance(price, sheet);
    }
  }

  // One pass: attempts until an order stands (its id) or the run ends (null).
  asio::awaitable<Json> place_pass() {
    // Counts the failed attempts of this pass alone, while run_number_ goes on across passes for
    // the stop test.
    std::int64_t retry_number = 0;
    bool is_first = true;
    ++pass_number_;
    while (true) {
      ++run_number_;
      std::exception_ptr error;
      try {
        if (!rules_.rest_once) order_price_ = co_await reference_price();
        Json now_sheet = remainder();
        if (!rules_.rest_once && (rules_.cap_maker || !maker())) {
          // The first attempt to reach this point in a pass goes out uncapped. Only a repeat asks
          // for the free balance, on the chance that the size was why the one before it failed.
          if (is_first) {
            is_first = false;
          } else {
            const Value max_sheet = co_await order_.get_max_free_sheet(Value(order_price_), run_.is_bid, run_.is_close);
            // With 10 missing and 7 free, 7 goes out and the rest is left to later passes.
            // is_finish_ is set to false here so that a later end cannot report the leg as
            // finished; an absent maximum leaves the size alone.
            if (!max_sheet.is_absent() && number(now_sheet) > max_sheet.to_double()) {
              now_sheet = value_json(max_sheet);
              is_finish_ = false;
              cut_ = true;
            }
          }
        }
        // Nothing left is done, whatever minimums the pair has.
        if (now_sheet.is_number() && number(now_sheet) <= 0) {
          lib::log_util::info(lib::pyformat(DONE_TEXT, prefix_, now_sheet));
          open_ = false;
          // This tests whether the optional holds a value, not whether the value is true: a false
          // left by an earlier cut stays false, and only an undecided run becomes finished.
          if (!is_finish_) is_finish_ = true;
          co_return nullptr;
        }
        try {
          // A LogException here means that the pair's limits refuse the remainder, typically a
          // rest too small to order. That ends the run normally, with neither an error nor a
          // retry.
          order_.check_open_order(Value(order_price_), Value(now_sheet));
        } catch (const LogException& e) {
          order_.send_log(Json(e.log_key), std::string(), "log", e.params, e.print_str, nullptr,
                          rules_.tell_limit_refusal);
          open_ = false;
          if (!is_finish_) is_finish_ = true;
          co_return nullptr;
        }
        bool refused = false;
        bool stop_refused = false;
        Json log_key = nullptr;
        std::string print_str;
        Json params = Json::object();
        // With stop_from_attempt at 2 the first attempt skips the stop test and the second heeds
        // it. Counted by pass, all retries of the first pass still count as 1, so the first order
        // can be retried while the strategy stops.
        const std::int64_t stop_count = rules_.stop_by_pass ? pass_number_ : run_number_;
        if (stop_count >= rules_.stop_from_attempt && stopping()) {
          log_key = rules_.stop_log_key;
          print_str = STOP_TEXT;
          refused = true;
          stop_refused = true;
        } else {
          try {
            if (rules_.check_ratio) rules_.check_ratio();
            if (rules_.check_balance) co_await check_balance(now_sheet);
          } catch (const RetryException&) {
            // The balance could not be read: the order goes out all the same.
          } catch (const LogException& e) {
            log_key = e.log_key;
            params = e.params;
            print_str = e.print_str;
            refused = true;
            // A resting run giving way before its order stood has nothing to tell the host.
            if (rules_.rest_once) log_key = nullptr;
          }
        }
        if (refused) {
          // A maker leg that has already filled in part would leave the trade lopsided if it ended
          // here, so it goes on as "limit". This can happen once per run, as the type does not
          // return to "maker", which is why looping without a pause is harmless.
          if (rules_.maker_falls_back && maker() && number(total_sheet_) > 0) {
            now_price_type_ = "limit";
            // The next attempt then counts as 1, below a stop_from_attempt of 2, so a stop that
            // caused this refusal does not refuse the fallback order as well.
            if (rules_.recount_on_fall_back) run_number_ = 0;
            continue;
          }
          // With refusal_ends_taker off, a refused "limit" or "market" order falls through and is
          // placed all the same.
          if (rules_.refusal_ends_taker || maker()) {
            order_.send_log(log_key, std::string(), "log", params, print_str);
            if (stop_refused) stopped_ = true;
            open_ = false;
            co_return nullptr;
          }
        }
        std::optional<std::string> caption = std::string();
        if (rules_.caption_placement) caption = prefix_;
        std::optional<bool> auto_borrow;
        if (rules_.auto_borrow) auto_borrow = co_await rules_.auto_borrow(now_sheet, pass_number_);
        ResolvePlan plan = ResolvePlan::until_stopped();
        plan.rounds = true;
        PlacementOutcome placed;
        // Kept apart from fee_ratio_ until an order stands: a failed attempt must not change the
        // ratio with which the last placed order is accounted.
        if (rules_.fee_ratio) placing_ratio_ = rules_.fee_ratio(now_price_type_);
        // The rules' own placement comes before both of the order object's. order_price may adjust
        // what is sent, but order_price_ keeps the reference, against which watch later measures a
        // move of the book.
        if (rules_.place) {
          Json price = order_price_;
          if (rules_.order_price && !rules_.rest_once) {
            price = rules_.order_price(order_price_, now_price_type_, out_of_limit_);
          }
          placed = co_await rules_.place(std::move(price), now_sheet, now_price_type_, caption.value_or(std::string()));
        } else if (rules_.rest_once) {
          placed = co_await order_.place_resting(order_price_, now_sheet, maker(), run_.is_bid, run_.is_close,
                                                 std::move(plan));
        } else {
          placed = co_await order_.place_resolved(order_price_, now_sheet, now_price_type_, run_.is_bid,
                                                  run_.is_close, std::move(plan), caption, rules_.auto_repay,
                                                  auto_borrow);
        }
        // Turning the state into unknown here keeps the retry path below from placing a possible
        // duplicate.
        if (placed.refused() && rules_.unnamed_refusal_unknown && !placed.client_id) {
          placed.state = PlacementOutcome::State::unknown;
        }
        if (placed.refused() && !placed.text.empty()) refusal_text_ = placed.text;
        if (placed.refused() && rules_.out_of_limit_code &&
            lib::number_util::get_int(placed.code) == rules_.out_of_limit_code) {
          // This stays set for the rest of the run, so later passes price by it too, not just the
          // retry of this attempt.
          out_of_limit_ = true;
        }
        if (placed.names_no_order && rules_.tell_idless_answer) {
          // Taken, yet nothing to follow it by: placing again could double it.
          order_.send_log(lk::CREATE_ORDER_RESPONSE_ERROR, std::string(), "error", nullptr,
                          std::string(IDLESS_ANSWER_TEXT));
          // Unlike outcome_unknown, which tells an owner that hears unknown outcomes through that
          // call alone, this path both marks the outcome unknown and fails the strategy.
          if (rules_.idless_answer_fails) {
            open_ = false;
            unknown_ = true;
            if (owner_.unknown) owner_.unknown();
            fail();
            co_return nullptr;
          }
          placed.state = PlacementOutcome::State::unknown;
        }
        if (placed.unknown()) {
          // It may stand: nothing more goes out for this leg.
          outcome_unknown(lib::pyformat(UNKNOWN_TEXT, placed.client_id));
          co_return nullptr;
        }
        if (placed.placed()) {
          cache_order_id_ = placed.order_id;
          fee_ratio_ = placing_ratio_;
          co_return placed.order_id;
        }
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        // Must come before the report, or a cancelled coroutine would be recorded as an order
        // error.
        rethrow_cancellation(error);
        report_error(lk::ORDER_ERROR, rules_.order_error_text, lib::exception_util::get_msg(error));
        open_ = false;
        fail();
        co_return nullptr;
      }
      // Nothing was placed.
      if (ends_by_order_stop() && order_.check_end()) {
        stopped_ = true;
        open_ = false;
        co_return nullptr;
      }
      // retry_number starts at 0, so with a limit of 10 the tenth failure arrives with 9 and ends
      // the run without a further pause.
      if (retry_number + 1 >= rules_.place_failure_limit) {
        report_error(lk::ORDER_ERROR, rules_.order_error_text, lib::pyformat(GIVE_UP_TEXT, retry_number + 1));
        // The host has already been sent the generic text; the result carries the exchange's own
        // reason instead, taken from the latest refusal that had one.
        if (!refusal_text_.empty()) error_ = refusal_text_;
        open_ = false;
        fail();
        co_return nullptr;
      }
      double wait = order_.retry_sleep_time;
      // Waits are short at first and then longer. With a sleep time of 1 second and a maximum of
      // 3, the first three waits last 1 second and the later ones 3.
      if (retry_number >= order_.retry_max_number) wait *= order_.retry_max_number;
      co_await pause(millis(wait));
      ++retry_number;
    }
  }

  // An order whose outcome is unknown (its placement answer lost, or its
  // fill unread): nothing more goes out for this leg, and the owner marks it
  // (without an owner that hears it, an order error and `fail`).
  void outcome_unknown(const std::string& message) {
    // Closing open_ comes first, because ordering the remainder while this order may have filled
    // could double the position. When the owner hears of it, the result has unknown set but not
    // failed.
    open_ = false;
    unknown_ = true;
    if (owner_.unknown) {
      owner_.unknown();
      return;
    }
    report_error(lk::ORDER_ERROR, rules_.order_error_text, message);
    fail();
  }

  // The only place where the totals grow, and remainder() subtracts them from the target, so each
  // finished order must be booked exactly once: a missed fill is ordered again, a double one
  // leaves the leg short.
  void book(const OrderFill& fill) {
    total_sheet_ = rounded_sum(total_sheet_, fill.sheet, 1, amount_places());
    total_amount_ = rounded_sum(total_amount_, fill.amount, 1, asset_places());
    total_use_ = rounded_sum(total_use_, fill.use, 1, asset_places());
    total_fee_ = rounded_sum(total_fee_, fill.fee, 1, asset_places());
    total_rebate_ = rounded_sum(total_rebate_, fill.rebate, 1, asset_places());
  }

  // While the leg stops, every order is cancelled at its first look: passes
  // that fill nothing end the run after as many as failed placements may.
  void note_stopping_pass(const OrderFill& fill) {
    // Counts passes in a row: any fill resets it. With a limit of 10, the tenth consecutive empty
    // pass while stopping ends the run.
    empty_stopping_passes_ = number(fill.sheet) > 0 ? 0 : empty_stopping_passes_ + 1;
    if (empty_stopping_passes_ < rules_.place_failure_limit) return;
    order_.check_end();
    stopped_ = true;
    open_ = false;
  }

  // An order the watch lost sight of: cancelled and read within the time
  // allowed, and its fill booked; false (reported) when it stays unknown.
  asio::awaitable<bool> settle(Json order_id) {
    // Ends in one of three ways: booked, finished with an unreadable fill, or unresolved. Only the
    // first returns true, and the callers place nothing more after the other two.
    bool settled = false;
    bool fill_unknown = false;
    std::exception_ptr error;
    try {
      const std::optional<Order> found = co_await cancel_within(order_, order_id, rules_.settle_seconds);
      // A finished order without a filled quantity must not pass as zero, which would have its
      // size ordered again. One marked is_empty is exempt and is booked as it stands.
      if (OrderBase::check_order_finish(found) && found->filled.is_null() && !found->is_empty) {
        fill_unknown = true;
      } else if (OrderBase::check_order_finish(found)) {
        // An order without a fill stays out of the list but is still booked, which adds nothing.
        if (number(found->filled) > 0) order_list_.push_back({*found, order_price_});
        book(rules_.fill ? rules_.fill(*found, order_price_, fee_ratio_) : order_.cal_ask_order(found, order_price_));
        settled = true;
      }
    } catch (...) {
      // The exception's own text is dropped: anything but a cancellation ends as an unsettled
      // order, reported below by its id.
      error = std::current_exception();
    }
    rethrow_cancellation(error);
    if (fill_unknown) {
      outcome_unknown(lib::pyformat(FILL_UNKNOWN_TEXT, order_id));
    } else if (!settled) {
      report_check_error(lib::pyformat(UNSETTLED_TEXT, order_id));
      fail();
    }
    co_return settled;
  }

  asio::awaitable<void> watch(Json order_id) {
    while (true) {
      bool order_state = false;
      // Set once the order has been read as finished. If accounting then throws, the handler must
      // not settle it, since that could book or list the same fill a second time.
      bool booking = false;
      std::exception_ptr error;
      try {
        // A maker gone on as "limit" is still "maker" by the first type, so under
        // cancel_by_first_type it is not cancelled at once as a taker.
        const std::string& cancel_type = rules_.cancel_by_first_type ? run_.price_type : now_price_type_;
        bool cancel = false;
        if (stopping()) {
          cancel = true;
        } else if (rules_.rest_once && yielding_) {
          cancel = true;
        } else if (rules_.rest_once) {
          // Resting: only the rules' own test makes it give way (the order
          // object tells the host of the cancel).
          try {
            if (rules_.check_ratio) rules_.check_ratio();
          } catch (const LogException&) {
            cancel = true;
          }
        } else if (rules_.cancel_taker_at_once && (cancel_type == "limit" || cancel_type == "market")) {
          // Cancelling at the first look turns the order into a single try at its price; whatever
          // it did not fill is priced anew in the next pass.
          cancel = true;
        } else if (rules_.check_ratio) {
          try {
            rules_.check_ratio();
          } catch (const LogException&) {
            cancel = true;
          }
        }
        if (!cancel && !rules_.rest_once) {
          const Json now_price = co_await reference_price();
          // Rounded to the price's places so that floating-point noise does not count as a move.
          // An order at 100.0 with the reference now at 100.1 is cancelled and priced again in the
          // next pass.
          const Json moved = lib::number_util::digits_round(Json(number(now_price) - number(order_price_)),
                                                            Json(places_of(order_.price_precision)));
          cancel = number(moved) != 0;
        }
        // Taken before the look, because check_order_state may append the order to the list;
        // growth afterwards is how a fill is recognised.
        const std::size_t listed = order_list_.size();
        auto [state, fill] =
            co_await order_.check_order_state(false, order_id, order_price_, cancel, prefix_, &order_list_);
        order_state = state;
        if (state && fill && fill->fill_unknown) {
          // Finished, but what it filled is unknown: booked as nothing it
          // would be placed again.
          outcome_unknown(lib::pyformat(FILL_UNKNOWN_TEXT, order_id));
          co_return;
        }
        if (state && fill) {
          booking = true;
          gave_way_ = yielding_;
          // A fill joins the list: its record is there for the rules' own accounting.
          if (rules_.fill && order_list_.size() > listed) fill = rules_.fill(order_list_.back().order, order_price_, fee_ratio_);
          book(*fill);
          if (stopping()) note_stopping_pass(*fill);
          const std::string& asked = rules_.market_by_first_type ? run_.price_type : now_price_type_;
          if (rules_.unfilled_limit_goes_market && number(fill->sheet) == 0 && now_price_type_ == "limit" &&
              asked == "limit") {
            // now_price_type_ outlives the pass, so the following orders go out as "market" too,
            // rather than chasing the book with limits that do not fill.
            now_price_type_ = "market";
          }
          co_return;
        }
      } catch (...) {
        error = std::current_exception();
      }
      if (error) {
        rethrow_cancellation(error);
        report_check_error(lib::exception_util::get_msg(error));
        open_ = false;
        fail();
        // The order may still be live after a failed look, so it is cancelled and its fill booked
        // before the run ends. The exception was stored first because co_await is not allowed
        // inside a catch handler.
        if (!booking) co_await settle(order_id);
        co_return;
      }
      if (!order_state && (stopping() || rules_.settle_unread)) {
        // Unreadable (while stopping, or past the reads' bound): cancelled and booked before the next pass.
        if (stopping()) stopped_ = true;
        const bool settled = co_await settle(order_id);
        if (!settled) open_ = false;
        co_return;
      }
      // Looked at and still resting: withdrawn now when the owner asks it.
      if (rules_.rest_once && !yielding_ && !stopping() && rules_.yields_after_look && rules_.yields_after_look()) {
        yielding_ = true;
        // Skips the pause so that the next look cancels at once. yielding_ also keeps the owner
        // from being asked again.
        continue;
      }
      // Closes the run to further passes but keeps watching: the standing order still has to
      // finish and be booked.
      if (ends_by_order_stop() && order_.check_end()) open_ = false;
      co_await pause(std::chrono::seconds(1));
    }
  }

  // Moves the order list out of the loop, so it is meant to be called once, as the last step of a
  // run.
  LegResult finish() {
    lib::log_util::info(lib::pyformat(END_TEXT, prefix_));
    LegResult result;
    result.order_id = cache_order_id_;
    result.sheet = total_sheet_;
    result.amount = total_amount_;
    result.fee = total_fee_;
    result.use = total_use_;
    result.rebate = total_rebate_;
    // Guards the division for a run without fills, whose price stays the integer 0. Otherwise the
    // price is the average over all orders: 301 used for 2 coins gives 150.5, rounded to the finer
    // of the asset and price places.
    if (number(total_amount_) != 0) {
      const int precision = std::max(asset_places(), places_of(order_.price_precision));
      result.price = lib::number_util::digits_round(Json(number(total_use_) / number(total_amount_)), Json(precision));
    }
    result.is_finish = is_finish_.value_or(false);
    result.order_list = std::move(order_list_);
    result.failed = failed_;
    result.error_key = error_key_;
    result.error = error_;
    result.fee_ratio = fee_ratio_;
    result.cut = cut_;
    result.stopped = stopped_;
    result.unknown = unknown_;
    result.gave_way = gave_way_;
    return result;
  }

  LegRun run_;
  LegRules rules_;
  LegOwner owner_;
  OrderBase& order_;
  Json order_price_;
  // Starts as the caller's type and can move from "maker" to "limit" and from "limit" to "market",
  // not back. run_.price_type keeps the original for the rules that ask for it.
  std::string now_price_type_;
  std::string prefix_;
  Json total_sheet_ = 0;
  Json total_amount_ = 0;
  Json total_use_ = 0;
  Json total_fee_ = 0;
  Json total_rebate_ = 0;
  // Empty while undecided, false once a size was cut to the free balance, true when the run ended
  // without such a cut.
  std::optional<bool> is_finish_;
  std::vector<FilledOrder> order_list_;
  Json cache_order_id_ = nullptr;
  bool open_ = true;
  bool failed_ = false;
  Json error_key_ = nullptr;
  std::string error_;
  std::string refusal_text_;
  Json placing_ratio_ = nullptr;
  Json fee_ratio_ = nullptr;
  bool cut_ = false;
  bool stopped_ = false;
  bool unknown_ = false;
  // The resting order is being withdrawn at the owner's asking, and was.
  bool yielding_ = false;
  bool gave_way_ = false;
  // A placement was refused for its price being outside the exchange's limits.
  bool out_of_limit_ = false;
  // Placement attempts so far (the stop test's count), and passes (orders).
  std::int64_t run_number_ = 0;
  std::int64_t pass_number_ = 0;
  std::int64_t empty_stopping_passes_ = 0;
};

}  // namespace

LegRules::LegRules()
    : stop_log_key(lk::ORDER_STOP), check_error_key(lk::ORDER_CHECK_ERROR), check_error_type(lk::PROCESS_ERROR) {}

// is_up is left at false, since a LegSize has no such field; a caller that wants rounding up sets
// it on the returned run.
LegRun leg_run(OrderPtr one_order, Json price, bool is_bid, bool is_close, const LegSize& size,
               std::string price_type) {
  LegRun run;
  run.one_order = std::move(one_order);
  run.price = std::move(price);
  run.is_bid = is_bid;
  run.is_close = is_close;
  run.amount = size.amount;
  run.trade = size.trade;
  run.sheet = size.sheet;
  run.price_type = std::move(price_type);
  run.is_down = size.is_down;
  return run;
}

std::optional<LegSize> select_target(const OrderBase& leg, bool is_close, bool equal_amount, LegSize size,
                                     OpeningSheet opening_sheet) {
  if (!size.sheet.is_null()) {
    std::optional<int> places;
    if (leg.amount_precision) places = static_cast<int>(*leg.amount_precision);
    size.sheet = value_json(lib::decimal_util::digits_down(size.sheet, places));
  }
  if (is_close) {
    if (size.sheet.is_null() && size.amount.is_null() && size.trade.is_null()) return std::nullopt;
    return size;
  }
  // References into size, so that one piece of code serves both units; clearing `other` removes
  // the unit this opening is not sized by.
  Json& own = equal_amount ? size.amount : size.trade;
  Json& other = equal_amount ? size.trade : size.amount;
  other = nullptr;
  // With an amount of 2 and a sheet of 5 in an opening sized by amount, `first` runs the sheet,
  // while `when_alone` and `never` run the amount. Without the amount, `when_alone` runs the sheet
  // and `never` has nothing to run.
  const bool sheet_counts = opening_sheet == OpeningSheet::first ||
                            (opening_sheet == OpeningSheet::when_alone && own.is_null());
  if (!sheet_counts) size.sheet = nullptr;
  if (!size.sheet.is_null()) {
    own = nullptr;
  } else if (own.is_null()) {
    return std::nullopt;
  }
  return size;
}

LegRules priority_rules(std::function<void()> check_ratio) {
  LegRules rules;
  rules.check_ratio = std::move(check_ratio);
  rules.check_balance = true;
  rules.cap_maker = false;
  rules.maker_falls_back = true;
  rules.check_end_for_maker = false;
  return rules;
}

LegRules following_rules() {
  LegRules rules;
  rules.cancel_by_first_type = true;
  return rules;
}

Json LegResult::to_json(bool with_order_list) const {
  Json out{{"order_id", order_id}, {"sheet", sheet}, {"amount", amount}, {"price", price}, {"fee", fee},
           {"use", use},           {"rebate", rebate}, {"is_finish", is_finish}};
  if (with_order_list) {
    Json list = Json::array();
    for (const FilledOrder& filled : order_list) list.push_back(Json{{"order", filled.order.to_json()}, {"price", filled.price}});
    out["order_list"] = std::move(list);
  }
  return out;
}

namespace {

asio::awaitable<void> sleep_on(runtime::core::Core& core, std::chrono::milliseconds duration) {
  co_await core.sleep(duration);
}

}  // namespace

std::function<asio::awaitable<void>(std::chrono::milliseconds)> core_sleep(runtime::core::Core& core) {
  runtime::core::Core* held = &core;
  // The lambda is a plain function that returns sleep_on's task. Were it a coroutine itself, its
  // captures would live in the closure and could be gone before the task resumes.
  return [held](std::chrono::milliseconds duration) { return sleep_on(*held, duration); };
}

std::string direction_prefix(bool is_bid, bool is_close) {
  if (is_bid) return is_close ? "%s 买入平空" : "%s 买入开多";
  return is_close ? "%s 卖出平多" : "%s 卖出开空";
}

namespace {

asio::awaitable<LegResult> run_loop(std::shared_ptr<Loop> loop) { return loop->go(); }

// go() is a member coroutine and holds the loop by a bare pointer. The shared_ptr in this frame
// keeps the Loop alive across every suspension until the result is returned.
asio::awaitable<LegResult> keep_running(std::shared_ptr<Loop> loop, OrderPtr held) {
  co_return co_await run_loop(loop);
}

}  // namespace

LegResult idle_leg(const LegRun& run, const LegRules& rules) { return Loop(run, rules, LegOwner{}).idle(); }

asio::awaitable<LegResult> run_leg(LegRun run, LegRules rules, LegOwner owner) {
  // Must be copied before run is moved into the loop on the next line, which leaves run.one_order
  // empty.
  OrderPtr held = run.one_order;
  // This function is not a coroutine, so the Loop is built at the call; the start line and the
  // first order wait until the returned task is awaited.
  auto loop = std::make_shared<Loop>(std::move(run), std::move(rules), std::move(owner));
  return keep_running(std::move(loop), std::move(held));
}

}  // namespace dao_v2::strategy::common::leg_order
