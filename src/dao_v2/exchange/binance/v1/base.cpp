#include "dao_v2/exchange/binance/v1/base.h"

#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/exchange/binance/v1/margin.h"
#include "dao_v2/exchange/binance/v1/shared_reply.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/binance/v1/binance_v1_margin.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that catch and raise again; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::binance::v1::base {

namespace {

using exchange_v2::binance::v1::binance_v1_margin::BinanceMargin;
using exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;

struct IsolatedEntry {
  double update_time = 0;
  Json data = nullptr;
  std::uint64_t fetch = 0;
};

struct Shared {
  std::mutex mutex;
  std::optional<std::string> spot_broker_id;  // none: the setting's
  std::optional<std::string> future_broker_id;
  std::int64_t broker_id_expire = 0;
  shared_reply::MergedReply spot{BinanceV1BaseDao::balance_cache_interval,
                                 BinanceV1BaseDao::balance_coin_sweep_interval, BinanceV1BaseDao::balance_coin_expire};
  shared_reply::MergedReply margin_cross{BinanceV1BaseDao::balance_cache_interval,
                                         BinanceV1BaseDao::balance_coin_sweep_interval,
                                         BinanceV1BaseDao::balance_coin_expire};
  std::map<std::string, IsolatedEntry> isolated;
  double isolated_last_sweep = 0;
  std::uint64_t fetches = 0;
};

Shared& shared() {
  static Shared state;
  return state;
}

std::optional<std::string> setting_tag(const std::string& value) {
  if (value.empty()) return std::nullopt;
  return value;
}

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

std::string key_text(const std::optional<std::string>& api_key_id) { return api_key_id.value_or("None"); }

template <class Client>
std::shared_ptr<Client> client_of(const dao_v2::exchange::base::BaseDao& dao) {
  auto client = std::dynamic_pointer_cast<Client>(dao.exchange);
  if (!client) throw std::logic_error("the data-access object has no Binance client of its product");
  return client;
}

// The coins asked for go to the host as the "coin" hint of the balance request.
template <class Client>
shared_reply::MergedReply::Fetch balance_fetch(std::shared_ptr<Client> client) {
  return [client](std::string coins) { return client->get_balance(Json{{"forward", Json{{"coin", std::move(coins)}}}}); };
}

// Kinds of account a transfer joins.
enum class Account { spot, cross, isolated, usd, coin, unified, other };

Account account_of(const init_base::InitBaseDao* dao) {
  const auto* object = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(dao);
  if (!object || !object->api_type) return Account::other;
  const std::string& type = *object->api_type;
  if (type == "spot") return Account::spot;
  if (type == "usd") return Account::usd;
  if (type == "coin") return Account::coin;
  if (type == "unified") return Account::unified;
  if (type == "margin") {
    const auto* margin = dynamic_cast<const margin::BinanceV1MarginDao*>(dao);
    return margin && margin->isolated ? Account::isolated : Account::cross;
  }
  return Account::other;
}

struct RouteRow {
  Account from;
  Account to;
  std::string_view type;
};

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

std::optional<std::string> BinanceV1BaseDao::spot_broker_id() {
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    if (shared().spot_broker_id) return shared().spot_broker_id;
  }
  return setting_tag(conf::process_config::get().binance_spot_broker_id.get());
}

std::optional<std::string> BinanceV1BaseDao::future_broker_id() {
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    if (shared().future_broker_id) return shared().future_broker_id;
  }
  return setting_tag(conf::process_config::get().binance_future_broker_id.get());
}

std::int64_t BinanceV1BaseDao::broker_id_expire() {
  std::lock_guard<std::mutex> lock(shared().mutex);
  return shared().broker_id_expire;
}

asio::awaitable<bool> BinanceV1BaseDao::init_broker_id(std::shared_ptr<BinanceBase> exchange) {
  Json reply;
  try {
    reply = co_await exchange->get_broker_info();
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    co_return false;
  }
  if (!reply.is_object()) co_return false;
  const std::optional<std::string> spot = tag_of(reply, "spotBrokerid");
  const std::optional<std::string> future = tag_of(reply, "futuresBrokerid");
  {
    std::lock_guard<std::mutex> lock(shared().mutex);
    const auto expire = static_cast<std::int64_t>(lib::time_util::steady_seconds()) + broker_id_interval;
    if (spot) {
      shared().spot_broker_id = spot;
      shared().broker_id_expire = expire;
    }
    if (future) {
      shared().future_broker_id = future;
      shared().broker_id_expire = expire;
    }
  }
  lib::log_util::info(lib::pyformat("[BinanceV1BaseDao] init_broker_id spot=%s, future=%s", spot_broker_id(),
                                    future_broker_id()));
  co_return true;
}

