// What Bitget's v1 data-access objects share: the accounts a transfer
// between spot and a futures account of one key joins, named by the v1
// product types ("umcbl", "cmcbl", "dmcbl", "spot"; compared as held).
#pragma once

#include <optional>
#include <string>

#include "dao_v2/exchange/bitget/v2/base.h"

namespace dao_v2::exchange::bitget::v1::base {

using v2::base::TransferLeg;

// (from, to) of a transfer from an object of `from_api_type` to one of
// `to_api_type`: "spot" to or from "mix_usdt", "mix_usdc" or "mix_usd"; two
// equal types need none; any other pair has no direction.
TransferLeg transfer_leg(const std::optional<std::string>& from_api_type, const std::optional<std::string>& to_api_type);

}  // namespace dao_v2::exchange::bitget::v1::base
