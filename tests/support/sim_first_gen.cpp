// The relay's first-generation dialect over the simulated exchange: the flat
// descriptors of the first-generation market client, {"method", its own keys,
// "db_key" (the pair's identifier), "api_key_id" (the account's key)}, on any
// pair the exchange lists, spot or contract, whatever its venue. Orders are
// the exchange's own, booked, filled and failed as every dialect's; a spot
// pair trades the key's spot balances, a contract its futures wallet.
//
// The relay names a placement's client id itself ("relay<n>"), and every
// refusal of a placement carries it as {"client_id"} in its data, so the
// engine can look up by client id an order whose answer never reached it.
//
// What each method answers:
// - "create_order" {"price", "amount", "post_only", "side" "bid"/"ask", "op"
//   "open"/"close", "price_type" "limit"/"market"}: {"order_id", "client_id"}.
//   A bid buys and an ask sells; on a contract a bid that opens or an ask
//   that closes is the long side's, the others the short side's (one-way: the
//   one position, a close reduce-only). Post-only is a limit that must rest
//   (10024 when it would trade at once); a market order takes no post-only.
//   A limit price outside the pair's band (SimPair::price_band) is refused
//   with 11001, and nothing is placed.
// - "order" {"order_id"}, "order_by_client_id" {"client_id"}, "cancel_order"
//   {"order_id"}: the order {"order_id", "client_id", "side", "op", "state",
//   "timestamp", "price", "amount", "filled", "remaining", "cost", "fee",
//   "rebate", "price_average"} (sizes in sheets on contracts, the fee a cost
//   below 0, a market order's price 0); 10002 for an order the key does not
//   hold on the pair.
// - "order_trade" {"orderId" optional, a number or its text}: the pair's
//   fills, or that order's, {"info": {identifier: [{"id", "orderId" (the
//   order's id as placed), "price", "amount" (in sheets on contracts), "side",
//   "fee" (a cost, below 0), "feeType" (1 the coin: a spot buy's, unless paid
//   in the quote asset, and every coin-margined contract's; 2 the currency),
//   "feeCoin", "finishTime", "maker"}]}}.
// - "balance": spot, every asset the key holds and the pair's two, {ASSET:
//   {"total", "free"}}; a contract, {identifier: {"total", "free",
//   "crossedMargin", "walletBalance", "crossWalletBalance", "unrealisedPnl",
//   "maxWithdraw" (what a move out may take, SimMargin::withdrawable)}} of its
//   margin asset's wallet.
// - "position" (contracts): {"long": {...}, "short": {...}}, each side
//   {"total", "free", "price_average", "liq_price", "isolated", "last",
//   "mark_price", "unrealisedPnl"}, sizes in sheets and never negative, an
//   empty side all 0; "liq_price" is SimExchange::liquidation_price, 0 where
//   no price liquidates the side (as Binance reports none).
// - "get_max_free_size": {"availBuy", "availSell", "usable" true}: spot, the
//   free quote currency and the free coin; a contract, the available margin,
//   on a Binance coin-margined one valued in its quote currency at its price.
// - "get_max_withdraw" {"coin"}: {"maxWithdraw"} from the pair's wallet: the
//   spot balance's free part, or what the futures wallet can release.
// - "transfer" {"currency", "amount", "from_db_key", "to_db_key"}: between the
//   spot balances and the futures wallet of one venue's pairs; 10006 beyond
//   what the source has free (out of a futures wallet, what it can release), 304 for two pairs of one wallet. On a unified
//   account (one trading account) it is answered and moves nothing.
// - "trade_fee": {"open_maker", "open_taker", "close_maker", "close_taker"}.
// - contracts only (10018 for a spot pair): "get_leverage" and "leverage"
//   {"leverage"}: {"leverage"}; "margin_type" {"margin_type" "ISOLATED" or
//   "CROSSED"}: {"margin_type"}; "get_margin_mode": {"margin_type",
//   "margin_mode" "isolated" or "cross"}; "get_position_mode" and
//   "position_model" {"position_model" "true" two-way or "false" one-way}:
//   {"position_model"}; "fund_history" {"start_time" optional, milliseconds
//   or seconds}: {"lists": [{"symbol", "type" "fund", "income", "asset",
//   "time" (milliseconds)}]}. "fund_ratio" is the relay's own route.
// - "get_position_mode" on an OKX pair, spot too: {"info": [{"acctLv" (the
//   account's level as text), "posMode" "long_short_mode" or "net_mode"}],
//   "position_model"}.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/number_util.h"
#include "support/sim_exchange.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr double EPSILON = 1e-12;

