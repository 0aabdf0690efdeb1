// The futures market's policy of the DCA body.
#include "dao_v2/strategy/dca/usd_future_dca.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "dao_v2/common/base_conf.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/dca/dca_conf_reading.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::usd_future_dca {

namespace nu = lib::number_util;
using dca_body::profit_support::figure;
using lib::decimal_util::Value;

namespace {


// The fee of a fill in the quote currency: its own, or a third asset's at its quote value.
double quote_fee(const Json& fill) {
  const double currency_fee = figure(fill, "currency");
  if (currency_fee != 0 || figure(fill, "other") == 0) return currency_fee;
  return figure(fill, "cal_currency");
}

bool is_v1(const DcaBody& dca) { return dca.version != "v2"; }

// The entries of a futures round record name the quantity and its unit too,
// each kind in its own order.
using dca_body::profit_support::leg_value;
using dca_body::profit_support::RoundLeg;
using LegRow = runtime::rows::Row<RoundLeg>;
constexpr LegRow PRICE{"price", leg_value<&RoundLeg::price>};
constexpr LegRow AMOUNT{"amount", leg_value<&RoundLeg::amount>};
constexpr LegRow TRADE{"trade", leg_value<&RoundLeg::trade>};
constexpr LegRow FEE{"fee", leg_value<&RoundLeg::fee>};
constexpr LegRow FEE_UNIT{"feeUnit", leg_value<&RoundLeg::fee_unit>};
constexpr LegRow SIDE{"side", leg_value<&RoundLeg::side>};
constexpr LegRow OP{"op", leg_value<&RoundLeg::op>};
constexpr LegRow TIME{"time", leg_value<&RoundLeg::time>};
constexpr LegRow SHEET{"sheet", leg_value<&RoundLeg::sheet>};
constexpr LegRow IS_CONT{"is_cont", leg_value<&RoundLeg::is_cont>};
constexpr LegRow SHEET_UNIT{"sheetUnit", leg_value<&RoundLeg::sheet_unit>};
constexpr LegRow FIRST_ROWS[] = {IS_CONT, SHEET_UNIT, PRICE, SHEET, AMOUNT, TRADE, FEE, FEE_UNIT, SIDE, OP, TIME};
constexpr LegRow DCA_ROWS[] = {PRICE, IS_CONT, SHEET_UNIT, SHEET, AMOUNT, TRADE, FEE, FEE_UNIT, OP, TIME, SIDE};
constexpr LegRow CLOSE_ROWS[] = {PRICE, AMOUNT, SHEET, IS_CONT, SHEET_UNIT, TRADE, FEE, FEE_UNIT, SIDE, OP, TIME};

// A leverage the sizing and the stop-loss can divide by and multiply with.
double checked_leverage(const Json& params) {
  const std::optional<double> leverage = dca_conf_reading::number_of(params, "leverage");
  if (leverage && !(std::isfinite(*leverage) && *leverage > 0)) DcaBody::param_error("leverage");
  return leverage.value_or(1);
}

}  // namespace

