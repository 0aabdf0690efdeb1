/*
 * Trades one leg, the secondary, on its price ratio to a primary leg that is only priced. Start-up
 * reads the parameters and builds both legs; then a loop follows pair changes, turns the four book
 * prices into two ratios and, after enough hits in a row, hands off a buy or a sell. Buys, sells
 * and the take-profit watch share the holding (open_trade, open_sheet), the win and the
 * take-profit's ids, so each takes the order lock first. Buys are booked in _open_high, sells in
 * cal_finish. At exit, a take-profit of unknown fate is looked for once more.
 */
#include "dao_v2/strategy/spread/spot_spread.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/common/handler_order.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "model/order_model.h"
#include "lib/decimal_util.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::spread::spot_spread {

using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// A consecutive check that agrees counts up, one that does not starts the
// count again; true once the count reaches `needed`.
bool count_hit(bool holds, std::int64_t& count, std::int64_t needed) {
  // With `needed` at 3, the run hit, hit, miss, hit leaves the count at 1. Reaching `needed` does
  // not reset it, so each further agreeing pass is true as well; the order lock turns away the
  // attempts that overlap.
  if (!holds) {
    count = 0;
    return false;
  }
  ++count;
  return count >= needed;
}

// Decimal places for prices: 8 when there is no order object or it names no precision.
int precision_of(const base_strategy::OrderPtr& order) {
  return order && order->price_precision ? static_cast<int>(*order->price_precision) : 8;
}

bool is_order_type(const Json& value) {
  // The string reference below would throw on another JSON type, so a missing or numeric value is
  // turned down first.
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const auto& types = conf::constant_config::SUPPORT_ORDER_TYPE;
  return std::find(types.begin(), types.end(), text) != types.end();
}

}  // namespace

// Sets what this kind of spread fixes for itself before the parameters are read. init_currency and
// profit_ratio stay null until init fills them; a profit_ratio that is still null afterwards means
// no take-profit is placed.
SpotSpread::SpotSpread(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_, Json strategy_id_)
    : SpreadEngine(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  ratio_precision = 6;
  support_save_to_db = true;
  init_currency = nullptr;
  profit_ratio = nullptr;
  request_origin = conf::process_config::ProcessConfig::spread_order_request_origin;
  process_type_name = std::string(SPOT_SPREAD_TYPE_NAME);
  timing.unsubscribe_wait = std::chrono::milliseconds(5000);
}

// Fills both leg maps and looks up each identifier, primary first. The account fields (key, trade
// type, margin) are read from the secondary map alone, because that is the leg that places orders.
asio::awaitable<void> SpotSpread::init_conf() {
  primary_config = value_of(params, "primary");
  secondary_config = value_of(params, "secondary");
  // A leg that is no map is no parameter of the host's making: the start-up
  // failure, as the base handler words it.
  if (!primary_config.is_object()) throw std::invalid_argument("the primary leg is no map");
  primary_identifier = value_of(primary_config, "identifier");
  if (primary_identifier.is_null()) param_error("primary.identifier");
  co_await get_identifier_conf(lib::value_text::str(primary_identifier));
  // A missing multiplier counts as 1, which leaves the leg's price unscaled in decide.
  primary_mul = get_number(value_of(primary_config, "mul"), 1).value_or(1);
  if (!secondary_config.is_object()) throw std::invalid_argument("the secondary leg is no map");
  secondary_identifier = value_of(secondary_config, "identifier");
  if (secondary_identifier.is_null()) param_error("secondary.identifier");
  co_await get_identifier_conf(lib::value_text::str(secondary_identifier));
  secondary_mul = get_number(value_of(secondary_config, "mul"), 1).value_or(1);
  api_key_id = value_of(secondary_config, "api_key_id");
  if (api_key_id.is_null()) param_error("api_key_id");
  trade_type = value_of(secondary_config, "trade_type");
  isolated = value_of(secondary_config, "isolated");
  margin_coin = value_of(secondary_config, "margin_coin");
  account_type = value_of(secondary_config, "account_type");
}

asio::awaitable<bool> SpotSpread::init() {
  // Holds a shared pointer for the life of the coroutine, so the strategy can't be destroyed while
  // one of its awaits is suspended. The other coroutines here do the same.
  const auto self = shared_from_this();
  co_await SpreadEngine::init();

  // The ratios have no default. The value is dereferenced right after the check, so this relies on
  // param_error not returning.
  const std::optional<double> open = get_number(value_of(params, "openRatio"));
  if (!open) param_error("openRatio");
  open_ratio = *open;
  const std::optional<double> close = get_number(value_of(params, "closeRatio"));
  if (!close) param_error("closeRatio");
  close_ratio = *close;
  // Both types are read before either is tested; neither has a default.
  const Json open_type = value_of(secondary_config, "openOrderType");
  const Json close_type = value_of(secondary_config, "closeOrderType");
  if (!is_order_type(open_type)) param_error("secondary.openOrderType");
  if (!is_order_type(close_type)) param_error("secondary.closeOrderType");
  secondary_open_order_type = open_type.get<std::string>();
  secondary_close_order_type = close_type.get<std::string>();
  // openTime, openTrade and openSheet bring a holding in from the parameters, under the same keys
  // that SPREAD_ROWS reports. Absent ones are 0, meaning nothing is held and no holding time is
  // running.
  open_time = get_int(value_of(params, "openTime"), 0).value_or(0);
  close_interval = get_int(value_of(params, "closeInterval"), 0).value_or(0);
  const double budget = get_number(value_of(params, "initCurrency"), 0).value_or(0);
  // Written as a negation so that a NaN is refused too. A positive budget is also what keeps the
  // division in send_sync_info defined.
  if (!(budget > 0)) param_error("initCurrency");
  init_currency = budget;
  max_number = get_int(value_of(params, "maxNumber"), 1).value_or(1);
  // The number of hits in a row that count_hit asks for; 1 acts on the first one.
  if (max_number <= 0) param_error("maxNumber");
  open_trade = get_number(value_of(params, "openTrade"), 0).value_or(0);
  open_sheet = get_number(value_of(params, "openSheet"), 0).value_or(0);
  const double take_profit = get_number(value_of(params, "profitRatio"), 0).value_or(0);
  // 0 is stored as null, the one form that _open_high tests to skip the take-profit.
  profit_ratio = take_profit == 0 ? Json(nullptr) : Json(take_profit);

  co_await build_legs();
  co_return true;
}

