// A follow signal of a futures source: checked, the account brought to the
// target leverage and margin mode, sized (an opening by the follow type within
// the margin budget, a closing in proportion to what the source closed),
// placed and entered in its followed position record.
#include <optional>
#include <string>

#include "conf/log_key.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace book = futures_follow_book;
using base_follow::FollowOrderResult;
using lib::decimal_util::finite_double;
using lib::number_util::get_number;
using lib::number_util::plain_round;

namespace {

double number(const Json& signal_data, const char* key) {
  const auto found = signal_data.find(key);
  if (found == signal_data.end()) return 0;
  return get_number(*found, 0.0).value_or(0);
}

// A signal value as text: a text unchanged, anything else (absent too) in its text form.
std::string text_of(const Json& signal_data, const char* key) {
  const auto found = signal_data.find(key);
  if (found == signal_data.end()) return lib::pyformat("%s", Json());
  if (found->is_string()) return found->get<std::string>();
  return lib::pyformat("%s", *found);
}

bool is_margin_mode(const std::string& mode) { return mode == "cross" || mode == "isolated"; }

}  // namespace

asio::awaitable<void> FuturesFollow::check_other_signal_data(Json signal_data) {
  const auto drop = [this, &signal_data](const char* text) {
    master.log_info(lib::pyformat(text, signal_data), true, true);
  };
  const std::string db_key = text_of(signal_data, "db_key");
  const std::string trade_op = book::text(signal_data, "trade_op");
  if (trade_op != "open" && trade_op != "close") co_return drop("信号中没有 trade_op: %s");
  const bool is_open = trade_op == "open";
  if (is_open && master.is_loss_close == "1") {
    master.log_info("当前处于止损退出状态，不进行信号处理", true, true);
    co_return;
  }
  const double price = number(signal_data, "price");
  if (price <= 0) co_return drop("信号中没有 price: %s");
  const bool is_buy = book::text(signal_data, "trade_side") == "buy";
  const std::string position_side = is_buy ? POSITION_SIDE_LONG : POSITION_SIDE_SHORT;
  const std::string order_side = is_buy ? "bid" : "ask";
  const std::string position_id = lib::pyformat("%s_%s", db_key, signal_data.value("order_id", Json()));

  std::string margin_mode;
  double leverage = 0;
  if (!is_open) {
    const Json* record = position(position_id);
    if (record == nullptr) co_return drop("不存在对应仓位 %s");
    margin_mode = book::text(*record, "margin_mode");
    leverage = book::figure(*record, "leverage");
  } else {
    margin_mode = signal_data.contains("mgn_mode") ? book::text(signal_data, "mgn_mode")
                                                   : book::text(signal_data, "mgnMode");
    if (!is_margin_mode(margin_mode)) co_return drop("信号中没有 mgn_mode: %s");
    leverage = number(signal_data, "leverage");
    if (leverage <= 0) co_return drop("信号中没有 leverage: %s");
    // The account follows the strategy's settings where it has them.
    if (master.leverage > 0) leverage = master.leverage;
    if (is_margin_mode(master.margin_mode)) margin_mode = master.margin_mode;
  }
  // The order object of the mode the position is held in, which later
  // closings of the record use too.
  OrderPtr one_order = co_await get_order(db_key, margin_mode);

  if (is_open) {
    const Json now_leverage = co_await one_order->dao->get_leverage(position_side);
    if (get_number(now_leverage, 0.0).value_or(0) != leverage) {
      co_await one_order->dao->adjust_leverage(Json(leverage), true, position_side);
    }
    const Json isolated = co_await one_order->dao->get_position_isolated();
    const bool is_isolated = isolated.is_boolean() && isolated.get<bool>();
    const bool is_cross = isolated.is_boolean() && !isolated.get<bool>();
    if (margin_mode == "cross" && !is_cross) {
      co_await one_order->dao->adjust_margin_mode("cross");
    } else if (margin_mode == "isolated" && !is_isolated) {
      co_await one_order->dao->adjust_margin_mode("isolated");
    }
  }

  const double source_amount = number(signal_data, "amount");
  const std::optional<double> source_sheet = finite_double(one_order->cal_sheet(price, source_amount));
  const book::Places places = places_of(one_order);
  std::optional<double> sheet;
  double margin = 0;
  if (is_open) {
    if (master.follow_type == "2") {
      const double open_trade = get_number(master.open_trade, 0.0).value_or(0);
      sheet = finite_double(one_order->cal_sheet(price, nullptr, open_trade * leverage));
    } else {
      sheet = finite_double(one_order->cal_sheet(price, source_amount * master.open_ratio));
    }
    if (!sheet) co_return drop("统计下单数量失败: %s");
    master.log_info(lib::pyformat("%s 当前跟单开仓数据 %s", db_key, Json(*sheet)), true, true);
    margin = margin_value(one_order, price, *sheet);
    const double open_margin = lib::number_util::digits_down(margin / leverage, places.asset);
    const double init_currency = get_number(master.init_currency, 0.0).value_or(0);
    const double left_margin = plain_round(init_currency - master.total_margin, places.asset);
    if (left_margin < open_margin) {
      master.log_info(lib::pyformat("%s 已达到最大开仓保证金，开仓保证金 %s, 当前保证金 %s", db_key, Json(open_margin),
                                    Json(left_margin)),
                      true, true);
      Json params = Json::object();
      params["free_balance"] = lib::number_util::format_number_v2(Json(left_margin));
      params["need_balance"] = lib::number_util::format_number_v2(Json(open_margin));
      std::string unit = one_order->balance_key.value_or("");
      for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      params["balance_unit"] = unit;
      co_await send_order_fail(one_order, Json(std::string(conf::log_key::FOLLOW_MAX_BALANCE)), std::move(params));
      co_return;
    }
  } else {
    const Json* record = position(position_id);
    if (record == nullptr) co_return drop("不存在对应仓位 %s");
    if (!source_sheet) co_return drop("统计下单数量失败: %s");
    const double total_sheet = book::figure(*record, "total_sheet");
    const double own_sheet = book::figure(*record, "sheet");
    const double source_left = plain_round(total_sheet - book::figure(*record, "total_finish_sheet"), places.amount);
    const double own_left = plain_round(
        own_sheet - book::figure(*record, "finish_sheet") - book::figure(*record, "order_sheet"), places.amount);
    // A source size never recorded (0) leaves no share to take: all that is left closes.
    double contracts = total_sheet > 0 ? plain_round(own_sheet * *source_sheet / total_sheet, places.amount) : own_left;
    if (contracts > own_left || source_left <= 0) contracts = own_left;
    const double remainder = plain_round(own_left - contracts, places.amount);
    const std::optional<double> min_sheet = finite_double(one_order->get_min_sheet(price));
    if (min_sheet && remainder < *min_sheet) contracts = own_left;
    sheet = contracts;
    master.log_info(lib::pyformat("%s 当前跟单平仓数据 %s", db_key, Json(contracts)), true, true);
  }
  if (one_order->broken_limit(price, *sheet) != dao_v2::common::base_conf::OrderLimit::none) {
    co_return drop("不满足下单条件 %s");
  }

  FollowOrderResult result;
  if (is_open) {
    result = co_await check_create_order(one_order, order_side, "open", price, *sheet);
  } else {
    result = co_await place_close(position_id, one_order, order_side, "close", price, *sheet);
  }
  if (!result.success) {
    co_await send_order_fail(one_order, result.log_key, result.log_params);
    co_return;
  }
  const std::string order_id = lib::pyformat("%s", result.order_id);
  master.log_info(lib::pyformat("下单成功 %s", order_id));
  const double now = co_await master.core.clocks.exchange(one_order->dao);

  Json* record = position(position_id);
  if (is_open) {
    if (record == nullptr) {
      position_list[position_id] = book::new_record(db_key, leverage, margin_mode, order_side, position_id,
                                                    source_sheet.value_or(0), static_cast<std::int64_t>(now));
      record = position(position_id);
    } else {
      // Every opening of the source counts towards the size its closings are shares of.
      (*record)["total_sheet"] = plain_round(book::figure(*record, "total_sheet") + source_sheet.value_or(0),
                                             places.amount);
    }
    const double one_margin = plain_round(margin / leverage, places.asset);
    book::reserve_margin(*record, order_id, one_margin, master.total_margin, places.asset);
  } else if (record != nullptr) {
    (*record)["total_finish_sheet"] =
        plain_round(book::figure(*record, "total_finish_sheet") + source_sheet.value_or(0), places.amount);
  }
  hand_off(master.send_info(), "send_info");
  co_await check_one_order(position_id);
}

}  // namespace dao_v2::strategy::follow::futures_follow