SimError parameter_error(const char* name) { return SimError{304, std::string("Parameter ") + name + " error"}; }

SimPair listed(const SimExchange& exchange, const Json& identifier) {
  const std::optional<SimPair> pair = exchange.pair(text_of(identifier));
  if (!pair) throw SimError{10018, "Invalid symbol."};
  return *pair;
}

SimPair pair_of(const SimExchange& exchange, const Json& payload) {
  return listed(exchange, member_of(payload, "db_key"));
}

SimPair contract_of(const SimExchange& exchange, const Json& payload) {
  SimPair pair = pair_of(exchange, payload);
  if (!pair.is_contract()) throw SimError{10018, "Invalid symbol."};
  return pair;
}

std::string account_of(const SimExchange& exchange, const Json& payload) { return payload_account(exchange, payload); }

double units_of(const SimPair& pair) { return pair.is_contract() ? pair.contract_value : 1.0; }

// ---- orders

// The relay names each placement before it goes to the venue.
Json name_placement(SimExchange& exchange, Json& payload) {
  const std::string client_id = "relay" + std::to_string(exchange.asked("createOrder"));
  payload["client_id"] = client_id;
  return Json{{"client_id", client_id}};
}

Json create_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string side = text_of(member_of(payload, "side"));
  const std::string op = text_of(member_of(payload, "op"));
  const std::string price_type = text_of(member_of(payload, "price_type"));
  const Json& post_only = member_of(payload, "post_only");
  if (side != "bid" && side != "ask") throw parameter_error("side");
  if (op != "open" && op != "close") throw parameter_error("op");
  if (price_type != "limit" && price_type != "market") throw parameter_error("price_type");
  const bool market = price_type == "market";
  if (!post_only.is_boolean() || (market && post_only == true)) throw parameter_error("post_only");

  SimPlacement placement;
  placement.account = account_of(exchange, payload);
  placement.identifier = pair.identifier;
  placement.side = side == "bid" ? "buy" : "sell";
  placement.type = market ? "market" : post_only == true ? "limit_maker" : "limit";
  placement.op = op;
  placement.client_id = text_of(member_of(payload, "client_id"));
  placement.amount = number_of(member_of(payload, "amount"));
  if (!placement.amount) throw parameter_error("amount");
  if (!market) {
    placement.price = number_of(member_of(payload, "price"));
    if (!placement.price) throw parameter_error("price");
  }
  if (pair.is_contract()) {
    const bool long_side = (side == "bid") == (op == "open");
    if (exchange.hedge_mode(placement.account)) {
      placement.position_side = long_side ? "long" : "short";
    } else {
      placement.position_side = "both";
      placement.reduce_only = op == "close";
    }
  }
  const SimOrder placed = exchange.place(placement);
  return Json{{"order_id", placed.id}, {"client_id", placed.client_id}};
}

Json order_reply(const SimOrder& order, const SimPair& pair) {
  const Json record = order_record(order, units_of(pair));
  double average = record["average"].is_number() ? record["average"].get<double>() : 0.0;
  // An inverse contract's cost is in its coin: the sheets' value over it.
  if (pair.inverse) average = order.cost > 0 ? order.filled * pair.contract_value / order.cost : 0.0;
  Json reply = Json::object();
  reply["order_id"] = order.id;
  reply["client_id"] = order.client_id.empty() ? Json(nullptr) : Json(order.client_id);
  reply["side"] = order.side == "buy" ? "bid" : "ask";
  reply["op"] = order.op.empty() ? Json(nullptr) : Json(order.op);
  reply["state"] = order.state;
  reply["timestamp"] = order.timestamp;
  reply["price"] = order.type == "market" ? 0.0 : order.price;
  reply["amount"] = order.amount;
  reply["filled"] = order.filled;
  reply["remaining"] = record["remaining"];
  reply["cost"] = order.cost;
  reply["fee"] = record["fee"];
  reply["rebate"] = 0.0;
  reply["price_average"] = average;
  return reply;
}

