// The compression step of log rotation: a file's content becomes a gzip
// backup (level 6) and the file itself is deleted.
#pragma once

#include <filesystem>

namespace lib::gzip_rotator {

class GZipRotator {
 public:
  // Compresses `source` into `destination` (created or replaced), then
  // deletes `source`. Throws std::runtime_error or
  // std::filesystem::filesystem_error; a failed compression removes the
  // partial destination and leaves `source` as it was.
  void operator()(const std::filesystem::path& source, const std::filesystem::path& destination) const;
};

}  // namespace lib::gzip_rotator
