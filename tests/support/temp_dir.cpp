#include "support/temp_dir.h"

#include <stdlib.h>
#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvalin_test_XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  try {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  } catch (...) {
    // A leftover scratch directory must not turn into a crash at the end of a test.
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string gunzip_file(const std::filesystem::path& path) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return "<not gzip>";
  // zlib reads plain files through unchanged; a backup that was only renamed must not pass.
  if (gzdirect(in)) {
    gzclose(in);
    return "<not gzip>";
  }
  std::string out;
  char buf[8192];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  // A cut-off stream reads as its first part and sets the error only, so ask for it.
  int error = Z_OK;
  gzerror(in, &error);
  gzclose(in);
  return n < 0 || error != Z_OK ? "<corrupt gzip>" : out;
}

}  // namespace support
