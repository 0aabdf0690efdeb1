// A record as the host reads it: its entries in order, each value as its JSON
// text, so a comparison shows a key out of place or a value of another kind
// (3 against 3.0, a number against its text, null against "None").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/json_util.h"
#include "support/data_file.h"

namespace support {

using RecordEntries = std::vector<std::pair<std::string, std::string>>;

inline RecordEntries record_entries(const lib::Json& record) {
  RecordEntries out;
  for (const auto& [key, value] : record.items()) out.emplace_back(key, lib::json_util::encode(value, "?"));
  return out;
}

// The entries of the record kept as tests/data/<relative>.
inline RecordEntries record_entries_of_file(std::string_view relative) {
  return record_entries(lib::json_util::decode(data_file(relative), lib::Json::object()));
}

}  // namespace support
