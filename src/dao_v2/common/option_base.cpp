// Contract sizing, balance and position checks, the largest size and the fill
// result of the option order object.
#include "dao_v2/common/option_base.h"

#include <stdexcept>
#include <utility>

#include "dao_v2/common/future_base.h"
#include "dao_v2/exchange/base.h"

namespace dao_v2::common::option_base {

namespace du = lib::decimal_util;

namespace {

Value value_of(const std::optional<double>& number) { return number ? Value(*number) : Value(); }

}  // namespace

OptionBase::OptionBase(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                       std::optional<std::string> api_key_id_, std::string request_origin_, Json isolated_,
                       std::optional<std::string> margin_coin_)
    : OrderBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {
  trade_type = "option";
}

// ---- configuration ---------------------------------------------------------

base_conf::PairConf OptionBase::parse_pair_conf(const Json& record, base_conf::PairConf current) const {
  base_conf::PairConf conf = OrderBase::parse_pair_conf(record, std::move(current));
  const future_base::ContractTerms terms = future_base::parse_contract_terms(record, asset_precision);
  if (terms.unit == conf.coin_key) {
    conf.balance_key = conf.currency_key;
    if (!conf.is_cont && !conf.pos_unit) conf.pos_unit = base_conf::upper_text(*conf.coin_key);
  } else if (record.contains("settlement_currency") && !record.at("settlement_currency").is_null()) {
    const Json& settlement = record.at("settlement_currency");
    if (!settlement.is_string()) throw std::invalid_argument("pair configuration settlement_currency is no text");
    conf.balance_key = dao_v2::exchange::base::lower_text(settlement.get<std::string>());
  }
  return conf;
}

void OptionBase::parse_conf() {
  // Read first, set last: a record without its terms changes nothing.
  std::optional<future_base::ContractTerms> terms;
  if (coin_conf) terms = future_base::parse_contract_terms(*coin_conf, asset_precision);
  OrderBase::parse_conf();
  if (!terms) return;
  contract_value = terms->contract_value;
  unit = std::move(terms->unit);
}

// ---- sizes -----------------------------------------------------------------

Value OptionBase::cal_sheet(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                            std::optional<int> precision) const {
  if (!is_coin_unit()) return cal_sheet_other(price, amount, trade, is_down, is_up, precision);
  if (!precision && amount_precision) precision = static_cast<int>(*amount_precision);
  const Value face = value_of(contract_value);
  if (!amount.is_absent()) return du::div_not_none(amount, face, precision, is_down, is_up, true);
  if (!trade.is_absent()) return du::div_not_none(trade, du::mul(price, face), precision, is_down, is_up, true);
  return Value();
}

Value OptionBase::cal_sheet_other(const Value&, const Value&, const Value&, bool, bool, std::optional<int>) const {
  return Value();
}

Value OptionBase::cal_trade(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                            bool is_down) const {
  if (!is_coin_unit()) return cal_trade_other(price, sheet, amount, is_up, is_down);
  if (!sheet.is_absent()) {
    return du::mul(du::mul(sheet, price), value_of(contract_value), asset_precision, is_down, is_up, true);
  }
  if (!amount.is_absent()) return du::mul(price, amount, asset_precision, is_down, is_up, true);
  return Value();
}

Value OptionBase::cal_use_balance(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                  bool is_down) const {
  if (is_coin_unit()) return cal_trade(price, sheet, amount, is_up, is_down);
  return cal_use_balance_other(price, sheet, amount, is_up, is_down);
}

Value OptionBase::cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                        bool is_down) const {
  return cal_trade(price, sheet, amount, is_up, is_down);
}

Value OptionBase::cal_trade_other(const Value&, const Value&, const Value&, bool, bool) const { return Value(); }

