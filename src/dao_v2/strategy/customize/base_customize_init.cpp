// Start-up: the framework's initialisation, the version, the restored state,
// the user's "orderConfig" and the order object with the market facts.
//
// The state comes from the host's parameters or, for "v1" to "v3", from the
// local snapshot when its "updateVersion" is newer than the host's; the four
// queues of records not yet delivered come from the snapshot in those
// versions whichever map won, and from the host's parameters in "v4". The
// configuration always comes from the host.
#include <exception>
#include <string>
#include <vector>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "exceptions/common_exception.h"
#include "lib/dict_util.h"
#include "lib/json_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace {

namespace cc = conf::constant_config;
using lib::number_util::get_int;
using lib::number_util::get_number;

using lib::dict_util::value_ref;

const Json& at(const Json& map, const char* key) { return value_ref(map, key); }

// A collection the host keeps as JSON text: its map, or an empty one (a JSON
// object given in place of the text included).
Json decoded_map(const Json& value) {
  if (!value.is_string()) return Json::object();
  Json decoded = lib::json_util::decode(value.get<std::string>());
  return decoded.is_object() ? decoded : Json::object();
}

double number_or_zero(const Json& value) { return get_number(value, 0).value_or(0); }

void restore_queues(BaseCustomize& strategy, const Json& source) {
  strategy.new_stop_list = decoded_map(at(source, "newStop"));
  strategy.new_signal_list = decoded_map(at(source, "newSignal"));
  strategy.update_stop_config = decoded_map(at(source, "stopCache"));
  strategy.update_signal_list = decoded_map(at(source, "signalCache"));
}

void restore_state(BaseCustomize& s, const Json& use_params) {
  s.long_position = number_or_zero(at(use_params, "longPosition"));
  s.short_position = number_or_zero(at(use_params, "shortPosition"));
  s.long_open_sheet = number_or_zero(at(use_params, "longOpenSheet"));
  s.short_open_sheet = number_or_zero(at(use_params, "shortOpenSheet"));
  s.long_open_balance = number_or_zero(at(use_params, "longOpenBalance"));
  s.short_open_balance = number_or_zero(at(use_params, "shortOpenBalance"));
  s.win = number_or_zero(at(use_params, "win"));
  const Json& position_type = at(use_params, "positionType");
  if (position_type.is_null()) s.position_type = std::string(cc::POSITION_MODE_BOTH);
  else s.position_type = position_type.is_string() ? position_type.get<std::string>() : lib::value_text::str(position_type);
  const Json& positions = at(use_params, "positions");
  s.positions = positions.is_object() ? positions : Json::object();
  const Json& cal_position = at(use_params, "calPosition");
  if (cal_position == "0" || cal_position == "1") s.cal_position = cal_position.get<std::string>();
  else s.cal_position = s.long_position == 0 && s.short_position == 0 ? "1" : "0";
  s.order_list = decoded_map(at(use_params, "orderList"));
  s.stop_order_list = decoded_map(at(use_params, "stopOrderList"));
  s.entry_number = get_int(at(use_params, "entryNumber"), 0).value_or(0);
  s.short_entry_number = get_int(at(use_params, "shortEntryNumber"), 0).value_or(0);
  s.max_cost = number_or_zero(at(use_params, "maxCost"));
  s.order_index = get_int(at(use_params, "orderIndex"), 0).value_or(0);
  s.order_id_list = decoded_map(at(use_params, "orderIdList"));
  // The ids of the signals already handled: a redelivery after a restart is dropped too.
  s.restore_handled_signal_ids(use_params);
}

std::string text_or_default(const Json& value, const char* fallback) {
  if (value.is_null()) return fallback;
  return value.is_string() ? value.get<std::string>() : lib::value_text::str(value);
}

}  // namespace

void BaseCustomize::read_entry_limit(const Json& config) {
  const Json& multi_entry = at(config, "multiEntry");
  if (multi_entry.is_null()) param_error("orderConfig.multiEntry");
  multi_entire = read_multi_entry(multi_entry);
  if (multi_entire) {
    max_entry_number = get_int(at(config, "entryTimesLimit"), 0).value_or(0);
    if (max_entry_number <= 0) param_error("entryTimesLimit");
  } else {
    max_entry_number = 1;
  }
}

void BaseCustomize::read_price_offsets(const Json& config) {
  over_price_ratio = number_or_zero(at(config, "over"));
  if (!(over_price_ratio > 0)) param_error("orderConfig.over");
  queue_price_interval = get_int(at(config, "queue"), 0).value_or(0);
}

