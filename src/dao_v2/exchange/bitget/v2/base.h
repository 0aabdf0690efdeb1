// What every Bitget v2 data-access object shares, futures and spot alike:
// three replies kept for all the objects of one process (a slot of the
// engine context), so that the pairs on one key cost the host one request
// each instead of one per pair: the account settings (position mode) of a
// key and symbol, the positions of a key and product type asked for every
// symbol its objects read, and the balances of a key and account kind
// asked for every coin they read. A caller that finds a request under way
// awaits it; a failed request wakes its waiters with the failure and leaves
// nothing behind, so the next caller asks at once. Beside them: the
// transfer between the spot account and a futures account of one key, and
// the client order ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/shared_reply.h"
#include "exchange_v2/bitget/v2/bitget_v2_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::bitget::v2::base {

using lib::Json;
using BitgetClient = ::exchange_v2::bitget::v2::bitget_v2_base::BitgetBase;
// A client of either interface version.
using ProductClient = ::exchange_v2::bitget::v2::bitget_v2_base::BitgetProductClient;

// The tag every Bitget client order id starts with.
inline constexpr const char* BROKER_TAG = "velqor";
inline constexpr std::size_t CLIENT_ID_CLOCK_DIGITS = 8;

// Bitget's names of the accounts a transfer joins.
inline constexpr const char* SPOT_ACCOUNT = "spot";

// The account types a transfer from an object of `from_api_type` to one of
// `to_api_type` sends (from, to): spot to or from a futures product type
// ("usdt_futures", "coin_futures", "usdc_futures"). Two equal types need
// none (`needed` false); any other pair has no direction (`supported` false).
struct TransferLeg {
  bool supported = true;
  bool needed = false;
  std::string from = {};
  std::string to = {};
};
TransferLeg transfer_leg(const std::optional<std::string>& from_api_type, const std::optional<std::string>& to_api_type);
using TransferRoute = TransferLeg (*)(const std::optional<std::string>& from_api_type,
                                      const std::optional<std::string>& to_api_type);

struct BitgetShared {
  BitgetShared();
  // The account settings, one reply per API key and symbol.
  shared_reply::KeyedReply position_mode;
  // The positions, per API key and product type, over the symbols asked for.
  shared_reply::MergedReply positions;
  // The balances, per API key and account kind, over the coins asked for.
  shared_reply::MergedReply balances;
};

class BitgetV2Base {
 public:
  // The account settings live position_mode_expire seconds from their
  // entry's creation, swept at most every position_mode_interval seconds.
  static constexpr std::int64_t position_mode_interval = 10;
  static constexpr std::int64_t position_mode_expire = 300;
  // Positions are served position_expire seconds from the start of the call
  // that asked; a symbol unasked for position_symbol_expire seconds leaves
  // the request; sweeps at most every position_interval seconds.
  static constexpr std::int64_t position_interval = 10;
  static constexpr std::int64_t position_expire = 30;
  static constexpr std::int64_t position_symbol_expire = 300;
  // The same windows of the balances.
  static constexpr std::int64_t cache_balance_coin_interval = 60;
  static constexpr std::int64_t cache_balance_coin_expire = 300;
  static constexpr std::int64_t cache_balance_interval = 30;

  // "<api key id>_<symbol>".
  static std::string position_mode_key(const ::dao_v2::exchange::base::BaseDao& dao);
  // "<api key id>_<api type>" ("unknown" without one): one entry per product type or spot.
  static std::string account_key(const ::dao_v2::exchange::base::BaseDao& dao);

  // The account settings of the object's key and symbol; a reply whose
  // "info" is a map is kept, any other is handed on and asked again by the
  // next caller. Request errors pass through.
  static asio::awaitable<Json> get_position_mode_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                         std::shared_ptr<ProductClient> client);
  // The positions of the object's key and product type over every symbol
  // asked for (`symbol` joins them, lower-cased); `is_update` asks afresh.
  // A map whose "positions" is a list is kept; null for a reply that is no
  // map. Request errors pass through.
  static asio::awaitable<Json> get_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                    std::shared_ptr<ProductClient> client, const std::string& symbol,
                                                    bool is_update = false);
  // The balances of the object's key and account kind over every coin asked
  // for (`coins`, comma-separated, join them); a map whose "balance" is a map
  // is kept; null for a reply that is no map. Request errors pass through.
  static asio::awaitable<Json> get_balance_info(const ::dao_v2::exchange::base::BaseDao& dao,
                                                std::shared_ptr<ProductClient> client, const std::string& coins,
                                                bool is_update = false);
  // Moves `amount` of `currency` between the accounts of two objects of one
  // key through `client`, on the accounts `route` names for their api types
  // (v1 names other accounts): true when sent or none was needed, false for
  // two ends no transfer joins. std::invalid_argument for a missing end,
  // before anything is sent. Request errors pass through.
  static asio::awaitable<bool> transfer_detail(std::shared_ptr<ProductClient> client, Json currency, Json amount,
                                               std::shared_ptr<init_base::InitBaseDao> to_dao,
                                               std::shared_ptr<init_base::InitBaseDao> from_dao,
                                               TransferRoute route = &transfer_leg);
  // "velqor", the strategy-type prefix of the object's origin, "s", the last
  // 8 digits of the millisecond clock and the running index.
  static asio::awaitable<std::optional<std::string>> client_id(::dao_v2::exchange::base::BaseDao& dao);

  // `client`, or std::logic_error naming `dao`'s pair while it has none.
  template <class Client>
  static std::shared_ptr<Client> client_of(const ::dao_v2::exchange::base::BaseDao& dao,
                                           const std::shared_ptr<Client>& client) {
    if (!client) no_client(dao);
    return client;
  }
  [[noreturn]] static void no_client(const ::dao_v2::exchange::base::BaseDao& dao);
  // One order: its body is built once without a client id first, so an
  // order `build` refuses (std::invalid_argument) is refused here as a
  // CommonException before anything is asked of the host; then with the
  // object's next client id, sent through `client` with `extra`. An order
  // without a client id is never sent: its lost answer could not be looked up.
  using BuildOrder = std::function<Json(const std::optional<std::string>& client_id)>;
  static asio::awaitable<std::optional<model::order_model::Order>> place(::dao_v2::exchange::base::BaseDao& dao,
                                                                         std::shared_ptr<ProductClient> client,
                                                                         BuildOrder build, Json extra);

  // The stores of the engine `dao` belongs to.
  static BitgetShared& shared(const ::dao_v2::exchange::base::BaseDao& dao);
};

}  // namespace dao_v2::exchange::bitget::v2::base
