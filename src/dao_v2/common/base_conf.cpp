#include "dao_v2/common/base_conf.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

#include "conf/log_key.h"
#include "conf/loop_config.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::common::base_conf {

namespace du = lib::decimal_util;
namespace nu = lib::number_util;
using exceptions::log_exception::LogException;
using lib::Decimal;

namespace {

// An entry that the record has and that is not null.
bool has(const Json& record, const char* key) { return record.contains(key) && !record.at(key).is_null(); }

// An entry that every pair record carries; a record without it does not parse.
const Json& required(const Json& record, const char* key) {
  if (!record.contains(key)) throw std::invalid_argument(std::string("pair configuration without ") + key);
  return record.at(key);
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : lib::value_text::str(value); }

// The number rounded to `places` (ties to even), unrounded without places.
double rounded(double number, const std::optional<std::int64_t>& places) {
  return places ? nu::plain_round(number, *places) : number;
}

// A required limit: the record's number rounded to its precision.
double required_number(const Json& record, const char* key, const std::optional<std::int64_t>& places) {
  const std::optional<double> number = nu::get_number(required(record, key));
  if (!number) throw std::invalid_argument(std::string("pair configuration ") + key + " is no number");
  return rounded(*number, places);
}

// An optional limit: none when the record has none.
std::optional<double> optional_number(const Json& record, const char* key,
                                      const std::optional<std::int64_t>& places = std::nullopt,
                                      bool round = false) {
  if (!has(record, key)) return std::nullopt;
  const std::optional<double> number = nu::get_number(record.at(key));
  if (!number || !round) return number;
  return rounded(*number, places);
}

// Strict comparisons of two numbers in decimal; false when either is none.
int compare(const Value& left, const Value& right, bool& comparable) {
  const std::optional<Decimal> l = du::get_decimal(left);
  const std::optional<Decimal> r = du::get_decimal(right);
  comparable = l && r && !l->is_nan() && !r->is_nan();
  return comparable ? l->compare(*r) : 0;
}
bool less(const Value& left, const Value& right) {
  bool comparable = false;
  const int c = compare(left, right, comparable);
  return comparable && c < 0;
}
bool greater(const Value& left, const Value& right) { return less(right, left); }

// A candidate of none never replaces the result; a result of none always takes a candidate.
void take_larger(Value& result, const Value& candidate) {
  if (!candidate.is_absent() && (result.is_absent() || greater(candidate, result))) result = candidate;
}
void take_smaller(Value& result, const Value& candidate) {
  if (!candidate.is_absent() && (result.is_absent() || less(candidate, result))) result = candidate;
}

Value optional_value(const std::optional<double>& number) { return number ? Value(*number) : Value(); }

// A number that can enter the arithmetic: has a value and reads as a decimal.
bool is_number(const Value& value) {
  const std::optional<Decimal> d = du::get_decimal(value);
  return d && d->is_finite();
}

asio::awaitable<void> send_record(std::shared_ptr<lib::request_channel::RequestChannel> channel, Json record) {
  try {
    co_await channel->connect_send_log(std::move(record), "log");
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

// The refresh as a task of its own: it holds the object, and the claim that
// keeps a second refresh from starting, for as long as it runs.
asio::awaitable<void> refresh_task(std::shared_ptr<BaseConf> self, lib::periodic::Claim claim) {
  const lib::periodic::Claim held(std::move(claim));
  try {
    co_await self->update_conf_thread();
  } catch (...) {
    if (!lib::exception_util::is_cancellation(std::current_exception())) {
      lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
    }
  }
}

}  // namespace

Json value_json(const Value& value) {
  if (value.is_absent()) return nullptr;
  if (value.is_decimal()) return value.decimal().to_double();
  return value.json();
}

std::string upper_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

BaseConf::BaseConf(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_)
    : master(std::move(master_)), conn_dao(std::move(conn_dao_)), identifier(std::move(identifier_)) {
  name = identifier;
}

BaseConf::~BaseConf() = default;

const lib::engine_context::EngineContextPtr& BaseConf::engine_context() const {
  return lib::engine_context::require(engine_context_, "an order object");
}

asio::awaitable<dao::coin::PairConfig> BaseConf::fetch_conf() {
  co_return co_await dao::coin::Coin::get_conf_by_identifier(engine_context(), conn_dao.lock(), identifier);
}

asio::awaitable<bool> BaseConf::init() {
  dao::coin::PairConfig record = co_await fetch_conf();
  if (!record) co_return false;
  install_conf(std::move(record));
  conf_refresh_started_ = true;
  start_conf_refresh();
  co_return true;
}

PairConf BaseConf::parse_pair_conf(const Json& record, PairConf conf) const {
  if (!record.is_object()) throw std::invalid_argument("pair configuration is no map");
  namespace eb = dao_v2::exchange::base;
  conf.coin_key = eb::lower_text(eb::conf_text(record, "coin"));
  conf.currency_key = eb::lower_text(eb::conf_text(record, "currency"));
  conf.name = has(record, "name") ? text_of(record.at("name")) : *conf.coin_key + "/" + *conf.currency_key;
  conf.price_precision = nu::get_int(required(record, "price_precision"));
  conf.amount_precision = nu::get_int(required(record, "amount_precision"));
  conf.price_lot = required_number(record, "price_step", conf.price_precision);
  conf.min_amount = required_number(record, "amount_min", conf.amount_precision);
  conf.min_price = required_number(record, "price_min", conf.price_precision);
  conf.coin_name = upper_text(*conf.coin_key);
  conf.currency_name = upper_text(*conf.currency_key);
  if (has(record, "unit")) {
    conf.unit_key = eb::lower_text(text_of(record.at("unit")));
    conf.unit_name = upper_text(*conf.unit_key);
  } else {
    conf.unit_key = std::string();
    conf.unit_name = std::string();
  }
  if (has(record, "market")) conf.market_type = eb::lower_text(text_of(record.at("market")));
  conf.balance_key = conf.currency_key;
  if (record.contains("pos_currency_cont") && record.at("pos_currency_cont") == true) conf.is_cont = true;
  conf.pos_unit = has(record, "pos_currency") ? upper_text(text_of(record.at("pos_currency"))) : *conf.coin_name;
  conf.total_order_number = has(record, "order_number") ? nu::get_int(record.at("order_number")) : std::nullopt;
  conf.max_price = optional_number(record, "price_max", conf.price_precision, true);
  conf.max_amount = optional_number(record, "amount_max", conf.amount_precision, true);
  conf.min_cost = optional_number(record, "cost_min");
  conf.max_cost = optional_number(record, "cost_max");
  if (has(record, "symbol")) conf.symbol = record.at("symbol");
  if (has(record, "base_coin_type")) conf.coin_type = text_of(record.at("base_coin_type"));
  if (has(record, "api_type")) conf.api_type = text_of(record.at("api_type"));
  if (has(record, "type") && conf.trade_type != "margin") conf.trade_type = text_of(record.at("type"));
  conf.leverage_max = has(record, "leverage_max") ? nu::get_int(record.at("leverage_max")) : std::nullopt;
  return conf;
}

void BaseConf::parse_conf() {
  if (!coin_conf) throw std::invalid_argument("no pair configuration to parse");
  // Parsed whole before anything is installed, so a record that fails
  // half-way never leaves limits of one record beside precisions of another.
  PairConf fresh = parse_pair_conf(*coin_conf, static_cast<const PairConf&>(*this));
  static_cast<PairConf&>(*this) = std::move(fresh);

  if (const std::shared_ptr<MasterPrecisions> kept = master_precisions.lock()) {
    if (price_precision && kept->price_precision && *price_precision > *kept->price_precision) {
      kept->price_precision = price_precision;
    }
    if (amount_precision && kept->amount_precision && *amount_precision > *kept->amount_precision) {
      kept->amount_precision = amount_precision;
    }
  }
  if (dao) {
    if (price_precision) dao->price_precision = *price_precision;
    if (amount_precision) dao->amount_precision = *amount_precision;
  }
}

void BaseConf::install_conf(dao::coin::PairConfig record) {
  dao::coin::PairConfig previous = std::exchange(coin_conf, std::move(record));
  try {
    parse_conf();
  } catch (...) {
    // A record that does not parse is not kept: the members in force stay those of the one in coin_conf.
    coin_conf = std::move(previous);
    throw;
  }
}

std::int64_t BaseConf::conf_refresh_wait(std::int64_t now) const {
  std::int64_t wait = CONF_REFRESH_WAIT;
  if (coin_conf && has(*coin_conf, "end_time")) {
    if (const std::optional<std::int64_t> end_time = nu::get_int(coin_conf->at("end_time"))) wait = *end_time - now;
  }
  return std::max(wait, CONF_REFRESH_MIN_WAIT);
}

asio::awaitable<void> BaseConf::update_conf_thread() {
  // The record's end_time is a wall-clock stamp of the host's, so the wait is
  // counted from the wall clock's now.
  lib::periodic::Period period = [this] {
    return std::chrono::seconds(conf_refresh_wait(lib::time_util::local_whole_seconds()));
  };
  lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    dao::coin::PairConfig record = co_await fetch_conf();
    if (record) install_conf(std::move(record));
  };
  std::function<bool()> enabled = [this] { return conf_update_state; };
  return run_refresh(std::move(period), false, std::move(enabled), std::move(pass));
}

asio::awaitable<void> BaseConf::run_refresh(lib::periodic::Period period, bool first_run,
                                            std::function<bool()> enabled, lib::periodic::Pass pass) {
  // A cancellation inside a pass ends the loop; any other error is logged and
  // the next pass comes.
  lib::periodic::StopSource ended;
  lib::periodic::Options options;
  options.first_run = first_run;
  options.keep_running = [this, enabled = std::move(enabled)] { return run_state && enabled(); };
  options.on_error = [ended](std::exception_ptr error) mutable {
    if (lib::exception_util::is_cancellation(error)) {
      ended.request_stop();
    } else {
      lib::log_util::process_error(lib::exception_util::get_msg(error));
    }
  };
  // Each wait takes the stop token of its moment, not the loop's first: a
  // close ends it at once, and a restart that comes before the loop has seen
  // the close (both in one turn) carries this loop on under the fresh token,
  // since the refresh's claim keeps a second one from starting.
  options.pause_token = [this] { return stop_source_.token(); };
  // Hours-long pauses of every order object on the loop share the beat.
  options.coarse = true;
  // What the loop needs it holds itself (the source's state too, through the
  // token and on_error), so no frame of this call stays under it.
  return lib::periodic::run_every("refresh", std::move(period), ended.token(), std::move(pass), std::move(options));
}

void BaseConf::start_conf_refresh() {
  lib::periodic::Claim claim = lib::periodic::Claim::take(conf_refresh_running_);
  if (!claim) return;
  std::shared_ptr<BaseConf> self = weak_from_this().lock();
  if (!self) throw std::logic_error("an order object runs its refresh only when held by std::shared_ptr");
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(refresh_task(std::move(self), std::move(claim)));
}

asio::awaitable<std::pair<Json, Json>> BaseConf::get_funding_rate() {
  dao::coin::PairConfig record = co_await fetch_conf();
  if (!record) {
    coin_conf = nullptr;
    co_return std::pair<Json, Json>{nullptr, nullptr};
  }
  install_conf(record);
  const Json rate = record->contains("funding_rate") ? record->at("funding_rate") : Json(nullptr);
  const Json time = record->contains("funding_time") ? record->at("funding_time") : Json(nullptr);
  co_return std::pair<Json, Json>{rate, time};
}

double BaseConf::parse_price(const Value& price, bool is_down) const {
  const std::optional<Decimal> value = du::get_decimal(price);
  if (!value || !value->is_finite()) throw std::invalid_argument("price is no number: " + price.text());
  const std::optional<Decimal> lot = price_lot ? du::get_decimal(*price_lot) : std::nullopt;
  // Without a usable tick the price can only be rounded to the pair's precision.
  if (!lot || lot->is_zero() || !lot->is_finite() || value->remainder(*lot).is_zero()) {
    return rounded(value->to_double(), price_precision);
  }
  const Value steps = du::div_not_none(*value, *lot, 0, is_down, !is_down);
  const Decimal snapped = steps.decimal() * *lot;
  return rounded(snapped.to_double(), price_precision);
}

asio::awaitable<void> BaseConf::sleep(double total_time, double sleep_interval) {
  if (!run_state || !(total_time > 0)) co_return;
  // A close requests the stop, which ends the wait at once, so the steps of
  // `sleep_interval` need no wake-ups of their own: the wait is one sleep of
  // the whole steps.
  double whole = total_time;
  if (sleep_interval > 0) whole = std::ceil(total_time / sleep_interval) * sleep_interval;
  const auto duration = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(whole * 1000)));
  // The token of the moment: a restart after a close gives a fresh one.
  co_await lib::periodic::sleep_for(duration, stop_source_.token());
}

