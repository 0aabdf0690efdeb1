#include "dao_v2/common/spread_check.h"

#include <string>
#include <string_view>
#include <utility>

#include "conf/log_key.h"
#include "exceptions/log_exception.h"
#include "lib/json.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::common::spread_check {

namespace {

constexpr std::string_view RATIO_LOW_TEXT = "价差率回归，要求价差小于 %s，当前价差 %s";
constexpr std::string_view RATIO_HIGH_TEXT = "价差率回归，要求价差率大于 %s，当前价差 %s";

}  // namespace

Compare default_compare(bool is_high, bool is_close) {
  if (is_high) return is_close ? Compare::lt : Compare::gt;
  return is_close ? Compare::gt : Compare::lt;
}

void check_spread(Compare compare, double cancel_ratio, std::optional<double> now_ratio, int ratio_precision) {
  using lib::Json;
  bool reverted = false;
  if (compare == Compare::lt) reverted = !now_ratio || *now_ratio > cancel_ratio;
  if (compare == Compare::gt) reverted = !now_ratio || *now_ratio < cancel_ratio;
  if (!reverted) return;
  const auto percent = [ratio_precision](double ratio) {
    return lib::value_text::str(lib::number_util::digits_round(Json(ratio * 100), Json(ratio_precision)));
  };
  const Json now_text = now_ratio ? Json(*now_ratio) : Json(nullptr);
  Json params{{"limit_ratio", percent(cancel_ratio)}, {"now_ratio", nullptr}};
  if (now_ratio) params["now_ratio"] = percent(*now_ratio);
  const bool low = compare == Compare::lt;
  namespace lk = conf::log_key;
  throw exceptions::log_exception::LogException(
      {.log_key = std::string(low ? lk::RATIO_LOW : lk::RATIO_HIGH),
       .params = std::move(params),
       .print_str = lib::pyformat(low ? RATIO_LOW_TEXT : RATIO_HIGH_TEXT, Json(cancel_ratio), now_text)});
}

}  // namespace dao_v2::common::spread_check
