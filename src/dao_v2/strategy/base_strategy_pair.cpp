// The hot switch of a leg to the pair that now carries its committed symbol,
// when the relay re-points the leg's identifier.
#include <chrono>
#include <cmath>
#include <functional>

#include "dao/coin.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/base_strategy.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::base_strategy {

namespace {

enum class LegKind { one, primary, secondary };

// The fields, hooks and texts of one leg.
struct Leg {
  // The members are references into the strategy: assigning through a Leg changes the strategy
  // itself, and a Leg must not outlive it.
  Json& identifier;
  Json& symbol;
  OrderPtr& order;
  DaoPtr& dao;
  // While this is up, the periodic processes hold their calls and enter their names in acks.
  bool& change;
  std::map<std::string, bool>& acks;
  // Set when the new order is in place but subscribing failed; the next check then retries the
  // subscription alone.
  bool& resubscribe;
  const char* changed_text;
  const char* found_text;
  const char* no_order_text;
  const char* done_text;
  const char* failed_text;
};

Leg leg_of(BaseStrategy& s, LegKind kind) {
  switch (kind) {
    case LegKind::primary:
      return {s.primary_identifier, s.primary_symbol, s.primary_order, s.primary_dao,
              s.change_primary_order, s.change_primary_process_list, s.resubscribe_primary_order,
              "检测到 primary_identifier 的 symbol 变化: ", "获取到新的primary_identifier: ",
              "无法创建新的 primary_order, identifier: ", "primary_symbol切换完成: ", "切换 primary_order 失败: "};
    case LegKind::secondary:
      return {s.secondary_identifier, s.secondary_symbol, s.secondary_order, s.secondary_dao,
              s.change_secondary_order, s.change_secondary_process_list, s.resubscribe_secondary_order,
              "检测到 secondary_identifier 的 symbol 变化: ", "获取到新的secondary_identifier: ",
              "无法创建新的 secondary_order, identifier: ", "secondary_symbol切换完成: ",
              "切换 secondary_order 失败: "};
    case LegKind::one:
      break;
  }
  return {s.identifier, s.symbol, s.one_order, s.one_dao, s.change_one_order, s.change_one_process_list,
          s.resubscribe_one_order, "检测到 identifier 的 symbol 变化: ", "获取到新的identifier: ",
          "无法创建新的 one_order, identifier: ", "symbol切换完成: ", "切换 one_order 失败: "};
}

asio::awaitable<OrderPtr> new_order_of(BaseStrategy& s, LegKind kind, std::string identifier) {
  if (kind == LegKind::primary) co_return co_await s.create_new_primary_order(std::move(identifier));
  if (kind == LegKind::secondary) co_return co_await s.create_new_secondary_order(std::move(identifier));
  co_return co_await s.create_new_order(std::move(identifier));
}

asio::awaitable<void> subscribe(BaseStrategy& s, LegKind kind) {
  if (kind == LegKind::primary) co_return co_await s.sub_websocket_primary_order_data();
  if (kind == LegKind::secondary) co_return co_await s.sub_websocket_secondary_order_data();
  co_await s.sub_websocket_one_order_data();
}

asio::awaitable<void> unsubscribe(BaseStrategy& s, LegKind kind) {
  if (kind == LegKind::primary) co_return co_await s.unsub_websocket_primary_order_data();
  if (kind == LegKind::secondary) co_return co_await s.unsub_websocket_secondary_order_data();
  co_await s.unsub_websocket_one_order_data();
}

std::string text(const Json& value) { return lib::value_text::str(value); }

void note(const BaseStrategy& s, const std::string& line) { s.log_info(line, true, true); }

// The pointer is held by value in the coroutine frame, which keeps the strategy alive until the
// send ends. Errors stop here and are logged, as nobody awaits the result.
asio::awaitable<void> send_info_task(std::shared_ptr<BaseStrategy> strategy) {
  try {
    co_await strategy->send_info();
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}
void start_send_info(std::shared_ptr<BaseStrategy> strategy) {
  // Taken before the pointer is moved: within the call below, the order in which the arguments are
  // evaluated is not fixed.
  lib::task_group::TaskGroup& tasks = strategy->core.tasks;
  runtime::run_steps::hand_off(tasks, send_info_task(std::move(strategy)), "send info");
}

// The leg's pair is the one its committed symbol names (or it has none to follow).
bool on_its_pair(const Leg& leg) {
  return !leg.order || leg.symbol.is_null() || leg.order->symbol == leg.symbol;
}

// What switch_leg finds nothing to do for.
bool settled(const Leg& leg) { return !leg.resubscribe && on_its_pair(leg); }

// Moves the leg in a fixed order: hold the processes, find the new identifier, build its order,
// drop the old one, install, subscribe. True comes back only when all of it succeeded. A failure
// before the install leaves the old order in the leg, so the next check tries again.
asio::awaitable<bool> switch_leg(BaseStrategy& s, LegKind kind) {
  Leg leg = leg_of(s, kind);
  auto self = s.shared_from_this();
  // Must come before the pair check: after an installed switch the symbols normally match again,
  // and the early return below would leave the retry undone.
  if (leg.resubscribe) {
    // The switch went through but its subscriptions failed: the leg would trade blind.
    try {
      co_await subscribe(s, kind);
      leg.resubscribe = false;
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
      note(s, leg.failed_text + lib::exception_util::get_msg(std::current_exception()));
    }
  }
  if (on_its_pair(leg)) co_return false;
  note(s, leg.changed_text + text(leg.identifier) + " " + text(leg.symbol) + " -> " + text(leg.order->symbol));

  leg.change = true;
  struct Reset {
    Leg& leg;
    // Runs on every way out, including the early returns and cancellation. A flag left up would
    // hold the periodic processes for good, and leftover names would count as answers in the next
    // switch.
    ~Reset() {
      leg.change = false;
      leg.acks = {};
    }
  } reset{leg};

  bool installed = false;
  // The order object built for the new pair, closed again when the switch
  // fails before it is installed, so that its refresh does not run on unused.
  OrderPtr new_order;
  try {
    const double wait_start = s.core.clocks.steady();
    // The main check runs the switch and cannot pause itself.
    leg.acks["check_ratio"] = true;
    // Compares counts, not names: with check_ratio and two processes registered, three entries are
    // needed. The registry's size is read anew each round, so a process that ends meanwhile lowers
    // the target.
    while (leg.acks.size() < s.all_process.size()) {
      co_await s.core.clocks.wait(s.switch_wait_step);
      // The steady clock counts in seconds and the limit in milliseconds: 5.1 seconds elapsed is
      // 5100, which passes a limit of 5000. The test follows each pause, so the wait can overrun
      // the limit by about one step.
      if ((s.core.clocks.steady() - wait_start) * 1000 >
          static_cast<double>(s.switch_wait_limit.count())) {
        note(s, "等待进程响应超时，强制继续");
        break;
      }
    }

    // A copy of the pointer, because leg.order refers to the strategy's field, which is reassigned
    // below.
    const OrderPtr old_order = leg.order;
    Json api_version = nullptr;
    if (leg.dao) api_version = leg.dao->api_version;
    // Searches by the committed symbol, not the one the order now carries, and within the old
    // order's market, trade and API types.
    const std::optional<std::string> new_identifier = co_await dao::coin::Coin::get_identifier_by_symbol(
        s.engine_context, s.channel(), leg.symbol, old_order->market_type, old_order->trade_type,
        old_order->api_type, api_version);
    if (!new_identifier) {
      note(s, "无法根据symbol获取identifier: " + text(leg.symbol));
      co_return false;
    }
    note(s, leg.found_text + *new_identifier);

    // Built while the old order is still in place, so a failure here costs the leg nothing.
    new_order = co_await new_order_of(s, kind, *new_identifier);
    if (!new_order) {
      note(s, leg.no_order_text + *new_identifier);
      co_return false;
    }

    // The hook takes no arguments, so it has to run while the leg's fields still describe the old
    // pair.
    co_await unsubscribe(s, kind);
    old_order->close();

    // Identifier, order and dao change together with no await between them, so no coroutine
    // resumed in between finds a mix of two pairs. The symbol stays, being what the switch
    // follows.
    leg.identifier = *new_identifier;
    leg.order = new_order;
    leg.dao = new_order->dao;
    // From here on a failure must not close new_order, which the leg now uses; the handler below
    // chooses by this flag.
    installed = true;

    co_await subscribe(s, kind);
    note(s, leg.done_text + text(leg.symbol) + ", identifier: " + *new_identifier);
    start_send_info(self);
    co_return true;
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    note(s, leg.failed_text + lib::exception_util::get_msg(error));
    if (installed) {
      leg.resubscribe = true;
    } else if (new_order) {
      new_order->close();
    }
    co_return false;
  }
}

// What an order object asks for the strategy's account type: the value the
// strategy holds then; none once the strategy is gone.
std::function<Json()> account_type_reader(BaseStrategy& s) {
  // The strategy holds the order and the order holds this function, so a shared pointer here would
  // form a cycle and neither would be freed.
  return [weak = s.weak_from_this()] {
    const std::shared_ptr<BaseStrategy> owner = weak.lock();
    return owner ? owner->account_type : Json(nullptr);
  };
}

}  // namespace

// A settled leg, as almost every pass finds it, is told apart without the switch's frame.
asio::awaitable<bool> BaseStrategy::check_identifier() {
  if (settled(leg_of(*this, LegKind::one))) co_return false;
  co_return co_await switch_leg(*this, LegKind::one);
}
asio::awaitable<bool> BaseStrategy::check_primary_identifier() {
  if (settled(leg_of(*this, LegKind::primary))) co_return false;
  co_return co_await switch_leg(*this, LegKind::primary);
}
asio::awaitable<bool> BaseStrategy::check_secondary_identifier() {
  if (settled(leg_of(*this, LegKind::secondary))) co_return false;
  co_return co_await switch_leg(*this, LegKind::secondary);
}

// Lets a caller test the leg without awaiting a coroutine; it changes nothing.
bool BaseStrategy::primary_leg_settled() { return settled(leg_of(*this, LegKind::primary)); }
bool BaseStrategy::secondary_leg_settled() { return settled(leg_of(*this, LegKind::secondary)); }

asio::awaitable<OrderPtr> BaseStrategy::create_new_order(std::string new_identifier) {
  try {
    // Works on a copy, so the strategy's own params keep their identifier. Params that are not an
    // object are replaced by an empty one.
    Json order_params = params.is_object() ? params : Json::object();
    order_params["identifier"] = new_identifier;
    OrderPtr order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, weak_from_this(), conn_dao, std::move(order_params), request_origin);
    if (order) order->master_account_type = account_type_reader(*this);
    co_return order;
  } catch (...) {
    const auto error = std::current_exception();
    if (lib::exception_util::is_cancellation(error)) throw;
    note(*this, "创建 one_order 失败: " + lib::exception_util::get_msg(error));
    // Null tells switch_leg to report the failure and keep the old order.
    co_return nullptr;
  }
}

// Null here makes switch_leg stop before it unsubscribes or closes anything, so the leg stays on
// its old order.
asio::awaitable<OrderPtr> BaseStrategy::create_new_primary_order(std::string) { co_return nullptr; }
asio::awaitable<OrderPtr> BaseStrategy::create_new_secondary_order(std::string) { co_return nullptr; }

}  // namespace dao_v2::strategy::base_strategy
