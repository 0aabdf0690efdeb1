// Texts that Bitget's data-access objects and Bitget's order objects both
// show; kept here, free of any other include, so the order chain can use
// them without the data-access layer reaching the order chain.
#pragma once

#include <string_view>

namespace dao_v2::exchange::bitget::v2::texts {

// Why a futures object built without a margin coin cannot be initialised.
inline constexpr std::string_view MARGIN_COIN_REQUIRED_TEXT = "需要传入保证金币种";

}  // namespace dao_v2::exchange::bitget::v2::texts
