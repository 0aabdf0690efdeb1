// The relay's OKX dialect over the simulated exchange. Requests come as the
// OKX request clients complete them (relay paths under /okex/v6, OKX's own
// query and body keys, the client's "trade_type"); each answer is what the
// relay makes of OKX's: orders, fills and fees as every venue's records
// (sim_wire.h), the rest under the relay's names.
//
// One trading account per key serves every product, as at OKX: spot orders
// trade its balances, margin orders ("trade_type" "margin") its cross wallet
// or the pair's isolated one, borrowing what they lack and repaying with
// what a reduce-only order brings in (on levels 3 and 4 any cross margin buy
// of a coin owed), and contracts its futures wallet. The
// balance query reports each currency summed over them:
// {"balance": {CCY: {"total", "free", "crossedLiab", "isoLiab", "unrealisedPnl"}}}.
//
// OKX's meaning of a placement: a spot or margin market buy's "sz" is its
// value in the quote currency, a market sell's and a limit order's a coin
// amount, a contract's "sz" sheets. "tdMode" must fit the account level
// (1 trades spot in "cash" only, 2 spot in "cash" and margin in "cross" or
// "isolated", 3 and 4 everything in "cross" or "isolated"); a contract's
// "posSide" must fit the position mode ("net" or none one-way, "long" or
// "short" hedge); "reduceOnly" counts on margin and on one-way contracts;
// cross margin in spot and futures mode (level 2) names its "ccy", as its
// whole-position close does;
// "clOrdId" is 1 to 32 letters and digits and "tag" 1 to 16. A refusal
// comes back with the relay's code and OKX's message.
//
// Positions: {"positions": [...]} of the requested instrument type, narrowed
// to the forwarded "symbolFilter"; a contract row is {"symbol", "side"
// ("both", "long" or "short"), "marginType", "total" (signed one-way),
// "free", "leverage", "averagePrice"}, a margin row {"symbol", "marginType",
// "ccy", "liabCurrency", "total", "free", "averagePrice", "liab"}: a loan
// of the quote currency is a long, one of the coin a short. The account
// configuration is {"info": [{"acctLv", "posMode"}]}, leverage {"info":
// [{"side", "leverage"}]}, the largest sizes {"info": [{"symbol", "maxBuy",
// "maxSell"}]} (coins for spot and margin, sheets for contracts) and
// {"info": [{"symbol", "availBuy", "availSell"}]}, funding {SYMBOL:
// {"fundRate", "fundTime"}}.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/number_util.h"
#include "lib/value_text.h"
#include "support/sim_exchange.h"
#include "support/sim_wire.h"

