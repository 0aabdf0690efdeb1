// The per-key caches: the account configuration, the balances merged over
// the currencies the key's objects ask for, and the positions merged over
// their instruments, one entry per key and product.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conf/log_key.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/okex/v1/base_caches.h"
#include "dao_v2/exchange/order_intent.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::base {

namespace {

using caches::client_of;
using caches::key_of;
using caches::KeyedReply;
using caches::MergedReply;
using ::dao_v2::exchange::base::lower_text;
using ::dao_v2::exchange::base::upper_text;

// A configuration the objects can set themselves up with: a first row
// holding the account level. Anything else is asked again by the next
// caller rather than served for five minutes.
bool usable_conf(const Json& reply) {
  const Json row = OkexV1BaseDao::first_conf_row(reply);
  return row.is_object() && order_intent::has_value(row, "acctLv");
}

// The names of a position request: one id, or the non-empty text items of a list.
std::vector<std::string> instrument_names(const Json& symbol) {
  std::vector<std::string> names;
  auto add = [&names](const Json& item) {
    if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
      names.push_back(lower_text(item.get<std::string>()));
    }
  };
  if (symbol.is_array()) {
    for (const Json& item : symbol) add(item);
  } else {
    add(symbol);
  }
  return names;
}

}  // namespace

Json OkexV1BaseDao::first_conf_row(const Json& reply) {
  if (!reply.is_object() || !reply.contains("info")) return nullptr;
  const Json& info = reply["info"];
  if (!info.is_array() || info.empty()) return nullptr;
  return info.front();
}

std::optional<std::string> OkexV1BaseDao::level_text(const Json& level) {
  if (level.is_string()) return level.get<std::string>();
  if (level.is_number_integer()) return lib::value_text::str(level);
  if (level.is_number_float()) {
    const double value = level.get<double>();
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
      return std::to_string(static_cast<long long>(value));
    }
  }
  return std::nullopt;
}

asio::awaitable<Json> OkexV1BaseDao::get_account_conf_details(Dao& dao, OkexObject& object) {
  if (lib::time_util::steady_whole_seconds() < object.account_conf.time && !object.account_conf.data.is_null()) {
    co_return object.account_conf.data;
  }
  std::shared_ptr<OkexBase> client = client_of(dao);
  KeyedReply::Fetch fetch = [client] { return client->get_account_conf(); };
  Json data = co_await caches::caches(dao).account_conf.get(key_of(dao), std::move(fetch));
  // Only a usable reply is served again: an unusable one is asked anew by
  // the next try of the object's set-up.
  object.account_conf.data = usable_conf(data) ? data : Json(nullptr);
  object.account_conf.time = lib::time_util::steady_whole_seconds() + object.account_conf.interval;
  const Json row = first_conf_row(data);
  if (row.is_object() && order_intent::has_value(row, "acctLv")) {
    if (std::optional<std::string> level = level_text(row["acctLv"])) object.account_type = *level;
  }
  co_return data;
}

asio::awaitable<bool> OkexV1BaseDao::retry_account_conf(Dao& dao, std::function<asio::awaitable<Attempt>()> attempt) {
  exceptions::log_exception::LogException::Options exhausted{.log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY),
                                                             .params = Json{{"name", dao.name}},
                                                             .print_str = std::string(INIT_ACCOUNT_RETRY_TEXT)};
  auto tries = hook_parts::retry_account_conf(dao, std::move(attempt), std::move(exhausted), true,
                                              std::chrono::milliseconds(1000));
  const bool done = co_await std::move(tries);
  co_return done;
}

asio::awaitable<Json> OkexV1BaseDao::get_balance_info(const Dao& dao, std::string coin, bool is_update) {
  std::shared_ptr<OkexBase> client = client_of(dao);
  // OKX spells its currencies in upper case; the store keeps them lower.
  MergedReply::Fetch fetch = [client](std::string names) { return client->get_balance(Json(upper_text(names))); };
  std::vector<std::string> names = shared_reply::split_names(coin);
  Json reply = co_await caches::caches(dao).balance.get(key_of(dao), std::move(names), is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> OkexV1BaseDao::get_position_details(const Dao& dao, bool is_update, Json symbol) {
  std::shared_ptr<OkexBase> client = client_of(dao);
  MergedReply::Fetch fetch = [client](std::string names) {
    Json extra = Json::object();
    if (!names.empty()) extra["forward"] = Json{{"symbolFilter", upper_text(names)}};
    return client->get_position(std::move(extra));
  };
  const std::string key = key_of(dao) + "_" + dao.api_type.value_or("unknown");
  std::vector<std::string> names = instrument_names(symbol);
  Json reply = co_await caches::caches(dao).position.get(key, std::move(names), is_update, std::move(fetch));
  co_return reply;
}

namespace caches {

OkexShared::OkexShared()
    : caches{KeyedReply(OkexV1BaseDao::account_info_interval, OkexV1BaseDao::account_info_expire, usable_conf),
             MergedReply({OkexV1BaseDao::balance_interval, OkexV1BaseDao::balance_coin_interval,
                          OkexV1BaseDao::balance_coin_expire},
                         shared_reply::map_whose("balance", false)),
             MergedReply({OkexV1BaseDao::position_expire, OkexV1BaseDao::position_interval,
                          OkexV1BaseDao::position_symbol_expire},
                         shared_reply::map_whose("positions", true))} {}

OkexShared& shared(const lib::engine_context::EngineContextPtr& context) {
  return lib::engine_context::slot<OkexShared>(context, "the OKX shared state");
}

Caches& caches(const Dao& dao) { return shared(dao.engine_context()).caches; }

}  // namespace caches

}  // namespace dao_v2::exchange::okex::v1::base
