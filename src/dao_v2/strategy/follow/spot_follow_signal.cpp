// The spot intake of a follow signal that passed the common checks: a buy
// opens or adds to the followed position, sized by ratio or fixed value within
// the capital not yet committed; a sell closes the share of the follower's
// holding that the source closed of its own opening, selling a remainder too
// small to sell later at once. Every placed opening of the position adds the
// source's quantity to `total_sheet`, so later closes scale against all the
// source opened; a `total_sheet` of 0 (a record restored without one) closes
// what is left. A closing order's quantity is reserved in `order_sheet` while
// it is sent and kept under its id until its booking, and given back when the
// placement fails or raises.
#include <optional>
#include <string>
#include <utility>

#include "conf/log_key.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::spot_follow {

namespace book = futures_follow_book;
using lib::number_util::plain_round;

namespace {

std::optional<double> number_of(const lib::decimal_util::Value& value) {
  return lib::decimal_util::finite_double(value);
}

}  // namespace

asio::awaitable<void> SpotFollow::check_other_signal_data(Json signal_data) {
  const auto self = shared_from_this();
  const std::string signal_text = lib::value_text::str(signal_data);
  const std::string db_key = lib::value_text::str(signal_data.value("db_key", Json()));
  const double price = lib::number_util::get_number(signal_data.value("price", Json()), 0.0).value_or(0);
  if (price <= 0) {
    master.log_info("信号中没有 price: " + signal_text, true, true);
    co_return;
  }
  const std::string side = signal_data.value("trade_side", Json()) == "buy" ? "bid" : "ask";
  if (side == "bid" && master.is_loss_close == "1") {
    master.log_info("当前处于止损退出状态，不进行信号处理", true, true);
    co_return;
  }
  const std::string position_id = db_key + "_" + lib::value_text::str(signal_data.value("order_id", Json()));
  if (side == "ask" && position(position_id) == nullptr) {
    master.log_info("不存在对应仓位 " + signal_text, true, true);
    co_return;
  }
  OrderPtr one_order = co_await get_order(db_key);
  const double amount = lib::number_util::get_number(signal_data.value("amount", Json()), 0.0).value_or(0);
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  const int asset = master.asset_precision;
  std::optional<double> order_sheet;

  if (side == "bid") {
    const std::string follow_type = master.follow_type.value_or("");
    if (follow_type == "1") {
      order_sheet = number_of(one_order->cal_sheet(price, amount * master.open_ratio));
    } else if (follow_type == "2") {
      const double open_trade = lib::number_util::get_number(master.open_trade, 0.0).value_or(0);
      order_sheet = number_of(one_order->cal_sheet(price, nullptr, open_trade));
    }
    master.log_info(db_key + " 当前跟单开仓数据 " + lib::value_text::str(order_sheet ? Json(*order_sheet) : Json()),
                    true, true);
    std::optional<double> open_value;
    if (order_sheet) open_value = number_of(one_order->cal_trade(price, *order_sheet));
    const double init_currency = lib::number_util::get_number(master.init_currency, 0.0).value_or(0);
    const double left_currency = plain_round(init_currency - master.total_margin, asset);
    if (open_value && left_currency < *open_value) {
      master.log_info(db_key + " 已达到最大开仓金额，开仓金额 " + lib::value_text::str(Json(*open_value)) +
                          ", 当前余额 " + lib::value_text::str(Json(left_currency)),
                      true, true);
      Json send_params = Json::object();
      send_params["free_balance"] = lib::number_util::format_number_v2(Json(left_currency));
      send_params["need_balance"] = lib::number_util::format_number_v2(Json(*open_value));
      send_params["balance_unit"] = one_order->currency_name.value_or("");
      co_await send_order_fail(one_order, std::string(conf::log_key::FOLLOW_MAX_BALANCE), std::move(send_params));
      co_return;
    }
  } else {
    const Json* record = position(position_id);
    if (record == nullptr) {
      master.log_info("不存在对应仓位 " + signal_text, true, true);
      co_return;
    }
    const double total_sheet = book::figure(*record, "total_sheet");
    const double sheet = book::figure(*record, "sheet");
    const double total_left_sheet = plain_round(total_sheet - book::figure(*record, "total_finish_sheet"), amount_places);
    const double left_sheet = plain_round(
        sheet - book::figure(*record, "finish_sheet") - book::figure(*record, "order_sheet"), amount_places);
    // Without the source's opening quantity nothing can be scaled: what is left goes.
    order_sheet = left_sheet;
    if (total_sheet > 0) order_sheet = plain_round(sheet * amount / total_sheet, amount_places);
    const std::optional<double> min_sheet = number_of(one_order->get_min_sheet(price));
    if (*order_sheet > left_sheet || (min_sheet && total_left_sheet < *min_sheet)) order_sheet = left_sheet;
    const double check_sheet = plain_round(left_sheet - *order_sheet, amount_places);
    if (min_sheet && check_sheet < *min_sheet) order_sheet = left_sheet;
    master.log_info(db_key + " 当前跟单平仓数据 " + lib::value_text::str(Json(*order_sheet)), true, true);
  }
  if (!order_sheet) {
    master.log_info("统计下单数量失败: " + signal_text, true, true);
    co_return;
  }
  try {
    one_order->check_open_order(price, *order_sheet);
  } catch (const std::exception&) {
    master.log_info("不满足下单条件 " + signal_text, true, true);
    co_return;
  }

  base_follow::FollowOrderResult placed;
  if (side == "ask") {
    placed = co_await place_close(position_id, one_order, side, "", price, *order_sheet);
  } else {
    placed = co_await check_create_order(one_order, side, "", price, *order_sheet);
  }
  if (!placed.success) {
    co_await send_order_fail(one_order, placed.log_key, placed.log_params);
    co_return;
  }
  const std::string order_id = lib::value_text::str(placed.order_id);
  const double now_time = co_await master.core.clocks.exchange(one_order->dao);
  Json* record = position(position_id);
  if (record == nullptr) {
    // A spot position has no leverage and no margin mode.
    position_list[position_id] =
        book::new_record(db_key, 0, "", side, position_id, amount, static_cast<std::int64_t>(now_time));
    record = position(position_id);
  } else if (side == "bid") {
    // A further opening of the source: later closes scale against all it opened.
    (*record)["total_sheet"] = plain_round(book::figure(*record, "total_sheet") + amount, asset);
  }
  if (side == "bid") {
    const double one_margin = number_of(one_order->cal_trade(price, *order_sheet)).value_or(0);
    book::reserve_margin(*record, order_id, one_margin, master.total_margin, asset);
  } else {
    (*record)["total_finish_sheet"] = plain_round(book::figure(*record, "total_finish_sheet") + amount, asset);
  }
  hand_off(master.send_info(), "send_info");
  co_await check_one_order(position_id);
}

}  // namespace dao_v2::strategy::follow::spot_follow
