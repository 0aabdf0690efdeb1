// The multi-account signal order: its set-up, its signals and rounds, its
// price, its check loop and its status record.
#include "dao_v2/strategy/signal/signal_multi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/hand_offs.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::signal::signal_multi {

using common::params::is_one_of;

namespace cc = conf::constant_config;
namespace lk = conf::log_key;
namespace status = conf::strategy_status_constant;
using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 is where char is signed.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A value that is not text, a missing one included, gives an empty string instead of the exception
// that get<std::string>() would throw.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The status record's entries the accounts' settings give, in the record's order.
using BodyRow = runtime::rows::Row<SignalOrderBase>;
// The field is a template argument, so each row holds a plain function pointer and the tables
// below can be constexpr.
template <auto Field>
constexpr Json (*body_value)(const SignalOrderBase&) = runtime::rows::value<SignalOrderBase, Field>;
template <auto Field>
constexpr Json (*body_text)(const SignalOrderBase&) = runtime::rows::text<SignalOrderBase, Field>;

// The body's rows are split into three tables because get_info puts the master's rows between
// them; joining them would change the order in which the record is filled.
constexpr BodyRow SETTING_ROWS[] = {
    {"side", body_value<&SignalOrderBase::side>},
    {"op", body_value<&SignalOrderBase::op>},
    {"signalType", body_value<&SignalOrderBase::signal_type>},
    {"triggerId", body_value<&SignalOrderBase::trigger_id>},
    {"multiTrigger", body_text<&SignalOrderBase::multi_trigger>},
};
constexpr BodyRow PRICE_ROWS[] = {
    {"price", body_text<&SignalOrderBase::price>},
    {"priceType", body_value<&SignalOrderBase::price_type>},
    {"queue", body_text<&SignalOrderBase::queue>},
};
constexpr BodyRow LEVEL_ROWS[] = {
    {"takeProfitPrice", body_text<&SignalOrderBase::take_profit_price>},
    {"stopLossPrice", body_text<&SignalOrderBase::stop_loss_price>},
    {"takeProfitRatio", body_text<&SignalOrderBase::take_profit_ratio>},
    {"stopLossRatio", body_text<&SignalOrderBase::stop_loss_ratio>},
    {"takeProfitDegree", body_text<&SignalOrderBase::take_profit_degree>},
    {"stopLossDegree", body_text<&SignalOrderBase::stop_loss_degree>},
};

// The master's own entries among them: the pair, the trigger's state, the expiry and the status.
using MasterRow = runtime::rows::Row<SignalMulti>;
constexpr MasterRow PAIR_ROWS[] = {
    {"identifier", runtime::rows::value<SignalMulti, &SignalMulti::identifier>},
};
constexpr MasterRow TRIGGER_ROWS[] = {
    {"triggered", runtime::rows::value<SignalMulti, &SignalMulti::is_triggered>},
    {"triggerNum", runtime::rows::text<SignalMulti, &SignalMulti::trigger_num>},
};
constexpr MasterRow EXPIRY_ROWS[] = {
    {"expireTime", runtime::rows::text<SignalMulti, &SignalMulti::expire_time>},
    {"strategyStatus", runtime::rows::value<SignalMulti, &SignalMulti::strategy_status>},
};

// Without a number of places the value passes through unrounded.
double round_at(double value, std::optional<std::int64_t> places) {
  return places ? lib::number_util::plain_round(value, *places) : value;
}

// The group's entries that close the record: the accounts' list and their sums.
struct GroupTotals {
  // Filled last in get_info, after the four sums, since it has to be awaited.
  Json config_list;
  double expected_sheet = 0;
  double expected_trade = 0;
  double filled_sheet = 0;
  double filled_trade = 0;
};
constexpr runtime::rows::Row<GroupTotals> TOTAL_ROWS[] = {
    {"config_list", runtime::rows::value<GroupTotals, &GroupTotals::config_list>},
    {"expectedTotalSheet", runtime::rows::value<GroupTotals, &GroupTotals::expected_sheet>},
    {"expectedTotalTrade", runtime::rows::value<GroupTotals, &GroupTotals::expected_trade>},
    {"totalFilledSheet", runtime::rows::value<GroupTotals, &GroupTotals::filled_sheet>},
    {"totalFilledTrade", runtime::rows::value<GroupTotals, &GroupTotals::filled_trade>},
};

}  // namespace

