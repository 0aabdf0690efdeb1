// Closing what is left of one followed futures position in one market order.
#include <exception>
#include <string>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace book = futures_follow_book;
using base_follow::FollowOrderResult;

asio::awaitable<void> FuturesFollow::close_position(std::string one_index, std::string close_type) {
  const Json* record = position(one_index);
  if (record == nullptr) co_return;
  const std::string db_key = book::text(*record, "db_key");
  const std::string margin_mode = book::text(*record, "margin_mode");
  const std::string close_side = book::text(*record, "side") == "bid" ? "ask" : "bid";
  const Held held = held_of(*record);
  OrderPtr one_order = co_await get_order(db_key, margin_mode);
  if (!one_order) co_return;
  co_await book_openings(one_order, one_index, opening_booking(one_order, held));
  const TickerPrices prices = co_await update_ticker(one_order);
  if (!prices.last_price) co_return;
  record = position(one_index);
  if (record == nullptr) co_return;
  const double price = *prices.last_price;
  const book::Places places = places_of(one_order);
  const double close_sheet = lib::number_util::plain_round(
      book::figure(*record, "sheet") - book::figure(*record, "finish_sheet") - book::figure(*record, "order_sheet"),
      places.amount);
  const Json sheet_text = close_sheet;
  if (one_order->broken_limit(price, close_sheet) != dao_v2::common::base_conf::OrderLimit::none) {
    master.log_info(lib::pyformat("%s 平单, 平仓方向 %s，类型 %s, 数量 %s, 不满足下单条件", db_key, close_side,
                                  close_type, sheet_text),
                    true);
    co_return;
  }
  master.log_info(lib::pyformat("%s 平单, 平仓方向 %s，类型 %s, 数量 %s", db_key, close_side, close_type, sheet_text),
                  true);
  const FollowOrderResult result = co_await place_close(one_index, one_order, close_side, "close", price, close_sheet);
  if (!result.success) {
    co_await send_order_fail(one_order, result.log_key, result.log_params);
    co_return;
  }
  master.log_info(lib::pyformat("下单成功 %s", result.order_id));
  if (Json* placed = position(one_index)) (*placed)["close_type"] = close_type;
  hand_off(master.send_info(), "send_info");
  co_await check_one_order(one_index);
}

}  // namespace dao_v2::strategy::follow::futures_follow
