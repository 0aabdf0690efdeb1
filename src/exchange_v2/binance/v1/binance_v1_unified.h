// The request client of one pair of a Binance portfolio-margin ("unified")
// account for one of its sub-types (USD-M futures, COIN-M futures or margin
// trading): order, account, position, leverage, fee and funding requests,
// each routed to the "um", "cm" or margin Binance path of the sub-type by the
// sub-type's table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace exchange_v2::binance::v1::binance_v1_unified {

using lib::Json;

// "coin" takes the COIN-M rows, "margin" the margin rows (the USD-M ones where
// margin has no path of its own), anything else the USD-M rows.
const binance_v1_base::rt::Table& unified_table(std::string_view sub_api_type);

class BinanceUnified : public common::market_streams::MarketStreams<BinanceUnified, binance_v1_base::BinanceBase> {
 public:
  // api_type: the sub-type, "usdt", "coin" or "margin", kept unchecked.
  BinanceUnified(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                 std::optional<std::string> api_key_id, std::string api_type);

  const binance_v1_base::rt::Table& operations() const override { return unified_table(sub_api_type); }
  // rate_coin (USD-M and COIN-M) or coin (margin): the wanted assets joined by ",".
  asio::awaitable<Json> get_balance(Json rate_coin = "", Json coin = nullptr) {
    return send(Op::get_balance, {{"rate_coin", rate_coin}, {"coin", coin}});
  }

  std::string sub_api_type;

  // ---- public market streams (binance_v1_unified_market.cpp) ----
  // The pair's book, ticker and trades from the shared public socket of the
  // sub-type: BinanceUsdWs ("usdt"), BinanceCoinWs ("coin") or, for "margin",
  // BinanceSpotWs with the spot streams and records. close leaves every one
  // of them (the subscriptions stay).
  void init_socket() override;
  void close() override;
  // The registry entry keeps nothing beside its subscribers.
  Json market_entry_extra() const { return Json::object(); }
  // ---- end of public market streams ----
 protected:
  // The margin sub-type trades spot pairs, so it takes the spot streams and books;
  // the futures sub-types' books name no symbol.
  MarketForm market_form() const override;
  void add_state(Json& args) const override { args["sub_api_type"] = sub_api_type; }
};

}  // namespace exchange_v2::binance::v1::binance_v1_unified
