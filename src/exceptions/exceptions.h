// The engine's three error types, offered by the package directly.
#pragma once

#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"

namespace exceptions {

using common_exception::CommonException;
using common_exception::CommonExceptionOptions;
using common_exception::ErrorData;
using log_exception::LogException;
using log_exception::LogExceptionOptions;
using retry_exception::RetryException;

}  // namespace exceptions
