#include "lib/json_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/utf8.h"
#include "lib/value_text.h"

namespace lib::json_util {

namespace {

struct Failure {};

void append_hex4(std::string& out, unsigned value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  const char text[6] = {'\\', 'u', DIGITS[(value >> 12) & 0xF], DIGITS[(value >> 8) & 0xF], DIGITS[(value >> 4) & 0xF],
                        DIGITS[value & 0xF]};
  out.append(text, sizeof(text));
}

// Bytes below 0x80 that go out as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 128> ASCII_PLAIN = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

void write_string(std::string& out, std::string_view text) {
  // Grown geometrically by hand: a reserve of the exact size would make many
  // short texts in one frame cost a copy of everything written before each.
  const std::size_t need = out.size() + text.size() + 2;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  out.push_back('"');
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    while (i < n) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80 || !ASCII_PLAIN[b]) break;
      ++i;
    }
    if (i > start) out.append(text.data() + start, i - start);
    if (i >= n) break;
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      switch (b0) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: append_hex4(out, b0);
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) throw Failure{};
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      append_hex4(out, 0xD800 + static_cast<unsigned>(v >> 10));
      append_hex4(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    } else {
      append_hex4(out, static_cast<unsigned>(cp));
    }
    i += len;
  }
  out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void write_value(std::string& out, const Json& value, int depth) {
  if (depth > MAX_DEPTH) throw Failure{};
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      if (!std::isfinite(d)) {
        out += "null";
      } else {
        out += value_text::double_repr(d);
      }
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        write_value(out, item, depth + 1);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        write_string(out, key);
        out += ": ";
        write_value(out, item, depth + 1);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::binary:
      if (const auto text = verbatim_text(value)) {
        out += *text;
        return;
      }
      throw Failure{};
    case Json::value_t::discarded:
      throw Failure{};
  }
}

std::size_t string_size(std::string_view text) {
  std::size_t size = 2;
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      if (ASCII_PLAIN[b0]) {
        size += 1;
      } else if (b0 == '"' || b0 == '\\' || b0 == '\b' || b0 == '\f' || b0 == '\n' || b0 == '\r' || b0 == '\t') {
        size += 2;
      } else {
        size += 6;
      }
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = utf8::decode(text, i, cp);
    if (len == 0) throw Failure{};
    size += cp >= 0x10000 ? 12 : 6;
    i += len;
  }
  return size;
}

template <class Integer>
std::size_t integer_size(Integer value) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof(buf), value).ptr - buf);
}

// Mirrors write_value, counting instead of writing.
std::size_t value_size(const Json& value, int depth) {
  if (depth > MAX_DEPTH) throw Failure{};
  switch (value.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return value.get<bool>() ? 4 : 5;
    case Json::value_t::number_integer:
      return integer_size(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return integer_size(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      return std::isfinite(d) ? value_text::double_repr(d).size() : 4;
    }
    case Json::value_t::string:
      return string_size(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const auto& item : value) size += value_size(item, depth + 1);
      if (!value.empty()) size += 2 * (value.size() - 1);
      return size;
    }
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
        size += string_size(key) + 2 + value_size(item, depth + 1);
      }
      if (!value.empty()) size += 2 * (value.size() - 1);
      return size;
    }
    case Json::value_t::binary:
      if (const auto text = verbatim_text(value)) return text->size();
      throw Failure{};
    case Json::value_t::discarded:
      throw Failure{};
  }
  throw Failure{};
}

// SipHash-1-3 under a key drawn once per process: object keys come from
// outside, and keys made to collide in a fixed, public hash would turn every
// lookup of the key index below into a search of all earlier keys.
struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

HashKey draw_hash_key() {
  try {
    std::random_device device;
    auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
    return {word(), word()};
  } catch (...) {
    // No entropy source: the clock and the stack's address still differ from run to run.
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto here = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now));
    return {(now * 0x9E3779B97F4A7C15ULL) ^ here, (here * 0xC2B2AE3D27D4EB4FULL) ^ now};
  }
}

