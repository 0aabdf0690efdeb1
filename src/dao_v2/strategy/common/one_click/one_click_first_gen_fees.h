// The fee booking of a one-click hedge on first-generation legs: what one
// order action of a leg cost in fees, read back from the fills of every
// order the action placed (the leg orders' one-click result maps each filled
// order's id to {"id", "fee", "rebate", "price"} and says the side in
// "is_bid"), and the step that books that cost into the hedge's figures.
//
// The booking runs in a task of its own beside the hedge's actions: it
// writes nothing but its own result, so the hedge applies it in one step
// after the await.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/hedge/first_gen_fills.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::common::one_click_first_gen {

using dao_v2::common::order_base::OrderBase;
using dao_v2::common::order_base::OrderPtr;
using first_gen_fills::FillSource;
using lib::Json;

// Reads of one order's fills before its recorded fee is taken instead.
inline constexpr int FEE_READS = 5;
// Seconds waited after a read that listed no filled amount of the order
// (after the last read too); a failed read is repeated at once.
inline constexpr double FEE_READ_PAUSE = 1;
inline constexpr std::string_view FEE_FALLBACK_LOG = "获取成交记录失败，触发使用手续费率计算";

// What one action cost, signed as the fees are (below 0 when paid): in the
// coin and in the currency as paid, and every fee of the action expressed
// in either asset (estimates for fees paid in a third asset included).
struct FeeBooking {
  double coin = 0;
  double currency = 0;
  double cal_coin = 0;
  double cal_currency = 0;
  // {"coin", "currency", "cal_coin", "cal_currency"}
  Json to_json() const;
};

// The hedge's places of coin amounts and of quote values.
struct Places {
  int amount = 8;
  int assets = 8;
};

// How a leg's fees settle: a spot leg in both assets; a contract counted in
// the coin (USDT-margined) in the currency; one counted in the currency
// (coin-margined) in the coin; any other contract in neither.
enum class LegKind { spot, coin_unit_swap, currency_unit_swap, other };
LegKind leg_kind(const OrderBase& leg, bool is_spot);

// One wait of the booking, in seconds.
using Pause = std::function<asio::awaitable<void>(double seconds)>;

// The fees of every order in `response`'s "order_list" (a map from id to the
// order's entry; anything else asks nothing). An order's fills are read at
// most FEE_READS times until a read lists a filled amount of it; only that
// read's fees count. A fill belongs to the order when its "order_id" (else
// "orderId") reads as the same text as the order's key, whether the
// exchange gives it as a number or as text. A fill's fee of type 1 or "1"
// ("feeType", else "fee_type") is the coin's, 2 or "2" the currency's, any
// other is estimated from the leg's opening fee ratios (its "maker" mark
// "1" / "0" says the role, else a fee above 0 is a maker's); a fill without
// a type books nothing, its amount still counts. An order whose fills never
// show books its entry's recorded fee and rebate, with FEE_FALLBACK_LOG in
// the info log; a null entry books nothing. Each sum is rounded at `places`.
// A fill of the order without "price", "amount" or "fee", an entry without
// "price", "fee" or "rebate", a spot result without "is_bid" and an error
// of a read end it with that error (std::runtime_error for the missing
// keys). The fills are read through the leg's first-generation data access
// unless `source` is given; the waits are the leg's own stoppable sleep
// unless `pause` is given.
asio::awaitable<FeeBooking> one_order_finish(OrderPtr leg, Json response, bool is_spot, Pause pause = {},
                                             Places places = {});
asio::awaitable<FeeBooking> one_order_finish(OrderPtr leg, FillSource source, Json response, bool is_spot,
                                             Pause pause = {}, Places places = {});

// The hedge's figures a booking changes: the leg's current currency and its
// open coin fee, and the hedge's running cost of fees paid (above 0).
struct FeeFigures {
  double& currency_now;
  double& open_coin_fee;
  double& fee_cost;
};

// Writes `booking` to the info log and books it by the leg's kind: a spot
// leg's currency into currency_now and its coin into open_coin_fee, a
// USDT-margined leg's currency only, a coin-margined leg's coin only. A
// cal_currency below 0 (fees paid) raises fee_cost by as much.
void book_fees(const FeeFigures& figures, const FeeBooking& booking, LegKind kind, Places places = {});

}  // namespace dao_v2::strategy::common::one_click_first_gen
