// The relay's Huobi dialect over the simulated exchange (sim_huobi.h).
// Requests come as the Huobi request clients complete them: the relay path,
// the exchange path and method in "sign_data", Huobi's own query and body
// keys, and beside them in "send_data" what the host needs ("accid",
// "order_id", "clientOrderId", "client-order-id", "coin").
#include "support/sim_huobi.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr const char* MARKET = "huobipro";
constexpr const char* RELAY = "/huobipro/v2/";
constexpr std::size_t CLIENT_ID_MAX = 64;

const Json& forward(const Json& payload) { return forward_of(payload); }

SimError invalid(const std::string& name) { return SimError{10001, "invalid-parameter: " + name}; }

void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call = true) {
  sim_wire::expect_call(payload, method, path, signed_call, "Huobi");
}

SimPair spot_pair(const SimExchange& exchange, const std::string& symbol) {
  std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, symbol);
  if (!found || found->is_contract()) throw SimError{10018, "invalid-symbol"};
  return *found;
}

void check_account_id(const SimExchange& exchange, const Json& payload, const Json& accid) {
  const std::optional<std::int64_t> id = lib::number_util::parse_int(accid);
  if (!id || *id != huobi_spot_account_id(payload_account(exchange, payload))) throw SimError{10001, "account-frozen"};
}

void check_client_id(const Json& id) {
  if (id.is_null()) return;
  const std::string text = text_of(id);
  const bool ok = !text.empty() && text.size() <= CLIENT_ID_MAX &&
                  std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  if (!ok) throw invalid("client-order-id");
}

// ---- account

Json account_id(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/account/accounts");
  return Json{{"spotid", huobi_spot_account_id(payload_account(exchange, payload))}};
}

// Answered by the relay from its settings.
Json broker_info(SimExchange&, const Json&) { return Json{{"spot_brokerid", "HBS"}, {"future_brokerid", "HBF"}}; }

Json balance(SimExchange& exchange, const Json& payload) {
  const Json& accid = member_of(forward(payload), "accid");
  expect_call(payload, "GET", "/v1/account/accounts/" + text_of(accid) + "/balance");
  check_account_id(exchange, payload, accid);
  std::vector<std::string> assets;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) assets.push_back(upper_text(coin));
  Json entries = Json::object();
  for (const auto& [asset, held] : exchange.balances(payload_account(exchange, payload))) {
    if (assets.empty() || std::find(assets.begin(), assets.end(), asset) != assets.end()) {
      entries[asset] = Json{{"total", held.total}, {"free", held.free}};
    }
  }
  return Json{{"balance", std::move(entries)}};
}

Json trade_fee(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v2/reference/transact-fee-rate");
  const SimPair pair = spot_pair(exchange, text_of(member_of(call_params(payload), "symbols")));
  return Json{{"info", Json::array({Json{{"symbol", pair.symbol},
                                         {"open_maker", pair.maker_fee},
                                         {"open_taker", pair.taker_fee},
                                         {"close_maker", pair.maker_fee},
                                         {"close_taker", pair.taker_fee}}})}};
}

// ---- orders

Json create_order(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/v1/order/orders/place");
  const Json& body = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(body, "symbol")));
  check_account_id(exchange, payload, member_of(body, "account-id"));
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  const std::string type = text_of(member_of(body, "type"));
  const std::size_t dash = type.find('-');
  placement.side = type.substr(0, dash);
  const std::string form = dash == std::string::npos ? std::string() : type.substr(dash + 1);
  if (placement.side != "buy" && placement.side != "sell") throw invalid("type");
  const Json& amount = member_of(body, "amount");
  const std::optional<double> size = number_of(amount);
  if (!size || !(*size > 0)) throw invalid("amount");
  if (form == "limit" || form == "limit-maker") {
    placement.type = form == "limit" ? "limit" : "limit_maker";
    placement.price = number_of(member_of(body, "price"));
    if (!placement.price || !(*placement.price > 0)) throw invalid("price");
    if (places_of(member_of(body, "price")) > pair.price_precision) throw SimError{10001, "order-price-precision-error"};
  } else if (form == "market") {
    if (!member_of(body, "price").is_null()) throw invalid("price");
    placement.type = "market";
  } else {
    throw invalid("type");
  }
  // A market buy spends its "amount" of the quote currency.
  if (placement.type == "market" && placement.side == "buy") {
    placement.quote_amount = size;
  } else {
    if (places_of(amount) > pair.amount_precision) throw SimError{10001, "order-amount-precision-error"};
    placement.amount = size;
  }
  check_client_id(member_of(body, "client-order-id"));
  placement.client_id = text_of(member_of(body, "client-order-id"));
  return order_record(exchange.place(placement));
}

