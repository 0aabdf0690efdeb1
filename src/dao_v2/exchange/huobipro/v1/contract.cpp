#include "dao_v2/exchange/huobipro/v1/contract.h"

#include <cctype>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return an Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::exchange::huobipro::v1::contract {

namespace constant = conf::constant_config;
namespace params = ::exchange_v2::huobipro::v1::huobipro_v1_order_params;
namespace usdt = ::exchange_v2::huobipro::v1::huobipro_v1_usdt_swap;
using exceptions::log_exception::LogException;
using order_intent::has_value;
using shared_steps::Attempt;

std::optional<std::string> position_mode_of(const Json& reply) {
  if (!reply.is_object() || !has_value(reply, "positionType")) return std::nullopt;
  return std::string(reply["positionType"] == constant::POSITION_MODE_BOTH ? constant::POSITION_MODE_BOTH
                                                                           : constant::POSITION_MODE_DUAL);
}

std::optional<std::string> asset_mode_of(const Json& reply) {
  if (!reply.is_object() || !has_value(reply, "asset_mode")) return std::nullopt;
  const Json& mode = reply["asset_mode"];
  const bool union_mode = mode == "1" || (mode.is_number() && mode == 1);
  return std::string(union_mode ? constant::ASSET_MODE_UNION : constant::ASSET_MODE_SINGLE);
}

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

bool truthy(const std::optional<bool>& value) { return value.value_or(false); }

// The side records of a contract's position entries: one-way, the net
// entry ("both") long when its signed size is above 0; two-way, "long" and "short".
void take_position(bool one_way, const Json& entry, Json& sides) {
  if (!has_value(entry, "side")) return;
  const double total = shared_steps::figure(entry, "total");
  Json record{{"total", std::fabs(total)},
              {"free", std::fabs(shared_steps::figure(entry, "free"))},
              {"averagePrice", shared_steps::figure(entry, "avgPrice")},
              {"leverage", shared_steps::figure(entry, "leverage")}};
  const Json& side = entry["side"];
  if (one_way && side == constant::POSITION_MODE_BOTH) {
    sides[total > 0 ? "long" : "short"] = std::move(record);
    return;
  }
  if (side == constant::POSITION_SIDE_LONG) sides["long"] = std::move(record);
  if (side == constant::POSITION_SIDE_SHORT) sides["short"] = std::move(record);
}

}  // namespace

template <class P>
HuobiproV1ContractDao<P>::HuobiproV1ContractDao(::dao_v2::exchange::base::Channel conn_dao, std::string identifier,
                                                std::string symbol, std::optional<std::string> api_key_id,
                                                std::optional<bool> isolated)
    : SwapDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {
  api_type = "swap";
  api_version = "v2";
  margin_mode = std::string(truthy(isolated) ? constant::MARGIN_MODE_ISOLATED : constant::MARGIN_MODE_CROSS);
  if constexpr (!P::USDT) position_mode = std::string(constant::POSITION_MODE_DUAL);
}

template <class P>
std::shared_ptr<typename P::Client> HuobiproV1ContractDao<P>::request_client() const {
  if (!client) throw std::logic_error("the Huobi data-access object of " + identifier + " has no request client");
  return client;
}

template <class P>
void HuobiproV1ContractDao<P>::route_client() {
  if constexpr (P::USDT) {
    if (!client) return;
    client->margin_mode = margin_mode;
    client->asset_mode = asset_mode;
    client->key_type = text_or_null(api_key_type);
  }
}

template <class P>
Json HuobiproV1ContractDao<P>::held_leverage() const {
  return leverage_data.contains(margin_mode) ? leverage_data[margin_mode] : Json(nullptr);
}

