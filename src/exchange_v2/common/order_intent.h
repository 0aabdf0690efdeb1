// What an order verb asks for, as one typed record. The twelve verbs differ
// only by price kind (maker, taker, market), direction (long, short) and
// whether they open or close; each exchange and product turns an intent into
// its own parameter map with one builder, so a verb carries no logic of its
// own and a new exchange writes that builder, not twelve bodies. The
// builders live beside their exchange's tables (exchange_v2/<exchange>/).
#pragma once

#include <string_view>
#include <utility>

#include "lib/json.h"

namespace exchange_v2::common::order_intent {

using lib::Json;

// Taker orders are plain limit orders; maker orders are post-only limits.
enum class Kind { limit, market, maker };
enum class Side { buy, sell };
enum class PositionSide { long_side, short_side };

// The part of an intent that the verb's name fixes.
struct VerbShape {
  Kind kind = Kind::limit;
  PositionSide position_side = PositionSide::long_side;
  bool reduce_only = false;  // a close
  // Open long and close short buy; close long and open short sell.
  Side side = Side::buy;
};

// The shape of "<maker|taker|market>_<open|close>_<long|short>".
constexpr VerbShape verb_shape(std::string_view verb) {
  VerbShape shape;
  if (verb.starts_with("maker_")) {
    shape.kind = Kind::maker;
  } else if (verb.starts_with("market_")) {
    shape.kind = Kind::market;
  }
  shape.reduce_only = verb.find("_close_") != std::string_view::npos;
  shape.position_side = verb.ends_with("_short") ? PositionSide::short_side : PositionSide::long_side;
  const bool long_side = shape.position_side == PositionSide::long_side;
  shape.side = (long_side != shape.reduce_only) ? Side::buy : Side::sell;
  return shape;
}

static_assert(verb_shape("taker_open_long").side == Side::buy);
static_assert(verb_shape("maker_close_long").side == Side::sell && verb_shape("maker_close_long").kind == Kind::maker);
static_assert(verb_shape("market_open_short").side == Side::sell &&
              verb_shape("market_open_short").position_side == PositionSide::short_side);
static_assert(verb_shape("taker_close_short").side == Side::buy && verb_shape("taker_close_short").reduce_only);

struct OrderIntent {
  Kind kind = Kind::limit;
  Side side = Side::buy;
  PositionSide position_side = PositionSide::long_side;
  bool reduce_only = false;
  // As the caller gave them (number or text, null when absent): their text
  // goes on the wire as it stands. `trade` is a market order's quote value.
  Json price = nullptr;
  Json amount = nullptr;
  Json trade = nullptr;
  bool auto_repay = false;
  bool auto_borrow = false;
  // The intent's own copy: a builder may add to it, the caller's map stays as it was.
  Json extra = Json::object();

  static OrderIntent of(VerbShape shape, Json price, Json amount, Json trade, bool auto_repay, bool auto_borrow,
                        Json extra) {
    OrderIntent intent;
    intent.kind = shape.kind;
    intent.side = shape.side;
    intent.position_side = shape.position_side;
    intent.reduce_only = shape.reduce_only;
    intent.price = std::move(price);
    intent.amount = std::move(amount);
    intent.trade = std::move(trade);
    intent.auto_repay = auto_repay;
    intent.auto_borrow = auto_borrow;
    intent.extra = std::move(extra);
    return intent;
  }
};

// A price or size as the builders put it on the wire: plain decimal text
// without exponent, unrounded; null stays null.
Json wire_decimal(const Json& value);

// Whether the caller released a closing order from reduce-only: its extra
// holds "must_reduce_only" as the boolean false (0, null, "false" do not).
bool released_from_reduce_only(const Json& extra);

// Whether a reply map holds a non-null `key`.
inline bool has_value(const Json& reply, const char* key) { return reply.contains(key) && !reply[key].is_null(); }

// "BUY" / "SELL", as most exchanges spell the side.
constexpr std::string_view side_text(Side side) { return side == Side::buy ? "BUY" : "SELL"; }

}  // namespace exchange_v2::common::order_intent
