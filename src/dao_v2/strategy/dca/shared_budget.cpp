#include "dao_v2/strategy/dca/shared_budget.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::dca::shared_budget {

using lib::number_util::plain_round;

SharedBudget::SharedBudget(double limit, double used, int precision)
    : limit_(limit), used_(used > 0 ? plain_round(used, precision) : 0), precision_(precision) {}

bool SharedBudget::try_take(double amount) {
  const double after = plain_round(used_ + amount, precision_);
  if (after > limit_) return false;
  used_ = after;
  return true;
}

void SharedBudget::add(double amount) { used_ = plain_round(used_ + amount, precision_); }

void SharedBudget::give_back(double amount) {
  const double after = plain_round(used_ - amount, precision_);
  used_ = after > 0 ? after : 0;
}

Reservation::Reservation(SharedBudget& budget, double amount) : budget_(&budget) {
  if (budget.try_take(amount)) amount_ = amount;
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), amount_(std::exchange(other.amount_, std::nullopt)) {}

Reservation::~Reservation() { give_back(); }

void Reservation::give_back() {
  if (!amount_) return;
  budget_->give_back(*amount_);
  amount_.reset();
}

}  // namespace dao_v2::strategy::dca::shared_budget
