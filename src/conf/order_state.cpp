#include "conf/order_state.h"

#include "conf/api_code_config.h"

namespace conf::order_state {

namespace code = conf::api_code_config;

std::vector<std::string> get_finish_state() { return {"closed", "canceled", "failed", "partial_canceled"}; }

std::vector<std::string> get_cancel_state() { return {"canceled", "partial_canceled"}; }

std::vector<std::string> get_canceled_state() { return {"canceled"}; }

std::vector<int> get_crete_order_error_code() {
  return {code::HAVE_NOT_ENOUGH_BALANCE, code::MIN_TRADE_FILTER,       code::MAX_TRADE_FILTER,
          code::MIN_PRICE_FILTER,        code::MAX_PRICE_FILTER,       code::PRICE_PRECISION_FILTER,
          code::MIN_AMOUNT_FILTER,       code::MAX_AMOUNT_FILTER,      code::AMOUNT_PRECISION_FILTER};
}

std::vector<int> get_market_crete_order_error_code() {
  return {code::HAVE_NOT_ENOUGH_BALANCE, code::MIN_TRADE_FILTER, code::MAX_TRADE_FILTER,
          code::MIN_PRICE_FILTER,        code::MAX_PRICE_FILTER, code::PRICE_PRECISION_FILTER};
}

std::vector<int> get_symbol_not_exist_code() { return {code::SYMBOL_NOT_EXIST}; }

std::vector<int> get_retry_code() { return {code::RETRY, code::PC_REQUEST_TIMEOUT}; }

}  // namespace conf::order_state