SimOrder spot_order(const SimExchange& exchange, const SimOrder& order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  if (!pair || pair->market != MARKET || pair->is_contract()) throw SimError{10002, "base-record-invalid"};
  return order;
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const Json& id = member_of(forward(payload), "order_id");
  expect_call(payload, "GET", "/v1/order/orders/" + text_of(id));
  return one_order(spot_order(exchange, exchange.find_order(payload_account(exchange, payload), order_id_of(id))));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/order/orders/getClientOrder");
  const std::string client_id = text_of(member_of(call_params(payload), "clientOrderId"));
  if (client_id != text_of(member_of(forward(payload), "clientOrderId"))) throw invalid("clientOrderId");
  return one_order(spot_order(exchange, exchange.find_order_by_client_id(payload_account(exchange, payload), client_id)));
}

Json list_orders(SimExchange& exchange, const Json& payload, bool open) {
  expect_call(payload, "GET", open ? "/v1/order/openOrders" : "/v1/order/orders");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  if (!open && text_of(member_of(params, "states")).empty()) throw invalid("states");
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed);
}

// One order's fills by its id in the path, else the pair's recent fills.
Json order_trade(SimExchange& exchange, const Json& payload) {
  const std::string asked = text_of(member_of(member_of(payload, "sign_data"), "request_url"));
  const std::string prefix = "/v1/order/orders/";
  const std::string suffix = "/matchresults";
  const std::string account = payload_account(exchange, payload);
  if (asked.rfind(prefix, 0) == 0 && asked.size() > prefix.size() + suffix.size() &&
      asked.compare(asked.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const std::string id = asked.substr(prefix.size(), asked.size() - prefix.size() - suffix.size());
    expect_call(payload, "GET", asked);
    const SimOrder order = spot_order(exchange, exchange.find_order(account, order_id_of(Json(id))));
    return fill_reply(order.identifier, exchange.account_fills(account, order.identifier, order.id, std::nullopt));
  }
  expect_call(payload, "GET", "/v1/order/matchresults");
  const SimPair pair = spot_pair(exchange, text_of(member_of(call_params(payload), "symbol")));
  return fill_reply(pair.identifier, exchange.account_fills(account, pair.identifier, std::nullopt, std::nullopt));
}

// The host fetches the page of fills from "from" on and keeps it; the engine
// only moves its cursor to the page's last fill.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v1/order/matchresults");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "symbol")));
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "from"));
  const std::optional<std::int64_t> size = lib::number_util::parse_int(member_of(params, "size"));
  std::vector<SimFill> fills;
  for (SimFill& fill :
       exchange.account_fills(payload_account(exchange, payload), pair.identifier, std::nullopt, std::nullopt)) {
    if (from && fill.id <= *from) continue;
    if (size && static_cast<std::int64_t>(fills.size()) >= *size) break;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  const Json end = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().id);
  reply["endId"] = end;
  reply["endTradeId"] = end;
  return reply;
}

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const std::string account = payload_account(exchange, payload);
  const Json& client_id = member_of(forward(payload), "client-order-id");
  std::int64_t id = 0;
  if (!client_id.is_null()) {
    expect_call(payload, "POST", "/v1/order/orders/submitCancelClientOrder");
    if (text_of(member_of(call_params(payload), "client-order-id")) != text_of(client_id)) throw invalid("client-order-id");
    id = spot_order(exchange, exchange.find_order_by_client_id(account, text_of(client_id))).id;
  } else {
    const Json& order_id = member_of(forward(payload), "order_id");
    expect_call(payload, "POST", "/v1/order/orders/" + text_of(order_id) + "/submitcancel");
    id = spot_order(exchange, exchange.find_order(account, order_id_of(order_id))).id;
  }
  return one_order(exchange.cancel(account, id));
}