asio::awaitable<std::optional<model::order_model::Order>> BinanceV1BaseDao::place_order(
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

std::optional<TransferRoute> BinanceV1BaseDao::transfer_route(const init_base::InitBaseDao* from_dao,
                                                              const init_base::InitBaseDao* to_dao) {
  const Account from = account_of(from_dao);
  const Account to = account_of(to_dao);
  for (const RouteRow& row : ROUTES) {
    if (row.from != from || row.to != to) continue;
    TransferRoute route{std::string(row.type), std::nullopt, std::nullopt};
    if (from == Account::isolated) route.from_symbol = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(from_dao)->symbol;
    if (to == Account::isolated) route.to_symbol = dynamic_cast<const dao_v2::exchange::base::BaseDao*>(to_dao)->symbol;
    return route;
  }
  return std::nullopt;
}

asio::awaitable<bool> BinanceV1BaseDao::transfer_detail(std::shared_ptr<BinanceBase> exchange, std::string currency,
                                                        Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                        std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::optional<TransferRoute> route = transfer_route(from_dao.get(), to_dao.get());
  if (!route) co_return false;
  co_await exchange->transfer(std::move(currency), std::move(amount), Json(route->type), route->from_symbol,
                              route->to_symbol);
  co_return true;
}

asio::awaitable<Json> BinanceV1BaseDao::get_spot_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                              std::string coins, bool is_update) {
  shared_reply::MergedReply::Fetch fetch = balance_fetch(client_of<BinanceSpot>(dao));
  Json reply = co_await shared().spot.get(key_text(dao.api_key_id), shared_reply::split_names(coins), is_update,
                                          std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_margin_cross_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                      std::string coins, bool is_update) {
  shared_reply::MergedReply::Fetch fetch = balance_fetch(client_of<BinanceMargin>(dao));
  Json reply = co_await shared().margin_cross.get(key_text(dao.api_key_id), shared_reply::split_names(coins),
                                                  is_update, std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> BinanceV1BaseDao::get_margin_isolated_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                                         std::string symbol, bool is_update) {
  std::shared_ptr<BinanceMargin> client = client_of<BinanceMargin>(dao);
  const std::string key = key_text(dao.api_key_id) + "_" + symbol;
  Shared& state = shared();
  bool wait = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    const double now = lib::time_util::steady_seconds();
    if (now - state.isolated_last_sweep >= isolated_balance_sweep_interval) {
      state.isolated_last_sweep = now;
      std::erase_if(state.isolated,
                    [now](const auto& item) { return now - item.second.update_time > isolated_balance_expire; });
    }
    if (is_update) state.isolated.erase(key);
    auto it = state.isolated.find(key);
    if (it != state.isolated.end()) {
      if (!it->second.data.is_null()) co_return it->second.data;
      wait = true;
    }
  }
  if (wait) {
    for (int poll = 0; poll < shared_reply::POLL_COUNT; ++poll) {
      co_await lib::time_util::wait_for(std::chrono::milliseconds(shared_reply::POLL_MS));
      std::lock_guard<std::mutex> lock(state.mutex);
      auto it = state.isolated.find(key);
      if (it != state.isolated.end() && !it->second.data.is_null()) co_return it->second.data;
      // The request that made the entry ended without a reply.
      if (it == state.isolated.end()) break;
    }
  }
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    ticket = ++state.fetches;
    state.isolated[key] = IsolatedEntry{lib::time_util::steady_seconds(), nullptr, ticket};
  }
  // An entry without data means "a request is out": drop it when this one
  // brings nothing, so that the next caller asks at once.
  auto forget = [&state, &key, ticket] {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.isolated.find(key);
    if (it != state.isolated.end() && it->second.fetch == ticket && it->second.data.is_null()) {
      state.isolated.erase(it);
    }
  };
  Json answer;
  try {
    answer = co_await client->get_balance();
  } catch (...) {
    forget();
    throw;
  }
  if (answer.is_object()) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.isolated[key] = IsolatedEntry{lib::time_util::steady_seconds(), answer, ticket};
  } else {
    forget();
  }
  co_return answer;
}

void BinanceV1BaseDao::reset_for_tests() {
  std::lock_guard<std::mutex> lock(shared().mutex);
  Shared& state = shared();
  state.spot_broker_id.reset();
  state.future_broker_id.reset();
  state.broker_id_expire = 0;
  state.spot.reset();
  state.margin_cross.reset();
  state.isolated.clear();
  state.isolated_last_sweep = 0;
}

}  // namespace dao_v2::exchange::binance::v1::base
