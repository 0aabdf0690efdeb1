// The status record, which read back as start parameters resumes the run,
// and the three end reports with their summary of what was done.
#include <string_view>

#include "conf/log_key.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/split/iceberg.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::iceberg {

namespace nu = lib::number_util;

namespace {

// Numbers travel as text here: a count of 12 is reported as "12".
std::string text_of(std::int64_t number) { return lib::value_text::str(Json(number)); }

namespace rows = runtime::rows;
using Row = rows::Row<Iceberg>;

// The tips' records go into the status record as one encoded value under a single key, so a change
// to the keys of a tip's record also changes what a resumed run has to read back.
Json order_list_text(const Iceberg& s) { return lib::json_util::encode(s.order_list, std::string("{}")); }
// Read from the wall clock when the record is built, so two records of an unchanged run can still
// differ in this entry.
Json update_time(const Iceberg& s) { return text_of(s.core.clocks.wall_seconds()); }

// The entries of the status record after the base's, in the order the host
// reads them; read back as start parameters they resume the run.
constexpr Row ICEBERG_INFO[] = {
    {"orderList", &order_list_text},
    {"op", &rows::value<Iceberg, &Iceberg::op>},
    {"orderSide", &rows::value<Iceberg, &Iceberg::order_side>},
    {"icebergType", &rows::value<Iceberg, &Iceberg::iceberg_type>},
    {"orderNumber", &rows::value<Iceberg, &Iceberg::order_number>},
    {"singleSheet", &rows::text<Iceberg, &Iceberg::single_sheet>},
    {"singleTrade", &rows::text<Iceberg, &Iceberg::single_cost>},
    {"singleAmount", &rows::text<Iceberg, &Iceberg::single_amount>},
    {"totalSheet", &rows::text<Iceberg, &Iceberg::total_sheet>},
    {"totalTrade", &rows::text<Iceberg, &Iceberg::total_cost>},
    {"totalAmount", &rows::text<Iceberg, &Iceberg::total_amount>},
    {"randomQuantityPercent", &rows::text<Iceberg, &Iceberg::random_percent>},
    {"triggered", &rows::value<Iceberg, &Iceberg::is_trigger>},
    {"triggerPrice", &rows::text<Iceberg, &Iceberg::trigger_price>},
    {"triggerType", &rows::value<Iceberg, &Iceberg::trigger_type>},
    {"expireTime", &rows::text<Iceberg, &Iceberg::expire_timestamp>},
    {"tradeOrderCount", &rows::text<Iceberg, &Iceberg::trade_order_count>},
    {"updateTime", &update_time},
    {"checkSymbol", &rows::value<Iceberg, &Iceberg::symbol>, &rows::is_set<Iceberg, &Iceberg::symbol>},
    {"maxPrice", &rows::value<Iceberg, &Iceberg::max_price>, &rows::is_set<Iceberg, &Iceberg::max_price>},
    {"minPrice", &rows::value<Iceberg, &Iceberg::min_price>, &rows::is_set<Iceberg, &Iceberg::min_price>},
};

}  // namespace

// The base's entries are awaited first and this strategy's rows are added to them afterwards.
// Nothing is awaited while the rows are filled in, so these entries all show the run at one
// moment, even if a tip was booked during the wait for the base.
asio::awaitable<Json> Iceberg::get_info() {
  Json record = co_await get_base_info();
  rows::put(record, *this, ICEBERG_INFO);
  co_return record;
}

