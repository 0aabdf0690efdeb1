/*
 * Supplies the steps Binance account objects share: tagging client order ids, reading account
 * flags, choosing transfer routes and holding reply caches. State common to those objects sits in
 * a BinanceShared slot of the engine context: broker tags behind a mutex, and the caches built
 * with it. When an order id is wanted, expired tags are first fetched again, and the settings fill
 * in for a tag that was never fetched. The attempt functions write account flags straight into
 * variables their caller owns, while the retry functions hand such attempts to shared_steps.
 */
#include "dao_v2/exchange/binance/v1/base.h"

#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/base_caches.h"
#include "dao_v2/exchange/binance/v1/margin.h"
#include "dao_v2/exchange/shared_reply.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/periodic.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that catch and raise again; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::binance::v1::base {

// Accepts a JSON boolean or the exact lowercase words. Anything else, such as "True", 1 or null,
// gives nullopt, so a caller can tell an unreadable value from a plain false.
std::optional<bool> mode_flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "true") return true;
    if (text == "false") return false;
  }
  return std::nullopt;
}

// Has three outcomes: a missing flag, or a reply that is no object, gives nullopt; a readable flag
// is returned; a flag that is present but unreadable throws. Callers can therefore treat nullopt
// as "not told yet" and try again.
std::optional<bool> read_flag(const Json& reply, const char* key, std::string_view log_key, std::string_view text,
                              const std::string& name) {
  // Must come before the lookup below, because indexing a const JSON object by a key it lacks is
  // undefined.
  if (!reply.is_object() || !order_intent::has_value(reply, key)) return std::nullopt;
  std::optional<bool> flag = mode_flag(reply[key]);
  if (!flag) {
    throw exceptions::log_exception::LogException(
        {.log_key = std::string(log_key), .params = Json{{"name", name}}, .print_str = std::string(text)});
  }
  return flag;
}

// Yields just the two spellings that usable_position_mode accepts, so a mode derived from a flag
// always passes that check.
std::string position_mode_of(bool dual) {
  return std::string(dual ? conf::constant_config::POSITION_MODE_DUAL : conf::constant_config::POSITION_MODE_BOTH);
}

