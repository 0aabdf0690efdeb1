#include "dao_v2/exchange/okex/v1/spot_family.h"

#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::okex::v1::spot_family {

using base::OkexV1BaseDao;
using order_intent::has_value;

Json number_record(const Json& entry, std::initializer_list<std::pair<const char*, const char*>> members) {
  Json record = Json::object();
  for (const auto& [key, member] : members) {
    record[key] = lib::number_util::get_number(entry.value(member, Json(nullptr)), 0.0).value_or(0.0);
  }
  return record;
}

template <class Product, const ProductRow& Row>
asio::awaitable<bool> OkexSpotFamilyDao<Product, Row>::init() {
  const bool loaded = co_await Product::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<Client>(*this, Row);
  on_client_attached();
  co_return true;
}

template <class Product, const ProductRow& Row>
asio::awaitable<bool> OkexSpotFamilyDao<Product, Row>::init_broker_id() {
  const bool answered = co_await OkexV1BaseDao::init_broker_id(this->engine_context(), client);
  co_return answered;
}

template <class Product, const ProductRow& Row>
asio::awaitable<std::optional<std::string>> OkexSpotFamilyDao<Product, Row>::get_broker_id() {
  std::optional<std::string> id = co_await OkexV1BaseDao::get_broker_id(*this, client, OkexV1BaseDao::Product::spot);
  co_return id;
}

template <class Product, const ProductRow& Row>
asio::awaitable<std::optional<Order>> OkexSpotFamilyDao<Product, Row>::place_order_detail(OrderIntent intent) {
  if (!client) throw std::logic_error("the OKX data-access object has no client");
  // Built before anything is asked of the host: a refused size sends nothing.
  Json body = order_body(intent);
  OkexV1BaseDao::SendOrder send = OkexV1BaseDao::send_body(client, std::move(body), std::move(intent.extra));
  auto placed = OkexV1BaseDao::place_order(*this, client, OkexV1BaseDao::Product::spot, std::move(send));
  std::optional<Order> order = co_await std::move(placed);
  co_return order;
}

template <class Product, const ProductRow& Row>
asio::awaitable<Json> OkexSpotFamilyDao<Product, Row>::get_account_conf_details() {
  Json reply = co_await OkexV1BaseDao::get_account_conf_details(*this, *this);
  co_return reply;
}

template <class Product, const ProductRow& Row>
asio::awaitable<bool> OkexSpotFamilyDao<Product, Row>::update_balance(bool is_update) {
  const std::string coin = this->coin_key.value_or("");
  const std::string currency = this->currency_key.value_or("");
  const std::string asked = ::dao_v2::exchange::base::upper_text(coin + "," + currency);
  Json reply = co_await OkexV1BaseDao::get_balance_info(*this, asked, is_update);
  // A reply without an asset map is no answer at all: false without a log.
  if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) co_return false;
  const shared_steps::RecordOf record_of = [this](const Json& entry) { return balance_record(entry); };
  std::optional<Json> records =
      shared_steps::pair_balance_records(&reply["balance"], coin, currency, record_of, zero_balance_record());
  OkexV1BaseDao::report_format(*this, balance_format_reported_, !records, base::BALANCE_FORMAT,
                               base::BALANCE_FORMAT_TEXT, reply);
  if (!records) co_return false;
  this->cache_balance_data = std::move(*records);
  co_return true;
}

template <class Product, const ProductRow& Row>
asio::awaitable<bool> OkexSpotFamilyDao<Product, Row>::transfer_detail(std::string, Json,
                                                                         std::shared_ptr<init_base::InitBaseDao>,
                                                                         std::shared_ptr<init_base::InitBaseDao>) {
  co_return true;
}

template <class Product, const ProductRow& Row>
asio::awaitable<Json> OkexSpotFamilyDao<Product, Row>::max_buy(Json price, bool is_update, Json, bool) {
  Json record = co_await OkexV1BaseDao::max_size_details(*this, *this, std::move(price), is_update);
  if (!record.is_object()) co_return nullptr;
  co_return record["max_buy"];
}

template <class Product, const ProductRow& Row>
asio::awaitable<Json> OkexSpotFamilyDao<Product, Row>::max_sell(Json price, bool is_update, Json, bool) {
  Json record = co_await OkexV1BaseDao::max_size_details(*this, *this, std::move(price), is_update);
  if (!record.is_object()) co_return nullptr;
  co_return record["max_sell"];
}

template <class Product, const ProductRow& Row>
asio::awaitable<void> OkexSpotFamilyDao<Product, Row>::_cache_order_trades() {
  if (!client) throw std::logic_error("the OKX data-access object has no client");
  Json reply = co_await client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill cache's reply is no map: " + lib::value_text::str(reply));
  }
  // A page without a next position leaves the cursor where it was, to be asked again.
  const bool moved = has_value(reply, "count") && has_value(reply, "endId") && reply["endId"] != "";
  if (moved) last_order_trade_data = std::move(reply);
}

template class OkexSpotFamilyDao<::dao_v2::exchange::spot::SpotDao, exchange_v2::okex::v1::okex_v1_base::OKEX_SPOT>;
template class OkexSpotFamilyDao<::dao_v2::exchange::margin::MarginDao, exchange_v2::okex::v1::okex_v1_base::OKEX_MARGIN>;

}  // namespace dao_v2::exchange::okex::v1::spot_family
