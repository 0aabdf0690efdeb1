#include "dao_v2/exchange/okex/v1/spot_global_position_dao.h"

#include <utility>

#include "dao/coin.h"
#include "dao_v2/exchange/okex/v1/global_position_dao.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::spot_global_position_dao {

namespace gp = ::dao_v2::common::global_position_dao;
namespace okex_base = ::exchange_v2::okex::v1::okex_v1_base;
using base::OkexV1BaseDao;

namespace {

std::string upper_text(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string OkxSpotGlobalPositionDao::db_key(const std::string& coin) const {
  const auto found = db_keys_.find(upper_text(coin));
  if (found != db_keys_.end() && !found->second.empty()) return found->second;
  return gp::lower_text(coin) + "usdt:okex";
}

asio::awaitable<bool> OkxSpotGlobalPositionDao::init() {
  try {
    if (!conn_dao) throw std::invalid_argument("没有请求通道");
    const std::string identifier = symbol && !symbol->empty() ? *symbol : DEFAULT_IDENTIFIER;
    const std::string fixed_symbol = symbol && !symbol->empty() ? upper_text(identifier.substr(0, identifier.find(':')))
                                                                : std::string("BTCUSDT");
    exchange = std::make_shared<Client>(okex_base::OKEX_SPOT, conn_dao, Json(identifier), fixed_symbol, api_key_id);
    exchange->set_engine_context(context);
    if (request_origin && !request_origin->empty()) exchange->request_origin = request_origin;
    // The account's level decides the trade mode of a sale.
    try {
      const Json reply = co_await exchange->get_account_conf();
      const Json info = reply.is_object() ? reply.value("info", Json::array()) : Json::array();
      if (info.is_array() && !info.empty() && info[0].is_object()) {
        const Json level = info[0].value("acctLv", Json(nullptr));
        if (level == "1" || level == 1 || level == "2" || level == 2) td_mode = "cash";
        if (level == "3" || level == 3 || level == "4" || level == 4) td_mode = "cross";
        send_log(" 账户配置 acctLv=" + lib::value_text::str(level) + ", tdMode=" + td_mode);
      }
    } catch (const std::exception& e) {
      send_log(" 获取账户配置失败: " + lib::exception_util::get_msg(e), "error");
    }
    send_log(" 初始化成功");
    co_return true;
  } catch (const std::exception& e) {
    send_log(" 初始化失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return false;
}

asio::awaitable<std::optional<std::map<std::string, double>>> OkxSpotGlobalPositionDao::server_avg_prices() {
  try {
    if (!userid || userid->empty() || api_key_id.empty()) {
      send_log(" userid=" + userid.value_or("None") + ", api_key_id=" + api_key_id + " 缺少参数", "error");
      co_return std::nullopt;
    }
    const std::string on = market && !market->empty() ? *market : "okex";
    const Json reply = co_await exchange->send_request(gp::spot_position_list_request(userid, on, api_key_id));
    const std::optional<std::map<std::string, gp::SpotCost>> costs = gp::spot_costs(reply);
    if (!costs) {
      send_log(" 获取服务器均价失败: 回报格式有误 " + reply.dump(), "error");
      co_return std::nullopt;
    }
    std::map<std::string, double> prices;
    for (const auto& cost : *costs) {
      prices[cost.first] = cost.second.price;
      db_keys_[cost.first] = cost.second.db_key;
    }
    co_return prices;
  } catch (const std::exception& e) {
    send_log(" 获取服务器均价失败: " + lib::exception_util::get_msg(e), "error");
  }
  co_return std::nullopt;
}

asio::awaitable<Json> OkxSpotGlobalPositionDao::balance_reply(const std::map<std::string, double>& coins) {
  std::string ccy;
  for (const auto& entry : coins) ccy += (ccy.empty() ? "" : ",") + entry.first;
  co_return co_await exchange->get_balance(Json(ccy));
}

asio::awaitable<Json> OkxSpotGlobalPositionDao::send_relay(Json request) {
  co_return co_await exchange->send_request(std::move(request));
}

asio::awaitable<Json> OkxSpotGlobalPositionDao::send_sale(std::string coin, SpotSale sale, double) {
  Json params = Json::object();
  params["instId"] = coin + "-USDT";
  params["side"] = "sell";
  params["ordType"] = "ioc";
  params["sz"] = gp::plain_text(sale.amount);
  params["px"] = sale.price;
  params["tdMode"] = td_mode;
  const global_position_dao::OrderTag tag =
      co_await global_position_dao::order_tag(*this, exchange, OkexV1BaseDao::Product::spot);
  if (tag.client_id) params["clOrdId"] = *tag.client_id;
  if (tag.tag) params["tag"] = *tag.tag;
  Json extra = {{"orders", {{"dbkey", db_key(coin)}}}};
  co_return co_await exchange->create_order(params, std::move(extra));
}

}  // namespace dao_v2::exchange::okex::v1::spot_global_position_dao
