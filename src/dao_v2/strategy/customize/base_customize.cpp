// Construction, the action table and the base forms of the market hooks.
#include "dao_v2/strategy/customize/base_customize.h"

#include "conf/constant_config.h"
#include "conf/process_config.h"

namespace dao_v2::strategy::customize {

const SignalActionTable& default_signal_conf() {
  static const SignalActionTable table{
      {"enter_long", {"enter_long", false}},       {"enter_long_amount", {"enter_long", true}},
      {"enter_long_percent", {"enter_long", true}}, {"exit_long", {"exit_long", false}},
      {"exit_long_amount", {"exit_long", true}},    {"exit_long_percent", {"exit_long", true}},
      {"enter_short", {"enter_short", false}},     {"enter_short_amount", {"enter_short", true}},
      {"enter_short_percent", {"enter_short", true}}, {"exit_short", {"exit_short", false}},
      {"exit_short_amount", {"exit_short", true}}, {"exit_short_percent", {"exit_short", true}},
      {"cancel_all_orders", {"cancel_all_orders", false}},
  };
  return table;
}

BaseCustomize::BaseCustomize(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : BaseStrategy(std::move(params_), std::move(master_), std::move(strategy_id_)),
      position_type(conf::constant_config::POSITION_MODE_BOTH),
      signal_conf(default_signal_conf()) {
  send_info_interval = 10;
  process_type_name = "customize";
  request_origin = conf::process_config::ProcessConfig::customize_order_request_origin;
  support_save_to_db = true;
}

// ---- market hooks ----

void BaseCustomize::init_default_position() {}

Json BaseCustomize::default_position() { return Json::object(); }

asio::awaitable<bool> BaseCustomize::check_signal_support(SignalAction) { co_return true; }

asio::awaitable<PositionCheck> BaseCustomize::check_position_enough(double, std::string, double, Json, Json, int,
                                                                    bool) {
  co_return PositionCheck{};
}

asio::awaitable<OrderSize> BaseCustomize::get_order_sheet_and_trade(std::string, double, double, std::string, Json,
                                                                    std::string, std::string, bool) {
  co_return OrderSize{};
}

asio::awaitable<double> BaseCustomize::adjust_order_sheet(double, double sheet, std::string) { co_return sheet; }

asio::awaitable<void> BaseCustomize::check_one_order(std::string) { co_return; }

asio::awaitable<void> BaseCustomize::cal_pnl() { co_return; }

asio::awaitable<double> BaseCustomize::get_close_sheet(bool, double check_sheet, double) { co_return check_sheet; }

asio::awaitable<CloseSize> BaseCustomize::get_close_all_sheet(Json, double, std::string, std::string, std::string) {
  co_return CloseSize{};
}

asio::awaitable<std::optional<double>> BaseCustomize::get_left_sheet(Json, double, std::string, std::string,
                                                                     std::string, bool) {
  co_return std::nullopt;
}

asio::awaitable<void> BaseCustomize::handler_script_request(ChannelPtr, Json) { co_return; }

}  // namespace dao_v2::strategy::customize
