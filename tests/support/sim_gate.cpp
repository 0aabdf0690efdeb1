// The relay's Gate dialect over the simulated exchange (sim_gate.h). Requests
// come as the Gate request clients complete them: the relay path of the
// product, the exchange path and method in "sign_data", Gate's own query and
// body keys, and beside them in "send_data" what the host needs ("settle",
// "order_id", "client_id", "coin", "dualMode", the order's "isDual").
#include "support/sim_gate.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

// Every pair lookup here is made under this market, and product_order compares an order's pair
// with it, so orders of other simulated exchanges stay out of reach of these routes. gate_pair
// sets the same value on the pairs it builds.
constexpr const char* MARKET = "gate";
constexpr const char* CLIENT_ID_PREFIX = "t-";
// With the two characters of the prefix, a whole "text" may run to 30 characters.
constexpr std::size_t CLIENT_ID_MAX = 28;  // after the prefix
// Slack for comparing sums of doubles in transfer: 0.1 + 0.2 comes out slightly above 0.3, and
// without the slack moving it out of a free balance of 0.3 would be refused.
constexpr double EPSILON = 1e-12;

// The product decides three things together: the relay prefix of a route, the trade_type a pair
// must have, and the exchange root its calls go to. A new value needs a case in relay_prefix and
// trade_type_of, and a look at each place that treats "not spot" as a contract.
enum class Product { spot, swap, future };

const char* relay_prefix(Product product) {
  switch (product) {
    case Product::spot:
      return "/gate/v6/";
    case Product::swap:
      return "/gate/swap/v6/";
    case Product::future:
      return "/gate/future/v6/";
  }
  // Each enumerator returns above, so this only gives the function a value on every path.
  return "";
}

// These words must equal SimPair::trade_type, since contract_pair and product_order compare them
// directly.
const char* trade_type_of(Product product) {
  switch (product) {
    case Product::spot:
      return "spot";
    case Product::swap:
      return "swap";
    case Product::future:
      return "future";
  }
  return "";
}

const Json& send_data(const Json& payload) { return send_data_of(payload); }
const Json& forward(const Json& payload) { return forward_of(payload); }
// The host's own order fields ("isDual", "orderid") are read from here, while the exchange's keys
// come from call_params.
const Json& orders_part(const Json& payload) { return member_of(send_data(payload), "orders"); }

SimError invalid(const std::string& name) { return SimError{10001, "INVALID_PARAM_VALUE: " + name}; }
// Takes the JSON boolean and its text form alike. Everything else, a missing member included,
// reads as false, so a caller that must tell "absent" from "false" has to test for null first, as
// check_mode_marker does.
bool flag_of(const Json& value) { return value == true || value == "true"; }

// Fixes the exchange name and makes a signed call the default; fund_ratio is the one caller that
// asks for an unsigned one. The qualified name in the body is needed because this function hides
// the shared one.
void expect_call(const Json& payload, const char* method, const std::string& path, bool signed_call = true) {
  sim_wire::expect_call(payload, method, path, signed_call, "Gate");
}

// A missing "text" passes, as the id is optional. Otherwise "t-a1" is accepted, while "a1" (no
// prefix), a bare "t-" (nothing after it) and "t-a b" (a space) are refused.
void check_client_id(const Json& text) {
  if (text.is_null()) return;
  const std::string id = text_of(text);
  const bool ok = id.rfind(CLIENT_ID_PREFIX, 0) == 0 && id.size() > 2 && id.size() <= 2 + CLIENT_ID_MAX &&
                  std::all_of(id.begin() + 2, id.end(), [](char c) {
                    // The cast matters: isalnum is undefined for negative values, which a plain
                    // char can hold for bytes outside ASCII.
                    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
                  });
  if (!ok) throw invalid("text");
}

// ---- pairs and paths

SimPair spot_pair(const SimExchange& exchange, const std::string& symbol) {
  // The lookup is by symbol alone, so a contract found under it has to be turned away here.
  std::optional<SimPair> found = exchange.pair_by_symbol(MARKET, symbol);
  if (!found || found->is_contract()) throw SimError{10018, "INVALID_CURRENCY_PAIR"};
  return *found;
}

SimPair contract_pair(const SimExchange& exchange, Product product, const std::string& symbol) {
  std::optional<SimPair> found = exchange.contract_by_symbol(MARKET, symbol);
  // The trade_type check keeps the two contract products apart: a perpetual's symbol sent to a
  // delivery route is answered as not found.
  if (!found || found->trade_type != trade_type_of(product)) throw SimError{10018, "CONTRACT_NOT_FOUND"};
  return *found;
}

