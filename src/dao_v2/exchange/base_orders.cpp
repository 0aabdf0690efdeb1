// Order placement: the twelve order verbs and the check every placement runs
// through. A verb holds no logic of its own; the check keeps
// create_order_state with its logs and hands back the refused order, so the
// order chain can read the refusal's code from it.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "conf/api_code_config.h"
#include "dao_v2/exchange/base.h"
#include "lib/exception_util.h"

namespace dao_v2::exchange::base {

namespace {

// How the hook ended, as far as the frame is to see it. A refusal comes back
// as a result that the frame turns down: whether its failure log reaches the
// host depends on the order the refusal carries, which the frame's fixed
// is_send cannot express, so the check sends that log itself.
struct Attempt {
  std::optional<Order> order;
  std::optional<CommonException> refusal;
};

bool placed(const Attempt& attempt) { return !attempt.refusal.has_value(); }

// Any other error passes on to the frame, which logs it; `error` keeps it so
// that the check can raise it again afterwards.
asio::awaitable<Attempt> attempt_placement(asio::awaitable<std::optional<Order>> run_method,
                                           std::exception_ptr& error) {
  Attempt attempt;
  try {
    attempt.order = co_await std::move(run_method);
  } catch (const CommonException& e) {
    attempt.refusal = e;
  } catch (...) {
    error = std::current_exception();
    throw;
  }
  co_return attempt;
}

PlacementResult shaped(std::optional<Order> order, bool return_message, std::string message) {
  if (return_message) return OrderWithMessage{std::move(order), std::move(message)};
  return order;
}

}  // namespace

const std::optional<Order>& placed_order(const PlacementResult& result) {
  if (const auto* with_message = std::get_if<OrderWithMessage>(&result)) return with_message->order;
  return std::get<std::optional<Order>>(result);
}

asio::awaitable<ReturnCodeResult<PlacementResult>> BaseDao::check_create_order_return_code(
    asio::awaitable<std::optional<Order>> run_method, bool is_retry, std::optional<bool> is_send,
    bool return_message) {
  Frame frame = flag_frame(&BaseDao::create_order_state, CREATE_ORDER_LOGS, CREATE_ORDER_ERROR_TEXT, is_send);
  std::exception_ptr error;
  asio::awaitable<Attempt> hook = attempt_placement(std::move(run_method), error);
  Outcome<Attempt> outcome = co_await guard(std::move(frame), std::move(hook), &placed);

  if (outcome.ok()) {
    co_return ReturnCodeResult<PlacementResult>{conf::api_code_config::SUCCESS,
                                                shaped(std::move(outcome.value->order), return_message, "")};
  }
  if (outcome.kind == OutcomeKind::rejected) {
    const CommonException& refusal = *outcome.value->refusal;
    std::optional<Order> refused;
    if (const auto* order = std::get_if<Order>(&refusal.get_data())) refused = *order;
    // A retried order refused again with the retry code is the caller's to
    // retry once more; the host hears of it only when the caller says so.
    std::optional<bool> fail_is_send = is_send;
    if (!fail_is_send) fail_is_send = !(is_retry && refused && refused->is_retry());
    _handle_common_exception(refusal, fail_is_send, CREATE_ORDER_LOGS.fail_key, CREATE_ORDER_LOGS.fail_text);
    co_return ReturnCodeResult<PlacementResult>{refusal.get_code(),
                                                shaped(std::move(refused), return_message, refusal.get_message())};
  }
  if (!return_message && error) std::rethrow_exception(error);
  const std::string message = error ? lib::exception_util::get_msg(error) : std::string();
  co_return ReturnCodeResult<PlacementResult>{conf::api_code_config::ERROR,
                                              shaped(std::nullopt, return_message, message)};
}

asio::awaitable<PlacementResult> BaseDao::check_create_order(asio::awaitable<std::optional<Order>> run_method,
                                                             bool is_retry, std::optional<bool> is_send,
                                                             bool return_message) {
  ReturnCodeResult<PlacementResult> result =
      co_await check_create_order_return_code(std::move(run_method), is_retry, is_send, return_message);
  co_return std::move(result.result);
}

// The verbs are plain functions: the hook's call is made here but runs only
// when the check awaits it, inside the check's failure handling.
#define DAO_V2_LIMIT_ORDER_VERB(verb)                                                                         \
  asio::awaitable<PlacementResult> BaseDao::verb(Json price, Json amount, bool is_retry,                     \
                                                 std::optional<bool> is_send, bool return_message,           \
                                                 bool auto_repay, bool auto_borrow, Json extra) {            \
    return check_create_order(verb##_detail(std::move(price), std::move(amount), auto_repay, auto_borrow,   \
                                            std::move(extra)),                                              \
                              is_retry, is_send, return_message);                                           \
  }                                                                                                          \
  asio::awaitable<ReturnCodeResult<PlacementResult>> BaseDao::verb##_return_code(                            \
      Json price, Json amount, bool is_retry, std::optional<bool> is_send, bool return_message,              \
      bool auto_repay, bool auto_borrow, Json extra) {                                                       \
    return check_create_order_return_code(                                                                   \
        verb##_detail(std::move(price), std::move(amount), auto_repay, auto_borrow, std::move(extra)),      \
        is_retry, is_send, return_message);                                                                  \
  }
#define DAO_V2_MARKET_ORDER_VERB(verb)                                                                        \
  asio::awaitable<PlacementResult> BaseDao::verb(Json price, Json amount, Json trade, bool is_retry,         \
                                                 std::optional<bool> is_send, bool return_message,           \
                                                 bool auto_repay, bool auto_borrow, Json extra) {            \
    return check_create_order(verb##_detail(std::move(price), std::move(amount), std::move(trade),          \
                                            auto_repay, auto_borrow, std::move(extra)),                     \
                              is_retry, is_send, return_message);                                           \
  }                                                                                                          \
  asio::awaitable<ReturnCodeResult<PlacementResult>> BaseDao::verb##_return_code(                            \
      Json price, Json amount, Json trade, bool is_retry, std::optional<bool> is_send, bool return_message,  \
      bool auto_repay, bool auto_borrow, Json extra) {                                                       \
    return check_create_order_return_code(verb##_detail(std::move(price), std::move(amount),                \
                                                        std::move(trade), auto_repay, auto_borrow,          \
                                                        std::move(extra)),                                  \
                                          is_retry, is_send, return_message);                                \
  }
DAO_V2_ORDER_VERBS(DAO_V2_LIMIT_ORDER_VERB, DAO_V2_MARKET_ORDER_VERB)
#undef DAO_V2_LIMIT_ORDER_VERB
#undef DAO_V2_MARKET_ORDER_VERB

}  // namespace dao_v2::exchange::base
