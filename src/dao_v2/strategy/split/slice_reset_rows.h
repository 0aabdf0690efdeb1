// The reset rows the slicing strategies share: the price of each price type
// and the totals. A family names its keys and how it reads the request; the
// rows check and take the values alike for each.
//
// `Keys` gives:
//   Json sent(const Json& request, const char* key)        the request's value, null when absent
//   std::string next_price_type(const Json& request, const Owner& now)
//   const char* TOTAL_AMOUNT, TOTAL_TRADE, TOTALS          the keys of the totals and of their refusal
// and `Owner` the fields price, over, queue (optional prices), total_sheet and
// total_settle_trade (doubles).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "conf/constant_config.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::split::slice_reset_rows {

using lib::Json;
using Price = std::optional<double>;

template <class Owner, class Keys>
struct SliceRows {
  // A price the request sends goes for its type: one the type needs and the
  // request leaves out is the current one. A type that needs none keeps only
  // what the request sends.
  static Price sent_price(const Json& request, const char* key, const Price& now, bool needed) {
    Price sent = lib::number_util::get_number(Keys::sent(request, key));
    if (needed && !sent) sent = now;
    return sent;
  }
  static double next_total(const Json& request, const char* key, double now) {
    return lib::number_util::get_number(Keys::sent(request, key)).value_or(now);
  }
  static bool chosen(const Json& request, const Owner& now, std::string_view type) {
    return Keys::next_price_type(request, now) == type;
  }

  // The limit price (above zero for a limit order), the over distance
  // (0.0005 when the type is chosen without a valid one) and the queue
  // distance (0 likewise).
  static auto prices() {
    namespace cc = conf::constant_config;
    using PriceRow = runtime::rows::Setting<Owner, Price>;
    return std::make_tuple(
        PriceRow{"price", &Owner::price,
                 [](const Json& r, const Owner& now, Price& v) {
                   const bool limit = chosen(r, now, cc::ORDER_TYPE_LIMIT);
                   v = sent_price(r, "price", now.price, limit);
                   return !limit || v.value_or(0) > 0;
                 }},
        PriceRow{"over", &Owner::over,
                 [](const Json& r, const Owner& now, Price& v) {
                   const bool over = chosen(r, now, cc::ORDER_TYPE_OVER);
                   v = sent_price(r, "over", now.over, over);
                   if (over && (!v || *v < 0)) v = 0.0005;
                   return true;
                 }},
        PriceRow{"queue", &Owner::queue, [](const Json& r, const Owner& now, Price& v) {
                   const bool queue = chosen(r, now, cc::ORDER_TYPE_QUEUE);
                   v = sent_price(r, "queue", now.queue, queue);
                   if (queue && (!v || *v <= 0)) v = 0;
                   return true;
                 }});
  }

  // The totals: one of them must stay above zero, whichever the request moves.
  static auto totals() {
    using TotalRow = runtime::rows::Setting<Owner, double>;
    return std::make_tuple(TotalRow{Keys::TOTALS, &Owner::total_sheet,
                                    [](const Json& r, const Owner& now, double& v) {
                                      v = next_total(r, Keys::TOTAL_AMOUNT, now.total_sheet);
                                      return v > 0 || next_total(r, Keys::TOTAL_TRADE, now.total_settle_trade) > 0;
                                    }},
                           TotalRow{Keys::TOTAL_TRADE, &Owner::total_settle_trade,
                                    [](const Json& r, const Owner& now, double& v) {
                                      v = next_total(r, Keys::TOTAL_TRADE, now.total_settle_trade);
                                      return true;
                                    }});
  }
};

}  // namespace dao_v2::strategy::split::slice_reset_rows
