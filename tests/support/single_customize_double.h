// A runner double for the single-class customized strategy, in the test
// build of the engine only: no runner of the shipped engine builds that
// class, so the end-to-end suites reach it through the "customize" runner,
// whose spot and futures class names are entered here in front of the
// engine's own. A start whose parameters carry SINGLE_CLASS_KEY (true) gets
// the single class; any other gets the class the runner chose.
#pragma once

#include <string_view>

namespace support::single_customize_double {

inline constexpr std::string_view SINGLE_CLASS_KEY = "test_single_class";

// Enters the double in the process's registry; the engine's customized
// classes must be registered already.
void register_classes();

}  // namespace support::single_customize_double
