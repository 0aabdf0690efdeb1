// The live change of the settings, a table of reset rows: every value of
// the request is checked first, and only a request without a bad value is
// applied, in one step without a suspension.
#include "conf/constant_config.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "dao_v2/strategy/signal/signal_order_base.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_order_base {

namespace cc = conf::constant_config;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

using Self = SignalOrderBase;
// A row is the key a refusal names, the field it sets and a reader. The reader gets the request,
// the strategy as it stands and the value to change; it returns false to refuse, and leaving the
// value alone keeps the setting.
template <class T>
using Setting = runtime::rows::Setting<Self, T>;

// The type is tested first because get_ref throws on a value that is not a string; a null or a
// number simply does not match.
bool is_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool text_in(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  for (std::string_view one : allowed) {
    if (value.get_ref<const std::string&>() == one) return true;
  }
  return false;
}

// A text the request may send, among `Allowed...`; absent: as it is.
template <const std::string_view&... Allowed>
bool read_choice(const Json& value, std::string& field) {
  // Only a null counts as not sent. An empty text or a number is a bad value and refuses the
  // request, unless the row handles it beforehand as "op" does.
  if (value.is_null()) return true;
  if (!text_in(value, {Allowed...})) return false;
  field = value.get<std::string>();
  return true;
}

// A level that is not negative; absent: as it is.
template <const char* Key>
bool read_level(const Json& request, const Self&, double& level) {
  // Anything get_number finds no number in leaves the level as it is. Zero is accepted and -0.5 is
  // refused, which turns down the whole request.
  const std::optional<double> v = get_number(value_of(request, Key));
  if (!v) return true;
  if (*v < 0) return false;
  level = *v;
  return true;
}

// A total sent; absent: as it is.
template <const char* Key>
bool read_total(const Json& request, const Self&, double& total) {
  // Refuses nothing by itself, since one total may be zero while the other is not; the "totalSheet
  // / totalTrade" row judges the two together.
  if (const std::optional<double> v = get_number(value_of(request, Key))) total = *v;
  return true;
}

// Named arrays because the keys are template arguments of the readers above: a string literal
// cannot be one, an array with static storage can.
constexpr char TAKE_PROFIT_PRICE[] = "takeProfitPrice";
constexpr char STOP_LOSS_PRICE[] = "stopLossPrice";
constexpr char TAKE_PROFIT_RATIO[] = "takeProfitRatio";
constexpr char STOP_LOSS_RATIO[] = "stopLossRatio";
constexpr char TAKE_PROFIT_DEGREE[] = "takeProfitDegree";
constexpr char STOP_LOSS_DEGREE[] = "stopLossDegree";
constexpr char TOTAL_SHEET[] = "totalSheet";
constexpr char TOTAL_TRADE[] = "totalTrade";