// The settlement currency a contract request names beside the exchange call.
std::string settle_of(const Json& payload) {
  const std::string settle = text_of(member_of(forward(payload), "settle"));
  // The settlement becomes the last part of contract_root, so an empty one would give a path with
  // nothing after the slash.
  if (settle.empty()) throw invalid("settle");
  return settle;
}

// Tells only delivery from the rest: future with "usdt" gives "/api/v4/delivery/usdt", anything
// else "/api/v4/futures/usdt". Spot has no such root, so callers must branch it off first, as
// product_root and balance do.
std::string contract_root(Product product, const std::string& settle) {
  return std::string(product == Product::future ? "/api/v4/delivery/" : "/api/v4/futures/") + settle;
}

// Only the pair's currency is lowered. For a pair in "USDT" the request must therefore say "usdt";
// "USDT" is refused.
void check_settle(const SimPair& pair, const std::string& settle) {
  if (lower_text(pair.currency) != settle) throw invalid("settle");
}

// The orders, fills and balances root of the product: spot's, or the settlement's contract one.
std::string product_root(Product product, const Json& payload) {
  return product == Product::spot ? std::string("/api/v4/spot") : contract_root(product, settle_of(payload));
}

// The pair a listing or fill query names by "currency_pair" or "contract".
SimPair queried_pair(const SimExchange& exchange, Product product, const Json& params) {
  if (product == Product::spot) return spot_pair(exchange, text_of(member_of(params, "currency_pair")));
  return contract_pair(exchange, product, text_of(member_of(params, "contract")));
}

// The factor handed to the reply builders beside an order: the value of one contract, or 1 for
// spot, where amounts are already in the coin.
double units_of(const SimPair& pair) { return pair.is_contract() ? pair.contract_value : 1.0; }

// The account's hedge setting is consulted for perpetuals only; spot and delivery are reported as
// one-way whatever the account is set to.
bool hedged(const SimExchange& exchange, const std::string& account, Product product) {
  // Delivery contracts hold one net position.
  return product == Product::swap && exchange.hedge_mode(account);
}

// ---- orders

Json create_spot_order(SimExchange& exchange, const Json& payload) {
  // The call is checked before any field is read, and the order is placed in the last statement,
  // so a refused request leaves the exchange as it was.
  expect_call(payload, "POST", "/api/v4/spot/orders");
  const Json& body = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(body, "currency_pair")));
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = text_of(member_of(body, "side"));
  if (placement.side != "buy" && placement.side != "sell") throw invalid("side");
  const std::string type = text_of(member_of(body, "type"));
  // An absent value counts as "gtc". A limit order may thus leave it out, but a market order may
  // not, since the market branch accepts "ioc" alone.
  const std::string tif = member_of(body, "time_in_force").is_null() ? "gtc" : text_of(member_of(body, "time_in_force"));
  const Json& amount = member_of(body, "amount");
  const std::optional<double> size = number_of(amount);
  // Written as a negated "greater than" so that NaN is refused along with zero and negative
  // amounts.
  if (!size || !(*size > 0)) throw invalid("amount");
  if (type == "limit") {
    // "poc" becomes the engine's maker-only type and "gtc" its plain limit. Other values are
    // refused rather than placed as something with a different behaviour.
    if (tif == "gtc") {
      placement.type = "limit";
    } else if (tif == "poc") {
      placement.type = "limit_maker";
    } else {
      throw SimError{304, "the simulated exchange keeps no " + tif + " limit orders"};
    }
    placement.price = number_of(member_of(body, "price"));
    if (!placement.price || !(*placement.price > 0)) throw invalid("price");
    // Decimal places are counted on the value as sent, not on the parsed double, which may not
    // hold a decimal exactly.
    if (places_of(member_of(body, "price")) > pair.price_precision) throw SimError{10001, "INVALID_PRECISION_PRICE"};
  } else if (type == "market") {
    if (tif != "ioc") throw invalid("time_in_force");
    placement.type = "market";
  } else {
    throw invalid("type");
  }
  // A market buy spends its "amount" of the quote currency.
  if (placement.type == "market" && placement.side == "buy") {
    // An "amount" of 50 on a market buy of a USDT pair means 50 USDT to spend, so placement.amount
    // stays unset and the pair's amount precision, which is about the coin, is not applied.
    placement.quote_amount = size;
  } else {
    if (places_of(amount) > pair.amount_precision) throw SimError{10001, "INVALID_PRECISION_AMOUNT"};
    placement.amount = size;
  }
  // Checked before it is copied, because check_client_id tells a missing id from a bad one by the
  // null.
  check_client_id(member_of(body, "text"));
  placement.client_id = text_of(member_of(body, "text"));
  return order_record(exchange.place(placement));
}

