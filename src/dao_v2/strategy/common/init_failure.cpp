#include "dao_v2/strategy/common/init_failure.h"

#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "exceptions/common_exception.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"

namespace dao_v2::strategy::common::init_failure {

void raise(std::exception_ptr failure) {
  raise(failure, {.message = std::string(hedging_base::INIT_ERROR_MSG),
                  .code = conf::log_code::STRATEGY_INIT_ERROR,
                  .log_key = std::string(conf::log_key::STRATEGY_INIT_ERROR)});
}

void raise(std::exception_ptr failure, exceptions::common_exception::CommonExceptionOptions raised) {
  using exceptions::common_exception::CommonException;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const CommonException&) {
    throw;
  } catch (...) {
  }
  lib::log_util::process_error(lib::exception_util::get_msg(failure));
  throw CommonException(std::move(raised));
}

}  // namespace dao_v2::strategy::common::init_failure
