// What every Pionex data-access object of the process shares, whatever its
// account or product (a slot of the engine context): the two broker tags
// that open every client order id and go with every order as "brokerId",
// refreshed from the host's broker information, and the perpetual positions
// of a key and symbol, one request for every object that asks meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/market_cache.h"
#include "dao_v2/exchange/shared_reply.h"
#include "exchange_v2/pionex/v1/pionex_v1_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::pionex::v1::base {

using lib::Json;
using PionexClient = ::exchange_v2::pionex::v1::pionex_v1_base::PionexV1Base;

// The tag of both products until the host's broker information names others.
inline constexpr const char* DEFAULT_BROKER_ID = "Velqor2023";
// Refreshed tags hold this long; a failed refresh is tried again after RETRY_AFTER.
inline constexpr std::int64_t BROKER_ID_INTERVAL = 300;
inline constexpr std::int64_t BROKER_ID_RETRY_AFTER = 30;
// All 13 digits of the millisecond clock: Pionex takes the id whole.
inline constexpr std::size_t CLIENT_ID_CLOCK_DIGITS = 13;
// Pionex's wallet names: the spot account and the perpetual account.
inline constexpr const char* MAIN_ACCOUNT = "MAIN";
inline constexpr const char* TRADE_ACCOUNT = "TRADE";

struct PionexShared {
  PionexShared();

  std::mutex mutex;  // over the tags, never held across a wait
  std::string spot_broker_id = DEFAULT_BROKER_ID;
  std::string future_broker_id = DEFAULT_BROKER_ID;
  std::int64_t broker_id_expire = 0;  // steady seconds; past it the next id refreshes the tags
  std::int64_t retry_at = 0;          // steady seconds before which no failed refresh is tried again
  bool refreshing = false;            // a refresh is under way: other ids go on with the tags held
  // The positions of one key and symbol: swept every 10 s, kept 30 s from their last fetch.
  shared_reply::KeyedReply positions;
};

class PionexV1Base {
 public:
  static constexpr std::int64_t position_interval = 10;
  static constexpr std::int64_t position_expire = 30;

  static PionexShared& shared(const ::dao_v2::exchange::base::BaseDao& dao);

  // Takes the tags of the host's broker information: "spotBrokerid", else
  // "brokerid", for spot; "futuresBrokerid", else "brokerid", for
  // perpetuals; each tag taken holds BROKER_ID_INTERVAL seconds. True when
  // the reply was a map; false for any other reply or a failed request,
  // which is then tried again after BROKER_ID_RETRY_AFTER seconds.
  static asio::awaitable<bool> init_broker_id(const ::dao_v2::exchange::base::BaseDao& dao,
                                              std::shared_ptr<PionexClient> client);
  // The next client order id of `dao`: the product's tag, the strategy-type
  // prefix, "s", the 13 clock digits and the running index. When the tags
  // are due and no refresh is under way (nor a failed one too recent), this
  // id refreshes them first; every other id goes on with the tags held.
  static asio::awaitable<std::string> client_id(::dao_v2::exchange::base::BaseDao& dao,
                                                std::shared_ptr<PionexClient> client, bool spot);
  // The tag an order of the product carries as "brokerId".
  static std::string broker_id(const ::dao_v2::exchange::base::BaseDao& dao, bool spot);

  // "<api key id>_<symbol>_unknown".
  static std::string position_key(const ::dao_v2::exchange::base::BaseDao& dao);
  // The positions of the object's key and symbol through the shared store;
  // `is_update` drops the stored reply first. A map whose "positions" is a
  // list is kept; a failed request leaves nothing behind, so the next caller asks.
  static asio::awaitable<Json> get_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                    std::shared_ptr<PionexClient> client, bool is_update = false);

  // One order of `dao`: `body` builds its parameters first (a
  // std::invalid_argument of it refuses the order as a failed one, nothing
  // sent), then the client order id is drawn and the order goes with
  // "clientOrderId" and the product's "brokerId" and the hints of `extra`.
  static asio::awaitable<std::optional<model::order_model::Order>> place(::dao_v2::exchange::base::BaseDao& dao,
                                                                         std::shared_ptr<PionexClient> client,
                                                                         bool spot, std::function<Json()> body,
                                                                         Json extra);
  // The rates of a fee reply's first entry, whatever pair it names; none without one.
  static asio::awaitable<std::optional<market_cache::TradeFeeRecord>> trade_fee(std::shared_ptr<PionexClient> client);

  // Moves `amount` of `currency` between the spot ("MAIN") and perpetual
  // ("TRADE") wallets of one key through `client`: true when sent or when
  // both ends are of one kind, false for ends no transfer joins.
  static asio::awaitable<bool> transfer_detail(std::shared_ptr<PionexClient> client, std::string currency,
                                               Json amount, std::shared_ptr<init_base::InitBaseDao> to_dao,
                                               std::shared_ptr<init_base::InitBaseDao> from_dao);
};

}  // namespace dao_v2::exchange::pionex::v1::base
