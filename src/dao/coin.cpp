#include "dao/coin.h"

#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/process_config.h"
#include "exchange_v2/common/server_base.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao::coin {

namespace number_util = lib::number_util;
using exchange_v2::common::server_base::ServerBase;

namespace {

using lib::time_util::local_whole_seconds;
using lib::time_util::steady_whole_seconds;

}  // namespace

// ---- context ---------------------------------------------------------------

std::optional<PairCacheEntry> CoinContext::entry(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  auto found = all_coin_conf_.find(identifier);
  if (found == all_coin_conf_.end()) return std::nullopt;
  return found->second;
}

void CoinContext::store(const std::string& identifier, PairConfig cache, std::int64_t end_time) {
  store(ProcessedConf{.identifier = identifier,
                      .cache_data = std::move(cache),
                      .end_time = end_time,
                      .expires_at = steady_whole_seconds() + (end_time - local_whole_seconds())});
}

void CoinContext::store(const ProcessedConf& processed) {
  std::lock_guard lock(mutex_);
  PairCacheEntry& entry = all_coin_conf_[processed.identifier];
  if (!processed.symbol_key.empty() && entry.cache && entry.cache->is_object()) {
    // A record that now names another instrument takes the identifier out of
    // the old symbol's index entry: a lookup of the old symbol asks the relay
    // again instead of being sent back to an identifier that no longer carries it.
    const Json& old = *entry.cache;
    const std::string old_key =
        Coin::symbol_key(old.value("market", Json()), old.value("type", Json()), old.value("symbol", Json()));
    auto indexed = all_symbol_conf_.find(old_key);
    if (old_key != processed.symbol_key && indexed != all_symbol_conf_.end() &&
        indexed->second == processed.identifier) {
      all_symbol_conf_.erase(indexed);
    }
  }
  entry = PairCacheEntry{
      .end_time = processed.end_time, .expires_at = processed.expires_at, .cache = processed.cache_data};
  if (!processed.symbol_key.empty()) all_symbol_conf_[processed.symbol_key] = processed.identifier;
}

bool CoinContext::mark(const std::string& identifier, bool updating) {
  std::lock_guard lock(mutex_);
  auto found = all_coin_conf_.find(identifier);
  if (found == all_coin_conf_.end()) return false;
  found->second.updating = updating;
  return true;
}

std::optional<std::string> CoinContext::identifier_of(const std::string& symbol_key) const {
  std::lock_guard lock(mutex_);
  auto found = all_symbol_conf_.find(symbol_key);
  if (found == all_symbol_conf_.end()) return std::nullopt;
  return found->second;
}

void CoinContext::map_symbol(const std::string& symbol_key, const std::string& identifier) {
  std::lock_guard lock(mutex_);
  all_symbol_conf_[symbol_key] = identifier;
}

std::size_t CoinContext::size() const {
  std::lock_guard lock(mutex_);
  return all_coin_conf_.size();
}

// ---- normalisation -----------------------------------------------------------