namespace {

// Takes no lock itself. Whoever uses the returned reference must hold tags.mutex while touching
// the fields.
caches::BrokerTags& tags_of(const lib::engine_context::EngineContextPtr& context) {
  return lib::engine_context::slot<caches::BinanceShared>(context, "a Binance broker tag").tags;
}

// An empty setting means no tag, so get_broker_id returns no id instead of building one around an
// empty tag.
std::optional<std::string> setting_tag(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

// The product's own key wins and "brokerid" is the fallback. A null counts as missing:
// {"spotBrokerid": null, "brokerid": "x"} gives "x" for spot. A value that is not a string is
// turned into text.
std::optional<std::string> tag_of(const Json& reply, const char* own_key) {
  const Json* value = nullptr;
  if (reply.contains(own_key) && !reply[own_key].is_null()) {
    value = &reply[own_key];
  } else if (reply.contains("brokerid") && !reply["brokerid"].is_null()) {
    value = &reply["brokerid"];
  }
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return lib::value_text::str(*value);
}

// Kinds of account a transfer joins.
enum class Account { spot, cross, isolated, usd, coin, unified, other };

// A null pointer, an object of another class, an unset api_type or an unlisted type all end as
// `other`. ROUTES has no row for `other`, so such accounts never get a route.
Account account_of(const init_base::InitBaseDao* dao) {
  const auto* object = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(dao);
  if (!object || !object->api_type) return Account::other;
  const std::string& type = *object->api_type;
  if (type == "spot") return Account::spot;
  if (type == "usd") return Account::usd;
  if (type == "coin") return Account::coin;
  if (type == "unified") return Account::unified;
  if (type == "margin") {
    // The api_type "margin" covers both margin kinds, so the object's own flag decides. An object
    // that is not a BinanceV1MarginDao counts as cross.
    const auto* margin = dynamic_cast<const margin::BinanceV1MarginDao*>(dao);
    return margin && margin->isolated ? Account::isolated : Account::cross;
  }
  return Account::other;
}

// A row holds for one direction only. `type` is a view, so it must point at text that lives as
// long as the table, as the literals below do.
struct RouteRow {
  Account from;
  Account to;
  std::string_view type;
};

// A pair without a row cannot be transferred directly, for example usd to coin or unified to
// cross. Keep the array size equal to the number of rows: a spare element would be zero-filled,
// which reads as spot to spot with an empty type, and transfer_route would match it.
constexpr std::array<RouteRow, 17> ROUTES{{
    {Account::spot, Account::usd, "MAIN_UMFUTURE"},
    {Account::spot, Account::coin, "MAIN_CMFUTURE"},
    {Account::spot, Account::isolated, "MAIN_ISOLATED_MARGIN"},
    {Account::spot, Account::cross, "MAIN_MARGIN"},
    {Account::spot, Account::unified, "MAIN_PORTFOLIO_MARGIN"},
    {Account::usd, Account::spot, "UMFUTURE_MAIN"},
    {Account::usd, Account::cross, "UMFUTURE_MARGIN"},
    {Account::coin, Account::spot, "CMFUTURE_MAIN"},
    {Account::coin, Account::cross, "CMFUTURE_MARGIN"},
    {Account::isolated, Account::spot, "ISOLATED_MARGIN_MAIN"},
    {Account::isolated, Account::isolated, "ISOLATEDMARGIN_ISOLATEDMARGIN"},
    {Account::isolated, Account::cross, "ISOLATEDMARGIN_MARGIN"},
    {Account::cross, Account::spot, "MARGIN_MAIN"},
    {Account::cross, Account::usd, "MARGIN_UMFUTURE"},
    {Account::cross, Account::coin, "MARGIN_CMFUTURE"},
    {Account::cross, Account::isolated, "MARGIN_ISOLATEDMARGIN"},
    {Account::unified, Account::spot, "PORTFOLIO_MARGIN_MAIN"},
}};

}  // namespace

// A fetched tag takes precedence over the setting, and nullopt means neither exists. The mutex is
// not recursive, so a caller must not already hold it.
std::optional<std::string> BinanceV1BaseDao::spot_broker_id(const lib::engine_context::EngineContextPtr& context) {
  {
    caches::BrokerTags& tags = tags_of(context);
    std::lock_guard<std::mutex> lock(tags.mutex);
    if (tags.spot_broker_id) return tags.spot_broker_id;
  }
  return setting_tag(conf::process_config::get().binance_spot_broker_id.get());
}

// Falls back independently of the spot tag, so one tag may come from Binance while the other comes
// from the settings.
std::optional<std::string> BinanceV1BaseDao::future_broker_id(const lib::engine_context::EngineContextPtr& context) {
  {
    caches::BrokerTags& tags = tags_of(context);
    std::lock_guard<std::mutex> lock(tags.mutex);
    if (tags.future_broker_id) return tags.future_broker_id;
  }
  return setting_tag(conf::process_config::get().binance_future_broker_id.get());
}

// The deadline is in whole seconds of the steady clock. Compare it only with steady_whole_seconds,
// never with wall-clock time.
std::int64_t BinanceV1BaseDao::broker_id_expire(const lib::engine_context::EngineContextPtr& context) {
  caches::BrokerTags& tags = tags_of(context);
  std::lock_guard<std::mutex> lock(tags.mutex);
  return tags.broker_id_expire;
}

// Returns true for any object reply, even one without tags, and false when the request fails or
// the reply is no object. A tag missing from the reply keeps its earlier value. The deadline moves
// only when a tag was found, so after an empty answer the next get_broker_id asks again. Holding
// `context` by value keeps the slot behind `tags` alive across the await.
asio::awaitable<bool> BinanceV1BaseDao::init_broker_id(lib::engine_context::EngineContextPtr context,
                                                       std::shared_ptr<BinanceBase> exchange) {
  caches::BrokerTags& tags = tags_of(context);
  Json reply;
  try {
    reply = co_await exchange->get_broker_info();
  } catch (...) {
    // Cancellation has to pass through. Turning it into false would let a cancelled caller carry
    // on as if only the request had failed.
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    co_return false;
  }
  if (!reply.is_object()) co_return false;
  const std::optional<std::string> spot = tag_of(reply, "spotBrokerid");
  const std::optional<std::string> future = tag_of(reply, "futuresBrokerid");
  {
    // Locked only after the await, so the mutex is never held while the coroutine is suspended.
    // Tags and deadline change under one lock, and readers never see a half-written tag.
    std::lock_guard<std::mutex> lock(tags.mutex);
    const std::int64_t expire = lib::time_util::steady_whole_seconds() + broker_id_interval;
    if (spot) {
      tags.spot_broker_id = spot;
      tags.broker_id_expire = expire;
    }
    if (future) {
      tags.future_broker_id = future;
      tags.broker_id_expire = expire;
    }
  }
  // Has to stay outside the locked block, since both getters take the same mutex and would
  // deadlock. They also report the tags in effect, which may come from the settings.
  lib::log_util::info(lib::pyformat("[BinanceV1BaseDao] init_broker_id spot=%s, future=%s", spot_broker_id(context),
                                    future_broker_id(context)),
                      true);
  co_return true;
}

BinanceV1BaseDao::ClientIdStamp BinanceV1BaseDao::client_id_stamp() { return shared_steps::client_id_stamp(8); }

std::string BinanceV1BaseDao::client_order_id(const std::string& tag, const std::string& strategy_type,
                                              const ClientIdStamp& stamp) {
  return shared_steps::client_order_id(tag, strategy_type, stamp);
}

// Returns nullopt when no suitable tag exists. The result of the refresh is ignored on purpose of
// fallback: after a failed one, the earlier tag or the setting still serves. `dao` is held by
// reference and must outlive the coroutine.
asio::awaitable<std::optional<std::string>> BinanceV1BaseDao::get_broker_id(
    ::dao_v2::exchange::base::BaseDao& dao, std::shared_ptr<BinanceBase> exchange, BrokerTag tag) {
  const auto now = lib::time_util::steady_whole_seconds();
  const lib::engine_context::EngineContextPtr context = dao.engine_context();
  // The comparison is strict: with a deadline of 1000, second 1000 still uses the stored tags and
  // second 1001 fetches again.
  if (broker_id_expire(context) < now) co_await init_broker_id(context, std::move(exchange));
  // This kind uses the spot tag, but only where a future tag exists too. The test follows the
  // refresh so that a tag fetched just now counts.
  if (tag == BrokerTag::spot_beside_future && !future_broker_id(context)) co_return std::nullopt;
  std::optional<std::string> chosen;
  if (tag == BrokerTag::future) {
    chosen = future_broker_id(context);
  } else {
    chosen = spot_broker_id(context);
  }
  if (!chosen) co_return std::nullopt;
  // Taken before the strategy type is awaited, so a slow lookup does not shift the stamp.
  const ClientIdStamp stamp = client_id_stamp();
  const std::string strategy_type =
      co_await dao.get_client_id_strategy_type(std::string(conf::constant_config::CLIENT_ID_TYPE_STR));
  co_return client_order_id(*chosen, strategy_type, stamp);
}

// Checks only that a mode is present and logs an error if not. Whether its text is usable is for
// usable_position_mode to judge.
bool BinanceV1BaseDao::position_mode_known(::dao_v2::exchange::base::BaseDao& dao,
                                           const std::optional<std::string>& mode, std::string_view text) {
  if (mode) return true;
  dao.send_log({.log_key = std::string(conf::log_key::INIT_ACCOUNT_CONF_FAIL),
                .log_type = "error",
                .params = Json{{"name", dao.name}},
                .log_str = std::string(text)});
  return false;
}

bool BinanceV1BaseDao::usable_position_mode(::dao_v2::exchange::base::BaseDao& dao, const std::string& mode) {
  namespace constant = conf::constant_config;
  if (mode == constant::POSITION_MODE_DUAL || mode == constant::POSITION_MODE_BOTH) return true;
  dao.send_log({.log_key = std::string(conf::log_key::POSITION_MODE_FORMAT),
                .log_type = "error",
                .params = Json{{"name", dao.name}, {"position_mode", mode}},
                .log_str = lib::pyformat(POSITION_MODE_UNUSABLE_TEXT, mode)});
  return false;
}

Json BinanceV1BaseDao::order_extra(const Json& extra, const std::optional<std::string>& mode) {
  return shared_steps::order_extra(extra, mode);
}

// `client_id` does its work only when awaited, so an error from building the id surfaces in the
// step that awaits it, not where the caller created it.
asio::awaitable<std::optional<model::order_model::Order>> BinanceV1BaseDao::place_order(
    ::dao_v2::exchange::base::BaseDao& dao, asio::awaitable<std::optional<std::string>> client_id, SendOrder send) {
  auto placing = shared_steps::place_order(dao, std::move(client_id), std::move(send));
  std::optional<model::order_model::Order> order = co_await std::move(placing);
  co_return order;
}

// Fetches one page per call. `cursor` is both input and output: the whole reply becomes the cursor
// for the next page. It is replaced last, so a malformed reply throws before this function has
// overwritten it. The caller must keep `cursor` alive until the coroutine ends.
asio::awaitable<void> BinanceV1BaseDao::cache_order_trades(::dao_v2::exchange::base::BaseDao& dao,
                                                           FetchTrades fetch, Json& cursor) {
  Json reply = co_await fetch(CACHE_ORDER_TRADES_LIMIT, cursor);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill cache's reply is no map: " + lib::value_text::str(reply));
  }
  // Without a count, neither the cursor nor the cache time moves.
  if (!order_intent::has_value(reply, "count")) co_return;
  // Read exactly, whole part only: the host sends the count as text ("499"),
  // and a figure beyond range is an error rather than a page size.
  const std::optional<std::int64_t> count = lib::number_util::get_int(reply["count"]);
  if (!count) throw std::invalid_argument("the fill cache's count is no number: " + lib::value_text::str(reply));
  // Only a page shorter than the limit shows that the end was reached, so only then is the time
  // stamped. A count equal to the limit may have more behind it; the cursor advances in both
  // cases.
  if (*count < CACHE_ORDER_TRADES_LIMIT) dao.cache_order_trades_time = lib::time_util::steady_whole_seconds();
  cursor = std::move(reply);
}

