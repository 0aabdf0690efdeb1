// The arbitrage's two leg engines as rules of the family's leg loop, the
// twenty verbs, the manual position order, and the round steps every
// two-leg class shares: a following leg's verb, both legs at once, the
// order-limit and balance checks and the start line.
#include "dao_v2/strategy/arbitrage/positive_base.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/common/multi_leg/leg_task.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"

namespace dao_v2::strategy::arbitrage::positive_base {

namespace leg = dao_v2::strategy::common::leg_order;

namespace {

constexpr std::string_view MANUAL_ORDER_FAILED = "手动下单未完成";

// Made by plain functions: GCC 12 warns falsely when a coroutine makes these tasks itself.
asio::awaitable<LegResult> leg_of(leg::LegRun run, leg::LegRules rules, leg::LegOwner owner) {
  return leg::run_leg(std::move(run), std::move(rules), std::move(owner));
}

}  // namespace

void HedgingPositive::create_order_check_ratio(const OrderPtr&, double cancel_ratio, bool is_close) const {
  const std::optional<double> now_ratio = is_close ? current_close_ratio : current_open_ratio;
  leg::check_spread(leg::default_compare(is_high, is_close), cancel_ratio, now_ratio, ratio_precision);
}

asio::awaitable<LegResult> HedgingPositive::run_priority_leg(OrderPtr one_order, Json price, bool is_bid,
                                                             bool is_close, LegSize size,
                                                             std::optional<double> cancel_ratio,
                                                             std::string price_type) {
  const auto self = arbitrage_base::self_of(*this);
  std::function<void()> check_ratio;
  if (cancel_ratio) {
    check_ratio = [this, one_order, limit = *cancel_ratio, is_close] {
      create_order_check_ratio(one_order, limit, is_close);
    };
  }
  leg::LegRules rules = leg::priority_rules(std::move(check_ratio));
  leg::LegOwner owner{[this] { return !core.run_state; }, [this] { process_error = true; }, leg::core_sleep(core)};
  leg::LegRun run = leg::leg_run(std::move(one_order), std::move(price), is_bid, is_close, size, std::move(price_type));
  co_return co_await leg_of(std::move(run), std::move(rules), std::move(owner));
}

asio::awaitable<LegResult> HedgingPositive::run_following_leg(OrderPtr one_order, Json price, bool is_bid,
                                                              bool is_close, LegSize size, std::string price_type) {
  const auto self = arbitrage_base::self_of(*this);
  leg::LegRules rules = leg::following_rules();
  leg::LegOwner owner{[this] { return !core.run_state; }, [this] { process_error = true; }, leg::core_sleep(core)};
  leg::LegRun run = leg::leg_run(std::move(one_order), std::move(price), is_bid, is_close, size, std::move(price_type));
  co_return co_await leg_of(std::move(run), std::move(rules), std::move(owner));
}

asio::awaitable<Json> HedgingPositive::one_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                        LegSize size, std::optional<double> cancel_ratio,
                                                        std::string price_type) {
  const LegResult result = co_await run_priority_leg(std::move(one_order), std::move(price), is_bid, is_close,
                                                     std::move(size), cancel_ratio, std::move(price_type));
  co_return result.to_json();
}

asio::awaitable<Json> HedgingPositive::two_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                        LegSize size, std::string price_type) {
  const LegResult result = co_await run_following_leg(std::move(one_order), std::move(price), is_bid, is_close,
                                                      std::move(size), std::move(price_type));
  co_return result.to_json();
}

// Each verb hands everything on and returns the engine's coroutine.
#define ARB_PRIORITY_VERB(name, is_bid, is_close, type)                                                    \
  asio::awaitable<Json> HedgingPositive::name(OrderPtr one_order, Json price, LegSize size,               \
                                              std::optional<double> cancel_ratio) {                        \
    return one_create_order(std::move(one_order), std::move(price), is_bid, is_close, std::move(size),     \
                            cancel_ratio, type);                                                           \
  }
LEG_ORDER_PRIORITY_VERBS(ARB_PRIORITY_VERB)
#undef ARB_PRIORITY_VERB

#define ARB_FOLLOWING_VERB(name, is_bid, is_close, type)                                                     \
  asio::awaitable<Json> HedgingPositive::name(OrderPtr one_order, Json price, LegSize size) {               \
    return two_create_order(std::move(one_order), std::move(price), is_bid, is_close, std::move(size), type); \
  }
LEG_ORDER_FOLLOWING_VERBS(ARB_FOLLOWING_VERB)
#undef ARB_FOLLOWING_VERB

