// The JSON reader (text, bytes, and the text of one member) and the strict
// UTF-8 check, on the whole input. What is read is written again, and the
// written text reads back to the same value and the same text; the bytes
// reader agrees with the text reader on UTF-8, and on the same text in UTF-16
// and UTF-32; a member's text reads as the member's value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/string_util.h"
#include "lib/utf8.h"

namespace {

using lib::Json;
namespace json_util = lib::json_util;

const Json& unread() {
  static const Json value(Json::value_t::discarded);
  return value;
}

bool strict_utf8(std::string_view bytes) {
  try {
    FUZZ_CHECK(lib::string_util::bytes_to_str(bytes) == bytes);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// The code points of valid UTF-8, read with the engine's other decoder.
std::optional<std::u32string> code_points(std::string_view bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t length = lib::utf8::decode(bytes, i, cp);
    if (length == 0) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

void check_utf8(std::string_view input) {
  const bool strict = strict_utf8(input);
  const std::optional<std::u32string> points = code_points(input);
  FUZZ_CHECK(strict == points.has_value());
  if (!points) return;
  std::string again;
  for (const char32_t cp : *points) lib::utf8::append(again, cp);
  FUZZ_CHECK(again == input);
}

bool all_finite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& item : value) {
      if (!all_finite(item)) return false;
    }
  }
  return true;
}

// The written text of a read value, or absent when nothing was read.
std::optional<std::string> text_of_read(const Json& value) {
  if (value.is_discarded()) return std::nullopt;
  const std::optional<std::string> text = json_util::encode(value);
  // Everything the reader builds can be written.
  FUZZ_CHECK(text.has_value());
  return text;
}

void check_value(const Json& value) {
  const std::optional<std::string> text = text_of_read(value);
  if (!text) return;
  FUZZ_CHECK(json_util::encoded_size(value) == text->size());
  for (const char c : *text) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  const Json again = json_util::decode(*text, unread());
  FUZZ_CHECK(!again.is_discarded());
  FUZZ_CHECK(json_util::encode(again) == text);
  // Not-a-number and the infinities are written as null.
  if (all_finite(value)) FUZZ_CHECK(again == value);
}

void append_utf16le(std::string& out, char32_t cp) {
  auto unit = [&](unsigned u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  if (cp >= 0x10000) {
    const char32_t v = cp - 0x10000;
    unit(0xD800 + static_cast<unsigned>(v >> 10));
    unit(0xDC00 + static_cast<unsigned>(v & 0x3FF));
  } else {
    unit(static_cast<unsigned>(cp));
  }
}

void append_utf32be(std::string& out, char32_t cp) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((cp >> shift) & 0xFF));
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void check_bytes_reader(std::string_view input, const std::optional<std::string>& text_read) {
  const std::string_view utf8_bom("\xEF\xBB\xBF", 3);
  const bool marked = starts_with(input, utf8_bom) || starts_with(input, "\xFE\xFF") || starts_with(input, "\xFF\xFE");
  const Json from_bytes = json_util::decode_bytes(input, unread());
  check_value(from_bytes);
  if (starts_with(input, utf8_bom)) {
    const Json unmarked = json_util::decode(input.substr(3), unread());
    FUZZ_CHECK(text_of_read(from_bytes) == text_of_read(unmarked));
    return;
  }
  if (marked) return;
  if (input.find('\0') == std::string_view::npos) FUZZ_CHECK(text_of_read(from_bytes) == text_read);

  const std::optional<std::u32string> points = code_points(input);
  // A leading U+0000 would turn the UTF-16 mark into the UTF-32 one; no JSON starts so.
  if (!points || points->empty() || points->front() == 0) return;
  std::string utf16("\xFF\xFE", 2);
  std::string utf32("\x00\x00\xFE\xFF", 4);
  for (const char32_t cp : *points) {
    append_utf16le(utf16, cp);
    append_utf32be(utf32, cp);
  }
  FUZZ_CHECK(text_of_read(json_util::decode_bytes(utf16, unread())) == text_read);
  FUZZ_CHECK(text_of_read(json_util::decode_bytes(utf32, unread())) == text_read);
}

// The reader that also gives the text of the top-level "id" as it stands,
// and the value that writes such a text unchanged.
void check_member_text(std::string_view input, const Json& value) {
  std::string_view member_text;
  const Json with_text = json_util::decode(input, "id", member_text, unread());
  FUZZ_CHECK(text_of_read(with_text) == text_of_read(value));
  const bool has_id = value.is_object() && value.contains("id");
  FUZZ_CHECK(member_text.empty() != has_id);
  if (has_id) {
    FUZZ_CHECK(member_text.data() >= input.data() &&
               member_text.data() + member_text.size() <= input.data() + input.size());
    FUZZ_CHECK(text_of_read(json_util::decode(member_text, unread())) == text_of_read(value["id"]));
    FUZZ_CHECK(json_util::encode(json_util::verbatim(member_text)) == member_text);
  }
  const std::optional<std::string> kept = json_util::encode(json_util::verbatim(input));
  if (value.is_discarded()) {
    FUZZ_CHECK(!kept);
  } else {
    FUZZ_CHECK(kept == input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input = fuzz_support::text_of(bytes, size);
  check_utf8(input);

  const Json value = json_util::decode(input, unread());
  if (starts_with(input, "\xEF\xBB\xBF")) FUZZ_CHECK(value.is_discarded());
  // Bytes outside the texts are ASCII, and the texts are checked: what reads is UTF-8.
  if (!value.is_discarded()) FUZZ_CHECK(strict_utf8(input));
  check_value(value);
  const std::optional<std::string> text_read = text_of_read(value);

  // White space around a document changes nothing.
  const std::string spaced = " \n\r\t" + std::string(input) + "\t\r\n ";
  if (!starts_with(input, "\xEF\xBB\xBF")) {
    FUZZ_CHECK(text_of_read(json_util::decode(spaced, unread())) == text_read);
  }

  check_member_text(input, value);
  check_bytes_reader(input, text_read);
  return 0;
}
