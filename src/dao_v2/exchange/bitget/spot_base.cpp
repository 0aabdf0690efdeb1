#include "dao_v2/exchange/bitget/spot_base.h"

#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "dao_v2/exchange/shared_steps.h"
#include "exceptions/common_exception.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::bitget::spot_base {

using exceptions::common_exception::CommonException;
using order_intent::has_value;
using order_intent::OrderIntent;

BitgetSpotBase::BitgetSpotBase(::dao_v2::exchange::base::Channel conn_dao, std::string identifier, std::string symbol,
                               std::optional<std::string> api_key_id, std::optional<std::string> margin_coin,
                               std::string version)
    : SpotDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)),
      margin_coin(std::move(margin_coin)) {
  api_type = v2::base::SPOT_ACCOUNT;
  api_version = std::move(version);
}

std::shared_ptr<ProductClient> BitgetSpotBase::request_client() const {
  return v2::base::BitgetV2Base::client_of(*this, client);
}

asio::awaitable<bool> BitgetSpotBase::init() {
  const bool loaded = co_await SpotDao::init();
  if (!loaded) co_return false;
  client = make_client();
  attach_exchange(client);
  co_return true;
}

asio::awaitable<std::optional<std::string>> BitgetSpotBase::get_broker_id() {
  std::optional<std::string> id = co_await v2::base::BitgetV2Base::client_id(*this);
  co_return id;
}

asio::awaitable<std::optional<Order>> BitgetSpotBase::place_order_detail(OrderIntent intent) {
  const SpotPlaces places{.price = price_precision, .amount = amount_precision};
  // The object outlives its placements: the order verbs hold it.
  v2::base::BitgetV2Base::BuildOrder build = [this, intent, places](const std::optional<std::string>& client_id) {
    return order_body(intent, places, client_id);
  };
  Json extra = intent.extra.is_object() ? intent.extra : Json::object();
  auto placing = v2::base::BitgetV2Base::place(*this, request_client(), std::move(build), std::move(extra));
  std::optional<Order> order = co_await std::move(placing);
  co_return order;
}

asio::awaitable<bool> BitgetSpotBase::update_balance(bool is_update) {
  const std::string coin = coin_key.value_or("");
  const std::string currency = currency_key.value_or("");
  const Json reply = co_await fetch_balance(coin + "," + currency, is_update);
  bool well_formed = reply.is_object() && has_value(reply, "balance") && reply["balance"].is_object();
  Json records = Json::object();
  shared_steps::EntryWalk walk;
  if (well_formed) {
    auto mine = [&coin, &currency](const std::string& asset, const Json&) {
      const std::string key = ::dao_v2::exchange::base::lower_text(asset);
      return (!coin.empty() && key == coin) || (!currency.empty() && key == currency);
    };
    auto take = [&records](const std::string& asset, const Json& entry) {
      records[::dao_v2::exchange::base::lower_text(asset)] =
          Json{{"total", shared_steps::figure(entry, "total")}, {"free", shared_steps::figure(entry, "free")}};
    };
    walk = shared_steps::walk_entries(reply["balance"], mine, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, balance_format_reported_, !well_formed, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_balance_reported_, walk.others_malformed, shared_steps::BALANCE_FORMAT,
                              shared_steps::BALANCE_FORMAT_TEXT, reply, false);
  for (const std::string& key : {coin, currency}) {
    if (!records.contains(key)) records[key] = Json{{"total", 0}, {"free", 0}};
  }
  cache_balance_data = std::move(records);
  co_return true;
}

asio::awaitable<void> BitgetSpotBase::_cache_order_trades() {
  // Stamped before the page is asked, so a failing page waits its turn too.
  cache_order_trades_time = lib::time_util::steady_whole_seconds();
  Json reply = co_await fetch_fills_page();
  if (!reply.is_object()) {
    throw std::invalid_argument("the fill store's reply is no map: " + lib::value_text::str(reply));
  }
  // A page without a next position leaves the cursor where it was, to be asked again.
  const char* cursor = cursor_key();
  const bool moved = has_value(reply, "count") && has_value(reply, cursor) && reply[cursor] != "";
  if (moved) last_order_trade_data = std::move(reply);
}

asio::awaitable<bool> BitgetSpotBase::transfer_detail(std::string currency, Json amount,
                                                       std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                       std::shared_ptr<init_base::InitBaseDao> from_dao) {
  std::shared_ptr<ProductClient> own = request_client();
  const bool done = co_await v2::base::BitgetV2Base::transfer_detail(std::move(own), Json(currency), std::move(amount),
                                                                 std::move(to_dao), std::move(from_dao),
                                                                 transfer_route());
  co_return done;
}

}  // namespace dao_v2::exchange::bitget::spot_base