// The settings a live change may set, checked in this order; a refusal
// names the row's key.
const auto SIGNAL_RESET = std::make_tuple(
    Setting<std::string>{"side", &Self::side,
                         [](const Json& r, const Self&, std::string& v) {
                           return read_choice<cc::SIDE_BID, cc::SIDE_ASK>(value_of(r, "side"), v);
                         }},
    Setting<std::string>{"op", &Self::op,
                         [](const Json& r, const Self&, std::string& v) {
                           const Json sent = value_of(r, "op");
                           // An empty text means open here, so it has to be caught before
                           // read_choice, which would refuse it. A null falls through and keeps
                           // the present value.
                           if (sent == "") {
                             v = std::string(cc::OP_OPEN);
                             return true;
                           }
                           return read_choice<cc::OP_OPEN, cc::OP_CLOSE>(sent, v);
                         }},
    Setting<std::string>{"signalType", &Self::signal_type,
                         [](const Json& r, const Self&, std::string& v) {
                           const Json sent = value_of(r, "signalType");
                           if (sent.is_null()) return true;
                           // Tested before the get below, so that only an accepted signal type is
                           // read as a string.
                           if (!is_signal_type(sent)) return false;
                           v = sent.get<std::string>();
                           return true;
                         }},
    // Only a new signal type moves the trigger id: gone for any type but
    // the host's indicator, the one sent for that.
    Setting<std::string>{"triggerId", &Self::trigger_id,
                         [](const Json& r, const Self&, std::string& v) {
                           // A trigger id sent without a signal type is ignored, not refused.
                           const Json type = value_of(r, "signalType");
                           if (type.is_null()) return true;
                           if (!is_text(type, TV_SIGNAL)) {
                             // An id left over from the indicator would be wrong beside another
                             // signal type, so it is cleared even when the request sends one.
                             v.clear();
                           } else if (const Json id = value_of(r, "triggerId"); !id.is_null()) {
                             // With the indicator type and no id sent, the old id stays. An id
                             // sent as a number is turned into text, as the field is a string.
                             v = id.is_string() ? id.get<std::string>() : lib::value_text::str(id);
                           }
                           return true;
                         }},
    Setting<std::int64_t>{"multiTrigger", &Self::multi_trigger,
                          [](const Json& r, const Self&, std::int64_t& v) {
                            const std::optional<std::int64_t> sent = get_int(value_of(r, "multiTrigger"));
                            if (!sent) return true;
                            // A flag kept as an integer: 0 and 1 pass, 2 refuses the request.
                            if (*sent != 0 && *sent != 1) return false;
                            v = *sent;
                            return true;
                          }},
    Setting<std::string>{"priceType", &Self::price_type,
                         [](const Json& r, const Self&, std::string& v) {
                           return read_choice<cc::ORDER_TYPE_MARKET, cc::ORDER_TYPE_LIMIT, cc::ORDER_TYPE_QUEUE>(
                               value_of(r, "priceType"), v);
                         }},
    // The price moves only with a limit type sent beside it.
    Setting<double>{"price", &Self::price,
                    [](const Json& r, const Self&, double& v) {
                      // A price beside a market or queue type, or with no type at all, is passed
                      // over without a refusal, even if the strategy already runs on a limit
                      // price.
                      if (!is_text(value_of(r, "priceType"), cc::ORDER_TYPE_LIMIT)) return true;
                      if (const std::optional<double> sent = get_number(value_of(r, "price"))) v = *sent;
                      return true;
                    }},
    Setting<double>{"queue", &Self::queue,
                    [](const Json& r, const Self&, double& v) {
                      // A negative queue is raised to 0 rather than refused: -3 sets 0, 2 sets 2.
                      if (const std::optional<double> sent = get_number(value_of(r, "queue"))) v = *sent < 0 ? 0 : *sent;
                      return true;
                    }},
    // One of the totals must stay above zero, whichever the request moves.
    Setting<double>{"totalSheet / totalTrade", &Self::total_sheet,
                    [](const Json& r, const Self& now, double& v) {
                      // Both totals are read here because the rule spans two fields, while a row
                      // sets just one. With a sheet of 10 and a trade of 0 running, a request of
                      // sheet 0 and trade 50 passes, as 50 is above zero; sheet 0 alone leaves
                      // both at zero and is refused.
                      read_total<TOTAL_SHEET>(r, now, v);
                      // A local copy: the new trade total is only weighed here, and the next row
                      // is the one that sets it.
                      double trade = now.total_settle_trade;
                      read_total<TOTAL_TRADE>(r, now, trade);
                      return trade > 0 || v > 0;
                    }},
    Setting<double>{"totalTrade", &Self::total_settle_trade, read_total<TOTAL_TRADE>},
    Setting<std::int64_t>{"expireTime", &Self::expire_time,
                          [](const Json& r, const Self&, std::int64_t& v) {
                            // The default of -1 stands for "not sent", so a missing or negative
                            // time keeps the present one. 0 is a real value: the main loop tests
                            // expire_time > 0, so it switches the expiry off.
                            const std::int64_t sent = get_int(value_of(r, "expireTime"), -1).value_or(-1);
                            if (sent >= 0) v = sent;
                            return true;
                          }},
    Setting<double>{"leverage", &Self::leverage,
                    [](const Json& r, const Self&, double& v) {
                      const std::optional<double> sent = get_number(value_of(r, "leverage"));
                      if (!sent) return true;
                      // Unlike the levels below, zero is refused too.
                      if (*sent <= 0) return false;
                      v = *sent;
                      return true;
                    }},
    Setting<double>{TAKE_PROFIT_PRICE, &Self::take_profit_price, read_level<TAKE_PROFIT_PRICE>},
    Setting<double>{STOP_LOSS_PRICE, &Self::stop_loss_price, read_level<STOP_LOSS_PRICE>},
    Setting<double>{TAKE_PROFIT_RATIO, &Self::take_profit_ratio, read_level<TAKE_PROFIT_RATIO>},
    Setting<double>{STOP_LOSS_RATIO, &Self::stop_loss_ratio, read_level<STOP_LOSS_RATIO>},
    Setting<double>{TAKE_PROFIT_DEGREE, &Self::take_profit_degree, read_level<TAKE_PROFIT_DEGREE>},
    Setting<double>{STOP_LOSS_DEGREE, &Self::stop_loss_degree, read_level<STOP_LOSS_DEGREE>});

}  // namespace

// Holds no co_await, so no other coroutine of the same loop can run between the check of the
// values and the record that reports them.
asio::awaitable<void> SignalOrderBase::reset_conf(Json request) {
  // A request that is not an object ends here, with neither an error nor a status record.
  if (!request.is_object()) co_return;
  // Gives the key of the refused row, or nothing when the settings were applied. After a refusal
  // none of them has changed, not even those whose rows passed.
  if (const std::optional<std::string_view> refused = runtime::rows::reset(*this, request, SIGNAL_RESET)) {
    param_error(std::string(*refused));
  }
  // Reached after a refusal as well, so the host then gets a record of the settings still in
  // force.
  post_send_info();
}

}  // namespace dao_v2::strategy::signal::signal_order_base