UsdFutureDCA::UsdFutureDCA(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : DcaBody(std::make_unique<FuturesPolicy>(), std::move(params_), std::move(master_), std::move(strategy_id_)) {}

void FuturesPolicy::read_params(DcaBody& dca) {
  total_fee = dca_conf_reading::number_of(dca.params, "totalFee").value_or(0);
  leverage = checked_leverage(dca.params);
  const Json side = dca.params.value("sideType", Json());
  if (side != "long" && side != "short") DcaBody::param_error("sideType");
  dca.side_type = side.get<std::string>();
}

void FuturesPolicy::check_reset(const DcaBody&, const Json& params) const {
  // A reset never changes the leverage, but one that names a leverage the
  // strategy could not have started with is refused as a whole.
  checked_leverage(params);
}

void FuturesPolicy::put_status(const DcaBody& dca, Json& record) const {
  record["sideType"] = dca.side_type;
  record["totalFee"] = total_fee;
  record["leverage"] = leverage;
}

double FuturesPolicy::order_value(const DcaBody& dca, double amount) const {
  if (is_v1(dca)) return amount;
  return nu::plain_round(amount * leverage, dca.asset_precision);
}

double FuturesPolicy::loss_distance(const DcaBody& dca, double loss_ratio) const {
  if (!is_v1(dca)) return loss_ratio;
  return nu::plain_round(loss_ratio / leverage, dca.ratio_precision);
}

asio::awaitable<bool> FuturesPolicy::first_order_waits(DcaBody&, double) { co_return false; }

namespace {

// The first order's size: its value at the last price, rounded down.
double first_sheet(const DcaBody& dca, double open_trade) {
  const int price_precision = static_cast<int>(dca.one_order->price_precision.value_or(0));
  const double open_price = nu::plain_round(dca.last_ticker_price.value_or(0), price_precision);
  if (!(open_price > 0)) return 0;
  const Value sheet = dca.one_order->cal_sheet(Value(open_price), nullptr, Value(open_trade), true);
  return sheet.is_absent() ? 0 : sheet.to_double();
}

}  // namespace

asio::awaitable<std::optional<Placement>> FuturesPolicy::place_first(DcaBody& dca, const Json& order_price,
                                                                     double open_trade) {
  const auto self = dca.shared_from_this();
  const double sheet = first_sheet(dca, open_trade);
  const int price_precision = static_cast<int>(dca.one_order->price_precision.value_or(0));
  const double open_price = nu::plain_round(dca.last_ticker_price.value_or(0), price_precision);
  const Value max_free = co_await dca.one_order->get_max_free_sheet(Value(open_price), dca.is_long(), false, true,
                                                                    nullptr, true);
  // The order waits for free margin rather than failing on it.
  if (!max_free.is_absent() && sheet > max_free.to_double()) co_return std::nullopt;
  const Json amount(sheet);
  Placement answer;
  if (dca.is_long()) {
    answer = co_await dca.one_order->market_open_long_return_code(order_price, amount, nullptr, false, false, true);
  } else {
    answer = co_await dca.one_order->market_open_short_return_code(order_price, amount, nullptr, false, false, true);
  }
  co_return answer;
}

Json FuturesPolicy::first_order_record(const DcaBody& dca, double open_trade, double) const {
  return Json{{"trade_type", "future"},
              {"identifier", dca.identifier},
              {"signal_type", dca.signal_type},
              {"strategy_id", dca.strategy_id},
              {"order_type", dca.side_type},
              {"usdt_amount", open_trade},
              {"coin_amount", first_sheet(dca, open_trade)},
              {"time", std::to_string(dca.core.clocks.wall_seconds())},
              {"status", "success"},
              {"group_id", dca.open_index},
              {"coin", dca.coin_type}};
}

std::string FuturesPolicy::first_order_line(const DcaBody& dca, double, double open_trade) const {
  const char* line = dca.is_long() ? "%s 初始单，市价开多 %s" : "%s 初始单，市价开空 %s";
  return lib::pyformat(line, dca.log_data(), open_trade);
}

std::string FuturesPolicy::first_order_failure_line() const { return "%s 初始单 市价开仓失败 %s"; }

// The margin is the exchange's to check: an order it does not cover is refused.
asio::awaitable<void> FuturesPolicy::check_funds(DcaBody&) { co_return; }

std::string FuturesPolicy::open_unit(const DcaBody& dca) const {
  return dao_v2::common::base_conf::upper_text(dca.one_order->balance_key.value_or(""));
}

void FuturesPolicy::put_leg(const DcaBody& dca, Json& entry, const RoundLeg& leg,
                            dca_body::profit_support::LegKind kind) const {
  RoundLeg shown = leg;
  shown.is_cont = dca.one_order->is_cont;
  // The exchange's position unit, or else the coin.
  shown.sheet_unit = dca.one_order->pos_unit.value_or(
      dao_v2::common::base_conf::upper_text(dca.one_order->coin_name.value_or("")));
  switch (kind) {
    case dca_body::profit_support::LegKind::first:
      runtime::rows::put(entry, shown, FIRST_ROWS);
      break;
    case dca_body::profit_support::LegKind::dca:
      runtime::rows::put(entry, shown, DCA_ROWS);
      break;
    case dca_body::profit_support::LegKind::close:
      runtime::rows::put(entry, shown, CLOSE_ROWS);
      break;
  }
}

market_policy::OpenFee FuturesPolicy::book_open_fee(DcaBody& dca, const Json& fill) {
  const double fee = quote_fee(fill);
  total_fee = nu::plain_round(total_fee + fee, dca.asset_precision);
  return {fee, 0, false};
}

double FuturesPolicy::book_close_fee(DcaBody& dca, const Json& fill, double share, bool closes_all) {
  const int ap = dca.asset_precision;
  const double open_fee = closes_all ? total_fee : nu::plain_round(total_fee * share, ap);
  total_fee = closes_all ? 0 : nu::plain_round(total_fee - open_fee, ap);
  return nu::plain_round(quote_fee(fill) + open_fee, ap);
}

asio::awaitable<Closable> FuturesPolicy::closable(DcaBody& dca) {
  const auto self = dca.shared_from_this();
  Closable found;
  found.two_way = co_await dca.one_order->check_position_mode_double();
  Json position;
  if (found.two_way && dca.is_long()) {
    position = co_await dca.one_dao->get_long_free_position(false);
  } else if (found.two_way) {
    position = co_await dca.one_dao->get_short_free_position(false);
  } else if (dca.is_long()) {
    position = co_await dca.one_dao->get_long_total_position(true);
  } else {
    position = co_await dca.one_dao->get_short_total_position(true);
  }
  found.position = nu::get_number(position);
  co_return found;
}

asio::awaitable<std::optional<double>> FuturesPolicy::close_cap(DcaBody& dca, double, bool) {
  const auto self = dca.shared_from_this();
  const Closable found = co_await closable(dca);
  if (found.two_way) {
    // The rest of the side is held by another order: the close waits for it.
    if (found.position && *found.position < dca.total_sheet) {
      lib::log_util::info(lib::pyformat("%s 双向持仓模式下可用持仓不足 需要 %s, 剩余可用 %s", dca.log_data(),
                                        dca.total_sheet, *found.position),
                          true, false);
      co_return std::nullopt;
    }
    co_return dca.total_sheet;
  }
  // One-way: a close past the position would open the other side.
  if (!found.position || !(*found.position > 0)) {
    lib::log_util::info(lib::pyformat("%s 单向持仓模式下无可平持仓 需要 %s", dca.log_data(), dca.total_sheet), true,
                        false);
    co_return std::nullopt;
  }
  co_return std::min(dca.total_sheet, *found.position);
}

asio::awaitable<Placement> FuturesPolicy::place_close(DcaBody& dca, bool at_market, const Json& price, double sheet) {
  const auto self = dca.shared_from_this();
  const Json amount(sheet);
  auto& order = *dca.one_order;
  Placement answer;
  if (at_market && dca.is_long()) {
    answer = co_await order.market_close_long_no_reduce_only_return_code(price, amount, nullptr, false, false, true);
  } else if (at_market) {
    answer = co_await order.market_close_short_no_reduce_only_return_code(price, amount, nullptr, false, false, true);
  } else if (dca.is_long()) {
    answer = co_await order.taker_close_long_no_reduce_only_return_code(price, amount, false, false, true);
  } else {
    answer = co_await order.taker_close_short_no_reduce_only_return_code(price, amount, false, false, true);
  }
  co_return answer;
}

asio::awaitable<std::optional<double>> FuturesPolicy::exit_cap(DcaBody& dca, double plan, double) {
  const auto self = dca.shared_from_this();
  const Closable found = co_await closable(dca);
  if (!found.position) {
    if (found.two_way) co_return plan;
    // One-way without a fresh position: closing blind could open the other side.
    co_return std::nullopt;
  }
  if (!(*found.position > 0)) {
    lib::log_util::info(lib::pyformat("%s 无可平持仓，计划平仓 %s", dca.log_data(), plan), true, true);
    co_return std::nullopt;
  }
  co_return std::min(plan, *found.position);
}

}  // namespace dao_v2::strategy::dca::usd_future_dca