SimRoute huobi_route(const char* name, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{std::string(RELAY) + name, operation, handle, false, {}};
}

// ---- the USDT-margined swap (single-asset accounts with normal keys)

constexpr const char* SWAP_RELAY = "/huobipro/swap/usdt/v2/";
constexpr const char* LINEAR = "/linear-swap-api/";
// The largest client order id a Huobi contract takes (a long).
constexpr const char* CLIENT_ORDER_ID_MAX = "9223372036854775807";

SimPair swap_pair(const SimExchange& exchange, const std::string& symbol) {
  std::optional<SimPair> found = exchange.contract_by_symbol(MARKET, symbol);
  if (!found || found->trade_type != "swap") throw SimError{1014, "This contract doesn't exist."};
  return *found;
}

const Json& orders_part(const Json& payload) { return member_of(send_data_of(payload), "orders"); }

// The accounts in the union asset mode (multi-asset margin); the others are single-asset.
std::mutex union_mutex;
std::set<std::string> union_accounts;

bool union_account(const std::string& account) {
  std::lock_guard<std::mutex> lock(union_mutex);
  return union_accounts.count(account) > 0;
}

// The margin mode the client routed the request by; it must have routed by
// the account's asset mode, and a family unfit for it is refused.
bool routed_isolated(const SimExchange& exchange, const Json& payload) {
  const std::string model = text_of(member_of(send_data_of(payload), "margin_model"));
  if (model != "cross" && model != "isolated") throw SimError{1030, "the request names no margin model"};
  const bool unified = union_account(payload_account(exchange, payload));
  if (text_of(member_of(send_data_of(payload), "asset_mode")) != (unified ? "union" : "single")) {
    throw SimError{1030, "the request is not routed by the account's asset mode"};
  }
  return model == "isolated";
}

// The exchange call of one operation: its classic name and version under
// "/linear-swap-api/" ("swap_cross_<name>" or "swap_<name>") with its
// method, and the unified account's path and method (none: the classic one
// serves a union account too).
struct SwapPath {
  const char* name;
  const char* method = "POST";
  const char* version = "v1/";
  const char* unified = nullptr;
  const char* unified_method = "GET";
};

// Checks the call against the account's modes: the asset mode's family and
// the margin mode the account keeps for `pair` (when one is named).
void expect_swap_call(const SimExchange& exchange, const Json& payload, const SimPair* pair, const SwapPath& path) {
  const std::string account = payload_account(exchange, payload);
  const bool isolated = routed_isolated(exchange, payload);
  if (pair && isolated != exchange.isolated(pair->identifier, account)) {
    throw SimError{1030, "the route is not the pair's margin mode on the account"};
  }
  if (union_account(account) && path.unified) {
    expect_call(payload, path.unified_method, path.unified);
    return;
  }
  expect_call(payload, path.method, std::string(LINEAR) + path.version + (isolated ? "swap_" : "swap_cross_") + path.name);
}

std::string margin_account_of(const SimExchange& exchange, const std::string& account, const SimPair& pair) {
  return exchange.isolated(pair.identifier, account) ? pair.symbol : "USDT";
}

Json swap_account_type(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", std::string(LINEAR) + "v3/swap_unified_account_type");
  payload_account(exchange, payload);
  // A normal key: "1"; a unified one would be "2".
  return Json{{"t", "1"}};
}

Json swap_asset_mode(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/v5/account/asset_mode");
  return Json{{"asset_mode", union_account(payload_account(exchange, payload)) ? 1 : 0}};
}