Json BaseConf::log_record(const Json& log_key, const std::optional<std::string>& trading_name,
                          const std::string& log_type, const Json& params, const Json& op) const {
  std::string shown;
  if (trading_name) shown = trading_name->empty() ? name : *trading_name;
  Json record{{"log_type", log_type}, {"log_key", log_key}, {"trading_name", shown}};
  if (!op.is_null()) record["op"] = op;
  record["params"] = params.is_null() ? Json::object() : params;
  return record;
}

void BaseConf::send_log(const Json& log_key, const std::optional<std::string>& trading_name,
                        const std::string& log_type, const Json& params, const std::optional<std::string>& log_str,
                        const Json& op, bool is_send) {
  if (log_str) {
    if (log_type == "processError") {
      lib::log_util::process_error(*log_str);
    } else {
      lib::log_util::info(*log_str);
    }
  }
  if (!is_send || log_key.is_null()) return;
  const std::shared_ptr<lib::request_channel::RequestChannel> channel = conn_dao.lock();
  if (!channel) return;
  Json record = log_record(log_key, trading_name, log_type, params, op);
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(send_record(channel, std::move(record)));
}

void BaseConf::restart() {
  is_stopping = false;
  run_state = true;
  stop_source_ = lib::periodic::StopSource();
  if (dao) dao->restart();
  // A pause closes the object and a resume restarts it: without the refresh
  // its limits would go stale and a changed pair would never be seen.
  if (conf_refresh_started_) start_conf_refresh();
}

