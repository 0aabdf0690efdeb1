// The balance and position snapshots of the first-generation object and the
// largest free size. Snapshots are refreshed on demand, their ages on the
// steady clock; each refresh is the balance or position row of the table.
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/exchange/first_gen.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::first_gen {

using lib::time_util::steady_whole_seconds;

namespace {

// What a refresh made of the host's reply: the new snapshot, or the value
// its format log shows and whether that lowers the health flag (a reply
// that is no map does; a malformed entry does not).
struct Parsed {
  // Decides which of the other members matter: snapshot when true, lowers_flag and shown when
  // false.
  bool ok = false;
  bool lowers_flag = false;
  Json snapshot = nullptr;
  Json shown = nullptr;
};
// Given to dao.remote in refresh as the test of a parsed reply, so a malformed one can come back
// as a rejected outcome that still carries its Parsed value.
bool parsed_ok(const Parsed& parsed) { return parsed.ok; }

Parsed malformed(Json shown, bool lowers_flag) { return Parsed{false, lowers_flag, nullptr, std::move(shown)}; }

// The fallback covers both a missing key and a value get_number cannot read, so callers cannot
// tell the two apart.
Json number_or(const Json& entry, const char* key, Json fallback) {
  auto found = entry.find(key);
  if (found == entry.end()) return fallback;
  std::optional<double> number = lib::number_util::get_number(*found);
  return number ? Json(*number) : fallback;
}

// A balance record: total and free (0 when unreadable), then `members`
// (none when missing or unreadable); the placeholder of an asset the reply
// does not list has total 0 and every other member none.
Json balance_record(const Json* entry, std::initializer_list<const char*> members) {
  Json record = Json::object();
  // An entry listing neither total nor free gives 0.0 for both, while an unlisted asset gives
  // total 0 and free null. A null free is therefore what marks the placeholder.
  record["total"] = entry ? number_or(*entry, "total", 0.0) : Json(0);
  record["free"] = entry ? number_or(*entry, "free", 0.0) : Json(nullptr);
  for (const char* member : members) record[member] = entry ? number_or(*entry, member, nullptr) : Json(nullptr);
  return record;
}
// These lists stay at namespace scope because an initializer_list only points at its elements.
// Passing one by value copies no strings, so the backing array has to outlive the loop in
// balance_record.
const std::initializer_list<const char*> SPOT_MEMBERS{"walletBalance", "crossWalletBalance", "unrealisedPnl"};
const std::initializer_list<const char*> SWAP_MEMBERS{"crossedMargin",      "crossedLeverage", "walletBalance",
                                                      "crossWalletBalance", "unrealisedPnl"};
const std::initializer_list<const char*> FUTURE_MEMBERS{"crossedMargin",      "crossedLeverage", "walletBalance",
                                                        "crossWalletBalance", "unrealisedPnl",   "maxWithdraw"};

// Builds the snapshot from a reply keyed by asset name. Reply keys are lowered before the
// comparison but coin and currency are not, so both must already be lower case to match. Two reply
// keys differing only in case land on the same entry, and the later one in iteration order wins.
Parsed spot_balance(const Json& reply, const std::optional<std::string>& coin,
                    const std::optional<std::string>& currency) {
  // No entry can be looked up in a reply that is not a map, so this is the case that asks for the
  // health flag to be lowered.
  if (!reply.is_object()) return malformed(reply, true);
  Json snapshot = Json::object();
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    // Every asset must be readable, the pair's or not.
    if (!shared_steps::readable_entry(it.value())) return malformed(reply, false);
    const std::string asset = base::lower_text(it.key());
    if (coin && asset == *coin) {
      snapshot[*coin] = balance_record(&it.value(), SPOT_MEMBERS);
    } else if (currency && asset == *currency) {
      snapshot[*currency] = balance_record(&it.value(), SPOT_MEMBERS);
    }
  }
  // Gives each configured key a record even when the reply omits the asset, so a lookup after a
  // successful refresh finds an entry with total 0 instead of nothing. Keys that are not set are
  // skipped.
  for (const std::optional<std::string>& key : {coin, currency}) {
    if (key && !snapshot.contains(*key)) snapshot[*key] = balance_record(nullptr, SPOT_MEMBERS);
  }
  return Parsed{true, false, std::move(snapshot), nullptr};
}

// Picks the one entry named exactly by identifier, with no change of case. Unlike spot_balance it
// does not check the other entries, so a malformed neighbour does not reject the reply.
Parsed contract_balance(const Json& reply, const std::string& identifier, bool with_max_withdraw) {
  if (!reply.is_object()) return malformed(reply, true);
  const auto& members = with_max_withdraw ? FUTURE_MEMBERS : SWAP_MEMBERS;
  const Json* entry = nullptr;
  auto found = reply.find(identifier);
  // A missing entry and an explicit null are treated alike: entry stays a null pointer and
  // balance_record writes the placeholder.
  if (found != reply.end() && !found->is_null()) {
    if (!shared_steps::readable_entry(*found)) return malformed(reply, false);
    entry = &*found;
  }
  Json snapshot = Json::object();
  snapshot[identifier] = balance_record(entry, members);
  return Parsed{true, false, std::move(snapshot), nullptr};
}

// true and "true" (and 1) are isolated, false and "false" (and 0) are not; anything else is unknown.
Json isolated_of(const Json& entry) {
  auto found = entry.find("isolated");
  if (found == entry.end()) return nullptr;
  const Json& value = *found;
  if (value == Json(true) || value == Json("true") || (value.is_number() && value == Json(1))) return true;
  if (value == Json(false) || value == Json("false") || (value.is_number() && value == Json(0))) return false;
  // Values such as 2, "True" or an object match neither test and end here, so a reader gets null
  // and not a guessed margin mode.
  return nullptr;
}

// Turns one side of the position reply into the record the accessors read. Without an entry, total
// and margin_rate are 0 and the rest null, so an absent side reads as a size of zero.
Json side_record(const Json* entry) {
  Json record = Json::object();
  if (entry == nullptr) {
    record["total"] = 0;
    for (const char* key : {"free", "average_price", "liq_price", "isolated"}) record[key] = nullptr;
    record["margin_rate"] = 0;
    for (const char* key : {"last", "mark_price", "unrealised_pnl"}) record[key] = nullptr;
    return record;
  }
  // The sign is dropped because the side is already given by the record's key: a short reported as
  // -3 is stored as 3.
  record["total"] = std::fabs(shared_steps::figure(*entry, "total"));
  record["free"] = std::fabs(shared_steps::figure(*entry, "free"));
  // The reply's names differ from the stored ones here and for unrealisedPnl below. The accessors
  // look up the stored names, so a rename must be made in both places and in the placeholder
  // branch.
  record["average_price"] = shared_steps::figure(*entry, "price_average");
  record["liq_price"] = shared_steps::figure(*entry, "liq_price");
  record["isolated"] = isolated_of(*entry);
  record["margin_rate"] = shared_steps::figure(*entry, "margin_rate");
  record["last"] = shared_steps::figure(*entry, "last");
  // These last two members become null when missing or unreadable, through number_or.
  record["mark_price"] = number_or(*entry, "mark_price", nullptr);
  record["unrealised_pnl"] = number_or(*entry, "unrealisedPnl", nullptr);
  return record;
}

// A successful snapshot holds both "long" and "short". One malformed side rejects the whole reply,
// even if the other side was already converted, so the cache never mixes two replies.
Parsed position_sides(const Json& reply) {
  if (!reply.is_object()) return malformed(reply, true);
  Json snapshot = Json::object();
  for (const char* side : {"long", "short"}) {
    auto found = reply.find(side);
    if (found == reply.end() || found->is_null()) {
      snapshot[side] = side_record(nullptr);
      continue;
    }
    // Only the offending side is shown in the log, whereas the balance parsers show the entire
    // reply.
    if (!shared_steps::readable_entry(*found)) return malformed(*found, false);
    snapshot[side] = side_record(&*found);
  }
  return Parsed{true, false, std::move(snapshot), nullptr};
}

// Asks the market, parses the reply and stores a good snapshot. market and parse are taken by
// value so that the coroutine frame keeps them alive across the await; cache is a reference and
// its owner must outlive the call.
asio::awaitable<Parsed> fetch(std::shared_ptr<Market> market, bool balance, Json& cache,
                              std::function<Parsed(const Json& reply)> parse) {
  // Being inside a coroutine, this throws when the awaitable is awaited, not when refresh creates
  // it.
  if (!market) throw std::logic_error("the data-access object has no market client");
  // Two statements: GCC 12 mishandles a conditional inside a co_await.
  asio::awaitable<Json> request = balance ? market->get_balance() : market->get_position();
  const Json reply = co_await std::move(request);
  Parsed parsed = parse(reply);
  // Published before the flag goes up and the recovery line goes out.
  if (parsed.ok) cache = parsed.snapshot;
  // A malformed reply is returned as an ordinary value with the cache untouched, which leaves the
  // previous snapshot in place.
  co_return parsed;
}

// One refresh through its row: a malformed reply sends the format log.
asio::awaitable<bool> refresh(FirstGenDao& dao, Kind kind, std::function<Parsed(const Json& reply)> parse) {
  const bool balance = kind == Kind::balance;
  Json& cache = balance ? dao.cache_balance_data : dao.cache_position_data;
  // Only creates the coroutine: the request is not sent until the awaitable is awaited.
  asio::awaitable<Parsed> fetched = fetch(dao.market, balance, cache, std::move(parse));
  base::Outcome<Parsed> outcome =
      co_await dao.remote(row(kind), Call{.is_send = true, .rejected_keeps_flag = true}, std::move(fetched), &parsed_ok);
  // Every outcome but a rejected one is finished here. The code below reads outcome.value, which a
  // rejected outcome must therefore hold.
  if (outcome.kind != base::OutcomeKind::rejected) co_return outcome.ok();
  const std::string shown = lib::value_text::str(outcome.value->shown);
  const std::string_view key = balance ? shared_steps::BALANCE_FORMAT : conf::log_key::POSITION_FORMAT;
  const std::string_view text = balance ? shared_steps::BALANCE_FORMAT_TEXT : shared_steps::POSITION_FORMAT_TEXT;
  dao.send_log(base::LogArgs{.log_key = std::string(key),
                             .params = Json{{"msg", shown}},
                             .log_str = lib::pyformat(text, shown)});
  // The flag is settled here and not by the row's call, since only the parser knows how bad the
  // reply was. A list in place of a map clears the flag and stamps error_time; one unreadable
  // entry changes neither.
  if (outcome.value->lowers_flag) {
    dao.*row(kind).flag = false;
    dao.error_time = steady_whole_seconds();
  }
  co_return false;
}

// Due when forced, never taken, or older than the interval (whole seconds).
bool due(bool is_update, std::int64_t stamp, double interval) {
  // The comparison is strict: with a stamp of 100 and an interval of 5, the snapshot is still
  // served at 105 and is due at 106.
  return is_update || stamp == 0 || static_cast<double>(stamp) + interval < static_cast<double>(steady_whole_seconds());
}

// Whether the snapshot may be read: fresh, or refreshed now (the stamp
// taken when the refresh completed). A failed refresh keeps the stamp.
asio::awaitable<bool> readable(FirstGenDao& dao, bool balance, bool is_update, std::optional<double> interval) {
  // Held by reference because the member itself is written after the await.
  std::int64_t& stamp = balance ? dao.balance_update_time : dao.position_update_time;
  // The caller's interval applies to this call only; without one the object's own interval is
  // used.
  const double span = interval.value_or(static_cast<double>(balance ? dao.balance_interval : dao.position_interval));
  if (!due(is_update, stamp, span)) co_return true;
  asio::awaitable<bool> refreshing = balance ? dao.update_balance(is_update) : dao.update_position(is_update);
  const bool refreshed = co_await std::move(refreshing);
  // The caller then gets no value, although an older snapshot may still be cached. With the stamp
  // unchanged, an expired snapshot is due again on the next call.
  if (!refreshed) co_return false;
  // Read after the await, so the time spent on the request does not count towards the snapshot's
  // age.
  stamp = steady_whole_seconds();
  co_return true;
}

// A null field selects the whole record. The object check lets position_entry pass on the null it
// gets when get_position has nothing to give.
Json member(const Json& record, const char* field) {
  if (!record.is_object()) return nullptr;
  if (field == nullptr) return record;
  auto found = record.find(field);
  return found == record.end() ? Json(nullptr) : *found;
}

}  // namespace