namespace support {

namespace {

using lib::Json;
using namespace sim_wire;

constexpr const char* MARKET = "okex";
constexpr double EPSILON = 1e-12;
const std::string ACCOUNT_MODE = "You can't complete this request under your current account mode.";

const Json& send_data(const Json& payload) { return member_of(payload, "send_data"); }
const Json& forward(const Json& payload) { return member_of(send_data(payload), "forward"); }
std::string trade_type(const Json& payload) { return text_of(member_of(payload, "trade_type")); }
bool is_margin(const Json& payload) { return trade_type(payload) == "margin"; }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

double floor_to(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::floor(value * scale + 1e-9) / scale;
}

double ceil_to(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::ceil(value * scale - 1e-9) / scale;
}

bool flag_of(const Json& value) { return value == true || value == "true"; }

// 1 to `most` ASCII letters and digits.
bool alphanumeric(const std::string& text, std::size_t most) {
  if (text.empty() || text.size() > most) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

SimError parameter_error(const char* name) { return SimError{304, std::string("Parameter ") + name + " error"}; }

// The contract product an instrument type or a client's trade type names; empty for spot and margin.
std::string contract_type(const Json& payload) {
  const std::string inst_type = text_of(member_of(call_params(payload), "instType"));
  if (inst_type == "SWAP") return "swap";
  if (inst_type == "FUTURES") return "future";
  if (!inst_type.empty()) return "";
  const std::string type = trade_type(payload);
  return type == "swap" || type == "future" ? type : "";
}

// The instrument a request names: a contract's for the contract products, else the spot pair.
SimPair pair_of(const SimExchange& exchange, const Json& payload, const std::string& inst_id) {
  const bool contract = !contract_type(payload).empty();
  std::optional<SimPair> found =
      contract ? exchange.contract_by_symbol(MARKET, inst_id) : exchange.pair_by_symbol(MARKET, inst_id);
  if (!found) {
    const std::string dbkey = text_of(member_of(member_of(send_data(payload), "orders"), "dbkey"));
    found = exchange.pair(dbkey);
  }
  if (!found) throw SimError{10018, "Instrument ID does not exist."};
  return *found;
}

SimPair pair_of(const SimExchange& exchange, const Json& payload) {
  return pair_of(exchange, payload, text_of(member_of(call_params(payload), "instId")));
}

std::string key_account(const SimExchange& exchange, const Json& payload) {
  return exchange.account_of(member_of(payload, "api_key_id"));
}

// Where a request's orders live: the key's account, or on the margin client
// the cross wallet and then the pair's isolated one.
std::vector<std::string> order_accounts(const SimExchange& exchange, const Json& payload, const SimPair& pair) {
  const std::string account = key_account(exchange, payload);
  if (!is_margin(payload)) return {account};
  return {SimExchange::margin_wallet(account), SimExchange::margin_wallet(account, pair.symbol)};
}

double units_of(const SimPair& pair) { return pair.is_contract() ? pair.contract_value : 1.0; }

template <class Find>
SimOrder first_found(const std::vector<std::string>& accounts, Find find) {
  for (std::size_t i = 0; i + 1 < accounts.size(); ++i) {
    try {
      return find(accounts[i]);
    } catch (const SimError&) {
    }
  }
  return find(accounts.back());
}

// ---- orders

// The sim's kind of an OKX order type.
std::string kind_of(const std::string& ord_type) {
  if (ord_type == "limit") return "limit";
  // Immediate-or-cancel: a limit whose unfilled rest is dropped at once.
  if (ord_type == "ioc") return "limit";
  if (ord_type == "post_only") return "limit_maker";
  if (ord_type == "market") return "market";
  throw parameter_error("ordType");
}

void check_trade_mode(const SimPair& pair, bool margin, const std::string& td_mode, int level) {
  if (td_mode != "cash" && td_mode != "cross" && td_mode != "isolated") throw parameter_error("tdMode");
  if (pair.is_contract() || margin) {
    if (level == 1) throw SimError{304, ACCOUNT_MODE};
    if (td_mode == "cash") throw parameter_error("tdMode");
    return;
  }
  // Spot: cash below multi-currency margin, cross from it on.
  if ((level <= 2) != (td_mode == "cash")) throw SimError{304, ACCOUNT_MODE};
}

std::string position_side_of(const Json& value) {
  const std::string side = text_of(value);
  if (side.empty() || side == "net") return "both";
  if (side == "long" || side == "short") return side;
  throw parameter_error("posSide");
}

Json create_order(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = key_account(exchange, payload);
  const bool margin = is_margin(payload) && !pair.is_contract();
  const std::string td_mode = text_of(member_of(body, "tdMode"));
  check_trade_mode(pair, margin, td_mode, exchange.account_level(account));

  SimPlacement placement;
  placement.identifier = pair.identifier;
  placement.side = text_of(member_of(body, "side"));
  if (placement.side != "buy" && placement.side != "sell") throw parameter_error("side");
  placement.type = kind_of(text_of(member_of(body, "ordType")));
  const std::optional<double> size = number_of(member_of(body, "sz"));
  if (!size || !(*size > 0)) throw parameter_error("sz");
  if (placement.type != "market") {
    placement.price = number_of(member_of(body, "px"));
    if (!placement.price) throw parameter_error("px");
  }
  const Json& client_id = member_of(body, "clOrdId");
  if (!client_id.is_null() && !alphanumeric(text_of(client_id), 32)) throw parameter_error("clOrdId");
  const Json& tag = member_of(body, "tag");
  if (!tag.is_null() && !alphanumeric(text_of(tag), 16)) throw parameter_error("tag");
  placement.client_id = text_of(client_id);
  const bool reduce_only = flag_of(member_of(body, "reduceOnly"));

  if (pair.is_contract()) {
    placement.account = account;
    placement.amount = size;
    placement.position_side = position_side_of(member_of(body, "posSide"));
    // Hedge sides close by their side; the flag counts one-way only.
    placement.reduce_only = reduce_only && !exchange.hedge_mode(account);
    exchange.set_isolated(pair.identifier, td_mode == "isolated", account);
  } else {
    // A market buy is sized by what it spends unless told the coin amount.
    const bool by_value = placement.type == "market" && placement.side == "buy" &&
                          text_of(member_of(body, "tgtCcy")) != "base_ccy";
    if (by_value) {
      placement.quote_amount = size;
    } else {
      placement.amount = size;
    }
    if (margin) {
      // Cross margin in spot and futures mode names the currency it borrows in.
      if (td_mode == "cross" && exchange.account_level(account) == 2 && text_of(member_of(body, "ccy")).empty()) {
        throw parameter_error("ccy");
      }
      placement.account = td_mode == "isolated" ? SimExchange::margin_wallet(account, pair.symbol)
                                                : SimExchange::margin_wallet(account);
      // On a multi-currency account (levels 3 and 4) a cross margin buy of a
      // coin the wallet owes goes to the debt: the account nets the coin's
      // balance against its liability.
      bool repays = reduce_only;
      if (!repays && td_mode == "cross" && placement.side == "buy" && exchange.account_level(account) >= 3) {
        const SimMarginAsset owed = exchange.margin_asset(pair.coin, account);
        repays = owed.borrowed + owed.interest > EPSILON;
      }
      placement.side_effect = repays ? "AUTO_REPAY" : "MARGIN_BUY";
    } else {
      placement.account = account;
    }
  }
  SimOrder placed = exchange.place(placement);
  // An IOC fills what the book allows at once and drops the rest.
  if (text_of(member_of(body, "ordType")) == "ioc" && placed.is_open()) placed = exchange.cancel(placed.account, placed.id);
  return order_record(placed, units_of(pair));
}

// The public ticker of an instrument: {"data": [{"instId", "last"}]}; an
// instrument not listed or not priced has no row.
Json ticker(SimExchange& exchange, const Json& payload) {
  const std::string inst_id = text_of(member_of(member_of(member_of(payload, "sign_data"), "params"), "instId"));
  Json rows = Json::array();
  std::optional<SimPair> found = exchange.contract_by_symbol(MARKET, inst_id);
  if (!found) found = exchange.pair_by_symbol(MARKET, inst_id);
  if (found) {
    if (const std::optional<double> last = exchange.price(found->identifier)) {
      rows.push_back(Json{{"instId", inst_id}, {"last", lib::value_text::str(Json(*last))}});
    }
  }
  return Json{{"data", std::move(rows)}};
}

Json get_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::int64_t id = order_id_of(member_of(call_params(payload), "ordId"));
  const SimOrder order = first_found(order_accounts(exchange, payload, pair),
                                     [&](const std::string& account) { return exchange.find_order(account, id); });
  return one_order(order, units_of(pair));
}

Json get_order_by_client_id(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::string client_id = text_of(member_of(call_params(payload), "clOrdId"));
  const SimOrder order = first_found(order_accounts(exchange, payload, pair), [&](const std::string& account) {
    return exchange.find_order_by_client_id(account, client_id);
  });
  return one_order(order, units_of(pair));
}

Json orders(SimExchange& exchange, const Json& payload, bool open_only) {
  const SimPair pair = pair_of(exchange, payload);
  std::vector<SimOrder> found;
  for (const std::string& account : order_accounts(exchange, payload, pair)) {
    for (SimOrder& order : exchange.account_orders(account, pair.identifier, open_only)) found.push_back(std::move(order));
  }
  std::sort(found.begin(), found.end(), [](const SimOrder& a, const SimOrder& b) { return a.id < b.id; });
  return order_list(found, units_of(pair));
}

Json open_orders(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, true); }
Json all_orders(SimExchange& exchange, const Json& payload) { return orders(exchange, payload, false); }

Json cancel_order(SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  const std::int64_t id = order_id_of(member_of(call_params(payload), "ordId"));
  const SimOrder order = first_found(order_accounts(exchange, payload, pair),
                                     [&](const std::string& account) { return exchange.cancel(account, id); });
  return one_order(order, units_of(pair));
}

std::vector<SimFill> pair_fills(const SimExchange& exchange, const Json& payload, const SimPair& pair,
                                std::optional<std::int64_t> order_id, std::optional<std::int64_t> from_id) {
  std::vector<SimFill> fills;
  for (const std::string& account : order_accounts(exchange, payload, pair)) {
    for (SimFill& fill : exchange.account_fills(account, pair.identifier, order_id, from_id)) {
      fills.push_back(std::move(fill));
    }
  }
  std::sort(fills.begin(), fills.end(), [](const SimFill& a, const SimFill& b) { return a.id < b.id; });
  return fills;
}

Json order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  std::optional<std::int64_t> order_id;
  if (!member_of(params, "ordId").is_null()) order_id = order_id_of(member_of(params, "ordId"));
  return fill_reply(pair.identifier, pair_fills(exchange, payload, pair, order_id, std::nullopt));
}