asio::awaitable<void> HedgingPositive::_handler_op_order(std::string identifier, double sheet, std::string side,
                                                         std::string op) {
  const auto self = arbitrage_base::self_of(*this);
  // The primary role sells to open; with is_high false the legs swap roles.
  OrderPtr first_order = is_high ? primary_order : secondary_order;
  OrderPtr second_order = is_high ? secondary_order : primary_order;
  Json& first_conf = is_high ? primary_config : secondary_config;
  Json& second_conf = is_high ? secondary_config : primary_config;
  bool on_primary = false;
  if (identifier == primary_identifier) {
    on_primary = true;
  } else if (identifier != secondary_identifier) {
    co_return;
  }
  const OrderPtr traded = on_primary ? primary_order : secondary_order;
  const std::optional<double> bid = on_primary ? primary_dao->get_bid_price() : secondary_dao->get_bid_price();
  Json price = nullptr;
  if (bid) price = *bid;
  const bool is_close = op == "close";
  const bool is_bid = side == "bid";
  LegSize size;
  size.sheet = sheet;
  // A taker verb's run ("limit"), priced from the best bid either way.
  const LegResult result = co_await run_following_leg(traded, price, is_bid, is_close, size, "limit");
  Json first_response = nullptr;
  Json second_response = nullptr;
  // The traded leg's role: the primary one for the primary leg when is_high.
  if (on_primary == is_high) {
    first_response = result.to_json();
  } else {
    second_response = result.to_json();
  }
  if (is_close) {
    if (!first_response.is_null()) co_await primary_close_high_finish(first_order, first_conf, first_response);
    if (!second_response.is_null()) co_await secondary_close_high_finish(second_order, second_conf, second_response);
    co_await high_close_finish(first_order, first_conf, second_order, second_conf, first_response, second_response);
  } else {
    if (!first_response.is_null()) co_await primary_open_high_finish(first_order, first_conf, first_response);
    if (!second_response.is_null()) co_await secondary_open_high_finish(second_order, second_conf, second_response);
    co_await high_open_finish(first_order, first_conf, second_order, second_conf, first_response, second_response);
  }
  // What filled is booked; the failure still reaches the caller's report.
  if (result.failed) throw std::runtime_error(std::string(MANUAL_ORDER_FAILED));
}

namespace leg_task = common::leg_task;

asio::awaitable<void> HedgingPositive::place_together(asio::awaitable<Json> primary_run,
                                                             asio::awaitable<Json> secondary_run, bool is_close,
                                                             OrderPtr primary_order, Json& primary_conf,
                                                             Json& primary_response, OrderPtr secondary_order,
                                                             Json& secondary_conf, Json& secondary_response,
                                                             double primary_profit, double secondary_profit) {
  const auto self = arbitrage_base::self_of(*this);
  // The second leg has traded whatever happened to the first: it is booked
  // before a failure of the first goes on.
  co_await leg_task::run_pair(
      core.tasks, std::move(primary_run), std::move(secondary_run),
      [&](Json response) -> asio::awaitable<void> {
        primary_response = std::move(response);
        if (is_close) {
          co_await primary_close_high_finish(primary_order, primary_conf, primary_response, secondary_profit);
        } else {
          co_await primary_open_high_finish(primary_order, primary_conf, primary_response);
        }
      },
      [&](Json response) -> asio::awaitable<void> {
        secondary_response = std::move(response);
        if (is_close) {
          co_await secondary_close_high_finish(secondary_order, secondary_conf, secondary_response, primary_profit);
        } else {
          co_await secondary_open_high_finish(secondary_order, secondary_conf, secondary_response);
        }
      });
}

asio::awaitable<bool> HedgingPositive::covered(asio::awaitable<void> check) {
  return common::multi_leg::covered(std::move(check));
}

asio::awaitable<void> HedgingPositive::announce(bool is_close, double contract_price, double spot_price) {
  const auto self = arbitrage_base::self_of(*this);
  const double first = is_high ? contract_price : spot_price;
  const double second = is_high ? spot_price : contract_price;
  if (is_close) {
    co_await send_for_close(first, second);
  } else {
    co_await send_for_open(first, second);
  }
  co_await send_create_start();
}

asio::awaitable<Json> HedgingPositive::following_run(OrderPtr order, double price, LegSize size, bool sells_to_open,
                                                    bool is_close, bool at_market) {
  using Verb = asio::awaitable<Json> (HedgingPositive::*)(OrderPtr, Json, LegSize);
  // By leg, then open or close, then taker or market.
  static constexpr Verb verbs[2][2][2] = {
      {{&HedgingPositive::two_taker_open_long, &HedgingPositive::two_market_open_long},
       {&HedgingPositive::two_taker_close_long, &HedgingPositive::two_market_close_long}},
      {{&HedgingPositive::two_taker_open_short, &HedgingPositive::two_market_open_short},
       {&HedgingPositive::two_taker_close_short, &HedgingPositive::two_market_close_short}},
  };
  const Verb verb = verbs[sells_to_open ? 1 : 0][is_close ? 1 : 0][at_market ? 1 : 0];
  return (this->*verb)(std::move(order), Json(price), std::move(size));
}

}  // namespace dao_v2::strategy::arbitrage::positive_base
