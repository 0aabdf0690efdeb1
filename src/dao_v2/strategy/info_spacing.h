// The process-wide spacing of status records: the strategies of one info type
// ("gridInfo", ...) start their sends at least FAMILY_SPACING_MS apart, so a
// process with many strategies never floods the host with status records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "conf/process_config.h"
#include "lib/time_util.h"

namespace dao_v2::strategy::info_spacing {

// A status run that waits its turn looks at the clock this often.
inline constexpr std::chrono::milliseconds SEND_POLL{500};
// Least spacing of the send starts of one info type.
inline constexpr std::int64_t FAMILY_SPACING_MS = 900;

// Whether the spacing has passed since a strategy of `info_type` last began a send.
inline bool spacing_passed(const std::string& info_type) {
  const auto& family = conf::process_config::get().send_info_time;
  const auto found = family.find(info_type);
  const std::int64_t last = found == family.end() ? 0 : found->second;
  return lib::time_util::local_milliseconds() - last > FAMILY_SPACING_MS;
}

// A send of `info_type` begins now.
inline void mark_sent(const std::string& info_type) {
  conf::process_config::get().send_info_time[info_type] = lib::time_util::local_milliseconds();
}

}  // namespace dao_v2::strategy::info_spacing