// A signed whole number of contracts other than 0.
std::int64_t contract_size(const Json& value) {
  const std::string text = text_of(value);
  // Lets only digits and minus signs through to the parser, so "1.5", "+3" and "1e3" are refused
  // here and cannot be taken as some nearby whole number.
  if (text.find_first_not_of("-0123456789") != std::string::npos) throw invalid("size");
  const std::optional<std::int64_t> size = lib::number_util::parse_int(value);
  if (!size || *size == 0) throw invalid("size");
  return *size;
}

// The host's marker of the account's mode must be the account's.
void check_mode_marker(const SimExchange& exchange, const std::string& account, Product product,
                       const Json& payload) {
  const Json& marker = member_of(orders_part(payload), "isDual");
  // Absence gets its own error: flag_of would read a missing marker as false, and it would then
  // pass unnoticed for an account in one-way mode.
  if (marker.is_null()) throw SimError{11002, "the order names no position mode (isDual)"};
  if (flag_of(marker) != hedged(exchange, account, product)) {
    throw SimError{11002, "the order's position mode (isDual) is not the account's"};
  }
}

Json create_contract_order(SimExchange& exchange, const Json& payload, Product product) {
  const std::string settle = settle_of(payload);
  // The settlement is read first because it is part of the path the call must have.
  expect_call(payload, "POST", contract_root(product, settle) + "/orders");
  const Json& body = call_params(payload);
  const SimPair pair = contract_pair(exchange, product, text_of(member_of(body, "contract")));
  check_settle(pair, settle);
  SimPlacement placement;
  placement.account = payload_account(exchange, payload);
  placement.identifier = pair.identifier;
  // The sign carries the direction and the magnitude the count of contracts: -3 is a sell of 3, 3
  // a buy of 3. There is no "side" key to read.
  const std::int64_t size = contract_size(member_of(body, "size"));
  placement.side = size > 0 ? "buy" : "sell";
  placement.amount = static_cast<double>(size > 0 ? size : -size);
  const std::string tif = member_of(body, "tif").is_null() ? "gtc" : text_of(member_of(body, "tif"));
  // The price has to be present even for a market order, which sends 0. Only a missing, unreadable
  // or negative price is refused here; whether 0 is allowed depends on "tif" below.
  const std::optional<double> price = number_of(member_of(body, "price"));
  if (!price || *price < 0) throw invalid("price");
  // "ioc" with price 0 is the market order. The branch must come before the zero check below,
  // which refuses price 0 for every other "tif".
  if (tif == "ioc") {
    if (*price > 0) throw SimError{304, "the simulated exchange keeps no ioc limit orders"};
    placement.type = "market";
  } else if (*price == 0) {
    throw invalid("price");
  } else if (tif == "gtc" || tif == "poc") {
    placement.type = tif == "poc" ? "limit_maker" : "limit";
    placement.price = price;
    if (places_of(member_of(body, "price")) > pair.price_precision) throw SimError{10001, "INVALID_PRECISION_PRICE"};
  } else {
    throw invalid("tif");
  }
  // Needs placement.account, and runs before the position side is chosen, so the host and the
  // engine agree on the mode in which the order is read.
  check_mode_marker(exchange, placement.account, product, payload);
  const bool reduce_only = flag_of(member_of(body, "reduce_only"));
  if (hedged(exchange, placement.account, product)) {
    // A reduce-only sell closes the long side, a reduce-only buy the short one.
    const bool long_side = (placement.side == "buy") != reduce_only;
    placement.position_side = long_side ? "long" : "short";
  } else {
    // With one net position the side cannot show that an order closes, so the reduce-only flag is
    // passed on. In hedge mode side and position side already say it, and the flag is left alone.
    placement.position_side = "both";
    placement.reduce_only = reduce_only;
  }
  check_client_id(member_of(body, "text"));
  placement.client_id = text_of(member_of(body, "text"));
  // The contract value goes along as the record's units; the spot order leaves that argument out.
  return order_record(exchange.place(placement), pair.contract_value);
}