// ---- refresh bodies -------------------------------------------------------------

asio::awaitable<bool> FirstGenDao::refresh_spot_balance() {
  // The lambda reads coin_key and currency_key through this when the reply is parsed, not when the
  // refresh is started, so the object must outlive the coroutine.
  return refresh(*this, Kind::balance,
                 [this](const Json& reply) { return spot_balance(reply, coin_key, currency_key); });
}

// The flag is captured by value, while identifier is read through this at parse time. The
// resulting snapshot replaces the previous one whole and holds the identifier as its single key.
asio::awaitable<bool> FirstGenDao::refresh_contract_balance(bool with_max_withdraw) {
  return refresh(*this, Kind::balance, [this, with_max_withdraw](const Json& reply) {
    return contract_balance(reply, identifier, with_max_withdraw);
  });
}

asio::awaitable<bool> FirstGenDao::refresh_position() { return refresh(*this, Kind::position, position_sides); }

// ---- balances ----------------------------------------------------------------------

asio::awaitable<Json> FirstGenDao::balance_entry(std::optional<std::string> key, const char* field, bool is_update,
                                                 std::optional<double> interval) {
  // Freshness comes first, so even a call without a key can trigger a refresh. A null result may
  // mean a failed refresh, no key, no such entry or a null member.
  if (!co_await readable(*this, true, is_update, interval)) co_return nullptr;
  if (!key) co_return nullptr;
  // The keys present depend on which refresh last filled the cache: coin and currency after the
  // spot one, identifier after the contract one. Asking for a key of the other kind gives null.
  auto found = cache_balance_data.find(*key);
  if (found == cache_balance_data.end()) co_return nullptr;
  co_return member(*found, field);
}