// Takes a function rather than an awaitable because an awaitable can be awaited only once, and
// each try needs a fresh one.
asio::awaitable<bool> BinanceV1BaseDao::retry_account_conf(::dao_v2::exchange::base::BaseDao& dao,
                                                           std::function<asio::awaitable<Attempt>()> attempt,
                                                           exceptions::log_exception::LogException::Options exhausted,
                                                           bool carry_code) {
  auto retries = shared_steps::retry_account_conf(dao, std::move(attempt), std::move(exhausted),
                                                  std::chrono::milliseconds(INIT_ACCOUNT_CONF_PAUSE_MS), carry_code);
  const bool done = co_await std::move(retries);
  co_return done;
}

asio::awaitable<bool> BinanceV1BaseDao::retry_position_mode(::dao_v2::exchange::base::BaseDao& dao,
                                                            std::function<asio::awaitable<Attempt>()> attempt) {
  auto retries = retry_account_conf(dao, std::move(attempt), shared_steps::position_mode_retry());
  const bool done = co_await std::move(retries);
  co_return done;
}

// Flags found by earlier attempts stay in the caller's variables and count towards success. If one
// reply carries only multiAssetsMargin and the next only dualSidePosition, the second attempt is
// complete. An unreadable flag throws instead of reporting an unfinished attempt.
asio::awaitable<BinanceV1BaseDao::Attempt> BinanceV1BaseDao::account_conf_attempt(
    ::dao_v2::exchange::base::BaseDao& dao, std::optional<bool>& multi_margin,
    std::optional<std::string>& position_mode) {
  auto [code, reply] = co_await dao.get_account_conf_return_code();
  // The condition tests whether the flag is present, not its value, so a reported false is stored
  // as well.
  if (std::optional<bool> multi = read_flag(reply, "multiAssetsMargin", conf::log_key::ACCOUNT_CONF_FORMAT,
                                            ACCOUNT_CONF_FORMAT_TEXT, dao.name)) {
    multi_margin = *multi;
  }
  if (std::optional<bool> dual = read_flag(reply, "dualSidePosition", conf::log_key::POSITION_MODE_FORMAT,
                                           POSITION_MODE_FORMAT_TEXT, dao.name)) {
    position_mode = position_mode_of(*dual);
  }
  co_return Attempt{multi_margin.has_value() && position_mode.has_value(), code};
}

