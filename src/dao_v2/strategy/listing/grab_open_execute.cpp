// One entry of the opening grab: its order placed from the trigger time,
// pass by pass, until the exchange accepts it, refuses it for good, the entry
// expires or the run stops; and the read-back of a placed order's fill.
//
// An answer without an exchange id is resolved by its client id through the
// order object before anything else happens: found, the order is the
// entry's; not known yet, it is asked about again on the next pass instead of
// placing a second order. Only a definite refusal places again.
#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include "conf/order_state.h"
#include "dao_v2/strategy/listing/grab_open.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that await an optional Order; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::listing::grab_open {

namespace {

namespace loops = runtime::loop_owner;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::number_util::get_int;
using lib::number_util::get_number;
using model::order_model::Order;

bool code_in(const Json& code, const std::vector<int>& list) {
  const std::optional<std::int64_t> read = get_int(code);
  return read && std::find(list.begin(), list.end(), static_cast<int>(*read)) != list.end();
}

bool in_list(const std::optional<std::string>& state, const std::vector<std::string>& list) {
  return state && std::find(list.begin(), list.end(), *state) != list.end();
}

}  // namespace

asio::awaitable<void> GrabOpen::handle_entry(std::uint64_t key) {
  auto self = shared_from_this();
  struct Running {
    std::set<std::uint64_t>& keys;
    std::uint64_t key;
    ~Running() { keys.erase(key); }
  };
  executing.insert(key);
  const Running running{executing, key};
  std::exception_ptr failure;
  try {
    EntryRun run;
    GrabOpen* g = this;
    EntryRun* r = &run;
    loops::Loop loop;
    loop.name = "grab_entry";
    loop.period_of = [r] { return r->is_sleep ? PASS_PERIOD : WINDOW_PAUSE; };
    // The entry's attempts end with the run, with their own end, or once a
    // reset has dropped the entry.
    loops::Flag flag = core.flag();
    flag.on = [g, r, key] {
      return static_cast<bool>(g->core.run_state) && r->end == EntryRun::End::running && g->entry_of(key);
    };
    co_await loops::run(loops::Hold([] {}), std::move(loop), std::move(flag),
                        [g, r, key]() -> asio::awaitable<void> { co_await g->entry_attempt(key, *r); });
    // Ended while a placement's fate was still untold: asked once more, so
    // that an order which does stand is the entry's and the wind-down cancels it.
    if (run.pending_client && run.end != EntryRun::End::done && entry_of(key)) {
      const PlacementOutcome asked =
          co_await one_order->resolve_client_id(*run.pending_client, ResolvePlan::recheck());
      Entry* entry = entry_of(key);
      if (asked.placed() && entry) {
        entry->fields["id"] = asked.order_id;
        post_send_info();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  fail_message = lib::pyformat(PROCESS_FAIL_MSG, lib::exception_util::get_msg(failure));
  send_fail();
}

asio::awaitable<void> GrabOpen::entry_attempt(std::uint64_t key, EntryRun& run) {
  auto self = shared_from_this();
  const std::int64_t now = co_await core.clocks.exchange_seconds(one_dao);
  if (!expire_time || now > *expire_time - 1) {
    run.end = EntryRun::End::expired;
    co_return;
  }
  if (!core.run_state || !is_check_state || now < trigger_time) {
    // An attempt that places nothing waits a whole period.
    run.is_sleep = true;
    co_return;
  }
  run.is_sleep = !(source_trigger_time - 1 <= now && now <= source_trigger_time + 1);
  if (last_order_time == 0) co_await send_first_order(key);

  Json order_id = nullptr;
  if (run.pending_client) {
    const PlacementOutcome asked = co_await one_order->resolve_client_id(*run.pending_client, ResolvePlan::recheck());
    if (asked.unknown()) co_return;
    run.pending_client.reset();
    if (asked.placed()) order_id = asked.order_id;
  }
  const Entry* entry = entry_of(key);
  if (!entry) {
    run.end = EntryRun::End::done;
    co_return;
  }
  const Json fields = entry->fields;
  const bool is_limit = field(fields, "price_type") == "limit";
  const bool is_bid = field(fields, "order_side") == "bid";
  if (!has_order_id(order_id)) {
    if (is_limit && (!fields.contains("price") || !fields.contains("sheet"))) {
      throw std::invalid_argument("the limit entry has no price or sheet");
    }
    const Json sheet = field(fields, "sheet");
    const Json price = field(fields, "price");
    const Json trade = field(fields, "trade");
    const std::int64_t start_ms = core.clocks.wall_ms();
    dao_v2::exchange::base::PlacementResult result;
    if (is_limit && is_bid) {
      result = co_await one_dao->taker_open_long(price, sheet, false, false, true);
    } else if (is_limit) {
      result = co_await one_dao->taker_open_short(price, sheet, false, false, true);
    } else if (is_bid) {
      result = co_await one_dao->market_open_long(nullptr, sheet, trade, false, false, true);
    } else {
      result = co_await one_dao->market_open_short(nullptr, sheet, trade, false, false, true);
    }
    const std::int64_t spent = core.clocks.wall_ms() - start_ms;
    if (is_limit) {
      lib::log_util::info(lib::pyformat(is_bid ? "限价买入开多 数量: %s 价格: %s, 耗费时间 %s"
                                               : "限价卖出开空 数量: %s 价格: %s, 耗费时间 %s",
                                        sheet, price, spent));
    } else {
      lib::log_util::info(lib::pyformat(is_bid ? "市价买入开多 金额 %s, 数量 %s, 耗费时间 %s"
                                               : "市价卖出开空 金额 %s, 数量 %s, 耗费时间 %s",
                                        trade, sheet, spent));
    }
    std::string message;
    if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&result)) {
      message = with_message->message;
    }
    fail_message = message;
    const std::optional<Order>& order = dao_v2::exchange::base::placed_order(result);
    if (!order) co_return;
    const std::vector<int> refusals = is_limit ? conf::order_state::get_crete_order_error_code()
                                               : conf::order_state::get_market_crete_order_error_code();
    if (code_in(order->code, refusals)) {
      run.end = EntryRun::End::done;
      send_fail();
      co_return;
    }
    // Not trading yet: the exchange refused it, so it is placed again.
    if (code_in(order->code, conf::order_state::get_symbol_not_exist_code())) co_return;
    if (has_order_id(order->order_id)) {
      order_id = order->order_id;
    } else {
      const PlacementOutcome resolved = co_await one_order->resolve_answer(order, order->code, message);
      if (resolved.unknown()) {
        run.pending_client = resolved.client_id;
        co_return;
      }
      if (!resolved.placed()) co_return;
      order_id = resolved.order_id;
    }
  }
  Entry* placed = entry_of(key);
  if (!placed) {
    run.end = EntryRun::End::done;
    co_return;
  }
  placed->fields["id"] = order_id;
  post_send_info();
  if (is_limit) {
    run.end = EntryRun::End::done;
    co_return;
  }
  // A market order cancelled with nothing done leaves the entry to place again.
  const std::optional<Order> confirmed = co_await one_order->get_order_details(order_id, true, true);
  if (confirmed && !in_list(confirmed->state, conf::order_state::get_canceled_state())) {
    if (Entry* again = entry_of(key)) again->fields["id"] = order_id;
    run.end = EntryRun::End::done;
  }
}

asio::awaitable<void> GrabOpen::handle_order(std::string order_id, std::uint64_t key, bool is_cancel,
                                             std::optional<double> mot) {
  auto self = shared_from_this();
  if (order_id.empty()) co_return;
  std::optional<Order> order = co_await one_order->get_order_details(Json(order_id), true, true);
  if (!order) co_return;
  const std::vector<std::string> finish = conf::order_state::get_finish_state();
  if (!in_list(order->state, finish) && is_cancel) {
    order = co_await one_order->cancel_one_order(Json(order_id), true, std::nullopt, {}, mot);
    if (!order) co_return;
  }
  if (!in_list(order->state, finish)) co_return;
  const std::optional<double> filled = get_number(order->filled);
  if (!filled) throw std::invalid_argument("the order's fill is not a number");
  // An order that traded nothing may come back without an average price.
  const std::optional<double> average = get_number(order->average_price, 0.0);
  if (!average) throw std::invalid_argument("the order's average price is not a number");
  if (*filled < 0) co_return;
  const std::optional<double> cost =
      lib::decimal_util::finite_double(one_order->cal_trade(Json(*average), Json(*filled)));
  Entry* entry = entry_of(key);
  if (!entry) co_return;
  entry->fields["cost"] = cost ? Json(*cost) : Json(nullptr);
  entry->fields["filled"] = *filled;
  entry->fields["average_price"] = *average;
  post_send_info();
  lib::log_util::info(lib::pyformat("订单成交 方向:%s 数量：%s 成交额:%s 均价:%s %s", order->side.value_or(""),
                                    order->filled, entry->fields["cost"], order->average_price, order->to_text()));
}

}  // namespace dao_v2::strategy::listing::grab_open