// Builds the primary through the call for an order without an account and the secondary through
// the one with an account, then records the symbols. Either both legs stand at the end or, after a
// failure, neither does and the failure goes on to the caller.
asio::awaitable<void> SpotSpread::build_legs() {
  std::exception_ptr failure;
  try {
    std::weak_ptr<void> owner = weak_from_this();
    primary_order = co_await dao_v2::common::order_base::OrderBase::get_empty_order_by_param(
        engine_context, owner, channel(), primary_config, request_origin, order_factory);
    primary_dao = primary_order->dao;
    // The primary is built without an account, so its key is not to be checked.
    check_primary_api_key = false;
    secondary_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), secondary_config, request_origin, true, order_factory);
    secondary_dao = secondary_order->dao;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A leg already built would keep its periodic work for a strategy that never runs.
    close_all_order();
    // The pointers are dropped after close_all_order, while the legs could still be reached
    // through them, and before the failure goes on.
    primary_order = nullptr;
    primary_dao = nullptr;
    secondary_order = nullptr;
    secondary_dao = nullptr;
    std::rethrow_exception(failure);
  }
  // The recorded symbol is what the pair switch compares each leg with; it
  // goes into the leg maps (and so into the reported parameters) so that a
  // restart follows the same symbol.
  const auto record_symbol = [](Json& leg, const std::string& key, Json& symbol, const base_strategy::OrderPtr& order, Json& all) {
    // A symbol given in the parameters is kept as it is. Otherwise the built order's symbol is
    // written twice, since the leg's map and the one inside the full parameters are separate
    // copies.
    symbol = value_of(leg, "symbol");
    if (!symbol.is_null()) return;
    symbol = order->symbol;
    leg["symbol"] = symbol;
    if (all.is_object() && all.contains(key) && all[key].is_object()) all[key]["symbol"] = symbol;
  };
  record_symbol(primary_config, "primary", primary_symbol, primary_order, params);
  record_symbol(secondary_config, "secondary", secondary_symbol, secondary_order, params);
}

// ---- the run's legs ----

