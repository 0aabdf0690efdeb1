// Gate's contract order body (perpetual and delivery alike) from what an
// order verb asks for. A contract order carries no side: the direction is the
// sign of its size, which counts whole contracts, and a close is told by
// reduce_only. The request client puts the contract in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange_v2/common/order_intent.h"
#include "lib/json.h"

namespace exchange_v2::gate::v1::gate_v1_order_params {

using lib::Json;

// Maker orders rest in the book or are cancelled, taker orders are limits
// at the caller's price, market orders take what the book has.
enum class Style { maker, taker, market };

// The price rule and time in force of each style.
struct StyleRule {
  Style style;
  std::string_view tif;
  bool caller_price;  // false: the price "0", which with "ioc" is Gate's market order
};
inline constexpr StyleRule STYLE_RULES[] = {
    {Style::maker, "poc", true},
    {Style::taker, "gtc", true},
    {Style::market, "ioc", false},
};
const StyleRule& rule_of(Style style);
// The style of an intent's price kind: a plain limit is a taker order.
Style style_of(common::order_intent::Kind kind);

struct ContractOrder {
  Style style = Style::taker;
  bool buy = true;           // open long and close short buy; the others sell
  bool reduce_only = false;  // the caller's decision: a close, unless released
  Json price = nullptr;      // as the caller gave it; null: no price
  Json amount = nullptr;     // contracts, as the caller gave them; the sign is the verb's
  std::optional<std::string> text;  // the client order id
};

// The whole contracts of an amount (number or numeric text), its sign
// dropped and a fraction cut off: "2" for 2.7 and for "-2"; none for an
// amount below one contract or that is no number.
std::optional<std::string> whole_contracts(const Json& amount);

// {"size", "price", "reduce_only", "tif", "text"} in that order: the size as
// signed integer text ("-3" sells three contracts), the price as plain
// decimal text (left out when the caller gave none), "text" only with an
// id. Raises std::invalid_argument for an amount of no whole contract, so
// that nothing is sent.
Json contract_order_params(const ContractOrder& order);

}  // namespace exchange_v2::gate::v1::gate_v1_order_params
