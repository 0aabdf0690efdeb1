// The exchange's largest order sizes of an object's instrument, each kind
// kept on the object for a few seconds.
#include <exception>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/okex/v1/base_caches.h"
#include "dao_v2/exchange/order_intent.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that catch; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::okex::v1::base {

namespace {

struct SizeKind {
  TimedCopy OkexObject::*copy;
  const char* buy;
  const char* sell;
  bool with_price;
};

constexpr SizeKind MAX_SIZE{&OkexObject::cache_max_size, "maxBuy", "maxSell", true};
constexpr SizeKind MAX_FREE_SIZE{&OkexObject::cache_max_free_size, "availBuy", "availSell", false};

// {"max_buy", "max_sell"} of the first row of `symbol`; null without one or
// when either figure does not read as a number.
Json size_record(const Json& reply, const std::string& symbol, const SizeKind& kind) {
  if (!reply.is_object() || !reply.contains("info") || !reply["info"].is_array()) return nullptr;
  for (const Json& row : reply["info"]) {
    if (!row.is_object() || !row.contains("symbol") || row["symbol"] != symbol) continue;
    const std::optional<double> sell = lib::number_util::get_number(row.value(kind.sell, Json(nullptr)));
    const std::optional<double> buy = lib::number_util::get_number(row.value(kind.buy, Json(nullptr)));
    if (!sell || !buy) return nullptr;
    return Json{{"max_buy", *buy}, {"max_sell", *sell}};
  }
  return nullptr;
}

Json size_params(const Dao& dao, const OkexObject& object, const SizeKind& kind, const Json& price) {
  Json params = Json::object();
  if (!kind.with_price) params["instId"] = dao.symbol;
  params["tdMode"] = object.size_td_mode();
  if (std::optional<std::string> ccy = object.size_ccy()) params["ccy"] = *ccy;
  if (kind.with_price && !price.is_null()) {
    std::optional<std::string> px = lib::number_util::scientific_to_decimal(price);
    if (px) params["px"] = *px;
  }
  return params;
}

void log_format(Dao& dao, const Json& reply) {
  dao.send_log({.log_key = std::string(conf::log_key::MAX_SIZE_FORMAT),
                .log_type = "error",
                .params = Json{{"name", dao.name}},
                .log_str = lib::pyformat(MAX_SIZE_FORMAT_TEXT, lib::value_text::str(reply))});
}

asio::awaitable<Json> size_details(Dao& dao, OkexObject& object, const SizeKind kind, Json price, bool is_update) {
  TimedCopy& copy = object.*kind.copy;
  if (!is_update && lib::time_util::steady_whole_seconds() < copy.time && !copy.data.is_null()) co_return copy.data;
  try {
    std::shared_ptr<OkexBase> client = caches::client_of(dao);
    Json params = size_params(dao, object, kind, price);
    Json reply;
    if (kind.with_price) {
      reply = co_await client->get_max_size(std::move(params));
    } else {
      reply = co_await client->get_max_free_size(std::move(params));
    }
    Json record = size_record(reply, dao.symbol, kind);
    if (record.is_null()) {
      log_format(dao, reply);
      co_return nullptr;
    }
    copy.data = record;
    copy.time = lib::time_util::steady_whole_seconds() + copy.interval;
    co_return record;
  } catch (const exceptions::common_exception::CommonException& e) {
    dao.send_log({.log_key = std::string(conf::log_key::GET_MAX_SIZE_FAIL),
                  .log_type = "error",
                  .params = Json{{"msg", e.get_message()}, {"name", dao.name}},
                  .log_str = lib::pyformat(GET_MAX_SIZE_FAIL_TEXT, e.get_error_data())});
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    const std::string message = lib::exception_util::get_msg(std::current_exception());
    dao.send_log({.log_key = std::string(conf::log_key::GET_MAX_SIZE_ERROR),
                  .log_type = "processError",
                  .params = Json{{"error", message}, {"name", dao.name}},
                  .log_str = lib::pyformat(GET_MAX_SIZE_FAIL_TEXT, message)});
  }
  co_return nullptr;
}

}  // namespace

asio::awaitable<Json> OkexV1BaseDao::max_size_details(Dao& dao, OkexObject& object, Json price, bool is_update) {
  Json record = co_await size_details(dao, object, MAX_SIZE, std::move(price), is_update);
  co_return record;
}

asio::awaitable<Json> OkexV1BaseDao::max_free_size_details(Dao& dao, OkexObject& object, bool is_update) {
  Json record = co_await size_details(dao, object, MAX_FREE_SIZE, nullptr, is_update);
  co_return record;
}

}  // namespace dao_v2::exchange::okex::v1::base