// An order of another pair is none of this pair's.
SimOrder of_pair(const SimOrder& order, const SimPair& pair) {
  if (order.identifier != pair.identifier) throw SimError{10002, "Order does not exist."};
  return order;
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::int64_t id = order_id_of(member_of(payload, "order_id"));
  return order_reply(of_pair(exchange.find_order(account_of(exchange, payload), id), pair), pair);
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string client_id = text_of(member_of(payload, "client_id"));
  return order_reply(of_pair(exchange.find_order_by_client_id(account_of(exchange, payload), client_id), pair), pair);
}

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  const std::int64_t id = order_id_of(member_of(payload, "order_id"));
  of_pair(exchange.find_order(account, id), pair);
  return order_reply(exchange.cancel(account, id), pair);
}

Json order_trade(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  std::optional<std::int64_t> order_id;
  if (!member_of(payload, "orderId").is_null()) order_id = order_id_of(member_of(payload, "orderId"));
  Json reply = fill_reply(pair.identifier, exchange.account_fills(account_of(exchange, payload), pair.identifier,
                                                                  order_id, std::nullopt));
  // A coin-margined contract pays its fees in the coin.
  if (pair.inverse) {
    for (Json& fill : reply["info"][pair.identifier]) fill["feeType"] = 1;
  }
  return reply;
}

// ---- balances and positions

Json balance(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  Json reply = Json::object();
  if (pair.is_contract()) {
    const SimMargin held = exchange.margin(pair.margin_asset(), account);
    const double free = std::max(0.0, held.available);
    reply[pair.identifier] = Json{{"total", held.wallet + held.unrealized},
                                  {"free", free},
                                  {"crossedMargin", held.position_margin},
                                  {"walletBalance", held.wallet},
                                  {"crossWalletBalance", held.wallet},
                                  {"unrealisedPnl", held.unrealized},
                                  {"maxWithdraw", held.withdrawable}};
    return reply;
  }
  std::map<std::string, SimBalance> held = exchange.balances(account);
  held.try_emplace(pair.coin);
  held.try_emplace(pair.currency);
  for (const auto& [asset, one] : held) reply[asset] = Json{{"total", one.total}, {"free", one.free}};
  return reply;
}

Json position(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  const Json last = exchange.price(pair.identifier) ? Json(*exchange.price(pair.identifier)) : Json(nullptr);
  const bool isolated = exchange.isolated(pair.identifier, account);
  auto side_record = [&](double total, double free, double entry, double profit, double liquidation) {
    return Json{{"total", total},
                {"free", free},
                {"price_average", entry},
                {"liq_price", liquidation},
                {"isolated", isolated},
                {"last", last},
                {"mark_price", last},
                {"unrealisedPnl", profit}};
  };
  Json reply = Json{{"long", side_record(0, 0, 0, 0, 0)}, {"short", side_record(0, 0, 0, 0, 0)}};
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    if (entry.identifier != pair.identifier || std::fabs(entry.size) < EPSILON) continue;
    const bool long_side = entry.side == "both" ? entry.size > 0 : entry.side == "long";
    const double sheets = std::fabs(entry.size);
    const double now = last.is_number() ? last.get<double>() : entry.entry_price;
    const double profit = pair.profit(long_side ? sheets : -sheets, entry.entry_price, now);
    const double liquidation = exchange.liquidation_price(pair.identifier, entry.side, account).value_or(0.0);
    reply[long_side ? "long" : "short"] =
        side_record(sheets, std::fabs(entry.free), entry.entry_price, profit, liquidation);
  }
  return reply;
}