std::uint64_t key_hash(std::string_view text) {
  static const HashKey KEY = draw_hash_key();
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ KEY.k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ KEY.k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ KEY.k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ KEY.k1;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
  const std::size_t whole = text.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | byte(i + static_cast<std::size_t>(k));
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(text.size()) << 56;
  for (std::size_t i = whole; i < text.size(); ++i) last |= byte(i) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The object's own vector: its operator[] takes a place, not a key.
using Members = Json::object_t::Container;

// The members of an object being read, found by key in constant time: the
// object itself would compare each new key with every earlier one. Small
// objects are searched directly, which is cheaper than hashing them.
class KeyIndex {
 public:
  explicit KeyIndex(const Members& members) : members_(members) {}

  // The place of key among the members, or absent after noting that it will
  // be the next member.
  std::optional<std::size_t> find_or_add(std::string_view key) {
    const std::size_t next = members_.size();
    if (slots_.empty()) {
      for (std::size_t i = 0; i < next; ++i) {
        if (members_[i].first == key) return i;
      }
      if (next < SMALL) return std::nullopt;
      grow();
    }
    const std::uint64_t hash = key_hash(key);
    std::size_t at = static_cast<std::size_t>(hash) & (slots_.size() - 1);
    while (slots_[at].place != EMPTY) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && members_[slot.place].first == key) return slot.place;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = {hash, next};
    if (2 * (next + 1) > slots_.size()) grow();
    return std::nullopt;
  }

 private:
  static constexpr std::size_t SMALL = 8;
  static constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t place = EMPTY;
  };

  // Rebuilt at twice the size from the members noted so far; the member
  // being added, if any, is noted by the caller's probe.
  void grow() {
    std::vector<Slot> slots(std::max<std::size_t>(4 * SMALL, 2 * slots_.size()));
    if (slots_.empty()) {
      for (std::size_t i = 0; i < members_.size(); ++i) place(slots, {key_hash(members_[i].first), i});
    } else {
      for (const Slot& slot : slots_) {
        if (slot.place != EMPTY) place(slots, slot);
      }
    }
    slots_ = std::move(slots);
  }

  static void place(std::vector<Slot>& slots, const Slot& slot) {
    std::size_t at = static_cast<std::size_t>(slot.hash) & (slots.size() - 1);
    while (slots[at].place != EMPTY) at = (at + 1) & (slots.size() - 1);
    slots[at] = slot;
  }

  const Members& members_;
  std::vector<Slot> slots_;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // Also notes the text of the top-level member `key` as it stands in the input.
  Reader(std::string_view text, std::string_view key, std::string_view& member_text)
      : text_(text), member_key_(key), member_text_(&member_text) {}

  Json read_document() {
    skip_space();
    Json value = read_value(0);
    skip_space();
    if (pos_ != text_.size()) throw Failure{};
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string_view member_key_;
  std::string_view* member_text_ = nullptr;

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool take_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  char peek() const {
    if (pos_ >= text_.size()) throw Failure{};
    return text_[pos_];
  }

  Json read_value(int depth) {
    if (depth > MAX_DEPTH) throw Failure{};
    const char c = peek();
    switch (c) {
      case '{': return read_object(depth);
      case '[': return read_array(depth);
      case '"': return Json(read_string());
      case 't':
        if (take_word("true")) return Json(true);
        throw Failure{};
      case 'f':
        if (take_word("false")) return Json(false);
        throw Failure{};
      case 'n':
        if (take_word("null")) return Json(nullptr);
        throw Failure{};
      case 'N':
        if (take_word("NaN")) return Json(std::nan(""));
        throw Failure{};
      case 'I':
        if (take_word("Infinity")) return Json(HUGE_VAL);
        throw Failure{};
      default:
        if (c == '-' && text_.substr(pos_, 9) == "-Infinity") {
          pos_ += 9;
          return Json(-HUGE_VAL);
        }
        return read_number();
    }
  }

  Json read_object(int depth) {
    ++pos_;  // '{'
    Json obj = Json::object();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return obj;
    }
    Members& members = obj.get_ref<Json::object_t&>();
    KeyIndex index(members);
    while (true) {
      skip_space();
      if (peek() != '"') throw Failure{};
      std::string key = read_string();
      skip_space();
      if (peek() != ':') throw Failure{};
      ++pos_;
      skip_space();
      const std::size_t value_start = pos_;
      Json value = read_value(depth + 1);
      if (member_text_ != nullptr && depth == 0 && key == member_key_) {
        *member_text_ = text_.substr(value_start, pos_ - value_start);
      }
      // A repeated key keeps its first place and takes the later value.
      if (const std::optional<std::size_t> place = index.find_or_add(key)) {
        members[*place].second = std::move(value);
      } else {
        members.emplace_back(std::move(key), std::move(value));
      }
      skip_space();
      const char c = peek();
      ++pos_;
      if (c == '}') return obj;
      if (c != ',') throw Failure{};
    }
  }

  Json read_array(int depth) {
    ++pos_;  // '['
    Json arr = Json::array();
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      skip_space();
      arr.push_back(read_value(depth + 1));
      skip_space();
      const char c = peek();
      ++pos_;
      if (c == ']') return arr;
      if (c != ',') throw Failure{};
    }
  }

  unsigned read_hex4() {
    if (pos_ + 4 > text_.size()) throw Failure{};
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        throw Failure{};
      }
    }
    return value;
  }

  std::string read_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      // A run of plain ASCII is copied at once.
      const std::size_t start = pos_;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\') break;
        ++pos_;
      }
      if (pos_ > start) out.append(text_.data() + start, pos_ - start);
      if (pos_ >= text_.size()) throw Failure{};
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        ++pos_;
        return out;
      }
      if (b < 0x20) throw Failure{};
      if (b == '\\') {
        ++pos_;
        const char e = peek();
        ++pos_;
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            char32_t cp = read_hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // A high surrogate must be followed by its low half.
              if (text_.substr(pos_, 2) != "\\u") throw Failure{};
              pos_ += 2;
              const unsigned low = read_hex4();
              if (low < 0xDC00 || low > 0xDFFF) throw Failure{};
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              throw Failure{};
            }
            utf8::append(out, cp);
            break;
          }
          default:
            throw Failure{};
        }
        continue;
      }
      if (b < 0x80) {
        out.push_back(static_cast<char>(b));
        ++pos_;
        continue;
      }
      // Multi-byte UTF-8: validated, copied as it stands.
      char32_t cp;
      const std::size_t len = utf8::decode(text_, pos_, cp);
      if (len == 0) throw Failure{};
      out.append(text_.substr(pos_, len));
      pos_ += len;
    }
  }

  Json read_number() {
    const std::size_t start = pos_;
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size()) throw Failure{};
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    } else {
      throw Failure{};
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      const std::size_t dot = ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == dot) throw Failure{};
      is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      const std::size_t digits = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ == digits) throw Failure{};
      is_float = true;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      std::int64_t i = 0;
      auto r = std::from_chars(first, last, i);
      if (r.ec == std::errc() && r.ptr == last) return Json(i);
      std::uint64_t u = 0;
      r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) return Json(u);
      // Beyond 64 bits the nearest double is the closest we hold.
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ptr != last) throw Failure{};
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow reads as an infinity, underflow as a signed zero.
      const bool negative = *first == '-';
      const char* e = std::find_if(first, last, [](char c) { return c == 'e' || c == 'E'; });
      const bool tiny = e != last && e + 1 < last && e[1] == '-';
      d = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (r.ec != std::errc()) {
      throw Failure{};
    }
    return Json(d);
  }
};

