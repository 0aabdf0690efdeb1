// The reverse USDT-margined arbitrage's asset set-up, its fill bookings and
// the move of USDT between the spot and the contract wallets of one account.
#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"

#include <cmath>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/arbitrage/positive_spot_future_figures.h"
#include "dao_v2/strategy/common/one_click/one_click_accounts.h"
#include "dao_v2/strategy/hand_offs.h"
#include "lib/log_util.h"
#include "model/order_model.h"

namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt {

namespace f = positive_spot_future::figures;
namespace money = common::one_click_accounts;

namespace {

bool filled(const Json& response) { return response.is_object() && f::read(response, "sheet") > 0; }


}  // namespace

asio::awaitable<void> ReverseSpotFutureUsdt::_init_currency() {
  if (primary_order->trade_type == "spot") {
    primary_config["currency"] = arbitrage_base::number_text(total_trade);
    secondary_config["currency"] = "0";
  } else if (secondary_order->trade_type == "spot") {
    primary_config["currency"] = "0";
    secondary_config["currency"] = arbitrage_base::number_text(total_trade);
  }
  if (primary_order->market_type == secondary_order->market_type &&
      primary_order->api_key_id == secondary_order->api_key_id) {
    is_transfer = true;
  }
  co_return;
}

// ---- the wallet move ----

asio::awaitable<ReverseSpotFutureUsdt::Move> ReverseSpotFutureUsdt::move_usdt(const OrderPtr& spot_order,
                                                                              const OrderPtr& contract_order,
                                                                              bool to_contract, double amount) {
  const auto self = arbitrage_base::self_of(*this);
  // The spot wallet's total confirms a move once it changed by the whole
  // amount at the asset's precision; it tells whether a call lost on the way
  // moved the funds, so a lost answer is only a failed try.
  money::MoveRules rules;
  rules.attempts = TRANSFER_ATTEMPTS;
  rules.pause = transfer_pause;
  rules.reading = money::Reading::spot_quote_total;
  rules.whole_at_places = asset_precision;
  rules.lost = money::LostAnswer::tried_again;
  const money::MoveRun run{core, &spot_order->is_stopping};
  const money::Moved moved = co_await money::move_between_wallets(
      run, spot_order, contract_order, to_contract, spot_order->currency_key.value_or(""), amount, std::nullopt, rules);
  // Stopped: the round's other leg still follows, as a stop asks no new move.
  if (moved.confirmed || moved.stopped) co_return Move::done;
  co_return Move::unknown;
}

// ---- opening fills ----

asio::awaitable<void> ReverseSpotFutureUsdt::primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                                      Json primary_response) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  const double trade = f::round_to(f::read(primary_conf, "trade") + f::read(primary_response, "use"), ap);
  const double amount = f::round_to(f::read(primary_conf, "amount") + f::read(primary_response, "amount"), ap);
  const double sheet = f::round_to(f::read(primary_conf, "sheet") + f::read(primary_response, "sheet"),
                                   f::amount_places(primary_order, ap));
  double price = f::read(primary_conf, "price");
  if (amount > 0) {
    price = f::round_to(trade / amount, f::price_places(primary_order, ap));
    f::write(primary_conf, "price", price);
  }
  f::write(primary_conf, "trade", trade);
  f::write(primary_conf, "amount", amount);
  f::write(primary_conf, "sheet", sheet);
  show_spot(primary_conf);
}

asio::awaitable<void> ReverseSpotFutureUsdt::secondary_open_high_finish(OrderPtr secondary_order,
                                                                        Json& secondary_conf,
                                                                        Json secondary_response) {
  if (!filled(secondary_response)) co_return;
  const int ap = asset_precision;
  const double trade = f::round_to(f::read(secondary_conf, "trade") + f::read(secondary_response, "use"), ap);
  const double amount = f::round_to(f::read(secondary_conf, "amount") + f::read(secondary_response, "amount"), ap);
  const double sheet = f::round_to(f::read(secondary_conf, "sheet") + f::read(secondary_response, "sheet"), ap);
  if (amount > 0) f::write(secondary_conf, "price", f::round_to(trade / amount, f::price_places(secondary_order, ap)));
  f::write(secondary_conf, "trade", trade);
  f::write(secondary_conf, "amount", amount);
  f::write(secondary_conf, "sheet", sheet);
  f::write(secondary_conf, "showCost", trade);
  f::write(secondary_conf, "showAmount", amount);
}

asio::awaitable<void> ReverseSpotFutureUsdt::high_open_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr,
                                                              Json& secondary_conf, Json primary_response, Json) {
  const auto self = arbitrage_base::self_of(*this);
  lib::log_util::info("同步订单数据");
  co_await recount_spot_fee(primary_order, primary_conf, primary_response);
  show_spot(primary_conf);
  settle_used_trade(primary_conf, secondary_conf);
  hand_offs::send_info(*this);
}

// ---- closing fills ----

