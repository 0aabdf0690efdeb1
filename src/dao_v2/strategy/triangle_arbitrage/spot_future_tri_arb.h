// The triangle of one spot pair (the primary leg) and two contracts (the
// secondary and tertiary legs), one on the spot pair's coin and one on its
// quote currency: what the engine hands over once its watch decides to open
// or close a cycle.
//
// A cycle is measured in the spot pair's quote currency when the primary leg
// buys (the currency side) and in its coin when it sells (the coin side);
// "oneTrade" and "totalTrade" are in that unit, which "tradeUnit" must name.
// The secondary leg trades the primary coin when its coin is the primary
// coin, else the primary currency; the tertiary leg trades the primary
// currency when its coin is the primary currency, else the primary coin.
//
// An opening sizes the cycle (raised to twice the largest leg minimum; the
// last one of the budget takes the whole remainder), checks each leg's
// capacity, adds to the second and third legs what their holdings lag behind
// the first leg's, checks the orders, the balances and the accounts, and
// places the three legs through the strategy's leg-order handler: all at
// once, or a maker first leg alone first (withdrawn when the spread reverts)
// and the other two for the share of it that filled. A closing slice is
// sized from the legs' books the same way and placed alike. Every leg's fill
// is booked into its leg map as text figures (each key written right after
// its value is computed); the first leg's fees come from its orders' fill
// history and are added with the sign the order chain reports.
//
// The definitions are split by topic:
//   spot_future_tri_arb.cpp         the trade-unit check, the entries, the
//                                   unit rule and the placing of one cycle
//   spot_future_tri_arb_open.cpp    the opening's two sizings and its execution
//   spot_future_tri_arb_close.cpp   the closing's two sizings and its execution
//   spot_future_tri_arb_fills.cpp   the bookings of both, the fees included
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/common/multi_leg/positive_base.h"
#include "dao_v2/strategy/triangle_arbitrage/base_tri_arb.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb {

using base_tri_arb::BaseTriArb;
using base_tri_arb::OrderPtr;
using common::positive_base::LegOrderResult;
using common::positive_base::LegSize;
using lib::Json;

inline constexpr std::string_view OPEN_FINISH_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_FINISH_LOG = "平仓结束";
inline constexpr std::string_view SYNC_SPOT_ORDER_LOG = "同步现货订单数据";

// A size or value of the order objects as a number; none when absent or no number.
std::optional<double> value_number(const lib::decimal_util::Value& value);

// The unit rule of the legs: the secondary leg trades the primary coin, the
// tertiary leg the primary currency.
bool trades_first_coin(const OrderPtr& first_order, const OrderPtr& second_order);
bool trades_first_currency(const OrderPtr& first_order, const OrderPtr& third_order);

// One leg of a cycle as the handler places it: its direction (a purchase,
// or for a close the side it was opened on), price type, price and size.
struct CycleLeg {
  OrderPtr order;
  bool buys = false;
  std::string price_type;
  double price = 0;
  LegSize size;
};

// What the three legs of a cycle filled; a leg not placed answers null.
struct CycleResult {
  // False when a maker first leg filled nothing and nothing else was placed.
  bool placed = false;
  // The first leg filled its whole planned size (or was not a maker leg).
  bool first_whole = true;
  std::array<Json, 3> responses{nullptr, nullptr, nullptr};
};

class SpotFutureTriArb : public BaseTriArb {
 public:
  using BaseTriArb::BaseTriArb;

  // The trade unit must be the primary pair's currency when the primary leg
  // buys, else its coin (letter case aside): else the 10016 "tradeUnit" error.
  asio::awaitable<void> _init_currency() override;

  // ---- opening (spot_future_tri_arb_open.cpp) ----
  // By the primary side: the currency-side or the coin-side sizing. A sizing
  // or a check that declines ends the attempt silently.
  asio::awaitable<void> _open(OrderPtr first_order, Json& first_conf, OrderPtr second_order, Json& second_conf,
                              OrderPtr third_order, Json& third_conf, double first_price, double second_price,
                              double third_price, std::optional<double> cancel_ratio) override;
  asio::awaitable<void> _open_with_currency(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                            Json& second_conf, OrderPtr third_order, Json& third_conf,
                                            double first_price, double second_price, double third_price,
                                            std::optional<double> cancel_ratio);
  asio::awaitable<void> _open_with_coin(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                        Json& second_conf, OrderPtr third_order, Json& third_conf, double first_price,
                                        double second_price, double third_price, std::optional<double> cancel_ratio);
  // The order, balance and state checks (a refusal ends it silently), the
  // start line, the three legs and their bookings, the finish line and the
  // first leg's fees. A leg that raised is raised once every started leg has
  // ended and what the others filled is booked.
  virtual asio::awaitable<void> _execute_open_orders(OrderPtr first_order, Json& first_conf, std::string first_side,
                                             std::string first_price_type, double first_price,
                                             double first_open_trade, double first_open_sheet, OrderPtr second_order,
                                             Json& second_conf, std::string second_side,
                                             std::string second_price_type, double second_price,
                                             double second_open_sheet, OrderPtr third_order, Json& third_conf,
                                             std::string third_side, std::string third_price_type, double third_price,
                                             double third_open_sheet, std::optional<double> cancel_ratio);

