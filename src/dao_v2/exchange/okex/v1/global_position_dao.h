// The account position monitors of OKX: the perpetual swaps of one API key
// (every swap position of the account, through one account-wide request
// client) and, in spot_global_position_dao.h, its spot holdings. A swap's
// profit counts in USDT as the balance reports it, a coin-margined one at the
// coin's USDT price; a close is one IOC limit 0.1 % through the last price,
// reduce-only in net mode and on its position side in long/short mode.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dao_v2/common/global_position_dao.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "exchange_v2/okex/v1/okex_v1_base.h"

namespace dao_v2::exchange::okex::v1::global_position_dao {

using lib::Json;
using ::dao_v2::common::global_position_dao::GlobalPositionDao;
using Client = ::exchange_v2::okex::v1::okex_v1_base::OkexBase;

inline constexpr const char* NET_MODE = "net_mode";
inline constexpr const char* LONG_SHORT_MODE = "long_short_mode";

// A fresh client order id of `dao` on OKX's partner code of `product`, with
// that code as the order's tag (both none without a code); the codes are
// refreshed through `client` once due.
struct OrderTag {
  std::optional<std::string> client_id;
  std::optional<std::string> tag;
};
asio::awaitable<OrderTag> order_tag(const GlobalPositionDao& dao, std::shared_ptr<Client> client,
                                    base::OkexV1BaseDao::Product product);

// The ticker request of an OKX instrument ("BTC-USDT-SWAP").
Json ticker_request(const std::string& inst_id);
// The first ticker's "last" of the ticker reply; none without a positive one.
std::optional<double> ticker_last(const Json& reply);

class OkxGlobalPositionDao : public GlobalPositionDao {
 public:
  using GlobalPositionDao::GlobalPositionDao;

  std::string class_name() const override { return "OkxGlobalPositionDao"; }
  asio::awaitable<bool> init() override;
  asio::awaitable<std::optional<double>> get_total_unrealised_pnl_usdt() override;
  asio::awaitable<std::optional<Json>> get_all_positions_detail() override;
  asio::awaitable<Json> over_price_close_position(std::string symbol, std::string side, double amount,
                                                  std::string margin_type) override;
  asio::awaitable<bool> update_positions() override;
  asio::awaitable<bool> ready_to_close() override;

  // The last minute candle's close of the swap `symbol`; none without a positive one.
  asio::awaitable<std::optional<double>> symbol_current_price(std::string symbol);
  // The USDT price of `coin` from its USDT perpetual's candles, else its
  // ticker, served from a cache for PRICE_CACHE_TTL seconds; none when neither gave one.
  asio::awaitable<std::optional<double>> coin_usdt_price(std::string coin);
  // The pair identifier of the swap `symbol` under "okex", else "okx"; none when neither knows it.
  asio::awaitable<std::optional<std::string>> identifier_of(const std::string& symbol);

  // A pair identifier the factory hands in; nothing here reads it.
  std::optional<std::string> symbol;
  std::shared_ptr<Client> exchange;
  // NET_MODE or LONG_SHORT_MODE; none until read.
  std::optional<std::string> position_mode;

 private:
  // Reads the position mode; false when it could not be.
  asio::awaitable<bool> read_position_mode();
  struct CachedPrice {
    double price = 0;
    double time = 0;
  };
  std::map<std::string, CachedPrice> price_cache_;
};

}  // namespace dao_v2::exchange::okex::v1::global_position_dao
