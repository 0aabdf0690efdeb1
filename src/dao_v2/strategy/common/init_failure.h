// How a strategy's init leaves when it fails: a cancellation and a
// CommonException (a parameter error, a refusal of a leg factory) as they
// came; anything else written to the program-error log and raised as
// "策略初始化有误" (strategy_init_error, 10012).
#pragma once

#include <exception>

#include "exceptions/common_exception.h"

namespace dao_v2::strategy::common::init_failure {

[[noreturn]] void raise(std::exception_ptr failure);
// The same, anything else raised as `raised` instead.
[[noreturn]] void raise(std::exception_ptr failure, exceptions::common_exception::CommonExceptionOptions raised);

}  // namespace dao_v2::strategy::common::init_failure