namespace {

// Starts a leg for a run: the order object first, then the book cache that decide reads its prices
// from. A leg without an object is passed over.
asio::awaitable<void> leg_up(const base_strategy::OrderPtr& order, const base_strategy::DaoPtr& dao) {
  if (order) order->restart();
  if (dao) co_await dao->cache_book(true);
}

// Undoes leg_up in the opposite order. The failure is carried past the catch so that the order
// object is closed first and the caller still learns of it.
asio::awaitable<void> leg_down(const base_strategy::OrderPtr& order, const base_strategy::DaoPtr& dao) {
  std::exception_ptr failure;
  try {
    if (dao) co_await dao->uncache_book();
  } catch (...) {
    failure = std::current_exception();
  }
  // A release that failed still stops the order object.
  if (order) order->close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> SpotSpread::sub_websocket_primary_order_data() {
  const auto self = shared_from_this();
  co_await leg_up(primary_order, primary_dao);
}

asio::awaitable<void> SpotSpread::unsub_websocket_primary_order_data() {
  const auto self = shared_from_this();
  co_await leg_down(primary_order, primary_dao);
}

asio::awaitable<void> SpotSpread::sub_websocket_secondary_order_data() {
  const auto self = shared_from_this();
  co_await leg_up(secondary_order, secondary_dao);
}

asio::awaitable<void> SpotSpread::unsub_websocket_secondary_order_data() {
  const auto self = shared_from_this();
  co_await leg_down(secondary_order, secondary_dao);
}

namespace {

// The leg's map with only the identifier changed; the stored map keeps the first one.
Json moved_leg(const Json& leg, const std::string& identifier) {
  // A leg that is no map starts from an empty one, so the identifier can still be set.
  Json moved = leg.is_object() ? leg : Json::object();
  moved["identifier"] = identifier;
  return moved;
}

}  // namespace

// Builds the replacement order for a pair switch. A failure is logged and comes back as null, so
// the caller has to test the result; cancellation alone is thrown on. `with_account` picks the
// same maker that build_legs uses for that leg.
asio::awaitable<base_strategy::OrderPtr> SpotSpread::new_leg_order(bool with_account, Json leg,
                                                                   std::string failure_text) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  base_strategy::OrderPtr made;
  try {
    std::weak_ptr<void> owner = self;
    if (with_account) {
      made = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
          engine_context, owner, channel(), std::move(leg), request_origin, true, order_factory);
    } else {
      made = co_await dao_v2::common::order_base::OrderBase::get_empty_order_by_param(
          engine_context, owner, channel(), std::move(leg), request_origin, order_factory);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return made;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  log_info(failure_text + lib::exception_util::get_msg(failure), true, true);
  co_return nullptr;
}

// No coroutine itself: the changed map is made at the call and the awaitable is passed on.
// new_leg_order takes its arguments by value for this reason, as the temporaries are gone by the
// time it runs.
asio::awaitable<base_strategy::OrderPtr> SpotSpread::create_new_primary_order(std::string identifier) {
  return new_leg_order(false, moved_leg(primary_config, identifier), "创建 primary_order 失败: ");
}

asio::awaitable<base_strategy::OrderPtr> SpotSpread::create_new_secondary_order(std::string identifier) {
  return new_leg_order(true, moved_leg(secondary_config, identifier), "创建 secondary_order 失败: ");
}

asio::awaitable<void> SpotSpread::start_run_async_process_list() {
  const auto self = shared_from_this();
  // The start answer went out before the status changed.
  strategy_status = std::string(conf::strategy_status_constant::RUNNING);
  // The key check comes after the status is RUNNING and before the base starts its processes.
  co_await check_api_error();
  co_await SpreadEngine::start_run_async_process_list();
}

// Keeps the base's yes or no and replaces its data. Without a stop message the data is the plain
// status; with one, the message key stands in the status field, marked as an error and sent with
// its parameters.
std::pair<bool, Json> SpotSpread::close_verdict(Json record) const {
  std::pair<bool, Json> told = SpreadEngine::close_verdict(std::move(record));
  if (!stop_msg_key) {
    told.second = Json{{"strategy_status", strategy_status}};
  } else {
    told.second = Json{{"error", true}, {"strategy_status", *stop_msg_key}, {"params", stop_params}};
  }
  return told;
}

// ---- the decision loop ----

asio::awaitable<void> SpotSpread::_check_ratio() {
  // The two timers below live in this coroutine's frame and the pass holds bare pointers to them.
  // That holds because the loop is awaited here and so ends before the frame does.
  const auto self = shared_from_this();
  // The watch and the report are counted from the loop's start.
  runtime::core::Every finish = core.every("spot spread take-profit watch", finish_interval,
                                           [this]() -> asio::awaitable<void> {
                                             // Handed off instead of awaited, so a slow order
                                             // query does not delay the price pass.
                                             hand_off(check_finish(), "check_finish");
                                             co_return;
                                           });
  runtime::core::Every sync = core.every("spot spread synchronisation report", sync_interval,
                                         [this]() -> asio::awaitable<void> {
                                           hand_off(send_sync_info(), "send_sync_info");
                                           co_return;
                                         });
  // A pass every check interval, the first after one, on the core's loop.
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = check_interval;
  runtime::core::Every* watch = &finish;
  runtime::core::Every* report = &sync;
  const lib::periodic::Pass pass = [this, watch, report]() -> asio::awaitable<void> {
    // The pair checks run before the prices are read, and the legs are looked up through the
    // members in each pass, so a leg replaced here is the one priced below.
    co_await check_primary_identifier();
    co_await check_secondary_identifier();
    // Due even in a pass without prices, because a resting take-profit can fill while the book is
    // stale.
    co_await watch->run_due();
    // The report goes out only from a pass that read all four prices.
    if (decide(primary_dao->get_bid_price(book_age_limit), primary_dao->get_ask_price(book_age_limit),
               secondary_dao->get_bid_price(book_age_limit), secondary_dao->get_ask_price(book_age_limit))) {
      co_await report->run_due();
    }
  };
  co_await core.loop(runtime::loop_owner::Hold([] {}), std::move(loop), pass);
}

// Turns four prices into the two ratios and counts the hits. With multipliers of 1, a primary bid
// of 101 and a secondary bid of 100 and ask of 100.1, high_ratio is 0.01 and low_ratio 0.008991.
// With an open_ratio of 0.005 this pass is a hit for opening. A missing price returns false and
// leaves both ratios and both counts as they were.
bool SpotSpread::decide(std::optional<double> primary_bid, std::optional<double> primary_ask,
                        std::optional<double> secondary_bid, std::optional<double> secondary_ask) {
  if (!primary_bid || !primary_ask || !secondary_bid || !secondary_ask) return false;
  using lib::number_util::plain_round;
  const double scaled_primary_bid = plain_round(*primary_bid * primary_mul, precision_of(primary_order));
  const double scaled_secondary_bid = plain_round(*secondary_bid * secondary_mul, precision_of(secondary_order));
  const double scaled_secondary_ask = plain_round(*secondary_ask * secondary_mul, precision_of(secondary_order));
  // A scaled price of 0 is no book to trade on: the pass fails.
  if (!(scaled_secondary_bid > 0) || !(scaled_secondary_ask > 0)) {
    throw std::domain_error("the secondary leg's scaled price is not positive");
  }
  // Both ratios take the primary bid.
  high_ratio = plain_round(scaled_primary_bid / scaled_secondary_bid - 1, ratio_precision);
  low_ratio = plain_round(scaled_primary_bid / scaled_secondary_ask - 1, ratio_precision);
  // Outside a run the ratios are kept up to date, but nothing is counted or traded.
  if (!core.run_state) return false;
  // Strictly above: a ratio equal to open_ratio starts the count again. The order gets the
  // unscaled prices, since the multipliers serve the comparison alone.
  if (count_hit(*high_ratio > open_ratio, current_open_number, max_number)) {
    hand_off(open_high(*primary_bid, *secondary_bid), "open_high");
  }
  if (count_hit(*low_ratio < close_ratio, current_close_number, max_number)) {
    hand_off(close_high(*primary_ask, *secondary_ask), "close_high");
  }
  return true;
}

// Works out the ratio for the log line and passes on to the buy. The decision itself was made in
// decide, on the scaled prices.
asio::awaitable<void> SpotSpread::open_high(double primary_price, double secondary_price) {
  const auto self = shared_from_this();
  const double now_ratio = lib::number_util::plain_round(primary_price / secondary_price - 1, ratio_precision);
  co_await _open_high(primary_price, secondary_price, now_ratio);
}

asio::awaitable<void> SpotSpread::close_high(double primary_price, double secondary_price) {
  const auto self = shared_from_this();
  // At exactly the end of the holding time the close goes ahead.
  if (open_time + close_interval > core.clocks.wall_seconds()) co_return;
  const double now_ratio = lib::number_util::plain_round(primary_price / secondary_price - 1, ratio_precision);
  co_await _close_high(primary_price, secondary_price, now_ratio);
}

namespace {

// Frees the order lock on every way out of a cycle that took it.
struct LockRelease {
  // A reference, so the lock has to outlive this object. It is declared after `self` in each cycle
  // and so destroyed before it, while the strategy that owns the lock is still held.
  common::spread_engine::OrderLock& lock;
  ~LockRelease() { lock.release(); }
};

// Null or unreadable reads as 0, which lets the JSON totals be summed before anything was booked.
double figure(const Json& value) { return get_number(value, 0).value_or(0); }

// Keeps an absent value apart from 0, so callers can refuse to trade on a limit they do not know.
std::optional<double> value_number(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

}  // namespace

// Buys with what is left of the budget, books the fill and then places the take-profit, all under
// one hold of the lock. A cycle that finds the lock taken gives up instead of waiting, because its
// price would be old by then.
asio::awaitable<void> SpotSpread::_open_high(double, double secondary_price, double now_ratio) {
  const auto self = shared_from_this();
  if (!order_state.try_acquire()) co_return;
  LockRelease release{order_state};
  const double budget = figure(init_currency);
  // With a budget of 1000 and 400 already in the holding, 600 is left for this buy.
  const double left_currency = budget - figure(open_trade);
  if (left_currency < 0) co_return;
  // The cap matters when open_trade is below 0: -50 against a budget of 1000 leaves 1050, and 1000
  // is used.
  const double use_currency = std::min(left_currency, budget);
  // No order of nothing or below the pair's minimum value.
  const std::optional<double> min_trade = value_number(secondary_order->get_min_trade(Json(secondary_price)));
  // An unknown minimum stops the buy just as an amount below it does.
  if (!min_trade || !(use_currency > 0) || use_currency < *min_trade) co_return;
  const std::optional<double> free_currency = get_number(co_await secondary_order->get_currency_free_balance(true));
  // The buy is not shrunk to fit: with 500 free and 600 wanted there is no order.
  if (!free_currency || *free_currency < use_currency) co_return;
  lib::log_util::info(lib::pyformat("当前价差为 %s, 大于指定价差 %s, 进行买入开仓处理", now_ratio, open_ratio));
  lib::log_util::info(lib::pyformat("买入价值 %s %s", use_currency, secondary_order->currency_key));
  // A buy is sized by currency, with the coin amount left null; sell_holding fills the same two
  // places the other way round.
  const Json order_details = co_await secondary_order->handler_orders(
      secondary_open_order_type, Json(secondary_price), nullptr, Json(use_currency), nullptr, true, false, "买入开仓");
  lib::log_util::info(lib::pyformat("订单成交情况 %s", order_details.dump()));
  using lib::number_util::plain_round;
  // The booking rests on what the order reports as filled, not on what was asked for. Missing
  // figures read as 0 and leave the totals alone.
  const double use = figure(value_of(order_details, "use"));
  const double sheet = figure(value_of(order_details, "sheet"));
  open_trade = plain_round(figure(open_trade) + use, asset_precision);
  all_trade = plain_round(figure(all_trade) + use, asset_precision);
  open_sheet = plain_round(figure(open_sheet) + sheet, asset_precision);
  // On a buy the fee is added, with its sign, to the coins held and the rebate to the win.
  // cal_finish does the reverse for a sell.
  open_sheet = plain_round(figure(open_sheet) + figure(value_of(order_details, "fee")), asset_precision);
  win = plain_round(figure(win) + figure(value_of(order_details, "rebate")), asset_precision);
  lib::log_util::info(lib::pyformat("当前开仓总情况， 成交金额 %s, 成交数量 %s", open_trade.dump(), open_sheet.dump()));
  lib::log_util::info("high 开仓结束");
  // The holding time starts again with each buy order, so close_interval counts from the latest
  // one.
  open_time = core.clocks.wall_seconds();
  // `sheet` must be above 0 here, since place_take_profit divides by it.
  if (!profit_ratio.is_null() && sheet > 0) co_await place_take_profit(use, sheet);
  co_await send_info();
}

// Rests a sell for the whole holding at this buy's average plus the margin; called with the order
// lock held. A buy of 1 for 100.01 with a profit_ratio of 0.03 gives 103.0103, which at two
// decimals is rounded up to 103.02, so rounding does not eat into the margin.
asio::awaitable<void> SpotSpread::place_take_profit(double use, double sheet) {
  const auto self = shared_from_this();
  // An earlier take-profit whose fate is unknown may rest on the holding:
  // none is placed beside it until the exchange has shown it or said it holds none.
  if (profit_client_id) {
    const bool settled = co_await settle_profit_placement(false);
    if (!settled) {
      lib::log_util::info(lib::pyformat("挂止盈单跳过，上一止盈单 %s 结果未知", *profit_client_id));
      co_return;
    }
  }
  // This buy's average price raised by the margin, rounded up to the pair's
  // price step; the whole holding rounded down to its amount step.
  const double close_price =
      lib::number_util::digits_up(use / sheet * (1 + figure(profit_ratio)), precision_of(secondary_order));
  // Sized by open_sheet, which also holds the coins of earlier buys, while the price comes from
  // the latest buy alone.
  const std::optional<double> close_sheet = value_number(
      secondary_order->cal_sheet(Json(close_price), Json(figure(open_sheet)), nullptr, true));
  // Rounding down to the amount step can leave 0, which is no order.
  if (!close_sheet || !(*close_sheet > 0)) {
    lib::log_util::info("挂止盈单失败");
    co_return;
  }
  // A limit sell at its own price (no slip, no host line). An answer that is
  // lost is looked for by its client id before anything else is placed.
  const dao_v2::common::order_base::PlacementOutcome placed = co_await secondary_order->place_resolved(
      Json(close_price), Json(*close_sheet), "taker", false, true, dao_v2::common::order_base::ResolvePlan{},
      std::string());
  if (placed.unknown() && placed.client_id) {
    // It may rest: kept, and asked about by each watch until it is known.
    profit_client_id = placed.client_id;
    lib::log_util::info(lib::pyformat("挂止盈单结果未知，按客户端订单号 %s 继续查询", *placed.client_id));
    co_return;
  }
  if (!placed.placed() || placed.order_id.is_null()) {
    lib::log_util::info("挂止盈单失败");
    co_return;
  }
  lib::log_util::info(lib::pyformat("挂止盈单，订单id %s", lib::value_text::str(placed.order_id)));
  profit_order_id = placed.order_id;
}

namespace {

// The look for a take-profit whose answer was lost: by client id, among the
// open orders and in the history once each, then one question that tells an
// order the exchange does not hold from a silence; `thorough` adds the
// bounded rounds of the three.
dao_v2::common::order_base::ResolvePlan profit_look(bool thorough) {
  // One try per search and no second look keep the periodic question short. The thorough form is
  // for the moments when the answer is needed now: before a sell and at the end of a run.
  dao_v2::common::order_base::ResolvePlan plan;
  plan.search_tries = 1;
  plan.search_second_look = std::nullopt;
  plan.rounds = thorough;
  return plan;
}

}  // namespace

// Tries to learn what became of a placement whose answer was lost. True means no such placement is
// open now, either because it was found and its id stored or because there is no such order; false
// means still unknown, and the client id is kept for the next look.
asio::awaitable<bool> SpotSpread::settle_profit_placement(bool thorough) {
  const auto self = shared_from_this();
  if (!profit_client_id) co_return true;
  const std::string client_id = *profit_client_id;
  const dao_v2::common::order_base::PlacementOutcome found =
      co_await secondary_order->resolve_client_id(client_id, profit_look(thorough));
  // The member may have changed while the look was suspended. The answer then belongs to an old
  // placement and is dropped, and the result tells whether another one is still open.
  if (profit_client_id != client_id) co_return !profit_client_id;
  if (found.unknown()) co_return false;
  // Cleared once the fate is known, so the placement is followed by its client id or by its order
  // id, not by both.
  profit_client_id.reset();
  if (found.refused() || found.order_id.is_null()) {
    lib::log_util::info(lib::pyformat("止盈单 %s 交易所无此订单", client_id));
    co_return true;
  }
  lib::log_util::info(lib::pyformat("挂止盈单，订单id %s", lib::value_text::str(found.order_id)));
  profit_order_id = found.order_id;
  co_return true;
}

asio::awaitable<void> SpotSpread::_close_high(double, double secondary_price, double now_ratio) {
  const auto self = shared_from_this();
  // A cycle already trading makes this one give up; a later hit tries again. close_out_round calls
  // sell_holding directly because its caller has the lock, and taking it here would fail.
  if (!order_state.try_acquire()) co_return;
  LockRelease release{order_state};
  co_await sell_holding(secondary_price, now_ratio);
}

// A holding that is null, 0 or below 0 counts as sold out.
bool SpotSpread::close_out_done() const { return !(figure(open_sheet) > 0); }

asio::awaitable<Json> SpotSpread::close_out_round(const std::vector<double>& prices) {
  const auto self = shared_from_this();
  // The close-out holds the order lock already; a round that sold nothing ends it.
  const Json before = open_sheet;
  co_await sell_holding(prices.at(1), 0);
  // Compares the holding and not the order's answer, so coins sold by the take-profit and booked
  // during the withdrawal count as progress too.
  co_return Json(open_sheet != before);
}

// Lifts the stopping mark from the leg that sells for the length of the close-out; close_out_end
// sets it again, so the two calls belong together.
void SpotSpread::close_out_begin() {
  if (secondary_order) secondary_order->is_stopping = false;
}

void SpotSpread::close_out_end() {
  if (secondary_order) secondary_order->is_stopping = true;
}

std::string SpotSpread::close_out_left_text() const {
  return lib::pyformat(CLOSE_OUT_LEFT_LOG, secondary_order ? secondary_order->name : std::string(),
                       lib::value_text::str(open_sheet));
}

// Sells the holding and books the result. The caller must hold the order lock. The order of steps
// matters: withdraw the take-profit, size the rest, fit it to the free coins, then sell.
asio::awaitable<void> SpotSpread::sell_holding(double secondary_price, double now_ratio) {
  const auto self = shared_from_this();
  if (!(figure(open_sheet) > 0)) co_return;
  // What the take-profit sell sold until now is booked before the rest is
  // sized; one that will not go rests on the coins, so nothing is sold.
  const bool withdrawn = co_await cancel_profit();
  if (!withdrawn) co_return;
  const std::optional<double> min_sheet = value_number(secondary_order->get_min_sheet(Json(secondary_price)));
  // Read after the withdrawal, which may have booked a part-fill. Of 10 coins with 3 sold by the
  // take-profit, 7 are left to size here.
  const double held = figure(open_sheet);
  if (!min_sheet || held <= *min_sheet) co_return;
  const auto round_down = [this, secondary_price](double amount) {
    // An amount that can't be worked out becomes 0, which ends the sell at the checks below.
    return value_number(secondary_order->cal_sheet(Json(secondary_price), Json(amount), nullptr, true)).value_or(0);
  };
  double ask_sheet = round_down(held);
  if (ask_sheet == 0) co_return;
  if (ask_sheet < *min_sheet) {
    // Rounding down can slip under the minimum although the holding is above it: a holding of 1.08
    // with a minimum of 1.05 and a step of 0.1 rounds to 1.0, and 1.05 is asked for.
    ask_sheet = *min_sheet;
  } else if (held <= 2 * ask_sheet) {
    // Takes the unrounded holding; the final rounding below brings it back onto the step.
    ask_sheet = held;
  }
  const std::optional<double> coin_free = get_number(co_await secondary_order->get_coin_free_balance(true));
  lib::log_util::info(lib::pyformat("当前可用币种数量 %s, 需要卖出数量 %s",
                                    coin_free ? lib::value_text::double_repr(*coin_free) : std::string("None"),
                                    ask_sheet));
  // An unknown balance is no 0: nothing is sold until it can be read.
  if (!coin_free) co_return;
  // Takes all the free coins when there are too few, or when a rest might be too small to sell.
  // With a minimum of 1, 1.2 asked and 1.9 free, it sells 1.9 instead of leaving 0.7 behind.
  if (*coin_free < ask_sheet || *coin_free < 2 * *min_sheet) ask_sheet = *coin_free;
  // Free coins need not fit the amount step, so the size is rounded once more and then tested
  // against the minimum again.
  ask_sheet = round_down(ask_sheet);
  // No order of nothing or below the pair's minimum size.
  if (!(ask_sheet > 0) || ask_sheet < *min_sheet) co_return;
  lib::log_util::info(lib::pyformat("当前价差为 %s, 小于指定价差 %s, 进行卖出平仓处理", now_ratio, close_ratio));
  lib::log_util::info(lib::pyformat("卖出处理 %s %s", ask_sheet, secondary_order->coin_key));
  const Json order_details = co_await secondary_order->handler_orders(
      secondary_close_order_type, Json(secondary_price), Json(ask_sheet), nullptr, nullptr, false, false, "卖出平仓");
  lib::log_util::info(lib::pyformat("订单成交情况 %s", order_details.dump()));
  // Books through the same path as a filled or withdrawn take-profit, so the totals are kept by
  // one rule for all sells.
  co_await cal_finish(order_details);
  lib::log_util::info(
      lib::pyformat("high 平仓结束，剩余总情况， 成交金额 %s, 成交数量 %s", open_trade.dump(), open_sheet.dump()));
}

// Books a sell against the holding at average cost. With 1000 spent on 10 coins, selling 4 for 440
// costs 400: open_trade becomes 600, open_sheet 6, the profit 40 plus the signed fee, and
// all_trade grows by 440. Each order may go through here just once.
asio::awaitable<void> SpotSpread::cal_finish(Json order_details) {
  const auto self = shared_from_this();
  using lib::number_util::plain_round;
  const int p = asset_precision;
  const double use = figure(value_of(order_details, "use"));
  const double sheet = figure(value_of(order_details, "sheet"));
  // Both are read before the totals change, because the cost share needs the holding as it was
  // before the sell.
  const double held_trade = figure(open_trade);
  const double held_sheet = figure(open_sheet);
  all_trade = plain_round(figure(all_trade) + use, p);
  // The cost of the part sold, multiplied before it is divided.
  const double cost = sheet != 0 && held_sheet != 0 ? plain_round(held_trade * sheet / held_sheet, p) : 0.0;
  open_trade = plain_round(held_trade - cost, p);
  open_sheet = plain_round(held_sheet - sheet, p);
  // On a sell the rebate goes to the coins held, while the fee enters the profit below.
  open_sheet = plain_round(figure(open_sheet) + figure(value_of(order_details, "rebate")), p);
  const double profit = plain_round(use - cost + figure(value_of(order_details, "fee")), p);
  win = plain_round(figure(win) + profit, p);
  lib::log_util::info(lib::pyformat("当前平仓盈利 %s", profit));
  co_await send_info();
}

// ---- take-profit and reports ----

asio::awaitable<void> SpotSpread::check_finish() {
  const auto self = shared_from_this();
  // The lock keeps this watch and withdraw_profit from booking the same order side by side. When a
  // cycle is trading, the watch is skipped and the next one asks again.
  if (!order_state.try_acquire()) co_return;
  LockRelease release{order_state};
  // A take-profit whose placement answer was lost is asked about first; once
  // found it is watched as any, and the host sees its id.
  if (profit_client_id) {
    // The result is not needed, since the two ids tell the outcome: no client id but an order id
    // means there is an order to report and watch.
    co_await settle_profit_placement(false);
    if (!profit_client_id && !profit_order_id.is_null()) co_await send_info();
  }
  if (profit_order_id.is_null()) co_return;
  const std::optional<model::order_model::Order> order = co_await secondary_dao->get_order(profit_order_id);
  // An order still open stays for the next watch. The lines below dereference `order`, so they
  // rely on this check letting no empty one through.
  if (!secondary_order->check_order_finish(order)) co_return;
  // Cleared before the booking, so an ended order is never booked twice.
  profit_order_id = nullptr;
  const Json order_data = co_await secondary_order->cal_order_by_trade(order, order->price);
  lib::log_util::info(lib::pyformat("订单成交情况 %s", order_data.dump()));
  co_await cal_finish(order_data);
}

// Clears the way for a sell. The thorough look comes first because an order it finds lands in
// profit_order_id and must be withdrawn too. True when no order id is on record, or when the order
// has ended and is booked.
asio::awaitable<bool> SpotSpread::cancel_profit() {
  const auto self = shared_from_this();
  if (profit_client_id) co_await settle_profit_placement(true);
  if (profit_order_id.is_null()) co_return true;
  co_return co_await withdraw_profit();
}

asio::awaitable<bool> SpotSpread::withdraw_profit() {
  const auto self = shared_from_this();
  // A copy, as the member is cleared below and could change while the cancel is awaited.
  const Json order_id = profit_order_id;
  // Repeated within the bound only: a cancel the exchange does not carry out
  // would otherwise hold the order lock, and with it every cycle and the stop's close-out.
  const std::optional<model::order_model::Order> order =
      co_await secondary_order->cancel_one_order(order_id, true, true, nullptr, profit_cancel_limit);
  if (!dao_v2::common::handler_order::HandlerOrder::check_order_finish(order)) {
    lib::log_util::info(lib::pyformat("止盈单 %s 撤单未完成，仍在挂单", lib::value_text::str(order_id)));
    // The id stays on record, so check_finish goes on watching the order and a later sell tries
    // the cancel again.
    co_return false;
  }
  // Cleared before the booking is awaited, as in check_finish. The order may have sold a part or
  // all before the cancel took hold, and that is booked next.
  profit_order_id = nullptr;
  const Json order_data = co_await secondary_order->cal_order_by_trade(order, order->price);
  lib::log_util::info(lib::pyformat("订单成交情况 %s", order_data.dump()));
  co_await cal_finish(order_data);
  co_return true;
}

asio::awaitable<void> SpotSpread::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  co_await SpreadEngine::run_exit_sync_process_list();
  // After the base's exit steps, so a placement that they settled needs no further look.
  if (profit_client_id) co_await abandon_profit_placement();
}

// The last look at a placement of unknown fate when a run ends. It waits for the lock instead of
// giving up, since no later pass will take the matter up.
asio::awaitable<void> SpotSpread::abandon_profit_placement() {
  const auto self = shared_from_this();
  co_await hold_lock_for_close_out();
  std::exception_ptr failure;
  try {
    // Tells an order found by this look from one already on record; only a newly found one is
    // withdrawn here.
    const Json before = profit_order_id;
    co_await settle_profit_placement(true);
    if (profit_client_id) {
      lib::log_util::process_error(lib::pyformat("%s 止盈单 %s 结果仍未知", log_data(), *profit_client_id));
    } else if (!profit_order_id.is_null() && profit_order_id != before) {
      // Nobody would watch it after this run: it goes rather than sell unseen.
      co_await withdraw_profit();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The lock was taken by a plain call and no guard frees it, so it is released before a failure
  // can leave this method.
  unlock_for_order();
  if (failure && lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  if (failure) lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

namespace {

std::string text_of(const Json& value) { return lib::value_text::str(value); }

// The status record's entries before its time and status, in the host's order.
using SpreadRow = runtime::rows::Row<SpotSpread>;
// Builds a row's reader from a member pointer at compile time: `held` passes the member's value
// on, `as_text` its text form. The choice per row decides the type the host receives.
template <auto Field>
constexpr Json (*held)(const SpotSpread&) = runtime::rows::value<SpotSpread, Field>;
template <auto Field>
constexpr Json (*as_text)(const SpotSpread&) = runtime::rows::text<SpotSpread, Field>;
// init reads several of these keys back as parameters, so a renamed key breaks both directions.
// The total is spelt `AllTrade` here but `allTrade` in SYNC_ROWS.
constexpr SpreadRow SPREAD_ROWS[] = {
    {"primary", held<&SpotSpread::primary_config>},
    {"secondary", held<&SpotSpread::secondary_config>},
    {"openRatio", as_text<&SpotSpread::open_ratio>},
    {"closeRatio", as_text<&SpotSpread::close_ratio>},
    {"initCurrency", as_text<&SpotSpread::init_currency>},
    {"openTrade", as_text<&SpotSpread::open_trade>},
    {"openSheet", as_text<&SpotSpread::open_sheet>},
    {"win", as_text<&SpotSpread::win>},
    {"maxNumber", held<&SpotSpread::max_number>},
    {"profitOrderId", held<&SpotSpread::profit_order_id>},
    {"profitRatio", held<&SpotSpread::profit_ratio>},
    {"openTime", held<&SpotSpread::open_time>},
    {"closeInterval", held<&SpotSpread::close_interval>},
    {"AllTrade", held<&SpotSpread::all_trade>},
    {"updateTime", [](const SpotSpread& s) -> Json { return std::to_string(s.core.clocks.wall_seconds()); }},
    {"strategyStatus", held<&SpotSpread::strategy_status>},
};

// The figures of the sync record: the ratio of the win to the starting funds, then the totals.
struct SyncFigures {
  // A reference, so the figures must not outlive the strategy; send_sync_info uses them up within
  // one expression.
  const SpotSpread& spread;
  double win_ratio;
};
constexpr runtime::rows::Row<SyncFigures> SYNC_ROWS[] = {
    {"winRatio", [](const SyncFigures& f) -> Json { return text_of(Json(f.win_ratio)); }},
    {"win", [](const SyncFigures& f) -> Json { return text_of(f.spread.win); }},
    {"allTrade", [](const SyncFigures& f) -> Json { return text_of(f.spread.all_trade); }},
    {"openTrade", [](const SyncFigures& f) -> Json { return text_of(f.spread.open_trade); }},
    {"openSheet", [](const SyncFigures& f) -> Json { return text_of(f.spread.open_sheet); }},
};

// Runs after its caller has returned, so it owns all it needs by value. A failure ends in the log,
// as nobody awaits the task.
asio::awaitable<void> sync_log_task(base_strategy::ChannelPtr channel, Json record, std::string log_type) {
  try {
    co_await channel->connect_send_log(std::move(record), std::move(log_type), false);
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

// The shared pointer keeps the strategy alive until the save is done, even when the run has ended
// meanwhile.
asio::awaitable<void> sync_save_task(std::shared_ptr<SpotSpread> strategy, Json record) {
  try {
    co_await strategy->save_data_to_db(std::move(record));
  } catch (...) {
    lib::log_util::process_error(lib::exception_util::get_msg(std::current_exception()));
  }
}

}  // namespace

asio::awaitable<void> SpotSpread::send_sync_info() {
  const auto self = std::static_pointer_cast<SpotSpread>(shared_from_this());
  // A win of 25 on starting funds of 1000 gives 0.025. init refused a budget of 0, so the division
  // holds.
  const double ratio = lib::number_util::plain_round(figure(win) / figure(init_currency), ratio_precision);
  Json record = runtime::rows::record_of(SyncFigures{*this, ratio}, SYNC_ROWS);
  if (const base_strategy::ChannelPtr link = channel()) {
    // Gets a copy of the record, because the save below moves the original away; the two must stay
    // in this order. Without a channel the log is skipped and the save still happens.
    hand_off(sync_log_task(link, record, process_type_name + "Sync"), "sync log");
  }
  hand_off(sync_save_task(self, std::move(record)), "sync save");
  co_return;
}

asio::awaitable<Json> SpotSpread::get_info() {
  // Built in one go without suspending, so the figures in a record belong to the same moment.
  co_return runtime::rows::record_of(*this, SPREAD_ROWS);
}

asio::awaitable<void> SpotSpread::send_api_key_error_warn() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    // Thrown into the catch below, so a missing order object ends in the log like a warning that
    // could not be sent; the caller sees neither.
    if (!secondary_order) throw std::logic_error("the traded leg has no order object");
    Json warn_params = Json::object();
    warn_params["dbKey"] = secondary_identifier;
    warn_params["investment"] = init_currency;
    warn_params["currency"] = secondary_order->currency_name ? Json(*secondary_order->currency_name) : Json(nullptr);
    co_await send_warn(process_type_name + "apiKeyError", "fail", std::move(warn_params));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

}  // namespace dao_v2::strategy::spread::spot_spread
