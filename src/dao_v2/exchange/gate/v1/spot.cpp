#include "dao_v2/exchange/gate/v1/spot.h"

#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "exceptions/common_exception.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::gate::v1::spot {

namespace gate_rest = exchange_v2::gate::v1::gate_v1_base;
namespace spot_params = exchange_v2::gate::v1::gate_v1_spot_params;
using order_intent::has_value;
using order_intent::OrderIntent;

GateV1SpotDao::GateV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                             std::optional<std::string> api_key_id, std::optional<std::string> key_type)
    : SpotDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "spot";
  this->key_type = std::move(key_type);
  api_version = "v6";
}

asio::awaitable<bool> GateV1SpotDao::init() {
  const bool loaded = co_await SpotDao::init();
  if (!loaded) co_return false;
  // The key type goes to the client as it was given, none included.
  Json key = key_type ? Json(*key_type) : Json(nullptr);
  client = std::make_shared<gate_rest::GateBase>(gate_rest::GateV1Spot, conn_dao, Json(identifier), symbol,
                                                 api_key_id, std::move(key));
  attach_exchange(client);
  co_return true;
}

asio::awaitable<std::optional<std::string>> GateV1SpotDao::get_client_id() {
  std::optional<std::string> id = co_await base::GateV1BaseDao::client_id(*this);
  co_return id;
}

asio::awaitable<std::optional<Order>> GateV1SpotDao::place_order_detail(OrderIntent intent) {
  if (!client) throw std::logic_error("the Gate spot data-access object has no client");
  const spot_params::Places places{.price = price_precision, .amount = amount_precision, .assets = assets_precision};
  Json params;
  try {
    params = spot_params::spot_order_params(intent, places);
  } catch (const std::invalid_argument& e) {
    // An order that cannot be sized is refused here, as the exchange would refuse it.
    throw exceptions::common_exception::CommonException({.message = e.what(), .code = conf::api_code_config::ERROR});
  }
  shared_steps::SendOrder send = [client = client, params = std::move(params),
                                  extra = std::move(intent.extra)](std::optional<std::string> client_id) {
    Json body = params;
    if (client_id) body["text"] = *client_id;
    return client->create_order(std::move(body), extra);
  };
  auto id = get_client_id();
  auto placing = shared_steps::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> GateV1SpotDao::update_balance(bool) {
  if (!client) throw std::logic_error("the Gate spot data-access object has no client");
  const std::string coin = coin_key.value_or("");
  const std::string currency = currency_key.value_or("");
  // The host is told the pair's two assets.
  Json extra = Json{{"forward", {{"coin", coin + "," + currency}}}};
  Json reply = co_await client->get_balance(std::move(extra));
  // A reply without an asset map is no answer at all: false without a log.
  if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) co_return false;
  const shared_steps::RecordOf record_of = [](const Json& entry) {
    return Json{{"total", shared_steps::figure(entry, "total")}, {"free", shared_steps::figure(entry, "free")}};
  };
  std::optional<Json> records = shared_steps::pair_balance_records(&reply["balance"], coin, currency, record_of,
                                                                   Json{{"total", 0}, {"free", 0}});
  shared_steps::report_format(*this, balance_format_reported_, !records, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply);
  if (!records) co_return false;
  cache_balance_data = std::move(*records);
  co_return true;
}

asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> GateV1SpotDao::get_trade_fee_detail() {
  if (!client) throw std::logic_error("the Gate spot data-access object has no client");
  const Json reply = co_await client->get_trade_fee();
  if (!reply.is_object() || !reply.contains("info") || !reply["info"].is_array() || reply["info"].empty()) {
    co_return std::nullopt;
  }
  // The account's rates: the first entry, whatever pair it names.
  const Json& first = reply["info"][0];
  if (!first.is_object()) co_return std::nullopt;
  co_return ::dao_v2::exchange::market_cache::TradeFeeRecord::from_item(first);
}

asio::awaitable<void> GateV1SpotDao::_cache_order_trades() {
  if (!client) throw std::logic_error("the Gate spot data-access object has no client");
  Json reply = co_await client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill store's reply is no map: " + lib::value_text::str(reply));
  }
  // A page without a next position leaves the cursor where it was, to be asked again.
  const bool moved = has_value(reply, "count") && has_value(reply, "endTime") && reply["endTime"] != "";
  if (moved) last_order_trade_data = std::move(reply);
}

asio::awaitable<bool> GateV1SpotDao::transfer_detail(std::string currency, Json amount,
                                                     std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                     std::shared_ptr<init_base::InitBaseDao> from_dao) {
  if (!client) throw std::logic_error("the Gate spot data-access object has no client");
  const bool done = co_await base::GateV1BaseDao::transfer_detail(client, std::move(currency), std::move(amount),
                                                                  std::move(to_dao), std::move(from_dao));
  co_return done;
}

}  // namespace dao_v2::exchange::gate::v1::spot
