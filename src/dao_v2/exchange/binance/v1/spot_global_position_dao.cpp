#include "dao_v2/exchange/binance/v1/spot_global_position_dao.h"

#include <cmath>
#include <utility>

#include "conf/api_code_config.h"
#include "dao/coin.h"
#include "dao_v2/exchange/binance/v1/global_position_dao.h"
#include "lib/decimal.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::binance::v1::spot_global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
using lib::number_util::get_number;

namespace {

std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string BinanceSpotGlobalPositionDao::db_key(const std::string& coin) const { return gp::lower_text(coin) + "usdt:binance"; }

asio::awaitable<bool> BinanceSpotGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    const std::string identifier = symbol && !symbol->empty() ? *symbol : DEFAULT_IDENTIFIER;
    const std::string fixed_symbol = upper_text(identifier.substr(0, identifier.find(':')));
    exchange = std::make_shared<Spot>(conn_dao, Json(identifier), fixed_symbol, api_key_id);
    exchange->set_engine_context(context);
    if (request_origin && !request_origin->empty()) exchange->request_origin = request_origin;
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e) + ", api_key_id=" + api_key_id, "error");
  }
  co_return false;
}

asio::awaitable<std::optional<std::map<std::string, double>>> BinanceSpotGlobalPositionDao::server_avg_prices() {
  try {
    const Json reply = co_await exchange->send_request(
        gp::spot_position_list_request(userid, market.value_or("binance"), api_key_id));
    const std::optional<std::map<std::string, gp::SpotCost>> costs = gp::spot_costs(reply);
    if (!costs) {
      send_log(" 获取服务器均价失败: 回报格式有误 " + reply.dump(), "error");
      co_return std::nullopt;
    }
    std::map<std::string, double> prices;
    for (const auto& cost : *costs) prices[cost.first] = cost.second.price;
    co_return prices;
  } catch (const std::exception& e) {
    send_log(" 获取服务器均价失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<Json> BinanceSpotGlobalPositionDao::balance_reply(const std::map<std::string, double>&) {
  co_return co_await exchange->get_balance();
}

asio::awaitable<Json> BinanceSpotGlobalPositionDao::send_relay(Json request) {
  co_return co_await exchange->send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpotGlobalPositionDao::send_sale(std::string coin, SpotSale sale, double) {
  Json params = Json::object();
  params["symbol"] = coin + "USDT";
  params["side"] = "SELL";
  params["type"] = "LIMIT";
  params["quantity"] = gp::plain_text(sale.amount);
  params["price"] = sale.price;
  params["timeInForce"] = "IOC";
  const std::optional<std::string> client_id = co_await global_position_dao::broker_client_id(*this, exchange, true);
  if (client_id) params["newClientOrderId"] = *client_id;
  Json extra = {{"orders", {{"dbkey", db_key(coin)}}}};
  co_return co_await exchange->create_order(params, std::move(extra));
}

}  // namespace dao_v2::exchange::binance::v1::spot_global_position_dao
