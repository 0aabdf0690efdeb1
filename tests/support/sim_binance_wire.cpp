#include "support/sim_binance_wire.h"

#include "exchange_v2/binance/v1/binance_v1_base.h"

namespace support::sim_binance_wire {

using exchange_v2::binance::v1::binance_v1_base::member;

std::string account_of(const SimExchange& exchange, const Json& payload) {
  if (is_binance_margin_request(payload)) return sim_binance_margin_wallet(exchange, payload);
  return exchange.account_of(member(payload, "api_key_id"));
}

Json futures_wallet_reply(const SimExchange& exchange, const std::string& account, const std::string& only_asset) {
  Json assets = Json::object();
  for (const std::string& asset : exchange.futures_assets(account)) {
    if (!only_asset.empty() && asset != only_asset) continue;
    const SimMargin held = exchange.margin(asset, account);
    assets[asset] = Json{{"total", held.wallet}, {"free", held.available}};
  }
  const SimMargin usdt = exchange.margin("USDT", account);
  Json totals = Json{{"walletBalance", usdt.wallet},
                     {"unrealizedProfit", usdt.unrealized},
                     {"availableBalance", usdt.available}};
  return Json{{"balance", std::move(assets)}, {"total", std::move(totals)}};
}

}  // namespace support::sim_binance_wire