void BaseCustomize::read_stop_numbers(const Json& config) {
  const double profit = number_or_zero(at(config, "profitNumber"));
  if (profit != 0) profit_number = profit;
  const double loss = number_or_zero(at(config, "lossNumber"));
  if (loss == 0) return;
  loss_number = loss;
  const Json& loss_exit_value = at(config, "lossExit");
  loss_exit = loss_exit_value == "1" ? "1" : "0";
}

void BaseCustomize::read_start_version(const Json& start_params) { version = read_version(at(start_params, "version")); }

// The configuration of "orderConfig" by the engine's rules: the entry limit
// ("v1", "v2") or the leverages and the investment ("v3", "v4"), the price
// offsets, the TP/SL kinds and levels, the command table.
void BaseCustomize::read_settings(const Json&, const Json& config) {
  BaseCustomize& s = *this;
  if (s.version == VERSION_V1 || s.version == VERSION_V2) {
    read_entry_limit(config);
  } else {
    s.long_leverage = read_leverage(at(config, "longLeverage"), 1, "orderConfig.longLeverage");
    s.short_leverage = read_leverage(at(config, "shortLeverage"), 1, "orderConfig.shortLeverage");
    s.max_open_balance = number_or_zero(at(config, "maxInvest"));
  }
  read_price_offsets(config);
  s.base_stop_type = text_or_default(at(config, "baseType"), "single");
  if (s.base_stop_type != "single" && s.base_stop_type != "avg") BaseStrategy::param_error("orderConfig.baseType");
  s.stop_config_type = text_or_default(at(config, "stopConfigType"), "single");
  if (s.stop_config_type != "single" && s.stop_config_type != "list") {
    BaseStrategy::param_error("orderConfig.stopConfigType");
  }
  const Json& stop_type = at(config, "stopType");
  if (!stop_type.is_null()) {
    if (stop_type != "diff" && stop_type != "ratio" && stop_type != "return") {
      BaseStrategy::param_error("orderConfig.stopType");
    }
    s.stop_type = stop_type.get<std::string>();
  }
  if (s.stop_config_type == "list") {
    for (const Json& level : read_profit_list(at(config, "profitList"))) s.profit_list.push_back(level);
  } else {
    read_stop_numbers(config);
  }
  for (auto& [key, command] : read_command_table(at(config, "command"), signal_conf)) order_config[key] = command;
}

asio::awaitable<bool> BaseCustomize::init() {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const bool framework_ready = co_await BaseStrategy::init();
    if (!framework_ready) co_return false;

    read_start_version(params);

    Json use_params = params;
    if (version == VERSION_V4) {
      restore_queues(*this, params);
    } else {
      const Json save_data = co_await read_data_from_db();
      if (save_data.is_object()) {
        const std::optional<std::int64_t> update_version = get_int(at(params, "updateVersion"));
        const std::optional<std::int64_t> local_version = get_int(at(save_data, "updateVersion"));
        // Equal stamps keep the host's parameters; a snapshot without a stamp never wins.
        if (local_version && (!update_version || *update_version < *local_version)) use_params = save_data;
        restore_queues(*this, save_data);
      }
    }
    restore_state(*this, use_params);

    const Json& now_order_config = at(params, "orderConfig");
    if (!now_order_config.is_object()) param_error("orderConfig");
    strategy_hash = at(params, "strategyHash");
    if (strategy_hash.is_null()) param_error("strategyHash");
    read_settings(use_params, now_order_config);

    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, channel(), params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    const Json& check_symbol = at(params, "checkSymbol");
    symbol = check_symbol.is_null() ? one_order->symbol : check_symbol;
    const std::optional<std::string> check_position_mode = co_await one_dao->get_position_mode_str();
    // The exchange's mode wins over a restored one.
    if (check_position_mode) position_type = *check_position_mode;
    std::vector<std::string> support_list{std::string(cc::TRADE_TYPE_SPOT), std::string(cc::TRADE_TYPE_USD),
                                          std::string(cc::TRADE_TYPE_COIN)};
    const bool support = co_await one_order->check_support_trading(std::move(support_list));
    if (!support) {
      throw exceptions::common_exception::CommonException("不支持该交易对", 10033, nullptr,
                                                          std::string(conf::log_key::NOT_SUPPORT_TRADING));
    }
    co_await init_strategy_status();
    init_default_position();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  if (one_order) one_order->close();
  std::rethrow_exception(failure);
}

}  // namespace dao_v2::strategy::customize
