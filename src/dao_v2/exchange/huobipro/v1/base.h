// What every Huobi data-access object shares, whatever its product, kept per
// engine in a slot of its context: the spot account id of each API key (one
// request per key while its entry lives; a failed or unusable answer keeps
// nothing, so the next caller asks at once instead of waiting on a marker),
// the USDT swap's account configuration per key, the partner codes that tag
// Huobi orders (one refresh under way at a time; a failed one is asked again
// after a short pause while the orders go on with the codes held), and the
// transfer between the spot account and a contract account of one key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/init_base.h"
#include "dao_v2/exchange/shared_reply.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_base.h"
#include "exchange_v2/huobipro/v1/huobipro_v1_spot.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::huobipro::v1::base {

using lib::Json;

// The account kinds Huobi's transfers name.
inline constexpr const char* SPOT_ACCOUNT = "spot";
inline constexpr const char* USDT_SWAP_ACCOUNT = "linear-swap";
inline constexpr const char* COIN_SWAP_ACCOUNT = "swap";
inline constexpr const char* COIN_FUTURE_ACCOUNT = "futures";

// The partner code used until the host's broker information replaces it.
inline constexpr const char* DEFAULT_BROKER_ID = "AA";

// What a Huobi object of any product tells beside its product layer.
class HuobiproV1Account {
 public:
  virtual ~HuobiproV1Account() = default;
  // The account kind of the object in Huobi's transfers.
  virtual const char* transfer_type() const = 0;
  // The object's request client, through which a transfer of its side goes.
  virtual std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_base::HuobiproBase> huobi_client() const = 0;
};

// One transfer between the accounts of two objects of one key: the kinds
// sent, whether the body names the USDT margin account, and which side's
// client sends it (always the spot side's).
struct TransferPlan {
  bool supported = true;
  bool needed = false;
  std::string from;
  std::string to;
  bool usdt_margin = false;
  bool through_from = true;
};
TransferPlan transfer_plan(const init_base::InitBaseDao* from_dao, const init_base::InitBaseDao* to_dao);

// The partner codes of the process: the spot one prefixes spot client order
// ids, the contract one travels with each contract order.
class BrokerTags {
 public:
  // How long fetched codes hold, and the pause before a failed fetch is tried again.
  static constexpr std::int64_t VALID_SECONDS = 300;
  static constexpr std::int64_t RETRY_SECONDS = 30;

  // Whether the caller should fetch now: the codes are due at `now` and no
  // other fetch is under way. A claim must be ended by finish().
  bool claim(std::int64_t now);
  // Takes the broker information of a claimed fetch (null: it failed).
  // True when the reply was a map.
  bool finish(const Json& reply, std::int64_t now);
  std::optional<std::string> spot() const;
  std::optional<std::string> future() const;
  std::int64_t expire() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> spot_ = DEFAULT_BROKER_ID;
  std::optional<std::string> future_ = DEFAULT_BROKER_ID;
  std::int64_t expire_ = 0;
  bool fetching_ = false;
};

// What every Huobi object of one engine shares.
struct HuobiproShared {
  HuobiproShared();
  // The host's spot account list of each API key; one naming "spotid" is kept.
  shared_reply::KeyedReply spot_account;
  // The USDT swap's account configuration of each API key; a map is kept.
  shared_reply::KeyedReply account_info;
  // The positions of each product over the symbols its objects asked for:
  // the USDT swap's per API key and margin mode, the coin-margined ones per key.
  shared_reply::MergedReply usdt_swap_positions;
  shared_reply::MergedReply coin_swap_positions;
  shared_reply::MergedReply coin_future_positions;
  BrokerTags broker;
};

class HuobiproV1BaseDao {
 public:
  static constexpr std::int64_t spot_account_interval = 10;
  static constexpr std::int64_t spot_account_expire = 300;
  static constexpr std::int64_t account_info_interval = 10;
  static constexpr std::int64_t account_info_expire = 300;
  // Positions are served position_expire seconds from the start of the call
  // that asked; a symbol unasked for position_symbol_expire seconds leaves
  // the filter; sweeps at most every position_interval seconds.
  static constexpr std::int64_t position_interval = 60;
  static constexpr std::int64_t position_expire = 30;
  static constexpr std::int64_t position_symbol_expire = 300;

  // The spot account id into the client's accid: at once when it holds one
  // above 0, else from the key's shared account list ("spotid", read as an
  // integer, 0 when it is none). False for a list that is no map. Request
  // errors pass through and keep nothing.
  static asio::awaitable<bool> update_account_id(const ::dao_v2::exchange::base::BaseDao& dao,
                                                 std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_spot::HuobiproSpot> exchange);
  // Refreshes the partner codes when they are due and no refresh is under
  // way; otherwise, and after a failure, the codes held stay. Never fails.
  static asio::awaitable<void> refresh_broker_id(const ::dao_v2::exchange::base::BaseDao& dao,
                                                 std::shared_ptr<exchange_v2::huobipro::v1::huobipro_v1_base::HuobiproBase> exchange);
  // The USDT swap's account configuration of the object's key, as the host gave it.
  static asio::awaitable<Json> get_account_conf_details(const ::dao_v2::exchange::base::BaseDao& dao,
                                                        shared_reply::KeyedReply::Fetch fetch);
  // The positions of `store` under `key` over every symbol its objects asked
  // for, the object's own symbol (upper-cased) among them; one request
  // ("symbolFilter" the symbols comma-joined) serves them all and
  // `is_update` asks afresh or joins a request under way. A map whose
  // "positions" is a list is kept; null for a reply that is no map. A failed
  // request keeps nothing, so the next caller asks at once. Request errors pass through.
  static asio::awaitable<Json> get_position_details(
      const ::dao_v2::exchange::base::BaseDao& dao, shared_reply::MergedReply& store, std::string key, bool is_update,
      std::function<asio::awaitable<Json>(Json extra)> fetch);
  // Moves `amount` (as given) of `currency` between the accounts of two
  // objects of one key through the spot side's client: true when it was sent
  // or none was needed (one product on both sides), false for two kinds no
  // transfer joins. Request errors pass through.
  static asio::awaitable<bool> transfer_detail(std::string currency, Json amount,
                                               std::shared_ptr<init_base::InitBaseDao> to_dao,
                                               std::shared_ptr<init_base::InitBaseDao> from_dao);

  // The stores of the engine `dao` belongs to.
  static HuobiproShared& shared(const ::dao_v2::exchange::base::BaseDao& dao);
};

}  // namespace dao_v2::exchange::huobipro::v1::base
