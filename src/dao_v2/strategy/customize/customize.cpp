// Construction and start-up rules, the reset, the pass and the exit, the
// status record, the signal filter, pricing, order sizing and the check of a
// close against the own book.
#include "dao_v2/strategy/customize/customize.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/constant_config.h"
#include "conf/customize_constant.h"
#include "conf/log_key.h"
#include "dao_v2/common/base_conf.h"
#include "dao_v2/exchange/base.h"
#include "lib/decimal_util.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in these coroutines; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::customize::customize {

namespace {

using namespace std::chrono_literals;
using lib::decimal_util::finite_double;
using lib::dict_util::value_of;
using lib::dict_util::value_ref;
using lib::number_util::digits_down;
using lib::number_util::digits_up;
using lib::number_util::plain_round;

// The open orders are checked every 5 s of the loop.
constexpr std::chrono::milliseconds ORDER_CHECK_PERIOD = 5s;

std::string version_of(const Json& value) {
  if (value.is_null() || value == "") return std::string(VERSION_V1);
  if (value == VERSION_V1 || value == VERSION_V2) return value.get<std::string>();
  BaseStrategy::param_error("version");
}

}  // namespace

const SignalActionTable& single_signal_conf() {
  static const SignalActionTable table = [] {
    SignalActionTable chosen;
    for (const auto& [name, action] : default_signal_conf()) {
      if (!action.id) chosen.emplace(name, action);
    }
    return chosen;
  }();
  return table;
}

const CommandRules& single_command_rules() {
  namespace cc = conf::customize_constant;
  static const CommandRules rules{
      {cc::PRICE_TYPE_LAST, cc::PRICE_TYPE_OVER, cc::PRICE_TYPE_QUEUE, cc::PRICE_TYPE_MARKET},
      {"cont", "coin", "usd"},
      false,
      false};
  return rules;
}