SignalMulti::SignalMulti(Json params_, std::weak_ptr<common::multi_account::StrategyMaster> master_, Json strategy_id_)
    : MultiAccountMaster(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  process_type_name = "signalMulti";
  request_origin = conf::process_config::ProcessConfig::signal_order_request_origin;
  subscribe_market = true;
}

// Accounts without a body yet, or of another type, are passed over, so the answer is the first
// usable body and not necessarily that of instances[0]. It is null while no account has one, and
// callers have to allow for that.
std::shared_ptr<SignalOrderBase> SignalMulti::settings() const {
  for (const InstancePtr& one : instances) {
    if (const auto signal = std::dynamic_pointer_cast<SignalInstance>(one); signal && signal->body) return signal->body;
  }
  return nullptr;
}

// Null both for a key without an instance and for an instance that is not a signal account, as the
// cast of a null pointer is null too.
std::shared_ptr<SignalInstance> SignalMulti::signal_instance(const Json& key) const {
  return std::dynamic_pointer_cast<SignalInstance>(instance(key));
}

// ---- set-up ----

asio::awaitable<void> SignalMulti::init_conf() {
  // Holds the master alive across the awaits below; without it the last outside owner could let go
  // while this coroutine is suspended.
  const auto self = shared_from_this();
  identifier = value_of(params, "identifier");
  if (identifier.is_null()) param_error("identifier");
  const dao::coin::PairConfig pair = co_await require_fresh_conf(lib::value_text::str(identifier));
  const Json pair_config = pair ? *pair : Json::object();
  // 0, also the value of a missing entry, means no expiry: the check loop tests the time only when
  // it is above 0.
  expire_time = get_int(value_of(params, "expireTime"), 0).value_or(0);
  trigger_num = get_int(value_of(params, "triggerNum"), 0).value_or(0);
  const Json triggered = value_of(params, "triggered");
  // Only the text "1" counts as triggered. The number 1 does not compare equal to it and gives
  // "0", as does a missing entry.
  is_triggered = triggered == "1" ? "1" : "0";
  // One positive size is enough: totalSheet 0 with totalTrade 50 passes, while 0 with 0, or two
  // missing entries, is refused.
  config_list = check_config_list(value_of(params, "config_list"), [](const Json& entry) {
    const double sheet = get_number(value_of(entry, "totalSheet"), 0).value_or(0);
    const double trade = get_number(value_of(entry, "totalTrade"), 0).value_or(0);
    if (sheet <= 0 && trade <= 0) param_error("config_list.totalSheet / config_list.totalTrade");
  });
  // The leverage is written back into the entry, so that every entry carries a positive number: 5
  // stays 5, while 0 or -2 becomes 1.
  for (Json& entry : config_list) {
    const double leverage = get_number(value_of(entry, "leverage"), 1).value_or(1);
    entry["leverage"] = leverage > 0 ? leverage : 1.0;
  }
  // A type no account body trades (margin) would leave the list without an
  // instance, the strategy idle to its expiry: refused, naming the first entry.
  const std::string trade_type =
      value_of(params, "trade_type") == "margin" ? std::string("margin") : lower(text_of(value_of(pair_config, "type")));
  // This test has to stay ahead of build_instances: make_instance repeats the lookup with the same
  // two values and dereferences the result without a check.
  if (!signal_instance::market_of(trade_type, pair_config)) {
    param_error("config_list." + lib::value_text::str(value_of(config_list[0], "api_key_id")) + ".trade_type");
  }
  // make_instance reads both members, so they are set before the accounts are built.
  pair_config_ = pair_config;
  market_type_ = trade_type;
  co_await build_instances();
  // A start time that is already set and not 0 is kept, so the wall clock does not overwrite it.
  if (!create_time || *create_time == 0) create_time = core.clocks.wall_seconds();
  co_await init_strategy_status();
}

