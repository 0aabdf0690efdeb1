// The stores behind OkexV1BaseDao's codes and caches, shared by the files
// that implement the class. Not for other users: they go through
// OkexV1BaseDao.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/okex/v1/base.h"
#include "dao_v2/exchange/shared_reply.h"

namespace dao_v2::exchange::okex::v1::base::caches {

using shared_reply::KeyedReply;
using shared_reply::MergedReply;

struct BrokerCodes {
  std::mutex mutex;
  // none: the setting's
  std::optional<std::string> spot;
  std::optional<std::string> future;
  std::optional<std::string> swap;
  std::optional<std::string> option;
  std::int64_t expire = 0;
  bool refreshing = false;  // one refresh at a time
};

struct Caches {
  KeyedReply account_conf;
  MergedReply balance;
  MergedReply position;  // per key and product
};

// What every OKX object of one engine shares, whatever its key. A slot of
// the engine context, so a fresh context starts with the default codes and
// every store empty.
struct OkexShared {
  OkexShared();
  BrokerCodes codes;
  Caches caches;
};

OkexShared& shared(const lib::engine_context::EngineContextPtr& context);
Caches& caches(const Dao& dao);

// The cache key of an object: its API key id ("None" without one).
inline std::string key_of(const Dao& dao) { return dao.api_key_id.value_or("None"); }

// The object's request client as an OKX client.
inline std::shared_ptr<OkexBase> client_of(const Dao& dao) {
  auto client = std::dynamic_pointer_cast<OkexBase>(dao.exchange);
  if (!client) throw std::logic_error("the data-access object has no OKX client");
  return client;
}

}  // namespace dao_v2::exchange::okex::v1::base::caches