// The host keeps the page of fills newer than "before"; the engine only moves its cursor on.
Json cache_order_trade(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  std::optional<std::int64_t> after;
  if (!member_of(params, "before").is_null()) after = order_id_of(member_of(params, "before")) + 1;
  std::vector<SimFill> fills = pair_fills(exchange, payload, pair, std::nullopt, after);
  const std::optional<double> limit = number_of(member_of(params, "limit"));
  if (limit && *limit >= 0 && fills.size() > static_cast<std::size_t>(*limit)) {
    fills.resize(static_cast<std::size_t>(*limit));
  }
  Json reply = Json::object();
  reply["count"] = fills.size();
  // A fill is its own bill here: the bill and trade ids are one.
  reply["endId"] = fills.empty() ? std::string() : std::to_string(fills.back().id);
  reply["endTradeId"] = fills.empty() ? Json(nullptr) : Json(std::to_string(fills.back().id));
  return reply;
}

// Closes the whole position at market: a contract's side, or what a margin
// wallet of the pair borrowed.
Json position_close(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = key_account(exchange, payload);
  const std::string mode = text_of(member_of(body, "mgnMode"));
  if (mode != "cross" && mode != "isolated") throw parameter_error("mgnMode");
  const Json& tag = member_of(body, "tag");
  if (!tag.is_null() && !alphanumeric(text_of(tag), 16)) throw parameter_error("tag");
  SimPlacement placement;
  placement.identifier = pair.identifier;
  placement.type = "market";
  if (pair.is_contract()) {
    placement.account = account;
    placement.position_side = position_side_of(member_of(body, "posSide"));
    if (exchange.hedge_mode(account) != (placement.position_side != "both")) throw parameter_error("posSide");
    const double size = exchange.position(pair.identifier, placement.position_side, account).size;
    if (std::fabs(size) < EPSILON) throw SimError{304, "Position does not exist."};
    const bool long_side = placement.position_side == "long" || (placement.position_side == "both" && size > 0);
    placement.side = long_side ? "sell" : "buy";
    placement.amount = std::fabs(size);
    placement.reduce_only = placement.position_side == "both";
  } else {
    if (mode == "cross" && exchange.account_level(account) == 2 && text_of(member_of(body, "ccy")).empty()) {
      throw parameter_error("ccy");
    }
    placement.account = mode == "isolated" ? SimExchange::margin_wallet(account, pair.symbol)
                                           : SimExchange::margin_wallet(account);
    const std::string wallet_key = mode == "isolated" ? pair.symbol : "";
    const SimMarginAsset coin = exchange.margin_asset(pair.coin, account, wallet_key);
    const SimMarginAsset quote = exchange.margin_asset(pair.currency, account, wallet_key);
    placement.side_effect = "AUTO_REPAY";
    if (coin.borrowed + coin.interest > EPSILON) {
      // Enough to repay what is owed once the fee is taken from the coins bought.
      placement.side = "buy";
      placement.amount = ceil_to((coin.borrowed + coin.interest) / (1 - pair.taker_fee), pair.amount_precision);
    } else if (quote.borrowed + quote.interest > EPSILON && coin.free > EPSILON) {
      placement.side = "sell";
      placement.amount = floor_to(coin.free, pair.amount_precision);
    } else {
      throw SimError{304, "Position does not exist."};
    }
  }
  exchange.place(placement);
  return Json{{"instId", pair.symbol}, {"posSide", text_of(member_of(body, "posSide"))}};
}

