// The canonical payloads under tests/data/, loaded by name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace support {

// The text of tests/data/<relative>, its trailing line break dropped.
inline std::string data_file(std::string_view relative) {
  std::string text = read_file(std::filesystem::path(ENGINE_TEST_DATA_DIR) / std::string(relative));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace support