// An order of the request's key that the product holds.
SimOrder product_order(const SimExchange& exchange, Product product, const SimOrder& order) {
  // An account's orders are found by key across products, so the pair's market and trade_type
  // decide whether this route may show the order. A spot order asked for through a swap route is
  // answered like one that does not exist.
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  if (!pair || pair->market != MARKET || pair->trade_type != trade_type_of(product)) {
    throw SimError{10002, "ORDER_NOT_FOUND"};
  }
  return order;
}

// Falls back to 1 when the pair is unknown. Callers here have been through product_order, which
// already refuses such an order.
double order_units(const SimExchange& exchange, const SimOrder& order) {
  const std::optional<SimPair> pair = exchange.pair(order.identifier);
  return pair ? units_of(*pair) : 1.0;
}

Json get_order(SimExchange& exchange, const Json& payload, Product product) {
  const Json& id = member_of(forward(payload), "order_id");
  // The id in the forwarded "order_id" must also end the exchange path. Building the path for a
  // contract reads the forwarded settlement too, so a missing "settle" is reported before the
  // order is looked up.
  expect_call(payload, "GET", product_root(product, payload) + "/orders/" + text_of(id));
  const SimOrder order =
      product_order(exchange, product, exchange.find_order(payload_account(exchange, payload), order_id_of(id)));
  return one_order(order, order_units(exchange, order));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload, Product product) {
  // The client id stays text throughout and takes the place of the numeric order id at the end of
  // the path.
  const std::string client_id = text_of(member_of(forward(payload), "client_id"));
  expect_call(payload, "GET", product_root(product, payload) + "/orders/" + client_id);
  const SimOrder order = product_order(exchange, product,
                                       exchange.find_order_by_client_id(payload_account(exchange, payload), client_id));
  return one_order(order, order_units(exchange, order));
}

// Gate lists "open" or "finished" orders, one page of them.
Json list_orders(SimExchange& exchange, const Json& payload, Product product, const char* status) {
  expect_call(payload, "GET", product_root(product, payload) + "/orders");
  const Json& params = call_params(payload);
  // The route fixes the status and the request has to name the same one, so an "open" query sent
  // to the finished list is refused, not answered with the wrong orders.
  if (text_of(member_of(params, "status")) != status) throw invalid("status");
  const SimPair pair = queried_pair(exchange, product, params);
  const bool open = std::string(status) == "open";
  std::vector<SimOrder> listed;
  for (SimOrder& order : exchange.account_orders(payload_account(exchange, payload), pair.identifier, open)) {
    // For the finished list, orders still open are dropped here. For the open list, what the
    // exchange returns for the open flag is taken as it is.
    if (open || !order.is_open()) listed.push_back(std::move(order));
  }
  return order_list(listed, units_of(pair));
}

Json order_trade(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", product_root(product, payload) + "/my_trades");
  const Json& params = call_params(payload);
  const SimPair pair = queried_pair(exchange, product, params);
  // Spot names the order "order_id", contracts name it "order". Without the key, order_id stays
  // empty and the fills are not narrowed to one order.
  const Json& order = member_of(params, product == Product::spot ? "order_id" : "order");
  std::optional<std::int64_t> order_id;
  if (!order.is_null()) order_id = order_id_of(order);
  return fill_reply(pair.identifier,
                    exchange.account_fills(payload_account(exchange, payload), pair.identifier, order_id, std::nullopt));
}

// The host fetches the page of fills from "from" (seconds) on and keeps it;
// the engine only moves its cursor to the last fill's second.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", "/api/v4/spot/my_trades");
  const Json& params = call_params(payload);
  const SimPair pair = spot_pair(exchange, text_of(member_of(params, "currency_pair")));
  // Both bounds are optional: without "from" no fill is skipped for its age, and without "limit"
  // the page has no end.
  const std::optional<std::int64_t> from = lib::number_util::parse_int(member_of(params, "from"));
  const std::optional<std::int64_t> limit = lib::number_util::parse_int(member_of(params, "limit"));
  std::vector<SimFill> fills;
  for (SimFill& fill : exchange.account_fills(payload_account(exchange, payload), pair.identifier, std::nullopt,
                                              std::nullopt)) {
    // Fill times are in milliseconds and the query in seconds. The division drops the remainder,
    // so a fill at 5999 counts as second 5 and is kept for a "from" of 5.
    if (from && fill.time / 1000 < *from) continue;
    // Tested before the push, so a limit of 2 stops at the third matching fill and a limit of 0
    // keeps none. Fills skipped by "from" do not use up the page.
    if (limit && static_cast<std::int64_t>(fills.size()) >= *limit) break;
    fills.push_back(std::move(fill));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  // The cursor is the second of the last fill kept. With no fills it stays at "from", or is an
  // empty text if none was given. As "from" is inclusive, a next call starting at this value meets
  // the fills of that second again.
  reply["endTime"] = fills.empty() ? (from ? Json(*from) : Json("")) : Json(fills.back().time / 1000);
  return reply;
}