// ---- account

// Each currency over the key's spot balances, margin wallets and futures wallet.
Json balance(SimExchange& exchange, const Json& payload) {
  const std::string account = key_account(exchange, payload);
  std::vector<std::string> wanted;
  for (const std::string& coin : split(text_of(member_of(forward(payload), "coin")))) wanted.push_back(upper(coin));
  const std::map<std::string, SimBalance> spot = exchange.balances(account);
  const std::vector<std::string> futures = exchange.futures_assets(account);
  const std::vector<SimPair> pairs = exchange.pairs(MARKET);
  if (wanted.empty()) {
    for (const auto& [asset, held] : spot) wanted.push_back(asset);
    for (const std::string& asset : futures) wanted.push_back(asset);
    for (const SimPair& pair : pairs) {
      wanted.push_back(pair.coin);
      wanted.push_back(pair.currency);
    }
  }
  Json assets = Json::object();
  for (const std::string& asset : wanted) {
    if (assets.contains(asset)) continue;
    bool held = false;
    double total = 0, free = 0, crossed = 0, isolated = 0, unrealised = 0;
    if (auto found = spot.find(asset); found != spot.end()) {
      held = true;
      total += found->second.total;
      free += found->second.free;
    }
    const SimMarginAsset cross = exchange.margin_asset(asset, account);
    total += cross.total;
    free += cross.free;
    crossed = cross.borrowed + cross.interest;
    held = held || std::fabs(cross.total) > EPSILON || crossed > EPSILON;
    for (const SimPair& pair : pairs) {
      if (pair.is_contract() || (pair.coin != asset && pair.currency != asset)) continue;
      const SimMarginAsset own = exchange.margin_asset(asset, account, pair.symbol);
      total += own.total;
      free += own.free;
      isolated += own.borrowed + own.interest;
      held = held || std::fabs(own.total) > EPSILON || own.borrowed > EPSILON;
    }
    if (std::find(futures.begin(), futures.end(), asset) != futures.end()) {
      const SimMargin wallet = exchange.margin(asset, account);
      held = true;
      total += wallet.wallet + wallet.unrealized;
      free += wallet.available;
      unrealised = wallet.unrealized;
    }
    if (!held) continue;
    assets[asset] = Json{{"total", total},
                         {"free", free},
                         {"crossedLiab", crossed},
                         {"isoLiab", isolated},
                         {"unrealisedPnl", unrealised}};
  }
  return Json{{"balance", std::move(assets)}};
}

