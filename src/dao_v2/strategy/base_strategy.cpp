// Construction, parameters, stop state, run information and cached prices of
// the strategy base.
#include "dao_v2/strategy/base_strategy.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "exceptions/common_exception.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace status = conf::strategy_status_constant;
using exceptions::common_exception::CommonException;

// The argument is moved into the member master first and engine_context is then read from that
// member, not from the emptied argument. Members initialise in declaration order, so master must
// stay declared before engine_context.
BaseStrategy::BaseStrategy(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      strategy_id(std::move(strategy_id_)),
      request_origin(conf::process_config::ProcessConfig::default_request_origin) {
  check_code_list = Json::array({conf::api_code_config::NEED_LOGIN});
  for (const Json& code : conf::constant_config::SERVER_API_KEY_ERROR.to_json()) check_code_list.push_back(code);
  for (const Json& code : conf::constant_config::LOCAL_API_KEY_ERROR.to_json()) check_code_list.push_back(code);
}

// ---- parameters ----

const Json& BaseStrategy::get_params(const std::string& data_key, bool is_must) const {
  return params_at(params, data_key, is_must);
}

// Walks a dotted path one key at a time and returns a reference into the given params, valid only
// as long as they live unchanged. For "a.b.c", now_key grows through "a", "a.b" and "a.b.c", so an
// error names the exact level where the walk stopped.
const Json& BaseStrategy::params_at(const Json& params, const std::string& data_key, bool is_must,
                                    bool no_map_refused) {
  // Static because it is returned by reference and must outlive the call.
  static const Json missing = nullptr;
  const Json* current = &params;
  std::string now_key;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = data_key.find('.', begin);
    const std::string segment = data_key.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin);
    if (begin > 0) now_key += ".";
    now_key += segment;
    // A value that is no map has no keys to follow: the path is wrong at this key.
    if (!current->is_object() && !no_map_refused) {
      throw std::invalid_argument(now_key + " is looked up in a value that is no map");
    }
    // Reached with a non-map only when no_map_refused is set; param_error throws, so the lookup
    // below always has a map.
    if (!current->is_object()) param_error(now_key);
    // A key holding null is treated like an absent one: an error when is_must, otherwise the
    // shared null.
    const auto found = current->find(segment);
    if (found == current->end() || found->is_null()) {
      if (is_must) param_error(now_key);
      return missing;
    }
    current = &*found;
    if (dot == std::string::npos) return *current;
    begin = dot + 1;
  }
}

void BaseStrategy::param_error(const std::string& now_key) {
  // Always throws, and params_at relies on that: code after its calls runs only when the check
  // passed.
  throw CommonException({.message = lib::pyformat(PARAMS_ERROR_MSG, now_key),
                         .code = conf::log_code::PARAMS_ERROR,
                         .log_key = std::string(conf::log_key::PARAMS_ERROR),
                         .params = Json{{"param", now_key}}});
}

// ---- stop state and local lines ----

void BaseStrategy::stop_all_order() {
  // Only raises the flag on the legs that exist; closing them is close_all_order's work.
  for (const OrderPtr* order : {&one_order, &primary_order, &secondary_order}) {
    if (*order) (*order)->is_stopping = true;
  }
}

void BaseStrategy::close_all_order() {
  for (const OrderPtr* order : {&one_order, &primary_order, &secondary_order}) {
    if (*order) (*order)->close();
  }
}

// Ends the run on an error and records the key, message and parameters that explain it. Unlike
// end_for_good it leaves exit_state alone, and without a given status it falls back to
// PROCESS_ERROR.
void BaseStrategy::process_fail(const std::string& msg_key, const std::string& fail_message_, Json params_,
                                std::optional<std::string> strategy_status_) {
  stop_all_order();
  stop_msg_key = msg_key;
  fail_message = fail_message_;
  stop_params = std::move(params_);
  log_info(fail_message_, true, true);
  core.run_state = false;
  stop_by_self = true;
  is_exit = true;
  strategy_status = strategy_status_ ? *strategy_status_ : std::string(status::PROCESS_ERROR);
}

void BaseStrategy::stop_process_by_finish() {
  stop_by_self = true;
  end_for_good(status::FINISHED);
}

// Leaves stop_by_self to the caller, which is why stop_process_by_finish sets it first.
void BaseStrategy::end_for_good(std::string_view status_text) {
  stop_all_order();
  core.run_state = false;
  is_exit = true;
  exit_state = true;
  strategy_status = status_text;
}

// Key, login and order-creation errors stop the strategy only if last_method is one of
// EXIT_METHOD, and the status then becomes the stop message key. Any other status stops it unless
// it is UNKNOWN, TRIGGER or RUNNING, so FINISHED gives true.
bool BaseStrategy::check_stop() {
  if (strategy_status == status::KEY_ERROR || strategy_status == status::KEY_INVALID ||
      strategy_status == status::NEED_LOGIN || strategy_status == status::CREATE_ORDER_ERROR) {
    bool exit_method = false;
    for (std::string_view method : conf::constant_config::EXIT_METHOD) {
      if (last_method.is_string() && last_method.get<std::string>() == method) exit_method = true;
    }
    if (!exit_method) return false;
    stop_msg_key = strategy_status;
    return true;
  }
  return !(strategy_status == status::UNKNOWN || strategy_status == status::TRIGGER ||
           strategy_status == status::RUNNING);
}

