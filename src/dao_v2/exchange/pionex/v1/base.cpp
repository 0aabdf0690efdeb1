#include "dao_v2/exchange/pionex/v1/base.h"

#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "exceptions/common_exception.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/engine_context.h"
#include "lib/time_util.h"

namespace dao_v2::exchange::pionex::v1::base {

namespace constant = conf::constant_config;
using ::dao_v2::exchange::base::BaseDao;

namespace {

// A key holds a value when present and not null; an empty text is one.
const Json* value_of(const Json& reply, const char* key) {
  const auto found = reply.find(key);
  return found == reply.end() || found->is_null() ? nullptr : &*found;
}

std::string tag_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

PionexShared::PionexShared()
    : positions(PionexV1Base::position_interval, PionexV1Base::position_expire,
                shared_reply::map_whose("positions", true), true) {}

PionexShared& PionexV1Base::shared(const BaseDao& dao) {
  return lib::engine_context::slot<PionexShared>(dao.engine_context(), "a Pionex account cache");
}

asio::awaitable<bool> PionexV1Base::init_broker_id(const BaseDao& dao, std::shared_ptr<PionexClient> client) {
  PionexShared& state = shared(dao);
  Json reply = nullptr;
  bool failed = false;
  try {
    reply = co_await client->get_broker_info();
  } catch (...) {
    failed = true;
  }
  std::lock_guard lock(state.mutex);
  state.refreshing = false;
  if (failed || !reply.is_object()) {
    state.retry_at = lib::time_util::steady_whole_seconds() + BROKER_ID_RETRY_AFTER;
    co_return false;
  }
  const Json* brokerid = value_of(reply, "brokerid");
  const Json* spot = value_of(reply, "spotBrokerid");
  const Json* futures = value_of(reply, "futuresBrokerid");
  if (!spot) spot = brokerid;
  if (!futures) futures = brokerid;
  if (spot) state.spot_broker_id = tag_text(*spot);
  if (futures) state.future_broker_id = tag_text(*futures);
  if (spot || futures) {
    state.broker_id_expire = lib::time_util::steady_whole_seconds() + BROKER_ID_INTERVAL;
  } else {
    // A map that names no tag: asked again, but not on every id.
    state.retry_at = lib::time_util::steady_whole_seconds() + BROKER_ID_RETRY_AFTER;
  }
  co_return true;
}

std::string PionexV1Base::broker_id(const BaseDao& dao, bool spot) {
  PionexShared& state = shared(dao);
  std::lock_guard lock(state.mutex);
  return spot ? state.spot_broker_id : state.future_broker_id;
}

asio::awaitable<std::string> PionexV1Base::client_id(BaseDao& dao, std::shared_ptr<PionexClient> client, bool spot) {
  PionexShared& state = shared(dao);
  bool refresh = false;
  {
    std::lock_guard lock(state.mutex);
    const std::int64_t now = lib::time_util::steady_whole_seconds();
    if (state.broker_id_expire < now && !state.refreshing && state.retry_at <= now) {
      state.refreshing = true;
      refresh = true;
    }
  }
  if (refresh) co_await init_broker_id(dao, client);
  shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(CLIENT_ID_CLOCK_DIGITS);
  const std::string strategy_type = co_await dao.get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_STR));
  co_return shared_steps::client_order_id(broker_id(dao, spot), strategy_type, stamp);
}

std::string PionexV1Base::position_key(const BaseDao& dao) {
  return dao.api_key_id.value_or("None") + "_" + dao.symbol + "_unknown";
}

asio::awaitable<Json> PionexV1Base::get_position_details(const BaseDao& dao, std::shared_ptr<PionexClient> client,
                                                         bool is_update) {
  shared_reply::KeyedReply::Fetch fetch = [client]() { return client->get_position(); };
  Json reply = co_await shared(dao).positions.get(position_key(dao), std::move(fetch), is_update);
  co_return reply;
}

namespace {

asio::awaitable<std::optional<std::string>> drawn_client_id(BaseDao& dao, std::shared_ptr<PionexClient> client,
                                                            bool spot) {
  std::string id = co_await PionexV1Base::client_id(dao, std::move(client), spot);
  co_return id;
}

}  // namespace

asio::awaitable<std::optional<model::order_model::Order>> PionexV1Base::place(BaseDao& dao,
                                                                              std::shared_ptr<PionexClient> client,
                                                                              bool spot, std::function<Json()> body,
                                                                              Json extra) {
  Json params;
  try {
    params = body();
  } catch (const std::invalid_argument& e) {
    // Refused here as the exchange would refuse it, before an id is drawn.
    throw exceptions::common_exception::CommonException({.message = e.what(), .code = conf::api_code_config::ERROR});
  }
  BaseDao* owner = &dao;
  shared_steps::SendOrder send = [owner, client, spot, params = std::move(params),
                                  extra = std::move(extra)](std::optional<std::string> client_id) {
    Json order = params;
    if (client_id) order["clientOrderId"] = *client_id;
    order["brokerId"] = broker_id(*owner, spot);
    return client->create_order(std::move(order), extra);
  };
  auto id = drawn_client_id(dao, client, spot);
  auto placing = shared_steps::place_order(dao, std::move(id), std::move(send));
  std::optional<model::order_model::Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<std::optional<market_cache::TradeFeeRecord>> PionexV1Base::trade_fee(
    std::shared_ptr<PionexClient> client) {
  const Json reply = co_await client->get_trade_fee();
  if (!reply.is_object() || !reply.contains("info") || !reply["info"].is_array() || reply["info"].empty() ||
      !reply["info"][0].is_object()) {
    co_return std::nullopt;
  }
  co_return market_cache::TradeFeeRecord::from_item(reply["info"][0]);
}

asio::awaitable<bool> PionexV1Base::transfer_detail(std::shared_ptr<PionexClient> client, std::string currency,
                                                    Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                    std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const auto* from = dynamic_cast<const BaseDao*>(from_dao.get());
  const auto* to = dynamic_cast<const BaseDao*>(to_dao.get());
  if (!from || !to) co_return false;
  const std::string from_type = from->api_type.value_or("");
  const std::string to_type = to->api_type.value_or("");
  if (from_type == to_type) co_return true;
  if (from_type == "spot" && to_type == "swap") {
    co_await client->transfer(std::move(currency), std::move(amount), MAIN_ACCOUNT, TRADE_ACCOUNT);
    co_return true;
  }
  if (from_type == "swap" && to_type == "spot") {
    co_await client->transfer(std::move(currency), std::move(amount), TRADE_ACCOUNT, MAIN_ACCOUNT);
    co_return true;
  }
  co_return false;
}

}  // namespace dao_v2::exchange::pionex::v1::base
