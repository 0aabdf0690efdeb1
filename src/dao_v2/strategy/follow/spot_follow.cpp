// Construction, the order objects of the followed pairs, the manual close,
// the position totals and the status part.
#include "dao_v2/strategy/follow/spot_follow.h"

#include <string>
#include <utility>
#include <vector>

#include "dao_v2/strategy/common/record_text.h"
#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::follow::spot_follow {

namespace book = futures_follow_book;
using common::record_text::keys_of;
using lib::number_util::plain_round;

SpotFollow::SpotFollow(FollowDao& master_) : BaseFollow(master_) {}

// ---- order objects ----

asio::awaitable<OrderPtr> SpotFollow::get_order(std::string db_key) {
  const auto self = shared_from_this();
  const auto found = dao_list.find(db_key);
  if (found != dao_list.end() && found->second) co_return found->second;
  OrderPtr one_order = co_await build_order(db_key);
  // Another request for the pair finished first: one object per pair.
  const auto stored = dao_list.find(db_key);
  if (stored != dao_list.end() && stored->second) {
    one_order->close();
    co_return stored->second;
  }
  // Stored before the subscription: a failed subscription leaves it cached.
  dao_list[db_key] = one_order;
  co_await master.sub_data(one_order);
  co_return one_order;
}

asio::awaitable<std::optional<SpotFollow::Held>> SpotFollow::held(std::string one_index) {
  const auto self = shared_from_this();
  const Json* record = position(one_index);
  if (record == nullptr) co_return std::nullopt;
  Held found;
  found.db_key = book::text(*record, "db_key");
  found.trade_side = book::text(*record, "side");
  found.one_order = co_await get_order(found.db_key);
  co_return found;
}

asio::awaitable<void> SpotFollow::close_order(OrderPtr one_order, std::string db_key) {
  const auto self = shared_from_this();
  for (const auto& [id, record] : position_list.items()) {
    if (record.is_object() && book::text(record, "db_key") == db_key) co_return;
  }
  dao_list.erase(db_key);
  co_await master.unsub_data(std::move(one_order));
}

asio::awaitable<void> SpotFollow::unsub_data() {
  const auto self = shared_from_this();
  std::vector<OrderPtr> orders;
  for (const auto& [db_key, one_order] : dao_list) {
    if (one_order) orders.push_back(one_order);
  }
  for (OrderPtr& one_order : orders) co_await master.unsub_data(one_order);
}

asio::awaitable<void> SpotFollow::init_order() {
  const auto self = shared_from_this();
  for (const std::string& id : keys_of(position_list)) {
    const Json* record = position(id);
    if (record == nullptr) continue;
    co_await get_order(book::text(*record, "db_key"));
  }
}

// ---- the manual close ----

asio::awaitable<void> SpotFollow::handler_op(Json op_data) {
  const auto self = shared_from_this();
  if (!op_data.is_object() || book::text(op_data, "method") != "close") co_return;
  const std::string position_id = book::text(op_data, "position_id");
  if (!position_id.empty()) {
    if (position(position_id) != nullptr) co_await close_position(position_id, "manual");
    co_return;
  }
  for (const std::string& id : keys_of(position_list)) {
    const Json* record = position(id);
    if (record == nullptr) continue;
    if (book::text(*record, "side") != book::text(op_data, "side")) continue;
    if (book::text(*record, "db_key") != book::text(op_data, "db_key")) continue;
    co_await close_position(id, "manual");
  }
}

// ---- totals and the status part ----

asio::awaitable<Json> SpotFollow::position_totals() {
  const auto self = shared_from_this();
  const int asset = master.asset_precision;
  double total_float = 0;
  Json totals = Json::object();
  for (const std::string& id : keys_of(position_list)) {
    if (position(id) == nullptr) continue;
    const std::string db_key = book::text(*position(id), "db_key");
    const std::string side = book::text(*position(id), "side");
    OrderPtr one_order = co_await get_order(db_key);
    if (!totals.contains(db_key)) {
      Json total = Json::object();
      for (const char* key : {"left_sheet", "left_amount", "left_trade", "price", "margin", "float_profit"}) {
        total[key] = 0.0;
      }
      total["db_key"] = db_key;
      total["side"] = side;
      totals[db_key] = std::move(total);
    }
    const TickerPrices prices = co_await update_ticker(one_order);
    Json* record = position(id);
    if (record == nullptr) continue;
    const int amount_places = static_cast<int>(one_order->amount_precision.value_or(0));
    const int price_places = static_cast<int>(one_order->price_precision.value_or(0));
    const double left_sheet =
        plain_round(book::figure(*record, "sheet") - book::figure(*record, "finish_sheet"), amount_places);
    const double left_trade =
        plain_round(book::figure(*record, "trade") - book::figure(*record, "use_trade"), asset);
    const double left_amount =
        plain_round(book::figure(*record, "amount") - book::figure(*record, "use_amount"), asset);
    const double margin = book::figure(*record, "total_margin");
    double win = book::figure(*record, "float_profit");
    if (prices.last_price) {
      const double value =
          lib::decimal_util::finite_double(one_order->cal_trade(*prices.last_price, left_sheet)).value_or(0);
      win = plain_round(value - left_trade, asset);
    }
    (*record)["float_profit"] = win;
    total_float = plain_round(total_float + win, asset);
    Json& total = totals[db_key];
    total["left_sheet"] = plain_round(left_sheet + book::figure(total, "left_sheet"), amount_places);
    total["left_amount"] = plain_round(left_amount + book::figure(total, "left_amount"), asset);
    total["left_trade"] = plain_round(left_trade + book::figure(total, "left_trade"), asset);
    if (book::figure(total, "left_amount") > 0) {
      total["price"] =
          plain_round(book::figure(total, "left_trade") / book::figure(total, "left_amount"), price_places);
    }
    total["margin"] = plain_round(margin + book::figure(total, "margin"), asset);
    total["float_profit"] = plain_round(book::figure(total, "float_profit") + win, asset);
  }
  master.float_profit = total_float;
  co_return totals;
}

asio::awaitable<void> SpotFollow::get_total_position() { co_await position_totals(); }

asio::awaitable<Json> SpotFollow::get_info() {
  const auto self = shared_from_this();
  const Json totals = co_await position_totals();
  co_return status_part(totals);
}

}  // namespace dao_v2::strategy::follow::spot_follow
