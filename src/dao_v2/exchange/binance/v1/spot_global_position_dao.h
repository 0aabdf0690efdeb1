// The account position monitor of a Binance spot account: every coin the
// relay reports an average cost for and the account holds is one long
// position, worth (last price - average cost) x amount. A close sells the
// coin with one IOC limit 0.1 % below its last price; an amount or value
// under the pair's minimum is skipped as dust.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/global_position_dao.h"
#include "exchange_v2/binance/v1/binance_v1_spot.h"

namespace dao_v2::exchange::binance::v1::spot_global_position_dao {

using ::dao_v2::common::global_position_dao::GlobalPositionDao;
using lib::Json;

inline constexpr const char* DEFAULT_IDENTIFIER = "btcusdt:binance";

class BinanceSpotGlobalPositionDao : public GlobalPositionDao {
 public:
  using GlobalPositionDao::GlobalPositionDao;
  using Spot = ::exchange_v2::binance::v1::binance_v1_spot::BinanceSpot;

  std::string class_name() const override { return "BinanceSpotGlobalPositionDao"; }
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override;
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override;
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string margin_type) override;
  asio::awaitable<bool> update_positions() override;

  // Coin -> average cost in USDT as the relay reports it for the user and
  // key; none when the request failed.
  asio::awaitable<std::optional<std::map<std::string, double>>> server_avg_prices();
  // Coin -> amount held (above 0) of `coins`; none when the request failed.
  asio::awaitable<std::optional<std::map<std::string, double>>> coins_balance(std::map<std::string, double> coins);
  // The last price of `coin` against USDT; none without a positive one.
  asio::awaitable<std::optional<double>> current_price(std::string coin);
  // The coin's USDT pair: "btcusdt:binance".
  static std::string db_key(const std::string& coin);

  // The pair identifier the client is built on: the factory's symbol, else DEFAULT_IDENTIFIER.
  std::optional<std::string> symbol;
  std::shared_ptr<Spot> exchange;
};

}  // namespace dao_v2::exchange::binance::v1::spot_global_position_dao
