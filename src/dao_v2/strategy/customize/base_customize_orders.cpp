// What the order paths share: the order notice, the completion notice of a
// finished order, the common end of a completed order and the margin the
// position book ties up.
#include <cmath>
#include <exception>
#include <string>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/customize/base_customize.h"
#include "lib/dict_util.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::customize {

namespace {

using lib::dict_util::value_of;

// The optional items of a completion notice, in its order.
constexpr const char* NOTICE_ITEMS[] = {"win", "price", "amount", "cost", "win_unit", "max_currency"};

std::string plain_decimal(const Json& number) {
  return lib::number_util::scientific_to_decimal(number).value_or(lib::value_text::str(number));
}

Json unit_name(const std::optional<std::string>& name) { return name ? Json(*name) : Json(""); }

// A side's booked value over its leverage; a leverage that is not above 0
// (refused by start-up and reset alike) counts as 1 rather than dividing by it.
double margin_of(const Json& record, double leverage) {
  const double balance = lib::number_util::get_number(value_of(record, "balance"), 0).value_or(0);
  return balance / (leverage > 0 ? leverage : 1);
}

}  // namespace

asio::awaitable<void> BaseCustomize::send_order_warn(Json price, Json amount, Json trade, std::string side,
                                                     std::string op, bool status, bool is_market, Json info_key,
                                                     Json info_params, Json amount_type) {
  const auto self = shared_from_this();
  if (info_params.is_null()) info_params = Json::object();
  std::exception_ptr failure;
  try {
    Json params_ = Json::object();
    params_["price"] = plain_decimal(price);
    params_["priceUnit"] = unit_name(one_order->currency_name);
    params_["amount"] = plain_decimal(amount);
    params_["is_cont"] = false;
    params_["amountUnit"] = "";
    params_["log_key"] = common::record_text::text_of(info_key);
    params_["log_params"] = info_params;
    params_["side"] = side;
    params_["op"] = op;
    if (amount_type.is_null() || amount_type == "cont") {
      if (one_order->is_cont) {
        params_["is_cont"] = true;
      } else {
        params_["amountUnit"] = unit_name(one_order->pos_unit);
      }
    } else if (amount_type == "coin") {
      params_["amountUnit"] = unit_name(one_order->coin_name);
    } else if (amount_type == "usd") {
      params_["amountUnit"] = unit_name(one_order->currency_name);
    } else if (amount_type == "percent") {
      params_["amountUnit"] = "%";
    }
    if (one_order->trade_type == "spot") {
      params_["op"] = "";
      if (!trade.is_null() && is_market && side == "bid") {
        params_["amount"] = lib::number_util::format_number(trade);
        params_["is_cont"] = false;
        params_["amountUnit"] = unit_name(one_order->currency_name);
      }
    }
    const std::string warning_key = "orderStatus";
    const std::string send_status = status ? "success" : "fail";
    co_await send_warn(warning_key, send_status, std::move(params_));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log_report_failure(failure);
}

asio::awaitable<bool> BaseCustomize::order_finish(Json one_cache) {
  const auto self = shared_from_this();
  Json send_data = Json::object();
  send_data["hash"] = strategy_hash;
  send_data["orderId"] = common::record_text::text_of(value_of(one_cache, "order_id"));
  send_data["version"] = version;
  for (const char* key : NOTICE_ITEMS) {
    const Json value = value_of(one_cache, key);
    if (!value.is_null()) send_data[key] = value;
  }
  send_data["status"] = value_of(one_cache, "status") == "closed" ? "5" : "6";
  std::exception_ptr failure;
  try {
    const ChannelPtr host = channel();
    if (!host) co_return false;
    const std::string info_type = "orderDone";
    co_await host->connect_send_info(std::move(send_data), info_type);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return true;
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  co_return false;
}

double BaseCustomize::calculate_max_balance(const Json& positions_) const {
  const double margin =
      margin_of(value_of(positions_, "long"), long_leverage) + margin_of(value_of(positions_, "short"), short_leverage);
  const double scale = std::pow(10.0, asset_precision);
  return std::nearbyint(margin * scale) / scale;
}

asio::awaitable<void> BaseCustomize::handle_order_complete(std::string one_index, Json one_order_entry,
                                                           Json order_details) {
  const auto self = shared_from_this();
  order_list.erase(one_index);
  const Json stop_cache = value_of(one_order_entry, "stop_cache");
  if (stop_cache.is_null()) co_return;
  co_await send_stop_config(stop_cache, 2, nullptr, nullptr, value_of(order_details, "sheet"));
}

}  // namespace dao_v2::strategy::customize