Json cancel_order(SimExchange& exchange, const Json& payload, Product product) {
  const Json& id = member_of(forward(payload), "order_id");
  expect_call(payload, "DELETE", product_root(product, payload) + "/orders/" + text_of(id));
  // The host lists the order in its own part as well. It must be an array holding exactly the id
  // that is in the path, so a cancel cannot name one order to the host and another to the
  // exchange.
  const Json& listed = member_of(orders_part(payload), "orderid");
  if (!listed.is_array() || listed.size() != 1 || text_of(listed[0]) != text_of(id)) throw invalid("orderid");
  const std::string account = payload_account(exchange, payload);
  // Called for its check alone. It has to precede the cancel: afterwards, an order of another
  // product would already be cancelled by the time it was refused.
  product_order(exchange, product, exchange.find_order(account, order_id_of(id)));
  const SimOrder order = exchange.cancel(account, order_id_of(id));
  return one_order(order, order_units(exchange, order));
}

// ---- account

std::vector<std::string> forwarded_assets(const Json& payload) {
  std::vector<std::string> assets;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) assets.push_back(upper_text(coin));
  return assets;
}

// An empty list means no filter, so a request that names no coins gets every asset.
bool wanted(const std::vector<std::string>& assets, const std::string& asset) {
  return assets.empty() || std::find(assets.begin(), assets.end(), asset) != assets.end();
}

Json balance(SimExchange& exchange, const Json& payload, Product product) {
  const std::string account = payload_account(exchange, payload);
  const std::vector<std::string> assets = forwarded_assets(payload);
  Json entries = Json::object();
  if (product == Product::spot) {
    expect_call(payload, "GET", "/api/v4/spot/accounts");
    // Spot lists all held assets under one path. The contract branch below has one account per
    // settlement and so reports at most the asset of that settlement.
    for (const auto& [asset, held] : exchange.balances(account)) {
      if (wanted(assets, asset)) entries[asset] = Json{{"total", held.total}, {"free", held.free}};
    }
    return Json{{"balance", std::move(entries)}};
  }
  const std::string settle = settle_of(payload);
  expect_call(payload, "GET", contract_root(product, settle) + "/accounts");
  // The same two words that mode_path expects back as "dualMode".
  const char* mode = hedged(exchange, account, product) ? "double" : "both";
  for (const std::string& asset : exchange.futures_assets(account)) {
    if (lower_text(asset) != settle || !wanted(assets, asset)) continue;
    const SimMargin held = exchange.margin(asset, account);
    entries[asset] = Json{{"total", held.wallet}, {"free", held.available}, {"positionType", mode}};
  }
  return Json{{"balance", std::move(entries)}};
}

// The exchange path of the account's own mode under a contract root, and the
// forwarded "dualMode" that goes with it.
std::string mode_path(const SimExchange& exchange, const Json& payload, Product product, const SimPair& pair,
                      const char* tail) {
  const std::string account = payload_account(exchange, payload);
  const std::string root = contract_root(product, settle_of(payload));
  // Asked for first, so a request without an exchange path gets this error and not one about the
  // position mode.
  if (text_of(member_of(member_of(payload, "sign_data"), "request_url")).empty()) {
    throw SimError{304, "no exchange path"};
  }
  // Delivery has a single position path whatever the account's mode, so neither "dualMode" nor the
  // path is compared here; the caller's expect_call gets the path to check.
  if (product == Product::future) return root + "/positions/" + pair.symbol + tail;
  const bool dual = hedged(exchange, account, product);
  const std::string dual_mode = text_of(member_of(forward(payload), "dualMode"));
  if (dual_mode != (dual ? "double" : "both")) throw SimError{11002, "dualMode is not the account's position mode"};
  // For a hedged account, settlement "usdt", symbol BTC_USDT and tail "/leverage" this gives
  // "/api/v4/futures/usdt/dual_comp/positions/BTC_USDT/leverage"; in one-way mode the "/dual_comp"
  // part is absent.
  const std::string path = root + (dual ? "/dual_comp/positions/" : "/positions/") + pair.symbol + tail;
  const std::string asked = text_of(member_of(member_of(payload, "sign_data"), "request_url"));
  // Compared here although callers pass the result to expect_call, so that a path of the wrong
  // mode is reported as a mode error.
  if (asked != path) throw SimError{11002, "the position path is not the account's position mode"};
  return path;
}