asio::awaitable<void> ReverseSpotFutureUsdt::primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                                       Json primary_response, double secondary_profit) {
  if (!filled(primary_response)) co_return;
  const int ap = asset_precision;
  double trade = f::read(primary_conf, "trade");
  double amount = f::read(primary_conf, "amount");
  double sheet = f::read(primary_conf, "sheet");
  double fee = f::read(primary_conf, "fee");
  const double open_trade = f::floored(trade + fee, ap);
  // Nothing is written when no open value is booked to share out.
  if (open_trade == 0) throw std::domain_error("buying back coins with none booked");
  const double used = f::floored(f::read(primary_response, "use") - secondary_profit, ap);
  const auto share = [&](double figure) { return f::round_to(figure * used / open_trade, ap); };
  const double use_trade = share(trade);
  const double use_sheet = share(sheet);
  const double use_amount = share(amount);
  const double use_fee = share(fee);
  trade = f::round_to(trade - use_trade, ap);
  amount = f::round_to(amount - use_amount, ap);
  sheet = f::round_to(sheet - use_sheet, f::amount_places(primary_order, ap));
  fee = f::round_to(fee - use_fee, ap);
  const double show_cost = f::round_to(trade + fee, ap);
  const double price = f::read(primary_conf, "price");
  const double show_amount = price > 0 ? f::floored(show_cost / price, ap) : 0;
  if (amount <= 0 || sheet <= 0) {
    for (const char* key : {"amount", "trade", "fee", "sheet"}) primary_conf[key] = 0;
  } else {
    f::write(primary_conf, "amount", amount);
    f::write(primary_conf, "trade", trade);
    f::write(primary_conf, "fee", fee);
    f::write(primary_conf, "sheet", sheet);
  }
  f::write(primary_conf, "showCost", show_cost);
  f::write(primary_conf, "showAmount", show_amount);
  f::add_close_totals(primary_conf, primary_response, ap, f::price_places(primary_order, ap));
}

asio::awaitable<void> ReverseSpotFutureUsdt::secondary_close_high_finish(OrderPtr secondary_order,
                                                                         Json& secondary_conf,
                                                                         Json secondary_response, double) {
  if (!filled(secondary_response)) co_return;
  const int ap = asset_precision;
  double trade = f::read(secondary_conf, "trade");
  double amount = f::read(secondary_conf, "amount");
  double sheet = f::read(secondary_conf, "sheet");
  if (sheet == 0) throw std::domain_error("closing contracts with none booked");
  const double closed = f::read(secondary_response, "sheet");
  trade = f::round_to(trade - f::round_to(trade * closed / sheet, ap), ap);
  amount = f::round_to(amount - f::round_to(amount * closed / sheet, ap), ap);
  sheet = f::round_to(sheet - closed, f::amount_places(secondary_order, ap));
  f::write(secondary_conf, "trade", trade);
  f::write(secondary_conf, "amount", amount);
  f::write(secondary_conf, "sheet", sheet);
  f::write(secondary_conf, "showCost", trade);
  f::write(secondary_conf, "showAmount", amount);
  f::add_close_totals(secondary_conf, secondary_response, ap, f::price_places(secondary_order, ap));
}

asio::awaitable<void> ReverseSpotFutureUsdt::high_close_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr,
                                                               Json& secondary_conf, Json primary_response, Json,
                                                               bool is_last) {
  const auto self = arbitrage_base::self_of(*this);
  if (is_last && f::read(secondary_conf, "sheet") == 0) {
    for (const char* key : {"trade", "amount", "fee", "sheet", "showCost", "showAmount", "closeAmount", "closeTrade",
                            "closePrice"}) {
      primary_conf[key] = "0";
    }
    for (const char* key : {"closeAmount", "closeTrade", "closePrice"}) secondary_conf[key] = "0";
  } else {
    if (!primary_response.is_null()) co_await recount_spot_fee(primary_order, primary_conf, primary_response);
    show_spot(primary_conf);
  }
  settle_used_trade(primary_conf, secondary_conf);
  hand_offs::send_info(*this);
}

// ---- shared steps ----

asio::awaitable<void> ReverseSpotFutureUsdt::recount_spot_fee(const OrderPtr& spot_order, Json& spot_conf,
                                                              const Json& response) {
  const Json order_list = response.is_object() ? response.value("order_list", Json::array()) : Json::array();
  double fee = f::read(spot_conf, "fee");
  if (order_list.is_array()) {
    for (const Json& entry : order_list) {
      const model::order_model::Order order = model::order_model::Order::from_json(entry.value("order", Json()));
      const Json details = co_await spot_order->cal_order_by_trade(order, entry.value("price", Json()));
      fee = f::round_to(fee + f::read(details, "currency"), asset_precision);
    }
  }
  f::write(spot_conf, "fee", fee);
}

void ReverseSpotFutureUsdt::show_spot(Json& spot_conf) const {
  const double show_cost = f::round_to(f::read(spot_conf, "trade") + f::read(spot_conf, "fee"), asset_precision);
  const double price = f::read(spot_conf, "price");
  f::write(spot_conf, "showCost", show_cost);
  f::write(spot_conf, "showAmount", price > 0 ? f::floored(show_cost / price, asset_precision) : 0);
}

void ReverseSpotFutureUsdt::settle_used_trade(const Json& spot_conf, const Json&) {
  used_trade = f::read(spot_conf, "amount");
}

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt
