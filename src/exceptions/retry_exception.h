// 获取数据失败，返回需要重试的信号: a data fetch returned nothing, so the
// action cannot be decided now and is tried again on the next pass.
#pragma once

#include <exception>

namespace exceptions::retry_exception {

class RetryException : public std::exception {
 public:
  RetryException() = default;
  // Empty: the signal is the type itself.
  const char* what() const noexcept override;
};

}  // namespace exceptions::retry_exception
