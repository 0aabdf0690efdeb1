// The fill checks both markets share: a status pass over a position's
// pending orders of one kind, and the withdrawal of them at the end. A fill is
// booked only while its order id is still pending in the record, looked up
// again after the last wait, so two overlapping checks of one position never
// book one order twice.
#include "dao_v2/strategy/follow/base_follow.h"

#include <string>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/common/handler_order.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::base_follow {

using dao_v2::common::handler_order::HandlerOrder;
namespace book = futures_follow_book;
using model::order_model::Order;

namespace {

// The ids of the kind's pending map, in the map's order.
std::vector<std::string> pending_ids(const Json* record, const PendingKind& kind) {
  std::vector<std::string> ids;
  if (record == nullptr) return ids;
  const auto found = record->find(kind.ids);
  if (found == record->end() || !found->is_object()) return ids;
  for (const auto& [id, value] : found->items()) ids.push_back(id);
  return ids;
}

}  // namespace

Json* BaseFollow::position(const std::string& one_index) {
  const auto found = position_list.find(one_index);
  if (found == position_list.end() || !found->is_object()) return nullptr;
  return &*found;
}

bool BaseFollow::is_pending(const std::string& one_index, const PendingKind& kind, const std::string& order_id) {
  const Json* record = position(one_index);
  if (record == nullptr) return false;
  const auto found = record->find(kind.ids);
  return found != record->end() && found->is_object() && found->contains(order_id);
}

asio::awaitable<std::optional<Json>> BaseFollow::finished_fill(OrderPtr one_order, std::optional<Order> order,
                                                               std::string one_index, PendingKind kind,
                                                               std::string order_id) {
  if (!HandlerOrder::check_order_finish(order)) co_return std::nullopt;
  const Json price = order->price;
  Json order_details = co_await one_order->cal_order_by_trade(order, price, true);
  master.log_info(lib::pyformat("%s %s 订单成交明细 %s", one_index, std::string(kind.label), order_details), true,
                  true);
  if (order_details.is_null() || !is_pending(one_index, kind, order_id)) co_return std::nullopt;
  co_return order_details;
}

asio::awaitable<std::optional<bool>> BaseFollow::check_pending(OrderPtr one_order, std::string one_index,
                                                               PendingKind kind, double now_time, FillBooking book) {
  Json* record = position(one_index);
  const std::vector<std::string> ids = pending_ids(record, kind);
  if (ids.empty()) co_return std::nullopt;
  const std::int64_t last_pass = lib::number_util::get_int(record->value(kind.stamp, Json()), 0).value_or(0);
  if (!(now_time - static_cast<double>(last_pass) > FILL_CHECK_SECONDS)) co_return std::nullopt;
  (*record)[kind.stamp] = now_time;
  co_return co_await fetch_and_book(one_order, one_index, kind, ids, book, true);
}

asio::awaitable<bool> BaseFollow::fetch_and_book(OrderPtr one_order, std::string one_index, PendingKind kind,
                                                 std::vector<std::string> ids, FillBooking book, bool while_running) {
  bool finished = false;
  for (const std::string& id : ids) {
    if (while_running && !master.core.run_state) break;
    const std::optional<Order> order = co_await one_order->dao->get_order(Json(id), true, false, true);
    const std::optional<Json> order_details = co_await finished_fill(one_order, order, one_index, kind, id);
    if (!order_details) continue;
    // No wait since the pending test: the record is the one it saw.
    if (book(*position(one_index), *order_details, id)) finished = true;
  }
  co_return finished;
}

asio::awaitable<void> BaseFollow::book_openings(OrderPtr one_order, std::string one_index, FillBooking book) {
  const std::vector<std::string> ids = pending_ids(position(one_index), OPENING);
  if (ids.empty()) co_return;
  co_await fetch_and_book(one_order, one_index, OPENING, ids, book, false);
}

asio::awaitable<bool> BaseFollow::cancel_pending(OrderPtr one_order, std::string one_index, PendingKind kind,
                                                 FillBooking book) {
  bool finished = false;
  const std::optional<double> mot = static_cast<double>(conf::process_config::get().process_mot);
  for (const std::string& id : pending_ids(position(one_index), kind)) {
    std::optional<Order> order = co_await one_order->cancel_one_order(Json(id), false, false, nullptr, mot);
    if (!HandlerOrder::check_order_finish(order)) {
      // The bound ran out: the order's state as the exchange holds it now.
      order = co_await one_order->dao->get_order(Json(id), true, false, true);
      if (!HandlerOrder::check_order_finish(order)) {
        master.log_info(lib::pyformat("%s 撤单超时，订单仍未结束 %s", one_index, id), true, true);
        continue;
      }
    }
    const std::optional<Json> order_details = co_await finished_fill(one_order, order, one_index, kind, id);
    if (!order_details) continue;
    if (book(*position(one_index), *order_details, id)) finished = true;
  }
  co_return finished;
}

asio::awaitable<bool> BaseFollow::close_rest(OrderPtr one_order, std::string one_index, FillBooking closing) {
  const Json* record = position(one_index);
  if (record == nullptr) co_return false;
  const int places = static_cast<int>(one_order->amount_precision.value_or(0));
  const double held = lib::number_util::plain_round(
      book::figure(*record, "sheet") - book::figure(*record, "finish_sheet") - book::figure(*record, "order_sheet"),
      places);
  if (!(held > 0)) co_return true;
  co_await close_position(one_index, "exit");
  if (position(one_index) == nullptr) co_return false;
  co_await cancel_pending(one_order, one_index, CLOSING, std::move(closing));
  co_return position(one_index) != nullptr;
}

}  // namespace dao_v2::strategy::follow::base_follow
