#include "lib/gzip_rotator.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace lib::gzip_rotator {

namespace {

// Level 6: log text packs nearly as tight as at 9 for a fraction of the CPU,
// and the backups are ordinary gzip files either way.
constexpr const char* WRITE_MODE = "wb6";

gzFile open_gzip(const std::filesystem::path& path) {
#ifdef _WIN32
  return gzopen_w(path.c_str(), WRITE_MODE);
#else
  return gzopen(path.c_str(), WRITE_MODE);
#endif
}

// Copies source into the open gzip file; the destination is left to the caller.
void copy_into(const std::filesystem::path& source, std::ifstream& in, gzFile out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<unsigned>(in.gcount());
    if (got > 0 && gzwrite(out, buffer.data(), got) != static_cast<int>(got)) {
      int code = 0;
      throw std::runtime_error(std::string("gzip write failed: ") + gzerror(out, &code));
    }
    if (!in) {
      if (!in.eof()) throw std::runtime_error("cannot read " + source.string());
      return;
    }
  }
}

}  // namespace

void GZipRotator::operator()(const std::filesystem::path& source, const std::filesystem::path& destination) const {
  {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + source.string());
    gzFile out = open_gzip(destination);
    if (out == nullptr) throw std::runtime_error("cannot create " + destination.string());
    std::string error;
    try {
      copy_into(source, in, out);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (gzclose(out) != Z_OK && error.empty()) error = "cannot finish " + destination.string();
    if (!error.empty()) {
      // Only what this call created is removed.
      std::error_code ignored;
      std::filesystem::remove(destination, ignored);
      throw std::runtime_error(error);
    }
  }
  std::filesystem::remove(source);
}

}  // namespace lib::gzip_rotator
