// The ids of the signals a strategy has handled, so that a repeated delivery
// is dropped: a bounded list, oldest first, carried in the strategy's status
// record as a JSON text and read back when the host restarts it.
#pragma once

#include <cstddef>
#include <string>

#include "lib/json.h"

namespace dao_v2::strategy::handled_ids {

using lib::Json;

// True when `id` is in `ids`; otherwise it is added, the oldest dropped past `limit`.
bool seen_before(Json& ids, const std::string& id, std::size_t limit);

// The ids of a status record's JSON text (the texts of its array), at most
// the newest `limit`; an empty list for anything unreadable.
Json restore(const Json& text, std::size_t limit);

}  // namespace dao_v2::strategy::handled_ids
