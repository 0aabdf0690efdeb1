#include "dao_v2/exchange/pionex/v1/spot.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/shared_steps.h"
#include "exchange_v2/pionex/v1/pionex_v1_order_params.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::pionex::v1::spot {

namespace rest = exchange_v2::pionex::v1::pionex_v1_base;
namespace params = exchange_v2::pionex::v1::pionex_v1_order_params;
using order_intent::has_value;
using order_intent::OrderIntent;

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

PionexV1SpotDao::PionexV1SpotDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                 std::string symbol, std::optional<std::string> api_key_id)
    : SpotDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "spot";
  api_version = "v6";
}

std::shared_ptr<base::PionexClient> PionexV1SpotDao::request_client() const {
  if (!client) throw std::logic_error("the Pionex spot data-access object has no client");
  return client;
}

asio::awaitable<bool> PionexV1SpotDao::init() {
  const bool loaded = co_await SpotDao::init();
  if (!loaded) co_return false;
  client = shared_steps::attach_new_client<base::PionexClient>(*this, rest::PionexV1Spot);
  co_return true;
}

asio::awaitable<std::optional<std::string>> PionexV1SpotDao::get_client_id() {
  std::string id = co_await base::PionexV1Base::client_id(*this, request_client(), true);
  co_return id;
}

asio::awaitable<std::optional<Order>> PionexV1SpotDao::place_order_detail(OrderIntent intent) {
  const params::Places places{.price = price_precision, .amount = amount_precision, .assets = assets_precision};
  Json extra = std::move(intent.extra);
  std::function<Json()> body = [intent = std::move(intent), places] { return params::spot_order_params(intent, places); };
  auto placing = base::PionexV1Base::place(*this, request_client(), true, std::move(body), std::move(extra));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> PionexV1SpotDao::update_balance(bool) {
  std::shared_ptr<base::PionexClient> own_client = request_client();
  const std::string coin = coin_key.value_or("");
  const std::string currency = currency_key.value_or("");
  // The host is told the pair's two assets.
  Json extra = Json{{"forward", {{"coin", coin + "," + currency}}}};
  Json reply = co_await own_client->get_balance(std::move(extra));
  if (!reply.is_object() || !reply.contains("balance") || !reply["balance"].is_object()) co_return false;
  Json records = Json::object();
  auto own = [&coin, &currency](const std::string& key, const Json&) {
    const std::string asset = lower(key);
    return asset == coin || asset == currency;
  };
  auto take = [&records](const std::string& key, const Json& entry) {
    records[lower(key)] = Json{{"total", shared_steps::figure(entry, "total")}, {"free", shared_steps::figure(entry, "free")}};
  };
  const shared_steps::EntryWalk walk = shared_steps::walk_entries(reply["balance"], own, take);
  shared_steps::report_format(*this, balance_format_reported_, !walk.own_readable, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply);
  if (!walk.own_readable) co_return false;
  shared_steps::report_format(*this, other_balance_reported_, walk.others_malformed, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply, false);
  for (const std::string& asset : {coin, currency}) {
    if (!records.contains(asset)) records[asset] = Json{{"total", 0}, {"free", nullptr}};
  }
  Json ordered = Json::object();
  ordered[coin] = records[coin];
  ordered[currency] = records[currency];
  cache_balance_data = std::move(ordered);
  co_return true;
}

asio::awaitable<std::optional<::dao_v2::exchange::market_cache::TradeFeeRecord>> PionexV1SpotDao::get_trade_fee_detail() {
  auto fee = co_await base::PionexV1Base::trade_fee(request_client());
  co_return fee;
}

asio::awaitable<void> PionexV1SpotDao::_cache_order_trades() {
  std::shared_ptr<base::PionexClient> own_client = request_client();
  Json reply = co_await own_client->cache_order_trade(CACHE_ORDER_TRADES_LIMIT, last_order_trade_data);
  // A page without a next position leaves the cursor where it was, to be asked again.
  const bool moved =
      reply.is_object() && has_value(reply, "count") && has_value(reply, "endTime") && reply["endTime"] != "";
  if (moved) last_order_trade_data = std::move(reply);
}

asio::awaitable<bool> PionexV1SpotDao::transfer_detail(std::string currency, Json amount,
                                                       std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                       std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool done = co_await base::PionexV1Base::transfer_detail(request_client(), std::move(currency),
                                                                 std::move(amount), std::move(to_dao),
                                                                 std::move(from_dao));
  co_return done;
}

}  // namespace dao_v2::exchange::pionex::v1::spot