std::vector<std::string> symbol_filter(const Json& payload) {
  return split(text_of(member_of(forward(payload), "symbolFilter")));
}

bool filtered_in(const std::vector<std::string>& filter, const std::string& symbol) {
  return filter.empty() || std::find(filter.begin(), filter.end(), upper(symbol)) != filter.end();
}

Json margin_row(const SimPair& pair, const char* mode, const std::string& liab_ccy, double total, double free,
                double liab) {
  return Json{{"symbol", pair.symbol}, {"marginType", mode}, {"ccy", pair.currency}, {"liabCurrency", liab_ccy},
              {"total", total},      {"free", free},       {"averagePrice", 0},    {"liab", liab}};
}

Json position(SimExchange& exchange, const Json& payload) {
  const std::string account = key_account(exchange, payload);
  const std::string inst_type = text_of(member_of(call_params(payload), "instType"));
  const std::vector<std::string> filter = symbol_filter(payload);
  Json rows = Json::array();
  if (inst_type == "MARGIN") {
    for (const SimPair& pair : exchange.pairs(MARKET)) {
      if (pair.is_contract() || !filtered_in(filter, pair.symbol)) continue;
      for (const char* mode : {"cross", "isolated"}) {
        const std::string wallet_key = std::string(mode) == "isolated" ? pair.symbol : "";
        const SimMarginAsset coin = exchange.margin_asset(pair.coin, account, wallet_key);
        const SimMarginAsset quote = exchange.margin_asset(pair.currency, account, wallet_key);
        const double coin_owed = coin.borrowed + coin.interest;
        const double quote_owed = quote.borrowed + quote.interest;
        if (quote_owed > EPSILON) rows.push_back(margin_row(pair, mode, pair.currency, coin.total, coin.free, quote_owed));
        if (coin_owed > EPSILON) rows.push_back(margin_row(pair, mode, pair.coin, -coin_owed, -coin_owed, coin_owed));
      }
    }
    return Json{{"positions", std::move(rows)}};
  }
  const std::string product = inst_type == "FUTURES" ? "future" : "swap";
  for (const SimPositionEntry& entry : exchange.positions(account)) {
    const std::optional<SimPair> pair = exchange.pair(entry.identifier);
    if (!pair || pair->market != MARKET || pair->trade_type != product || !filtered_in(filter, entry.symbol)) continue;
    if (std::fabs(entry.size) < EPSILON) continue;
    rows.push_back(Json{{"symbol", entry.symbol},
                        {"side", entry.side},
                        {"marginType", exchange.isolated(entry.identifier, account) ? "isolated" : "cross"},
                        {"total", entry.size},
                        {"free", entry.free},
                        {"leverage", exchange.leverage(entry.identifier, account)},
                        {"averagePrice", entry.entry_price}});
  }
  return Json{{"positions", std::move(rows)}};
}

