// The shared part of the positive spot-to-contract arbitrages: the fill
// bookkeeping of both rounds (each leg's opening and closing fills written
// into its leg map, the spot leg's coin fees recounted from the fill
// history) and the placement of both legs at once.
#include "dao_v2/strategy/arbitrage/positive_spot_future.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "conf/log_code.h"
#include "conf/log_key.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "dao_v2/strategy/hand_offs.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/task_group.h"
#include "model/order_model.h"

namespace dao_v2::strategy::arbitrage::positive_spot_future {

namespace f = figures;

LegSize contract_size(double sheet) {
  LegSize size;
  size.sheet = sheet;
  return size;
}

LegSize spot_size(double amount) {
  LegSize size;
  size.amount = amount;
  size.is_down = true;
  return size;
}

bool filled(const Json& response) {
  if (!response.is_object()) return false;
  return f::read(response, "sheet") > 0;
}

void PositiveSpotFuture::check_leg_roles() const {
  const bool primary_spot = primary_order->trade_type == "spot";
  const bool secondary_spot = secondary_order->trade_type == "spot";
  if (primary_spot == secondary_spot) return;
  const std::string spot_side = (primary_spot ? primary_side : secondary_side).value_or(std::string());
  const std::string contract_side = (primary_spot ? secondary_side : primary_side).value_or(std::string());
  if (spot_side == "bid") return;
  throw exceptions::common_exception::CommonException(
      {.message = lib::pyformat(POSITIVE_SIDES_MSG, spot_side, contract_side),
       .code = conf::log_code::THE_SAME_ORDER_SIDE,
       .log_key = std::string(conf::log_key::THE_SAME_ORDER_SIDE),
       .params = Json{{"spot_side", spot_side}, {"contract_side", contract_side}}});
}

// ---- opening fills ----

asio::awaitable<void> PositiveSpotFuture::primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                                        Json primary_response) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  f::book_open_fill(primary_conf, primary_response, ap, f::amount_places(primary_order, ap),
                    f::price_places(primary_order, ap));
}

asio::awaitable<void> PositiveSpotFuture::secondary_open_high_finish(OrderPtr secondary_order,
                                                                          Json& secondary_conf,
                                                                          Json secondary_response) {
  if (!filled(secondary_response)) co_return;
  const int ap = asset_precision;
  const double fee = f::read(secondary_conf, "fee");
  double price = f::read(secondary_conf, "price");
  const double trade = f::round_to(f::read(secondary_conf, "trade") + f::read(secondary_response, "use"), ap);
  f::write(secondary_conf, "trade", trade);
  const double amount = f::round_to(f::read(secondary_conf, "amount") + f::read(secondary_response, "amount"), ap);
  f::write(secondary_conf, "amount", amount);
  // The spot size is kept at the strategy's precision, not the pair's.
  const double sheet = f::round_to(f::read(secondary_conf, "sheet") + f::read(secondary_response, "sheet"), ap);
  f::write(secondary_conf, "sheet", sheet);
  if (amount > 0) {
    price = f::round_to(trade / amount, f::price_places(secondary_order, ap));
    f::write(secondary_conf, "price", price);
  }
  const double show_amount = f::round_to(amount + fee, ap);
  const double show_trade = f::round_to(show_amount * price, ap);
  f::write(secondary_conf, "showCost", show_trade);
  f::write(secondary_conf, "showAmount", show_amount);
}

asio::awaitable<void> PositiveSpotFuture::high_open_finish(OrderPtr, Json& primary_conf, OrderPtr secondary_order,
                                                               Json& secondary_conf, Json, Json secondary_response) {
  const auto self = arbitrage_base::self_of(*this);
  if (!secondary_response.is_null()) {
    lib::log_util::info(SYNC_ORDER_LOG);
    co_await recount_spot_fee(secondary_order, secondary_conf, secondary_response);
  }
  show_spot(secondary_conf);
  settle_used_trade(primary_conf, secondary_conf);
}

// ---- closing fills ----

asio::awaitable<void> PositiveSpotFuture::primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                                         Json primary_response, double) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  f::book_close_fill(primary_conf, primary_response, ap, f::amount_places(primary_order, ap),
                     f::price_places(primary_order, ap));
}

asio::awaitable<void> PositiveSpotFuture::secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                                       Json secondary_response, double) {
  if (!filled(secondary_response)) co_return;
  book_spot_close(secondary_order, secondary_conf, secondary_response, f::read(secondary_response, "sheet"));
}

