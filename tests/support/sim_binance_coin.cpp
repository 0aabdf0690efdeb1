// The relay's Binance COIN-M futures dialect over the simulated exchange.
// Requests come as the COIN-M request client completes them (relay paths
// under /binance/coin/v6, "trade_type" "coin") and are about inverse pairs
// (SimPair::inverse): sheets of a fixed quote value, margin, fees and profit
// in the coin. Orders, fills, fees, the position mode, leverage changes, the
// margin type and funding are answered as USD-M answers them
// (sim_binance_wire::future_routes); what COIN-M writes its own way:
// - the wallet {"balance": {asset: {"total", "free"}}, "total": {...}} with
//   the totals of the one coin asked (the "coin" hint), none when several are;
// - the positions {"positions": [{"symbol", "side", "total", "free",
//   "averagePrice", "leverage", "marginType"}]} of every inverse pair (those
//   asked by the "symbol" hint), each side of the account's mode listed even
//   when empty, since COIN-M has no leverage query and its readers learn the
//   leverage and the margin type from these records.
// The account's wallet transfer (MAIN_CMFUTURE, CMFUTURE_MAIN and the USD-M
// pair of them) moves an asset between the spot balance and the futures
// wallet, which is one wallet per asset here for both futures products.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "support/sim_binance_wire.h"
#include "support/sim_exchange.h"

namespace support {

namespace {

using exchange_v2::binance::v1::binance_v1_base::member;
using lib::Json;
using namespace sim_binance_wire;

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The upper-case names of a forwarded hint ("eth,btc"); none when not given.
std::vector<std::string> hinted(const Json& payload, const char* key) {
  std::vector<std::string> names = split(text_of(member(member(member(payload, "send_data"), "forward"), key)));
  for (std::string& name : names) name = upper(name);
  return names;
}

Json balance(SimExchange& exchange, const Json& payload) {
  const std::vector<std::string> coins = hinted(payload, "coin");
  const std::string totals = coins.size() == 1 ? coins.front() : std::string();
  return futures_wallet_reply(exchange, account_of(exchange, payload), "", totals);
}

Json position(SimExchange& exchange, const Json& payload) {
  const std::string account = account_of(exchange, payload);
  const std::vector<std::string> symbols = hinted(payload, "symbol");
  const std::vector<SimPositionEntry> held = exchange.positions(account);
  const std::vector<std::string> sides =
      exchange.hedge_mode(account) ? std::vector<std::string>{"long", "short"} : std::vector<std::string>{"both"};
  Json list = Json::array();
  for (const SimPair& pair : exchange.pairs("binance")) {
    if (!pair.inverse || !pair.is_contract()) continue;
    if (!symbols.empty() && std::find(symbols.begin(), symbols.end(), upper(pair.symbol)) == symbols.end()) continue;
    for (const std::string& side : sides) {
      SimPositionEntry entry{pair.identifier, pair.symbol, side, 0, 0, 0};
      for (const SimPositionEntry& one : held) {
        if (one.identifier == pair.identifier && one.side == side) entry = one;
      }
      Json record = position_entry(entry);
      record["leverage"] = exchange.leverage(pair.identifier, account);
      record["marginType"] = exchange.isolated(pair.identifier, account) ? "isolated" : "cross";
      list.push_back(std::move(record));
    }
  }
  return Json{{"positions", std::move(list)}};
}

// Into the futures wallet from spot, or back; refused beyond the spot free
// balance or the wallet's available margin, as the venue does.
Json transfer(SimExchange& exchange, const Json& payload) {
  const Json& body = call_params(payload);
  const std::string asset = upper(text_of(member_of(body, "asset")));
  const std::optional<double> amount = number_of(member_of(body, "amount"));
  const std::string type = text_of(member_of(body, "type"));
  if (asset.empty()) throw SimError{10016, "Mandatory parameter 'asset' was not sent."};
  if (!amount || !(*amount > 0)) throw SimError{10016, "Mandatory parameter 'amount' was not sent."};
  const bool to_futures = type == "MAIN_CMFUTURE" || type == "MAIN_UMFUTURE";
  if (!to_futures && type != "CMFUTURE_MAIN" && type != "UMFUTURE_MAIN") {
    throw SimError{304, "This transfer type is not served: " + type};
  }
  const std::string account = account_of(exchange, payload);
  const SimBalance spot = exchange.balance(asset, account);
  const SimMargin futures = exchange.margin(asset, account);
  constexpr double slack = 1e-12;
  if (to_futures) {
    if (*amount > spot.free + slack) throw SimError{10006, "Balance not sufficient."};
    exchange.set_balance(asset, spot.total - *amount, account);
    exchange.set_futures_balance(asset, futures.wallet + *amount, account);
  } else {
    if (*amount > futures.available + slack) throw SimError{10006, "Balance not sufficient."};
    exchange.set_futures_balance(asset, futures.wallet - *amount, account);
    exchange.set_balance(asset, spot.total + *amount, account);
  }
  return Json{{"tranId", exchange.now_ms()}};
}

}  // namespace

std::vector<SimRoute> sim_binance_coin_routes() {
  std::vector<SimRoute> routes = sim_binance_wire::future_routes("/binance/coin/v6/");
  routes.push_back(route("/binance/coin/v6/balance", "balance", balance));
  routes.push_back(route("/binance/coin/v6/position", "position", position));
  routes.push_back(route("/binance/v6/transfer", "transfer", transfer));
  return routes;
}

}  // namespace support
