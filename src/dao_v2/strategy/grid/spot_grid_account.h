// What the spot grid body asks of the account it trades in. The body
// (spot_grid.h) lays out, buys, sells and reports the same way on every
// account; the account decides only which order object the factory builds
// for the pair, and so which wallet the data-access object reads the free
// coin and currency from and where the orders go. A spot account trades the
// pair as it is; a margin account trades the same spot pair in the cross
// margin wallet, or in the pair's isolated wallet, and never borrows or
// repays: every order the body places carries no borrow or repay side
// effect, so the figures are those of the spot body.
#pragma once

#include <memory>

#include "lib/json.h"

namespace dao_v2::strategy::grid::spot_grid_account {

using lib::Json;

// Where a grid's rules differ by account, each a figure or a refusal the host sees.
struct AccountRules {
  // The step and the sell prices worked out in decimal, so that 110 × 1.1
  // sells at 121.00; false: in doubles, rounded up as they come (121.01).
  bool decimal_steps = false;
  // A start with a bound of 0 or less is the parameter error of that bound;
  // false: such a bound reaches the later checks (a floor of 0 fails the
  // trailing-down check).
  bool positive_bounds = false;
  // Every check_list_interval, after a pass of the order-check loop has
  // booked its fills, the open orders are reconciled: a level whose order
  // left the exchange's open list between two checks is booked then, not
  // only once the scan reaches it; false: no reconciliation runs.
  bool open_order_sweep = false;
};

class AccountPolicy {
 public:
  virtual ~AccountPolicy() = default;
  // The parameters the order factory builds the grid's order object from:
  // the host's `params` with what the account decides put in.
  virtual Json order_params(const Json& params) const = 0;
  virtual AccountRules rules() const = 0;
};

// The pair's own account: the factory follows the pair's configuration.
class SpotAccount final : public AccountPolicy {
 public:
  Json order_params(const Json& params) const override { return params; }
  AccountRules rules() const override { return {}; }
};

using AccountPtr = std::shared_ptr<const AccountPolicy>;

}  // namespace dao_v2::strategy::grid::spot_grid_account
