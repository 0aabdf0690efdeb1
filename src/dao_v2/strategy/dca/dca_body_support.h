// Small pieces the first order, the take-profit, the sale bookings and the
// ladder's cancels share.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "model/order_model.h"

namespace dao_v2::strategy::dca::dca_body::profit_support {

namespace asio = boost::asio;
using lib::Json;
using model::order_model::Order;

// Runs `work` while `keep` holds its owner: a task handed off outlives the
// step that started it.
inline asio::awaitable<void> holding(std::shared_ptr<void> keep, asio::awaitable<void> work) {
  co_await std::move(work);
  keep.reset();
}

// A figure of a fill summary (or any record) as a number; 0 when absent or not a number.
inline double figure(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return 0;
  return lib::number_util::get_number(record[key], 0).value_or(0);
}

// The order of a placement answer, and its failure text when it carried one
// (none: the answer was no mapping, so the last text stays).
struct Placed {
  std::optional<Order> order;
  std::optional<std::string> message;
};
inline Placed placed_of(const dao_v2::exchange::base::PlacementResult& result) {
  Placed placed;
  placed.order = dao_v2::exchange::base::placed_order(result);
  if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&result)) {
    placed.message = with_message->message;
  }
  return placed;
}

// One side of a round's record as the host reads it: what the bookings of
// the first order, of a ladder level or of the closes came to, in their
// texts. `sheet` (in the exchange's quantity unit), `is_cont` and
// `sheet_unit` are for the markets whose records name them.
struct RoundLeg {
  Json price;
  Json amount;
  Json trade;
  Json fee;
  Json fee_unit;
  Json side;
  Json op;
  Json time;
  Json sheet = nullptr;
  Json is_cont = nullptr;
  Json sheet_unit = nullptr;
};
// Which entry of the round record a leg is.
enum class LegKind { first, dca, close };
template <auto Field>
constexpr Json (*leg_value)(const RoundLeg&) = runtime::rows::value<RoundLeg, Field>;
inline constexpr runtime::rows::Row<RoundLeg> ROUND_LEG_ROWS[] = {
    {"price", leg_value<&RoundLeg::price>},
    {"amount", leg_value<&RoundLeg::amount>},
    {"trade", leg_value<&RoundLeg::trade>},
    {"fee", leg_value<&RoundLeg::fee>},
    {"feeUnit", leg_value<&RoundLeg::fee_unit>},
    {"side", leg_value<&RoundLeg::side>},
    {"op", leg_value<&RoundLeg::op>},
    {"time", leg_value<&RoundLeg::time>},
};

}  // namespace dao_v2::strategy::dca::dca_body::profit_support
