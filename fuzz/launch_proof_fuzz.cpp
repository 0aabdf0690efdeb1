// The launch proof: the bounded read of standard input and the verdict on
// what it read. Input: four bytes that place "now" among the clocks of ten
// and eleven digits, one byte of offset for a proof built here, then the
// text the host would write. The verdict is compared with the rule written
// out on its own; the read gets the text through a pipe on standard input.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "process/server.h"

namespace {

namespace server = process::server;

constexpr std::string_view KEY = ENGINE_CHECK_KEY;

// The rule: the time, as many digits as now has, within the tolerance, then the key.
bool proof_rule(std::string_view input, std::int64_t now) {
  const std::string now_text = std::to_string(now);
  if (input.size() != now_text.size() + KEY.size()) return false;
  const std::string_view digits = input.substr(0, now_text.size());
  if (input.substr(now_text.size()) != KEY) return false;
  for (std::int64_t t = now - server::PROOF_TOLERANCE_SECONDS; t <= now + server::PROOF_TOLERANCE_SECONDS; ++t) {
    if (std::to_string(t) == digits) return true;
  }
  return false;
}

// read_standard_input with `text` on a pipe in place of standard input.
std::optional<std::string> read_through_pipe(std::string_view text) {
  int ends[2];
  FUZZ_CHECK(pipe(ends) == 0);
  // A pipe holds at least 4096 bytes, so the whole text goes in before the read.
  const std::string_view sent = text.substr(0, 4096);
  FUZZ_CHECK(write(ends[1], sent.data(), sent.size()) == static_cast<ssize_t>(sent.size()));
  close(ends[1]);
  const int saved = dup(0);
  FUZZ_CHECK(saved >= 0 && dup2(ends[0], 0) == 0);
  close(ends[0]);
  std::optional<std::string> read = server::read_standard_input(std::chrono::milliseconds(2000));
  FUZZ_CHECK(dup2(saved, 0) == 0);
  close(saved);
  return read;
}

std::uint32_t word_of(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string_view input = fuzz_support::text_of(bytes, size);
  const std::uint32_t word = word_of(input);
  input.remove_prefix(std::min<std::size_t>(4, input.size()));
  const auto offset_byte = static_cast<std::int64_t>(input.empty() ? 0 : static_cast<unsigned char>(input.front()));
  input.remove_prefix(std::min<std::size_t>(1, input.size()));

  // Ten-digit clocks from 2001 on, and the turn to eleven digits in 2286.
  const std::int64_t now = (word & 1) ? 9999999999 - 64 + static_cast<std::int64_t>(word >> 1) % 128
                                      : 1000000000 + static_cast<std::int64_t>(word >> 1);
  const bool accepted = server::proof_accepted(input, now, KEY);
  FUZZ_CHECK(accepted == proof_rule(input, now));

  // A proof made from the clock: accepted within the tolerance, refused beyond it.
  const std::int64_t offset = offset_byte % 64 - 32;
  const std::string made = std::to_string(now + offset) + std::string(KEY);
  FUZZ_CHECK(server::proof_accepted(made, now, KEY) == proof_rule(made, now));

  const std::optional<std::string> read = read_through_pipe(input);
  const std::string_view sent = input.substr(0, 4096);
  FUZZ_CHECK(read.has_value());
  if (sent.size() <= server::PROOF_LIMIT) {
    FUZZ_CHECK(*read == sent);
    FUZZ_CHECK(server::proof_accepted(*read, now, KEY) == accepted);
  } else {
    // Past the limit the read stops with a prefix no proof matches.
    FUZZ_CHECK(read->size() > server::PROOF_LIMIT && sent.substr(0, read->size()) == *read);
    FUZZ_CHECK(!server::proof_accepted(*read, now, KEY));
  }
  return 0;
}
