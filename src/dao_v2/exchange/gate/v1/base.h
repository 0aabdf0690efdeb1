// What every Gate data-access object shares, whatever its product: the
// account kind of its API key, the transfer between the spot and a contract
// account, and two replies shared by every Gate object of the process (a
// slot of the engine context): the contract account record of an API key
// and product, and the positions of a key, contract and position mode. The
// pairs on one key then cost the host one request each, and a caller that
// finds a request under way awaits it instead of asking again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/order_intent.h"
#include "dao_v2/exchange/shared_reply.h"
#include "dao_v2/exchange/shared_steps.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::gate::v1::base {

using lib::Json;

// The account names of Gate's wallet transfers.
inline constexpr const char* SPOT_ACCOUNT = "spot";
inline constexpr const char* FUTURES_ACCOUNT = "futures";    // perpetual contracts
inline constexpr const char* DELIVERY_ACCOUNT = "delivery";  // delivery futures

// What a Gate object of any product carries beside its product layer.
class GateV1Keyed {
 public:
  virtual ~GateV1Keyed() = default;
  // The account kind of the API key as the host names it ("classic",
  // "unified"); none when none was given. Handed to the client unchanged.
  std::optional<std::string> key_type;
};

// Gate takes a client order id of "t-" and at most this many characters.
inline constexpr std::size_t CLIENT_ID_BODY_LIMIT = 28;
// The millisecond clock digits an id carries when the limit allows.
inline constexpr std::size_t CLIENT_ID_CLOCK_DIGITS = 13;
inline constexpr const char* CLIENT_ID_TAG = "t-";

// "t-", the strategy-type code, "s", the clock digits and the index, the
// clock's leading digits given up where the whole would pass Gate's limit.
std::string client_order_id(const std::string& strategy_type, shared_steps::ClientIdStamp stamp);

// One transfer between the accounts of two objects of one key.
struct TransferLeg {
  std::string from;
  std::string to;
  std::optional<std::string> settle;  // the contract side's settlement currency
};
// What a transfer between `from_dao` and `to_dao` takes: nothing to send (a
// unified key on either side, or two objects of one product), one leg
// between spot and a contract account, or none at all (`supported` false:
// two contract products, or an end that is missing).
struct TransferPlan {
  bool supported = true;
  std::optional<TransferLeg> leg;
};
TransferPlan transfer_plan(const init_base::InitBaseDao* from_dao, const init_base::InitBaseDao* to_dao);

// What every Gate object of one engine shares.
struct GateShared {
  GateShared();
  // The contract account record, one reply per API key, product and
  // settlement currency.
  shared_reply::KeyedReply account_info;
  // The positions, one reply per API key, contract and position mode.
  shared_reply::KeyedReply positions;
};

class GateV1BaseDao {
 public:
  // The account record is kept account_info_expire seconds from its
  // entry's creation, swept at most every account_info_interval seconds;
  // the positions position_expire seconds from their last fetch, swept at
  // most every position_interval seconds.
  static constexpr std::int64_t account_info_interval = 10;
  static constexpr std::int64_t account_info_expire = 300;
  static constexpr std::int64_t position_interval = 10;
  static constexpr std::int64_t position_expire = 30;

  // "<api key id>_<trade type>_<settle>".
  static std::string account_info_key(const ::dao_v2::exchange::base::BaseDao& dao);
  // "<api key id>_<symbol>_<mode>", "812_BTC_USDT_dual".
  static std::string position_key(const ::dao_v2::exchange::base::BaseDao& dao, const std::string& position_mode);

  // The account record of the object's key and product through the shared
  // store: a map whose "balance" is a map is kept; any other reply is
  // handed on as received and asked again by the next caller. A failed
  // request raises in every caller awaiting it and leaves no entry.
  static asio::awaitable<Json> get_account_info_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                        shared_reply::KeyedReply::Fetch fetch);
  // The positions of the object's key and contract in `position_mode`;
  // `is_update` drops the stored reply first. A map whose "positions" is a
  // list is kept (each reader judges its own entries); any other is handed
  // on. Request errors pass through.
  static asio::awaitable<Json> get_position_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                    const std::string& position_mode,
                                                    shared_reply::KeyedReply::Fetch fetch, bool is_update = false);

  // Moves `amount` of `currency` between the accounts of two objects of one
  // key through `exchange` (the calling object's client): true when the
  // move was sent or none was needed, false for two ends no transfer joins.
  // The amount goes as its plain decimal text. Request errors pass through.
  template <class Client>
  static asio::awaitable<bool> transfer_detail(std::shared_ptr<Client> exchange, std::string currency, Json amount,
                                               std::shared_ptr<init_base::InitBaseDao> to_dao,
                                               std::shared_ptr<init_base::InitBaseDao> from_dao) {
    const TransferPlan plan = transfer_plan(from_dao.get(), to_dao.get());
    if (!plan.supported) co_return false;
    if (!plan.leg) co_return true;
    Json settle = plan.leg->settle ? Json(*plan.leg->settle) : Json(nullptr);
    co_await exchange->transfer(std::move(currency), order_intent::wire_decimal(amount), plan.leg->from, plan.leg->to,
                                std::move(settle));
    co_return true;
  }

  // The next client order id of an order of `dao`, by its request origin's
  // strategy-type code; the clock is read before the code is awaited, so two
  // ids of one millisecond differ.
  static asio::awaitable<std::optional<std::string>> client_id(::dao_v2::exchange::base::BaseDao& dao);

  // The stores of the engine `dao` belongs to.
  static GateShared& shared(const ::dao_v2::exchange::base::BaseDao& dao);
};

}  // namespace dao_v2::exchange::gate::v1::base
