// What every fuzz target shares: the input as bytes, and a check that stops
// the run with the failed condition when an invariant breaks. The targets
// build with clang and libFuzzer, and with GCC for the regression runs of the
// tests, so nothing here depends on either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz_support {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut into a leading control byte (0 when the input is empty) and the rest.
struct Split {
  std::uint8_t control = 0;
  std::string_view rest;
};
inline Split split_control(std::string_view input) {
  if (input.empty()) return {};
  return {static_cast<std::uint8_t>(input.front()), input.substr(1)};
}

}  // namespace fuzz_support

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz_support::fail(#condition, __FILE__, __LINE__))
