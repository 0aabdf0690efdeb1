#include "dao_v2/exchange/binance/v1/spot_family.h"

#include <string_view>
#include <utility>

#include "conf/constant_config.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::binance::v1::spot_family {

using base::BinanceV1BaseDao;
using order_intent::has_value;
using order_intent::Kind;
using lib::time_util::steady_whole_seconds;

namespace {

constexpr std::string_view BALANCE_FORMAT_TEXT = "资产格式有误 %s";


}  // namespace

Json spot_order_params(const OrderIntent& intent, const std::string& symbol,
                       const std::optional<std::string>& client_id) {
  Json params = Json::object();
  params["symbol"] = symbol;
  params["side"] = std::string(order_intent::side_text(intent.side));
  switch (intent.kind) {
    case Kind::maker:
      params["type"] = "LIMIT_MAKER";
      break;
    case Kind::limit:
      params["type"] = "LIMIT";
      params["timeInForce"] = "GTC";
      break;
    case Kind::market:
      params["type"] = "MARKET";
      break;
  }
  if (intent.kind != Kind::market) {
    params["quantity"] = order_intent::wire_decimal(intent.amount);
    params["price"] = order_intent::wire_decimal(intent.price);
  }
  params["newOrderRespType"] = "RESULT";
  if (intent.kind == Kind::market) {
    // The quote value decides the size when given, zero included.
    if (!intent.trade.is_null()) {
      params["quoteOrderQty"] = order_intent::wire_decimal(intent.trade);
    } else if (!intent.amount.is_null()) {
      params["quantity"] = order_intent::wire_decimal(intent.amount);
    }
  }
  if (client_id) params["newClientOrderId"] = *client_id;
  return params;
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::init() {
  const bool loaded = co_await Product::init();
  if (!loaded) co_return false;
  client = std::make_shared<Client>(this->conn_dao, Json(this->identifier), this->symbol, this->api_key_id);
  this->attach_exchange(client);
  on_client_attached();
  co_return true;
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::init_broker_id() {
  const bool read = co_await BinanceV1BaseDao::init_broker_id(client);
  co_return read;
}

template <class Product, class Client>
asio::awaitable<std::optional<std::string>> BinanceSpotFamilyDao<Product, Client>::get_broker_id() {
  const auto now = lib::time_util::steady_whole_seconds();
  if (BinanceV1BaseDao::broker_id_expire() < now) co_await init_broker_id();
  const std::optional<std::string> tag = BinanceV1BaseDao::spot_broker_id();
  if (!tag) co_return std::nullopt;
  const BinanceV1BaseDao::ClientIdStamp stamp = BinanceV1BaseDao::client_id_stamp();
  const std::string strategy_type =
      co_await this->get_client_id_strategy_type(std::string(conf::constant_config::CLIENT_ID_TYPE_STR));
  co_return BinanceV1BaseDao::client_order_id(*tag, strategy_type, stamp);
}

template <class Product, class Client>
asio::awaitable<std::optional<Order>> BinanceSpotFamilyDao<Product, Client>::place_order_detail(OrderIntent intent) {
  BinanceV1BaseDao::SendOrder send = [this, intent = std::move(intent)](std::optional<std::string> client_id) {
    return client->create_order(order_params(intent, client_id), intent.extra);
  };
  return BinanceV1BaseDao::place_order(get_broker_id(), std::move(send));
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::transfer_detail(
    std::string currency, Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
    std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool moved = co_await BinanceV1BaseDao::transfer_detail(client, std::move(currency), std::move(amount),
                                                                std::move(to_dao), std::move(from_dao));
  co_return moved;
}

template <class Product, class Client>
asio::awaitable<Json> BinanceSpotFamilyDao<Product, Client>::get_api_restrictions_details() {
  Json reply = co_await client->get_api_restrictions();
  co_return reply;
}

template <class Product, class Client>
asio::awaitable<void> BinanceSpotFamilyDao<Product, Client>::_cache_order_trades() {
  Json reply = co_await client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill cache's reply is no map: " + lib::value_text::str(reply));
  }
  if (!has_value(reply, "count")) co_return;
  const std::optional<double> count = lib::number_util::get_number(reply["count"]);
  if (!count) throw std::invalid_argument("the fill cache's count is no number: " + lib::value_text::str(reply));
  if (static_cast<std::int64_t>(*count) < CACHE_ORDER_TRADES_LIMIT) {
    this->cache_order_trades_time = steady_whole_seconds();
  }
  last_order_trade_data = std::move(reply);
}

template <class Product, class Client>
const Json* BinanceSpotFamilyDao<Product, Client>::asset_map(const Json& reply) const {
  if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) return nullptr;
  return &reply["balance"];
}

template <class Product, class Client>
asio::awaitable<bool> BinanceSpotFamilyDao<Product, Client>::update_balance(bool is_update) {
  Json reply = co_await balance_reply(is_update);
  const std::string coin = this->coin_key.value_or("");
  const std::string currency = this->currency_key.value_or("");
  bool well_formed = false;
  Json records = Json::object();
  if (const Json* assets = asset_map(reply)) {
    well_formed = true;
    for (const auto& [name, entry] : assets->items()) {
      const std::string key = ::dao_v2::exchange::base::lower_text(name);
      if (key != coin && key != currency) continue;
      if (!entry.is_object() || !has_value(entry, "total") || !has_value(entry, "free")) {
        well_formed = false;
        break;
      }
      records[key] = balance_record(entry);
    }
  }
  if (!well_formed) {
    // One report per failure episode: the refresh comes every few seconds.
    if (!balance_format_reported_) {
      balance_format_reported_ = true;
      const std::string text = lib::value_text::str(reply);
      this->send_log({.log_key = "balanceFormat",
                      .log_type = "error",
                      .params = Json{{"msg", text}},
                      .log_str = lib::pyformat(BALANCE_FORMAT_TEXT, text)});
    }
    co_return false;
  }
  balance_format_reported_ = false;
  if (!records.contains(coin)) records[coin] = default_balance_record();
  if (!records.contains(currency)) records[currency] = default_balance_record();
  this->cache_balance_data = std::move(records);
  co_return true;
}

template class BinanceSpotFamilyDao<spot::SpotDao, exchange_v2::binance::v1::binance_v1_spot::BinanceSpot>;
template class BinanceSpotFamilyDao<margin::MarginDao, exchange_v2::binance::v1::binance_v1_margin::BinanceMargin>;

}  // namespace dao_v2::exchange::binance::v1::spot_family