Json account_config(SimExchange& exchange, const Json& payload) {
  const std::string account = key_account(exchange, payload);
  Json row = Json{{"acctLv", std::to_string(exchange.account_level(account))},
                  {"posMode", exchange.hedge_mode(account) ? "long_short_mode" : "net_mode"}};
  return Json{{"info", Json::array({std::move(row)})}};
}

Json broker_info(SimExchange& exchange, const Json&) { return Json{{"brokerid", exchange.options().okex_broker_id}}; }

// By instrument for spot and margin, by underlying for contracts.
Json trade_fee(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  if (member_of(params, "uly").is_null()) return trade_fee_reply(pair_of(exchange, payload));
  const std::string underlying = text_of(member_of(params, "uly"));
  const std::string product = contract_type(payload);
  Json items = Json::array();
  for (const SimPair& pair : exchange.pairs(MARKET)) {
    if (pair.trade_type == product && pair.underlying == underlying) items.push_back(trade_fee_item(pair));
  }
  if (items.empty()) throw SimError{10018, "Instrument ID does not exist."};
  return Json{{"info", std::move(items)}};
}

SimPair contract_of(const SimExchange& exchange, const Json& payload) {
  const SimPair pair = pair_of(exchange, payload);
  if (!pair.is_contract()) throw SimError{10018, "Instrument ID does not exist."};
  return pair;
}

