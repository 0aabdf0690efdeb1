// Order tracking of one followed spot position, its withdrawal at the end,
// the two bookings with their reports, and the position's history entry.
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "dao_v2/strategy/follow/spot_follow.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::follow::spot_follow {

namespace book = futures_follow_book;
using base_follow::CLOSING;
using base_follow::FillBooking;
using base_follow::OPENING;
using lib::number_util::plain_round;

namespace {

double ratio(const Json& value) { return lib::number_util::get_number(value, 0.0).value_or(0); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

book::Places places_of(const OrderPtr& one_order, int asset) {
  book::Places places;
  places.amount = static_cast<int>(one_order->amount_precision.value_or(0));
  places.price = static_cast<int>(one_order->price_precision.value_or(0));
  places.asset = asset;
  return places;
}

}  // namespace

void SpotFollow::add_open(const Json& order_details, Json& one_cache, const OrderPtr& one_order,
                          const std::string& trade_side, const std::string& one_id) {
  const book::Places places = places_of(one_order, master.asset_precision);
  double use_margin = 0;
  if (!order_details.is_null()) {
    one_cache["amount"] = plain_round(book::figure(one_cache, "amount") + book::figure(order_details, "amount"),
                                      places.asset);
    one_cache["trade"] = plain_round(book::figure(one_cache, "trade") + book::figure(order_details, "use"),
                                     places.asset);
    // A fee taken from the coins lowers what is held; any other lowers the profit.
    const double coin_fee = book::figure(order_details, "coin");
    if (coin_fee != 0) {
      one_cache["amount"] = plain_round(book::figure(one_cache, "amount") + coin_fee, places.asset);
    } else {
      const double fee = book::figure(order_details, "cal_currency");
      one_cache["profit"] = plain_round(book::figure(one_cache, "profit") + fee, places.asset);
      master.win = plain_round(lib::number_util::get_number(master.win, 0.0).value_or(0) + fee, places.asset);
    }
    one_cache["sheet"] = lib::number_util::digits_down(book::figure(one_cache, "amount"), places.amount);
    const double amount = book::figure(one_cache, "amount");
    if (amount > 0) {
      const double price = plain_round(book::figure(one_cache, "trade") / amount, places.price);
      one_cache["price"] = price;
      const double profit_ratio = ratio(master.profit_ratio);
      const double loss_ratio = ratio(master.loss_ratio);
      if (profit_ratio > 0) {
        one_cache["profit_type"] = "gt";
        one_cache["profit_price"] = plain_round(price * (1 + profit_ratio), places.price);
      }
      if (loss_ratio > 0) {
        one_cache["loss_type"] = "lt";
        one_cache["loss_price"] = plain_round(price * (1 - loss_ratio), places.price);
      }
    }
    if (book::figure(order_details, "amount") > 0) {
      hand_off(send_create_success(one_order, trade_side, book::figure(order_details, "use"),
                                   order_details.value("price", Json())),
               "send_create_success");
    }
    use_margin = book::figure(order_details, "use");
  }
  book::settle_margin(one_cache, one_id, use_margin, master.total_margin, places.asset);
  master.log_info(lib::pyformat("开仓成功，当前配置， %s", one_cache), true, true);
  hand_off(master.send_info(), "send_info");
}

bool SpotFollow::add_close(const Json& order_details, Json& one_cache, const OrderPtr& one_order,
                           const std::string& trade_side, const std::string& one_id) {
  const book::Places places = places_of(one_order, master.asset_precision);
  double win = lib::number_util::get_number(master.win, 0.0).value_or(0);
  book::Money money{win, master.total_margin};
  const auto fits = [&one_order](double price, double sheet) {
    return one_order->broken_limit(price, sheet) == dao_v2::common::base_conf::OrderLimit::none;
  };
  // A spot holding books as a coin-counted long: the proceeds less the cost
  // of what was sold, with the order's fees in the quote currency.
  const book::Closing closing = book::book_close(one_cache, order_details, book::Kind::linear, places, fits, money);
  master.win = win;
  if (!order_details.is_null() && book::figure(order_details, "amount") > 0) {
    const std::string report_side = trade_side == "bid" ? "ask" : "bid";
    hand_off(send_create_success(one_order, report_side, book::figure(order_details, "use"),
                                 order_details.value("price", Json())),
             "send_create_success");
  }
  book::release_close(one_cache, closing, one_id, places, money);
  return closing.finished;
}

asio::awaitable<void> SpotFollow::send_create_success(OrderPtr one_order, std::string trade_side, double trade,
                                                      Json price) {
  const auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Json params = Json::object();
    params["tradeType"] = "spot";
    params["dbKey"] = one_order->identifier;
    params["price"] = lib::value_text::str(price);
    params["side"] = trade_side;
    params["trade"] = lib::value_text::str(lib::number_util::format_number_v2(Json(trade)));
    params["currency"] = upper(one_order->balance_key.value_or(""));
    co_await master.send_warn("createOrderSuccess", "success", std::move(params));
  } catch (...) {
    if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) lib::log_util::process_error(lib::exception_util::get_msg(failure));
}