// ---- set-up -------------------------------------------------------------------------

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::init() {
  const bool loaded = co_await SwapDao::init();
  if (!loaded) co_return false;
  if constexpr (P::USDT) {
    client = std::make_shared<Client>(conn_dao, Json(identifier), symbol, api_key_id);
  } else {
    // Dated futures name the contract by its base coin.
    client = std::make_shared<Client>(conn_dao, Json(identifier), symbol, api_key_id, lower(coin_key.value_or("")));
  }
  attach_exchange(client);
  route_client();
  co_return true;
}

template <class P>
asio::awaitable<Attempt> HuobiproV1ContractDao<P>::account_attempt() {
  if constexpr (!P::USDT) {
    co_return Attempt{true, nullptr};
  } else {
    Attempt attempt;
    const auto asset = co_await init_asset_mode_return_code();
    attempt.code = asset.code;
    const std::optional<std::string> asset_read = asset_mode_of(asset.result);
    if (asset_read) asset_mode = *asset_read;

    const auto conf = co_await get_account_conf_return_code();
    attempt.code = conf.code;
    bool key_read = false;
    if (conf.result.is_object() && has_value(conf.result, "t")) {
      const Json& type = conf.result["t"];
      if (type == "2") {
        api_key_type = std::string(constant::API_KEY_TYPE_UNIFIED);
      } else if (type == "1") {
        api_key_type = std::string(constant::API_KEY_TYPE_NORMAL);
      } else {
        throw LogException({.log_key = std::string(conf::log_key::ACCOUNT_CONF_FORMAT),
                            .params = Json{{"name", name}},
                            .print_str = lib::pyformat(ACCOUNT_CONF_FORMAT_TEXT, lib::value_text::str(conf.result))});
      }
      key_read = true;
    }
    route_client();
    if (!key_read) co_return attempt;

    // The margin accounts of the pair, from the account record over every contract.
    std::shared_ptr<Client> own_client = request_client();
    const Json record = co_await own_client->get_balance(Json(nullptr), false);
    take_contract_entries(record);
    if (margin_account.empty() && asset_mode == constant::ASSET_MODE_SINGLE) co_return attempt;

    const auto mode = co_await init_position_mode_return_code();
    attempt.code = mode.code;
    const std::optional<std::string> mode_read = position_mode_of(mode.result);
    if (mode_read) position_mode = *mode_read;
    attempt.learned = asset_read && mode_read;
    co_return attempt;
  }
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::init_account_conf() {
  if constexpr (!P::USDT) {
    co_return true;
  } else {
    std::function<asio::awaitable<Attempt>()> attempt = [this] { return account_attempt(); };
    LogException::Options exhausted{.log_key = std::string(conf::log_key::INIT_ACCOUNT_RETRY),
                                    .params = Json{{"name", name}},
                                    .print_str = std::string(shared_steps::INIT_ACCOUNT_RETRY_TEXT)};
    auto retries =
        shared_steps::retry_account_conf(*this, std::move(attempt), std::move(exhausted), INIT_ACCOUNT_CONF_PAUSE);
    const bool done = co_await std::move(retries);
    co_return done;
  }
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::get_account_conf_details() {
  if constexpr (!P::USDT) {
    co_return nullptr;
  } else {
    std::shared_ptr<Client> own_client = request_client();
    shared_reply::KeyedReply::Fetch fetch = [own_client]() { return own_client->get_accounts(); };
    Json reply = co_await base::HuobiproV1BaseDao::get_account_conf_details(*this, std::move(fetch));
    co_return reply;
  }
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::init_asset_mode_return_code_details() {
  if constexpr (!P::USDT) {
    co_return nullptr;
  } else {
    std::shared_ptr<Client> own_client = request_client();
    Json reply = co_await own_client->get_asset_mode();
    co_return reply;
  }
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::init_position_mode_return_code_details() {
  if constexpr (!P::USDT) {
    co_return nullptr;
  } else {
    route_client();
    std::shared_ptr<Client> own_client = request_client();
    // Isolated margin asks about the pair's own margin account; cross about "USDT".
    Json account = margin_mode == constant::MARGIN_MODE_ISOLATED && margin_account.contains(margin_mode)
                       ? margin_account[margin_mode]
                       : Json("USDT");
    Json reply = co_await own_client->get_position_mode(std::move(account));
    co_return reply;
  }
}

template <class P>
asio::awaitable<std::optional<std::string>> HuobiproV1ContractDao<P>::get_position_mode_str() {
  co_return position_mode;
}

template <class P>
asio::awaitable<std::optional<std::string>> HuobiproV1ContractDao<P>::get_broker_id() {
  std::shared_ptr<Client> own_client = request_client();
  co_await base::HuobiproV1BaseDao::refresh_broker_id(*this, own_client);
  if (!base::HuobiproV1BaseDao::shared(*this).broker.future()) co_return std::nullopt;
  const shared_steps::ClientIdStamp stamp = shared_steps::client_id_stamp(CLIENT_ID_CLOCK_DIGITS);
  const std::string code = co_await get_client_id_strategy_type(std::string(constant::CLIENT_ID_TYPE_NUMBER));
  co_return code + stamp.clock + std::to_string(stamp.index);
}

// ---- orders ---------------------------------------------------------------------------------

template <class P>
asio::awaitable<std::optional<Order>> HuobiproV1ContractDao<P>::place_order_detail(OrderIntent intent) {
  // The host books the order by the account's position mode: until the
  // set-up has read it the order waits, and says so once.
  const bool mode_known = position_mode.has_value();
  shared_steps::report_once(*this, position_mode_reported, !mode_known, shared_steps::position_mode_unknown_log(*this));
  if (!mode_known) co_return std::nullopt;
  // A size of no whole contract goes nowhere, and draws no id.
  if (!params::whole_contracts(intent.amount)) {
    Order refused;
    refused.code = conf::api_code_config::MIN_AMOUNT_FILTER;
    throw exceptions::common_exception::CommonException(
        {.message = "a Huobi contract order counts whole contracts, and " + lib::value_text::str(intent.amount) +
                    " holds none",
         .code = conf::api_code_config::MIN_AMOUNT_FILTER,
         .data = refused,
         .request_code = conf::api_code_config::MIN_AMOUNT_FILTER});
  }
  route_client();
  params::ContractContext context;
  context.symbol = symbol;
  context.one_way = position_mode == constant::POSITION_MODE_BOTH;
  context.margin_mode = margin_mode;
  context.market_through_price = P::MARKET_THROUGH_PRICE;
  context.price_places = price_precision;
  if constexpr (P::USDT) {
    context.family = asset_mode == constant::ASSET_MODE_UNION ? params::BodyFamily::unified
                                                              : params::BodyFamily::classic;
  }
  // The leverage is the account's: read it before the first order rather than guess one.
  if (context.family != params::BodyFamily::unified && held_leverage().is_null()) co_await update_balance();
  context.leverage = held_leverage();
  // Built now, so that a refused body sends nothing and draws no id.
  (void)params::contract_order_params(intent, context);
  Json extra = shared_steps::order_extra(intent.extra, position_mode);
  std::shared_ptr<Client> own_client = request_client();
  // The futures partner code as it stands once the id is drawn (which refreshes it when due).
  const base::BrokerTags* tags = &base::HuobiproV1BaseDao::shared(*this).broker;
  shared_steps::SendOrder send = [own_client, tags, intent = std::move(intent), context = std::move(context),
                                  extra = std::move(extra)](std::optional<std::string> client_id) mutable {
    context.client_id = std::move(client_id);
    context.channel_code = tags->future();
    return own_client->create_order(params::contract_order_params(intent, context), extra);
  };
  auto id = get_broker_id();
  auto placing = shared_steps::place_order(*this, std::move(id), std::move(send));
  std::optional<Order> placed = co_await std::move(placing);
  co_return placed;
}

// ---- lookups -----------------------------------------------------------------------------

template <class P>
asio::awaitable<std::optional<Order>> HuobiproV1ContractDao<P>::get_order_detail(Json order_id, bool is_filter,
                                                                                 Json extra) {
  route_client();
  std::optional<Order> found = co_await SwapDao::get_order_detail(order_id, is_filter, std::move(extra));
  if constexpr (!std::is_same_v<P, CoinFutureProduct>) {
    // The empty record stands for an order the host does not know: the finished orders may hold it.
    if (found && found->is_empty) {
      std::optional<Order> listed = co_await get_order_details_by_orders(order_id, nullptr);
      if (listed) co_return listed;
    }
  }
  co_return found;
}

template <class P>
asio::awaitable<std::optional<Order>> HuobiproV1ContractDao<P>::get_order_by_client_id_detail(std::string client_id,
                                                                                              bool is_filter) {
  route_client();
  std::optional<Order> found = co_await SwapDao::get_order_by_client_id_detail(client_id, is_filter);
  if constexpr (!std::is_same_v<P, CoinFutureProduct>) {
    if (found && found->is_empty) {
      std::optional<Order> listed = co_await get_order_details_by_orders(nullptr, Json(client_id));
      if (listed) co_return listed;
    }
  }
  co_return found;
}

template <class P>
asio::awaitable<std::optional<Order>> HuobiproV1ContractDao<P>::get_order_details_by_orders(Json order_id,
                                                                                           Json client_id) {
  Json reply = nullptr;
  try {
    std::shared_ptr<Client> own_client = request_client();
    if constexpr (P::USDT) {
      route_client();
      Json body = asset_mode == constant::ASSET_MODE_UNION
                      ? Json{{"contract_code", symbol}, {"margin_mode", margin_mode}}
                      : Json{{"contract", symbol}, {"status", "0"}, {"trade_type", "0"}, {"type", "2"}};
      reply = co_await own_client->get_orders(std::move(body));
    } else {
      reply = co_await own_client->get_orders();
    }
  } catch (...) {
    co_return std::nullopt;
  }
  if (!reply.is_object() || !has_value(reply, "orders") || !reply["orders"].is_array()) co_return std::nullopt;
  const std::string wanted_id = order_id.is_null() ? std::string() : lib::value_text::str(order_id);
  const std::string wanted_client = client_id.is_null() ? std::string() : lib::value_text::str(client_id);
  for (const Json& record : reply["orders"]) {
    if (!record.is_object()) co_return std::nullopt;
    if (!order_id.is_null() && has_value(record, "id") && lib::value_text::str(record["id"]) == wanted_id) {
      co_return parse_order(record);
    }
    if (!client_id.is_null() && has_value(record, "pid") && lib::value_text::str(record["pid"]) == wanted_client) {
      co_return parse_order(record);
    }
  }
  co_return std::nullopt;
}

// ---- balances and positions -----------------------------------------------------------

template <class P>
void HuobiproV1ContractDao<P>::take_contract_entries(const Json& reply) {
  if (!reply.is_object() || !has_value(reply, "positions") || !reply["positions"].is_array()) return;
  for (const Json& entry : reply["positions"]) {
    if (!entry.is_object() || !has_value(entry, "symbol") || entry["symbol"] != symbol) continue;
    // The USDT swap's entries name their margin mode; the coin-margined ones are the object's.
    std::string margin = margin_mode;
    if (has_value(entry, "marginType") && entry["marginType"].is_string()) margin = entry["marginType"].get<std::string>();
    if (has_value(entry, "leverage")) leverage_data[margin] = shared_steps::figure(entry, "leverage");
    if (has_value(entry, "marginAccount")) margin_account[margin] = entry["marginAccount"];
  }
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::update_balance(bool) {
  route_client();
  std::shared_ptr<Client> own_client = request_client();
  Json extra{{"forward", {{"coin", lib::value_text::str(text_or_null(balance_key))}}}};
  Json reply = co_await own_client->get_balance(std::move(extra));
  std::optional<Json> records =
      shared_steps::margin_asset_balance(*this, reply, balance_format_reported, other_balance_reported);
  if (!records) co_return false;
  take_contract_entries(reply);
  // Dated futures tell the leverage in the coin's balance entry.
  if constexpr (std::is_same_v<P, CoinFutureProduct>) {
    for (const auto& [asset, entry] : reply["balance"].items()) {
      if (lower(asset) == coin_key.value_or("") && entry.is_object()) {
        leverage_data[margin_mode] = shared_steps::figure(entry, "leverage");
      }
    }
  }
  cache_balance_data = std::move(*records);
  if constexpr (P::USDT) {
    if (asset_mode == constant::ASSET_MODE_UNION && has_value(reply, "total") && reply["total"].is_object()) {
      const Json& totals = reply["total"];
      total_balance_data = Json{{"total", shared_steps::figure(totals, "total")},
                                {"free", shared_steps::figure(totals, "free")},
                                {"unrealisedPnl", shared_steps::figure(totals, "unrealisedPnl")}};
    }
  }
  co_return true;
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::get_margin_free_balance(bool is_update,
                                                                        std::optional<std::int64_t> balance_interval) {
  if constexpr (!P::USDT) {
    co_return nullptr;
  } else {
    if (!balance_key) co_return nullptr;
    if (!co_await check_update_balance(is_update, balance_interval)) co_return nullptr;
    if (asset_mode == constant::ASSET_MODE_UNION) {
      co_return total_balance_data.is_object() ? total_balance_data.value("free", Json(nullptr)) : Json(nullptr);
    }
    const Json record = get_balance_data(balance_key);
    co_return record.is_object() ? record.value("free", Json(nullptr)) : Json(nullptr);
  }
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::update_position(bool is_update) {
  route_client();
  std::shared_ptr<Client> own_client = request_client();
  // One request per key (and margin mode on the USDT swap) serves the positions of all its pairs.
  base::HuobiproShared& stores = base::HuobiproV1BaseDao::shared(*this);
  shared_reply::MergedReply* store = &stores.usdt_swap_positions;
  std::string key = api_key_id.value_or("None");
  if constexpr (P::USDT) {
    key += "_" + (margin_mode.empty() ? std::string(constant::MARGIN_MODE_ISOLATED) : margin_mode);
  } else if constexpr (std::is_same_v<P, CoinFutureProduct>) {
    store = &stores.coin_future_positions;
  } else {
    store = &stores.coin_swap_positions;
  }
  auto fetch = [own_client](Json extra) { return own_client->get_position(std::move(extra)); };
  Json reply = co_await base::HuobiproV1BaseDao::get_position_details(*this, *store, std::move(key), is_update, fetch);
  bool well_formed = reply.is_object() && has_value(reply, "positions") && reply["positions"].is_array();
  shared_steps::EntryWalk walk;
  Json sides = Json::object();
  const bool one_way = position_mode == constant::POSITION_MODE_BOTH;
  if (well_formed) {
    auto own = [this](const std::string&, const Json& entry) {
      return entry.is_object() && has_value(entry, "symbol") && entry["symbol"] == symbol;
    };
    auto take = [one_way, &sides](const std::string&, const Json& entry) { take_position(one_way, entry, sides); };
    walk = shared_steps::walk_entries(reply["positions"], own, take);
    well_formed = walk.own_readable;
  }
  shared_steps::report_format(*this, position_format_reported, !well_formed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply);
  if (!well_formed) co_return false;
  shared_steps::report_format(*this, other_position_reported, walk.others_malformed, conf::log_key::POSITION_FORMAT,
                              shared_steps::POSITION_FORMAT_TEXT, reply, false);
  const Json filler{{"total", 0}, {"free", nullptr}, {"averagePrice", nullptr}, {"leverage", nullptr}};
  cache_position_data = shared_steps::position_record(std::move(sides), filler);
  co_return true;
}

// ---- leverage and margin -----------------------------------------------------------------

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::get_leverage_detail(std::string) {
  if (held_leverage().is_null()) co_await check_update_balance();
  co_return held_leverage();
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::adjust_leverage_detail(Json leverage, std::optional<std::string>) {
  const std::optional<double> figure = lib::number_util::get_number(leverage);
  if (!figure) co_return false;
  route_client();
  std::shared_ptr<Client> own_client = request_client();
  const auto whole = static_cast<std::int64_t>(std::trunc(*figure));
  co_await own_client->adjust_leverage(Json(std::to_string(whole)));
  leverage_data[margin_mode] = static_cast<double>(whole);
  co_return true;
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::adjust_margin_mode_detail(std::string mode) {
  if constexpr (!P::USDT) {
    co_return true;
  } else {
    if (mode.empty()) co_return false;
    margin_mode = std::move(mode);
    route_client();
    co_return true;
  }
}

// ---- fees, funding and transfers ----------------------------------------------------------

template <class P>
asio::awaitable<std::optional<market_cache::TradeFeeRecord>> HuobiproV1ContractDao<P>::get_trade_fee_detail() {
  std::shared_ptr<Client> own_client = request_client();
  Json body = std::is_same_v<P, CoinFutureProduct> ? Json{{"symbol", lib::value_text::str(text_or_null(coin_key))}}
                                                   : Json{{"contract_code", symbol}};
  const Json reply = co_await own_client->get_trade_fee(std::move(body));
  if (!reply.is_object() || !has_value(reply, "info")) co_return std::nullopt;
  const Json& info = reply["info"];
  const Json* chosen = info.is_object() ? &info : nullptr;
  if (info.is_array()) {
    for (const Json& item : info) {
      if (item.is_object() && (!has_value(item, "symbol") || lower(lib::value_text::str(item["symbol"])) == lower(symbol))) {
        chosen = &item;
        break;
      }
    }
  }
  if (!chosen) co_return std::nullopt;
  co_return market_cache::TradeFeeRecord::from_item(*chosen);
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::get_fund_ratio_detail() {
  if constexpr (!P::FUNDING) {
    co_return nullptr;
  } else {
    std::shared_ptr<Client> own_client = request_client();
    const Json reply = co_await own_client->get_fund_ratio();
    co_return shared_steps::fund_ratio_of(reply, symbol);
  }
}

template <class P>
asio::awaitable<Json> HuobiproV1ContractDao<P>::get_fund_history_detail() {
  if constexpr (!P::FUNDING) {
    co_return nullptr;
  } else if constexpr (P::USDT) {
    std::shared_ptr<Client> own_client = request_client();
    Json account = margin_account.contains(margin_mode) ? margin_account[margin_mode] : Json("USDT");
    Json reply = co_await own_client->get_fund_history(std::move(account));
    co_return reply;
  } else {
    std::shared_ptr<Client> own_client = request_client();
    Json reply = co_await own_client->get_fund_history();
    co_return reply;
  }
}

template <class P>
asio::awaitable<bool> HuobiproV1ContractDao<P>::transfer_detail(std::string currency, Json amount,
                                                               std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                               std::shared_ptr<init_base::InitBaseDao> from_dao) {
  const bool done = co_await base::HuobiproV1BaseDao::transfer_detail(std::move(currency), std::move(amount),
                                                                      std::move(to_dao), std::move(from_dao));
  co_return done;
}

template class HuobiproV1ContractDao<CoinFutureProduct>;
template class HuobiproV1ContractDao<CoinSwapProduct>;
template class HuobiproV1ContractDao<UsdtSwapProduct>;

}  // namespace dao_v2::exchange::huobipro::v1::contract