Json leverage(SimExchange& exchange, const Json& payload) {
  const SimPair pair = contract_of(exchange, payload);
  const std::string account = key_account(exchange, payload);
  const int held = exchange.leverage(pair.identifier, account);
  const std::string mode = text_of(member_of(call_params(payload), "mgnMode"));
  if (mode != "cross" && mode != "isolated") throw parameter_error("mgnMode");
  Json entries = Json::array();
  const std::vector<std::string> sides =
      exchange.hedge_mode(account) ? std::vector<std::string>{"long", "short"} : std::vector<std::string>{"both"};
  for (const std::string& side : sides) {
    entries.push_back(Json{{"instId", pair.symbol}, {"mgnMode", mode}, {"side", side}, {"leverage", held}});
  }
  return Json{{"info", std::move(entries)}};
}

Json adjust_leverage(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const SimPair pair = contract_of(exchange, payload);
  const std::string mode = text_of(member_of(body, "mgnMode"));
  if (mode != "cross" && mode != "isolated") throw parameter_error("mgnMode");
  const std::optional<std::int64_t> wanted = lib::number_util::parse_int(member_of(body, "lever"));
  if (!wanted) throw parameter_error("lever");
  const std::string account = key_account(exchange, payload);
  exchange.set_leverage(pair.identifier, static_cast<int>(*wanted), account);
  return Json{{"instId", pair.symbol},
              {"lever", std::to_string(exchange.leverage(pair.identifier, account))},
              {"mgnMode", mode},
              {"posSide", text_of(member_of(body, "posSide"))}};
}

// The price a size is counted at: the query's, else the last trade.
double size_price(const SimExchange& exchange, const SimPair& pair, const Json& params) {
  const std::optional<double> asked = number_of(member_of(params, "px"));
  const double price = asked.value_or(exchange.price(pair.identifier).value_or(0));
  if (!(price > 0)) throw parameter_error("px");
  return price;
}

Json size_row(const SimPair& pair, const char* buy_key, double buy, const char* sell_key, double sell) {
  Json row = Json{{"symbol", pair.symbol}, {"ccy", pair.currency}};
  row[buy_key] = buy;
  row[sell_key] = sell;
  return Json{{"info", Json::array({std::move(row)})}};
}

// The largest order now: coins on spot and margin (a margin wallet counting
// what it may still borrow), sheets on contracts, where a one-way sell also
// closes a long and a buy a short.
Json max_size(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = key_account(exchange, payload);
  const double price = size_price(exchange, pair, params);
  const std::string mode = text_of(member_of(params, "tdMode"));
  if (pair.is_contract()) {
    const double available = std::max(0.0, exchange.margin(pair.currency, account).available);
    const double opens = floor_to(available * exchange.leverage(pair.identifier, account) /
                                      (price * pair.contract_value),
                                  pair.amount_precision);
    double buy = opens, sell = opens;
    if (!exchange.hedge_mode(account)) {
      const double held = exchange.position(pair.identifier, "both", account).size;
      buy += std::max(0.0, -held);
      sell += std::max(0.0, held);
    }
    return size_row(pair, "maxBuy", buy, "maxSell", sell);
  }
  double quote = 0, coin = 0;
  if (mode == "cross" || mode == "isolated") {
    const std::string wallet_key = mode == "isolated" ? pair.symbol : "";
    quote = exchange.margin_asset(pair.currency, account, wallet_key).free +
            exchange.max_borrowable(pair.currency, account, wallet_key);
    coin = exchange.margin_asset(pair.coin, account, wallet_key).free +
           exchange.max_borrowable(pair.coin, account, wallet_key);
  } else {
    quote = exchange.balance(pair.currency, account).free;
    coin = exchange.balance(pair.coin, account).free;
  }
  return size_row(pair, "maxBuy", floor_to(quote / price, pair.amount_precision), "maxSell",
                  floor_to(coin, pair.amount_precision));
}

