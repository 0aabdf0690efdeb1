#include "dao_v2/exchange/bitget/future_base.h"

#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bitget::future_base {

namespace constant = conf::constant_config;
using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using shared_steps::Attempt;

Json number_or_null(const Json& entry, const char* key) {
  if (!entry.is_object() || !entry.contains(key)) return nullptr;
  const std::optional<double> value = lib::number_util::get_number(entry[key]);
  return value ? Json(*value) : Json(nullptr);
}

BitgetFutureBase::BitgetFutureBase(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                   std::string symbol, std::optional<std::string> api_key_id,
                                   std::optional<std::string> margin_coin, std::optional<std::string> api_type,
                                   std::string version)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)),
      margin_coin(std::move(margin_coin)) {
  this->api_type = std::move(api_type);
  api_version = std::move(version);
}

std::shared_ptr<ProductClient> BitgetFutureBase::request_client() const {
  return v2::base::BitgetV2Base::client_of(*this, client);
}

// ---- set-up ---------------------------------------------------------------------------

asio::awaitable<bool> BitgetFutureBase::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  if (!margin_coin || margin_coin->empty()) throw CommonException(std::string(MARGIN_COIN_REQUIRED_TEXT));
  client = make_client();
  attach_exchange(client);
  balance_key = ::dao_v2::exchange::base::lower_text(*margin_coin);
  co_return true;
}

asio::awaitable<Attempt> BitgetFutureBase::account_attempt() {
  Attempt made;
  auto read = init_position_mode_return_code();
  auto [code, answer] = co_await std::move(read);
  made.code = code;
  if (!answer.is_object() || !has_value(answer, "info") || !answer["info"].is_object()) co_return made;
  const Json& record = answer["info"];
  const Json position_type = record.value("positionType", Json(nullptr));
  if (position_type == "both") position_mode = std::string(constant::POSITION_MODE_BOTH);
  if (position_type == "double") position_mode = std::string(constant::POSITION_MODE_DUAL);
  if (!position_mode) {
    throw LogException({.log_key = std::string(conf::log_key::POSITION_MODE_FORMAT),
                        .params = Json{{"name", name}},
                        .print_str = std::string(shared_steps::POSITION_MODE_FORMAT_TEXT)});
  }
  const Json margin_type = record.value("marginType", Json(nullptr));
  if (margin_type == "cross") margin_mode = std::string(constant::MARGIN_MODE_CROSS);
  if (margin_type == "isolated") margin_mode = std::string(constant::MARGIN_MODE_ISOLATED);
  learn_account(record);
  made.learned = true;
  co_return made;
}

