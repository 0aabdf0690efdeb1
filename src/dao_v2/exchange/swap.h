// The product layer of perpetual contracts (and, on several exchanges, their
// dated futures), with the contract fields and the balance-key rule that the
// dated-futures and options layers share.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/exchange/base.h"

namespace asio = boost::asio;

namespace dao_v2::exchange::swap {

using lib::Json;

// The record's "unit" as a balance-key text: its text form in lower case,
// empty when the record has none.
std::string unit_text(const Json& unit);
// The record's "contract_val" as a number rounded to 8 places; none when it
// is missing, no number, not finite, zero or negative (tested before rounding).
std::optional<double> contract_value_of(const Json& contract_val);

// The contract fields of a swap or futures record, after the base step has
// set the pair keys: trade_type, unit, contract_value, underlying (kept when
// the record has none), then balance_key by the contract balance rule. False
// when no balance key can be chosen; the other fields are set all the same.
bool parse_contract_conf(base::BaseDao& dao, std::optional<std::string>& unit,
                         std::optional<double>& contract_value, Json& underlying, const Json& conf);

class SwapDao : public base::BaseDao {
 public:
  SwapDao(base::Channel conn_dao, std::string identifier, std::string symbol, std::optional<std::string> api_key_id);

  // True once the pair record has been loaded and a balance key chosen.
  asio::awaitable<bool> init() override;
  bool parse_conf(const Json& conf) override;

  std::optional<std::string> unit;         // asset of contract_value, lower case
  std::optional<double> contract_value;    // value of one contract in unit
  Json underlying = nullptr;               // as the exchange names it
};

}  // namespace dao_v2::exchange::swap