namespace {

const Json& null_json() {
  static const Json value = nullptr;
  return value;
}

const Json& get(const Json& map, const char* key) {
  auto found = map.find(key);
  return found == map.end() ? null_json() : *found;
}

bool present(const Json& map, const char* key) { return !get(map, key).is_null(); }

// Present and not false, zero or empty.
bool given(const Json& value) { return lib::dict_util::truthy(value); }

const Json& first_given(const Json& first, const Json& second) { return given(first) ? first : second; }

// The limit map under key: absent or null counts as empty.
const Json& limits(const Json& record, const char* key) {
  static const Json empty = Json::object();
  const Json& value = get(record, key);
  if (value.is_null()) return empty;
  if (!value.is_object()) throw std::invalid_argument(std::string("pair record field ") + key + " is no map");
  return value;
}

// A limit map's entry, or 0 when the map has no such key.
const Json& limit_or_zero(const Json& map, const char* key) {
  static const Json zero = 0;
  auto found = map.find(key);
  return found == map.end() ? zero : *found;
}

// The strict conversion of the always-present limits: a finite number, or the
// text of one; anything else refuses the record.
double to_double(const Json& value, const char* key) {
  std::optional<double> number;
  if (value.is_number()) {
    number = number_util::get_number(value);
  } else if (value.is_string()) {
    number = number_util::detail::parse_float_text(value.get_ref<const std::string&>());
  }
  if (!number || !std::isfinite(*number)) {
    throw std::invalid_argument(lib::pyformat("pair record value %s of %s is no finite number",
                                              lib::value_text::repr(value), key));
  }
  return *number;
}

// The loose conversion of the optional limits: absent when not a finite number.
std::optional<double> to_number(const Json& value) {
  std::optional<double> number = number_util::get_number(value);
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

// Seconds the record lives: its own expiration, shortened to its listing when
// that comes sooner, but never below LISTING_MIN_LIFE when the listing is imminent.
std::int64_t record_life(const Json& record) {
  std::int64_t expiration = number_util::get_int(get(record, "expiration")).value_or(DEFAULT_EXPIRATION);
  if (std::optional<std::int64_t> listing = number_util::get_int(get(record, "listing"))) {
    const std::int64_t until = *listing - local_whole_seconds();
    if (expiration > until && until > LISTING_MIN_LIFE) {
      expiration = until;
    } else if (0 <= until && until <= LISTING_MIN_LIFE) {
      expiration = LISTING_MIN_LIFE;
    }
  }
  return expiration;
}

std::string text_of(const Json& value) { return lib::value_text::str(value); }

}  // namespace

std::string Coin::symbol_key(const Json& market, const Json& trade_type, const Json& symbol) {
  return text_of(market) + ":" + text_of(trade_type) + ":" + text_of(symbol);
}

std::optional<ProcessedConf> Coin::_process_conf_data(const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("a pair record must be a map");
  const Json& dbkey = get(record, "dbkey");
  if (dbkey.is_null()) return std::nullopt;
  const std::string identifier = dbkey.is_string() ? dbkey.get<std::string>() : text_of(dbkey);

  const Json& amount_limits = limits(record, "amount_limits");
  const Json& price_limits = limits(record, "price_limits");
  const Json& cost_limits = limits(record, "cost_limits");

  const std::int64_t amount_precision =
      *number_util::get_int(first_given(get(record, "amount_precision"), get(amount_limits, "precision")), 8);
  const std::int64_t price_precision =
      *number_util::get_int(first_given(get(record, "price_precision"), get(price_limits, "precision")), 8);
  auto strict = [&](const char* key, const Json& limit_map, const char* limit_key, std::int64_t places) {
    const double value = to_double(first_given(get(record, key), limit_or_zero(limit_map, limit_key)), key);
    return number_util::plain_round(value, places);
  };

  Json conf = Json::object();
  conf["name"] = get(record, "name");
  conf["symbol"] = first_given(get(record, "instrument_id"), get(record, "sid"));
  conf["type"] = get(record, "trade_type");
  conf["coin"] = get(record, "base_id");
  conf["currency"] = get(record, "quote_id");
  conf["unit"] = get(record, "unit");
  conf["market"] = first_given(get(record, "market_type"), get(record, "market"));
  conf["base_coin_type"] = get(record, "base_coin_type");
  conf["settlement_currency"] = get(record, "settlement_currency");
  conf["amount_precision"] = amount_precision;
  conf["amount_min"] = strict("amount_min", amount_limits, "min", 8);
  conf["amount_step"] = strict("amount_step", amount_limits, "step", amount_precision);
  conf["price_precision"] = price_precision;
  conf["price_min"] = strict("price_min", price_limits, "min", price_precision);
  conf["price_step"] = strict("price_step", price_limits, "step", price_precision);
  conf["api_type"] = get(record, "api_type");
  conf["pos_currency_cont"] = false;
  if (present(record, "pos_currency_cont")) conf["pos_currency_cont"] = get(record, "pos_currency_cont") == "1";

  if (present(record, "pos_currency")) conf["pos_currency"] = get(record, "pos_currency");
  if (auto value = to_number(get(record, "contract_val"))) conf["contract_val"] = number_util::plain_round(*value, 8);
  if (auto value = number_util::get_int(get(record, "order_num_limit")); value && *value > 0) {
    conf["order_number"] = *value;
  }
  if (auto value = number_util::get_int(get(record, "delivery"))) conf["delivery"] = *value;
  if (auto value = to_number(first_given(get(record, "amount_max"), get(amount_limits, "max")))) {
    conf["amount_max"] = number_util::plain_round(*value, amount_precision);
  }
  if (auto value = to_number(first_given(get(record, "price_max"), get(price_limits, "max")))) {
    conf["price_max"] = number_util::plain_round(*value, price_precision);
  }
  if (auto value = to_number(first_given(get(record, "cost_min"), get(cost_limits, "min")))) {
    conf["cost_min"] = number_util::plain_round(*value, 8);
  }
  if (auto value = to_number(first_given(get(record, "cost_max"), get(cost_limits, "max")))) {
    conf["cost_max"] = number_util::plain_round(*value, 8);
  }
  if (auto value = number_util::get_int(get(record, "leverage_max")); value && *value > 0) {
    conf["leverage_max"] = *value;
  }
  for (const char* key : {"underlying", "funding_rate", "funding_time"}) {
    if (present(record, key)) conf[key] = get(record, key);
  }
  if (auto value = number_util::get_int(get(record, "listing"))) conf["listing"] = *value;
  if (auto value = number_util::get_int(get(record, "trade_time"))) conf["trade_time"] = *value;

  const std::int64_t life = record_life(record);
  const std::int64_t end_time = local_whole_seconds() + life;
  const std::int64_t expires_at = steady_whole_seconds() + life;
  conf["end_time"] = end_time;

  std::string index_key = symbol_key(conf["market"], conf["type"], conf["symbol"]);
  return ProcessedConf{.identifier = identifier,
                       .symbol_key = std::move(index_key),
                       .cache_data = std::make_shared<const Json>(std::move(conf)),
                       .end_time = end_time,
                       .expires_at = expires_at};
}

// ---- lookups -------------------------------------------------------------------

namespace {

using Attempt = std::function<asio::awaitable<Json>()>;

// Up to the configured number of tries (read before each); a try fails when it
// raises or answers null, and every failed try is followed by RETRY_WAIT.
// Null when no try succeeded.
asio::awaitable<Json> with_tries(Attempt attempt) {
  for (int i = 0; i < conf::process_config::get().get_coin_conf_retry_max_number; ++i) {
    Json reply = nullptr;
    try {
      reply = co_await attempt();
    } catch (const std::exception&) {
      reply = nullptr;
    }
    if (!reply.is_null()) co_return reply;
    co_await lib::time_util::wait_for(RETRY_WAIT);
  }
  co_return nullptr;
}

asio::awaitable<Json> single_request(Coin::Channel conn_dao, std::string identifier) {
  if (!conn_dao) throw std::invalid_argument("a pair configuration request needs a request channel");
  Json request = Json::object();
  request["method"] = "conf";
  request["db_key"] = std::move(identifier);
  co_return co_await conn_dao->send_request(std::move(request), "data", CONF_REQUEST_TIMEOUT);
}

// The records listed under "conf" of a relay answer; empty when there are none.
const Json& conf_records(const Json& reply) {
  static const Json none = Json::array();
  if (!reply.is_object() || !present(reply, "conf")) return none;
  const Json& records = get(reply, "conf");
  if (!records.is_array()) throw std::invalid_argument("the pair configuration list is no list");
  return records;
}

PairConfig cached(const CoinContext& coins, const std::string& identifier) {
  auto entry = coins.entry(identifier);
  return entry ? entry->cache : nullptr;
}

}  // namespace

asio::awaitable<PairConfig> Coin::get_conf_by_identifier(Context context, Channel conn_dao, std::string identifier,
                                                         bool is_fresh) {
  CoinContext& coins = lib::engine_context::slot<CoinContext>(context, "a pair configuration lookup");
  bool marked = false;
  try {
    const std::optional<PairCacheEntry> entry = coins.entry(identifier);
    const bool stale = !entry || entry->expires_at <= steady_whole_seconds() || is_fresh;
    if (!stale) co_return entry->cache;
    if (entry && entry->updating) {
      co_await lib::time_util::wait_for(UPDATING_WAIT);
      co_return cached(coins, identifier);
    }
    marked = coins.mark(identifier, true);

    Attempt attempt = [conn_dao, identifier]() { return single_request(conn_dao, identifier); };
    const Json reply = co_await with_tries(std::move(attempt));
    bool stored = false;
    if (!reply.is_null()) {
      if (!reply.is_object()) throw std::invalid_argument("the pair configuration answer is no map");
      if (present(reply, identifier.c_str())) {
        Json record = get(reply, identifier.c_str());
        if (!record.is_object()) throw std::invalid_argument("a pair record must be a map");
        record["dbkey"] = identifier;
        if (std::optional<ProcessedConf> processed = _process_conf_data(record)) {
          coins.store(*processed);
          stored = true;
        }
      }
    }
    if (!stored && marked) coins.mark(identifier, false);
    co_return cached(coins, identifier);
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
  if (marked) coins.mark(identifier, false);
  co_return nullptr;
}

asio::awaitable<std::map<std::string, PairConfig>> Coin::get_conf_by_identifiers(
    Context context, Channel conn_dao, std::vector<std::string> identifiers) {
  CoinContext& coins = lib::engine_context::slot<CoinContext>(context, "a pair configuration lookup");
  std::map<std::string, PairConfig> result;
  try {
    std::string joined;
    bool missing = false;
    for (const std::string& identifier : identifiers) {
      if (std::optional<PairCacheEntry> entry = coins.entry(identifier)) {
        result[identifier] = entry->cache;
        continue;
      }
      if (missing) joined += ",";
      joined += identifier;
      missing = true;
    }
    if (!missing) co_return result;

    Attempt attempt = [conn_dao, joined]() { return ServerBase::get_conf(conn_dao, joined); };
    const Json reply = co_await with_tries(std::move(attempt));
    for (const Json& record : conf_records(reply)) {
      if (std::optional<ProcessedConf> processed = _process_conf_data(record)) {
        coins.store(*processed);
        result[processed->identifier] = processed->cache_data;
      }
    }
  } catch (const std::exception& e) {
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
  co_return result;
}

asio::awaitable<std::optional<std::string>> Coin::get_identifier_by_symbol(Context context, Channel conn_dao,
                                                                           Json symbol, Json market, Json trade_type,
                                                                           Json api_type, Json api_version) {
  CoinContext& coins = lib::engine_context::slot<CoinContext>(context, "a pair configuration lookup");
  try {
    if (!symbol.is_null() && !trade_type.is_null() && !market.is_null()) {
      if (std::optional<std::string> identifier = coins.identifier_of(symbol_key(market, trade_type, symbol))) {
        co_return identifier;
      }
    }
    Attempt attempt = [conn_dao, symbol, market, trade_type, api_type, api_version]() {
      return ServerBase::get_conf_by_symbol(conn_dao, symbol, market, trade_type, api_type, api_version);
    };
    const Json reply = co_await with_tries(std::move(attempt));
    for (const Json& record : conf_records(reply)) {
      if (std::optional<ProcessedConf> processed = _process_conf_data(record)) {
        coins.store(*processed);
        co_return processed->identifier;
      }
    }
  } catch (const std::exception& e) {
    lib::log_util::process_error(std::string(SYMBOL_LOOKUP_ERROR_TEXT) + lib::exception_util::get_msg(e));
  }
  co_return std::nullopt;
}

}  // namespace dao::coin
