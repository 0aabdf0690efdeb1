#include "dao_v2/strategy/spread/spot_spread.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "conf/process_config.h"
#include "dao_v2/common/order_base.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::spread::spot_spread {

using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

// A consecutive check that agrees counts up, one that does not starts the
// count again; true once the count reaches `needed`.
bool count_hit(bool holds, std::int64_t& count, std::int64_t needed) {
  if (!holds) {
    count = 0;
    return false;
  }
  ++count;
  return count >= needed;
}

int precision_of(const base_strategy::OrderPtr& order) {
  return order && order->price_precision ? static_cast<int>(*order->price_precision) : 8;
}

bool is_order_type(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const auto& types = conf::constant_config::SUPPORT_ORDER_TYPE;
  return std::find(types.begin(), types.end(), text) != types.end();
}

}  // namespace

SpotSpread::SpotSpread(Json params_, std::weak_ptr<base_strategy::StrategyMaster> master_, Json strategy_id_)
    : SpreadEngine(std::move(params_), std::move(master_), std::move(strategy_id_)) {
  ratio_precision = 6;
  support_save_to_db = true;
  init_currency = nullptr;
  profit_ratio = nullptr;
  request_origin = conf::process_config::ProcessConfig::spread_order_request_origin;
  process_type_name = std::string(SPOT_SPREAD_TYPE_NAME);
}

asio::awaitable<void> SpotSpread::init_conf() {
  primary_config = value_of(params, "primary");
  secondary_config = value_of(params, "secondary");
  // A leg that is no map is no parameter of the host's making: the start-up
  // failure, as the base handler words it.
  if (!primary_config.is_object()) throw std::invalid_argument("the primary leg is no map");
  primary_identifier = value_of(primary_config, "identifier");
  if (primary_identifier.is_null()) param_error("primary.identifier");
  co_await get_identifier_conf(lib::value_text::str(primary_identifier));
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
  const auto self = shared_from_this();
  co_await SpreadEngine::init();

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
  open_time = get_int(value_of(params, "openTime"), 0).value_or(0);
  close_interval = get_int(value_of(params, "closeInterval"), 0).value_or(0);
  const double budget = get_number(value_of(params, "initCurrency"), 0).value_or(0);
  if (!(budget > 0)) param_error("initCurrency");
  init_currency = budget;
  max_number = get_int(value_of(params, "maxNumber"), 1).value_or(1);
  if (max_number <= 0) param_error("maxNumber");
  open_trade = get_number(value_of(params, "openTrade"), 0).value_or(0);
  open_sheet = get_number(value_of(params, "openSheet"), 0).value_or(0);
  const double take_profit = get_number(value_of(params, "profitRatio"), 0).value_or(0);
  profit_ratio = take_profit == 0 ? Json(nullptr) : Json(take_profit);

  co_await build_legs();
  co_return true;
}

asio::awaitable<void> SpotSpread::build_legs() {
  std::exception_ptr failure;
  try {
    std::weak_ptr<void> owner = weak_from_this();
    primary_order = co_await dao_v2::common::order_base::OrderBase::get_empty_order_by_param(
        engine_context, owner, channel(), primary_config, request_origin, order_factory);
    primary_dao = primary_order->dao;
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
    symbol = value_of(leg, "symbol");
    if (!symbol.is_null()) return;
    symbol = order->symbol;
    leg["symbol"] = symbol;
    if (all.is_object() && all.contains(key) && all[key].is_object()) all[key]["symbol"] = symbol;
  };
  record_symbol(primary_config, "primary", primary_symbol, primary_order, params);
  record_symbol(secondary_config, "secondary", secondary_symbol, secondary_order, params);
}

// ---- the decision loop ----

asio::awaitable<void> SpotSpread::_check_ratio() {
  const auto self = shared_from_this();
  // The watch and the report are counted from the loop's start.
  runtime::core::Every finish = core.every("spot spread take-profit watch", finish_interval,
                                           [this]() -> asio::awaitable<void> {
                                             hand_off(check_finish(), "check_finish");
                                             co_return;
                                           });
  runtime::core::Every sync = core.every("spot spread synchronisation report", sync_interval,
                                         [this]() -> asio::awaitable<void> {
                                           hand_off(send_sync_info(), "send_sync_info");
                                           co_return;
                                         });
  while (core.run_state) {
    co_await core.sleep(check_interval);
    co_await check_primary_identifier();
    co_await check_secondary_identifier();
    co_await finish.run_due();
    // The report goes out only from a pass that read all four prices.
    if (decide(primary_dao->get_bid_price(book_age_limit), primary_dao->get_ask_price(book_age_limit),
               secondary_dao->get_bid_price(book_age_limit), secondary_dao->get_ask_price(book_age_limit))) {
      co_await sync.run_due();
    }
  }
}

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
  if (!core.run_state) return false;
  if (count_hit(*high_ratio > open_ratio, current_open_number, max_number)) {
    hand_off(open_high(*primary_bid, *secondary_bid), "open_high");
  }
  if (count_hit(*low_ratio < close_ratio, current_close_number, max_number)) {
    hand_off(close_high(*primary_ask, *secondary_ask), "close_high");
  }
  return true;
}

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

asio::awaitable<void> SpotSpread::_open_high(double, double, double) { co_return; }
asio::awaitable<void> SpotSpread::_close_high(double, double, double) { co_return; }
asio::awaitable<void> SpotSpread::check_finish() { co_return; }
asio::awaitable<void> SpotSpread::send_sync_info() { co_return; }

}  // namespace dao_v2::strategy::spread::spot_spread