asio::awaitable<bool> BitgetFutureBase::init_account_conf() {
  std::function<asio::awaitable<Attempt>()> attempt = [this] { return account_attempt(); };
  LogException::Options exhausted = shared_steps::position_mode_retry();
  auto retries = shared_steps::retry_account_conf(*this, std::move(attempt), std::move(exhausted),
                                                  INIT_ACCOUNT_CONF_PAUSE);
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<std::optional<std::string>> BitgetFutureBase::get_position_mode_str() { co_return position_mode; }

namespace {

bool known_or_log(::dao_v2::exchange::base::BaseDao& dao, const std::optional<std::string>& field) {
  if (field) return true;
  dao.send_log({.log_key = std::string(conf::log_key::INIT_ACCOUNT_CONF_FAIL),
                .log_type = "error",
                .params = Json{{"name", dao.name}},
                .log_str = std::string(shared_steps::INIT_ACCOUNT_CONF_FAIL_TEXT)});
  return false;
}

}  // namespace

bool BitgetFutureBase::check_position_mode() { return known_or_log(*this, position_mode); }

bool BitgetFutureBase::check_margin_mode() { return known_or_log(*this, margin_mode); }

asio::awaitable<bool> BitgetFutureBase::adjust_margin_mode_detail(std::string mode) {
  if (mode.empty()) co_return false;
  std::shared_ptr<ProductClient> own = request_client();
  co_await own->adjust_margin_mode(Json(mode));
  margin_mode = std::move(mode);
  co_return true;
}

// ---- balances and positions ------------------------------------------------------------

asio::awaitable<bool> BitgetFutureBase::update_balance(bool is_update) {
  const std::string key = balance_key.value_or("");
  const Json reply = co_await fetch_balance(is_update);
  bool well_formed = reply.is_object() && has_value(reply, "balance") && reply["balance"].is_object();
  Json records = Json::object();
  shared_steps::EntryWalk walk;
  if (well_formed) {
    auto mine = [&key](const std::string& coin, const Json&) {
      return !key.empty() && ::dao_v2::exchange::base::lower_text(coin) == key;
    };
    auto take = [this, &records, &key](const std::string&, const Json& entry) { records[key] = balance_record(entry); };
    walk = shared_steps::walk_entries(reply["balance"], mine, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, balance_format_reported, !well_formed, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  // Another coin's entry is its own object's to judge; it is only noted here.
  shared_steps::report_format(*this, other_balance_reported, walk.others_malformed, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply, false);
  if (!records.contains(key)) records[key] = Json{{"total", 0}, {"free", 0}};
  cache_balance_data = std::move(records);
  co_return true;
}

Json& BitgetFutureBase::leverage_entry() {
  Json& entry = cache_leverage[*margin_mode];
  if (!entry.is_object()) entry = Json::object();
  return entry;
}

asio::awaitable<bool> BitgetFutureBase::update_position(bool is_update) {
  if (!check_position_mode()) co_return false;
  const Json reply = co_await fetch_positions(is_update);
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  const bool hedge = position_mode == constant::POSITION_MODE_DUAL;
  Json sides = Json::object();
  shared_steps::EntryWalk walk;
  if (well_formed) {
    auto mine = [this](const std::string&, const Json& entry) { return entry.is_object() && own_position(entry); };
    auto take = [this, hedge, &sides](const std::string&, const Json& entry) {
      const Json side = entry.value("side", Json(nullptr));
      if (side.is_null()) return;
      const double leverage = shared_steps::figure(entry, "leverage");
      Json record = Json{{"total", std::abs(shared_steps::figure(entry, "total"))},
                         {"free", std::abs(shared_steps::figure(entry, "free"))},
                         {"averagePrice", shared_steps::figure(entry, "averagePrice")},
                         {"leverage", leverage}};
      const Json margin_type = entry.value("marginType", Json(nullptr));
      if (margin_type == "isolated") {
        record["isolated"] = true;
        margin_mode = std::string(constant::MARGIN_MODE_ISOLATED);
      } else if (margin_type == "cross") {
        record["isolated"] = false;
        margin_mode = std::string(constant::MARGIN_MODE_CROSS);
      }
      const bool learns_leverage = margin_mode && leverage > 0;
      if (hedge) {
        if (side != "long" && side != "short") return;
        const std::string name = side.get<std::string>();
        if (learns_leverage) leverage_entry()[name] = leverage;
        sides[name] = std::move(record);
        return;
      }
      if (side != "both") return;
      if (learns_leverage) {
        Json& cached = leverage_entry();
        cached["short"] = leverage;
        cached["long"] = leverage;
      }
      sides[shared_steps::figure(entry, "total") < 0 ? "short" : "long"] = std::move(record);
    };
    walk = shared_steps::walk_entries(reply["positions"], mine, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, position_format_reported, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_position_reported, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  Json empty = Json{{"total", 0}, {"free", 0}, {"averagePrice", 0}, {"leverage", 0}};
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) empty["isolated"] = true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) empty["isolated"] = false;
  cache_position_data = shared_steps::position_record(std::move(sides), empty);
  co_return true;
}

asio::awaitable<Json> BitgetFutureBase::get_position_isolated(bool, std::optional<std::int64_t>) {
  if (!margin_mode) co_await init_account_conf();
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) co_return true;
  if (margin_mode == constant::MARGIN_MODE_CROSS) co_return false;
  co_return nullptr;
}

// ---- orders -------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> BitgetFutureBase::get_broker_id() {
  std::optional<std::string> id = co_await v2::base::BitgetV2Base::client_id(*this);
  co_return id;
}

asio::awaitable<std::optional<Order>> BitgetFutureBase::place_order_detail(OrderIntent intent) {
  if (!check_position_mode()) co_return std::nullopt;
  const std::string mode = *position_mode;
  if (mode != constant::POSITION_MODE_BOTH && mode != constant::POSITION_MODE_DUAL) co_return std::nullopt;
  // The object outlives its placements: the order verbs hold it.
  v2::base::BitgetV2Base::BuildOrder build = [this, intent, mode](const std::optional<std::string>& client_id) {
    return order_body(intent, mode, client_id);
  };
  Json extra = shared_steps::order_extra(intent.extra, mode);
  auto placing = v2::base::BitgetV2Base::place(*this, request_client(), std::move(build), std::move(extra));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

// ---- leverage, size, funding ------------------------------------------------------------

asio::awaitable<Json> BitgetFutureBase::get_leverage_detail(std::string side) {
  if (!margin_mode) co_return nullptr;
  const std::int64_t now = lib::time_util::steady_whole_seconds();
  if (cache_leverage.contains(*margin_mode) && cache_leverage[*margin_mode].is_object()) {
    const Json& entry = cache_leverage[*margin_mode];
    const bool fresh = has_value(entry, "time") && entry["time"].get<std::int64_t>() + cache_leverage_timeout > now;
    if (fresh && has_value(entry, side.c_str())) co_return entry[side];
  }
  std::shared_ptr<ProductClient> own = request_client();
  const Json reply = co_await own->get_position_mode();
  if (!reply.is_object()) throw std::invalid_argument("the account settings are no map: " + lib::value_text::str(reply));
  if (!has_value(reply, "info")) co_return nullptr;
  const Json& info = reply["info"];
  if (margin_mode == constant::MARGIN_MODE_CROSS) {
    const Json leverage = number_or_null(info, "crossedLeverage");
    // A reply without a number tells nothing: nothing is stored, and 0 is no leverage.
    if (leverage.is_null() || leverage.get<double>() <= 0) co_return nullptr;
    Json& entry = leverage_entry();
    entry["time"] = lib::time_util::steady_whole_seconds();
    entry["long"] = leverage;
    entry["short"] = leverage;
    co_return leverage;
  }
  if (margin_mode != constant::MARGIN_MODE_ISOLATED) co_return nullptr;
  const Json long_leverage = number_or_null(info, "isolatedLongLeverage");
  const Json short_leverage = number_or_null(info, "isolatedShortLeverage");
  auto usable = [](const Json& value) { return !value.is_null() && value.get<double>() > 0; };
  if (usable(long_leverage) || usable(short_leverage)) {
    Json& entry = leverage_entry();
    entry["time"] = lib::time_util::steady_whole_seconds();
    if (usable(long_leverage)) entry["long"] = long_leverage;
    if (usable(short_leverage)) entry["short"] = short_leverage;
  }
  if (side == constant::POSITION_SIDE_LONG && usable(long_leverage)) co_return long_leverage;
  if (side == constant::POSITION_SIDE_SHORT && usable(short_leverage)) co_return short_leverage;
  co_return nullptr;
}

asio::awaitable<bool> BitgetFutureBase::adjust_leverage_detail(Json leverage, std::optional<std::string> side) {
  std::shared_ptr<ProductClient> own = request_client();
  const bool isolated = margin_mode == constant::MARGIN_MODE_ISOLATED;
  Json named_side = hold_side(side);
  co_await own->adjust_leverage(leverage, std::move(named_side));
  if (!margin_mode) co_return true;
  Json& entry = leverage_entry();
  entry["time"] = lib::time_util::steady_whole_seconds();
  if (margin_mode == constant::MARGIN_MODE_CROSS) {
    entry["long"] = leverage;
    entry["short"] = leverage;
  } else if (isolated && side) {
    if (*side == constant::POSITION_SIDE_LONG) entry["long"] = leverage;
    if (*side == constant::POSITION_SIDE_SHORT) entry["short"] = leverage;
  }
  co_return true;
}

asio::awaitable<Json> BitgetFutureBase::max_size(Json open_price, Json open_amount, Json leverage) {
  try {
    Json params = max_size_params(open_price, open_amount, leverage);
    std::shared_ptr<ProductClient> own = request_client();
    const Json reply = co_await own->get_max_size(std::move(params));
    if (!reply.is_object() || !has_value(reply, "openCount")) co_return nullptr;
    const std::optional<double> count = lib::number_util::get_number(reply["openCount"]);
    co_return count ? Json(*count) : Json(nullptr);
  } catch (const CommonException& e) {
    const std::string data = e.get_error_data();
    send_log({.log_key = std::string(conf::log_key::GET_MAX_SIZE_FAIL),
              .log_type = "error",
              .params = Json{{"msg", e.get_message()}, {"name", name}},
              .log_str = lib::pyformat(GET_MAX_SIZE_FAIL_TEXT, data)});
  } catch (const std::exception& e) {
    const std::string text = lib::exception_util::get_msg(std::current_exception());
    send_log({.log_key = std::string(conf::log_key::GET_MAX_SIZE_ERROR),
              .log_type = "processError",
              .params = Json{{"error", text}, {"name", name}},
              .log_str = lib::pyformat(GET_MAX_SIZE_ERROR_TEXT, text)});
  }
  co_return nullptr;
}

asio::awaitable<Json> BitgetFutureBase::get_margin_free_balance(bool is_update,
                                                                 std::optional<std::int64_t> balance_interval) {
  if (!check_margin_mode()) co_return nullptr;
  if (margin_mode == constant::MARGIN_MODE_CROSS) {
    Json free = co_await get_cross_free_balance(is_update, balance_interval);
    co_return free;
  }
  if (margin_mode == constant::MARGIN_MODE_ISOLATED) {
    Json free = co_await get_isolated_free_balance(is_update, balance_interval);
    co_return free;
  }
  co_return nullptr;
}

asio::awaitable<Json> BitgetFutureBase::get_fund_history_detail() {
  const std::int64_t end = lib::time_util::local_milliseconds();
  Json params = fund_history_params(end);
  std::shared_ptr<ProductClient> own = request_client();
  Json reply = co_await own->get_fund_history(std::move(params));
  co_return reply;
}

asio::awaitable<Json> BitgetFutureBase::get_fund_ratio_detail() {
  std::shared_ptr<ProductClient> own = request_client();
  const Json reply = co_await own->get_fund_ratio();
  co_return shared_steps::fund_ratio_of(reply, symbol);
}

}  // namespace dao_v2::exchange::bitget::future_base
