/*
 * Finds the certificate bundle next to the running executable and loads it as ASCII text. The
 * lookup yields a UTF-8 path, or the override while one is set, and the reader turns that path
 * back into a native one. A missing file counts as an empty bundle, whereas an unreadable or
 * non-ASCII one throws.
 */
#include "lib/certifi_fix.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace lib::certifi_fix {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> executable_path() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe;
#endif
}

std::string to_utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Guards override_path; where() copies the value while holding it.
std::mutex override_mutex;
std::optional<std::string> override_path;

}  // namespace

void set_path_for_tests(std::optional<std::string> path) {
  std::lock_guard<std::mutex> lock(override_mutex);
  override_path = std::move(path);
}

std::optional<std::string> where() {
  {
    std::lock_guard<std::mutex> lock(override_mutex);
    if (override_path) return override_path;
  }
  const std::optional<fs::path> exe = executable_path();
  if (!exe) return std::nullopt;
  return to_utf8(exe->parent_path() / "certifi" / "cacert.pem");
}

std::string contents() { return read_bundle(where()); }

std::string read_bundle(const std::optional<std::string>& path) {
  if (!path || path->empty()) return {};
  const fs::path file = from_utf8(*path);
  if (!fs::exists(file)) return {};
  // Opening a directory as a stream can succeed on some platforms, so it is refused before the
  // open.
  if (fs::is_directory(file)) {
    throw fs::filesystem_error("is a directory", file, std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + *path);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + *path);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    // The position reported is the offset in the raw file, before line ends are folded.
    if (byte > 127) {
      throw std::runtime_error("byte 0x" + std::string(1, "0123456789abcdef"[byte >> 4]) +
                               std::string(1, "0123456789abcdef"[byte & 15]) + " at position " + std::to_string(i) +
                               " of " + *path + " is not ASCII");
    }
    // "\r\n" and a lone "\r" each become one "\n", so "a\r\r\nb" gives "a\n\nb".
    if (byte == '\r') {
      text.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text.push_back(static_cast<char>(byte));
    }
  }
  return text;
}

}  // namespace lib::certifi_fix