// Margin type and leverage are read from the exchange at the time of the call, so the reply to
// adjust_leverage shows the settings just made.
Json position_entry(const SimExchange& exchange, const std::string& account, const SimPair& pair,
                    const std::string& side, double size, double free, double entry_price) {
  return Json{{"symbol", pair.symbol},
              {"marginType", exchange.isolated(pair.identifier, account) ? "isolated" : "cross"},
              {"leverage", exchange.leverage(pair.identifier, account)},
              {"side", side},
              {"total", size},
              {"free", free},
              {"averagePrice", entry_price}};
}

// The pair's sides of the account's mode, those at size 0 included.
Json pair_positions(const SimExchange& exchange, const std::string& account, const SimPair& pair, Product product) {
  Json list = Json::array();
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    if (entry.identifier != pair.identifier) continue;
    list.push_back(position_entry(exchange, account, pair, entry.side, entry.size, entry.free, entry.entry_price));
  }
  // The exchange gave no entry for this pair, so empty ones are made up: "long" and "short" for a
  // hedged account, a single "both" otherwise. A caller always finds at least one entry carrying
  // the margin type and leverage.
  if (list.empty()) {
    const std::vector<std::string> sides = hedged(exchange, account, product) ? std::vector<std::string>{"long", "short"}
                                                                              : std::vector<std::string>{"both"};
    for (const std::string& side : sides) list.push_back(position_entry(exchange, account, pair, side, 0, 0, 0));
  }
  return Json{{"positions", std::move(list)}};
}

// The position calls carry the contract inside the exchange path, so its symbol is taken from the
// forwarded data and checked against the settlement before the path is built.
SimPair forwarded_contract(const SimExchange& exchange, const Json& payload, Product product) {
  const SimPair pair = contract_pair(exchange, product, text_of(member_of(forward(payload), "symbol")));
  check_settle(pair, settle_of(payload));
  return pair;
}

Json position(SimExchange& exchange, const Json& payload, Product product) {
  const SimPair pair = forwarded_contract(exchange, payload, product);
  expect_call(payload, "GET", mode_path(exchange, payload, product, pair, ""));
  return pair_positions(exchange, payload_account(exchange, payload), pair, product);
}

// 0 is let through because it means cross margin to adjust_leverage; a negative, fractional or
// missing value is refused, for example -1 or 2.5.
int whole_leverage(const Json& value) {
  const std::optional<double> number = number_of(value);
  if (!number || *number < 0 || *number != std::floor(*number)) throw invalid("leverage");
  return static_cast<int>(*number);
}

// Leverage "0" is cross margin (a perpetual's leverage then its
// "cross_leverage_limit"); another leverage isolated at it.
Json adjust_leverage(SimExchange& exchange, const Json& payload, Product product) {
  const SimPair pair = forwarded_contract(exchange, payload, product);
  expect_call(payload, "POST", mode_path(exchange, payload, product, pair, "/leverage"));
  const Json& params = call_params(payload);
  const std::string account = payload_account(exchange, payload);
  const int leverage = whole_leverage(member_of(params, "leverage"));
  if (leverage > 0) {
    // Margin type and leverage are separate settings in the exchange, so a request such as
    // leverage 10 has to set both.
    exchange.set_isolated(pair.identifier, true, account);
    exchange.set_leverage(pair.identifier, leverage, account);
  } else {
    exchange.set_isolated(pair.identifier, false, account);
    // Only a perpetual sends a limit for cross margin. A delivery contract switches to cross and
    // keeps the leverage it had.
    if (product == Product::swap) {
      const int limit = whole_leverage(member_of(params, "cross_leverage_limit"));
      if (limit < 1) throw invalid("cross_leverage_limit");
      exchange.set_leverage(pair.identifier, limit, account);
    }
  }
  return pair_positions(exchange, account, pair, product);
}

