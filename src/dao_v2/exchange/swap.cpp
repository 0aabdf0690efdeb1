#include "dao_v2/exchange/swap.h"

#include <cmath>
#include <utility>

#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::swap {

std::string unit_text(const Json& unit) {
  if (unit.is_null()) return {};
  return base::lower_text(unit.is_string() ? unit.get<std::string>() : lib::value_text::str(unit));
}

std::optional<double> contract_value_of(const Json& contract_val) {
  const double value = lib::number_util::get_number(contract_val, 0.0).value_or(0.0);
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return lib::number_util::plain_round(value, 8);
}

bool parse_contract_conf(base::BaseDao& dao, std::optional<std::string>& unit,
                         std::optional<double>& contract_value, Json& underlying, const Json& conf) {
  const Json settlement = conf.contains("settlement_currency") ? conf["settlement_currency"] : Json(nullptr);
  dao.trade_type = base::conf_optional_text(conf, "type");
  const Json unit_value = conf.contains("unit") ? conf["unit"] : Json(nullptr);
  contract_value = contract_value_of(conf.contains("contract_val") ? conf["contract_val"] : Json(nullptr));
  unit = unit_text(unit_value);
  if (conf.contains("underlying") && !conf["underlying"].is_null()) underlying = conf["underlying"];

  if (!settlement.is_null()) {
    dao.balance_key = base::lower_text(base::conf_text(conf, "settlement_currency"));
    return true;
  }
  // The unified-account class stands on this layer and also trades spot pairs on margin.
  if (dao.trade_type == "spot") return true;
  // A contract valued in the base asset is margined in the quote asset, and the reverse.
  if (unit == dao.coin_key) {
    dao.balance_key = dao.currency_key;
    return true;
  }
  if (unit == dao.currency_key) {
    dao.balance_key = dao.coin_key;
    return true;
  }
  return false;
}

SwapDao::SwapDao(base::Channel conn_dao, std::string identifier, std::string symbol,
                 std::optional<std::string> api_key_id)
    : BaseDao(std::move(conn_dao), std::move(identifier), std::move(symbol), std::move(api_key_id)) {}

asio::awaitable<bool> SwapDao::init() {
  dao::coin::PairConfig conf = co_await load_pair_conf();
  if (!conf) co_return false;
  co_return parse_conf(*conf);
}

bool SwapDao::parse_conf(const Json& conf) {
  BaseDao::parse_conf(conf);
  return parse_contract_conf(*this, unit, contract_value, underlying, conf);
}

}  // namespace dao_v2::exchange::swap
