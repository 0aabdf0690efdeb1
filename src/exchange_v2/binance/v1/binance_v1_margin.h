// The Binance margin request client of one pair and one API key, on the
// cross account or the pair's isolated account as margin_type says: the
// spot requests on the margin paths with the isIsolated flag, plus
// borrowing, repaying and the borrowable amount.
#pragma once

#include <optional>
#include <string>

#include "exchange_v2/binance/v1/binance_v1_base.h"
#include "lib/json.h"

namespace exchange_v2::binance::v1::binance_v1_margin {

using lib::Json;

// The rows of the cross account, or of an isolated one.
const binance_v1_base::rt::Table& margin_table(bool isolated);

class BinanceMargin : public binance_v1_base::BinanceBase {
 public:
  BinanceMargin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                std::optional<std::string> api_key_id);

  // Only "cross" names the shared account, so the flag and the pair keys never disagree.
  bool is_isolated() const { return margin_type != "cross"; }
  const binance_v1_base::rt::Table& operations() const override { return margin_table(is_isolated()); }

  // "cross" or "isolated"; the data-access object sets it right after construction.
  std::string margin_type = "cross";
  std::optional<std::string> coin_key;
  std::optional<std::string> currency_key;

 protected:
  void add_state(Json& args) const override { args["margin_type"] = margin_type; }
};

}  // namespace exchange_v2::binance::v1::binance_v1_margin
