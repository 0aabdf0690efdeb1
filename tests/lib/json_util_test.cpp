#include "lib/json_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/utf8.h"
#include "lib/value_text.h"

using lib::Json;
using lib::json_util::decode;
using lib::json_util::decode_bytes;
using lib::json_util::encode;

TEST(JsonEncode, SeparatorsOrderAndNumbers) {
  Json obj = Json::object();
  obj["b"] = 1;
  obj["a"] = 2;
  EXPECT_EQ(encode(obj), "{\"b\": 1, \"a\": 2}");

  Json nested = Json::parse(R"({"x": [1, 2.5, true, false, null, {}, []], "y": {"z": "w"}})");
  EXPECT_EQ(encode(nested), R"({"x": [1, 2.5, true, false, null, {}, []], "y": {"z": "w"}})");

  const std::pair<double, const char*> doubles[] = {
      {0.1, "0.1"}, {100.0, "100.0"}, {1e-05, "1e-05"}, {1e16, "1e+16"},
      {2.5e-07, "2.5e-07"}, {0.0001, "0.0001"}, {-0.0, "-0.0"}, {1e15, "1000000000000000.0"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(encode(Json(value)), text);
  EXPECT_EQ(encode(Json(std::int64_t{-9223372036854775807LL - 1})), "-9223372036854775808");
  EXPECT_EQ(encode(Json(std::uint64_t{18446744073709551615ULL})), "18446744073709551615");
}

TEST(JsonEncode, PureAsciiEscapes) {
  // Expected texts as Python's json.dumps writes them.
  const std::pair<const char*, const char*> cases[] = {
      {"参数有误", "\"\\u53c2\\u6570\\u6709\\u8bef\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"\U0001F600", "\"\\ud83d\\ude00\""},
      {"é~", "\"\\u00e9~\""},
  };
  for (const auto& [text, json] : cases) EXPECT_EQ(encode(Json(text)), json) << json;
}

TEST(JsonEncode, UnwritableValuesGiveTheFallback) {
  EXPECT_EQ(encode(Json("\xff")), std::nullopt);
  EXPECT_EQ(encode(Json::object({{"k", "\xc3"}}), "fallback"), "fallback");
  EXPECT_EQ(encode(Json::binary({1, 2})), std::nullopt);
  // Not-a-number and the infinities are no JSON: they become null.
  EXPECT_EQ(encode(Json::array({std::nan(""), HUGE_VAL, -HUGE_VAL})), "[null, null, null]");
}

TEST(JsonDecode, ValuesKindsAndDuplicates) {
  Json v = decode("[1, 2.0, NaN, Infinity, -Infinity, -0, 1e2, \"\\u00e9\\ud83d\\ude00\"]");
  ASSERT_TRUE(v.is_array());
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_EQ(v[0].get<int>(), 1);
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_TRUE(std::isnan(v[2].get<double>()));
  EXPECT_EQ(v[3].get<double>(), HUGE_VAL);
  EXPECT_EQ(v[4].get<double>(), -HUGE_VAL);
  EXPECT_TRUE(v[5].is_number_integer());
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_EQ(v[7].get<std::string>(), "é😀");

  Json dup = decode(R"( {"a": 1, "b": 3, "a": 2} )");
  EXPECT_EQ(encode(dup), R"({"a": 2, "b": 3})");
  EXPECT_EQ(decode("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(decode("\"参数\"").get<std::string>(), "参数");
}

TEST(JsonDecode, BadTextGivesTheFallback) {
  const char* bad[] = {
      "", "   ", "{\"a\": 1} x", "[1,]", "{\"a\" 1}", "01", "1.", ".5", "+1", "nan", "\"a\nb\"",
      "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "\"\xff\"", "[", "{\"a\":", "tru", "\xEF\xBB\xBF{}",
      "{'a': 1}",
  };
  for (const char* text : bad) EXPECT_EQ(decode(text, "fb"), Json("fb")) << text;
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  EXPECT_EQ(decode(deep, "fb"), Json("fb"));
  EXPECT_TRUE(decode("x").is_null());
}

TEST(JsonDecode, BytesWithMarksAndWideEncodings) {
  EXPECT_EQ(decode_bytes("\xEF\xBB\xBF{\"a\": 1}"), Json::object({{"a", 1}}));
  const std::string utf16le("{\0\"\0a\0\"\0:\0 \0001\0}\0", 16);
  EXPECT_EQ(decode_bytes(utf16le), Json::object({{"a", 1}}));
  const std::string utf16be("\0[\0001\0]", 6);
  EXPECT_EQ(decode_bytes(utf16be), Json::array({1}));
  const std::string utf32le("1\0\0\0", 4);
  EXPECT_EQ(decode_bytes(utf32le), Json(1));
  EXPECT_EQ(decode_bytes(std::string("\0[\0", 3), 7), Json(7));
}

TEST(JsonRoundTrip, EncodeThenDecodeKeepsTheValue) {
  Json obj = Json::object();
  obj["名称"] = "网格";
  obj["n"] = Json::array({0.1, 1e-05, 12345678901234567LL, true, nullptr});
  obj["m"] = Json::object({{"k", "it's \"q\""}});
  const auto text = encode(obj);
  ASSERT_TRUE(text);
  EXPECT_EQ(decode(*text), obj);
}

// The counted length is the written length, for every kind of value and text,
// and both fail together.
TEST(JsonEncode, CountedSizeIsTheWrittenSize) {
  std::mt19937 rng(11);
  auto random_text = [&] {
    std::string text;
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) {
      switch (rng() % 4) {
        case 0: text.push_back(static_cast<char>(rng() % 0x80)); break;
        case 1: lib::utf8::append(text, 0x80 + rng() % 0x800); break;
        case 2: lib::utf8::append(text, 0x10000 + rng() % 0x1000); break;
        default: text.push_back("ab\"\\\n\x7f"[rng() % 6]);
      }
    }
    return text;
  };
  std::function<Json(int)> random_value = [&](int depth) -> Json {
    switch (rng() % (depth > 3 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<std::int64_t>(rng()) - static_cast<std::int64_t>(rng()) * 1000003;
      case 3: return std::numeric_limits<std::uint64_t>::max() - rng();
      case 4: {
        const double values[] = {0.1, -2.5e-7, 1e16, 3.0, -0.0, std::nan(""), HUGE_VAL};
        return values[rng() % 7];
      }
      case 5: return random_text();
      case 6: {
        Json list = Json::array();
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) list.push_back(random_value(depth + 1));
        return list;
      }
      default: {
        Json map = Json::object();
        for (int k = static_cast<int>(rng() % 4); k > 0; --k) map[random_text()] = random_value(depth + 1);
        return map;
      }
    }
  };
  std::vector<Json> values = {Json::object(), Json::array(), "", Json::binary({1, 2}),
                              Json{{"bad", "\xff"}}, Json::array({"\xc0\xaf"})};
  for (int n = 0; n < 2000; ++n) values.push_back(random_value(0));
  for (const Json& value : values) {
    const std::optional<std::string> text = encode(value);
    const std::optional<std::size_t> size = lib::json_util::encoded_size(value);
    ASSERT_EQ(size.has_value(), text.has_value()) << lib::value_text::repr(value);
    if (text) {
      ASSERT_EQ(*size, text->size()) << *text;
    }
  }
}

namespace {

std::string key_name(std::size_t i) { return "k" + std::to_string(i); }

// {"k0": 0, "k1": 1, ...} followed by the given repeats, as text.
std::string object_text(std::size_t size, const std::vector<std::pair<std::size_t, int>>& repeats) {
  std::string text = "{";
  for (std::size_t i = 0; i < size; ++i) {
    if (i > 0) text += ", ";
    text += "\"" + key_name(i) + "\": " + std::to_string(i);
  }
  for (const auto& [key, value] : repeats) text += ", \"" + key_name(key) + "\": " + std::to_string(value);
  return text + "}";
}

}  // namespace

// A repeated key keeps the place of its first appearance and the value of its
// last, for objects of every size (small ones are searched, large ones indexed).
TEST(JsonDecode, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  for (const std::size_t size : {1u, 2u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 1000u}) {
    const std::vector<std::pair<std::size_t, int>> repeats = {
        {0, -1}, {size - 1, -2}, {size / 2, -3}, {0, -4}, {size / 3, -5}};
    std::vector<int> expected(size);
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<int>(i);
    for (const auto& [key, value] : repeats) expected[key] = value;

    const Json value = decode(object_text(size, repeats));
    ASSERT_TRUE(value.is_object()) << size;
    ASSERT_EQ(value.size(), size);
    std::size_t place = 0;
    for (const auto& [key, item] : value.items()) {
      EXPECT_EQ(key, key_name(place)) << size;
      EXPECT_EQ(item, expected[place]) << size << " " << key;
      ++place;
    }
  }
  // The same key however it is written; keys that differ only late, or only
  // by a zero byte, stay apart.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a": 1, "\u0061": 2})", R"({"a": 2})"},
      {R"({"": 1, "x": 2, "": 3})", R"({"": 3, "x": 2})"},
      {R"({"abcdefgh1": 1, "abcdefgh2": 2, "abcdefgh1": 3})", R"({"abcdefgh1": 3, "abcdefgh2": 2})"},
      {R"({"a\u0000": 1, "a": 2})", R"({"a\u0000": 1, "a": 2})"},
      {R"({"o": {"x": 1, "x": [1]}, "o": {"y": 2}})", R"({"o": {"y": 2}})"},
      {R"([{"x": 1, "x": 2}, {"x": 3}])", R"([{"x": 2}, {"x": 3}])"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(encode(decode(text)), expected) << text;
}

// Reading is linear in the size of the frame: an object of 300000 distinct
// keys (which a search of all earlier keys per key would take minutes over)
// and one whose every key comes twice read whole, and write back.
TEST(JsonDecode, HugeObjectsReadWhole) {
  constexpr std::size_t SIZE = 300000;
  const std::string text = object_text(SIZE, {});
  const Json value = decode(text);
  ASSERT_TRUE(value.is_object());
  ASSERT_EQ(value.size(), SIZE);
  EXPECT_EQ(value.front(), 0);
  EXPECT_EQ(value.back(), static_cast<int>(SIZE - 1));
  EXPECT_EQ(value.begin().key(), "k0");
  EXPECT_EQ(encode(value), text);

  std::vector<std::pair<std::size_t, int>> repeats;
  for (std::size_t i = SIZE; i-- > 0;) repeats.emplace_back(i, -static_cast<int>(i));
  const Json twice = decode(object_text(SIZE, repeats));
  ASSERT_EQ(twice.size(), SIZE);
  std::size_t place = 0;
  for (const auto& [key, item] : twice.items()) {
    if (key != key_name(place) || item != -static_cast<int>(place)) {
      ADD_FAILURE() << "member " << place << " is " << key << ": " << item;
      break;
    }
    ++place;
  }

  // Many objects, each read as its own.
  std::string list = "[";
  for (std::size_t i = 0; i < SIZE / 10; ++i) list += (i > 0 ? ", " : "") + object_text(10, {{3, 7}});
  list += "]";
  const Json lists = decode(list);
  ASSERT_EQ(lists.size(), SIZE / 10);
  EXPECT_EQ(encode(lists.back()), encode(decode(object_text(10, {{3, 7}}))));
  EXPECT_EQ(lists.back()["k3"], 7);
}

TEST(JsonDecode, MemberTextAsItStands) {
  struct Case {
    const char* text;
    const char* member;  // nullptr: the text cannot be read
  };
  const Case cases[] = {
      {R"({"id": 123456789012345678901234567890, "x": 1})", "123456789012345678901234567890"},
      {R"({"type": "data", "id": 1e999})", "1e999"},
      {R"({"id":-0.0})", "-0.0"},
      {R"( { "id" :	1E+2 } )", "1E+2"},
      {R"({"id": "\u0035"})", R"("\u0035")"},
      {R"({"id": {"a": [1, 2]}, "b": 2})", R"({"a": [1, 2]})"},
      {R"({"id": null})", "null"},
      {R"({"id": 1, "id": 2.50})", "2.50"},
      {R"({"x": {"id": 5}})", ""},
      {R"([{"id": 5}])", ""},
      {R"("id")", ""},
      {R"({"ids": 5, "i": 6})", ""},
      {R"({"id": 5,})", nullptr},
      {R"({"id": 5} 6)", nullptr},
  };
  for (const Case& c : cases) {
    std::string_view member = "left over";
    const Json value = lib::json_util::decode(c.text, "id", member, "fb");
    EXPECT_EQ(member, c.member ? c.member : "") << c.text;
    if (c.member) {
      EXPECT_EQ(value, decode(c.text)) << c.text;
    } else {
      EXPECT_EQ(value, Json("fb")) << c.text;
    }
  }
}

TEST(JsonEncode, VerbatimValuesAreWrittenAsTheyCame) {
  using lib::json_util::verbatim;
  using lib::json_util::verbatim_text;
  const char* tokens[] = {"123456789012345678901234567890", "1e999", "-0.0", "1E+2", "2.50", R"("\u0035")"};
  for (const char* token : tokens) {
    Json frame = Json::object();
    frame["type"] = "receive";
    frame["id"] = verbatim(token);
    const std::string expected = std::string(R"({"type": "receive", "id": )") + token + "}";
    EXPECT_EQ(encode(frame), expected);
    EXPECT_EQ(lib::json_util::encoded_size(frame), expected.size());
    std::string out = "[";
    EXPECT_TRUE(lib::json_util::append_json(out, frame["id"], 1));
    EXPECT_EQ(out, std::string("[") + token);
    EXPECT_EQ(verbatim_text(frame["id"]), std::optional<std::string_view>(token));
  }
  // Only JSON text is carried; other bytes stay unwritable, and other values
  // carry no text.
  for (const char* bad : {"", "1 2", "{", "01", "\"\xff\""}) {
    EXPECT_EQ(encode(Json::array({verbatim(bad)})), std::nullopt) << bad;
    EXPECT_EQ(lib::json_util::encoded_size(verbatim(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(encode(Json::binary({'1'})), std::nullopt);
  EXPECT_EQ(encode(Json::binary({'1'}, 7)), std::nullopt);
  EXPECT_EQ(verbatim_text(Json::binary({'1'})), std::nullopt);
  EXPECT_EQ(verbatim_text(Json("1")), std::nullopt);
  EXPECT_EQ(verbatim_text(Json(1)), std::nullopt);
}
