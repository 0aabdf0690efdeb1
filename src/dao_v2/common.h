// The package of the order classes: every class name that the order-object
// factory builds, bound to its module and constructor. The option classes
// are not among them: the factory builds no option order object.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "dao_v2/common/order_base.h"

namespace dao_v2::common {

using Construct = order_base::OrderPtr (*)(const order_base::OrderArgs& args);

struct OrderClass {
  std::string_view class_name;
  std::string_view module;
  Construct construct;
};

// The package's names in the order it binds them.
extern const std::array<OrderClass, 15> ORDER_CLASSES;

// The row of a class name; null when the package has no such name.
const OrderClass* find_class(std::string_view class_name);

// A new, not yet initialised object of the named class; null for a name the
// package does not have.
order_base::OrderPtr construct(std::string_view class_name, const order_base::OrderArgs& args);

}  // namespace dao_v2::common
