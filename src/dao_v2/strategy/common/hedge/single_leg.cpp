#include "dao_v2/strategy/common/hedge/single_leg.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/common/leg_policy.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::common::single_leg {

namespace nu = lib::number_util;
using dao_v2::common::leg_policy::LegPolicy;
using dao_v2::common::order_base::OrderFill;
using dao_v2::common::order_base::PlacementOutcome;
using leg_order::LegRules;
using leg_order::LegRun;
using model::order_model::Order;

namespace {

constexpr std::string_view START_TEXT = "%s 程序开始";

LegPolicy& policy_of(const OrderPtr& leg) { return dao_v2::common::leg_policy::of(*leg); }

asio::awaitable<PlacementOutcome> place(OrderPtr leg, Json price, Json sheet, std::string price_type, bool is_bid,
                                        bool is_close, std::string caption) {
  co_return co_await policy_of(leg).place_leg_order(std::move(price), std::move(sheet), std::move(price_type), is_bid,
                                                    is_close, std::move(caption));
}

asio::awaitable<void> pause(OrderPtr leg, std::chrono::milliseconds duration) {
  // The leg's own sleep: its close ends the pause at once.
  co_await leg->sleep(static_cast<double>(duration.count()) / 1000, 0);
}

leg_order::LegOwner leg_owner(const OrderPtr& leg) {
  leg_order::LegOwner owner;
  owner.stopping = [leg] { return leg->is_stopping; };
  owner.fail = [leg] {
    const LegPolicy& policy = policy_of(leg);
    if (policy.error_mark) policy.error_mark();
  };
  owner.sleep = [leg](std::chrono::milliseconds duration) { return pause(leg, duration); };
  return owner;
}

}  // namespace

LegRules leg_rules(const OrderPtr& leg, const OpenOrder& order) {
  LegRules rules;
  const bool is_bid = order.is_bid;
  const bool is_close = order.is_close;
  if (const std::optional<double> cancel_ratio = nu::get_number(order.cancel_ratio)) {
    rules.check_ratio = [leg, ratio = *cancel_ratio, is_bid, is_close] {
      policy_of(leg).check_ratio(ratio, is_bid, is_close);
    };
  }
  rules.check_balance = true;
  rules.cap_maker = false;
  rules.maker_falls_back = true;
  rules.recount_on_fall_back = false;
  rules.refusal_ends_taker = false;
  rules.check_end_for_maker = false;
  rules.start_text = std::string(START_TEXT);
  rules.stop_from_attempt = 1;
  rules.tell_limit_refusal = true;
  rules.cancel_taker_at_once = false;
  rules.unfilled_limit_goes_market = false;
  // The leg's reads give up after a bound: what it cannot read is settled.
  rules.settle_unread = true;
  leg_hooks(rules, leg, is_bid, is_close);
  return rules;
}

void leg_hooks(LegRules& rules, const OrderPtr& leg, bool is_bid, bool is_close,
               std::function<std::string(const std::string&)> placed_as) {
  rules.place = [leg, is_bid, is_close, placed_as = std::move(placed_as)](Json price, Json sheet,
                                                                          std::string price_type, std::string caption) {
    if (placed_as) price_type = placed_as(price_type);
    return place(leg, std::move(price), std::move(sheet), std::move(price_type), is_bid, is_close, std::move(caption));
  };
  rules.fee_ratio = [leg, is_close](const std::string& price_type) -> Json {
    const std::optional<double> ratio = policy_of(leg).fee_ratio_of(price_type == "maker", is_close);
    return ratio ? Json(*ratio) : Json(nullptr);
  };
  rules.fill = [leg, is_bid](const Order& filled, const Json& price, const Json& fee_ratio) -> OrderFill {
    return policy_of(leg).fill_of(filled, nu::get_number(fee_ratio), price, is_bid).fill;
  };
}

asio::awaitable<Json> open_order(OrderPtr leg, OpenOrder order) {
  LegPolicy& policy = policy_of(leg);
  const std::optional<leg_order::LegSize> size =
      leg_order::select_target(*leg, order.is_close, policy.is_equal_amount,
                               {order.amount, order.trade, order.sheet, false}, leg_order::OpeningSheet::first);
  const bool is_run = size.has_value();
  LegRun run = leg_order::leg_run(leg, order.price, order.is_bid, order.is_close, size.value_or(leg_order::LegSize{}),
                                  "limit");
  // Taking liquidity costs nothing: no point resting.
  const std::optional<double> taker_ratio = order.is_close ? leg->close_taker_fee_ratio : leg->open_taker_fee_ratio;
  const bool is_maker = order.is_maker && !(taker_ratio && *taker_ratio <= 0);
  run.price_type = is_maker ? "maker" : (order.price_type == "market" ? "market" : "limit");
  policy.coin_now = nullptr;
  policy.currency_now = nullptr;
  // A spot leg's remainders: a closing never sells more than asked, an opening buys no less.
  if (leg->trade_type == "spot") {
    run.is_down = order.is_close;
    run.is_up = !order.is_close;
  }
  if (is_run && !order.is_close && policy.is_cal_fee) co_await policy.init_balance();
  LegRules rules = leg_rules(leg, order);
  leg_order::LegResult result;
  if (is_run) {
    leg_order::LegOwner owner = leg_owner(leg);
    result = co_await leg_order::run_leg(std::move(run), std::move(rules), std::move(owner));
  } else {
    result = leg_order::idle_leg(run, rules);
  }
  Json price = 0;
  const double amount = nu::get_number(result.amount).value_or(0);
  if (amount != 0) {
    price = nu::plain_round(Json(nu::get_number(result.use).value_or(0) / amount), Json(leg->asset_precision));
  }
  Json summary{{"order_id", result.order_id}, {"sheet", result.sheet},         {"amount", result.amount},
               {"price", price},              {"fee_ratio", result.fee_ratio}, {"fee", result.fee},
               {"use", result.use},           {"rebate", result.rebate},       {"is_finish", !result.cut},
               {"is_stop", result.stopped}};
  co_return co_await policy.cal_order(std::move(summary), order.is_bid, order.is_close);
}

#define SINGLE_LEG_INTENT(name, bid, close, maker, type)                                                       \
  asio::awaitable<Json> name(OrderPtr leg, Json price, Json amount, Json trade, Json cancel_ratio, Json sheet) { \
    OpenOrder order;                                                                                           \
    order.price = std::move(price);                                                                            \
    order.is_bid = bid;                                                                                        \
    order.is_close = close;                                                                                    \
    order.amount = std::move(amount);                                                                          \
    order.trade = std::move(trade);                                                                            \
    order.sheet = std::move(sheet);                                                                            \
    order.cancel_ratio = std::move(cancel_ratio);                                                              \
    order.is_maker = maker;                                                                                    \
    order.price_type = type;                                                                                   \
    co_return co_await open_order(std::move(leg), std::move(order));                                           \
  }
SINGLE_LEG_INTENTS(SINGLE_LEG_INTENT)
#undef SINGLE_LEG_INTENT

}  // namespace dao_v2::strategy::common::single_leg
