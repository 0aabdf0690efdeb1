// The mark a strategy keeps in `all_order_lock` under the key of an entry it
// is booking, so that a second call for the same entry returns at once: set
// on construction, removed however the booking ends.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace dao_v2::strategy::order_lock_mark {

class OrderLockMark {
 public:
  OrderLockMark(std::map<std::string, bool>& marks, std::string key) : marks_(marks), key_(std::move(key)) {
    marks_[key_] = true;
  }
  ~OrderLockMark() { marks_.erase(key_); }
  OrderLockMark(const OrderLockMark&) = delete;
  OrderLockMark& operator=(const OrderLockMark&) = delete;

 private:
  std::map<std::string, bool>& marks_;
  std::string key_;
};

}  // namespace dao_v2::strategy::order_lock_mark