// UTF-16 / UTF-32 input, recognised by where its zero bytes stand.
std::optional<std::string> transcode(std::string_view data) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  int unit = 1;
  bool big_endian = false;
  std::size_t skip = 0;
  if (data.size() >= 4 && data.substr(0, 4) == std::string_view("\x00\x00\xFE\xFF", 4)) {
    unit = 4, big_endian = true, skip = 4;
  } else if (data.size() >= 4 && data.substr(0, 4) == std::string_view("\xFF\xFE\x00\x00", 4)) {
    unit = 4, skip = 4;
  } else if (data.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    unit = 2, big_endian = true, skip = 2;
  } else if (data.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    unit = 2, skip = 2;
  } else if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::string(data.substr(3));
  } else if (data.size() >= 4) {
    if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0) {
      unit = 4, big_endian = true;
    } else if (byte(0) == 0 && byte(1) != 0) {
      unit = 2, big_endian = true;
    } else if (byte(1) == 0 && byte(2) == 0 && byte(3) == 0) {
      unit = 4;
    } else if (byte(1) == 0) {
      unit = 2;
    }
  } else if (data.size() == 2) {
    if (byte(0) == 0) {
      unit = 2, big_endian = true;
    } else if (byte(1) == 0) {
      unit = 2;
    }
  }
  if (unit == 1) return std::string(data);
  data.remove_prefix(skip);
  if (data.size() % static_cast<std::size_t>(unit) != 0) return std::nullopt;
  std::string out;
  auto read_unit = [&](std::size_t i) -> char32_t {
    char32_t v = 0;
    for (int k = 0; k < unit; ++k) {
      const std::size_t at = i + static_cast<std::size_t>(big_endian ? k : unit - 1 - k);
      v = (v << 8) | static_cast<unsigned char>(data[at]);
    }
    return v;
  };
  for (std::size_t i = 0; i < data.size(); i += static_cast<std::size_t>(unit)) {
    char32_t cp = read_unit(i);
    if (unit == 2 && cp >= 0xD800 && cp <= 0xDBFF) {
      i += 2;
      if (i >= data.size()) return std::nullopt;
      const char32_t low = read_unit(i);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    utf8::append(out, cp);
  }
  return out;
}

}  // namespace

