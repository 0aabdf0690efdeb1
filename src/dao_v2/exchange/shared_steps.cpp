#include "dao_v2/exchange/shared_steps.h"

#include <string>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that catch and raise again; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::shared_steps {

using order_intent::has_value;

ClientIdStamp client_id_stamp(std::size_t clock_digits) {
  std::string clock = std::to_string(lib::time_util::local_milliseconds());
  if (clock.size() > clock_digits) clock = clock.substr(clock.size() - clock_digits);
  return {std::move(clock), lib::number_util::get_index()};
}

std::string client_order_id(const std::string& tag, const std::string& strategy_type, const ClientIdStamp& stamp) {
  return lib::pyformat("%s%ss%s%s", tag, strategy_type, stamp.clock, stamp.index);
}

Json order_extra(const Json& extra, const std::optional<std::string>& mode) {
  Json own = extra.is_object() ? extra : Json::object();
  if (!own.contains("orders") || !own["orders"].is_object()) own["orders"] = Json::object();
  if (mode) own["orders"]["isDual"] = *mode == conf::constant_config::POSITION_MODE_DUAL ? "true" : "false";
  return own;
}

asio::awaitable<std::optional<model::order_model::Order>> place_order(
    base::BaseDao& dao, asio::awaitable<std::optional<std::string>> client_id, SendOrder send) {
  model::order_model::Order order;
  try {
    std::optional<std::string> id = co_await std::move(client_id);
    if (id) order.client_id = id;
    if (id && dao.before_sending_order) {
      // A copy: the hook may be replaced while it runs.
      const auto told = dao.before_sending_order;
      co_await told(*id);
    }
    Json data = co_await send(std::move(id));
    if (data.is_object() && has_value(data, "id")) {
      order.order_id = data["id"];
      order.code = 200;
    }
  } catch (exceptions::common_exception::CommonException& e) {
    order.code = e.get_code();
    e.set_data(order);
    throw;
  }
  co_return order;
}

asio::awaitable<bool> retry_account_conf(base::BaseDao& dao, std::function<asio::awaitable<Attempt>()> attempt,
                                         exceptions::log_exception::LogException::Options exhausted,
                                         std::chrono::milliseconds pause, bool carry_code,
                                         std::optional<int> tries_asked) {
  const int tries = tries_asked.value_or(conf::process_config::get().init_account_conf_retry_max_number);
  Json code = conf::api_code_config::ERROR;
  int index = 0;
  while (index < tries) {
    if (!dao.run_state) break;
    ++index;
    Attempt made = co_await attempt();
    if (!made.code.is_null()) code = made.code;
    if (made.learned) co_return true;
    // A close ends the pause at once, and with it the tries.
    lib::periodic::StopToken token = dao.stop_token();
    if (!co_await lib::periodic::sleep_for(pause, std::move(token))) break;
  }
  if (index >= tries) {
    if (carry_code) exhausted.request_code = code;
    throw exceptions::log_exception::LogException(std::move(exhausted));
  }
  co_return true;
}

std::optional<Json> pair_balance_records(const Json* assets, const std::string& coin, const std::string& currency,
                                         const RecordOf& record_of, const Json& zero) {
  if (!assets) return std::nullopt;
  Json records = Json::object();
  for (const auto& [name, entry] : assets->items()) {
    const std::string key = base::lower_text(name);
    if (key != coin && key != currency) continue;
    if (!entry.is_object() || !order_intent::has_value(entry, "total") || !order_intent::has_value(entry, "free")) {
      return std::nullopt;
    }
    records[key] = record_of(entry);
  }
  if (!records.contains(coin)) records[coin] = zero;
  if (!records.contains(currency)) records[currency] = zero;
  return records;
}

exceptions::log_exception::LogException::Options position_mode_retry() {
  return {.log_key = std::string(conf::log_key::GET_POSITION_MODE_RETRY),
          .print_str = std::string(GET_POSITION_MODE_RETRY_TEXT)};
}

base::LogArgs position_mode_unknown_log(const base::BaseDao& dao) {
  return {.log_key = std::string(conf::log_key::INIT_ACCOUNT_CONF_FAIL),
          .log_type = "error",
          .params = Json{{"name", dao.name}},
          .log_str = std::string(POSITION_MODE_UNKNOWN_TEXT)};
}