// What is free to trade: the quote currency to buy and the coin to sell on
// spot and margin, the margin left in the settlement currency on contracts.
Json max_free_size(SimExchange& exchange, const Json& payload) {
  const Json& params = call_params(payload);
  const SimPair pair = pair_of(exchange, payload);
  const std::string account = key_account(exchange, payload);
  const std::string mode = text_of(member_of(params, "tdMode"));
  if (pair.is_contract()) {
    const double available = std::max(0.0, exchange.margin(pair.currency, account).available);
    return size_row(pair, "availBuy", available, "availSell", available);
  }
  if (mode == "cross" || mode == "isolated") {
    const std::string wallet_key = mode == "isolated" ? pair.symbol : "";
    return size_row(pair, "availBuy", exchange.margin_asset(pair.currency, account, wallet_key).free, "availSell",
                    exchange.margin_asset(pair.coin, account, wallet_key).free);
  }
  return size_row(pair, "availBuy", exchange.balance(pair.currency, account).free, "availSell",
                  exchange.balance(pair.coin, account).free);
}

// Public: the instrument comes only as the form text of the forwarded query.
Json fund_ratio(SimExchange& exchange, const Json& payload) {
  const std::string query = text_of(member_of(forward(payload), "params"));
  const std::string prefix = "instId=";
  const std::string symbol = query.rfind(prefix, 0) == 0 ? query.substr(prefix.size()) : std::string();
  const std::optional<SimPair> pair = exchange.contract_by_symbol(MARKET, symbol);
  if (!pair || pair->trade_type != "swap") throw SimError{10018, "Instrument ID does not exist."};
  Json reply = Json::object();
  reply[pair->symbol] = Json{{"fundRate", pair->funding_rate}, {"fundTime", exchange.next_funding_time(*pair)}};
  return reply;
}

// No funding is paid here, so the bills hold none.
Json fund_details(SimExchange&, const Json&) { return Json{{"lists", Json::array()}}; }

}  // namespace

std::vector<SimRoute> sim_okex_routes() {
  return {
      route("/okex/v6/createOrder", "createOrder", create_order),
      route("/okex/v6/getTicker", "getTicker", ticker),
      route("/okex/v6/orderDetails", "getOrder", get_order),
      route("/okex/v6/orderDetailsByClientId", "getOrderByClientId", get_order_by_client_id),
      route("/okex/v6/openOrders", "getOpenOrders", open_orders),
      route("/okex/v6/orders", "getOrders", all_orders),
      route("/okex/v6/orderTrade", "orderTrade", order_trade),
      route("/okex/v6/cacheOrderTrade", "cacheOrderTrade", cache_order_trade),
      route("/okex/v6/cancelOrder", "cancelOrder", cancel_order),
      route("/okex/v6/positionClose", "positionClose", position_close),
      route("/okex/v6/balance", "balance", balance),
      route("/okex/v6/position", "position", position),
      route("/okex/v6/account", "accountConfig", account_config),
      route("/okex/v6/getBrokerInfo", "brokerInfo", broker_info),
      route("/okex/v6/getTradeFee", "getTradeFee", trade_fee),
      route("/okex/v6/leverage", "leverage", leverage),
      route("/okex/v6/adjustLeverage", "adjustLeverage", adjust_leverage),
      route("/okex/v6/getMaxSize", "maxSize", max_size),
      route("/okex/v6/getMaxFreeSize", "maxFreeSize", max_free_size),
      route("/okex/v6/getFundRatio", "getFundRatio", fund_ratio),
      route("/okex/v6/fundDetails", "fundDetails", fund_details),
  };
}

}  // namespace support