// What the pair's wallet has free of an asset: the spot balance, or the futures wallet's available margin.
double free_in(const SimExchange& exchange, const SimPair& pair, const std::string& asset, const std::string& account) {
  if (!pair.is_contract()) return exchange.balance(asset, account).free;
  return std::max(0.0, exchange.margin(asset, account).available);
}

// The pair's last price, else the middle of its book; 0 without either.
double price_of(const SimExchange& exchange, const SimPair& pair) {
  if (const auto last = exchange.price(pair.identifier)) return *last;
  const auto book = exchange.quote(pair.identifier);
  return book ? (book->bid + book->ask) / 2 : 0.0;
}

Json max_free_size(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  double buy = free_in(exchange, pair, pair.is_contract() ? pair.margin_asset() : pair.currency, account);
  // Binance counts a coin-margined contract's free sizes in its quote currency.
  if (pair.inverse && pair.market == "binance") buy *= price_of(exchange, pair);
  const double sell = pair.is_contract() ? buy : free_in(exchange, pair, pair.coin, account);
  return Json{{"availBuy", buy}, {"availSell", sell}, {"usable", true}};
}

// What a move out of the pair's wallet may take of an asset.
double releasable(const SimExchange& exchange, const SimPair& pair, const std::string& asset,
                  const std::string& account) {
  if (!pair.is_contract()) return exchange.balance(asset, account).free;
  return exchange.margin(asset, account).withdrawable;
}

// A contract's wallet is its margin asset's: a coin that is none or the
// pair's own identifier (what a contract leg asks by) names that.
Json max_withdraw(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  std::string coin = upper_text(text_of(member_of(payload, "coin")));
  if (pair.is_contract() && (coin.empty() || coin == upper_text(pair.identifier))) coin = pair.margin_asset();
  if (coin.empty()) throw parameter_error("coin");
  return Json{{"maxWithdraw", releasable(exchange, pair, coin, account_of(exchange, payload))}};
}

// From the spot balances into the futures wallet, or back.
Json transfer(SimExchange& exchange, const Json& payload) {
  const std::string asset = upper_text(text_of(member_of(payload, "currency")));
  const std::optional<double> amount = number_of(member_of(payload, "amount"));
  if (asset.empty()) throw parameter_error("currency");
  if (!amount || !(*amount > 0)) throw parameter_error("amount");
  const SimPair from = listed(exchange, member_of(payload, "from_db_key"));
  const SimPair to = listed(exchange, member_of(payload, "to_db_key"));
  if (from.market != to.market || from.is_contract() == to.is_contract()) {
    throw SimError{304, "No transfer between " + from.identifier + " and " + to.identifier + "."};
  }
  const std::string account = account_of(exchange, payload);
  if (*amount > releasable(exchange, from, asset, account) + EPSILON) throw SimError{10006, "Balance not sufficient."};
  // One trading account: the spot balance is the futures wallet already.
  if (exchange.unified_account(account)) return Json{{"tranId", exchange.now_ms()}};
  const double sign = to.is_contract() ? 1 : -1;
  exchange.set_balance(asset, exchange.balance(asset, account).total - sign * *amount, account);
  exchange.set_futures_balance(asset, exchange.margin(asset, account).wallet + sign * *amount, account);
  return Json{{"tranId", exchange.now_ms()}};
}

// ---- fees, funding, leverage and modes

Json trade_fee(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  return Json{{"open_maker", pair.maker_fee},
              {"open_taker", pair.taker_fee},
              {"close_maker", pair.maker_fee},
              {"close_taker", pair.taker_fee}};
}

Json fund_history(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  std::optional<double> since = number_of(member_of(payload, "start_time"));
  // A time in seconds is far below any in milliseconds.
  if (since && *since < 1e11) *since *= 1000;
  Json list = Json::array();
  for (const SimFundingEntry& entry : exchange.funding_history(account_of(exchange, payload), pair.identifier)) {
    if (since && static_cast<double>(entry.time) < *since) continue;
    list.push_back(Json{{"symbol", entry.symbol},
                        {"type", "fund"},
                        {"income", entry.income},
                        {"asset", entry.asset},
                        {"time", entry.time}});
  }
  return Json{{"lists", std::move(list)}};
}