// accessor, the entry (coin, currency or the pair), the member (none: the whole record).
#define FIRST_GEN_BALANCE_ACCESSORS(ACCESSOR)                                  \
  ACCESSOR(get_coin_balance, coin_key, nullptr)                                \
  ACCESSOR(get_currency_balance, currency_key, nullptr)                        \
  ACCESSOR(get_coin_free_balance, coin_key, "free")                            \
  ACCESSOR(get_currency_free_balance, currency_key, "free")                    \
  ACCESSOR(get_coin_total_balance, coin_key, "total")                          \
  ACCESSOR(get_currency_unrealised_pnl, currency_key, "unrealisedPnl")         \
  ACCESSOR(get_coin_unrealised_pnl, coin_key, "unrealisedPnl")                 \
  ACCESSOR(get_currency_total_balance, currency_key, "total")                  \
  ACCESSOR(get_free_balance, identifier, "free")                               \
  ACCESSOR(get_total_balance, identifier, "total")                             \
  ACCESSOR(get_balance_unrealised_pnl, identifier, "unrealisedPnl")            \
  ACCESSOR(get_balance_max_withdraw, identifier, "maxWithdraw")                \
  ACCESSOR(get_crossed_leverage_from_balance, identifier, "crossedLeverage")   \
  ACCESSOR(get_crossed_margin_from_balance, identifier, "crossedMargin")       \
  ACCESSOR(get_wallet_balance, identifier, "walletBalance")                    \
  ACCESSOR(get_cross_wallet_balance, identifier, "crossWalletBalance")