// The account gets a weak pointer to the master. The master owns its accounts through `instances`,
// so a shared pointer back would be a cycle that keeps both alive for good. The first cast reaches
// SignalMulti from the base's pointer; from there the InstanceMaster side is a plain upcast.
InstancePtr SignalMulti::make_instance(const Json& entry, int index) {
  const auto market = signal_instance::market_of(market_type_, pair_config_);
  auto self = std::dynamic_pointer_cast<SignalMulti>(shared_from_this());
  std::weak_ptr<signal_instance::InstanceMaster> owner = std::static_pointer_cast<signal_instance::InstanceMaster>(self);
  return SignalInstance::make(*market, entry, params, owner, index, conn_dao, strategy_id);
}

// Changes the settings of a running group. The new values are collected in `next` and
// `next_expire`, and are written to the master and the bodies only at the end. Parameters that are
// not an object, or a group without a body, leave everything as it is and raise no error.
asio::awaitable<void> SignalMulti::reset_conf(Json params_) {
  if (!params_.is_object()) co_return;
  const auto body = settings();
  if (!body) co_return;
  // Every key is checked before anything changes.
  signal_instance::SignalSettings next = signal_instance::SignalSettings::of(*body);
  std::int64_t next_expire = expire_time;
  // A missing key and an explicit null mean the same here: keep the current setting.
  const auto given = [&](const char* key) { return !value_of(params_, key).is_null(); };
  if (given("side")) {
    if (!is_one_of(params_["side"], {cc::SIDE_BID, cc::SIDE_ASK})) param_error("side");
    next.side = params_["side"].get<std::string>();
  }
  if (given("op")) {
    Json op = params_["op"];
    // An empty op stands for open, as it does at the set-up; a null one was already skipped and
    // keeps the current op.
    if (op == "") op = std::string(cc::OP_OPEN);
    if (!is_one_of(op, {cc::OP_OPEN, cc::OP_CLOSE})) param_error("op");
    next.op = op.get<std::string>();
  }
  if (given("signalType")) {
    if (!signal_order_base::is_signal_type(params_["signalType"])) param_error("signalType");
    next.signal_type = params_["signalType"].get<std::string>();
    // The trigger id belongs to TV_SIGNAL alone, so any other type clears it. A reset to TV_SIGNAL
    // without a triggerId keeps the id held so far. A triggerId sent without signalType is not
    // looked at.
    if (next.signal_type != signal_order_base::TV_SIGNAL) next.trigger_id.clear();
    else if (given("triggerId")) next.trigger_id = lib::value_text::str(params_["triggerId"]);
  }
  // A value other than 0 or 1 is refused here, whereas SignalOrderBase::init_conf turns it into 0.
  if (const auto multi = get_int(value_of(params_, "multiTrigger"))) {
    if (*multi != 0 && *multi != 1) param_error("multiTrigger");
    next.multi_trigger = *multi;
  }
  if (given("priceType")) {
    if (!is_one_of(params_["priceType"], {cc::ORDER_TYPE_MARKET, cc::ORDER_TYPE_LIMIT, cc::ORDER_TYPE_QUEUE})) {
      param_error("priceType");
    }
    next.price_type = params_["priceType"].get<std::string>();
    const auto limit_price = get_number(value_of(params_, "price"));
    // The price is read only together with priceType and taken only for a limit order; a limit
    // type without a readable price keeps the current price.
    if (next.price_type == cc::ORDER_TYPE_LIMIT && limit_price) next.price = *limit_price;
  }
  // A negative queue is raised to 0 rather than refused: -5 becomes 0 and 2.5 stays.
  if (const auto queue = get_number(value_of(params_, "queue"))) next.queue = std::max(0.0, *queue);
  // A negative time is ignored and the current expiry stays, but 0 is accepted and switches the
  // expiry off.
  if (const auto expire = get_int(value_of(params_, "expireTime"), -1); expire && *expire >= 0) next_expire = *expire;
  using Settings = signal_instance::SignalSettings;
  // Pointers to members let one loop check and store all six levels, with the key at hand for the
  // error.
  const std::pair<const char*, double Settings::*> levels[] = {
      {"takeProfitPrice", &Settings::take_profit_price},   {"stopLossPrice", &Settings::stop_loss_price},
      {"takeProfitRatio", &Settings::take_profit_ratio},   {"stopLossRatio", &Settings::stop_loss_ratio},
      {"takeProfitDegree", &Settings::take_profit_degree}, {"stopLossDegree", &Settings::stop_loss_degree},
  };
  for (const auto& [key, field] : levels) {
    const auto value = get_number(value_of(params_, key));
    if (!value) continue;
    // Zero is allowed; only a negative level is refused, the same rule as in
    // SignalOrderBase::init_conf.
    if (*value < 0) param_error(key);
    next.*field = *value;
  }
  // The first write to live state. Every param_error lies above this line, so a new check belongs
  // above it too, or a refused reset could leave the group half changed.
  expire_time = next_expire;
  for (const InstancePtr& one : instances) {
    if (const auto signal = std::dynamic_pointer_cast<SignalInstance>(one); signal && signal->body) {
      next.apply_to(*signal->body);
    }
  }
}

// ---- signals and triggers ----

asio::awaitable<void> SignalMulti::handler_signal(Json params_) {
  // The signal is only queued here. It is judged later by check_trigger, which the price pass is
  // given as a callback, so a caller cannot tell from this call whether an order follows.
  signal_order_base::queue_signal(signal_list, params_, is_check_state, intake_log());
  co_return;
}

// The log function captures the bare `this`, so it must not be kept beyond the call it is passed
// to.
signal_order_base::IntakeLog SignalMulti::intake_log() const {
  return [this](const std::string& line, bool is_print, bool import_data) { log_info(line, is_print, import_data); };
}

// Returns true only when a trigger was handed to the accounts. The queued signals are judged once
// for the group, by the settings of the first body, so the accounts cannot disagree on whether a
// signal counts.
asio::awaitable<bool> SignalMulti::check_trigger() {
  const auto self = shared_from_this();
  const auto body = settings();
  if (!body) {
    // With no settings to judge by, the waiting signals are dropped, so that they cannot fire
    // later when a body exists.
    signal_list.clear();
    co_return false;
  }
  const auto log = intake_log();
  const signal_order_base::SignalRules rules{body->signal_type, body->trigger_id, body->side};
  if (!signal_order_base::take_signal(signal_list, rules, log)) co_return false;
  // No number means that no further trigger is allowed, judged from multi_trigger and the
  // triggered state; trigger_num then stays unchanged.
  const auto number = signal_order_base::next_trigger_number(body->multi_trigger, is_triggered, trigger_num, log);
  if (!number) co_return false;
  trigger_num = *number;
  // Handed out before the clock is awaited, so the recipients are the accounts running at the
  // moment the signal was accepted, not those left after the wait.
  add_trigger_record(trigger_num);
  const double now = co_await core.clocks.exchange(one_dao);
  // Cut to whole seconds, not rounded: 12.9 becomes 12.
  trigger_time = static_cast<std::int64_t>(std::trunc(now));
  is_triggered = cc::TRIGGER_STATUS_TRIGGERED;
  strategy_status = status::RUNNING;
  co_return true;
}

void SignalMulti::add_trigger_record(std::int64_t number) {
  // The number's text is the key of the round. An account has to pass the same text to
  // round_outcome for its answer to be counted: trigger 3 is round "3".
  const std::string run_key = std::to_string(number);
  // The recipients are fixed here: the round waits for these accounts only.
  Round& round = rounds[run_key];
  for (const Json& key : running.keys()) {
    const auto one = signal_instance(key);
    if (!one) continue;
    // Entered before the account's task is handed off, so an outcome cannot reach a round that
    // does not list its account yet.
    round.recipients.insert(key);
    // The lambda captures nothing and takes its arguments by value on purpose: a coroutine's frame
    // keeps its parameters, but captures live in the closure, which is gone once this loop step
    // ends. The shared pointer also keeps the account alive until its task is done.
    const auto handing = [](std::shared_ptr<SignalInstance> held, std::int64_t n) -> asio::awaitable<void> {
      co_await held->triggered(n);
    };
    core.hand_off(handing(one, number), "account trigger");
  }
  hand_offs::send_info(*this);
}

// ---- rounds ----

void SignalMulti::round_outcome(const Json& api_key_id, const std::string& run_key, bool placed) {
  // An unknown run_key creates a round without recipients here, which check_rounds passes over.
  Round& round = rounds[run_key];
  const auto kept = std::find_if(round.outcomes.begin(), round.outcomes.end(),
                                 [&](const auto& outcome) { return outcome.first == api_key_id; });
  if (kept != round.outcomes.end()) kept->second = placed;
  else round.outcomes.emplace_back(api_key_id, placed);
  // Any answer may be the last one a round was waiting for, a failed one included.
  check_rounds();
}

