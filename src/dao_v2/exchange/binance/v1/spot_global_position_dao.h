// The account position monitor of a Binance spot account: the holdings of
// the common spot monitor, priced from the relay's candles of each coin's
// USDT pair and sold on that pair.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/global_position_dao.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"

namespace dao_v2::exchange::binance::v1::spot_global_position_dao {

using ::dao_v2::common::global_position_dao::SpotHoldingsMonitor;
using ::dao_v2::common::global_position_dao::SpotSale;
using lib::Json;

inline constexpr const char* DEFAULT_IDENTIFIER = "btcusdt:binance";

class BinanceSpotGlobalPositionDao : public SpotHoldingsMonitor {
 public:
  using SpotHoldingsMonitor::SpotHoldingsMonitor;
  using Spot = ::exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;

  std::string class_name() const override { return "BinanceSpotGlobalPositionDao"; }
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<std::map<std::string, double>>> server_avg_prices() override;
  asio::awaitable<Json> balance_reply(const std::map<std::string, double>& coins) override;
  asio::awaitable<Json> send_relay(Json request) override;
  // The coin's USDT pair: "btcusdt:binance".
  std::string db_key(const std::string& coin) const override;
  std::string trade_mode() const override { return "cash"; }
  asio::awaitable<Json> send_sale(std::string coin, SpotSale sale, double price) override;

  // The pair identifier the client is built on: the factory's symbol, else DEFAULT_IDENTIFIER.
  std::optional<std::string> symbol;
  std::shared_ptr<Spot> exchange;
};

}  // namespace dao_v2::exchange::binance::v1::spot_global_position_dao