// Wrapping the key in an optional lets one macro serve both the optional coin and currency keys
// and the plain identifier. The key is copied at the call, before anything is awaited.
#define FIRST_GEN_BALANCE_ACCESSOR(accessor, key, field)                                              \
  asio::awaitable<Json> FirstGenDao::accessor(bool is_update, std::optional<double> balance_interval) { \
    return balance_entry(std::optional<std::string>(key), field, is_update, balance_interval);          \
  }
FIRST_GEN_BALANCE_ACCESSORS(FIRST_GEN_BALANCE_ACCESSOR)
#undef FIRST_GEN_BALANCE_ACCESSOR
#undef FIRST_GEN_BALANCE_ACCESSORS

// ---- positions -----------------------------------------------------------------------

asio::awaitable<Json> FirstGenDao::get_position(bool is_update, std::optional<double> position_interval,
                                                std::optional<std::string> side) {
  // As in balance_entry, the refresh happens before the side is examined, so a call without a side
  // can still send a request and then return null.
  if (!co_await readable(*this, false, is_update, position_interval)) co_return nullptr;
  if (!side) co_return nullptr;
  // The snapshot has only the keys "long" and "short", in lower case; another spelling gives null.
  auto found = cache_position_data.find(*side);
  if (found == cache_position_data.end()) co_return nullptr;
  co_return *found;
}

