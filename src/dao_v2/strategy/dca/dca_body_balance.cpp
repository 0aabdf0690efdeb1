// The balance check and the open-order list.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "dao_v2/common/handler_order.h"
#include "dao_v2/strategy/dca/dca_body.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::dca::dca_body {

namespace {

using lib::decimal_util::Value;
using lib::number_util::plain_round;

std::optional<double> known(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return lib::number_util::get_number(value);
}

std::optional<double> known(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

// An exchange id as text, whether it came as a number or as text.
std::string id_text(const Json& id) { return id.is_string() ? id.get<std::string>() : lib::value_text::str(id); }

}  // namespace

asio::awaitable<void> DcaBody::sync_balance() {
  auto self = shared_from_this();
  co_await update_price_data();
  if (!last_ticker_price || !core.run_state) co_return;
  const int ap = asset_precision;
  const double last_price = *last_ticker_price;

  // What the ladder's live orders hold at their full size, filled or not.
  double committed = 0;
  std::vector<std::string> keys;
  for (const auto& item : orders.items()) keys.push_back(item.key());
  for (const std::string& key : keys) {
    if (!orders.contains(key)) continue;
    const Json& entry = orders[key];
    if (!entry.is_object() || entry.value("type", Json()) != Json("dca") || !has_live_order(entry)) continue;
    const double sheet = lib::number_util::get_number(entry.value("sheet", Json()), 0).value_or(0);
    const double price = lib::number_util::get_number(entry.value("price", Json()), 0).value_or(0);
    committed = plain_round(committed + plain_round(sheet * price, ap), ap);
  }
  const double init_currency_number = lib::number_util::get_number(init_currency, 0).value_or(0);
  const double currency_need = plain_round(init_currency_number - committed - total_trade, ap);

  const std::int64_t now = co_await get_now_time();
  Json log_key = nullptr;
  Json log_params = nullptr;
  std::optional<std::string> log_text;

  const Json free_quote_json = co_await one_dao->get_currency_free_balance(true);
  const Json free_coin_json = co_await one_dao->get_coin_free_balance(false);
  const std::optional<double> free_quote = known(free_quote_json);
  const std::optional<double> free_coin = known(free_coin_json);
  const std::optional<double> min_cost = known(one_order->get_min_trade(last_price, false));
  const std::optional<double> min_coin = known(one_order->get_min_sheet(last_price, false));

  double coins_to_check = plain_round(total_amount + total_coin_fee, ap);
  if (total_amount > 0 && !order_profit_id.is_null()) {
    // The take-profit order holds its part of the position.
    const double average = plain_round(total_trade / total_amount, static_cast<int>(one_order->price_precision.value_or(8)));
    const std::optional<double> locked = known(one_order->cal_amount(average, total_sheet));
    coins_to_check = plain_round(coins_to_check - locked.value_or(0), ap);
  }

  if (free_coin && min_coin && coins_to_check > 0) {
    const double coin_difference = plain_round(lib::number_util::digits_down(*free_coin, ap) - coins_to_check, ap);
    if (coin_difference >= 0) {
      coin_balance_alter = false;
      log_key = "dcaCoinEnough";
    } else if (plain_round(coin_difference + *min_coin, ap) >= 0) {
      // Short by at most one minimum order: rounding, not a withdrawal.
    } else {
      const double shortfall = std::fabs(coin_difference);
      if (!coin_balance_alter && now - coin_balance_alter_time > alter_interval) {
        // Set before the await, so a failing warning does not repeat at once.
        coin_balance_alter_time = now;
        coin_balance_alter = true;
        co_await send_balance_not_enough_warn(shortfall, one_order->coin_name.value_or(""), "coin");
      }
      log_key = "dcaCoinNotEnough";
      log_params = Json{{"diffBalance", lib::number_util::format_number(Json(shortfall), true)},
                        {"coin", one_order->coin_name.value_or("")}};
      log_text = lib::pyformat("%s 基础币种余额不足，需要转入 %s %s", log_data(), shortfall,
                               one_order->coin_name.value_or(""));
    }
  }

  if (min_cost && free_quote) {
    const double quote_difference = plain_round(*free_quote - currency_need, ap);
    const bool coin_short = log_key == Json("dcaCoinNotEnough");
    if (quote_difference >= 0) {
      currency_balance_alter = false;
      if (!coin_short) log_key = "dcaCoinEnough";
    } else if (plain_round(quote_difference + *min_cost, ap) > 0) {
      // Short by less than one minimum order value.
    } else {
      const double shortfall = std::fabs(quote_difference);
      if (!currency_balance_alter && now - currency_balance_alter_time > alter_interval) {
        currency_balance_alter_time = now;
        currency_balance_alter = true;
        co_await send_balance_not_enough_warn(shortfall, one_order->currency_name.value_or(""), "currency");
      }
      if (!coin_short) {
        log_key = "dcaCoinNotEnough";
        log_params = Json{{"diffBalance", lib::number_util::format_number(Json(shortfall), true)},
                          {"currency", one_order->currency_name.value_or("")}};
        log_text = lib::pyformat("%s 币种余额不足，需要转入 %s %s", log_data(), shortfall,
                                 one_order->currency_name.value_or(""));
      }
    }
  }

  if (!log_key.is_null()) one_order->send_log(log_key, std::string(), "log", log_params, log_text);
}

asio::awaitable<void> DcaBody::check_order_list() {
  auto self = shared_from_this();
  if (check_order_status) co_return;
  check_order_status = true;
  try {
    const std::optional<std::vector<Order>> open_orders = co_await one_dao->get_open_orders(false, true);
    if (open_orders && !open_orders->empty()) {
      std::vector<std::string> open_ids;
      for (const Order& order : *open_orders) open_ids.push_back(id_text(order.order_id));
      std::vector<std::string> keys;
      for (const auto& item : orders.items()) keys.push_back(item.key());
      for (const std::string& key : keys) {
        if (!core.run_state) break;
        if (!orders.contains(key)) continue;
        const Json entry = orders[key];
        if (entry.at("type") != Json("dca")) continue;
        if (!has_live_order(entry)) continue;
        const Json order_id = entry["id"];
        if (std::find(open_ids.begin(), open_ids.end(), id_text(order_id)) != open_ids.end()) continue;
        auto queried = co_await one_dao->get_order_return_code(order_id, false, false, true);
        co_await check_response_code(queried.code);
        const Json create_time = entry.value("createTime", Json());
        if (core.run_state && dao_v2::common::handler_order::HandlerOrder::allow_check_order(queried.result, create_time)) {
          co_await core.sleep(5);
        }
      }
    }
    co_await sync_balance();
  } catch (const std::exception& e) {
    if (lib::exception_util::is_cancellation(std::current_exception())) {
      check_order_status = false;
      throw;
    }
    const std::string message = lib::exception_util::get_msg(e);
    if (one_order) {
      one_order->send_log("processError", std::string(), "processError", Json{{"error", message}},
                          lib::pyformat("程序内部出错 %s", message));
    }
  }
  check_order_status = false;
}

asio::awaitable<void> DcaBody::send_balance_not_enough_warn(double diff, std::string currency, std::string lack_type) {
  auto self = shared_from_this();
  try {
    Json params{{"dbKey", identifier},
                {"diffBalance", lib::number_util::format_number(Json(diff), true)},
                {"currency", currency},
                {"lackType", lack_type}};
    co_await send_warn("notEnoughBalance", "fail", std::move(params));
  } catch (const std::exception& e) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    lib::log_util::process_error(lib::exception_util::get_msg(e));
  }
}

}  // namespace dao_v2::strategy::dca::dca_body