Json SpotFollow::history_entry(const Json& record, const OrderPtr& one_order, std::int64_t finish_time) {
  // The futures entry without leverage and margin mode, the position id after the side.
  const Json figures = book::history_entry(record, places_of(one_order, master.asset_precision), finish_time);
  Json entry = Json::object();
  entry["db_key"] = figures["db_key"];
  entry["side"] = figures["side"];
  entry["positionId"] = record.value("position_id", Json());
  for (const auto& [key, value] : figures.items()) {
    if (key != "db_key" && key != "side" && key != "leverage" && key != "margin_mode") entry[key] = value;
  }
  return entry;
}

FillBooking SpotFollow::open_booking(OrderPtr one_order, std::string trade_side) {
  return [this, one_order, trade_side](Json& one_cache, const Json& details, const std::string& id) {
    add_open(details, one_cache, one_order, trade_side, id);
    return false;
  };
}

FillBooking SpotFollow::close_booking(OrderPtr one_order, std::string trade_side) {
  return [this, one_order, trade_side](Json& one_cache, const Json& details, const std::string& id) {
    return add_close(details, one_cache, one_order, trade_side, id);
  };
}

asio::awaitable<void> SpotFollow::check_one_order(std::string one_index) {
  const auto self = shared_from_this();
  const std::optional<Held> found = co_await held(one_index);
  if (!found) co_return;
  const std::string& db_key = found->db_key;
  const std::string& trade_side = found->trade_side;
  const OrderPtr& one_order = found->one_order;
  const TickerPrices prices = co_await update_ticker(one_order, true);
  const double now_time = co_await master.core.clocks.exchange(one_order->dao);

  co_await check_pending(one_order, one_index, OPENING, now_time, open_booking(one_order, trade_side));
  const std::optional<bool> closed =
      co_await check_pending(one_order, one_index, CLOSING, now_time, close_booking(one_order, trade_side));
  const bool is_finish = closed.value_or(false);
  if (closed) {
    if (is_finish) co_await end_position(one_index, one_order, now_time, "平仓成功，当前配置， %s", true);
    co_await close_order(one_order, db_key);
  }
  if (is_finish) co_return;
  co_await check_stop_order(one_index, prices);
}

asio::awaitable<void> SpotFollow::cancel_one_position(std::string one_index) {
  const auto self = shared_from_this();
  const std::optional<Held> found = co_await held(one_index);
  if (!found) co_return;
  const std::string& db_key = found->db_key;
  const std::string& trade_side = found->trade_side;
  const OrderPtr& one_order = found->one_order;
  const double now_time = co_await master.core.clocks.exchange(one_order->dao);
  co_await cancel_pending(one_order, one_index, OPENING, open_booking(one_order, trade_side));
  co_await cancel_pending(one_order, one_index, CLOSING, close_booking(one_order, trade_side));
  const bool left = co_await close_rest(one_order, one_index, close_booking(one_order, trade_side));
  if (!left) co_return;
  co_await end_position(one_index, one_order, now_time, "退出成功，当前配置， %s", false);
  co_await close_order(one_order, db_key);
}

}  // namespace dao_v2::strategy::follow::spot_follow
