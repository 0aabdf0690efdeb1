#include "exchange_v2/common/server_base.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "lib/value_text.h"

namespace exchange_v2::common::server_base {

namespace {

bool absent(const Json& map, const char* key) {
  auto found = map.find(key);
  return found == map.end() || found->is_null();
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// The configuration queries are called on the class, so the channel is the caller's to give.
const ServerBase::Channel& require_channel(const ServerBase::Channel& conn_dao) {
  if (!conn_dao) throw std::invalid_argument("a relay query needs a request channel");
  return conn_dao;
}

void require_map(const Json& params) {
  if (!params.is_object()) throw std::invalid_argument("a request descriptor must be a map");
}

// The envelope of the configuration queries: fixed exchange and product, no account.
Json conf_envelope(const char* url, Json send_data) {
  Json descriptor = Json::object();
  descriptor["method"] = "forward";
  descriptor["url"] = url;
  descriptor["market"] = conf::constant_config::CONF_QUERY_MARKET;
  descriptor["trade_type"] = conf::constant_config::CONF_QUERY_TRADE_TYPE;
  descriptor["version"] = "v2";
  descriptor["api_key_id"] = "";
  descriptor["sign_data"] = Json{{"is_sign", false}};
  descriptor["send_data"] = std::move(send_data);
  return descriptor;
}

// Copies the entries of the map under `key` of `source`, if it is one, into `target`.
void merge_hint(Json& target, const Json& source, const char* key) {
  if (!source.is_object()) return;
  auto found = source.find(key);
  if (found == source.end() || !found->is_object()) return;
  for (auto it = found->begin(); it != found->end(); ++it) target[it.key()] = it.value();
}

}  // namespace

ServerBase::ServerBase(Channel conn_dao, const Json& identifier, std::optional<std::string> api_key_id)
    : SocketDao(std::move(conn_dao), identifier),
      api_key_id(std::move(api_key_id)),
      request_origin(conf::process_config::ProcessConfig::default_request_origin) {}

void ServerBase::complete_request(Json& params) const {
  require_map(params);
  if (request_origin) {
    auto send_data = params.find("send_data");
    if (send_data != params.end() && !send_data->is_null() && !send_data->is_object()) {
      throw std::invalid_argument("the \"send_data\" of a request descriptor must be a map");
    }
  }
  auto method = params.find("method");
  if (method != params.end() && method->is_string()) {
    const std::string& name = method->get_ref<const std::string&>();
    if (std::find(ACC_MULTI_MODE_METHODS.begin(), ACC_MULTI_MODE_METHODS.end(), name) !=
        ACC_MULTI_MODE_METHODS.end()) {
      params["accMultiMode"] = true;
    }
  }
  if (absent(params, "api_key_id") && api_key_id) params["api_key_id"] = *api_key_id;
  params["market"] = market;
  params["trade_type"] = trade_type;
  params["version"] = "v2";
  params["method"] = "forward";
  if (request_origin) {
    Json& send_data = params["send_data"];
    if (send_data.is_null()) {
      send_data = Json{{"origin", *request_origin}};
    } else {
      send_data["origin"] = *request_origin;
    }
  }
}

asio::awaitable<Json> ServerBase::send_request(Json params, std::optional<double> timeout) {
  complete_request(params);
  co_return co_await conn_dao->send_request(std::move(params), "data", timeout);
}

void ServerBase::complete_request_old(Json& params) const {
  require_map(params);
  if (absent(params, "db_key") && identifier) params["db_key"] = *identifier;
  if (absent(params, "api_key_id") && api_key_id) params["api_key_id"] = *api_key_id;
}

asio::awaitable<Json> ServerBase::send_request_old(Json params) {
  complete_request_old(params);
  co_return co_await conn_dao->send_request(std::move(params));
}

Json ServerBase::kline_request(const Json& identifier, const Json& last_time) {
  Json hints = Json::object();
  hints["dbKey"] = identifier;
  if (!last_time.is_null()) hints["checkTime"] = lib::value_text::str(last_time);
  Json descriptor = Json::object();
  descriptor["method"] = "klineData";
  descriptor["url"] = "/v3/minuteKline";
  descriptor["sign_data"] = Json{{"is_sign", false}};
  descriptor["send_data"] = std::move(hints);
  return descriptor;
}

asio::awaitable<Json> ServerBase::get_server_kline(Json last_time) {
  Json descriptor = kline_request(text_or_null(identifier), last_time);
  co_return co_await send_request(std::move(descriptor), KLINE_TIMEOUT);
}

asio::awaitable<Json> ServerBase::get_fund_ratio_old(std::optional<std::string> identifier) {
  Json descriptor = Json::object();
  descriptor["method"] = "fund_ratio";
  descriptor["db_key"] = text_or_null(identifier ? identifier : this->identifier);
  co_return co_await send_request_old(std::move(descriptor));
}

Json ServerBase::conf_request(const Json& identifier) {
  Json send_data = Json::object();
  send_data["tradings"] = identifier;
  send_data["version"] = "2";
  return conf_envelope("/v2/loadTradingConf", std::move(send_data));
}

asio::awaitable<Json> ServerBase::get_conf(Channel conn_dao, Json identifier) {
  Json descriptor = conf_request(identifier);
  co_return co_await require_channel(conn_dao)->send_request(std::move(descriptor));
}

Json ServerBase::conf_by_symbol_request(const Json& symbol, const Json& market, const Json& trade_type,
                                        const Json& api_type, const Json& api_version) {
  Json entry = Json::object();
  entry["symbol"] = symbol;
  if (!api_type.is_null()) entry["api_type"] = api_type;
  if (!api_version.is_null()) entry["api_version"] = api_version;
  if (!market.is_null()) entry["market"] = market;
  if (!trade_type.is_null()) entry["trade_type"] = trade_type;
  Json send_data = Json::object();
  send_data["symbols"] = Json::array({std::move(entry)});
  send_data["version"] = "2";
  return conf_envelope("/v2/loadSymbolConf", std::move(send_data));
}

asio::awaitable<Json> ServerBase::get_conf_by_symbol(Channel conn_dao, Json symbol, Json market, Json trade_type,
                                                     Json api_type, Json api_version) {
  Json descriptor = conf_by_symbol_request(symbol, market, trade_type, api_type, api_version);
  co_return co_await require_channel(conn_dao)->send_request(std::move(descriptor));
}

Json ServerBase::server_time_request() {
  Json descriptor = Json::object();
  descriptor["method"] = "syncTime";
  descriptor["url"] = "/v2/syncTime";
  descriptor["sign_data"] = Json{{"is_sign", false}};
  return descriptor;
}

asio::awaitable<Json> ServerBase::get_server_time() {
  Json descriptor = server_time_request();
  co_return co_await send_request(std::move(descriptor));
}

Json& ServerBase::parse_send_data(Json& descriptor, Json orders, Json forward, const Json& extra) {
  require_map(descriptor);
  if (!orders.is_object()) orders = Json::object();
  if (!forward.is_object()) forward = Json::object();
  auto own = descriptor.find("send_data");
  if (own != descriptor.end() && !own->is_null()) {
    merge_hint(orders, *own, "orders");
    merge_hint(forward, *own, "forward");
  }
  merge_hint(orders, extra, "orders");
  merge_hint(forward, extra, "forward");
  Json& send_data = descriptor["send_data"];
  if (send_data.is_null()) send_data = Json::object();
  if (!send_data.is_object()) throw std::invalid_argument("the \"send_data\" of a request descriptor must be a map");
  if (!orders.empty()) send_data["orders"] = std::move(orders);
  if (!forward.empty()) send_data["forward"] = std::move(forward);
  if (send_data.empty()) descriptor.erase("send_data");
  return descriptor;
}

}  // namespace exchange_v2::common::server_base
