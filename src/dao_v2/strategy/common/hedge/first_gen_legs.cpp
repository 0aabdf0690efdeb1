/*
 * Ties a hedge's legs to first-generation exchange DAOs and to the policy side of their orders.
 * make_leg builds an order and sets its policy's role and sizing mode; copy_ratios later hands the
 * hedge's spread ratios to the policies of the orders stored in its legs. The remaining code
 * supplies funding reads and forwards position-mode reads and log lines.
 */
#include "dao_v2/strategy/common/hedge/first_gen_legs.h"

#include <utility>

#include "dao_v2/common/leg_policy.h"
#include "dao_v2/exchange/first_gen.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::common::first_gen_legs {

// Gives null when the leg has no DAO or one of another type, so callers must test the result.
FirstGenDaoPtr dao_of(const HedgeLeg& leg) {
  return std::dynamic_pointer_cast<dao_v2::exchange::first_gen::FirstGenDao>(leg.dao);
}

asio::awaitable<OrderPtr> make_leg(HedgingBase& hedge, const HedgeLeg& leg, std::string identifier,
                                   dao_v2::common::first_gen_leg::DaoSource source) {
  std::optional<std::string> api_key_id;
  // A null key id stays an absent optional rather than becoming text.
  if (!leg.api_key_id.is_null()) api_key_id = lib::value_text::str(leg.api_key_id);
  // The order gets only a weak reference to the hedge; a shared one could form a cycle, as the
  // hedge's legs hold their orders.
  std::weak_ptr<void> owner = hedge.weak_from_this();
  OrderPtr order = co_await dao_v2::common::first_gen_leg::get_order_base(
      hedge.engine_context, owner, hedge.conn_dao, std::move(identifier), api_key_id, std::move(source));
  dao_v2::common::leg_policy::LegPolicy& policy = dao_v2::common::leg_policy::of(*order);
  // Compares addresses, not contents: leg must be the hedge's own member, and a copy of primary
  // would count as not primary.
  policy.is_primary = &leg == &hedge.primary;
  policy.is_equal_amount = hedge.is_equal_amount;
  co_return order;
}

std::vector<spread_engine::FundLeg> fund_reads(std::vector<spread_engine::FundLeg> legs) {
  for (spread_engine::FundLeg& leg : legs) {
    auto dao = std::dynamic_pointer_cast<dao_v2::exchange::first_gen::FirstGenDao>(leg.dao);
    if (!dao) continue;
    // Captures the DAO by shared pointer, so it lives as long as the read does. Legs with another
    // kind of DAO keep the read they came with.
    leg.read = [dao]() { return dao->get_fund_ratio(); };
  }
  return legs;
}

// With complete false all four ratios are cleared, even those the hedge has, so a policy doesn't
// keep figures from an earlier call.
void copy_ratios(HedgingBase& hedge, bool complete) {
  for (HedgeLeg* leg : {&hedge.primary, &hedge.secondary}) {
    auto* policy = leg->order ? dynamic_cast<dao_v2::common::leg_policy::LegPolicy*>(leg->order.get()) : nullptr;
    if (!policy) continue;
    policy->high_open_ratio = complete ? hedge.high_open_ratio : std::nullopt;
    policy->high_close_ratio = complete ? hedge.high_close_ratio : std::nullopt;
    policy->low_open_ratio = complete ? hedge.low_open_ratio : std::nullopt;
    policy->low_close_ratio = complete ? hedge.low_close_ratio : std::nullopt;
  }
}

asio::awaitable<Json> LegModeReader::get_position_mode_impl(bool is_send, bool return_origin) {
  return dao_->get_position_mode(is_send, return_origin);
}

void LegLogSender::send_log_impl(const std::optional<std::string>& log_key, const std::string& trading_name,
                                 const std::string& log_type, const Json& params,
                                 const std::optional<std::string>& log_str, const std::optional<std::string>& op,
                                 std::optional<bool> is_send) {
  // An absent key or op becomes JSON null, and an absent is_send counts as true.
  order_->send_log(log_key ? Json(*log_key) : Json(nullptr), trading_name, log_type, params, log_str,
                   op ? Json(*op) : Json(nullptr), is_send.value_or(true));
}

}  // namespace dao_v2::strategy::common::first_gen_legs