Customize::Customize(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseCustomize(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  signal_conf = single_signal_conf();
  order_check_period = ORDER_CHECK_PERIOD;
  rules.signal_extras = false;
  rules.version_tag = false;
  rules.stop_base_type = false;
  rules.float_point_text = true;
  rules.trades = true;
}

const std::vector<std::string>& status_rows() {
  // The order-tracking entries and the handled signal ids travel with the
  // record too: a restart still reports every finished order once and drops
  // a redelivered signal.
  static const std::vector<std::string> rows{
      "identifier",  "api_key_id",     "trade_type",     "isolated",         "margin_coin",
      "account_type", "longPosition",  "longOpenSheet",  "shortPosition",    "shortOpenSheet",
      "orderList",   "stopOrderList",  "strategyHash",   "version",          "orderIndex",
      "createTime",  "entryNumber",    "shortEntryNumber", "lossExit",       "updateVersion",
      "orderIdList", "handledSignalIds", "finishTime"};
  return rows;
}

Json order_ids_of(const Json& saved) {
  Json source = saved;
  if (source.is_string()) source = lib::json_util::decode(source.get<std::string>());
  if (source.is_object()) return source;
  Json ids = Json::object();
  if (!source.is_array()) return ids;
  for (const Json& one : source) {
    const std::string key = lib::value_text::str(one);
    if (!ids.contains(key)) ids[key] = Json{{"order_id", key}};
  }
  return ids;
}

bool Customize::on_spot() const { return spot_pair(); }

position_book::Places Customize::places() const {
  position_book::Places p;
  p.amount = static_cast<int>(one_order->amount_precision.value_or(0));
  p.price = static_cast<int>(one_order->price_precision.value_or(0));
  p.asset = static_cast<int>(asset_precision);
  return p;
}

// ---- start-up and the status record ----

void Customize::read_start_version(const Json&) {}

void Customize::read_settings(const Json& use_params, const Json& config) {
  read_entry_limit(config);
  read_price_offsets(config);
  const Json& stop = value_ref(config, "stopType");
  if (!stop.is_null() && stop != "diff" && stop != "ratio") param_error("orderConfig.stopType");
  if (!stop.is_null()) stop_type = stop.get<std::string>();
  read_stop_numbers(config);
  const Json& commands = value_ref(config, "command");
  check_command_list(commands);
  version = version_of(value_ref(use_params, "version"));
  order_id_list = order_ids_of(value_ref(use_params, "orderIdList"));
  for (auto& [key, command] : read_command_table(commands, signal_conf, single_command_rules())) {
    order_config[key] = command;
  }
}

asio::awaitable<void> Customize::reset_conf(Json params_) {
  const auto self = shared_from_this();
  if (params_.is_null()) co_return;
  const Json config = value_of(params_, "orderConfig");
  if (config.is_null()) co_return;
  if (!config.is_object()) param_error("orderConfig");
  const Json loss = value_of(config, "lossExit");
  if (!loss.is_null()) loss_exit = loss == "1" ? "1" : "0";
  co_await BaseStrategy::reset_conf(std::move(params_));
}

// ---- the run ----

asio::awaitable<void> Customize::main_pass(LoopTimers& timers) {
  const base_strategy::CachePrice cache = get_cache_price();
  const base_strategy::BookPrice book = get_book_price();
  // A pass acts only on a known last price and both best prices.
  if (!cache.price || !book.bid || !book.ask) co_return;
  const double last_price = *cache.price;
  co_await handler_op(last_price);
  co_await check_stop_order(cache.price, cache.highest, cache.lowest, cache.time);
  co_await timers.check_orders.run_due();
  Json signal = next_signal();
  if (!signal.is_discarded()) co_await dispatch_signal(std::move(signal), last_price, book);
}

asio::awaitable<void> Customize::run_exit_sync_process_list() {
  const auto self = shared_from_this();
  co_await BaseStrategy::run_exit_sync_process_list();
}

asio::awaitable<Json> Customize::get_info() {
  const auto self = shared_from_this();
  const Json full = co_await BaseCustomize::get_info();
  Json record = Json::object();
  for (const std::string& key : status_rows()) {
    if (full.contains(key)) record[key] = full[key];
  }
  co_return record;
}

// ---- signals, sizing, the position check ----

asio::awaitable<bool> Customize::check_signal_support(SignalAction signal_conf) {
  const std::string& key = signal_conf.key;
  if (key == "enter_long" || key == "exit_long" || key == "cancel_all_orders") co_return true;
  // A spot pair opens no short side.
  co_return !on_spot() && (key == "enter_short" || key == "exit_short");
}

asio::awaitable<std::optional<double>> Customize::get_signal_order_price(
    std::string price_type, std::string side, Json signal_id, std::string signal_type, std::optional<double> last_price,
    std::optional<double> bid_price, std::optional<double> ask_price, std::optional<double> limit_price) {
  const auto self = shared_from_this();
  if (price_type == conf::customize_constant::PRICE_TYPE_MARKET && bid_price && ask_price) {
    // A market order is sized at the price it would take: a buy at the ask,
    // rounded up, a sale at the bid, rounded down.
    const int pp = static_cast<int>(one_order->price_precision.value_or(0));
    if (side == "bid") co_return digits_up(*ask_price, pp);
    co_return digits_down(*bid_price, pp);
  }
  const std::optional<double> price = co_await BaseCustomize::get_signal_order_price(
      price_type, side, signal_id, signal_type, last_price, bid_price, ask_price, limit_price);
  co_return price;
}

asio::awaitable<OrderSize> Customize::get_order_sheet_and_trade(std::string unit_symbol, double amount,
                                                                double order_price, std::string side, Json signal_id,
                                                                std::string signal_type, std::string op, bool) {
  auto self = shared_from_this();
  OrderSize size;
  // Sheets are taken as they are, cut to the pair's steps; coins and quote
  // value convert to the nearest step. Only a spot order carries its quote
  // value, from the configured amount itself.
  const bool spot = on_spot();
  if (unit_symbol == "cont") {
    size.sheet = digits_down(amount, static_cast<int>(one_order->amount_precision.value_or(0)));
    if (spot) size.trade = finite_double(one_order->cal_trade(order_price, amount));
  } else if (unit_symbol == "coin") {
    size.sheet = finite_double(one_order->cal_sheet(order_price, amount));
    if (spot) size.trade = finite_double(one_order->cal_trade(order_price, nullptr, amount));
  } else if (unit_symbol == "usd") {
    size.sheet = finite_double(one_order->cal_sheet(order_price, nullptr, amount));
    if (spot) size.trade = amount;
  } else {
    log_info(std::string(UNIT_NOT_SUPPORTED_LOG), true, true);
    const Json key = std::string(conf::log_key::CUSTOMIZE_NOT_SUPPORT_UNIT_TYPE);
    co_await signal_error(4, key, signal_id, nullptr, nullptr, dao_v2::common::base_conf::upper_text(signal_type));
    co_await send_order_warn(order_price, amount, nullptr, side, op, false, false, key, nullptr, unit_symbol);
    co_return size;
  }
  size.status = size.sheet.has_value();
  co_return size;
}

int Customize::sheet_places() const {
  // Spot sheets are coins, counted to the coin's own places: the pair's step
  // would round what a pending close leaves up to coins the book lacks.
  if (on_spot()) return static_cast<int>(asset_precision);
  return static_cast<int>(one_order->amount_precision.value_or(0));
}

std::pair<double, double> Customize::open_sheets() const {
  const int places = sheet_places();
  double long_sheet = long_open_sheet;
  double short_sheet = short_open_sheet;
  for (const auto& [index, entry] : order_list.items()) {
    if (!entry.is_object() || entry.value("op", Json()) != "close") continue;
    const double sheet = lib::number_util::get_number(entry.value("sheet", Json()), 0).value_or(0);
    // A buy closes the short side, a sell the long one.
    if (entry.value("side", Json()) == "bid") {
      short_sheet = plain_round(short_sheet - sheet, places);
    } else if (entry.value("side", Json()) == "ask") {
      long_sheet = plain_round(long_sheet - sheet, places);
    }
  }
  return {long_sheet, short_sheet};
}

asio::awaitable<PositionCheck> Customize::check_position_enough(double order_price, std::string side, double sheet,
                                                                Json signal_id, Json stop_id, int op_type, bool) {
  auto self = shared_from_this();
  const int places = sheet_places();
  const std::pair<double, double> own = open_sheets();
  const bool is_bid = side == "bid";
  const double closed_side = is_bid ? own.second : own.first;
  const double other_side = is_bid ? own.first : own.second;
  // In hedge mode each side stands alone; in one-way mode the other side's
  // book nets against the one closed.
  bool dual = false;
  if (!on_spot()) dual = co_await one_dao->get_position_mode_str() == conf::constant_config::POSITION_MODE_DUAL;
  const double open_sheet = plain_round(dual ? closed_side : closed_side - other_side, places);

  PositionCheck check;
  check.use_sheet = sheet;
  // Nothing free is never enough, even for a request of nothing (a restored
  // entry without its sheet).
  if (open_sheet > 0 && open_sheet >= sheet) {
    check.status = true;
    co_return check;
  }
  const double allowed = open_sheet > 0 ? open_sheet : 0;
  // What is free, as the host and the log read it: none is the whole number 0.
  const Json allowed_figure = open_sheet > 0 ? Json(open_sheet) : Json(0);
  log_info(lib::pyformat(POSITION_SHORT_LOG, allowed_figure, sheet, own.first, own.second), true, true);
  check.use_sheet = allowed;
  check.info_key = std::string(on_spot() ? conf::log_key::CUSTOMIZE_NOT_ENOUGH_COIN
                                         : conf::log_key::CUSTOMIZE_NOT_ENOUGH_POSITION);
  check.send_params =
      Json{{"open_sheet", lib::value_text::str(allowed_figure)}, {"close_sheet", lib::value_text::str(sheet)}};
  // The smallest order at this price, by the pair's minimum value as well as
  // its minimum size: a smaller partial close would only fail at the exchange.
  const std::optional<double> min_sheet = finite_double(one_order->get_min_sheet(order_price, false));
  if (allowed != 0 && !(min_sheet && *min_sheet > allowed)) {
    check.status = true;
    co_return check;
  }
  const Json action = is_bid ? "EXIT_SHORT" : "EXIT_LONG";
  co_await signal_error(4, check.info_key, signal_id, check.send_params, stop_id, action, nullptr, nullptr, op_type);
  co_await send_order_warn(order_price, sheet, nullptr, side, "close", false, false, check.info_key,
                           check.send_params);
  co_return check;
}

}  // namespace dao_v2::strategy::customize::customize
