#include "dao_v2/strategy/grid/grid_record.h"

#include "dao_v2/strategy/grid/grid_common.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::grid_record {

std::string text(const Json& value) { return lib::value_text::str(value); }

std::string now_text(const runtime::core::Clocks& clocks) { return std::to_string(clocks.wall_seconds()); }

std::string list_text(const Json& list) { return lib::json_util::encode(list, "[]"); }

void log_status_send() { lib::log_util::info(std::string(grid_common::SEND_INFO_LOG)); }

}  // namespace dao_v2::strategy::grid::grid_record