// Success depends on this reply alone: a mode already in `position_mode` does not complete the
// attempt, unlike in account_conf_attempt.
asio::awaitable<BinanceV1BaseDao::Attempt> BinanceV1BaseDao::position_mode_attempt(
    ::dao_v2::exchange::base::BaseDao& dao, std::optional<std::string>& position_mode) {
  auto [code, reply] = co_await dao.init_position_mode_return_code();
  std::optional<bool> dual = read_flag(reply, "dualSidePosition", conf::log_key::POSITION_MODE_FORMAT,
                                       POSITION_MODE_FORMAT_TEXT, dao.name);
  if (dual) position_mode = position_mode_of(*dual);
  co_return Attempt{dual.has_value(), code};
}

asio::awaitable<Json> BinanceV1BaseDao::margin_free_balance(::dao_v2::exchange::base::BaseDao& dao,
                                                            const std::optional<bool>& multi_margin, bool is_update,
                                                            std::optional<std::int64_t> balance_interval) {
  // Comparing the optional with true makes an unset flag count as false, so an account whose mode
  // is still unknown is treated as not multi-margin.
  Json free = co_await shared_steps::margin_free_balance(dao, multi_margin == true, is_update, balance_interval);
  co_return free;
}

void BinanceV1BaseDao::report_format(::dao_v2::exchange::base::BaseDao& dao, bool& reported, bool malformed,
                                     std::string_view log_key, std::string_view log_text, const Json& reply,
                                     bool is_send) {
  shared_steps::report_format(dao, reported, malformed, log_key, log_text, reply, is_send);
}

