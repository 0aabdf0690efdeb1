// The status record ("info"), whose keys are the start parameters so that
// the host can hand the last one back to resume a hedge, and the warnings:
// the opened position at a stop, the long time without an open, the transfer line.
#include <chrono>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "conf/log_key.h"
#include "dao/coin.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

namespace lk = conf::log_key;

using leg_key::optional_number;

// "%s" of a funding threshold: its number text, "" when given empty, "None" while unset.
std::string fee_text(const std::optional<double>& rate, bool given) {
  // A set rate wins whatever `given` says; the flag only separates the two ways of having no rate.
  if (rate) return number_text(*rate);
  return given ? std::string() : std::string("None");
}

using leg_key::figure;
using leg_key::setting;
using B = DirectionBook;
using R = ReadBack;

// The leg record's keys in the order the host shows them; the one place
// that says what each key carries both ways.
const std::vector<LegKey>& engine_leg_keys() {
  // Built on the first call and then shared by every hedge, so nothing in it may depend on one
  // hedge's state. The opening fee and rebate are shown but never read back by restore_book.
  static const std::vector<LegKey> keys = leg_key::joined({
      leg_key::settings(),
      {setting("trade_type", [](const HedgeLeg& l, const B&) { return l.trade_type; }),
       setting("isolated", [](const HedgeLeg& l, const B&) { return l.isolated; })},
      leg_key::sizes(),
      leg_key::openings(),
      {figure<&B::now_open_fee>("open_fee_now", R::never), figure<&B::now_open_rebate>("open_rebate_now", R::never)},
      leg_key::closings(),
      {setting("position_close", [](const HedgeLeg& l, const B&) { return Json(l.position_close); })},
  });
  return keys;
}

// The status record's keys in the order the host reads them.
using Row = runtime::rows::Row<HedgingBase>;
using H = HedgingBase;
// The `op` row says "close" only when closing is set and opening is not; with both set, or
// neither, it says "open". Both leg rows pass `high`, so the two records show the books of one
// direction.
constexpr Row INFO_ROWS[] = {
    {"is_transfer", runtime::rows::value<H, &H::is_transfer>},
    {"open_ratio", runtime::rows::value<H, &H::open_pct>},
    {"close_ratio", runtime::rows::value<H, &H::close_pct>},
    {"trade", runtime::rows::value<H, &H::open_trade>},
    {"total_trade", runtime::rows::value<H, &H::open_total_trade>},
    {"number", runtime::rows::value<H, &H::max_number>},
    {"is_equal_amount", runtime::rows::value<H, &H::is_equal_amount>},
    {"op", [](const H& h) { return Json(h.close && !h.open ? "close" : "open"); }},
    {"openOperator", runtime::rows::value<H, &H::open_op_type>},
    {"openFeeRate", [](const H& h) { return Json(fee_text(h.open_fee_ratio, h.open_fee_given)); }},
    {"openFeeOperator",
     [](const H& h) { return h.open_compare_read ? Json(h.open_compare_type) : Json(nullptr); }},
    {"closeOperator", runtime::rows::value<H, &H::close_op_type>},
    {"closeFeeRate", [](const H& h) { return Json(fee_text(h.close_fee_ratio, h.close_fee_given)); }},
    {"closeFeeOperator",
     [](const H& h) { return h.close_compare_read ? Json(h.close_compare_type) : Json(nullptr); }},
    {"updateTime", [](const H& h) { return Json(std::to_string(h.core.clocks.wall_seconds())); }},
    {"primary", [](const H& h) { return leg_record(h.leg_keys(), h.primary, h.high); }},
    {"secondary", [](const H& h) { return leg_record(h.leg_keys(), h.secondary, h.high); }},
};

}  // namespace