void PositiveSpotFuture::book_spot_close(const OrderPtr& secondary_order, Json& secondary_conf,
                                         const Json& secondary_response, double closed_coins) const {
  const int ap = asset_precision;
  const std::int64_t places = f::amount_places(secondary_order, ap);
  double trade = f::read(secondary_conf, "trade");
  double amount = f::read(secondary_conf, "amount");
  double sheet = f::read(secondary_conf, "sheet");
  double fee = f::read(secondary_conf, "fee");
  const double price = f::read(secondary_conf, "price");
  // The coins held, the fee counted in, floored at the pair's size step.
  const double open_sheet = f::floored(amount + fee, static_cast<int>(places));
  if (open_sheet == 0) throw std::domain_error("selling coins with none booked");
  const double use_sheet = f::round_to(sheet * closed_coins / open_sheet, ap);
  const double use_trade = f::round_to(trade * closed_coins / open_sheet, ap);
  const double use_amount = f::round_to(amount * closed_coins / open_sheet, ap);
  const double use_fee = f::round_to(fee * closed_coins / open_sheet, ap);
  trade = f::round_to(trade - use_trade, ap);
  amount = f::round_to(amount - use_amount, ap);
  fee = f::round_to(fee - use_fee, ap);
  sheet = f::round_to(sheet - use_sheet, places);
  double show_amount = f::round_to(amount + fee, ap);
  double show_trade = f::round_to(show_amount * price, ap);
  if (sheet <= 0 || amount <= 0) {
    // All of it sold: the book is empty, written as whole zeros.
    for (const char* key : {"trade", "amount", "fee", "sheet", "showCost", "showAmount"}) secondary_conf[key] = "0";
  } else {
    f::write(secondary_conf, "trade", trade);
    f::write(secondary_conf, "amount", amount);
    f::write(secondary_conf, "fee", fee);
    f::write(secondary_conf, "sheet", sheet);
    f::write(secondary_conf, "showCost", show_trade);
    f::write(secondary_conf, "showAmount", show_amount);
  }
  f::add_close_totals(secondary_conf, secondary_response, ap, f::price_places(secondary_order, ap));
}

asio::awaitable<void> PositiveSpotFuture::high_close_finish(OrderPtr, Json& primary_conf,
                                                                OrderPtr secondary_order, Json& secondary_conf, Json,
                                                                Json secondary_response, bool is_last) {
  const auto self = arbitrage_base::self_of(*this);
  bool recount = true;
  if (is_last && f::read(primary_conf, "sheet") == 0) {
    for (const char* key : {"trade", "amount", "fee", "sheet", "showCost", "showAmount", "closeAmount", "closeTrade",
                            "closePrice"}) {
      secondary_conf[key] = "0";
    }
    if (clears_first_leg_book()) {
      for (const char* key : {"trade", "amount", "sheet", "showCost", "showAmount"}) primary_conf[key] = "0";
    }
    for (const char* key : {"closeAmount", "closeTrade", "closePrice"}) primary_conf[key] = "0";
    recount = false;
  }
  if (recount) {
    if (!secondary_response.is_null()) co_await recount_spot_fee(secondary_order, secondary_conf, secondary_response);
    show_spot(secondary_conf);
  }
  settle_used_trade(primary_conf, secondary_conf);
}

// ---- shared steps ----

asio::awaitable<void> PositiveSpotFuture::recount_spot_fee(const OrderPtr& secondary_order, Json& secondary_conf,
                                                               const Json& response) {
  const Json order_list = response.is_object() ? response.value("order_list", Json::array()) : Json::array();
  // A missing fee is written back as it was read: the whole zero.
  const bool had_fee = secondary_conf.is_object() && secondary_conf.contains("fee") &&
                       f::number(secondary_conf["fee"]).has_value();
  double fee = f::read(secondary_conf, "fee");
  bool summed = false;
  if (order_list.is_array()) {
    for (const Json& entry : order_list) {
      const model::order_model::Order order = model::order_model::Order::from_json(entry.value("order", Json()));
      const Json details = co_await secondary_order->cal_order_by_trade(order, entry.value("price", Json()));
      fee = f::round_to(fee + f::read(details, "coin"), asset_precision);
      summed = true;
    }
  }
  if (had_fee || summed) {
    f::write(secondary_conf, "fee", fee);
  } else {
    secondary_conf["fee"] = "0";
  }
}

void PositiveSpotFuture::show_spot(Json& secondary_conf) const {
  const double amount = f::read(secondary_conf, "amount");
  const double price = f::read(secondary_conf, "price");
  const double fee = f::read(secondary_conf, "fee");
  const double show_amount = f::round_to(amount + fee, asset_precision);
  const double show_trade = f::round_to(show_amount * price, asset_precision);
  f::write(secondary_conf, "showCost", show_trade);
  f::write(secondary_conf, "showAmount", show_amount);
}

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future