std::optional<std::string> encode(const Json& data) {
  try {
    std::string out;
    write_value(out, data, 0);
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

std::string encode(const Json& data, std::string default_value) {
  auto text = encode(data);
  return text ? std::move(*text) : std::move(default_value);
}

bool append_json(std::string& out, const Json& data, int depth) {
  const std::size_t size = out.size();
  try {
    write_value(out, data, depth);
    return true;
  } catch (...) {
    out.resize(size);
    return false;
  }
}

std::optional<std::size_t> encoded_size(const Json& data) {
  try {
    return value_size(data, 0);
  } catch (...) {
    return std::nullopt;
  }
}

bool append_string(std::string& out, std::string_view text) {
  const std::size_t size = out.size();
  try {
    write_string(out, text);
    return true;
  } catch (...) {
    out.resize(size);
    return false;
  }
}

namespace {

// A text that begins with a byte-order mark is refused, as bytes are not.
Json read_text(Reader reader, std::string_view data, const Json& default_value) {
  try {
    if (data.substr(0, 3) == "\xEF\xBB\xBF") return default_value;
    return reader.read_document();
  } catch (...) {
    return default_value;
  }
}

}  // namespace

Json decode(std::string_view data, const Json& default_value) { return read_text(Reader(data), data, default_value); }

Json decode(std::string_view data, std::string_view key, std::string_view& member_text, const Json& default_value) {
  std::string_view text;
  Json value = read_text(Reader(data, key, text), data, Json(Json::value_t::discarded));
  if (value.is_discarded()) {
    member_text = {};
    return default_value;
  }
  member_text = text;
  return value;
}

Json verbatim(std::string_view json_text) {
  if (decode(json_text, Json(Json::value_t::discarded)).is_discarded()) return Json(Json::value_t::discarded);
  Json value = Json::binary(Json::binary_t::container_type(json_text.begin(), json_text.end()), VERBATIM_SUBTYPE);
  return value;
}

std::optional<std::string_view> verbatim_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != VERBATIM_SUBTYPE) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json decode_bytes(std::string_view data, const Json& default_value) {
  auto text = transcode(data);
  if (!text) return default_value;
  try {
    return Reader(*text).read_document();
  } catch (...) {
    return default_value;
  }
}

}  // namespace lib::json_util