Json swap_position_mode(SimExchange& exchange, const Json& payload) {
  const std::string account = payload_account(exchange, payload);
  expect_swap_call(exchange, payload, nullptr, {"position_side", "GET", "v1/", "/v5/position/mode"});
  if (!union_account(account)) {
    const std::string asked = text_of(member_of(call_params(payload), "margin_account"));
    const bool isolated = routed_isolated(exchange, payload);
    if (!isolated && asked != "USDT") throw SimError{1030, "cross margin asks the USDT account"};
    if (isolated) swap_pair(exchange, asked);
  }
  return Json{{"positionType", exchange.hedge_mode(account) ? "dual" : "both"}};
}

// The margin asset's balance and, for each of the account's contracts (the
// forwarded symbol's alone unless "showAll"), its margin mode, leverage and margin account.
Json swap_balance(SimExchange& exchange, const Json& payload) {
  const std::string account = payload_account(exchange, payload);
  expect_swap_call(exchange, payload, nullptr, {"account_info", "POST", "v1/", "/v5/account/balance"});
  const bool all = text_of(member_of(forward(payload), "showAll")) == "1";
  const std::string symbol = text_of(member_of(forward(payload), "symbol"));
  if (!all) swap_pair(exchange, symbol);
  const SimMargin held = exchange.margin("USDT", account);
  Json positions = Json::array();
  for (const SimPair& pair : exchange.pairs(MARKET)) {
    if (pair.trade_type != "swap" || (!all && pair.symbol != symbol)) continue;
    positions.push_back(Json{{"symbol", pair.symbol},
                             {"marginType", exchange.isolated(pair.identifier, account) ? "isolated" : "cross"},
                             {"leverage", exchange.leverage(pair.identifier, account)},
                             {"marginAccount", margin_account_of(exchange, account, pair)}});
  }
  return Json{{"balance", {{"USDT", {{"total", held.wallet}, {"free", held.available}}}}},
              {"positions", std::move(positions)}};
}

// The pair's sides: one-way the net entry "both" (signed), hedge "long" and "short".
Json swap_position(SimExchange& exchange, const Json& payload) {
  const std::string account = payload_account(exchange, payload);
  const SimPair pair = swap_pair(exchange, text_of(member_of(forward(payload), "symbolFilter")));
  expect_swap_call(exchange, payload, &pair, {"position_info", "POST", "v1/", "/v5/trade/position/opens"});
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    if (entry.identifier != pair.identifier) continue;
    list.push_back(Json{{"symbol", pair.symbol},
                        {"side", entry.side},
                        {"total", entry.size},
                        {"free", entry.free},
                        {"avgPrice", entry.entry_price},
                        {"leverage", exchange.leverage(pair.identifier, account)}});
  }
  return Json{{"positions", std::move(list)}};
}

// A whole number of contracts of at least one, as a JSON number.
std::int64_t volume_of(const Json& value) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 1) throw SimError{1047, "volume: whole contracts"};
  return value.get<std::int64_t>();
}

void check_contract_client_id(const Json& id) {
  if (id.is_null()) return;
  const std::string text = text_of(id);
  const std::string max = CLIENT_ORDER_ID_MAX;
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || text.size() > max.size() || (text.size() == max.size() && text > max)) {
    throw SimError{1001, "client_order_id must be a long"};
  }
}

// The order's type and price: "limit", "post_only" or "market" (without price).
void take_price_type(SimPlacement& placement, const SimPair& pair, const Json& body, const std::string& type) {
  if (type == "market") {
    if (!member_of(body, "price").is_null()) throw invalid("price");
    placement.type = "market";
  } else if (type == "limit" || type == "post_only") {
    placement.type = type == "limit" ? "limit" : "limit_maker";
    placement.price = number_of(member_of(body, "price"));
    if (!placement.price || !(*placement.price > 0)) throw invalid("price");
    if (places_of(member_of(body, "price")) > pair.price_precision) throw SimError{1049, "price precision"};
  } else {
    throw invalid("type");
  }
}