std::string BaseStrategy::log_data() const { return process_type_name; }

void BaseStrategy::log_info(const std::string& msg, bool is_print, bool import_data) const {
  lib::log_util::info(lib::pyformat("%s %s", process_type_name, msg), is_print, import_data);
}

// ---- run information ----

void BaseStrategy::update_time_info(Json& send_data) const {
  // A time that was never set is sent as empty text, not as 0.
  const auto time_text = [](const std::optional<std::int64_t>& time) {
    return time ? std::to_string(*time) : std::string();
  };
  send_data["win"] = lib::value_text::str(win);
  send_data["totalProfit"] = lib::value_text::str(total_profit);
  send_data["floatProfit"] = lib::value_text::str(float_profit);
  send_data["createTime"] = time_text(create_time);
  send_data["startTime"] = time_text(start_time);
  send_data["stopTime"] = time_text(stop_time);
}

std::string BaseStrategy::get_run_state_info() const {
  // run_state is tested first, so is_exit only tells "stop" from "pause" once the run is off.
  if (core.run_state) return "running";
  if (is_exit) return "stop";
  return "pause";
}

std::vector<std::string> BaseStrategy::get_success_status() {
  return {std::string(status::CANCEL_SUCCESS), std::string(status::PROFIT_SUCCESS),
          std::string(status::LOSS_SUCCESS), std::string(status::CANCELED), std::string(status::FINISHED)};
}

// ---- prices ----

namespace {

// A time above this is in milliseconds.
constexpr std::int64_t LARGEST_SECONDS = 99999999999;

}  // namespace

// Starts from the ticker's last price, then lets the cached trades replace it and supply the
// lowest and highest. With no dao at all it returns before touching the cached trades, so they
// wait for a later call.
CachePrice BaseStrategy::get_cache_price(DaoPtr dao) {
  if (!dao) dao = one_dao;
  if (!dao) return {};
  CachePrice result;
  std::int64_t time = 0;
  if (const auto ticker = dao->get_ticker(); ticker && ticker->last()) {
    result.price = ticker->last();
    time = ticker->stamp();
  }

  std::vector<model::market_data::MarketTrade> trades;
  // The swap empties the cache, so each trade is counted in one call only; latest may point into
  // the local vector because nothing changes it afterwards.
  trades.swap(cache_trade);
  const model::market_data::MarketTrade* latest = nullptr;
  std::optional<std::int64_t> latest_time;
  std::optional<double> latest_price;
  for (const model::market_data::MarketTrade& trade : trades) {
    std::optional<double> price;
    // The raw field wins when present; the typed price is consulted only when the field is absent,
    // and then only if positive.
    if (const auto* raw = trade.fields.find("price")) {
      price = raw->number();
    } else if (trade.price > 0) {
      price = trade.price;
    }
    // A NaN or infinite price would spoil the extremes, so such a trade is skipped entirely, its
    // time included.
    if (!price || !std::isfinite(*price)) continue;
    if (!result.lowest || *result.lowest > *price) result.lowest = price;
    if (!result.highest || *result.highest < *price) result.highest = price;
    const std::optional<std::int64_t> trade_time = model::market_data::whole_number(trade.fields.find("date"));
    // A trade without a time is taken as the latest when it comes; a timed
    // trade after it replaces it, so a batch with times ends on a timed one.
    if (!latest || !trade_time || !latest_time || *trade_time >= *latest_time) {
      // On equal times the later trade in the batch wins: prices 10 and 11, both at time 7, leave
      // 11.
      latest = &trade;
      latest_time = trade_time;
      latest_price = price;
    }
  }
  if (latest) {
    // The trade price replaces the ticker's without comparing their times, and a trade without a
    // time reports 0.
    result.price = latest_price;
    time = latest_time.value_or(0);
  }
  // 1700000000123 exceeds the limit and becomes 1700000000, while 1700000000 is already in seconds
  // and stays as it is.
  if (time > LARGEST_SECONDS) time /= 1000;
  result.time = time;

  // Without a new price the remembered price and time keep their earlier values. The extremes
  // below come from trades alone, so a call that saw only a ticker leaves them unchanged.
  if (result.price) {
    last_ticker_price = result.price;
    last_ticker_time = time;
  }
  if (result.highest) max_trade_price = result.highest;
  if (result.lowest) min_trade_price = result.lowest;
  return result;
}

// Both sides stay empty without a dao; otherwise bid and ask are read separately under the same
// timeout.
BookPrice BaseStrategy::get_book_price(std::optional<std::int64_t> timeout) const {
  if (!one_dao) return {};
  BookPrice book;
  book.bid = one_dao->get_bid_price(timeout);
  book.ask = one_dao->get_ask_price(timeout);
  return book;
}

}  // namespace dao_v2::strategy::base_strategy
