// The futures follower's position totals: each open position marked to the
// market, the totals per pair, margin mode and side, and the strategy's
// floating profit.
#include <string>
#include <vector>

#include "dao_v2/strategy/follow/follow_dao.h"
#include "dao_v2/strategy/follow/futures_follow.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace book = futures_follow_book;
using lib::decimal_util::finite_double;
using lib::number_util::plain_round;

namespace {

Json new_group(const std::string& db_key, const std::string& margin_mode, const std::string& side) {
  Json group = Json::object();
  for (const char* key : {"left_sheet", "left_amount", "left_trade", "price", "margin", "float_profit"}) {
    group[key] = 0;
  }
  group["db_key"] = db_key;
  group["margin_mode"] = margin_mode;
  group["side"] = side;
  return group;
}

}  // namespace

asio::awaitable<void> FuturesFollow::get_total_position() { co_await position_totals(); }

asio::awaitable<Json> FuturesFollow::position_totals() {
  const int asset = master.asset_precision;
  double strategy_total = 0;
  Json totals = Json::object();
  std::vector<std::string> keys;
  for (const auto& [id, record] : position_list.items()) keys.push_back(id);
  for (const std::string& id : keys) {
    if (position(id) == nullptr) continue;
    const std::string db_key = book::text(*position(id), "db_key");
    const std::string margin_mode = book::text(*position(id), "margin_mode");
    const std::string side = book::text(*position(id), "side");
    OrderPtr one_order = co_await get_order(db_key, margin_mode);
    const std::string group_key = lib::pyformat("%s_%s_%s", db_key, margin_mode, side);
    if (!totals.contains(group_key)) totals[group_key] = new_group(db_key, margin_mode, side);
    const TickerPrices prices = co_await update_ticker(one_order);
    Json* record = position(id);
    if (record == nullptr) continue;
    const book::Places places = places_of(one_order);
    const double left_sheet =
        plain_round(book::figure(*record, "sheet") - book::figure(*record, "finish_sheet"), places.amount);
    const double left_trade =
        plain_round(book::figure(*record, "trade") - book::figure(*record, "use_trade"), asset);
    const double left_amount =
        plain_round(book::figure(*record, "amount") - book::figure(*record, "use_amount"), asset);
    const bool is_long = side == "bid";
    const book::Kind kind = kind_of(one_order);
    if (prices.last_price && kind != book::Kind::other) {
      // What the open part would fetch closed at the last price: its value (linear) or its coins (inverse).
      double now_trade = 0;
      double now_amount = 0;
      if (kind == book::Kind::linear) {
        now_trade = finite_double(one_order->cal_trade(*prices.last_price, left_sheet)).value_or(0);
      } else {
        now_amount = finite_double(one_order->cal_amount(*prices.last_price, left_sheet)).value_or(0);
      }
      (*record)["float_profit"] =
          book::result_of(kind, is_long, left_trade, now_trade, left_amount, now_amount, asset);
    }
    const double float_profit = book::figure(*record, "float_profit");
    // A coin-margined profit is in the coin: valued at the last price (the
    // average entry price without one) before it joins the quote total.
    double quote_profit = float_profit;
    if (kind == book::Kind::inverse) {
      quote_profit = float_profit * prices.last_price.value_or(book::figure(*record, "price"));
    }
    strategy_total = plain_round(strategy_total + quote_profit, asset);
    Json& group = totals[group_key];
    group["left_sheet"] = plain_round(left_sheet + book::figure(group, "left_sheet"), places.amount);
    group["left_amount"] = plain_round(left_amount + book::figure(group, "left_amount"), asset);
    group["left_trade"] = plain_round(left_trade + book::figure(group, "left_trade"), asset);
    if (book::figure(group, "left_amount") > 0) {
      group["price"] = plain_round(book::figure(group, "left_trade") / book::figure(group, "left_amount"),
                                   places.price);
    }
    group["margin"] = plain_round(book::figure(group, "margin") + book::figure(*record, "total_margin"), asset);
    group["float_profit"] = plain_round(book::figure(group, "float_profit") + float_profit, asset);
  }
  master.float_profit = strategy_total;
  co_return totals;
}

}  // namespace dao_v2::strategy::follow::futures_follow