// The host's marker of the position mode must be the account's.
void check_is_dual(const SimExchange& exchange, const Json& payload, const std::string& account) {
  const Json& marker = member_of(orders_part(payload), "isDual");
  if (text_of(marker) != (exchange.hedge_mode(account) ? "true" : "false")) {
    throw SimError{11002, "the order's position mode (isDual) is not the account's"};
  }
}

void take_client_and_channel(SimPlacement& placement, const Json& body) {
  check_contract_client_id(member_of(body, "client_order_id"));
  if (member_of(body, "channel_code").is_null()) throw SimError{1030, "no channel_code"};
  placement.client_id = text_of(member_of(body, "client_order_id"));
}

// A placement of whole contracts ("volume") of the pair, its side under `side_key`.
SimPlacement contract_placement(const SimPair& pair, const std::string& account, const Json& body,
                                const char* side_key) {
  SimPlacement placement;
  placement.account = account;
  placement.identifier = pair.identifier;
  placement.amount = static_cast<double>(volume_of(member_of(body, "volume")));
  placement.side = text_of(member_of(body, side_key));
  if (placement.side != "buy" && placement.side != "sell") throw invalid(side_key);
  return placement;
}

// A unified account's order: "volume", "side", "type", the pair's
// "margin_mode" and a "position_side" (on a hedge account the side an order
// opens or closes; one-way, a close goes "reduce_only" 1), no leverage or offset.
Json unified_order(SimExchange& exchange, const Json& payload, const SimPair& pair, const std::string& account) {
  const Json& body = call_params(payload);
  SimPlacement placement = contract_placement(pair, account, body, "side");
  if (!member_of(body, "lever_rate").is_null() || !member_of(body, "offset").is_null()) {
    throw SimError{1030, "a unified order takes no lever_rate or offset"};
  }
  const std::string margin = text_of(member_of(body, "margin_mode"));
  if (margin != (exchange.isolated(pair.identifier, account) ? "isolated" : "cross")) throw invalid("margin_mode");
  take_price_type(placement, pair, body, text_of(member_of(body, "type")));
  check_is_dual(exchange, payload, account);
  const std::string side = text_of(member_of(body, "position_side"));
  if (side != "long" && side != "short") throw invalid("position_side");
  const Json& reduce = member_of(body, "reduce_only");
  if (exchange.hedge_mode(account)) {
    if (!reduce.is_null()) throw SimError{1030, "a hedge account takes no reduce_only"};
    placement.position_side = side;
  } else {
    placement.position_side = "both";
    placement.reduce_only = reduce == 1;
  }
  take_client_and_channel(placement, body);
  return order_record(exchange.place(placement), pair.contract_value);
}

// One order: "volume" whole contracts, "direction", "offset" "both" one-way
// (a close "reduce_only" 1) or "open"/"close" on a hedge account, a
// "lever_rate" of the pair's leverage, "order_price_type" "limit",
// "post_only" or "market" (without price), the host's "isDual" the account's.
Json swap_create_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = swap_pair(exchange, text_of(member_of(body, "contract_code")));
  const std::string account = payload_account(exchange, payload);
  expect_swap_call(exchange, payload, &pair, {"order", "POST", "v1/", "/v5/trade/order", "POST"});
  if (union_account(account)) return unified_order(exchange, payload, pair, account);
  SimPlacement placement = contract_placement(pair, account, body, "direction");
  const std::optional<std::int64_t> lever = lib::number_util::parse_int(member_of(body, "lever_rate"));
  if (!lever || *lever != exchange.leverage(pair.identifier, account)) throw SimError{1045, "lever_rate is not the position's"};
  take_price_type(placement, pair, body, text_of(member_of(body, "order_price_type")));
  check_is_dual(exchange, payload, account);
  const bool hedge = exchange.hedge_mode(account);
  const std::string offset = text_of(member_of(body, "offset"));
  const Json& reduce = member_of(body, "reduce_only");
  if (hedge) {
    if (offset != "open" && offset != "close") throw SimError{1030, "a hedge account takes offset open or close"};
    if (!reduce.is_null()) throw SimError{1030, "a hedge account takes no reduce_only"};
    placement.position_side = (placement.side == "buy") == (offset == "open") ? "long" : "short";
  } else {
    if (offset != "both") throw SimError{1030, "a one-way account takes offset both"};
    placement.position_side = "both";
    placement.reduce_only = reduce == 1;
  }
  take_client_and_channel(placement, body);
  return order_record(exchange.place(placement), pair.contract_value);
}

