// Scratch directories and file reading for tests that touch the file system.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// A fresh directory of its own under the system temp directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The inflated bytes of a gzip file; "<not gzip>" when the file is missing or
// holds plain bytes, "<corrupt gzip>" when its compressed data is damaged.
std::string gunzip_file(const std::filesystem::path& path);

}  // namespace support
