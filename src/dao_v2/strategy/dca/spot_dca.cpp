// The spot market's policy of the DCA body.
#include "dao_v2/strategy/dca/spot_dca.h"

#include <memory>
#include <utility>

#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/dca/dca_conf_reading.h"
#include "dao_v2/strategy/runtime/rows.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::spot_dca {

namespace nu = lib::number_util;
using dca_body::profit_support::figure;
using lib::decimal_util::Value;

namespace {

std::optional<double> number_of(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}


// What the spot market adds to the base's status record.
constexpr runtime::rows::Row<DcaBody> SPOT_STATUS_ROWS[] = {
    {"totalCoinFee", runtime::rows::value<DcaBody, &DcaBody::total_coin_fee>},
    {"totalCurrencyFee", runtime::rows::value<DcaBody, &DcaBody::total_currency_fee>},
};

}  // namespace

SpotDCA::SpotDCA(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : DcaBody(std::make_unique<SpotPolicy>(), std::move(params_), std::move(master_), std::move(strategy_id_)) {}

void SpotPolicy::read_params(DcaBody& dca) {
  dca.total_currency_fee = dca_conf_reading::number_of(dca.params, "totalCurrencyFee").value_or(0);
  dca.total_coin_fee = dca_conf_reading::number_of(dca.params, "totalCoinFee").value_or(0);
}

void SpotPolicy::put_status(const DcaBody& dca, Json& record) const {
  runtime::rows::put(record, dca, SPOT_STATUS_ROWS);
}

double SpotPolicy::order_value(const DcaBody&, double amount) const { return amount; }

double SpotPolicy::loss_distance(const DcaBody&, double loss_ratio) const { return loss_ratio; }

asio::awaitable<bool> SpotPolicy::first_order_waits(DcaBody& dca, double amount) {
  const auto self = dca.shared_from_this();
  const Json currency_free = co_await dca.one_dao->get_currency_free_balance(true);
  const std::optional<double> now_currency = nu::get_number(currency_free);
  if (!now_currency || *now_currency >= amount) co_return false;
  // Waiting is right (the money may come), waiting in silence is not: the
  // host hears of the shortfall, at most once per alert interval.
  const std::int64_t alert_now = co_await dca.get_now_time();
  if (!dca.currency_balance_alter || alert_now - dca.currency_balance_alter_time >= dca.alter_interval) {
    dca.currency_balance_alter = true;
    dca.currency_balance_alter_time = alert_now;
    const std::string currency = dca.one_order->currency_name.value_or("");
    co_await dca.send_balance_not_enough_warn(amount - *now_currency, currency, "currency");
  }
  co_return true;
}

asio::awaitable<std::optional<Placement>> SpotPolicy::place_first(DcaBody& dca, const Json& order_price,
                                                                  double open_trade) {
  const auto self = dca.shared_from_this();
  const Json trade_json(open_trade);
  Placement answer =
      co_await dca.one_order->market_open_long_return_code(order_price, nullptr, trade_json, false, false, true);
  co_return answer;
}

Json SpotPolicy::first_order_record(const DcaBody& dca, double open_trade, double order_price) const {
  const int amount_precision = static_cast<int>(dca.one_order->amount_precision.value_or(0));
  const double coin_amount = order_price > 0 ? nu::plain_round(open_trade / order_price, amount_precision) : 0.0;
  return Json{{"identifier", dca.identifier},
              {"signal_type", dca.signal_type},
              {"strategy_id", dca.strategy_id},
              {"order_type", "long"},
              {"usdt_amount", open_trade},
              {"coin_amount", coin_amount},
              {"time", std::to_string(dca.core.clocks.wall_seconds())},
              {"status", "success"},
              {"group_id", dca.open_index},
              {"trade_type", "spot"},
              {"coin", dca.coin_type}};
}

std::string SpotPolicy::first_order_line(const DcaBody& dca, double amount, double) const {
  return lib::pyformat("%s 初始单 市价买入 %s", dca.log_data(), amount);
}

std::string SpotPolicy::first_order_failure_line() const { return "%s 初始单 市价买入失败 %s"; }

asio::awaitable<void> SpotPolicy::check_funds(DcaBody& dca) {
  const auto self = dca.shared_from_this();
  co_await dca.sync_balance();
}

std::string SpotPolicy::open_unit(const DcaBody& dca) const { return dca.one_order->currency_name.value_or(""); }

// Every entry of a spot round has the same keys.
void SpotPolicy::put_leg(const DcaBody&, Json& entry, const dca_body::profit_support::RoundLeg& leg,
                         dca_body::profit_support::LegKind) const {
  runtime::rows::put(entry, leg, dca_body::profit_support::ROUND_LEG_ROWS);
}

market_policy::OpenFee SpotPolicy::book_open_fee(DcaBody& dca, const Json& fill) {
  const double coin_fee = figure(fill, "coin");
  const double currency_fee = figure(fill, "currency");
  double booked_fee = currency_fee;
  if (coin_fee != 0 || currency_fee != 0) {
    // A fee in the coin lowers the holding.
    dca.total_coin_fee = nu::plain_round(dca.total_coin_fee + coin_fee, dca.asset_precision);
  } else if (figure(fill, "other") != 0) {
    // A fee in a third asset counts at its quote value.
    booked_fee = figure(fill, "cal_currency");
  }
  return {booked_fee, booked_fee};
}

double SpotPolicy::book_close_fee(DcaBody& dca, const Json& fill, double, bool closes_all) {
  if (closes_all) dca.total_currency_fee = 0;
  const double coin_fee = figure(fill, "coin");
  const double currency_fee = figure(fill, "currency");
  if (coin_fee != 0 || currency_fee != 0) {
    dca.total_coin_fee = nu::plain_round(dca.total_coin_fee + coin_fee, dca.asset_precision);
    return currency_fee;
  }
  if (figure(fill, "other") != 0) return figure(fill, "cal_currency");
  return 0;
}

asio::awaitable<std::optional<double>> SpotPolicy::close_cap(DcaBody& dca, double price, bool refresh) {
  const auto self = dca.shared_from_this();
  const int ap = dca.asset_precision;
  const int price_precision = static_cast<int>(dca.one_order->price_precision.value_or(0));
  const Value max_free = co_await dca.one_order->get_max_free_sheet(Value(price), false, true, refresh);
  const std::optional<double> max_open_sheet = number_of(max_free);
  const double real_amount = nu::plain_round(dca.total_amount + dca.total_coin_fee, ap);
  if (max_open_sheet && *max_open_sheet < real_amount) {
    co_await dca.update_price_data();
    const std::optional<double> min_sheet =
        number_of(dca.one_order->get_min_sheet(Value(dca.last_ticker_price.value_or(0)), false));
    const double diff_sheet = nu::plain_round(*max_open_sheet - real_amount, ap);
    if (!min_sheet || -diff_sheet > *min_sheet) co_return std::nullopt;
    // Short by at most one minimum order: the holding is taken as the account shows it.
    lib::log_util::info(lib::pyformat("%s 持仓币种出现偏差，当前账户可用余额 %s，持仓可用 %s", dca.log_data(),
                                      *max_open_sheet, real_amount),
                        true, true);
    dca.total_amount = nu::plain_round(dca.total_amount + diff_sheet, ap);
    const double corrected_average = nu::plain_round(dca.total_trade / dca.total_amount, price_precision);
    const double now_total_amount = nu::plain_round(dca.total_amount + dca.total_coin_fee, ap);
    dca.total_sheet =
        number_of(dca.one_order->cal_sheet(Value(corrected_average), Value(now_total_amount), nullptr, true))
            .value_or(0);
    lib::log_util::info(lib::pyformat("%s 更正后持仓 %s", dca.log_data(), now_total_amount), true, true);
  }
  const Json coin_free = co_await dca.one_dao->get_coin_free_balance(false);
  const std::optional<double> coin_free_balance = nu::get_number(coin_free);
  if (coin_free_balance && *coin_free_balance < dca.total_sheet) {
    lib::log_util::info(
        lib::pyformat("%s %s", dca.log_data(),
                      lib::pyformat("现货余额不足，无法卖出 需要 %s, 剩余可用 %s", dca.total_sheet, *coin_free_balance)),
        true, true);
    co_return std::nullopt;
  }
  co_return dca.total_sheet;
}

asio::awaitable<Placement> SpotPolicy::place_close(DcaBody& dca, bool at_market, const Json& price, double sheet) {
  const auto self = dca.shared_from_this();
  const Json amount(sheet);
  Placement answer;
  if (at_market) {
    answer = co_await dca.one_dao->market_close_long_return_code(price, amount, nullptr, false, false, true);
  } else {
    answer = co_await dca.one_dao->taker_close_long_return_code(price, amount, false, false, true);
  }
  co_return answer;
}

asio::awaitable<std::optional<double>> SpotPolicy::exit_cap(DcaBody& dca, double plan, double average) {
  const auto self = dca.shared_from_this();
  const Json free_json = co_await dca.one_dao->get_coin_free_balance(true);
  const std::optional<double> free_coin = nu::get_number(free_json);
  const std::optional<double> min_sheet = lib::decimal_util::finite_double(dca.one_order->get_min_sheet(average, false));
  if (!free_coin || !min_sheet) co_return plan;
  const double diff = nu::plain_round(*free_coin - plan, dca.asset_precision);
  if (diff >= 0) co_return plan;
  // Short by less than one minimum order: the rounding's, so what is free goes.
  if (nu::plain_round(diff + *min_sheet, dca.asset_precision) >= 0) co_return *free_coin;
  lib::log_util::info(lib::pyformat("%s 可用数量不足，无法进行卖出操作，计划卖出 %s，当前可用 %s", dca.log_data(),
                                    plan, *free_coin),
                      true, true);
  co_return std::nullopt;
}

}  // namespace dao_v2::strategy::dca::spot_dca