void BaseConf::close() {
  run_state = false;
  stop_source_.request_stop();
  if (dao) dao->close();
}

// ---- sizes ------------------------------------------------------------------

Value BaseConf::cal_sheet(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                          std::optional<int> precision) const {
  if (!precision && amount_precision) precision = static_cast<int>(*amount_precision);
  if (!amount.is_absent()) return du::digits_round(amount, precision, is_up, is_down);
  if (!trade.is_absent()) return du::div_not_none(trade, price, precision, is_down, is_up, true);
  return Value();
}

Value BaseConf::cal_amount(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                           bool is_down) const {
  if (!sheet.is_absent()) return du::digits_round(sheet, asset_precision, is_up, is_down);
  if (!trade.is_absent()) return du::div_not_none(trade, price, asset_precision, is_down, is_up, true);
  return Value();
}

Value BaseConf::cal_trade(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                          bool is_down) const {
  if (!sheet.is_absent()) return du::mul(price, sheet, asset_precision, is_down, is_up, true);
  if (!amount.is_absent()) return du::mul(price, amount, asset_precision, is_down, is_up, true);
  return Value();
}

Value BaseConf::cal_use_balance(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                bool is_down) const {
  return cal_trade(price, sheet, amount, is_up, is_down);
}

std::optional<std::string> BaseConf::get_balance_key() const { return currency_key; }