  // ---- closing (spot_future_tri_arb_close.cpp) ----
  // One closing slice: false when none can be made now, null when a maker
  // first leg filled nothing, true after a settled slice.
  asio::awaitable<Json> _close(OrderPtr first_order, Json& first_conf, OrderPtr second_order, Json& second_conf,
                               OrderPtr third_order, Json& third_conf, double first_price, double second_price,
                               double third_price, std::optional<double> cancel_ratio,
                               bool check_end = false) override;
  asio::awaitable<Json> _close_with_currency(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                             Json& second_conf, OrderPtr third_order, Json& third_conf,
                                             double first_price, double second_price, double third_price,
                                             std::optional<double> cancel_ratio, bool check_end = false);
  asio::awaitable<Json> _close_with_coin(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                         Json& second_conf, OrderPtr third_order, Json& third_conf, double first_price,
                                         double second_price, double third_price, std::optional<double> cancel_ratio,
                                         bool check_end = false);
  // The start line, the three legs (closing the sides the strategy holds)
  // and their bookings, the finish line. A null first sheet buys the first
  // leg back by value. `first_side`, `second_side`, `third_side` and
  // `check_end` are not read.
  virtual asio::awaitable<Json> _execute_close_orders(OrderPtr first_order, Json& first_conf, std::string first_side,
                                              std::string first_price_type, double first_price,
                                              double first_close_trade, std::optional<double> first_close_sheet,
                                              OrderPtr second_order, Json& second_conf, std::string second_side,
                                              std::string second_price_type, double second_price,
                                              double second_close_sheet, OrderPtr third_order, Json& third_conf,
                                              std::string third_side, std::string third_price_type, double third_price,
                                              double third_close_sheet, bool is_last,
                                              std::optional<double> cancel_ratio, bool check_end);

  // ---- bookings (spot_future_tri_arb_fills.cpp); none suspends but the fee sync ----
  // Adds a leg's opening fill (nothing without a filled sheet).
  asio::awaitable<void> primary_open_finish(OrderPtr order, Json& conf, Json response);
  asio::awaitable<void> secondary_open_finish(OrderPtr order, Json& conf, Json response);
  asio::awaitable<void> tri_open_finish(OrderPtr order, Json& conf, Json response);
  // Adds the first leg's fees of its orders from their fill history, then
  // the closable sheet and used_trade from the booked figures.
  asio::awaitable<void> open_finish_with_fee(OrderPtr first_order, Json& first_conf, OrderPtr second_order,
                                             Json& second_conf, OrderPtr third_order, Json& third_conf,
                                             Json first_response = nullptr, Json second_response = nullptr,
                                             Json third_response = nullptr);
  // Takes a closing fill's share out of a leg; the last slice resets it.
  // Raises std::domain_error, writing nothing, when nothing is held to share out.
  asio::awaitable<void> primary_close_finish(OrderPtr order, Json& conf, Json response, bool is_last = false);
  asio::awaitable<void> secondary_close_finish(OrderPtr order, Json& conf, Json response, bool is_last = false);
  asio::awaitable<void> tri_close_finish(OrderPtr order, Json& conf, Json response, bool is_last = false);

 protected:
  // The three legs of one cycle through the handler. A non-maker first leg
  // goes with the other two at once; a maker first leg (guarded by
  // `cancel_ratio`, "gt") goes alone, and the other two follow at once for
  // its filled share, rounded down, a leg below its pair's minimum not
  // placed. Every started leg is awaited; the first failure is raised after
  // `settle` booked the legs that answered.
  asio::awaitable<CycleResult> place_cycle(bool is_close, std::array<CycleLeg, 3> legs,
                                           std::optional<double> cancel_ratio,
                                           std::function<asio::awaitable<void>(const CycleResult&)> settle);
  // One leg's handler verb, by opening or closing, direction and price type.
  asio::awaitable<Json> leg_verb(bool is_close, CycleLeg leg, bool is_first, std::optional<double> cancel_ratio);
  // place_cycle inside the order phase begun by the caller: the finish
  // notice goes out on every road, then a failure goes on.
  asio::awaitable<CycleResult> phase_cycle(bool is_close, std::array<CycleLeg, 3> legs,
                                           std::optional<double> cancel_ratio,
                                           std::function<asio::awaitable<void>(const CycleResult&)> settle);
  // The second and third legs' opening share of a secondary or tertiary fill.
  void add_contract_open(const OrderPtr& order, Json& conf, const Json& response) const;
  void take_contract_close(const OrderPtr& order, Json& conf, const Json& response, bool is_last) const;
};

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb
