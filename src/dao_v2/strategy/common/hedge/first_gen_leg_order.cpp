// The two leg presets over the family's leg loop, the entry that sizes and
// snapshots a run, the result each style reads, and the twenty verbs.
#include "dao_v2/strategy/common/hedge/first_gen_leg_order.h"

#include <memory>
#include <utility>

#include "conf/api_code_config.h"
#include "conf/log_key.h"
#include "dao_v2/common/leg_policy.h"
#include "dao_v2/strategy/common/hedge/single_leg.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::first_gen_leg_order {

namespace nu = lib::number_util;
namespace ob = dao_v2::common::order_base;
using dao_v2::common::leg_policy::LegPolicy;
using leg_order::LegResult;
using leg_order::LegRules;
using leg_order::LegSize;

namespace {

LegPolicy& policy_of(const OrderPtr& leg) { return dao_v2::common::leg_policy::of(*leg); }

// What both legs share: reference prices from the leg's book, the slip by
// type (`slips` false: none), the out-of-limit code, the stop heeded from
// the second order on, a zero fill turning only a caller's "limit" to the
// market factor, an order that cannot be read settled within its bound, a
// refusal that names no order taken as an outcome unknown, and a success
// that names none told.
void common_rules(LegRules& rules, const OrderPtr& leg, bool is_bid, bool is_close, bool slips,
                  std::function<std::string(const std::string&)> placed_as) {
  rules.stop_by_pass = true;
  rules.market_by_first_type = true;
  rules.settle_unread = true;
  rules.unnamed_refusal_unknown = true;
  rules.tell_idless_answer = true;
  rules.out_of_limit_code = conf::api_code_config::OUT_OF_LIMIT_PRICE;
  rules.reference_price = [leg, is_bid](Json old_price, const std::string& price_type, bool out_of_limit) {
    return policy_of(leg).get_price(std::move(old_price), is_bid, price_type == "maker", price_type == "market",
                                    out_of_limit);
  };
  rules.order_price = [leg, is_bid, slips](Json reference, const std::string& price_type, bool out_of_limit) {
    if (!slips) return reference;
    return slipped_price(*leg, reference, is_bid, price_type, out_of_limit);
  };
  single_leg::leg_hooks(rules, leg, is_bid, is_close, std::move(placed_as));
}

std::string id_text(const Json& order_id) {
  return order_id.is_string() ? order_id.get<std::string>() : order_id.dump();
}

// The fills of one run as the one-click result maps them, and whether any
// order's fee had to be estimated from its ratio.
struct Tally {
  bool is_fee_cal = false;
  Json by_id = Json::object();
};

void tally_fills(LegRules& rules, const OrderPtr& leg, bool is_bid, std::shared_ptr<Tally> tally) {
  rules.fill = [leg, is_bid, tally](const model::order_model::Order& order, const Json& price,
                                    const Json& fee_ratio) -> ob::OrderFill {
    const dao_v2::common::leg_policy::LegFill fill = policy_of(leg).fill_of(order, nu::get_number(fee_ratio), price, is_bid);
    if (fill.is_fee_cal) tally->is_fee_cal = true;
    if (nu::get_number(order.filled).value_or(0) > 0) {
      tally->by_id[id_text(order.order_id)] =
          Json{{"id", order.order_id}, {"fee", fill.fill.fee}, {"rebate", fill.fill.rebate}, {"price", fill.price}};
    }
    return fill.fill;
  };
}

// The engine's flag of an unknown outcome; the two-leg hedges tell the host first.
leg_order::LegOwner loop_owner(LegOrderStyle style, const OrderPtr& leg, leg_order::LegOwner loop) {
  std::function<void()> flag = std::move(loop.unknown);
  const bool tells = style != LegOrderStyle::one_click;
  loop.unknown = [leg, tells, flag] {
    if (tells) policy_of(leg).send_order_state_unknown();
    if (flag) flag();
  };
  return loop;
}

enum class Role { first, second };

struct Call {
  Role role = Role::first;
  OrderPtr leg;
  Json price = nullptr;
  bool is_bid = false;
  bool is_close = false;
  LegSize size;
  std::string price_type = "limit";
  std::optional<double> cancel_ratio;
  bool is_must_market = false;
};

Json shaped(LegOrderStyle style, const Call& call, LegResult result, const Tally& tally) {
  Json out{{"order_id", result.order_id}, {"sheet", result.sheet},         {"amount", result.amount},
           {"price", result.price},       {"fee_ratio", result.fee_ratio}, {"fee", result.fee},
           {"use", result.use},           {"rebate", result.rebate}};
  if (style == LegOrderStyle::one_click) {
    out["order_list"] = tally.by_id;
    out["is_bid"] = call.is_bid;
    return out;
  }
  out["is_finish"] = result.is_finish;
  out["is_fee_cal"] = tally.is_fee_cal;
  if (style == LegOrderStyle::positive) {
    Json ids = Json::array();
    for (const ob::FilledOrder& filled : result.order_list) ids.push_back(filled.order.order_id);
    out["order_list"] = std::move(ids);
  }
  return out;
}

// Made by a plain function: GCC 12 warns falsely when a coroutine makes this task itself.
asio::awaitable<LegResult> leg_of(leg_order::LegRun run, LegRules rules, leg_order::LegOwner owner) {
  return leg_order::run_leg(std::move(run), std::move(rules), std::move(owner));
}

asio::awaitable<Json> run_call(LegOrderStyle style, LegOrderOwner owner, Call call) {
  LegPolicy& policy = policy_of(call.leg);
  const bool equal_amount = !owner.is_equal_amount || owner.is_equal_amount();
  // A lone sheet sizes an opening of the following leg, never one of the first.
  const leg_order::OpeningSheet opening_sheet =
      call.role == Role::first ? leg_order::OpeningSheet::never : leg_order::OpeningSheet::when_alone;
  const std::optional<LegSize> size =
      leg_order::select_target(*call.leg, call.is_close, equal_amount, call.size, opening_sheet);
  leg_order::LegRun run = leg_order::leg_run(call.leg, call.price, call.is_bid, call.is_close, size.value_or(LegSize{}),
                                  call.price_type);
  LegRules rules;
  if (call.role == Role::first) {
    rules = first_leg_rules(call.leg, call.is_bid, call.is_close, call.price_type, call.cancel_ratio, owner);
  } else {
    rules = second_leg_rules(style, call.leg, call.is_bid, call.is_close, call.is_must_market);
  }
  // An answer naming no order: the one-click hedges make it an error and mend
  // what such an order left through their balancing, the two-leg hedges tell
  // its state unknown.
  rules.idless_answer_fails = style == LegOrderStyle::one_click;
  const auto tally = std::make_shared<Tally>();
  tally_fills(rules, call.leg, call.is_bid, tally);
  // The two-leg hedges settle a spot opening's fee from the balances around it.
  const bool settles = style != LegOrderStyle::one_click;
  if (settles) {
    policy.coin_now = nullptr;
    policy.currency_now = nullptr;
  }
  if (settles && size && !call.is_close && policy.is_cal_fee) co_await policy.init_balance();
  LegResult result;
  if (size) {
    leg_order::LegOwner loop = loop_owner(style, call.leg, owner.loop);
    result = co_await leg_of(std::move(run), std::move(rules), std::move(loop));
  } else {
    result = leg_order::idle_leg(run, rules);
  }
  Json out = shaped(style, call, std::move(result), *tally);
  if (!settles) co_return out;
  co_return co_await policy.cal_order(std::move(out), call.is_bid, call.is_close);
}

}  // namespace

void regress_check(const SpreadFigures& figures, bool high, bool low, bool is_close, double cancel_ratio,
                   int precision) {
  std::optional<double> figure;
  leg_order::Compare compare = leg_order::Compare::gt;
  if (high || low) {
    if (high) {
      figure = is_close ? figures.high_close : figures.high_open;
    } else {
      figure = is_close ? figures.low_close : figures.low_open;
    }
    compare = leg_order::default_compare(high, is_close);
  }
  leg_order::check_spread(compare, cancel_ratio, figure, precision);
}

Json slipped_price(const ob::OrderBase& leg, const Json& reference, bool is_bid, const std::string& price_type,
                   bool out_of_limit) {
  if (out_of_limit || (price_type != "limit" && price_type != "market")) return reference;
  const bool market = price_type == "market";
  double slip = market ? leg.ask_market_slip : leg.ask_taker_slip;
  if (is_bid) slip = market ? leg.bid_market_slip : leg.bid_taker_slip;
  std::optional<int> places;
  if (leg.price_precision) places = static_cast<int>(*leg.price_precision);
  const lib::decimal_util::Value price = lib::decimal_util::mul(reference, slip, places, !is_bid, is_bid);
  // An exact decimal goes out as its text.
  if (price.is_decimal()) return Json(price.text());
  return price.json();
}

LegRules first_leg_rules(const OrderPtr& leg, bool is_bid, bool is_close, const std::string& price_type,
                         std::optional<double> cancel_ratio, const LegOrderOwner& owner) {
  std::function<void()> check;
  if (cancel_ratio && owner.check_ratio) {
    check = [check_ratio = owner.check_ratio, leg, limit = *cancel_ratio, is_close] {
      check_ratio(leg, limit, is_close);
    };
  }
  LegRules rules = leg_order::priority_rules(std::move(check));
  rules.recount_on_fall_back = false;
  rules.refusal_ends_taker = false;
  rules.cancel_by_first_type = true;
  // A maker stopped before anything filled ends with a local line only.
  rules.stop_log_key = nullptr;
  // A maker gone on as a taker keeps the taker reference as it is.
  common_rules(rules, leg, is_bid, is_close, price_type != "maker",
               [](const std::string& type) { return std::string(type == "maker" ? "maker" : "limit"); });
  return rules;
}

LegRules second_leg_rules(LegOrderStyle style, const OrderPtr& leg, bool is_bid, bool is_close, bool is_must_market) {
  LegRules rules = leg_order::following_rules();
  // The stop line reaches the host under an empty key.
  rules.stop_log_key = Json("");
  if (style == LegOrderStyle::one_click) {
    rules.check_error_key = conf::log_key::PROCESS_ERROR;
    rules.check_error_type = "error";
  }
  common_rules(rules, leg, is_bid, is_close, true,
               [is_must_market](const std::string&) { return std::string(is_must_market ? "market" : "limit"); });
  return rules;
}

FirstGenLegOrders::FirstGenLegOrders(LegOrderStyle style, LegOrderOwner owner)
    : style_(style), owner_(std::move(owner)) {}

asio::awaitable<Json> FirstGenLegOrders::one_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                          Json amount, Json trade, Json sheet,
                                                          std::optional<double> cancel_ratio, std::string price_type,
                                                          bool is_down) const {
  Call call{Role::first, std::move(one_order), std::move(price), is_bid, is_close,
            LegSize{std::move(amount), std::move(trade), std::move(sheet), is_down}, std::move(price_type),
            cancel_ratio, false};
  return run_call(style_, owner_, std::move(call));
}

asio::awaitable<Json> FirstGenLegOrders::two_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                          Json amount, Json trade, Json sheet, std::string price_type,
                                                          bool is_down, bool is_must_market) const {
  Call call{Role::second, std::move(one_order), std::move(price), is_bid, is_close,
            LegSize{std::move(amount), std::move(trade), std::move(sheet), is_down}, std::move(price_type),
            std::nullopt, is_must_market};
  return run_call(style_, owner_, std::move(call));
}

// Each verb fixes its side, intent and price type and hands the rest on.
#define FIRST_GEN_ONE_VERB(name, bid, close, type)                                                               \
  asio::awaitable<Json> FirstGenLegOrders::name(OrderPtr one_order, Json price, Json amount, Json trade,      \
                                                Json sheet, std::optional<double> cancel_ratio, bool is_down)  \
      const {                                                                                                    \
    return one_create_order(std::move(one_order), std::move(price), bid, close, std::move(amount),             \
                            std::move(trade), std::move(sheet), cancel_ratio, type, is_down);                   \
  }
LEG_ORDER_PRIORITY_VERBS(FIRST_GEN_ONE_VERB)
#undef FIRST_GEN_ONE_VERB
#define FIRST_GEN_TWO_VERB(name, bid, close, type)                                                                   \
  asio::awaitable<Json> FirstGenLegOrders::name(OrderPtr one_order, Json price, Json amount, Json trade, Json sheet, \
                                                bool is_down) const {                                                \
    return two_create_order(std::move(one_order), std::move(price), bid, close, std::move(amount), std::move(trade), \
                            std::move(sheet), type, is_down);                                                        \
  }
LEG_ORDER_FOLLOWING_VERBS(FIRST_GEN_TWO_VERB)
#undef FIRST_GEN_TWO_VERB

asio::awaitable<Json> FirstGenLegOrders::two_market_close_long(OrderPtr one_order, Json price, Json amount,
                                                               Json trade, Json sheet, bool is_down,
                                                               bool is_must_market) const {
  return two_create_order(std::move(one_order), std::move(price), false, true, std::move(amount), std::move(trade),
                          std::move(sheet), "market", is_down, is_must_market);
}

}  // namespace dao_v2::strategy::common::first_gen_leg_order