// Each row gives a key, a getter and, where needed, a condition under which the entry is carried.
// "used_percent", "is_cont" and "unit" appear in several rows, so their conditions must stay
// mutually exclusive: a sized run that expired meets one "used_percent" row, a failed run meets
// none.
Json Iceberg::result_params(const std::string& report) const {
  // The run as one end report sums it up: "success", "fail" or "expire".
  struct Summary {
    // Borrowed, not owned: the summary lives only as long as the call that builds the record.
    const Iceberg* run;
    // A view of the caller's text, valid for the same short time.
    std::string_view report;
    bool failed() const { return report == "fail"; }
    // Totals in sheets or coins rather than in value.
    bool sized() const { return run->total_sheet > 0 || run->total_amount > 0; }
    // Sheets take precedence: with both a sheet and a coin total set, the figures are given in
    // sheets.
    bool sheets() const { return run->total_sheet > 0; }
    // The share of the total filled, as the reports round it.
    double share() const {
      // A fraction, not a percentage, cut to four decimals: 1 filled of 3 gives 0.3333. Rounding
      // down keeps 0.99996 at 0.9999, so an unfinished run does not show as 1.
      const Iceberg& s = *run;
      const auto percent = [](double filled, double total) { return nu::digits_down(filled / total, 4); };
      if (!sized()) return percent(s.opened_trade(), s.total_cost);
      return sheets() ? percent(s.opened_sheet(), s.total_sheet) : percent(s.opened_amount(), s.total_amount);
    }
  };
  using Row = runtime::rows::Row<Summary>;
  using runtime::rows::held;
  // The entries in the order the host reads them; those of one kind of report
  // or one kind of total are carried only there.
  static constexpr Row SUMMARY[] = {
      {"identifier", [](const Summary& s) { return Json(s.run->identifier); }},
      {"iceberg_type", [](const Summary& s) { return held(s.run->iceberg_type); }},
      {"order_side", [](const Summary& s) { return held(s.run->order_side); }},
      {"op", [](const Summary& s) { return held(s.run->op); }},
      {"message", [](const Summary& s) { return held(s.run->fail_message); }, [](const Summary& s) { return s.failed(); }},
      {"average_price",
       [](const Summary& s) {
         // Without a fill there is no average price yet, and the report then shows 0.
         return Json(nu::digits_up(nu::get_number(s.run->open_avg_price).value_or(0), s.run->price_digits()));
       },
       [](const Summary& s) { return !s.failed(); }},
      {"average_price_unit", [](const Summary& s) { return held(s.run->one_order->currency_name); },
       [](const Summary& s) { return !s.failed(); }},
      {"trade_count", [](const Summary& s) { return Json(text_of(s.run->trade_order_count)); },
       [](const Summary& s) { return !s.failed(); }},
      // Totals in sheets or coins.
      {"used_amount",
       [](const Summary& s) {
         // Only sheets are rounded here; the coin figure was already rounded to the asset
         // precision when the fills were booked.
         const Iceberg& r = *s.run;
         return s.sheets() ? Json(nu::digits_up(r.opened_sheet(), r.amount_digits())) : Json(r.opened_amount());
       },
       [](const Summary& s) { return s.sized(); }},
      {"remaining_amount",
       [](const Summary& s) {
         const Iceberg& r = *s.run;
         // What remains is rounded down so that it is not overstated: 10 sheets with 3.5 filled
         // leave 6.5.
         return Json(s.sheets() ? nu::digits_down(r.total_sheet - r.opened_sheet(), r.amount_digits())
                                : nu::digits_down(r.total_amount - r.opened_amount(), r.asset_precision));
       },
       [](const Summary& s) { return s.sized() && s.failed(); }},
      {"used_percent", [](const Summary& s) { return Json(s.share()); },
       [](const Summary& s) { return s.sized() && s.report == "expire"; }},
      {"is_cont", [](const Summary& s) { return Json(s.sheets() && s.run->one_order->is_cont); },
       [](const Summary& s) { return s.sized(); }},
      {"unit",
       [](const Summary& s) {
         // A coin total is named by its coin, a sheet total by the position unit, or by an empty
         // text when the pair has none.
         const auto& order = *s.run->one_order;
         if (!s.sheets()) return held(order.coin_name);
         return order.pos_unit ? Json(*order.pos_unit) : Json("");
       },
       [](const Summary& s) { return s.sized(); }},
      {"used_percent", [](const Summary& s) { return Json(s.share()); },
       [](const Summary& s) { return s.sized() && s.report == "success"; }},
      // Totals in value.
      {"used_trade", [](const Summary& s) { return nu::format_number_v2(Json(s.run->opened_trade())); },
       [](const Summary& s) { return !s.sized(); }},
      {"is_cont", [](const Summary&) { return Json(false); }, [](const Summary& s) { return !s.sized(); }},
      {"unit", [](const Summary& s) { return held(s.run->one_order->currency_name); },
       [](const Summary& s) { return !s.sized(); }},
      {"remaining_trade",
       [](const Summary& s) {
         // With two price decimals, a total of 1000 and 333.337 spent leave 666.66.
         const Iceberg& r = *s.run;
         return Json(nu::digits_down(r.total_cost - r.opened_trade(), r.price_digits()));
       },
       [](const Summary& s) { return !s.sized() && s.failed(); }},
      {"used_percent", [](const Summary& s) { return Json(s.share()); },
       [](const Summary& s) { return !s.sized() && !s.failed(); }},
  };
  return runtime::rows::record_of(Summary{this, report}, SUMMARY);
}

// Reached from check_pass when the rest is too small for an order but something was filled; with
// nothing filled the same check ends in send_fail.
asio::awaitable<void> Iceberg::send_success() {
  finish_time = core.clocks.wall_seconds();
  const std::string text = lib::pyformat("%s 冰山委托成功", api_key_id);
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_SUCCESS)), std::string(), "log", result_params("success"),
                      text);
  // Clearing the run state ends the loop; stop_by_self then tells _check_ratio to cancel the tips
  // still resting. Both are needed, since a run stopped from outside leaves that work to its exit
  // hooks.
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

// Callers set fail_message first, because both the log text and the summary's "message" are taken
// from it.
asio::awaitable<void> Iceberg::send_fail() {
  const std::string text = lib::pyformat("%s 冰山委托失败 %s", api_key_id, fail_message.value_or(""));
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_FAIL)), std::string(), "error", result_params("fail"),
                      text);
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

// check_pass cancels the tips before calling this, so the fills booked by those cancels are
// already in the summary.
asio::awaitable<void> Iceberg::send_expire() {
  one_order->send_log(Json(std::string(conf::log_key::ICEBERG_EXPIRE)), std::string(), "error", result_params("expire"),
                      std::string("冰山委托过期"));
  core.run_state = false;
  stop_by_self = true;
  co_return;
}

// Keeps only the latest message, so the failure report names the last failure rather than the
// first.
asio::awaitable<void> Iceberg::add_fail(std::string msg) {
  fail_message = std::move(msg);
  ++finish_judgment_fail_count;
  // The comparison is strict: a count of 1000 still lets the run go on, 1001 ends it.
  if (finish_judgment_fail_count > MAX_FAIL_COUNT) co_await send_fail();
}

}  // namespace dao_v2::strategy::split::iceberg