// Goes through all rounds and may be called at any time: the `reported` flag keeps a round from
// being reported twice. It runs after each outcome and after each account's end, the two events
// that can complete a round.
void SignalMulti::check_rounds() {
  for (auto& entry : rounds) {
    const std::string& run_key = entry.first;
    Round& round = entry.second;
    // The test for no recipients is needed because all_of is true for an empty list: such a round
    // would count as complete at once.
    if (round.reported || round.recipients.empty()) continue;
    const bool complete = std::all_of(round.recipients.keys().begin(), round.recipients.keys().end(), [&](const Json& key) {
      const bool told = std::any_of(round.outcomes.begin(), round.outcomes.end(),
                                    [&](const auto& outcome) { return outcome.first == key; });
      const InstancePtr one = instance(key);
      // An account is settled when it told any outcome, has no instance any more, or has left.
      // With A placed, B failed and C gone without a word, the round is complete and its report
      // lists A alone.
      return told || !one || one->left;
    });
    if (!complete) continue;
    // Set before the report is handed off, so a call made while the report is still being sent
    // does not start a second one. It is also set for a round in which nothing was placed.
    round.reported = true;
    // Listed in the order the trigger was handed out, whoever told first.
    std::vector<Json> placed;
    for (const Json& key : round.recipients.keys()) {
      // An account that placed its order and left afterwards is still listed, since only its
      // stored outcome is asked for here.
      const bool ok = std::any_of(round.outcomes.begin(), round.outcomes.end(),
                                  [&](const auto& outcome) { return outcome.first == key && outcome.second; });
      if (ok) placed.push_back(key);
    }
    // A round in which no order went out is closed without a success report.
    if (placed.empty()) continue;
    // Again a lambda without captures: the master, the key and the list travel as parameters, so
    // they live in the coroutine's frame until the report is sent.
    const auto reporting = [](std::shared_ptr<SignalMulti> held, std::string key,
                              std::vector<Json> list) -> asio::awaitable<void> {
      co_await held->send_round_success(std::move(key), std::move(list));
    };
    core.hand_off(reporting(std::dynamic_pointer_cast<SignalMulti>(shared_from_this()), run_key, std::move(placed)),
                  "round report");
  }
}

// Sends the notice of one finished round. The sums cover the accounts in `placed` alone, while the
// describing fields come from a single body, as the settings are common to all.
asio::awaitable<void> SignalMulti::send_round_success(std::string run_key, std::vector<Json> placed) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    double total_sheet = 0;
    double total_trade = 0;
    std::shared_ptr<SignalOrderBase> first;
    // An account without an order object sums at the places last seen.
    std::optional<std::int64_t> sheet_places = 8;
    for (const Json& key : placed) {
      const auto one = signal_instance(key);
      if (!one || !one->body) continue;
      const auto& body = one->body;
      // The first body with an order object is preferred as the source of the notice.
      if (!first && body->one_order) first = body;
      // The places carry over from one account to the next: if the first has 3 and the second has
      // no order object, the second is added at 3 as well.
      if (body->one_order && body->one_order->amount_precision) sheet_places = body->one_order->amount_precision;
      // Rounding after each addition keeps binary remainders out of the sum: 0.1 + 0.2 gives
      // 0.30000000000000004, which at 8 places is 0.3 again.
      total_sheet = round_at(total_sheet + body->total_sheet, sheet_places);
      total_trade = round_at(total_trade + body->total_settle_trade, asset_precision);
    }
    const auto body = first ? first : settings();
    const signal_order_base::SignalNotice notice = body->make_notice();
    // Both totals are the group's sums; the single body's own totals in the notice are left out.
    Json params_{{"identifier", identifier},
                 {"priceType", notice.price_type},
                 {"orderSide", notice.order_side},
                 {"op", notice.op},
                 {"triggerType", notice.trigger_type},
                 {"api_key_list", placed},
                 {"totalSheet", total_sheet},
                 {"sheetUnit", notice.sheet_unit},
                 {"sheetIsCont", notice.sheet_is_cont},
                 {"totalTrade", lib::number_util::format_number_v2(Json(total_trade))},
                 {"tradeUnit", notice.trade_unit}};
    co_await send_warn(std::string(lk::SIGNAL_ORDER_SUCCESS), "success", std::move(params_));
    log_info("轮次 " + run_key + " 完成，成功: " + std::to_string(placed.size()), true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancellation must go on, or the task would seem to have ended normally. Any other failure is
  // just logged: the orders are already out, and a lost notice must not end the strategy.
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info("发送轮次完成通知异常: " + lib::exception_util::get_msg(failure));
}

asio::awaitable<void> SignalMulti::account_ended(const InstancePtr&, bool) {
  // An account that left is owed by no round any more.
  check_rounds();
  hand_offs::send_info(*this);
  co_return;
}

// Ends the group at its expiry in a fixed order: first the notice, while the settings can still be
// read, then each running account, and the master last with the status EXPIRED.
asio::awaitable<void> SignalMulti::send_expire() {
  const auto self = shared_from_this();
  // Without a body there is nothing to describe, so the notice is skipped, but the expiry itself
  // still goes ahead.
  if (const auto body = settings()) {
    const Json notice{{"identifier", identifier},
                      {"priceType", body->price_type},
                      {"orderSide", body->side},
                      {"op", body->op},
                      {"triggerType", body->signal_type}};
    co_await send_warn(std::string(lk::EXPIRED), "fail", notice);
  }
  for (const Json& key : running.keys()) {
    if (const auto one = signal_instance(key)) one->expire();
  }
  process_fail(std::string(lk::EXPIRED), "信号委托过期", Json::object(), std::string(status::EXPIRED));
}

// ---- price ----

asio::awaitable<std::optional<double>> SignalMulti::order_price() {
  const auto self = shared_from_this();
  // The borrowed account prices for all: the same book, the same moment.
  std::shared_ptr<SignalOrderBase> pricing;
  for (const InstancePtr& one : instances) {
    const auto signal = std::dynamic_pointer_cast<SignalInstance>(one);
    if (!signal || !signal->body) continue;
    // The borrowed account is found by identity: its body holds the very order object that the
    // master holds. The null test comes first because an account without an order object would
    // otherwise match a master without one.
    if (one_order && signal->body->one_order == one_order) {
      pricing = signal->body;
      break;
    }
  }
  if (!pricing) {
    log_info("无法获取DAO对象", true);
    // No price is an ordinary result here, not an exception; the caller has to test for it.
    co_return std::nullopt;
  }
  co_return co_await pricing->own_price();
}

asio::awaitable<void> SignalMulti::send_price() {
  const auto self = shared_from_this();
  // The timer is dereferenced unchecked, so start_run_async_process_list has to create it before
  // the first pass. The callback may capture the bare `this` because `self` holds the master while
  // the pass is awaited.
  co_await signal_order_base::price_pass(*this, *price_report_timer_, [this]() { return check_trigger(); });
}

asio::awaitable<void> SignalMulti::start_run_async_process_list() {
  const auto self = std::static_pointer_cast<SignalMulti>(shared_from_this());
  // Created before the send_price process is started, as send_price relies on it.
  price_report_timer_.emplace(signal_order_base::last_price_report(*this, send_price_interval));
  // Both processes capture `self`, so the master stays alive for as long as either holds its
  // function.
  hand_offs::process(
      *this,
      run_continuous_process([self]() { return self->send_price(); }, "send_price", send_price_sleep_interval, false,
                             runtime::loop_owner::Grain::coarse),
      "send_price");
  hand_offs::process(
      *this,
      run_continuous_process([self]() { return self->refresh_market_view(); }, "sub_websocket_data", 3, false,
                             runtime::loop_owner::Grain::coarse),
      "sub_websocket_data");
  co_return;
}

// ---- the accounts' master ----

void SignalMulti::status_changed() { hand_offs::send_info(*this); }

// ---- the run ----