// The account's rates, asked by the pair or, for delivery, by settlement.
Json trade_fee(SimExchange& exchange, const Json& payload, Product product) {
  expect_call(payload, "GET", "/api/v4/wallet/fee");
  const Json& params = call_params(payload);
  if (product == Product::spot) return trade_fee_reply(spot_pair(exchange, text_of(member_of(params, "currency_pair"))));
  const std::string settle = text_of(member_of(params, "settle"));
  if (product == Product::swap) {
    const SimPair pair = contract_pair(exchange, product, text_of(member_of(params, "currency_pair")));
    check_settle(pair, settle);
    return trade_fee_reply(pair);
  }
  Json items = Json::array();
  // Delivery names no pair, so the reply lists every future of the market settled in the given
  // currency. An unknown settlement matches none and is refused instead of answered with an empty
  // list.
  for (const SimPair& pair : exchange.pairs(MARKET)) {
    if (pair.trade_type == "future" && lower_text(pair.currency) == settle) items.push_back(trade_fee_item(pair));
  }
  if (items.empty()) throw invalid("settle");
  return Json{{"info", std::move(items)}};
}

// Public: the contract comes only as the forwarded query text.
Json fund_ratio(SimExchange& exchange, const Json& payload) {
  const std::string settle = settle_of(payload);
  // The only call here expected without a signature, as it asks for market data and not for the
  // account.
  expect_call(payload, "GET", contract_root(Product::swap, settle) + "/tickers", false);
  const std::string query = text_of(member_of(forward(payload), "params"));
  const std::string prefix = "contract=";
  // "contract=BTC_USDT" gives BTC_USDT. All that follows the prefix is taken as the symbol, so the
  // contract must be the whole query; a text with another beginning leaves the symbol empty for
  // contract_pair to judge.
  const std::string symbol = query.rfind(prefix, 0) == 0 ? query.substr(prefix.size()) : std::string();
  const SimPair pair = contract_pair(exchange, Product::swap, symbol);
  check_settle(pair, settle);
  Json reply = Json::object();
  reply[pair.symbol] = Json{{"fundRate", pair.funding_rate}, {"fundTime", exchange.next_funding_time(pair)}};
  return reply;
}

// No funding is settled here, so the account book holds none.
Json fund_details(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "GET", contract_root(Product::swap, settle_of(payload)) + "/account_book");
  const Json& params = call_params(payload);
  if (text_of(member_of(params, "type")) != "fund") throw invalid("type");
  // The pair is not used; the call is made for the error it throws on an unknown contract.
  contract_pair(exchange, Product::swap, text_of(member_of(params, "contract")));
  return Json{{"lists", Json::array()}};
}

// Between the spot balance and the futures wallet ("futures" and "delivery"
// are one wallet here), in the settlement currency of the contract side.
Json transfer(SimExchange& exchange, const Json& payload) {
  expect_call(payload, "POST", "/api/v4/wallet/transfers");
  const Json& body = call_params(payload);
  const std::string asset = upper_text(text_of(member_of(body, "currency")));
  const std::optional<double> amount = number_of(member_of(body, "amount"));
  if (asset.empty()) throw invalid("currency");
  if (!amount || !(*amount > 0)) throw invalid("amount");
  const std::string from = text_of(member_of(body, "from"));
  const std::string to = text_of(member_of(body, "to"));
  auto contract_side = [](const std::string& name) { return name == "futures" || name == "delivery"; };
  // Exactly one end must be spot. "futures" to "delivery" is refused, since both names stand for
  // the same wallet and nothing would move.
  if (!((from == "spot" && contract_side(to)) || (contract_side(from) && to == "spot"))) throw invalid("from/to");
  if (lower_text(text_of(member_of(body, "settle"))) != lower_text(asset)) throw invalid("settle");
  const std::string account = payload_account(exchange, payload);
  // Both sides are read before either is written, and the new totals are worked out from these two
  // readings.
  const SimBalance spot = exchange.balance(asset, account);
  const SimMargin futures = exchange.margin(asset, account);
  if (from == "spot") {
    // The test is on the free part but the total is what changes. With 100 in total and 60 free,
    // moving 50 leaves a total of 50, while moving 70 is refused because 40 are tied up.
    if (*amount > spot.free + EPSILON) throw SimError{10006, "BALANCE_NOT_ENOUGH"};
    exchange.set_balance(asset, spot.total - *amount, account);
    exchange.set_futures_balance(asset, futures.wallet + *amount, account);
  } else {
    // The available margin is the bound, not the wallet, so margin in use cannot be moved out.
    if (*amount > futures.available + EPSILON) throw SimError{10006, "BALANCE_NOT_ENOUGH"};
    exchange.set_futures_balance(asset, futures.wallet - *amount, account);
    exchange.set_balance(asset, spot.total + *amount, account);
  }
  return Json{{"tx_id", exchange.now_ms()}};
}

