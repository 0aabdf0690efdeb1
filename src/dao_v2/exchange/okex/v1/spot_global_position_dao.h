// The account position monitor of an OKX spot account: the holdings of the
// common spot monitor, priced from the relay's candles of each coin's USDT
// pair (the key the relay names with its cost) and sold on that pair in the
// trade mode the account's level allows.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/global_position_dao.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace dao_v2::exchange::okex::v1::spot_global_position_dao {

using ::dao_v2::common::global_position_dao::SpotHoldingsMonitor;
using ::dao_v2::common::global_position_dao::SpotSale;
using lib::Json;

inline constexpr const char* DEFAULT_IDENTIFIER = "btcspotusdt:okex";

class OkxSpotGlobalPositionDao : public SpotHoldingsMonitor {
 public:
  using SpotHoldingsMonitor::SpotHoldingsMonitor;
  using Client = ::exchange_v2::okex::v1::okex_v1_base::OkexBase;

  std::string class_name() const override { return "OkxSpotGlobalPositionDao"; }
  // Builds the client and reads the account's level: "cash" for levels 1
  // and 2, "cross" for 3 and 4.
  asio::awaitable<bool> init() override;
  // The relay's costs, the coins' market-data keys kept on the way.
  asio::awaitable<std::optional<std::map<std::string, double>>> server_avg_prices() override;
  asio::awaitable<Json> balance_reply(const std::map<std::string, double>& coins) override;
  asio::awaitable<Json> send_relay(Json request) override;
  // The key the relay named, else "btcusdt:okex".
  std::string db_key(const std::string& coin) const override;
  std::string trade_mode() const override { return td_mode; }
  asio::awaitable<Json> send_sale(std::string coin, SpotSale sale, double price) override;

  // The pair identifier the client is built on: the factory's symbol, else DEFAULT_IDENTIFIER.
  std::optional<std::string> symbol;
  std::shared_ptr<Client> exchange;
  std::string td_mode = "cash";

 private:
  std::map<std::string, std::string> db_keys_;
};

}  // namespace dao_v2::exchange::okex::v1::spot_global_position_dao
