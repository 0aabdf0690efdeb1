// The quote budget the per-coin workers of a multi-coin DCA share: what all of
// them have committed (orders out and positions held) against the strategy's
// limit. The room for an order is checked and taken in one step, so two
// workers that run between the same awaits cannot both pass on the same
// room; a reservation gives back exactly what it took unless the order it
// paid for is kept.
#pragma once

#include <optional>

namespace dao_v2::strategy::dca::shared_budget {

class SharedBudget {
 public:
  // `limit`: the most all workers may commit; `used`: what they have committed
  // already (a resumed strategy's figure); sums at `precision` decimals.
  explicit SharedBudget(double limit, double used = 0, int precision = 8);

  double limit() const { return limit_; }
  double used() const { return used_; }
  // The limit a live change of the parameters sets; what is committed stays.
  void set_limit(double limit) { limit_ = limit; }

  // Takes `amount` when what is committed with it stays within the limit
  // (equal allowed): true then, false and nothing taken otherwise.
  bool try_take(double amount);
  // Counts `amount` with no check: the value a fill really used.
  void add(double amount);
  // Gives `amount` back; what is committed never goes below 0.
  void give_back(double amount);

 private:
  double limit_;
  double used_;
  int precision_;
};

// The room one order holds in a budget: taken when made (none when the budget
// had no room), given back in full when it goes without being kept.
class Reservation {
 public:
  // Takes `amount` from `budget`; `taken()` tells whether it got it.
  Reservation(SharedBudget& budget, double amount);
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&&) = delete;
  ~Reservation();

  bool taken() const { return amount_.has_value(); }
  double amount() const { return amount_.value_or(0); }
  // The order went out: the amount stays committed (the caller settles it
  // when the order is booked or withdrawn).
  void keep() { amount_.reset(); }
  // Gives the amount back now.
  void give_back();

 private:
  SharedBudget* budget_;
  std::optional<double> amount_;
};

}  // namespace dao_v2::strategy::dca::shared_budget
