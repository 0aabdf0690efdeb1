// The price-mode loop: fills one requested size on one pair by placing one
// order after another, each priced, placed and watched by the mode's three
// hooks, and answers the summary of all fills. Every operation goes through
// the order object that built the handler; the handler keeps nothing of its
// own between runs, so one handler serves any number of runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace asio = boost::asio;

namespace dao_v2::common::orders::base_handler {

using lib::Json;
using model::order_model::Order;

// Seconds a pass waits before it starts again when it placed nothing.
inline constexpr double RETRY_WAIT = 1;
// Seconds a mode lets its order work before it looks at it again.
inline constexpr double CHECK_WAIT = 1;

// What one run was asked for.
struct RunRequest {
  Json order_price;
  Json sheet;
  Json trade;
  Json amount;
  bool is_bid = true;
  bool is_close = false;
  std::string print_str;
};

// The fills of a run so far.
struct RunTotals {
  Json sheet = 0;   // exchange units
  Json amount = 0;  // coin
  Json trade = 0;   // quote value
  Json fee = 0;
  Json rebate = 0;
};

// The order verbs a mode places through.
enum class VerbFamily { maker, taker, market };

class BaseHandler : public order_base::PriceModeHandler {
 public:
  // The order object owns its handlers, so the handler holds it by a plain
  // back pointer; a run keeps the object alive while it works.
  explicit BaseHandler(order_base::OrderBase* base_order);

  order_base::OrderBase* const base_order;

  // Places and watches orders until the remainder is refused by the pair's
  // limits or the object stops. `sheet` (exchange units) wins over `amount`
  // (coin) and `trade` (quote value). An error of any step ends the run with
  // success false, the error's text in one_error and the totals reached.
  asio::awaitable<Json> handler_create_order(Json order_price, Json sheet = nullptr, Json trade = nullptr,
                                             Json amount = nullptr, bool is_bid = true, bool is_close = false,
                                             std::string print_str = {}) override;

  // ---- the mode's hooks -------------------------------------------------------
  // The price of the next order; none when the mode has nothing to work from
  // (the pass then places nothing and starts again after RETRY_WAIT).
  virtual asio::awaitable<Json> get_price(Json price, bool is_bid, bool is_close);
  // The placed order's record; none when nothing was placed.
  virtual asio::awaitable<std::optional<Order>> create_order(Json price, Json amount, bool is_bid, bool is_close,
                                                             std::string print_str);
  // The order's latest record; a finished one ends the pass.
  virtual asio::awaitable<std::optional<Order>> check_order(Json order_id, Json price, bool is_bid, bool is_close);

 protected:
  // The common placement of every mode: the local line (only with a
  // non-empty print_str; `buy_text`/`sell_text` filled with price and
  // amount), then the family's verb for the side and intent. A
  // CommonException gives none: the data-access object has reported it.
  asio::awaitable<std::optional<Order>> place(VerbFamily family, Json price, Json amount, bool is_bid,
                                              bool is_close, const std::string& print_str, std::string_view buy_text,
                                              std::string_view sell_text);
  // The watch of a resting order: after CHECK_WAIT the mode's own price is
  // worked out afresh (the order's price as the fallback); any move at the
  // pair's price precision cancels the order until it has finished, else the
  // order is read again.
  asio::awaitable<std::optional<Order>> check_resting(Json order_id, Json price, bool is_bid, bool is_close);
  // The watch of a crossing order: after CHECK_WAIT whatever is left is
  // cancelled until the order has finished.
  asio::awaitable<std::optional<Order>> check_crossing(Json order_id);
  // The pair's price precision as a loose value (null when unknown).
  Json price_precision() const;

 private:
  // One pass: price, size, validate, place, watch, account. False when the
  // pair's limits refuse what is left (the run's quiet end).
  asio::awaitable<bool> run_pass(const RunRequest& request, RunTotals& totals);
};

}  // namespace dao_v2::common::orders::base_handler
