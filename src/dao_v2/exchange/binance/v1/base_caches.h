// The stores behind BinanceV1BaseDao's caches, one per product and kind,
// shared by the files that implement the class. Not for other users: they
// go through BinanceV1BaseDao.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/binance/v1/base.h"
#include "dao_v2/exchange/shared_reply.h"

namespace dao_v2::exchange::binance::v1::base::caches {

using shared_reply::KeyedReply;
using shared_reply::MergedReply;
using Dao = ::dao_v2::exchange::base::BaseDao;

struct Caches {
  KeyedReply usd_account_conf;
  KeyedReply unified_account_conf;
  KeyedReply coin_position_mode;
  KeyedReply unified_position_mode;  // per key and book
  KeyedReply account_type;           // holds the raw account type of the reply
  MergedReply usd_balance;
  MergedReply coin_balance;
  MergedReply spot_balance;
  MergedReply margin_cross_balance;
  MergedReply unified_margin_balance;
  MergedReply unified_contract_balance;
  KeyedReply margin_isolated_balance;  // per key and symbol
  MergedReply usd_position;            // one whole-account reply per key
  MergedReply coin_position;
  MergedReply unified_usdt_position;
  MergedReply unified_coin_position;
};

struct BrokerTags {
  std::mutex mutex;
  std::optional<std::string> spot_broker_id;  // none: the setting's
  std::optional<std::string> future_broker_id;
  std::int64_t broker_id_expire = 0;
};

// What every Binance object of one engine shares, whatever its key: the
// host's broker tags and the per-key reply stores. A slot of the engine
// context, so a fresh context starts with no tag and every store empty.
struct BinanceShared {
  BinanceShared();
  BrokerTags tags;
  Caches caches;
};

// The stores of the engine `dao` belongs to.
Caches& caches(const Dao& dao);

// The cache key of an object: its API key id ("None" without one).
inline std::string key_of(const Dao& dao) { return dao.api_key_id.value_or("None"); }

// The object's request client as the product's class.
template <class Client>
std::shared_ptr<Client> client_of(const Dao& dao) {
  auto client = std::dynamic_pointer_cast<Client>(dao.exchange);
  if (!client) throw std::logic_error("the data-access object has no Binance client of its product");
  return client;
}

}  // namespace dao_v2::exchange::binance::v1::base::caches