asio::awaitable<void> SignalMulti::_check_ratio() {
  const auto self = shared_from_this();
  co_await init_strategy_status();
  hand_offs::send_info(*this);
  // Starting from 0 makes the record due on the first pass that ends nothing. The variable lives
  // in this coroutine's frame, which outlasts the loop awaited below, so the pass may hold a
  // reference to it.
  std::int64_t last_send_info_time = 0;
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  // Seconds to whole milliseconds: 3 gives 3000, and a fraction of a millisecond is cut off.
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(loop_pass_seconds * 1000));
  loop.first_passes = 1;
  SignalMulti* me = this;
  // Each pass ends the master once it is over (expired, every account failed,
  // or every account done), and otherwise sends the record when it is due.
  const lib::periodic::Pass pass = [me, &last_send_info_time]() -> asio::awaitable<void> {
    // Once checking is switched off a pass does nothing, so a master that has ended is not ended
    // again.
    if (!me->is_check_state) co_return;
    const double now_value = co_await me->core.clocks.exchange(me->one_dao);
    const auto now_time = static_cast<std::int64_t>(std::trunc(now_value));
    const std::size_t total = me->instances.size();
    // The expiry comes first and wins over the other endings. The comparison is strict: with
    // expire_time 1000 the group still runs at 1000 and expires at 1001.
    if (me->expire_time > 0 && now_time > me->expire_time) {
      co_await me->send_expire();
    } else if (total > 0 && me->failed.size() >= total) {
      // When every account failed, the master fails with the reason and status of the first
      // failure. The test total > 0 keeps a group without accounts from counting as failed, since
      // 0 >= 0 holds.
      const InstancePtr first = me->first_failure();
      me->process_fail(first->fail_log_key.is_string() ? first->fail_log_key.get<std::string>() : std::string(),
                       first->fail_message, first->fail_log_params, first->strategy_status);
    } else if (total > 0 && me->running.empty() && me->succeeded.size() + me->failed.size() >= total) {
      // At least one account succeeded if this is reached, because the case of all failed was
      // taken above: with three accounts, two done and one failed, the group finishes normally.
      me->stop_process_by_finish();
    } else if (now_time - last_send_info_time >= me->send_info_every) {
      // With send_info_every at 30, a record sent at 100 is followed by the next on the first pass
      // at 130 or later.
      last_send_info_time = now_time;
      hand_offs::send_info(*me);
    }
  };
  co_await core.guarded_loop(std::move(loop), pass, [me](std::exception_ptr failure) -> asio::awaitable<void> {
    co_await me->send_process_fail(failure);
    me->strategy_status = status::PROCESS_ERROR;
  });
}

// Builds the status record. Without a body the settings are left out, yet the list and the four
// sums are still written, the sums as 0.
asio::awaitable<Json> SignalMulti::get_info() {
  const auto self = shared_from_this();
  Json info = co_await get_base_info();
  if (const auto body = settings()) {
    // The settings are the accounts' own, read off the first body; the
    // trigger's state, the expiry and the status are the master's.
    runtime::rows::put(info, *this, PAIR_ROWS);
    // The calls alternate between the master and the body to keep the record's order; each table
    // has to be read from the object its fields belong to.
    runtime::rows::put(info, *body, SETTING_ROWS);
    runtime::rows::put(info, *this, TRIGGER_ROWS);
    runtime::rows::put(info, *body, PRICE_ROWS);
    runtime::rows::put(info, *this, EXPIRY_ROWS);
    runtime::rows::put(info, *body, LEVEL_ROWS);
  }
  GroupTotals totals;
  for (const InstancePtr& one : instances) {
    const auto signal = std::dynamic_pointer_cast<SignalInstance>(one);
    if (!signal || !signal->body) continue;
    const auto& body = signal->body;
    // Unlike in send_round_success, no places are carried over: an account without an order object
    // or precision is added unrounded.
    const std::optional<std::int64_t> places = body->one_order ? body->one_order->amount_precision : std::nullopt;
    totals.expected_sheet = round_at(totals.expected_sheet + body->expected_total_sheet, places);
    totals.expected_trade = round_at(totals.expected_trade + body->expected_total_trade, asset_precision);
    totals.filled_sheet = round_at(totals.filled_sheet + body->total_filled_sheet, places);
    totals.filled_trade = round_at(totals.filled_trade + body->total_filled_trade, asset_precision);
  }
  // Awaited after the sums, so the loop above runs without a suspension and its four totals belong
  // to the same moment.
  totals.config_list = co_await merged_config_list();
  runtime::rows::put(info, totals, TOTAL_ROWS);
  co_return info;
}

}  // namespace dao_v2::strategy::signal::signal_multi
