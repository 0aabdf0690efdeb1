// The first-generation hedge's status record: the engine's record without
// its update time, the funding conditions shown as texts that are empty while
// unset, and the leg record of 31 keys, the run's opening fees by asset among
// them.
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/common/hedge/first_gen_hedge.h"

namespace dao_v2::strategy::common::first_gen_hedge {

namespace {

using hedging_base::ReadBack;
using hedging_base::leg_key::figure;

std::string rate_text(const std::optional<double>& rate) {
  return rate ? hedging_base::number_text(*rate) : std::string();
}

}  // namespace

const std::vector<LegKey>& FirstGenHedge::leg_keys() const {
  namespace leg_key = hedging_base::leg_key;
  using B = DirectionBook;
  static const std::vector<LegKey> keys = leg_key::joined({
      leg_key::settings(),
      leg_key::sizes(),
      leg_key::openings(),
      {figure<&B::now_open_coin_fee>("open_coin_fee_now", ReadBack::continued),
       figure<&B::now_open_currency_fee>("open_currency_fee_now", ReadBack::continued)},
      leg_key::closings(),
  });
  return keys;
}

Json FirstGenHedge::info_record() const {
  Json record = HedgingBase::info_record();
  if (!record.is_object()) return record;
  record.erase("updateTime");
  // Replaced in place: the keys keep their order.
  record["openFeeRate"] = rate_text(open_fee_ratio);
  record["openFeeOperator"] = open_compare_type;
  record["closeFeeRate"] = rate_text(close_fee_ratio);
  record["closeFeeOperator"] = close_compare_type;
  return record;
}

}  // namespace dao_v2::strategy::common::first_gen_hedge
