// What Bitget's v1 data-access objects share: the accounts a transfer
// between spot and a futures account of one key joins, named by the v1
// product types ("umcbl", "cmcbl", "dmcbl", "spot"; compared as held).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/bitget/v2/base.h"
#include "dao_v2/exchange/init_base.h"
#include "lib/json.h"

namespace dao_v2::exchange::bitget::v1::base {

using v2::base::TransferLeg;

// (from, to) of a transfer from an object of `from_api_type` to one of
// `to_api_type`: "spot" to or from "mix_usdt", "mix_usdc" or "mix_usd"; two
// equal types need none; any other pair has no direction.
TransferLeg transfer_leg(const std::optional<std::string>& from_api_type, const std::optional<std::string>& to_api_type);

class BitgetV1Base {
 public:
  // Moves `amount` of `currency` between the accounts of two v1 objects of
  // one key through `client`, on the accounts transfer_leg names: true when
  // sent or none was needed, false for two ends no transfer joins.
  // std::invalid_argument for a missing end, before anything is sent.
  // Request errors pass through.
  static boost::asio::awaitable<bool> transfer_detail(std::shared_ptr<v2::base::ProductClient> client,
                                                      lib::Json currency, lib::Json amount,
                                                      std::shared_ptr<init_base::InitBaseDao> to_dao,
                                                      std::shared_ptr<init_base::InitBaseDao> from_dao);
};

}  // namespace dao_v2::exchange::bitget::v1::base
