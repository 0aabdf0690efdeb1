// Contract sizing, the contract terms of the pair record and the fill result
// of the futures order object.
#include "dao_v2/common/future_base.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"

namespace dao_v2::common::future_base {

namespace du = lib::decimal_util;
namespace nu = lib::number_util;

namespace {

// Absent until the terms are known.
Value value_of(const std::optional<double>& number) { return number ? Value(*number) : Value(); }

}  // namespace

ContractTerms parse_contract_terms(const Json& record, int asset_precision) {
  if (!record.is_object() || !record.contains("contract_val")) {
    throw std::invalid_argument("pair configuration without contract_val");
  }
  if (!record.contains("unit")) throw std::invalid_argument("pair configuration without unit");
  const Json& raw_value = record.at("contract_val");
  std::optional<double> value;
  if (raw_value.is_number() || raw_value.is_string()) value = nu::get_number(raw_value);
  // A face value that is no finite number would size every order wrongly.
  if (!value || !std::isfinite(*value)) throw std::invalid_argument("pair configuration contract_val is no number");
  const Json& raw_unit = record.at("unit");
  if (!raw_unit.is_string()) throw std::invalid_argument("pair configuration unit is no text");
  return ContractTerms{nu::plain_round(*value, asset_precision),
                       dao_v2::exchange::base::lower_text(raw_unit.get<std::string>())};
}

FutureBase::FutureBase(std::weak_ptr<void> master_, Channel conn_dao_, std::string identifier_,
                       std::optional<std::string> api_key_id_, std::string request_origin_, Json isolated_,
                       std::optional<std::string> margin_coin_)
    : OrderBase(std::move(master_), std::move(conn_dao_), std::move(identifier_), std::move(api_key_id_),
                std::move(request_origin_), std::move(isolated_), std::move(margin_coin_)) {
  trade_type = "future";
  contract_value = std::nullopt;
  op_state = true;
}

// ---- configuration ---------------------------------------------------------

base_conf::PairConf FutureBase::parse_pair_conf(const Json& record, base_conf::PairConf current) const {
  base_conf::PairConf conf = OrderBase::parse_pair_conf(record, std::move(current));
  const ContractTerms terms = parse_contract_terms(record, asset_precision);
  if (terms.unit == conf.coin_key) {
    conf.balance_key = conf.currency_key;
  } else if (terms.unit == conf.currency_key) {
    conf.balance_key = conf.coin_key;
  } else if (record.contains("settlement_currency") && !record.at("settlement_currency").is_null()) {
    const Json& settlement = record.at("settlement_currency");
    if (!settlement.is_string()) throw std::invalid_argument("pair configuration settlement_currency is no text");
    conf.balance_key = dao_v2::exchange::base::lower_text(settlement.get<std::string>());
  }
  return conf;
}

void FutureBase::parse_conf() {
  // The terms are read first and set last: whatever fails on the way, the
  // face value and unit of the previous record stay beside its pair members.
  std::optional<ContractTerms> terms;
  if (coin_conf) terms = parse_contract_terms(*coin_conf, asset_precision);
  OrderBase::parse_conf();
  if (!terms) return;
  contract_value = terms->contract_value;
  unit = std::move(terms->unit);
}

// ---- sizes -----------------------------------------------------------------

Value FutureBase::cal_sheet(const Value& price, const Value& amount, const Value& trade, bool is_down, bool is_up,
                            std::optional<int> precision) const {
  // The hook of another unit gets the pair's places too.
  if (!precision && amount_precision) precision = static_cast<int>(*amount_precision);
  if (!is_coin_unit() && !is_currency_unit()) {
    return cal_sheet_other(price, amount, trade, is_down, is_up, precision);
  }
  const Value face = value_of(contract_value);
  if (is_coin_unit()) {
    if (!amount.is_absent()) return du::div_not_none(amount, face, precision, is_down, is_up, true);
    if (!trade.is_absent()) return du::div_not_none(trade, du::mul(price, face), precision, is_down, is_up, true);
    return Value();
  }
  if (!amount.is_absent()) return du::div_not_none(du::mul(price, amount), face, precision, is_down, is_up, true);
  if (!trade.is_absent()) return du::div_not_none(trade, face, precision, is_down, is_up, true);
  return Value();
}

Value FutureBase::cal_sheet_other(const Value&, const Value&, const Value&, bool, bool, std::optional<int>) const {
  return Value();
}

Value FutureBase::cal_trade(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                            bool is_down) const {
  const Value face = value_of(contract_value);
  if (is_coin_unit()) {
    if (!sheet.is_absent()) return du::mul(du::mul(sheet, price), face, asset_precision, is_down, is_up, true);
    if (!amount.is_absent()) return du::mul(price, amount, asset_precision, is_down, is_up, true);
    return Value();
  }
  if (is_currency_unit()) {
    if (!sheet.is_absent()) return du::mul(sheet, face, asset_precision, is_down, is_up, true);
    // Without an amount this is 0.0: a missing factor counts as 0.
    return du::mul(price, amount, asset_precision, is_down, is_up, true);
  }
  return cal_trade_other(price, sheet, amount, is_up, is_down);
}

Value FutureBase::cal_trade_other(const Value&, const Value&, const Value&, bool, bool) const { return Value(); }

Value FutureBase::cal_use_balance(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                  bool is_down) const {
  if (is_coin_unit()) return cal_trade(price, sheet, amount, is_up, is_down);
  // Inverse margin is counted in coin, from the sheets alone.
  if (is_currency_unit()) return cal_amount(price, sheet, nullptr, is_up, is_down);
  return cal_use_balance_other(price, sheet, amount, is_up, is_down);
}

Value FutureBase::cal_use_balance_other(const Value& price, const Value& sheet, const Value& amount, bool is_up,
                                        bool is_down) const {
  return cal_trade(price, sheet, amount, is_up, is_down);
}

Value FutureBase::cal_amount(const Value& price, const Value& sheet, const Value& trade, bool is_up,
                             bool is_down) const {
  if (!is_coin_unit() && !is_currency_unit()) return cal_amount_other(price, sheet, trade, is_up, is_down);
  const Value face = value_of(contract_value);
  if (!sheet.is_absent()) {
    if (is_coin_unit()) return du::mul(sheet, face, asset_precision, is_down, is_up, true);
    return du::div_not_none(du::mul(sheet, face), price, asset_precision, is_down, is_up, true);
  }
  if (!trade.is_absent()) return du::div_not_none(trade, price, asset_precision, is_down, is_up, true);
  return Value();
}

Value FutureBase::cal_amount_other(const Value&, const Value&, const Value&, bool, bool) const { return Value(); }

std::optional<std::string> FutureBase::get_balance_key() const { return balance_key; }

// ---- fills -------------------------------------------------------------------

// The order object's fill with this class's conversions; a contract fill
// reports no rebate, whatever the record says.
OrderFill FutureBase::cal_bid_order(const std::optional<Order>& order, Json price) {
  OrderFill fill = OrderBase::cal_bid_order(order, std::move(price));
  fill.rebate = 0;
  return fill;
}

OrderFill FutureBase::cal_ask_order(const std::optional<Order>& order, Json price) {
  return FutureBase::cal_bid_order(order, std::move(price));
}

}  // namespace dao_v2::common::future_base
