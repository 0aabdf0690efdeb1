#include "dao_v2/strategy/common/order_start.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/common/init_failure.h"
#include "dao_v2/strategy/common/params.h"
#include "exceptions/common_exception.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::order_start {

using exceptions::common_exception::CommonException;
using params::as_text;
using params::param;
using params::param_error;

asio::awaitable<dao::coin::PairConfig> read_pair(lib::engine_context::EngineContextPtr context,
                                                 std::shared_ptr<lib::request_channel::RequestChannel> channel,
                                                 const Json& params, std::optional<std::string>& identifier,
                                                 bool fresh) {
  const Json& identifier_value = param(params, "identifier");
  if (identifier_value.is_null()) param_error("identifier");
  identifier = as_text(identifier_value);
  const std::string pair = *identifier;
  dao::coin::PairConfig conf =
      co_await dao::coin::Coin::get_conf_by_identifier(std::move(context), std::move(channel), pair, fresh);
  if (!conf) {
    throw CommonException({.message = lib::pyformat("获取交易对%s配置有误", pair),
                           .code = 10013,
                           .log_key = std::string("trading_conf_error"),
                           .params = Json{{"trading", pair}}});
  }
  co_return conf;
}

std::string read_key(const Json& params) {
  const Json& key_value = param(params, "api_key_id");
  if (key_value.is_null()) param_error("api_key_id");
  return as_text(key_value);
}

Json okex_isolated(const dao::coin::PairConfig& conf, const Json& params) {
  const Json& market = conf->contains("market") ? (*conf)["market"] : Json(nullptr);
  if (!market.is_string()) throw std::runtime_error("the pair configuration names no market");
  std::string market_name = market.get<std::string>();
  std::transform(market_name.begin(), market_name.end(), market_name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (market_name != "okex") return nullptr;
  if (!params.contains("isolated")) param_error("isolated");
  return params["isolated"];
}

void setup_failed(std::exception_ptr failure) { init_failure::raise(failure, {.message = "初始化失败"}); }

}  // namespace dao_v2::strategy::common::order_start