// Symbols are filled in only for isolated sides, which need one to name the account. Spot to
// isolated gives "MAIN_ISOLATED_MARGIN" with to_symbol set and from_symbol empty; isolated to
// isolated sets both. Null or unrecognised objects give nullopt.
std::optional<TransferRoute> BinanceV1BaseDao::transfer_route(const init_base::InitBaseDao* from_dao,
                                                              const init_base::InitBaseDao* to_dao) {
  const Account from = account_of(from_dao);
  const Account to = account_of(to_dao);
  for (const RouteRow& row : ROUTES) {
    if (row.from != from || row.to != to) continue;
    TransferRoute route{std::string(row.type), std::nullopt, std::nullopt};
    // The cast needs no null check here or below: account_of reports isolated only after the same
    // cast has succeeded.
    if (from == Account::isolated) route.from_symbol = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(from_dao)->symbol;
    if (to == Account::isolated) route.to_symbol = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(to_dao)->symbol;
    return route;
  }
  return std::nullopt;
}

// False means no route exists and nothing was sent. A failed transfer arrives as an exception, and
// the exchange's reply is not examined. Note that `to_dao` precedes `from_dao` here, while
// transfer_route takes them the other way round.
asio::awaitable<bool> BinanceV1BaseDao::transfer_detail(std::shared_ptr<BinanceBase> exchange, std::string currency,
                                                        Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                        std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::optional<TransferRoute> route = transfer_route(from_dao.get(), to_dao.get());
  if (!route) co_return false;
  co_await exchange->transfer(std::move(currency), std::move(amount), Json(route->type), route->from_symbol,
                              route->to_symbol);
  co_return true;
}

namespace caches {

// Each entry pairs its time windows with a test of which replies are worth keeping. The designated
// initializers must follow the order in which Caches declares its fields, or the code does not
// compile.
Caches make_caches() {
  using shared_reply::is_map;
  using shared_reply::map_whose;
  using shared_reply::map_with;
  using B = BinanceV1BaseDao;
  const MergedReply::Windows balances{B::balance_interval, B::balance_coin_interval, B::balance_coin_expire};
  // Shared by the coin and unified positions. The usd position has windows of its own below, so a
  // change here does not reach it.
  const MergedReply::Windows positions{B::position_expire, B::position_interval, B::position_symbol_expire};
  // The flags the objects set themselves up with; a reply without them is
  // asked again by the next object rather than served for five minutes.
  const shared_reply::Keep account_conf = map_with({"multiAssetsMargin", "dualSidePosition"});
  const shared_reply::Keep position_mode = map_with({"dualSidePosition"});
  const shared_reply::Keep balance = map_whose("balance", false);
  const shared_reply::Keep position = map_whose("positions", true);
  return Caches{
      .usd_account_conf = KeyedReply(B::account_conf_interval, B::account_conf_expire, account_conf),
      .unified_account_conf = KeyedReply(B::account_conf_interval, B::account_conf_expire, account_conf),
      .coin_position_mode = KeyedReply(B::account_conf_interval, B::account_conf_expire, position_mode),
      .unified_position_mode = KeyedReply(B::account_conf_interval, B::account_conf_expire, position_mode),
      .account_type = KeyedReply(B::account_conf_interval, B::account_conf_expire,
                                 [](const Json& type) { return !type.is_null(); }),
      .usd_balance = MergedReply(balances, balance),
      .coin_balance = MergedReply(balances, balance),
      .spot_balance = MergedReply(balances, balance),
      .margin_cross_balance = MergedReply(balances, balance),
      .unified_margin_balance = MergedReply(balances, balance),
      .unified_contract_balance = MergedReply(balances, balance),
      .margin_isolated_balance =
          KeyedReply(B::isolated_balance_interval, B::isolated_balance_expire, is_map, true),
      .usd_position = MergedReply({B::usd_position_expire, B::usd_position_expire, 0}, position),
      .coin_position = MergedReply(positions, position),
      .unified_usdt_position = MergedReply(positions, position),
      .unified_coin_position = MergedReply(positions, position),
  };
}

// The caches are built with the object, so each BinanceShared has its own set and none is shared
// between two of them.
BinanceShared::BinanceShared() : caches(make_caches()) {}

// Asks the context for the same slot type as tags_of. The reference points into that slot, so it
// must not be kept beyond the engine context.
Caches& caches(const Dao& dao) {
  return lib::engine_context::slot<BinanceShared>(dao.engine_context(), "a Binance account cache").caches;
}

}  // namespace caches

}  // namespace dao_v2::exchange::binance::v1::base
