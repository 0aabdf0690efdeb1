// The ids of filled orders as the host hands them back on a restart: a list
// as the status record sent it, or the text of a list literal ("['1', '2']",
// '["1", 2]'); ids keep their kind (texts stay texts, numbers numbers).
#pragma once

#include "lib/json.h"

namespace dao_v2::strategy::split::order_id_list {

// The list `value` stands for; an empty list for anything else (a map, a
// word, an element that is neither a number nor a quoted text).
lib::Json read_order_ids(const lib::Json& value);

}  // namespace dao_v2::strategy::split::order_id_list
