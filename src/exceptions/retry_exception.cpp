#include "exceptions/retry_exception.h"

namespace exceptions::retry_exception {

const char* RetryException::what() const noexcept { return ""; }

}  // namespace exceptions::retry_exception
