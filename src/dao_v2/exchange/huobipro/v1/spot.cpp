#include "dao_v2/exchange/huobipro/v1/spot.h"

#include <cctype>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_order_params.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::huobipro::v1::spot {

namespace params = exchange_v2::huobipro::v1::huobipro_v1_order_params;
using exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot;
using order_intent::has_value;
using order_intent::OrderIntent;

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

HuobiproV1SpotDao::HuobiproV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                     std::string symbol, std::optional<std::string> api_key_id)
    : SpotDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "spot";
  api_version = "v2";
}

asio::awaitable<bool> HuobiproV1SpotDao::init() {
  const bool loaded = co_await SpotDao::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<HuobiproSpot>(*this);
  co_return true;
}

asio::awaitable<std::pair<Json, Json>> HuobiproV1SpotDao::update_account_id_return_code() {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  try {
    co_await base::HuobiproV1BaseDao::update_account_id(*this, client);
  } catch (const exceptions::common_exception::CommonException& e) {
    lib::log_util::request_error(lib::pyformat(ACCOUNT_FAILED_TEXT, e.get_error_data()));
    co_return std::pair<Json, Json>{e.get_code(), false};
  }
  if (client->accid <= 0) co_return std::pair<Json, Json>{conf::api_code_config::ERROR, nullptr};
  co_return std::pair<Json, Json>{conf::api_code_config::SUCCESS, true};
}

asio::awaitable<shared_steps::Attempt> HuobiproV1SpotDao::account_attempt() {
  const std::pair<Json, Json> made = co_await update_account_id_return_code();
  co_return shared_steps::Attempt{made.second == true, made.first};
}

asio::awaitable<bool> HuobiproV1SpotDao::init_account_conf() {
  std::function<asio::awaitable<shared_steps::Attempt>()> attempt = [this]() { return account_attempt(); };
  exceptions::log_exception::LogException::Options exhausted{
      .log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY),
      .params = Json{{"name", name}},
      .print_str = std::string(shared_steps::INIT_ACCOUNT_RETRY_TEXT)};
  auto tries = shared_steps::retry_account_conf(*this, std::move(attempt), std::move(exhausted), ACCOUNT_RETRY_PAUSE);
  const bool done = co_await std::move(tries);
  co_return done;
}

asio::awaitable<std::optional<std::string>> HuobiproV1SpotDao::get_broker_id() {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  co_await base::HuobiproV1BaseDao::refresh_broker_id(*this, client);
  const std::optional<std::string> tag = base::HuobiproV1BaseDao::shared(*this).broker.spot();
  if (!tag) co_return std::nullopt;
  shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(8);
  const std::string prefix = co_await get_client_id_strategy_type(std::string(conf::constant_config::CLIENT_ID_TYPE_STR));
  co_return shared_steps::client_order_id(*tag, prefix, stamp);
}

asio::awaitable<std::optional<Order>> HuobiproV1SpotDao::place_order_detail(OrderIntent intent) {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  const params::SpotPlaces places{.amount = amount_precision, .assets = assets_precision};
  Json body = params::spot_order_params(intent, symbol, places, std::nullopt);
  shared_steps::SendOrder send = [client = client, body = std::move(body),
                                  extra = std::move(intent.extra)](std::optional<std::string> client_id) {
    Json sent = body;
    if (client_id) sent["client-order-id"] = *client_id;
    return client->create_order(std::move(sent), extra);
  };
  auto id = get_broker_id();
  auto placing = shared_steps::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> HuobiproV1SpotDao::update_balance(bool) {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  const std::string coin = coin_key.value_or("");
  const std::string currency = currency_key.value_or("");
  Json extra = Json{{"forward", {{"coin", coin + "," + currency}}}};
  Json reply = co_await client->get_balance(std::move(extra));
  const Json* assets = reply.is_object() && reply.contains("balance") && reply["balance"].is_object()
                           ? &reply["balance"]
                           : nullptr;
  const shared_steps::RecordOf record_of = [](const Json& entry) {
    return Json{{"total", shared_steps::figure(entry, "total")}, {"free", shared_steps::figure(entry, "free")}};
  };
  std::optional<Json> records =
      shared_steps::pair_balance_records(assets, coin, currency, record_of, Json{{"total", 0}, {"free", 0}});
  shared_steps::report_format(*this, balance_format_reported_, !records, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply);
  if (!records) co_return false;
  cache_balance_data = std::move(*records);
  co_return true;
}

asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> HuobiproV1SpotDao::get_trade_fee_detail() {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  const Json reply = co_await client->get_trade_fee();
  if (!reply.is_object() || !reply.contains("info")) co_return std::nullopt;
  const Json& info = reply["info"];
  const Json* chosen = nullptr;
  if (info.is_object()) {
    chosen = &info;
  } else if (info.is_array()) {
    const std::string wanted = lower(symbol);
    for (const Json& item : info) {
      if (!item.is_object() || !has_value(item, "symbol")) continue;
      if (lower(lib::value_text::str(item["symbol"])) == wanted) {
        chosen = &item;
        break;
      }
    }
  }
  if (!chosen) co_return std::nullopt;
  auto field = [chosen](const char* key) { return chosen->contains(key) ? (*chosen)[key] : Json(nullptr); };
  co_return ::dao_v2::exchange::market_cache::TradeFeeRecord{field("open_maker"), field("open_taker"),
                                                             field("close_maker"), field("close_taker")};
}

asio::awaitable<void> HuobiproV1SpotDao::_cache_order_trades() {
  if (!client) throw std::logic_error("the Huobi spot data-access object has no client");
  Json reply = co_await client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill store's reply is no map: " + lib::value_text::str(reply));
  }
  // A page without an end leaves the cursor where it was, to be asked again.
  const bool moved = has_value(reply, "count") && has_value(reply, "endId") && reply["endId"] != "";
  if (moved) last_order_trade_data = std::move(reply);
}

asio::awaitable<bool> HuobiproV1SpotDao::transfer_detail(std::string currency, Json amount,
                                                         std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                         std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool done = co_await base::HuobiproV1BaseDao::transfer_detail(std::move(currency), std::move(amount),
                                                                      std::move(to_dao), std::move(from_dao));
  co_return done;
}

}  // namespace dao_v2::exchange::huobipro::v1::spot
