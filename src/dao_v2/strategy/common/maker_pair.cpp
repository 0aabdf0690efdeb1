#include "dao_v2/strategy/common/maker_pair.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/runtime/core.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "exceptions/log_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::maker_pair {

namespace leg = dao_v2::strategy::common::leg_order;
namespace loop_owner = dao_v2::strategy::runtime::loop_owner;
using exceptions::log_exception::LogException;
using lib::number_util::get_number;

namespace {

using base_strategy::BaseStrategy;

bool is_one_of(const Json& value, const char* first, const char* second) {
  return value.is_string() && (value.get<std::string>() == first || value.get<std::string>() == second);
}

// Made by a plain function: GCC 12 warns falsely when a coroutine makes these tasks itself.
asio::awaitable<leg::LegResult> leg_of(leg::LegRun run, leg::LegRules rules, leg::LegOwner owner) {
  return leg::run_leg(std::move(run), std::move(rules), std::move(owner));
}

double filled_of(const leg::LegResult& result) { return get_number(result.sheet).value_or(0); }

double rounded(double value, const MakerLeg& leg) {
  const int places = static_cast<int>(leg.order->amount_precision.value_or(8));
  return lib::decimal_util::digits_round(lib::decimal_util::Value(value), places).to_double();
}

}  // namespace

// ---- the legs ----

const Json& MakerPair::param(const std::string& data_key, bool is_must) const {
  return base_strategy::BaseStrategy::params_at(pair_params(), data_key, is_must, maker_policy.no_map_refused);
}

asio::awaitable<void> MakerPair::read_leg(MakerLeg& leg) {
  const std::string at = leg.name + ".";
  leg.identifier = param(at + "identifier", true);
  leg.api_key_id = param(at + "api_key_id", true);
  co_await build_leg(leg);

  const Json& price_type = param(at + "price_type", true);
  if (!is_one_of(price_type, "limit", "maker")) BaseStrategy::param_error(at + "price_type");
  leg.price_type = price_type.get<std::string>();
  leg.price_number = get_number(param(at + "price_number", false));
  leg.price = get_number(param(at + "price", false));
  if (leg.price_type == "maker" && !leg.price_number) BaseStrategy::param_error(at + "price_number");
  if (leg.price_type == "limit" && !leg.price_number && !leg.price) {
    BaseStrategy::param_error(at + "price_number / " + at + "price");
  }
  // A negative step count would price a leg across the book.
  if (maker_policy.sizes_at_init && leg.price_number && *leg.price_number < 0) {
    BaseStrategy::param_error(at + "price_number");
  }
  const Json& side = param(at + "side", true);
  if (!is_one_of(side, "bid", "ask")) BaseStrategy::param_error(at + "side");
  leg.side = side.get<std::string>();
  const Json& op = param(at + "op", true);
  if (!is_one_of(op, "open", "close")) BaseStrategy::param_error(at + "op");
  leg.op = op.get<std::string>();
  const std::optional<double> amount = get_number(param(at + "amount", true));
  if (!amount) BaseStrategy::param_error(at + "amount");
  if (maker_policy.sizes_at_init && !(*amount > 0)) BaseStrategy::param_error(at + "amount");
  leg.amount = *amount;
  leg.bid_price = get_number(param(at + "price_bid", false));
  leg.ask_price = get_number(param(at + "price_ask", false));
}

asio::awaitable<void> MakerPair::read_legs() {
  std::exception_ptr failure;
  try {
    co_await read_leg(primary);
    co_await read_leg(secondary);
    for (MakerLeg* leg : {&primary, &secondary}) {
      leg->state = LEG_OPEN;
      leg->log = Json{{"log_key", "orderStateCancel"},
                      {"name", leg->dao ? Json(leg->dao->name) : Json(nullptr)},
                      {"log_type", "log"},
                      {"amount", leg->amount},
                      {"filled", 0}};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Nothing runs on a pair that failed its start-up: the legs built so far
  // stop their own work too.
  for (MakerLeg* leg : {&primary, &secondary}) {
    if (leg->order) leg->order->close();
  }
  std::rethrow_exception(failure);
}

std::optional<double> MakerPair::book_price(const MakerLeg& leg, double steps) const {
  if (!leg.order) return std::nullopt;
  std::optional<double> best;
  const std::optional<std::int64_t>& age = maker_policy.book_age_limit;
  if (leg.dao) best = leg.is_bid() ? leg.dao->get_bid_price(age) : leg.dao->get_ask_price(age);
  if (!best) best = leg.is_bid() ? leg.bid_price : leg.ask_price;
  const auto& lot = leg.order->price_lot;
  const auto& places = leg.order->price_precision;
  if (!best || !lot || !places) return std::nullopt;
  const double moved = leg.is_bid() ? *best - steps * *lot : *best + steps * *lot;
  return lib::decimal_util::digits_round(lib::decimal_util::Value(moved), static_cast<int>(*places)).to_double();
}

bool MakerPair::check_sizes(const std::optional<double>& primary_price,
                            const std::optional<double>& secondary_price) {
  for (MakerLeg* leg : {&primary, &secondary}) {
    const std::optional<double>& price = leg == &primary ? primary_price : secondary_price;
    try {
      if (!(leg->amount > 0)) {
        const Json floor = leg->order->min_amount ? Json(*leg->order->min_amount) : Json(nullptr);
        throw LogException(std::string(conf::log_key::CANCEL_BY_MIN_AMOUNT),
                           Json{{"sheet", leg->amount}, {"min_sheet", floor}});
      }
      leg->order->check_open_order(price ? lib::decimal_util::Value(*price) : lib::decimal_util::Value(),
                                   lib::decimal_util::Value(leg->amount));
    } catch (const LogException& e) {
      leg->log = Json{{"log_key", e.log_key},
                      {"name", leg->dao ? Json(leg->dao->name) : Json(nullptr)},
                      {"params", e.params},
                      {"log_type", "error"}};
      if (!e.print_str.empty()) lib::log_util::info(e.print_str);
      send_outcome();
      return false;
    }
  }
  return true;
}

void MakerPair::send_outcome() {
  const bool success = primary.state == LEG_CLOSED && secondary.state == LEG_CLOSED;
  const Json record{{"primary", primary.log}, {"secondary", secondary.log}};
  primary.order->send_log(success ? "makerOrderSuccess" : "makerOrderFail", std::nullopt, success ? "log" : "error",
                          record);
}

void MakerPair::set_fail(MakerLeg& leg, const std::string& log_key, const Json& params, const std::string& log_type,
                         double filled) {
  is_cancel = true;
  leg.log = Json{{"log_key", log_key},
                 {"log_type", log_type},
                 {"name", leg.order ? Json(leg.order->name) : Json(nullptr)},
                 {"amount", leg.amount},
                 {"filled", filled}};
  if (!params.is_null()) leg.log["params"] = params;
  leg.state = LEG_CANCEL;
}

bool MakerPair::is_complete(const MakerLeg& leg, double price, double filled) const {
  const double left = rounded(leg.amount - filled, leg);
  // Nothing left is done, whatever minimums the pair has.
  if (left <= 0) return true;
  try {
    leg.order->check_open_order(lib::decimal_util::Value(price), lib::decimal_util::Value(left));
  } catch (const LogException&) {
    return true;
  }
  return false;
}

bool MakerPair::stopping() {
  runtime::core::Core& core = pair_core();
  if (maker_policy.heeds_process_stop && core.run_state && !conf::process_config::get().all_strategy_state.load()) {
    core.run_state = false;
  }
  return !core.run_state;
}

// ---- one leg ----

void MakerPair::settle_leg(MakerLeg& leg, double price, double filled, const leg::LegResult* failed) {
  if (failed && failed->error_key == conf::log_key::ORDER_ERROR) {
    // A placement refused, raised or left unknown: the order not created.
    const PlacementFailure record = placement_failure(failed->unknown, failed->error);
    set_fail(leg, record.log_key, record.params, record.log_type, filled);
  } else if (failed) {
    lib::log_util::info(lib::pyformat(LEG_ERROR_LOG, failed->error));
    set_fail(leg, "processError", Json{{"error", failed->error}}, "processError", filled);
  } else if (is_complete(leg, price, filled)) {
    leg.state = LEG_CLOSED;
    leg.log["log_key"] = "orderStateClose";
  } else if (stopping()) {
    // Stopped while it worked: the leg keeps its state, its record what it filled.
  } else {
    set_fail(leg, filled > 0 ? "orderStatePartial" : "orderStateCancel", nullptr, "error", filled);
  }
  leg.log["filled"] = filled;
}

leg::LegRules MakerPair::leg_rules(MakerLeg& one, const MakerLeg& other, double price, bool market) {
  MakerPair* self = this;
  leg::LegRules rules;
  if (market) {
    // Each market order is read (and cancelled, should it rest) at its first
    // look; the rest goes again at the leg's own price.
    rules = leg::following_rules();
    rules.reference_price = [price](Json, const std::string&, bool) { return Json(price); };
  } else {
    // The resting order gives way at once when the pair failed; once the
    // other leg closed, only after a look found it still resting (an order
    // the venue ended meanwhile is judged by what it filled).
    rules.check_ratio = [self] {
      if (self->is_cancel) throw LogException(std::string(conf::log_key::CANCEL_ORDER));
    };
    const MakerLeg* closing = &other;
    rules.yields_after_look = [closing] { return closing->state == LEG_CLOSED; };
    rules.rest_once = true;
  }
  rules.caption_placement = false;
  rules.place_failure_limit = maker_policy.place_failure_limit;
  MakerLeg* placing = &one;
  rules.place = [self, placing](Json at, Json sheet, std::string price_type, std::string) {
    return self->place(*placing, std::move(at), std::move(sheet), std::move(price_type));
  };
  return rules;
}

asio::awaitable<Json> MakerPair::work_leg(MakerLeg& one, double price) {
  MakerLeg& other = &one == &primary ? secondary : primary;
  MakerPair* self = this;
  const leg::LegOwner owner{[self] { return self->stopping(); }, {}, leg::core_sleep(pair_core())};
  double filled = 0;
  Json resting_record = nullptr;
  std::exception_ptr error;
  try {
    // A leg priced from its book takes the book's price of the moment it is placed.
    if (one.price_number) {
      const std::optional<double> found = book_price(one, *one.price_number);
      if (found) price = *found;
    }
    // Stopped, or the pair failed, before this leg placed anything: it ends
    // without trading and its first record stands.
    if (stopping() || is_cancel) {
      one.state = LEG_CANCEL;
      one.log["filled"] = filled;
      co_return resting_record;
    }
    leg::LegSize size;
    size.sheet = one.amount;
    const leg::LegResult resting = co_await leg_of(
        leg::leg_run(one.order, Json(price), one.is_bid(), one.is_close(), size, one.price_type),
        leg_rules(one, other, price, false), owner);
    resting_record = resting.to_json(false);
    filled = filled_of(resting);
    const leg::LegResult* failed = resting.failed ? &resting : nullptr;
    leg::LegResult market;
    // The resting order gave way to the other leg's close: what this one
    // still misses goes at market.
    if (!failed && resting.gave_way && !stopping() && !is_complete(one, price, filled)) {
      leg::LegSize rest;
      rest.sheet = rounded(one.amount - filled, one);
      market = co_await leg_of(leg::leg_run(one.order, Json(price), one.is_bid(), one.is_close(), rest, "market"),
                               leg_rules(one, other, price, true), owner);
      filled = rounded(filled + filled_of(market), one);
      if (market.failed) failed = &market;
    }
    settle_leg(one, price, filled, failed);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
    // Whatever failed outside the order loop ends the leg as an inner error.
    const std::string message = lib::exception_util::get_msg(error);
    lib::log_util::info(lib::pyformat(LEG_ERROR_LOG, message));
    set_fail(one, "processError", Json{{"error", message}}, "processError", filled);
    one.log["filled"] = filled;
  }
  co_return resting_record;
}

// ---- the run ----

asio::awaitable<void> MakerPair::run_pair() {
  runtime::core::Core& core = pair_core();
  std::optional<double> prices[2];
  MakerLeg* legs[2] = {&primary, &secondary};
  for (int i = 0; i < 2; ++i) {
    if (legs[i]->price_type == "limit") prices[i] = legs[i]->price;
  }
  // The price wait: a look a second until both legs have a price; a stop ends it.
  MakerPair* self = this;
  const std::function<asio::awaitable<loop_owner::Try>()> look = [self, &prices,
                                                                    &legs]() -> asio::awaitable<loop_owner::Try> {
    for (int i = 0; i < 2; ++i) {
      if (!legs[i]->price_number) continue;
      const std::optional<double> found = self->book_price(*legs[i], *legs[i]->price_number);
      if (found) prices[i] = found;
    }
    co_return prices[0] && prices[1] ? loop_owner::Try::done : loop_owner::Try::waited;
  };
  loop_owner::Flag flag = core.flag();
  flag.on = [self] { return !self->stopping(); };
  const auto pause = std::chrono::milliseconds(std::llround(get_price_interval * 1000));
  co_await loop_owner::retry(std::move(flag), loop_owner::UNBOUNDED, pause, look);
  // Stopped before anything was placed: both legs end without trading.
  if (stopping()) {
    primary.state = LEG_CANCEL;
    secondary.state = LEG_CANCEL;
    send_outcome();
    co_return;
  }
  if (!check_sizes(prices[0], prices[1])) co_return;
  leg_task::StartedLeg first = leg_task::start_leg(core.tasks, work_leg(primary, *prices[0]), "maker pair primary");
  leg_task::StartedLeg second =
      leg_task::start_leg(core.tasks, work_leg(secondary, *prices[1]), "maker pair secondary");
  std::exception_ptr failure;
  for (leg_task::StartedLeg* started : {&first, &second}) {
    try {
      co_await leg_task::finish_leg(*started);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  send_outcome();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dao_v2::strategy::common::maker_pair
