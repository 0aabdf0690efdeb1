// The hedge's four leg loops as rules of the family's one leg loop, and the
// spread re-check they make before each order.
#include <utility>

#include "dao_v2/strategy/common/hedge/hedging_base.h"

namespace dao_v2::strategy::common::hedging_base {

namespace leg = leg_order;

void HedgingBase::create_order_check_ratio(double cancel_ratio) const {
  std::optional<double> ratio;
  bool wants_low = false;
  if (high && open) {
    ratio = high_open_ratio;
  } else if (high && close) {
    ratio = high_close_ratio;
    wants_low = true;
  } else if (low && open) {
    ratio = low_open_ratio;
    wants_low = true;
  } else if (low && close) {
    ratio = low_close_ratio;
  }
  leg::check_spread(wants_low ? leg::Compare::lt : leg::Compare::gt, cancel_ratio, ratio, ratio_precision);
}

// The hedge's legs: the balance is checked before each order, but only a
// "maker" leg heeds a refusal (nothing filled yet: it ends; else it goes on
// as "limit" at once); a "limit", "market" or "over" order goes out all the
// same, capped by the free balance from its second attempt, and ends with
// the order object's stop. A stop of the run is heeded from the second
// placement attempt on.
leg::LegRules HedgingBase::leg_rules(std::optional<double> cancel_ratio) const {
  leg::LegRules rules;
  if (cancel_ratio) {
    rules.check_ratio = [this, limit = *cancel_ratio] { create_order_check_ratio(limit); };
  }
  rules.check_balance = true;
  rules.start_text = "%s 程序开启, 价格为 %s";
  rules.start_names_price = true;
  rules.cap_maker = false;
  rules.maker_falls_back = true;
  rules.recount_on_fall_back = false;
  rules.refusal_ends_taker = false;
  rules.check_end_for_maker = false;
  rules.order_error_text = "下单出错 %s";
  rules.check_error_text = "检查订单出错 %s";
  return rules;
}

leg::LegOwner HedgingBase::leg_owner() {
  std::weak_ptr<HedgingBase> weak = weak_from_this();
  return leg::LegOwner{[weak] {
                         const auto hedge = weak.lock();
                         return !hedge || hedge->is_stopping || !hedge->core.run_state;
                       },
                       [weak] {
                         if (const auto hedge = weak.lock()) hedge->process_error = true;
                       },
                       leg::core_sleep(core)};
}

namespace {

// Made by a plain function: a coroutine does not build these tasks itself.
asio::awaitable<LegResult> leg_of(leg::LegRun run, leg::LegRules rules, leg::LegOwner owner) {
  return leg::run_leg(std::move(run), std::move(rules), std::move(owner));
}

leg::LegRun leg_run(OrderPtr one_order, Json price, bool is_bid, bool is_close, std::string price_type) {
  leg::LegRun run;
  run.one_order = std::move(one_order);
  run.price = std::move(price);
  run.is_bid = is_bid;
  run.is_close = is_close;
  run.price_type = std::move(price_type);
  return run;
}

}  // namespace

asio::awaitable<Json> HedgingBase::run_leg_loop(leg::LegRun run, leg::LegRules rules) {
  const auto self = shared_from_this();
  const LegResult result = co_await leg_of(std::move(run), std::move(rules), leg_owner());
  co_return result.to_json(false);
}

asio::awaitable<Json> HedgingBase::leg_loop(LegLoop loop, OrderPtr one_order, Json price, Json size,
                                            std::optional<double> cancel_ratio, std::string price_type) {
  leg::LegRun run = leg_run(std::move(one_order), std::move(price), loop.is_bid, loop.is_close, std::move(price_type));
  // The closes size by sheets, the opens by coins rounded down to sheets.
  if (loop.is_close) {
    run.sheet = std::move(size);
  } else {
    run.amount = std::move(size);
    run.is_down = true;
  }
  leg::LegRules rules = leg_rules(cancel_ratio);
  rules.prefix = loop.prefix;
  rules.auto_repay = loop.auto_repay;
  return run_leg_loop(std::move(run), std::move(rules));
}

asio::awaitable<Json> HedgingBase::margin_open(OrderPtr one_order, Json price, Json amount,
                                               std::optional<double> cancel_ratio, std::string price_type) {
  return leg_loop({false, false, "%s 卖出", false}, std::move(one_order), std::move(price), std::move(amount),
                  cancel_ratio, std::move(price_type));
}

asio::awaitable<Json> HedgingBase::margin_close(OrderPtr one_order, Json price, Json sheet,
                                                std::optional<double> cancel_ratio, std::string price_type) {
  // The buy-back repays the borrowed coin with it.
  return leg_loop({true, true, "%s 买入", true}, std::move(one_order), std::move(price), std::move(sheet), cancel_ratio,
                  std::move(price_type));
}

asio::awaitable<Json> HedgingBase::swap_open(OrderPtr one_order, Json price, Json amount,
                                             std::optional<double> cancel_ratio, std::string price_type) {
  return leg_loop({true, false, "%s 买入开多", false}, std::move(one_order), std::move(price), std::move(amount),
                  cancel_ratio, std::move(price_type));
}

asio::awaitable<Json> HedgingBase::swap_close(OrderPtr one_order, Json price, Json sheet,
                                              std::optional<double> cancel_ratio, std::string price_type) {
  return leg_loop({false, true, "%s 卖出平多", false}, std::move(one_order), std::move(price), std::move(sheet),
                  cancel_ratio, std::move(price_type));
}

}  // namespace dao_v2::strategy::common::hedging_base