Value BaseConf::book_price(const Value& price, bool is_now_price, bool bid) const {
  if (!is_now_price || !dao) return price;
  const std::optional<double> best = bid ? dao->get_bid_price() : dao->get_ask_price();
  return best ? Value(*best) : price;
}

Value BaseConf::get_min_sheet(const Value& price_, bool is_now_price) const {
  const Value price = book_price(price_, is_now_price, true);
  Value result;
  if (min_cost) result = cal_sheet(price, nullptr, *min_cost, false, true);
  if (min_amount && (result.is_absent() || less(result, *min_amount))) result = *min_amount;
  return result;
}

Value BaseConf::get_min_amount(const Value& price, bool is_now_price) const {
  Value result;
  if (min_amount) result = cal_amount(price, *min_amount, nullptr, true);
  if (min_cost) {
    const Value candidate = cal_amount(book_price(price, is_now_price, true), nullptr, *min_cost, true);
    take_larger(result, candidate);
  }
  return result;
}

Value BaseConf::get_min_trade(const Value& price, bool is_now_price) const {
  Value result = optional_value(min_cost);
  if (min_amount) {
    const Value candidate = cal_trade(book_price(price, is_now_price, true), *min_amount, nullptr, true);
    take_larger(result, candidate);
  }
  return result;
}

Value BaseConf::get_max_sheet(const Value& price_, bool is_now_price) const {
  const Value price = book_price(price_, is_now_price, false);
  Value result;
  if (max_cost) result = cal_sheet(price, nullptr, *max_cost, true);
  if (max_amount && (result.is_absent() || greater(result, *max_amount))) result = *max_amount;
  return result;
}

Value BaseConf::get_max_amount(const Value& price, bool is_now_price) const {
  Value result;
  if (max_amount) result = cal_amount(price, *max_amount, nullptr, false, true);
  if (max_cost) {
    const Value candidate = cal_amount(book_price(price, is_now_price, false), nullptr, *max_cost, false, true);
    take_smaller(result, candidate);
  }
  return result;
}