Value OptionBase::cal_amount(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                             bool is_down) const {
  if (!is_coin_unit()) return cal_amount_other(price, sheet, trade, is_up, is_down);
  if (!sheet.is_absent()) return du::mul(sheet, value_of(contract_value), asset_precision, is_down, is_up, true);
  if (!trade.is_absent()) return du::div_not_none(trade, price, asset_precision, is_down, is_up, true);
  return Value();
}

Value OptionBase::cal_amount_other(const Value&, const Value&, const Value&, bool, bool) const { return Value(); }

std::optional<std::string> OptionBase::get_balance_key() const { return balance_key; }

// ---- openings ------------------------------------------------------------------

asio::awaitable<void> OptionBase::check_open_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                          bool is_update_balance) {
  if (!is_coin_unit()) {
    co_await check_open_long_balance_other(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                           is_update_balance);
    co_return;
  }
  // The margin check of the contract classes: refused before any read when nothing can be valued.
  Value required = trade.is_absent() ? cal_trade(price, sheet, amount) : std::move(trade);
  co_await future_base::check_open_margin(*this, std::move(required), is_update_balance, balance_key);
}

asio::awaitable<void> OptionBase::check_open_long_balance_other(Value, Value, Value, Value, bool) { co_return; }

// As opening long, but the line names the quote currency in upper case.
asio::awaitable<void> OptionBase::check_open_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                           bool is_update_balance) {
  if (!is_coin_unit()) {
    co_await check_open_short_balance_other(std::move(price), std::move(sheet), std::move(amount), std::move(trade),
                                            is_update_balance);
    co_return;
  }
  // The margin check of the contract classes: refused before any read when nothing can be valued.
  Value required = trade.is_absent() ? cal_trade(price, sheet, amount) : std::move(trade);
  co_await future_base::check_open_margin(*this, std::move(required), is_update_balance, currency_name);
}

asio::awaitable<void> OptionBase::check_open_short_balance_other(Value, Value, Value, Value, bool) { co_return; }

// ---- closings --------------------------------------------------------------------

// The position check of the contract classes: the position is read first.
asio::awaitable<void> OptionBase::check_close_long_balance(Value price, Value sheet, Value amount, Value trade,
                                                           bool is_update_balance) {
  const auto reading = order_dao();
  co_await future_base::check_close_position(*this, std::move(price), std::move(sheet), std::move(amount),
                                             std::move(trade), reading->get_long_free_position(is_update_balance));
}

asio::awaitable<void> OptionBase::check_close_short_balance(Value price, Value sheet, Value amount, Value trade,
                                                            bool is_update_balance) {
  const auto reading = order_dao();
  co_await future_base::check_close_position(*this, std::move(price), std::move(sheet), std::move(amount),
                                             std::move(trade), reading->get_short_free_position(is_update_balance));
}

// ---- the largest size ---------------------------------------------------------------

asio::awaitable<Value> OptionBase::get_max_free_sheet(Value price, bool is_bid, bool is_close, bool is_update,
                                                      Json leverage_, bool) {
  if (is_close) {
    Value position = co_await future_base::free_close_position(*this, is_bid, is_update);
    co_return position;
  }
  // The margin figure, else (none, or not kept by the data-access class) the free balance.
  const Json free = co_await get_margin_free_balance(is_update);
  if (free.is_null()) co_return Value();
  Json used_leverage = std::move(leverage_);
  if (used_leverage.is_null()) used_leverage = leverage;
  const Value carried = du::mul(free, used_leverage, asset_precision, true, false, false);
  if (!is_coin_unit()) co_return Value();
  co_return cal_sheet(price, nullptr, carried, true);
}

// ---- fills -------------------------------------------------------------------

OrderFill OptionBase::cal_bid_order(const std::optional<Order>& order, Json price) {
  OrderFill fill = OrderBase::cal_bid_order(order, std::move(price));
  fill.rebate = 0;
  return fill;
}

OrderFill OptionBase::cal_ask_order(const std::optional<Order>& order, Json price) {
  return OptionBase::cal_bid_order(order, std::move(price));
}

}  // namespace dao_v2::common::option_base
