// The shared frame of the multi-leg spread strategies; see multi_leg.h.
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"

#include <chrono>

#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::multi_leg {

// A non-object map or a missing key reads as a shared static null, so callers need no check of
// their own. A found entry is a reference into the map and lives only as long as the map does.
const Json& entry_of(const Json& map, const char* key) {
  static const Json none = nullptr;
  if (!map.is_object()) return none;
  const auto it = map.find(key);
  return it == map.end() ? none : *it;
}

bool is_price_type(const Json& value) {
  return value == std::string(PRICE_MARKET) || value == std::string(PRICE_MAKER) ||
         value == std::string(PRICE_OVER);
}

// The null test comes first, so the fields are read only on a real book. Both sides need a front
// level priced above 0, and a time of 0 counts as incomplete.
bool is_complete(const Book& book) {
  return book && !book->bids.empty() && !book->asks.empty() && book->time != 0 && book->bids.front().price > 0 &&
         book->asks.front().price > 0;
}

// The source as the feed wrote it: the plain text at once, an escaped one read.
bool is_market_source(const Book& book) {
  // The raw text includes its JSON quotes. Only text with a backslash can spell the same word
  // differently, so parsing is left to that case. The book must not be null.
  const std::string& raw = book->source.raw();
  if (raw == R"("market")") return true;
  if (raw.find('\\') == std::string::npos) return false;
  return book->source.to_json() == "market";
}

std::string number_text(double value) { return lib::value_text::double_repr(value); }

Json value_json(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return nullptr;
  if (value.is_decimal()) return value.to_double();
  return value.json();
}

// Figures are checked in order, so the first bad one is the one reported. The ratios are
// dereferenced right after their check, which relies on param_error not returning.
RunFigures read_run_figures(const Json& params) {
  using lib::number_util::get_number;
  RunFigures run;
  const std::optional<double> open_ratio = get_number(entry_of(params, "openRatio"));
  if (!open_ratio) BaseStrategy::param_error("openRatio");
  run.open_ratio = *open_ratio;
  const std::optional<double> close_ratio = get_number(entry_of(params, "closeRatio"));
  if (!close_ratio) BaseStrategy::param_error("closeRatio");
  run.close_ratio = *close_ratio;
  // A missing or unreadable number falls back to 0 and is then refused by the test below, as is
  // NaN. The same holds for totalTrade and oneTrade, while usedTrade may stay 0.
  run.number = get_number(entry_of(params, "number"), 0).value_or(0);
  if (!(run.number > 0)) BaseStrategy::param_error("number");
  run.total_trade = get_number(entry_of(params, "totalTrade"), 0).value_or(0);
  if (!(run.total_trade > 0)) BaseStrategy::param_error("totalTrade");
  run.one_trade = get_number(entry_of(params, "oneTrade"), 0).value_or(0);
  if (!(run.one_trade > 0)) BaseStrategy::param_error("oneTrade");
  run.used_trade = get_number(entry_of(params, "usedTrade"), 0).value_or(0);
  const Json& unit = entry_of(params, "tradeUnit");
  run.trade_unit = unit.is_null() ? std::string() : lib::value_text::str(unit);
  // A string unit is taken exactly as it stands; other non-null values keep the text form made
  // above.
  if (unit.is_string()) run.trade_unit = unit.get<std::string>();
  return run;
}

// Returns the number together with its text. The default's text is written as an integer, so a
// default of 1 gives 1.0 and "1", while a parsed figure goes through number_text.
std::pair<double, Json> leg_figure(const Json& value, int default_value) {
  const std::optional<double> parsed = lib::number_util::get_number(value);
  if (!parsed) return {static_cast<double>(default_value), Json(std::to_string(default_value))};
  return {*parsed, Json(number_text(*parsed))};
}

// A whole figure that was not loaded drops its fraction, so 3.0 becomes "3", while 2.5 or any
// loaded figure goes through number_text. An unloaded value has to fit a 64-bit integer for the
// cast.
std::string figure_text(double value, bool loaded) {
  if (!loaded && value == static_cast<double>(static_cast<std::int64_t>(value))) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return number_text(value);
}

// The order's log is sent only when there is an order; the strategy is told of the failure either
// way.
void fail_process(BaseStrategy& strategy, const OrderPtr& primary_order, std::exception_ptr error) {
  const std::string fail_error = lib::exception_util::get_msg(error);
  const Json send_params{{"error", fail_error}};
  const std::string log_str = lib::pyformat("%s %s", strategy.log_data(), fail_error);
  const std::string key(conf::log_key::PROCESS_ERROR);
  if (primary_order) primary_order->send_log(Json(key), std::string(), key, send_params, log_str, nullptr, true);
  strategy.process_fail(key, lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error), send_params);
}

namespace {

using ImbalanceRow = runtime::rows::Row<Imbalance>;
// Several rows read through the order pointer, so an Imbalance must carry an order before it is
// turned into parameters. orderOp is an empty string when the imbalance is not a close.
constexpr ImbalanceRow IMBALANCE_ROWS[] = {
    {"change", runtime::rows::value<Imbalance, &Imbalance::change>},
    {"changeUnit", runtime::rows::value<Imbalance, &Imbalance::unit>},
    {"opIdentifier", [](const Imbalance& i) { return Json(i.order->identifier); }},
    {"opName", [](const Imbalance& i) { return Json(i.order->name); }},
    {"opSheet", runtime::rows::value<Imbalance, &Imbalance::sheet>},
    {"sheetIsCont", [](const Imbalance& i) { return Json(i.order->is_cont); }},
    {"sheetUnit", [](const Imbalance& i) { return runtime::rows::held(i.order->pos_unit); }},
    {"orderSide", runtime::rows::value<Imbalance, &Imbalance::side>},
    {"orderOp", [](const Imbalance& i) { return Json(i.close ? "close" : ""); }},
};

}  // namespace

Json imbalance_params(const Imbalance& imbalance) { return runtime::rows::record_of(imbalance, IMBALANCE_ROWS); }

TransferLine transfer_line(const dao_v2::common::order_base::OrderBase& from,
                           const dao_v2::common::order_base::OrderBase& to, const Json& number,
                           const std::string& currency) {
  TransferLine line;
  // The parameters carry the orders' names, while the text line carries their identifiers.
  line.params = Json{{"from_name", from.name}, {"number", number}, {"currency", currency}, {"to_name", to.name}};
  line.text = lib::pyformat(TRANSFER_LOG, from.identifier, number, currency, to.identifier);
  return line;
}

Json PositionOp::to_json() const {
  return Json{{"op_type", op_type}, {"identifier", identifier}, {"sheet", sheet}, {"side", side}, {"op", op}};
}

// Holding self by value keeps the strategy alive across the awaits. When the lock is not obtained,
// neither the hook nor the unlock runs; once it is held, every way out of the hook leads to an
// unlock.
asio::awaitable<void> under_lock(std::shared_ptr<BaseStrategy> self, LockFrame frame,
                                 std::function<asio::awaitable<void>()> hook) {
  if (!frame.lock()) co_return;
  std::exception_ptr failure;
  try {
    co_await hook();
  } catch (...) {
    failure = std::current_exception();
  }
  // An ordinary failure ends with frame.fail and is not raised to the caller. Cancellation
  // bypasses it and is raised again after the unlock.
  if (failure && !lib::exception_util::is_cancellation(failure)) {
    try {
      frame.fail(failure);
    } catch (...) {
      // Should the failure handler itself throw, the lock is released first, so it is not left
      // held.
      frame.unlock();
      throw;
    }
  }
  frame.unlock();
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
}

// The order is restarted before the book is cached, and it must not be null when subscribing.
// Failures other than cancellation are only logged, so the caller cannot tell them from success.
asio::awaitable<void> leg_subscription(std::shared_ptr<BaseStrategy> self, OrderPtr order, DaoPtr dao,
                                       bool subscribe, std::string failure_text) {
  if (!dao) co_return;
  std::exception_ptr failure;
  try {
    if (subscribe) {
      order->restart();
      co_await dao->cache_book();
    } else {
      co_await dao->uncache_book();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A release that failed still closes the leg's order object.
  if (!subscribe && order) {
    try {
      order->close();
    } catch (...) {
      // An error from the release itself takes precedence over one from closing.
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  self->log_info(failure_text + lib::exception_util::get_msg(failure), true, true);
}

// One state report; a failure to deliver it reaches nobody but the log.
asio::awaitable<void> send_state(std::shared_ptr<BaseStrategy> self, std::string state) {
  // Without a channel there is nobody to report to, and the call ends quietly.
  const auto channel = self->channel();
  if (!channel) co_return;
  const Json report{{"state", state}};
  std::exception_ptr failure;
  try {
    co_await channel->connect_send_state(report);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
}


// Only these three exception types count as a refusal and give false. Anything else, cancellation
// included, passes through to the caller.
asio::awaitable<bool> covered(asio::awaitable<void> check) {
  bool refused = false;
  try {
    co_await std::move(check);
  } catch (const exceptions::retry_exception::RetryException&) {
    refused = true;
  } catch (const exceptions::log_exception::LogException&) {
    refused = true;
  } catch (const exceptions::common_exception::CommonException&) {
    refused = true;
  }
  co_return !refused;
}

// The primary leg is checked first, and its refusal leaves the secondary unchecked. Only a
// LogException means "does not fit"; other exceptions reach the caller.
bool fit_order_limits(const OrderPtr& primary_order, double primary_price,
                      const lib::decimal_util::Value& primary_sheet, const OrderPtr& secondary_order,
                      double secondary_price, const lib::decimal_util::Value& secondary_sheet) {
  try {
    primary_order->check_open_order(primary_price, primary_sheet);
    secondary_order->check_open_order(secondary_price, secondary_sheet);
  } catch (const exceptions::log_exception::LogException&) {
    return false;
  }
  return true;
}

// Scales the second leg's plan to the part of the first that was filled: planned 10 with 3 of 4
// filled gives 7.5, cut to 7 at 0 places. A full or larger fill returns the plan unrounded, and so
// does a first plan of 0 or less, which also avoids dividing by zero.
double matching_share(double planned, double filled, double first_planned, int places) {
  if (filled >= first_planned || first_planned <= 0) return planned;
  return lib::number_util::digits_down(planned * filled / first_planned, places);
}

}  // namespace dao_v2::strategy::common::multi_leg