void report_once(base::BaseDao& dao, bool& reported, bool failing, const base::LogArgs& log) {
  if (!failing) {
    reported = false;
    return;
  }
  if (reported) return;
  reported = true;
  dao.send_log(log);
}

void report_format(base::BaseDao& dao, bool& reported, bool malformed, std::string_view log_key,
                   std::string_view log_text, const Json& reply, bool is_send) {
  // One report per failure episode: the refresh comes every few seconds.
  if (!malformed || reported) {
    report_once(dao, reported, malformed, {});
    return;
  }
  const std::string text = lib::value_text::str(reply);
  report_once(dao, reported, true,
              {.log_key = std::string(log_key),
               .log_type = "error",
               .params = Json{{"msg", text}},
               .log_str = lib::pyformat(log_text, text),
               .is_send = is_send});
}

asio::awaitable<Json> margin_free_balance(base::BaseDao& dao, bool account_wide, bool is_update,
                                          std::optional<std::int64_t> balance_interval) {
  if (!dao.balance_key) co_return nullptr;
  const bool fresh = co_await dao.check_update_balance(is_update, balance_interval);
  if (!fresh) co_return nullptr;
  const Json record = account_wide ? dao.total_balance_data : dao.get_balance_data(dao.balance_key);
  if (!record.is_object() || !record.contains("free")) co_return nullptr;
  co_return record["free"];
}

Json fund_ratio_of(const Json& reply, const std::string& symbol) {
  if (!reply.is_object() || !has_value(reply, symbol.c_str())) return nullptr;
  const Json& entry = reply[symbol];
  if (!entry.is_object()) return nullptr;
  return Json{{"fund_ratio", entry.value("fundRate", Json(nullptr))}, {"fund_time", entry.value("fundTime", Json(nullptr))}};
}

bool readable_entry(const Json& entry) {
  return entry.is_object() && has_value(entry, "total") && has_value(entry, "free");
}

EntryWalk walk_entries(const Json& entries, const std::function<bool(const std::string& key, const Json& entry)>& own,
                       const std::function<void(const std::string& key, const Json& entry)>& take) {
  EntryWalk walk;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string key = entries.is_object() ? it.key() : std::string();
    if (!own(key, *it)) {
      // Another pair's or asset's entry is its own object's to judge.
      walk.others_malformed = walk.others_malformed || !readable_entry(*it);
      continue;
    }
    if (!readable_entry(*it)) {
      walk.own_readable = false;
      break;
    }
    take(key, *it);
  }
  return walk;
}

std::optional<Json> margin_asset_balance(base::BaseDao& dao, const Json& reply, bool& format_reported,
                                         bool& other_reported) {
  const std::string key = dao.balance_key.value_or("");
  bool well_formed = reply.is_object() && has_value(reply, "balance") && reply["balance"].is_object();
  EntryWalk walk;
  Json records = Json::object();
  if (well_formed) {
    auto own = [&key](const std::string& asset, const Json&) {
      return !key.empty() && ::dao_v2::exchange::base::lower_text(asset) == key;
    };
    auto take = [&records, &key](const std::string&, const Json& entry) {
      records[key] = Json{{"total", figure(entry, "total")}, {"free", figure(entry, "free")}};
    };
    walk = walk_entries(reply["balance"], own, take);
    well_formed = walk.own_readable;
  }
  report_format(dao, format_reported, !well_formed, BALANCE_FORMAT, BALANCE_FORMAT_TEXT, reply);
  if (!well_formed) return std::nullopt;
  report_format(dao, other_reported, walk.others_malformed, BALANCE_FORMAT, BALANCE_FORMAT_TEXT, reply, false);
  if (!records.contains(key)) records[key] = Json{{"total", 0}, {"free", nullptr}};
  return records;
}

Json position_record(Json sides, const Json& filler) {
  Json record = Json::object();
  for (const char* side : {"long", "short"}) {
    record[side] = sides.contains(side) ? std::move(sides[side]) : filler;
  }
  return record;
}

double figure(const Json& entry, const char* key, double fallback) {
  if (!has_value(entry, key)) return fallback;
  return lib::number_util::get_number(entry[key], fallback).value_or(fallback);
}

}  // namespace dao_v2::exchange::shared_steps
