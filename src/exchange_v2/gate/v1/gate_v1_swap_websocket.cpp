#include "exchange_v2/gate/v1/gate_v1_swap_websocket.h"

#include "conf/exchange_domain.h"

namespace exchange_v2::gate::v1::gate_v1_swap_websocket {

namespace bw = ::exchange::base_websocket;

std::string_view endpoint_of(const lib::Json& settle) {
  if (settle.is_string() && settle.get<std::string>() == "usdt") return conf::exchange_domain::GATE_FUTURES_USDT_DOMAIN;
  if (settle.is_string() && settle.get<std::string>() == "btc") return conf::exchange_domain::GATE_FUTURES_BTC_DOMAIN;
  return conf::exchange_domain::GATE_FUTURES_DOMAIN;
}

GateSwapWs::GateSwapWs(const lib::Json& params, Periods periods) : GateBaseWs(FUTURES_CHANNELS, periods) {
  const lib::Json settle = params.is_object() && params.contains("settle") ? params["settle"] : lib::Json(nullptr);
  url = std::string(endpoint_of(settle));
}

std::string registry_name(std::string_view settle) {
  std::string name(GateSwapWs::socket_name);
  name += '@';
  name += settle;
  return name;
}

std::shared_ptr<GateSwapWs> join(bw::SocketRegistry& registry, std::string_view settle, const void* user) {
  lib::Json params = lib::Json::object();
  params["settle"] = std::string(settle);
  return std::dynamic_pointer_cast<GateSwapWs>(bw::get_socket(registry, registry_name(settle),
                                                              &bw::detail::make_socket<GateSwapWs>, params, user,
                                                              &bw::detail::is_a<GateSwapWs>));
}

void leave(bw::SocketRegistry& registry, std::string_view settle, const void* user) {
  bw::close(registry, registry_name(settle), lib::Json::object(), user);
}

}  // namespace exchange_v2::gate::v1::gate_v1_swap_websocket
