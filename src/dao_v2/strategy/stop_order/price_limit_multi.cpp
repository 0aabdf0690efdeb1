// The master of the multi-account plan order: its plan, its live change, its
// status record, its watch of the trigger and the expiry, and the tallies of
// its accounts' outcomes.
#include "dao_v2/strategy/stop_order/price_limit_multi.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/run_steps.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::stop_order::price_limit_multi {

using common::params::is_one_of;
using common::params::number;
using common::params::param;

namespace status = conf::strategy_status_constant;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

std::string text_of(const Json& value) { return lib::value_text::str(value); }

}  // namespace

// Only fixed settings are made here. The plan itself is read in init_conf, because building the
// accounts needs shared_from_this, which does not work inside a constructor.
PriceLimitMulti::PriceLimitMulti(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : MultiAccountMaster(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "stopOrderMulti";
  request_origin = conf::process_config::ProcessConfig::stop_order_request_origin;
  subscribe_market = true;
  // An account succeeds only once its plan is wholly done.
  success_account_log = multi_account::FINISHED_ACCOUNT_LOG;
}

// Null when the instance is not a PlanAccount or holds no plan, so callers test the result before
// using it.
std::shared_ptr<PriceLimitInstance> PriceLimitMulti::plan_of(const multi_account::InstancePtr& one) const {
  const auto account = std::dynamic_pointer_cast<PlanAccount>(one);
  return account ? account->plan : nullptr;
}

// Needs the master to be owned by a shared_ptr already. The same config entry goes to the account
// wrapper and to its plan, so both start from the same values.
multi_account::InstancePtr PriceLimitMulti::make_instance(const Json& entry, int index) {
  auto self = std::static_pointer_cast<PriceLimitMulti>(shared_from_this());
  return std::make_shared<PlanAccount>(entry, index, std::make_shared<PriceLimitInstance>(entry, self, index));
}

// ---- the plan

asio::awaitable<void> PriceLimitMulti::init_conf() {
  identifier = param(params, "identifier");
    if (identifier.is_null()) param_error("identifier");
    co_await require_fresh_conf(text_of(identifier));
    if (!is_one_of(param(params, "order_side"), {"bid", "ask"})) param_error("order_side");
    order_side = params["order_side"].get<std::string>();
    // A missing or unknown op is taken as "open" instead of being refused, unlike the side and the
    // types.
    op = is_one_of(param(params, "op"), {"open", "close"}) ? params["op"].get<std::string>() : "open";
    trigger_price = number(params, "trigger_price");
    // Written as a negated comparison so that NaN is refused along with zero and negative prices.
    if (!(trigger_price > 0)) param_error("trigger_price");
    if (!is_one_of(param(params, "trigger_type"), {"lt", "gt"})) param_error("trigger_type");
    trigger_type = params["trigger_type"].get<std::string>();
    if (!is_one_of(param(params, "price_type"), {"trigger", "market", "over", "limit"})) param_error("price_type");
    price_type = params["price_type"].get<std::string>();
    price = number(params, "price");
    // Only a limit order needs its own price; the other types pass with zero here.
    if (price_type == "limit" && !(price > 0)) param_error("price");
    over = number(params, "over");
    if (!(over > 0)) over = 0.0005;
    // Zero means the plan has no expiry, since watch_pass tests expire_time > 0. A negative value
    // such as -5 is raised to 0 and so also turns the expiry off.
    expire_time = std::max<std::int64_t>(0, get_int(param(params, "expire_time"), 0).value_or(0));
    take_profit_price = number(params, "take_profit_price");
    stop_loss_price = number(params, "stop_loss_price");
    // Zero is accepted for both close prices; only a negative one is refused.
    if (take_profit_price < 0) param_error("take_profit_price");
    if (stop_loss_price < 0) param_error("stop_loss_price");
    // watch_pass gives this to trigger_reached as the start of the candles that count. A creation
    // time that is already set is kept, so prices reached since then still count.
    plan_create_time = create_time.value_or(core.clocks.wall_seconds());
    // Every entry is checked before any account is built: a bad one builds nothing.
    config_list = check_config_list(param(params, "config_list"), [](const Json& entry) {
      if (!(number(entry, "total_amount") > 0) && !(number(entry, "total_trade") > 0) &&
          !(number(entry, "free_percent") > 0)) {
        param_error(ENTRY_SIZE_KEYS);
      }
    });
    // The steps below walk the instances, so they have to be built first.
    co_await build_instances();
    if (is_triggered == "1") {
      // Resumed in the middle of the trigger phase: the accounts whose opening
      // stands count as triggered, so the phase is told once, when the rest
      // have placed theirs. (A phase told before the restart left none to place.)
      for (const multi_account::InstancePtr& one : instances) {
        const auto account = plan_of(one);
        if (account && !account->order_id.empty()) triggered.insert(account->api_key_id);
      }
    }
    // The group's warnings show the first account's size.
    for (const multi_account::InstancePtr& one : instances) {
      const auto account = plan_of(one);
      // The sizes are taken together from one account, the first with a nonzero size. If it has
      // total_trade 100 and nothing else, total_amount and free_percent stay 0 and the later
      // accounts are skipped.
      if (!account || total_amount != 0 || total_trade != 0 || free_percent != 0) continue;
      total_amount = account->total_amount;
      total_trade = account->total_trade;
      free_percent = account->free_percent;
    }
  co_await init_strategy_status();
}

asio::awaitable<void> PriceLimitMulti::reset_conf(Json changes) {
  // Anything but an object, the null default included, changes nothing and asks for no status
  // record.
  if (!changes.is_object()) co_return;
  // Every value is checked before any is taken: a refused change leaves the plan as it was.
  const std::optional<double> new_trigger_price = get_number(param(changes, "trigger_price"));
  if (new_trigger_price && !(*new_trigger_price > 0)) param_error("trigger_price");
  const Json new_trigger_type = param(changes, "trigger_type");
  if (!new_trigger_type.is_null() && !is_one_of(new_trigger_type, {"lt", "gt"})) param_error("trigger_type");
  const std::optional<double> new_price = get_number(param(changes, "price"));
  if (new_price && price_type == "limit" && !(*new_price > 0)) param_error("price");
  const Json new_price_type = param(changes, "price_type");
  if (!new_price_type.is_null() && !is_one_of(new_price_type, {"trigger", "market", "over", "limit"})) {
    param_error("price_type");
  }
  std::optional<double> new_over = get_number(param(changes, "over"));
  // A spread of zero or less falls back to the same default as in init_conf instead of refusing
  // the whole change.
  if (new_over && !(*new_over > 0)) new_over = 0.0005;
  // Here -1 stands for "not given". A given 0 is taken and removes the expiry, while a negative
  // value leaves the present one in place.
  const std::int64_t new_expire = get_int(param(changes, "expire_time"), -1).value_or(-1);
  const std::optional<double> new_profit = get_number(param(changes, "take_profit_price"));
  if (new_profit && *new_profit < 0) param_error("take_profit_price");
  const std::optional<double> new_loss = get_number(param(changes, "stop_loss_price"));
  if (new_loss && *new_loss < 0) param_error("stop_loss_price");
  // From here on nothing can be refused. The function does not suspend between the checks and
  // these assignments, so a watch pass cannot come in between and see half a change.
  if (new_trigger_price) trigger_price = *new_trigger_price;
  if (!new_trigger_type.is_null()) trigger_type = new_trigger_type.get<std::string>();
  if (new_price) price = *new_price;
  if (!new_price_type.is_null()) price_type = new_price_type.get<std::string>();
  if (new_over) over = *new_over;
  if (new_expire >= 0) expire_time = new_expire;
  if (new_profit) take_profit_price = *new_profit;
  if (new_loss) stop_loss_price = *new_loss;
  // The accounts place and close by the plan as it now stands.
  for (const multi_account::InstancePtr& one : instances) {
    // Has to follow the assignments above, because take_plan is handed this master and would
    // otherwise find the old values.
    if (const auto account = plan_of(one)) account->take_plan(*this);
  }
  request_info();
}

// ---- the status record

asio::awaitable<Json> PriceLimitMulti::get_info() {
  Json record = co_await get_base_info();
  record["identifier"] = identifier;
  record["order_side"] = order_side;
  record["op"] = op;
  // Numbers go into the record as text. The plan keys written here are the ones init_conf reads,
  // so renaming one on one side only would lose that value on a resume.
  record["trigger_price"] = text_of(Json(trigger_price));
  record["trigger_type"] = trigger_type;
  record["price"] = text_of(Json(price));
  record["price_type"] = price_type;
  record["over"] = text_of(Json(over));
  record["expire_time"] = text_of(Json(expire_time));
  record["take_profit_price"] = text_of(Json(take_profit_price));
  record["stop_loss_price"] = text_of(Json(stop_loss_price));
  record["strategyStatus"] = strategy_status;
  // Each entry as the host sent it, with its account's state merged in, so
  // that the record hands a restart back to where each account stood.
  record["config_list"] = co_await merged_config_list();
  co_return record;
}

void PriceLimitMulti::hand_off(asio::awaitable<void> work, std::string name) {
  runtime::run_steps::hand_off(core.tasks, std::move(work), std::move(name));
}

void PriceLimitMulti::request_info() {
  // The shared pointer is passed to the lambda as an argument, not captured. A coroutine keeps its
  // parameters in its own frame, while captures would die with the temporary lambda before the
  // handed-off work has run.
  auto self = shared_from_this();
  hand_off([](std::shared_ptr<BaseStrategy> held) -> asio::awaitable<void> { co_await held->send_info(); }(self),
           "status record");
}

// ---- the warnings

Json PriceLimitMulti::warning_params(const std::vector<Json>& api_key_ids) const {
  Json keys = Json::array();
  for (const Json& key : api_key_ids) keys.push_back(key);
  Json out{{"identifier", identifier},     {"orderSide", order_side}, {"op", op},
           {"triggerPrice", trigger_price}, {"triggerType", trigger_type}, {"priceType", price_type},
           {"price", price},               {"apiKeyIds", std::move(keys)}};
  // Adds the size of the first account that has one, as gathered in init_conf, even when the ids
  // listed belong to other accounts.
  put_amount(out, total_amount, total_trade, free_percent, one_order);
  return out;
}

void put_amount(Json& out, double total_amount, double total_trade, double free_percent,
                const base_strategy::OrderPtr& order) {
  // The first positive size wins: with total_amount 3 and free_percent 50 the warning shows 3.
  // With none positive, out gets no amount keys at all. Without an order the unit is left empty.
  if (total_amount > 0) {
    out["amount"] = total_amount;
    out["amountIsCont"] = order ? order->is_cont : false;
    out["amountUnit"] = order ? order->pos_unit.value_or("") : std::string();
  } else if (total_trade > 0) {
    out["amount"] = total_trade;
    out["amountIsCont"] = false;
    out["amountUnit"] = order ? order->currency_name.value_or("") : std::string();
  } else if (free_percent > 0) {
    out["amount"] = free_percent;
    out["amountIsCont"] = false;
    out["amountUnit"] = "%";
  }
}

// ---- the tallies

void PriceLimitMulti::add_fail_strategy(const Json& api_key_id) {
  if (!leave(api_key_id, false)) log_info(multi_account::FAIL_ACCOUNT_LOG + text_of(api_key_id), true, true);
}

// Only the record is refreshed here. Whether the whole plan is over is decided by check_end in the
// watch pass.
asio::awaitable<void> PriceLimitMulti::account_ended(const multi_account::InstancePtr&, bool) {
  request_info();
  co_return;
}

// Counts one account as triggered and tells the phase once no account is outstanding. A null id
// adds nothing and just evaluates the tally again.
asio::awaitable<void> PriceLimitMulti::add_triggered_strategy(Json api_key_id) {
  if (!api_key_id.is_null()) {
    // An account already in the tally is not counted twice.
    if (!triggered.insert(api_key_id)) co_return;
    log_info("添加触发成功的策略实例: " + text_of(api_key_id), true, true);
  }
  const std::size_t total = instances.size();
  log_info(lib::pyformat("触发成功的实例数量: %s, 失败的实例数量: %s, 总实例数量: %s", triggered.size(), failed.size(),
                         total),
           true, true);
  // With three accounts, two triggered and one failed give 2 + 1 = 3 and the phase is told; one
  // triggered and one failed still wait. When all have failed nothing is told here, and check_end
  // ends the plan.
  if (triggered.empty() || triggered.size() + failed.size() != total) co_return;
  // The phase is told once, for every account that triggered; the tally starts again.
  const std::vector<Json> told = triggered.keys();
  // Emptied before the await, so that a call arriving while the warning is being sent does not
  // find a full tally and tell the phase again.
  triggered = multi_account::KeySet();
  co_await send_warn(std::string(conf::log_key::TRIGGER_SUCCESS), "success", warning_params(told));
}

// The same tally for the closes, with the kind of close kept for each account. A null id only
// evaluates it again.
asio::awaitable<void> PriceLimitMulti::add_stop_success_strategy(Json api_key_id, std::string stop_type) {
  if (!api_key_id.is_null()) {
    for (const auto& entry : stop_success) {
      // The first close reported for an account stands; a later one is dropped even if its type
      // differs.
      if (entry.first == api_key_id) co_return;
    }
    stop_success.emplace_back(api_key_id, stop_type);
    log_info("添加止盈止损成功的策略实例: " + text_of(api_key_id) + ", 类型: " + stop_type, true, true);
  }
  if (stop_success.empty() || stop_success.size() + failed.size() != instances.size()) co_return;
  std::vector<Json> profit;
  std::vector<Json> loss;
  // Anything other than "profit" is counted as a stop-loss. Accounts may have closed for different
  // reasons, so up to two warnings follow, the take-profit one first.
  for (const auto& entry : stop_success) (entry.second == "profit" ? profit : loss).push_back(entry.first);
  // Cleared before the first await for the same reason as the trigger tally; the ids to tell are
  // already copied into the two lists.
  stop_success.clear();
  if (!profit.empty()) {
    co_await send_warn(std::string(conf::log_key::TAKE_PROFIT_SUCCESS), "success", warning_params(profit));
  }
  if (!loss.empty()) {
    co_await send_warn(std::string(conf::log_key::STOP_LOSS_SUCCESS), "success", warning_params(loss));
  }
}

// ---- the expiry and the end

asio::awaitable<void> PriceLimitMulti::send_expire() {
  // The warning names all the accounts, including those that have already ended, while the loop
  // further down marks only the running ones as expired.
  std::vector<Json> every;
  for (const multi_account::InstancePtr& one : instances) {
    if (one) every.push_back(one->api_key_id);
  }
  co_await send_warn(std::string(conf::log_key::EXPIRED), "fail", warning_params(every));
  for (const Json& key : running.keys()) {
    const auto account = plan_of(key);
    if (!account) continue;
    // The status, failure and text are set before run_state is cleared, so an account that stops
    // already carries the reason for its end.
    account->strategy_status = std::string(status::EXPIRED);
    account->failure = AccountFailure{Json(std::string(conf::log_key::EXPIRED)), Json::object()};
    account->fail_text = EXPIRED_MESSAGE;
    account->core.run_state = false;
  }
  process_fail(std::string(conf::log_key::EXPIRED), EXPIRED_MESSAGE, Json::object());
}

void PriceLimitMulti::check_end() {
  // The empty test matters: with no instances 0 == 0 would look like a plan whose accounts had all
  // failed.
  if (!instances.empty() && failed.size() == instances.size()) {
    // Every account failed: the plan ends as the first of them did.
    const auto first = plan_of(first_failure());
    // Without a plan to take the reason from, the plan is not ended here; the next watch pass
    // tries again.
    if (!first) return;
    process_fail(text_of(first->failure.log_key), first->fail_text, first->failure.log_params,
                 first->strategy_status);
    return;
  }
  // Reached when at least one account did not fail, so a mix of finished and failed accounts ends
  // the plan as finished.
  if (all_ended()) stop_process_by_finish();
}

// ---- the watch

asio::awaitable<void> PriceLimitMulti::start_run_async_process_list() { co_return; }

asio::awaitable<void> PriceLimitMulti::_check_ratio() {
  co_await init_strategy_status();
  request_info();
  // The timers and the price report must exist before the loop starts, because watch_pass
  // dereferences them without a check. It polls both timers through run_due, so their timing is no
  // finer than the loop's period.
  info_timer_.emplace(core.every("status record", std::chrono::milliseconds(30000), [this]() -> asio::awaitable<void> {
    request_info();
    co_return;
  }));
  subscribe_timer_.emplace(core.every("subscription", std::chrono::milliseconds(3000),
                                      [this]() -> asio::awaitable<void> { co_await refresh_market_view(); }));
  price_report_.emplace(core, PRICE_REPORT_SECONDS);
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = std::chrono::milliseconds(500);
  PriceLimitMulti* self = this;
  co_await core.guarded_loop(
      std::move(loop), [self]() -> asio::awaitable<void> { co_await self->watch_pass(); },
      [self](std::exception_ptr failure) -> asio::awaitable<void> {
        co_await self->send_process_fail(failure);
        self->strategy_status = std::string(status::PROCESS_ERROR);
      });
}

asio::awaitable<void> PriceLimitMulti::watch_pass() {
  // The subscription is refreshed before the prices are read, so the pass works with the market
  // view as it then stands.
  co_await subscribe_timer_->run_due();
  co_await info_timer_->run_due();
  co_await update_price_data();
  price_report_->offer(last_ticker_price, channel());
  // Tested after the awaits above, during which the plan may have been stopped. With the checks
  // off, the records and price reports still go out, but expiry, trigger and end are not looked
  // at.
  if (!core.run_state || !is_check_state) co_return;
  const std::int64_t now = core.clocks.wall_seconds();
  // The expiry second itself still belongs to the plan: with expire_time 1000 it ends in the first
  // pass that reads 1001 or later.
  if (expire_time > 0 && expire_time < now) {
    co_await send_expire();
    strategy_status = std::string(status::EXPIRED);
    co_return;
  }
  if (is_triggered != "1") {
    price_limit::trigger_watch::MarketView view;
    view.last_price = last_ticker_price;
    const dao_v2::exchange::market_cache::KlineList seen = last_kline_list;
    view.candles = seen;
    // Eight decimal places are used until the pair's own precision is known.
    const int places = static_cast<int>(one_order && one_order->price_precision ? *one_order->price_precision : 8);
    if (const auto hit = price_limit::trigger_reached(trigger_type, trigger_price, plan_create_time, view, places)) {
      // Set before the accounts are fired, so later passes skip the trigger test. fire_accounts
      // sets fired_, which keeps them out of the resume branch too.
      is_triggered = "1";
      trigger_time = now;
      // Every account running now places at the price that was seen.
      fire_accounts(hit->seen_price, false);
    }
  } else if (!fired_ && last_ticker_price && *last_ticker_price > 0) {
    // Resumed after the trigger: an account whose opening never went out
    // places it now, at the last price.
    fire_accounts(*last_ticker_price, true);
  }
  check_end();
}

// Starts the opening of each running account at the price `at`. With unsent_only set, accounts
// whose opening has already gone out are passed over, so a resume does not place them twice.
void PriceLimitMulti::fire_accounts(double at, bool unsent_only) {
  fired_ = true;
  for (const Json& key : running.keys()) {
    const auto account = plan_of(key);
    if (!account || (unsent_only && !account->opening_unsent())) continue;
    // Each account gets a task of its own, so a slow placement does not hold up the others or the
    // watch. The plan and the price are parameters, which keeps both alive in the coroutine's
    // frame.
    hand_off([](std::shared_ptr<PriceLimitInstance> held, double p) -> asio::awaitable<void> {
      co_await held->fire(p);
    }(account, at),
             "trigger " + text_of(key));
  }
}

}  // namespace dao_v2::strategy::stop_order::price_limit_multi
