#include "dao_v2/exchange/hook_parts.h"

#include <utility>

#include "conf/api_code_config.h"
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

namespace dao_v2::exchange::hook_parts {

asio::awaitable<std::optional<model::order_model::Order>> place_order(
    asio::awaitable<std::optional<std::string>> client_id, SendOrder send) {
  model::order_model::Order order;
  try {
    std::optional<std::string> id = co_await std::move(client_id);
    if (id) order.client_id = id;
    Json data = co_await send(std::move(id));
    if (data.is_object() && order_intent::has_value(data, "id")) {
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

ClientIdStamp client_id_stamp(std::size_t clock_digits) {
  std::string clock = std::to_string(lib::time_util::local_milliseconds());
  if (clock.size() > clock_digits) clock = clock.substr(clock.size() - clock_digits);
  return {std::move(clock), lib::number_util::get_index()};
}

Json fund_ratio_of(const Json& reply, const std::string& symbol) {
  if (!reply.is_object() || !order_intent::has_value(reply, symbol.c_str())) return nullptr;
  const Json& entry = reply[symbol];
  if (!entry.is_object()) return nullptr;
  return Json{{"fund_ratio", entry.value("fundRate", Json(nullptr))}, {"fund_time", entry.value("fundTime", Json(nullptr))}};
}

asio::awaitable<bool> retry_account_conf(base::BaseDao& dao, std::function<asio::awaitable<Attempt>()> attempt,
                                         exceptions::log_exception::LogException::Options exhausted,
                                         bool carry_code, std::chrono::milliseconds pause) {
  const int tries = conf::process_config::get().init_account_conf_retry_max_number;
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

void report_format(base::BaseDao& dao, bool& reported, bool malformed, std::string_view log_key,
                   std::string_view log_text, const Json& reply, bool is_send) {
  if (!malformed) {
    reported = false;
    return;
  }
  // One report per failure episode: the refresh comes every few seconds.
  if (reported) return;
  reported = true;
  const std::string text = lib::value_text::str(reply);
  dao.send_log({.log_key = std::string(log_key),
                .log_type = "error",
                .params = Json{{"msg", text}},
                .log_str = lib::pyformat(log_text, text),
                .is_send = is_send});
}

}  // namespace dao_v2::exchange::hook_parts
