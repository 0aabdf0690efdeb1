// The order verbs of the order object: the twelve verbs of the data-access
// object (maker, taker and market; open and close; long and short), each in
// four forms: as it is, without the reduce-only flag on a closing order, and
// both again answering the relay status code beside the result. A verb only
// passes its arguments on; placing, reporting and refusals are the
// data-access object's.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/exchange/init_base.h"
#include "lib/json.h"

namespace dao_v2::common::create_order_base {

using dao_v2::exchange::base::PlacementResult;
using dao_v2::exchange::base::ReturnCodeResult;
using lib::Json;

// The option that sends a closing order without the exchange's reduce-only flag.
inline constexpr const char* MUST_REDUCE_ONLY = "must_reduce_only";

class CreateOrderBase : public base_conf::BaseConf {
 public:
  using base_conf::BaseConf::BaseConf;

  // `extra` is the order's option map (none: an empty one); the verbs hand
  // the data-access object a copy, so the caller's map is never written.
  // auto_repay and auto_borrow left none reach the data-access object as false.
  // The data-access object must be attached (OrderBase::init) first.
#define DAO_V2_COMMON_LIMIT_VERB_FORM(name)                                                                        \
  asio::awaitable<PlacementResult> name(Json price, Json amount, bool is_retry = false,                            \
                                        std::optional<bool> is_send = std::nullopt, bool return_message = false,   \
                                        std::optional<bool> auto_repay = std::nullopt,                             \
                                        std::optional<bool> auto_borrow = std::nullopt, Json extra = nullptr);     \
  asio::awaitable<PlacementResult> name##_no_reduce_only(                                                          \
      Json price, Json amount, bool is_retry = false, std::optional<bool> is_send = std::nullopt,                  \
      bool return_message = false, std::optional<bool> auto_repay = std::nullopt,                                  \
      std::optional<bool> auto_borrow = std::nullopt, Json extra = nullptr);                                       \
  asio::awaitable<ReturnCodeResult<PlacementResult>> name##_return_code(                                           \
      Json price, Json amount, bool is_retry = false, std::optional<bool> is_send = std::nullopt,                  \
      bool return_message = false, std::optional<bool> auto_repay = std::nullopt,                                  \
      std::optional<bool> auto_borrow = std::nullopt, Json extra = nullptr);                                       \
  asio::awaitable<ReturnCodeResult<PlacementResult>> name##_no_reduce_only_return_code(                            \
      Json price, Json amount, bool is_retry = false, std::optional<bool> is_send = std::nullopt,                  \
      bool return_message = false, std::optional<bool> auto_repay = std::nullopt,                                  \
      std::optional<bool> auto_borrow = std::nullopt, Json extra = nullptr);
#define DAO_V2_COMMON_MARKET_VERB_FORM(name)                                                                       \
  asio::awaitable<PlacementResult> name(Json price, Json amount = nullptr, Json trade = nullptr,                   \
                                        bool is_retry = false, std::optional<bool> is_send = std::nullopt,         \
                                        bool return_message = false,                                               \
                                        std::optional<bool> auto_repay = std::nullopt,                             \
                                        std::optional<bool> auto_borrow = std::nullopt, Json extra = nullptr);     \
  asio::awaitable<PlacementResult> name##_no_reduce_only(                                                          \
      Json price, Json amount = nullptr, Json trade = nullptr, bool is_retry = false,                              \
      std::optional<bool> is_send = std::nullopt, bool return_message = false,                                     \
      std::optional<bool> auto_repay = std::nullopt, std::optional<bool> auto_borrow = std::nullopt,               \
      Json extra = nullptr);                                                                                       \
  asio::awaitable<ReturnCodeResult<PlacementResult>> name##_return_code(                                           \
      Json price, Json amount = nullptr, Json trade = nullptr, bool is_retry = false,                              \
      std::optional<bool> is_send = std::nullopt, bool return_message = false,                                     \
      std::optional<bool> auto_repay = std::nullopt, std::optional<bool> auto_borrow = std::nullopt,               \
      Json extra = nullptr);                                                                                       \
  asio::awaitable<ReturnCodeResult<PlacementResult>> name##_no_reduce_only_return_code(                            \
      Json price, Json amount = nullptr, Json trade = nullptr, bool is_retry = false,                              \
      std::optional<bool> is_send = std::nullopt, bool return_message = false,                                     \
      std::optional<bool> auto_repay = std::nullopt, std::optional<bool> auto_borrow = std::nullopt,               \
      Json extra = nullptr);
  DAO_V2_ORDER_VERBS(DAO_V2_COMMON_LIMIT_VERB_FORM, DAO_V2_COMMON_MARKET_VERB_FORM)
#undef DAO_V2_COMMON_LIMIT_VERB_FORM
#undef DAO_V2_COMMON_MARKET_VERB_FORM

  // The data-access object, held by the caller for the length of its
  // request; std::logic_error before it is attached.
  std::shared_ptr<dao_v2::exchange::base::BaseDao> order_dao() const;
};

}  // namespace dao_v2::common::create_order_base