SimOrder swap_order(const SimExchange& exchange, const SimOrder& order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  if (!pair || pair->market != MARKET || pair->trade_type != "swap") throw SimError{1071, "order not found"};
  return order;
}

// The pair named by the body's "contract_code" (or "contract"), on the account's family path.
SimPair swap_call(const SimExchange& exchange, const Json& payload, const SwapPath& path) {
  const Json& params = call_params(payload);
  const Json& code = member_of(params, "contract_code");
  const SimPair pair = swap_pair(exchange, text_of(code.is_null() ? member_of(params, "contract") : code));
  expect_swap_call(exchange, payload, &pair, path);
  return pair;
}

Json swap_get_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = swap_call(exchange, payload, {"order_info", "POST", "v1/", "/v5/trade/order"});
  const std::string account = payload_account(exchange, payload);
  const Json& body = call_params(payload);
  const SimOrder order = member_of(body, "client_order_id").is_null()
                             ? exchange.find_order(account, order_id_of(member_of(body, "order_id")))
                             : exchange.find_order_by_client_id(account, text_of(member_of(body, "client_order_id")));
  return one_order(swap_order(exchange, order), pair.contract_value);
}

Json swap_list_orders(SimExchange& exchange, const Json& payload, bool open) {
  const SimPair pair = open ? swap_call(exchange, payload, {"openorders", "POST", "v1/", "/v5/trade/order/opens"})
                            : swap_call(exchange, payload, {"hisorders", "POST", "v3/", "/v5/trade/order/history"});
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed, pair.contract_value);
}

Json swap_order_trade(SimExchange& exchange, const Json& payload) {
  const SimPair pair = swap_call(exchange, payload, {"order_detail", "POST", "v1/", "/v5/trade/order/details"});
  const std::string account = payload_account(exchange, payload);
  const std::int64_t id = swap_order(exchange, exchange.find_order(account, order_id_of(member_of(call_params(payload), "order_id")))).id;
  return fill_reply(pair.identifier, exchange.account_fills(account, pair.identifier, id, std::nullopt));
}

Json swap_cancel_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = swap_call(exchange, payload, {"cancel", "POST", "v1/", "/v5/trade/cancel_order", "POST"});
  const std::string account = payload_account(exchange, payload);
  const std::int64_t id = order_id_of(member_of(call_params(payload), "order_id"));
  swap_order(exchange, exchange.find_order(account, id));
  return one_order(exchange.cancel(account, id), pair.contract_value);
}

Json swap_adjust_leverage(SimExchange& exchange, const Json& payload) {
  const SimPair pair = swap_call(exchange, payload, {"switch_lever_rate"});
  const std::optional<std::int64_t> lever = lib::number_util::parse_int(member_of(call_params(payload), "lever_rate"));
  if (!lever || *lever < 1 || *lever > pair.leverage_max) throw invalid("lever_rate");
  exchange.set_leverage(pair.identifier, static_cast<int>(*lever), payload_account(exchange, payload));
  return Json{{"contract_code", pair.symbol}, {"lever_rate", *lever}};
}

Json swap_trade_fee(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", std::string(LINEAR) + "v1/swap_fee");
  return trade_fee_reply(swap_pair(exchange, text_of(member_of(call_params(payload), "contract_code"))));
}