Json get_leverage(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  return Json{{"leverage", exchange.leverage(pair.identifier, account_of(exchange, payload))}};
}

Json adjust_leverage(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::optional<std::int64_t> wanted = lib::number_util::parse_int(member_of(payload, "leverage"));
  if (!wanted) throw parameter_error("leverage");
  const std::string account = account_of(exchange, payload);
  exchange.set_leverage(pair.identifier, static_cast<int>(*wanted), account);
  return Json{{"leverage", exchange.leverage(pair.identifier, account)}};
}

Json margin_type_reply(const SimExchange& exchange, const SimPair& pair, const std::string& account) {
  return Json{{"margin_type", exchange.isolated(pair.identifier, account) ? "ISOLATED" : "CROSSED"}};
}

Json adjust_margin_type(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string type = text_of(member_of(payload, "margin_type"));
  if (type != "ISOLATED" && type != "CROSSED") throw parameter_error("margin_type");
  const std::string account = account_of(exchange, payload);
  exchange.set_isolated(pair.identifier, type == "ISOLATED", account);
  return margin_type_reply(exchange, pair, account);
}

// The read also names the mode as the first-generation client reads it, in lower case.
Json get_margin_mode(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string account = account_of(exchange, payload);
  Json reply = margin_type_reply(exchange, pair, account);
  reply["margin_mode"] = exchange.isolated(pair.identifier, account) ? "isolated" : "cross";
  return reply;
}

Json position_mode_reply(const SimExchange& exchange, const std::string& account) {
  return Json{{"position_model", exchange.hedge_mode(account) ? "true" : "false"}};
}

// On an OKX pair, spot or contract, the read is the account's configuration
// as the venue gives it, its level and position mode in "info", beside the
// relay's "position_model"; other venues' spot pairs have no position mode.
Json get_position_mode(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const bool okx = pair.market == "okex";
  if (!okx && !pair.is_contract()) throw SimError{10018, "Invalid symbol."};
  const std::string account = account_of(exchange, payload);
  Json reply = position_mode_reply(exchange, account);
  if (okx) {
    reply["info"] = Json::array({Json{{"acctLv", std::to_string(exchange.account_level(account))},
                                      {"posMode", exchange.hedge_mode(account) ? "long_short_mode" : "net_mode"}}});
  }
  return reply;
}

// The mode is the account's, for every contract it trades.
Json adjust_position_mode(SimExchange& exchange, const Json& payload) {
  contract_of(exchange, payload);
  const Json& model = member_of(payload, "position_model");
  if (model != "true" && model != "false") throw parameter_error("position_model");
  const std::string account = account_of(exchange, payload);
  exchange.set_hedge_mode(model == "true", account);
  return position_mode_reply(exchange, account);
}

SimRoute method(const char* name, const char* operation, Json (*handle)(SimExchange&, const Json&)) {
  return SimRoute{name, operation, handle, true, {}};
}

}  // namespace

std::vector<SimRoute> sim_first_gen_routes() {
  SimRoute placement = method("create_order", "createOrder", create_order);
  placement.prepare = name_placement;
  return {
      placement,
      method("order", "getOrder", get_order),
      method("order_by_client_id", "getOrderByClientId", get_order_by_client_id),
      method("cancel_order", "cancelOrder", cancel_order),
      method("order_trade", "orderTrade", order_trade),
      method("balance", "balance", balance),
      method("position", "position", position),
      method("get_max_free_size", "maxFreeSize", max_free_size),
      method("get_max_withdraw", "maxWithdraw", max_withdraw),
      method("transfer", "transfer", transfer),
      method("trade_fee", "getTradeFee", trade_fee),
      method("fund_history", "fundDetails", fund_history),
      method("get_leverage", "leverage", get_leverage),
      method("leverage", "adjustLeverage", adjust_leverage),
      method("margin_type", "setMarginMode", adjust_margin_type),
      method("get_margin_mode", "marginMode", get_margin_mode),
      method("get_position_mode", "positionMode", get_position_mode),
      method("position_model", "setPositionMode", adjust_position_mode),
  };
}

}  // namespace support