namespace leg_key {

// These writers ignore the book: the values belong to the leg whichever direction runs. A leg
// without a side is shown with null.
const std::vector<LegKey>& settings() {
  static const std::vector<LegKey> keys = {
      setting("identifier", [](const HedgeLeg& l, const B&) { return l.identifier; }),
      setting("checkSymbol", [](const HedgeLeg& l, const B&) { return l.symbol; }),
      setting("api_key_id", [](const HedgeLeg& l, const B&) { return l.api_key_id; }),
      setting("leverage", [](const HedgeLeg& l, const B&) { return Json(l.leverage); }),
      setting("price_type", [](const HedgeLeg& l, const B&) { return Json(l.price_type); }),
      setting("side", [](const HedgeLeg& l, const B&) { return l.side ? Json(*l.side) : Json(nullptr); }),
  };
  return keys;
}

// `total_sheet` and `sheet` are held twice, on the leg and in its book. Writing takes the leg's
// copy, while reading back sets both from one value, so a restored 5 lands in `l.total_sheet` and
// `b.sheet` alike. Setting only one would leave the two apart after a resume.
const std::vector<LegKey>& sizes() {
  static const std::vector<LegKey> keys = {
      setting("over", [](const HedgeLeg& l, const B&) { return optional_number(l.over); }),
      setting("total_trade", [](const HedgeLeg& l, const B&) { return optional_number(l.total_trade); }),
      // The position held and the close size: the leg's and its book's.
      {"total_sheet", [](const HedgeLeg& l, const B&) { return Json(l.total_sheet); }, R::always,
       [](HedgeLeg& l, B& b, double value) { l.total_sheet = b.sheet = value; }},
      {"sheet", [](const HedgeLeg& l, const B&) { return Json(l.one_close_sheet); }, R::always,
       [](HedgeLeg& l, B& b, double value) { l.one_close_sheet = b.close_one_sheet = value; }},
  };
  return keys;
}

// The mark on each figure decides what a start restores through restore_book: `always` figures
// come back at any start, `continued` ones only when the run continues, and `never` ones are only
// shown. A start that does not continue thus takes over `open_trade` but leaves `open_trade_now`
// as it is.
const std::vector<LegKey>& openings() {
  static const std::vector<LegKey> keys = {
      figure<&B::open_currency>("open_trade", R::always),
      figure<&B::open_price>("price_average", R::always),
      figure<&B::open_coin>("open_amount", R::always),
      figure<&B::open_sheet>("open_sheet", R::always),
      figure<&B::open_use>("open_use", R::never),
      figure<&B::real_open_currency>("open_trade_real", R::always),
      figure<&B::real_open_price>("price_average_real", R::always),
      figure<&B::real_open_coin>("open_amount_real", R::always),
      figure<&B::real_open_sheet>("open_sheet_real", R::always),
      figure<&B::now_open_currency>("open_trade_now", R::continued),
      figure<&B::now_open_price>("price_average_now", R::continued),
      figure<&B::now_open_coin>("open_amount_now", R::continued),
      figure<&B::now_open_sheet>("open_sheet_now", R::continued),
  };
  return keys;
}

// Closing figures are read back only for a continued run, and the fee and rebate not even then.
const std::vector<LegKey>& closings() {
  static const std::vector<LegKey> keys = {
      figure<&B::close_currency>("close_trade", R::continued),
      figure<&B::close_coin>("close_amount", R::continued),
      figure<&B::close_price>("close_price", R::continued),
      figure<&B::close_sheet>("close_sheet", R::continued),
      figure<&B::close_fee>("close_fee", R::never),
      figure<&B::close_rebate>("close_rebate", R::never),
  };
  return keys;
}

// Copies the parts in the order given and drops no duplicates. If two parts shared a key,
// leg_record would write it twice and the later value would stand.
std::vector<LegKey> joined(std::initializer_list<std::vector<LegKey>> parts) {
  std::vector<LegKey> out;
  for (const std::vector<LegKey>& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace leg_key

// `is_high` picks the book the figures come from, while the settings come from the leg itself, so
// the caller must pass the direction the record is meant to show.
Json leg_record(const std::vector<LegKey>& keys, const HedgeLeg& leg, bool is_high) {
  const DirectionBook& book = leg.book(is_high);
  Json record = Json::object();
  for (const LegKey& key : keys) record[key.key] = key.write(leg, book);
  return record;
}

// Both the status record and restore_book take their keys from here, which keeps what is written
// and what is read back in step.
const std::vector<LegKey>& HedgingBase::leg_keys() const { return engine_leg_keys(); }

Json HedgingBase::info_record() const {
  // Until a direction is chosen there is no record: `high` would be false simply for being unset,
  // and the leg rows would still pick a book by it.
  if (!high && !low) return nullptr;
  return runtime::rows::record_of(*this, INFO_ROWS);
}

// The hooks capture a bare `this`, so they must not be called once the hedge is gone. The channel
// and the run state are looked up at each call, not fixed when the hooks are made.
runtime::status_sender::Hooks HedgingBase::status_hooks() {
  namespace sender = runtime::status_sender;
  sender::Hooks hooks;
  hooks.terms = [] {
    return sender::Terms{.info_type = "info",
                         .interval = std::chrono::milliseconds(0),
                         .family_spacing = false,
                         .fill_update_time = false};
  };
  // A coroutine lambda reads its captures from the lambda object, so this hook must still exist
  // when the returned awaitable runs.
  hooks.record = [this]() -> asio::awaitable<Json> { co_return info_record(); };
  hooks.delivery = {.channel = [this] { return conn_dao.lock(); },
                    .running = [this] { return static_cast<bool>(core.run_state); },
                    .stop_token = [this] { return core.run_state.token(); }};
  return hooks;
}

// A start reads the figures of the direction's book back from the record's keys.
void HedgingBase::restore_book(HedgeLeg& leg, bool is_continue) {
  // The book is chosen by `high`, so the direction must be set before this is called.
  DirectionBook& book = leg.book(high);
  for (const LegKey& key : leg_keys()) {
    // A skipped key keeps whatever its field holds now; this function does not clear it.
    if (key.read_back == ReadBack::never || (key.read_back == ReadBack::continued && !is_continue)) continue;
    // An empty result counts as 0, so a key that is read back replaces the old figure even when
    // the parameter gives no number.
    key.read(leg, book, lib::number_util::get_number(get_params(leg.name_of(key.key)), 0.0).value_or(0));
  }
}

asio::awaitable<void> HedgingBase::send_info() {
  // Holds the hedge through the send, since the sender's hooks only have a bare `this`;
  // check_identifier also hands this coroutine off without waiting for it.
  const auto self = shared_from_this();
  co_await core.status_sender.send(true);
}

namespace {

// One leg reduced to what opened_data compares: `type` in lower case, the currency and coin in
// upper case, and `side` as a sign, 1 for a buying leg and -1 for a selling one.
struct LegShape {
  std::string type, currency, coin;
  bool unit_is_currency = false;
  double total = 0;
  double side = 1;
  double rate = 0;
};

// Anything but a string gives an empty text instead of throwing. The cast to unsigned char is
// needed because std::toupper is undefined for negative values.
std::string upper(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : std::string();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The primary leg is recognised by its address, so callers must pass the member itself: a copy of
// it would get `real_open_sheet` even in the high direction.
double HedgingBase::opened_sheet(const HedgeLeg& leg, const DirectionBook& book) const {
  return &leg == &primary && high ? book.open_sheet : book.real_open_sheet;
}

// Works out the warning's income, amount and currency from the pair of leg types: funding when a
// swap is involved, otherwise the price gap between the legs. Prices and trades come from the
// caller; the totals come from the start parameters, not from what was filled.
Json HedgingBase::opened_data(const OpenedLeg& primary_leg, const OpenedLeg& secondary_leg) const {
  LegShape shapes[2];
  const OpenedLeg* legs[2] = {&primary_leg, &secondary_leg};
  for (int i = 0; i < 2; ++i) {
    const Json& record = legs[i]->conf;
    std::string type = record.value("type", "");
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    shapes[i].type = type;
    shapes[i].currency = upper(record.value("currency", Json(nullptr)));
    shapes[i].coin = upper(record.value("coin", Json(nullptr)));
    shapes[i].unit_is_currency = upper(record.value("unit", Json(nullptr))) == shapes[i].currency;
    const Json& params_of_leg = legs[i]->params;
    // Calling `value` on something other than an object throws, so such parameters are taken as
    // null and the total becomes 0.
    const Json total = params_of_leg.is_object() ? params_of_leg.value("total_trade", Json(nullptr)) : Json(nullptr);
    shapes[i].total = lib::number_util::get_number(total, 0.0).value_or(0);
    // Only "ask" counts as selling; a leg with no side set is treated as buying.
    shapes[i].side = legs[i]->side == std::optional<std::string>("ask") ? -1 : 1;
    shapes[i].rate = lib::number_util::get_number(record.value("funding_rate", Json(nullptr)), 0.0).value_or(0);
  }
  const double primary_price = primary_leg.price;
  const double secondary_price = secondary_leg.price;
  const double primary_trade = primary_leg.trade;
  const double secondary_trade = secondary_leg.trade;
  const LegShape& p = shapes[0];
  const LegShape& s = shapes[1];
  const double sum = p.total + s.total;
  // With a positive rate the buying side pays and the selling side receives: a trade of 1000 at
  // 0.0001 gives -0.1 for a buying leg and 0.1 for a selling one.
  const auto fund = [](const LegShape& leg, double trade) { return -leg.side * trade * leg.rate; };
  // Income keeps this initial value when no leg is a swap and both legs are on the same side, as
  // neither spread formula applies then.
  Json income = "";
  double amount = 0;
  std::string currency;
  const bool p_swap = p.type == "swap";
  const bool s_swap = s.type == "swap";
  if (p_swap && s_swap) {
    // Each swap settles its own funding. Buying 1000 at 0.0001 against selling 1000 at 0.0003
    // gives -0.1 + 0.3 = 0.2.
    income = fund(p, primary_trade) + fund(s, secondary_trade);
    amount = sum;
    currency = p.unit_is_currency && s.unit_is_currency ? p.coin : p.currency;
  } else if (p_swap || s_swap) {
    // The swap leg (`a`) against the other (`b`).
    const LegShape& a = p_swap ? p : s;
    const LegShape& b = p_swap ? s : p;
    // Only the swap leg bears funding, so the other leg's trade does not enter the income.
    income = fund(a, p_swap ? primary_trade : secondary_trade);
    amount = sum;
    currency = a.currency;
    if (a.unit_is_currency) {
      currency = a.coin;
      // With the swap's unit in currency and no future opposite, only the other leg's total
      // counts: a swap total of 300 against a spot total of 1000 gives 1000, not 1300.
      if (b.type != "future") amount = b.total;
    }
  } else {
    if (p.side > 0 && s.side < 0) {
      // The gap is taken relative to the price of the leg that buys. Buying the primary at 100 and
      // selling 1010 of the secondary at 101 gives 1010 * 1 / 100 = 10.1.
      income = secondary_trade * (secondary_price - primary_price) / primary_price;
    } else if (p.side < 0 && s.side > 0) {
      income = primary_trade * (primary_price - secondary_price) / secondary_price;
    }
    if (p.type == "future" && s.type == "future") {
      amount = sum;
      currency = p.unit_is_currency && s.unit_is_currency ? p.coin : p.currency;
    } else if (p.type == "spot" || s.type == "spot") {
      // The spot leg (`a`) against the other (`b`), in the other's units.
      const LegShape& a = p.type == "spot" ? p : s;
      // With two spot legs the primary is taken as `a`.
      const LegShape& b = p.type == "spot" ? s : p;
      const bool buys = a.side > 0;
      // The spot total stands alone when spot is bought against a currency unit, or sold against
      // another unit; otherwise both totals add up. With totals of 1000 for spot and 200 for the
      // other leg, buying gives 1000 against a currency unit and 1200 against another.
      amount = b.unit_is_currency == buys ? a.total : sum;
      currency = buys ? b.currency : b.coin;
    }
  }
  return Json{{"income", income}, {"amount", amount}, {"currency", currency}};
}

// Prices both legs first and fetches their pair settings only if there is something to report. A
// failure is logged rather than passed on, so it costs the warning but does not reach the caller.
asio::awaitable<void> HedgingBase::send_opened_warn() {
  const auto self = shared_from_this();
  try {
    // Read once, since the price requests below suspend between the two legs and both books should
    // be picked by the same value.
    const bool is_high = high;
    OpenedLeg opened[2];
    HedgeLeg* legs[2] = {&primary, &secondary};
    for (int i = 0; i < 2; ++i) {
      const DirectionBook& book = legs[i]->book(is_high);
      opened[i].price = co_await legs[i]->order->get_mid_price(book.now_open_price);
      const lib::decimal_util::Value value =
          legs[i]->order->cal_trade(opened[i].price, opened_sheet(*legs[i], book));
      // A trade value that cannot be given counts as 0, the same as nothing opened.
      opened[i].trade = value.is_absent() ? 0 : value.to_double();
    }
    // One leg with a non-zero trade is enough to warn; only when both are zero is there no
    // position to report.
    if (!open || (opened[0].trade == 0 && opened[1].trade == 0)) co_return;
    for (int i = 0; i < 2; ++i) {
      const std::string identifier = lib::value_text::str(legs[i]->identifier);
      const auto conf = co_await dao::coin::Coin::get_conf_by_identifier(engine_context, conn_dao.lock(), identifier,
                                                                         true);
      if (!conf) {
        // Caught at the end of this function: one leg without its settings drops the whole warning
        // and leaves only the error line.
        throw exceptions::common_exception::CommonException(
            {.message = lib::pyformat("获取交易对%s配置有误", identifier),
             .code = 10013,
             .log_key = std::string("trading_conf_error"),
             .params = Json{{"trading", identifier}}});
      }
      opened[i].conf = *conf;
      opened[i].params = get_params(legs[i]->role);
      opened[i].side = legs[i]->side;
    }
    Json data = opened_data(opened[0], opened[1]);
    // Logged before the channel is looked up, so the line appears even when there is no connection
    // to send the warning over.
    log(Json(std::string(lk::OPENED)), "log", nullptr, std::string(OPENED_LOG));
    const auto channel = conn_dao.lock();
    if (channel) co_await channel->connect_send_warning(std::move(data), "opened");
  } catch (...) {
    const auto error = std::current_exception();
    // Cancellation must travel on; swallowed here, it would look to the caller like a normal
    // finish.
    if (lib::exception_util::is_cancellation(error)) throw;
    const std::string message = lib::exception_util::get_msg(error);
    log(Json("processError"), "processError", Json{{"error", message}}, lib::pyformat(INNER_ERROR_LOG, message));
  }
}

asio::awaitable<void> HedgingBase::send_long_no_open_warn() {
  const auto self = shared_from_this();
  try {
    // One margin leg is enough. The types are read from the start parameters, and the comparison
    // is exact, including case.
    const bool is_margin =
        get_params("primary.trade_type") == Json("margin") || get_params("secondary.trade_type") == Json("margin");
    log(Json(long_no_open_key), "log", nullptr, long_no_open_log);
    const auto channel = conn_dao.lock();
    Json data{{"is_margin", is_margin}};
    // The log line above is already written, so a lost channel costs only the warning message.
    if (channel) co_await channel->connect_send_warning(std::move(data), "longNoOpen");
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    const std::string message = lib::exception_util::get_msg(error);
    log(Json("processError"), "processError", Json{{"error", message}}, lib::pyformat(INNER_ERROR_LOG, message));
  }
}

void HedgingBase::send_transfer(const OrderPtr& from_order, const OrderPtr& to_order, const Json& number,
                                const std::string& currency) const {
  // Only writes the log line and moves no funds; the parameters and the text come from one call
  // and so describe the same transfer.
  const multi_leg::TransferLine line = multi_leg::transfer_line(*from_order, *to_order, number, currency);
  log(Json(std::string(lk::TRANSFER)), "log", line.params, line.text);
}

}  // namespace dao_v2::strategy::common::hedging_base
