// The account position monitor of a classic Binance futures account: the
// USD-M and the COIN-M books of one API key together, each read through one
// request client built on a fixed ETH perpetual of its book. Symbols ending
// in "USDT" are USD-M, every other symbol COIN-M.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/global_position_dao.h"
#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "exchange_v2/binance/v1/binance_v1_coin.h"
#include "exchange_v2/binance/v1/binance_v1_usd.h"

namespace dao_v2::exchange::binance::v1::global_position_dao {

using lib::Json;
using ::dao_v2::common::global_position_dao::GlobalPositionDao;

using Client = ::exchange_v2::binance::v1::binance_v1_base::BinanceBase;

// A fresh client order id of `dao` on the Binance broker tag (the spot tag
// when `spot`, else the futures tag), refreshed through `client` once stale;
// none without a tag.
asio::awaitable<std::optional<std::string>> broker_client_id(const GlobalPositionDao& dao,
                                                             std::shared_ptr<Client> client, bool spot);

// What a futures account monitor of Binance shares with its portfolio-margin
// twin: the position mode, the broker-tagged client ids, the prices of
// contracts and coins from the relay's minute candles, and the IOC close.
class BinanceFuturesMonitor : public GlobalPositionDao {
 public:
  using GlobalPositionDao::GlobalPositionDao;
  using Client = global_position_dao::Client;

  // The last minute candle's close of the contract `symbol`; none without a positive one.
  asio::awaitable<std::optional<double>> symbol_current_price(std::string symbol);
  // The USDT price of `coin` from its USDT perpetual, served from a cache for
  // PRICE_CACHE_TTL seconds; none when it could not be read.
  asio::awaitable<std::optional<double>> coin_usdt_price(std::string coin);
  // The sum of coin profits, each converted at its USDT price; none when any
  // coin's price is missing.
  asio::awaitable<std::optional<double>> coin_profits_in_usdt(std::map<std::string, double> profits);
  asio::awaitable<bool> ready_to_close() override;

  // "dual" (hedge) or "both" (one-way); none until read.
  std::optional<std::string> position_mode;

 protected:
  // Reads the position mode into position_mode; false when it could not be.
  virtual asio::awaitable<bool> read_position_mode() = 0;
  // The account configuration's mode ("dualSidePosition" true or false, as
  // flag or text) through `client`; any other answer leaves it as it was.
  asio::awaitable<bool> read_position_mode_through(std::shared_ptr<Client> client);
  // The client that prices a USD-M symbol (and every coin).
  virtual std::shared_ptr<Client> usd_client() const = 0;
  // The client that prices a COIN-M symbol.
  virtual std::shared_ptr<Client> coin_client() const = 0;
  // Sends one close order (the common fields filled) through the book of
  // `coin_margined`; the reply as the relay gives it.
  virtual asio::awaitable<Json> send_close(bool coin_margined, Json params) = 0;
  // The close of either book: price, rounding, the order's fields, the send.
  asio::awaitable<Json> close_contract(const std::string& symbol, const std::string& side, double amount,
                                       const std::string& margin_type, bool coin_margined);
  // Files one position item of the host's listing into `sides`: by its side,
  // a one-way ("both") item by the sign of its size; a size of 0 or an item
  // without a symbol is not listed. `with_free`: take the item's own
  // closable size when it has one, else the whole size.
  static void file_position(Json& sides, const Json& item, bool with_free);

 private:
  struct CachedPrice {
    double price = 0;
    double time = 0;
  };
  std::map<std::string, CachedPrice> price_cache_;
};

class BinanceGlobalPositionDao : public BinanceFuturesMonitor {
 public:
  using BinanceFuturesMonitor::BinanceFuturesMonitor;
  using Usd = ::exchange_v2::binance::v1::binance_v1_usd::BinanceUsd;
  using Coin = ::exchange_v2::binance::v1::binance_v1_coin::BinanceCoin;

  static constexpr const char* FIXED_IDENTIFIER = "ethswapusdt:binance";
  static constexpr const char* FIXED_SYMBOL = "ETHUSDT";
  static constexpr const char* FIXED_COIN_IDENTIFIER = "ethperpusd:binance";
  static constexpr const char* FIXED_COIN_SYMBOL = "ETHUSD_PERP";

  std::string class_name() const override { return "BinanceGlobalPositionDao"; }
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override;
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override;
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string margin_type) override;
  asio::awaitable<bool> update_positions() override;

  std::shared_ptr<Usd> usd_exchange;
  std::shared_ptr<Coin> coin_exchange;

 protected:
  asio::awaitable<bool> read_position_mode() override;
  std::shared_ptr<Client> usd_client() const override { return usd_exchange; }
  std::shared_ptr<Client> coin_client() const override { return coin_exchange; }
  asio::awaitable<Json> send_close(bool coin_margined, Json params) override;
};

}  // namespace dao_v2::exchange::binance::v1::global_position_dao
