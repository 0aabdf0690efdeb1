// The live parameter change, a table of reset rows: every key checked
// against the others and the current values first, then all of them set at
// once.
#include <algorithm>

#include "conf/constant_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/split/slice_reset_rows.h"
#include "dao_v2/strategy/split/twap.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::split::twap {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

template <class T>
using Setting = runtime::rows::Setting<Twap, T>;
using Price = std::optional<double>;

bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The trigger type and the price type the request leaves: the ones sent (the
// rows that read them refuse any that is not known), or the current ones.
std::string next_trigger_type(const Json& p, const Twap& now) {
  const Json sent = value_of(p, "triggerType");
  return sent.is_string() ? sent.get<std::string>() : now.trigger_type;
}
std::string next_price_type(const Json& p, const Twap& now) {
  const Json sent = value_of(p, "priceType");
  return sent.is_string() ? sent.get<std::string>() : now.price_type.value_or(std::string());
}

Price next_single(const Json& p, const char* key, const Price& now) {
  const Price sent = get_number(value_of(p, key));
  return sent ? sent : now;
}

// The request as the shared price and total rows read it.
struct TwapKeys {
  static Json sent(const Json& p, const char* key) { return value_of(p, key); }
  static std::string next_price_type(const Json& p, const Twap& now) {
    return ::dao_v2::strategy::split::twap::next_price_type(p, now);
  }
  static constexpr const char* TOTAL_AMOUNT = "totalAmount";
  static constexpr const char* TOTAL_TRADE = "totalTrade";
  static constexpr const char* TOTALS = "totalAmount / totalTrade";
};
using Rows = slice_reset_rows::SliceRows<Twap, TwapKeys>;
constexpr auto* sent_price = &Rows::sent_price;
constexpr auto* next_total = &Rows::next_total;

// The trigger and the price type, which the rows after them read.
const auto TWAP_TRIGGER_AND_TYPE = std::make_tuple(
    Setting<std::string>{"triggerType", &Twap::trigger_type,
                         [](const Json& p, const Twap&, std::string& v) {
                           const Json sent = value_of(p, "triggerType");
                           if (sent.is_null()) return true;
                           bool known = false;
                           for (std::string_view type : cc::TRIGGER_TYPE_LIST) known = known || is_text(sent, type);
                           if (known) v = sent.get<std::string>();
                           return known;
                         }},
    Setting<Price>{"triggerPrice", &Twap::trigger_price,
                   [](const Json& p, const Twap& now, Price& v) {
                     const std::string type = next_trigger_type(p, now);
                     const bool priced = type == cc::TRIGGER_TYPE_LT || type == cc::TRIGGER_TYPE_GT;
                     v = sent_price(p, "triggerPrice", now.trigger_price, priced);
                     return !priced || (v && *v > 0);
                   }},
    Setting<std::optional<std::string>>{"priceType", &Twap::price_type,
                                        [](const Json& p, const Twap& now, std::optional<std::string>& v) {
                                          const Json sent = value_of(p, "priceType");
                                          if (!sent.is_null() && !is_price_type(sent)) return false;
                                          v = next_price_type(p, now);
                                          return true;
                                        }});

// The slice sizes, the pacing, the deadline and the price band.
const auto TWAP_SIZES_AND_PACE = std::make_tuple(
    // A slice size of the measure the totals name.
    Setting<Price>{"singleAmount / singleTrade", &Twap::single_sheet,
                   [](const Json& p, const Twap& now, Price& v) {
                     v = next_single(p, "singleAmount", now.single_sheet);
                     const double total_sheet = next_total(p, "totalAmount", now.total_sheet);
                     const double total_trade = next_total(p, "totalTrade", now.total_settle_trade);
                     const double slice_sheet = v.value_or(0);
                     const double slice_trade = next_single(p, "singleTrade", now.single_settle_trade).value_or(0);
                     return !((slice_sheet <= 0 && slice_trade <= 0) ||
                              (total_sheet > 0 && total_trade <= 0 && slice_sheet <= 0) ||
                              (total_trade > 0 && total_sheet <= 0 && slice_trade <= 0));
                   }},
    Setting<Price>{"singleTrade", &Twap::single_settle_trade,
                   [](const Json& p, const Twap& now, Price& v) {
                     v = next_single(p, "singleTrade", now.single_settle_trade);
                     return true;
                   }},
    Setting<double>{"randomQuantityPercent", &Twap::random_quantity_percent,
                    [](const Json& p, const Twap& now, double& v) {
                      v = std::clamp(next_total(p, "randomQuantityPercent", now.random_quantity_percent), 0.0, 1.0);
                      return true;
                    }},
    Setting<double>{"sleepTime", &Twap::sleep_time,
                    [](const Json& p, const Twap& now, double& v) {
                      v = next_total(p, "sleepTime", now.sleep_time);
                      if (v == 0) v = 0.5;
                      if (v < 0) v = 5;
                      return true;
                    }},
    Setting<std::optional<std::int64_t>>{"expireTime", &Twap::expire_time,
                                         [](const Json& p, const Twap&, std::optional<std::int64_t>& v) {
                                           if (const auto sent = get_int(value_of(p, "expireTime"))) v = std::max<std::int64_t>(*sent, 0);
                                           return true;
                                         }},
    // A bound the message does not name stays as it is; 0 removes it.
    Setting<double>{"maxPrice", &Twap::max_price,
                    [](const Json& p, const Twap&, double& v) {
                      if (const Price sent = get_number(value_of(p, "maxPrice")); sent && *sent >= 0) v = *sent;
                      return true;
                    }},
    Setting<double>{"minPrice", &Twap::min_price, [](const Json& p, const Twap&, double& v) {
                      if (const Price sent = get_number(value_of(p, "minPrice")); sent && *sent >= 0) v = *sent;
                      return true;
                    }});

// The settings a live change may set, checked in this order; a refusal
// names the row's key.
const auto TWAP_RESET = std::tuple_cat(TWAP_TRIGGER_AND_TYPE, Rows::prices(), Rows::totals(), TWAP_SIZES_AND_PACE);

}  // namespace

asio::awaitable<void> Twap::reset_conf(Json p) {
  if (!p.is_object()) co_return;
  if (const std::optional<std::string_view> refused = runtime::rows::reset(*this, p, TWAP_RESET)) {
    param_error(std::string(*refused));
  }
  // A run waiting for a trigger that is gone would wait for ever: it starts.
  if (trigger_type.empty() && is_triggered != cc::TRIGGER_STATUS_TRIGGERED) {
    is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
    trigger_time = core.clocks.wall_seconds();
    if (strategy_status == conf::strategy_status_constant::TRIGGER) {
      strategy_status = conf::strategy_status_constant::RUNNING;
    }
  }
  co_return;
}

}  // namespace dao_v2::strategy::split::twap
