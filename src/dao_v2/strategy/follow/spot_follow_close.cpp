// Closing what is left of one followed spot position in one market sell, and
// the pair's order object of a record for the stop watch.
#include <string>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::spot_follow {

namespace book = futures_follow_book;

asio::awaitable<OrderPtr> SpotFollow::order_of(const Json& record) { co_return co_await get_order(book::text(record, "db_key")); }

asio::awaitable<void> SpotFollow::close_position(std::string one_index, std::string close_type) {
  const auto self = shared_from_this();
  const std::optional<Held> found = co_await held(one_index);
  if (!found) co_return;
  const std::string& db_key = found->db_key;
  const std::string& trade_side = found->trade_side;
  const OrderPtr& one_order = found->one_order;
  if (!one_order) co_return;
  co_await book_openings(one_order, one_index, open_booking(one_order, trade_side));
  const TickerPrices prices = co_await update_ticker(one_order);
  if (!prices.last_price) co_return;
  const Json* record = position(one_index);
  if (record == nullptr) co_return;
  const double price = *prices.last_price;
  const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
  const Json close_sheet = lib::number_util::plain_round(
      book::figure(*record, "sheet") - book::figure(*record, "finish_sheet") - book::figure(*record, "order_sheet"),
      amount_places);
  try {
    one_order->check_open_order(price, close_sheet.get<double>());
  } catch (const std::exception&) {
    master.log_info(lib::pyformat("%s 平单，类型 %s, 数量 %s, 不满意下单条件", db_key, close_type, close_sheet), true);
    co_return;
  }
  master.log_info(lib::pyformat("%s 平单，类型 %s, 数量 %s", db_key, close_type, close_sheet), true);
  const base_follow::FollowOrderResult result =
      co_await place_close(one_index, one_order, "ask", "", price, close_sheet.get<double>());
  if (!result.success) {
    co_await send_order_fail(one_order, result.log_key, result.log_params);
    co_return;
  }
  if (Json* placed = position(one_index)) (*placed)["close_type"] = close_type;
  hand_off(master.send_info(), "send_info");
  co_await check_one_order(one_index);
}

}  // namespace dao_v2::strategy::follow::spot_follow
