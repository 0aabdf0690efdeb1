#include "dao_v2/strategy/follow/futures_follow.h"

#include <utility>
#include <vector>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "lib/decimal_util.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace book = futures_follow_book;

FuturesFollow::FuturesFollow(FollowDao& master_) : BaseFollow(master_) {}

book::Places FuturesFollow::places_of(const OrderPtr& one_order) const {
  book::Places places;
  places.amount = static_cast<int>(one_order->amount_precision.value_or(0));
  places.price = static_cast<int>(one_order->price_precision.value_or(0));
  places.asset = master.asset_precision;
  return places;
}

book::Kind FuturesFollow::kind_of(const OrderPtr& one_order) const {
  return book::contract_kind(one_order->coin_key, one_order->currency_key, one_order->unit);
}

double FuturesFollow::margin_value(const OrderPtr& one_order, double price, double sheet) const {
  switch (kind_of(one_order)) {
    case book::Kind::linear:
      return lib::decimal_util::finite_double(one_order->cal_trade(price, sheet)).value_or(0);
    case book::Kind::inverse:
      return lib::decimal_util::finite_double(one_order->cal_amount(price, sheet)).value_or(0);
    case book::Kind::other:
      break;
  }
  return 0;
}

// ---- order objects ----

asio::awaitable<OrderPtr> FuturesFollow::get_order(std::string db_key, std::string margin_mode) {
  auto& modes = dao_list[db_key];
  const auto found = modes.find(margin_mode);
  if (found != modes.end() && found->second) co_return found->second;
  const Json isolated = margin_mode == "isolated";
  OrderPtr one_order = co_await build_order(db_key, isolated);
  // Stored before the subscription: a failed subscription leaves it cached.
  dao_list[db_key][margin_mode] = one_order;
  co_await master.sub_data(one_order);
  co_return one_order;
}

asio::awaitable<void> FuturesFollow::close_order(OrderPtr one_order, std::string db_key, std::string margin_mode) {
  for (const auto& [id, record] : position_list.items()) {
    if (!record.is_object()) continue;
    if (book::text(record, "db_key") == db_key && book::text(record, "margin_mode") == margin_mode) co_return;
  }
  const auto modes = dao_list.find(db_key);
  if (modes != dao_list.end()) modes->second.erase(margin_mode);
  co_await master.unsub_data(std::move(one_order));
}

asio::awaitable<void> FuturesFollow::unsub_data() {
  std::vector<OrderPtr> orders;
  for (const auto& [db_key, modes] : dao_list) {
    for (const auto& [mode, one_order] : modes) {
      if (one_order) orders.push_back(one_order);
    }
  }
  for (OrderPtr& one_order : orders) co_await master.unsub_data(one_order);
}

asio::awaitable<void> FuturesFollow::init_order() {
  std::vector<std::string> keys;
  for (const auto& [id, record] : position_list.items()) keys.push_back(id);
  for (const std::string& id : keys) {
    const Json* record = position(id);
    if (record == nullptr) continue;
    const std::string db_key = book::text(*record, "db_key");
    const std::string margin_mode = book::text(*record, "margin_mode");
    co_await get_order(db_key, margin_mode);
  }
}

asio::awaitable<OrderPtr> FuturesFollow::order_of(const Json& record) {
  co_return co_await get_order(book::text(record, "db_key"), book::text(record, "margin_mode"));
}

Json FuturesFollow::history_entry(const Json& record, const OrderPtr& one_order, std::int64_t finish_time) {
  return book::history_entry(record, places_of(one_order), finish_time);
}

// ---- commands and status ----

namespace {

// The record is of the command's side, pair and margin mode.
bool same_target(const Json& record, const Json& op_data) {
  for (const char* key : {"side", "db_key", "margin_mode"}) {
    if (book::text(record, key) != book::text(op_data, key)) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<void> FuturesFollow::handler_op(Json op_data) {
  if (!op_data.is_object() || book::text(op_data, "method") != "close") co_return;
  const std::string position_id = book::text(op_data, "position_id");
  if (!position_id.empty()) {
    if (position(position_id) != nullptr) co_await close_position(position_id, "manual");
    co_return;
  }
  std::vector<std::string> keys;
  for (const auto& [id, record] : position_list.items()) keys.push_back(id);
  for (const std::string& id : keys) {
    const Json* record = position(id);
    if (record == nullptr) continue;
    if (same_target(*record, op_data)) co_await close_position(id, "manual");
  }
}

asio::awaitable<Json> FuturesFollow::get_info() {
  const Json totals = co_await position_totals();
  co_return status_part(totals);
}

}  // namespace dao_v2::strategy::follow::futures_follow