// Public: the contract comes only as the forwarded query text.
Json swap_funding_rate(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", std::string(LINEAR) + "v1/swap_funding_rate", false);
  const std::string query = text_of(member_of(forward(payload), "params"));
  const std::string prefix = "contract_code=";
  const SimPair pair = swap_pair(exchange, query.rfind(prefix, 0) == 0 ? query.substr(prefix.size()) : std::string());
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

SimRoute swap_route(const char* name, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{std::string(SWAP_RELAY) + name, operation, handle, false, {}};
}

}  // namespace

SimPair huobi_swap_pair(const std::string& coin, double contract_value) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.identifier = lower_text(coin) + "_usdt_swap:huobipro";
  pair.symbol = pair.coin + "-USDT";
  pair.trade_type = "swap";
  pair.contract_value = contract_value;
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.price_precision = 1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

SimPair huobi_pair(const std::string& coin) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.identifier = lower_text(coin) + "_usdt:huobipro";
  pair.symbol = lower_text(coin) + "usdt";
  pair.maker_fee = 0.002;
  pair.taker_fee = 0.002;
  return pair;
}

std::int64_t huobi_spot_account_id(const std::string& account) {
  // A stable positive id of the account's name.
  std::int64_t id = 7;
  for (const char c : account) id = (id * 131 + static_cast<unsigned char>(c)) % 100000000;
  return id + 1;
}

std::vector<SimRoute> sim_huobipro_routes() {
  return {
      huobi_route("accountId", "accountId", account_id),
      huobi_route("getBrokerInfo", "getBrokerInfo", broker_info),
      huobi_route("balance", "balance", balance),
      huobi_route("createOrder", "createOrder", create_order),
      huobi_route("orderDetails", "getOrder", get_order),
      huobi_route("orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      huobi_route("openOrders", "getOpenOrders", [](SimExchange& e, const Json& p) { return list_orders(e, p, true); }),
      huobi_route("orders", "getOrders", [](SimExchange& e, const Json& p) { return list_orders(e, p, false); }),
      huobi_route("orderTrade", "orderTrade", order_trade),
      huobi_route("cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      huobi_route("cancelOrder", "cancelOrder", cancel_order),
      huobi_route("getTradeFee", "getTradeFee", trade_fee),
      swap_route("account", "account", swap_account_type),
      swap_route("assetMode", "assetMode", swap_asset_mode),
      swap_route("positionMode", "positionMode", swap_position_mode),
      swap_route("balance", "balance", swap_balance),
      swap_route("position", "position", swap_position),
      swap_route("createOrder", "createOrder", swap_create_order),
      swap_route("orderDetails", "getOrder", swap_get_order),
      swap_route("orderDetailsByClientId", "getOrderByClientId", swap_get_order),
      swap_route("openOrders", "getOpenOrders", [](SimExchange& e, const Json& p) { return swap_list_orders(e, p, true); }),
      swap_route("orders", "getOrders", [](SimExchange& e, const Json& p) { return swap_list_orders(e, p, false); }),
      swap_route("orderTrade", "orderTrade", swap_order_trade),
      swap_route("cancelOrder", "cancelOrder", swap_cancel_order),
      swap_route("adjustLeverage", "adjustLeverage", swap_adjust_leverage),
      swap_route("getTradeFee", "getTradeFee", swap_trade_fee),
      swap_route("fundingRate", "getFundRatio", swap_funding_rate),
  };
}

void set_huobi_union_account(const std::string& account, bool union_mode) {
  std::lock_guard<std::mutex> lock(union_mutex);
  if (union_mode) {
    union_accounts.insert(account);
  } else {
    union_accounts.erase(account);
  }
}

void add_huobipro_routes(SimExchange& exchange, TestHost* host) {
  const std::vector<SimRoute> routes = sim_huobipro_routes();
  exchange.add_routes(routes);
  if (!host) return;
  for (const SimRoute& route : routes) {
    RequestHandler handler = [&exchange](const Request& request) { return exchange.answer(request); };
    host->on_path(route.key, std::move(handler));
  }
}

}  // namespace support
