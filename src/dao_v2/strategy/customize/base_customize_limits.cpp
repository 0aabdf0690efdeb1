// The open limits: before an opening order, version "v2" caps the entries of
// each side, versions "v3" and "v4" cap the margin the position, the opening
// orders still resting and the new order commit together ("maxInvest"). A
// refusal is logged, recorded and warned here; the caller only drops the order.
#include <cmath>
#include <string>
#include <vector>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::customize {

namespace lk = conf::log_key;
using lib::number_util::get_number;

namespace {

constexpr std::string_view MAX_ENTRY_LOG = "已达到最大进场次数";
constexpr std::string_view MAX_INVEST_LOG = "已达到允许最大投入金额 当前持仓额度 %s, 开仓额度 %s, 最大额度 %s";

double value_of(const lib::decimal_util::Value& value) { return value.is_absent() ? 0 : value.to_double(); }

}  // namespace

asio::awaitable<bool> BaseCustomize::check_open_limit(std::string side, double order_price, double sheet, Json trade,
                                                      Json signal_id, std::string signal_type) {
  const auto self = shared_from_this();
  const std::string action = dao_v2::common::base_conf::upper_text(signal_type);
  if (version == VERSION_V2) {
    const std::int64_t count = side == "bid" ? entry_number : short_entry_number;
    if (count + 1 <= max_entry_number) co_return true;
    log_info(std::string(MAX_ENTRY_LOG), true, true);
    Json params = Json::object();
    params["max_entry_number"] = max_entry_number;
    params["entry_number"] = count;
    co_await signal_error(4, std::string(lk::CUSTOMIZE_MAX_ENTRY_NUMBER), signal_id, params, nullptr, action,
                          nullptr, nullptr, 0);
    co_await send_order_warn(order_price, sheet, trade, side, "open", false, false,
                             std::string(lk::CUSTOMIZE_MAX_ENTRY_NUMBER), params, nullptr);
    co_return false;
  }
  if ((version != VERSION_V3 && version != VERSION_V4) || !(max_open_balance > 0)) co_return true;

  const auto round = [this](double x) { return lib::number_util::plain_round(x, asset_precision); };
  double total_long = long_open_balance;
  double total_short = short_open_balance;
  // The opening orders still resting count with the position; closing ones never.
  const std::vector<std::string> keys = common::record_text::keys_of(order_list);
  for (const std::string& key : keys) {
    const auto found = order_list.find(key);
    if (found == order_list.end() || !found->is_object()) continue;
    const Json& entry = *found;
    const Json entry_sheet = entry.value("sheet", Json());
    const Json entry_price = entry.value("order_price", Json());
    const Json entry_op = entry.value("op", Json());
    const Json entry_side = entry.value("side", Json());
    if (entry_sheet.is_null() || entry_price.is_null() || entry_op.is_null() || entry_side.is_null()) continue;
    if (entry_op != "open") continue;
    const double value = value_of(one_order->cal_use_balance(entry_price, entry_sheet));
    if (entry_side == "bid") total_long = round(total_long + value);
    else if (entry_side == "ask") total_short = round(total_short + value);
  }
  const double value = value_of(one_order->cal_use_balance(Json(order_price), Json(sheet)));
  const double new_long = side == "bid" ? value : 0;
  const double new_short = side == "bid" ? 0 : value;
  const std::optional<std::string> mode = co_await one_dao->get_position_mode_str();
  double total_open_balance = 0;
  double use_balance = 0;
  if (mode == std::optional<std::string>(conf::constant_config::POSITION_MODE_BOTH)) {
    // One-way: long and short offset each other.
    total_open_balance = round(std::fabs(new_long / long_leverage - new_short / short_leverage));
    use_balance = round(std::fabs(total_long / long_leverage - total_short / short_leverage));
  } else {
    total_open_balance = round(std::fabs(new_long / long_leverage + new_short / short_leverage));
    use_balance = round(total_long / long_leverage + total_short / short_leverage);
  }
  if (!(use_balance + total_open_balance > max_open_balance)) co_return true;

  const std::string max_text = lib::value_text::str(Json(max_open_balance));
  log_info(lib::pyformat(MAX_INVEST_LOG, use_balance, total_open_balance, max_open_balance), true, true);
  Json params = Json::object();
  params["maxInvest"] = max_text;
  params["positionBalance"] = lib::value_text::str(lib::number_util::format_number_v2(Json(use_balance)));
  params["openBalance"] = lib::value_text::str(lib::number_util::format_number_v2(Json(total_open_balance)));
  params["balanceUnit"] = dao_v2::common::base_conf::upper_text(one_order->get_balance_key().value_or(std::string()));
  co_await signal_error(4, std::string(lk::CUSTOMIZE_MAX_INVEST), signal_id, params, nullptr, action, nullptr,
                        nullptr, 0);
  co_await send_order_warn(order_price, sheet, trade, side, "open", false, false, std::string(lk::CUSTOMIZE_MAX_INVEST),
                           params, nullptr);
  co_return false;
}

}  // namespace dao_v2::strategy::customize
