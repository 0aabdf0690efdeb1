// The "lastPrice" report of the slicing strategies' price feeds: the last
// price to the host once every period of steady time, however long the feed's
// passes take. A quiet pass and a full one offer their price alike, so both
// keep the one cadence.
#pragma once

#include <memory>
#include <optional>

#include "dao_v2/strategy/runtime/core.h"
#include "lib/request_channel.h"

namespace dao_v2::strategy::common::price_report {

class PriceReport {
 public:
  // A report due `period_seconds` after it was made, restarted or last sent.
  PriceReport(runtime::core::Core& core, double period_seconds);
  PriceReport(const PriceReport&) = delete;
  PriceReport& operator=(const PriceReport&) = delete;

  // A feed's pass with `price`: when the period has gone by and there is a
  // price, its report is handed to the core's task group (never awaited, so
  // a pass that awaits nothing offers it too). A pass without a price leaves
  // the report due; one without a channel to the host counts as sent.
  void offer(const std::optional<double>& price, const std::shared_ptr<lib::request_channel::RequestChannel>& channel);
  // True when the next pass with a price sends the report.
  bool due() const { return timer_.due(); }
  // Counts the period from now: the feed starts.
  void restart() { timer_.restart(); }

 private:
  runtime::core::Core* core_;
  runtime::core::Every timer_;
};

}  // namespace dao_v2::strategy::common::price_report
