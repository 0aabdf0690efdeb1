// A runner double for the first generation's two-leg maker order, in the
// test build of the engine only: no runner of the shipped engine builds that
// class, so the end-to-end suites reach it through the "profession_maker_order"
// runner, whose class name is entered here in front of the engine's own. A
// start whose parameters carry MAKER_ORDER_KEY (true) gets MakerOrder; any
// other gets the runner's own class.
#pragma once

#include <string_view>

namespace support::maker_order_double {

inline constexpr std::string_view MAKER_ORDER_KEY = "test_maker_order";

// Enters the double in the process's registry.
void register_classes();

}  // namespace support::maker_order_double