using Handle = std::function<Json(SimExchange&, const Json&)>;

// The name ends the relay path and the operation is kept beside it. They can differ:
// "orderDetails" under the spot prefix is "/gate/v6/orderDetails" with the operation "getOrder".
SimRoute gate_route(Product product, const char* name, const char* operation, Handle handle) {
  return SimRoute{std::string(relay_prefix(product)) + name, operation, std::move(handle), false, {}};
}

// Binds the product to a three-argument handler so that it fits Handle. Both are captured by value
// because the routes outlive the call that builds them.
template <class F>
Handle for_product(F handle, Product product) {
  return [handle, product](SimExchange& exchange, const Json& payload) { return handle(exchange, payload, product); };
}

}  // namespace

// Builds a USDT pair: "btc" with "swap" gives symbol BTC_USDT and identifier "btc_usdt_swap:gate".
// Any product other than "swap" or "future" is taken as spot.
SimPair gate_pair(const std::string& coin, const std::string& product, double contract_value) {
  SimPair pair;
  pair.coin = upper_text(coin);
  pair.currency = "USDT";
  pair.market = MARKET;
  pair.symbol = pair.coin + "_USDT";
  pair.maker_fee = 0.002;
  pair.taker_fee = 0.002;
  if (product != "swap" && product != "future") {
    // The spot identifier has no product part. The pair returns with SimPair's own defaults for
    // the contract fields, so contract_value is not used, and product_order relies on the default
    // trade_type being "spot".
    pair.identifier = lower_text(coin) + "_usdt:gate";
    return pair;
  }
  pair.identifier = lower_text(coin) + "_usdt_" + product + ":gate";
  // Keeps the delivery symbol apart from the perpetual's of the same coin; contract_by_symbol is
  // given only market and symbol and could not tell them apart otherwise.
  if (product == "future") pair.symbol += "_20270326";
  pair.trade_type = product;
  pair.api_type = "usdt";
  pair.contract_value = contract_value;
  // Contracts are traded in whole numbers, at least one, in line with contract_size.
  pair.amount_precision = 0;
  pair.amount_min = 1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

std::vector<SimRoute> sim_gate_routes() {
  // Routes that exist for one product only, or whose handler needs no product argument. The
  // contract createOrder is added in the loop, since it has a handler of its own.
  std::vector<SimRoute> routes = {
      gate_route(Product::spot, "createOrder", "createOrder", create_spot_order),
      gate_route(Product::spot, "cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      gate_route(Product::spot, "transfer", "transfer", transfer),
      gate_route(Product::swap, "getFundRatio", "getFundRatio", fund_ratio),
      gate_route(Product::swap, "fundDetails", "fundDetails", fund_details),
  };
  // Makes one handler per status from list_orders. The captured pointer stays valid after this
  // function returns because the statuses passed in are string literals.
  auto list = [](const char* status) {
    return [status](SimExchange& exchange, const Json& payload, Product product) {
      return list_orders(exchange, payload, product, status);
    };
  };
  for (Product product : {Product::spot, Product::swap, Product::future}) {
    // Positions and leverage exist for contracts only; the routes after this block are registered
    // for all three products.
    if (product != Product::spot) {
      routes.push_back(gate_route(product, "createOrder", "createOrder", for_product(create_contract_order, product)));
      routes.push_back(gate_route(product, "position", "position", for_product(position, product)));
      routes.push_back(gate_route(product, "adjustLeverage", "adjustLeverage", for_product(adjust_leverage, product)));
    }
    routes.push_back(gate_route(product, "orderDetails", "getOrder", for_product(get_order, product)));
    routes.push_back(
        gate_route(product, "orderDetailsByClientId", "getOrderByClientId", for_product(get_order_by_client_id, product)));
    routes.push_back(gate_route(product, "openOrders", "getOpenOrders", for_product(list("open"), product)));
    routes.push_back(gate_route(product, "orders", "getOrders", for_product(list("finished"), product)));
    routes.push_back(gate_route(product, "orderTrade", "orderTrade", for_product(order_trade, product)));
    routes.push_back(gate_route(product, "cancelOrder", "cancelOrder", for_product(cancel_order, product)));
    routes.push_back(gate_route(product, "balance", "balance", for_product(balance, product)));
    routes.push_back(gate_route(product, "getTradeFee", "getTradeFee", for_product(trade_fee, product)));
  }
  return routes;
}

}  // namespace support
