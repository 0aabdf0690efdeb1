// The keys of the two-leg hedge's status record in the order the host keeps
// them (it hands the record back as the start parameters of a resumed run):
// the record's own and each leg's.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace support::hedge_record {

inline const std::vector<std::string> RECORD_KEYS = {
    "is_transfer",     "open_ratio",  "close_ratio",  "trade",       "total_trade",
    "number",          "is_equal_amount", "op",       "openOperator", "openFeeRate",
    "openFeeOperator", "closeOperator", "closeFeeRate", "closeFeeOperator", "updateTime",
    "primary",         "secondary"};

inline const std::vector<std::string> LEG_KEYS = {
    "identifier",      "checkSymbol",     "api_key_id",      "leverage",           "price_type",
    "side",            "trade_type",      "isolated",        "over",               "total_trade",
    "total_sheet",     "sheet",           "open_trade",      "price_average",      "open_amount",
    "open_sheet",      "open_use",        "open_trade_real", "price_average_real", "open_amount_real",
    "open_sheet_real", "open_trade_now",  "price_average_now", "open_amount_now",  "open_sheet_now",
    "open_fee_now",    "open_rebate_now", "close_trade",     "close_amount",       "close_price",
    "close_sheet",     "close_fee",       "close_rebate",    "position_close"};

// A record's keys in order, less those the runner adds on the way to the
// host (the frame's method and the strategy's identity).
inline std::vector<std::string> keys_of(const lib::Json& record) {
  std::vector<std::string> out;
  for (const auto& item : record.items()) {
    if (item.key() != "method" && item.key() != "strategy_id" && item.key() != "strategy_type") {
      out.push_back(item.key());
    }
  }
  return out;
}

}  // namespace support::hedge_record