asio::awaitable<Json> FirstGenDao::position_entry(const char* side, const char* field, bool is_update,
                                                  std::optional<double> interval) {
  // Going through get_position makes the field accessors share one snapshot and one stamp, so
  // reading several fields within the interval needs a single request.
  const Json record = co_await get_position(is_update, interval, std::string(side));
  co_return member(record, field);
}

// The third column must match a key written by side_record, since a misspelt one would quietly
// return null. Note that the margin_ratio accessors read "margin_rate".
#define FIRST_GEN_POSITION_ACCESSORS(ACCESSOR)                 \
  ACCESSOR(get_long_total_position, "long", "total")           \
  ACCESSOR(get_long_free_position, "long", "free")             \
  ACCESSOR(get_long_isolated, "long", "isolated")              \
  ACCESSOR(get_long_margin_ratio, "long", "margin_rate")       \
  ACCESSOR(get_long_last, "long", "last")                      \
  ACCESSOR(get_long_liq_price, "long", "liq_price")            \
  ACCESSOR(get_long_average_price, "long", "average_price")    \
  ACCESSOR(get_long_mark_price, "long", "mark_price")          \
  ACCESSOR(get_long_unrealised_pnl, "long", "unrealised_pnl")  \
  ACCESSOR(get_short_total_position, "short", "total")         \
  ACCESSOR(get_short_free_position, "short", "free")           \
  ACCESSOR(get_short_unrealised_pnl, "short", "unrealised_pnl") \
  ACCESSOR(get_short_isolated, "short", "isolated")            \
  ACCESSOR(get_short_margin_ratio, "short", "margin_rate")     \
  ACCESSOR(get_short_last, "short", "last")                    \
  ACCESSOR(get_short_average_price, "short", "average_price")  \
  ACCESSOR(get_short_liq_price, "short", "liq_price")          \
  ACCESSOR(get_short_mark_price, "short", "mark_price")

// side and field are string literals, so the raw pointers stay valid while the coroutine is
// suspended.
#define FIRST_GEN_POSITION_ACCESSOR(accessor, side, field)                                             \
  asio::awaitable<Json> FirstGenDao::accessor(bool is_update, std::optional<double> position_interval) { \
    return position_entry(side, field, is_update, position_interval);                                    \
  }
FIRST_GEN_POSITION_ACCESSORS(FIRST_GEN_POSITION_ACCESSOR)
#undef FIRST_GEN_POSITION_ACCESSOR
#undef FIRST_GEN_POSITION_ACCESSORS

// ---- largest free size -------------------------------------------------------------------

asio::awaitable<Json> FirstGenDao::get_max_free_size(bool is_update, std::optional<bool> is_send) {
  // The boundary differs from due: with a stamp of 100 and an interval of 5, the stored size is
  // served up to 104 and asked for again at 105. An empty cache is asked for whatever the stamp
  // says.
  if (!is_update && !cache_max_free_size.is_null() &&
      max_free_size_update_time + max_free_size_update_interval > steady_whole_seconds()) {
    co_return cache_max_free_size;
  }
  Json reply = co_await ask(Kind::get_max_free_size, nullptr, Call{.is_send = is_send});
  // A reply of nothing is a success but keeps what was stored.
  if (!reply.is_null()) {
    cache_max_free_size = reply;
    // Moves only together with the stored value, so a null reply does not make an old size look
    // fresh.
    max_free_size_update_time = steady_whole_seconds();
  }
  // Returns this call's reply even when it is null; the stored size is not used in its place,
  // though later unforced calls may still get it until it expires.
  co_return reply;
}

}  // namespace dao_v2::exchange::first_gen
