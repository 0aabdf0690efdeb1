// Order tracking of one followed futures position, its cancel at the end, and
// the two bookings with their reports.
#include <cctype>
#include <string>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace book = futures_follow_book;
using base_follow::CLOSING;
using base_follow::FillBooking;
using base_follow::OPENING;

namespace {

// A ratio setting of the strategy (a Json number) as a fraction; 0 when unset.
double ratio(const Json& value) { return lib::number_util::get_number(value, 0.0).value_or(0); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

void FuturesFollow::add_open(const Json& order_details, Json& one_cache, const OrderPtr& one_order, double leverage,
                             const std::string& trade_side, const std::string& one_id) {
  double win = lib::number_util::get_number(master.win, 0.0).value_or(0);
  book::Money money{win, master.total_margin};
  const book::Ratios ratios{ratio(master.profit_ratio), ratio(master.loss_ratio)};
  book::book_open(one_cache, order_details, one_id, leverage, trade_side, kind_of(one_order), places_of(one_order),
                  ratios, money);
  master.win = win;
  if (!order_details.is_null() && book::figure(order_details, "amount") > 0) {
    hand_off(send_create_success(one_order, trade_side, book::figure(order_details, "use"),
                                 order_details.value("price", Json()), "open", leverage),
             "send_create_success");
  }
  master.log_info(lib::pyformat("开仓成功，当前配置， %s", one_cache), true, true);
  hand_off(master.send_info(), "send_info");
}

bool FuturesFollow::add_close(const Json& order_details, Json& one_cache, const OrderPtr& one_order, double leverage,
                              const std::string& trade_side, const std::string& one_id) {
  double win = lib::number_util::get_number(master.win, 0.0).value_or(0);
  book::Money money{win, master.total_margin};
  const book::Places places = places_of(one_order);
  const auto fits = [&one_order](double price, double sheet) {
    return one_order->broken_limit(price, sheet) == dao_v2::common::base_conf::OrderLimit::none;
  };
  const book::Closing closing = book::book_close(one_cache, order_details, kind_of(one_order), places, fits, money);
  master.win = win;
  if (!order_details.is_null() && book::figure(order_details, "amount") > 0) {
    const std::string report_side = trade_side == "bid" ? "ask" : "bid";
    hand_off(send_create_success(one_order, report_side, book::figure(order_details, "use"),
                                 order_details.value("price", Json()), "close", leverage),
             "send_create_success");
  }
  if (!order_details.is_null()) master.log_info(lib::pyformat("平仓配置， %s", one_cache), true, true);
  book::release_close(one_cache, closing, one_id, places, money);
  return closing.finished;
}

asio::awaitable<void> FuturesFollow::send_create_success(OrderPtr one_order, std::string trade_side, double trade,
                                                         Json price, std::string op, double leverage) {
  try {
    Json params = Json::object();
    params["tradeType"] = "futures";
    params["dbKey"] = one_order->identifier;
    params["price"] = lib::pyformat("%s", price);
    params["side"] = trade_side;
    params["margin"] = lib::pyformat("%s", lib::number_util::format_number_v2(Json(trade / leverage)));
    params["currency"] = upper(one_order->balance_key.value_or(""));
    params["op"] = op;
    params["leverage"] = lib::pyformat("%s", Json(leverage));
    co_await master.send_warn("createOrderSuccess", "success", std::move(params));
  } catch (const std::exception& e) {
    lib::log_util::process_error(e.what());
  }
}

FuturesFollow::Held FuturesFollow::held_of(const Json& record) {
  Held held;
  held.db_key = book::text(record, "db_key");
  held.margin_mode = book::text(record, "margin_mode");
  held.leverage = book::figure(record, "leverage");
  held.side = book::text(record, "side");
  return held;
}

FillBooking FuturesFollow::opening_booking(OrderPtr one_order, Held held) {
  return [this, one_order, held](Json& one_cache, const Json& details, const std::string& id) {
    add_open(details, one_cache, one_order, held.leverage, held.side, id);
    return false;
  };
}

FillBooking FuturesFollow::closing_booking(OrderPtr one_order, Held held) {
  return [this, one_order, held](Json& one_cache, const Json& details, const std::string& id) {
    return add_close(details, one_cache, one_order, held.leverage, held.side, id);
  };
}

asio::awaitable<void> FuturesFollow::check_one_order(std::string one_index) {
  const Json* record = position(one_index);
  if (record == nullptr) co_return;
  const Held held = held_of(*record);
  OrderPtr one_order = co_await get_order(held.db_key, held.margin_mode);
  const double now_time = co_await master.core.clocks.exchange(one_order->dao);
  const TickerPrices prices = co_await update_ticker(one_order, true);

  co_await check_pending(one_order, one_index, OPENING, now_time, opening_booking(one_order, held));
  const std::optional<bool> closed =
      co_await check_pending(one_order, one_index, CLOSING, now_time, closing_booking(one_order, held));
  const bool is_finish = closed.value_or(false);
  if (closed) {
    if (is_finish) co_await end_position(one_index, one_order, now_time, "平仓成功，当前配置， %s", true);
    co_await close_order(one_order, held.db_key, held.margin_mode);
  }
  if (is_finish) co_return;
  co_await check_stop_order(one_index, prices);
}

asio::awaitable<void> FuturesFollow::cancel_one_position(std::string one_index) {
  const Json* record = position(one_index);
  if (record == nullptr) co_return;
  const Held held = held_of(*record);
  OrderPtr one_order = co_await get_order(held.db_key, held.margin_mode);
  const double now_time = co_await master.core.clocks.exchange(one_order->dao);
  co_await cancel_pending(one_order, one_index, OPENING, opening_booking(one_order, held));
  co_await cancel_pending(one_order, one_index, CLOSING, closing_booking(one_order, held));
  const bool left = co_await close_rest(one_order, one_index, closing_booking(one_order, held));
  if (!left) co_return;
  co_await end_position(one_index, one_order, now_time, "退出成功，当前配置， %s", false);
  co_await close_order(one_order, held.db_key, held.margin_mode);
}

}  // namespace dao_v2::strategy::follow::futures_follow
