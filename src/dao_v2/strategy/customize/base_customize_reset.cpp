// The live change of the user's configuration ("reset"): every value is
// read and checked first, then all are put in force at once, then the
// take-profit/stop-loss records of both sides follow the new settings. The
// command table and the ladder are read by the start-up rules.
#include <optional>
#include <string>

#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/dict_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;
using lib::number_util::get_int;
using lib::number_util::get_number;

constexpr std::string_view BASE_TYPES[] = {"single", "avg"};
constexpr std::string_view STOP_CONFIG_TYPES[] = {"single", "list"};
constexpr std::string_view STOP_TYPES[] = {"diff", "ratio", "return"};
constexpr std::string_view LOSS_EXITS[] = {"0", "1"};

template <std::size_t N>
bool is_one_of(const Json& value, const std::string_view (&texts)[N]) {
  if (!value.is_string()) return false;
  for (std::string_view text : texts) {
    if (value.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<void> BaseCustomize::reset_conf(Json params_) {
  const auto self = shared_from_this();
  const Json now_order_config = value_of(params_, "orderConfig");
  if (!now_order_config.is_object()) param_error("orderConfig");

  const double new_max_open_balance =
      get_number(value_of(now_order_config, "maxInvest")).value_or(max_open_balance);
  if (new_max_open_balance < 0) param_error("orderConfig.maxInvest");
  const double new_long_leverage =
      read_leverage(value_of(now_order_config, "longLeverage"), long_leverage, "orderConfig.longLeverage");
  const double new_short_leverage =
      read_leverage(value_of(now_order_config, "shortLeverage"), short_leverage, "orderConfig.shortLeverage");
  const double new_over_price_ratio = get_number(value_of(now_order_config, "over")).value_or(over_price_ratio);
  if (new_over_price_ratio <= 0) param_error("orderConfig.over");
  const std::int64_t new_queue_price_interval =
      get_int(value_of(now_order_config, "queue")).value_or(queue_price_interval);

  const Json base_type = value_of(now_order_config, "baseType");
  if (!base_type.is_null() && !is_one_of(base_type, BASE_TYPES)) param_error("orderConfig.baseType");
  const std::string new_base_stop_type = base_type.is_null() ? base_stop_type : base_type.get<std::string>();
  const Json config_type = value_of(now_order_config, "stopConfigType");
  if (!config_type.is_null() && !is_one_of(config_type, STOP_CONFIG_TYPES)) {
    param_error("orderConfig.stopConfigType");
  }
  const std::string new_stop_config_type =
      config_type.is_null() ? stop_config_type : config_type.get<std::string>();
  const Json stop_type_value = value_of(now_order_config, "stopType");
  if (!stop_type_value.is_null() && !is_one_of(stop_type_value, STOP_TYPES)) {
    param_error("orderConfig.stopType");
  }
  const std::optional<std::string> new_stop_type =
      stop_type_value.is_null() ? stop_type : std::optional<std::string>(stop_type_value.get<std::string>());

  Json new_profit_list = Json::array();
  std::optional<double> new_profit_number;
  std::optional<double> new_loss_number;
  if (new_stop_config_type == "list") {
    new_profit_list = read_profit_list(value_of(now_order_config, "profitList"));
  } else {
    const auto read_level = [&now_order_config](const char* key, std::optional<double> current) {
      const std::optional<double> value = get_number(value_of(now_order_config, key));
      const std::optional<double> chosen = value ? value : current;
      return chosen && *chosen == 0 ? std::nullopt : chosen;
    };
    new_profit_number = read_level("profitNumber", profit_number);
    new_loss_number = read_level("lossNumber", loss_number);
  }

  const Json loss_exit_value = value_of(now_order_config, "lossExit");
  std::string new_loss_exit = loss_exit;
  if (!loss_exit_value.is_null()) {
    new_loss_exit = "0";
    if (is_one_of(loss_exit_value, LOSS_EXITS)) new_loss_exit = loss_exit_value.get<std::string>();
  }

  const Json command = value_of(now_order_config, "command");
  OrderConfigTable new_order_config = command.is_null() ? order_config : read_command_table(command, signal_conf);

  // Nothing has suspended since the first read: the loop sees all or nothing.
  order_config = std::move(new_order_config);
  max_open_balance = new_max_open_balance;
  long_leverage = new_long_leverage;
  short_leverage = new_short_leverage;
  over_price_ratio = new_over_price_ratio;
  queue_price_interval = new_queue_price_interval;
  base_stop_type = new_base_stop_type;
  stop_config_type = new_stop_config_type;
  stop_type = new_stop_type;
  profit_number = new_profit_number;
  loss_number = new_loss_number;
  profit_list = std::move(new_profit_list);
  loss_exit = new_loss_exit;

  const std::string long_side = "bid";
  const std::string short_side = "ask";
  co_await check_and_update_stop_config(long_side);
  co_await check_and_update_stop_config(short_side);
}

}  // namespace dao_v2::strategy::customize
