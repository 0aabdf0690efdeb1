#include "dao_v2/exchange/gate/v1/base.h"

#include <string_view>

#include "lib/engine_context.h"

namespace dao_v2::exchange::gate::v1::base {

namespace constant = conf::constant_config;
using ::dao_v2::exchange::base::BaseDao;

namespace {

bool unified(const init_base::InitBaseDao& dao) {
  const auto* keyed = dynamic_cast<const GateV1Keyed*>(&dao);
  return keyed && keyed->key_type == constant::API_KEY_TYPE_UNIFIED;
}

std::string text_of(const std::optional<std::string>& value) { return value.value_or("None"); }

}  // namespace

TransferPlan transfer_plan(const init_base::InitBaseDao* from_dao, const init_base::InitBaseDao* to_dao) {
  const auto* from = dynamic_cast<const BaseDao*>(from_dao);
  const auto* to = dynamic_cast<const BaseDao*>(to_dao);
  if (!from || !to) return {.supported = false, .leg = std::nullopt};
  // A unified account keeps spot and contracts in one wallet.
  if (unified(*from) || unified(*to)) return {};
  if (from->trade_type == to->trade_type) return {};
  const std::string from_type = text_of(from->trade_type);
  const std::string to_type = text_of(to->trade_type);
  auto contract_account = [](const std::string& type) -> const char* {
    if (type == "swap") return FUTURES_ACCOUNT;
    if (type == "future") return DELIVERY_ACCOUNT;
    return nullptr;
  };
  if (from_type == "spot" && contract_account(to_type)) {
    return {.leg = TransferLeg{SPOT_ACCOUNT, contract_account(to_type), to->api_type}};
  }
  if (to_type == "spot" && contract_account(from_type)) {
    return {.leg = TransferLeg{contract_account(from_type), SPOT_ACCOUNT, from->api_type}};
  }
  return {.supported = false, .leg = std::nullopt};
}

namespace {

// An account record its readers can use: its "balance" is a map.
bool keeps_account(const Json& reply) {
  return reply.is_object() && reply.contains("balance") && reply["balance"].is_object();
}

bool keeps_positions(const Json& reply) {
  return reply.is_object() && reply.contains("positions") && reply["positions"].is_array();
}

}  // namespace

GateShared::GateShared()
    : account_info(GateV1BaseDao::account_info_interval, GateV1BaseDao::account_info_expire, keeps_account),
      // An entry lives from its last fetch.
      positions(GateV1BaseDao::position_interval, GateV1BaseDao::position_expire, keeps_positions, true) {}

std::string client_order_id(const std::string& strategy_type, shared_steps::ClientIdStamp stamp) {
  // The clock's leading digits change slowest: they are the ones given up.
  const std::size_t fixed = strategy_type.size() + 1 + std::to_string(stamp.index).size();
  const std::size_t room = fixed < CLIENT_ID_BODY_LIMIT ? CLIENT_ID_BODY_LIMIT - fixed : 0;
  if (stamp.clock.size() > room) stamp.clock = stamp.clock.substr(stamp.clock.size() - room);
  return shared_steps::client_order_id(CLIENT_ID_TAG, strategy_type, stamp);
}

asio::awaitable<std::optional<std::string>> GateV1BaseDao::client_id(BaseDao& dao) {
  shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(CLIENT_ID_CLOCK_DIGITS);
  const std::string strategy_type = co_await dao.get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_STR));
  co_return client_order_id(strategy_type, std::move(stamp));
}

GateShared& GateV1BaseDao::shared(const BaseDao& dao) {
  return lib::engine_context::slot<GateShared>(dao.engine_context(), "a Gate account cache");
}

std::string GateV1BaseDao::account_info_key(const BaseDao& dao) {
  // The settlement currency belongs to the key: a BTC- and a USDT-settled
  // account of one API key are two accounts.
  return text_of(dao.api_key_id) + "_" + text_of(dao.trade_type) + "_" + text_of(dao.api_type);
}

std::string GateV1BaseDao::position_key(const BaseDao& dao, const std::string& position_mode) {
  return text_of(dao.api_key_id) + "_" + dao.symbol + "_" + position_mode;
}

asio::awaitable<Json> GateV1BaseDao::get_account_info_details(const BaseDao& dao,
                                                              shared_reply::KeyedReply::Fetch fetch) {
  Json reply = co_await shared(dao).account_info.get(account_info_key(dao), std::move(fetch));
  co_return reply;
}

asio::awaitable<Json> GateV1BaseDao::get_position_details(const BaseDao& dao, const std::string& position_mode,
                                                          shared_reply::KeyedReply::Fetch fetch, bool is_update) {
  Json reply = co_await shared(dao).positions.get(position_key(dao, position_mode), std::move(fetch), is_update);
  co_return reply;
}

}  // namespace dao_v2::exchange::gate::v1::base
