#include "support/sim_binance_wire.h"

#include <optional>

#include "exchange_v2/binance/v1/binance_v1_base.h"

namespace support::sim_binance_wire {

using exchange_v2::binance::v1::binance_v1_base::member;

std::string account_of(const SimExchange& exchange, const Json& payload) {
  if (is_binance_margin_request(payload)) return sim_binance_margin_wallet(exchange, payload);
  return exchange.account_of(member(payload, "api_key_id"));
}

Json futures_wallet_reply(const SimExchange& exchange, const std::string& account, const std::string& only_asset,
                          const std::string& totals_asset) {
  Json assets = Json::object();
  for (const std::string& asset : exchange.futures_assets(account)) {
    if (!only_asset.empty() && asset != only_asset) continue;
    const SimMargin held = exchange.margin(asset, account);
    assets[asset] = Json{{"total", held.wallet}, {"free", held.available}};
  }
  Json reply{{"balance", std::move(assets)}};
  if (totals_asset.empty()) return reply;
  const SimMargin totals = exchange.margin(totals_asset, account);
  reply["total"] = Json{{"walletBalance", totals.wallet},
                        {"unrealizedProfit", totals.unrealized},
                        {"availableBalance", totals.available}};
  return reply;
}

SimPair contract_of(const SimExchange& exchange, const Json& payload, const std::string& symbol) {
  const std::string market = text_of(member(payload, "market"));
  if (std::optional<SimPair> found = exchange.contract_by_symbol(market.empty() ? "binance" : market, symbol)) {
    return *found;
  }
  const std::string dbkey = text_of(member(member(member(payload, "send_data"), "orders"), "dbkey"));
  if (std::optional<SimPair> found = exchange.pair(dbkey); found && found->is_contract()) return *found;
  throw SimError{10018, "Invalid symbol."};
}

SimPair contract_of(const SimExchange& exchange, const Json& payload) {
  return contract_of(exchange, payload, text_of(member(call_params(payload), "symbol")));
}

Json position_entry(const SimPositionEntry& entry) {
  return Json{{"symbol", entry.symbol},
              {"side", entry.side},
              {"total", entry.size},
              {"free", entry.free},
              {"averagePrice", entry.entry_price}};
}

}  // namespace support::sim_binance_wire
