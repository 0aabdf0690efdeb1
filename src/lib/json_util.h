// JSON text in and out without raising: a failure gives the caller's fallback.
// Written with ", " and ": " separators, keys in insertion order and pure
// ASCII output (backslash-u escapes with lower-case hex digits), as the host
// and the stored snapshots expect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace lib::json_util {

// The JSON text of data; absent when it cannot be written (a text that is not
// valid UTF-8, binary data that is not a verbatim value). Not-a-number and the
// infinities are no JSON: they are written as null.
std::optional<std::string> encode(const Json& data);
std::string encode(const Json& data, std::string default_value);
// The JSON text of data appended to out, exactly as encode writes it where
// data stands `depth` levels inside the value being written; false, with out
// unchanged, when it cannot be written.
bool append_json(std::string& out, const Json& data, int depth = 0);
// The same for one text value; false when the text is not valid UTF-8.
bool append_string(std::string& out, std::string_view text);
// The length of encode(data) without writing it; absent when encode gives none.
std::optional<std::size_t> encoded_size(const Json& data);

// The value read from JSON text (RFC 8259; the bare words NaN, Infinity and
// -Infinity are read as doubles); default_value when the text cannot be read.
Json decode(std::string_view data, const Json& default_value = nullptr);
// The same, and also: member_text is the JSON text of the member `key` of the
// top-level object as it stands in data (of the last one when the key repeats,
// as the value is); empty when data is no object, has no such member or cannot
// be read. A view into data.
Json decode(std::string_view data, std::string_view key, std::string_view& member_text,
            const Json& default_value = nullptr);
// The first decode for bytes: UTF-8 (a leading byte-order mark dropped), or UTF-16 /
// UTF-32 when the pattern of zero bytes shows it.
Json decode_bytes(std::string_view data, const Json& default_value = nullptr);

// A value that encode writes as json_text, unchanged: a number kept as the
// token it came as, which a double would round (or, beyond its range, lose).
// A json_text that is not one JSON value gives a value that cannot be written.
Json verbatim(std::string_view json_text);
// The text a verbatim value carries; absent for any other value.
std::optional<std::string_view> verbatim_text(const Json& value);

// Deepest nesting read or written; deeper structures fail like bad input.
inline constexpr int MAX_DEPTH = 1000;
// The binary subtype that marks a verbatim value; other binary data cannot be written.
inline constexpr std::uint64_t VERBATIM_SUBTYPE = 0x6A736F6E;

}  // namespace lib::json_util
