#include "dao_v2/common/create_order_base.h"

#include <stdexcept>
#include <utility>

namespace dao_v2::common::create_order_base {

using dao_v2::exchange::base::BaseDao;

namespace {

// The option map as the data-access object gets it: the caller's (a copy),
// or a fresh one, with the reduce-only flag cleared where the form asks.
Json options(Json extra, bool no_reduce_only) {
  if (extra.is_null()) extra = Json::object();
  if (no_reduce_only) extra[MUST_REDUCE_ONLY] = false;
  return extra;
}

}  // namespace

std::shared_ptr<BaseDao> CreateOrderBase::order_dao() const {
  if (!dao) throw std::logic_error("the order object has no data-access object yet: " + identifier);
  return dao;
}

// Each form holds the data-access object for the length of its order.
#define DAO_V2_COMMON_LIMIT_FORM(verb, form, dao_verb, Result, no_reduce_only)                                  \
  asio::awaitable<Result> CreateOrderBase::form(Json price, Json amount, bool is_retry,                        \
                                                std::optional<bool> is_send, bool return_message,              \
                                                std::optional<bool> auto_repay,                                \
                                                std::optional<bool> auto_borrow, Json extra) {                 \
    const std::shared_ptr<BaseDao> one_dao = order_dao();                                                      \
    Json sent = options(std::move(extra), no_reduce_only);                                                     \
    co_return co_await one_dao->dao_verb(std::move(price), std::move(amount), is_retry, is_send,              \
                                         return_message, auto_repay.value_or(false),                          \
                                         auto_borrow.value_or(false), std::move(sent));                       \
  }
#define DAO_V2_COMMON_MARKET_FORM(verb, form, dao_verb, Result, no_reduce_only)                                 \
  asio::awaitable<Result> CreateOrderBase::form(Json price, Json amount, Json trade, bool is_retry,            \
                                                std::optional<bool> is_send, bool return_message,              \
                                                std::optional<bool> auto_repay,                                \
                                                std::optional<bool> auto_borrow, Json extra) {                 \
    const std::shared_ptr<BaseDao> one_dao = order_dao();                                                      \
    Json sent = options(std::move(extra), no_reduce_only);                                                     \
    co_return co_await one_dao->dao_verb(std::move(price), std::move(amount), std::move(trade), is_retry,     \
                                         is_send, return_message, auto_repay.value_or(false),                 \
                                         auto_borrow.value_or(false), std::move(sent));                       \
  }
#define DAO_V2_COMMON_FOUR_FORMS(FORM, verb)                                                                   \
  FORM(verb, verb, verb, PlacementResult, false)                                                               \
  FORM(verb, verb##_no_reduce_only, verb, PlacementResult, true)                                               \
  FORM(verb, verb##_return_code, verb##_return_code, ReturnCodeResult<PlacementResult>, false)                 \
  FORM(verb, verb##_no_reduce_only_return_code, verb##_return_code, ReturnCodeResult<PlacementResult>, true)
#define DAO_V2_COMMON_LIMIT_VERB(verb) DAO_V2_COMMON_FOUR_FORMS(DAO_V2_COMMON_LIMIT_FORM, verb)
#define DAO_V2_COMMON_MARKET_VERB(verb) DAO_V2_COMMON_FOUR_FORMS(DAO_V2_COMMON_MARKET_FORM, verb)
DAO_V2_ORDER_VERBS(DAO_V2_COMMON_LIMIT_VERB, DAO_V2_COMMON_MARKET_VERB)
#undef DAO_V2_COMMON_LIMIT_VERB
#undef DAO_V2_COMMON_MARKET_VERB
#undef DAO_V2_COMMON_FOUR_FORMS
#undef DAO_V2_COMMON_LIMIT_FORM
#undef DAO_V2_COMMON_MARKET_FORM

}  // namespace dao_v2::common::create_order_base
