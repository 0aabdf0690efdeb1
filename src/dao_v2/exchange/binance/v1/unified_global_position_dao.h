// The account position monitor of a Binance portfolio-margin account: its
// USDT-margined and coin-margined futures books through one portfolio client
// of each sub-type. A coin-margined position closes through the coin-margined
// order path, and its profit counts at the coin's USDT price.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dao_v2/exchange/binance/v1/global_position_dao.h"
#include "exchange_v2/binance/v1/binance_v1_unified.h"

namespace dao_v2::exchange::binance::v1::unified_global_position_dao {

using global_position_dao::BinanceFuturesMonitor;
using lib::Json;

class BinanceUnifiedGlobalPositionDao : public BinanceFuturesMonitor {
 public:
  using BinanceFuturesMonitor::BinanceFuturesMonitor;
  using Unified = ::exchange_v2::binance::v1::binance_v1_unified::BinanceUnified;

  static constexpr const char* FIXED_IDENTIFIER = "ethswapusdt:binance";
  static constexpr const char* FIXED_SYMBOL = "ETHUSDT";
  static constexpr const char* FIXED_COIN_IDENTIFIER = "ethusdperp:binance";

  std::string class_name() const override { return "BinanceUnifiedGlobalPositionDao"; }
  std::string log_data() const override { return "[统一账户全仓位DAO:BinanceUnifiedGlobalPositionDao]"; }
  asio::awaitable<bool> init() override;
  // The account summary's total when it has one; else the sum of the
  // positions' own profits, each coin-margined one at its coin's price.
  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override;
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override;
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string margin_type) override;
  asio::awaitable<bool> update_positions() override;

  std::shared_ptr<Unified> exchange;
  std::shared_ptr<Unified> coin_exchange;

 protected:
  asio::awaitable<bool> read_position_mode() override;
  std::shared_ptr<Client> usd_client() const override { return exchange; }
  std::shared_ptr<Client> coin_client() const override { return coin_exchange; }
  asio::awaitable<Json> send_close(bool coin_margined, Json params) override;

 private:
  // The position items of one book; none when the request or its reply failed.
  asio::awaitable<std::optional<Json>> book_positions(std::shared_ptr<Unified> client);
};

}  // namespace dao_v2::exchange::binance::v1::unified_global_position_dao