Value BaseConf::get_max_trade(const Value& price, bool is_now_price) const {
  Value result = optional_value(max_cost);
  if (max_amount) {
    // Rounded up, as the minimum value is.
    const Value candidate = cal_trade(book_price(price, is_now_price, false), *max_amount, nullptr, true);
    take_smaller(result, candidate);
  }
  return result;
}

// ---- the limit check ------------------------------------------------------------

OrderLimit BaseConf::broken_limit(const Value& price, const Value& sheet, bool close) const {
  // A size that is missing or not above 0 is never an order, whatever the pair's minimum.
  const bool no_size = !is_number(sheet) || !greater(sheet, 0);
  if (no_size || (min_amount && less(sheet, *min_amount))) return OrderLimit::min_amount;
  if (max_amount && greater(sheet, *max_amount)) return OrderLimit::max_amount;
  if (!is_number(price) || (min_price && less(price, *min_price))) return OrderLimit::min_price;
  if (max_price && greater(price, *max_price)) return OrderLimit::max_price;
  const Value trade = cal_trade(price, sheet);
  if (!close && min_cost && less(trade, *min_cost)) return OrderLimit::min_trade;
  if (max_cost && greater(trade, *max_cost)) return OrderLimit::max_trade;
  return OrderLimit::none;
}

void BaseConf::check_open_order(const Value& price, const Value& sheet, bool close) const {
  auto size_params = [&](const char* limit_key, const std::optional<double>& limit, const char* unit_key) {
    Json params{{"sheet", value_json(sheet)}, {limit_key, limit ? Json(*limit) : Json(nullptr)}};
    if (is_cont) {
      params["is_cont"] = true;
    } else {
      params[unit_key] = pos_unit ? Json(*pos_unit) : Json(nullptr);
    }
    return params;
  };
  const Json price_unit = currency_name ? Json(*currency_name) : Json(nullptr);
  const Json trade_unit = balance_key ? Json(upper_text(*balance_key)) : Json(nullptr);
  switch (broken_limit(price, sheet, close)) {
    case OrderLimit::none:
      return;
    case OrderLimit::min_amount:
      throw LogException(std::string(conf::log_key::CANCEL_BY_MIN_AMOUNT),
                         size_params("min_sheet", min_amount, "amountUnit"),
                         lib::pyformat(MIN_AMOUNT_TEXT, optional_value(min_amount), sheet));
    case OrderLimit::max_amount:
      throw LogException(std::string(conf::log_key::CANCEL_BY_MAX_AMOUNT),
                         size_params("max_sheet", max_amount, "amount_unit"),
                         lib::pyformat(MAX_AMOUNT_TEXT, Value(*max_amount), sheet));
    case OrderLimit::min_price:
      throw LogException(
          std::string(conf::log_key::CANCEL_BY_MIN_PRICE),
          Json{{"price", value_json(price)},
               {std::string(min_price_limit_key()), min_price ? Json(*min_price) : Json(nullptr)},
               {"price_unit", price_unit}},
          lib::pyformat(MIN_PRICE_TEXT, optional_value(min_price), price));
    case OrderLimit::max_price:
      throw LogException(std::string(conf::log_key::CANCEL_BY_MAX_PRICE),
                         Json{{"price", value_json(price)}, {"max_price", *max_price}, {"price_unit", price_unit}},
                         lib::pyformat(MAX_PRICE_TEXT, Value(*max_price), price));
    case OrderLimit::min_trade: {
      const Value trade = cal_trade(price, sheet);
      throw LogException(std::string(conf::log_key::CANCEL_BY_MIN_TRADE),
                         Json{{"trade", value_json(trade)}, {"min_trade", *min_cost}, {"trade_unit", trade_unit}},
                         lib::pyformat(MIN_TRADE_TEXT, Value(*min_cost), trade));
    }
    case OrderLimit::max_trade: {
      const Value trade = cal_trade(price, sheet);
      throw LogException(std::string(conf::log_key::CANCEL_BY_MAX_TRADE),
                         Json{{"trade", value_json(trade)}, {"max_trade", *max_cost}, {"trade_unit", trade_unit}},
                         lib::pyformat(MAX_TRADE_TEXT, Value(*max_cost), trade));
    }
  }
}

}  // namespace dao_v2::common::base_conf
